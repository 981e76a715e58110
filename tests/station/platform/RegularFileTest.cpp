#include "platform/RegularFile.h"

#include "HostileFiles.h"
#include "TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace quorvel::platform;
namespace fs = std::filesystem;

namespace {

QString qt(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

// Whatever lies at the name, the read ends at once: only a plain file within the bound is
// read, and anything else says what it found there, naming the file.
TEST(ReadRegularFile, TakesOnlyAPlainFileWithinItsBoundAndNeverWaits)
{
    testsupport::TempDir tmp;
    const fs::path file = tmp.path() / "status.txt";
    constexpr qint64 kBound = 64;
    const struct {
        testsupport::Hostile kind;
        RegularFileRead::State state;
        const char* told;
    } cases[] = {
        { testsupport::Hostile::Fifo, RegularFileRead::State::NotRegular, " is a FIFO, not a file" },
        { testsupport::Hostile::LinkToDevice, RegularFileRead::State::NotRegular, " is a link, not a file" },
        { testsupport::Hostile::Folder, RegularFileRead::State::NotRegular, " is a folder, not a file" },
        { testsupport::Hostile::OverTheBound, RegularFileRead::State::TooLarge, " holds more than 64 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::hostileName(c.kind));
        testsupport::makeHostile(file, c.kind, kBound);
        RegularFileRead read;
        EXPECT_TRUE(testsupport::endsWithin(1.0, [&] { read = ReadRegularFile(qt(file), kBound); }, { file }));
        EXPECT_EQ(read.state, c.state);
        EXPECT_TRUE(read.bytes.isEmpty());
        EXPECT_TRUE(read.error.startsWith(qt(file) + QLatin1String(c.told))) << read.error.toStdString();
        EXPECT_FALSE(ProbeRegularFile(qt(file), kBound).ok());
    }

    // A link to a device is no file either where links are followed.
    testsupport::makeHostile(file, testsupport::Hostile::LinkToDevice, kBound);
    const RegularFileRead device = ReadRegularFile(qt(file), kBound, LinkRule::Follow);
    EXPECT_EQ(device.state, RegularFileRead::State::NotRegular);
    EXPECT_TRUE(device.error.endsWith(QStringLiteral(" is a device, not a file"))) << device.error.toStdString();

    // A plain file up to its bound is read whole; a link to one only where links are followed.
    fs::remove_all(file);
    testsupport::writeFile(tmp.path() / "real.txt", std::string(kBound, '7'));
    fs::create_symlink(tmp.path() / "real.txt", file);
    EXPECT_EQ(ReadRegularFile(qt(file), kBound).state, RegularFileRead::State::NotRegular);
    const RegularFileRead followed = ReadRegularFile(qt(file), kBound, LinkRule::Follow);
    ASSERT_TRUE(followed.ok()) << followed.error.toStdString();
    EXPECT_EQ(followed.bytes, QByteArray(kBound, '7'));
    const RegularFileRead plain = ReadRegularFile(qt(tmp.path() / "real.txt"), kBound);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.bytes.size(), kBound);
    EXPECT_EQ(ReadRegularFile(qt(tmp.path() / "empty"), kBound).state, RegularFileRead::State::Missing);
    testsupport::writeFile(tmp.path() / "empty", "");
    EXPECT_TRUE(ReadRegularFile(qt(tmp.path() / "empty"), kBound).ok());
}

// A file read in parts (a copy) takes what it held when it was opened.
TEST(RegularFile, TellsTheSizeItWasOpenedWithAndReadsToTheEnd)
{
    testsupport::TempDir tmp;
    const fs::path file = tmp.path() / "copy.bmp";
    std::string bytes;
    for (int i = 0; i < 10000; ++i)
        bytes += static_cast<char>(i % 251);
    testsupport::writeFile(file, bytes);
    RegularFile in(qt(file));
    ASSERT_TRUE(in.isOpen()) << in.error().toStdString();
    EXPECT_EQ(in.size(), 10000);
    QByteArray got;
    for (QByteArray block = in.read(4096); !block.isEmpty(); block = in.read(4096))
        got += block;
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(got.toStdString(), bytes);

    testsupport::makeHostile(file, testsupport::Hostile::Fifo, 0);
    const RegularFile fifo(qt(file));
    EXPECT_FALSE(fifo.isOpen());
    EXPECT_EQ(fifo.state(), RegularFileRead::State::NotRegular);
}

// A tree that others may write into is walked through its folders' descriptors: no link
// leads out of it, neither a file's nor a folder's, not even one put in place of a folder
// after it was listed; what is no file or folder is listed as what it is.
TEST(RegularFolder, OpensWhatLiesBelowItWithoutFollowingAnyLink)
{
    testsupport::TempDir tmp;
    const fs::path root = tmp.path() / "data";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(outside);
    testsupport::writeFile(root / "a" / "b" / "result.xml", "<r/>");
    testsupport::writeFile(outside / "secret.txt", "DatabasePassPhrase = x");
    fs::create_symlink(outside, root / "folder-link");
    fs::create_symlink(outside / "secret.txt", root / "a" / "file-link");
    testsupport::makeHostile(root / "fifo", testsupport::Hostile::Fifo, 0);

    const RegularFolder folder(qt(root) + QStringLiteral("/"));
    ASSERT_TRUE(folder.isOpen()) << folder.error().toStdString();
    EXPECT_EQ(folder.path(), qt(root));
    const RegularFolder::Listing listing = folder.list(10);
    EXPECT_TRUE(listing.error.isEmpty());
    EXPECT_FALSE(listing.more);
    ASSERT_EQ(listing.entries.size(), 3U);
    EXPECT_EQ(listing.entries[0].name, QStringLiteral("a"));
    EXPECT_EQ(listing.entries[0].kind, RegularFolder::Entry::Kind::Folder);
    EXPECT_EQ(listing.entries[1].kind, RegularFolder::Entry::Kind::Other);
    EXPECT_EQ(listing.entries[1].what, qt(root / "fifo") + QStringLiteral(" is a FIFO, neither a file nor a folder"));
    EXPECT_EQ(
        listing.entries[2].what, qt(root / "folder-link") + QStringLiteral(" is a link, neither a file nor a folder"));
    EXPECT_TRUE(folder.list(2).more);

    RegularFile file(folder, QStringLiteral("a/b/result.xml"));
    ASSERT_TRUE(file.isOpen()) << file.error().toStdString();
    EXPECT_EQ(file.read(100), QByteArray("<r/>"));
    const struct {
        const char* relative;
        RegularFileRead::State state;
        QString told;
    } refused[] = {
        { "folder-link/secret.txt", RegularFileRead::State::NotRegular,
            qt(root / "folder-link") + QStringLiteral(" is a link, not a folder") },
        { "a/file-link", RegularFileRead::State::NotRegular,
            qt(root / "a" / "file-link") + QStringLiteral(" is a link, not a file") },
        { "fifo", RegularFileRead::State::NotRegular, qt(root / "fifo") + QStringLiteral(" is a FIFO, not a file") },
        { "a/none.xml", RegularFileRead::State::Missing, qt(root / "a" / "none.xml") + QStringLiteral(" is missing") },
        { "a/../../outside/secret.txt", RegularFileRead::State::Failed, {} },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.relative);
        const RegularFile f(folder, QString::fromLatin1(r.relative));
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(f.state(), r.state);
        if (!r.told.isEmpty()) {
            EXPECT_EQ(f.error(), r.told);
        }
    }
    EXPECT_FALSE(RegularFolder(folder, QStringLiteral("folder-link")).isOpen());

    // A folder replaced by a link once it was opened: its descriptor still leads to the
    // folder it was, a new way through the tree is refused.
    const RegularFolder a(folder, QStringLiteral("a"));
    ASSERT_TRUE(a.isOpen());
    fs::rename(root / "a", root / "a.old");
    fs::create_directories(outside / "b");
    testsupport::writeFile(outside / "b" / "result.xml", "DatabasePassPhrase = x");
    fs::create_symlink(outside, root / "a");
    EXPECT_EQ(RegularFile(folder, QStringLiteral("a/b/result.xml")).state(), RegularFileRead::State::NotRegular);
    RegularFile through(a, QStringLiteral("b/result.xml"));
    ASSERT_TRUE(through.isOpen());
    EXPECT_EQ(through.read(100), QByteArray("<r/>"));

    // A log's newest part: read on from an offset.
    testsupport::writeFile(root / "log", "old lines|new lines");
    RegularFile log(folder, QStringLiteral("log"));
    ASSERT_TRUE(log.seek(10));
    EXPECT_EQ(log.read(100), QByteArray("new lines"));
}
