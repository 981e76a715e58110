// The shared check of a window's layout (WindowFit.h) on small windows that show one fault
// each, and on one that holds: what every window test relies on it to find.

#include "WindowFit.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

struct FaultCase {
    const char* what;
    std::function<void(QWidget& window)> build;
    const char* reported; // a part of the line that names the fault
};

// A caption and its field in a form, as the station's windows lay them out.
void addForm(QWidget& window, QVBoxLayout& layout)
{
    auto* form = new QFormLayout;
    auto* edit = new QLineEdit(&window);
    form->addRow(new QLabel(QStringLiteral("Washer brand*:"), &window), edit);
    form->addRow(new QLabel(QStringLiteral("Cycle:"), &window), new QLineEdit(&window));
    layout.addLayout(form);
}

} // namespace

TEST(WindowFit, EachFaultIsReportedWithTheWidgetThatShowsIt)
{
    (void)uitest::app();
    const FaultCase cases[] = {
        { "a label narrower than its text",
            [](QWidget& w) {
                auto* label = new QLabel(QStringLiteral("Remaining time:"), &w);
                label->setObjectName(QStringLiteral("lblRemaining"));
                label->setGeometry(10, 10, 40, 20);
            },
            "lblRemaining: \"Remaining time:\" needs" },
        { "a caption with no field beside it",
            [](QWidget& w) {
                auto* label = new QLabel(QStringLiteral("Monitoring Type:"), &w);
                label->setObjectName(QStringLiteral("lblMonitoring"));
                label->setGeometry(10, 10, 150, 20);
                (new QLineEdit(&w))->setGeometry(10, 200, 100, 24);
            },
            "lblMonitoring: the caption \"Monitoring Type:\" is beside no field" },
        { "a caption whose field is hidden",
            [](QWidget& w) {
                auto* layout = new QHBoxLayout(&w);
                auto* label = new QLabel(QStringLiteral("Readout type:"), &w);
                label->setObjectName(QStringLiteral("lblReadoutType"));
                auto* combo = new QComboBox(&w);
                label->setBuddy(combo);
                layout->addWidget(label);
                layout->addWidget(combo);
                combo->hide();
            },
            "the caption \"Readout type:\" of a hidden field" },
        { "a button of a glyph",
            [](QWidget& w) {
                auto* layout = new QHBoxLayout(&w);
                layout->addWidget(new QPushButton(QStringLiteral("..."), &w));
            },
            "a glyph button \"...\"" },
        { "a picture button without a tooltip",
            [](QWidget& w) {
                auto* layout = new QHBoxLayout(&w);
                auto* button = new QToolButton(&w);
                button->setObjectName(QStringLiteral("btnSearch"));
                button->setIcon(w.style()->standardIcon(QStyle::SP_FileDialogContentsView));
                layout->addWidget(button);
            },
            "btnSearch: a picture button without its hint as tooltip" },
        { "a list narrower than an item",
            [](QWidget& w) {
                auto* combo = new QComboBox(&w);
                combo->addItems({ QStringLiteral("VLA3 micro"), QStringLiteral("X") });
                combo->setGeometry(10, 10, 50, 24);
            },
            "\"VLA3 micro\" needs" },
        { "a column narrower than its cells",
            [](QWidget& w) {
                auto* layout = new QHBoxLayout(&w);
                auto* model = new QStandardItemModel(2, 1, &w);
                model->setHorizontalHeaderLabels({ QStringLiteral("Lot") });
                model->setItem(0, 0, new QStandardItem(QStringLiteral("TEKUPRO0012345")));
                auto* grid = new QTableView(&w);
                grid->setModel(model);
                grid->setColumnWidth(0, 40);
                layout->addWidget(grid);
            },
            "the column \"Lot\" cuts \"TEKUPRO0012345\"" },
        { "a widget beyond its window's edge",
            [](QWidget& w) {
                auto* edit = new QLineEdit(&w);
                edit->setObjectName(QStringLiteral("memAddress"));
                edit->setGeometry(200, 10, 150, 24);
            },
            "memAddress: lies partly outside its window" },
        { "a window larger than the screen",
            [](QWidget& w) {
                w.setMinimumSize(1100, 500);
                (new QVBoxLayout(&w))->addWidget(new QLabel(QStringLiteral("Options"), &w));
            },
            "larger than the screen's work area of" },
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.setObjectName(QStringLiteral("frmCase"));
        window.resize(300, 240);
        c.build(window);
        window.show();
        QApplication::processEvents();
        const std::string report = uitest::MisfitReport(window);
        EXPECT_NE(report.find(c.reported), std::string::npos) << report;
    }
}

TEST(WindowFit, AWindowThatHoldsHasNothingToReport)
{
    (void)uitest::app();
    for (const double scale : uitest::WindowScales()) {
        SCOPED_TRACE(scale);
        uitest::ScaledFont font(scale);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* heading = new QLabel(QStringLiteral("Washing Process Information"), &window);
        layout->addWidget(heading);
        addForm(window, *layout);
        auto* row = new QHBoxLayout;
        auto* search = new QToolButton(&window);
        search->setIcon(window.style()->standardIcon(QStyle::SP_FileDialogContentsView));
        search->setToolTip(QStringLiteral("Search washer"));
        row->addWidget(search);
        auto* combo = new QComboBox(&window);
        combo->addItems({ QStringLiteral("VLA3 micro"), QStringLiteral("Zindaro") });
        row->addWidget(combo);
        row->addWidget(new QPushButton(QStringLiteral("Save"), &window));
        layout->addLayout(row);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(uitest::MisfitReport(window), "");
    }
}
