// What a window waits for while a run journals its moves: the activity log's read of a watched
// folder (its newest 200 runs with their entries; every run listed is then the folder's own, with
// nothing more to read) over a journal of 20,000 entries in a store file, timed
//   alone          nothing else touches the store (the baseline)
//   after a write  each read right after one journal write, nothing running beside it
//   during a run   the journal's writes of a run of 2,000 moves, back to back with no move between
//                  them, on a thread of its own, as the mover's thread makes them: as it writes now
//                  (series of moves written ahead at once) and as it wrote before (a transaction a
//                  move)
//   mover's run    the same during the mover's real run of 2,000 files into 20 new folders
//   foreign lock   another program holds the store's write lock, and the journal's writer waits
//                  it out (up to the busy time-out, 5 s) before its next move
//   queued         the same, with a read of the journal's own (the card's last undoable run,
//                  through the shared connection) asked for just before the window's read
// Every read reads the same 200 runs and 2,000 entries: the runs written meanwhile are dated before
// the runs the log lists, so that what is timed is what the writes cost the read, not a read that
// grows with them (a run the log lists adds its entries to every read: a read of 2,000 moves more
// is a larger read, whatever else runs). A read that finds any other count ends the benchmark.
// Each row is timed in 5 rounds, the rows alternated within a round; a row's figures are the median
// of its rounds' medians and its slowest read, each also as a multiple of the read alone (goal: at
// most 2×). Run by hand: build/bench/Persistence/bench_windowreads
// The process's allocator is set up as the application's is (Platform/Allocator); the same table
// follows from a second run of the benchmark with glibc's defaults (--glibc-defaults), beside it.

#include "Move/Mover.h"
#include "Persistence/ActivityStore.h"
#include "Platform/Allocator.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int runCount = 2'000;
constexpr int entriesPerRun = 10;
constexpr int runsListed = 200;
constexpr int movesInARun = 2'000;
constexpr int rounds = 5;
constexpr int readsAlone = 15;
constexpr int readsUnderLock = 7;
constexpr int readsQueued = 2; // few: behind the shared connection each waited two busy time-outs
const QString folder = QStringLiteral("/home/u/Downloads");

JournalChange change(int run, int i)
{
    const QString name = QStringLiteral("Invoice %1-%2.pdf").arg(run).arg(i);
    return {JournalChange::Kind::Move,
            QStringLiteral("3f1c2a9e-5b7d-4e0f-9a61-2c8d4b7e1f05:%1").arg(run * 100 + i),
            name,
            folder + QLatin1Char('/') + name,
            folder + QStringLiteral("/Invoices/2024/") + name,
            QStringLiteral("Looks like an invoice kept with the others of its kind.")};
}

// The date of the runs written while the reads are timed: before every run the log lists.
QDateTime unlistedDate()
{
    return QDateTime::currentDateTimeUtc().addDays(-60);
}

// One read of the activity log, in milliseconds.
double readOnce(ActivityStore &journal)
{
    QElapsedTimer timer;
    timer.start();
    const std::vector<RunSnapshot> runs = QCoro::waitFor(journal.runs(runsListed, QString()));
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    std::size_t entries = 0;
    for (const RunSnapshot &run : runs)
        entries += run.entries.size();
    if (runs.size() != std::size_t(runsListed) || entries != std::size_t(runsListed * entriesPerRun))
        qFatal("a read found %zu runs and %zu entries, not the same as every other read", runs.size(), entries);
    return elapsed;
}

// Journals `count` moves as an apply does: each series of moves written ahead at once, each move
// told and confirmed as made, then the series' end recorded. With `oneByOne`, as the journal wrote
// before: each move written ahead and confirmed in a transaction of its own.
void applyRun(ActivityStore &journal, int first, int count, bool oneByOne = false)
{
    const std::unique_ptr<ActivityStore::RunWriter> writer = journal.writer(ActivityMode::Incremental, unlistedDate());
    const int seriesSize = oneByOne ? 1 : int(Mover::movesTriedAtOnce);
    for (int start = first; start < first + count; start += seriesSize) {
        const int end = std::min(first + count, start + seriesSize);
        std::vector<JournalChange> series;
        for (int i = start; i < end; ++i)
            series.push_back(change(900'000, i));
        if (!oneByOne)
            writer->willTryMoves(series);
        for (const JournalChange &intended : series)
            writer->didChange(writer->willChange(intended), intended);
        writer->triedMoves();
    }
}

// A real run: `count` files filed by the mover into 20 new folders, journalled as the application
// journals them (each series of moves written ahead, then recorded).
void moverRun(ActivityStore &journal, const QString &root, int count)
{
    std::vector<Mover::Request> requests;
    for (int i = 0; i < count; ++i) {
        const QString path = root + QStringLiteral("/Invoice %1.pdf").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n") < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        requests.push_back({item->key(), item->name, path, QStringLiteral("Invoices %1").arg(i % 20), QStringLiteral("Bench"), std::nullopt});
    }
    const std::unique_ptr<ActivityStore::RunWriter> writer = journal.writer(ActivityMode::Incremental, unlistedDate());
    const Mover::Outcome outcome = Mover::apply(requests, root, writer.get());
    if (!outcome.skips.empty())
        qFatal("the mover skipped %zu items", outcome.skips.size());
}

std::vector<double> alone(ActivityStore &journal)
{
    std::vector<double> times;
    for (int i = 0; i < readsAlone; ++i)
        times.push_back(readOnce(journal));
    return times;
}

// Each read right after one journal write, nothing running beside it: what the write costs the
// read (a commit by the other connection empties the reading connection's page cache).
std::vector<double> afterAWrite(ActivityStore &journal, int &next)
{
    std::vector<double> times;
    for (int i = 0; i < readsAlone; ++i) {
        applyRun(journal, next++, 1);
        times.push_back(readOnce(journal));
    }
    return times;
}

// Reads for as long as the run journals; a run that ends before a few reads were made is followed
// by another.
std::vector<double> duringARun(ActivityStore &journal, int &next, bool oneByOne)
{
    std::vector<double> times;
    while (times.size() < std::size_t(readsAlone)) {
        std::atomic<bool> running{true};
        std::thread mover([&journal, &running, next, oneByOne] {
            applyRun(journal, next, movesInARun, oneByOne);
            running = false;
        });
        next += movesInARun;
        while (running)
            times.push_back(readOnce(journal));
        mover.join();
    }
    return times;
}

std::vector<double> duringTheMoversRun(ActivityStore &journal)
{
    std::vector<double> times;
    while (times.size() < std::size_t(readsAlone)) {
        QTemporaryDir items;
        std::atomic<bool> running{true};
        std::thread mover([&journal, &running, root = items.path()] {
            moverRun(journal, root, movesInARun);
            running = false;
        });
        while (running)
            times.push_back(readOnce(journal));
        mover.join();
    }
    return times;
}

// Another program takes the write lock; the journal's writer then waits for it before its next
// move, as long as the busy time-out lets it, and tries again. With `queued`, each window read is
// asked for right behind one of the journal's reads through the shared connection (what the
// activity card asks for), as the application may ask them.
std::vector<double> underAForeignLock(StoreContainer &container, ActivityStore &journal, int next, bool queued)
{
    std::vector<double> times;
    // Untimed: the first read after the last row's writes reads its pages afresh, which the row
    // right after a write measures already.
    readOnce(journal);
    Sqlite::Connection foreign = container.connect();
    foreign.execute("BEGIN IMMEDIATE");
    std::atomic<bool> locked{true};
    std::thread mover([&journal, &locked, next] {
        while (locked) {
            try {
                applyRun(journal, next, 1);
            } catch (const StoreError &) {
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < (queued ? readsQueued : readsUnderLock); ++i) {
        if (!queued) {
            times.push_back(readOnce(journal));
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<std::optional<RunSnapshot>> card = journal.lastUndoableRun();
        readOnce(journal);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        try {
            QCoro::waitFor(std::move(card));
        } catch (const StoreError &) {
        }
    }
    locked = false;
    foreign.execute("ROLLBACK");
    mover.join();
    return times;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row
{
    const char *name;
    std::vector<double> medians; // one a round
    double slowest = 0;
    std::size_t reads = 0;

    void add(const std::vector<double> &times)
    {
        medians.push_back(median(times));
        slowest = std::max(slowest, *std::max_element(times.begin(), times.end()));
        reads += times.size();
    }
};

void printLoad(const char *when)
{
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool glibcDefaults = argc > 1 && std::strcmp(argv[1], "--glibc-defaults") == 0;
    // The allocator as the application sets it up, unless the baseline was asked for.
    if (!glibcDefaults)
        Allocator::keepRecentlyFreedMemory();
    QCoreApplication app(argc, argv);
    std::printf("Allocator: %s\n", glibcDefaults ? "glibc's defaults" : "as the application sets it up");
    printLoad("at the start");
    QTemporaryDir directory;
    const auto container = StoreContainer::open(directory.filePath(QStringLiteral("Kelvory.sqlite")));
    ActivityStore journal(container);
    QCoro::waitFor(journal.scope(folder));
    QDateTime date = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int run = 0; run < runCount; ++run) {
        std::vector<JournalChange> changes;
        for (int i = 0; i < entriesPerRun; ++i)
            changes.push_back(change(run, i));
        date = date.addSecs(60);
        QCoro::waitFor(journal.record(ActivityMode::Incremental, changes, std::nullopt, date));
    }

    Row rows[] = {{"alone (baseline)", {}},
                  {"right after a journal write", {}},
                  {"during a run of 2,000 moves", {}},
                  {"during a run, a transaction a move (before)", {}},
                  {"during the mover's run of 2,000 moves", {}},
                  {"another program holding the write lock", {}},
                  {"the same, behind the card's read", {}}};
    readOnce(journal);
    int next = 0;
    for (int round = 0; round < rounds; ++round) {
        rows[0].add(alone(journal));
        rows[1].add(afterAWrite(journal, next));
        rows[2].add(duringARun(journal, next, false));
        rows[3].add(duringARun(journal, next, true));
        rows[4].add(duringTheMoversRun(journal));
        rows[5].add(underAForeignLock(*container, journal, next, false));
        rows[6].add(underAForeignLock(*container, journal, next, true));
    }

    std::printf("The activity log's read of a watched folder (%d runs, %d entries each time) over %d journal entries, in milliseconds;\n"
                "each row the median of %d rounds' medians and the slowest read of all rounds\n",
                runsListed, runsListed * entriesPerRun, runCount * entriesPerRun, rounds);
    std::printf("%-44s %8s %8s\n", "", "median", "slowest");
    const double baseline = median(rows[0].medians);
    for (const Row &row : rows) {
        const double m = median(row.medians);
        std::printf("%-44s %8.1f %8.1f   %5zu reads   %5.2f× alone (median), %5.2f× (slowest)\n", row.name, m,
                    row.slowest, row.reads, m / baseline, row.slowest / baseline);
    }
    printLoad("at the end");
    if (glibcDefaults)
        return 0;
    std::printf("\n");
    std::fflush(stdout);
    QProcess defaults;
    defaults.setProcessChannelMode(QProcess::ForwardedChannels);
    defaults.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--glibc-defaults")});
    if (!defaults.waitForFinished(-1) || defaults.exitCode() != 0)
        qFatal("the run with glibc's defaults failed");
    return 0;
}
