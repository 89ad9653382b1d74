/*
 * Derives the version texts, the event-log source name and the client information from build-time
 * settings. One parser cuts the dotted version text into as many numbers as asked for; the source
 * name and the information object build on its four-part form. The platform names are chosen by
 * the preprocessor, so they describe the build target.
 */
#include "core/ProgramInfo.h"

#include "core/Branding.h"

#include "BrandingConfig.h"

#include <algorithm>
#include <charconv>

namespace pb {

namespace {

/// The numbers of the build's version, padded with zeros to count parts; "0" parts when the
/// version text is not a dotted list of numbers.
std::string VersionParts(int count)
{
    const std::string_view text = PB_VERSION_TEXT;
    std::string out;
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        unsigned value = 0;
        if (pos <= text.size()) {
            const size_t end = std::min(text.find('.', pos), text.size());
            const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
            // A part must be digits up to its end and fit an unsigned. An empty part or one like
            // "22b" discards the parts already read as well; parts beyond count are not looked at.
            if (ec != std::errc() || ptr != text.data() + end)
                return count == 4 ? "0.0.0.0" : "0.0";
            pos = end + 1;
        }
        if (i > 0)
            out += '.';
        out += std::to_string(value);
    }
    return out;
}

} // namespace

std::string GetVersionString()
{
    return VersionParts(4);
}

std::string GetShortVersionString()
{
    return VersionParts(2);
}

std::string GetEventLogSourceName()
{
    return Branding().internalName + GetVersionString().substr(0, 1);
}

Json GetClientAppInfoJSON()
{
#if defined(__linux__)
    constexpr const char* os = "Linux";
#else
    constexpr const char* os = "unknown";
#endif
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "x86";
#elif defined(__arm__)
    constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr const char* arch = "riscv64";
#else
    constexpr const char* arch = "unknown";
#endif
    Json info = Json::object();
    info["version"] = GetVersionString();
    info["os"] = os;
    info["arch"] = arch;
    return info;
}

bool IsVarnelProduct()
{
    return IsVarnelProduct(Branding().productName);
}

bool IsPelarionProduct()
{
    return IsPelarionProduct(Branding().productName);
}

bool IsVarnelProduct(std::string_view productName)
{
    return productName.starts_with("Varnel");
}

bool IsPelarionProduct(std::string_view productName)
{
    return productName.starts_with("Pelarion");
}

} // namespace pb
