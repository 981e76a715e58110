#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace quorvel {

// ---- sterilization process types ----------------------------------------------
struct TProcessType {
    std::uint8_t Code = 0;
    std::uint8_t Index = 0;
    int Group = 0; // 1 steam, 2 ethylene oxide, 3 formaldehyde, 4 hydrogen peroxide
    QString Name;
    bool Visible = true;
};

class TProcesses {
public:
    TProcesses() = default;
    void Add(const TProcessType& item) { m_items.append(item); }
    void Clear() { m_items.clear(); }
    [[nodiscard]] const QList<TProcessType>& Items() const { return m_items; }
    [[nodiscard]] QString GetName(std::uint8_t code) const;
    [[nodiscard]] std::uint8_t GetCode(const QString& name) const;
    [[nodiscard]] std::uint8_t GetIndex(std::uint8_t code) const;
    [[nodiscard]] int GetGroup(std::uint8_t code) const;

private:
    QList<TProcessType> m_items;
};

// The process types of the site, process-wide (the main window fills it).
TProcesses& ProcessList();

} // namespace quorvel
