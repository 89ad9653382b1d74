#pragma once

// One WQL query over the WMI emulation, as typed rows (ExecuteWql) or as the name=value text rows
// that most callers read (QueryWmi). No state survives between calls; every call runs on the
// caller's thread and blocks it while the class's provider reads its source.

#include "wmi/WmiProvider.h"
#include "wmi/WqlQuery.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pb {

/// The typed answer to a query: the selected names (as the query wrote them; the class's own
/// names for "*") and, per matching object in enumeration order, one value per name.
struct TWmiObjects {
    std::vector<std::string> propertyNames;
    std::vector<std::vector<TWmiValue>> rows;
};

/// Runs query against the provider of its class. Throws EWmiError: "Invalid query" when the text
/// is not in the subset, "Invalid class" when no provider has the class, "Not found" when a
/// selected or compared property is not one of the class's; the provider's own failures pass
/// through. Either all rows or an exception: never a partial answer.
TWmiObjects ExecuteWql(const TWmiProviders& providers, std::string_view query);

/// One object as text lines "<name>=<value text>" (WmiValueToText), in the order asked for. A
/// plain value, owned by the caller.
class TWmiRow {
public:
    explicit TWmiRow(std::vector<std::string> lines)
        : m_lines(std::move(lines))
    {
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    /// The text after the first "=" of the first line whose name (the text before that "=")
    /// equals name ignoring the case of A to Z; empty when there is none.
    std::string Value(std::string_view name) const;

private:
    std::vector<std::string> m_lines;
};

/// "SELECT <names joined by ","> FROM <className>", with " WHERE <condition>" unless the
/// condition is empty, run against providers; one row per matching object, no rows when none
/// matches. The condition goes into the query as it stands: callers escape the literals they put
/// in it (EscapeQuotes). Errors as ExecuteWql.
std::vector<TWmiRow> QueryWmi(const TWmiProviders& providers, const std::string& className,
    const std::vector<std::string>& propertyNames, const std::string& condition);
/// The same against the process-wide registry (WmiProviders()).
std::vector<TWmiRow> QueryWmi(
    const std::string& className, const std::vector<std::string>& propertyNames, const std::string& condition);

} // namespace pb
