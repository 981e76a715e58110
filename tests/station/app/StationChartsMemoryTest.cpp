// The risk chart and the control charts, opened and closed through their menu commands
// as a department does all day: each window gives back all it took when it closes.
#include "ProductionWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count; gcc ships its header only with clang's runtime.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// The bytes the program's heap holds now (AddressSanitizer keeps its own heap).
std::size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class StationChartsMemory : public uitest::ProductionWindow { };

// A window that left one chart behind would hold about 29 kB after each closing: a hundred
// openings keep well under that much in all.
TEST_F(StationChartsMemory, AChartWindowOpenedAHundredTimesKeepsNothing)
{
    TfrmMain& w = openWindow();
    setModalRunner([](QDialog& dialog) {
        dialog.show();
        QApplication::processEvents(); // laid out and drawn, as a user sees it
        dialog.hide();
        return int(QDialog::Rejected);
    });
    for (const char* command : { "actSPRGraph", "actIQASGraph" }) {
        SCOPED_TRACE(command);
        QAction* action = w.action(QString::fromLatin1(command));
        ASSERT_TRUE(action->isEnabled());
        const auto openAndClose = [&](int times) {
            for (int i = 0; i < times; ++i) {
                action->trigger();
                QApplication::processEvents(); // deferred deletions
            }
        };
        openAndClose(10); // the caches of a first opening (fonts, styles) filled
        const std::size_t before = heapInUse();
        openAndClose(100);
        const std::size_t after = heapInUse();
        EXPECT_LT(after, before + std::size_t { 512 } * 1024)
            << "a hundred openings added " << (after - before) / 1024 << " KiB";
    }
}

} // namespace
