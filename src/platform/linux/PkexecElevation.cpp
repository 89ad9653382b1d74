#include "platform/linux/PkexecElevation.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pb {

PkexecElevation::PkexecElevation(std::string launcher) : m_launcher(std::move(launcher)) {}

bool PkexecElevation::IsElevated()
{
    return geteuid() == 0;
}

std::vector<std::string> PkexecElevation::BuildArguments(const std::string& program,
                                                         const std::vector<std::string>& arguments) const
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
    std::vector<std::string> argv = BuildArguments(program, arguments);
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, m_launcher.c_str(), nullptr, nullptr, pointers.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace pb
