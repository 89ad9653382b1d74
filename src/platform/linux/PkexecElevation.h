#pragma once

#include "platform/Elevation.h"

#include <string>
#include <vector>

namespace pb {

/// Elevation through polkit's pkexec: the process counts as elevated when its effective user is
/// root; RunElevated starts "<launcher> <program> <arguments...>" with RunProcess (an argument
/// list, no shell; what the child prints is dropped) and waits for it without a time limit, since
/// the user may take long to answer. pkexec asks the user for authorisation and answers with the
/// program's exit status, or 126/127 when authorisation was refused or failed, so only an exit
/// status of 0 counts as success. Stateless; safe from any thread.
class PkexecElevation : public Elevation {
public:
    /// launcher: the program that runs another one elevated; tests point it elsewhere.
    explicit PkexecElevation(std::string launcher = "/usr/bin/pkexec");

    bool IsElevated() override;
    /// False without starting anything for an empty program name.
    bool RunElevated(const std::string& program, const std::vector<std::string>& arguments) override;

    /// The argument list RunElevated starts: launcher, program, then each argument unchanged.
    std::vector<std::string> BuildArguments(
        const std::string& program, const std::vector<std::string>& arguments) const;

private:
    const std::string m_launcher;
};

} // namespace pb
