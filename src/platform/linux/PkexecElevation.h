#pragma once

#include "platform/Elevation.h"

#include <chrono>
#include <string>
#include <vector>

namespace pb {

/// Elevation through polkit's pkexec: the process counts as elevated when its effective user is
/// root; RunElevated starts "<launcher> <program> <arguments...>" with RunProcess (an argument
/// list, no shell; what the child prints is dropped) and waits for it up to a deadline, pkexec's
/// own authorisation dialog included: a run that has not ended by then counts as failed (pkexec
/// is ended when it still asks; an elevated program it started is left to end by itself).
/// pkexec asks the user for authorisation and answers with the program's exit status, or
/// 126/127 when authorisation was refused or failed, so only an exit status of 0 counts as
/// success. Stateless; safe from any thread.
class PkexecElevation : public Elevation {
public:
    static constexpr std::chrono::milliseconds kDefaultDeadline { std::chrono::seconds(120) };

    /// launcher: the program that runs another one elevated; tests point it elsewhere.
    /// deadline: how long a run may take, the user's answer to the dialog included.
    explicit PkexecElevation(
        std::string launcher = "/usr/bin/pkexec", std::chrono::milliseconds deadline = kDefaultDeadline);

    bool IsElevated() override;
    /// False without starting anything for an empty program name.
    bool RunElevated(const std::string& program, const std::vector<std::string>& arguments) override;

    /// The argument list RunElevated starts: launcher, program, then each argument unchanged.
    std::vector<std::string> BuildArguments(
        const std::string& program, const std::vector<std::string>& arguments) const;

private:
    const std::string m_launcher;
    const std::chrono::milliseconds m_deadline;
};

} // namespace pb
