/*
 * Keeps a mutex-guarded list of providers and hands them out by class name as shared pointers.
 */
#include "wmi/WmiProvider.h"

#include "core/AppUtils.h"

#include <algorithm>

namespace pb {

void TWmiProviders::Register(std::shared_ptr<TWmiProvider> provider)
{
    // Asked before the lock is taken, so provider code does not run under it, and before provider
    // is moved away.
    std::string className = provider->ClassName();
    const std::lock_guard<std::mutex> lock(m_lock);
    std::erase_if(m_entries, [&](const TEntry& entry) { return SameTextLower(entry.className, className); });
    m_entries.push_back({ std::move(className), std::move(provider) });
}

void TWmiProviders::Unregister(std::string_view className)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::erase_if(m_entries, [&](const TEntry& entry) { return SameTextLower(entry.className, className); });
}

std::shared_ptr<TWmiProvider> TWmiProviders::Find(std::string_view className) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [&](const TEntry& entry) { return SameTextLower(entry.className, className); });
    // The pointer is copied while the lock is still held, so a concurrent Unregister cannot
    // destroy the provider being returned.
    return found == m_entries.end() ? nullptr : found->provider;
}

TWmiProviders& WmiProviders()
{
    static TWmiProviders providers;
    return providers;
}

} // namespace pb
