/*
 * Runs Mover::apply on real folders on disk and compares what it reports (changes, skips, created
 * folders, new paths) with what the disk then holds; a few tests call finderName, locate and
 * isInside directly. A test writes its entries, builds requests while the items still have their
 * planned names, since request() reads the key from disk at that moment, then disturbs the folder
 * and applies the batch. Hooks installed through Mover::Testing run inside apply and play the part
 * of another process at a chosen step. They outlive the call that installs them, so each test that
 * sets one also clears it through a scope guard.
 */
#include "MoverFixture.h"

#include "BirthTimes.h"
#include "Move/MoverTesting.h"
#include "Move/PlannedItemCheck.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <unordered_map>
#include <sys/mount.h>

using namespace MoverFixture;
using TestSupport::Folder;
using Kind = JournalChange::Kind;

namespace {

// Must equal the reason that request() in the fixture puts into its requests: journal changes are
// compared whole, so a different text here would fail each comparison with moved().
const QString because = QStringLiteral("Because");

// Expected journal entry for a move. The name is the planned one, while both paths show where the
// item really was and went: old.txt renamed to new.txt before the batch gives name old.txt, from
// new.txt, to Docs/new.txt.
JournalChange moved(const QString &key, const QString &name, const QString &from, const QString &to)
{
    return JournalChange{Kind::Move, key, name, from, to, because};
}

// Expected journal entry for a folder the mover made. The key is read from disk at the time of the
// call, so call this after apply and while that very folder is still at its path; a missing folder
// gives an empty key, and one made again later may give another.
JournalChange created(const QString &root, const QString &relative)
{
    const QString path = Path::join(root, relative);
    return JournalChange{Kind::FolderCreated, keyOf(path), relative, QString(), path, QStringLiteral("New folder")};
}

// Keeps the changes confirmed to it, as a journal would.
class RecordingObserver : public Mover::ChangeObserver
{
public:
    // Hands out 1, 2, 3 and so on as change numbers. An announced change is not kept here, so one
    // that is announced and then withdrawn leaves no trace in confirmed.
    std::int64_t willChange(const JournalChange &) override { return ++m_last; }
    // Keeps the actual change in order of confirmation, which lets a test compare confirmed
    // directly with the outcome's changes.
    void didChange(std::int64_t, const JournalChange &actual) override { confirmed.push_back(actual); }
    void didNotChange(std::int64_t) override {}

    std::vector<JournalChange> confirmed;

private:
    std::int64_t m_last = 0;
};

// Clears the race hook whatever happens in the test.
struct HookGuard
{
    // QVERIFY and QCOMPARE return from the test function when they fail, so clearing the hooks at
    // the end of a test would be skipped; a destructor still runs. The hooks capture test locals
    // by reference: declare the guard after the folders they use, so that it is destroyed first.
    // The listed-inode hook is not cleared here; tests that set it bring their own guard.
    ~HookGuard()
    {
        Mover::Testing::setBeforeMove({});
        Mover::Testing::setAtFolderCreation({});
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies rows to the slot
// of the same name, which then runs once for each row. The folders are locals of the test
// functions, so rows share no files; what can leak from one to the next is a hook left installed.
class MoverTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Attempt 1 is the plain name and higher attempts carry their number, so the second file
    // called Report.pdf becomes Report 2.pdf. There is no "Report 1.pdf".
    void finderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first attempt") << QStringLiteral("Report.pdf") << 1 << QStringLiteral("Report.pdf");
        // Attempts below one are treated like the first instead of producing a name such as
        // "Report 0.pdf".
        QTest::newRow("below one") << QStringLiteral("Report.pdf") << 0 << QStringLiteral("Report.pdf");
        QTest::newRow("second") << QStringLiteral("Report.pdf") << 2 << QStringLiteral("Report 2.pdf");
        QTest::newRow("folder") << QStringLiteral("Invoices") << 3 << QStringLiteral("Invoices 3");
        // The number goes before the last extension alone: archive.tar.gz is split into
        // archive.tar and gz, which gives archive.tar 2.gz.
        QTest::newRow("double extension") << QStringLiteral("archive.tar.gz") << 2 << QStringLiteral("archive.tar 2.gz");
        // A leading dot marks a hidden file and does not start an extension, so the number goes at
        // the end. Splitting there would give " 2.profile", which is no longer hidden.
        QTest::newRow("hidden") << QStringLiteral(".profile") << 2 << QStringLiteral(".profile 2");
        // Nothing follows the last dot, so there is no extension to keep and the number is put
        // after the dot.
        QTest::newRow("trailing dot") << QStringLiteral("notes.") << 4 << QStringLiteral("notes. 4");
    }
    void finderNames()
    {
        QFETCH(QString, name);
        QFETCH(int, attempt);
        QFETCH(QString, expected);
        QCOMPARE(Mover::finderName(name, attempt), expected);
    }

    // An empty destination and a bare slash both stand for the watched folder itself, so there is
    // no level to create.
    void topLevelDestinationCreatesNothing_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("empty") << QString();
        QTest::newRow("slash") << QStringLiteral("/");
    }
    void topLevelDestinationCreatesNothing()
    {
        QFETCH(QString, destination);
        Folder folder;
        // The item starts one level down so that going to the top level is a real move. It is
        // found there because its planned path still holds the entry with its key.
        const QString source = folder.write(QStringLiteral("Sub/a.txt"), "a");
        const Mover::Request move = request(source, destination);
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        const QString target = folder.file(QStringLiteral("a.txt"));
        // Comparing the whole list also shows that no folder creation was journalled beside the
        // move.
        QCOMPARE(outcome.changes, std::vector<JournalChange>{moved(move.itemKey, QStringLiteral("a.txt"), source, target)});
        QVERIFY(outcome.skips.empty());
        QVERIFY(outcome.createdFolders.isEmpty());
        QCOMPARE(outcome.newPaths.value(move.itemKey), target);
        QCOMPARE(contents(target), QByteArray("a"));
    }

    // Doubled and trailing "/" do not matter; each new level is journalled before the move.
    void twoLevelsAreCreatedAndJournalledInOrder()
    {
        Folder folder;
        const QString source = folder.write(QStringLiteral("bill.pdf"), "pdf");
        // Splits into two levels, Work and Work/Invoices. The empty parts left by the doubled and
        // trailing slash must not show up as levels, nor in the journalled relative names.
        const Mover::Request move = request(source, QStringLiteral("Work//Invoices/"));
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        const QString target = folder.file(QStringLiteral("Work/Invoices/bill.pdf"));
        // Built after apply because created() reads the new folders' keys from disk. The parent
        // comes before its child and both before the move, the order in which the steps have to
        // happen on disk.
        const std::vector<JournalChange> expected{created(folder.path(), QStringLiteral("Work")),
                                                  created(folder.path(), QStringLiteral("Work/Invoices")),
                                                  moved(move.itemKey, QStringLiteral("bill.pdf"), source, target)};
        QCOMPARE(outcome.changes, expected);
        // keyOf() returns an empty string for an entry it cannot read, and two empty keys would
        // compare equal above. This makes sure a real key was compared.
        QVERIFY(!expected[0].fileKey.isEmpty());
        QCOMPARE(outcome.createdFolders, (QStringList{QStringLiteral("Work"), QStringLiteral("Work/Invoices")}));
        // The keys run parallel to createdFolders: the entry at one index describes the same
        // folder in both lists.
        QCOMPARE(outcome.createdFolderKeys, (QStringList{expected[0].fileKey, expected[1].fileKey}));
        QCOMPARE(contents(target), QByteArray("pdf"));
    }

    // "Docs" and "Docs/" name the same folder, so the second request has to recognise the folder
    // made for the first. Three changes are expected: one creation and two moves.
    void sharedNewFolderIsCreatedOnce()
    {
        Folder folder;
        const Mover::Request first = request(folder.write(QStringLiteral("a.txt")), QStringLiteral("Docs"));
        const Mover::Request second = request(folder.write(QStringLiteral("b.txt")), QStringLiteral("Docs/"));
        const Mover::Outcome outcome = Mover::apply({first, second}, folder.path());
        QCOMPARE(outcome.changes.size(), size_t(3));
        QCOMPARE(outcome.changes[0], created(folder.path(), QStringLiteral("Docs")));
        QCOMPARE(outcome.createdFolders, QStringList{QStringLiteral("Docs")});
        QCOMPARE(outcome.newPaths.size(), 2);
    }

    // The arriving item gets the lowest number still free: with Report.pdf and Report 2.pdf taken
    // it becomes Report 3.pdf.
    void takenNamesAreNumbered_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("arrives");
        QTest::newRow("once") << QStringList{QStringLiteral("Report.pdf")} << QStringLiteral("Report.pdf") << false
                              << QStringLiteral("Report 2.pdf");
        QTest::newRow("twice") << QStringList{QStringLiteral("Report.pdf"), QStringLiteral("Report 2.pdf")}
                               << QStringLiteral("Report.pdf") << false << QStringLiteral("Report 3.pdf");
        QTest::newRow("folder") << QStringList{QStringLiteral("Invoices")} << QStringLiteral("Invoices") << true
                                << QStringLiteral("Invoices 2");
    }
    void takenNamesAreNumbered()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QFETCH(bool, isFolder);
        QFETCH(QString, arrives);
        Folder folder;
        // The taken names are written as files even in the folder row, so there a folder meets a
        // file called Invoices. A name counts as taken whatever kind of entry holds it.
        for (const QString &other : taken)
            folder.write(QStringLiteral("Dest/") + other, "old " + other.toUtf8());
        const QString source = isFolder ? folder.makeFolder(name) : folder.write(name, "new");
        const Mover::Request move = request(source, QStringLiteral("Dest"));
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        QVERIFY(outcome.skips.empty());
        QCOMPARE(outcome.newPaths.value(move.itemKey), folder.file(QStringLiteral("Dest/") + arrives));
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Dest/") + arrives)));
        // The entries that held the names first must keep their bytes: a clash renames the
        // newcomer and never replaces what is there.
        for (const QString &other : taken)
            QCOMPARE(contents(folder.file(QStringLiteral("Dest/") + other)), "old " + other.toUtf8());
    }

    // Renamed at the top level: found by key. Moved into a subfolder or deleted: skipped, and the
    // batch goes on.
    void itemsAreFoundByKeyOrSkipped()
    {
        Folder folder;
        // The request has to be made before the rename, because its key is read from the file at
        // the planned path. The key belongs to the entry and not to its name, so it still matches
        // afterwards.
        const Mover::Request renamed = request(folder.write(QStringLiteral("old.txt"), "r"), QStringLiteral("Docs"));
        QVERIFY(QFile::rename(folder.file(QStringLiteral("old.txt")), folder.file(QStringLiteral("new.txt"))));
        const Mover::Request buried = request(folder.write(QStringLiteral("buried.txt")), QStringLiteral("Docs"));
        folder.makeFolder(QStringLiteral("Deep"));
        QVERIFY(QFile::rename(folder.file(QStringLiteral("buried.txt")), folder.file(QStringLiteral("Deep/buried.txt"))));
        const Mover::Request deleted = request(folder.write(QStringLiteral("gone.txt")), QStringLiteral("Docs"));
        QVERIFY(QFile::remove(folder.file(QStringLiteral("gone.txt"))));
        const Mover::Request last = request(folder.write(QStringLiteral("last.txt")), QStringLiteral("Docs"));

        const Mover::Outcome outcome = Mover::apply({renamed, buried, deleted, last}, folder.path());
        const QString gone = QStringLiteral("No longer in the folder.");
        // Skips come in request order and carry the planned names. The buried file still exists,
        // but a search by key looks through the top level and does not go down into Deep.
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("buried.txt"), gone}, {QStringLiteral("gone.txt"), gone}}));
        // Entry 0 is the creation of Docs, so the first move is entry 1. The item arrives under
        // its present name new.txt, while the journal keeps the planned name old.txt.
        QCOMPARE(outcome.changes[1], moved(renamed.itemKey, QStringLiteral("old.txt"), folder.file(QStringLiteral("new.txt")),
                                           folder.file(QStringLiteral("Docs/new.txt"))));
        QCOMPARE(outcome.newPaths.value(last.itemKey), folder.file(QStringLiteral("Docs/last.txt")));
        QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Deep/buried.txt"))));
    }

    // An item that already sits in its destination yields a move whose source and target are the
    // same path. Treating its own name as taken would turn a.txt into a 2.txt, which the listing
    // at the end rules out.
    void itemAlreadyInPlaceIsRecordedNotMoved()
    {
        Folder folder;
        const QString source = folder.write(QStringLiteral("Docs/a.txt"), "a");
        const Mover::Request move = request(source, QStringLiteral("Docs"));
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        QCOMPARE(outcome.changes, std::vector<JournalChange>{moved(move.itemKey, QStringLiteral("a.txt"), source, source)});
        QCOMPARE(FileSystem::list(folder.file(QStringLiteral("Docs")), FileSystem::Hidden::Include), QStringList{QStringLiteral("a.txt")});
    }

    // Each row sends the folder Project somewhere it cannot go. The reasons name the blocking
    // level by its path relative to the watched folder, wrapped in the Unicode isolates U+2068 and
    // U+2069, which keep a name's writing direction from disturbing the sentence around it.
    void refusedRequests_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("createdFolders");
        QTest::newRow("file at first level") << QStringLiteral("Notes/Sub") << QStringLiteral("“\u2068Notes\u2069” exists and isn’t a folder.")
                                             << QStringList{};
        // The level that blocks is the second one, so the reason gives Docs/Notes and not just
        // Notes. Docs exists already, hence no created folder.
        QTest::newRow("file at second level") << QStringLiteral("Docs/Notes/Sub")
                                              << QStringLiteral("“\u2068Docs/Notes\u2069” exists and isn’t a folder.") << QStringList{};
        // Project/New is a possible folder and gets made; the move is then refused because Project
        // would land inside its own subfolder. That is why this row alone expects a created
        // folder.
        QTest::newRow("into itself") << QStringLiteral("Project/New")
                                     << QStringLiteral("Can’t move an item into itself.") << QStringList{QStringLiteral("Project/New")};
    }
    // Folders created before the refusal stay created and recorded.
    void refusedRequests()
    {
        QFETCH(QString, destination);
        QFETCH(QString, reason);
        QFETCH(QStringList, createdFolders);
        Folder folder;
        folder.write(QStringLiteral("Notes"), "file");
        folder.write(QStringLiteral("Docs/Notes"), "file");
        const QString project = folder.makeFolder(QStringLiteral("Project"));
        const Mover::Request move = request(project, destination);
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("Project"), reason}}));
        QCOMPARE(outcome.createdFolders, createdFolders);
        // One change for each created folder and nothing more, which means the refused move itself
        // was not journalled.
        QCOMPARE(outcome.changes.size(), size_t(createdFolders.size()));
        QVERIFY(FileSystem::isDirectory(project));
    }

    void lockedItemIsSkippedAndCreatesNothing()
    {
        Folder folder;
        const QString source = folder.write(QStringLiteral("locked.txt"), "l");
        // Declared after the folder and so destroyed before it, which takes the immutable flag off
        // again while the file is still there. An immutable file cannot be renamed or deleted.
        const Locked lock(source);
        // Locked reports no error when the flag cannot be set, for instance without the privilege
        // or on a filesystem lacking the flag, so the test reads the state back before relying on
        // it.
        if (!isLocked(source))
            QSKIP("this filesystem cannot lock files");
        const Mover::Request next = request(folder.write(QStringLiteral("next.txt")), QStringLiteral("Other"));
        // The locked item asks for a folder called New that does not exist. Since New must be
        // missing afterwards, the lock has to be noticed before the destination is made; the
        // second request shows that the batch carries on.
        const Mover::Outcome outcome = Mover::apply({request(source, QStringLiteral("New")), next}, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("locked.txt"), QStringLiteral("Locked.")}}));
        QCOMPARE(outcome.createdFolders, QStringList{QStringLiteral("Other")});
        QVERIFY(!FileSystem::exists(folder.file(QStringLiteral("New"))));
        QVERIFY(FileSystem::exists(source));
    }

    // A destination level that is a link is never entered, wherever the link points.
    void linkedDestinationLevelIsRefused_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("reason");
        QTest::newRow("last level out") << QStringLiteral("Work/out") << QStringLiteral("“\u2068Work/out\u2069” exists and isn’t a folder.");
        // The reason names Work/out, the first level that is a link, and not the deeper level that
        // was asked for: the walk down the destination stops there.
        QTest::newRow("below link out") << QStringLiteral("Work/out/Deeper") << QStringLiteral("“\u2068Work/out\u2069” exists and isn’t a folder.");
        QTest::newRow("link back inside") << QStringLiteral("Work/in") << QStringLiteral("“\u2068Work/in\u2069” exists and isn’t a folder.");
        // The dots are resolved in the path's text, so this reads as Work/out. Resolved by the
        // system instead, the dots would lead to the parent of the folder the link points at.
        QTest::newRow("dots through link") << QStringLiteral("Work/out/../out") << QStringLiteral("“\u2068Work/out\u2069” exists and isn’t a folder.");
    }
    void linkedDestinationLevelIsRefused()
    {
        QFETCH(QString, destination);
        QFETCH(QString, reason);
        Folder folder;
        Folder outside;
        folder.makeFolder(QStringLiteral("Work"));
        folder.makeFolder(QStringLiteral("Inner"));
        link(outside.path(), folder.file(QStringLiteral("Work/out")));
        // This link stays within the watched folder and is refused all the same. The rule looks at
        // what the level is, not at where it leads.
        link(folder.file(QStringLiteral("Inner")), folder.file(QStringLiteral("Work/in")));
        const QString source = folder.write(QStringLiteral("secret.txt"), "s");
        const Mover::Outcome outcome = Mover::apply({request(source, destination)}, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("secret.txt"), reason}}));
        // Work exists beforehand, so a refusal at the level below it leaves nothing to journal.
        QVERIFY(outcome.changes.empty());
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
        QVERIFY(FileSystem::list(folder.file(QStringLiteral("Inner")), FileSystem::Hidden::Include).isEmpty());
        QCOMPARE(contents(source), QByteArray("s"));
    }

    // ".." that leads out is refused before anything is created; ".." that stays inside and
    // absolute paths are read inside the watched folder.
    void smuggledPathsStayInside_data()
    {
        // Destinations are joined to the watched folder and reduced as text first.
        // Docs/../../Elsewhere climbs one level more than it went down and ends beside the folder,
        // so it is refused; Docs/../Inbox ends at Inbox and is accepted.
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("landsIn"); // relative; empty: refused
        QTest::newRow("parent") << QStringLiteral("..") << QString();
        QTest::newRow("up and over") << QStringLiteral("Docs/../../Elsewhere") << QString();
        QTest::newRow("far up") << QStringLiteral("../../../../../../../../tmp") << QString();
        QTest::newRow("up and back") << QStringLiteral("Docs/../Inbox") << QStringLiteral("Inbox");
        // The leading slash carries no meaning: the path is taken below the watched folder and
        // creates etc/cron.d inside it.
        QTest::newRow("absolute") << QStringLiteral("/etc/cron.d") << QStringLiteral("etc/cron.d");
    }
    void smuggledPathsStayInside()
    {
        QFETCH(QString, destination);
        QFETCH(QString, landsIn);
        Folder parent;
        // The watched folder is a child of the test's own folder, so anything written one level
        // too high would appear in the parent's tree, where the checks below look.
        const QString root = parent.makeFolder(QStringLiteral("Watched"));
        const QString source = parent.write(QStringLiteral("Watched/a.txt"), "a");
        const Mover::Outcome outcome = Mover::apply({request(source, destination)}, root);
        if (landsIn.isEmpty()) {
            // The message shows the path after the dots are resolved. For ".." that is the parent
            // folder itself, not the watched folder with two dots behind it.
            const QString refused = Path::standardized(root + QLatin1Char('/') + destination);
            QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{
                                        {QStringLiteral("a.txt"),
                                         QStringLiteral("Refusing to touch \u2068%1\u2069: it isn’t inside the watched folder.").arg(refused)}}));
            QVERIFY(outcome.changes.empty());
            QCOMPARE(tree(parent.path()), (QMap<QString, QByteArray>{{QStringLiteral("Watched"), "<folder>"},
                                                                    {QStringLiteral("Watched/a.txt"), "a"}}));
        } else {
            QVERIFY(outcome.skips.empty());
            QCOMPARE(contents(Path::join(root, landsIn + QStringLiteral("/a.txt"))), QByteArray("a"));
            // Docs is mentioned only on the way to Inbox and cancelled by the dots, so it must not
            // be created in passing.
            QVERIFY(!FileSystem::exists(Path::join(root, QStringLiteral("Docs"))));
            QCOMPARE(FileSystem::list(parent.path(), FileSystem::Hidden::Include), QStringList{QStringLiteral("Watched")});
        }
    }

    // An item reached through a linked level is not taken from there.
    void linkedSourceLevelIsRefused()
    {
        Folder folder;
        Folder outside;
        const QString elsewhere = outside.write(QStringLiteral("private.txt"), "p");
        link(outside.path(), folder.file(QStringLiteral("out")));
        // The key is read from the real file outside, so it would match if the mover followed the
        // link. The planned path is then replaced by one through the link, leaving the linked
        // level as the sole ground for the skip.
        Mover::Request move = request(elsewhere, QStringLiteral("Loot"));
        move.sourcePath = folder.file(QStringLiteral("out/private.txt"));
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("private.txt"), QStringLiteral("No longer in the folder.")}}));
        QVERIFY(outcome.changes.empty());
        QCOMPARE(contents(elsewhere), QByteArray("p"));
    }

    // A link at the top level is an item like any other: it moves as the link.
    void linkItemMovesAsItself()
    {
        Folder folder;
        Folder outside;
        outside.write(QStringLiteral("kept.txt"), "k");
        const QString item = folder.file(QStringLiteral("shortcut"));
        link(outside.path(), item);
        const Mover::Outcome outcome = Mover::apply({request(item, QStringLiteral("Links"))}, folder.path());
        QVERIFY(outcome.skips.empty());
        // status() describes the entry itself and not what it points to, so this tells a moved
        // link from a moved or copied folder.
        QVERIFY(FileSystem::status(folder.file(QStringLiteral("Links/shortcut"))).isSymlink());
        QCOMPARE(tree(outside.path()), (QMap<QString, QByteArray>{{QStringLiteral("kept.txt"), "k"}}));
    }

    // Another process takes the free name between the check and the move: the item goes to the
    // next name and the other file stays as it was.
    void nameTakenAfterTheCheckIsNotOverwritten()
    {
        Folder folder;
        const HookGuard guard;
        folder.write(QStringLiteral("Dest/Report.pdf"), "first");
        const QString source = folder.write(QStringLiteral("Report.pdf"), "mine");
        // The hook receives the target path about to be tried. Dest/Report.pdf is taken from the
        // start, so the mover turns to Report 2.pdf, and the hook fills that name at the last
        // moment. The move must then fail rather than replace the file, and go on to Report 3.pdf.
        Mover::Testing::setBeforeMove([&folder](const QString &target) {
            if (target == folder.file(QStringLiteral("Dest/Report 2.pdf")))
                folder.write(QStringLiteral("Dest/Report 2.pdf"), "racer");
        });
        const Mover::Request move = request(source, QStringLiteral("Dest"));
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        QVERIFY(outcome.skips.empty());
        QCOMPARE(outcome.newPaths.value(move.itemKey), folder.file(QStringLiteral("Dest/Report 3.pdf")));
        // All three files keep their own bytes; a plain rename, which replaces an existing target,
        // would have lost the one holding "racer".
        QCOMPARE(tree(folder.file(QStringLiteral("Dest"))),
                 (QMap<QString, QByteArray>{{QStringLiteral("Report.pdf"), "first"},
                                            {QStringLiteral("Report 2.pdf"), "racer"},
                                            {QStringLiteral("Report 3.pdf"), "mine"}}));
    }

    // What another process removes between the mover's look and its rename: the skip says what
    // went, never the system's bare "No such file or directory".
    void anEntryGoneBeforeTheRenameIsSaidInWords_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the item") << QStringLiteral("a.txt") << QStringLiteral("No longer in the folder.");
    }
    void anEntryGoneBeforeTheRenameIsSaidInWords()
    {
        QFETCH(QString, removed);
        QFETCH(QString, reason);
        Folder folder;
        const HookGuard guard;
        // Docs is made beforehand so that the mover has no folder to create. The outcome must then
        // be free of changes altogether, not just of moves.
        folder.makeFolder(QStringLiteral("Docs"));
        const QString source = folder.write(QStringLiteral("a.txt"), "a");
        // Removes whatever the row names, a folder with its contents or a single file, after the
        // item was found and before it is renamed.
        Mover::Testing::setBeforeMove([&](const QString &) {
            const QString path = folder.file(removed);
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        });
        const Mover::Outcome outcome = Mover::apply({request(source, QStringLiteral("Docs"))}, folder.path());
        QVERIFY(outcome.changes.empty());
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("a.txt"), reason}}));
    }

    // Another process swaps the checked destination for a link to elsewhere just before the move:
    // the move refuses to pass through it.
    void levelSwappedForALinkAfterTheCheckIsNotEntered()
    {
        Folder folder;
        Folder outside;
        const HookGuard guard;
        // Docs is a real folder when the mover checks it; the hook then moves it aside and puts a
        // link to the outside folder in its place. Going by the path again at this point would
        // carry the item out of the watched folder.
        const QString docs = folder.makeFolder(QStringLiteral("Docs"));
        Mover::Testing::setBeforeMove([&](const QString &) {
            QFile::rename(docs, folder.file(QStringLiteral("Moved aside")));
            ::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(docs).constData());
        });
        const QString source = folder.write(QStringLiteral("a.txt"), "a");
        const Mover::Outcome outcome = Mover::apply({request(source, QStringLiteral("Docs"))}, folder.path());
        // Only the number of skips is checked here, not the wording. What matters is below: the
        // outside folder stays empty and the item stays where it was.
        QCOMPARE(outcome.skips.size(), size_t(1));
        QVERIFY(outcome.changes.empty());
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
        QCOMPARE(contents(source), QByteArray("a"));
    }

    // A mount inside the watched folder: the item stays, with a reason, and is never copied.
    void crossingFilesystemsIsASkip()
    {
        Folder folder;
        const QString mountPoint = folder.makeFolder(QStringLiteral("Mounted"));
        // Mounting needs privileges, so the test is skipped where it is not allowed. A separate
        // tmpfs is needed because rename(2) cannot cross from one mounted filesystem to another.
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("cannot mount a filesystem here");
        // Created after the folder, so it runs before the folder's destructor and also when a
        // check fails early. MNT_DETACH takes the mount out of the tree even if something still
        // uses it.
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
        const QString source = folder.write(QStringLiteral("big.iso"), "iso");
        const Mover::Outcome outcome = Mover::apply({request(source, QStringLiteral("Mounted"))}, folder.path());
        QCOMPARE(outcome.skips,
                 (std::vector<Mover::Skip>{{QStringLiteral("big.iso"),
                                            QStringLiteral("“\u2068big.iso\u2069” would have to cross to another disk or partition, so it was left where it was.")}}));
        QVERIFY(outcome.changes.empty());
        QCOMPARE(contents(source), QByteArray("iso"));
        QVERIFY(FileSystem::list(mountPoint, FileSystem::Hidden::Include).isEmpty());
    }

    // The mover reads keys from the entry's status alone; every kind of entry the scanner lists
    // must come out with the scanner's key, whether it is found where planned or, renamed since,
    // by a listing of the top level (which, like a scan, leaves hidden entries out).
    void everyKindOfEntryIsFoundByTheScannersKey_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<bool>("found");
        // Eight kinds, each tried in place and renamed, make sixteen rows. The one row expecting a
        // skip is the renamed hidden file: at its planned path it is looked up directly, but once
        // renamed it would have to turn up in a listing that omits hidden entries.
        for (const char *kind : {"file", "empty file", "folder", "package", "link", "dangling link", "fifo", "hidden"}) {
            QTest::addRow("%s where planned", kind) << QString::fromLatin1(kind) << false << true;
            QTest::addRow("%s renamed", kind) << QString::fromLatin1(kind) << true << (qstrcmp(kind, "hidden") != 0);
        }
    }
    void everyKindOfEntryIsFoundByTheScannersKey()
    {
        QFETCH(QString, kind);
        QFETCH(bool, renamed);
        QFETCH(bool, found);
        Folder folder;
        const QString name = kind == QLatin1String("package") ? QStringLiteral("Tool.app")
            : kind == QLatin1String("hidden")                 ? QStringLiteral(".hidden")
                                                              : QStringLiteral("entry");
        const QString path = folder.file(name);
        if (kind == QLatin1String("file") || kind == QLatin1String("hidden"))
            folder.write(name, "bytes");
        else if (kind == QLatin1String("empty file"))
            folder.write(name);
        else if (kind == QLatin1String("folder") || kind == QLatin1String("package"))
            folder.write(name + QStringLiteral("/inner.txt"), "inner");
        else if (kind == QLatin1String("link"))
            link(folder.file(QStringLiteral("Elsewhere")), path);
        else if (kind == QLatin1String("dangling link"))
            link(folder.file(QStringLiteral("missing")), path);
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Comes after the link was written, which works because a symlink stores its target as
        // text and does not need it to exist. The dangling link's target is never made.
        if (kind == QLatin1String("link"))
            folder.makeFolder(QStringLiteral("Elsewhere"));
        const Mover::Request move = request(path, QStringLiteral("Dest"));
        // An empty key would mean the scanner does not see this kind of entry, and the comparisons
        // below would prove nothing.
        QVERIFY(!move.itemKey.isEmpty());
        // A hidden entry becomes .renamed and so stays hidden; the others get an x in front, so
        // Tool.app becomes xTool.app and keeps its extension.
        const QString now = !renamed ? name : name.startsWith(QLatin1Char('.')) ? QStringLiteral(".renamed") : QLatin1Char('x') + name;
        if (renamed)
            QVERIFY(::rename(QFile::encodeName(path).constData(), QFile::encodeName(folder.file(now)).constData()) == 0);

        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        if (!found) {
            QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{name, QStringLiteral("No longer in the folder.")}}));
            QVERIFY(FileSystem::exists(folder.file(now)));
            return;
        }
        QVERIFY(outcome.skips.empty());
        const QString target = folder.file(QStringLiteral("Dest/") + now);
        // The last change is the move, since the creation of Dest comes before it. The planned
        // name stands next to the paths as they are now.
        QCOMPARE(outcome.changes.back(), moved(move.itemKey, name, folder.file(now), target));
        // A rename within one filesystem keeps the entry's identity, so the scanner reads the same
        // key at the target. This is what lets a later search by key find the moved item again.
        QCOMPARE(keyOf(target), move.itemKey);
        QCOMPARE(outcome.createdFolderKeys, QStringList{keyOf(folder.file(QStringLiteral("Dest")))});
    }

    // Names shuffled since planning: each item is found by its key, even where another item now
    // has its planned name; an item moved into a subfolder or deleted is skipped, and an item the
    // batch has moved already is not taken again. The mover looks among the names whose listed
    // inode number fits the key first; on a file system whose listings give other numbers than
    // the entries' statuses, it finds the items all the same.
    // A request carries how its item looked when it was planned. An entry with the key that looks
    // otherwise (rewritten, touched, or a new file on the removed item's inode where the key is the
    // inode number alone) stays where it is; one renamed since is still found and moved; a request
    // with nothing planned (an Organise's) is checked by its key alone.
    void onlyTheItemAsPlannedIsMoved_data()
    {
        // Each row makes one change between planning and moving. The withLook column says whether
        // the request carries the planned size and time, and moves says whether the item may still
        // go.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("withLook");
        QTest::addColumn<bool>("moves");
        QTest::newRow("as planned") << "none" << true << true;
        QTest::newRow("renamed since") << "rename" << true << true;
        QTest::newRow("rewritten since, another size") << "rewrite" << true << false;
        QTest::newRow("touched since, the same size") << "touch" << true << false;
        QTest::newRow("a new file on its inode") << "reuse" << true << false;
        // The same rewrite that stops the move above is let through here: without a planned look
        // the key alone decides, and rewriting the file did not change its key.
        QTest::newRow("rewritten, nothing planned to compare") << "rewrite" << false << true;
        QTest::newRow("a folder, as planned") << "folder" << true << true;
    }
    void onlyTheItemAsPlannedIsMoved()
    {
        QFETCH(QString, change);
        QFETCH(bool, withLook);
        QFETCH(bool, moves);
        // In force for the whole test, so keys are read in the same way at planning and at the
        // move. With birth times hidden, a new file on a freed inode gets the removed item's key,
        // which the reuse case confirms before it relies on it.
        const TestSupport::BirthTimes hidden(true);
        Folder folder;
        const QString path = change == "folder" ? folder.makeFolder(QStringLiteral("a")) : folder.write(QStringLiteral("a.txt"), "planned");
        Mover::Request move = request(path, QStringLiteral("Docs"));
        // Read before the change below, so it holds the size and time as planned. The time is
        // compared in milliseconds since the epoch.
        const ScannedItem planned = *FolderScanner::item(path);
        if (withLook)
            move.planned = Mover::PlannedLook{planned.size, planned.modified->toMSecsSinceEpoch()};
        // Where the entry stands when the batch starts. It is empty afterwards if the item moved,
        // and still occupied if it was skipped.
        QString expected = path;
        if (change == "rename") {
            expected = folder.file(QStringLiteral("renamed.txt"));
            QVERIFY(QFile::rename(path, expected));
        } else if (change == "rewrite") {
            // The text grows from 7 to 17 bytes, so the size alone gives the rewrite away, even if
            // both writes fell into the same millisecond.
            folder.write(QStringLiteral("a.txt"), "rewritten, longer");
        } else if (change == "touch") {
            // Only the time changes, by a full minute, while the size stays at 7 bytes. A
            // comparison of sizes alone would let this entry through.
            const QDateTime time = planned.modified->addSecs(-60);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
        } else if (change == "reuse") {
            const ino_t inode = TestSupport::inodeOf(path);
            QVERIFY(QFile::remove(path));
            // The new file must land on the inode just freed, and a filesystem need not give that
            // number out again soon; where it does not, the case cannot be set up.
            if (!TestSupport::writeOnInode(folder.file(QStringLiteral("b.txt")), inode, "someone else's"))
                QSKIP("this file system does not hand a freed inode number out again");
            // Confirms the setup: the stranger's file now carries the very key in the request, so
            // nothing but the planned look can tell the two apart.
            QCOMPARE(keyOf(folder.file(QStringLiteral("b.txt"))), move.itemKey);
            expected = folder.file(QStringLiteral("b.txt"));
        }
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        if (moves) {
            QVERIFY2(outcome.skips.empty(), outcome.skips.empty() ? "" : qPrintable(outcome.skips.front().reason));
            QVERIFY(!FileSystem::exists(expected));
            QVERIFY(FileSystem::exists(folder.file(QStringLiteral("Docs/") + Path::lastComponent(expected))));
        } else {
            QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{move.name, Mover::PlannedItemCheck::changedSincePlanned()}}));
            // Docs did not exist, so an empty list also shows that the look is compared before the
            // destination is created.
            QVERIFY(outcome.changes.empty());
            QVERIFY(FileSystem::exists(expected));
        }
    }

    void itemsRenamedSincePlanningAreFoundByKey_data()
    {
        QTest::addColumn<bool>("otherListedInodes");
        QTest::newRow("listed inodes as the statuses give them") << false;
        QTest::newRow("listed inodes other than the statuses'") << true;
    }
    void itemsRenamedSincePlanningAreFoundByKey()
    {
        QFETCH(bool, otherListedInodes);
        // XOR with a non-zero constant changes the number, so no entry is listed under the inode
        // its own status gives. The first narrowing by listed inode then misses the items, and the
        // wider search has to find them.
        if (otherListedInodes)
            Mover::Testing::setListedInode([](std::uint64_t inode) { return inode ^ 0x5a5a5a5aU; });
        const auto restore = qScopeGuard([] { Mover::Testing::setListedInode({}); });
        Folder folder;
        const Mover::Request a = request(folder.write(QStringLiteral("a.txt"), "a"), QStringLiteral("Docs"));
        const Mover::Request b = request(folder.write(QStringLiteral("b.txt"), "b"), QStringLiteral("Docs"));
        const Mover::Request buried = request(folder.write(QStringLiteral("c.txt"), "c"), QStringLiteral("Docs"));
        const Mover::Request deleted = request(folder.write(QStringLiteral("d.txt"), "d"), QStringLiteral("Docs"));
        const Mover::Request still = request(folder.write(QStringLiteral("e.txt"), "e"), QStringLiteral("Docs"));
        // The order matters: QFile::rename does not replace an existing file, so a.txt has to be
        // vacated before b.txt can take its name.
        QVERIFY(QFile::rename(folder.file(QStringLiteral("a.txt")), folder.file(QStringLiteral("x.txt"))));
        QVERIFY(QFile::rename(folder.file(QStringLiteral("b.txt")), folder.file(QStringLiteral("a.txt"))));
        folder.makeFolder(QStringLiteral("Deep"));
        QVERIFY(QFile::rename(folder.file(QStringLiteral("c.txt")), folder.file(QStringLiteral("Deep/c.txt"))));
        QVERIFY(QFile::remove(folder.file(QStringLiteral("d.txt"))));

        // The first request comes again at the end. By then its item is in Docs, so it is gone
        // from the top level, and the repeated request must be skipped instead of picking up
        // whatever now has the name.
        const Mover::Outcome outcome = Mover::apply({a, b, buried, deleted, still, a}, folder.path());
        const QString gone = QStringLiteral("No longer in the folder.");
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("c.txt"), gone},
                                                          {QStringLiteral("d.txt"), gone},
                                                          {QStringLiteral("a.txt"), gone}}));
        // The second item was planned as b.txt and found at a.txt, so its change carries the name
        // b.txt and the path of a.txt. Going by names would have taken it for the first request.
        const std::vector<JournalChange> expected{
            created(folder.path(), QStringLiteral("Docs")),
            moved(a.itemKey, QStringLiteral("a.txt"), folder.file(QStringLiteral("x.txt")), folder.file(QStringLiteral("Docs/x.txt"))),
            moved(b.itemKey, QStringLiteral("b.txt"), folder.file(QStringLiteral("a.txt")), folder.file(QStringLiteral("Docs/a.txt"))),
            moved(still.itemKey, QStringLiteral("e.txt"), folder.file(QStringLiteral("e.txt")), folder.file(QStringLiteral("Docs/e.txt")))};
        QCOMPARE(outcome.changes, expected);
        // The contents settle which file went where: Docs/a.txt holds "b" and Docs/x.txt holds
        // "a".
        QCOMPARE(tree(folder.path()), (QMap<QString, QByteArray>{{QStringLiteral("Deep"), "<folder>"},
                                                                 {QStringLiteral("Deep/c.txt"), "c"},
                                                                 {QStringLiteral("Docs"), "<folder>"},
                                                                 {QStringLiteral("Docs/a.txt"), "b"},
                                                                 {QStringLiteral("Docs/e.txt"), "e"},
                                                                 {QStringLiteral("Docs/x.txt"), "a"}}));
    }

    // Many items, every one renamed since planning and each but one given another's planned name,
    // found by key where the listing puts other names under the same low half of an inode number
    // (decoys listed with an item's inode number, as a file system whose listings differ from its
    // statuses may do): each item is found among the names sharing its half, and a name the batch
    // has moved away is never offered again.
    void aRenamedItemIsFoundByKeyAmongMany_data()
    {
        QTest::addColumn<int>("decoys");
        QTest::addColumn<bool>("underOneHalf"); // every decoy listed under the first item's half
        QTest::newRow("no decoys") << 0 << false;
        // Twice the 200 items below, which gives each item two decoys listed under its inode
        // number.
        QTest::newRow("two decoys an item") << 400 << false;
        QTest::newRow("every decoy under one half") << 200 << true;
    }
    void aRenamedItemIsFoundByKeyAmongMany()
    {
        QFETCH(int, decoys);
        QFETCH(bool, underOneHalf);
        constexpr int count = 200;
        Folder folder;
        std::vector<Mover::Request> requests;
        std::vector<std::uint64_t> inodes;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("item %1.txt").arg(i);
            // The destinations repeat in threes, so the batch makes Folder 0, Folder 1 and Folder
            // 2. Each file contains its original name, which later identifies it whatever it is
            // called by then.
            requests.push_back(request(folder.write(name, name.toUtf8()), QStringLiteral("Folder %1").arg(i % 3)));
            inodes.push_back(FileSystem::status(folder.file(name)).inode);
        }
        std::unordered_map<std::uint64_t, std::uint64_t> listedAs;
        for (int d = 0; d < decoys; ++d) {
            const QString decoy = folder.write(QStringLiteral("decoy %1").arg(d), "d");
            // Maps a decoy's real inode to the number it will be listed under. With 400 decoys,
            // decoy 0 and decoy 200 both appear as item 0; in the last row all of them do.
            listedAs.emplace(FileSystem::status(decoy).inode, inodes[underOneHalf ? 0 : size_t(d % count)]);
        }
        // Items keep their own number and decoys take on an item's. The map is held by reference,
        // and the guard below is declared after it, so the hook is removed before the map is
        // destroyed.
        Mover::Testing::setListedInode([&listedAs](std::uint64_t inode) {
            const auto as = listedAs.find(inode);
            return as == listedAs.end() ? inode : as->second;
        });
        const auto restore = qScopeGuard([] { Mover::Testing::setListedInode({}); });
        folder.write(QStringLiteral(".hidden"), "h");
        // Each item takes the planned name of the one before it, the first a new name: a look at
        // the planned path finds another item's key there.
        QVERIFY(QFile::rename(folder.file(QStringLiteral("item %1.txt").arg(count - 1)), folder.file(QStringLiteral("last.txt"))));
        // Runs from the top down so that each new name has just been freed: item 199 is now
        // last.txt, so 198 can become 199, then 197 can become 198. Going upwards would run into
        // names still in use.
        for (int i = count - 2; i >= 0; --i)
            QVERIFY(QFile::rename(folder.file(QStringLiteral("item %1.txt").arg(i)), folder.file(QStringLiteral("item %1.txt").arg(i + 1))));

        const Mover::Outcome outcome = Mover::apply(requests, folder.path());
        QCOMPARE(outcome.skips, std::vector<Mover::Skip>{});
        // 200 moves and three folder creations make 203 changes.
        QCOMPARE(outcome.changes.size(), size_t(count + 3));
        for (int i = 0; i < count; ++i) {
            // Follows the shift made above: item 5 is now called item 6.txt and, as 5 % 3 is 2,
            // belongs in Folder 2/item 6.txt, still containing "item 5.txt".
            const QString now = i == count - 1 ? QStringLiteral("last.txt") : QStringLiteral("item %1.txt").arg(i + 1);
            const QString target = folder.file(QStringLiteral("Folder %1/%2").arg(i % 3).arg(now));
            QCOMPARE(contents(target), QStringLiteral("item %1.txt").arg(i).toUtf8());
            QCOMPARE(outcome.newPaths.value(requests[size_t(i)].itemKey), target);
        }
        // What remains at the top level is the decoys, the three folders and .hidden, so 404
        // entries with 400 decoys. A moved decoy or an item left behind would change the number.
        QCOMPARE(FileSystem::list(folder.path(), FileSystem::Hidden::Include).size(), qsizetype(decoys + 4));
        for (int d = 0; d < decoys; ++d)
            QCOMPARE(contents(folder.file(QStringLiteral("decoy %1").arg(d))), QByteArray("d"));
    }

    // Another process swaps the folder the mover has just made for a link to elsewhere before the
    // mover opens it: the folder's creation is journalled (it was made), but nothing goes through
    // the link, and no level below it is made outside.
    void aNewFolderSwappedForALinkBeforeItIsOpenedIsRefused_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("the destination itself") << QStringLiteral("Docs");
        QTest::newRow("a level above the destination") << QStringLiteral("Docs/2024");
    }
    void aNewFolderSwappedForALinkBeforeItIsOpenedIsRefused()
    {
        QFETCH(QString, destination);
        Folder folder;
        Folder outside;
        const QString docs = folder.file(QStringLiteral("Docs"));
        // The mover reports its steps while making a folder. At BeforeConfirm the folder exists
        // but has not been opened, the moment in which its name can come to mean something else.
        // Other steps and other levels pass untouched.
        Mover::Testing::setAtFolderCreation([&](Mover::Testing::FolderStep step, const QString &level) {
            if (step != Mover::Testing::FolderStep::BeforeConfirm || level != docs)
                return;
            QVERIFY(QFile::rename(docs, folder.file(QStringLiteral("Moved aside"))));
            link(outside.path(), docs);
        });
        const auto restore = qScopeGuard([] { Mover::Testing::setAtFolderCreation({}); });
        const QString source = folder.write(QStringLiteral("a.txt"), "a");
        RecordingObserver observer;
        const Mover::Outcome outcome = Mover::apply({request(source, destination)}, folder.path(), &observer);

        QCOMPARE(outcome.skips.size(), size_t(1));
        // The expected text is built by the mover's own error, so rewording it does not break the
        // test. The level named is Docs in both rows, even when the destination was Docs/2024.
        QCOMPARE(outcome.skips.front().reason, Mover::MoveError::outsideFolder(docs).text());
        // A single change means that Docs was journalled and that neither the level 2024 nor the
        // move followed.
        QCOMPARE(outcome.changes.size(), size_t(1));
        QCOMPARE(outcome.changes.front().kind, Kind::FolderCreated);
        QCOMPARE(outcome.changes.front().destinationPath, docs);
        // The observer must have been told exactly what the outcome reports, including the
        // creation that preceded the failure.
        QCOMPARE(observer.confirmed, outcome.changes);
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
        QCOMPARE(contents(source), QByteArray("a"));
        // The folder the mover made, now under another name, is empty too: the item was not put
        // there either.
        QVERIFY(FileSystem::list(folder.file(QStringLiteral("Moved aside")), FileSystem::Hidden::Include).isEmpty());
    }

    // Another process swaps another file in under the item's name between the mover finding the
    // item and moving it. What was moved is read at the target: not the planned item, so it is put
    // back and the request skipped; when its name was taken again meanwhile, it stays and the
    // journal names what it is, never the planned item.
    void aFileSwappedInForTheItemIsNeverJournalledAsIt_data()
    {
        QTest::addColumn<bool>("nameRetaken");
        QTest::newRow("put back") << false;
        QTest::newRow("name taken again") << true;
    }
    void aFileSwappedInForTheItemIsNeverJournalledAsIt()
    {
        QFETCH(bool, nameRetaken);
        Folder folder;
        const HookGuard guard;
        const QString source = folder.write(QStringLiteral("Report.pdf"), "mine");
        const Mover::Request move = request(source, QStringLiteral("Dest"));
        QString impostorKey;
        // The hook runs for the move out and again for the move back, and the target tells them
        // apart. On the way to Dest the real item is renamed to Kept.pdf and another file takes
        // its name. On the way back, when the target is the source path, a third file may occupy
        // that name.
        Mover::Testing::setBeforeMove([&](const QString &target) {
            if (target == folder.file(QStringLiteral("Dest/Report.pdf"))) {
                QVERIFY(QFile::rename(source, folder.file(QStringLiteral("Kept.pdf"))));
                impostorKey = keyOf(folder.write(QStringLiteral("Report.pdf"), "impostor"));
            } else if (target == source && nameRetaken) {
                folder.write(QStringLiteral("Report.pdf"), "third");
            }
        });
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        // The request is skipped in both rows: whatever became of the other file, the planned item
        // was not moved.
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("Report.pdf"), QStringLiteral("No longer in the folder.")}}));
        QVERIFY(!outcome.newPaths.contains(move.itemKey));
        QCOMPARE(contents(folder.file(QStringLiteral("Kept.pdf"))), QByteArray("mine"));
        std::vector<JournalChange> expected{created(folder.path(), QStringLiteral("Dest"))};
        // With the source name occupied again, the swapped-in file cannot go back without
        // replacing something, so it stays in Dest. The change and the new path are recorded under
        // that file's own key.
        if (nameRetaken) {
            const QString target = folder.file(QStringLiteral("Dest/Report.pdf"));
            expected.push_back(moved(impostorKey, QStringLiteral("Report.pdf"), source, target));
            QCOMPARE(outcome.newPaths.value(impostorKey), target);
            QCOMPARE(contents(target), QByteArray("impostor"));
            QCOMPARE(contents(source), QByteArray("third"));
        } else {
            // Put back, the swapped-in file is at the source path again and Dest is empty. The
            // move and its undoing leave no change in the journal, just the creation of Dest.
            QCOMPARE(contents(source), QByteArray("impostor"));
            QVERIFY(FileSystem::list(folder.file(QStringLiteral("Dest")), FileSystem::Hidden::Include).isEmpty());
        }
        QCOMPARE(outcome.changes, expected);
    }

    // The user changes a destination folder the batch has already made sure of, just before a
    // later move into it: renamed, it is made again and the move goes on; turned into a file or a
    // link, the move is refused with the mover's own sentence.
    void destinationChangedDuringTheBatch_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("skip"); // "" when the move goes on; "@" stands for the watched folder
        QTest::newRow("renamed") << QStringLiteral("renamed") << QString();
        QTest::newRow("removed") << QStringLiteral("removed") << QString();
        QTest::newRow("replaced by a file") << QStringLiteral("file") << QStringLiteral("“\u2068Docs\u2069” exists and isn’t a folder.");
        QTest::newRow("swapped for a link") << QStringLiteral("link")
                                            << QStringLiteral("Refusing to touch \u2068@/Docs\u2069: it isn’t inside the watched folder.");
    }
    void destinationChangedDuringTheBatch()
    {
        QFETCH(QString, change);
        QFETCH(QString, skip);
        Folder folder;
        Folder outside;
        const HookGuard guard;
        const QString docs = folder.file(QStringLiteral("Docs"));
        const Mover::Request first = request(folder.write(QStringLiteral("a.txt"), "a"), QStringLiteral("Docs"));
        const Mover::Request second = request(folder.write(QStringLiteral("b.txt"), "b"), QStringLiteral("Docs"));
        Mover::Testing::setBeforeMove([&](const QString &target) {
            // Acts just before the second item's move, once the first has arrived in Docs. After
            // the change Docs/a.txt is no longer there, so the hook does nothing if the mover
            // tries the same target again.
            if (target != folder.file(QStringLiteral("Docs/b.txt")) || !FileSystem::exists(folder.file(QStringLiteral("Docs/a.txt"))))
                return;
            if (change == QLatin1String("removed")) {
                // rmdir removes only an empty folder, so the first item is taken out before Docs
                // can go.
                QVERIFY(QFile::rename(folder.file(QStringLiteral("Docs/a.txt")), folder.file(QStringLiteral("a.txt"))));
                QVERIFY(QDir().rmdir(docs));
                return;
            }
            QVERIFY(QFile::rename(docs, folder.file(QStringLiteral("Docs renamed"))));
            if (change == QLatin1String("file"))
                folder.write(QStringLiteral("Docs"), "file");
            else if (change == QLatin1String("link"))
                link(outside.path(), docs);
        });
        const Mover::Outcome outcome = Mover::apply({first, second}, folder.path());
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
        if (!skip.isEmpty()) {
            // The placeholder is replaced by the real path here because the data function runs
            // before the test's folder exists.
            QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("b.txt"), skip.replace(QLatin1Char('@'), folder.path())}}));
            // The creation of Docs and the first item's move remain on record; the refusal of the
            // second item adds nothing.
            QCOMPARE(outcome.changes.size(), size_t(2));
            QCOMPARE(contents(folder.file(QStringLiteral("b.txt"))), QByteArray("b"));
            return;
        }
        QVERIFY(outcome.skips.empty());
        // Docs is listed twice because it was made twice, the second time as a new folder with a
        // life of its own.
        QCOMPARE(outcome.createdFolders, (QStringList{QStringLiteral("Docs"), QStringLiteral("Docs")}));
        QCOMPARE(outcome.changes.size(), size_t(4));
        // The order is creation, first move, creation, second move. The key read now belongs to
        // the second Docs, so it is entry 2 that must match; entry 0 describes the folder that was
        // renamed or removed.
        QCOMPARE(outcome.changes[2], created(folder.path(), QStringLiteral("Docs")));
        QCOMPARE(outcome.changes[3], moved(second.itemKey, QStringLiteral("b.txt"), folder.file(QStringLiteral("b.txt")),
                                           folder.file(QStringLiteral("Docs/b.txt"))));
        QCOMPARE(contents(folder.file(QStringLiteral("Docs/b.txt"))), QByteArray("b"));
    }

    // The person removes a destination while the mover holds it open for a move, after every check
    // (here: between two names tried for the item), and perhaps makes it again under its name: the
    // rename into the folder held open then fails with "No such file or directory". On a file
    // system without birth times a folder made again on the same inode also passes the check of the
    // folder held open. Either way the move goes into the folder now at the destination (made again
    // when there is none), as when the change is seen before the move.
    // Removed once more after it was opened afresh, the move is given up, and the skip says why.
    void aDestinationRemovedUnderTheMoveIsOpenedAfresh_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("madeAgain");
        QTest::addColumn<int>("removals");
        QTest::newRow("removed") << false << false << 1;
        QTest::newRow("removed and made again") << false << true << 1;
        QTest::newRow("no birth times, removed") << true << false << 1;
        QTest::newRow("no birth times, removed and made again") << true << true << 1;
        QTest::newRow("removed again once opened afresh") << false << true << 2;
    }
    void aDestinationRemovedUnderTheMoveIsOpenedAfresh()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, madeAgain);
        QFETCH(int, removals);
        const TestSupport::BirthTimes birthTimes(hidden);
        Folder folder;
        const HookGuard guard;
        const QString docs = folder.makeFolder(QStringLiteral("Docs"));
        // Occupies the plain name so that the mover has to go on to b 2.txt. By the time that name
        // is tried, Docs has been checked and opened, which is where the hook steps in.
        folder.write(QStringLiteral("Docs/b.txt"), "someone else's b");
        const Mover::Request move = request(folder.write(QStringLiteral("b.txt"), "b"), QStringLiteral("Docs"));
        int removed = 0;
        Mover::Testing::setBeforeMove([&](const QString &target) {
            // Limits the disturbance to attempts at b 2.txt and to the number of removals the row
            // asks for. With two removals, the fresh attempt after the first one meets the same
            // trouble again.
            if (target != folder.file(QStringLiteral("Docs/b 2.txt")) || removed == removals)
                return;
            // The other file has to leave Docs before rmdir can succeed, and it is there only the
            // first time.
            if (removed++ == 0)
                QVERIFY(QFile::rename(folder.file(QStringLiteral("Docs/b.txt")), folder.file(QStringLiteral("theirs.txt"))));
            QVERIFY(QDir().rmdir(docs));
            if (madeAgain)
                QVERIFY(QDir().mkdir(docs));
        });
        const Mover::Outcome outcome = Mover::apply({move}, folder.path());
        // One removal is answered by opening the destination afresh, a second one ends the
        // attempt. The limit keeps the mover from retrying for as long as someone goes on removing
        // the folder.
        if (removals > 1) {
            QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("b.txt"),
                                                               QStringLiteral("Its destination “\u2068Docs\u2069” was removed during the "
                                                                              "move, so it was left where it was.")}}));
            QCOMPARE(contents(folder.file(QStringLiteral("b.txt"))), QByteArray("b"));
            return;
        }
        QVERIFY2(outcome.skips.empty(), outcome.skips.empty() ? "" : qPrintable(outcome.skips.front().reason));
        // The item arrives as b 2.txt although b.txt has become free in the new folder: the fresh
        // attempt keeps to the name it had reached.
        QCOMPARE(contents(folder.file(QStringLiteral("Docs/b 2.txt"))), QByteArray("b"));
        QCOMPARE(contents(folder.file(QStringLiteral("theirs.txt"))), QByteArray("someone else's b"));
        QCOMPARE(outcome.changes.back(), moved(move.itemKey, QStringLiteral("b.txt"), folder.file(QStringLiteral("b.txt")),
                                               folder.file(QStringLiteral("Docs/b 2.txt"))));
        // When the hook made the folder again, the mover finds it and creates nothing; otherwise
        // the mover makes Docs itself and has to report it.
        QCOMPARE(outcome.createdFolders, madeAgain ? QStringList() : QStringList{QStringLiteral("Docs")});
    }

    // The parent of a new destination folder removed while the mover makes the folder in it: the
    // item stays where it was, with the sentence of a destination removed during the move.
    void aParentRemovedWhileItsNewFolderIsMadeIsSaidSo()
    {
        Folder folder;
        const HookGuard guard;
        const QString work = folder.makeFolder(QStringLiteral("Work"));
        const Mover::Request move = request(folder.write(QStringLiteral("b.txt"), "b"), QStringLiteral("Work/Docs"));
        // BeforeMake comes before the folder is created, so Work disappears after it was found and
        // before Docs is made in it. Work is empty, which lets rmdir succeed.
        Mover::Testing::setAtFolderCreation([&](Mover::Testing::FolderStep step, const QString &level) {
            if (step == Mover::Testing::FolderStep::BeforeMake && level == folder.file(QStringLiteral("Work/Docs")))
                QVERIFY(QDir().rmdir(work));
        });
        RecordingObserver observer;
        const Mover::Outcome outcome = Mover::apply({move}, folder.path(), &observer);
        // The sentence gives the last part of the destination, Docs, although it was its parent
        // Work that was removed.
        QCOMPARE(outcome.skips, (std::vector<Mover::Skip>{{QStringLiteral("b.txt"),
                                                           QStringLiteral("Its destination “\u2068Docs\u2069” was removed during the "
                                                                          "move, so it was left where it was.")}}));
        QCOMPARE(contents(folder.file(QStringLiteral("b.txt"))), QByteArray("b"));
        // Work was there from the start and Docs never came to be, so there is nothing to journal.
        QVERIFY(outcome.changes.empty());
    }

    // A destination the person moves out of the watched folder between two moves into it, at the
    // top level or one level down (its parent moved out). The folder the first move opened is
    // still open, but the second move must not follow it out: the destination is made again inside,
    // or, when a link to the moved folder took its place, the move is refused.
    void destinationMovedOutDuringTheBatch_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("linkedBack");
        QTest::newRow("top level") << QStringLiteral("Docs") << false;
        QTest::newRow("top level, a link in its place") << QStringLiteral("Docs") << true;
        QTest::newRow("its parent") << QStringLiteral("Docs/Inner") << false;
        QTest::newRow("its parent, a link in its place") << QStringLiteral("Docs/Inner") << true;
    }
    void destinationMovedOutDuringTheBatch()
    {
        QFETCH(QString, destination);
        QFETCH(bool, linkedBack);
        Folder folder;
        Folder outside;
        const HookGuard guard;
        const QString docs = folder.file(QStringLiteral("Docs"));
        const QString away = outside.file(QStringLiteral("Docs"));
        const Mover::Request first = request(folder.write(QStringLiteral("a.txt"), "a"), destination);
        const Mover::Request second = request(folder.write(QStringLiteral("b.txt"), "b"), destination);
        const QString secondTarget = Path::join(folder.file(destination), QStringLiteral("b.txt"));
        // Waits for the second item's move, when the destination is in use and already holds
        // a.txt, then moves the whole of Docs outside. A descriptor opened for the first move
        // still refers to that folder in its new place, so using it unchecked would put b.txt
        // outside.
        Mover::Testing::setBeforeMove([&](const QString &target) {
            if (target != secondTarget || !FileSystem::exists(docs))
                return;
            QVERIFY(QFile::rename(docs, away));
            if (linkedBack)
                link(away, docs);
        });
        const Mover::Outcome outcome = Mover::apply({first, second}, folder.path());
        // Only what the first move put there went out with the folder.
        const QString firstInside = destination.mid(QStringLiteral("Docs").size()) + QStringLiteral("/a.txt");
        // For the destination Docs/Inner, the part after Docs is /Inner, so the first item is
        // expected at Docs/Inner/a.txt outside; for Docs it is Docs/a.txt.
        QMap<QString, QByteArray> expectedAway{{QStringLiteral("Docs"), "<folder>"}, {QStringLiteral("Docs") + firstInside, "a"}};
        if (destination.contains(QLatin1Char('/')))
            expectedAway.insert(QStringLiteral("Docs/Inner"), "<folder>");
        // The whole outside tree is compared, so a b.txt that followed the folder out would show
        // up here.
        QCOMPARE(tree(outside.path()), expectedAway);
        if (linkedBack) {
            // The link now leads to the very folder that was the destination a moment ago. It is
            // refused even so, and the item stays at the top level.
            QCOMPARE(outcome.skips.size(), size_t(1));
            QCOMPARE(contents(folder.file(QStringLiteral("b.txt"))), QByteArray("b"));
            return;
        }
        QVERIFY(outcome.skips.empty());
        QCOMPARE(contents(secondTarget), QByteArray("b"));
        QCOMPARE(outcome.changes.back(), moved(second.itemKey, QStringLiteral("b.txt"), folder.file(QStringLiteral("b.txt")), secondTarget));
    }

    // A batch into more folders than the mover keeps open: every item reaches its own folder, and
    // the descriptors held at any move stay bounded however many folders the batch fills.
    void aBatchIntoManyFoldersHoldsBoundedDescriptors()
    {
        // Far above the bound checked at the end: a mover that kept each destination open would
        // hold about 700 descriptors and fail. The 1400 items go round the folders twice, so item
        // 0 and item 700 share one, with 699 other folders in between.
        constexpr int folders = 700;
        Folder folder;
        const HookGuard guard;
        std::vector<Mover::Request> requests;
        for (int i = 0; i < 2 * folders; ++i) {
            const QString name = QStringLiteral("item %1.txt").arg(i);
            requests.push_back(request(folder.write(name, name.toUtf8()), QStringLiteral("Folder %1").arg(i % folders)));
        }
        // On Linux, /proc/self/fd has one entry for each open descriptor of the process. A
        // descriptor used by the listing itself is in each reading alike, so it cancels out when
        // readings are compared.
        const auto openDescriptors = [] { return FileSystem::list(QStringLiteral("/proc/self/fd"), FileSystem::Hidden::Include).size(); };
        const qsizetype before = openDescriptors();
        qsizetype most = before;
        // Takes a reading at each move and keeps the highest, since the peak lies in the middle of
        // the batch and cannot be seen once apply has returned.
        Mover::Testing::setBeforeMove([&](const QString &) { most = std::max(most, openDescriptors()); });
        const Mover::Outcome outcome = Mover::apply(requests, folder.path());
        QVERIFY(outcome.skips.empty());
        for (int i = 0; i < 2 * folders; ++i) {
            const QString name = QStringLiteral("item %1.txt").arg(i);
            QCOMPARE(contents(folder.file(QStringLiteral("Folder %1/%2").arg(i % folders).arg(name))), name.toUtf8());
        }
        QVERIFY2(most - before <= 300, qPrintable(QStringLiteral("%1 descriptors more than before").arg(most - before)));
        // Equal counts mean that whatever apply opened is closed again when it returns, the
        // destinations still held at the end included.
        QCOMPARE(openDescriptors(), before);
    }

    // When the top level cannot be listed there is no item, and the holding folder is not searched.
    void locateStopsWhenTheTopLevelCannotBeListed()
    {
        Folder parent;
        const QString root = parent.makeFolder(QStringLiteral("Watched"));
        const QString original = parent.write(QStringLiteral("Watched/Docs/a.txt"), "a");
        const QString key = keyOf(original);
        QVERIFY(QFile::rename(original, parent.file(QStringLiteral("Watched/Docs/renamed.txt"))));
        // The control: while the top level can be listed, locate finds the renamed file by
        // searching Docs, the folder of its original path. Without this, the failure below might
        // have another cause.
        QVERIFY(Mover::locate(key, original, root, true));
        const Unlistable unlistable(root);
        // Checks that the folder really is unlistable for this process, which is not a matter of
        // course when the tests run as root.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::list(root, FileSystem::Hidden::Skip));
        // Docs itself can still be reached and listed, since the folder above it keeps its execute
        // permission. The empty result that follows therefore comes from locate stopping at the
        // top level and not from Docs being out of reach.
        QVERIFY(FileSystem::list(Path::join(root, QStringLiteral("Docs")), FileSystem::Hidden::Skip).size() == 1);
        QVERIFY(!Mover::locate(key, original, root, true));
    }

    void locateSearchesTheExpectedFolderOnlyWhenAsked()
    {
        Folder folder;
        const QString original = folder.write(QStringLiteral("Docs/a.txt"), "a");
        const QString key = keyOf(original);
        QVERIFY(QFile::rename(original, folder.file(QStringLiteral("Docs/renamed.txt"))));
        // With the last argument false the search covers the planned path and the top level, and
        // the renamed file is in neither. With true it also covers the folder of the original
        // path.
        QVERIFY(!Mover::locate(key, original, folder.path(), false));
        const std::optional<ScannedItem> found = Mover::locate(key, original, folder.path(), true);
        QVERIFY(found);
        QCOMPARE(found->url, folder.file(QStringLiteral("Docs/renamed.txt")));
    }

    void containment_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("inside");
        QTest::newRow("child") << QStringLiteral("Docs/a.txt") << true;
        // Levels that do not exist yet count as inside, as they must for a destination still to be
        // created.
        QTest::newRow("missing levels") << QStringLiteral("New/Deeper") << true;
        // The folder is not inside itself: containment means strictly below it.
        QTest::newRow("the folder itself") << QString() << false;
        QTest::newRow("dots out") << QStringLiteral("Docs/../../x") << false;
        // The link leads to Docs, which is inside, yet both the path through it and the link
        // itself count as outside. A link on the way is enough, whatever it points to.
        QTest::newRow("through link") << QStringLiteral("link/x") << false;
        QTest::newRow("the link itself") << QStringLiteral("link") << false;
    }
    void containment()
    {
        QFETCH(QString, relative);
        QFETCH(bool, inside);
        Folder folder;
        folder.write(QStringLiteral("Docs/a.txt"));
        link(folder.file(QStringLiteral("Docs")), folder.file(QStringLiteral("link")));
        // Joined by plain concatenation, so the dots reach isInside unresolved, and the empty row
        // passes the folder's own path with a slash at its end.
        QCOMPARE(Mover::isInside(folder.path() + QLatin1Char('/') + relative, folder.path()), inside);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(MoverTest)
#include "tst_mover.moc"
