/*
 * Creates and polls incubator readers over Modbus and turns their registers into samples,
 * protein-test states and archived results. The factory probes a link, reads the general registers
 * and returns a TIncubator; updateState then reads the position block, has it decoded, sends the
 * position clears this asks for and refreshes the general registers. Reader state is guarded by a
 * re-entrant reader lock that is given up around exchanges, so the link and ReadyToRemove are
 * checked again afterwards. Where both locks are needed, the data-module lock comes second. A
 * position is cleared on the reader after its result is held elsewhere.
 */
#include "devices/Incubator.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "data/datamodule.h"
#include "data/records/BufferFields.h"
#include "data/records/TekuProHelper.h"
#include "data/records/WorkingBuffer.h"
#include "data/store/SiteSettings.h"
#include "devices/ReaderLock.h"
#include "devices/ReaderSleep.h"
#include "devices/TrayBalloon.h"
#include "installation/Installation.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <stdexcept>

namespace quorvel {

// While this is false, updateState returns at once for a reader whose Selected is false.
std::atomic<bool> PollOthersFlag { false };
// Taken from the Selected reader, once its positions have been decoded; other readers leave it
// alone.
std::atomic<std::uint32_t> FirmwareVersion { 0 };

namespace {

// 25569 days of 86400 s lie between the two dates, which gives 2209161600.
constexpr qint64 kUnixEpochSeconds = 2209161600LL; // 1970-01-01 in seconds since 1899-12-30
constexpr int kClearAttempts = 3;

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Pads to at least four digits but does not cut: 7 gives "0007", 12345 gives "12345".
// CreateIncubator relies on the longer text to refuse such a number.
QString lote4(int value)
{
    return QString::asprintf("%.4d", value);
}

QString serie3(int value)
{
    return QString::asprintf("%.3d", value);
}

// A text from outside, fit for one log line.
QString printable(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QLatin1Char('?') : c;
    return out;
}

// Restores the grid's updates however an operation ends.
class RowsSuspended {
public:
    explicit RowsSuspended(TMemDataset& ds)
        : m_ds(ds)
    {
        m_ds.DisableControls();
    }
    ~RowsSuspended() { m_ds.EnableControls(); }
    RowsSuspended(const RowsSuspended&) = delete;
    RowsSuspended& operator=(const RowsSuspended&) = delete;

private:
    TMemDataset& m_ds;
};

// The order is day, month, year, hour, minute, second. A real date has a day of at least 1, which
// lets decodeSlots take a 0 in front as a clock that was not read yet.
std::array<std::uint16_t, 6> clockFields(double dateTime)
{
    const DateTimeFields f = DecodeDateTime(dateTime);
    return { static_cast<std::uint16_t>(f.day), static_cast<std::uint16_t>(f.month), static_cast<std::uint16_t>(f.year),
        static_cast<std::uint16_t>(f.hour), static_cast<std::uint16_t>(f.minute),
        static_cast<std::uint16_t>(f.second) };
}

// The cast comes before the shift so the high word is widened to 32 unsigned bits: high 1 and low
// 2 give 65538.
std::uint32_t joinWords(std::uint16_t high, std::uint16_t low)
{
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

} // namespace

// ---- register map and models -------------------------------------------------------------------

std::uint16_t regmap::BIPositionClearRegister(int position)
{
    // Positions count from 1. The result is the first register of the position, the one
    // decodeSlots reads the status from.
    return static_cast<std::uint16_t>(PositionBlock + kBIRegisters * (position - 1));
}

std::uint16_t regmap::PROPositionClearRegister(int position, int modelType)
{
    // On type 3 the protein positions begin at PositionBlock itself; other types use the fixed
    // base 156, so their position 2 is cleared at 156 + kPRORegisters.
    const int base = modelType == 3 ? PositionBlock : 156;
    return static_cast<std::uint16_t>(base + kPRORegisters * (position - 1));
}

// Turns the name a device reports into the model name used for tables and files. A name that is
// not listed passes unchanged; nullopt means the device is refused.
std::optional<QString> NormaliseModelName(const QString& reportedName)
{
    QString name = reportedName;
    if (name == QLatin1String("QXtekuPRO"))
        name = QStringLiteral("TEKUPRO");
    else if (name == QLatin1String("QXtekuBIO"))
        name = QStringLiteral("TEKUBIO");
    // Has to stand before the renaming below: QX3676WLLC becomes QX3676WL there, and a later test
    // would refuse those readers too.
    if (name == QLatin1String("QX3676WL"))
        return std::nullopt;
    if (name == QLatin1String("QX3676WLLC"))
        name = QStringLiteral("QX3676WL");
    else if (name == QLatin1String("QXMeviBIO"))
        name = QStringLiteral("MEVIBIO");
    else if (name == QLatin1String("QXDravek"))
        name = QStringLiteral("DRAVEK");
    else if (name == QLatin1String("QXFenro"))
        name = QStringLiteral("FENRO");
    return name;
}

namespace {

// Every model: its reported device name, its own name and its register 15.
struct ModelRow {
    const char* reported;
    const char* model;
    int type;
};
// ModelOfType returns the first model of a type, so the order of rows that share a type decides
// its answer: type 1 gives QX3676WL, type 4 TEKUBIO, type 6 MEVIBIO.
constexpr ModelRow kModelRows[] = {
    { "QX3676WLLC", "QX3676WL", 1 },
    { "KEx12", "KEx12", 1 },
    { "QX3676WLLCD", "QX3676WLLCD", 2 },
    { "KEx12-LCD", "KEx12-LCD", 2 },
    { "QXtekuPRO", "TEKUPRO", 3 },
    { "VLAx3", "VLAx3", 3 },
    { "QXtekuBIO", "TEKUBIO", 4 },
    { "KEx3", "KEx3", 4 },
    { "QXMeviBIO", "MEVIBIO", 6 },
    { "QXFenro", "FENRO", 6 },
    { "QXDravek", "DRAVEK", 6 },
};

} // namespace

// Accepts either spelling and gives back the reported one: "TEKUPRO" and "QXtekuPRO" both give
// "QXtekuPRO". The match is case-sensitive, and an unlisted name gives nullopt.
std::optional<QString> ReportedModelName(const QString& name)
{
    for (const ModelRow& row : kModelRows) {
        if (name == QLatin1String(row.reported) || name == QLatin1String(row.model))
            return QString::fromLatin1(row.reported);
    }
    return std::nullopt;
}

// Expects the normalised model name: "FENRO" gives 6, while the reported "QXFenro" is not found
// and gives 0.
int ModelTypeOf(const QString& model)
{
    for (const ModelRow& row : kModelRows) {
        if (model == QLatin1String(row.model))
            return row.type;
    }
    return 0;
}

QStringList ModelsOfType(int modelType)
{
    const int type = modelType == 0 ? 1 : modelType;
    QStringList models;
    for (const ModelRow& row : kModelRows) {
        if (row.type == type)
            models << QString::fromLatin1(row.model);
    }
    return models;
}

std::optional<QString> ModelOfType(int modelType)
{
    const QStringList models = ModelsOfType(modelType);
    return models.isEmpty() ? std::nullopt : std::optional<QString>(models.first());
}

SlotCounts ModelSlotCounts(const QString& model)
{
    // SetupPositions sizes Samples and PROs from these counts, and decodeSlots places the protein
    // block behind the indicator count, so a wrong pair shifts the registers read for protein
    // tests.
    static const std::pair<const char*, SlotCounts> kModels[] = {
        { "TEKUPRO", { 3, 0 } },
        { "TEKUBIO", { 0, 3 } },
        { "QX3676WL", { 1, 12 } },
        { "KEx12", { 1, 12 } },
        { "KEx3", { 0, 3 } },
        { "VLAx3", { 3, 0 } },
        { "KEx12-LCD", { 1, 12 } },
        { "QX3676WLLCD", { 1, 12 } },
        { "MEVIBIO", { 0, 2 } },
        { "FENRO", { 0, 2 } },
        { "DRAVEK", { 0, 2 } },
    };
    for (const auto& [name, counts] : kModels) {
        if (model == QLatin1String(name))
            return counts;
    }
    return {};
}

// The model becomes part of file names under DataDir. Limiting it to ASCII letters, digits, dot,
// underscore and hyphen keeps path separators out; "KEx12-LCD" passes, an empty name does not.
bool IsSafeModelName(const QString& model)
{
    if (model.isEmpty() || model.contains(QLatin1String("..")))
        return false;
    for (const QChar c : model) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Several device codes share one program index, and codes outside 1 to 15 give 0. The input has to
// be the raw device code, since the mapping cannot be repeated: 1 gives 5, but 5 gives 3.
std::uint8_t MapProgramCode(int deviceCode)
{
    switch (deviceCode) {
    case 1:
    case 2:
        return 5;
    case 3:
        return 2;
    case 4:
        return 1;
    case 5:
    case 6:
    case 9:
    case 15:
        return 3;
    case 7:
    case 11:
        return 4;
    case 8:
    case 10:
        return 8;
    case 12:
        return 6;
    case 13:
        return 7;
    case 14:
        return 14;
    default:
        return 0;
    }
}

// Shifts 1970-based seconds to the 1899-12-30 base: 0 becomes 2209161600 s, which is day 25569.
// The bounds are tested on the shifted value, before the conversion to milliseconds.
std::optional<double> ReaderTimeToDateTime(qint64 unixSeconds)
{
    const qint64 seconds = unixSeconds + kUnixEpochSeconds;
    // Years 1..9999, as a date-time can hold them.
    if (seconds < -693593LL * 86400 || seconds >= 2958466LL * 86400)
        return std::nullopt;
    return MsToDateTime(seconds * 1000);
}

// ---- TIncubator --------------------------------------------------------------------------------

TIncubator::TIncubator() = default;

TIncubator::~TIncubator() = default;

// Model must be set first, as the slot counts come from it. Clearing PROs destroys the registers,
// so a pointer from an earlier GetPRO call dangles afterwards. Registers are built with an index
// from 0, whereas slots count from 1.
void TIncubator::SetupPositions()
{
    const SlotCounts counts = ModelSlotCounts(Model);
    PROSlotCount = counts.pro;
    BISlotCount = counts.bi;
    Samples.assign(static_cast<std::size_t>(BISlotCount), TSample {});
    PROs.clear();
    for (int i = 0; i < PROSlotCount; ++i) {
        auto reg = std::make_unique<TPROregister>(i);
        reg->fModel = Model;
        PROs.push_back(std::move(reg));
    }
    CalibrationStatus = 0;
    CalibrationTime = 0.0;
}

QString TIncubator::identity() const
{
    return Model + GetLote() + GetSerie();
}

bool TIncubator::IsIncompatible() const
{
    // Callers such as updateState already hold the lock, so it has to allow nesting within one
    // thread. Without a link the answer is false.
    auto lock = ReaderLock();
    return ModBus && ModBus->NotCompatible();
}

void TIncubator::Makeremovable()
{
    auto lock = ReaderLock();
    ReadyToRemove = true;
    // An exchange that is still running holds its own reference; the link closes when it ends.
    ModBus.reset();
}

// Index counts from 1, and 0 or less means the first position. With no positions, or an index
// beyond the last one, Sample keeps what the caller put in it.
void TIncubator::GetSample(int Index, TSample& Sample) const
{
    auto lock = ReaderLock();
    if (Samples.empty())
        return;
    const int i = Index <= 0 ? 0 : Index - 1;
    if (i < static_cast<int>(Samples.size()))
        Sample = Samples[static_cast<std::size_t>(i)];
}

// Same index rule as GetSample, with null when there is no such position. PROs keeps ownership and
// the lock ends with this call, so callers such as LoadPRO hold the reader lock themselves while
// they use the pointer.
TPROregister* TIncubator::GetPRO(int Index) const
{
    auto lock = ReaderLock();
    if (PROs.empty())
        return nullptr;
    const int i = Index <= 0 ? 0 : Index - 1;
    return i < static_cast<int>(PROs.size()) ? PROs[static_cast<std::size_t>(i)].get() : nullptr;
}

void TIncubator::SetSelected(bool Value)
{
    auto lock = ReaderLock();
    Selected = Value;
}

void TIncubator::ClearPositionStatus(int Index)
{
    auto lock = ReaderLock();
    if (Index >= 1 && Index <= regmap::kMaxBIPositions)
        PositionStatus[static_cast<std::size_t>(Index - 1)] = 0;
}

void TIncubator::ClearPreviousPositionStatus(int Index)
{
    auto lock = ReaderLock();
    if (Index >= 1 && Index <= regmap::kMaxBIPositions)
        PreviousPositionStatus[static_cast<std::size_t>(Index - 1)] = 0;
}

QString TIncubator::GetLote() const
{
    return lote4(LoteNumber);
}

QString TIncubator::GetSerie() const
{
    if (IsIncompatible())
        return QStringLiteral("Not compatible");
    return serie3(SerialNumber);
}

void TIncubator::MapProgramCodes()
{
    auto lock = ReaderLock();
    for (auto& code : ProgramCodes)
        code = MapProgramCode(code);
}

// ---- one poll ------------------------------------------------------------------------------------

void TIncubator::updateState()
{
    // A busy link costs just this poll, a good read resets the error count, and kFailed drops the
    // reader at once. Other errors drop it too, except on the first read, which is repeated:
    // ReadCount is 1 then, and 2 when the second try fails.
    auto lock = ReaderLock();
    try {
        if (CalibrationStatus != 0)
            return; // the calibration window drives the reader meanwhile
        if (IsIncompatible()) {
            // Polls 1 to 5 of an incompatible reader just count; the sixth gives it up.
            if (++IncompatiblePolls > 5)
                Makeremovable();
            return;
        }
        if (!ModBus)
            return;
        if (!PollOthersFlag.load() && !Selected)
            return;
        for (;;) {
            ++ReadCount;
            // The local reference keeps the link alive while the lock is released, even if
            // Makeremovable resets ModBus meanwhile.
            const std::shared_ptr<TModBus> modbus = ModBus;
            TModbusReply reply;
            {
                ReaderLockReleased unlocked;
                modbus->ReadHoldingRegisters(regmap::kUnit, regmap::PositionBlock, regmap::kPositionBlockCount, reply);
            }
            if (ReadyToRemove || !ModBus)
                return;
            if (reply.Status == ModbusStatus::kBusy) {
                Log(2, QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 03_2"));
                return;
            }
            if (reply.Status == ModbusStatus::kOk) {
                ++GoodPolls;
                FerrorCount = 0;
                // Positions are decoded with the identity, clock and model type of the previous
                // general read, so CreateIncubator does one before its first call here. If
                // decoding drops the reader, ReadGeneralRecords finds no link and returns.
                UpdateSlots(reply);
                ReadGeneralRecords();
                return;
            }
            ++FerrorCount;
            Log(2,
                identity() + QStringLiteral(" Read error (code: ") + QString::number(reply.Status)
                    + QStringLiteral(") Error count:") + QString::number(FerrorCount));
            if (reply.Status == ModbusStatus::kFailed) {
                Log(2,
                    QStringLiteral("* WARNING : Communication crash_02 on ") + Model + GetLote() + QLatin1Char(' ')
                        + GetSerie());
                Makeremovable();
                return;
            }
            if (ReadCount != 1) {
                Log(2,
                    q("Makeremovable on updatestate ") + Model + QLatin1Char(' ') + GetLote() + QLatin1Char(' ')
                        + GetSerie() + q(". Código error conexión: ") + QString::number(reply.Status));
                Makeremovable();
                return;
            }
            // The very first read of a reader gets one more try at once.
        }
    } catch (const std::exception& e) {
        Log(2,
            QStringLiteral("Makeremovable. There was an error during updateState on ") + identity()
                + QStringLiteral(". Exception: ") + QString::fromUtf8(e.what()));
        Makeremovable();
    }
}

void TIncubator::ReadGeneralRecords()
{
    // Makes two attempts at most. Until a good reply has arrived no value is taken over, so a
    // failed refresh leaves the last known ones in place. The link is copied again for the second
    // attempt, as the reader may have been dropped during the pause.
    auto lock = ReaderLock();
    try {
        TModbusReply reply;
        for (int attempt = 1;; ++attempt) {
            const std::shared_ptr<TModBus> modbus = ModBus;
            if (!modbus)
                return;
            {
                ReaderLockReleased unlocked;
                modbus->ReadHoldingRegisters(regmap::kUnit, 0, regmap::kGeneralRecordsCount, reply);
            }
            if (ReadyToRemove)
                return;
            if (reply.Status == ModbusStatus::kFailed) {
                Log(2,
                    QStringLiteral("* WARNING : Communication crash_01 on ") + Model + GetLote() + QLatin1Char(' ')
                        + GetSerie());
                return;
            }
            if (reply.Status == ModbusStatus::kBusy) {
                Log(2, QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 03_99"));
                return;
            }
            if (reply.Status == ModbusStatus::kOk)
                break;
            if (attempt >= 2)
                return; // the previous values stay
            // Released for the pause as well, so other threads can use the readers while this one
            // waits; the lock is back before the next attempt starts.
            ReaderLockReleased unlocked;
            ReaderSleep(installation().protocolTiming().generalRetryPauseMs);
        }

        const std::uint16_t serialWord = reply.Register(regmap::kSerialRegister);
        // Serial numbers 1 to 1000 are accepted here. With another value the reply is not used and
        // the reader is dropped.
        if (serialWord == 0 || serialWord > 1000) {
            Log(2,
                QStringLiteral("MODBUS was not started on ") + Model + QLatin1Char(' ') + GetLote() + QLatin1Char(' ')
                    + GetSerie() + QStringLiteral(". WordIs(serial): ") + QString::number(serialWord));
            Makeremovable();
            return;
        }
        PreviousGeneral
            = { Temperature, ProgramCodes, ModelType, DeviceClock, LoteNumber, SerialNumber, SelectedTemperature };
        // Serial, lote and model type are fixed once decodeSlots has completed a run. File names,
        // register layout and result lookups are built on them, and a later change would tie
        // results to another reader.
        if (!SlotsRead)
            SerialNumber = serialWord;
        const auto clock = ReaderTimeToDateTime(
            joinWords(reply.Register(regmap::kClockRegister), reply.Register(regmap::kClockRegister + 1)));
        if (clock)
            DeviceClock = clockFields(*clock);
        if (SlotsRead && Selected)
            FirmwareVersion
                = joinWords(reply.Register(regmap::kFirmwareRegister), reply.Register(regmap::kFirmwareRegister + 1));
        Temperature = reply.Register(regmap::kTemperatureRegister);
        const std::uint16_t selected = reply.Register(regmap::SelectedTemperatureRegister);
        // One word carries two values, high byte first: 0x253C gives 37 and 60.
        SelectedTemperature = { static_cast<std::uint8_t>(selected >> 8), static_cast<std::uint8_t>(selected & 0xFF) };
        if (!SlotsRead) {
            LoteNumber = reply.Register(regmap::kLoteRegister);
            ModelType = reply.Register(regmap::kModelTypeRegister);
        }
        // A signed count of minutes that decodeSlots adds to the position time stamps: 0xFFC4 is
        // -60, which moves a stamp one hour back.
        if (ModelType == 2)
            ClockOffset = static_cast<std::int16_t>(reply.Register(regmap::kClockOffsetRegister));
        if (IsIncompatible())
            return;

        if (ProThreshold.load() == 0 && DataModule1) {
            bool ok = false;
            const int stored = DataModule1->GetConfigValue(QStringLiteral("Umbral")).toInt(&ok);
            if (ok)
                ProThreshold = stored;
        }
        const int threshold = ProThreshold.load();
        // Read before a possible write, so it shows the old value until the next general read.
        // With 30 for the site and 25 on the reader, 30 is written and this stays 25 for now.
        ReaderThreshold = reply.Register(regmap::ThresholdRegister);
        // Until the site has set a threshold the reader keeps its own: writing the unset
        // value would overwrite it with 0.
        if (!IsSiteProThreshold(threshold)) {
            NoteProThresholdNotSet();
        } else if (ReaderThreshold != static_cast<std::uint16_t>(threshold)) {
            const std::shared_ptr<TModBus> modbus = ModBus;
            if (!modbus)
                return;
            TModbusReply written;
            {
                ReaderLockReleased unlocked;
                modbus->WriteSingleRegister(
                    regmap::kUnit, regmap::ThresholdRegister, static_cast<std::uint16_t>(threshold), written);
            }
            if (written.Status == ModbusStatus::kBusy) {
                Log(2, QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 06"));
                return;
            }
            if (ReadyToRemove)
                return;
        }

        // A value other than 0 makes the next updateState return before it reads, so polling rests
        // until the field is 0 again.
        CalibrationStatus = reply.Register(regmap::CalibrationStatusRegister);
        if (ModelType == 0)
            ModelType = 1;

        // Program words by model type; the words read so far stay unmapped when one read
        // meets a busy reader.
        const auto readWords = [&](std::uint16_t start, std::uint16_t count, std::size_t into) {
            // False tells the switch to stop: the link is gone, busy, or being dropped. The copy
            // ends at the size of ProgramCodes, so a larger count cannot write past the array.
            const std::shared_ptr<TModBus> modbus = ModBus;
            if (!modbus)
                return false;
            TModbusReply words;
            {
                ReaderLockReleased unlocked;
                modbus->ReadHoldingRegisters(regmap::kUnit, start, count, words);
            }
            if (words.Status == ModbusStatus::kBusy) {
                Log(2, QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 03"));
                return false;
            }
            if (ReadyToRemove)
                return false;
            if (words.Status == ModbusStatus::kOk) {
                for (std::uint16_t k = 0; k < count && into + k < ProgramCodes.size(); ++k)
                    ProgramCodes[into + k] = words.Register(k);
            }
            return true;
        };
        switch (ModelType) {
        case 1:
            ProgramCodes[0] = reply.Register(regmap::kProgramWordsRegister);
            ProgramCodes[1] = reply.Register(regmap::kProgramWordsRegister + 1);
            break;
        case 2:
            if (!readWords(regmap::kProgramWordsRegister, 12, 0))
                return;
            break;
        case 4:
            if (!readWords(regmap::kProgramWordsRegister, 3, 0))
                return;
            break;
        case 6:
            ProgramCodes[0] = reply.Register(regmap::kProgramWordsRegister);
            break;
        case 3:
            for (std::size_t i = 0; i < 3; ++i) {
                // One word per protein position, 11 registers apart: 61, 72 and 83.
                if (!readWords(static_cast<std::uint16_t>(61 + 11 * i), 1, i))
                    return;
            }
            break;
        default:
            break;
        }
        MapProgramCodes();
    } catch (const std::exception& e) {
        Log(2,
            QStringLiteral("There was an error during updategeneral on ") + Model + GetLote() + QLatin1Char(' ')
                + GetSerie() + QStringLiteral(". Exception:") + QString::fromUtf8(e.what()));
        Makeremovable();
    }
}

// ---- position decode -------------------------------------------------------------------------

void TIncubator::UpdateSlots(const TModbusReply& Reply)
{
    // Clears are collected under the lock and sent after decodeSlots has returned, when its
    // data-module lock is gone, so slow writes to the reader do not hold up database work. If
    // decoding throws, the collected clears are dropped together with the reader.
    std::vector<PendingClear> clears;
    {
        auto lock = ReaderLock();
        try {
            decodeSlots(Reply, clears);
        } catch (const std::exception& e) {
            Log(2,
                QStringLiteral("There was an error during updatesample on ") + Model + GetLote() + QLatin1Char(' ')
                    + GetSerie() + QStringLiteral(". Exception: ") + QString::fromUtf8(e.what()));
            Makeremovable();
            return;
        }
    }
    sendClears(clears);
}

// Works in four passes over one reply: read the indicator positions, read the protein positions,
// handle protein finishes, then handle indicator changes and finishes. The buffer and samples
// files are written last. The caller holds the reader lock, and positions to be cleared are added
// to clears, not written to the reader here.
void TIncubator::decodeSlots(const TModbusReply& reply, std::vector<PendingClear>& clears)
{
    // The day of the clock is 0 until a general read has brought one; before that the identity and
    // model type are not known either.
    if (DeviceClock[0] == 0) {
        Log(2, QStringLiteral("General records have not been read yet. Skipping"));
        return;
    }
    const QString loteText = GetLote();
    const QString serieText = GetSerie();
    if (!DataFileName.isEmpty())
        DataFileName = DataDir + QStringLiteral("Quorvelv") + Model + loteText + serieText + QStringLiteral(".dat");
    // Saved before the new statuses are stored, as the last pass compares the two to find a test
    // that went from 1 to 0.
    PreviousPositionStatus = PositionStatus;

    TDataModule1* const dm = DataModule1;
    // The background work of a reader that is not shown, under the data-module lock
    // (taken after the reader lock, as everywhere).
    const bool background = !Selected && dm && !DataFileName.isEmpty();
    // Declared outside the branch so the lock lasts to the end of the function and covers the
    // archive calls and the final save of the buffer.
    std::unique_lock<DataModuleMutex> dmLock;
    bool bufferChanged = false;
    // While the disk does not read the reader's buffer file, its positions' results wait on
    // the reader: the file may keep what was typed for them, and is not written over.
    bool bufferWaits = false;
    if (background) {
        dmLock = dm->Lock();
        bufferWaits = !dm->OpenBackgroundStorage(DataFileName);
    }
    const auto registerAt = [&](int reg) { return reply.Register(reg - regmap::PositionBlock); };
    const auto stampAt = [&](int reg, const char* warning) -> double {
        // Unsigned 32-bit seconds since 1970, widened first so that a negative clock offset can be
        // added without wrapping.
        qint64 seconds = joinWords(registerAt(reg), registerAt(reg + 1));
        if (ModelType == 2)
            seconds += static_cast<qint64>(ClockOffset) * 60;
        const auto value = ReaderTimeToDateTime(seconds);
        if (!value) {
            Log(0,
                QString::fromLatin1(warning) + QStringLiteral("the time stamp ") + QString::number(seconds)
                    + QStringLiteral(" is out of range"));
            return 0.0;
        }
        return *value;
    };

    // A background buffer row that holds a finished result: it is not stored yet (a stored
    // one leaves its row empty) and stays until it is.
    const auto holdsResult = [&](int p) {
        const TMemDataset& ds = dm->BufdsBackground;
        const int row = ds.rowCount() > 0 ? ds.locate(ds.field(bufds::kSlot), p) : -1;
        return row >= 0 && ds.asInteger(row, ds.field(bufds::kStatus)) >= bufds::kFinished;
    };

    // Biological-indicator positions.
    std::array<std::uint8_t, regmap::kMaxBIPositions> resultBytes {};
    for (int p = 1; p <= BISlotCount && p <= regmap::kMaxBIPositions; ++p) {
        const auto i = static_cast<std::size_t>(p - 1);
        const int base = regmap::PositionBlock + regmap::kBIRegisters * (p - 1);
        TSample s;
        s.position = static_cast<std::uint8_t>(p);
        s.status = registerAt(base);
        s.elapsed = registerAt(base + 1);
        // High byte program code, low byte result code: 0x0D02 holds code 13, mapped to program 7,
        // and result 2. The result byte is kept for the last pass, which turns it into a status.
        const std::uint16_t programWord = registerAt(base + 2);
        s.programIndex = MapProgramCode(programWord >> 8);
        resultBytes[i] = static_cast<std::uint8_t>(programWord & 0xFF);
        s.timeStamp = stampAt(base + 3, "* Warning: wrong date data. Exception: ");
        s.avgTemp = registerAt(base + 5);
        s.ticketId = static_cast<std::int32_t>(joinWords(registerAt(base + 6), registerAt(base + 7)));
        const TSample& current = Samples[i];
        // A finished status survives while the reader keeps reporting the same test.
        if (s.ticketId != 0 && s.ticketId == current.ticketId && current.status > 1 && s.status > 1)
            s.status = current.status;
        // On the first good poll an empty position may still have a row in the buffer file. It is
        // emptied unless it holds a result that was not stored.
        if (GoodPolls == 1 && !Selected && s.status == 0) {
            if (background && !bufferWaits && !holdsResult(p)) {
                dm->ClearBufdsRecordBACKGROUND(static_cast<std::uint8_t>(p));
                bufferChanged = true;
            }
            PositionStatus[i] = 0;
            PreviousPositionStatus[i] = 0;
        }
        Samples[i] = s;
        PositionStatus[i] = static_cast<std::uint16_t>(s.status);
    }
    if (background && !bufferWaits) {
        // A buffer file that gave way to empty rows without its entries: the tests on the
        // reader's positions are named, as their results are stored without them.
        std::vector<ReaderTest> tests;
        for (int p = 1; p <= BISlotCount && p <= regmap::kMaxBIPositions; ++p) {
            const TSample& s = Samples[static_cast<std::size_t>(p - 1)];
            if (s.status != 0)
                tests.push_back({ p, s.ticketId });
        }
        dm->TellLostEntries(DataFileName, Model + loteText, SerialNumber, tests);
    }

    // Protein-test positions, right after the last biological-indicator position.
    const int proBase = regmap::PositionBlock + regmap::kBIRegisters * BISlotCount;
    for (int n = 1; n <= PROSlotCount; ++n) {
        TPROregister& r = *PROs[static_cast<std::size_t>(n - 1)];
        const int base = proBase + regmap::kPRORegisters * (n - 1);
        r.fLote = Model + loteText;
        r.fSerial = SerialNumber;
        // A state file the disk did not read is read again at every poll; until then the
        // position's reports wait, so that a finished result only the file keeps is neither
        // overlaid nor written over (the reader keeps any result it reports meanwhile).
        if ((!Selected && !SlotsRead) || r.fStateUnread)
            r.RestoreState();
        if (r.fStateUnread)
            continue;
        const int status = registerAt(base);
        if (Selected && status != r.GetStatus())
            Log(2,
                Model + loteText + serieText + QStringLiteral(" PROStatus ") + QString::number(n)
                    + QStringLiteral(" changed from ") + QString::number(r.GetStatus()) + QStringLiteral(" to ")
                    + QString::number(status));
        // Status and times follow the reader even while an unsaved result is held, so the finish
        // pass below can see that the position was cleared or reused.
        r.SetStatus(status);
        r.fAuxWord = registerAt(base + 1);
        r.fElapsed = registerAt(base + 3);
        r.fTotalTime = registerAt(base + 8);
        // This type gets a fixed total of 900 s, or 15 minutes, whatever its register says.
        if (ModelType == 1)
            r.fTotalTime = 900;
        // A finished result that is not saved yet keeps its values: the reader reports the
        // position cleared, or a new test on it, from the next poll on.
        if (r.fFinishHandled && !r.fResultSaved)
            continue;
        // High byte auxiliary status, low byte result: 0x0207 gives 2 and 7, a pair the finish
        // pass turns into result 4.
        const std::uint16_t resultWord = registerAt(base + 2);
        r.SetAuxStatus(resultWord >> 8);
        r.SetResult(resultWord & 0xFF);
        r.fDate = stampAt(base + 4, "* Warning: wrong date data .Exception: ");
        r.fAvgTemp = registerAt(base + 6);
        r.fProteinLevel = registerAt(base + 7);
        r.fticketnumber = static_cast<std::int32_t>(joinWords(registerAt(base + 9), registerAt(base + 10)));
        // The threshold the result is judged by: the site's, else the reader's own.
        const int siteThreshold = ProThreshold.load();
        r.fUmbral = IsSiteProThreshold(siteThreshold) ? siteThreshold : ReaderThreshold;
    }

    // Protein-test finishes. A finished position is cleared on the reader only once its
    // result is held elsewhere: in its state file, written and read back, or in the results
    // table. Until then the reader keeps it, and every poll tries again.
    const auto clearPro = [&](int n) {
        for (const PendingClear& c : clears) {
            if (c.pro && c.position == n)
                return;
        }
        clears.push_back({ regmap::PROPositionClearRegister(n, ModelType), true, n });
    };
    const auto proHeldText = [&](int n, const TPROregister& r) {
        return QStringLiteral("* Warning: the protein test of ") + Model + loteText + serieText
            + QStringLiteral(", position ") + QString::number(n) + QStringLiteral(", ticket ")
            + QString::number(r.fticketnumber);
    };
    for (int n = 1; n <= PROSlotCount; ++n) {
        TPROregister& r = *PROs[static_cast<std::size_t>(n - 1)];
        const int base = proBase + regmap::kPRORegisters * (n - 1);
        if (r.fStateUnread)
            continue;
        // Stays 1 for a status that no branch below handles. At status 2 it becomes the time left,
        // not below 0: 900 s in total and 600 s elapsed give 300.
        r.fRemaining = 1;
        const int status = r.GetStatus();
        // Marks a finish first handled in this pass, so a failed save is not tried a second time
        // before the next poll.
        bool handledNow = false;
        if (status == 2) {
            r.fRemaining = std::max(0, r.fTotalTime - r.fElapsed);
        } else if (status == 3) {
            r.fRemaining = 0;
            // Status 3 is reported again until the position is cleared; the flag limits the
            // recoding below to one time per finish.
            if (!r.fFinishHandled) {
                handledNow = true;
                r.fFinishHandled = true;
                r.fResultSaved = false;
                // The reader gives the end time and the elapsed seconds: an end at 10:15:00 with
                // 900 s gives a start of 10:00:00. The start is part of the key by which
                // ProResultExists finds a stored result.
                r.fStartDate = MsToDateTime(DateTimeToMs(r.fDate) - static_cast<qint64>(r.fElapsed) * 1000);
                const int result = r.GetResult();
                // 4 and 6 both become 4 and lose their protein level; 7 with auxiliary status 2
                // becomes 4 as well but keeps the level.
                if (result == 4 || result == 6) {
                    r.SetResult(4);
                    r.fProteinLevel = -1;
                } else if (result == 7 && r.GetAuxStatus() == 2) {
                    r.SetResult(4);
                }
                r.fResultDate = r.fDate;
                // Taken after the recoding, so the copy holds the final code. StorePRO writes
                // these copies to the grid.
                r.fResultCode = r.GetResult();
                r.fResultStart = r.fStartDate;
                r.fHeldOnReader = !r.SaveState();
                if (r.fHeldOnReader)
                    Log(0,
                        proHeldText(n, r) + QStringLiteral(" stays on the reader: its state file cannot be written"));
                else
                    clearPro(n);
            }
        } else if ((status == -1 || status == 0) && Selected) {
            r.fRemaining = 0;
        }
        // A result left on the reader: while the reader still reports that test, its state
        // file is written again at every poll, and the position cleared once it holds.
        if (r.fHeldOnReader && !handledNow) {
            // fticketnumber still names the held test, because the reading pass skips it while the
            // result is unsaved. A different ticket in the reply therefore means that the reader
            // has moved on.
            const auto ticket = static_cast<std::int32_t>(joinWords(registerAt(base + 9), registerAt(base + 10)));
            if (status != 3 || ticket != r.fticketnumber || !r.fFinishHandled || r.fResultSaved) {
                r.fHeldOnReader = false;
                if (r.fFinishHandled && !r.fResultSaved)
                    Log(0, proHeldText(n, r) + QStringLiteral(" was cleared on the reader; only the station keeps it"));
            } else if (r.SaveState()) {
                r.fHeldOnReader = false;
                Log(0, proHeldText(n, r) + QStringLiteral(" is in its state file now; clearing it on the reader"));
                clearPro(n);
            }
        }
        // A finished result of a reader that is not shown is archived here, at every poll
        // until it is stored.
        if (!background || !r.fFinishHandled || r.fResultSaved)
            continue;
        bool archived = false;
        bool before = false;
        {
            const std::optional<bool> stored = [&]() -> std::optional<bool> {
                try {
                    return dm->ProResultExists(n, r.fStartDate, r.fSerial, r.fticketnumber);
                } catch (const std::exception&) {
                    return std::nullopt; // the archive below meets the same error and reports it
                }
            }();
            before = stored.value_or(false);
        }
        if (before) {
            // Reported again after it was stored: only the clear above is repeated.
            Log(2,
                QStringLiteral("PRO ya archivado en POS ") + QString::number(n) + QLatin1Char(' ') + Model
                    + QLatin1Char(' ') + loteText + QLatin1Char(' ') + serieText);
        } else {
            archived = dm->ArchiveExpressPro(r);
        }
        if (archived || before) {
            // Stored: the reader that kept it may let it go.
            if (r.fHeldOnReader)
                clearPro(n);
            // The file goes before RestoreState is called, so that the stored result is not read
            // back from it into the register.
            const QString stateFile = r.GetFileName();
            if (QFileInfo::exists(stateFile))
                QFile::remove(stateFile);
            r.RestoreState();
        }
        if (archived) {
            PostBackgroundBalloon(
                FormatMsg(Msg("rsbgproanalysisdone"), { Model, lote4(LoteNumber), serie3(SerialNumber) }));
            Log(2,
                QStringLiteral("PRO TERMINADO Y GUARDADO EXPRESS EN FONDO EN POS ") + QString::number(n)
                    + QLatin1Char(' ') + Model + QLatin1Char(' ') + loteText + QLatin1Char(' ') + serieText);
        }
    }

    // Biological-indicator positions: a change of status, and every finished position,
    // whose result is archived at every poll until it is stored.
    for (int p = 1; p <= BISlotCount && p <= regmap::kMaxBIPositions; ++p) {
        const auto i = static_cast<std::size_t>(p - 1);
        const int now = PositionStatus[i];
        const int before = PreviousPositionStatus[i];
        TSample& s = Samples[i];
        // A running test that vanished without finishing leaves nothing to archive. Its buffer row
        // is emptied, unless the row holds a result still to be stored.
        if (now != before && before == 1 && now == 0) {
            PositionStatus[i] = 0;
            PreviousPositionStatus[i] = 0;
            if (background && !bufferWaits && !holdsResult(p)) {
                dm->ClearBufdsRecordBACKGROUND(static_cast<std::uint8_t>(p));
                bufferChanged = true;
            }
            continue;
        }
        // 3 from the reader just says finished; the result byte decides whether the sample's
        // status becomes 2, 3 or 4. With byte 1 the sample becomes 2 while PositionStatus stays 3.
        // If the same ticket is reported again, the reading pass keeps the 2, so PositionStatus is
        // 2 then, still within the 2 to 4 that the archive step accepts.
        if (now == 3) {
            switch (resultBytes[i]) {
            case 1:
                s.status = 2; // positive
                break;
            case 2:
                s.status = 3; // negative
                break;
            case 3:
                s.status = 4; // cancelled
                break;
            default:
                break;
            }
        }
        if (!background || bufferWaits || now < 2 || now > 4)
            continue;
        // A finished test that is stored already (its clear did not reach the reader, or
        // the program restarted in between) is only cleared again, never stored twice.
        if (dm->ResultStored(p, s.startTime(), Model + loteText, SerialNumber, s.ticketId).value_or(false)) {
            Log(2,
                QStringLiteral("Background: test ") + QString::number(s.ticketId) + QStringLiteral(" of position ")
                    + QString::number(p) + QStringLiteral(" is archived already, clearing the position again"));
            clears.push_back({ regmap::BIPositionClearRegister(p), false, p });
            // The row may belong to another test whose result is not stored yet, and emptying it
            // would lose that result.
            if (!HoldsOtherUnstoredResult(dm->BufdsBackground, s)) {
                dm->ClearBufdsRecordBACKGROUND(static_cast<std::uint8_t>(p));
                bufferChanged = true;
            }
            // If the clear does not reach the reader, the next poll reads the finished status
            // again and comes back to this branch.
            PositionStatus[i] = 0;
            continue;
        }
        // The buffer file keeps what was typed for the test while the reader was shown.
        if (!dm->ArchiveExpress(s, Model, LoteNumber, SerialNumber, &dm->BufdsBackground))
            continue; // the position stays finished on the reader; the next poll tries again
        MegaLog(QStringLiteral("bACKGROUND ARCHIVE EXPRESS EXITOSO ID: ") + QString::number(s.ticketId));
        // Cleared on the reader only now that its row is committed.
        clears.push_back({ regmap::BIPositionClearRegister(p), false, p });
        PostBackgroundBalloon(FormatMsg(Msg("rsbganalysisdone"), { Model, lote4(LoteNumber), serie3(SerialNumber) }));
        if (!HoldsOtherUnstoredResult(dm->BufdsBackground, s)) {
            dm->ClearBufdsRecordBACKGROUND(static_cast<std::uint8_t>(p));
            bufferChanged = true;
        }
        PositionStatus[i] = 0;
    }
    // Rows cleared above must reach the file too, or the reader's buffer would bring a
    // stale test back when it is selected.
    if (background && bufferChanged)
        dm->SaveBackgroundStorage(DataFileName);

    // From now on ReadGeneralRecords keeps the serial, lote and model type, and the reading pass
    // restores a protein register just when its state file was unread.
    SlotsRead = true;

    if (!Selected && !DataDir.isEmpty()) {
        // Written after the finish passes, so the file holds the translated statuses rather than
        // the reader's plain 3.
        const QString samples = DataDir + QStringLiteral("Samples") + Model + lote4(LoteNumber) + serie3(SerialNumber)
            + QStringLiteral(".dat");
        WriteFileAtomic(samples, EncodeSamplesFile(Samples));
    }
}

void TIncubator::sendClears(const std::vector<PendingClear>& clears)
{
    if (clears.empty())
        return;
    std::shared_ptr<TModBus> modbus;
    {
        auto lock = ReaderLock();
        modbus = ModBus;
    }
    if (!modbus)
        return;
    // updateState still holds the reader lock further out when it gets here; without this release
    // the writes would block other threads for up to kClearAttempts exchanges per position.
    ReaderLockReleased unlocked;
    for (const PendingClear& clear : clears) {
        if (WritePositionClear(*modbus, clear.reg, kClearAttempts) != ModbusStatus::kOk) {
            MegaLog(q("No se pudo limpiar bien la posición")
                + (clear.pro ? QString() : QStringLiteral(" ") + QString::number(clear.position)));
        }
    }
}

std::uint8_t WritePositionClear(TModBus& modbus, std::uint16_t reg, int attempts)
{
    const TModBus::Timing timing = modbus.timing();
    TModbusReply reply;
    // Stands as the result when attempts is 0 or less and the loop does not run.
    reply.Status = ModbusStatus::kFailed;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        modbus.WriteSingleRegister(regmap::kUnit, reg, 0, reply);
        // The last attempt ends here, before the wait, so three attempts pause at most twice.
        // Errors other than busy are retried at once.
        if (reply.Status == ModbusStatus::kOk || attempt == attempts)
            break;
        if (reply.Status == ModbusStatus::kBusy) {
            Log(2, QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 06"));
            // The running exchange ends within about one exchange.
            ReaderSleep(timing.afterSendMs + timing.receiveTimeoutMs);
        }
    }
    return reply.Status;
}

// ---- protein-test rows -------------------------------------------------------------------------

void TIncubator::LoadPRO(int Slot)
{
    // Copies the slot's grid row into its register and saves that to the state file; StorePRO is
    // the way back. The reader lock is taken before the data-module lock, as in decodeSlots; the
    // other order could deadlock with a poll.
    auto lock = ReaderLock();
    TDataModule1* const dm = DataModule1;
    TPROregister* const r = GetPRO(Slot);
    if (!dm || !r)
        return;
    {
        auto dmLock = dm->Lock();
        if (!dm->ProGrid)
            return;
        TekuProGrid& grid = *dm->ProGrid;
        const TMemDataset& ds = grid.ProDataset;
        const int row = grid.RowOfSlot(Slot);
        if (row < 0)
            return;
        const auto integer
            = [&](const char* name) { return static_cast<std::int32_t>(ds.asInteger(row, ds.field(name))); };
        const auto date = [&](const char* name) { return ds.asDateTime(row, ds.field(name)); };
        if (r->fFinishHandled && !r->fResultSaved && integer(progrid::kStatus) != 3) {
            // The register holds a finished result the row does not show yet (the window
            // has not processed it): only what the operator typed goes across.
            grid.CopyEntriesToRegister(Slot, *r);
        } else {
            r->fResultDate = date(progrid::kDate);
            r->fDate = r->fResultDate;
            r->fticketnumber = integer(progrid::kTicketId);
            r->fResultCode = integer(progrid::kResult);
            r->SetResult(r->fResultCode);
            grid.CopyEntriesToRegister(Slot, *r);
            r->fProMode = integer(progrid::kProMode);
            r->fAvgTemp = integer(progrid::kAvgTemp);
            r->fUmbral = integer(progrid::kUmbral);
            r->fResultStart = date(progrid::kStartDate);
            r->fStartDate = r->fResultStart;
        }
    }
    // Saved after the data-module lock is gone but still under the reader lock, so a poll cannot
    // change the register meanwhile.
    r->SaveState();
}

void TIncubator::StorePRO(int Slot)
{
    auto lock = ReaderLock();
    TDataModule1* const dm = DataModule1;
    TPROregister* const r = GetPRO(Slot);
    if (!r)
        return;
    r->fLote = Model + GetLote();
    r->fSerial = SerialNumber;
    // Refreshed from the state file first, so the row receives what was saved. This happens even
    // when there is no data module or grid to write to.
    r->RestoreState();
    if (!dm)
        return;
    auto dmLock = dm->Lock();
    if (!dm->ProGrid)
        return;
    TekuProGrid& grid = *dm->ProGrid;
    TMemDataset& ds = grid.ProDataset;
    const int row = grid.RowOfSlot(Slot);
    if (row < 0)
        return;
    // Destroyed before dmLock, as it was created later, so the grid's updates resume while the
    // data is still locked.
    RowsSuspended suspended(ds);
    const auto set = [&](const char* name, const QVariant& value) { ds.setValue(row, ds.field(name), value); };
    // Without a result date and code the row keeps its own result values; writing the register's
    // zeros would erase them. The entries below are written in both cases.
    if (r->fResultDate != 0.0 && r->fResultCode != 0) {
        set(progrid::kDate, r->fResultDate);
        set(progrid::kResult, r->fResultCode);
        set(progrid::kStartDate, r->fResultStart);
        set(progrid::kAvgTemp, r->fAvgTemp);
        set(progrid::kProteinLevel, r->fProteinLevel);
    }
    set(progrid::kTicketId, r->fticketnumber);
    set(progrid::kBrand, r->fBrand);
    set(progrid::kVisualResult, r->fVisualResult);
    set(progrid::kBatch, r->fBatch);
    set(progrid::kBook, r->fBook);
    set(progrid::kSheet, r->fSheet);
    set(progrid::kCycle, r->fCycle);
    set(progrid::kWasher, r->fWasher);
    set(progrid::kWasherSerial, r->fWasherSerial);
    set(progrid::kProgNumber, r->fProgNumber);
    set(progrid::kSurface, r->fSurface);
    set(progrid::kIdentification, r->fIdentification);
    set(progrid::kGroupId, r->fGroupID);
    set(progrid::kObservations, r->fObservations);
    set(progrid::kProMode, r->fProMode);
    set(progrid::kSerial, r->fSerial);
    set(progrid::kLote, r->fLote);
    set(progrid::kUmbral, r->fUmbral);
}

void TIncubator::ClearHeldPRO(int Slot)
{
    // Lets go of a finished test that was kept on the reader because its state file could not be
    // written. A second call finds the flag down and returns.
    std::vector<PendingClear> clears;
    {
        auto lock = ReaderLock();
        TPROregister* const r = GetPRO(Slot);
        if (!r || !r->fHeldOnReader)
            return;
        r->fHeldOnReader = false;
        // Another status means the finished test is no longer on the position, and a clear could
        // hit a new test.
        if (r->GetStatus() == 3)
            clears.push_back({ regmap::PROPositionClearRegister(Slot, ModelType), true, Slot });
    }
    sendClears(clears);
}

// ---- the factory -------------------------------------------------------------------------------

bool AnswersCompatibilityProbe(TQXSocket& link)
{
    // Sends a carriage return, the MODBUS command and another carriage return, then waits for one
    // byte; a byte other than 0 counts as an answer. The call blocks for three pauses plus the
    // wait for that byte.
    const auto timing = installation().protocolTiming();
    link.SendByte(13);
    ReaderSleep(timing.probePauseMs);
    link.SendString(QByteArrayLiteral("MODBUS\r"));
    ReaderSleep(timing.probePauseMs);
    // Drops what the first two messages produced, so that it is not taken for the reply to the
    // last one.
    link.Purge();
    link.SendByte(13);
    ReaderSleep(timing.probePauseMs);
    const std::uint8_t answer = link.RecvByte(timing.probeReplyTimeoutMs);
    link.Purge();
    return answer != 0;
}

IdentityRead ReadReaderIdentity(TModBus& modbus)
{
    // One read without a retry. Identity is filled when Status is kOk; for other statuses the
    // caller has to leave it aside. Type 0 is given as 1, as in ReadGeneralRecords.
    TModbusReply reply;
    modbus.ReadHoldingRegisters(regmap::kUnit, 0, regmap::kGeneralRecordsCount, reply);
    IdentityRead read;
    read.Status = reply.Status;
    if (reply.Status == ModbusStatus::kOk) {
        read.Identity.SerialNumber = reply.Register(regmap::kSerialRegister);
        read.Identity.LoteNumber = reply.Register(regmap::kLoteRegister);
        const std::uint16_t type = reply.Register(regmap::kModelTypeRegister);
        read.Identity.ModelType = type == 0 ? 1 : type;
    }
    return read;
}

// Gives null when the device is refused, its link is not connected or its numbers are out of
// range; an exception is logged and gives null too. An incompatible device still comes back as a
// reader, without a data file, and updateState drops it at its sixth poll.
std::shared_ptr<TIncubator> TFactoryIncubator::CreateIncubator(
    const QString& Address, const QString& Name, const QString& DeviceId)
{
    const auto failure = [&](const QString& message) {
        Log(2,
            q(" *Warning: Excepción al crear incu ") + Address + QLatin1Char(' ') + printable(Name) + QLatin1Char(' ')
                + DeviceId + QStringLiteral(". ") + message);
    };
    try {
        const std::optional<QString> model = NormaliseModelName(Name);
        if (!model)
            return nullptr;
        // The model names the reader's files and export folders.
        if (!IsSafeModelName(*model)) {
            Log(2,
                QStringLiteral(" *Warning: New incubator name is not usable in file names para ") + Address
                    + QLatin1Char(' ') + printable(Name) + QLatin1Char(' ') + DeviceId);
            return nullptr;
        }
        auto reader = std::make_shared<TIncubator>();
        reader->Model = *model;
        reader->Address = Address;
        reader->DeviceId = DeviceId;
        reader->ModBus = std::make_shared<TModBus>(Address, DeviceId, 0);
        TQXSocket* const link = reader->ModBus->Link();
        if (link && link->NotConnected() == 1) {
            Log(2, QStringLiteral("Incuresstatus disconected"));
            reader->Makeremovable();
            return nullptr;
        }
        if (!link) {
            failure(QStringLiteral("No link to the reader"));
            reader->Makeremovable();
            return nullptr;
        }
        // Has to come before the first poll, since decodeSlots indexes Samples and PROs by the
        // counts set here.
        reader->SetupPositions();

        if (!AnswersCompatibilityProbe(*link)) {
            Log(2, QStringLiteral("Not compatible incubator detected. ") + reader->Model);
            reader->ModBus->SetNotCompatible(true);
            return reader;
        }

        reader->ReadGeneralRecords();
        const QString loteText = reader->GetLote();
        const QString serieText = reader->GetSerie();
        // The length tests refuse numbers that outgrow the padding, such as lote 10000 or serial
        // 1000, and also the text "Not compatible" from GetSerie. A lote or serial of 0 is refused
        // as well.
        if (loteText != QLatin1String("0000") && loteText.size() < 5 && serieText != QLatin1String("000")
            && serieText.size() < 4) {
            reader->DataFileName
                = DataDir + QStringLiteral("Quorvelv") + reader->Model + loteText + serieText + QStringLiteral(".dat");
            // A file the disk does not read is read again at the reader's polls.
            if (TDataModule1* const dm = DataModule1)
                dm->OpenBackgroundStorage(reader->DataFileName);
            // ReadGeneralRecords may just have taken a calibration status from the reader; a value
            // other than 0 would make the first updateState return without reading.
            reader->CalibrationStatus = 0;
            reader->updateState();
            return reader;
        }
        Log(2,
            QStringLiteral(" *Warning: New incubator lote/serie is incorrect para ") + Address + QLatin1Char(' ')
                + printable(Name) + QLatin1Char(' ') + DeviceId + QStringLiteral(". La info es lote=") + loteText
                + QStringLiteral(" serie ") + serieText);
        reader->Makeremovable();
        return nullptr;
    } catch (const std::exception& e) {
        failure(QString::fromUtf8(e.what()));
        return nullptr;
    }
}

} // namespace quorvel
