#pragma once

// The office documents of the conversion tests, written by LibreOffice itself through
// OfficeFixtures.py (see there for what each holds). They are made once and shared by every test
// process of a build: in folder (a build-tree folder the caller names), under an flock, again
// whenever the script changed. Needs soffice on PATH and python3-uno.

#include "core/FileUtils.h"
#include "platform/linux/Process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace pb::test {

/// The password of the fixtures' encrypted copies.
inline constexpr const char* kOfficeFixturePassword = "Tulip-42";

class TOfficeFixtures {
public:
    /// Makes the fixtures in folder with the script at script, unless a complete set made by the
    /// same script is there. Throws std::runtime_error when LibreOffice cannot write them.
    TOfficeFixtures(const std::string& folder, const std::string& script)
        : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        const std::string lockPath = Path(".lock");
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + lockPath);
        struct TUnlock {
            int fd;
            ~TUnlock() { ::close(fd); }
        } unlock { lock };
        const std::optional<std::string> source = ReadWholeFile(script);
        if (!source)
            throw std::runtime_error("no fixture script " + script);
        if (ReadWholeFile(Path(".made-by")) == source)
            return;
        std::filesystem::remove(Path(".made-by"));
        TProcessOptions options;
        options.timeout = std::chrono::seconds(120);
        const TProcessResult r
            = RunProcess({ "/usr/bin/python3", script, "soffice", folder, Marker(), kOfficeFixturePassword }, options);
        if (!r.Succeeded())
            throw std::runtime_error("LibreOffice could not write the office fixtures: " + r.output);
        WriteFileAtomically(Path(".made-by"), *source);
    }

    /// The fixture named name ("letter.docx").
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    /// The file that the macro of "macro.odt" writes when it runs.
    std::string Marker() const { return Path("macro-ran"); }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
};

} // namespace pb::test
