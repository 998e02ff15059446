/*
 * Runs the folder-level operations of Mover (rename, merge, removal of empty folders) and the undo
 * of some of their changes against folders on disk. A test typically builds a small tree, notes
 * keys or a snapshot while the paths still exist, runs the operation, then compares both the
 * returned outcome and the disk. When an operation is expected to fail, the outcome is read from
 * the FolderChangeError instead, since it carries what was done before the failure. Races with
 * another process are played through the before-move and before-remove hooks, which are shared by
 * all tests and so have to be cleared after each use.
 */
#include "MoverFixture.h"

#include "Move/MoverTesting.h"

#include <QTest>

using namespace MoverFixture;
using TestSupport::Folder;
using Kind = JournalChange::Kind;

namespace {

// Comes back in the expected Move and FolderRemoved entries; entries for created folders carry
// "New folder" instead.
const QString reason = QStringLiteral("Tidy");

// An exception_ptr can't be looked into directly, so the cause is thrown again and caught by type.
Mover::MoveError::Kind causeKind(const Mover::FolderChangeError &error)
{
    try {
        std::rethrow_exception(error.cause());
    } catch (const Mover::MoveError &cause) {
        return cause.kind();
    } catch (...) {
    }
    // No test here expects CrossDevice, so a cause of another type ends as a failed comparison
    // instead of passing unnoticed.
    return Mover::MoveError::Kind::CrossDevice;
}

// Clears the hooks on every way out of a test, including the early return of a failed QVERIFY or
// QCOMPARE. The hooks capture locals of the test by reference, so one left installed would reach
// into dead variables during the next test.
struct HookGuard
{
    ~HookGuard()
    {
        Mover::Testing::setBeforeMove({});
        Mover::Testing::setBeforeRemove({});
    }
};

// The three ways the mover removes a folder it found empty.
enum class Removal { EmptiedFolder, UndoneCreation, MergedSource };

} // namespace

// Qt Test runs each private slot as a test. A slot with a twin ending in _data runs once per row
// of that table, and QFETCH reads the columns by name.
class MoverFoldersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void renameCreatesTheMissingParentFirst()
    {
        Folder folder;
        // Dropping the last component of the written file's path leaves its folder:
        // ".../Old/a.txt" gives ".../Old".
        const QString source = folder.write(QStringLiteral("Old/a.txt"), "a").section(QLatin1Char('/'), 0, -2);
        // Taken before the rename, because nothing is left at the source path afterwards. The same
        // key must then lead to the new path.
        const QString key = keyOf(source);
        const Mover::Outcome outcome = Mover::renameFolder(QStringLiteral("Old"), QStringLiteral("Archive/New"), reason, folder.path());
        const QString archive = folder.file(QStringLiteral("Archive"));
        const QString target = folder.file(QStringLiteral("Archive/New"));
        // Built after the rename, since the key of Archive can only be read once the folder
        // exists. The comparison includes the order: the parent's creation comes before the move
        // that needs it.
        const std::vector<JournalChange> expected{
            {Kind::FolderCreated, keyOf(archive), QStringLiteral("Archive"), QString(), archive, QStringLiteral("New folder")},
            {Kind::Move, key, QStringLiteral("Old"), source, target, reason}};
        QCOMPARE(outcome.changes, expected);
        QCOMPARE(outcome.newPaths.value(key), target);
        QCOMPARE(contents(target + QStringLiteral("/a.txt")), QByteArray("a"));
    }

    void renameThatChangesNothing_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("skip");
        // The expected text includes the invisible Unicode isolates U+2068 and U+2069 around the
        // name; without them the comparison fails although both texts look the same.
        QTest::newRow("name taken") << QStringLiteral("Old") << QStringLiteral("Taken") << QStringLiteral("“\u2068Taken\u2069” already exists.");
        QTest::newRow("missing") << QStringLiteral("Nothing") << QStringLiteral("New") << QStringLiteral("Folder not found.");
        // A file at the source path counts as a missing folder, so this row expects the same text
        // as the one before it.
        QTest::newRow("a file") << QStringLiteral("file.txt") << QStringLiteral("New") << QStringLiteral("Folder not found.");
        QTest::newRow("into itself") << QStringLiteral("Old") << QStringLiteral("Old/Inner") << QStringLiteral("Can’t move an item into itself.");
    }
    // A rename that can't be done is reported as a single skip under the source's relative path,
    // not as an exception, and leaves the tree as it was.
    void renameThatChangesNothing()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, skip);
        Folder folder;
        folder.write(QStringLiteral("Old/a.txt"), "a");
        folder.write(QStringLiteral("Taken/b.txt"), "b");
        folder.write(QStringLiteral("file.txt"), "f");
        const auto before = tree(folder.path());
        const Mover::Outcome outcome = Mover::renameFolder(from, to, reason, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{from, skip}}));
        QVERIFY(outcome.changes.empty());
        QCOMPARE(tree(folder.path()), before);
    }

    void folderChangesRefusePathsOutside_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The empty relative path stands for the watched folder itself, which must not be renamed.
        QTest::newRow("rename the folder itself") << "rename" << QString() << QStringLiteral("New");
        QTest::newRow("rename out") << "rename" << QStringLiteral("Old") << QStringLiteral("../Old");
        // This path leaves the watched folder and comes back to it by name, and is refused all the
        // same.
        QTest::newRow("rename from out") << "rename" << QStringLiteral("../Watched") << QStringLiteral("x");
        // Judged by its text alone this path stays inside; it leads out only because "link" points
        // to another folder.
        QTest::newRow("rename through link") << "rename" << QStringLiteral("Old") << QStringLiteral("link/Old");
        QTest::newRow("merge from link level") << "merge" << QStringLiteral("link/Deep") << QStringLiteral("Old");
        // "Old/.." is the watched folder, so "Old/../.." is its parent, although the path begins
        // inside.
        QTest::newRow("merge out") << "merge" << QStringLiteral("Old") << QStringLiteral("Old/../..");
        QTest::newRow("remove out") << "remove" << QStringLiteral("..") << QString();
    }
    void folderChangesRefusePathsOutside()
    {
        QFETCH(QString, operation);
        QFETCH(QString, from);
        QFETCH(QString, to);
        Folder parent;
        Folder outside;
        outside.write(QStringLiteral("Deep/kept.txt"), "k");
        // The watched folder sits one level down, so that ".." leads to a folder the test owns and
        // can compare afterwards.
        const QString root = parent.makeFolder(QStringLiteral("Watched"));
        parent.write(QStringLiteral("Watched/Old/a.txt"), "a");
        link(outside.path(), Path::join(root, QStringLiteral("link")));
        // Both trees are recorded, since a refused change could do harm beside the watched folder
        // or behind the link.
        const auto before = tree(parent.path());
        const auto outsideBefore = tree(outside.path());
        try {
            if (operation == QLatin1String("rename"))
                Mover::renameFolder(from, to, reason, root);
            else if (operation == QLatin1String("merge"))
                Mover::mergeFolder(from, to, reason, root);
            else
                Mover::removeEmptyFolders({from}, reason, root);
            QFAIL("a path outside the watched folder must be refused");
        } catch (const Mover::FolderChangeError &error) {
            QCOMPARE(causeKind(error), Mover::MoveError::Kind::OutsideFolder);
            QVERIFY(error.text().startsWith(QStringLiteral("Refusing to touch ")));
            // The refusal has to come before the first change, so there is nothing to undo.
            QVERIFY(error.outcome().changes.empty());
        }
        QCOMPARE(tree(parent.path()), before);
        QCOMPARE(tree(outside.path()), outsideBefore);
    }

    // Hidden entries go too, ".DS_Store" never; a clash gets a numbered name; the emptied source
    // is removed last.
    void mergeMovesEverythingButDSStore()
    {
        Folder folder;
        folder.write(QStringLiteral("Src/a.txt"), "a");
        folder.write(QStringLiteral("Src/.hidden"), "h");
        folder.write(QStringLiteral("Src/.DS_Store"), "ds");
        folder.write(QStringLiteral("Src/b.txt"), "new b");
        folder.write(QStringLiteral("Dst/b.txt"), "old b");
        const QString source = folder.file(QStringLiteral("Src"));
        const QString sourceKey = keyOf(source);
        // The keys are read before the merge, while the items are still at their source paths.
        const QString childKey = keyOf(folder.file(QStringLiteral("Src/b.txt")));
        const Mover::Outcome outcome = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Dst"), reason, folder.path());
        // Neither Src nor a .DS_Store appears here: the leftover .DS_Store didn't keep the source
        // from being removed.
        QCOMPARE(tree(folder.path()), (QMap<QString, QByteArray>{{QStringLiteral("Dst"), "<folder>"},
                                                                 {QStringLiteral("Dst/a.txt"), "a"},
                                                                 {QStringLiteral("Dst/.hidden"), "h"},
                                                                 {QStringLiteral("Dst/b.txt"), "old b"},
                                                                 {QStringLiteral("Dst/b 2.txt"), "new b"}}));
        // Three moves (a.txt, .hidden, b.txt) and the removal of Src; the .DS_Store gets no entry.
        QCOMPARE(outcome.changes.size(), size_t(4));
        QCOMPARE(outcome.changes.back(),
                 (JournalChange{Kind::FolderRemoved, sourceKey, QStringLiteral("Src"), source, QString(), reason}));
        // Looked up by key, because the test doesn't rely on the order in which the children are
        // moved.
        const auto moveOfB = std::find_if(outcome.changes.cbegin(), outcome.changes.cend(),
                                          [&](const JournalChange &change) { return change.fileKey == childKey; });
        QVERIFY(moveOfB != outcome.changes.cend());
        // The entry keeps the item's own name, "b.txt"; only the destination path shows the
        // number.
        QCOMPARE(*moveOfB, (JournalChange{Kind::Move, childKey, QStringLiteral("b.txt"), folder.file(QStringLiteral("Src/b.txt")),
                                          folder.file(QStringLiteral("Dst/b 2.txt")), reason}));
        QCOMPARE(outcome.newPaths.size(), 3);
    }

    // A locked child becomes a skip and the others still move. The source then isn't empty, so it
    // has to stay.
    void mergeKeepsSourceWithALockedChild()
    {
        Folder folder;
        const QString stuck = folder.write(QStringLiteral("Src/stuck.txt"), "s");
        folder.write(QStringLiteral("Src/free.txt"), "f");
        const Locked lock(stuck);
        // Setting the lock may have no effect on some filesystems, and the child would then simply
        // be moved.
        if (!isLocked(stuck))
            QSKIP("this filesystem cannot lock files");
        const Mover::Outcome outcome = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Dst"), reason, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("stuck.txt"), QStringLiteral("Locked; left in \u2068Src\u2069.")}}));
        QVERIFY(FileSystem::exists(stuck));
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Dst/free.txt"))));
        // A removal of the source would be the last entry, so a Move there shows that none was
        // journaled.
        QCOMPARE(outcome.changes.back().kind, Kind::Move);
    }

    void mergeIntoOwnSubfolderOrItself()
    {
        Folder folder;
        const QString file = folder.write(QStringLiteral("Src/a.txt"), "a");
        const Mover::Outcome below = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Src/Sub"), reason, folder.path());
        QCOMPARE(below.skips, (std::vector<Mover::Skip>{{QStringLiteral("Src"), QStringLiteral("Can’t merge a folder into its own subfolder.")}}));
        // The target is created before the merge is refused, so the outcome has a skip and a
        // change at once. The new Sub also remains on disk for the second half of the test.
        QCOMPARE(below.createdFolders, QStringList{QStringLiteral("Src/Sub")});
        QCOMPARE(below.changes.size(), size_t(1));

        const Mover::Outcome itself = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Src"), reason, folder.path());
        QVERIFY(itself.skips.empty());
        // Src now holds a.txt and Sub, and their entries may come in either order, so the one for
        // a.txt is picked by its key.
        const JournalChange stay = itself.changes.at(1).fileKey == keyOf(file) ? itself.changes.at(1) : itself.changes.at(0);
        QCOMPARE(stay.sourcePath, file);
        // An item that is already where it belongs is still journaled, as a move with the same
        // source and destination.
        QCOMPARE(stay.destinationPath, file);
        QVERIFY(FileSystem::isDirectory(folder.file(QStringLiteral("Src"))));
    }

    // Children before parents; folders that hold something, packages and links stay.
    void removeEmptyFoldersDeepestFirst()
    {
        Folder folder;
        const QString parent = folder.makeFolder(QStringLiteral("P"));
        const QString child = folder.makeFolder(QStringLiteral("P/C"));
        // A folder holding nothing but a .DS_Store counts as empty.
        folder.write(QStringLiteral("P/C/.DS_Store"), "ds");
        folder.write(QStringLiteral("Full/keep.txt"), "k");
        folder.makeFolder(QStringLiteral("Tool.app"));
        folder.makeFolder(QStringLiteral("Target"));
        link(folder.file(QStringLiteral("Target")), folder.file(QStringLiteral("Link")));
        // Read before the removal, while the folders still have keys. P/C comes first although the
        // call below names P first: P is empty only once its child is gone.
        const std::vector<JournalChange> expected{
            {Kind::FolderRemoved, keyOf(child), QStringLiteral("P/C"), child, QString(), reason},
            {Kind::FolderRemoved, keyOf(parent), QStringLiteral("P"), parent, QString(), reason}};
        // The last two paths, the empty one and a missing one, are passed over without a change or
        // a skip.
        const Mover::Outcome outcome = Mover::removeEmptyFolders(
            {QStringLiteral("P"), QStringLiteral("P/C"), QStringLiteral("Full"), QStringLiteral("Tool.app"), QStringLiteral("Link"),
             QString(), QStringLiteral("Missing")},
            reason, folder.path());
        QCOMPARE(outcome.changes, expected);
        QVERIFY(outcome.skips.empty() && outcome.newPaths.isEmpty() && outcome.createdFolders.isEmpty());
        // The four are Full, Tool.app, Target and Link. Target is empty too, but wasn't named in
        // the call.
        QCOMPARE(FileSystem::list(folder.path(), FileSystem::Hidden::Include).size(), 4);
        QVERIFY(FileSystem::status(folder.file(QStringLiteral("Link"))).isSymlink());
    }

    // Another process renames a file or a link onto the folder's name between the listing that
    // found the folder empty and its removal: what is there then is never removed.
    void removalLeavesWhatWasSwappedIn_data()
    {
        QTest::addColumn<Removal>("removal");
        QTest::addColumn<bool>("asLink");
        QTest::newRow("emptied folder, file") << Removal::EmptiedFolder << false;
        QTest::newRow("emptied folder, link") << Removal::EmptiedFolder << true;
        QTest::newRow("undone creation, file") << Removal::UndoneCreation << false;
        QTest::newRow("undone creation, link") << Removal::UndoneCreation << true;
        QTest::newRow("merged source, file") << Removal::MergedSource << false;
        QTest::newRow("merged source, link") << Removal::MergedSource << true;
    }
    void removalLeavesWhatWasSwappedIn()
    {
        QFETCH(Removal, removal);
        QFETCH(bool, asLink);
        Folder folder;
        const QString target = folder.write(QStringLiteral("target.txt"), "kept");
        const QString staged = folder.write(QStringLiteral("staged.txt"), "mine");
        // The link takes over the name staged.txt, so the hook below can swap in a file or a link
        // with the same rename.
        if (asLink) {
            QVERIFY(::unlink(QFile::encodeName(staged).constData()) == 0);
            link(target, staged);
        }
        // Made beforehand, because a merge that had to create its target would journal that, and
        // the changes must end up empty.
        folder.makeFolder(QStringLiteral("Into"));
        HookGuard guard;
        int calls = 0;
        Mover::Testing::setBeforeRemove([&](const QString &path) {
            ++calls;
            // The folder has to go first, since rename() can't put a file or a link onto a
            // directory. That rmdir() succeeds also shows the folder was still empty at this
            // moment.
            QVERIFY(::rmdir(QFile::encodeName(path).constData()) == 0);
            QVERIFY(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) == 0);
        });
        const QString name = QStringLiteral("Made");
        const QString path = folder.file(name);
        std::vector<JournalChange> changes;
        switch (removal) {
        case Removal::EmptiedFolder:
            folder.makeFolder(name);
            changes = Mover::removeEmptyFolders({name}, reason, folder.path()).changes;
            break;
        // The removal is reached through undo here, so nothing is assigned to changes; a skip and
        // no undone entry show that the folder wasn't removed.
        case Removal::UndoneCreation: {
            Mover::Outcome made;
            Mover::ensureFolder(name, folder.path(), made);
            const Mover::UndoOutcome undone = Mover::undo({{QUuid::createUuid(), made.changes.at(0)}}, folder.path());
            QVERIFY(undone.undoneEntryIDs.empty());
            QCOMPARE(undone.skips.size(), size_t(1));
            break;
        }
        case Removal::MergedSource:
            folder.makeFolder(name);
            changes = Mover::mergeFolder(name, QStringLiteral("Into"), reason, folder.path()).changes;
            break;
        }
        // One call means the removal was reached and not tried again on what had been swapped in.
        QCOMPARE(calls, 1);
        QVERIFY(changes.empty());
        const FileSystem::Status status = FileSystem::status(path);
        QCOMPARE(status.isSymlink(), asLink);
        // Reading the path follows a link, so the link rows give the target's "kept" and the file
        // rows the staged "mine".
        QCOMPARE(contents(path), asLink ? QByteArray("kept") : QByteArray("mine"));
        QCOMPARE(contents(target), QByteArray("kept"));
    }

    // What a folder change did before failing comes with the failure, and can be undone.
    void partialRemovalComesWithTheFailure()
    {
        Folder parent;
        const QString root = parent.makeFolder(QStringLiteral("Watched"));
        const QString deep = parent.makeFolder(QStringLiteral("Watched/A/B/C"));
        try {
            // The first path is valid and is removed before the second one is refused. A/B is left
            // empty by that but stays, since it wasn't named.
            Mover::removeEmptyFolders({QStringLiteral("A/B/C"), QStringLiteral("../x")}, reason, root);
            QFAIL("the path outside must fail the removal");
        } catch (const Mover::FolderChangeError &error) {
            QCOMPARE(error.outcome().changes.size(), size_t(1));
            QCOMPARE(error.outcome().changes[0].sourcePath, deep);
            QVERIFY(!FileSystem::exists(deep));
            const Mover::UndoOutcome undone = Mover::undo({{QUuid::createUuid(), error.outcome().changes[0]}}, root);
            QCOMPARE(undone.undoneEntryIDs.size(), size_t(1));
            QVERIFY(FileSystem::isDirectory(deep));
        }
    }

    void partialMergeComesWithTheFailure()
    {
        Folder folder;
        Folder outside;
        const HookGuard guard;
        folder.write(QStringLiteral("Src/a.txt"), "a");
        folder.write(QStringLiteral("Src/b.txt"), "b");
        const QString target = folder.file(QStringLiteral("New"));
        int moves = 0;
        // The second child's move finds its target swapped for a link.
        Mover::Testing::setBeforeMove([&](const QString &) {
            // The first child moves undisturbed, which gives the failure a finished move to
            // report.
            if (++moves == 2) {
                // The real target is renamed, not deleted, so the child already moved into it
                // survives under Aside.
                QFile::rename(target, folder.file(QStringLiteral("Aside")));
                ::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(target).constData());
            }
        });
        try {
            Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("New"), reason, folder.path());
            QFAIL("the merge must fail on the link");
        } catch (const Mover::FolderChangeError &error) {
            const Mover::Outcome &done = error.outcome();
            QCOMPARE(done.changes.size(), size_t(2));
            QCOMPARE(done.changes[0].kind, Kind::FolderCreated);
            QCOMPARE(done.changes[1].kind, Kind::Move);
            QCOMPARE(done.createdFolders, QStringList{QStringLiteral("New")});
            // Only the child that was moved has a new path; the created folder has none.
            QCOMPARE(done.newPaths.size(), 1);
            QVERIFY(!error.text().isEmpty());
            // The refusal names the target folder that became a link, not the child that was about
            // to be moved.
            QCOMPARE(error.text(), Mover::MoveError::outsideFolder(target).text());
        }
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
    }

    void partialRenameComesWithTheFailure()
    {
        Folder folder;
        Folder outside;
        const HookGuard guard;
        folder.write(QStringLiteral("Old/a.txt"), "a");
        Mover::Testing::setBeforeMove([&](const QString &) {
            // By now One and One/Two exist and only the move is left. The link replaces One, not
            // the direct parent Two, so a check of the last folder alone would miss it.
            QFile::rename(folder.file(QStringLiteral("One")), folder.file(QStringLiteral("Aside")));
            ::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(folder.file(QStringLiteral("One"))).constData());
        });
        try {
            Mover::renameFolder(QStringLiteral("Old"), QStringLiteral("One/Two/Old"), reason, folder.path());
            QFAIL("the rename must fail on the link");
        } catch (const Mover::FolderChangeError &error) {
            QCOMPARE(error.outcome().createdFolders, (QStringList{QStringLiteral("One"), QStringLiteral("One/Two")}));
            // The two creations, outermost first; the rename itself has no entry.
            QCOMPARE(error.outcome().changes.size(), size_t(2));
            QCOMPARE(causeKind(error), Mover::MoveError::Kind::OutsideFolder);
        }
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Old/a.txt"))));
        // Two went along when One was renamed, so it is found under Aside.
        QVERIFY(FileSystem::isDirectory(folder.file(QStringLiteral("Aside/Two"))));
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
    }

    // A child swapped for another file while the merge runs: the journal names what was really
    // moved, so that undo later moves that file and no other.
    void mergeJournalsWhatWasReallyMoved()
    {
        Folder folder;
        const HookGuard guard;
        const QString child = folder.write(QStringLiteral("Src/a.txt"), "a");
        const QString target = folder.file(QStringLiteral("Dst/a.txt"));
        QString impostorKey;
        Mover::Testing::setBeforeMove([&](const QString &to) {
            // The hook gets the destination path. The key is empty until the swap is done, which
            // keeps it from happening twice.
            if (to == target && impostorKey.isEmpty()) {
                // The original stays inside Src under a name the merge doesn't pick up. It also
                // keeps Src from being empty, which is why no removal is expected below.
                QVERIFY(QFile::rename(child, folder.file(QStringLiteral("Src/aside.txt"))));
                impostorKey = keyOf(folder.write(QStringLiteral("Src/a.txt"), "impostor"));
            }
        });
        const Mover::Outcome outcome = Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Dst"), reason, folder.path());
        const QString dst = folder.file(QStringLiteral("Dst"));
        QCOMPARE(outcome.changes,
                 (std::vector<JournalChange>{{Kind::FolderCreated, keyOf(dst), QStringLiteral("Dst"), QString(), dst, QStringLiteral("New folder")},
                                             {Kind::Move, impostorKey, QStringLiteral("a.txt"), child, target, reason}}));
        QCOMPARE(outcome.newPaths, (QHash<QString, QString>{{impostorKey, target}}));
        QCOMPARE(contents(target), QByteArray("impostor"));
        QCOMPARE(contents(folder.file(QStringLiteral("Src/aside.txt"))), QByteArray("a"));
    }

    void relativePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The folder itself and paths outside it both give an empty result, so a caller can't tell
        // the two apart by it.
        QTest::newRow("the folder") << QStringLiteral("/w/Downloads") << QString();
        QTest::newRow("outside") << QStringLiteral("/w/Other/a.txt") << QString();
        // "/w/Downloads2" begins with the text "/w/Downloads" but is another folder, so comparing
        // plain prefixes isn't enough.
        QTest::newRow("prefix only") << QStringLiteral("/w/Downloads2/a.txt") << QString();
        QTest::newRow("two levels") << QStringLiteral("/w/Downloads/Docs/a.txt") << QStringLiteral("Docs/a.txt");
        QTest::newRow("unstandardized") << QStringLiteral("/w/Downloads/./Docs//a.txt") << QStringLiteral("Docs/a.txt");
    }
    void relativePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(Mover::relativePath(path, QStringLiteral("/w/Downloads")), expected);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(MoverFoldersTest)
#include "tst_moverfolders.moc"
