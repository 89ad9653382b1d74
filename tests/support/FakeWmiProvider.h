#pragma once

#include "wmi/WmiProvider.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pb::test {

/// A WMI class with scripted objects: what the tests give it is what a query enumerates. Counts
/// the enumerations; a scripted failure makes the next ones throw std::runtime_error.
class FakeWmiProvider : public TWmiProvider {
public:
    FakeWmiProvider(std::string className, std::vector<std::string> propertyNames)
        : m_className(std::move(className))
        , m_propertyNames(std::move(propertyNames))
    {
    }

    /// Appends one object (values in property order).
    void Add(std::vector<TWmiValue> values)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_objects.push_back(std::move(values));
    }
    /// A non-empty text makes every enumeration fail with it.
    void FailWith(std::string message)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_failure = std::move(message);
    }
    int Enumerations() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_enumerations;
    }

    std::string ClassName() const override { return m_className; }
    std::vector<std::string> PropertyNames() const override { return m_propertyNames; }
    std::vector<std::vector<TWmiValue>> Objects(const std::vector<bool>&) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        ++m_enumerations;
        if (!m_failure.empty())
            throw std::runtime_error(m_failure);
        return m_objects;
    }

private:
    const std::string m_className;
    const std::vector<std::string> m_propertyNames;
    mutable std::mutex m_lock;
    std::vector<std::vector<TWmiValue>> m_objects;
    std::string m_failure;
    int m_enumerations = 0;
};

} // namespace pb::test
