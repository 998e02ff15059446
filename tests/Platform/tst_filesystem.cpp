/*
 * Exercises file system calls and path arithmetic against real files, links and FIFOs rather than
 * mocks. The disk tests build a small tree in their own Folder, make one call, then read the disk
 * back to see what changed and, after a refusal, that nothing did. Three ways of reaching an entry
 * are covered: by full path, by full path beneath a given root, and by a single name through an
 * open folder. Failures are expected as FileSystemError, whose code and path are compared where
 * the kind of refusal matters. The last part is table-driven and checks Path, partly on plain
 * strings and partly against links on disk.
 */
#include "Platform/FileSystem.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::Folder;
using TestSupport::readFile;

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. The class has no fields and no init or cleanup
// slot, so the tests pass nothing to one another and a new one has to build its own tree.
class FileSystemTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A plain POSIX rename silently replaces an existing file, so the refusal has to come from
    // FileSystem::move. Both contents are read afterwards because a failed move must leave source
    // and target as they were.
    void moveNeverOverwrites()
    {
        Folder folder;
        const QString a = folder.write(QStringLiteral("a.txt"), "first");
        const QString b = folder.write(QStringLiteral("b.txt"), "second");
        try {
            FileSystem::move(a, b);
            // QFAIL records the failure and leaves the test, so the catch below is reached only by
            // a move that threw.
            QFAIL("a move onto an existing name must fail");
        } catch (const FileSystemError &error) {
            QVERIFY(error.isExists());
            QVERIFY(!error.text().isEmpty());
        }
        QCOMPARE(readFile(a), QByteArray("first"));
        QCOMPARE(readFile(b), QByteArray("second"));
    }

    // B holds a file so that its survival can be checked: the move may neither replace the folder
    // nor lose what is in it.
    void moveOntoExistingFolderFails()
    {
        Folder folder;
        const QString a = folder.makeFolder(QStringLiteral("A"));
        const QString b = folder.makeFolder(QStringLiteral("B"));
        folder.write(QStringLiteral("B/kept.txt"), "x");
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::move(a, b));
        QVERIFY(QFile::exists(folder.file(QStringLiteral("B/kept.txt"))));
    }

    void moveRenamesAndKeepsIdentity()
    {
        Folder folder;
        const QString a = folder.write(QStringLiteral("a.txt"), "x");
        const auto before = FileSystem::status(a);
        FileSystem::move(a, folder.file(QStringLiteral("c.txt")));
        const auto after = FileSystem::status(folder.file(QStringLiteral("c.txt")));
        // The same inode before and after shows that the entry was renamed. A copy followed by a
        // delete would give the file a new inode and a new birth time.
        QCOMPARE(after.inode, before.inode);
        QCOMPARE(after.birthTimeNs, before.birthTimeNs);
        QVERIFY(!FileSystem::exists(a));
    }

    void moveBeneathMovesAndNeverOverwrites()
    {
        Folder folder;
        folder.write(QStringLiteral("a.txt"), "first");
        folder.write(QStringLiteral("Sub/b.txt"), "second");
        // The first argument is the root that both paths have to stay beneath; source and target
        // are still given as full paths.
        FileSystem::moveBeneath(folder.path(), folder.file(QStringLiteral("a.txt")), folder.file(QStringLiteral("Sub/a.txt")));
        QCOMPARE(readFile(folder.file(QStringLiteral("Sub/a.txt"))), QByteArray("first"));
        try {
            FileSystem::moveBeneath(folder.path(), folder.file(QStringLiteral("Sub/a.txt")), folder.file(QStringLiteral("Sub/b.txt")));
            QFAIL("a move onto an existing name must fail");
        } catch (const FileSystemError &error) {
            QVERIFY(error.isExists());
        }
        // Only the target's content is read here; that the source survived the refused move shows
        // in the last listing of this test, which still has a.txt.
        QCOMPARE(readFile(folder.file(QStringLiteral("Sub/b.txt"))), QByteArray("second"));
        FileSystem::makeDirectoryBeneath(folder.path(), folder.file(QStringLiteral("Sub/New")));
        QVERIFY(FileSystem::isDirectory(folder.file(QStringLiteral("Sub/New"))));
        // Removal beneath a root takes an empty folder as well as a file, so New and b.txt go
        // through the same call.
        FileSystem::removeBeneath(folder.path(), folder.file(QStringLiteral("Sub/New")));
        FileSystem::removeBeneath(folder.path(), folder.file(QStringLiteral("Sub/b.txt")));
        QCOMPARE(FileSystem::list(folder.file(QStringLiteral("Sub")), FileSystem::Hidden::Include), QStringList{QStringLiteral("a.txt")});
    }

    // A linked level is refused even when the link points back inside; so is a path outside.
    void beneathRefusesLinksAndEscapes()
    {
        Folder folder;
        // A second, separate folder gives the links and paths below a real place to escape to,
        // whose contents can be inspected afterwards.
        Folder outside;
        folder.write(QStringLiteral("a.txt"), "x");
        folder.makeFolder(QStringLiteral("Real"));
        QCOMPARE(::symlink(qPrintable(outside.path()), qPrintable(folder.file(QStringLiteral("out")))), 0);
        // "out" leads outside the root and "in" leads to Real inside it. Having both shows that
        // the refusal depends on the level being a link, not on where the link ends.
        QCOMPARE(::symlink(qPrintable(folder.file(QStringLiteral("Real"))), qPrintable(folder.file(QStringLiteral("in")))), 0);
        const QString source = folder.file(QStringLiteral("a.txt"));
        for (const QString &target : {folder.file(QStringLiteral("out/a.txt")), folder.file(QStringLiteral("in/a.txt"))}) {
            try {
                FileSystem::moveBeneath(folder.path(), source, target);
                QFAIL("a linked level must be refused");
            } catch (const FileSystemError &error) {
                // ELOOP is the code for a linked level in both cases, the link that leaves the
                // root and the one that stays inside.
                QCOMPARE(error.code(), ELOOP);
                // A caller has to be able to tell a refused link from a move between two file
                // systems, so this error must not pass for the latter.
                QVERIFY(!error.isCrossDevice());
            }
        }
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::moveBeneath(folder.path(), source, outside.file(QStringLiteral("a.txt"))));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::makeDirectoryBeneath(folder.path(), folder.file(QStringLiteral("out/New"))));
        // An empty folder could be removed without trouble if the link were followed, so the
        // refusal below cannot be put down to a folder that still has contents.
        outside.makeFolder(QStringLiteral("Empty"));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::removeBeneath(folder.path(), folder.file(QStringLiteral("out/Empty"))));
        QVERIFY(FileSystem::isDirectory(outside.file(QStringLiteral("Empty"))));
        // Taken away directly, by its real path, so that the listing of the outside folder further
        // down can be expected to be empty.
        FileSystem::remove(outside.file(QStringLiteral("Empty")));
        // The link itself, as the last level, is removed as a link.
        FileSystem::removeBeneath(folder.path(), folder.file(QStringLiteral("in")));
        QVERIFY(!FileSystem::exists(folder.file(QStringLiteral("in"))));
        QVERIFY(FileSystem::isDirectory(folder.file(QStringLiteral("Real"))));
        // Empty here means that neither the refused move nor the refused "out/New" left anything
        // behind the link. The next line checks the same for Real, the target of "in".
        QVERIFY(FileSystem::list(outside.path(), FileSystem::Hidden::Include).isEmpty());
        QVERIFY(FileSystem::list(folder.file(QStringLiteral("Real")), FileSystem::Hidden::Include).isEmpty());
        QCOMPARE(readFile(source), QByteArray("x"));
    }

    // Everything through an open folder takes one entry name: a name that would reach past the
    // folder (its parent, a deeper level, a path cut at a NUL) names nothing, and no call through
    // it reads, makes, moves or removes anything.
    void openFolderNamesOnlyItsOwnEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("itself") << QStringLiteral(".");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("up and over") << QStringLiteral("../outside.txt");
        QTest::newRow("deeper") << QStringLiteral("Sub/b.txt");
        // Cut at the NUL this would be "a.txt", a file the test creates, so a missing check shows
        // up as a name that is found.
        QTest::newRow("cut at NUL") << QStringLiteral("a.txt") + QChar(0) + QStringLiteral("x");
        // Names the one-pass check leaves to its slower path: not ASCII, or too long for the stack.
        QTest::newRow("not ASCII, then deeper") << QStringLiteral("Süb/b.txt");
        // Fifty times "Sub/.." with slashes between is 50 * 6 + 49 = 349 characters, and the tail
        // makes it 359. Since Sub exists, the system could walk the whole of it and arrive at the
        // real Sub/b.txt.
        QTest::newRow("long, then deeper") << QStringList(50, QStringLiteral("Sub/..")).join(QLatin1Char('/')) + QStringLiteral("/Sub/b.txt");
        // 306 characters in all, yet the part before the NUL is again the existing "a.txt", so the
        // long form needs the same NUL check as the short one.
        QTest::newRow("long, cut at NUL") << QStringLiteral("a.txt") + QChar(0) + QString(300, QLatin1Char('x'));
    }
    void openFolderNamesOnlyItsOwnEntries()
    {
        QFETCH(QString, name);
        Folder parent;
        const QString root = parent.makeFolder(QStringLiteral("Watched/Inner"));
        parent.write(QStringLiteral("outside.txt"), "o");
        parent.write(QStringLiteral("Watched/Inner/a.txt"), "a");
        parent.write(QStringLiteral("Watched/Inner/Sub/b.txt"), "b");
        // Made for the row "Süb/b.txt": the path has to exist, or the name would be refused merely
        // because nothing is there.
        parent.write(QStringLiteral("Watched/Inner/Süb/b.txt"), "b");
        const FileSystem::OpenFolder folder = FileSystem::OpenFolder::open(root);
        // Opened one level higher than the first folder. As a target seen from here,
        // "../outside.txt" is the real outside.txt, which a move must not replace.
        const FileSystem::OpenFolder other = FileSystem::OpenFolder::open(parent.file(QStringLiteral("Watched")));
        const auto before = FileSystem::list(parent.path(), FileSystem::Hidden::Include);

        // The status query answers a bad name with an empty optional, while the changing calls
        // below throw for the same name.
        QVERIFY(!folder.statusIfPresent(name));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, folder.makeDirectory(name));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, folder.remove(name));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::OpenFolder::move(folder, name, other, QStringLiteral("taken")));
        // The name is tried on both sides of a move: as the source in the line above, and here as
        // the target with a valid source.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::OpenFolder::move(folder, QStringLiteral("a.txt"), other, name));

        QCOMPARE(FileSystem::list(parent.path(), FileSystem::Hidden::Include), before);
        QCOMPARE(readFile(parent.file(QStringLiteral("outside.txt"))), QByteArray("o"));
        QCOMPARE(readFile(parent.file(QStringLiteral("Watched/Inner/a.txt"))), QByteArray("a"));
        QCOMPARE(readFile(parent.file(QStringLiteral("Watched/Inner/Sub/b.txt"))), QByteArray("b"));
        // Inner alone proves that no move arrived as "taken" and that nothing was made or moved
        // into Watched under another name.
        QCOMPARE(FileSystem::list(parent.file(QStringLiteral("Watched")), FileSystem::Hidden::Include),
                 QStringList{QStringLiteral("Inner")});
    }

    // An open folder lists its entries with the status each has on its own, and opens a folder
    // below it only when no level on the way is a link.
    void openFolderListsAndOpensBeneath()
    {
        Folder folder;
        Folder outside;
        folder.write(QStringLiteral("a.txt"), "abc");
        folder.write(QStringLiteral(".hidden"), "h");
        folder.write(QStringLiteral("Real/Deep/c.txt"), "c");
        QCOMPARE(::symlink(qPrintable(outside.path()), qPrintable(folder.file(QStringLiteral("out")))), 0);
        QCOMPARE(::symlink(qPrintable(folder.file(QStringLiteral("Real"))), qPrintable(folder.file(QStringLiteral("in")))), 0);
        const FileSystem::OpenFolder root = FileSystem::OpenFolder::open(folder.path());

        QStringList names;
        for (const FileSystem::OpenFolder::Entry &entry : root.entries(FileSystem::Hidden::Skip)) {
            names << entry.name;
            // The entry's status must equal one read by full path. For "in" and "out" that is the
            // status of the link itself, not of the folder it points to.
            QCOMPARE(entry.status, FileSystem::status(folder.file(entry.name)));
        }
        names.sort();
        // Sorted by character code, so the capital R of "Real" comes before the lower-case names.
        // The order in which entries are listed is not relied on.
        QCOMPARE(names, (QStringList{QStringLiteral("Real"), QStringLiteral("a.txt"), QStringLiteral("in"), QStringLiteral("out")}));
        // The four names above plus ".hidden".
        QCOMPARE(root.entries(FileSystem::Hidden::Include).size(), size_t(5));

        const FileSystem::OpenFolder deep = root.openBeneath(QStringLiteral("Real/Deep"));
        QCOMPARE(deep.path(), folder.file(QStringLiteral("Real/Deep")));
        QCOMPARE(deep.statusIfPresent(QStringLiteral("c.txt"))->size, 1);
        // Three different ways to go wrong: a link as the last level, a link in the middle that
        // stays inside, and dot-dots that climb out through a real folder.
        for (const QString &relative : {QStringLiteral("out"), QStringLiteral("in/Deep"), QStringLiteral("Real/../..")}) {
            try {
                root.openBeneath(relative);
                QFAIL("a linked level or an escape must be refused");
            } catch (const FileSystemError &error) {
                QCOMPARE(error.code(), ELOOP);
                // The error names the path as it was asked for, with its dot-dots unfolded, so a
                // message shows what the caller passed in.
                QCOMPARE(error.path(), Path::join(folder.path(), relative));
            }
        }
    }

    // The kernel would read such a path only up to the NUL: "Docs\0x" as "Docs", "..\0" as "..".
    void pathWithNulNamesNothing()
    {
        Folder folder;
        const QString source = folder.write(QStringLiteral("a.txt"), "x");
        folder.makeFolder(QStringLiteral("Docs"));
        const QString nul(QChar(0));
        const QString docs = folder.file(QStringLiteral("Docs") + nul + QStringLiteral("x"));
        // Cut at the NUL this is the parent of the test folder, a directory that certainly exists.
        // The isDirectory check below would then answer true.
        const QString parent = folder.file(QStringLiteral("..") + nul);

        QVERIFY(!FileSystem::exists(docs));
        QVERIFY(!FileSystem::isDirectory(parent));
        QVERIFY(!FileSystem::statusIfPresent(docs));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::list(docs, FileSystem::Hidden::Include));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::makeDirectoryBeneath(folder.path(), docs));
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 FileSystem::moveBeneath(folder.path(), source, Path::join(docs, QStringLiteral("a.txt"))));
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 FileSystem::move(source, Path::join(parent, QStringLiteral("a.txt"))));
        // Read only up to the NUL this would be Docs, which is empty and could be removed. The
        // listing of Docs at the end would throw if it had gone.
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 FileSystem::removeBeneath(folder.path(), folder.file(QStringLiteral("Docs") + nul)));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::readHead(source + nul + QStringLiteral("x"), 10));

        QCOMPARE(TestSupport::readFile(source), QByteArray("x"));
        QVERIFY(FileSystem::list(folder.file(QStringLiteral("Docs")), FileSystem::Hidden::Include).isEmpty());
        // Just a.txt and Docs: none of the refused calls created an entry.
        QCOMPARE(FileSystem::list(folder.path(), FileSystem::Hidden::Include).size(), 2);
    }

    void symlinkIsReportedAsALink()
    {
        Folder folder;
        folder.makeFolder(QStringLiteral("target"));
        const QString link = folder.file(QStringLiteral("link"));
        // The target is relative, so the system resolves it from the folder the link is in, not
        // from the working directory of the test.
        QVERIFY(::symlink("target", QFile::encodeName(link).constData()) == 0);
        const auto status = FileSystem::status(link);
        QVERIFY(status.isSymlink());
        QVERIFY(!status.isDirectory());
        QVERIFY(!FileSystem::isDirectory(link));
        // The system itself resolves "link/" to the folder behind the link, so this holds only
        // when the slash does not reach it as written.
        QVERIFY(FileSystem::status(link + QLatin1Char('/')).isSymlink()); // a trailing slash follows nothing
        QVERIFY(FileSystem::exists(link));

        const QString dangling = folder.file(QStringLiteral("dangling"));
        QVERIFY(::symlink("nowhere", QFile::encodeName(dangling).constData()) == 0);
        // Existence is a question about the entry, not about what it points to. QFile::exists
        // follows links and would say no for this one.
        QVERIFY(FileSystem::exists(dangling));
        QVERIFY(FileSystem::status(dangling).isSymlink());
    }

    void statusReadsSizesAndDates()
    {
        Folder folder;
        const QString file = folder.write(QStringLiteral("data.bin"), QByteArray(5000, 'x'));
        const auto status = FileSystem::status(file);
        QCOMPARE(status.type, FileSystem::EntryType::Regular);
        QCOMPARE(status.size, std::int64_t(5000));
        // A loose lower bound, because how many blocks 5000 bytes take up is decided by the file
        // system.
        QVERIFY(status.allocatedSize >= 4096);
        // Checked first because the next line dereferences the optional; a failed QVERIFY leaves
        // the test before that happens.
        QVERIFY(status.modified().has_value());
        // Allows a minute either way, since the file's date and the current time are read at
        // different moments.
        QVERIFY(qAbs(status.modified()->secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QVERIFY(!status.isImmutable);
        QVERIFY(status.inode != 0);
    }

    // Dates are kept as nanoseconds and made into dates to the millisecond, rounded down on both
    // sides of 1970 as the file's own time is.
    void datesAreReadToTheMillisecond_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<qint64>("milliseconds");
        QTest::newRow("2024, whole") << qint64(1704067200) << qint64(0) << qint64(1704067200000);
        QTest::newRow("2024, a fraction") << qint64(1704067200) << qint64(999999999) << qint64(1704067200999);
        QTest::newRow("the epoch") << qint64(0) << qint64(0) << qint64(0);
        // A timespec has a fraction that counts forward from its second, also before 1970: -1 s
        // plus 500,000,000 ns is half a second before the epoch, or -500 ms.
        QTest::newRow("1969, half a second before") << qint64(-1) << qint64(500000000) << qint64(-500);
        // -2 s plus 999,999,500 ns is -1,000,000,500 ns, or -1000.0005 ms. Rounding down gives
        // -1001, where plain integer division would cut towards zero and give -1000.
        QTest::newRow("1969, just before a millisecond") << qint64(-2) << qint64(999999500) << qint64(-1001);
        QTest::newRow("1960") << qint64(-315619200) << qint64(1000000) << qint64(-315619199999);
    }
    void datesAreReadToTheMillisecond()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, nanoseconds);
        QFETCH(qint64, milliseconds);
        Folder folder;
        const QString file = folder.write(QStringLiteral("dated.txt"), "x");
        // The first element sets the access time and the second the modification time. Both get
        // the same value, though only the modification time is read back.
        const timespec times[2] = {{time_t(seconds), long(nanoseconds)}, {time_t(seconds), long(nanoseconds)}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
        const FileSystem::Status status = FileSystem::status(file);
        // The full nanoseconds must come back, so the test folder has to be on a file system that
        // stores them and accepts dates before 1970. The largest row is about 1.7e18, which fits
        // in 64 bits.
        QCOMPARE(status.modifiedNs, std::optional<std::int64_t>(seconds * 1000000000 + nanoseconds));
        QCOMPARE(status.modified(), std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC)));
    }

    // Names reach the system as UTF-8 however they are spelled: short ASCII names take a way of
    // their own, so the table holds both sides of each of its limits.
    void namesReachTheSystemAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ASCII") << QStringLiteral("Invoice 2024.pdf");
        // 251 letters and ".pdf" make 255 bytes, the usual limit for one name, so this is the
        // longest ASCII name that can be created.
        QTest::newRow("ASCII, 255 bytes") << QString(251, QLatin1Char('a')) + QStringLiteral(".pdf");
        QTest::newRow("accented") << QStringLiteral("Résumé.pdf");
        QTest::newRow("accented at the end") << QStringLiteral("Rechnung für Jürgen") + QChar(0x00e9);
        // This character is a surrogate pair in a QString and four bytes in UTF-8; encoding the
        // two halves separately would give a different, invalid name.
        QTest::newRow("beyond the BMP") << QStringLiteral("Notes ") + QString::fromUcs4(U"\U0001F4C4") + QStringLiteral(".txt");
        // 253 letters plus two bytes for "é" are 255 bytes but 254 characters, which catches a
        // limit that is counted in characters.
        QTest::newRow("255 bytes, the last two one letter") << QString(253, QLatin1Char('b')) + QStringLiteral("é");
    }
    void namesReachTheSystemAsWritten()
    {
        QFETCH(QString, name);
        Folder folder;
        const QString path = folder.write(name, "content");
        QCOMPARE(readFile(path), QByteArray("content"));
        // The name must survive the way to disk and back unchanged. The calls below then ask for
        // it through a path listing with status, and through an open folder.
        QCOMPARE(FileSystem::list(folder.path(), FileSystem::Hidden::Skip), QStringList{name});
        const std::vector<FileSystem::OpenFolder::Entry> entries = FileSystem::entries(folder.path(), FileSystem::Hidden::Skip);
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries.front().name, name);
        QCOMPARE(entries.front().status, FileSystem::status(path));
        const FileSystem::OpenFolder open = FileSystem::OpenFolder::open(folder.path());
        QCOMPARE(open.statusIfPresent(name), std::optional<FileSystem::Status>(FileSystem::status(path)));
        // Swapping the first letter keeps the length in bytes, so the 255-byte names stay within
        // the limit. It needs rows that start with a one-byte character other than "x".
        const QString renamed = QStringLiteral("x") + name.mid(1);
        FileSystem::OpenFolder::move(open, name, open, renamed);
        QVERIFY(!FileSystem::exists(path));
        QCOMPARE(readFile(folder.file(renamed)), QByteArray("content"));
        // The way back goes by full path, so each name passes once through the open folder's move
        // and once through the path-based one.
        FileSystem::move(folder.file(renamed), path);
        QCOMPARE(readFile(path), QByteArray("content"));
        // One letter more names nothing (past the limit of a name for the longest ones).
        QVERIFY(!open.statusIfPresent(name + QLatin1Char('z')));
    }

    void missingEntryFails()
    {
        Folder folder;
        try {
            FileSystem::status(folder.file(QStringLiteral("absent")));
            QFAIL("expected a failure");
        } catch (const FileSystemError &error) {
            QVERIFY(error.isNotFound());
            QVERIFY(error.path().endsWith(QStringLiteral("absent")));
        }
        // The same missing entry in the form that does not throw: absence is an ordinary answer
        // here, whereas status() reports it as an error.
        QVERIFY(!FileSystem::statusIfPresent(folder.file(QStringLiteral("absent"))));
    }

    void listingWithAndWithoutHidden()
    {
        Folder folder;
        folder.write(QStringLiteral("a"));
        folder.write(QStringLiteral(".hidden"));
        folder.makeFolder(QStringLiteral("dir"));
        QStringList visible = FileSystem::list(folder.path(), FileSystem::Hidden::Skip);
        visible.sort();
        QCOMPARE(visible, (QStringList{QStringLiteral("a"), QStringLiteral("dir")}));
        QStringList all = FileSystem::list(folder.path(), FileSystem::Hidden::Include);
        all.sort();
        QCOMPARE(all, (QStringList{QStringLiteral(".hidden"), QStringLiteral("a"), QStringLiteral("dir")}));
        // Listing something that is not a folder is an error and must not look like an empty
        // folder.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::list(folder.file(QStringLiteral("a")), FileSystem::Hidden::Skip));
    }

    void listingLeavesOutNamesThatAreNotUtf8()
    {
        // "caf\xe9" (Latin-1) would decode to "caf\uFFFD", which spells the UTF-8 sibling instead.
        Folder folder;
        folder.write(QStringLiteral("caf\uFFFD"), "utf-8 sibling");
        // Put together as bytes, because a QString cannot hold a lone 0xE9 byte in a way that
        // would be encoded back to the same name.
        const QByteArray latin1 = QFile::encodeName(folder.path()) + "/caf\xe9";
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0600);
        // Depends on a file system that accepts names that are not valid UTF-8; one that refuses
        // them fails the test here.
        QVERIFY(fd >= 0);
        ::close(fd);
        // The result is kept and compared only after the unlink. A failed comparison leaves the
        // function at once, and the oddly named file would then stay behind.
        const QStringList listed = FileSystem::list(folder.path(), FileSystem::Hidden::Include);
        ::unlink(latin1.constData()); // Qt could not remove it with the folder
        QCOMPARE(listed, QStringList{QStringLiteral("caf\uFFFD")});
    }

    void listingDoesNotEnterALinkedFolder()
    {
        Folder folder;
        folder.makeFolder(QStringLiteral("real"));
        folder.write(QStringLiteral("real/inside"));
        const QString link = folder.file(QStringLiteral("link"));
        QVERIFY(::symlink("real", QFile::encodeName(link).constData()) == 0);
        // The link leads to a real folder with a file in it, so the exception is about the link
        // and not about a missing target.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::list(link, FileSystem::Hidden::Include));
    }

    void directoriesOneLevelAndMany()
    {
        Folder folder;
        FileSystem::makeDirectory(folder.file(QStringLiteral("One")));
        QVERIFY(FileSystem::isDirectory(folder.file(QStringLiteral("One"))));
        try {
            FileSystem::makeDirectory(folder.file(QStringLiteral("One")));
            QFAIL("expected exists");
        } catch (const FileSystemError &error) {
            QVERIFY(error.isExists());
        }
        // makeDirectory makes the last level only. "No" does not exist, so this fails, while
        // makeDirectories below creates A, B and C in one call.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::makeDirectory(folder.file(QStringLiteral("No/Parent"))));
        FileSystem::makeDirectories(folder.file(QStringLiteral("A/B/C")));
        FileSystem::makeDirectories(folder.file(QStringLiteral("A/B/C"))); // already there: fine
        QVERIFY(FileSystem::isDirectory(folder.file(QStringLiteral("A/B/C"))));
    }

    void removeFilesAndEmptyFoldersOnly()
    {
        Folder folder;
        const QString file = folder.write(QStringLiteral("x/file"));
        // The folder still holds its file, so removal must fail rather than delete the contents
        // too. Once the file has gone, the same call succeeds.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::remove(folder.file(QStringLiteral("x"))));
        FileSystem::remove(file);
        FileSystem::remove(folder.file(QStringLiteral("x")));
        QVERIFY(!FileSystem::exists(folder.file(QStringLiteral("x"))));
    }

    void readHeadReadsRegularFilesOnly()
    {
        Folder folder;
        const QString file = folder.write(QStringLiteral("t.txt"), "hello world");
        QCOMPARE(FileSystem::readHead(file, 5), QByteArray("hello"));
        // The count is an upper limit: a shorter file gives back what it has, without padding or
        // an error.
        QCOMPARE(FileSystem::readHead(file, 100), QByteArray("hello world"));

        const QString link = folder.file(QStringLiteral("link.txt"));
        QVERIFY(::symlink("t.txt", QFile::encodeName(link).constData()) == 0);
        // Refused although the link points to a readable regular file in the same folder.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::readHead(link, 100));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::readHead(folder.path(), 100));
    }

    // What a scan reads of an entry it listed is read through the open folder: only a regular file
    // of that folder is read, a link is refused wherever it points, nothing blocks, and with the
    // entry's listed status only the file that status describes is read.
    void openFolderReadsTheHeadOfItsOwnRegularFilesOnly()
    {
        Folder folder;
        Folder outside;
        const QString text = folder.write(QStringLiteral("t.txt"), "hello world");
        folder.write(QStringLiteral("empty"));
        // 20,003 bytes with a distinct ending: a limit of 16,384 has to stop short of "end", and a
        // limit of 30,000 has to return the file right up to it.
        const QByteArray large = QByteArray(20000, 'a') + "end";
        folder.write(QStringLiteral("large.bin"), large);
        folder.makeFolder(QStringLiteral("Sub"));
        outside.write(QStringLiteral("secret.txt"), "outside");
        QCOMPARE(::symlink("t.txt", qPrintable(folder.file(QStringLiteral("link.txt")))), 0);
        QCOMPARE(::symlink(qPrintable(outside.file(QStringLiteral("secret.txt"))), qPrintable(folder.file(QStringLiteral("out.txt")))), 0);
        QCOMPARE(::mkfifo(qPrintable(folder.file(QStringLiteral("pipe"))), 0600), 0);
        const FileSystem::OpenFolder open = FileSystem::OpenFolder::openToList(folder.path());

        QCOMPARE(open.readHead(QStringLiteral("t.txt"), 5), QByteArray("hello"));
        QCOMPARE(open.readHead(QStringLiteral("t.txt"), 100), QByteArray("hello world"));
        QCOMPARE(open.readHead(QStringLiteral("empty"), 100), QByteArray());
        QCOMPARE(open.readHead(QStringLiteral("large.bin"), 16384), large.left(16384));
        QCOMPARE(open.readHead(QStringLiteral("large.bin"), 30000), large);
        const FileSystem::Status listed = FileSystem::status(text);
        // With the status passed along, the file is read only if it is still the one described.
        // Here it is, so the content is the same as without it.
        QCOMPARE(open.readHead(QStringLiteral("t.txt"), 100, &listed), QByteArray("hello world"));

        // Turns the outcome into a number: the error code if the read was refused, 0 if it went
        // through. The QCOMPARE macros leave a function with a bare return, so they cannot be used
        // inside a lambda that returns a value.
        const auto refused = [&open](const QString &name, const FileSystem::Status *status = nullptr) {
            try {
                open.readHead(name, 100, status);
            } catch (const FileSystemError &error) {
                return error.code();
            }
            return 0;
        };
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The
        // one second covers the four refusals below together.
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(refused(QStringLiteral("link.txt")), ELOOP);
        QCOMPARE(refused(QStringLiteral("out.txt")), ELOOP);
        QCOMPARE(refused(QStringLiteral("Sub")), EISDIR);
        QCOMPARE(refused(QStringLiteral("pipe")), EINVAL);
        QVERIFY(TestSupport::elapsedMs(start) < 1000);
        // Whether the two folders lie side by side is left open, so any error will do and no
        // particular code is expected.
        QVERIFY(refused(QStringLiteral("../") + Path::lastComponent(outside.path()) + QStringLiteral("/secret.txt")) != 0);
        QVERIFY(refused(QStringLiteral("missing")) != 0);
        // Another file under the name since it was listed.
        const FileSystem::Status other = FileSystem::status(folder.file(QStringLiteral("empty")));
        // The status of "empty" plays the part of an outdated listing for t.txt. The file is there
        // and readable, but it is not the one described, hence ESTALE.
        QCOMPARE(refused(QStringLiteral("t.txt"), &other), ESTALE);
    }

    // A folder opened to be listed is never reached through a link.
    void openToListRefusesALinkAndAFile()
    {
        Folder folder;
        const QString real = folder.makeFolder(QStringLiteral("Real"));
        const QString file = folder.write(QStringLiteral("file.txt"), "x");
        const QString link = folder.file(QStringLiteral("link"));
        QCOMPARE(::symlink(qPrintable(real), qPrintable(link)), 0);
        // The real folder opens and reports the path it was given, which shows that the refusals
        // below are not due to the location.
        QCOMPARE(FileSystem::OpenFolder::openToList(real).path(), real);
        // A link to a folder, a regular file and a missing name all fail, and the error carries
        // the path that was asked for, not the link's target.
        for (const QString &path : {link, file, folder.file(QStringLiteral("missing"))}) {
            try {
                FileSystem::OpenFolder::openToList(path);
                QFAIL(qPrintable(path + QStringLiteral(" must not be opened to list")));
            } catch (const FileSystemError &error) {
                QCOMPARE(error.path(), path);
            }
        }
    }

    void fifoDoesNotHang()
    {
        Folder folder;
        // The name looks like that of an ordinary text file, so the refusal has to come from the
        // type of the entry and not from its extension.
        const QString fifo = folder.file(QStringLiteral("notes.txt"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const auto start = std::chrono::steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(FileSystemError, FileSystem::readHead(fifo, 100));
        QVERIFY(TestSupport::elapsedMs(start) < 1000);
        QCOMPARE(FileSystem::status(fifo).type, FileSystem::EntryType::Other);
    }

    void allocatedSizeOfTreeCountsEverythingBelow()
    {
        Folder folder;
        folder.write(QStringLiteral("App.app/Contents/a"), QByteArray(10000, 'a'));
        folder.write(QStringLiteral("App.app/.hidden"), QByteArray(10000, 'b'));
        const auto total = FileSystem::allocatedSizeOfTree(folder.file(QStringLiteral("App.app")));
        // Two files of 10,000 bytes, one two levels down and one hidden, so leaving out either
        // would fall short of 20,000. Only a lower bound is checked, because files take up whole
        // blocks.
        QVERIFY2(total >= 20000, qPrintable(QString::number(total)));
        // A missing tree counts as 0 instead of throwing.
        QCOMPARE(FileSystem::allocatedSizeOfTree(folder.file(QStringLiteral("absent"))), std::int64_t(0));
    }

    void pathAlgebra_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("standardized");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("last");
        QTest::newRow("plain") << QStringLiteral("/a/b/c") << QStringLiteral("/a/b/c") << QStringLiteral("/a/b") << QStringLiteral("c");
        QTest::newRow("dots") << QStringLiteral("/a/./b/../c/") << QStringLiteral("/a/c") << QStringLiteral("/a") << QStringLiteral("c");
        // There is nothing above the root, so a leading dot-dot is dropped.
        QTest::newRow("above root") << QStringLiteral("/../x") << QStringLiteral("/x") << QStringLiteral("/") << QStringLiteral("x");
        QTest::newRow("doubled slashes") << QStringLiteral("//a//b") << QStringLiteral("/a/b") << QStringLiteral("/a") << QStringLiteral("b");
        // A name may begin with dots without being a dot or dot-dot level; ".hidden" and "..x"
        // must come through untouched.
        QTest::newRow("already standard") << QStringLiteral("/a/.hidden/..x") << QStringLiteral("/a/.hidden/..x") << QStringLiteral("/a/.hidden") << QStringLiteral("..x");
        // The parent is that of the folded path "/a/b", but the last component is taken from the
        // path as written, which gives ".".
        QTest::newRow("trailing dot") << QStringLiteral("/a/b/.") << QStringLiteral("/a/b") << QStringLiteral("/a") << QStringLiteral(".");
        // "a/.." cancels out and leaves "../b". A relative path keeps the dot-dot that cannot be
        // folded, unlike an absolute one.
        QTest::newRow("relative") << QStringLiteral("a/../../b") << QStringLiteral("../b") << QStringLiteral("..") << QStringLiteral("b");
    }
    void pathAlgebra()
    {
        QFETCH(QString, path);
        QFETCH(QString, standardized);
        QFETCH(QString, parent);
        QFETCH(QString, last);
        QCOMPARE(Path::standardized(path), standardized);
        QCOMPARE(Path::parent(path), parent);
        QCOMPARE(Path::lastComponent(path), last);
    }

    void join_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("joined");
        QTest::newRow("name") << QStringLiteral("/a/b") << QStringLiteral("c.txt") << QStringLiteral("/a/b/c.txt");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("c") << QStringLiteral("/c");
        QTest::newRow("trailing slash") << QStringLiteral("/a/") << QStringLiteral("c/d") << QStringLiteral("/a/c/d");
        // An empty relative part returns the base as it is, without a trailing slash.
        QTest::newRow("nothing to join") << QStringLiteral("/a") << QString() << QStringLiteral("/a");
        // The separator is added even to an empty base, so the result is an absolute path.
        QTest::newRow("empty base") << QString() << QStringLiteral("c") << QStringLiteral("/c");
        QTest::newRow("beyond ASCII") << QStringLiteral("/Données") << QStringLiteral("日本 \U0001F600.pdf")
                                      << QStringLiteral("/Données/日本 \U0001F600.pdf");
    }
    void join()
    {
        QFETCH(QString, base);
        QFETCH(QString, relative);
        QFETCH(QString, joined);
        QCOMPARE(Path::join(base, relative), joined);
    }

    void containment_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("insideOrEqual");
        QTest::addColumn<bool>("strictlyInside");
        QTest::newRow("equal") << QStringLiteral("/w") << QStringLiteral("/w") << true << false;
        QTest::newRow("child") << QStringLiteral("/w/a") << QStringLiteral("/w") << true << true;
        // "/work" begins with the characters "/w" but is a sibling, so a comparison has to end at
        // a slash and not just match a prefix.
        QTest::newRow("prefix trap") << QStringLiteral("/work") << QStringLiteral("/w") << false << false;
        // Folds to "/etc" before it is compared; as written, it would seem to lie below "/w".
        QTest::newRow("dot dot escape") << QStringLiteral("/w/a/../../etc") << QStringLiteral("/w") << false << false;
        QTest::newRow("trailing slash") << QStringLiteral("/w/a/") << QStringLiteral("/w/") << true << true;
    }
    void containment()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, insideOrEqual);
        QFETCH(bool, strictlyInside);
        QCOMPARE(Path::isInsideOrEqual(path, root), insideOrEqual);
        QCOMPARE(Path::isStrictlyInside(path, root), strictlyInside);
    }

    void resolvingSymlinksFollowsExistingLevels()
    {
        Folder folder;
        folder.makeFolder(QStringLiteral("real"));
        QVERIFY(::symlink(QFile::encodeName(folder.file(QStringLiteral("real"))).constData(),
                          QFile::encodeName(folder.file(QStringLiteral("link"))).constData()) == 0);
        // The link is followed, and the levels that do not exist yet are added as written. The
        // expected value is built on folder.path(), so that path must not contain a link itself.
        QCOMPARE(Path::resolvingSymlinks(folder.file(QStringLiteral("link/new/leaf"))), folder.file(QStringLiteral("real/new/leaf")));
        QCOMPARE(Path::relative(folder.file(QStringLiteral("real/x")), folder.path()), std::optional<QString>(QStringLiteral("real/x")));
        // The folder relative to itself is an empty string, which is a valid answer. A path
        // outside gives no value at all, so the two must not be confused.
        QCOMPARE(Path::relative(folder.path(), folder.path()), std::optional<QString>(QString()));
        QVERIFY(!Path::relative(QStringLiteral("/etc"), folder.path()));
    }

    void resolvingSymlinksStopsWhereTheDiskDoes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all there") << "real/inner" << "real/inner";
        QTest::newRow("through a link") << "link/inner/new" << "real/inner/new";
        // "hop" points to "./link", which points to "real": two links are followed, each read from
        // the folder it is in.
        QTest::newRow("through a relative link to a link") << "hop/inner" << "real/inner";
        // file.txt is not a folder, so nothing can exist below it. The rest is kept as written
        // instead of being dropped or reported as an error.
        QTest::newRow("past a file") << "real/file.txt/x/y" << "real/file.txt/x/y";
        QTest::newRow("a link that leads nowhere stays") << "dangling/x" << "dangling/x";
        // "loop" points to itself, so following it would never end; the name is left in place like
        // a dangling link.
        QTest::newRow("a loop stays") << "loop/x" << "loop/x";
        QTest::newRow("dot-dot folds as written") << "link/../real/./inner" << "real/inner";
        QTest::newRow("nothing there") << "missing/a/b" << "missing/a/b";
    }
    void resolvingSymlinksStopsWhereTheDiskDoes()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        Folder folder;
        folder.makeFolder(QStringLiteral("real/inner"));
        folder.write(QStringLiteral("real/file.txt"), "x");
        // The target is stored exactly as given, while the name is placed in the test folder. That
        // allows relative, dangling and self-pointing links.
        const auto link = [&folder](const char *target, const char *name) {
            return ::symlink(target, QFile::encodeName(folder.file(QString::fromLatin1(name))).constData()) == 0;
        };
        QVERIFY(link("real", "link"));
        QVERIFY(link("./link", "hop"));
        QVERIFY(link("nowhere", "dangling"));
        QVERIFY(link("loop", "loop"));
        QCOMPARE(Path::resolvingSymlinks(folder.file(path)), folder.file(expected));
    }

    // A path of 65,000 missing levels, as a second launch may hand over: answered in one walk.
    // (Trying ever shorter prefixes took minutes.)
    void aVeryLongPathIsResolvedInOneWalk()
    {
        Folder folder;
        folder.makeFolder(QStringLiteral("real"));
        QVERIFY(::symlink("real", QFile::encodeName(folder.file(QStringLiteral("link"))).constData()) == 0);
        QString missing;
        for (int level = 0; level < 65'000; ++level)
            missing += QStringLiteral("/a");
        // Confirms the premise: at 130,000 characters the missing part alone is more than the
        // system takes in one call, so the path cannot be resolved by handing it over whole.
        QVERIFY(FileSystem::isPathTooLong(folder.file(QStringLiteral("link")) + missing));
        // The link at the front is still resolved, and the 65,000 missing levels follow unchanged.
        QCOMPARE(Path::resolvingSymlinks(folder.file(QStringLiteral("link")) + missing), folder.file(QStringLiteral("real")) + missing);
    }

    void pathsLongerThanTheSystemTakesAreTold_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("tooLong");
        const qsizetype longest = FileSystem::longestPath();
        QTest::newRow("short") << QStringLiteral("/home/me") << false;
        // The slash counts too, so this is exactly longestPath() bytes and still allowed; the next
        // row is one byte over.
        QTest::newRow("the longest") << (QLatin1Char('/') + QString(longest - 1, QLatin1Char('a'))) << false;
        QTest::newRow("one byte more") << (QLatin1Char('/') + QString(longest, QLatin1Char('a'))) << true;
        // Counted in bytes: "é" takes two.
        QTest::newRow("short in characters, long in bytes") << (QLatin1Char('/') + QString(longest / 2 + 1, QChar(0xe9))) << true;
    }
    void pathsLongerThanTheSystemTakesAreTold()
    {
        QFETCH(QString, path);
        QFETCH(bool, tooLong);
        QCOMPARE(FileSystem::isPathTooLong(path), tooLong);
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FileSystemTest)
#include "tst_filesystem.moc"
