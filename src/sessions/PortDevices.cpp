#include "sessions/PortDevices.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace pb {

namespace {

// The major number of the parallel port printer driver (Linux devices.txt: "6 char Parallel
// printer devices").
constexpr unsigned kParallelPrinterMajor = 6;

// Whether name is prefix followed by one or more digits ("lp0", "ttyUSB1").
bool IsNumbered(const std::string& name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

} // namespace

bool IsTestPortDevice(dev_t rdev)
{
    const char* path = std::getenv(kTestPortDeviceVariable);
    if (!path || !*path)
        return false;
    struct stat st { };
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

std::string CharacterDeviceName(dev_t rdev)
{
    std::error_code error;
    const std::filesystem::path link
        = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error)
        return {};
    return target.filename().string();
}

bool IsParallelPortDevice(dev_t rdev)
{
    if (IsTestPortDevice(rdev))
        return true;
    // The parallel driver's devices and the USB printer class driver's both carry the kernel
    // name lpN; without sysfs the parallel driver's major number still tells.
    const std::string name = CharacterDeviceName(rdev);
    if (!name.empty())
        return IsNumbered(name, "lp");
    return major(rdev) == kParallelPrinterMajor;
}

bool IsSerialKindDevice(dev_t rdev)
{
    if (IsTestPortDevice(rdev))
        return true;
    const std::string name = CharacterDeviceName(rdev);
    for (const std::string_view kind : { "ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm" })
        if (IsNumbered(name, kind))
            return true;
    return false;
}

} // namespace pb
