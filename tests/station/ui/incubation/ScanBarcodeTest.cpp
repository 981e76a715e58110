/*
 * Drives the barcode scan window with simulated key presses and a hand-moved clock, and checks
 * what it shows and which dataset rows it fills. Most tests follow one path: show the window in a
 * mode, type a label, let the clock pass the 100 ms limit, then read the fields or apply them to
 * rows. The fixture's clock value is shared by typing and pausing, so timing depends on the order
 * of those calls and not on real waiting. The last test goes through the main window's command
 * instead and records the mode of each dialog opened.
 */
#include "ui/incubation/scanbarcode.h"
#include "data/datamodule.h"
#include "data/records/TekuProHelper.h"
#include "platform/KeepAwake.h"
#include "ui/common/ModalRun.h"
#include "ui/incubation/IncubationPage.h"
#include "ui/mainwindow/Main.h"
#include "ui/protein/ProTab.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// Builds a fresh window for each test. Tests that apply a label prepare the dataset's current row
// before calling show, because the first target choice names that row's position.
class ScanBarcode : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        m_window = std::make_unique<TfrmScanBarcode>();
        // The lambda reads m_now at each call, so later changes to the counter reach the window at
        // once.
        m_window->clock = [this] { return m_now; };
    }
    void TearDown() override
    {
        // The window goes before the base teardown runs; left to the member's destructor, it would
        // outlive that step.
        m_window.reset();
        UiFixture::TearDown();
    }
    // Types a text as a keyboard-wedge scanner does, `gapMs` between keystrokes.
    void type(const QString& text, qint64 gapMs = 5)
    {
        // The clock moves after each key, so when typing ends it already stands gapMs past the
        // last key. A following pause adds to that gap. Characters outside Latin-1 would be sent
        // as 0.
        for (const QChar c : text) {
            QTest::keyClick(m_window->txtBarcode, c.toLatin1());
            m_now += gapMs;
        }
    }
    void pause(qint64 ms)
    {
        m_now += ms;
        // Calls the timer handler directly, so the elapsed time it sees comes from m_now and no
        // event loop has to run.
        m_window->timerBarcodeScanTimer();
    }
    void show(bool proMode)
    {
        m_window->ProMode = proMode;
        m_window->show();
    }
    QString bufdsText(int slot, const char* field)
    {
        // Rows are found by their slot value, not by row index, so the slot asked for must exist
        // in the dataset.
        TMemDataset& ds = m_module->Bufds;
        return ds.asString(ds.locate(ds.field("slot"), slot), ds.field(field));
    }

    std::unique_ptr<TfrmScanBarcode> m_window;
    qint64 m_now = 1000;
};

TEST_F(ScanBarcode, APauseOfAHundredMillisecondsEndsTheScan)
{
    show(false);
    type(QStringLiteral("01025134"), 60);
    EXPECT_TRUE(m_window->scanInProgress());
    EXPECT_TRUE(m_window->timerBarcodeScan->isActive());
    // 60 ms left by the last key plus 39 gives 99, one short of the limit, so the handler must
    // keep the scan open.
    pause(39); // 99 ms since the last key
    EXPECT_TRUE(m_window->scanInProgress());
    // These keys continue the same scan: the first arrives at 99 ms and the rest 90 ms apart. Both
    // halves therefore end up in one 16-character text.
    type(QStringLiteral("86058109"), 90);
    pause(10); // 100 ms
    EXPECT_FALSE(m_window->scanInProgress());
    EXPECT_FALSE(m_window->timerBarcodeScan->isActive());
    EXPECT_EQ(m_window->txtBarcode->text(), QStringLiteral("0102513486058109"));
    // Brand and model from the maker's table, no batch, no expiry: the GTIN allows applying.
    EXPECT_EQ(m_window->txtGTIN->text(), QStringLiteral("02513486058109"));
    EXPECT_EQ(m_window->txtBrand->text(), QStringLiteral("Quorvel"));
    EXPECT_EQ(m_window->txtProductCode->text(), QStringLiteral("KF48"));
    EXPECT_TRUE(m_window->txtBatch->text().isEmpty());
    EXPECT_TRUE(m_window->expiryText().isEmpty());
    EXPECT_TRUE(m_window->btnApply->isEnabled());
    EXPECT_EQ(m_window->statusPicture(), QStringLiteral("success"));
    EXPECT_FALSE(m_window->imgError->isVisibleTo(m_window.get()));
}

TEST_F(ScanBarcode, AnUnreadableLabelShowsTheErrorAndCannotBeApplied)
{
    show(false);
    // After 01 and its 14 digits, 17 introduces the date 251301, whose month is 13, and a single 1
    // is left over. The GTIN stays empty although its own part is complete.
    type(QStringLiteral("0102513486058109172513011"));
    pause(100);
    EXPECT_EQ(m_window->ScannedLabel.Status, TEAN128::NotParsed);
    EXPECT_EQ(m_window->lblError->text(), QStringLiteral("Error detected in barcode. Please try again."));
    EXPECT_TRUE(m_window->imgError->isVisibleTo(m_window.get()));
    EXPECT_FALSE(m_window->btnApply->isEnabled());
    EXPECT_TRUE(m_window->txtGTIN->text().isEmpty());
    EXPECT_EQ(m_window->statusPicture(), QStringLiteral("error"));

    // The next scan clears the error.
    type(QStringLiteral("1725123110LOT-7"));
    // Checked before the pause: typing alone removes the message, without waiting for the new
    // label to be read.
    EXPECT_TRUE(m_window->lblError->text().isEmpty());
    pause(100);
    // The label reads as 17 with 251231, then 10 with LOT-7; the hyphen is dropped from the batch.
    EXPECT_EQ(m_window->txtBatch->text(), QStringLiteral("LOT7"));
    EXPECT_EQ(m_window->expiryText(), QStringLiteral("2025-12-31"));
    EXPECT_TRUE(m_window->btnApply->isEnabled());
}

TEST_F(ScanBarcode, ANewScanDiscardsTheLabelShownBefore)
{
    show(false);
    type(QStringLiteral("0102513486058109"));
    pause(100);
    // Apply has to be enabled first, or the later check for a disabled button would prove nothing.
    ASSERT_TRUE(m_window->btnApply->isEnabled());
    // No pause follows, so the checks below see the window in the middle of a scan.
    type(QStringLiteral("01"));
    // A scanner's closing Enter would press the default button: it must not apply the
    // label that is no longer shown.
    EXPECT_FALSE(m_window->btnApply->isEnabled());
    EXPECT_TRUE(m_window->txtGTIN->text().isEmpty());
}

TEST_F(ScanBarcode, AppliesToTheChosenBiologicalIndicatorRows)
{
    TMemDataset& ds = m_module->Bufds;
    ds.setCurrentRow(ds.locate(ds.field("slot"), 3));
    // Status 0 makes slot 5 count as running, while slot 3 is only the selected row. Applying to
    // all running tests must then fill slot 5 and leave slot 3 empty.
    ds.setValue(ds.locate(ds.field("slot"), 5), ds.field("status"), 0);
    show(false);
    ASSERT_EQ(m_window->cboApply->count(), 3);
    EXPECT_EQ(m_window->cboApply->itemText(0), QStringLiteral("Selected test (position 3)"));
    EXPECT_EQ(m_window->cboApply->itemText(1), QStringLiteral("All running tests"));
    EXPECT_EQ(m_window->txtBrand->toolTip(), QStringLiteral("SCBI brand"));

    type(QStringLiteral("010251348605410110B-42"));
    pause(100);
    m_window->cboApply->setCurrentIndex(1); // every running test
    m_window->btnApplyClick();
    EXPECT_EQ(bufdsText(5, "brand"), QStringLiteral("Zindaro"));
    EXPECT_EQ(bufdsText(5, "product_code"), QStringLiteral("VLA3 PFV"));
    EXPECT_EQ(bufdsText(5, "batch"), QStringLiteral("B42"));
    EXPECT_TRUE(bufdsText(3, "batch").isEmpty());
    // Writing to other rows must not move the dataset's current row away from the user's
    // selection.
    EXPECT_EQ(ds.asInteger(ds.currentRow(), ds.field("slot")), 3);
    // Ready for the next label.
    EXPECT_FALSE(m_window->btnApply->isEnabled());
    EXPECT_TRUE(m_window->txtBarcode->text().isEmpty());
    EXPECT_EQ(m_window->statusPicture(), QStringLiteral("ready"));
    EXPECT_TRUE(m_window->timerBlink->isActive());
}

TEST_F(ScanBarcode, AppliesBrandAndBatchToProteinTestRows)
{
    ASSERT_TRUE(m_module->ProGrid);
    TMemDataset& ds = m_module->ProGrid->ProDataset;
    // Slot 2 is made current before the window is shown, so choice 0 refers to it and slot 1 must
    // stay untouched.
    ds.setCurrentRow(m_module->ProGrid->RowOfSlot(2));
    show(true);
    ASSERT_EQ(m_window->cboApply->count(), 2);
    EXPECT_EQ(m_window->cboApply->itemText(0), QStringLiteral("Selected test (position 2)"));
    EXPECT_EQ(m_window->cboApply->itemText(1), QStringLiteral("All tests"));

    // Splits into 01 with 02513486054187, 17 with 270101 and 10 with 77A.
    type(QStringLiteral("0102513486054187172701011077A"));
    pause(100);
    m_window->cboApply->setCurrentIndex(0);
    m_window->btnApplyClick();
    const auto text
        = [&](int slot, const char* field) { return ds.asString(m_module->ProGrid->RowOfSlot(slot), ds.field(field)); };
    EXPECT_EQ(text(2, progrid::kBatch), QStringLiteral("77A"));
    EXPECT_EQ(text(2, progrid::kBrand), QStringLiteral("Zindaro"));
    EXPECT_TRUE(text(1, progrid::kBatch).isEmpty());
}

// The tool bar command opens the window for the rows of the page shown.
TEST_F(ScanBarcode, TheCommandOpensTheWindowForThePageShown)
{
    // Declared before the main window, so it is destroyed after it and the pointer in services
    // stays valid throughout.
    platform::NoKeepAwake keepAwake;
    TfrmMain::Services services;
    services.appDir = QString::fromStdString(m_tmp.path().string());
    services.keepAwake = &keepAwake;
    services.exit = [](int) {};
    services.proPage = &AttachProPage;
    services.incubationPage = &AttachIncubationPage;
    TfrmMain window(std::move(services));
    ASSERT_NE(window.ProTab, nullptr);
    EXPECT_EQ(window.ProTab->parentWidget(), window.tabPro);
    std::vector<bool> modes;
    // Stands in for running the dialog: it notes the mode and returns Rejected at once, so trigger
    // does not block waiting for a user.
    setModalRunner([&](QDialog& dialog) {
        auto* scan = qobject_cast<TfrmScanBarcode*>(&dialog);
        EXPECT_NE(scan, nullptr);
        // EXPECT_NE does not stop the test, so the pointer is checked again before use.
        if (scan)
            modes.push_back(scan->ProMode);
        return int(QDialog::Rejected);
    });
    QAction* command = window.action(QStringLiteral("actScanBarcode"));
    // Triggering a disabled QAction does nothing, so the command is enabled by hand.
    command->setEnabled(true);
    window.page->setCurrentWidget(window.tabIncubation);
    command->trigger();
    window.page->setCurrentWidget(window.tabPro);
    command->trigger();
    // The runner holds a reference to the local modes, so it is removed before that vector goes
    // out of scope.
    setModalRunner({});
    // Incubation gives false and protein true; exactly two entries also show that each trigger
    // opened one dialog.
    EXPECT_EQ(modes, std::vector<bool>({ false, true }));
}

} // namespace
