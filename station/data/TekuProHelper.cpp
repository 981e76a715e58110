#include "data/TekuProHelper.h"

namespace quorvel {

namespace {

FieldDef integer(const char* name)
{
    return { QString::fromLatin1(name), FieldKind::Integer };
}
FieldDef text(const char* name, int size)
{
    return { QString::fromLatin1(name), FieldKind::Text, size };
}
FieldDef dateTime(const char* name)
{
    return { QString::fromLatin1(name), FieldKind::DateTime };
}

} // namespace

TekuProGrid::TekuProGrid()
{
    InitVolatileProStorage();
}

void TekuProGrid::InitVolatileProStorage()
{
    CreateVolatileProStorage();
    LoadEmptyProData();
}

void TekuProGrid::CreateVolatileProStorage()
{
    ProDataset.CreateDataset({
        integer("slot"),
        integer("serial"),
        text("lote", 16),
        integer("status"),
        dateTime("date"),
        integer("TicketId"),
        text("brand", 32),
        integer("proType"),
        text("batch", 24),
        integer("ProMode"),
        integer("Result"),
        integer("visual_result"),
        integer("ProteinLevel"),
        integer("avg_temp"),
        text("book", 16),
        text("sheet", 16),
        integer("cycle"),
        text("Prog_number", 16),
        text("Group_ID", 32),
        text("Washer", 32),
        text("Washer_serial", 24),
        text("Surface", 32),
        text("Identification", 32),
        text("Observations", 200),
        integer("Umbral"),
        dateTime("StartDate"),
    });
}

void TekuProGrid::LoadEmptyProData()
{
    const int slot = ProDataset.field(u"slot");
    for (int s = 1; s <= 3; ++s) {
        const int row = ProDataset.Append();
        if (row >= 0)
            ProDataset.setValue(row, slot, s);
    }
    if (ProDataset.rowCount() > 0)
        ProDataset.setCurrentRow(0);
}

} // namespace quorvel
