#include "Persistence/ActivityStore.h"
#include "StoreTesting.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::await;
using namespace StoreTesting;

namespace {

const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);

JournalChange move(const QString &name, const QString &from, const QString &to, const QString &reason = QStringLiteral("Filed."))
{
    return JournalChange{JournalChange::Kind::Move, QStringLiteral("vol:1"), name, from + QLatin1Char('/') + name,
                         to + QLatin1Char('/') + name, reason};
}

JournalChange created(const QString &folder, const QString &relative)
{
    return JournalChange{JournalChange::Kind::FolderCreated, QString(), relative, QString(),
                         folder + QLatin1Char('/') + relative, QStringLiteral("New folder.")};
}

JournalChange removed(const QString &folder, const QString &relative)
{
    return JournalChange{JournalChange::Kind::FolderRemoved, QStringLiteral("vol:9"), relative,
                         folder + QLatin1Char('/') + relative, QString(), QStringLiteral("Emptied.")};
}

// A move of /W/`from` (the item's own name by default) into /W/Docs under its own name, as the
// mover tells it ahead.
JournalChange filed(const QString &name, const QString &key, const QString &from = QString())
{
    return JournalChange{JournalChange::Kind::Move, key, name, QStringLiteral("/W/") + (from.isEmpty() ? name : from),
                         QStringLiteral("/W/Docs/") + name, QStringLiteral("Filed.")};
}

// `change` as made: a folder with the key read once it was made, or a move under a numbered name.
JournalChange withKey(JournalChange change, const QString &key)
{
    change.fileKey = key;
    return change;
}

JournalChange numbered(JournalChange change, const QString &name)
{
    change.destinationPath = change.destinationPath.left(change.destinationPath.lastIndexOf(QLatin1Char('/')) + 1) + name;
    return change;
}

RunSnapshot recordRun(ActivityStore &store, std::vector<JournalChange> changes, const QDateTime &date,
                      ActivityMode mode = ActivityMode::Incremental)
{
    const std::optional<RunSnapshot> run = await(store.record(mode, std::move(changes), std::nullopt, date));
    if (!run)
        qFatal("no run recorded");
    return *run;
}

} // namespace

class ActivityStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordWritesOneRunWithSequencedEntries()
    {
        const auto container = freshStore();
        ActivityStore store(container);
        QCOMPARE(await(store.record(ActivityMode::Reviewed, {}, std::nullopt, base)), std::nullopt);
        QCOMPARE(count(*container, "SELECT count(*) FROM activity_runs"), 0);

        const std::vector<JournalChange> changes{created(QStringLiteral("/W"), QStringLiteral("Invoices")),
                                                 move(QStringLiteral("a.pdf"), QStringLiteral("/W"), QStringLiteral("/W/Invoices")),
                                                 removed(QStringLiteral("/W"), QStringLiteral("Old"))};
        const QUuid undone = QUuid::createUuid();
        const std::optional<RunSnapshot> run = await(store.record(ActivityMode::Undo, changes, undone, base));
        QVERIFY(run);
        QCOMPARE(run->mode, ActivityMode::Undo);
        QCOMPARE(run->undoesRunID, undone);
        QCOMPARE(run->entries.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(run->entries[i].sequence, std::int64_t(i));
            QCOMPARE(run->entries[i].change, changes[i]);
            QCOMPARE(run->entries[i].date, base);
            QCOMPARE(run->entries[i].runID, run->runID);
        }
        QCOMPARE(run->moves().size(), 1u);
        // What was handed back is exactly what reads back, empty folder paths included.
        const std::vector<RunSnapshot> listed = await(store.runs(10, QString()));
        QCOMPARE(listed.size(), 1u);
        QCOMPARE(listed.front(), *run);
    }

    // A series of moves is written ahead in one transaction and its end recorded in one more: the
    // moves in between take no write lock. What stays is what happened: a numbered name as made, a
    // move not made or never tried taken out, a move made otherwise than expected written again
    // before it is made, a folder a move needs placed before that move; no gaps in the sequence.
    void aSeriesIsWrittenAheadAndRecordedOnce()
    {
        TestSupport::Folder home;
        const auto container = StoreContainer::open(home.file(QStringLiteral("store.sqlite")), 200);
        ActivityStore store(container);
        const JournalChange a = filed(QStringLiteral("a.pdf"), key(1));
        const JournalChange b = filed(QStringLiteral("b.pdf"), key(2));
        const JournalChange bNumbered = numbered(b, QStringLiteral("b 2.pdf"));
        const JournalChange c = filed(QStringLiteral("c.pdf"), key(3));
        const JournalChange d = filed(QStringLiteral("d.pdf"), key(4));
        const JournalChange dRenamed = filed(QStringLiteral("d.pdf"), key(4), QStringLiteral("d renamed.pdf"));
        const JournalChange e = filed(QStringLiteral("e.pdf"), key(5));
        const JournalChange f = filed(QStringLiteral("f.pdf"), key(6));
        const JournalChange folder = created(QStringLiteral("/W"), QStringLiteral("Docs/Sub"));
        const JournalChange folderMade = withKey(folder, key(7));

        // Folders the mover expects to make go into the series too: one made, one never made.
        const JournalChange expected = created(QStringLiteral("/W"), QStringLiteral("Docs"));
        const JournalChange expectedMade = withKey(expected, key(8));
        const JournalChange never = created(QStringLiteral("/W"), QStringLiteral("Never"));

        const auto writer = store.writer(ActivityMode::Incremental, base);
        writer->willTryMoves({expected, a, b, never, c, e, d, f});
        QCOMPARE(count(*container, "SELECT count(*) FROM moves_written_ahead"), 1);
        {
            // Another program holds the write lock while the series' first moves are made.
            Sqlite::Connection foreign = container->connect();
            foreign.execute("BEGIN IMMEDIATE");
            const std::int64_t made = writer->willChange(expected);
            foreign.execute("ROLLBACK");
            writer->didChange(made, expectedMade); // its key, written at once
            foreign.execute("BEGIN IMMEDIATE");
            writer->didChange(writer->willChange(a), a);
            writer->didChange(writer->willChange(b), bNumbered);
            writer->didNotChange(writer->willChange(e)); // c is never tried
            foreign.execute("ROLLBACK");
        }
        writer->didChange(writer->willChange(dRenamed), dRenamed);
        writer->didChange(writer->willChange(folder), folderMade);
        writer->didChange(writer->willChange(f), f);
        // A folder made again under the series' last move, once that move was told.
        const JournalChange again = created(QStringLiteral("/W"), QStringLiteral("Docs/Again"));
        writer->didChange(writer->willChange(again), again);
        writer->triedMoves();
        QCOMPARE(count(*container, "SELECT count(*) FROM moves_written_ahead"), 0);

        const std::optional<RunSnapshot> run = await(store.run(*writer->runID()));
        QVERIFY(run);
        std::vector<JournalChange> changes;
        for (std::size_t i = 0; i < run->entries.size(); ++i) {
            QCOMPARE(run->entries[i].sequence, std::int64_t(i));
            changes.push_back(run->entries[i].change);
        }
        QCOMPARE(changes, (std::vector<JournalChange>{expectedMade, a, bNumbered, dRenamed, folderMade, f, again}));

        // A series of which nothing was made leaves no run behind.
        const auto idle = store.writer(ActivityMode::Incremental, base);
        idle->willTryMoves({a, b});
        idle->didNotChange(idle->willChange(b));
        idle->triedMoves();
        QCOMPARE(idle->runID(), std::nullopt);
        QCOMPARE(count(*container, "SELECT count(*) FROM activity_runs"), 1);
    }

    // The series after the current one is written ahead while the current one is moved: the
    // current series' mark covers both until it ends, then moves on to the next series; what joins
    // the current series meanwhile (a folder it did not expect, a change outside it) goes before
    // the next series' rows, and the run's rows end numbered without gaps.
    void aSeriesIsWrittenAheadWhileTheOneBeforeIsMoved()
    {
        TestSupport::Folder home;
        const auto container = StoreContainer::open(home.file(QStringLiteral("store.sqlite")), 200);
        ActivityStore store(container);
        const auto mark = [&] {
            Sqlite::Connection db = container->connect();
            Sqlite::Statement marks = db.prepare("SELECT first_sequence FROM moves_written_ahead");
            return marks.next() ? marks.integer(0) : std::int64_t(-1);
        };
        const JournalChange a = filed(QStringLiteral("a.pdf"), key(1));
        const JournalChange b = filed(QStringLiteral("b.pdf"), key(2));
        const JournalChange c = filed(QStringLiteral("c.pdf"), key(3));
        const JournalChange cNumbered = numbered(c, QStringLiteral("c 2.pdf"));
        const JournalChange d = filed(QStringLiteral("d.pdf"), key(4));
        const JournalChange e = filed(QStringLiteral("e.pdf"), key(5));
        const JournalChange outside = filed(QStringLiteral("x.pdf"), key(6));
        const JournalChange outsideToo = filed(QStringLiteral("y.pdf"), key(9));
        const JournalChange docs = created(QStringLiteral("/W"), QStringLiteral("Docs"));
        const JournalChange docsMade = withKey(docs, key(7));
        const JournalChange sub = created(QStringLiteral("/W"), QStringLiteral("Docs/Sub"));
        const JournalChange subMade = withKey(sub, key(8));
        const JournalChange again = created(QStringLiteral("/W"), QStringLiteral("Docs/Again"));

        const auto writer = store.writer(ActivityMode::Incremental, base);
        writer->willTryMoves({docs, a, b, c});
        writer->willTryMovesNext({d, e});
        // The folder's key waits for the next series' rows, which the first series' mark covers.
        writer->didChange(writer->willChange(docs), docsMade);
        QCOMPARE(mark(), 0);
        std::vector<QString> ahead;
        for (const ActivityStore::MovesAhead &series : await(store.movesWrittenAhead())) {
            for (const EntrySnapshot &entry : series.moves)
                ahead.push_back(entry.change.name);
        }
        QCOMPARE(ahead, (std::vector<QString>{a.name, b.name, c.name, d.name, e.name}));

        writer->didChange(writer->willChange(a), a);
        writer->didNotChange(writer->willChange(b));
        writer->didChange(writer->willChange(sub), subMade); // not expected: before c, and before d and e
        writer->didChange(writer->willChange(c), cNumbered);
        writer->didChange(writer->willChange(outside), outside); // outside the series: after it, before d and e
        writer->triedMoves();
        writer->willTryMoves({d, e});
        // A folder the next series did not expect waits for the series before it to be recorded:
        // the mark has moved on to the next series' first place.
        writer->didChange(writer->willChange(again), again);
        QCOMPARE(mark(), 5);
        writer->didChange(writer->willChange(d), d);
        // A change outside the series, with none written ahead after it, leaves the series marked.
        writer->didChange(writer->willChange(outsideToo), outsideToo);
        QCOMPARE(mark(), 5);
        writer->didNotChange(writer->willChange(e));
        writer->triedMoves();
        QCOMPARE(mark(), -1);

        const std::optional<RunSnapshot> run = await(store.run(*writer->runID()));
        QVERIFY(run);
        std::vector<JournalChange> changes;
        for (std::size_t i = 0; i < run->entries.size(); ++i) {
            QCOMPARE(run->entries[i].sequence, std::int64_t(i));
            changes.push_back(run->entries[i].change);
        }
        QCOMPARE(changes, (std::vector<JournalChange>{docsMade, a, subMade, cNumbered, outside, again, d, outsideToo}));
    }

    // A series told otherwise than it was told ahead keeps nothing of what was written ahead; and
    // a series that cannot be written ahead (another program holds the store) stops the run before
    // any of it is tried, leaving the series before it marked for the next start to settle.
    void aSeriesWrittenAheadIsKeptOnlyAsTold()
    {
        TestSupport::Folder home;
        const auto container = StoreContainer::open(home.file(QStringLiteral("store.sqlite")), 200);
        ActivityStore store(container);
        const JournalChange a = filed(QStringLiteral("a.pdf"), key(1));
        const JournalChange b = filed(QStringLiteral("b.pdf"), key(2));
        const JournalChange c = filed(QStringLiteral("c.pdf"), key(3));

        const auto writer = store.writer(ActivityMode::Incremental, base);
        writer->willTryMoves({a});
        writer->willTryMovesNext({b, c});
        writer->didChange(writer->willChange(a), a);
        writer->willTryMoves({c});
        writer->didChange(writer->willChange(c), c);
        writer->triedMoves();
        const std::optional<RunSnapshot> run = await(store.run(*writer->runID()));
        QVERIFY(run);
        QCOMPARE(run->entries.size(), std::size_t(2));
        QCOMPARE(run->entries[0].change, a);
        QCOMPARE(run->entries[1].change, c);
        QCOMPARE(run->entries[1].sequence, std::int64_t(1));
        QCOMPARE(count(*container, "SELECT count(*) FROM moves_written_ahead"), 0);

        const auto held = store.writer(ActivityMode::Incremental, base.addSecs(60));
        held->willTryMoves({b});
        Sqlite::Connection foreign = container->connect();
        foreign.execute("BEGIN IMMEDIATE");
        held->willTryMovesNext({c});
        held->didChange(held->willChange(b), b);
        held->triedMoves();
        QVERIFY_THROWS_EXCEPTION(StoreError, held->willTryMoves({c}));
        // Every write after it fails the same way, while the store is free again.
        foreign.execute("ROLLBACK");
        QVERIFY_THROWS_EXCEPTION(StoreError, held->willChange(created(QStringLiteral("/W"), QStringLiteral("New"))));
        const std::vector<ActivityStore::MovesAhead> left = await(store.movesWrittenAhead());
        QCOMPARE(left.size(), std::size_t(1));
        QCOMPARE(left.front().runID, *held->runID());
        QCOMPARE(left.front().moves.size(), std::size_t(1));
        QCOMPARE(left.front().moves.front().change, b);
    }

    // Two runs writing their next series ahead at once share the journal's one thread: each run
    // keeps its own rows, in order and without gaps, and nothing is left marked.
    void twoRunsWrittenAheadAtOnceStayApart()
    {
        TestSupport::Folder home;
        const auto container = StoreContainer::open(home.file(QStringLiteral("store.sqlite")), 200);
        ActivityStore store(container);
        const auto series = [](int first, int count) {
            std::vector<JournalChange> changes;
            for (int i = first; i < first + count; ++i)
                changes.push_back(filed(QStringLiteral("%1.pdf").arg(i), key(std::uint64_t(i))));
            return changes;
        };
        const auto one = store.writer(ActivityMode::Incremental, base);
        const auto two = store.writer(ActivityMode::Incremental, base.addSecs(1));
        const std::vector<std::vector<JournalChange>> ofOne{series(0, 50), series(50, 200), series(250, 3)};
        const std::vector<std::vector<JournalChange>> ofTwo{series(1000, 30), series(1030, 300)};
        const auto move = [](ActivityStore::RunWriter &writer, const std::vector<JournalChange> &changes) {
            for (const JournalChange &change : changes)
                writer.didChange(writer.willChange(change), change);
        };
        one->willTryMoves(ofOne[0]);
        two->willTryMoves(ofTwo[0]);
        one->willTryMovesNext(ofOne[1]);
        two->willTryMovesNext(ofTwo[1]);
        move(*one, ofOne[0]);
        move(*two, ofTwo[0]);
        one->triedMoves();
        two->triedMoves();
        one->willTryMoves(ofOne[1]);
        one->willTryMovesNext(ofOne[2]);
        two->willTryMoves(ofTwo[1]);
        move(*two, ofTwo[1]);
        move(*one, ofOne[1]);
        one->triedMoves();
        two->triedMoves();
        one->willTryMoves(ofOne[2]);
        move(*one, ofOne[2]);
        one->triedMoves();
        QCOMPARE(count(*container, "SELECT count(*) FROM moves_written_ahead"), 0);
        for (const auto &[writer, told] : {std::pair{one.get(), &ofOne}, std::pair{two.get(), &ofTwo}}) {
            const std::optional<RunSnapshot> run = await(store.run(*writer->runID()));
            QVERIFY(run);
            std::vector<JournalChange> expected;
            for (const std::vector<JournalChange> &changes : *told)
                expected.insert(expected.end(), changes.begin(), changes.end());
            QCOMPARE(run->entries.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                QCOMPARE(run->entries[i].sequence, std::int64_t(i));
                QCOMPARE(run->entries[i].change, expected[i]);
            }
        }
    }

    // A series' rows keep every text as the mover gave it, beyond ASCII too: accents, a script of
    // its own, a character outside the basic plane, and a key or source left empty.
    void aSeriesKeepsEveryTextAsGiven()
    {
        TestSupport::Folder home;
        const auto container = StoreContainer::open(home.file(QStringLiteral("store.sqlite")), 200);
        ActivityStore store(container);
        const auto change = [](const QString &name, const QString &key, const QString &from) {
            return JournalChange{JournalChange::Kind::Move, key, name, from, QStringLiteral("/W/Été/") + name,
                                 QStringLiteral("Belongs in Été.")};
        };
        const JournalChange accents = change(QStringLiteral("Résumé café.pdf"), key(1), QStringLiteral("/W/Résumé café.pdf"));
        const JournalChange script = change(QStringLiteral("請求書 2024.pdf"), key(2), QStringLiteral("/W/請求書 2024.pdf"));
        const JournalChange astral = change(QStringLiteral("🎉 party.jpg"), key(3), QStringLiteral("/W/🎉 party.jpg"));
        const JournalChange empty = change(QStringLiteral("x"), QString(), QString());
        const auto writer = store.writer(ActivityMode::Incremental, base);
        writer->willTryMoves({accents, script, astral, empty});
        for (const JournalChange &made : {accents, script, astral, empty})
            writer->didChange(writer->willChange(made), made);
        writer->triedMoves();
        const std::optional<RunSnapshot> run = await(store.run(*writer->runID()));
        QVERIFY(run);
        std::vector<JournalChange> changes;
        for (const EntrySnapshot &entry : run->entries)
            changes.push_back(entry.change);
        QCOMPARE(changes, (std::vector<JournalChange>{accents, script, astral, empty}));
        // Stored as text, never as NULL, so the journal's readers find an empty key as empty.
        QCOMPARE(count(*container, "SELECT count(*) FROM move_entries WHERE file_key = '' AND source_path = ''"), 1);
    }

    // A series' rows go in several to a statement: whatever a series' length, on the mover's thread
    // or written ahead on the journal's, each row keeps its own place and texts, the folders
    // among the moves included, and a series' end takes out exactly the moves not made.
    void aSeriesOfAnyLengthKeepsEachRowInItsPlace()
    {
        TestSupport::Folder home;
        const auto container = StoreContainer::open(home.file(QStringLiteral("store.sqlite")), 200);
        ActivityStore store(container);
        std::uint64_t made = 0;
        // A series of `length`: every fifth a folder, names of every script and length.
        const auto series = [&made](int length) {
            std::vector<JournalChange> changes;
            for (int i = 0; i < length; ++i, ++made) {
                const QString name = QStringLiteral("%1 %2%3").arg(made).arg(QString(int(made % 7) * 9, QLatin1Char('x')),
                                                                           made % 3 == 0 ? QStringLiteral(" Été 請求書 🎉.pdf") : QString());
                changes.push_back(i % 5 == 4 ? created(QStringLiteral("/W"), QStringLiteral("Docs/") + name)
                                             : filed(name, key(made + 1)));
            }
            return changes;
        };
        for (const std::vector<int> &lengths : std::vector<std::vector<int>>{{1}, {7}, {8}, {9}, {16, 17}, {62, 188}, {5, 23, 3}}) {
            const auto writer = store.writer(ActivityMode::Incremental, base);
            std::vector<JournalChange> expected;
            std::vector<std::vector<JournalChange>> all;
            for (const int length : lengths)
                all.push_back(series(length));
            for (std::size_t s = 0; s < all.size(); ++s) {
                writer->willTryMoves(all[s]);
                if (s + 1 < all.size())
                    writer->willTryMovesNext(all[s + 1]);
                // Every third move of a series is not made.
                int n = 0;
                for (const JournalChange &change : all[s]) {
                    const std::int64_t id = writer->willChange(change);
                    if (change.kind == JournalChange::Kind::Move && n++ % 3 == 2) {
                        writer->didNotChange(id);
                        continue;
                    }
                    writer->didChange(id, change);
                    expected.push_back(change);
                }
                writer->triedMoves();
            }
            const std::optional<RunSnapshot> run = await(store.run(*writer->runID()));
            QVERIFY(run);
            std::vector<JournalChange> changes;
            for (std::size_t i = 0; i < run->entries.size(); ++i) {
                QCOMPARE(run->entries[i].sequence, std::int64_t(i));
                changes.push_back(run->entries[i].change);
            }
            QCOMPARE(changes, expected);
        }
        QCOMPARE(count(*container, "SELECT count(*) FROM moves_written_ahead"), 0);
    }

    void scopeKeepsRunsWithAChangeInsideTheFolder()
    {
        ActivityStore store(freshStore());
        const RunSnapshot mine = recordRun(store, {move(QStringLiteral("a"), QStringLiteral("/Other"), QStringLiteral("/W/Docs"))}, base);
        recordRun(store, {move(QStringLiteral("b"), QStringLiteral("/W2"), QStringLiteral("/W2/Docs"))}, base.addSecs(1));
        // The folder itself, without a following "/", is not inside it.
        recordRun(store, {removed(QStringLiteral(""), QStringLiteral("W"))}, base.addSecs(2));
        QCOMPARE(await(store.runs(10, QString())).size(), 3u);
        await(store.scope(QStringLiteral("/W/")));
        const std::vector<RunSnapshot> listed = await(store.runs(10, QString()));
        QCOMPARE(listed.size(), 1u);
        QCOMPARE(listed.front().runID, mine.runID);
    }

    // With several watched folders, the newest runs of the whole journal may all be another
    // folder's: the folder's own runs, and its undoable run, must still be found.
    void limitCountsOnlyTheFoldersOwnRuns()
    {
        const auto container = freshStore();
        ActivityStore mine(container);
        ActivityStore other(container);
        await(mine.scope(QStringLiteral("/W")));
        await(other.scope(QStringLiteral("/V")));
        const RunSnapshot old = recordRun(mine, {move(QStringLiteral("a"), QStringLiteral("/W"), QStringLiteral("/W/Docs"))}, base);
        for (int i = 1; i <= 60; ++i)
            recordRun(other, {move(QStringLiteral("b%1").arg(i), QStringLiteral("/V"), QStringLiteral("/V/Docs"))}, base.addSecs(i));

        const std::vector<RunSnapshot> listed = await(mine.runs(50, QString()));
        QCOMPARE(listed.size(), 1u);
        QCOMPARE(listed.front().runID, old.runID);
        QCOMPARE(await(mine.lastUndoableRun())->runID, old.runID);
        QCOMPARE(await(mine.runs(200, QStringLiteral("a"))).size(), 1u);
        QCOMPARE(await(other.runs(50, QString())).size(), 50u);
    }

    // Which of a list's runs are the folder's own is told by their changes, however old a run is:
    // a search can list one far behind the newest hundreds, and its Undo must still be offered.
    void heldAmongIsTheGivenRunsInScopeInTheirOrder()
    {
        const auto container = freshStore();
        ActivityStore mine(container);
        ActivityStore everyone(container);
        await(mine.scope(QStringLiteral("/W")));
        const RunSnapshot oldest = recordRun(everyone, {move(QStringLiteral("old"), QStringLiteral("/W"), QStringLiteral("/W/Docs"))}, base);
        std::vector<QUuid> theirs;
        for (int i = 1; i <= 600; ++i)
            recordRun(everyone, {move(QStringLiteral("f%1").arg(i), QStringLiteral("/W"), QStringLiteral("/W/Docs"))}, base.addSecs(i));
        for (int i = 0; i < 3; ++i) {
            theirs.push_back(
                recordRun(everyone, {move(QStringLiteral("v%1").arg(i), QStringLiteral("/V"), QStringLiteral("/V/Docs"))}, base.addSecs(700 + i))
                    .runID);
        }
        const QUuid newest = await(mine.runs(1, QString())).front().runID;
        const QUuid neverRecorded = QUuid::createUuid();

        const std::vector<QUuid> asked{theirs[0], newest, neverRecorded, oldest.runID, theirs[2]};
        QCOMPARE(await(mine.heldAmong(asked)), (std::vector<QUuid>{newest, oldest.runID}));
        QCOMPARE(await(everyone.heldAmong(asked)), (std::vector<QUuid>{theirs[0], newest, oldest.runID, theirs[2]}));
        QCOMPARE(await(mine.heldAmong({})), std::vector<QUuid>{});
        // What a search lists, each of its runs the folder's own.
        const std::vector<RunSnapshot> found = await(mine.runs(200, QStringLiteral("old")));
        QCOMPARE(found.size(), 1u);
        QCOMPARE(await(mine.heldAmong({found.front().runID})), std::vector<QUuid>{oldest.runID});
    }

    void limitAppliesAfterTheSearch()
    {
        ActivityStore store(freshStore());
        recordRun(store, {move(QStringLiteral("report.pdf"), QStringLiteral("/W"), QStringLiteral("/W/Docs"))}, base);
        for (int i = 1; i <= 5; ++i)
            recordRun(store, {move(QStringLiteral("photo%1.jpg").arg(i), QStringLiteral("/W"), QStringLiteral("/W/Pics"))}, base.addSecs(i));
        const std::vector<RunSnapshot> found = await(store.runs(2, QStringLiteral("PDF")));
        QCOMPARE(found.size(), 1u);
        QCOMPARE(found.front().entries.front().change.name, QStringLiteral("report.pdf"));
    }

    void searchKeepsMatchingEntriesInAnyField_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("padded capitals") << QStringLiteral("  PDF\t") << QStringList{QStringLiteral("a.pdf"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        QTest::newRow("blank is no search") << QStringLiteral("  \t ") << QStringList{QStringLiteral("a.pdf"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")};
        QTest::newRow("capitals beyond ASCII") << QStringLiteral("ÉTÉ") << QStringList{QStringLiteral("e")};
        QTest::newRow("wildcards are plain text") << QStringLiteral("%") << QStringList{};
        QTest::newRow("underscore is plain text") << QStringLiteral("_") << QStringList{};
        QTest::newRow("quote is plain text") << QStringLiteral("'") << QStringList{};
    }
    void searchKeepsMatchingEntriesInAnyField()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, names);
        ActivityStore store(freshStore());
        recordRun(store,
                  {move(QStringLiteral("a.pdf"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                   JournalChange{JournalChange::Kind::Move, QStringLiteral("k"), QStringLiteral("b"), QStringLiteral("/W/b"), QStringLiteral("/W/PDFs/b"), QStringLiteral("x")},
                   JournalChange{JournalChange::Kind::Move, QStringLiteral("k"), QStringLiteral("c"), QStringLiteral("/W/pdf/c"), QStringLiteral("/W/c"), QStringLiteral("x")},
                   move(QStringLiteral("d"), QStringLiteral("/W"), QStringLiteral("/W/X"), QStringLiteral("Looks like a Pdf.")),
                   move(QStringLiteral("e"), QStringLiteral("/W"), QStringLiteral("/W/Été"))},
                  base);
        recordRun(store, {move(QStringLiteral("song.mp3"), QStringLiteral("/W"), QStringLiteral("/W/Music"))}, base.addSecs(1));
        QStringList found;
        for (const RunSnapshot &run : await(store.runs(10, search))) {
            QVERIFY(!run.entries.empty());
            for (const EntrySnapshot &entry : run.entries)
                found.append(entry.change.name);
        }
        if (search.trimmed().isEmpty())
            found.removeAll(QStringLiteral("song.mp3"));
        QCOMPARE(found, names);
    }

    // The log shows each name, path and reason as one clean line; what a person types from it finds
    // the entry, however the stored text breaks its line, turns around or hides characters.
    void searchFindsTextsAsTheyAreShown_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("names");
        const QString broken = QStringLiteral("line one\nline two report.pdf");
        const QString reversed = QStringLiteral("invoice \u202Efdp.exe");
        QTest::newRow("a line break as a space") << "line one line two" << QStringList{broken};
        QTest::newRow("an override left out") << "invoice fdp.exe" << QStringList{reversed};
        QTest::newRow("typed with an override") << "\u202Einvoice" << QStringList{reversed};
        QTest::newRow("zero-width characters") << "ab.txt" << QStringList{QStringLiteral("a\u200Bb.txt")};
        QTest::newRow("decomposed accents") << "CAFÉ" << QStringList{QStringLiteral("cafe\u0301 menu")};
        QTest::newRow("tabs and runs of blanks") << "tab  here" << QStringList{QStringLiteral("tab\t\there")};
        QTest::newRow("a folder's isolated name") << "in Docs now" << QStringList{QStringLiteral("x")};
        QTest::newRow("lines in the wrong order") << "line two line one" << QStringList{};
    }
    void searchFindsTextsAsTheyAreShown()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, names);
        ActivityStore store(freshStore());
        recordRun(store,
                  {move(QStringLiteral("line one\nline two report.pdf"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                   move(QStringLiteral("invoice \u202Efdp.exe"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                   move(QStringLiteral("a\u200Bb.txt"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                   move(QStringLiteral("cafe\u0301 menu"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                   move(QStringLiteral("tab\t\there"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                   move(QStringLiteral("x"), QStringLiteral("/W"), QStringLiteral("/W/Docs"),
                        QStringLiteral("Put in \u2068Docs\u2069 now."))},
                  base);
        QStringList found;
        for (const RunSnapshot &run : await(store.runs(10, search))) {
            for (const EntrySnapshot &entry : run.entries)
                found.append(entry.change.name);
        }
        QCOMPARE(found, names);
    }

    void canUndo_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("runUndone");
        QTest::addColumn<QList<bool>>("entriesUndone");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<bool>("expected");
        const int moveKind = int(JournalChange::Kind::Move);
        const int createdKind = int(JournalChange::Kind::FolderCreated);
        QTest::newRow("pending run") << int(ActivityMode::Incremental) << false << QList<bool>{false} << QList<int>{moveKind} << true;
        QTest::newRow("undo run") << int(ActivityMode::Undo) << false << QList<bool>{false} << QList<int>{moveKind} << false;
        QTest::newRow("stamped run") << int(ActivityMode::Reviewed) << true << QList<bool>{false} << QList<int>{moveKind} << false;
        QTest::newRow("only a created folder pending") << int(ActivityMode::Reviewed) << false << QList<bool>{true, false}
                                                       << QList<int>{moveKind, createdKind} << true;
        QTest::newRow("nothing pending") << int(ActivityMode::Reviewed) << false << QList<bool>{true} << QList<int>{moveKind} << false;
    }
    void canUndo()
    {
        QFETCH(int, mode);
        QFETCH(bool, runUndone);
        QFETCH(QList<bool>, entriesUndone);
        QFETCH(QList<int>, kinds);
        QFETCH(bool, expected);
        RunSnapshot run;
        run.mode = ActivityMode(mode);
        if (runUndone)
            run.undoneAt = base;
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            EntrySnapshot entry;
            entry.change.kind = JournalChange::Kind(kinds[i]);
            if (entriesUndone[i])
                entry.undoneAt = base;
            run.entries.push_back(entry);
        }
        QCOMPARE(run.canUndo(), expected);
    }

    void markUndoneStampsTheRunOnceNoMoveIsPending()
    {
        ActivityStore store(freshStore());
        const RunSnapshot run = recordRun(store,
                                          {created(QStringLiteral("/W"), QStringLiteral("Docs")),
                                           move(QStringLiteral("a"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                                           move(QStringLiteral("b"), QStringLiteral("/W"), QStringLiteral("/W/Docs"))},
                                          base);
        const QDateTime undoTime = base.addSecs(60);
        await(store.markUndone({run.entries[2].entryID, QUuid::createUuid()}, undoTime));
        RunSnapshot now = await(store.runs(1, QString())).front();
        QCOMPARE(now.undoneAt, std::nullopt);
        QCOMPARE(now.entries[2].undoneAt, undoTime);
        QCOMPARE(now.entries[1].undoneAt, std::nullopt);
        QVERIFY(now.canUndo());

        await(store.markUndone({run.entries[1].entryID}, undoTime.addSecs(1)));
        now = await(store.runs(1, QString())).front();
        QCOMPARE(now.undoneAt, undoTime.addSecs(1));
        QCOMPARE(now.entries[0].undoneAt, std::nullopt); // the created folder is still there
        QVERIFY(!now.canUndo());
        QCOMPARE(await(store.lastUndoableRun()), std::nullopt);
    }

    void undoStepsAreThePendingEntries()
    {
        ActivityStore store(freshStore());
        const RunSnapshot run = recordRun(store,
                                          {move(QStringLiteral("a"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                                           move(QStringLiteral("b"), QStringLiteral("/W"), QStringLiteral("/W/Docs")),
                                           move(QStringLiteral("c"), QStringLiteral("/W"), QStringLiteral("/W/Docs"))},
                                          base);
        await(store.markUndone({run.entries[1].entryID}, base));
        const std::vector<Mover::UndoStep> steps = await(store.pendingSteps(run.runID));
        QCOMPARE(steps, (std::vector<Mover::UndoStep>{{run.entries[0].entryID, run.entries[0].change},
                                                      {run.entries[2].entryID, run.entries[2].change}}));
        QVERIFY(await(store.pendingSteps(QUuid::createUuid())).empty());
        QCOMPARE(await(store.step(run.entries[0].entryID)), (Mover::UndoStep{run.entries[0].entryID, run.entries[0].change}));
        QCOMPARE(await(store.step(run.entries[1].entryID)), std::nullopt);
        QCOMPARE(await(store.step(QUuid::createUuid())), std::nullopt);
    }

    void pruneKeepsExactlyNinetyDays()
    {
        const auto container = freshStore();
        ActivityStore store(container);
        const QDateTime now = base.addDays(200);
        const RunSnapshot kept = recordRun(store, {move(QStringLiteral("kept"), QStringLiteral("/W"), QStringLiteral("/W/D"))},
                                           now.addSecs(-ActivityStore::keepSeconds));
        recordRun(store,
                  {move(QStringLiteral("gone"), QStringLiteral("/V"), QStringLiteral("/V/D")),
                   move(QStringLiteral("gone too"), QStringLiteral("/V"), QStringLiteral("/V/D"))},
                  now.addSecs(-ActivityStore::keepSeconds - 1));
        await(store.scope(QStringLiteral("/W"))); // pruning reaches every folder's runs
        await(store.prune(now));
        QCOMPARE(count(*container, "SELECT count(*) FROM activity_runs"), 1);
        QCOMPARE(count(*container, "SELECT count(*) FROM move_entries"), 1);
        QCOMPARE(await(store.runs(10, QString())).front().runID, kept.runID);
    }

private:
    static std::shared_ptr<StoreContainer> freshStore() { return StoreContainer::inMemory(); }
};

QTEST_GUILESS_MAIN(ActivityStoreTest)
#include "tst_activitystore.moc"
