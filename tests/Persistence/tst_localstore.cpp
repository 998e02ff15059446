#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"
#include "Platform/Paths.h"
#include "StoreTesting.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>
#include <unistd.h>

using TestSupport::await;
using namespace StoreTesting;

namespace {

JournalChange move(int i)
{
    const QString name = QStringLiteral("file %1.pdf").arg(i);
    return JournalChange{JournalChange::Kind::Move, key(std::uint64_t(i)), name, QStringLiteral("/W/") + name,
                         QStringLiteral("/W/Docs/") + name, QStringLiteral("A document.")};
}

QString storePath()
{
    return Paths::dataDirectory() + QStringLiteral("/Kelvory.sqlite");
}

// An empty data directory, so that each test sees only the files it made.
void clearDataDirectory()
{
    QDir(Paths::dataDirectory()).removeRecursively();
    QDir().mkpath(Paths::dataDirectory());
}

} // namespace

class LocalStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Keep the store of this test away from any real data directory.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    }

    void twoActorsWriteAtOnceAndEverythingReadsBack()
    {
        clearDataDirectory();
        const QString path = storePath();
        const int count = 150;
        {
            const auto container = SummaryCache::makeContainer(false);
            QVERIFY(!container->isInMemory());
            QCOMPARE(container->location(), path);
            SummaryCache cache(container);
            ActivityStore journal(container);
            SummaryCache notes(container);
            await(notes.scope(QStringLiteral("/W")));
            // Every operation is started before any is awaited, so the actors run side by side.
            std::vector<QCoro::Task<ItemSnapshot>> summaries;
            std::vector<QCoro::Task<std::optional<RunSnapshot>>> runs;
            std::vector<QCoro::Task<void>> noteWrites;
            for (int i = 0; i < count; ++i) {
                const ScannedItem scanned = item(QStringLiteral("/W/file %1.pdf").arg(i), std::uint64_t(i));
                summaries.push_back(cache.saveSummary(scanned, content(scanned.name, QByteArray::number(i)), false));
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

    // The application falls back to memory for this launch; the file it could not open stays
    // exactly as it was, for the user (or a later version) to recover.
    void anUnusableFileIsLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("newerStore");
        QTest::addColumn<int>("permissions"); // 0: leave as made
        QTest::newRow("short text") << QByteArray("this is not a database\n") << false << 0;
        QByteArray noise(8192, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("noise") << noise << false << 0;
        QTest::newRow("store of a newer version") << QByteArray() << true << 0;
        const int readOnly = int(QFile::ReadOwner);
        QTest::newRow("read-only store") << QByteArray() << false << readOnly;
        QTest::newRow("store without permissions") << QByteArray() << false << int(QFile::WriteOwner);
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
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 9;", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            bytes = TestSupport::readFile(path);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        QVERIFY_THROWS_EXCEPTION(StoreError, SummaryCache::makeContainer(false));
        QCOMPARE(TestSupport::readFile(path), bytes);
        QCOMPARE(QDir(Paths::dataDirectory()).entryList(QDir::Files), QStringList{QStringLiteral("Kelvory.sqlite")});
        if (permissions != 0)
            QCOMPARE(int(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)), permissions);

        SummaryCache fallback(SummaryCache::makeContainer(true));
        QVERIFY(await(fallback.knownKeys()).isEmpty());
        await(fallback.setPinned(item(QStringLiteral("/W/a"), 1), true));
        QCOMPARE(await(fallback.knownKeys()).size(), 1);
        QCOMPARE(TestSupport::readFile(path), bytes);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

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
        await(cache.setPinned(scanned, true));
        await(journal.record(ActivityMode::Incremental, {move(1)}, std::nullopt, QDateTime::currentDateTimeUtc()));

        Sqlite::Connection holder = container->connect();
        holder.execute("BEGIN IMMEDIATE");
        await(cache.updateLocations({scanned}));
        await(cache.markFiled({}));
        await(cache.markLeftAlone({}));
        await(cache.updatePaths({}));
        QCOMPARE(await(journal.record(ActivityMode::Undo, {}, std::nullopt, QDateTime::currentDateTimeUtc())), std::nullopt);
        await(journal.markUndone({}, QDateTime::currentDateTimeUtc()));
        await(journal.prune(QDateTime::currentDateTimeUtc()));
        QCOMPARE(await(cache.knownKeys()).size(), 1);

        try {
            await(cache.markPlanned({}));
            QFAIL("a saving operation got the write lock while another connection held it");
        } catch (const StoreError &error) {
            QVERIFY(error.isBusy());
            QVERIFY(!error.text().isEmpty());
        }
        holder.execute("ROLLBACK");
        await(cache.markPlanned({}));
    }

    void aMovedItemIsWrittenBackByUpdateLocations()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        await(cache.setPinned(item(QStringLiteral("/W/a.pdf"), 1), true));
        await(cache.updateLocations({item(QStringLiteral("/W/Docs/b.pdf"), 1)}));
        const ItemSnapshot moved = await(cache.snapshots({key(1)})).value(key(1));
        QCOMPARE(moved.path, QStringLiteral("/W/Docs/b.pdf"));
        QCOMPARE(moved.name, QStringLiteral("b.pdf"));
    }

private:
    QTemporaryDir m_data;
};

QTEST_GUILESS_MAIN(LocalStoreTest)
#include "tst_localstore.moc"
