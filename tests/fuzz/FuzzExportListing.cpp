// Any names that other programs put into an export folder: the next record's name is
// new, numbered above every record number there, and writing records never changes,
// removes or takes the name of anything that was there; taking the last record back
// removes only that record.
//
// Input: names separated by line feeds ("/" first makes a folder of that name); an empty
// line ends the names present before the first record, the names after it appear
// between the first and the second record.
#include "data/base/DataFiles.h"
#include "data/datamodule.h"
#include "data/records/ExportXml.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

const QString kReaderFolder = QStringLiteral("QX3676WL0123007");

fs::path dataPath()
{
    static const fs::path dir = [] {
        const fs::path d
            = fs::temp_directory_path() / ("fuzz_export_listing_" + std::to_string(QCoreApplication::applicationPid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

fs::path kindFolder()
{
    return dataPath() / "QuorvelExchange" / kReaderFolder.toStdString() / "BI";
}

// What the folder holds: file contents, or nothing for a folder.
using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot snapshot()
{
    Snapshot out;
    for (const auto& entry : fs::directory_iterator(kindFolder())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            out[name] = std::nullopt;
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

void place(const std::string& line)
{
    const bool folder = !line.empty() && line[0] == '/';
    std::string name = folder ? line.substr(1) : line;
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.size() > 200)
        name.resize(200);
    if (name.empty() || name == "." || name == "..")
        return;
    const fs::path path = kindFolder() / name;
    std::error_code ignored;
    if (fs::exists(path, ignored))
        return;
    if (folder) {
        fs::create_directory(path, ignored);
    } else {
        std::ofstream(path, std::ios::binary) << "theirs:" << name;
    }
}

// The number of a record name ("<digits>.xml", the extension in any case, at most 18
// digits), as the station counts it.
std::optional<long long> recordNumber(const std::string& name)
{
    if (name.size() < 5 || name.size() > 22)
        return std::nullopt;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".xml")
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - 4);
    for (const char c : stem)
        if (c < '0' || c > '9')
            return std::nullopt;
    return std::stoll(stem);
}

TRecord row()
{
    TRecord r;
    const std::pair<const char*, QVariant> values[] = {
        { "Slot", 3 },
        { "Lote", QStringLiteral("QX3676WL0123") },
        { "Serial", 7 },
        { "Operator", QStringLiteral("ana") },
        { "Start_time", 43000.5 },
        { "Finish_time", 43000.6 },
        { "TicketId", 5 },
        { "Brand", QStringLiteral("b") },
        { "Product_code", QStringLiteral("p") },
        { "Batch", QStringLiteral("l") },
        { "Mode", 1 },
        { "Process", 7 },
        { "DValue", 2500 },
        { "SCBI_status", 1 },
        { "Result", 0 },
        { "Avg_temp", 605 },
        { "Book", QString() },
        { "Sheet", QString() },
        { "Cycle", 12 },
        { "Group_ID", QString() },
        { "Sterilizer", QString() },
        { "Steril_serial", QString() },
        { "Load_number", QString() },
        { "Prog_number", QString() },
        { "Conditions", QString() },
        { "Observations", QString() },
        { "Archive_time", 43000.7 },
    };
    for (const auto& [name, value] : values)
        r.set(QString::fromLatin1(name), value);
    return r;
}

// One record written through the module: it must take a new name, one above every
// number when the module lists the folder (`listed`), otherwise above `atLeast` and at
// most one above every number (a name added within the folder time's resolution need
// not be seen).
std::optional<std::string> save(TDataModule1& module, const Snapshot& before, bool listed, long long atLeast)
{
    long long highest = 0;
    for (const auto& [name, content] : before)
        if (const auto n = recordNumber(name))
            highest = std::max(highest, *n);
    const QString next = module.GetXMLFileName(QStringLiteral("BI"), kReaderFolder);
    const bool saved = module.SaveIBToXML(row());
    if (next.isEmpty()) {
        if (saved || highest < 999'999'999'999'999'999)
            std::abort(); // no name although numbers are left
        return std::nullopt;
    }
    const std::string name = fs::path(next.toStdString()).filename().string();
    const std::optional<long long> number = recordNumber(name);
    if (!saved || !number || name != std::to_string(*number) + ".xml")
        std::abort();
    if (listed ? *number != highest + 1 : (*number <= atLeast || *number > highest + 1))
        std::abort();
    if (before.count(name) || fs::path(next.toStdString()).parent_path() != kindFolder())
        std::abort();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    DataDir = QString::fromStdString(dataPath().string()) + QLatin1Char('/');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::error_code ignored;
    fs::remove_all(dataPath() / "QuorvelExchange", ignored);
    fs::create_directories(kindFolder());

    std::size_t start = 0;
    bool later = false;
    std::vector<std::string> laterNames;
    int count = 0;
    while (start <= input.size() && count < 64) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        ++count;
        if (line.empty() && !later) {
            later = true;
            continue;
        }
        if (later)
            laterNames.push_back(line);
        else
            place(line);
    }

    TDataModule1 module(TDataModule1::Options { DataDir, {} });
    const Snapshot theirs = snapshot();
    const std::optional<std::string> first = save(module, theirs, true, 0);
    for (const std::string& name : laterNames)
        place(name);
    const Snapshot before = snapshot();
    const std::optional<std::string> second = save(module, before, false, first ? *recordNumber(*first) : 0);

    // Everything that was there is there unchanged; ours are the only new names.
    const Snapshot after = snapshot();
    for (const auto& [name, content] : before)
        if (!after.count(name) || after.at(name) != content)
            std::abort();
    if (after.size() != before.size() + (second ? 1 : 0))
        std::abort();

    // Taking the last record back removes that one alone.
    const bool deleted = module.DeleteLastXMLFile(QStringLiteral("BI"), kReaderFolder);
    if (deleted != second.has_value() || snapshot() != before)
        std::abort();
    return 0;
}
