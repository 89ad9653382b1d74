#pragma once

// The WQL subset of our WMI emulation, parsed and evaluated by code of our own:
//
//   SELECT <name>[,<name>...] | *  FROM <class>  [WHERE <term> [AND <term>...]]
//   <term>:    <name> = <literal>  |  <name> LIKE <quoted text>
//   <literal>: '...' or "..." (a backslash takes the next character as it is), an integer,
//              TRUE or FALSE
//
// Keywords, names and text comparisons ignore the case of A to Z, as WMI does. LIKE knows "%"
// (any run of characters), "_" (one character) and "[set]" (one character of the set; the first
// character after "[" always belongs to the set, so "[%]", "[_]", "[[]" and "[]]" are literal).
//
// Why our own: the callers only ever send this small form, and no packaged library parses WQL on
// its own (the CIM brokers that understand it keep their parsers inside the broker). An SQL
// engine such as SQLite speaks a different dialect (no backslash escapes, "[set]" unknown to
// LIKE, "=" on text minds case), so the query would have to be rewritten into a second query
// language with its own quoting, which is a larger and riskier parser than this one. The parser
// is one linear pass without recursion; tests/fuzz/WqlQueryFuzz.cpp fuzzes it.

#include "wmi/WmiValue.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

/// A failure of a WMI query. The message names the fault: "Invalid query" (the text is not in the
/// subset), "Invalid class" (no such class), "Not found" (no such property of the class).
class EWmiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A compiled LIKE pattern. Immutable once built; safe to share between threads.
class TWqlPattern {
public:
    TWqlPattern() = default; ///< matches only the empty text
    /// Throws EWmiError("Invalid query") for a "[" without its "]".
    explicit TWqlPattern(std::string_view pattern);
    /// Whether the whole text matches, ignoring the case of A to Z; "_" and sets take one UTF-8
    /// character (a byte that is not valid UTF-8 counts as one character).
    bool Matches(std::string_view text) const;

private:
    struct TStep {
        enum Kind { One, Any, Run } kind; ///< one of `chars` / any one character / any run
        std::u32string chars;
    };
    std::vector<TStep> m_steps;
};

/// One WHERE term.
struct TWqlTerm {
    std::string property; ///< as written
    bool like = false; ///< LIKE, else "="
    std::string literal; ///< the literal's text, quotes and escapes removed
    TWqlPattern pattern; ///< for LIKE

    /// Whether value satisfies the term. Null and array values never do. "=" compares integers
    /// by number (a literal that is not an integer matches none), Booleans with TRUE / FALSE and
    /// texts ignoring case; LIKE matches the value's row text.
    bool Matches(const TWmiValue& value) const;
};

/// A parsed query. A plain value.
struct TWqlQuery {
    bool allProperties = false; ///< "SELECT *"
    std::vector<std::string> properties; ///< the select list as written (empty for "*")
    std::string className;
    std::vector<TWqlTerm> terms; ///< all must hold (AND); empty: every object
};

/// Parses text; throws EWmiError("Invalid query") when it is not in the subset. Pure.
TWqlQuery ParseWql(std::string_view text);

} // namespace pb
