// Sondarix: the reader discovery service of the station (see DiscoveryService.h). It is
// run by systemd as the unit Sondarix; its settings file is "sondarix.ini" beside the
// program unless --config names another. It logs to standard error, which systemd keeps
// in the journal (journalctl -u Sondarix). SIGTERM stops it; SIGHUP (systemctl reload, or
// kill -HUP without systemd) reads the readers file again and probes the readers that no
// station uses.
#include "data/base/Log.h"
#include "discovery/DiscoveryService.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

quorvel::discovery::DiscoveryService* g_service = nullptr;

void onStop(int)
{
    if (g_service)
        g_service->requestStop();
}

void onReload(int)
{
    if (g_service)
        g_service->requestReload();
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path settings = quorvel::applicationDir() / "sondarix.ini";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            settings = argv[++i];
        } else {
            std::fprintf(stderr,
                "usage: Sondarix [--config FILE]\n"
                "  FILE: the service's settings (default: sondarix.ini beside the program)\n");
            return 2;
        }
    }
    quorvel::logFile().attach(stderr);

    quorvel::discovery::DiscoveryService service(settings);
    g_service = &service;
    struct sigaction stop { };
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction reload { };
    reload.sa_handler = onReload;
    sigemptyset(&reload.sa_mask);
    sigaction(SIGHUP, &reload, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const int code = service.run();
    g_service = nullptr;
    return code;
}
