#include "wmi/WqlQuery.h"

#include "core/AppUtils.h"

#include <charconv>
#include <type_traits>

namespace pb {

namespace {

[[noreturn]] void InvalidQuery()
{
    throw EWmiError("Invalid query");
}

// The characters of a UTF-8 text with A to Z lowered. A byte that does not start a valid sequence
// stands for itself, mapped above the Unicode range so that it never equals a real character.
std::u32string FoldedCharacters(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6          ? 2
            : (lead >> 4) == 0xE          ? 3
            : (lead >> 3) == 0x1E         ? 4
                                          : 0;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // An overlong form ("\xC1\x9B" for "["), a surrogate or a value past U+10FFFF is no
        // character: each of its bytes stands for itself, so no byte sequence can pose as a
        // wildcard or a bracket.
        static constexpr char32_t kShortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (valid && (c < kShortest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
            valid = false;
        if (!valid) {
            out += static_cast<char32_t>(0x110000 + lead);
            ++i;
            continue;
        }
        out += (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
        i += length;
    }
    return out;
}

// ---- lexer -------------------------------------------------------------------------------------

struct TToken {
    enum Kind { End, Word, Star, Comma, Equal, Text, Number } kind = End;
    std::string text; // a word as written, a text without quotes and escapes, a number's digits

    bool Is(std::string_view keyword) const { return kind == Word && SameTextLower(text, keyword); }
};

bool IsWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

class TLexer {
public:
    explicit TLexer(std::string_view text)
        : m_text(text)
    {
    }

    TToken Next()
    {
        while (m_at < m_text.size()
            && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r' || m_text[m_at] == '\n'))
            ++m_at;
        TToken token;
        if (m_at == m_text.size())
            return token;
        const char c = m_text[m_at];
        if (IsWordStart(c)) {
            token.kind = TToken::Word;
            const size_t start = m_at;
            while (m_at < m_text.size() && (IsWordStart(m_text[m_at]) || IsDigit(m_text[m_at])))
                ++m_at;
            token.text = m_text.substr(start, m_at - start);
        } else if (IsDigit(c) || (c == '-' && m_at + 1 < m_text.size() && IsDigit(m_text[m_at + 1]))) {
            token.kind = TToken::Number;
            const size_t start = m_at++;
            while (m_at < m_text.size() && IsDigit(m_text[m_at]))
                ++m_at;
            token.text = m_text.substr(start, m_at - start);
        } else if (c == '\'' || c == '"') {
            token.kind = TToken::Text;
            for (++m_at;; ++m_at) {
                if (m_at >= m_text.size())
                    InvalidQuery();
                if (m_text[m_at] == c)
                    break;
                if (m_text[m_at] == '\\' && ++m_at >= m_text.size())
                    InvalidQuery();
                token.text += m_text[m_at];
            }
            ++m_at;
        } else {
            token.kind = c == '*' ? TToken::Star : c == ',' ? TToken::Comma : c == '=' ? TToken::Equal : TToken::End;
            if (token.kind == TToken::End)
                InvalidQuery();
            ++m_at;
        }
        return token;
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

// A word that is not one of the keywords, or nothing.
std::string Name(const TToken& token)
{
    static constexpr std::string_view kKeywords[] = { "select", "from", "where", "and", "like" };
    if (token.kind != TToken::Word)
        InvalidQuery();
    for (std::string_view keyword : kKeywords)
        if (token.Is(keyword))
            InvalidQuery();
    return token.text;
}

template <typename Integer> bool SameInteger(Integer value, const std::string& literal)
{
    Integer parsed {};
    const char* end = literal.data() + literal.size();
    const auto [at, error] = std::from_chars(literal.data(), end, parsed);
    return error == std::errc() && at == end && parsed == value;
}

} // namespace

TWqlPattern::TWqlPattern(std::string_view pattern)
{
    const std::u32string chars = FoldedCharacters(pattern);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U'%') {
            if (m_steps.empty() || m_steps.back().kind != TStep::Run)
                m_steps.push_back({ TStep::Run, {} });
        } else if (chars[i] == U'_') {
            m_steps.push_back({ TStep::Any, {} });
        } else if (chars[i] == U'[') {
            const size_t close = chars.find(U']', i + 2);
            if (i + 1 >= chars.size() || close == std::u32string::npos)
                InvalidQuery();
            m_steps.push_back({ TStep::One, chars.substr(i + 1, close - i - 1) });
            i = close;
        } else {
            m_steps.push_back({ TStep::One, std::u32string(1, chars[i]) });
        }
    }
}

bool TWqlPattern::Matches(std::string_view text) const
{
    const std::u32string chars = FoldedCharacters(text);
    // Greedy walk that, on a mismatch, lets the latest "%" take one more character.
    size_t step = 0, at = 0;
    size_t runStep = m_steps.size(), runEnd = 0;
    while (at < chars.size()) {
        if (step < m_steps.size() && m_steps[step].kind == TStep::Run) {
            runStep = step++;
            runEnd = at;
        } else if (step < m_steps.size()
            && (m_steps[step].kind == TStep::Any || m_steps[step].chars.find(chars[at]) != std::u32string::npos)) {
            ++step;
            ++at;
        } else if (runStep < m_steps.size()) {
            step = runStep + 1;
            at = ++runEnd;
        } else {
            return false;
        }
    }
    while (step < m_steps.size() && m_steps[step].kind == TStep::Run)
        ++step;
    return step == m_steps.size();
}

bool TWqlTerm::Matches(const TWmiValue& value) const
{
    return std::visit(
        [this](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TWmiValue::TArray>)
                return false;
            else if (like)
                return pattern.Matches(WmiValueToText(TWmiValue { v }));
            else if constexpr (std::is_same_v<T, bool>)
                return SameTextLower(literal, v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::string>)
                return SameTextLower(v, literal);
            else
                return SameInteger(v, literal);
        },
        value.data);
}

TWqlQuery ParseWql(std::string_view text)
{
    TLexer lexer(text);
    TWqlQuery query;
    if (!lexer.Next().Is("select"))
        InvalidQuery();
    TToken token = lexer.Next();
    if (token.kind == TToken::Star) {
        query.allProperties = true;
        token = lexer.Next();
    } else {
        query.properties.push_back(Name(token));
        while ((token = lexer.Next()).kind == TToken::Comma)
            query.properties.push_back(Name(lexer.Next()));
    }
    if (!token.Is("from"))
        InvalidQuery();
    query.className = Name(lexer.Next());
    token = lexer.Next();
    if (token.kind == TToken::End)
        return query;
    if (!token.Is("where"))
        InvalidQuery();
    do {
        TWqlTerm term;
        term.property = Name(lexer.Next());
        const TToken op = lexer.Next();
        TToken literal = lexer.Next();
        term.like = op.Is("like");
        if (!term.like && op.kind != TToken::Equal)
            InvalidQuery();
        const bool word = literal.Is("true") || literal.Is("false");
        if (literal.kind != TToken::Text && (term.like || (literal.kind != TToken::Number && !word)))
            InvalidQuery();
        term.literal = std::move(literal.text);
        if (term.like)
            term.pattern = TWqlPattern(term.literal);
        query.terms.push_back(std::move(term));
    } while ((token = lexer.Next()).Is("and"));
    if (token.kind != TToken::End)
        InvalidQuery();
    return query;
}

} // namespace pb
