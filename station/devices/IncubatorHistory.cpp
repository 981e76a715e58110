// The reader's stored history (Modbus unit 2): the page count and one page as text.
#include "devices/Incubator.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "data/records/TekuProHelper.h"
#include "data/records/WorkingBuffer.h"
#include "devices/ReaderLock.h"

namespace quorvel {

namespace {

// Shared by the request write and the count read in GetPageCount, each with its own three tries.
// ReadHistoricPage does not use it and asks once.
constexpr int kAttempts = 3;
constexpr int kRecordsPerPage = 10;
constexpr int kRecordRegisters = 13;
// Record k starts at reader register 10 + 13 * k, so the tenth starts at 127 and ends at 139,
// inside the 2 to 150 that one page read fetches.
constexpr int kFirstRecordRegister = 10;

// `tekuPro` changes the text of codes 8 and 10 only; a code without a case gives "-", so the
// record keeps its program line.
QString programText(int code, bool tekuPro)
{
    const auto t = [](const char* utf8) { return QString::fromUtf8(utf8); };
    switch (code) {
    case 1:
    case 2:
        // The literal is split before "C" because C is a hex digit: joined, the escape would read
        // as \xbaC instead of the last byte of the degree sign.
        return t("2 h / 60\xc2\xba"
                 "C");
    case 3:
        return t("4 h / 37\xc2\xba"
                 "C");
    case 4:
        return t("3 h / 60\xc2\xba"
                 "C");
    case 5:
    case 6:
    case 9:
    case 15:
        return t("1 h / 60\xc2\xba"
                 "C");
    case 7:
    case 11:
        return t("1/2 h / 60\xc2\xba"
                 "C");
    case 8:
    case 10:
        return tekuPro ? t("10 min / 60\xc2\xba"
                           "C")
                       : t("15 min / 60\xc2\xba"
                           "C");
    case 12:
        return t("Sarpo / 60\xc2\xba"
                 "C");
    case 13:
        return t("Dovresk / 60\xc2\xba"
                 "C");
    case 14:
        return t("Fenro / 60\xc2\xba"
                 "C");
    default:
        return QStringLiteral("-");
    }
}

bool isProteinProgram(int code)
{
    return code == 8 || code == 10;
}

} // namespace

// Writes the page request to registers 0 to 2, then reads the count from register 5. A result of 0
// can mean a count of zero, no link or three failed reads.
int TIncubator::GetPageCount()
{
    auto lock = ReaderLock();
    // The copy keeps the link alive while the lock is released below, when Makeremovable may null
    // the member.
    const std::shared_ptr<TModBus> modbus = ModBus;
    if (!modbus)
        return 0;
    ReaderLockReleased unlocked;
    bool written = false;
    for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
        TModbusReply reply;
        modbus->WriteMultipleRegisters(regmap::kHistoryUnit, regmap::HistoryPageRequest, 3, { 32, 1, 0 }, reply);
        written = reply.Status == ModbusStatus::kOk;
    }
    // A failed request is only logged; the count is still read.
    if (!written)
        MegaLog(QStringLiteral("*Warning al hacer GetCantPage_16"));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        TModbusReply reply;
        modbus->ReadHoldingRegisters(regmap::kHistoryUnit, regmap::kHistoryPageCountRegister, 1, reply);
        if (reply.Status == ModbusStatus::kOk)
            return reply.Register(0);
    }
    MegaLog(QStringLiteral("*Warning al hacer GetCantPage_03"));
    return 0;
}

// Makes a single read without sending a page request itself. A busy link is logged, other failures
// return nothing silently.
std::optional<QStringList> TIncubator::ReadHistoricPage()
{
    auto lock = ReaderLock();
    const std::shared_ptr<TModBus> modbus = ModBus;
    if (!modbus)
        return std::nullopt;
    TModbusReply reply;
    {
        // The inner scope ends before the decode, so the lock is held again when ClockOffset is
        // read.
        ReaderLockReleased unlocked;
        modbus->ReadHoldingRegisters(
            regmap::kHistoryUnit, regmap::kHistoryPageRegister, regmap::kHistoryPageCount, reply);
    }
    if (reply.Status == ModbusStatus::kBusy) {
        MegaLog(QStringLiteral("*Hay un LOCK, esperando para hacer 03"));
        return std::nullopt;
    }
    if (reply.Status != ModbusStatus::kOk)
        return std::nullopt;
    return DecodeHistoryPage(reply, ActiveIncubatorModel, ClockOffset);
}

std::optional<QStringList> DecodeHistoryPage(const TModbusReply& reply, const QString& model, int clockOffset)
{
    // Register r of the reader is reply register r - 2.
    const auto reg = [&](int r) { return reply.Register(r - regmap::kHistoryPageRegister); };
    // This count only decides whether the page is empty and is repeated as the last line. The loop
    // below stops by ticket numbers instead.
    const int records = reg(2);
    if (records == 0)
        return std::nullopt;

    const bool lcdClock = model == QLatin1String("QX3676WLLCD") || model == QLatin1String("KEx12-LCD");
    const bool tekuPro = model == QLatin1String("TEKUPRO");
    QStringList lines;
    double end = 0.0;
    std::uint32_t previousTicket = 0;
    for (int k = 0; k < kRecordsPerPage; ++k) {
        const int base = kFirstRecordRegister + kRecordRegisters * k;
        // High word first: registers 1 and 5 give ticket 65541.
        const std::uint32_t ticket = (static_cast<std::uint32_t>(reg(base + 5)) << 16) | reg(base + 6);
        // Tickets may fall or repeat down the page. A zero or a rise ends it: 120, 119, 125 yields
        // two records.
        if (ticket == 0 || (previousTicket != 0 && previousTicket < ticket))
            break;
        previousTicket = ticket;
        const int duration = reg(base);
        const int result = reg(base + 1);
        // Widened before the shift, since a high word of 32768 or more would not fit a 32-bit int.
        qint64 seconds = (static_cast<qint64>(reg(base + 2)) << 16) | reg(base + 3);
        const int avgTemp = reg(base + 4);
        const int program = reg(base + 7);
        const int tube = reg(base + 8);
        const int level = reg(base + 9);
        const int threshold = reg(base + 11);

        // An offset of -60 minutes moves the time back 3600 seconds.
        if (lcdClock)
            seconds += static_cast<qint64>(clockOffset) * 60;
        // The end time without its seconds; a value that cannot be one keeps the previous.
        if (const auto value = ReaderTimeToDateTime(seconds)) {
            const DateTimeFields f = DecodeDateTime(*value);
            end = EncodeDateTime(f.year, f.month, f.day, f.hour, f.minute, 0);
        }
        // Counted back from the trimmed end: an end of 10:30:45 becomes 10:30:00, and a duration
        // of 3600 gives a start of 09:30:00.
        const double start = MsToDateTime(DateTimeToMs(end) - static_cast<qint64>(duration) * 1000);

        QString resultText;
        QString levelText;
        // Result codes differ by kind: 1 is negative for a protein test but positive for an
        // indicator. An unlisted code leaves the text empty.
        if (isProteinProgram(program)) {
            const QString thresholdText = DotHashText(threshold);
            switch (result) {
            case 1:
                resultText = Msg("rsnegative") + QStringLiteral(" <") + thresholdText + QStringLiteral("ug");
                break;
            case 2:
                resultText = Msg("rscancelled");
                break;
            case 3:
                resultText = Msg("rspositive") + QStringLiteral(" >") + thresholdText + QStringLiteral("ug");
                break;
            case 4:
            case 5:
            case 6:
                resultText = Msg("rsnopen");
                break;
            case 7:
                resultText = Msg("rsnotvalid");
                break;
            default:
                break;
            }
            if (result == 1 || result == 3)
                levelText = ProteinLevelText(level);
        } else {
            switch (result) {
            case 1:
                resultText = Msg("rspositive");
                break;
            case 2:
                resultText = Msg("rsnegative");
                break;
            case 3:
                resultText = Msg("rscancelled");
                break;
            default:
                break;
            }
        }
        lines << QString::number(ticket) << WorkstationDateTimeText(start) << WorkstationDateTimeText(end)
              << programText(program, tekuPro) << QString::number(tube) << resultText
              << QString::number(avgTemp / 10.0, 'f', 1) << levelText
              << (isProteinProgram(program) ? QStringLiteral("PRO") : QStringLiteral("IB"))
              << WorkstationDateText(start) << WorkstationTimeText(start) << WorkstationTimeText(end);
    }
    // Two closing lines follow the records, so n decoded records give 12 * n + 2 lines.
    lines << QString::number(reg(regmap::kHistoryPageCountRegister)) << QString::number(records);
    return lines;
}

} // namespace quorvel
