/*
 * Looks up process types by walking the list in the order it was filled, so the first of two
 * entries with the same code or name wins, and a key without a match gives an empty name or 0.
 */
#include "data/lists/ProcessTypes.h"

namespace quorvel {

QString TProcesses::GetName(std::uint8_t code) const
{
    for (const auto& item : m_items)
        if (item.Code == code)
            return item.Name;
    return {};
}

std::uint8_t TProcesses::GetCode(const QString& name) const
{
    for (const auto& item : m_items)
        if (item.Name == name)
            return item.Code;
    return 0;
}

std::uint8_t TProcesses::GetIndex(std::uint8_t code) const
{
    for (const auto& item : m_items)
        if (item.Code == code)
            return item.Index;
    return 0;
}

int TProcesses::GetGroup(std::uint8_t code) const
{
    for (const auto& item : m_items)
        if (item.Code == code)
            return item.Group;
    return 0;
}

TProcesses& ProcessList()
{
    // Built on the first call; later calls get the same list.
    static TProcesses list;
    return list;
}

} // namespace quorvel
