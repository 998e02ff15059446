/*
 * Checks how stored enum values and journal entries survive the trip through text and the SQLite
 * store. The first tests use the conversion functions alone: each listed value must come back from
 * its text, and a text that matches none must read as the first case instead of failing. The later
 * ones write through SummaryCache and ActivityStore, change columns with plain SQL, and read again
 * through the same objects. Tests that need a store build their own in memory, so none depends on
 * another's rows.
 */
#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"
#include "StoreTesting.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::await;
using namespace StoreTesting;

class StoredModelsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rawTextsRoundTrip_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("raw");
        const char *statuses[] = {"baseline", "summarised", "planned", "filed", "leftAlone", "pinned", "category", "refused"};
        // The index doubles as the enum value, so this array has to follow the declaration order
        // of ItemStatus: "filed" at index 3 is checked against ItemStatus(3).
        for (int i = 0; i < 8; ++i)
            QTest::addRow("status %s", statuses[i]) << i << QString::fromLatin1(statuses[i]);
        const char *modes[] = {"incremental", "reviewed", "reorganise", "restructure", "undo"};
        // Modes are shifted by 100 so that one int column can carry both enums; "undo" at index 4
        // travels as 104 and is turned back with value - 100.
        for (int i = 0; i < 5; ++i)
            QTest::addRow("mode %s", modes[i]) << 100 + i << QString::fromLatin1(modes[i]);
    }
    void rawTextsRoundTrip()
    {
        QFETCH(int, value);
        QFETCH(QString, raw);
        if (value < 100) {
            QCOMPARE(rawText(ItemStatus(value)), raw);
            QCOMPARE(itemStatusFromRaw(raw), ItemStatus(value));
        } else {
            QCOMPARE(rawText(ActivityMode(value - 100)), raw);
            QCOMPARE(activityModeFromRaw(raw), ActivityMode(value - 100));
        }
    }

    void unknownRawTextsReadAsTheFirstCase_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("other letter case") << QStringLiteral("Filed");
        QTest::newRow("empty") << QString();
        QTest::newRow("padded") << QStringLiteral(" undo");
        QTest::newRow("unknown") << QStringLiteral("archived");
    }
    void unknownRawTextsReadAsTheFirstCase()
    {
        QFETCH(QString, raw);
        // Each reader falls back to its own enum's first case. Matching is exact: "Filed" is not
        // "filed", and " undo" with its leading space is not "undo".
        QCOMPARE(itemStatusFromRaw(raw), ItemStatus::Baseline);
        QCOMPARE(activityModeFromRaw(raw), ActivityMode::Incremental);
        QCOMPARE(JournalChange::kindFromRaw(raw), JournalChange::Kind::Move);
    }

    // A journal change's kind read back from its raw text in each encoding a read hands over (the
    // store's UTF-8 bytes among them); a text of the same length that is not one reads as a move.
    void journalKindsReadBackInEveryEncoding()
    {
        using Kind = JournalChange::Kind;
        for (const Kind kind : {Kind::Move, Kind::FolderCreated, Kind::FolderRemoved}) {
            const QString raw = JournalChange::rawText(kind);
            const QByteArray utf8 = raw.toUtf8();
            const QByteArray latin1 = raw.toLatin1();
            QCOMPARE(JournalChange::kindFromRaw(raw), kind);
            QCOMPARE(JournalChange::kindFromRaw(QUtf8StringView(utf8)), kind);
            QCOMPARE(JournalChange::kindFromRaw(QLatin1StringView(latin1)), kind);
        }
        for (const QString &near : {QStringLiteral("folderCreatex"), QStringLiteral("FolderCreated"), QStringLiteral("folderRemoved "),
                                   QStringLiteral("f\u00f6lderCreated")}) {
            const QByteArray utf8 = near.toUtf8();
            QCOMPARE(JournalChange::kindFromRaw(near), Kind::Move);
            QCOMPARE(JournalChange::kindFromRaw(QUtf8StringView(utf8)), Kind::Move);
        }
    }

    // Texts no operation writes (a damaged or newer store) never fail a read.
    void unknownStoredTextsReadBackQuietly()
    {
        // Both stores share one container, so the SQL below reaches the rows that either of them
        // wrote.
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        ActivityStore journal(container);
        await(cache.setPinned(item(QStringLiteral("/W/a"), 1), true));
        const std::optional<RunSnapshot> run = await(journal.record(
            ActivityMode::Reviewed,
            {JournalChange{JournalChange::Kind::FolderRemoved, QStringLiteral("k"), QStringLiteral("Old"), QStringLiteral("/W/Old"), QString(), QStringLiteral("r")}},
            std::nullopt, QDateTime::currentDateTimeUtc()));
        execute(*container, "UPDATE item_records SET status_raw = 'Filed'");
        execute(*container, "UPDATE activity_runs SET mode_raw = ''");
        execute(*container, "UPDATE move_entries SET kind_raw = 'rename'");

        QCOMPARE(await(cache.snapshots({key(1)})).value(key(1)).status, ItemStatus::Baseline);
        const RunSnapshot read = await(journal.runs(1, QString())).front();
        QCOMPARE(read.mode, ActivityMode::Incremental);
        QCOMPARE(read.entries.front().change.kind, JournalChange::Kind::Move);
        // An unknown kind costs the entry only its kind; the path stored beside it still comes
        // back.
        QCOMPARE(read.entries.front().change.sourcePath, QStringLiteral("/W/Old"));

        // A normal write replaces the unknown text. The column is read directly because a snapshot
        // would show only the mapped enum, not the text in the row.
        await(cache.markFiled({{key(1), QStringLiteral("/W/D/a")}}));
        Sqlite::Connection connection = container->connect();
        Sqlite::Statement status = connection.prepare("SELECT status_raw FROM item_records");
        QVERIFY(status.next());
        QCOMPARE(status.text(0), QStringLiteral("filed"));
    }

    void entriesMadeFromOneChangeGetTheirOwnIDs()
    {
        const JournalChange change{JournalChange::Kind::Move, QStringLiteral("k"), QStringLiteral("a"), QStringLiteral("/W/a"), QStringLiteral("/W/D/a"), QStringLiteral("r")};
        const QUuid run = QUuid::createUuid();
        // Run, number and change are the same in both calls, so an ID derived from those alone
        // would collide.
        const MoveEntry first = MoveEntry::make(run, 0, change, QDateTime::currentDateTimeUtc());
        const MoveEntry second = MoveEntry::make(run, 0, change, QDateTime::currentDateTimeUtc());
        QVERIFY(first.entryID != second.entryID);
        QCOMPARE(first.change(), change);
    }

    void inMemoryStoresAreSeparateAndStartEmpty()
    {
        // Both caches are alive together, so a shared in-memory database would show the first
        // one's item in the second.
        SummaryCache first(SummaryCache::makeContainer(true));
        SummaryCache second(SummaryCache::makeContainer(true));
        await(first.setPinned(item(QStringLiteral("/W/a"), 1), true));
        QCOMPARE(await(first.knownKeys()).size(), 1);
        QVERIFY(await(second.knownKeys()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(StoredModelsTest)
#include "tst_storedmodels.moc"
