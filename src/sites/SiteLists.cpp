/*
 * Decides whether a site or device is allowed, blocked or undecided by looking up patterns, from
 * exact to wildcard, in two text files. SplitSite cuts the text into host and port, Candidates
 * turns these into patterns, and CheckSitePermission looks them up in the sets that EntrySet
 * builds from the loaded lines. Patterns and entries are both lower-cased, so plain string
 * equality is enough. Old lists must be brought over before a list is loaded, because loading
 * creates a missing file empty.
 */
#include "sites/SiteLists.h"

#include "core/AppUtils.h"
#include "core/FileUtils.h"

#include <stdexcept>
#include <unordered_set>

namespace pb {

namespace {

bool IsSchemeText(std::string_view text)
{
    if (text.empty() || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
                || c == '.'))
            return false;
    return true;
}

int ParsePort(std::string_view text)
{
    if (text.empty())
        return 0;
    // At most five digits get through, so port cannot exceed 99999 and the sum below cannot
    // overflow. Leading zeros count too: "00080" gives 80, "000080" is refused.
    if (text.size() > 5)
        throw std::invalid_argument("The port of the site is not a number from 0 to 65535");
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw std::invalid_argument("The port of the site is not a number from 0 to 65535");
        port = port * 10 + (c - '0');
    }
    if (port > 65535)
        throw std::invalid_argument("The port of the site is not a number from 0 to 65535");
    return port;
}

/// Lower-cased entries of a list, empty lines left out: they hit nothing.
std::unordered_set<std::string> EntrySet(const std::vector<std::string>& lines)
{
    std::unordered_set<std::string> out;
    for (const std::string& line : lines)
        if (!line.empty())
            out.insert(LowerAscii(line));
    return out;
}

std::vector<std::string> Candidates(const TSiteParts& parts)
{
    const std::string host = LowerAscii(parts.host);
    const std::string hostPort = parts.port == 0 ? host : host + ":" + std::to_string(parts.port);
    std::vector<std::string> out { hostPort, host + ":*" };
    if (host.empty() || host[0] == '.')
        return out;
    // Appended rather than "*" + text: GCC 12 at -O3 takes that for an overlapping copy
    // (-Wrestrict, a false positive).
    for (size_t i = 1; i < hostPort.size(); ++i)
        if (hostPort[i] == '.')
            out.push_back(std::string("*").append(hostPort, i));
    for (size_t i = 1; i < host.size(); ++i)
        if (host[i] == '.')
            out.push_back(std::string("*").append(host, i).append(":*"));
    return out;
}

void CopyIfMissing(const std::string& from, const std::string& to)
{
    try {
        // The test is whether content came back, not whether it holds text, so a new list that was
        // emptied is not refilled from the old one.
        if (ReadWholeFile(to))
            return;
        if (const std::optional<std::string> content = ReadWholeFile(from))
            WriteFileAtomically(to, *content);
    } catch (const std::exception&) {
        // A failed copy leaves the new list missing; it is then created empty.
    }
}

} // namespace

TSiteParts SplitSite(std::string_view site)
{
    std::string_view rest = site;
    if (const size_t sep = rest.find("://"); sep != std::string_view::npos && IsSchemeText(rest.substr(0, sep)))
        rest.remove_prefix(sep + 3);
    else if (rest.substr(0, 2) == "//")
        rest.remove_prefix(2);
    else if (rest.find_first_of(":/") == std::string_view::npos)
        // A single name is a path, not a host: the origin "null" of opaque pages (sandboxed
        // frames, data: documents of any site) names no site and can never be remembered.
        return {};

    // The path is cut off before "@" is searched, so an "@" in the path cannot move the host. User
    // data goes before the port is split off: in "user:pw@host:80" the first colon is not the
    // port's.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    TSiteParts parts;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        // Colons inside the brackets belong to the address: "[::1]:631" gives host "[::1]" and
        // port 631.
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("The site has a \"[\" without \"]\"");
        parts.host = std::string(authority.substr(0, close + 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw std::invalid_argument("The site has text after \"]\"");
            portText = after.substr(1);
        }
    } else {
        // Splitting at the first colon leaves a second one in the port text, where ParsePort
        // refuses it. "host:" gives an empty port text and so port 0.
        const size_t colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    parts.port = ParsePort(portText);
    return parts;
}

std::string SiteText(std::string_view origin)
{
    try {
        const TSiteParts parts = SplitSite(origin);
        if (parts.host.empty())
            return {};
        return Candidates(parts).front();
    } catch (const std::exception&) {
        return {};
    }
}

int CheckSitePermission(std::string_view site)
{
    return CheckSitePermission(site, GetDataFolder());
}

int CheckSitePermission(std::string_view site, const std::string& dataFolder)
{
    MigrateSiteLists(dataFolder);
    try {
        const TSiteParts parts = SplitSite(site);
        // No host, no site: only the user can decide, and nothing can be remembered for it.
        if (parts.host.empty())
            return kSiteUndecided;
        const auto allowed = EntrySet(LoadListFile(JoinPath(dataFolder, kAllowListFileName)));
        const auto blocked = EntrySet(LoadListFile(JoinPath(dataFolder, kBlockListFileName)));
        for (const std::string& candidate : Candidates(parts)) {
            if (allowed.count(candidate))
                return kSiteAllowed;
            if (blocked.count(candidate))
                return kSiteBlocked;
        }
    } catch (const std::exception&) {
        // A site that does not split or a list that cannot be read decides nothing.
    }
    return kSiteUndecided;
}

void MigrateSiteLists()
{
    MigrateSiteLists(GetDataFolder());
}

void MigrateSiteLists(const std::string& dataFolder)
{
    const std::string allowList = JoinPath(dataFolder, kAllowListFileName);
    const std::string blockList = JoinPath(dataFolder, kBlockListFileName);
    // Both copies come before the empty files are made; an empty new list would count as present
    // and stop the copy.
    CopyIfMissing(JoinPath(dataFolder, kOldAllowListFileName), allowList);
    CopyIfMissing(JoinPath(dataFolder, kOldBlockListFileName), blockList);
    (void)CreateEmptyFileIfMissing(allowList);
    (void)CreateEmptyFileIfMissing(blockList);
}

std::vector<std::string> LoadListFile(const std::string& path)
{
    (void)CreateEmptyFileIfMissing(path);
    const std::optional<std::string> content = ReadWholeFile(path);
    std::vector<std::string> lines;
    if (!content)
        return lines;
    std::string_view text = *content;
    // Left in place, the mark would become part of the first entry, which would then match no
    // candidate.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, end));
        // CR LF counts as one break, otherwise it would add an empty entry: "a\r\n\r\nb" gives
        // "a", "" and "b". The length test covers a CR that is the last character.
        const size_t breakLength = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        text.remove_prefix(end + breakLength);
    }
    return lines;
}

void SaveListFile(const std::string& path, const std::vector<std::string>& entries)
{
    // The whole text is built first, so a refused entry throws before the file is touched.
    std::string content;
    for (const std::string& entry : entries) {
        if (entry.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("A list entry holds a line break");
        content += entry;
        content += "\r\n";
    }
    WriteFileAtomically(path, content);
}

void AppendToListFile(const std::string& path, const std::string& entry)
{
    // The whole file is rewritten, so its other line breaks become CR LF as well. An entry already
    // present is added again, which the check does not notice because it compares sets.
    std::vector<std::string> lines = LoadListFile(path);
    lines.push_back(entry);
    SaveListFile(path, lines);
}

} // namespace pb
