#include "core/AppUtils.h"

#include "core/Branding.h"

#include <cstdlib>

namespace pb {

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string GetLocalAppDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string GetDataSubFolder()
{
    return "/." + LowerAscii(Branding().shortCompanyName) + "/" + LowerAscii(Branding().internalName) + "/";
}

std::string GetDataFolder()
{
    return GetLocalAppDataFolder() + GetDataSubFolder();
}

} // namespace pb
