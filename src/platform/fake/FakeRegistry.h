#pragma once

#include "platform/Registry.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace pb {

/// An in-memory registry for tests. Reads() tells which key and name were asked for, in order;
/// FailWrites() makes every later write throw as a store that cannot be written does.
class FakeRegistry : public Registry {
public:
    std::optional<std::string> ReadString(const std::string& key, const std::string& name) const override
    {
        std::lock_guard guard(m_lock);
        m_reads.emplace_back(key, name);
        const auto it = m_values.find({ key, name });
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }

    void WriteString(const std::string& key, const std::string& name, const std::string& value) override
    {
        std::lock_guard guard(m_lock);
        if (m_failWrites)
            throw ERegistryError("Registry write error");
        m_values[{ key, name }] = value;
    }

    void FailWrites(bool fail)
    {
        std::lock_guard guard(m_lock);
        m_failWrites = fail;
    }

    std::vector<std::pair<std::string, std::string>> Reads() const
    {
        std::lock_guard guard(m_lock);
        return m_reads;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, std::string> m_values;
    mutable std::vector<std::pair<std::string, std::string>> m_reads;
    bool m_failWrites = false;
};

} // namespace pb
