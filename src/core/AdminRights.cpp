#include "core/AdminRights.h"

#include "platform/Elevation.h"

#include <atomic>
#include <unistd.h>

namespace pb {

namespace {

std::atomic<Elevation*> g_elevation { nullptr };

} // namespace

bool IsElevatedAdmin()
{
    if (Elevation* elevation = g_elevation.load())
        return elevation->IsElevated();
    return geteuid() == 0;
}

bool RunElevated(const std::string& program, const std::vector<std::string>& parameters)
{
    if (Elevation* elevation = g_elevation.load())
        return elevation->RunElevated(program, parameters);
    return false;
}

Elevation* SetElevation(Elevation* elevation)
{
    return g_elevation.exchange(elevation);
}

} // namespace pb
