// A station's data module opening its data folder, for the tests that start it as another
// user: prints every notice the user is shown, then the outcome.
//
//   data_folder_child <data folder> <pass phrase>
//
// Output: "notice: <text>" per notice (line breaks as "|"), then "status <n>" with the
// DataModuleStatus as a number.

#include "data/base/UserNotifier.h"
#include "data/datamodule.h"
#include "installation/Installation.h"

#include <QString>

#include <iostream>

namespace {

class PrintingNotifier final : public quorvel::UserNotifier {
public:
    void notify(Severity, const QString&, const QString& text) override
    {
        QString line = text;
        line.replace(QLatin1Char('\r'), QLatin1Char('|'));
        std::cout << "notice: " << line.toStdString() << '\n';
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    quorvel::InstallationSettings settings;
    settings.set("DatabasePassPhrase", argv[2]);
    quorvel::setInstallationForTesting(settings);
    PrintingNotifier notifier;
    quorvel::setUserNotifier(&notifier);
    quorvel::TDataModule1::Options options;
    options.dataDir = QString::fromLocal8Bit(argv[1]);
    quorvel::TDataModule1 module(std::move(options));
    const quorvel::DataModuleStatus status = module.DataModuleCreate();
    std::cout << "status " << static_cast<int>(status) << std::endl;
    quorvel::setUserNotifier(nullptr);
    return 0;
}
