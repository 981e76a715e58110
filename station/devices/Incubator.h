#pragma once

#include "data/records/ProRegister.h"
#include "data/records/Sample.h"
#include "devices/ModBus.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// ---- the reader's register map (unit 1 unless stated) ----------------------------------------
namespace regmap {
inline constexpr std::uint8_t kUnit = 1;
inline constexpr std::uint16_t kSerialRegister = 1;
inline constexpr std::uint16_t kClockRegister = 3; // 3-4, Unix seconds
inline constexpr std::uint16_t kFirmwareRegister = 5; // 5-6
inline constexpr std::uint16_t kTemperatureRegister = 11;
inline constexpr std::uint16_t SelectedTemperatureRegister = 12;
inline constexpr std::uint16_t kLoteRegister = 14;
inline constexpr std::uint16_t kModelTypeRegister = 15;
inline constexpr std::uint16_t kClockOffsetRegister = 16;
inline constexpr std::uint16_t ThresholdRegister = 17;
inline constexpr std::uint16_t CalibrationCommandRegister = 18;
inline constexpr std::uint16_t CalibrationStatusRegister = 19;
inline constexpr std::array<std::uint16_t, 2> ReferenceTemperatureRegisters { 21, 24 };
inline constexpr std::uint16_t kProgramWordsRegister = 32;
inline constexpr std::uint16_t kGeneralRecordsCount = 44; // registers 0-43
inline constexpr std::uint16_t PositionBlock = 60;
inline constexpr std::uint16_t kPositionBlockCount = 107; // 60-166
inline constexpr int kBIRegisters = 8;
inline constexpr int kPRORegisters = 11;
inline constexpr int kMaxBIPositions = 12;
inline constexpr int kMaxPROPositions = 3;
// Where a position is cleared once its result was taken.
[[nodiscard]] std::uint16_t BIPositionClearRegister(int position);
[[nodiscard]] std::uint16_t PROPositionClearRegister(int position, int modelType);
// Unit 2: the stored history.
inline constexpr std::uint8_t kHistoryUnit = 2;
inline constexpr std::uint16_t HistoryPageRequest = 0; // 0-2
inline constexpr std::uint16_t kHistoryPageCountRegister = 5;
inline constexpr std::uint16_t kHistoryPageRegister = 2;
inline constexpr std::uint16_t kHistoryPageCount = 149; // 2-150
} // namespace regmap

// ---- models ------------------------------------------------------------------------------------
// The model of a reported device name, or nothing when the name gives no reader object
// (QX3676WL). The comparison is exact.
[[nodiscard]] std::optional<QString> NormaliseModelName(const QString& reportedName);
struct SlotCounts {
    int pro = 0;
    int bi = 0;
};
[[nodiscard]] SlotCounts ModelSlotCounts(const QString& model);
// A model name becomes part of file and folder names: only letters, digits, ".", "_"
// and "-", and never "..".
[[nodiscard]] bool IsSafeModelName(const QString& model);
// The device name that a discovery line carries for a model, given by that name or by
// the station's own model name (QX3676WL gives QX3676WLLC, TEKUPRO gives QXtekuPRO);
// nothing for a name of no model.
[[nodiscard]] std::optional<QString> ReportedModelName(const QString& name);
// General register 15 of a model's readers (0 taken as 1, as the polls take it); 0 for a
// name of no model.
[[nodiscard]] int ModelTypeOf(const QString& model);
// The model taken for a reader known by its register 15 alone: the first model of that
// type; nothing for a type of no model.
[[nodiscard]] std::optional<QString> ModelOfType(int modelType);
// Every model of one type, the first first: register 15 is all that tells models apart,
// so readers of these models cannot be told apart by what they answer.
[[nodiscard]] QStringList ModelsOfType(int modelType);
// Device program code -> application program index.
[[nodiscard]] std::uint8_t MapProgramCode(int deviceCode);
// Unix seconds of a reader clock (no time-zone adjustment) as a date-time; nothing for
// a value no date-time can hold.
[[nodiscard]] std::optional<double> ReaderTimeToDateTime(qint64 unixSeconds);
// One page of the stored history as the reader sent it (unit 2, registers 2 to 150; reply
// register 0 is reader register 2) as text lines: twelve per record, at most ten records,
// then the page count and the number of records. `model` picks the clock and program
// texts, `clockOffset` (minutes) moves the LCD models' clocks. Nothing when the page
// says it holds no record.
[[nodiscard]] std::optional<QStringList> DecodeHistoryPage(
    const TModbusReply& reply, const QString& model, int clockOffset);

// ---- process-wide values -------------------------------------------------------------------------
// Flipped by every polling pass of the discovery thread: a reader that is not selected
// is read on every second pass.
extern std::atomic<bool> PollOthersFlag;
// Registers 5 and 6 of the selected reader (register 5 high byte first); 0 when none.
extern std::atomic<std::uint32_t> FirmwareVersion;

// The general fields of a reader, kept before each general read.
struct TGeneralFields {
    std::uint16_t Temperature = 0;
    std::array<std::uint16_t, 12> ProgramCodes {};
    std::uint16_t ModelType = 0;
    std::array<std::uint16_t, 6> DeviceClock {}; // day, month, year, hour, minute, second
    std::uint16_t LoteNumber = 0;
    std::uint16_t SerialNumber = 0;
    std::array<std::uint8_t, 2> SelectedTemperature {}; // high byte, low byte
};

// One connected reader: biological-indicator incubator, protein-test auto-reader or both.
//
// Fields are public and guarded by the reader lock (ReaderLock.h): hold it for every
// use. The operations take it themselves and release it for every exchange with the
// reader and every wait, whoever called them; the object is kept alive by its shared
// pointer meanwhile.
class TIncubator {
public:
    TIncubator();
    ~TIncubator();
    TIncubator(const TIncubator&) = delete;
    TIncubator& operator=(const TIncubator&) = delete;

    QString Model;
    std::shared_ptr<TModBus> ModBus; // null once Makeremovable ran
    QString Address; // the link address of the discovery line
    QString DeviceId; // the reader's key in the discovery reply
    std::int32_t BISlotCount = 0;
    std::int32_t PROSlotCount = 0;
    std::uint16_t Temperature = 0; // tenths of a degree
    std::array<std::uint16_t, 12> ProgramCodes {}; // application program indices once mapped
    std::uint16_t ModelType = 0;
    std::array<std::uint16_t, 6> DeviceClock {};
    std::uint16_t LoteNumber = 0;
    std::uint16_t SerialNumber = 0;
    std::array<std::uint8_t, 2> SelectedTemperature {};
    // The reader's own protein threshold (register 17, tenths) as last read: what it
    // judges with while the site has set none.
    std::uint16_t ReaderThreshold = 0;
    TGeneralFields PreviousGeneral;
    std::array<std::uint16_t, 12> PositionStatus {};
    std::array<std::uint16_t, 12> PreviousPositionStatus {};
    std::vector<TSample> Samples; // one per BI position
    std::vector<std::unique_ptr<TPROregister>> PROs; // one per PRO position
    std::int32_t ReadCount = 0;
    std::int32_t GoodPolls = 0;
    std::int32_t FerrorCount = 0;
    std::uint16_t CalibrationStatus = 0;
    std::int16_t ClockOffset = 0; // minutes, used when ModelType is 2
    double CalibrationTime = 0.0;
    bool SlotsRead = false;
    bool Selected = false;
    QString DataFileName;
    bool ReadyToRemove = false;
    std::int32_t IncompatiblePolls = 0;

    // Position counts, zeroed records and registers for `Model`.
    void SetupPositions();

    // One poll: the position block, its decode, then the general registers.
    void updateState();
    void ReadGeneralRecords();
    void MapProgramCodes();
    // Decodes a reply of the position block; for a reader that is not selected it also
    // archives finished tests in the background.
    void UpdateSlots(const TModbusReply& Reply);

    [[nodiscard]] bool IsIncompatible() const;
    void Makeremovable();
    // Index counted from 1; 0 or less gives the first. Nothing without BI positions.
    void GetSample(int Index, TSample& Sample) const;
    // Index counted from 1; 0 or less gives the first; null without PRO positions.
    [[nodiscard]] TPROregister* GetPRO(int Index) const;
    void SetSelected(bool Value);
    void ClearPositionStatus(int Index);
    void ClearPreviousPositionStatus(int Index);
    [[nodiscard]] QString GetLote() const; // "%.4d"
    [[nodiscard]] QString GetSerie() const; // "%.3d", or "Not compatible"
    // Protein-test row of Slot (1..3) -> register, and the register's state file saved.
    void LoadPRO(int Slot);
    // Register (restored from its state file) -> protein-test row of Slot.
    void StorePRO(int Slot);
    // The result of protein-test position Slot (1..3) was stored or thrown away: a
    // position the reader was left holding (fHeldOnReader) is cleared there now.
    void ClearHeldPRO(int Slot);

    // ---- stored history (unit 2) ----
    [[nodiscard]] int GetPageCount();
    // The requested page as text lines (twelve per record, then the page count and the
    // number of records); nothing when the reader is busy or the page is empty.
    [[nodiscard]] std::optional<QStringList> ReadHistoricPage();

private:
    struct PendingClear {
        std::uint16_t reg;
        bool pro;
        int position;
    };
    void decodeSlots(const TModbusReply& reply, std::vector<PendingClear>& clears);
    void sendClears(const std::vector<PendingClear>& clears);
    [[nodiscard]] QString identity() const; // Model + lote text + serie text
};

// What a reader tells of itself in its general registers.
struct ReaderIdentity {
    std::uint16_t SerialNumber = 0; // register 1
    std::uint16_t LoteNumber = 0; // register 14
    std::uint16_t ModelType = 0; // register 15, 0 taken as 1
};

// The compatibility probe on a link just opened: a reader that runs the protocol answers
// the carriage return. Takes about three probe pauses and the probe's reply time.
[[nodiscard]] bool AnswersCompatibilityProbe(TQXSocket& link);
// The identity from one read of the general registers, the read every poll makes; the
// request's status when it failed.
struct IdentityRead {
    std::uint8_t Status = ModbusStatus::kFailed;
    ReaderIdentity Identity;
};
[[nodiscard]] IdentityRead ReadReaderIdentity(TModBus& modbus);

// Clears a position on the reader: writes 0 to its clear register (`reg`, unit 1) up to
// `attempts` times, stopping at the first write that succeeds. A write refused as busy
// (another exchange of this station with the reader is running) waits about one exchange
// before the next, so that one busy moment does not use up every attempt. Call it without
// the reader lock. The status of the last write.
std::uint8_t WritePositionClear(TModBus& modbus, std::uint16_t reg, int attempts = 3);

class TFactoryIncubator {
public:
    // A reader object for one discovery line, or null (logged) when there is none.
    [[nodiscard]] static std::shared_ptr<TIncubator> CreateIncubator(
        const QString& Address, const QString& Name, const QString& DeviceId);
};

} // namespace quorvel
