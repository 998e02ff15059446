#include "MoverFixture.h"

#include "BirthTimes.h"
#include "Move/MoverTesting.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/Sqlite.h"
#include "Persistence/StoreContainer.h"

#include <QFileInfo>
#include <QTest>

#include <algorithm>

using namespace MoverFixture;
using TestSupport::Folder;
using Kind = JournalChange::Kind;

namespace {

std::vector<Mover::UndoStep> stepsOf(const std::vector<JournalChange> &changes)
{
    std::vector<Mover::UndoStep> steps;
    for (const JournalChange &change : changes)
        steps.push_back({QUuid::createUuid(), change});
    return steps;
}

// Files a.txt and b.txt into the new folder "New"; the steps are in journal order.
std::vector<Mover::UndoStep> fileTwoIntoNew(const Folder &folder)
{
    const Mover::Outcome outcome = Mover::apply({request(folder.write(QStringLiteral("a.txt"), "a"), QStringLiteral("New")),
                                                 request(folder.write(QStringLiteral("b.txt"), "b"), QStringLiteral("New"))},
                                                folder.path());
    return stepsOf(outcome.changes);
}

// One journalled run through the store and back: apply, record, pending steps, undo, mark undone.
QCoro::Task<RunSnapshot> roundTrip(ActivityStore &store, QString root, std::vector<JournalChange> changes)
{
    const std::optional<RunSnapshot> run =
        co_await store.record(ActivityMode::Reviewed, changes, std::nullopt, QDateTime::currentDateTimeUtc());
    const std::vector<Mover::UndoStep> steps = co_await store.pendingSteps(run->runID);
    const Mover::UndoOutcome undone = Mover::undo(steps, root);
    if (!undone.skips.empty())
        throw Error(undone.skips.front().name + QStringLiteral(": ") + undone.skips.front().reason);
    co_await store.markUndone(undone.undoneEntryIDs, QDateTime::currentDateTimeUtc());
    co_await store.record(ActivityMode::Undo, undone.changes, run->runID, QDateTime::currentDateTimeUtc());
    for (const RunSnapshot &stored : co_await store.runs(10, QString())) {
        if (stored.runID == run->runID)
            co_return stored;
    }
    throw Error(QStringLiteral("the run was not journalled"));
}

struct HookGuard
{
    ~HookGuard()
    {
        Mover::Testing::setBeforeMove({});
        Mover::Testing::setAtFolderCreation({});
    }
};

} // namespace

class MoverUndoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Newest first: both items go back, then the emptied folder goes.
    void undoReversesARunNewestFirst()
    {
        Folder folder;
        const std::vector<Mover::UndoStep> steps = fileTwoIntoNew(folder);
        QCOMPARE(steps.size(), size_t(3));
        const Mover::UndoOutcome outcome = Mover::undo(steps, folder.path());
        QCOMPARE(outcome.undoneEntryIDs, (std::vector<QUuid>{steps[2].entryID, steps[1].entryID, steps[0].entryID}));
        QVERIFY(outcome.skips.empty());
        const JournalChange back{Kind::Move, steps[2].change.fileKey, QStringLiteral("b.txt"), folder.file(QStringLiteral("New/b.txt")),
                                 folder.file(QStringLiteral("b.txt")), QStringLiteral("Undo")};
        QCOMPARE(outcome.changes.size(), size_t(2));
        QCOMPARE(outcome.changes[0], back);
        QCOMPARE(outcome.newPaths.value(steps[1].change.fileKey), folder.file(QStringLiteral("a.txt")));
        QCOMPARE(tree(folder.path()), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "b"}}));
    }

    void undoKeepsAFolderTheUserFilledMeanwhile()
    {
        Folder folder;
        const std::vector<Mover::UndoStep> steps = fileTwoIntoNew(folder);
        folder.write(QStringLiteral("New/mine.txt"), "m");
        const Mover::UndoOutcome outcome = Mover::undo(steps, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("New"), QStringLiteral("Folder isn’t empty, so it was kept.")}}));
        QCOMPARE(outcome.undoneEntryIDs.size(), size_t(2));
        QCOMPARE(contents(folder.file(QStringLiteral("New/mine.txt"))), QByteArray("m"));
    }

    // Undo never files an item under a name of its own choosing: a taken former name keeps what
    // took it, and the item stays where the run put it, its entry pending.
    void undoLeavesAnItemWhoseFormerNameIsTaken()
    {
        Folder folder;
        const std::vector<Mover::UndoStep> steps = fileTwoIntoNew(folder);
        folder.write(QStringLiteral("a.txt"), "newer");
        const Mover::UndoOutcome outcome = Mover::undo(steps, folder.path());
        QVERIFY(!outcome.newPaths.contains(steps[1].change.fileKey));
        QCOMPARE(std::count(outcome.undoneEntryIDs.begin(), outcome.undoneEntryIDs.end(), steps[1].entryID), 0);
        QVERIFY(std::any_of(outcome.skips.begin(), outcome.skips.end(), [](const Mover::Skip &skip) {
            return skip.reason == QStringLiteral("Something else has its old name now, so it stays where it is.");
        }));
        QCOMPARE(contents(folder.file(QStringLiteral("a.txt"))), QByteArray("newer"));
        QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("a 2.txt"))));
        QCOMPARE(contents(steps[1].change.destinationPath), QByteArray("a"));
    }

    // Renamed in its destination folder or moved to the top level: still found. Deleted or moved
    // anywhere else: skipped, and the entry stays pending.
    void undoFindsTheItemOrSaysWhy_data()
    {
        QTest::addColumn<QString>("movedTo"); // relative; empty: deleted
        QTest::addColumn<bool>("found");
        QTest::newRow("renamed in place") << QStringLiteral("New/renamed.txt") << true;
        QTest::newRow("back at the top") << QStringLiteral("top.txt") << true;
        QTest::newRow("elsewhere") << QStringLiteral("Other/b.txt") << false;
        QTest::newRow("deleted") << QString() << false;
    }
    void undoFindsTheItemOrSaysWhy()
    {
        QFETCH(QString, movedTo);
        QFETCH(bool, found);
        Folder folder;
        folder.makeFolder(QStringLiteral("Other"));
        std::vector<Mover::UndoStep> steps = fileTwoIntoNew(folder);
        steps.erase(steps.begin(), steps.begin() + 2); // only b's move
        const QString placed = folder.file(QStringLiteral("New/b.txt"));
        if (movedTo.isEmpty())
            QVERIFY(QFile::remove(placed));
        else
            QVERIFY(QFile::rename(placed, folder.file(movedTo)));
        const Mover::UndoOutcome outcome = Mover::undo(steps, folder.path());
        if (found) {
            QCOMPARE(outcome.undoneEntryIDs, std::vector<QUuid>{steps[0].entryID});
            QCOMPARE(contents(folder.file(QStringLiteral("b.txt"))), QByteArray("b"));
        } else {
            QVERIFY(outcome.undoneEntryIDs.empty());
            QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{
                                        {QStringLiteral("b.txt"), QStringLiteral("Not where it was put; it may have been moved or deleted.")}}));
        }
    }

    void undoRecreatesARemovedFolderWithItsParents()
    {
        Folder folder;
        const QString path = folder.file(QStringLiteral("X/Y/Z"));
        const Mover::UndoStep step{QUuid::createUuid(), {Kind::FolderRemoved, QStringLiteral("v:1"), QStringLiteral("X/Y/Z"), path, QString(), QStringLiteral("Emptied")}};
        const Mover::UndoOutcome outcome = Mover::undo({step, step}, folder.path());
        QCOMPARE(outcome.undoneEntryIDs, (std::vector<QUuid>{step.entryID, step.entryID}));
        QVERIFY(FileSystem::isDirectory(path));
        QVERIFY(outcome.changes.empty());
    }

    // Entries whose change was never made (written ahead of the disk by a process killed before
    // it made the change) count as undone and change nothing.
    void changesNeverMadeCountAsUndone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("move, item still at the top level") << QStringLiteral("move top");
        QTest::newRow("move, item still in its folder") << QStringLiteral("move nested");
        QTest::newRow("removed folder still there") << QStringLiteral("removed");
        QTest::newRow("created folder never made") << QStringLiteral("created");
    }
    void changesNeverMadeCountAsUndone()
    {
        QFETCH(QString, kind);
        Folder folder;
        const QString top = folder.write(QStringLiteral("a.txt"), "a");
        const QString nested = folder.write(QStringLiteral("Docs/b.txt"), "b");
        const QString kept = folder.write(QStringLiteral("Keep/inside.txt"), "k").section(QLatin1Char('/'), 0, -2);
        folder.makeFolder(QStringLiteral("Other"));
        const auto before = tree(folder.path());
        JournalChange change;
        if (kind == QLatin1String("move top"))
            change = {Kind::Move, keyOf(top), QStringLiteral("a.txt"), top, folder.file(QStringLiteral("New/a.txt")), QStringLiteral("r")};
        else if (kind == QLatin1String("move nested"))
            change = {Kind::Move, keyOf(nested), QStringLiteral("b.txt"), nested, folder.file(QStringLiteral("Other/b.txt")), QStringLiteral("r")};
        else if (kind == QLatin1String("removed"))
            change = {Kind::FolderRemoved, keyOf(kept), QStringLiteral("Keep"), kept, QString(), QStringLiteral("r")};
        else
            change = {Kind::FolderCreated, QString(), QStringLiteral("Never"), QString(), folder.file(QStringLiteral("Never")), QStringLiteral("New folder")};
        const Mover::UndoStep step{QUuid::createUuid(), change};
        const Mover::UndoOutcome outcome = Mover::undo({step}, folder.path());
        QCOMPARE(outcome.undoneEntryIDs, std::vector<QUuid>{step.entryID});
        QVERIFY(outcome.skips.empty());
        QVERIFY(outcome.changes.empty());
        QCOMPARE(tree(folder.path()), before);
        if (change.kind == Kind::Move)
            QCOMPARE(outcome.newPaths, (QHash<QString, QString>{{change.fileKey, change.sourcePath}}));
    }

    // An entry written ahead names the first-choice path; the item went under a numbered name in
    // the same folder, where undo finds it.
    void undoFindsAnItemUnderANumberedName()
    {
        Folder folder;
        folder.write(QStringLiteral("Dest/a.txt"), "other");
        const QString source = folder.write(QStringLiteral("a.txt"), "a");
        const Mover::Request move = request(source, QStringLiteral("Dest"));
        const QString numbered = folder.file(QStringLiteral("Dest/a 2.txt"));
        QCOMPARE(Mover::apply({move}, folder.path()).newPaths.value(move.itemKey), numbered);
        const Mover::UndoStep intended{QUuid::createUuid(), {Kind::Move, move.itemKey, QStringLiteral("a.txt"), source,
                                                             folder.file(QStringLiteral("Dest/a.txt")), QStringLiteral("r")}};
        const Mover::UndoOutcome outcome = Mover::undo({intended}, folder.path());
        QCOMPARE(outcome.undoneEntryIDs, std::vector<QUuid>{intended.entryID});
        QCOMPARE(outcome.changes, (std::vector<JournalChange>{{Kind::Move, move.itemKey, QStringLiteral("a.txt"), numbered, source,
                                                               QStringLiteral("Undo")}}));
        QCOMPARE(tree(folder.path()), (QMap<QString, QByteArray>{{QStringLiteral("Dest"), "<folder>"},
                                                                 {QStringLiteral("Dest/a.txt"), "other"},
                                                                 {QStringLiteral("a.txt"), "a"}}));
    }

    // Another file swapped in under the item's name just before it is moved back: that file is put
    // back where it was and the entry stays pending; nothing is journalled for it.
    void undoPutsBackAFileSwappedInForTheItem()
    {
        Folder folder;
        const HookGuard guard;
        std::vector<Mover::UndoStep> steps = fileTwoIntoNew(folder);
        steps.erase(steps.begin(), steps.begin() + 2); // only b's move
        const QString placed = folder.file(QStringLiteral("New/b.txt"));
        bool swapped = false;
        Mover::Testing::setBeforeMove([&](const QString &target) {
            if (target == folder.file(QStringLiteral("b.txt")) && !swapped) {
                swapped = true;
                QVERIFY(QFile::rename(placed, folder.file(QStringLiteral("New/kept.txt"))));
                folder.write(QStringLiteral("New/b.txt"), "impostor");
            }
        });
        const Mover::UndoOutcome outcome = Mover::undo(steps, folder.path());
        QVERIFY(swapped);
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{
                                    {QStringLiteral("b.txt"), QStringLiteral("Not where it was put; it may have been moved or deleted.")}}));
        QVERIFY(outcome.undoneEntryIDs.empty());
        QVERIFY(outcome.changes.empty());
        QCOMPARE(tree(folder.path()), (QMap<QString, QByteArray>{{QStringLiteral("New"), "<folder>"},
                                                                 {QStringLiteral("New/a.txt"), "a"},
                                                                 {QStringLiteral("New/b.txt"), "impostor"},
                                                                 {QStringLiteral("New/kept.txt"), "b"}}));
    }

    // Journal entries are stored data: a hostile one reverses nothing outside the folder.
    void hostileJournalEntriesTouchNothingOutside_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("source");      // "@" stands for the outside folder, "~" for the watched one
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("refusedAsOutside");
        QTest::newRow("move back out") << int(Kind::Move) << QStringLiteral("@/stolen.txt") << QStringLiteral("~/a.txt") << true;
        QTest::newRow("move back through link") << int(Kind::Move) << QStringLiteral("~/link/stolen.txt") << QStringLiteral("~/a.txt") << true;
        QTest::newRow("move back by dots") << int(Kind::Move) << QStringLiteral("~/../stolen.txt") << QStringLiteral("~/a.txt") << true;
        QTest::newRow("relative former path") << int(Kind::Move) << QStringLiteral("stolen.txt") << QStringLiteral("~/a.txt") << true;
        QTest::newRow("fetch from outside") << int(Kind::Move) << QStringLiteral("~/fetched.txt") << QStringLiteral("@/private.txt") << false;
        QTest::newRow("recreate outside") << int(Kind::FolderRemoved) << QStringLiteral("@/Made") << QString() << true;
        QTest::newRow("recreate through link") << int(Kind::FolderRemoved) << QStringLiteral("~/link/Made") << QString() << true;
        QTest::newRow("remove outside") << int(Kind::FolderCreated) << QString() << QStringLiteral("@/Empty") << true;
        QTest::newRow("remove through link") << int(Kind::FolderCreated) << QString() << QStringLiteral("~/link/Empty") << true;
    }
    void hostileJournalEntriesTouchNothingOutside()
    {
        QFETCH(int, kind);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, refusedAsOutside);
        Folder parent;
        Folder outside;
        const QString root = parent.makeFolder(QStringLiteral("Watched"));
        const QString item = parent.write(QStringLiteral("Watched/a.txt"), "a");
        const QString privateFile = outside.write(QStringLiteral("private.txt"), "p");
        outside.makeFolder(QStringLiteral("Empty"));
        link(outside.path(), Path::join(root, QStringLiteral("link")));
        const auto expand = [&](QString path) {
            return path.replace(QLatin1Char('@'), outside.path()).replace(QLatin1Char('~'), root);
        };
        const QString key = destination.startsWith(QLatin1Char('@')) ? keyOf(privateFile) : keyOf(item);
        const Mover::UndoStep step{QUuid::createUuid(),
                                   {Kind(kind), key, QStringLiteral("entry"), expand(source), expand(destination), QStringLiteral("x")}};
        const auto before = tree(parent.path());
        const auto outsideBefore = tree(outside.path());
        const Mover::UndoOutcome outcome = Mover::undo({step}, root);
        QVERIFY(outcome.undoneEntryIDs.empty());
        QCOMPARE(outcome.skips.size(), size_t(1));
        QCOMPARE(outcome.skips[0].reason.startsWith(QStringLiteral("Refusing to touch ")), refusedAsOutside);
        QCOMPARE(tree(parent.path()), before);
        QCOMPARE(tree(outside.path()), outsideBefore);
    }

    // Apply a plan's moves and folder changes, journal them, take the pending steps back from the
    // journal, undo them and mark them undone: the folder is as it was, byte for byte.
    void journalRoundTripRestoresTheFolder()
    {
        Folder folder;
        const QString root = folder.path();
        folder.write(QStringLiteral("a.txt"), "alpha");
        folder.write(QStringLiteral("b.pdf"), QByteArray("%PDF-1.4\n\0\1\2", 12));
        folder.write(QStringLiteral("Old/x.txt"), "x");
        folder.write(QStringLiteral("Src/.hidden"), "h");
        folder.write(QStringLiteral("Src/y.txt"), "y");
        folder.write(QStringLiteral("Docs/y.txt"), "other y");
        folder.makeFolder(QStringLiteral("Empty/Inner"));
        const auto before = tree(root);

        std::vector<JournalChange> changes;
        const auto take = [&changes](const Mover::Outcome &outcome) {
            changes.insert(changes.end(), outcome.changes.begin(), outcome.changes.end());
        };
        take(Mover::renameFolder(QStringLiteral("Old"), QStringLiteral("Archive/Old"), QStringLiteral("r"), root));
        take(Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Docs"), QStringLiteral("m"), root));
        const Mover::Outcome applied = Mover::apply({request(folder.file(QStringLiteral("a.txt")), QStringLiteral("Docs/Text")),
                                                     request(folder.file(QStringLiteral("b.pdf")), QStringLiteral("Docs"))},
                                                    root);
        QVERIFY(applied.skips.empty());
        take(applied);
        take(Mover::removeEmptyFolders({QStringLiteral("Empty"), QStringLiteral("Empty/Inner")}, QStringLiteral("e"), root));
        QCOMPARE(changes.size(), size_t(10));
        QVERIFY(tree(root) != before);

        ActivityStore store(StoreContainer::inMemory());
        const RunSnapshot run = TestSupport::await(roundTrip(store, root, changes));
        QVERIFY(run.undoneAt.has_value());
        QVERIFY(!run.canUndo());
        QCOMPARE(tree(root), before);
    }

    // A created folder goes with the undo only when it is the one the run made: a folder made again
    // under the name since (empty, so the old rule removed it) is kept, with a skip that says so.
    void onlyTheFolderTheRunMadeIsRemoved_data()
    {
        QTest::addColumn<bool>("remade");
        QTest::newRow("the run's own folder") << false;
        QTest::newRow("a folder made again under the name") << true;
    }
    void onlyTheFolderTheRunMadeIsRemoved()
    {
        QFETCH(bool, remade);
        Folder folder;
        const std::vector<Mover::UndoStep> steps = fileTwoIntoNew(folder);
        // The person takes both files out.
        QVERIFY(QFile::rename(folder.file(QStringLiteral("New/a.txt")), folder.file(QStringLiteral("a.txt"))));
        QVERIFY(QFile::rename(folder.file(QStringLiteral("New/b.txt")), folder.file(QStringLiteral("b.txt"))));
        if (remade) {
            // Several times over, so that the inode number comes round again as ext4 hands it out.
            for (int i = 0; i < 5; ++i) {
                FileSystem::removeFolder(folder.file(QStringLiteral("New")));
                FileSystem::makeDirectory(folder.file(QStringLiteral("New")));
            }
        }
        const Mover::UndoOutcome undone = Mover::undo(steps, folder.path());
        QCOMPARE(FileSystem::isDirectory(folder.file(QStringLiteral("New"))), remade);
        if (remade) {
            QCOMPARE(undone.skips,
                     (std::vector<Mover::Skip>{{QStringLiteral("New"), QStringLiteral("“\u2068New\u2069” isn’t the folder this run made, so it was kept.")}}));
            QCOMPARE(undone.undoneEntryIDs.size(), steps.size() - 1);
        } else {
            QVERIFY(undone.skips.empty());
            QCOMPARE(undone.undoneEntryIDs.size(), steps.size());
        }
    }

    // On a file system without birth times a created folder's key is its inode number alone, which
    // a folder the person makes again under the name (rmdir, mkdir) gets back on ext4. Undo then
    // removes a created folder only when it has just emptied it itself; otherwise nothing shows it
    // is the run's, and it is kept with a sentence that says why.
    void withoutBirthTimesOnlyAFolderThisUndoEmptiedIsRemoved_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("removed");
        QTest::newRow("nothing: the undo empties it") << QStringLiteral("nothing") << true;
        QTest::newRow("nested folders the undo empties") << QStringLiteral("nested") << true;
        QTest::newRow("the person emptied it") << QStringLiteral("emptied") << false;
        QTest::newRow("the person made it again on its inode") << QStringLiteral("made again") << false;
    }
    void withoutBirthTimesOnlyAFolderThisUndoEmptiedIsRemoved()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, removed);
        const TestSupport::BirthTimes hidden(true);
        Folder folder;
        const QString destination = meanwhile == QLatin1String("nested") ? QStringLiteral("New/Inner") : QStringLiteral("New");
        const Mover::Outcome applied = Mover::apply({request(folder.write(QStringLiteral("a.txt"), "a"), destination),
                                                     request(folder.write(QStringLiteral("b.txt"), "b"), destination)},
                                                    folder.path());
        const std::vector<Mover::UndoStep> steps = stepsOf(applied.changes);
        if (meanwhile == QLatin1String("emptied") || meanwhile == QLatin1String("made again")) {
            QVERIFY(QFile::rename(folder.file(QStringLiteral("New/a.txt")), folder.file(QStringLiteral("a.txt"))));
            QVERIFY(QFile::rename(folder.file(QStringLiteral("New/b.txt")), folder.file(QStringLiteral("b.txt"))));
        }
        if (meanwhile == QLatin1String("made again")) {
            if (!TestSupport::remakeOnItsInode(folder.file(QStringLiteral("New"))))
                QSKIP("this file system does not hand a freed inode number out again");
            QCOMPARE(keyOf(folder.file(QStringLiteral("New"))), steps.front().change.fileKey);
        }

        const Mover::UndoOutcome undone = Mover::undo(steps, folder.path());
        QCOMPARE(FileSystem::exists(folder.file(QStringLiteral("New"))), !removed);
        QCOMPARE(tree(folder.path()).value(QStringLiteral("a.txt")), QByteArray("a"));
        QCOMPARE(tree(folder.path()).value(QStringLiteral("b.txt")), QByteArray("b"));
        if (removed) {
            QVERIFY(undone.skips.empty());
            QCOMPARE(undone.undoneEntryIDs.size(), steps.size());
        } else {
            QCOMPARE(undone.skips, (std::vector<Mover::Skip>{{QStringLiteral("New"),
                                                              QStringLiteral("This disk can’t tell whether “\u2068New\u2069” is the folder "
                                                                             "this run made, so it was kept.")}}));
        }
    }

    // Every folder an undo makes is journalled ahead, as an apply's are: a folder creation without a
    // key before the mkdir, given the folder's key right after, in the undo's own run. An undo
    // stopped at any point of making it leaves the journal naming what is on disk.
    void theFoldersAnUndoMakesAreJournalledAhead_data()
    {
        QTest::addColumn<int>("stopAt"); // a Mover::Testing::FolderStep; -1: not stopped
        QTest::newRow("before the journal") << int(Mover::Testing::FolderStep::BeforeJournal);
        QTest::newRow("journalled, before the mkdir") << int(Mover::Testing::FolderStep::BeforeMake);
        QTest::newRow("made, before its key is journalled") << int(Mover::Testing::FolderStep::BeforeConfirm);
        QTest::newRow("not stopped") << -1;
    }
    void theFoldersAnUndoMakesAreJournalledAhead()
    {
        QFETCH(int, stopAt);
        Folder folder;
        const QString root = folder.path();
        folder.write(QStringLiteral("Src/one.txt"), "1");
        folder.makeFolder(QStringLiteral("Docs"));
        const Mover::Outcome merged = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Docs"), QStringLiteral("m"), root);
        ActivityStore store(StoreContainer::inMemory());
        const QDateTime date = QDateTime::currentDateTimeUtc();
        const std::optional<RunSnapshot> run =
            TestSupport::await(store.record(ActivityMode::Reorganise, merged.changes, std::nullopt, date));
        const std::vector<Mover::UndoStep> steps = TestSupport::await(store.pendingSteps(run->runID));
        struct Killed
        {
        };
        const std::unique_ptr<ActivityStore::UndoMarker> marker = store.undoMarker(date, run->runID);
        {
            HookGuard guard;
            Mover::Testing::setAtFolderCreation([stopAt](Mover::Testing::FolderStep step, const QString &) {
                if (int(step) == stopAt)
                    throw Killed{};
            });
            if (stopAt >= 0)
                QVERIFY_THROWS_EXCEPTION(Killed, Mover::undo(steps, root, marker.get()));
            else
                Mover::undo(steps, root, marker.get());
        }
        const bool made = stopAt < 0 || stopAt == int(Mover::Testing::FolderStep::BeforeConfirm);
        QCOMPARE(FileSystem::isDirectory(folder.file(QStringLiteral("Src"))), made);
        std::vector<JournalChange> folders;
        if (marker->runID()) {
            const std::optional<RunSnapshot> undoRun = TestSupport::await(store.run(*marker->runID()));
            QVERIFY(undoRun);
            for (const EntrySnapshot &entry : undoRun->entries) {
                if (entry.change.kind == Kind::FolderCreated)
                    folders.push_back(entry.change);
            }
        }
        if (stopAt == int(Mover::Testing::FolderStep::BeforeJournal)) {
            QVERIFY(folders.empty());
            return;
        }
        QCOMPARE(folders.size(), size_t(1));
        QCOMPARE(folders.front().name, QStringLiteral("Src"));
        QCOMPARE(folders.front().destinationPath, folder.file(QStringLiteral("Src")));
        QCOMPARE(folders.front().fileKey, stopAt < 0 ? keyOf(folder.file(QStringLiteral("Src"))) : QString());
    }

    // Every folder an undo makes comes back with its new key: the merged folder it puts back (with
    // the key it had) and a level an item put back needs.
    void foldersTheUndoMakesAreReported()
    {
        Folder folder;
        const QString root = folder.path();
        folder.write(QStringLiteral("Src/one.txt"), "1");
        folder.write(QStringLiteral("Deep/Level/two.txt"), "2");
        const QString srcKey = keyOf(folder.file(QStringLiteral("Src")));
        std::vector<JournalChange> changes = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Docs"), QStringLiteral("m"), root).changes;
        const Mover::Outcome moved = Mover::apply({request(folder.file(QStringLiteral("Deep/Level/two.txt")), QString())}, root);
        changes.insert(changes.end(), moved.changes.begin(), moved.changes.end());
        FileSystem::removeFolder(folder.file(QStringLiteral("Deep/Level")));
        FileSystem::removeFolder(folder.file(QStringLiteral("Deep")));

        const Mover::UndoOutcome undone = Mover::undo(stepsOf(changes), root);
        QVERIFY(undone.skips.empty());
        const std::vector<Mover::RemadeFolder> expected{
            {keyOf(folder.file(QStringLiteral("Deep"))), folder.file(QStringLiteral("Deep")), QString()},
            {keyOf(folder.file(QStringLiteral("Deep/Level"))), folder.file(QStringLiteral("Deep/Level")), QString()},
            {keyOf(folder.file(QStringLiteral("Src"))), folder.file(QStringLiteral("Src")), srcKey},
        };
        QCOMPARE(undone.remadeFolders, expected);
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Src/one.txt"))));
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Deep/Level/two.txt"))));
    }

    // The undo is journalled ahead: with the store's write lock held elsewhere it stops before its
    // first step, so nothing moves that the journal does not tell; once free, the undo's own run
    // holds every move back, journalled as it went.
    void anUndoIsJournalledAhead()
    {
        TestSupport::Folder home;
        Folder folder;
        const QString root = folder.path();
        folder.write(QStringLiteral("Src/one.txt"), "1");
        folder.write(QStringLiteral("Src/two.txt"), "2");
        folder.makeFolder(QStringLiteral("Docs"));
        const Mover::Outcome merged = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Docs"), QStringLiteral("m"), root);
        const auto before = tree(root);

        const QString storePath = home.file(QStringLiteral("store.sqlite"));
        // A short wait for the lock: the held lock is certain to outlast it.
        const auto container = StoreContainer::open(storePath, 200);
        ActivityStore store(container);
        const QDateTime date = QDateTime::currentDateTimeUtc();
        const std::optional<RunSnapshot> run =
            TestSupport::await(store.record(ActivityMode::Reorganise, merged.changes, std::nullopt, date));
        const std::vector<Mover::UndoStep> steps = TestSupport::await(store.pendingSteps(run->runID));
        {
            Sqlite::Connection holder(storePath, false, 5000);
            holder.execute("BEGIN IMMEDIATE");
            const std::unique_ptr<ActivityStore::UndoMarker> marker = store.undoMarker(date, run->runID);
            QVERIFY_THROWS_EXCEPTION(StoreError, Mover::undo(steps, root, marker.get()));
            QCOMPARE(tree(root), before);
            holder.execute("ROLLBACK");
        }
        QCOMPARE(TestSupport::await(store.pendingSteps(run->runID)), steps);

        const std::unique_ptr<ActivityStore::UndoMarker> marker = store.undoMarker(date, run->runID);
        const Mover::UndoOutcome undone = Mover::undo(steps, root, marker.get());
        QVERIFY(undone.skips.empty());
        QVERIFY(TestSupport::await(store.pendingSteps(run->runID)).empty());
        QVERIFY(marker->runID());
        const std::optional<RunSnapshot> undoRun = TestSupport::await(store.run(*marker->runID()));
        QVERIFY(undoRun);
        QCOMPARE(undoRun->mode, ActivityMode::Undo);
        QCOMPARE(undoRun->undoesRunID, std::optional<QUuid>(run->runID));
        // Every move back as made, written ahead with its series, and the folder it put back,
        // written as it was made, with its new key.
        std::vector<JournalChange> journalled;
        for (const EntrySnapshot &entry : undoRun->entries)
            journalled.push_back(entry.change);
        std::vector<JournalChange> expected(undone.changes.begin(), undone.changes.end());
        expected.push_back({Kind::FolderCreated, keyOf(folder.file(QStringLiteral("Src"))), QStringLiteral("Src"), QString(),
                            folder.file(QStringLiteral("Src")), QStringLiteral("New folder")});
        QCOMPARE(journalled, expected);
    }

    // An undo of 600 steps is told in three series (250, 250, 100), each before its first step;
    // right after each, the series after it is told ahead (willUndoStepsNext) exactly as it will
    // be told when its turn comes, so that a journal can write it while this one is undone. No
    // step is tried before its series is told, and the last series has none told after it.
    void undoTellsEachSeriesAndTheOneAfterIt()
    {
        Folder folder;
        std::vector<Mover::UndoStep> steps;
        for (int i = 0; i < 600; ++i) {
            const QString name = QStringLiteral("%1.txt").arg(i);
            steps.push_back({QUuid::createUuid(),
                             {Kind::Move, QStringLiteral("key %1").arg(i), name, folder.file(name),
                              folder.file(QStringLiteral("Moved/") + name), QStringLiteral("r")}});
        }
        struct Recorder final : Mover::UndoObserver
        {
            QStringList calls;
            std::vector<std::vector<StepAhead>> told;
            std::vector<std::vector<StepAhead>> toldNext;
            std::vector<QUuid> tried;
            void willUndoSteps(const std::vector<StepAhead> &series) override
            {
                calls << QStringLiteral("series");
                told.push_back(series);
            }
            void willUndoStepsNext(const std::vector<StepAhead> &next) override
            {
                calls << QStringLiteral("next");
                toldNext.push_back(next);
            }
            void willUndo(const Mover::UndoStep &step, const std::optional<JournalChange> &moveBack) override
            {
                // The step's move back as its series told it.
                QVERIFY(!told.empty());
                const auto &series = told.back();
                QVERIFY(std::any_of(series.begin(), series.end(), [&](const StepAhead &ahead) {
                    return ahead.step == step && ahead.moveBack == moveBack;
                }));
                tried.push_back(step.entryID);
            }
            void didUndo(const Mover::UndoStep &, const std::optional<JournalChange> &, bool) override {}
            void undoEnded() override { calls << QStringLiteral("end"); }
            std::int64_t willChange(const JournalChange &) override { return 0; }
            void didChange(std::int64_t, const JournalChange &) override {}
            void didNotChange(std::int64_t) override {}
        } recorder;
        const Mover::UndoOutcome outcome = Mover::undo(steps, folder.path(), &recorder);
        QCOMPARE(outcome.skips.size(), steps.size()); // none of the items is there
        QCOMPARE(recorder.calls, (QStringList{"series", "next", "series", "next", "series", "end"}));
        QCOMPARE(recorder.told.size(), size_t(3));
        QCOMPARE(recorder.told[0].size(), size_t(250));
        QCOMPARE(recorder.told[1].size(), size_t(250));
        QCOMPARE(recorder.told[2].size(), size_t(100));
        QCOMPARE(recorder.toldNext.size(), size_t(2));
        QVERIFY(recorder.toldNext[0] == recorder.told[1]);
        QVERIFY(recorder.toldNext[1] == recorder.told[2]);
        // Newest first, each step once, in the order its series told it.
        std::vector<QUuid> expected;
        for (const auto &series : recorder.told) {
            for (const Mover::UndoObserver::StepAhead &ahead : series)
                expected.push_back(ahead.step.entryID);
        }
        QCOMPARE(recorder.tried, expected);
        QCOMPARE(expected.front(), steps.back().entryID);
        QCOMPARE(expected.back(), steps.front().entryID);
    }

    // Another process takes the store's write lock once the undo's first series is written and
    // holds it to the end: the second series, written ahead on the journal's thread while the
    // first is undone, waits for the lock only as long as the store's busy time-out and fails. The
    // failure reaches the undo before the second series' first step: exactly the first series is
    // back, each of its moves back journalled, its entries still pending until the disk settles
    // them (unsettledUndoSteps names exactly them), and nothing of the second series moved.
    void aLockHeldWhileTheNextSeriesIsWrittenStopsTheUndoBeforeIt()
    {
        TestSupport::Folder home;
        Folder folder;
        const QString root = folder.path();
        std::vector<Mover::Request> requests;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            requests.push_back(request(folder.write(name, name.toUtf8()), QStringLiteral("New")));
        }
        const Mover::Outcome applied = Mover::apply(requests, root);
        QCOMPARE(applied.changes.size(), size_t(301));

        const QString storePath = home.file(QStringLiteral("store.sqlite"));
        // A short wait for the lock: the held lock is certain to outlast it.
        const auto container = StoreContainer::open(storePath, 200);
        ActivityStore store(container);
        TestSupport::await(store.scope(root));
        const QDateTime date = QDateTime::currentDateTimeUtc();
        const std::optional<RunSnapshot> run =
            TestSupport::await(store.record(ActivityMode::Reviewed, applied.changes, std::nullopt, date));
        const std::vector<Mover::UndoStep> steps = TestSupport::await(store.pendingSteps(run->runID));
        Sqlite::Connection holder(storePath, false, 5000);
        struct Unhooked
        {
            ~Unhooked() { ActivityStore::Testing::setWrittenAhead({}); }
        } unhooked;
        // Told on the undo's thread once the first series is written and synced, before the
        // second is queued.
        bool held = false;
        ActivityStore::Testing::setWrittenAhead([&] {
            if (!std::exchange(held, true))
                holder.execute("BEGIN IMMEDIATE");
        });
        std::optional<Mover::UndoOutcome> undone;
        {
            const std::unique_ptr<ActivityStore::UndoMarker> marker = store.undoMarker(date, run->runID);
            QVERIFY_THROWS_EXCEPTION(StoreError, undone = Mover::undo(steps, root, marker.get()));
        }
        QVERIFY(held);
        holder.execute("ROLLBACK");
        ActivityStore::Testing::setWrittenAhead({});
        QStringList back;
        for (const QString &name : FileSystem::list(root, FileSystem::Hidden::Skip)) {
            if (name.endsWith(QLatin1String(".txt")))
                back.append(name);
        }
        back.sort();
        QCOMPARE(back.size(), qsizetype(Mover::stepsUndoneAtOnce));
        QCOMPARE(back.front(), QStringLiteral("050.txt"));
        QCOMPARE(back.back(), QStringLiteral("299.txt"));
        QCOMPARE(FileSystem::list(folder.file(QStringLiteral("New")), FileSystem::Hidden::Skip).size(), qsizetype(50));
        // Not stamped yet (that goes with a later series' write), so settled by the disk: every
        // move back of the first series, and only those, waits for it.
        QCOMPARE(TestSupport::await(store.pendingSteps(run->runID)).size(), steps.size());
        QStringList unsettled;
        for (const ActivityStore::UnsettledUndoStep &step : TestSupport::await(store.unsettledUndoSteps()))
            unsettled.append(Path::lastComponent(step.moveBack.change.destinationPath));
        unsettled.sort();
        QCOMPARE(unsettled, back);
    }

    // An undo cut short (the process killed during the second move back) leaves its series written
    // ahead: every step of it is unsettled (its move back written, its entry pending) until the
    // disk tells which were made, and a second undo finishes, finding the item put back in place.
    void undoCutShortLeavesOnlyTheRestPending()
    {
        Folder folder;
        const QString root = folder.path();
        std::vector<Mover::Request> requests;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")})
            requests.push_back(request(folder.write(name, name.toUtf8()), QStringLiteral("New")));
        const Mover::Outcome applied = Mover::apply(requests, root);
        QCOMPARE(applied.changes.size(), size_t(4));

        ActivityStore store(StoreContainer::inMemory());
        const QDateTime date = QDateTime::currentDateTimeUtc();
        const std::optional<RunSnapshot> run =
            TestSupport::await(store.record(ActivityMode::Reviewed, applied.changes, std::nullopt, date));
        const std::vector<Mover::UndoStep> steps = TestSupport::await(store.pendingSteps(run->runID));
        struct Killed
        {
        };
        {
            HookGuard guard;
            int moves = 0;
            Mover::Testing::setBeforeMove([&moves](const QString &) {
                if (++moves == 2)
                    throw Killed{};
            });
            const std::unique_ptr<ActivityStore::UndoMarker> marker = store.undoMarker(date);
            QVERIFY_THROWS_EXCEPTION(Killed, Mover::undo(steps, root, marker.get()));
        }
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("c.txt"))));
        const std::vector<Mover::UndoStep> left = TestSupport::await(store.pendingSteps(run->runID));
        QCOMPARE(left, steps);
        TestSupport::await(store.scope(root));
        const std::vector<ActivityStore::UnsettledUndoStep> unsettled = TestSupport::await(store.unsettledUndoSteps());
        QCOMPARE(unsettled.size(), std::size_t(3));
        for (const ActivityStore::UnsettledUndoStep &step : unsettled)
            QCOMPARE(step.moveBack.change.reason, QStringLiteral("Undo"));

        const std::unique_ptr<ActivityStore::UndoMarker> marker = store.undoMarker(date);
        const Mover::UndoOutcome finished = Mover::undo(left, root, marker.get());
        QVERIFY(finished.skips.empty());
        QVERIFY(TestSupport::await(store.pendingSteps(run->runID)).empty());
        QVERIFY(!TestSupport::await(store.lastUndoableRun()).has_value());
        QVERIFY(!FileSystem::exists(folder.file(QStringLiteral("New"))));
    }
};

QTEST_GUILESS_MAIN(MoverUndoTest)
#include "tst_moverundo.moc"
