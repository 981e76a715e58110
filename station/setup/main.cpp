// quorvel-setup: the site's one setup step, run by its administrator as root.
#include "installation/Installation.h"
#include "setup/SiteSetup.h"

#include <QCoreApplication>

#include <iostream>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    using namespace quorvel;
    // What it makes in the data folder and the settings folder is the group's, never
    // everybody's, whatever root's mask.
    ::umask(007);
    setInstallationDefaultFolder(applicationDir());
    QCoreApplication app(argc, argv);
    const setup::ParsedSetupArguments parsed = setup::ParseSetupArguments(QCoreApplication::arguments().mid(1));
    if (!parsed.request) {
        std::cerr << "quorvel-setup: " << parsed.error.toLocal8Bit().constData() << "\n"
                  << setup::SetupUsage().toLocal8Bit().constData();
        return setup::kSetupUsage;
    }
    if (parsed.request->help) {
        std::cout << setup::SetupUsage().toLocal8Bit().constData();
        return setup::kSetupDone;
    }
    setup::SystemSetup system;
    return setup::RunSetup(*parsed.request, QString::fromStdString(applicationDir().string()), system);
}
