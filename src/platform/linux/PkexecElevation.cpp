#include "platform/linux/PkexecElevation.h"

#include "platform/linux/Process.h"

#include <unistd.h>

namespace pb {

PkexecElevation::PkexecElevation(std::string launcher, std::chrono::milliseconds deadline)
    : m_launcher(std::move(launcher))
    , m_deadline(deadline)
{
}

bool PkexecElevation::IsElevated()
{
    return geteuid() == 0;
}

std::vector<std::string> PkexecElevation::BuildArguments(
    const std::string& program, const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(m_launcher);
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

bool PkexecElevation::RunElevated(const std::string& program, const std::vector<std::string>& arguments)
{
    if (program.empty())
        return false;
    TProcessOptions options;
    options.timeout = m_deadline;
    try {
        return RunProcess(BuildArguments(program, arguments), options).Succeeded();
    } catch (const std::exception&) {
        return false; // the launcher cannot be started
    }
}

} // namespace pb
