#include "ChemicalTestSupport.h"
#include "HostileFiles.h"

#include "chemical/ImageVerif.h"
#include "chemical/IndicadorQuimico.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/store/SiteSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ModalRun.h"
#include "ui/registers/MachineWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::chemical;
using namespace chemtest;
using uitest::str;

namespace {

Indicator labelled(const std::string& gtin, const std::string& code, const std::string& result)
{
    Indicator ind;
    ind.ai
        = { { "01", gtin }, { "11", "240115" }, { "17", "261231" }, { "10", "LOT7" }, { "21", "S1" }, { "240", code } };
    ind.result = result;
    return ind;
}

class QuimicoTest : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
    }
    void run(const Indicator& ind)
    {
        m_files.status("0");
        m_files.image(64, 32);
        m_files.result(resultDocument({ ind }));
    }
    std::unique_ptr<TfrmQuimico> window()
    {
        TfrmQuimico::Options o;
        o.dataDir = dataDir();
        o.analyzerKey = QByteArray::fromStdString(kKey);
        return std::make_unique<TfrmQuimico>(o, nullptr);
    }
    std::string query(const std::string& sql) { return dbtest::sqlcipherOk(databasePath(), sql); }

    RunFiles m_files { dataPath() };
    void TearDown() override
    {
        ui::setModalRunner({});
        UiFixture::TearDown();
    }
    // Plays the operator in the register windows: `onPickList` acts in the pick list (its
    // New and Edit open the edit window, which `machine` fills and stores).
    void playRegister(std::function<void(ui::TFormSearchGroupBase&)> onPickList, ui::MachineRow machine = {})
    {
        ui::setModalRunner([this, onPickList, machine](QDialog& dialog) {
            if (auto* editor = qobject_cast<ui::TfrmABMBase*>(&dialog)) {
                editor->show();
                editor->edtGroup->setText(machine.group);
                editor->edtBrand->setText(machine.brand);
                editor->edtSerial->setText(machine.serial);
                editor->btnCreate->click();
                return editor->result();
            }
            auto* search = qobject_cast<ui::TFormSearchGroupBase*>(&dialog);
            if (!search)
                return int(QDialog::Rejected);
            m_pickLists.push_back({ search->windowTitle(), search->kind(),
                search->DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), search->btnNew->isVisibleTo(search),
                search->btnEdit->isVisibleTo(search) });
            onPickList(*search);
            return search->result();
        });
    }
    struct PickListSeen {
        QString title;
        ui::MachineKind kind;
        QString groupTitle;
        bool newShown;
        bool editShown;
    };
    std::vector<PickListSeen> m_pickLists;
};

} // namespace

TEST_F(QuimicoTest, ARejectedCleaningIndicatorIsShownForItsLine)
{
    run(labelled("08470001234561", "MNHO2", "UNSAFE"));
    RequiredFieldsLevel = 2;
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    EXPECT_EQ(str(w->windowTitle()), str(Msg("rswashingindicators")));
    EXPECT_EQ(w->line(), ProductLine::Cleaning);
    EXPECT_EQ(str(w->txtAddID->text()), "MNHO2");
    EXPECT_EQ(str(w->txtBatch->text()), "LOT7");
    EXPECT_EQ(w->dateExpiration->date(), QDate(2026, 12, 31));
    EXPECT_EQ(str(w->dateExpiration->text()), "31/12/2026");
    EXPECT_EQ(w->cboResult->currentIndex(), 1);
    EXPECT_EQ(str(w->lblShowResult->text()), str(Msg("rsunsafe")));
    EXPECT_EQ(w->lblShowResult->palette().color(QPalette::Window), QColor(214, 43, 116));
    EXPECT_FALSE(w->lblShowResult->isHidden());
    EXPECT_FALSE(w->Shape1->isHidden()); // the ink-zone legend of a rejected cleaning indicator
    EXPECT_TRUE(w->txtSerial->isHidden());
    EXPECT_FALSE(w->tCboDetergent->isHidden());
    EXPECT_FALSE(w->txtWaterPressure->isHidden());
    EXPECT_TRUE(w->txtPackage->isHidden());
    EXPECT_FALSE(w->txtLocation->isHidden());
    EXPECT_TRUE(w->timerDMcodeScan->isActive());
    EXPECT_FALSE(w->btnApply->isEnabled());
    w->timerDMcodeScanTimer();
    EXPECT_TRUE(w->btnApply->isEnabled() && w->btnApply1->isEnabled());
    // The required marks of level 2.
    EXPECT_TRUE(w->lblCycle->text().endsWith(QLatin1Char('*')));
    EXPECT_TRUE(w->lblTemperature->text().endsWith(QLatin1Char('*')));
    EXPECT_FALSE(w->lblLocation->text().endsWith(QLatin1Char('*')));
    RequiredFieldsLevel = 0;

    // The washer register's pick list: a washer made with its New is then selected.
    m_dialogs.boxes.clear();
    playRegister(
        [](ui::TFormSearchGroupBase& list) {
            list.btnNew->click();
            list.btnSelect->click();
        },
        { 0, QStringLiteral("G1"), QStringLiteral("Miele"), QStringLiteral("WS-1") });
    w->btnSearchClick();
    ASSERT_EQ(m_pickLists.size(), 1u);
    EXPECT_EQ(str(m_pickLists[0].title), str(Msg("rssearchwasher")));
    EXPECT_EQ(m_pickLists[0].kind, ui::MachineKind::Washer);
    EXPECT_EQ(str(m_pickLists[0].groupTitle), str(Msg("rswasherid")));
    EXPECT_TRUE(m_pickLists[0].newShown && m_pickLists[0].editShown);
    EXPECT_EQ(str(w->txtSterilizer->currentText()), "Miele");
    EXPECT_EQ(str(w->txtSterilSerial->currentText()), "WS-1");
    EXPECT_EQ(str(w->txtMachineID->text()), "G1");
    EXPECT_EQ(query("SELECT iqasgroup, brand, serial FROM WASHER;"), "G1|Miele|WS-1\n");

    // Closed without Select: the three fields are empty.
    playRegister([](ui::TFormSearchGroupBase& list) { list.reject(); });
    w->btnSearchClick();
    EXPECT_TRUE(w->txtMachineID->text().isEmpty() && w->txtSterilizer->currentText().isEmpty()
        && w->txtSterilSerial->currentText().isEmpty());
}

// A sterilization reading picks from the sterilizer register; its Edit changes the machine
// before it is selected.
TEST_F(QuimicoTest, ASterilizationReadingPicksFromTheSterilizerRegister)
{
    run(labelled("02513486057324", "MN26", "SAFE"));
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    ASSERT_EQ(w->line(), ProductLine::Sterilization);
    ASSERT_EQ(ui::TMachineRegister(ui::MachineKind::Sterilizer, *m_module)
                  .Create({ 0, QStringLiteral("STE-4"), QStringLiteral("Matachana"), QStringLiteral("M-1") }, 0.0),
        ui::MachineStore::Stored);
    playRegister(
        [](ui::TFormSearchGroupBase& list) {
            list.btnEdit->click();
            list.btnSelect->click();
        },
        { 0, QStringLiteral("STE-4"), QStringLiteral("Matachana"), QStringLiteral("M-2") });
    w->btnSearchClick();
    ASSERT_EQ(m_pickLists.size(), 1u);
    EXPECT_EQ(str(m_pickLists[0].title), str(Msg("rssearchsterilizer")));
    EXPECT_EQ(m_pickLists[0].kind, ui::MachineKind::Sterilizer);
    EXPECT_EQ(str(m_pickLists[0].groupTitle), str(Msg("rssterilizerid")));
    EXPECT_EQ(str(w->txtSterilizer->currentText()), "Matachana");
    EXPECT_EQ(str(w->txtSterilSerial->currentText()), "M-2");
    EXPECT_EQ(str(w->txtMachineID->text()), "STE-4");
}

TEST_F(QuimicoTest, AMakersGtinDecidesTheLineWhateverTheLabelSays)
{
    run(labelled("02513486055399", "MNHO2", "SAFE")); // the table says BD378J/7
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    EXPECT_EQ(str(w->txtAddID->text()), "BD378J/7");
    EXPECT_EQ(w->line(), ProductLine::Sterilization);
    EXPECT_TRUE(w->txtPackage->isHidden());
    // The time in the package's place, at the group's left edge.
    w->show();
    EXPECT_EQ(w->txtTime->x(), w->txtCycleI->x());
    EXPECT_EQ(w->lblTime->x(), w->lblCycle->x());
    EXPECT_TRUE(w->Shape1->isHidden());
    EXPECT_TRUE(w->txtConcentration->isHidden());
}

TEST_F(QuimicoTest, AgreeStoresAndClosesWithoutAsking)
{
    run(labelled("02513486057324", "MN26", "SAFE"));
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    w->txtCycleI->setText(QStringLiteral("7"));
    w->btnApplyClick();
    EXPECT_EQ(query("SELECT AddID, Cycle, ResultInd, VisualResult, Pexandro_Serial FROM IND_QUIMICOS_RESULTS;"),
        "MN26|7|0|0|SN0042\n");
    EXPECT_TRUE(m_dialogs.boxes.empty());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_TRUE(w->txtAddID->text().isEmpty());
}

TEST_F(QuimicoTest, AFailedDisagreeAsksBeforeClosing)
{
    run(labelled("02513486057324", "MN26", "SAFE"));
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    w->show();
    fs::remove(m_files.results() / "IndicadorQuimico_0.jpg"); // the store cannot load the picture
    m_dialogs.answers = { ui::MsgOk, ui::MsgNo };
    w->btnApply1Click();
    ASSERT_EQ(m_dialogs.boxes.size(), 2u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), str(Msg("rsarchiveerror")));
    EXPECT_EQ(str(m_dialogs.boxes[1].text), str(Msg("rsconfirmation")));
    EXPECT_TRUE(m_dialogs.boxes[1].caption.isEmpty());
    EXPECT_TRUE(w->isVisible()); // No keeps it open with its entries
    EXPECT_EQ(str(w->txtAddID->text()), "MN26");
    EXPECT_FALSE(w->btnApply->isEnabled());
    w->timerDMcodeScanTimer();
    EXPECT_TRUE(w->btnApply->isEnabled());

    // Closing from the system menu asks the same; Yes closes and logs.
    m_dialogs.answers = { ui::MsgYes };
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(logLinesStartingWith(logTexts(), "PEXANDRO: Close formQuimico without saving the data.").size(), 1u);
    EXPECT_EQ(query("SELECT count(*) FROM IND_QUIMICOS_RESULTS;"), "0\n");
}

// What lies at the picture's name by the time the operator agrees: the store neither waits
// on it nor takes it; the reading is not stored, the operator hears so, and the window keeps
// what was typed.
TEST_F(QuimicoTest, AgreeNeverWaitsOnWhatLiesAtThePicturesName)
{
    const fs::path picture = m_files.results() / "IndicadorQuimico_0.jpg";
    for (const testsupport::Hostile kind : testsupport::kHostileKinds) {
        SCOPED_TRACE(testsupport::hostileName(kind));
        fs::remove_all(picture);
        run(labelled("02513486057324", "MN26", "SAFE"));
        auto w = window();
        ASSERT_TRUE(w->ReadingLoaded);
        w->txtCycleI->setText(QStringLiteral("7"));
        testsupport::makeHostile(picture, kind, static_cast<std::uintmax_t>(kImageFileMaxBytes));
        m_dialogs.boxes.clear();
        EXPECT_TRUE(testsupport::endsWithin(1.0, [&] { w->btnApplyClick(); }, { picture }));
        ASSERT_EQ(m_dialogs.boxes.size(), 1u);
        EXPECT_EQ(str(m_dialogs.boxes[0].text), str(Msg("rsarchiveerror")));
        EXPECT_EQ(str(w->txtCycleI->text()), "7");
        EXPECT_EQ(query("SELECT count(*) FROM IND_QUIMICOS_RESULTS;"), "0\n");
        EXPECT_FALSE(fs::exists(dataPath() / "QuorvelExchange" / "PEXANDRO"));
    }
}

// A card whose GTIN is not among the maker's products and whose label names no product
// code: a reading all the same, which closing does not drop without asking.
TEST_F(QuimicoTest, AReadingWithoutAProductCodeIsNotClosedWithoutAsking)
{
    Indicator card = labelled("02513486099993", "", "SAFE");
    card.ai.pop_back(); // no AI 240
    run(card);
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    ASSERT_TRUE(w->txtAddID->text().isEmpty());
    EXPECT_EQ(w->line(), ProductLine::Sterilization);
    w->show();
    w->txtCycleI->setText(QStringLiteral("12"));
    m_dialogs.answers = { ui::MsgNo };
    QTest::keyClick(w.get(), Qt::Key_Escape);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), str(Msg("rsconfirmation")));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(str(w->txtCycleI->text()), "12");

    // Stored, it closes without asking and leaves its row.
    w->btnApplyClick();
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(query("SELECT quote(AddID), Cycle FROM IND_QUIMICOS_RESULTS;"), "''|12\n");
}

TEST_F(QuimicoTest, ANotLoadedWindowClosesWhenShown)
{
    m_files.status("7");
    auto w = window();
    EXPECT_FALSE(w->ReadingLoaded);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].caption), "Error7");
    EXPECT_EQ(m_dialogs.boxes[0].icon, ui::MsgIcon::Question);
    QTimer::singleShot(2000, w.get(), [&w] { w->done(99); });
    EXPECT_NE(w->exec(), 99);
}

TEST_F(QuimicoTest, FieldInputRules)
{
    run(labelled("02513486057324", "MN26", "SAFE"));
    auto w = window();
    w->show();
    QApplication::setActiveWindow(w.get());

    w->txtCycleI->setFocus();
    QTest::keyClicks(w->txtCycleI, QStringLiteral("1a,2"));
    EXPECT_EQ(str(w->txtCycleI->text()), "12");
    QTest::keyClick(w->txtCycleI, Qt::Key_Backspace);
    EXPECT_EQ(str(w->txtCycleI->text()), "1");

    QTest::keyClicks(w->txtTemperature, QStringLiteral("134,567x"));
    EXPECT_EQ(str(w->txtTemperature->text()), "134,567");
    w->txtTemperatureExit();
    EXPECT_EQ(str(w->txtTemperature->text()), "134,56");
    w->txtTime->setText(QStringLiteral("1,2,3"));
    w->txtTimeExit();
    EXPECT_TRUE(w->txtTime->text().isEmpty());
    ASSERT_FALSE(m_dialogs.boxes.empty());
    EXPECT_EQ(str(m_dialogs.boxes.back().text), "The value entered is not a valid integer or decimal");
}

TEST_F(QuimicoTest, EarlierPackagesAreOffered)
{
    query("INSERT INTO IND_QUIMICOS_RESULTS (GTIN, Operator, Entity, Brand, AddID, Batch, Cycle, Time, Temperature, "
          "Book, Sheet, Package) VALUES ('', '', '', '', '', '', '', '', '', '', '', 'P-1'), "
          "('', '', '', '', '', '', '', '', '', '', '', ''), ('', '', '', '', '', '', '', '', '', '', '', 'P-1'), "
          "('', '', '', '', '', '', '', '', '', '', '', 'P-2');");
    run(labelled("02513486057324", "MN26", "SAFE"));
    auto w = window();
    w->txtPackageEnter();
    ASSERT_EQ(w->txtPackage->count(), 2);
    EXPECT_EQ(str(w->txtPackage->itemText(0)), "P-1");
    EXPECT_EQ(str(w->txtPackage->itemText(1)), "P-2");
}

// ---- image window ------------------------------------------------------------------------

namespace {

class ImageVerifTest : public uitest::UiFixture {
protected:
    qint64 storeRow(const QByteArray& picture)
    {
        auto lock = m_module->Lock();
        m_module->db1().execute(
            QStringLiteral("INSERT INTO IND_QUIMICOS_RESULTS (GTIN, Operator, Entity, Brand, AddID, Batch, Cycle, "
                           "Time, Temperature, Book, Sheet, ImageInd, ImageSave) VALUES ('', '', '', '', 'MN26', '', "
                           "'', '', '', '', '', 'View Image', ?1)"),
            picture);
        return m_module->db1().lastInsertRowId();
    }
};

} // namespace

TEST_F(ImageVerifTest, OpensAtHalfSizeAndZoomsOnClick)
{
    EXPECT_EQ(ImageVerifClientSize(QSize(1000, 801), false), QSize(500, 400));
    EXPECT_EQ(ImageVerifClientSize(QSize(1000, 801), true), QSize(1000, 801));
    const qint64 slot = storeRow(jpeg(700, 561));
    TfmImageVerif* w = OpenImageVerifForm(slot, nullptr);
    w->FormActivate();
    EXPECT_EQ(str(w->windowTitle()), str(Msg("rsimage")));
    EXPECT_EQ(w->size(), QSize(350, 280));
    EXPECT_FALSE(w->Zoomed);
    w->imgVerifQuimicoClick();
    EXPECT_EQ(w->size(), QSize(700, 561));
    w->imgVerifQuimicoClick();
    EXPECT_EQ(w->size(), QSize(350, 280));

    // Zoomed, a picture larger than the screen (the offscreen one is 800 x 800) shows as
    // large as the screen has room for with a title bar, in proportion.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const qint64 large = storeRow(jpeg(1000, 801));
    w = OpenImageVerifForm(large, nullptr);
    w->FormActivate();
    EXPECT_EQ(w->size(), QSize(500, 400));
    w->imgVerifQuimicoClick();
    EXPECT_TRUE(w->Zoomed);
    EXPECT_LE(w->width(), screen.width());
    EXPECT_LE(w->height() + w->style()->pixelMetric(QStyle::PM_TitleBarHeight), screen.height());
    EXPECT_GE(w->width(), screen.width() - 12);
    EXPECT_NEAR(double(w->width()) / w->height(), 1000.0 / 801, 0.01);

    // Losing the focus frees the picture and closes the window.
    w->FormDeactivate();
    EXPECT_TRUE(w->imageReleased());
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ImageVerifTest, OneWindowAtATimeAndNoneForAMissingPicture)
{
    const qint64 first = storeRow(jpeg(40, 20));
    const qint64 second = storeRow(jpeg(60, 30));
    QPointer<TfmImageVerif> a = OpenImageVerifForm(first, nullptr);
    a->FormActivate();
    QPointer<TfmImageVerif> b = OpenImageVerifForm(second, nullptr);
    b->FormActivate();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(fmImageVerif(), b.data());
    EXPECT_EQ(b->picture().size(), QSize(60, 30));

    const qint64 empty = storeRow(QByteArray("not a picture"));
    QPointer<TfmImageVerif> c = OpenImageVerifForm(empty, nullptr);
    c->FormActivate();
    QTest::qWait(50);
    EXPECT_FALSE(c->isVisible());
    delete c.data();
}

// The Accepted banner as the operator sees it: white text on the green of an accepted
// reading, drawn so on the screen, not only set in the palette.
TEST_F(QuimicoTest, AnAcceptedReadingShowsTheGreenBanner)
{
    run(labelled("02513486057324", "MN26", "SAFE"));
    auto w = window();
    ASSERT_TRUE(w->ReadingLoaded);
    EXPECT_EQ(w->cboResult->currentIndex(), 0);
    EXPECT_EQ(str(w->lblShowResult->text()), str(Msg("rssafe")));
    EXPECT_FALSE(w->lblShowResult->isHidden());
    const QColor green(43, 168, 90);
    EXPECT_EQ(w->lblShowResult->palette().color(QPalette::Window), green);
    EXPECT_EQ(w->lblShowResult->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QImage shown = w->lblShowResult->grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 2), green);
    EXPECT_EQ(shown.pixelColor(shown.width() - 3, shown.height() - 3), green);
    // The caption's strokes are white, or blends of white into the green at their edges.
    int white = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            white += shown.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(white, 20);
}

// Codes that the analyzer found but could not read are told above the question, in the
// window as the reading opens it, whole at the station's font and at 1.25 times it; the
// window grows to hold the note, and a reading without one keeps its size.
TEST_F(QuimicoTest, CodesFoundButNotReadAreToldAboveTheQuestion)
{
    const QFont standard = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(standard); });
    for (const double scale : { 1.0, 1.25 }) {
        SCOPED_TRACE(scale);
        QFont font = standard;
        font.setPointSizeF(standard.pointSizeF() * scale);
        QApplication::setFont(font);

        run(labelled("02513486057324", "MN26", "SAFE"));
        auto plain = window();
        ASSERT_TRUE(plain->ReadingLoaded);
        EXPECT_TRUE(plain->lblUnreadCodes->isHidden());
        plain->show();

        testsupport::writeFile(m_files.results() / "unread_codes.txt", "2\n412 318\n980 1210\n");
        auto w = window();
        ASSERT_TRUE(w->ReadingLoaded);
        w->show();
        QLabel* note = w->lblUnreadCodes;
        EXPECT_FALSE(note->isHidden());
        EXPECT_EQ(str(note->text()),
            str(ui::DisplayedText(ExpandLineBreaks(FormatMsg(Msg("rsunreadcodes"), { QStringLiteral("2") })))));
        EXPECT_TRUE(note->text().contains(QStringLiteral("2 codes")));
        const QRect inside = note->contentsRect();
        const QRect needed = QFontMetrics(note->font()).boundingRect(inside, Qt::TextWordWrap, note->text());
        EXPECT_LE(needed.height(), inside.height());
        // Its two lines as two: the note and what to do.
        EXPECT_GE(needed.height(), 2 * QFontMetrics(note->font()).lineSpacing());
        EXPECT_LE(needed.width(), inside.width());
        EXPECT_GE(note->y(), w->GroupBox2->geometry().bottom());
        EXPECT_LT(note->geometry().bottom(), w->lblRequired->y());
        EXPECT_EQ(w->height() - plain->height(), w->lblRequired->y() - plain->lblRequired->y());
        EXPECT_LE(w->btnApply->geometry().bottom(), w->height());
        fs::remove(m_files.results() / "unread_codes.txt");
    }
}
