/*
 * Keeps the arguments as given and searches them afresh at each query, so nothing is parsed or
 * rejected up front.
 */
#include "app/CommandLine.h"

namespace pb {

TCommandLine::TCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        m_arguments.emplace_back(argv[i]);
}

bool TCommandLine::HasOption(char shortName, const std::string& longName) const
{
    for (const std::string& a : m_arguments) {
        if (shortName != '\0' && a.size() == 2 && a[0] == '-' && a[1] == shortName)
            return true;
        // The name must end the argument or be followed by "=", so "--Portable" does not count as
        // "--Port"; the size check comes first and keeps the index in range.
        if (!longName.empty() && a.size() >= longName.size() + 2 && a.compare(0, 2, "--") == 0
            && a.compare(2, longName.size(), longName) == 0
            && (a.size() == longName.size() + 2 || a[longName.size() + 2] == '='))
            return true;
    }
    return false;
}

std::string TCommandLine::GetOptionValue(const std::string& longName) const
{
    const std::string prefix = "--" + longName + "=";
    for (const std::string& a : m_arguments)
        if (a.compare(0, prefix.size(), prefix) == 0)
            return a.substr(prefix.size());
    return std::string();
}

} // namespace pb
