// Times the local store's hot operations on a store of realistic size, in a real file:
// 100,000 item records and 20,000 journal entries. Run by hand: build/bench/Persistence/bench_localstore

#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int itemCount = 100'000;
constexpr int summarisedCount = 20'000;
constexpr int runCount = 2'000;
constexpr int entriesPerRun = 10;
const QStringList folders{QStringLiteral("/home/u/Downloads"), QStringLiteral("/home/u/Desktop"),
                          QStringLiteral("/home/u/Inbox"), QStringLiteral("/home/u/Scans")};

ScannedItem item(int i)
{
    ScannedItem scanned;
    scanned.identity = FileIdentity{QStringLiteral("3f1c2a9e-5b7d-4e0f-9a61-2c8d4b7e1f05"), std::uint64_t(1'000'000 + i)};
    scanned.name = QStringLiteral("Document %1.pdf").arg(i);
    scanned.url = folders[i % folders.size()] + QLatin1Char('/') + scanned.name;
    return scanned;
}

ExtractedContent content(int i)
{
    ExtractedContent extracted;
    extracted.kind = QStringLiteral("PDF file");
    extracted.name = item(i).name;
    extracted.fileExtension = QStringLiteral("pdf");
    extracted.size = 120'000 + i;
    extracted.excerpt = QStringLiteral("Invoice for services rendered in the month of March. ").repeated(10);
    return extracted;
}

std::vector<JournalChange> changes(int run, int count)
{
    std::vector<JournalChange> result;
    const QString &folder = folders[run % folders.size()];
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("Scan %1-%2.pdf").arg(run).arg(i);
        result.push_back({JournalChange::Kind::Move, QStringLiteral("vol:%1").arg(i), name, folder + QLatin1Char('/') + name,
                          folder + QStringLiteral("/Invoices/") + name, QStringLiteral("An invoice from a supplier.")});
    }
    return result;
}

// Median of five timed runs, in milliseconds; `prepare` runs untimed before each.
double time(const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

void report(const char *what, double ms)
{
    std::printf("%-58s %8.2f ms%s\n", what, ms, ms < 50.0 ? "" : "   (over 50 ms)");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const auto container = StoreContainer::open(folder.filePath(QStringLiteral("Kelvory.sqlite")));
    SummaryCache cache(container);
    ActivityStore journal(container);

    std::printf("Filling a store with %d item records and %d journal entries…\n", itemCount, runCount * entriesPerRun);
    std::vector<ScannedItem> items;
    for (int i = 0; i < itemCount; ++i)
        items.push_back(item(i));
    QCoro::waitFor(cache.recordBaseline(items));
    for (int i = 0; i < summarisedCount; ++i)
        QCoro::waitFor(cache.saveSummary(items[std::size_t(i) * (itemCount / summarisedCount)], content(i), false));
    for (int run = 0; run < runCount; ++run)
        QCoro::waitFor(journal.record(ActivityMode::Incremental, changes(run, entriesPerRun), std::nullopt,
                                      QDateTime::currentDateTimeUtc().addSecs(run - runCount)));
    QCoro::waitFor(journal.scope(folders.front()));

    QSet<QString> present;
    for (int i = 0; i < 1'000; ++i)
        present.insert(items[std::size_t(i) * 97].key()); // a mix of summarised and baseline keys

    std::size_t found = 0;
    std::unique_ptr<SummaryCache> fresh;
    report("knownKeys(), first call of a cache", time([&] { found = QCoro::waitFor(fresh->knownKeys()).size(); },
                                                    [&] { fresh = std::make_unique<SummaryCache>(container); }));
    std::printf("  (%zu keys)\n", found);
    int added = itemCount;
    SummaryCache other(container);
    report("knownKeys(), later calls, 10 records added by another cache", time([&] {
               found = QCoro::waitFor(cache.knownKeys()).size();
           }, [&] {
               std::vector<ScannedItem> more;
               for (int i = 0; i < 10; ++i)
                   more.push_back(item(added++));
               QCoro::waitFor(other.recordBaseline(more));
           }));
    std::printf("  (%zu keys)\n", found);
    report("itemsReadyToPlan(1,000 present keys)", time([&] { found = QCoro::waitFor(cache.itemsReadyToPlan(present)).size(); }));
    std::printf("  (%zu ready)\n", found);
    report("runs(limit: 200, search: \"\") of one folder", time([&] {
               found = QCoro::waitFor(journal.runs(200, QString())).size();
           }));
    report("runs(limit: 200, search: \"invoice\") of one folder", time([&] {
               found = QCoro::waitFor(journal.runs(200, QStringLiteral("invoice"))).size();
           }));
    report("runs(limit: 200, search: \"scan 1999-\") of one folder", time([&] {
               found = QCoro::waitFor(journal.runs(200, QStringLiteral("scan 1999-"))).size();
           }));
    std::printf("  (%zu runs)\n", found);
    int run = runCount;
    report("record(mode:changes:undoes:date:) with 1,000 changes", time([&] {
               QCoro::waitFor(journal.record(ActivityMode::Reviewed, changes(run++, 1'000), std::nullopt,
                                             QDateTime::currentDateTimeUtc()));
           }));
    report("lastUndoableRun()", time([&] { QCoro::waitFor(journal.lastUndoableRun()); }));
    return 0;
}
