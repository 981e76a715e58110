// Every test program runs in the C locale, whatever the user's or the machine's: numbers,
// dates and the system's own messages (strerror) read as the tests expect them, on any
// machine. A test of another locale sets that one itself (QLocale::setDefault, or
// setlocale with a locale it builds). Set before main, so before Qt or the C library read
// the environment, and inherited by the programs the tests start.

#include <cstdlib>

namespace {

[[maybe_unused]] const bool g_cLocale = [] {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    return true;
}();

} // namespace
