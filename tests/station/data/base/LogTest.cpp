/*
 * Checks the log file: line format, level filter, size rule at opening, refusal of a second
 * writer, whole lines from several threads, and logging to a stream owned by the caller. Most
 * tests use a LogFile of their own in a temporary folder; the MegaLog test uses the shared
 * logFile(), since MegaLog writes there.
 */
#include "data/base/Log.h"

#include "TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <thread>

using quorvel::LogFile;

namespace {

QString folderOf(const testsupport::TempDir& dir)
{
    return QString::fromStdString(dir.path().string()) + QLatin1Char('/');
}

// Some tests call this while the log is still open, so they rely on a written line reaching the
// file without a close.
std::string logText(const testsupport::TempDir& dir)
{
    return testsupport::readFile(dir / "quorvel.log");
}

} // namespace

TEST(Log, LineFormatAndLevelFilter)
{
    testsupport::TempDir dir;
    LogFile log;
    log.open(folderOf(dir));
    ASSERT_TRUE(log.isOpen());
    log.write(0, QStringLiteral("zero"));
    log.write(-1, QStringLiteral("negative"));
    log.write(2, QStringLiteral("tracing"));
    // Without a thread limit, level 2 is still written and 3 is the first one dropped. There is no
    // lower bound: -1 passes too.
    log.write(3, QStringLiteral("dropped"));
    log.write(7, QStringLiteral("dropped too"));
    log.write(2, QStringLiteral("line one\r\nline two"));

    const QString text = QString::fromUtf8(logText(dir));
    // The time stamp takes 23 characters and a space follows, which is where the 24 in later tests
    // comes from.
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} (.*)$"));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6) << text.toStdString(); // five lines and the empty rest after the last CR LF
    QStringList texts;
    // Stops before lines[4], the second half of the two-line text, which has no time stamp to
    // match.
    for (int i = 0; i < 4; ++i) {
        const auto m = line.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        texts << m.captured(1);
    }
    EXPECT_EQ(texts,
        (QStringList { QStringLiteral("zero"), QStringLiteral("negative"), QStringLiteral("tracing"),
            QStringLiteral("line one") }));
    // A text with its own line breaks is written as it is: only its first line has a time stamp.
    EXPECT_EQ(lines[4], QStringLiteral("line two"));
    EXPECT_TRUE(lines[5].isEmpty());
}

TEST(Log, SizeRuleAtStart)
{
    struct Case {
        std::size_t size;
        bool kept;
    };
    // The limit is 1 MiB: a file of exactly 1048576 bytes is continued, and one byte more makes
    // open() start afresh.
    for (const Case c : { Case { 1048576, true }, Case { 1048577, false }, Case { 10, true } }) {
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "quorvel.log", std::string(c.size, 'x'));
        LogFile log;
        log.open(folderOf(dir));
        log.write(0, QStringLiteral("new"));
        log.close();
        const std::string text = logText(dir);
        if (c.kept) {
            // The old content stays in front and the new line is added after it.
            EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x')) << c.size;
            EXPECT_GT(text.size(), c.size);
        } else {
            // The one new line takes 24 + 3 + 2 = 29 bytes, so anything near 100 would mean that
            // old content survived.
            EXPECT_LT(text.size(), 100u) << c.size;
            EXPECT_EQ(text.find('x'), std::string::npos);
        }
    }
}

TEST(Log, NoDataFolderMeansNoLog)
{
    testsupport::TempDir dir;
    LogFile log;
    log.open(folderOf(dir) + QStringLiteral("missing/"));
    // A folder that does not exist leaves the log closed; open() must not create it, as the last
    // check confirms.
    EXPECT_FALSE(log.isOpen());
    log.write(0, QStringLiteral("nowhere")); // must not throw or crash
    log.open(QString());
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(Log, SecondWriterIsRefused)
{
    testsupport::TempDir dir;
    LogFile first;
    first.open(folderOf(dir));
    LogFile second;
    // Both objects live in one process, so the refusal has to work inside a process as well. POSIX
    // record locks taken with fcntl would not give that.
    second.open(folderOf(dir));
    EXPECT_TRUE(first.isOpen());
    EXPECT_FALSE(second.isOpen());
}

TEST(Log, TwoThreadsNeverInterleaveWithinALine)
{
    testsupport::TempDir dir;
    LogFile log;
    log.open(folderOf(dir));
    // The two threads write long lines at different levels, both within the limit, so 4000 unmixed
    // lines are expected.
    const int perThread = 2000;
    const QString a = QString(300, QLatin1Char('a'));
    const QString b = QString(300, QLatin1Char('b'));
    std::thread t1([&] {
        for (int i = 0; i < perThread; ++i)
            log.write(2, a);
    });
    std::thread t2([&] {
        for (int i = 0; i < perThread; ++i)
            log.write(0, b);
    });
    t1.join();
    t2.join();
    const QStringList lines = QString::fromUtf8(logText(dir)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 * perThread);
    int as = 0, bs = 0;
    for (const QString& l : lines) {
        // Skips the time stamp. What is left must be wholly one thread's text.
        const QString text = l.mid(24);
        if (text == a)
            ++as;
        else if (text == b)
            ++bs;
        else
            FAIL() << "mixed line: " << l.left(80).toStdString();
    }
    EXPECT_EQ(as, perThread);
    EXPECT_EQ(bs, perThread);
}

TEST(Log, MegaLogAndLineBreaks)
{
    testsupport::TempDir dir;
    quorvel::logFile().open(folderOf(dir));
    quorvel::MegaLog(QStringLiteral("trace"));
    quorvel::logFile().close();
    EXPECT_NE(logText(dir).find(" MEGALOG:----:trace\r\n"), std::string::npos);

    // Each "#" becomes a single carriage return, without a line feed, so two in a row give an
    // empty line between.
    EXPECT_EQ(quorvel::ExpandLineBreaks(QStringLiteral("a##b#")), QStringLiteral("a\r\rb\r"));
    EXPECT_EQ(quorvel::ExpandLineBreaks(QStringLiteral("plain")), QStringLiteral("plain"));
}

// A service logs to a stream it keeps (its journal): lines end in LF alone there, and a
// thread may hold back its own tracing lines for a while.
TEST(Log, AStreamAndAThreadsOwnLimit)
{
    testsupport::TempDir dir;
    std::FILE* stream = std::fopen((dir / "stream.log").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    {
        // The inner block destroys the log before the stream is used again below.
        LogFile log;
        log.attach(stream);
        ASSERT_TRUE(log.isOpen());
        log.write(2, QStringLiteral("one"));
        {
            // The number is the first level held back: 2 is dropped and 1 still passes. The limit
            // ends with this block and does not touch the other thread, whose level 2 line is
            // written meanwhile.
            const quorvel::ThreadLogLimit quiet(2);
            log.write(2, QStringLiteral("held back"));
            log.write(1, QStringLiteral("an error"));
            std::thread other([&] { log.write(2, QStringLiteral("another thread")); });
            other.join();
        }
        log.write(2, QStringLiteral("two"));
    }
    // Closing the log leaves the stream to its owner.
    EXPECT_GE(std::fputs("end\n", stream), 0);
    std::fclose(stream);
    const std::string text = testsupport::readFile(dir / "stream.log");
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    QStringList texts;
    // Stamped lines lose their first 24 characters. "end" came from fputs without a stamp and is
    // shorter than that, so it is kept whole.
    for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        texts << (line.size() > 24 ? line.mid(24) : line);
    EXPECT_EQ(texts,
        (QStringList { QStringLiteral("one"), QStringLiteral("an error"), QStringLiteral("another thread"),
            QStringLiteral("two"), QStringLiteral("end") }));
}
