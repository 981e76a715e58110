// The child of the kill -9 campaign (campaign.py): runs one of the programs' writers
// over and over on a folder, and tells the campaign on the file descriptor named by
// CRASH_REPORT_FD where it is:
//   "ready [<detail>]"         the set-up is done; the writes follow
//   "begin <n> [<detail>]"     write n starts (detail: what the campaign checks it by)
//   "end <n>"                  write n is complete
// The campaign kills it at a random moment and checks what the write left.
//
//   crash_writer buffer   <folder>   the working buffer, quorvelv.dat
//   crash_writer prostate <folder>   a protein-test state file
//   crash_writer xml      <folder>   XML export records (a data folder with its database)
//   crash_writer kvz      <folder>   appends to bak_file.kvz (made with 200 images first)
//   crash_writer result   <folder>   the analyzer's encrypted result file
//   crash_writer status   <folder>   the analyzer's status file
//   crash_writer upgrade  <folder>   one station start on the data folder: clean-up and
//                                    the schema upgrade of its database
#include "Pexandro/KVZFormat/kvz_store.h"
#include "Pexandro/main_module/Pexandro.h"
#include "Pexandro/miscellaneous/ResultXml.h"
#include "data/base/Clock.h"
#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/datamodule.h"
#include "data/records/BufferFields.h"
#include "data/records/ProRegister.h"
#include "data/records/WorkingBuffer.h"
#include "data/store/Leftovers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <opencv2/core.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Pexandro::pyjson::Json;

void report(const std::string& line)
{
    static const int fd = [] {
        const char* text = std::getenv("CRASH_REPORT_FD");
        return text ? std::atoi(text) : -1;
    }();
    const std::string text = line + "\n";
    // One write per line: the campaign reads whole lines even from a killed child.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(3);
}

// Filler that makes each write long enough for kills to land inside it.
std::string filler(int generation, std::size_t size)
{
    std::string text;
    text.reserve(size);
    while (text.size() < size)
        text += "g" + std::to_string(generation) + "-" + std::to_string(text.size()) + " ";
    text.resize(size);
    return text;
}

int buffer(const QString& folder)
{
    TMemDataset ds;
    ds.CreateDataset(VolatileStorageFields());
    for (int slot = 1; slot <= 12; ++slot)
        ds.setValue(ds.Append(), ds.field(u"slot"), slot);
    const QString file = folder + QStringLiteral("/quorvelv.dat");
    const auto fill = [&ds](int generation) {
        for (int row = 0; row < ds.rowCount(); ++row) {
            ds.setValue(row, ds.field(u"status"), generation % 2);
            ds.setValue(row, ds.field(u"cycle"), generation);
            ds.setValue(
                row, ds.field(u"observations"), QString::fromStdString(filler(generation, 180)) + QString::number(row));
        }
    };
    const auto digest
        = [&ds] { return QCryptographicHash::hash(ds.toBytes(), QCryptographicHash::Sha256).toHex().toStdString(); };
    fill(0);
    ds.SaveToFile(file);
    report("ready " + digest());
    for (int generation = 1;; ++generation) {
        fill(generation);
        report("begin " + std::to_string(generation) + " " + digest());
        ds.SaveToFile(file);
        report("end " + std::to_string(generation));
    }
}

int prostate(const QString& folder)
{
    ProStateFilePrefix = folder + QStringLiteral("/PROst.dat");
    TPROregister reg(0);
    reg.fModel = QStringLiteral("QX3676WL");
    reg.fLote = QStringLiteral("QX3676WL0123");
    reg.fSerial = 7;
    const auto fill = [&reg](int generation) {
        reg.fCycle = generation;
        reg.fObservations = QString::fromStdString(filler(generation, 4000));
    };
    fill(0);
    reg.SaveState();
    report("ready " + reg.GetFileName().toStdString());
    for (int generation = 1;; ++generation) {
        fill(generation);
        report("begin " + std::to_string(generation));
        reg.SaveState();
        report("end " + std::to_string(generation));
    }
}

int xml(const QString& folder)
{
    logFile().open(folder + QLatin1Char('/'));
    TDataModule1 module(TDataModule1::Options { folder, {} });
    if (module.DataModuleCreate() != DataModuleStatus::Ready)
        return 2;
    // The picture that each record embeds: large, so that a write takes its time.
    QDir().mkpath(folder + QStringLiteral("/reading_results"));
    QFile picture(folder + QStringLiteral("/reading_results/IndicadorQuimico_0.jpg"));
    if (!picture.open(QIODevice::WriteOnly) || picture.write(QByteArray(2 << 20, 'J')) != (2 << 20))
        return 2;
    picture.close();
    TRecord row;
    for (const char* column : { "GTIN", "Operator", "Entity", "Brand", "AddID", "Batch", "Machine_ID", "Sterilizer",
             "Steril_serial", "Cycle", "Time", "Temperature", "Package", "Concentration", "RHumidity", "Book", "Sheet",
             "Prog_number", "Pexandro_Serial" })
        row.set(QString::fromLatin1(column), QStringLiteral("v"));
    for (const char* column : { "Date", "ExpirationDate", "ProductionDate" })
        row.set(QString::fromLatin1(column), QDateTimeToDateTime(QDateTime::currentDateTime()));
    row.set(QStringLiteral("ResultInd"), 0);
    row.set(QStringLiteral("VisualResult"), 0);
    report("ready");
    for (int generation = 1;; ++generation) {
        row.set(QStringLiteral("Observations"), QStringLiteral("generation %1").arg(generation));
        report("begin " + std::to_string(generation));
        if (!module.SaveIQtoXML(false, row))
            return 2;
        report("end " + std::to_string(generation));
    }
}

cv::Mat picture(int seed)
{
    cv::Mat image(120, 90, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(64));
    image += cv::Scalar::all(seed % 192);
    return image;
}

Json record(int seed)
{
    return Json { { "DATA", { { "GTIN_01", { "01", "08470001234561" } } } }, { "NAME", seed % 2 ? "M" : "N" },
        { "RESULT", "SAFE" }, { "seed", seed } };
}

int kvz(const fs::path& folder)
{
    namespace kvz = Pexandro::kvz;
    const fs::path archive = folder / "bak_file.kvz";
    const kvz::ScannerInfo scanner { "SN0042", Json::parse("[[0.0], [0.0], [0.0]]") };
    int seed = 0;
    {
        kvz::KVZFile file(archive.string(), "w", scanner);
        for (; seed < 200; ++seed)
            file.append_image(picture(seed), record(seed));
    }
    report("ready");
    for (int generation = 1;; ++generation) {
        // An append as the sample tool and developer runs make it: open, a few images, close.
        report("begin " + std::to_string(generation) + " " + std::to_string(seed) + " " + std::to_string(seed + 5));
        kvz::KVZFile file(archive.string(), "a", scanner);
        for (int i = 0; i < 5; ++i, ++seed)
            file.append_image(picture(seed), record(seed));
        file.close();
        report("end " + std::to_string(generation));
    }
}

int result(const fs::path& folder)
{
    const auto records = [](int generation) {
        std::vector<Json> list;
        for (int i = 0; i < 300; ++i)
            list.push_back(Json { { "DATA",
                                      { { "GTIN_01", { "01", "08470001234561" } },
                                          { "BATCH/LOT_10", { "10", "G" + std::to_string(generation) } } } },
                { "NAME", "WASH-A" }, { "RESULT", i % 2 ? "SAFE" : "UNSAFE" },
                { "img", "IndicadorQuimico_" + std::to_string(i) + ".jpg" }, { "date", "2024-05-31 10:00:00" } });
        return list;
    };
    const std::string path = folder.string();
    Pexandro::misc::save_xml("SN0", records(0), path);
    report("ready");
    for (int generation = 1;; ++generation) {
        const std::vector<Json> list = records(generation);
        report("begin " + std::to_string(generation));
        Pexandro::misc::save_xml("SN" + std::to_string(generation), list, path);
        report("end " + std::to_string(generation));
    }
}

int statusFile(const fs::path& folder)
{
    const std::string file = (folder / "Scanner_process.txt").string();
    Pexandro::writeStatus(file, 0);
    report("ready");
    for (int generation = 1;; ++generation) {
        report("begin " + std::to_string(generation));
        Pexandro::writeStatus(file, generation);
        report("end " + std::to_string(generation));
    }
}

// What the station's start does to its data folder before it uses the database.
int upgrade(const QString& folder)
{
    const QDateTime started = DateTimeToQDateTime(ProgramStartTime());
    logFile().open(folder + QLatin1Char('/'));
    report("ready");
    report("begin 1");
    (void)RemoveLeftoverFiles(folder + QLatin1Char('/'), started);
    TDataModule1 module(TDataModule1::Options { folder, {} });
    const DataModuleStatus outcome = module.DataModuleCreate();
    report("end 1");
    return outcome == DataModuleStatus::Ready ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: crash_writer buffer|prostate|xml|kvz|result|status|upgrade <folder>\n";
        return 64;
    }
    const std::string writer = argv[1];
    const fs::path folder = fs::absolute(argv[2]);
    const QString qfolder = QString::fromStdString(folder.string());
    try {
        if (writer == "buffer")
            return buffer(qfolder);
        if (writer == "prostate")
            return prostate(qfolder);
        if (writer == "xml")
            return xml(qfolder);
        if (writer == "kvz")
            return kvz(folder);
        if (writer == "result")
            return result(folder);
        if (writer == "status")
            return statusFile(folder);
        if (writer == "upgrade")
            return upgrade(qfolder);
    } catch (const std::exception& e) {
        std::cerr << "crash_writer " << writer << ": " << e.what() << '\n';
        return 2;
    }
    std::cerr << "crash_writer: no writer " << writer << '\n';
    return 64;
}
