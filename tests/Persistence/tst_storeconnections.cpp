// The store's two connections and the leases that are the only way to them: a call on a connection
// or on a statement of it from a thread that does not hold its lease ends the program (test
// programs turn that check on), the journal's undo marker finalises its statements holding the
// lease wherever it ends, and a window's read goes on while the journal's writer waits for the
// write lock.

#include "Persistence/ActivityStore.h"
#include "StoreTesting.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <optional>
#include <thread>

using TestSupport::await;
using namespace StoreTesting;

namespace {

const char *const misuseVariable = "KELVORY_STORE_MISUSE";
const char *const folderVariable = "KELVORY_STORE_MISUSE_FOLDER"; // where its store file goes

JournalChange move(int i)
{
    const QString name = QStringLiteral("file %1.pdf").arg(i);
    return JournalChange{JournalChange::Kind::Move, key(std::uint64_t(i)), name, QStringLiteral("/W/") + name,
                         QStringLiteral("/W/Docs/") + name, QStringLiteral("A document.")};
}

// Each misuse, done in a program of its own (the check ends the program). Returns normally only
// when nothing stopped it.
void misuse(const QString &which, const QString &folder)
{
    const auto container = StoreContainer::open(folder + QStringLiteral("/store.sqlite"));
    if (which == QLatin1String("finalised")) {
        // What the undo marker did: statements prepared on the mover's thread under its lease,
        // finalised later by the thread that dropped the marker, holding nothing.
        std::optional<Sqlite::Statement> kept;
        std::thread mover([&] {
            StoreContainer::Lease lease = container->lease();
            kept.emplace(lease.connection().prepare("SELECT 1"));
        });
        mover.join();
        kept.reset();
    } else if (which == QLatin1String("stepped")) {
        std::optional<Sqlite::Statement> kept;
        {
            StoreContainer::Lease lease = container->lease();
            kept.emplace(lease.connection().prepare("SELECT 1"));
        }
        kept->next();
    } else if (which == QLatin1String("executed")) {
        Sqlite::Connection *kept = nullptr;
        {
            StoreContainer::Lease lease = container->lease();
            kept = &lease.connection();
        }
        kept->execute("SELECT 1");
    } else if (which == QLatin1String("rolled back")) {
        std::optional<Sqlite::Transaction> kept;
        {
            StoreContainer::Lease lease = container->lease();
            kept.emplace(lease.connection(), Sqlite::Transaction::Kind::Read);
        }
        kept.reset();
    } else if (which == QLatin1String("beside the holder")) {
        StoreContainer::Lease lease = container->lease();
        Sqlite::Connection &connection = lease.connection();
        std::thread other([&] { connection.prepare("SELECT 1"); });
        other.join();
    } else if (which == QLatin1String("reading")) {
        std::optional<Sqlite::Statement> kept;
        {
            StoreContainer::Lease lease = container->readingLease();
            kept.emplace(lease.connection().prepare("SELECT 1"));
        }
        kept->next();
    } else if (which == QLatin1String("none")) {
        // The same calls, each holding the lease: nothing stops them. Kept statements end
        // holding the lease, on whichever thread lets them go.
        struct Select
        {
            explicit Select(Sqlite::Connection &db) : statement(db.prepare("SELECT 1")) {}
            Sqlite::Statement statement;
        };
        auto kept = std::make_unique<StoreContainer::Kept<Select>>(container);
        std::thread mover([&] {
            StoreContainer::Lease lease = container->lease();
            Sqlite::Connection &connection = lease.connection();
            Sqlite::Transaction transaction(connection, Sqlite::Transaction::Kind::Write);
            Sqlite::Statement &statement = kept->through(lease).statement;
            statement.next();
            statement.reset();
            connection.execute("SELECT 1");
        });
        mover.join();
        {
            StoreContainer::Lease lease = container->readingLease();
            lease.connection().prepare("SELECT 1").next();
        }
        kept.reset();
    }
}

} // namespace

class StoreConnectionsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aCallWithoutTheLeaseEndsTheProgram_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("call"); // empty: the program ends normally
        QTest::newRow("a statement finalised by another thread after its lease") << "finalised" << "finalising a statement";
        QTest::newRow("a statement stepped after its lease") << "stepped" << "next()";
        QTest::newRow("the connection used after its lease") << "executed" << "execute()";
        QTest::newRow("a transaction rolled back after its lease") << "rolled back" << "rolling back a transaction";
        QTest::newRow("the connection used beside the thread holding it") << "beside the holder" << "preparing a statement";
        QTest::newRow("the reading connection used after its lease") << "reading" << "next()";
        QTest::newRow("everything done holding the lease") << "none" << "";
    }
    void aCallWithoutTheLeaseEndsTheProgram()
    {
        QFETCH(QString, which);
        QFETCH(QString, call);
        QVERIFY(Sqlite::checksHolder());
        const TestSupport::Folder folder;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(misuseVariable), which);
        environment.insert(QString::fromLatin1(folderVariable), folder.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        if (call.isEmpty()) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            return;
        }
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(errors.contains(call + QStringLiteral(" called by a thread that does not hold the connection")),
                 qPrintable(errors));
    }

    // An undo cut short (its journal write refused, or the process stopping it) never reaches its
    // end: the marker then goes with its statements still prepared, on the engine's thread, while
    // other threads read the journal through the same connection.
    void anUndoMarkerCutShortEndsHoldingTheConnection()
    {
        const TestSupport::Folder folder;
        const auto container = StoreContainer::open(folder.file(QStringLiteral("store.sqlite")));
        ActivityStore journal(container);
        const std::optional<RunSnapshot> run =
            await(journal.record(ActivityMode::Incremental, {move(1), move(2)}, std::nullopt, QDateTime::currentDateTimeUtc()));
        QVERIFY(run);
        std::unique_ptr<ActivityStore::UndoMarker> marker = journal.undoMarker(QDateTime::currentDateTimeUtc(), run->runID);
        std::thread mover([&] {
            const EntrySnapshot &entry = run->entries.back();
            const Mover::UndoStep step{entry.entryID, entry.change};
            JournalChange back = entry.change;
            std::swap(back.sourcePath, back.destinationPath);
            marker->willUndo(step, back);
            marker->didUndo(step, back, true);
        });
        mover.join();

        std::atomic<bool> reading{true};
        std::atomic<int> reads{0};
        std::thread reader([&] {
            while (reading) {
                {
                    StoreContainer::Lease lease = container->lease();
                    Sqlite::Statement query = lease.connection().prepare("SELECT count(*) FROM move_entries");
                    query.next();
                    ++reads;
                }
                std::this_thread::yield(); // the lease is not fair: let the marker's end in
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(reads > 0, 20000);
        marker.reset();
        reading = false;
        reader.join();

        // The step's move back stays journalled; its entry is marked by the next undo.
        await(journal.scope(QStringLiteral("/W")));
        const std::vector<RunSnapshot> runs = await(journal.runs(10, QString()));
        QCOMPARE(runs.size(), std::size_t(2));
        QCOMPARE(runs.front().mode, ActivityMode::Undo);
        QCOMPARE(await(journal.pendingSteps(run->runID)).size(), std::size_t(2));
    }

    // The activity log reads while a run journals its moves, and while the journal's writer waits
    // out another program's write lock holding the shared connection: the read does not wait, also
    // when one of the journal's operations on the shared connection (what the activity card asks
    // for) was asked for just before it and waits for the writer.
    void aWindowsReadGoesOnWhileTheWriterWaitsForTheLock_data()
    {
        QTest::addColumn<bool>("queuedBehind");
        QTest::newRow("alone") << false;
        QTest::newRow("behind an operation on the shared connection") << true;
    }

    void aWindowsReadGoesOnWhileTheWriterWaitsForTheLock()
    {
        QFETCH(bool, queuedBehind);
        const TestSupport::Folder folder;
        // Long enough that a read queued behind the writer could not end before the writer does.
        const int busyMs = 20000;
        const auto container = StoreContainer::open(folder.file(QStringLiteral("store.sqlite")), busyMs);
        ActivityStore journal(container);
        await(journal.scope(QStringLiteral("/W")));
        await(journal.record(ActivityMode::Incremental, {move(1), move(2)}, std::nullopt, QDateTime::currentDateTimeUtc()));

        Sqlite::Connection foreign = container->connect();
        foreign.execute("BEGIN IMMEDIATE");
        std::atomic<bool> holding{false};
        std::atomic<bool> ended{false};
        std::thread writer([&] {
            // As the journal writes ahead of a move: the shared connection, then the write lock.
            try {
                StoreContainer::Lease lease = container->lease();
                holding = true;
                Sqlite::Transaction transaction(lease.connection(), Sqlite::Transaction::Kind::Write);
                transaction.commit();
            } catch (const StoreError &) {
            }
            ended = true;
        });
        std::optional<QCoro::Task<std::optional<RunSnapshot>>> card;
        auto release = qScopeGuard([&] {
            foreign.execute("ROLLBACK");
            writer.join();
            if (card)
                await(std::move(*card));
        });
        QTRY_VERIFY_WITH_TIMEOUT(holding, 20000);
        if (queuedBehind)
            card.emplace(journal.lastUndoableRun());

        const std::vector<RunSnapshot> runs = await(journal.runs(200, QString()));
        std::vector<QUuid> listed;
        for (const RunSnapshot &run : runs)
            listed.push_back(run.runID);
        const std::vector<QUuid> ids = await(journal.heldAmong(listed));
        QVERIFY2(!ended, "the read waited for the writer");
        release.dismiss();
        foreign.execute("ROLLBACK");
        writer.join();
        QVERIFY(ended);
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs.front().entries.size(), std::size_t(2));
        QCOMPARE(ids, std::vector<QUuid>{runs.front().runID});
        if (card) {
            // The operation waited for the writer, and then read what was there.
            const std::optional<RunSnapshot> last = await(std::move(*card));
            QVERIFY(last);
            QCOMPARE(last->runID, runs.front().runID);
        }
    }

    // Closed while a store actor still holds the container (as a task the quit left waiting
    // does) and while another thread is in the middle of a write: the write ends first and is
    // kept, the write-ahead log is copied into the file and removed, and nothing opens the store
    // again afterwards. Both for a store made now and one opened clean and checked in the background.
    void closingLeavesOneFileWhoeverHoldsTheStore_data()
    {
        QTest::addColumn<bool>("reopened");
        QTest::newRow("made now") << false;
        QTest::newRow("opened clean, checked in the background") << true;
    }

    void closingLeavesOneFileWhoeverHoldsTheStore()
    {
        QFETCH(bool, reopened);
        const TestSupport::Folder folder;
        const QString path = folder.file(QStringLiteral("store.sqlite"));
        if (reopened)
            StoreContainer::open(path)->close();
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        const auto container = StoreContainer::open(path);
        auto journal = std::make_shared<ActivityStore>(container);
        await(journal->scope(QStringLiteral("/W")));
        await(journal->record(ActivityMode::Incremental, {move(1)}, std::nullopt, QDateTime::currentDateTimeUtc()));
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));

        std::atomic<bool> writing{false};
        std::thread writer([&] {
            StoreContainer::Lease lease = container->lease();
            Sqlite::Transaction transaction(lease.connection(), Sqlite::Transaction::Kind::Write);
            lease.connection().execute("UPDATE activity_runs SET mode_raw = mode_raw");
            writing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            transaction.commit();
        });
        QTRY_VERIFY_WITH_TIMEOUT(writing, 20000);
        container->close();
        writer.join();
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));
        QVERIFY_THROWS_EXCEPTION(StoreError, await(journal->runs(10, QString())));
        journal.reset();

        ActivityStore reopenedJournal(StoreContainer::open(path));
        await(reopenedJournal.scope(QStringLiteral("/W")));
        QCOMPARE(await(reopenedJournal.runs(10, QString())).size(), std::size_t(1));
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(misuseVariable)) {
        misuse(qEnvironmentVariable(misuseVariable), qEnvironmentVariable(folderVariable));
        return 0;
    }
    QCoreApplication app(argc, argv);
    StoreConnectionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storeconnections.moc"
