// Times the local store's hot operations on a store of realistic size, in a real file: 100,000
// item records (20,000 of them read, a quarter of those images with a 32 KB thumbnail) and 20,000
// journal entries. Each operation is printed beside its floor, the bare SQLite work under it (the
// same rows read through the C API, nothing built from them), timed in the same run.
// Run by hand: build/bench/Persistence/bench_localstore

#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int itemCount = 100'000;
constexpr int summarisedEvery = 5;   // 20,000 items were read
constexpr int thumbnailEvery = 4;    // a quarter of those are images
constexpr int thumbnailBytes = 32 * 1024;
constexpr int runCount = 2'000;
constexpr int entriesPerRun = 10;
constexpr int scanSize = 10'000;     // one folder's scan
const QString volume = QStringLiteral("3f1c2a9e-5b7d-4e0f-9a61-2c8d4b7e1f05");
const QStringList folders{QStringLiteral("/home/u/Downloads"), QStringLiteral("/home/u/Desktop"),
                          QStringLiteral("/home/u/Inbox"), QStringLiteral("/home/u/Scans")};

// File identifiers as the scanner makes them: an inode number with a hash of the birth time in
// the high half, so keys are as long as real ones.
std::uint64_t fileID(int i)
{
    std::uint64_t z = std::uint64_t(i) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    return std::uint64_t(2'000'000 + i) ^ ((z ^ (z >> 31)) & 0xFFFFFFFF00000000ull);
}

ScannedItem item(int i, const QString &folder)
{
    ScannedItem scanned;
    scanned.identity = FileIdentity{volume, fileID(i)};
    scanned.name = QStringLiteral("Document %1.pdf").arg(i);
    scanned.url = folder + QLatin1Char('/') + scanned.name;
    return scanned;
}

ScannedItem item(int i)
{
    return item(i, folders[i % folders.size()]);
}

ExtractedContent content(int i)
{
    ExtractedContent extracted;
    extracted.kind = QStringLiteral("PDF file");
    extracted.name = item(i).name;
    extracted.fileExtension = QStringLiteral("pdf");
    extracted.size = 120'000 + i;
    extracted.excerpt = QStringLiteral("Invoice for services rendered in the month of March. ").repeated(10);
    if ((i / summarisedEvery) % thumbnailEvery == 0) {
        QByteArray jpeg(thumbnailBytes, Qt::Uninitialized);
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(jpeg.data()), jpeg.size() / 4);
        extracted.thumbnailJPEG = jpeg;
    }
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

// Median of nine timed runs, in milliseconds (the machine is shared: a median of fewer catches its
// spikes); `prepare` runs untimed before each.
double time(const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

enum class Goal { None, Under50ms };

void report(const char *what, double ms, double floorMs = -1, Goal goal = Goal::None)
{
    std::printf("%-62s %8.2f ms", what, ms);
    if (floorMs >= 0)
        std::printf("   floor %7.2f ms  (%4.1f×)", floorMs, ms / floorMs);
    if (goal == Goal::Under50ms)
        std::printf("   %s", ms < 50.0 ? "goal < 50 ms: met" : "goal < 50 ms: MISSED");
    std::printf("\n");
}

// A statement whose raw handle the floors can read directly.
struct RawQuery
{
    sqlite3_stmt *statement = nullptr;
    RawQuery(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
    ~RawQuery() { sqlite3_finalize(statement); }
    std::int64_t drain()
    {
        std::int64_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                sqlite3_column_blob(statement, column);
                bytes += sqlite3_column_bytes(statement, column);
            }
        }
        sqlite3_reset(statement);
        return bytes;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Kelvory.sqlite"));
    auto container = StoreContainer::open(path);
    auto cache = std::make_unique<SummaryCache>(container);
    auto journal = std::make_unique<ActivityStore>(container);

    std::printf("Filling a store with %d item records (%d read, %d with a %d KB thumbnail) and %d journal entries…\n",
                itemCount, itemCount / summarisedEvery, itemCount / summarisedEvery / thumbnailEvery,
                thumbnailBytes / 1024, runCount * entriesPerRun);
    std::vector<ScannedItem> items;
    for (int i = 0; i < itemCount; ++i)
        items.push_back(item(i));
    QCoro::waitFor(cache->recordBaseline(items));
    for (int i = 0; i < itemCount; i += summarisedEvery)
        QCoro::waitFor(cache->saveSummary(items[std::size_t(i)], content(i), false));
    for (int run = 0; run < runCount; ++run)
        QCoro::waitFor(journal->record(ActivityMode::Incremental, changes(run, entriesPerRun), std::nullopt,
                                       QDateTime::currentDateTimeUtc().addSecs(run - runCount)));
    // Start as the application does, on a store it did not just write.
    journal.reset();
    cache.reset();
    container.reset();
    std::printf("Store file: %.0f MB\n\n", double(QFileInfo(path).size()) / 1e6);

    // Start-up: opening the store file, beside opening it and reading its version (what opening
    // cost before the file was checked). The check itself runs on its own thread; it is timed
    // until its verdict, and until it has also read every key for the caches.
    std::vector<double> checks;
    std::vector<double> keyReads;
    const double openMs = time([&] { container = StoreContainer::open(path); }, [&] {
        if (container) {
            QElapsedTimer timer;
            timer.start();
            container->isInMemory();
            checks.push_back(double(timer.nsecsElapsed()) / 1e6);
            container->itemKeysReadAtOpen();
            keyReads.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        container.reset();
    });
    const double bareOpenMs = time([&] {
        Sqlite::Connection bare(path, false, 5000);
        Sqlite::Statement version = bare.prepare("PRAGMA user_version");
        version.next();
    });
    report("open the store file (start-up waits for this)", openMs, bareOpenMs);
    QElapsedTimer checkTimer;
    checkTimer.start();
    const bool fellBack = container->isInMemory();
    const double lastCheck = double(checkTimer.nsecsElapsed()) / 1e6;
    container->itemKeysReadAtOpen();
    checks.push_back(lastCheck);
    keyReads.push_back(double(checkTimer.nsecsElapsed()) / 1e6);
    std::sort(checks.begin(), checks.end());
    std::sort(keyReads.begin(), keyReads.end());
    report("  integrity check, on its own thread (first query waits)", checks[checks.size() / 2]);
    report("  then every key read for the caches, on the same thread", keyReads[keyReads.size() / 2] - checks[checks.size() / 2]);
    std::printf("  (store %s)\n", fellBack ? "found damaged" : "sound");

    cache = std::make_unique<SummaryCache>(container);
    journal = std::make_unique<ActivityStore>(container);
    QCoro::waitFor(journal->scope(folders.front()));
    Sqlite::Connection raw = container->connect();

    // knownKeys(): every key of the store. Its floor is a bare walk of the key index.
    std::size_t found = 0;
    std::unique_ptr<SummaryCache> fresh;
    RawQuery allKeys(raw.handle(), "SELECT file_key FROM item_records");
    const double keysFloor = time([&] { allKeys.drain(); });
    report("knownKeys(), first call of a cache", time([&] { found = QCoro::waitFor(fresh->knownKeys()).size(); },
                                                    [&] { fresh = std::make_unique<SummaryCache>(container); }),
           keysFloor, Goal::Under50ms);
    std::printf("  (%zu keys)\n", found);
    int added = itemCount;
    SummaryCache other(container);
    report("knownKeys(), later calls, 10 records added by another cache", time([&] {
               found = QCoro::waitFor(cache->knownKeys()).size();
           }, [&] {
               std::vector<ScannedItem> more;
               for (int i = 0; i < 10; ++i)
                   more.push_back(item(added++));
               QCoro::waitFor(other.recordBaseline(more));
           }));

    // One folder's scan of 10,000 entries, all known to the store: once where nothing moved, once
    // where 100 of them moved to a subfolder since. The floor reads the stored path of every key.
    std::vector<ScannedItem> scan;
    std::vector<ScannedItem> movedScan;
    QStringList scanKeys;
    for (int i = 0; i < scanSize; ++i) {
        const int index = i * folders.size(); // the items of the first folder
        scan.push_back(items[std::size_t(index)]);
        movedScan.push_back(i % 100 ? items[std::size_t(index)] : item(index, QStringLiteral("/home/u/Downloads/Moved")));
        scanKeys.append(scan.back().key());
    }
    const QByteArray scanJSON = QJsonDocument(QJsonArray::fromStringList(scanKeys)).toJson(QJsonDocument::Compact);
    RawQuery paths(raw.handle(), "SELECT present.key, r.path FROM json_each(?1) AS present "
                                 "CROSS JOIN item_records r ON r.file_key = present.value");
    const double pathsFloor = time([&] {
        sqlite3_bind_text(paths.statement, 1, scanJSON.constData(), int(scanJSON.size()), SQLITE_STATIC);
        paths.drain();
    });
    report("updateLocations(10,000 items), none moved", time([&] { QCoro::waitFor(cache->updateLocations(scan)); }),
           pathsFloor, Goal::Under50ms);
    const double movedAlone = time([&] { QCoro::waitFor(cache->updateLocations(movedScan)); },
                                   [&] { QCoro::waitFor(cache->updateLocations(scan)); });
    report("updateLocations(10,000 items), 100 moved", movedAlone, pathsFloor, Goal::Under50ms);
    // As a pass and a watcher signal call it: the whole top level, whose records of items gone
    // from it are looked for too (none is gone here, so nothing is marked between rounds).
    QCoro::waitFor(cache->scope(folders.front()));
    report("updateLocations(10,000 items), the whole top level",
           time([&] { QCoro::waitFor(cache->updateLocations(scan, SummaryCache::Listing::WholeTopLevel)); }), pathsFloor,
           Goal::Under50ms);
    // The same when an item of the last listing is missing, so the records of items gone are
    // looked for (the one gone is marked seen gone each round; the listing before it, which holds it,
    // clears the mark).
    std::vector<ScannedItem> oneGone(scan.begin() + 1, scan.end());
    report("updateLocations(10,000 items), the whole top level, one gone",
           time([&] { QCoro::waitFor(cache->updateLocations(oneGone, SummaryCache::Listing::WholeTopLevel)); },
                [&] { QCoro::waitFor(cache->updateLocations(scan, SummaryCache::Listing::WholeTopLevel)); }),
           pathsFloor, Goal::Under50ms);
    // As in use: the pass after an apply, whose journal wrote each of its 1,000 moves ahead and
    // confirmed it (two commits a move, on the caller's thread).
    int appliedRun = 50'000;
    const auto applyJournal = [&] {
        QCoro::waitFor(cache->updateLocations(scan));
        const std::unique_ptr<ActivityStore::RunWriter> writer =
            journal->writer(ActivityMode::Incremental, QDateTime::currentDateTimeUtc());
        for (const JournalChange &change : changes(appliedRun++, 1'000)) {
            const std::int64_t id = writer->willChange(change);
            JournalChange actual = change;
            actual.fileKey += QStringLiteral("-moved");
            writer->didChange(id, actual);
        }
    };
    const double movedAfterWrites = time([&] { QCoro::waitFor(cache->updateLocations(movedScan)); }, applyJournal);
    report("updateLocations(10,000 items), 100 moved, after journal writes", movedAfterWrites, pathsFloor,
           Goal::Under50ms);
    std::printf("  (after the journal writes %.1f× the same read alone)\n", movedAfterWrites / movedAlone);

    // A pass over a folder of 25,000 entries, 10,000 of them read and waiting to be planned. The
    // floor walks every waiting record in first-seen order, reads its snapshot columns and builds
    // nothing.
    QSet<QString> present;
    int summarisedPresent = 0;
    for (int i = 0; i < itemCount && present.size() < 25'000; ++i) {
        const bool summarised = i % summarisedEvery == 0;
        if (summarised && summarisedPresent < 10'000) {
            present.insert(items[std::size_t(i)].key());
            ++summarisedPresent;
        } else if (!summarised && present.size() - summarisedPresent < 15'000) {
            present.insert(items[std::size_t(i)].key());
        }
    }
    RawQuery waiting(raw.handle(), "SELECT r.file_key, r.path, r.name, r.is_folder, r.status_raw, r.kind, r.summary, "
                                   "r.extracted_at FROM item_records r WHERE r.status_raw = 'summarised' "
                                   "ORDER BY r.first_seen, r.rowid");
    const double waitingFloor = time([&] { waiting.drain(); });
    // A pass lets go of its list before the next pass asks again.
    std::vector<ItemSnapshot> ready;
    report("itemsReadyToPlan(25,000 present keys, 10,000 ready)", time([&] {
               ready = QCoro::waitFor(cache->itemsReadyToPlan(present));
           }, [&] { ready = {}; }), waitingFloor, Goal::Under50ms);
    std::printf("  (%zu ready)\n", ready.size());
    // A small folder while many items wait elsewhere: its keys are looked up one by one. The floor
    // reads the same rows through the same look-ups.
    QSet<QString> fewPresent;
    for (int i = 0; i < 1'000; ++i)
        fewPresent.insert(items[std::size_t(i) * 4].key()); // a fifth of them read
    const QByteArray fewJSON = QJsonDocument(QJsonArray::fromStringList(fewPresent.values())).toJson(QJsonDocument::Compact);
    RawQuery fewWaiting(raw.handle(), "SELECT r.file_key, r.path, r.name, r.is_folder, r.status_raw, r.kind, r.summary, "
                                      "r.extracted_at FROM json_each(?1) AS present CROSS JOIN item_records r "
                                      "ON r.file_key = present.value WHERE r.status_raw = 'summarised' "
                                      "ORDER BY r.first_seen, r.rowid");
    const double fewFloor = time([&] {
        sqlite3_bind_text(fewWaiting.statement, 1, fewJSON.constData(), int(fewJSON.size()), SQLITE_STATIC);
        fewWaiting.drain();
    });
    std::size_t fewReady = 0;
    report("itemsReadyToPlan(1,000 present keys, 200 ready, 20,000 waiting)", time([&] {
               fewReady = QCoro::waitFor(cache->itemsReadyToPlan(fewPresent)).size();
           }), fewFloor, Goal::Under50ms);
    std::printf("  (%zu ready)\n", fewReady);
    // The engine then plans them in batches of 25, each sent with its thumbnails.
    std::vector<ItemSnapshot> batch(ready.begin(), ready.begin() + 25);
    std::size_t thumbnails = 0;
    report("withThumbnails(one batch of 25)", time([&] {
               thumbnails = 0;
               for (const ItemSnapshot &snapshot : QCoro::waitFor(cache->withThumbnails(batch)))
                   thumbnails += snapshot.thumbnail ? 1 : 0;
           }));
    std::printf("  (%zu thumbnails)\n\n", thumbnails);

    report("runs(limit: 200, search: \"\") of one folder", time([&] {
               found = QCoro::waitFor(journal->runs(200, QString())).size();
           }));
    report("runs(limit: 200, search: \"invoice\") of one folder", time([&] {
               found = QCoro::waitFor(journal->runs(200, QStringLiteral("invoice"))).size();
           }));
    report("runs(limit: 200, search: \"scan 1999-\") of one folder", time([&] {
               found = QCoro::waitFor(journal->runs(200, QStringLiteral("scan 1999-"))).size();
           }));
    int run = runCount;
    report("record(mode:changes:undoes:date:) with 1,000 changes", time([&] {
               QCoro::waitFor(journal->record(ActivityMode::Reviewed, changes(run++, 1'000), std::nullopt,
                                              QDateTime::currentDateTimeUtc()));
           }));
    report("lastUndoableRun()", time([&] { QCoro::waitFor(journal->lastUndoableRun()); }));
    return 0;
}
