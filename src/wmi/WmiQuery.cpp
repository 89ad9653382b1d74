/*
 * Runs a query by parsing it, finding the provider of its class, and filtering and projecting the
 * objects that provider returns. ExecuteWql turns property names into positions once and then
 * works with positions alone. QueryWmi builds the query text from its parts, passes it to
 * ExecuteWql and turns the typed rows into "name=value" lines, which TWmiRow::Value searches.
 */
#include "wmi/WmiQuery.h"

#include "core/AppUtils.h"

#include <algorithm>

namespace pb {

namespace {

// The position of name among the class's properties; EWmiError("Not found") when absent.
size_t PropertyIndex(const std::vector<std::string>& classProperties, std::string_view name)
{
    const auto found = std::find_if(classProperties.begin(), classProperties.end(),
        [&](const std::string& property) { return SameTextLower(property, name); });
    if (found == classProperties.end())
        throw EWmiError("Not found");
    return static_cast<size_t>(found - classProperties.begin());
}

// Objects may be shorter than the property list, so the index is checked here. The fallback is
// static because a reference to it is returned.
const TWmiValue& ValueAt(const std::vector<TWmiValue>& object, size_t index)
{
    static const TWmiValue kNull;
    return index < object.size() ? object[index] : kNull;
}

} // namespace

TWmiObjects ExecuteWql(const TWmiProviders& providers, std::string_view query)
{
    const TWqlQuery parsed = ParseWql(query);
    const std::shared_ptr<TWmiProvider> provider = providers.Find(parsed.className);
    if (!provider)
        throw EWmiError("Invalid class");
    const std::vector<std::string> classProperties = provider->PropertyNames();

    TWmiObjects result;
    std::vector<size_t> selected;
    if (parsed.allProperties) {
        result.propertyNames = classProperties;
        for (size_t i = 0; i < classProperties.size(); ++i)
            selected.push_back(i);
    } else {
        result.propertyNames = parsed.properties;
        for (const std::string& name : parsed.properties)
            selected.push_back(PropertyIndex(classProperties, name));
    }
    // compared[t] is the position for parsed.terms[t]. Names are resolved before the provider is
    // asked for objects, so an unknown property fails even when the class has none.
    std::vector<size_t> compared;
    for (const TWqlTerm& term : parsed.terms)
        compared.push_back(PropertyIndex(classProperties, term.property));

    // Compared properties are flagged as well as selected ones, or the provider could leave them
    // null and the terms would test nothing. With properties A, B, C, selecting A and comparing C
    // gives true, false, true.
    std::vector<bool> needed(classProperties.size(), false);
    for (size_t index : selected)
        needed[index] = true;
    for (size_t index : compared)
        needed[index] = true;
    for (std::vector<TWmiValue>& object : provider->Objects(needed)) {
        bool matches = true;
        // Terms are joined by "and": the first that fails ends the loop, and a query without terms
        // keeps every object.
        for (size_t t = 0; matches && t < parsed.terms.size(); ++t)
            matches = parsed.terms[t].Matches(ValueAt(object, compared[t]));
        if (!matches)
            continue;
        std::vector<TWmiValue> row;
        row.reserve(selected.size());
        for (size_t index : selected)
            row.push_back(ValueAt(object, index));
        result.rows.push_back(std::move(row));
    }
    return result;
}

std::string TWmiRow::Value(std::string_view name) const
{
    for (const std::string& line : m_lines) {
        // Cutting at the first "=" keeps later ones in the value: "A=b=c" gives "b=c" for "A". An
        // empty result may mean a missing name or an empty value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos && SameTextLower(std::string_view(line).substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return {};
}

std::vector<TWmiRow> QueryWmi(const TWmiProviders& providers, const std::string& className,
    const std::vector<std::string>& propertyNames, const std::string& condition)
{
    std::string selectList;
    for (const std::string& name : propertyNames)
        selectList += (selectList.empty() ? "" : ",") + name;
    std::string query = "SELECT " + selectList + " FROM " + className;
    if (!condition.empty())
        query += " WHERE " + condition;

    const TWmiObjects objects = ExecuteWql(providers, query);
    std::vector<TWmiRow> rows;
    for (const std::vector<TWmiValue>& values : objects.rows) {
        std::vector<std::string> lines;
        // Values and names share the index i, because ExecuteWql fills both in the order of the
        // selection.
        for (size_t i = 0; i < values.size(); ++i)
            lines.push_back(objects.propertyNames[i] + "=" + WmiValueToText(values[i]));
        rows.emplace_back(std::move(lines));
    }
    return rows;
}

std::vector<TWmiRow> QueryWmi(
    const std::string& className, const std::vector<std::string>& propertyNames, const std::string& condition)
{
    return QueryWmi(WmiProviders(), className, propertyNames, condition);
}

} // namespace pb
