// A station that ends while its archive waits: opens the data module on a data folder and
// archives one finished test of reader KEx12 0001 002 (position 3, ticket 93, finished at
// 2024-05-06 06:10:00 after 600 s), for the test that holds the database and kills it.
//
//   archive_child <data folder> <pass phrase>

#include "data/base/DateTimeUtil.h"
#include "data/datamodule.h"
#include "data/records/Sample.h"
#include "installation/Installation.h"

#include <QString>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    quorvel::InstallationSettings settings;
    settings.set("DatabasePassPhrase", argv[2]);
    quorvel::setInstallationForTesting(settings);
    quorvel::TDataModule1::Options options;
    options.dataDir = QString::fromLocal8Bit(argv[1]);
    quorvel::TDataModule1 module(std::move(options));
    if (module.DataModuleCreate() != quorvel::DataModuleStatus::Ready)
        return 3;
    quorvel::TSample test;
    test.position = 3;
    test.programIndex = 1;
    test.status = 3;
    test.elapsed = 600;
    test.timeStamp = quorvel::EncodeDateTime(2024, 5, 6, 6, 10, 0);
    test.avgTemp = 605;
    test.ticketId = 93;
    return module.ArchiveExpress(test, QStringLiteral("KEx12"), 1, 2) ? 0 : 1;
}
