// The windows of this program are measured on the smallest screen a department still has:
// the offscreen platform's one screen is 1024 x 768 device pixels, whatever QT_QPA_PLATFORM
// the program was started with. The desktop's scaling is QT_SCALE_FACTOR's, as on a real
// desktop: at 1.25 the windows lay themselves out on 819 x 614 logical pixels. Set before
// main, so before the application reads the environment.

#include <cstdlib>

namespace {

[[maybe_unused]] const bool g_smallScreen = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUORVEL_SMALL_SCREEN_CONFIG, 1);
    return true;
}();

} // namespace
