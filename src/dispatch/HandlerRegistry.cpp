#include "dispatch/HandlerRegistry.h"

#include <algorithm>
#include <stdexcept>

namespace pb {

void THandlerRegistry::Register(int code, std::string name, HandlerFactory factory)
{
    if (const auto it = m_names.find(name); it != m_names.end())
        throw std::logic_error("The operation name \"" + name + "\" of code " + std::to_string(code)
            + " is taken by code " + std::to_string(it->second));
    Enter(code, std::string(), std::move(factory));
    m_names.emplace(std::move(name), code);
}

void THandlerRegistry::RegisterBinary(int code, std::string magic, HandlerFactory factory)
{
    if (magic.empty())
        throw std::logic_error("The binary operation of code " + std::to_string(code) + " has no magic");
    for (const auto& [other, otherCode] : m_magics) {
        const size_t common = std::min(other.size(), magic.size());
        if (other.compare(0, common, magic, 0, common) == 0)
            throw std::logic_error("The magic of code " + std::to_string(code) + " overlaps the magic of code "
                + std::to_string(otherCode));
    }
    Enter(code, magic, std::move(factory));
    m_longestMagic = std::max(m_longestMagic, magic.size());
    m_magics.emplace(std::move(magic), code);
}

void THandlerRegistry::Enter(int code, std::string magic, HandlerFactory factory)
{
    if (!m_operations.try_emplace(code, TOperation { std::move(factory), std::move(magic) }).second)
        throw std::logic_error("The operation code " + std::to_string(code) + " is entered twice");
}

int THandlerRegistry::CodeOfName(std::string_view name) const
{
    const auto it = m_names.find(name);
    return it == m_names.end() ? -1 : it->second;
}

int THandlerRegistry::CodeOfMagic(TStream& stream) const
{
    stream.SetPosition(0);
    std::string head(static_cast<size_t>(std::min<int64_t>(stream.Size(), static_cast<int64_t>(m_longestMagic))), '\0');
    stream.ReadBuffer(head.data(), static_cast<int64_t>(head.size()));
    stream.SetPosition(0);
    // Magics never overlap, so at most one matches.
    for (const auto& [magic, code] : m_magics)
        if (head.starts_with(magic))
            return code;
    return -1;
}

int64_t THandlerRegistry::BodyOffset(int code) const
{
    const auto it = m_operations.find(code);
    return it == m_operations.end() ? 0 : static_cast<int64_t>(it->second.magic.size());
}

const HandlerFactory* THandlerRegistry::Find(int code) const
{
    const auto it = m_operations.find(code);
    return it == m_operations.end() ? nullptr : &it->second.factory;
}

} // namespace pb
