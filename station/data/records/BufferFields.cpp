#include "data/records/BufferFields.h"

#include "data/base/DateTimeUtil.h"

namespace quorvel {

namespace {

QString fieldName(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

std::vector<FieldDef> VolatileStorageFields()
{
    const auto integer = [](const char* name) { return FieldDef { fieldName(name), FieldKind::Integer }; };
    const auto text = [](const char* name, int size) { return FieldDef { fieldName(name), FieldKind::Text, size }; };
    const auto dateTime = [](const char* name) { return FieldDef { fieldName(name), FieldKind::DateTime }; };
    return {
        integer(bufds::kSlot),
        integer(bufds::kStatus),
        dateTime(bufds::kStartTime),
        dateTime(bufds::kFinishTime),
        text(bufds::kBrand, 32),
        text(bufds::kProductCode, 32),
        text(bufds::kBatch, 24),
        integer(bufds::kMode),
        integer(bufds::kResult),
        integer(bufds::kScbiStatus),
        integer(bufds::kVisualResult),
        integer(bufds::kProcess),
        FieldDef { fieldName(bufds::kDValue), FieldKind::Fixed4 },
        integer(bufds::kAvgTemp),
        text(bufds::kBook, 16),
        text(bufds::kSheet, 16),
        integer(bufds::kCycle),
        text(bufds::kGroupId, 52),
        text(bufds::kSterilizer, 32),
        text(bufds::kSterilSerial, 24),
        text(bufds::kLoadNumber, 16),
        text(bufds::kProgNumber, 16),
        text(bufds::kConditions, 200),
        text(bufds::kObservations, 200),
        text(bufds::kLote, 16),
        integer(bufds::kIncuSerial),
        integer(bufds::kUmbral),
        integer(bufds::kTicketId),
    };
}

bool HoldsOtherUnstoredResult(const TMemDataset& ds, const TSample& sample)
{
    if (ds.rowCount() == 0 || ds.fieldIndex(fieldName(bufds::kSlot)) < 0)
        return false;
    const int row = ds.locate(ds.field(bufds::kSlot), static_cast<int>(sample.position));
    if (row < 0 || ds.asInteger(row, ds.field(bufds::kStatus)) < bufds::kFinished)
        return false;
    const qint64 ticket = ds.asInteger(row, ds.field(bufds::kTicketId));
    if (ticket != 0 || sample.ticketId != 0)
        return ticket != sample.ticketId;
    const int startCol = ds.field(bufds::kStartTime);
    if (ds.isNull(row, startCol))
        return false;
    const qint64 apartMs = DateTimeToMs(ds.asDateTime(row, startCol)) - DateTimeToMs(sample.startTime());
    return apartMs >= bufds::kDuplicateWindowMs || apartMs <= -bufds::kDuplicateWindowMs;
}

std::array<std::uint8_t, 13>& SlotStatus()
{
    static std::array<std::uint8_t, 13> status = [] {
        std::array<std::uint8_t, 13> s {};
        s.fill(255);
        return s;
    }();
    return status;
}

} // namespace quorvel
