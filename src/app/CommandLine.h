#pragma once

#include <string>
#include <vector>

namespace pb {

/// The program's command line. Options are "-x" (short), "--name" and "--name=value" (long);
/// names are case-sensitive; anything else (unknown options, plain arguments) is ignored. A long
/// option's value is only what follows "=" ("--Port 26000" has no value). When an option is given
/// more than once, the first one counts.
class TCommandLine {
public:
    TCommandLine() = default;
    TCommandLine(int argc, const char* const* argv);
    explicit TCommandLine(std::vector<std::string> arguments)
        : m_arguments(std::move(arguments))
    {
    }

    /// True when "-<shortName>" or "--<longName>" (with or without a value) is given; a short name
    /// of '\0' or an empty long name is not looked for.
    bool HasOption(char shortName, const std::string& longName) const;
    bool HasOption(const std::string& longName) const { return HasOption('\0', longName); }
    /// The text after "=" of the first "--<longName>=..." option; empty when absent.
    std::string GetOptionValue(const std::string& longName) const;

private:
    std::vector<std::string> m_arguments; // without the program name
};

} // namespace pb
