#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quorvel {
class TDataModule1;
}

namespace quorvel::ui {

// The two machine registers, sterilizers (table STERILIZER) and washers (WASHER). They
// are twins and differ only in their table, their group column and the results that
// name their machines.
enum class MachineKind { Sterilizer, Washer };

struct MachineRow {
    qint64 id = 0;
    QString group; // the identifier the site gives the machine
    QString brand;
    QString serial;
    friend bool operator==(const MachineRow&, const MachineRow&) = default;
};

// The texts of a register's windows.
struct MachineTexts {
    QString groupTitle; // "Sterilizer ID" / "Washer ID"
    QString serialTitle; // list column: "Serial num." / "Machine serial"
    QString boxCaption; // "Sterilizer" / "Washer"
    QString newCaption; // "New Sterilizer" / "New Washer"
    QString detailCaption; // "Sterilizer Detail" / "Washer Detail"
    QString emptyList; // "No sterilizer exists" / "No washer exists"
    QString searchCaption; // "Search sterilizer" / "Search washer"
};
[[nodiscard]] MachineTexts MachineTextsOf(MachineKind kind);

// What storing an edit window's values did.
enum class MachineStore {
    Stored,
    Unchanged, // an existing machine whose three values were all kept
    GroupExists, // the new group is already taken (compared with LIKE): nothing stored
};

// The register's database side, through the data module's shared queries. Database
// errors reach the caller.
class TMachineRegister {
public:
    TMachineRegister(MachineKind kind, TDataModule1& dataModule);

    [[nodiscard]] MachineKind kind() const { return m_kind; }
    // Reopens the list query and returns its rows.
    [[nodiscard]] std::vector<MachineRow> LoadList();
    // Reopens the chosen-row query with that id and returns its row, if any.
    [[nodiscard]] std::optional<MachineRow> LoadById(qint64 id);
    // The chosen-row query's current (first) row, as the edit window reads it.
    [[nodiscard]] std::optional<MachineRow> ChosenRow() const;
    [[nodiscard]] bool GroupExists(const QString& group);

    // A new machine (washers get their defaults, the start today at 00:00; `today` is a
    // date-time whose time part is dropped).
    [[nodiscard]] MachineStore Create(const MachineRow& machine, double today);
    // Changes machine `original.id` to `edited`; when its identity changed, the results
    // that carry the old identity take the new one. All in one transaction: a failure
    // leaves the machine and the results as they were.
    [[nodiscard]] MachineStore Change(const MachineRow& original, const MachineRow& edited);

private:
    MachineKind m_kind;
    TDataModule1& m_dm;
};

} // namespace quorvel::ui
