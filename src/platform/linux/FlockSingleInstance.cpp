#include "platform/linux/FlockSingleInstance.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {

namespace {

// Keeps a display name such as ":0" or "wayland-0" usable inside a file name.
std::string FileSafe(std::string text)
{
    for (char& c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
                || c == '.'))
            c = '_';
    return text;
}

} // namespace

FlockSingleInstance::FlockSingleInstance(std::string identifier)
    : m_path(LockPathFor(identifier))
{
}

FlockSingleInstance::~FlockSingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string FlockSingleInstance::LockPathFor(const std::string& identifier)
{
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        folder = runtime;
    else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        folder = tmp;
    else
        folder = "/tmp";
    // Appended piece by piece: GCC 12 at -O3 takes the prefix form ("-" + std::string(...)) for
    // an overlapping copy (-Wrestrict, a false positive).
    std::string session = "uid" + std::to_string(::getuid());
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        display = std::getenv("DISPLAY");
    if (display && *display)
        session.append("-").append(display);
    return folder + "/" + FileSafe(identifier) + "." + FileSafe(session) + ".lock";
}

bool FlockSingleInstance::TryAcquire()
{
    if (m_fd >= 0)
        return true;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without a lock file the rule cannot be kept; starting beats never starting.
    if (fd < 0)
        return true;
    // A lock file that another user made (a shared temp folder) says nothing about this user's
    // instances; it must not keep the program from starting.
    struct stat st { };
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

} // namespace pb
