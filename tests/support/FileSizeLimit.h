#pragma once

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace pb::test {

/// While it lives, files this process writes cannot grow beyond bytes: writes past it fail with
/// EFBIG (SIGXFSZ is ignored meanwhile), as on a full disk. The limit and the signal's handling
/// are restored at destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            throw std::runtime_error("getrlimit failed");
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
            throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_saved { };
    void (*m_previousHandler)(int) = SIG_DFL;
};

} // namespace pb::test
