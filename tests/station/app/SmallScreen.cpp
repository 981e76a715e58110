// The windows of this program are measured on the smallest screen a department still has:
// the offscreen platform's one screen is 1024 x 768 device pixels (a virtual X server of
// that size serves as well: tools/screenshots/small_screen.sh). The desktop's scaling is
// QT_SCALE_FACTOR's, as on a real desktop: at 1.25 the windows lay themselves out on
// 819 x 614 logical pixels. Set before main, so before the application reads the
// environment.

#include <cstdlib>
#include <cstring>

namespace {

[[maybe_unused]] const bool g_smallScreen = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform || std::strcmp(platform, "offscreen") == 0)
        ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUORVEL_SMALL_SCREEN_CONFIG, 1);
    return true;
}();

} // namespace
