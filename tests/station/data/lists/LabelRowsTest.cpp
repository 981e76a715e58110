// The label operations of a started data module reach its real working datasets.
#include "data/datamodule.h"
#include "data/lists/Ean128.h"
#include "data/records/TekuProHelper.h"

#include "DbTestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace dbtest;

namespace {

// Each test gets its own started module and checks label writes by reading that module's datasets
// back by slot number.
class StartedModuleLabels : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        m_module = openModule();
    }
    void TearDown() override
    {
        // The module is released before the base TearDown runs, the reverse of the order in SetUp.
        m_module.reset();
        DataModuleFixture::TearDown();
    }
    // Finds the row whose slot field matches. A result below zero means there is no such slot,
    // which the test rules out for slot 4 before writing.
    static int row(TMemDataset& ds, int slot) { return ds.locate(ds.field(u"slot"), qint64(slot)); }
    static QString text(TMemDataset& ds, int slot, const char* field)
    {
        return ds.asString(row(ds, slot), ds.field(field));
    }

    std::unique_ptr<TDataModule1> m_module;
};

TEST_F(StartedModuleLabels, WriteIntoTheWorkingBufferAndTheProteinRows)
{
    TEAN128 label;
    label.Brand = QStringLiteral("Brandix");
    label.Model = QStringLiteral("BI-220");
    label.Lot = QStringLiteral("L0042");

    TMemDataset& bufds = m_module->Bufds;
    ASSERT_GE(row(bufds, 4), 0);
    // Slot 4 alone may change; slot 5 is read afterwards to show that the write did not spill
    // over.
    ASSERT_TRUE(m_module->ApplyLabelToIBSlot(label, 0, 4));
    EXPECT_EQ(text(bufds, 4, "brand"), QStringLiteral("Brandix"));
    EXPECT_EQ(text(bufds, 4, "product_code"), QStringLiteral("BI-220"));
    EXPECT_EQ(text(bufds, 4, "batch"), QStringLiteral("L0042"));
    EXPECT_TRUE(text(bufds, 5, "brand").isEmpty());

    ASSERT_TRUE(m_module->ProGrid);
    TMemDataset& pro = m_module->ProGrid->ProDataset;
    // Target 1 fills all the protein rows, so one call must reach slots 1 to 3.
    ASSERT_TRUE(m_module->ApplyLabelToPro(label, 1));
    for (int slot = 1; slot <= 3; ++slot) {
        EXPECT_EQ(text(pro, slot, "brand"), QStringLiteral("Brandix")) << slot;
        EXPECT_EQ(text(pro, slot, "batch"), QStringLiteral("L0042")) << slot;
    }
}

} // namespace
