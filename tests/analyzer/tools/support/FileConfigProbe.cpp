// Applies a logging configuration file with tools::fileConfig and logs a fixed set of
// calls, in a fresh process as Python's side of the comparison runs:
//   file_config_probe <log.conf> <0|1: disable existing loggers>
// Exit status 3 when the configuration is refused.
#include "tools/support/FileConfig.h"

#include "Pexandro/miscellaneous/Logging.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace Pexandro;
    if (argc != 3)
        return 2;
    misc::Logger& pre = misc::getLogger("pre");
    misc::Logger& child = misc::getLogger("app.child");
    try {
        tools::fileConfig(argv[1], std::string(argv[2]) == "1");
    } catch (const misc::LoggingConfigError& e) {
        std::cout << "refused: " << e.what() << '\n';
        return 3;
    }
    misc::getLogger().debug("r-debug");
    misc::getLogger().warning("r-warn");
    misc::getLogger("app").info("a-info");
    misc::getLogger("app").warning("a-warn");
    child.debug("c-debug");
    child.error("c-error");
    pre.warning("p-warn");
    misc::getLogger("other").info("o-info");
    misc::shutdownLogging();
    return 0;
}
