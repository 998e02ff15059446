/*
 * Runs AccessManager against real folders on disk. A test builds a small temporary tree, turns a
 * path into a bookmark with Bookmark::create and passes it to activate(), then looks at the
 * returned info and bookmark, the path the manager still holds, or the AccessError that was
 * thrown. Several tests move, replace, delete or lock the folder between making the bookmark and
 * activating it, and that order is what they are about. Managers are local to a test, so a held
 * folder does not carry over to the next.
 */
#include "Core/AccessManager.h"
#include "Core/Bookmark.h"
#include "Platform/FileSystem.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::Folder;

namespace {

// Passes when activate() throws an AccessError of the right kind and wording. A failed check
// returns from this helper alone, so the calling test still goes on to its own checks of what the
// manager holds.
void expectUnresolvable(AccessManager &manager, const QByteArray &bookmark)
{
    try {
        manager.activate(bookmark, true);
        QFAIL("the bookmark must not resolve");
    } catch (const AccessError &error) {
        QCOMPARE(error.kind(), AccessError::Kind::BookmarkUnresolvable);
        QVERIFY(error.text().startsWith(QStringLiteral("Folder access lost — choose the folder again. (")));
        QVERIFY(error.text().endsWith(QLatin1Char(')')));
        // The fixed wording takes 48 characters, 47 up to the opening bracket and one to close it,
        // so more than 50 means a reason of at least three characters.
        QVERIFY(error.text().size() > 50); // a reason is given
    }
}

} // namespace

class AccessTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aFreshBookmarkCountsVisibleEntries()
    {
        Folder folder;
        const QString watched = folder.makeFolder(QStringLiteral("Downloads"));
        folder.write(QStringLiteral("Downloads/a.pdf"));
        folder.write(QStringLiteral("Downloads/b.txt"));
        folder.makeFolder(QStringLiteral("Downloads/Invoices"));
        folder.write(QStringLiteral("Downloads/.hidden"));
        const QByteArray bookmark = Bookmark::create(watched);

        AccessManager manager;
        const auto activation = manager.activate(bookmark, true);
        // Three of the four entries count: the two files and the Invoices folder, but not .hidden.
        QCOMPARE(activation.info, (FolderInfo{watched, 3, true, true, false}));
        // A bookmark that still fits its folder comes back byte for byte, so a difference tells
        // the caller that it was renewed.
        QCOMPARE(activation.bookmark, bookmark);
        QCOMPARE(manager.scopedURL(), watched);
        QVERIFY(manager.isAccessing());
        // The flag repeats the second argument of activate(). Activating again while the same
        // folder is held must work too.
        QCOMPARE(manager.activate(bookmark, false).info.restoredFromBookmark, false);
    }

    void aStaleBookmarkIsRefreshed()
    {
        Folder folder;
        const QString watched = folder.makeFolder(QStringLiteral("Downloads"));
        const QByteArray bookmark = Bookmark::create(watched);
        // Another folder now stands at the same path (the first one still exists, so it cannot
        // share its inode).
        FileSystem::move(watched, folder.file(QStringLiteral("Old")));
        // The new folder has the old path but another identity, which is what makes the bookmark
        // stale instead of unresolvable.
        folder.makeFolder(QStringLiteral("Downloads"));
        folder.write(QStringLiteral("Downloads/new.txt"));

        AccessManager manager;
        const auto activation = manager.activate(bookmark, true);
        QVERIFY(activation.info.bookmarkWasStale);
        // The moved folder is empty and new.txt stands in the replacement, so a count of 1 shows
        // which of the two was listed.
        QCOMPARE(activation.info.itemCount, 1);
        QVERIFY(activation.bookmark != bookmark);
        // One renewal must settle it: the new bookmark resolves without being stale and is handed
        // back unchanged. Otherwise a caller that saves the returned bookmark would have to save
        // again at each start.
        const auto again = manager.activate(activation.bookmark, true);
        QVERIFY(!again.info.bookmarkWasStale);
        QCOMPARE(again.bookmark, activation.bookmark);
    }

    void aBookmarkOfAFileIsNotAFolder()
    {
        Folder folder;
        const QString file = folder.write(QStringLiteral("notes.txt"), "x");
        AccessManager manager;
        try {
            manager.activate(Bookmark::create(file), false);
            QFAIL("a file must be refused");
        } catch (const AccessError &error) {
            QCOMPARE(error.kind(), AccessError::Kind::NotADirectory);
            // The path stands between U+2068 and U+2069, which isolate its text direction, so a
            // right-to-left name cannot reorder the sentence around it.
            QCOMPARE(error.text(), QStringLiteral("“\u2068%1\u2069” is not a folder.").arg(file));
        }
        // The access started before the probe stays held until the next activation or stop.
        QCOMPARE(manager.scopedURL(), file);
    }

    // Unlike a real folder put at the old path, which is accepted as stale, a link there must be
    // refused. The link leads to a folder that exists and can be listed, so following it would
    // succeed and the missing exception would fail the test.
    void aFolderReplacedByALinkIsNeverFollowed()
    {
        Folder folder;
        const QString watched = folder.makeFolder(QStringLiteral("Downloads"));
        const QByteArray bookmark = Bookmark::create(watched);
        const QString elsewhere = folder.makeFolder(QStringLiteral("Elsewhere"));
        FileSystem::move(watched, folder.file(QStringLiteral("Old")));
        QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(watched).constData()) == 0);

        AccessManager manager;
        QVERIFY_THROWS_EXCEPTION(AccessError, manager.activate(bookmark, true));
    }

    void aBookmarkMadeThroughALinkHoldsTheRealFolder()
    {
        Folder folder;
        const QString real = folder.makeFolder(QStringLiteral("Real"));
        const QString link = folder.file(QStringLiteral("Link"));
        // The target is relative, so it is looked up from the folder the link is in, where Real
        // stands beside it.
        QVERIFY(::symlink("Real", QFile::encodeName(link).constData()) == 0);
        AccessManager manager;
        // The link is resolved when the bookmark is made: the path reported is that of Real, not
        // of Link.
        QCOMPARE(manager.activate(Bookmark::create(link), false).info.url, real);
    }

    void unresolvableBookmarksKeepTheHeldFolder_data()
    {
        QTest::addColumn<QByteArray>("bookmark");
        Folder folder;
        const QByteArray valid = Bookmark::create(folder.path());
        QTest::newRow("empty") << QByteArray();
        // The length is given because the data starts with a NUL byte, where the constructor would
        // otherwise stop: 2 bytes, 13 of text and 1 more make 16.
        QTest::newRow("garbage") << QByteArray("\x00\x01garbage bytes\xff", 16);
        QTest::newRow("truncated") << valid.left(valid.size() - 3);
        QTest::newRow("trailing bytes") << valid + "x";
        QByteArray otherVersion = valid;
        // Writing to the copy detaches it from valid, and the byte at index 4 is the one
        // difference between the two.
        otherVersion[4] = 9;
        QTest::newRow("unknown version") << otherVersion;
    }
    // A bookmark that does not resolve must fail before the manager lets go of what it holds. One
    // that resolves to a file differs: there the hold has already passed to the file when the
    // error comes.
    void unresolvableBookmarksKeepTheHeldFolder()
    {
        QFETCH(QByteArray, bookmark);
        Folder folder;
        AccessManager manager;
        manager.activate(Bookmark::create(folder.path()), true);
        expectUnresolvable(manager, bookmark);
        QCOMPARE(manager.scopedURL(), folder.path());
        QVERIFY(manager.isAccessing());
    }

    void aVanishedFolderIsUnresolvable()
    {
        Folder folder;
        const QString watched = folder.makeFolder(QStringLiteral("Gone"));
        const QByteArray bookmark = Bookmark::create(watched);
        FileSystem::remove(watched);
        AccessManager manager;
        expectUnresolvable(manager, bookmark);
        // This manager held nothing before, so an empty scopedURL() shows that the failed
        // activation did not begin an access.
        QCOMPARE(manager.scopedURL(), std::nullopt);
    }

    void anUnlistableFolderIsUnreadable()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        Folder folder;
        const QString locked = folder.makeFolder(QStringLiteral("Locked"));
        // Made while the folder is still open, so that the failure comes from activate() and not
        // from create().
        const QByteArray bookmark = Bookmark::create(locked);
        // With mode 0 the folder cannot be listed. Both ways out below put 0700 back before the
        // first check, because a failed check returns at once and would leave the folder locked.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        AccessManager manager;
        try {
            manager.activate(bookmark, true);
            ::chmod(QFile::encodeName(locked).constData(), 0700);
            QFAIL("listing must fail");
        } catch (const AccessError &error) {
            ::chmod(QFile::encodeName(locked).constData(), 0700);
            QCOMPARE(error.kind(), AccessError::Kind::Unreadable);
            QCOMPARE(error.text(), QStringLiteral("Can’t read “\u2068%1\u2069”: Permission denied").arg(locked));
        }
    }

    void activatingAnotherFolderReplacesTheHeldOne()
    {
        Folder folder;
        const QString a = folder.makeFolder(QStringLiteral("A"));
        const QString b = folder.makeFolder(QStringLiteral("B"));
        AccessManager manager;
        manager.activate(Bookmark::create(a), true);
        // There is no stopAccess() in between: activating is enough to give up A and take B.
        manager.activate(Bookmark::create(b), true);
        QCOMPARE(manager.scopedURL(), b);
    }

    void stoppingIsSafeWhenIdleAndTwice()
    {
        Folder folder;
        AccessManager manager;
        // Nothing has been activated yet, so this call has nothing to release and must leave the
        // manager usable for the activation that follows.
        manager.stopAccess();
        QCOMPARE(manager.scopedURL(), std::nullopt);
        manager.activate(Bookmark::create(folder.path()), true);
        manager.stopAccess();
        manager.stopAccess();
        QCOMPARE(manager.scopedURL(), std::nullopt);
        QVERIFY(!manager.isAccessing());
    }

    // These texts are shown to people, so they are compared whole, typographic quotes and isolate
    // marks included. No folder is needed, as the errors are built directly.
    void errorTextsAreExact()
    {
        QCOMPARE(AccessError::notADirectory(QStringLiteral("/a/b")).text(), QStringLiteral("“\u2068/a/b\u2069” is not a folder."));
        QCOMPARE(AccessError::unreadable(QStringLiteral("/a"), QStringLiteral("No way")).text(), QStringLiteral("Can’t read “\u2068/a\u2069”: No way"));
        QCOMPARE(AccessError::bookmarkUnresolvable(QStringLiteral("why")).text(),
                 QStringLiteral("Folder access lost — choose the folder again. (why)"));
    }
};

// A QCoreApplication is enough here, so no display is needed. The moc include below it is required
// because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(AccessTest)
#include "tst_access.moc"
