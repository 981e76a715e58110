// The reading window as the analyze command of the start-up's main window shows it, for
// each layout of its product lines, on the smallest screen a department still has, at the
// station's font and at 1.25 times it, and with the desktop at 125 % (a device pixel ratio
// of 1.25): the window on the screen, each text whole, each caption over its field, by
// the check every window test shares (WindowFit.h).

#include "ChemicalTestSupport.h"
#include "ProductionWindow.h"
#include "WindowFit.h"

#include "chemical/AnalyzerPage.h"
#include "chemical/IndicadorQuimico.h"
#include "data/store/SiteSettings.h"
#include "installation/Installation.h"
#include "ui/common/ModalRun.h"

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <optional>

using namespace quorvel;
using namespace quorvel::chemical;
using quorvel::ui::TfrmMain;

namespace {

struct LineCase {
    const char* what;
    const char* picture;
    const char* gtin;
    const char* code;
    const char* result;
    bool unreadCodes;
};

class ReadingWindowFit : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        ui::setModalRunner({});
        RequiredFieldsLevel = m_savedLevel;
        ProductionWindow::TearDown();
    }
    // What the analyzer leaves for one indicator of `c`.
    void leaveRun(const LineCase& c) const
    {
        chemtest::Indicator indicator;
        indicator.ai = { { "01", c.gtin }, { "11", "240115" }, { "17", "261231" }, { "10", "2026-09-A17" },
            { "21", "S1" }, { "240", c.code } };
        indicator.result = c.result;
        const chemtest::RunFiles files { dataPath() };
        files.status("0");
        files.image(640, 320);
        files.result(chemtest::resultDocument({ indicator }), installation().analyzerResultKey());
        const std::filesystem::path unread = files.results() / "unread_codes.txt";
        if (c.unreadCodes)
            testsupport::writeFile(unread, "2\n412 318\n980 1210\n");
        else
            std::filesystem::remove(unread);
    }

    int m_savedLevel = RequiredFieldsLevel.load();
};

} // namespace

TEST_F(ReadingWindowFit, EveryLineOfTheReadingWindow)
{
    // Every caption with its mark of a required field: the longest they get.
    RequiredFieldsLevel = 3;
    const LineCase cases[] = {
        { "sterilization, package and sterilant", "reading-sterilization", "02513486057324", "MN26", "SAFE", false },
        { "sterilization, humidity, rejected", "reading-humidity-rejected", "02513486056266", "MN86", "UNSAFE", false },
        { "sterilization without package, codes not read", "reading-codes-not-read", "02513486055399", "BD378J/7",
            "SAFE", true },
        { "sterilization without concentration", "reading-no-concentration", "02513486053357", "EF703CY", "SAFE",
            false },
        { "cleaning, rejected", "reading-cleaning-rejected", "02513486052213", "MNHO2", "UNSAFE", false },
        { "cleaning, accepted", "reading-cleaning", "02513486050486", "MNHU", "SAFE", false },
    };
    for (const double scale : uitest::WindowScales()) {
        SCOPED_TRACE(scale);
        uitest::ScaledFont font(scale);
        TfrmMain& w = openWindowWithAnalyzer();
        ui::ShowMainWindow(w);
        auto* analyzer = w.findChild<TAnalyzerPage*>(QStringLiteral("AnalyzerPage"));
        ASSERT_NE(analyzer, nullptr);
        for (const LineCase& c : cases) {
            SCOPED_TRACE(c.what);
            leaveRun(c);
            std::optional<std::string> misfits;
            ui::setModalRunner([&misfits, &c, scale](QDialog& dialog) {
                if (auto* reading = qobject_cast<TfrmQuimico*>(&dialog)) {
                    reading->show();
                    QApplication::processEvents();
                    uitest::PictureIfAsked(*reading, c.picture, scale);
                    misfits = uitest::MisfitReport(*reading);
                }
                return int(QDialog::Rejected);
            });
            analyzer->steps().runQuimico();
            ASSERT_TRUE(misfits.has_value()) << "no reading window";
            EXPECT_TRUE(misfits->empty()) << *misfits;
        }
        closeWindow();
    }
}
