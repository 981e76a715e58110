#include "ui/registers/MachineRegister.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"

#include <cmath>

namespace quorvel::ui {

namespace {

// Cleaning-indicator readings are told apart by their product code or their GTIN. SQL's
// rules for null apply: a reading without a product code is a cleaning reading only when
// its GTIN says so, and never a sterilization reading.
const QString kCleaningReading
    = QStringLiteral("(AddID LIKE '%MNHU%' OR AddID LIKE '%MNHO%' OR GTIN LIKE '%02513486050899%')");
const QString kSterilizationReading
    = QStringLiteral("(AddID NOT LIKE '%MNHU%' AND AddID NOT LIKE '%MNHO%' AND GTIN NOT LIKE '%02513486050899%')");

MachineRow rowOf(const RowSet& rows, qsizetype row, const char* groupColumn)
{
    MachineRow m;
    m.id = rows.value(row, u"id").toLongLong();
    m.group = rows.value(row, QString::fromLatin1(groupColumn)).toString();
    m.brand = rows.value(row, u"brand").toString();
    m.serial = rows.value(row, u"serial").toString();
    return m;
}

} // namespace

MachineTexts MachineTextsOf(MachineKind kind)
{
    if (kind == MachineKind::Sterilizer)
        return { Msg("rssterilizerid"), Msg("rssterilserial"), Msg("rsnsterilizer"), Msg("rsnewsterilizer"),
            Msg("rsdetailsterilizer"), Msg("rsemptysterilizerste"), Msg("rssearchsterilizer") };
    return { Msg("rswasherid"), Msg("rsserial"), Msg("rswasher"), Msg("rsnewwasher"), Msg("rsdetailwasher"),
        Msg("rsemptywasheriqas"), Msg("rssearchwasher") };
}

TMachineRegister::TMachineRegister(MachineKind kind, TDataModule1& dataModule)
    : m_kind(kind)
    , m_dm(dataModule)
{
}

std::vector<MachineRow> TMachineRegister::LoadList()
{
    auto lock = m_dm.Lock();
    const bool ste = m_kind == MachineKind::Sterilizer;
    if (ste)
        m_dm.LoadSterilizerGroups();
    else
        m_dm.LoadWasherGroups();
    const RowSet& rows = (ste ? m_dm.qryTmpS : m_dm.qryTmp).rows();
    std::vector<MachineRow> list;
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        list.push_back(rowOf(rows, r, ste ? "stegroup" : "iqasgroup"));
    return list;
}

std::optional<MachineRow> TMachineRegister::LoadById(qint64 id)
{
    auto lock = m_dm.Lock();
    if (m_kind == MachineKind::Sterilizer)
        m_dm.LoadSterilizerById(id);
    else
        m_dm.LoadWasherById(id);
    return ChosenRow();
}

std::optional<MachineRow> TMachineRegister::ChosenRow() const
{
    auto lock = m_dm.Lock();
    const bool ste = m_kind == MachineKind::Sterilizer;
    const RowSet& rows = (ste ? m_dm.qrySTE : m_dm.qryIQAS).rows();
    if (rows.isEmpty())
        return std::nullopt;
    return rowOf(rows, 0, ste ? "stegroup" : "iqasgroup");
}

bool TMachineRegister::GroupExists(const QString& group)
{
    return m_kind == MachineKind::Sterilizer ? m_dm.SterilizerGroupExists(group) : m_dm.WasherGroupExists(group);
}

MachineStore TMachineRegister::Create(const MachineRow& machine, double today)
{
    auto lock = m_dm.Lock();
    if (GroupExists(machine.group))
        return MachineStore::GroupExists;
    db::Connection& db = m_dm.db1();
    if (m_kind == MachineKind::Sterilizer) {
        (void)db.execute(QStringLiteral("INSERT INTO STERILIZER (serial, brand, stegroup) VALUES (?1, ?2, ?3)"),
            machine.serial, machine.brand, machine.group);
    } else {
        const double day = std::floor(today);
        (void)db.execute(QStringLiteral("INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, "
                                        "CantInstr, iqasgroup) VALUES (?1, ?2, ?3, 1, 1, 0, ?4)"),
            machine.serial, machine.brand, DateTimeToJulianDay(day), machine.group);
    }
    return MachineStore::Stored;
}

MachineStore TMachineRegister::Change(const MachineRow& original, const MachineRow& edited)
{
    auto lock = m_dm.Lock();
    const bool ste = m_kind == MachineKind::Sterilizer;
    const QString table = ste ? QStringLiteral("STERILIZER") : QStringLiteral("WASHER");
    const QString groupColumn = ste ? QStringLiteral("stegroup") : QStringLiteral("iqasgroup");
    // The group-exists test ignores letter case and so also finds this machine itself:
    // a change of case alone is refused, as the register has always done.
    if (edited.group != original.group && GroupExists(edited.group))
        return MachineStore::GroupExists;
    if (edited.group == original.group && edited.brand == original.brand && edited.serial == original.serial)
        return MachineStore::Unchanged;

    db::Connection& db = m_dm.db1();
    db::Transaction transaction(db);
    (void)db.execute(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + groupColumn
            + QStringLiteral(" = ?1, brand = ?2, serial = ?3 WHERE id = ?4"),
        edited.group, edited.brand, edited.serial, original.id);
    if (ste) {
        (void)db.execute(QStringLiteral("UPDATE RESULTS SET Group_ID = ?1, Sterilizer = ?2, Steril_serial = ?3 "
                                        "WHERE Group_ID = ?4 AND Sterilizer = ?5 AND Steril_serial = ?6"),
            edited.group, edited.brand, edited.serial, original.group, original.brand, original.serial);
    } else {
        (void)db.execute(QStringLiteral("UPDATE PRO_RESULTS SET Group_ID = ?1, Washer = ?2, Washer_serial = ?3 "
                                        "WHERE Group_ID = ?4 AND Washer = ?5 AND Washer_serial = ?6"),
            edited.group, edited.brand, edited.serial, original.group, original.brand, original.serial);
    }
    (void)db.execute(QStringLiteral("UPDATE IND_QUIMICOS_RESULTS SET Machine_ID = ?1, Sterilizer = ?2, "
                                    "Steril_serial = ?3 WHERE Machine_ID = ?4 AND Sterilizer = ?5 AND "
                                    "Steril_serial = ?6 AND ")
            + (ste ? kSterilizationReading : kCleaningReading),
        edited.group, edited.brand, edited.serial, original.group, original.brand, original.serial);
    transaction.commit();
    return MachineStore::Stored;
}

} // namespace quorvel::ui
