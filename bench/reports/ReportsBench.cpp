// What reads a year or a month of a busy site's results (--results=N; a year of results
// at 100,000, a decade at 1,000,000), which must take as long at ten years as at one:
// the control charts of one washer over a year, the risk score of every cycle of one
// sterilizer over a year, and a month's results list printed to PDF (at most 30 times the
// plain step of its rows). Each comes with a plain reference of the same run, the library
// stepping a fixed range of rows. The month's print is also watched from the station's
// event loop (its worst gap) and for the memory it adds, beside a year's print, the year's
// pages against a peer library's table of the same texts, rows of 10 kB notes without a
// blank (12 and 100: the time a row alike), a preview of 200 pages (its first page), the
// memory that a month's and a year's preview add, and the station's first print (what its
// window's thread does for it; run each of those alone, --benchmark_filter=BM_FirstPrint...).
#include "BenchData.h"
#include "StationList.h"

#include "data/base/DateTimeUtil.h"
#include "data/datamodule.h"
#include "data/store/SiteSettings.h"
#include "ui/charts/IQAS.h"
#include "ui/charts/spr.h"
#include "ui/common/Dialogs.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/ReportPrinting.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace quorvel;

namespace {

int g_results = 100000;

// The bench's site, whose administrator keeps the full level of required fields (3) in
// its options: its lists print through "results.lrf", read as the station reads them.
struct Site {
    Site()
    {
        if (module->GetConfigValue(QStringLiteral("Nivel")) != u"3") {
            module->SetConfigValue(QStringLiteral("Nivel"), QStringLiteral("3"));
            LoadSiteSettings(*module);
        }
    }
    std::unique_ptr<TDataModule1> module = benchdata::OpenSite(g_results);
};

Site& site()
{
    static Site s;
    return s;
}

double day(int year, int month, int d)
{
    return EncodeDateTime(year, month, d);
}

// The reference: the library stepping the rows of June 2016 by their rowids, a fixed range
// whatever the size, each cell read as the sqlcipher tool reads it.
QByteArray plainMonthSql()
{
    const auto first = static_cast<qint64>((day(2016, 6, 1) - day(2016, 1, 1)) * benchdata::kResultsPerDay);
    const auto last = static_cast<qint64>((day(2016, 7, 1) - day(2016, 1, 1)) * benchdata::kResultsPerDay);
    return "SELECT * FROM RESULTS WHERE rowid BETWEEN " + QByteArray::number(first) + " AND "
        + QByteArray::number(last);
}

double plainMonthStepSeconds()
{
    TDataModule1& module = *site().module;
    auto lock = module.Lock();
    QElapsedTimer clock;
    clock.start();
    benchmark::DoNotOptimize(benchdata::StepEveryCell(module.db1().handle(), plainMonthSql()));
    return clock.nsecsElapsed() / 1e9;
}

void BM_PlainMonthStep(benchmark::State& state)
{
    TDataModule1& module = *site().module;
    auto lock = module.Lock();
    const QByteArray sql = plainMonthSql();
    for (auto _ : state)
        benchmark::DoNotOptimize(benchdata::StepEveryCell(module.db1().handle(), sql));
}
BENCHMARK(BM_PlainMonthStep)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.2);

// The four control charts of washer W-0 (group G0) over 2016, as the window computes and
// draws them: the period's readings, the limits, the rules.
void BM_ControlChartsYear(benchmark::State& state)
{
    TDataModule1& module = *site().module;
    qsizetype readings = 0;
    for (auto _ : state) {
        module.LoadIqasPeriodData(
            QStringLiteral("W-0"), QStringLiteral("Lavamat"), day(2016, 1, 1), day(2017, 1, 1), QStringLiteral("G0"));
        const RowSet& rows = module.qryTmp.rows();
        QList<long double> values;
        const int level = rows.columnIndex(u"Protein_level");
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            values << ui::IqasReadingValue(rows.value(r, level));
        readings = values.size();
        for (const ui::IqasChart& chart : { ui::CalculateIchart(values), ui::CalculateMRchart(values),
                 ui::CalculateXBARchart(values, 5), ui::CalculateRchart(values, 5) })
            benchmark::DoNotOptimize(ui::IqasDraw(chart));
    }
    state.counters["readings"] = static_cast<double>(readings);
}
BENCHMARK(BM_ControlChartsYear)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.2);

// The risk score of every cycle of sterilizer S-00 (Steamy) in 2016, as the compute window
// scores one: the cycle's indicators of its day, then the score.
void BM_RiskScoreYear(benchmark::State& state)
{
    TDataModule1& module = *site().module;
    // Four results a cycle, twenty sterilizers: S-00's cycle c holds results 80 (c - 1) on.
    std::vector<ui::SprSelection> cycles;
    for (int cycle = 1;; ++cycle) {
        const double start = JulianDayToDateTime(benchdata::StartOf(80LL * (cycle - 1)));
        if (start >= day(2017, 1, 1))
            break;
        cycles.push_back({ start, cycle, benchdata::SterilizerBrand(0), benchdata::SterilizerSerial(0),
            benchdata::SterilizerBrand(0) + benchdata::SterilizerSerial(0), std::nullopt });
    }
    qint64 samples = 0;
    for (auto _ : state) {
        samples = 0;
        for (const ui::SprSelection& selection : cycles) {
            const ui::SprComputation score = ui::ComputeSprScore(ui::LoadSprSamples(module, selection), 1);
            samples += score.count;
            benchmark::DoNotOptimize(score.score);
        }
    }
    state.counters["cycles"] = static_cast<double>(cycles.size());
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_RiskScoreYear)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.2);

// The risk-score chart of S-00: every scored cycle it ever had, so it grows with the
// sterilizer's history (not a year); read through the sterilizer's index, not the table.
void BM_RiskScoreHistory(benchmark::State& state)
{
    TDataModule1& module = *site().module;
    qsizetype cycles = 0;
    for (auto _ : state) {
        module.LoadSprPerformance(benchdata::SterilizerBrand(0), benchdata::SterilizerSerial(0));
        cycles = module.qrySPR_PerfData.rows().rowCount();
    }
    state.counters["cycles"] = static_cast<double>(cycles);
}
BENCHMARK(BM_RiskScoreHistory)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.2);

// The sterilizers the results name, which the risk-score chart window lists when it opens:
// read from their own index, not from the table, though over every result.
void BM_SterilizerList(benchmark::State& state)
{
    TDataModule1& module = *site().module;
    qsizetype sterilizers = 0;
    for (auto _ : state) {
        module.LoadSterilizers();
        sterilizers = module.qrySterilizers.rows().rowCount();
    }
    state.counters["sterilizers"] = static_cast<double>(sterilizers);
}
BENCHMARK(BM_SterilizerList)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.2);

// The results tab's list of a period (its rows selected by start time).
ResultSelection periodOf(double first, double last)
{
    ResultSelection period;
    period.conditions = {
        { QStringLiteral("Start_time"), Condition::Op::GreaterOrEqual, DateTimeToJulianDay(first) },
        { QStringLiteral("Start_time"), Condition::Op::LessOrEqual, DateTimeToJulianDay(last) },
    };
    return period;
}

ResultSelection june()
{
    return periodOf(day(2016, 6, 1), EncodeDateTime(2016, 6, 30, 23, 59, 59));
}

ResultSelection year2016()
{
    return periodOf(day(2016, 1, 1), EncodeDateTime(2016, 12, 31, 23, 59, 59));
}

// The file dialog of "Print results to PDF", answered with the bench's file.
class BenchDialogs final : public ui::Dialogs {
public:
    int message(QWidget*, ui::MsgIcon, const QString&, const QString&, int buttons) override
    {
        return (buttons & ui::MsgYes) ? ui::MsgYes : ui::MsgOk;
    }
    QString saveFileName(QWidget*, const ui::SaveFileRequest&) override { return file; }
    void showException(QWidget*, const QString& text) override { std::cerr << text.toStdString() << "\n"; }
    QString file;
};

// The station's event loop while something runs in it, watched by a timer every 20 ms:
// the timer's worst lateness is the longest the loop stood.
struct LoopWatch {
    QElapsedTimer sinceTick;
    QTimer timer;
    double worstLatenessMs = 0;

    LoopWatch()
    {
        timer.setInterval(20);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worstLatenessMs = std::max(worstLatenessMs, sinceTick.nsecsElapsed() / 1e6 - 20);
            sinceTick.restart();
        });
        sinceTick.start();
        timer.start();
    }
    // Runs the loop until `done` holds.
    void runUntil(const std::function<bool()>& done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A loop that stood until the end was late all that time.
        worstLatenessMs = std::max(worstLatenessMs, sinceTick.nsecsElapsed() / 1e6 - 20);
        timer.stop();
    }
};

// The pages of a PDF file, as poppler's pdfinfo counts them.
int pdfPages(const QString& pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), { pdf });
    info.waitForFinished(60000);
    static const QRegularExpression pages(QStringLiteral(R"(^Pages:\s+(\d+)$)"), QRegularExpression::MultilineOption);
    const auto match = pages.match(QString::fromUtf8(info.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// "Print results to PDF" of the results tab over `selection`, to the file `pdf`, as the
// station runs it: from its event loop, which a timer every 20 ms watches meanwhile.
struct StationPrint {
    bool written = false;
    double seconds = 0;
    double worstLatenessMs = 0;
    double peakAddedMB = 0; // the peak resident memory above the one before
    qsizetype rows = 0;
};

StationPrint printInStation(const ResultSelection& selection, const QString& pdf)
{
    stationlist::ResultsTab tab(selection);
    StationPrint run;
    run.rows = tab.rows();
    BenchDialogs dialogs;
    dialogs.file = pdf;
    ui::setDialogs(&dialogs);
    QFile::remove(pdf);
    benchdata::ResetPeakResident();
    const std::int64_t before = benchdata::ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    LoopWatch watch;
    bool started = false;
    QTimer::singleShot(0, [&] {
        tab.print(true);
        started = true;
    });
    watch.runUntil([&started] { return started && reports::ReportsRunning() == 0; });
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.worstLatenessMs = watch.worstLatenessMs;
    run.peakAddedMB = static_cast<double>(benchdata::PeakResidentBytes() - before) / (1024 * 1024);
    run.written = QFile::exists(pdf);
    ui::setDialogs(nullptr);
    return run;
}

// `selection` printed to the PDF file `name` as many times as the state asks, with what
// the last print took and made.
void printToPdf(benchmark::State& state, const ResultSelection& selection, const char* name)
{
    QTemporaryDir out;
    const QString pdf = out.filePath(QLatin1String(name));
    StationPrint run;
    for (auto _ : state) {
        run = printInStation(selection, pdf);
        if (!run.written)
            state.SkipWithError("no PDF was written");
    }
    state.counters["rows"] = static_cast<double>(run.rows);
    state.counters["pdfKB"] = static_cast<double>(QFile(pdf).size()) / 1024;
    state.counters["pages"] = pdfPages(pdf);
    state.counters["worstGapMs"] = run.worstLatenessMs;
    state.counters["peakAddedMB"] = run.peakAddedMB;
}

// The station's first print after it started (run it alone, the first print of the process):
// what the window's thread does for it, the command itself and the worst lateness of its
// 20-ms timer until the PDF is written or the preview shows its first page. The station has
// drawn its window's text before, as the bench does here.
void firstPrint(benchmark::State& state, const ResultSelection& selection, bool pdf)
{
    QWidget window;
    window.resize(400, 300);
    (void)window.grab();
    stationlist::ResultsTab tab(selection);
    QTemporaryDir out;
    BenchDialogs dialogs;
    dialogs.file = out.filePath(QStringLiteral("first.pdf"));
    ui::setDialogs(&dialogs);
    double worst = 0;
    double startMs = 0;
    for (auto _ : state) {
        LoopWatch watch;
        bool started = false;
        QElapsedTimer clock;
        QTimer::singleShot(0, [&] {
            clock.start();
            tab.print(pdf);
            startMs = clock.nsecsElapsed() / 1e6;
            started = true;
        });
        reports::TReportPreview* preview = nullptr;
        watch.runUntil([&] {
            if (!started)
                return false;
            if (pdf)
                return reports::ReportsRunning() == 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<reports::TReportPreview*>(w))
                    preview = p;
            return preview && preview->pages()->count() > 0;
        });
        worst = watch.worstLatenessMs;
        delete preview;
    }
    ui::setDialogs(nullptr);
    state.counters["worstGapMs"] = worst;
    state.counters["commandMs"] = startMs;
}

void BM_FirstPrintPdfMonth(benchmark::State& state)
{
    firstPrint(state, june(), true);
}
BENCHMARK(BM_FirstPrintPdfMonth)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstPrintPdfYear(benchmark::State& state)
{
    firstPrint(state, year2016(), true);
}
BENCHMARK(BM_FirstPrintPdfYear)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstPrintPreviewYear(benchmark::State& state)
{
    firstPrint(state, year2016(), false);
}
BENCHMARK(BM_FirstPrintPreviewYear)->Unit(benchmark::kMillisecond)->Iterations(1);

// June 2016 in the results tab, printed to a PDF file: at most 30 times the plain step of
// its rows (measured here beside it, the best of five).
void BM_MonthReportPdf(benchmark::State& state)
{
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("june.pdf"));
    double best = 0;
    StationPrint run;
    for (auto _ : state) {
        run = printInStation(june(), pdf);
        if (!run.written)
            state.SkipWithError("no PDF was written");
        best = best == 0 ? run.seconds : std::min(best, run.seconds);
    }
    double step = 0;
    for (int i = 0; i < 5; ++i) {
        const double s = plainMonthStepSeconds();
        step = i == 0 ? s : std::min(step, s);
    }
    const double times = step > 0 ? best / step : 0;
    state.counters["rows"] = static_cast<double>(run.rows);
    state.counters["pdfKB"] = static_cast<double>(QFile(pdf).size()) / 1024;
    state.counters["stepMs"] = step * 1000;
    state.counters["timesStep"] = times;
    if (times > 30) {
        std::cerr << "BM_MonthReportPdf: the month's PDF took " << best << " s, " << times
                  << " times the plain step of its rows (" << step * 1000 << " ms)\n";
        state.SkipWithError("the month's PDF takes more than 30 times its rows' step");
    }
}
BENCHMARK(BM_MonthReportPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same print once more, alone: the worst lateness of the station's 20-ms timer while
// June prints, and the memory printing adds.
void BM_MonthReportEventLoop(benchmark::State& state)
{
    printToPdf(state, june(), "june.pdf");
}
BENCHMARK(BM_MonthReportEventLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole of 2016 (about 100,000 results at the default size) printed to PDF: it must
// complete, and the memory it adds stay near the month's.
void BM_YearReportPdf(benchmark::State& state)
{
    printToPdf(state, year2016(), "2016.pdf");
}
BENCHMARK(BM_YearReportPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the station's print command fills a list's report with (its data, as the preview
// takes it; the command keeps none once it has handed it on).
reports::ReportData stationListData(const ResultSelection& selection)
{
    stationlist::ResultsTab tab(selection);
    reports::ReportData data;
    reports::setPreviewFunction([&data](QWidget*, const reports::TReport& report) { data = report.data(); });
    tab.print(false);
    reports::setPreviewFunction({});
    return data;
}

// The texts a list's report printed, as the peer reads them: its captions, then a row a line,
// tab-separated (its rows of changes left out: the year has none).
bool writeListTexts(const reports::ReportData& data, const QString& file)
{
    QFile tpl(QStringLiteral(QUORVEL_APP_DIR "/results.lrf"));
    QFile out(file);
    if (!tpl.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    const QString text = QString::fromUtf8(tpl.readAll());
    static const QRegularExpression th(QStringLiteral(R"(<th>\[([^\]]+)\]</th>)"));
    static const QRegularExpression td(QStringLiteral(R"(<td>\[([^\]]+)\]</td>)"));
    QStringList heads;
    QStringList cells;
    for (auto it = th.globalMatch(text); it.hasNext();)
        heads << it.next().captured(1);
    for (auto it = td.globalMatch(text); it.hasNext();)
        cells << it.next().captured(1);
    const int records = data.countRecords ? data.countRecords() : data.recordCount;
    const auto line = [&](const QStringList& names) {
        QStringList values;
        for (const QString& name : names)
            values << reports::PlaceholderValue(name, data);
        out.write((values.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
    };
    line(heads);
    for (int k = 0; k < records; ++k) {
        data.moveTo(k);
        line(cells);
    }
    return true;
}

// A period of the results tab printed to PDF (`name`.pdf), against the same texts in the
// peer's table (bench/reports/peer_table.py: a platypus Table of Debian's python3-reportlab
// with its head row on every page, at the list's font size, padding and rules): the list
// must fit at least as many rows a page, and where `timeShare` is set take at most that
// share of the time the peer takes. With QUORVEL_BENCH_KEEP set to a folder, both PDFs stay
// there.
void listAgainstPeer(
    benchmark::State& state, const ResultSelection& selection, const QString& name, double timeShare = 0)
{
    QTemporaryDir out;
    const QByteArray keep = qgetenv("QUORVEL_BENCH_KEEP");
    const QString folder = keep.isEmpty() ? out.path() : QString::fromLocal8Bit(keep);
    const QString ours = folder + QLatin1Char('/') + name + QStringLiteral(".pdf");
    const QString peer = folder + QLatin1Char('/') + name + QStringLiteral("-peer.pdf");
    const QString texts = out.filePath(name + QStringLiteral(".tsv"));
    StationPrint run;
    QString peerSays;
    for (auto _ : state) {
        run = printInStation(selection, ours);
        state.PauseTiming();
        if (!run.written || !writeListTexts(stationListData(selection), texts)) {
            state.SkipWithError("no PDF or texts were written");
            break;
        }
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(QUORVEL_SOURCE_DIR "/bench/reports/peer_table.py"), texts, peer,
                QStringLiteral("--font-size=7"), QStringLiteral("--padding=0,0.75"), QStringLiteral("--rule=0.375") });
        python.waitForFinished(-1);
        peerSays = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
        state.ResumeTiming();
    }
    static const QRegularExpression peerSeconds(QStringLiteral(R"(seconds=([\d.]+))"));
    const double theirSeconds = peerSeconds.match(peerSays).captured(1).toDouble();
    const int ourPages = pdfPages(ours);
    const int peerPages = pdfPages(peer);
    state.counters["rows"] = static_cast<double>(run.rows);
    state.counters["pages"] = ourPages;
    state.counters["peerPages"] = peerPages;
    state.counters["rowsPerPage"] = ourPages > 0 ? static_cast<double>(run.rows) / ourPages : 0;
    state.counters["peerRowsPerPage"] = peerPages > 0 ? static_cast<double>(run.rows) / peerPages : 0;
    state.counters["seconds"] = run.seconds;
    state.counters["peerSeconds"] = theirSeconds;
    state.counters["toPeer"] = theirSeconds > 0 ? run.seconds / theirSeconds : 0;
    std::cerr << "listAgainstPeer " << name.toStdString() << ": " << run.rows << " rows, " << ourPages << " pages in "
              << run.seconds << " s; the peer: " << peerSays.toStdString() << "\n";
    if (ourPages <= 0 || peerPages <= 0 || theirSeconds <= 0)
        state.SkipWithError("a PDF could not be read (is python3-reportlab installed?)");
    else if (ourPages > peerPages)
        state.SkipWithError("the list takes more pages than the peer's table");
    else if (timeShare > 0 && run.seconds > timeShare * theirSeconds)
        state.SkipWithError("the list takes more than its share of the peer's time");
}

// The whole of 2016 (100,000 results at the default size), and June 2016 (8,220), which
// takes at most a quarter of the peer's time.
void BM_YearListAgainstPeer(benchmark::State& state)
{
    listAgainstPeer(state, year2016(), QStringLiteral("2016"));
}
BENCHMARK(BM_YearListAgainstPeer)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MonthListAgainstPeer(benchmark::State& state)
{
    listAgainstPeer(state, june(), QStringLiteral("june"), 0.25);
}
BENCHMARK(BM_MonthListAgainstPeer)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rows whose note is a 10 kB text without a blank (arg: how many), printed to PDF through the
// results list's template: each breaks inside its column over several pages, in time linear
// in the rows (the same time a row at 12 rows and at 100).
void BM_UnbrokenTexts(benchmark::State& state)
{
    const auto rows = static_cast<int>(state.range(0));
    const QString word = QString(10240, QLatin1Char('x'));
    reports::TReport report;
    report.LoadFromFile(QStringLiteral(QUORVEL_APP_DIR "/results.lrf"));
    auto current = std::make_shared<int>(0);
    reports::ReportData data;
    data.recordCount = rows;
    data.moveTo = [current](int k) { *current = k; };
    data.getValue = [current, word](const QString& name) -> std::optional<QString> {
        if (name.endsWith(QLatin1String("\"Observations\"")))
            return word;
        if (name.endsWith(QLatin1String("\"Changes\"")))
            return QString();
        if (name.startsWith(QLatin1String("DataModule1.")))
            return QString::number(*current);
        return name;
    };
    (void)report.PrepareReport(data);
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("unbroken.pdf"));
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!report.ExportPdf(pdf))
            state.SkipWithError("no PDF was written");
        seconds = clock.nsecsElapsed() / 1e9;
    }
    state.counters["msPerRow"] = seconds * 1000 / rows;
    state.counters["pages"] = pdfPages(pdf);
}
BENCHMARK(BM_UnbrokenTexts)->Arg(12)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first 18 days of June 2016 (about 200 pages) in the results tab, previewed as the
// station opens its preview: how long until its first page is there to see, and until the
// last one is laid out.
void BM_PreviewFirstPage(benchmark::State& state)
{
    stationlist::ResultsTab tab(periodOf(day(2016, 6, 1), EncodeDateTime(2016, 6, 18, 23, 59, 59)));
    double firstPageMs = 0;
    double allPagesMs = 0;
    int pages = 0;
    double worstGap = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        LoopWatch watch;
        tab.print(false);
        reports::TReportPreview* preview = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<reports::TReportPreview*>(window))
                preview = p;
        if (!preview) {
            state.SkipWithError("no preview opened");
            break;
        }
        watch.runUntil([preview] { return preview->pages()->count() > 0; });
        firstPageMs = clock.nsecsElapsed() / 1e6;
        LoopWatch rest;
        rest.runUntil([preview] { return preview->pages()->isClosed(); });
        allPagesMs = clock.nsecsElapsed() / 1e6;
        pages = preview->pages()->count();
        worstGap = std::max(watch.worstLatenessMs, rest.worstLatenessMs);
        delete preview;
    }
    state.counters["firstPageMs"] = firstPageMs;
    state.counters["allPagesMs"] = allPagesMs;
    state.counters["pages"] = pages;
    state.counters["worstGapMs"] = worstGap;
}
BENCHMARK(BM_PreviewFirstPage)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole of 2016 previewed as the station opens its preview, the process's first preview
// (run it alone, --benchmark_filter=BM_PreviewYear): how long from the command until its
// first page is drawn, and until the last one is laid out, the worst lateness of the
// station's 20-ms timer meanwhile; the resident memory before the command, once every page
// is laid out and once the preview is closed; and what a second preview of the year keeps
// once closed. Of what the first keeps, the heap in use (keptHeapMB) is what Qt keeps of a
// first preview (its fonts, glyphs, icons and styles); the rest of the resident memory is
// the libraries' and fonts' pages it touched first, and the heap's free room. The station
// has drawn its window's text before, as the bench does here.
void BM_PreviewYear(benchmark::State& state)
{
    QWidget window;
    window.resize(400, 300);
    (void)window.grab();
    const auto mb = [](std::int64_t bytes) { return static_cast<double>(bytes) / (1024 * 1024); };
    // One preview from the command to its close: what it kept, in bytes above `before`, and
    // in the heap above `heapBefore`.
    const auto preview = [&](bool measure) {
        stationlist::ResultsTab tab(year2016());
        const std::int64_t before = benchdata::ResidentBytes();
        const std::int64_t heapBefore = benchdata::HeapInUse();
        QElapsedTimer clock;
        clock.start();
        LoopWatch watch;
        QPointer<reports::TReportPreview> shown;
        QTimer::singleShot(0, [&] {
            tab.print(false);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<reports::TReportPreview*>(w))
                    shown = p;
        });
        watch.runUntil([&] { return shown && shown->pages()->count() > 0; });
        (void)shown->view()->grab(shown->view()->pageRect(0));
        const double firstPageMs = clock.nsecsElapsed() / 1e6;
        LoopWatch rest;
        rest.runUntil([&] { return shown->pages()->isClosed(); });
        if (measure) {
            state.counters["firstPageMs"] = firstPageMs;
            state.counters["allPagesMs"] = clock.nsecsElapsed() / 1e6;
            state.counters["pages"] = shown->pages()->count();
            state.counters["worstGapMs"] = std::max(watch.worstLatenessMs, rest.worstLatenessMs);
            state.counters["beforeMB"] = mb(before);
            state.counters["endMB"] = mb(benchdata::ResidentBytes());
        }
        shown->close();
        LoopWatch closing;
        closing.runUntil([&] { return shown.isNull(); });
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        if (measure)
            state.counters["closedMB"] = mb(benchdata::ResidentBytes());
        return std::pair { benchdata::ResidentBytes() - before, benchdata::HeapInUse() - heapBefore };
    };
    for (auto _ : state) {
        const auto [kept, heapKept] = preview(true);
        state.counters["keptMB"] = mb(kept);
        state.counters["keptHeapMB"] = mb(heapKept);
        const auto [again, heapAgain] = preview(false);
        state.counters["againKeptMB"] = mb(again);
        state.counters["againKeptHeapMB"] = mb(heapAgain);
    }
}
BENCHMARK(BM_PreviewYear)->Unit(benchmark::kMillisecond)->Iterations(1);

// A preview opened as the station opens it, laid out to its end and looked through (its
// first, middle and last pages drawn), then closed: the peak resident memory it added, and
// what stayed once it was closed.
struct PreviewMemory {
    double peakAddedMB = 0;
    double keptMB = 0;
    double scratchMB = 0; // the pages kept in the scratch file
    double seconds = 0;
    int pages = 0;
};

PreviewMemory previewInStation(const ResultSelection& selection)
{
    stationlist::ResultsTab tab(selection);
    PreviewMemory m;
    benchdata::ResetPeakResident();
    const std::int64_t before = benchdata::ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    tab.print(false);
    reports::TReportPreview* preview = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<reports::TReportPreview*>(window))
            preview = p;
    if (!preview)
        return m;
    LoopWatch watch;
    watch.runUntil([preview] { return preview->pages()->isClosed(); });
    m.pages = preview->pages()->count();
    for (const int page : { 0, m.pages / 2, m.pages - 1 })
        (void)preview->view()->grab(preview->view()->pageRect(page));
    m.seconds = clock.nsecsElapsed() / 1e9;
    m.scratchMB = static_cast<double>(preview->pages()->store().bytesInFile()) / (1024 * 1024);
    m.peakAddedMB = static_cast<double>(benchdata::PeakResidentBytes() - before) / (1024 * 1024);
    delete preview;
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    m.keptMB = static_cast<double>(benchdata::ResidentBytes() - before) / (1024 * 1024);
    return m;
}

// The preview of June and of the whole of 2016 (about 100,000 results): the year's may add
// at most twice the memory that the month's adds, and both give it back when they close.
// A month's preview before them, not counted, loads what any first preview loads.
void BM_PreviewMemory(benchmark::State& state)
{
    PreviewMemory month;
    PreviewMemory year;
    for (auto _ : state) {
        (void)previewInStation(june());
        month = previewInStation(june());
        year = previewInStation(year2016());
    }
    state.counters["monthPages"] = month.pages;
    state.counters["monthPeakAddedMB"] = month.peakAddedMB;
    state.counters["monthKeptMB"] = month.keptMB;
    state.counters["yearPages"] = year.pages;
    state.counters["yearSeconds"] = year.seconds;
    state.counters["yearPeakAddedMB"] = year.peakAddedMB;
    state.counters["yearKeptMB"] = year.keptMB;
    state.counters["yearScratchMB"] = year.scratchMB;
    state.counters["yearToMonth"] = month.peakAddedMB > 0 ? year.peakAddedMB / month.peakAddedMB : 0;
    if (year.pages == 0 || month.pages == 0) {
        state.SkipWithError("no preview opened");
    } else if (year.peakAddedMB > 2 * month.peakAddedMB) {
        // An error hides the counters: the figures go to the error output.
        std::cerr << "BM_PreviewMemory: the month's preview (" << month.pages << " pages) added " << month.peakAddedMB
                  << " MB and kept " << month.keptMB << " MB, the year's (" << year.pages << " pages, " << year.seconds
                  << " s) added " << year.peakAddedMB << " MB and kept " << year.keptMB << " MB\n";
        state.SkipWithError("the year's preview adds more than twice the month's memory");
    }
}
BENCHMARK(BM_PreviewMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    g_results = benchdata::TakeResults(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = benchdata::RunBenchmarks(argc, argv, g_results, [] {
        (void)site();
        stationlist::StartAsTheStation(QStringLiteral(QUORVEL_APP_DIR));
    });
    DataModule1 = nullptr;
    return status;
}
