// What a window waits for while a run journals its moves: the activity log's reads (the newest 200
// runs of the folder with their entries, then the ids of its 500 newest runs) over a journal of
// 20,000 entries in a store file, timed
//   alone          nothing else touches the store (the baseline)
//   after a write  each read right after one journal write, nothing running beside it
//   during a run   the journal's writes of a run of 2,000 moves, back to back with no move between
//                  them, on a thread of its own, as the mover's thread makes them: as it writes now
//                  (series of moves written ahead at once) and as it wrote before (a transaction a
//                  move)
//   foreign lock   another program holds the store's write lock, and the journal's writer waits
//                  it out (up to the busy time-out, 5 s) before its next move
//   mover's run    the same during the mover's real run of 2,000 files into 20 new folders
// Each as the median and the slowest of its reads, and as a multiple of the read alone (goal:
// at most 2×). Run by hand: build/bench/Persistence/bench_windowreads

#include "Move/Mover.h"
#include "Persistence/ActivityStore.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int runCount = 2'000;
constexpr int entriesPerRun = 10;
constexpr int movesInARun = 2'000;
constexpr int readsAlone = 15;
constexpr int readsUnderLock = 7;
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

struct Figures
{
    double median = 0;
    double slowest = 0;
    std::size_t count = 0;
};

Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back(), times.size()};
}

// One read of the activity log, in milliseconds.
double readOnce(ActivityStore &journal)
{
    QElapsedTimer timer;
    timer.start();
    const std::vector<RunSnapshot> runs = QCoro::waitFor(journal.runs(200, QString()));
    const std::vector<QUuid> ids = QCoro::waitFor(journal.runIDs(500));
    if (runs.empty() || ids.empty())
        std::fprintf(stderr, "the journal read nothing\n");
    return double(timer.nsecsElapsed()) / 1e6;
}

// Journals `count` moves as an apply does: each series of moves written ahead at once, each move
// told and confirmed as made, then the series' end recorded. With `oneByOne`, as the journal wrote
// before: each move written ahead and confirmed in a transaction of its own.
void applyRun(ActivityStore &journal, int first, int count, bool oneByOne = false)
{
    const std::unique_ptr<ActivityStore::RunWriter> writer = journal.writer(ActivityMode::Incremental, QDateTime::currentDateTimeUtc());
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
    const std::unique_ptr<ActivityStore::RunWriter> writer = journal.writer(ActivityMode::Incremental, QDateTime::currentDateTimeUtc());
    const Mover::Outcome outcome = Mover::apply(requests, root, writer.get());
    if (!outcome.skips.empty())
        qFatal("the mover skipped %zu items", outcome.skips.size());
}

void print(const char *name, const Figures &figures, double alone)
{
    std::printf("%-40s %8.1f %8.1f   %5zu reads   %5.2f× alone (median), %5.2f× (slowest)\n", name, figures.median,
                figures.slowest, figures.count, figures.median / alone, figures.slowest / alone);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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

    std::printf("The activity log's reads over %d journal entries, in milliseconds\n", runCount * entriesPerRun);
    std::printf("%-40s %8s %8s\n", "", "median", "slowest");

    std::vector<double> times;
    readOnce(journal);
    for (int i = 0; i < readsAlone; ++i)
        times.push_back(readOnce(journal));
    const Figures alone = figures(times);
    print("alone (baseline)", alone, alone.median);

    // Each read right after one journal write, nothing running beside it: what the write costs the
    // read (a commit by the other connection empties the reading connection's page cache).
    times.clear();
    int next = 0;
    for (int i = 0; i < readsAlone; ++i) {
        applyRun(journal, next++, 1);
        times.push_back(readOnce(journal));
    }
    print("right after a journal write", figures(times), alone.median);

    // Reads for as long as the run journals; a run that ends before a few reads were made is
    // followed by another. Once as the journal writes now, once as it wrote a transaction a move.
    for (const bool oneByOne : {false, true}) {
        times.clear();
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
        print(oneByOne ? "during a run, a transaction a move (before)" : "during a run of 2,000 moves", figures(times),
              alone.median);
    }

    // Reads during real runs: the mover filing 2,000 files, journalled as the application does.
    times.clear();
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
    print("during the mover's run of 2,000 moves", figures(times), alone.median);

    // Another program takes the write lock; the journal's writer then waits for it before its next
    // move, as long as the busy time-out lets it, and tries again.
    times.clear();
    Sqlite::Connection foreign = container->connect();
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
    for (int i = 0; i < readsUnderLock; ++i)
        times.push_back(readOnce(journal));
    locked = false;
    foreign.execute("ROLLBACK");
    mover.join();
    print("another program holding the write lock", figures(times), alone.median);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
