// The pages of the delivered lists as poppler reads them back: the band and the page
// number on every page, the footer with the last rows, the site without its empty parts,
// dates and codes whole, a word without blanks legible, as many rows a page as a peer's
// table holds; and a reader history's records each on one page under the header.
#include "ReportFixtures.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "data/lists/ProcessTypes.h"
#include "data/lists/ReadoutPrograms.h"
#include "ui/mainwindow/Main.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/historiceeprom.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace quorvel::reports;

namespace {

namespace fs = std::filesystem;

const char* const kResultLists[]
    = { "results.lrf", "results_rel.lrf", "PROresults.lrf", "esterilResults.lrf", "cleaningResults.lrf" };

// The fixed time of printing of the fixtures.
const QString kPrinted = QStringLiteral("Print date: 09/03/2024 14:05:09");

fs::path printed(const QString& templateFile, const ReportData& data, const fs::path& folder)
{
    TReport report;
    report.LoadFromFile(QStringLiteral(QUORVEL_APP_DIR "/") + templateFile);
    EXPECT_TRUE(report.PrepareReport(data));
    const fs::path pdf = folder / "list.pdf";
    EXPECT_TRUE(report.ExportPdf(QString::fromStdString(pdf.string())));
    return pdf;
}

int pdfPages(const fs::path& pdf)
{
    const auto info = testsupport::run({ "pdfinfo", pdf.string() });
    EXPECT_EQ(info.exitCode, 0) << info.err;
    static const QRegularExpression pages(QStringLiteral(R"(^Pages:\s+(\d+)$)"), QRegularExpression::MultilineOption);
    const auto match = pages.match(QString::fromStdString(info.out));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Each page's lines as pdftotext -layout reads them, blanks folded, empty ones left out.
std::vector<QStringList> pagesOf(const fs::path& pdf)
{
    std::vector<QStringList> pages;
    const QStringList texts = QString::fromStdString(reporttest::pdfLayoutText(pdf)).split(QLatin1Char('\f'));
    for (qsizetype p = 0; p + 1 < texts.size(); ++p) { // every page ends with a form feed
        QStringList lines;
        for (const QString& line : texts[p].split(QLatin1Char('\n')))
            if (!line.simplified().isEmpty())
                lines << line.simplified();
        pages.push_back(lines);
    }
    return pages;
}

// A fixture's data with some of its answers replaced.
ReportData withAnswers(reporttest::TemplateFixture& fixture, std::map<QString, QString> answers,
    std::function<std::optional<QString>(const QString& name, int record)> records = {})
{
    ReportData data = fixture.data();
    auto current = std::make_shared<int>(0);
    const auto moveTo = data.moveTo;
    data.moveTo = [moveTo, current](int k) {
        *current = k;
        moveTo(k);
    };
    const auto base = data.getValue;
    data.getValue = [base, answers, records, current](const QString& name) -> std::optional<QString> {
        if (const auto it = answers.find(name); it != answers.end())
            return it->second;
        if (records) {
            if (auto value = records(name, *current))
                return value;
        }
        return base(name);
    };
    return data;
}

} // namespace

// Every page of a list of several pages: the band with the title, the print date and "Page
// N of M" (M the pages the PDF has); the last page holds rows of the list and the footer.
TEST(ListPages, EveryPageHasTheBandAndItsNumberAndTheFooterComesWithRows)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    for (const char* file : kResultLists) {
        SCOPED_TRACE(file);
        reporttest::TemplateFixture fixture(QString::fromLatin1(file));
        const fs::path pdf = printed(fixture.templateFile(), fixture.data(), tmp.path());
        const int total = pdfPages(pdf);
        const auto pages = pagesOf(pdf);
        ASSERT_GE(total, 2);
        ASSERT_EQ(static_cast<int>(pages.size()), total);
        const QString title = *fixture.value(QStringLiteral("APP_TITLE"), 0);
        for (int p = 0; p < total; ++p) {
            ASSERT_FALSE(pages[p].isEmpty()) << "page " << p + 1;
            const QString& band = pages[p].front();
            EXPECT_TRUE(band.startsWith(title)) << band.toStdString();
            EXPECT_TRUE(band.endsWith(kPrinted + QStringLiteral(" - Page %1 of %2").arg(p + 1).arg(total)))
                << band.toStdString();
        }
        // The footer's print date and signature lines below the last page's rows.
        const QStringList& last = pages.back();
        const qsizetype footer = last.indexOf(kPrinted);
        ASSERT_GT(footer, 0);
        EXPECT_TRUE(last.back().contains(*fixture.value(QStringLiteral("SIGNATURE"), 0)));
        static const QRegularExpression recordDate(QStringLiteral(R"(\b0[1-5]/03/2024\b)"));
        EXPECT_TRUE(last.mid(1, footer - 1).join(QLatin1Char('\n')).contains(recordDate))
            << last.join(QLatin1Char('\n')).toStdString();
    }
}

// The band names the site by its parts that are set, with a separator only between two.
TEST(ListPages, TheSiteLeavesOutAnEmptyPartWithItsSeparator)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    const struct {
        const char* company;
        const char* department;
        const char* sector;
        const char* site;
    } cases[] = {
        { "Hospital Central", "Sterilization", "Sector B", "Hospital Central - Sterilization - Sector B" },
        { "Hospital Central", "", "", "Hospital Central" },
        { "Hospital Central", "", "Sector B", "Hospital Central - Sector B" },
        { "", "Sterilization", "Sector B", "Sterilization - Sector B" },
        { "", "", "Sector B", "Sector B" },
        { "", "", "", "" },
    };
    const std::map<std::string, const char*> labels
        = { { "esterilResults.lrf", "IQ_LABEL" }, { "cleaningResults.lrf", "IL_LABEL" } };
    for (const char* file : kResultLists) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file) + ": " + c.site);
            reporttest::TemplateFixture fixture(QString::fromLatin1(file), 1);
            const ReportData data = withAnswers(fixture,
                { { QStringLiteral("COMPANY"), QString::fromUtf8(c.company) },
                    { QStringLiteral("DEPARTMENT"), QString::fromUtf8(c.department) },
                    { QStringLiteral("SECTOR"), QString::fromUtf8(c.sector) } });
            const auto pages = pagesOf(printed(fixture.templateFile(), data, tmp.path()));
            ASSERT_EQ(pages.size(), 1U);
            // The title (with the kind of indicators where the list has one), the site, the
            // print date and the page.
            QString title = *fixture.value(QStringLiteral("APP_TITLE"), 0);
            if (const auto label = labels.find(file); label != labels.end())
                title += QStringLiteral(" - ") + *fixture.value(QString::fromLatin1(label->second), 0);
            const QString site = QString::fromUtf8(c.site);
            EXPECT_EQ(pages.front().front(),
                title + (site.isEmpty() ? QString() : QLatin1Char(' ') + site) + QLatin1Char(' ') + kPrinted
                    + QStringLiteral(" - Page 1 of 1"));
        }
    }
}

// A date and time, a number or a code never wraps: every one of every record stands whole
// on one line of the page.
TEST(ListPages, DatesNumbersAndCodesStandWholeOnOneLine)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    const struct {
        const char* file;
        std::vector<const char*> fields;
    } cases[] = {
        { "results.lrf",
            { R"(DataModule1.qryResults."Start_time")", R"(DataModule1.qryResults."Finish_time")",
                R"(DataModule1.qryResults."Serial")", R"(DataModule1.qryResults."Batch")",
                R"(DataModule1.qryResults."Product_code")", R"(DataModule1.qryResults."Steril_serial")" } },
        { "esterilResults.lrf",
            { R"(DataModule1.qryIndQuimicosResults."Date")", R"(DataModule1.qryIndQuimicosResults."ProductionDate")",
                R"(DataModule1.qryIndQuimicosResults."ExpirationDate")",
                R"(DataModule1.qryIndQuimicosResults."Batch")" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        reporttest::TemplateFixture fixture(QString::fromLatin1(c.file));
        const auto pages = pagesOf(printed(fixture.templateFile(), fixture.data(), tmp.path()));
        QStringList lines;
        for (const QStringList& page : pages)
            lines += page;
        const QString text = lines.join(QLatin1Char('\n'));
        for (const char* field : c.fields) {
            for (int k = 0; k < fixture.records(); ++k) {
                const QString value = fixture.value(QString::fromLatin1(field), k).value_or(QString());
                if (value.isEmpty())
                    continue;
                EXPECT_TRUE(text.contains(value)) << field << " of record " << k << ": " << value.toStdString();
            }
        }
    }
}

// pdftotext's words with their boxes, in points.
struct Word {
    QString text;
    qreal top = 0;
    qreal height = 0;
};

std::vector<std::vector<Word>> wordsOf(const fs::path& pdf)
{
    const auto result = testsupport::run({ "pdftotext", "-bbox", pdf.string(), "-" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::vector<Word>> pages;
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page |<word xMin="[-0-9.]+" yMin="([-0-9.]+)" xMax="[-0-9.]+" yMax="([-0-9.]+)">([^<]*)</word>)re"));
    for (auto it = tag.globalMatch(QString::fromStdString(result.out)); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QStringLiteral("<page"))) {
            pages.emplace_back();
            continue;
        }
        if (!pages.empty())
            pages.back().push_back(
                { m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble() - m.captured(1).toDouble() });
    }
    return pages;
}

// A note of 10 kB without a blank breaks inside its column: all of it printed, at the size
// of the list's other texts; the list keeps the size of the rest and their rows.
TEST(ListPages, AWordWithoutBlanksPrintsLegiblyAndLeavesTheOtherRowsAsTheyAre)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    const QString word = QStringLiteral("Q") + QString(10239, QLatin1Char('z'));
    const QString observations = QStringLiteral(R"(DataModule1.qryResults."Observations")");
    const auto print = [&](bool withWord) {
        reporttest::TemplateFixture fixture(QStringLiteral("results.lrf"), 6);
        const ReportData data = withAnswers(fixture, {}, [&](const QString& name, int k) -> std::optional<QString> {
            if (name == observations)
                return withWord && k == 2 ? word : QStringLiteral("ok");
            return std::nullopt;
        });
        return wordsOf(printed(fixture.templateFile(), data, tmp.path()));
    };
    const auto plain = print(false);
    const auto with = print(true);
    ASSERT_EQ(plain.size(), 1U);
    ASSERT_GT(with.size(), 1U);
    // The sizes of every text but the note's, as its words' boxes give them, by text (a text
    // may stand in the band, in the table and in the footer).
    const auto heights = [](const std::vector<Word>& words) {
        std::map<QString, std::set<qint64>> out;
        for (const Word& w : words)
            if (!w.text.contains(QLatin1String("zzz")))
                out[w.text].insert(qRound64(w.height * 100));
        return out;
    };
    const auto before = heights(plain.front());
    const auto after = heights(with.front());
    int compared = 0;
    for (const auto& [text, sizes] : after) {
        if (const auto it = before.find(text); it != before.end()) {
            for (const qint64 size : sizes)
                EXPECT_TRUE(it->second.count(size)) << text.toStdString() << " at " << size / 100.0;
            ++compared;
        }
    }
    EXPECT_GT(compared, 50);
    // The rows above it stand where they stood.
    qreal firstOk = -1;
    qreal firstOkBefore = -1;
    for (const Word& w : with.front())
        if (w.text == u"ok" && firstOk < 0)
            firstOk = w.top;
    for (const Word& w : plain.front())
        if (w.text == u"ok" && firstOkBefore < 0)
            firstOkBefore = w.top;
    EXPECT_NEAR(firstOk, firstOkBefore, 0.01);
    // All of the note, in pieces of the list's own size.
    qsizetype characters = 0;
    ASSERT_EQ(before.at(QStringLiteral("ok")).size(), 1U);
    const qreal size = static_cast<qreal>(*before.at(QStringLiteral("ok")).begin()) / 100;
    for (const auto& page : with)
        for (const Word& w : page)
            if (w.text.contains(QLatin1String("zz"))) {
                characters += w.text.size();
                EXPECT_NEAR(w.height, size, 0.01);
            }
    EXPECT_EQ(characters, word.size());
}

namespace {

// The texts of a year's list at a small scale: the station's columns and kind of values,
// with the station's own process names (the list its main window fills at start) and
// incubation programs, its longest among them, and cycle parameters as the site types them.
std::function<std::optional<QString>(const QString& name, int record)> stationYearValues()
{
    quorvel::ui::FillProcessList();
    QStringList processes;
    for (const quorvel::TProcessType& type : quorvel::ProcessList().Items())
        processes << type.Name;
    quorvel::ProcessList().Clear();
    QStringList programs;
    for (const std::uint8_t code : { 1, 2, 3, 4, 5, 6, 7, 8, 14 })
        programs << quorvel::IncubationProgramText(code);
    const QStringList conditions
        = { QStringLiteral("134 C / 4 min"), QStringLiteral("121 C / 20 min"), QStringLiteral("134 C / 18 min") };
    const QStringList brands
        = { QStringLiteral("Vireo"), QStringLiteral("Attestix"), QStringLiteral("Sporal"), QStringLiteral("Bionix") };
    return [=](const QString& name, int k) -> std::optional<QString> {
        static const QRegularExpression field(QStringLiteral(R"re(^DataModule1\.qryResults\."(\w+)"$)re"));
        const auto m = field.match(name);
        if (!m.hasMatch())
            return std::nullopt;
        const QString f = m.captured(1);
        const int minute = k * 5;
        const auto time = [](int minutes) {
            return QStringLiteral("%1 Jun 2016 %2:%3:37")
                .arg(1 + minutes / 1440)
                .arg(minutes / 60 % 24, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0'));
        };
        const std::map<QString, QString> values = {
            { QStringLiteral("TicketId"), QString::number(70000 + k) },
            { QStringLiteral("Slot"), QString::number(1 + k % 12) },
            { QStringLiteral("Start_time"), time(minute) },
            { QStringLiteral("Finish_time"), time(minute + 180) },
            { QStringLiteral("Serial"), QString::number(101 + k % 4) },
            { QStringLiteral("Lote"), QStringLiteral("QX3676WL%1").arg(k % 8, 4, 10, QLatin1Char('0')) },
            { QStringLiteral("Mode"), programs[k % programs.size()] },
            { QStringLiteral("Operator"), QStringLiteral("operator%1").arg(k * 7 % 10) },
            { QStringLiteral("Brand"), brands[k % 4] },
            { QStringLiteral("Product_code"), QStringLiteral("KF4%1").arg(k % 4) },
            { QStringLiteral("Batch"), QStringLiteral("B%1").arg(1000 + k / 700) },
            { QStringLiteral("Process"), processes[k % processes.size()] },
            { QStringLiteral("DValue"), QStringLiteral("%1").arg(2 + k % 7 * 0.25, 0, 'f', 3) },
            { QStringLiteral("Result"), k % 5 ? QStringLiteral("Negative") : QStringLiteral("Positive") },
            { QStringLiteral("Visual_result"), k % 3 ? QStringLiteral("---") : QStringLiteral("Positive") },
            { QStringLiteral("SCBI_status"), QStringLiteral("Exposed") },
            { QStringLiteral("SP_risk"), k % 3 ? QStringLiteral("N/A") : QStringLiteral("High") },
            { QStringLiteral("Avg_temp"), QStringLiteral("60.%1").arg(k % 10) },
            { QStringLiteral("Book"), QString::number(9 + k / 300) },
            { QStringLiteral("Sheet"), QString::number(32 + k / 40) },
            { QStringLiteral("Cycle"), QString::number(520 + k / 20) },
            { QStringLiteral("Sterilizer"), k % 2 ? QStringLiteral("Thermex") : QStringLiteral("Autoclavia") },
            { QStringLiteral("Steril_serial"), QStringLiteral("S-%1").arg(10 + k % 8) },
            { QStringLiteral("Group_ID"), QStringLiteral("ThermexS-%1").arg(10 + k % 8) },
            { QStringLiteral("Load_number"), QStringLiteral("L%1").arg(k % 9) },
            { QStringLiteral("Prog_number"), QStringLiteral("P%1").arg(k % 5) },
            { QStringLiteral("Conditions"), conditions[k % conditions.size()] },
            { QStringLiteral("Observations"), k % 10 ? QString() : QStringLiteral("observation %1").arg(k % 1000) },
            { QStringLiteral("Changes"), QString() },
        };
        const auto it = values.find(f);
        return it == values.end() ? std::optional(QString()) : std::optional(it->second);
    };
}

} // namespace

// A year's list, at a small scale, of the station's own texts: every row on one line of its
// page, as many on each full page, and no more pages than the same texts take in a platypus
// Table of Debian's python3-reportlab with its head row repeated on every page, at the
// list's font size, padding and rules.
TEST(ListPages, AListOfTheStationsTextsPrintsARowALineAndNoMorePagesThanThePeer)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    const int rows = 600;
    const auto yearValue = stationYearValues();
    reporttest::TemplateFixture fixture(QStringLiteral("results.lrf"), rows);
    const ReportData data = withAnswers(fixture, {}, yearValue);
    const fs::path pdf = printed(fixture.templateFile(), data, tmp.path());
    const int ours = pdfPages(pdf);

    // Each row's line (it begins with the row's ticket number) holds all of its texts but
    // the note, whole; rows a page.
    const auto pages = pagesOf(pdf);
    ASSERT_EQ(static_cast<int>(pages.size()), ours);
    std::vector<int> rowsOnPage;
    int seen = 0;
    for (const QStringList& page : pages) {
        int count = 0;
        for (const QString& line : page) {
            static const QRegularExpression row(QStringLiteral(R"(^7(\d{4}) )"));
            const auto m = row.match(line);
            if (!m.hasMatch())
                continue;
            const int k = m.captured(1).toInt();
            EXPECT_EQ(k, seen) << "rows out of order";
            seen = k + 1;
            ++count;
            for (const char* field : { "Start_time", "Finish_time", "Lote", "Mode", "Operator", "Process", "DValue",
                     "Sterilizer", "Group_ID", "Conditions" }) {
                const QString value
                    = yearValue(QStringLiteral(R"(DataModule1.qryResults."%1")").arg(QLatin1String(field)), k)
                          .value_or(QString());
                EXPECT_TRUE(line.contains(value))
                    << field << " of row " << k << " not whole on its line: " << line.toStdString();
            }
        }
        rowsOnPage.push_back(count);
    }
    EXPECT_EQ(seen, rows);
    ASSERT_GE(rowsOnPage.size(), 3U);
    for (std::size_t p = 1; p + 1 < rowsOnPage.size(); ++p)
        EXPECT_EQ(rowsOnPage[p], rowsOnPage[0]) << "page " << p + 1;

    // The same captions and cells, one row a line.
    const QString text = QString::fromStdString(
        testsupport::readFile(fs::path(QUORVEL_APP_DIR) / fixture.templateFile().toStdString()));
    static const QRegularExpression head(QStringLiteral(R"(<th>\[([^\]]+)\]</th>)"));
    static const QRegularExpression cell(QStringLiteral(R"(<td>\[([^\]]+)\]</td>)"));
    QStringList captions;
    for (auto it = head.globalMatch(text); it.hasNext();)
        captions << fixture.value(it.next().captured(1), 0).value_or(QString());
    QStringList cells;
    for (auto it = cell.globalMatch(text); it.hasNext();)
        cells << it.next().captured(1);
    ASSERT_EQ(cells.size(), 28);
    std::string tsv = captions.join(QLatin1Char('\t')).toStdString() + "\n";
    for (int k = 0; k < rows; ++k) {
        QStringList line;
        for (const QString& name : cells)
            line << yearValue(name, k).value_or(QString());
        tsv += line.join(QLatin1Char('\t')).toStdString() + "\n";
    }
    testsupport::writeFile(tmp / "rows.tsv", tsv);
    const auto peer = testsupport::run(
        { "/usr/bin/python3", QUORVEL_SOURCE_DIR "/bench/reports/peer_table.py", (tmp / "rows.tsv").string(),
            (tmp / "peer.pdf").string(), "--font-size=7", "--padding=0,0.75", "--rule=0.375" });
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    const int theirs = pdfPages(tmp / "peer.pdf");
    ASSERT_GT(theirs, 3) << peer.out;
    EXPECT_LE(ours, theirs) << "the peer: " << peer.out;
    EXPECT_GE(rowsOnPage[0], rows / theirs) << "the peer: " << peer.out;
}

// The reader's history: each checked record's block on one page, whatever the number of
// them moves the page's end to, and the header above every page.
TEST(HistoryPages, ARecordNeverSplitsAndEveryPageHasTheHeader)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    for (int checked = 1; checked <= 10; ++checked) {
        SCOPED_TRACE(checked);
        reporttest::TemplateFixture fixture(QStringLiteral("historiceeprom.lrf"));
        ReportData data = fixture.data();
        data.visibleObjects = HistoricVisibleObjects(checked);
        const auto pages = pagesOf(printed(fixture.templateFile(), data, tmp.path()));
        ASSERT_FALSE(pages.empty());
        const QString header = *fixture.value(QStringLiteral("HISTORIC_REPORT"), 0);
        std::map<QString, std::set<std::size_t>> pagesOfTicket;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            EXPECT_TRUE(pages[p].front().startsWith(header)) << "page " << p + 1;
            for (const QString& line : pages[p]) {
                static const QRegularExpression ticket(QStringLiteral(R"((ticket|Id:) (9\d\d\d)\b)"));
                for (auto it = ticket.globalMatch(line); it.hasNext();)
                    pagesOfTicket[it.next().captured(2)].insert(p);
                static const QRegularExpression tube(QStringLiteral(R"(^Tube: (\d+)\b)"));
                if (const auto m = tube.match(line); m.hasMatch())
                    pagesOfTicket[QString::number(9000 + m.captured(1).toInt())].insert(p);
            }
        }
        EXPECT_EQ(static_cast<int>(pagesOfTicket.size()), checked);
        for (const auto& [ticket, on] : pagesOfTicket)
            EXPECT_EQ(on.size(), 1U) << "ticket " << ticket.toStdString() << " split";
        if (checked == 10) {
            EXPECT_GE(pages.size(), 2U);
        }
    }
}
