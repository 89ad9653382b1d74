/*
 * Turns the first bytes of a connection into a request head, keeping no state between calls.
 * NextLine cuts one line at a time off a shrinking view, and ParseHttpRequestHead checks each
 * against the grammar before copying it into the request. After Incomplete, a call with more bytes
 * starts again from the first one. The lookups work on the copied headers; FindExact and
 * RequestOrigin heed the letter case of names, the others do not.
 */
#include "server/HttpRequestParser.h"

#include <algorithm>

namespace pb {

namespace {

bool IsTokenChar(char c)
{
    // RFC 9110 section 5.6.2 tchar
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    // The size test must come first: std::equal takes its length from a alone and would read past
    // the end of a shorter b.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view TrimOws(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits off one line ending in CRLF (a bare LF is accepted too, RFC 9112 section 2.2).
bool NextLine(std::string_view& rest, std::string_view& line)
{
    const size_t lf = rest.find('\n');
    if (lf == std::string_view::npos)
        return false;
    line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return true;
}

bool HasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // As a signed char, bytes from 0x80 up would be negative and count as controls; unsigned,
        // UTF-8 text passes.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

} // namespace

const std::string* THttpRequest::FindExact(std::string_view name) const
{
    for (const auto& h : headers)
        if (h.name == name)
            return &h.value;
    return nullptr;
}

const std::string* THttpRequest::Find(std::string_view name) const
{
    for (const auto& h : headers)
        if (SameNoCase(h.name, name))
            return &h.value;
    return nullptr;
}

bool THttpRequest::HasToken(std::string_view name, std::string_view token) const
{
    for (const auto& h : headers) {
        if (!SameNoCase(h.name, name))
            continue;
        std::string_view rest = h.value;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            // Without a comma the whole rest is the last item. For "keep-alive, Upgrade" the first
            // pass compares "keep-alive", the second "Upgrade" with its blank trimmed.
            if (SameNoCase(TrimOws(rest.substr(0, comma)), token))
                return true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

HttpParseStatus ParseHttpRequestHead(std::string_view bytes, THttpRequest& request, size_t maxSize)
{
    request = THttpRequest {};
    // Nothing past maxSize is looked at: a head of exactly maxSize bytes still completes, and one
    // byte more is TooLarge even when the head is all there.
    std::string_view rest = bytes.substr(0, std::min(bytes.size(), maxSize));

    std::string_view line;
    // RFC 9112 section 2.2: empty lines before the request line are ignored.
    for (;;) {
        if (!NextLine(rest, line))
            return bytes.size() >= maxSize ? HttpParseStatus::TooLarge : HttpParseStatus::Incomplete;
        if (!line.empty())
            break;
    }
    // request-line = method SP request-target SP HTTP-version (RFC 9112 section 3)
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces may stand in the line. In "GET / HTTP/1.1" they are at 3 and 5, so the
    // target has 5 - 3 - 1 = 1 character.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return HttpParseStatus::Malformed;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar))
        return HttpParseStatus::Malformed;
    if (target.empty() || HasControl(target) || target.find('\t') != std::string_view::npos)
        return HttpParseStatus::Malformed;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return HttpParseStatus::Malformed;
    request.method = method;
    request.target = target;
    request.version = version;

    for (;;) {
        if (!NextLine(rest, line)) {
            request = THttpRequest {};
            return bytes.size() >= maxSize ? HttpParseStatus::TooLarge : HttpParseStatus::Incomplete;
        }
        if (line.empty())
            break;
        // Obsolete line folding is rejected (RFC 9112 section 5.2).
        if (line.front() == ' ' || line.front() == '\t')
            return HttpParseStatus::Malformed;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return HttpParseStatus::Malformed;
        const std::string_view name = line.substr(0, colon);
        // No blank between name and colon (RFC 9112 section 5.1).
        if (!std::all_of(name.begin(), name.end(), IsTokenChar))
            return HttpParseStatus::Malformed;
        const std::string_view value = line.substr(colon + 1);
        // NextLine takes off one CR at most, so another CR in the value is caught here.
        if (HasControl(value))
            return HttpParseStatus::Malformed;
        request.headers.push_back({ std::string(name), std::string(TrimOws(value)), std::string(line) });
    }
    // rest still points into bytes, just after the blank line, so the distance also counts empty
    // lines skipped at the start.
    request.headLength = static_cast<size_t>(rest.data() - bytes.data());
    return HttpParseStatus::Complete;
}

std::string RequestOrigin(const THttpRequest& request)
{
    constexpr std::string_view kPrefix = "Origin:";
    for (const auto& h : request.headers) {
        if (h.name != "Origin")
            continue;
        // The exact name means that the line starts with these 7 characters, as the parser allows
        // nothing between name and colon. The text comes from line because value has lost its
        // outer tabs, which stay part of the origin here.
        std::string_view rest = std::string_view(h.line).substr(kPrefix.size());
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == ' ')
            rest.remove_suffix(1);
        return std::string(rest);
    }
    return {};
}

} // namespace pb
