/*
 * Tests the store on disk through the two actors that share one container, SummaryCache for items
 * and folder notes and ActivityStore for journalled runs. Containers come either from the
 * application's data directory, emptied first by the test, or from a file in a folder of the
 * test's own. Plain SQLite connections and file writes prepare the hard cases: an uncopied
 * journal, a foreign or damaged file, a held write lock. The container is then opened on the
 * result, and both its answers and the bytes of the file are checked. Data directory tests rely on
 * initTestCase having redirected that directory, and cleanup switches the failing writes off
 * again.
 */
#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"
#include "Platform/Paths.h"
#include "StoreTesting.h"
#include "TestSupport.h"
#include "../Core/SmallDisk.h"
#include "../support/FailingWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>
#include <thread>
#include <unistd.h>

using TestSupport::await;
using namespace StoreTesting;

namespace {

// The same number gives an equal change, so a test can rebuild what it expects: move(7) takes
// "/W/file 7.pdf" to "/W/Docs/file 7.pdf" under key(7).
JournalChange move(int i)
{
    const QString name = QStringLiteral("file %1.pdf").arg(i);
    return JournalChange{JournalChange::Kind::Move, key(std::uint64_t(i)), name, QStringLiteral("/W/") + name,
                         QStringLiteral("/W/Docs/") + name, QStringLiteral("A document.")};
}

// Must name the file that SummaryCache::makeContainer(false) opens; the first test compares the
// two.
QString storePath()
{
    return Paths::dataDirectory() + QStringLiteral("/Kelvory.sqlite");
}

qint64 pragma(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const qint64 value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return value;
}

// How many descriptors this process holds on the file at `path` (each connection holds one).
int descriptorsOn(const QString &path)
{
    // The links under /proc/self/fd show resolved paths, so the target must be resolved too. The
    // comparison is of whole paths, so descriptors on the "-wal" and "-shm" files beside the store
    // do not count.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == target)
            ++count;
    }
    return count;
}

// Journals `count` moves through a run writer, as the mover's thread does during an apply.
void writeAhead(ActivityStore &journal, int first, int count)
{
    // One writer serves the whole call and is released at its end, so the moves of one call belong
    // to one run: writeAhead(journal, 2, 3) journals moves 2, 3 and 4.
    const std::unique_ptr<ActivityStore::RunWriter> writer =
        journal.writer(ActivityMode::Incremental, QDateTime::currentDateTimeUtc());
    for (int i = first; i < first + count; ++i) {
        const JournalChange change = move(i);
        JournalChange actual = change;
        // The move ends somewhere other than planned, so didChange reports a destination that
        // differs from the one willChange was given.
        actual.destinationPath += QStringLiteral(" 2");
        writer->didChange(writer->willChange(change), actual);
    }
}

// An empty data directory, so that each test sees only the files it made.
void clearDataDirectory()
{
    // Deletes whatever the data directory holds, so it must not run before initTestCase has
    // pointed XDG_DATA_HOME at the temporary directory.
    QDir(Paths::dataDirectory()).removeRecursively();
    QDir().mkpath(Paths::dataDirectory());
}

} // namespace

class LocalStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test, and so before the first clearDataDirectory().
    void initTestCase()
    {
        // Keep the store of this test away from any real data directory.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    }

    void cleanup()
    {
        // Qt Test runs this after each test and each data row, also a failed one. A row that stops
        // before it lifts the failure itself would otherwise make the writes of the later tests
        // fail.
        FailingWrites::failing = false;
    }

    void twoActorsWriteAtOnceAndEverythingReadsBack()
    {
        clearDataDirectory();
        const QString path = storePath();
        const int count = 150;
        {
            // The container and its actors live only in this block, so the second half of the test
            // reads from the file and not from anything still in memory.
            const auto container = SummaryCache::makeContainer(false);
            QVERIFY(!container->isInMemory());
            QCOMPARE(container->location(), path);
            SummaryCache cache(container);
            ActivityStore journal(container);
            SummaryCache notes(container);
            // The notes are written under this scope, and the cache opened later sets the same one
            // before it reads them back.
            await(notes.scope(QStringLiteral("/W")));
            // Every operation is started before any is awaited, so the actors run side by side.
            std::vector<QCoro::Task<ItemSnapshot>> summaries;
            std::vector<QCoro::Task<std::optional<RunSnapshot>>> runs;
            std::vector<QCoro::Task<void>> noteWrites;
            for (int i = 0; i < count; ++i) {
                const ScannedItem scanned = item(QStringLiteral("/W/file %1.pdf").arg(i), std::uint64_t(i));
                // The number goes in as the thumbnail, so that each item can be told apart: key(7)
                // must come back with "7".
                summaries.push_back(cache.saveSummary(scanned, content(scanned.name, QByteArray::number(i)), false));
                // Each run is dated a second after the one before it. Since runs are listed newest
                // first, the front one must be the last recorded, move(149).
                runs.push_back(journal.record(ActivityMode::Incremental, {move(i)}, std::nullopt,
                                              QDateTime::currentDateTimeUtc().addSecs(i)));
                noteWrites.push_back(notes.setFolderNote(QStringLiteral("Folder %1").arg(i), QStringLiteral("Note."), true));
            }
            for (auto &task : summaries)
                await(std::move(task));
            for (auto &task : runs)
                QVERIFY(await(std::move(task)));
            for (auto &task : noteWrites)
                await(std::move(task));
        }

        const auto reopened = SummaryCache::makeContainer(false);
        SummaryCache cache(reopened);
        ActivityStore journal(reopened);
        await(cache.scope(QStringLiteral("/W")));
        // Items, runs and notes were written in turn by three actors, and 150 of each must be
        // there: a write lost to another actor would show as a smaller count.
        QCOMPARE(await(cache.knownKeys()).size(), count);
        const std::vector<ItemSnapshot> ready = await(cache.itemsReadyToPlan(await(cache.knownKeys()).toSet()));
        QCOMPARE(int(ready.size()), count);
        const QHash<QString, ItemSnapshot> saved = await(cache.snapshots({key(7)}));
        QCOMPARE(saved.value(key(7)).thumbnail, QByteArray("7"));
        QCOMPARE(saved.value(key(7)).summary, content(QStringLiteral("file 7.pdf")).summary());
        const std::vector<RunSnapshot> listed = await(journal.runs(1000, QString()));
        QCOMPARE(int(listed.size()), count);
        QCOMPARE(listed.front().entries.front().change, move(count - 1));
        QCOMPARE(await(cache.folderNotes()).size(), count);
        QCOMPARE(await(cache.appCreatedFolders()).size(), count);
    }

    // A store that cannot be written now is not damaged: nothing takes its place (a launch on an
    // empty store would take every item of a watched folder for a new one). Every use fails with
    // the reason in the person's words until the cause passes; then the next use opens the file,
    // with everything it held.
    void aStoreThatCannotBeWrittenWaits_data()
    {
        // The cause selects what the cut lambda breaks and mends; madeBefore tells whether a
        // filled store exists by then.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("madeBefore");
        QTest::newRow("writes failing") << QStringLiteral("shim") << true;
        QTest::newRow("writes failing, an uncopied journal beside it") << QStringLiteral("shim-wal") << true;
        QTest::newRow("a full disk") << QStringLiteral("disk") << true;
        // There is no file to preserve here: once the disk has room, the next use must make an
        // empty store.
        QTest::newRow("a full disk, no store yet") << QStringLiteral("disk") << false;
        QTest::newRow("read-only store") << QStringLiteral("read-only") << true;
        QTest::newRow("store without permissions") << QStringLiteral("no permission") << true;
    }
    void aStoreThatCannotBeWrittenWaits()
    {
        QFETCH(QString, cause);
        QFETCH(bool, madeBefore);
        // The superuser may write whatever the permissions say, while mounting the small disk
        // needs the superuser. So the permission rows and the disk rows are skipped under opposite
        // conditions, and one run does not cover them all.
        const bool permissions = cause == QLatin1String("read-only") || cause == QLatin1String("no permission");
        if (permissions && ::geteuid() == 0)
            QSKIP("file permissions do not bind the superuser");
        const SmallDisk disk(4096);
        if (cause == QLatin1String("disk") && !disk.isMounted())
            QSKIP("mounting a small file system needs the superuser");
        const TestSupport::Folder home;
        const QString path = cause == QLatin1String("disk") ? disk.path() + QStringLiteral("/store.sqlite")
                                                            : home.file(QStringLiteral("store.sqlite"));
        // Leaves one item and one run in the store. The container closes with the block, before
        // the file's bytes are read and before writing is cut off.
        if (madeBefore) {
            const auto container = StoreContainer::open(path, 200);
            SummaryCache cache(container);
            ActivityStore journal(container);
            await(cache.setPinned(item(QStringLiteral("/W/a.pdf"), 1), true));
            QVERIFY(await(journal.record(ActivityMode::Incremental, {move(1)}, std::nullopt, QDateTime::currentDateTimeUtc())));
        }
        if (cause == QLatin1String("shim-wal")) {
            // Its last writer died before copying its journal back.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            // The last connection to close normally copies the journal into the database and
            // deletes it. With this setting the new name "b.pdf" stays in the "-wal" file alone.
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            QCOMPARE(sqlite3_exec(db, "UPDATE item_records SET name = 'b.pdf'", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        // Read before the cut, from the database file only: for "shim-wal" these bytes do not
        // contain the update, and they must still be the same while the store waits.
        const QByteArray bytes = madeBefore ? TestSupport::readFile(path) : QByteArray();
        // Switches the cause on or off. Each branch must undo fully what it does, since the same
        // container is expected to recover after cut(false).
        const auto cut = [&](bool on) {
            if (cause.startsWith(QLatin1String("shim"))) {
                FailingWrites::install();
                FailingWrites::failing = on;
            } else if (cause == QLatin1String("disk")) {
                on ? disk.fill() : disk.release();
            } else if (cause == QLatin1String("read-only")) {
                QFile::setPermissions(path, on ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
            } else {
                // This cause acts on the folder, not on the file: without write permission there,
                // no journal can be created beside the store. Lifting it also lets the temporary
                // folder be emptied afterwards.
                QFile::setPermissions(QFileInfo(path).absolutePath(),
                                      on ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        };
        cut(true);
        std::shared_ptr<StoreContainer> container;
        // Opening must succeed even though nothing can be written; the failure belongs to the
        // later uses.
        try {
            container = StoreContainer::open(path, 200);
        } catch (const StoreError &error) {
            // QFAIL leaves the test, so the cause is lifted first.
            cut(false);
            QFAIL(qPrintable(QStringLiteral("a store that cannot be written was refused: ") + error.text()));
        }
        SummaryCache cache(container);
        ActivityStore journal(container);
        QVERIFY(!container->isInMemory());
        const std::optional<QString> why = container->whyNotWritable();
        QVERIFY(why);
        QVERIFY2(why->startsWith(QStringLiteral("Kelvory’s store can’t be written to: ")), qPrintable(*why));
        // The failing writes of the two shim rows must be reported as a full disk, just like the
        // real one.
        if (cause != QLatin1String("read-only") && cause != QLatin1String("no permission"))
            QVERIFY2(why->contains(QStringLiteral("the disk is full")), qPrintable(*why));
        // Every use fails with that sentence, reads included, again and again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A plain read is refused too, with exactly the sentence whyNotWritable() gave. The
            // second round shows that a failed attempt changes neither the state nor the message.
            try {
                await(cache.knownKeys());
                QFAIL("a store waiting to be written was read");
            } catch (const StoreError &error) {
                QVERIFY(error.isNotWritable());
                QCOMPARE(error.text(), *why);
            }
            QVERIFY_THROWS_EXCEPTION(StoreError, await(journal.runs(10, QString())));
        }
        // The failed uses must not have moved the container to a store in memory, nor changed the
        // file.
        QVERIFY(!container->isInMemory());
        if (madeBefore)
            QCOMPARE(TestSupport::readFile(path), bytes);

        cut(false);
        // The same container and cache go on without being opened again: this first use after the
        // cause has passed opens the file. It must find key(1), or nothing if no store was made
        // before.
        QCOMPARE(await(cache.knownKeys()).toSet(), madeBefore ? QSet<QString>{key(1)} : QSet<QString>());
        QVERIFY(!container->whyNotWritable());
        await(journal.scope(QStringLiteral("/W")));
        QCOMPARE(int(await(journal.runs(10, QString())).size()), madeBefore ? 1 : 0);
        // Reading alone would not show that the store can be written again.
        await(cache.setPinned(item(QStringLiteral("/W/c.pdf"), 3), true));
        // The renamed item can only come from the journal left beside the file, so that journal
        // was neither lost nor ignored.
        if (cause == QLatin1String("shim-wal"))
            QCOMPARE(await(cache.snapshots({key(1)})).value(key(1)).name, QStringLiteral("b.pdf"));
    }

    // The application falls back to memory for this launch; the file it could not open stays
    // exactly as it was, for the user (or a later version) to recover.
    void anUnusableFileIsLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("newerStore");
        QTest::addColumn<int>("permissions"); // 0: leave as made
        QTest::newRow("short text") << QByteArray("this is not a database\n") << false << 0;
        // A fixed pattern rather than random bytes, so that each run sees the same file. It starts
        // with 13 and 151, which is not how an SQLite file begins.
        QByteArray noise(8192, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("noise") << noise << false << 0;
        // The bytes stay empty here because the test makes this file itself and reads them from
        // it.
        QTest::newRow("store of a newer version") << QByteArray() << true << 0;
    }
    void anUnusableFileIsLeftUntouched()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, newerStore);
        QFETCH(int, permissions);
        if (permissions != 0 && ::geteuid() == 0)
            QSKIP("file permissions do not bind the superuser");
        clearDataDirectory();
        const QString path = storePath();
        if (permissions != 0) {
            SummaryCache::makeContainer(false).reset();
            QVERIFY(QFile::setPermissions(path, QFile::Permissions(permissions)));
            bytes = TestSupport::readFile(path);
        } else if (newerStore) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            // A sound SQLite file that differs by its version number and a table unknown to the
            // application; it must be refused as firmly as noise.
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 9;", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            bytes = TestSupport::readFile(path);
        } else {
            // The file is closed at the end of the block, so the bytes are on disk before the
            // container looks at them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        // makeContainer(false) reports the failure and does not fall back by itself; the caller
        // asks for memory, as is done below.
        QVERIFY_THROWS_EXCEPTION(StoreError, SummaryCache::makeContainer(false));
        QCOMPARE(TestSupport::readFile(path), bytes);
        // Neither a journal nor a renamed or copied store may appear beside the file.
        QCOMPARE(QDir(Paths::dataDirectory()).entryList(QDir::Files), QStringList{QStringLiteral("Kelvory.sqlite")});
        if (permissions != 0)
            QCOMPARE(int(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)), permissions);

        SummaryCache fallback(SummaryCache::makeContainer(true));
        QVERIFY(await(fallback.knownKeys()).isEmpty());
        // The fallback takes writes, and the file that was refused must not receive them.
        await(fallback.setPinned(item(QStringLiteral("/W/a"), 1), true));
        QCOMPARE(await(fallback.knownKeys()).size(), 1);
        QCOMPARE(TestSupport::readFile(path), bytes);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A store damaged past its first page looks like a store until a page is read. It is checked
    // whole as it opens: a damaged one is left byte for byte as it was (no write, not even a
    // checkpoint), and this launch runs on a fresh store in memory, as with an unreadable file.
    void aDamagedStoreIsLeftAsItWas_data()
    {
        // "journal" and "items" overwrite the root page of a table, with noise or with zeros;
        // "cut" takes pages off the end.
        QTest::addColumn<QString>("damage");
        QTest::newRow("a journal page overwritten") << QStringLiteral("journal");
        QTest::newRow("an item page zeroed") << QStringLiteral("items");
        QTest::newRow("the file cut short") << QStringLiteral("cut");
    }
    void aDamagedStoreIsLeftAsItWas()
    {
        QFETCH(QString, damage);
        clearDataDirectory();
        const QString path = storePath();
        {
            const auto container = SummaryCache::makeContainer(false);
            ActivityStore journal(container);
            SummaryCache cache(container);
            std::vector<JournalChange> changes;
            // Enough rows for the tables to fill a good number of pages, so that there are pages
            // well past the first to damage.
            for (int i = 0; i < 400; ++i)
                changes.push_back(move(i));
            QVERIFY(await(journal.record(ActivityMode::Incremental, changes, std::nullopt, QDateTime::currentDateTimeUtc())));
            for (int i = 0; i < 200; ++i)
                await(cache.setPinned(item(QStringLiteral("/W/file %1.pdf").arg(i), std::uint64_t(i)), true));
        }
        // With a journal left, pages in it could stand in for the damaged ones in the file, and
        // the damage would not be seen.
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const qint64 pageSize = pragma(db, "PRAGMA page_size");
        const qint64 pages = pragma(db, "PRAGMA page_count");
        // The root page is where SQLite starts reading a table, so damage there reaches any use of
        // it. For "cut" the number only serves the check below.
        const qint64 page = pragma(db, damage == QLatin1String("items")
                                           ? "SELECT rootpage FROM sqlite_master WHERE name = 'item_records'"
                                           : "SELECT rootpage FROM sqlite_master WHERE name = 'move_entries'");
        sqlite3_close(db);
        // Page 1 holds the file header and the schema; damage there would show at once, and this
        // test is about what lies deeper.
        QVERIFY(page > 1 && page < pages);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (damage == QLatin1String("cut")) {
                // The header still speaks of the full count: of 40 pages, 37 would be left.
                QVERIFY(file.resize((pages - 3) * pageSize));
            } else {
                // The buffer starts as zeros, which is the "items" damage; the loop runs only for
                // "journal" and fills it with a fixed noise.
                QByteArray bytes(int(pageSize), '\0');
                for (int i = 0; damage == QLatin1String("journal") && i < bytes.size(); ++i)
                    bytes[i] = char((i * 7919 + 13) % 251);
                // SQLite counts pages from 1, so with pages of 4096 bytes page 5 begins at byte
                // 16384.
                QVERIFY(file.seek((page - 1) * pageSize));
                QCOMPARE(file.write(bytes), pageSize);
            }
        }
        const QByteArray damaged = TestSupport::readFile(path);

        {
            // As the application starts: a store that cannot be opened at all falls back to memory
            // there; one damaged deeper down falls back inside the container.
            std::shared_ptr<StoreContainer> container;
            try {
                container = SummaryCache::makeContainer(false);
            } catch (const StoreError &) {
                container = SummaryCache::makeContainer(true);
            }
            ActivityStore journal(container);
            SummaryCache cache(container);
            // Asked at once, before anything says whether the check has ended.
            QVERIFY(await(journal.record(ActivityMode::Incremental, {move(1)}, std::nullopt, QDateTime::currentDateTimeUtc())));
            await(cache.setPinned(item(QStringLiteral("/W/new.pdf"), 9'999), true));
            // Asked only after the two writes, which had to succeed whether or not the check was
            // over.
            QVERIFY(container->isInMemory());
            // One run and one key: the writes made here are there, and nothing of the 400 moves or
            // 200 items in the damaged file has come along.
            QCOMPARE(int(await(journal.runs(100, QString())).size()), 1);
            QCOMPARE(await(cache.knownKeys()).toSet(), QSet<QString>{key(9'999)});
        }
        // Compared after the container has closed, so a write made on closing would be caught as
        // well.
        QCOMPARE(TestSupport::readFile(path), damaged);
        // Nothing beside it either, not even an empty journal or shared-memory file.
        QCOMPARE(QDir(Paths::dataDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Kelvory.sqlite")});
    }

    // The check must not take a sound store for a damaged one, also when its last writer died
    // before copying its journal into the file.
    void aSoundStoreWithAnUncopiedJournalOpensWhole()
    {
        clearDataDirectory();
        const QString path = storePath();
        {
            SummaryCache cache(SummaryCache::makeContainer(false));
            await(cache.setPinned(item(QStringLiteral("/W/a.pdf"), 1), true));
        }
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // As above, keeps the journal from being copied back on closing, so that the second item
        // exists only in the "-wal" file.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        QCOMPARE(sqlite3_exec(db, "INSERT INTO item_records (file_key, path, name, is_folder, status_raw, first_seen) "
                                  "VALUES ('vol:2', '/W/b.pdf', 'b.pdf', 0, 'baseline', 1)",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        // Without this the test could pass on a store whose journal had been copied after all.
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);

        const auto container = SummaryCache::makeContainer(false);
        QVERIFY(!container->isInMemory());
        SummaryCache cache(container);
        // The first key comes from the file, the second from the journal. The extra parentheses
        // keep the comma between the keys from splitting the macro's arguments.
        QCOMPARE(await(cache.knownKeys()).toSet(), (QSet<QString>{key(1), key(2)}));
    }

    // A directory under the store's name must give a StoreError, and nothing may be created inside
    // it.
    void aFolderInTheStoresPlaceIsRefused()
    {
        clearDataDirectory();
        QVERIFY(QDir().mkpath(storePath()));
        QVERIFY_THROWS_EXCEPTION(StoreError, SummaryCache::makeContainer(false));
        QVERIFY(QDir(storePath()).isEmpty());
    }

    // What saves nothing never waits for the write lock: it finishes while another connection
    // holds it. The control at the end shows that a saving operation would wait and fail.
    void operationsThatSaveNothingNeedNoWriteLock()
    {
        const TestSupport::Folder folder;
        const auto container = StoreContainer::open(folder.file(QStringLiteral("store.sqlite")), 200);
        SummaryCache cache(container);
        ActivityStore journal(container);
        const ScannedItem scanned = item(QStringLiteral("/W/a.pdf"), 1);
        // A name beyond ASCII must also compare as unchanged after its trip through the store; a
        // false difference would cause a write, and so a wait for the lock.
        const ScannedItem accented = item(QStringLiteral("/W/Résumé – ü.pdf"), 2);
        await(cache.setPinned(scanned, true));
        await(cache.setPinned(accented, true));
        await(journal.record(ActivityMode::Incremental, {move(1)}, std::nullopt, QDateTime::currentDateTimeUtc()));

        Sqlite::Connection holder = container->connect();
        // Takes the write lock at once, before any statement writes. In WAL mode others can still
        // read.
        holder.execute("BEGIN IMMEDIATE");
        // Both items are already saved under these paths, so there is nothing to write.
        await(cache.updateLocations({scanned, accented}));
        await(cache.markFiled({}));
        await(cache.markLeftAlone({}));
        await(cache.updatePaths({}));
        // A run without changes is not recorded, and the caller learns it from the empty result.
        QCOMPARE(await(journal.record(ActivityMode::Undo, {}, std::nullopt, QDateTime::currentDateTimeUtc())), std::nullopt);
        await(journal.markUndone({}, QDateTime::currentDateTimeUtc()));
        await(journal.prune(QDateTime::currentDateTimeUtc()));
        QCOMPARE(await(cache.knownKeys()).size(), 2);

        try {
            // Unlike markFiled and markLeftAlone above, this needs the write lock even for an
            // empty list, which makes it a fit control.
            await(cache.markPlanned({}));
            QFAIL("a saving operation got the write lock while another connection held it");
        } catch (const StoreError &error) {
            QVERIFY(error.isBusy());
            QVERIFY(!error.text().isEmpty());
        }
        holder.execute("ROLLBACK");
        // The same call now goes through, so the lock was the only reason for the refusal.
        await(cache.markPlanned({}));
    }

    // The stores and the journal writers on the mover's thread read and write through one
    // connection: in WAL mode another connection's commit would empty the reader's page cache, and
    // every read after an apply's journal writes would read its pages afresh.
    void storesAndJournalWritersShareOneConnection()
    {
        const TestSupport::Folder folder;
        const QString path = folder.file(QStringLiteral("store.sqlite"));
        const auto container = StoreContainer::open(path);
        SummaryCache cache(container);
        ActivityStore journal(container);
        await(cache.setPinned(item(QStringLiteral("/W/a.pdf"), 1), true));
        // Counted after a first write, when the shared connection is certainly open. The journal,
        // the undo marker and a further cache must not add to it.
        const int connections = descriptorsOn(path);
        await(journal.record(ActivityMode::Incremental, {move(1)}, std::nullopt, QDateTime::currentDateTimeUtc()));
        std::thread mover([&] {
            writeAhead(journal, 2, 3);
            const std::unique_ptr<ActivityStore::UndoMarker> marker = journal.undoMarker(QDateTime::currentDateTimeUtc());
            const Mover::UndoStep step{QUuid::createUuid(), {}};
            marker->willUndo(step, std::nullopt);
            marker->didUndo(step, std::nullopt, true);
            marker->undoEnded();
        });
        // The thread must be done before the count, or a connection it opened might be missed.
        mover.join();
        SummaryCache other(container);
        await(other.folderNotes());
        QCOMPARE(descriptorsOn(path), connections);
    }

    // What the sharing is for: after an apply's journal writes, a read of the item cache finds
    // every page it read before still in the connection's cache.
    void aReadAfterJournalWritesKeepsItsPages()
    {
        const TestSupport::Folder folder;
        const auto container = StoreContainer::open(folder.file(QStringLiteral("store.sqlite")));
        SummaryCache cache(container);
        ActivityStore journal(container);
        std::vector<ScannedItem> items;
        for (int i = 0; i < 3000; ++i)
            items.push_back(item(QStringLiteral("/W/file %1.pdf").arg(i), std::uint64_t(i)));
        // Saves the items, and the updateLocations after it reads them once, so that their pages
        // are in the cache before anything is measured.
        await(cache.recordBaseline(items));
        await(cache.updateLocations(items));
        // Gives the cache misses since the last call, because the final argument of 1 resets the
        // counter. The lease ends with the lambda, which frees the connection for the actors
        // again.
        const auto misses = [&] {
            StoreContainer::Lease lease = container->lease();
            int current = 0;
            int highest = 0;
            sqlite3_db_status(lease.connection().handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
            return current;
        };
        // Called for the reset alone, so that the next count covers just one updateLocations.
        misses();
        await(cache.updateLocations(items));
        // A repeat with nothing in between is the yardstick. It need not be 0, so the later count
        // is compared with it.
        const int warm = misses();
        std::thread mover([&] { writeAhead(journal, 0, 200); });
        mover.join();
        // Drops the misses that the journal writes caused themselves; only those of the read that
        // follows matter.
        misses();
        await(cache.updateLocations(items));
        QCOMPARE(misses(), warm);
    }

    // A journal write that times out on another process's write lock leaves the shared connection
    // as it was: nothing of it is written, reads go on during the wait's aftermath, and the next
    // write succeeds once the lock is released.
    void aJournalWriteRefusedForTheLockLeavesTheConnectionUsable()
    {
        const TestSupport::Folder folder;
        const auto container = StoreContainer::open(folder.file(QStringLiteral("store.sqlite")), 200);
        SummaryCache cache(container);
        ActivityStore journal(container);
        await(cache.setPinned(item(QStringLiteral("/W/a.pdf"), 1), true));

        // A second connection, apart from the shared one, plays the other process.
        Sqlite::Connection holder = container->connect();
        holder.execute("BEGIN IMMEDIATE");
        // An exception that leaves a thread's function ends the whole program, so it is caught
        // there and handed over here. Joining before the check makes the value visible to this
        // thread.
        std::optional<StoreError> refusal;
        std::thread mover([&] {
            try {
                writeAhead(journal, 1, 1);
            } catch (const StoreError &error) {
                refusal = error;
            }
        });
        mover.join();
        QVERIFY2(refusal, "a journal write got the write lock while another connection held it");
        QVERIFY(refusal->isBusy());
        // Still under the other connection's lock: the refused write must not have left the shared
        // connection inside a transaction that would hinder reads.
        QCOMPARE(await(cache.snapshots({key(1)})).value(key(1)).path, QStringLiteral("/W/a.pdf"));
        holder.execute("ROLLBACK");

        std::thread again([&] { writeAhead(journal, 2, 2); });
        again.join();
        await(journal.scope(QStringLiteral("/W")));
        const std::vector<RunSnapshot> runs = await(journal.runs(10, QString()));
        // The single run holds moves 2 and 3. The refused move 1 has left neither an entry nor an
        // empty run.
        QCOMPARE(runs.size(), size_t(1));
        QCOMPARE(runs.front().entries.size(), size_t(2));
        await(cache.setPinned(item(QStringLiteral("/W/b.pdf"), 9), true));
    }

    void aMovedItemIsWrittenBackByUpdateLocations()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        await(cache.setPinned(item(QStringLiteral("/W/a.pdf"), 1), true));
        // The key is the same but the path differs, so the stored item is found by its key and
        // both path and name follow the move. An unchanged path writes nothing, as the lock test
        // above shows.
        await(cache.updateLocations({item(QStringLiteral("/W/Docs/b.pdf"), 1)}));
        const ItemSnapshot moved = await(cache.snapshots({key(1)})).value(key(1));
        QCOMPARE(moved.path, QStringLiteral("/W/Docs/b.pdf"));
        QCOMPARE(moved.name, QStringLiteral("b.pdf"));
    }

private:
    // Holds the data directory for all tests; it is removed with its contents when the test object
    // goes, so nothing outlives the run.
    QTemporaryDir m_data;
};

QTEST_GUILESS_MAIN(LocalStoreTest)
#include "tst_localstore.moc"
