/*
 * Runs the folder scanner against real files in temporary folders and checks the keys, types,
 * sizes, flags and order it reports. Expected values come from a separate reading of the same
 * entry where one exists, such as a file status, a plain listing or a look-up of the entry alone.
 * Some tests change the disk in the middle of a scan, through a hook that runs just before a
 * file's content is read; they clear it again on leaving, since it is shared state. What a file
 * system or process may not support ends in a skip, not a failure.
 */
#include "Platform/ContentTypes.h"
#include "Platform/ContentTypesTesting.h"
#include "Platform/FileSystem.h"
#include "BirthTimes.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QFile>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using TestSupport::Folder;

namespace {

// Keeps the order of the items, so that a test can compare the listing order as well as the names.
QStringList names(const std::vector<ScannedItem> &items)
{
    QStringList result;
    for (const ScannedItem &item : items)
        result.append(item.name);
    return result;
}

// Takes the given level only; the children of a node are not walked, so a test asks for them with
// a second call.
QStringList paths(const std::vector<FolderNode> &nodes)
{
    QStringList result;
    for (const FolderNode &node : nodes)
        result.append(node.path);
    return result;
}

// Sets or clears the immutable flag; false when this process may not (it needs CAP_LINUX_IMMUTABLE).
bool setImmutable(const QString &path, bool on)
{
    // A descriptor open for reading is enough for both flag calls, so a file without write
    // permission can be handled too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The flags just read are changed in one bit and written back whole, so that the file's
        // other attributes stay as they were.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

using Entries = QList<std::pair<QString, QByteArray>>;

// A name that `glob` matches: "*" becomes `stem`, "?" a letter, a set its first member.
QString nameMatching(const QString &glob, const QString &stem)
{
    QString name;
    for (qsizetype i = 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        if (c == QLatin1Char('*')) {
            name += stem;
        } else if (c == QLatin1Char('?')) {
            name += QLatin1Char('q');
        } else if (c == QLatin1Char('[')) {
            // The search for the closing bracket starts two places on, since a "]" standing first
            // in a set is a member and not its end. With the stem "a.b", "*.[ch]" gives "a.b.c":
            // the "[" is at 2, the "c" at 3 is taken, and the index jumps to the "]" at 5.
            name += glob.at(i + 1);
            i = glob.indexOf(QLatin1Char(']'), i + 2);
        } else {
            name += c;
        }
    }
    return name;
}

} // namespace

class FolderScannerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void itemKeyFormat_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<quint64>("fileID");
        QTest::addColumn<QString>("key");
        QTest::newRow("no uuid") << QStringLiteral("unknown-volume") << quint64(12) << QStringLiteral("unknown-volume:12");
        QTest::newRow("zero") << QStringLiteral("unknown-volume") << quint64(0) << QStringLiteral("unknown-volume:0");
        // This is 2^64 - 1, the largest value of the type; a key made through a signed number
        // would end in "-1".
        QTest::newRow("uuid, largest id")
            << QStringLiteral("5f0c2a8e-3a41-4b7e-9d0b-2f6a1c9e7d11") << quint64(18446744073709551615ULL)
            << QStringLiteral("5f0c2a8e-3a41-4b7e-9d0b-2f6a1c9e7d11:18446744073709551615");
    }
    void itemKeyFormat()
    {
        QFETCH(QString, volume);
        QFETCH(quint64, fileID);
        QFETCH(QString, key);
        // The key is the volume, a colon and the number in plain decimal, without padding or
        // grouping.
        QCOMPARE(FileIdentity({volume, fileID}).key(), key);
    }

    // Without birth times, the inode's generation tells a new file on a removed item's inode number
    // from that item: another key, the same inode key. A rename keeps the key, read through a scan,
    // on its own and through the open folder alike. Without generations either, the two cannot be
    // told apart by the key.
    void aGenerationTellsAReusedInodeApart()
    {
        // This stays in scope to the end of the test, so every key up to the later `neither` is
        // read with birth times hidden and generations available.
        const TestSupport::BirthTimes hidden(true, TestSupport::BirthTimes::Generations::Read);
        Folder folder;
        const QString a = folder.write(QStringLiteral("a.txt"), "a");
        const ScannedItem first = *FolderScanner::item(a);
        if (first.identityBasis != IdentityBasis::Generation)
            QSKIP("this file system keeps no generation numbers");
        // With a generation mixed in, the full key must differ from the one made from the inode
        // alone, or the checks on reuse below would prove nothing.
        QVERIFY(first.key() != first.inodeKey());
        // One half of the file ID holds the inode number cut to its low 32 bits. An inode of
        // 4294967301, which is 2^32 + 5, would have to give 5 here.
        QCOMPARE(FolderScanner::inodeHalf(first.identity.fileID), std::uint32_t(first.inode));

        const QString b = folder.file(QStringLiteral("b.txt"));
        QVERIFY(QFile::rename(a, b));
        QCOMPARE(FolderScanner::item(b)->key(), first.key());
        const std::vector<ScannedItem> scanned = FolderScanner::scanTopLevel(folder.path());
        QCOMPARE(scanned.size(), std::size_t(1));
        QCOMPARE(scanned.front().key(), first.key());
        // The same entry is now read by name relative to an open folder, a separate route that
        // must arrive at the same file ID as the path did.
        const FileSystem::OpenFolder open = FileSystem::OpenFolder::open(folder.path());
        QCOMPARE(FolderScanner::fileIdentifier(*open.statusIfPresent(QStringLiteral("b.txt"))), first.identity.fileID);
        // A folder's own status, read through its descriptor, makes the same key as a scan's.
        const QString sub = folder.makeFolder(QStringLiteral("Sub"));
        QCOMPARE(FolderScanner::fileIdentifier(FileSystem::OpenFolder::open(sub).status()), FolderScanner::item(sub)->identity.fileID);

        // The name must go before its inode number can be given out again; `first` keeps the old
        // values for comparison.
        QVERIFY(QFile::remove(b));
        QTest::qWait(20);
        const QString c = folder.file(QStringLiteral("c.txt"));
        if (!TestSupport::writeOnInode(c, ino_t(first.inode), "c"))
            QSKIP("this file system does not hand a freed inode number out again");
        const ScannedItem reused = *FolderScanner::item(c);
        // Equal inode keys prove that the number really was reused; only then does the difference
        // in the full key below say anything about generations.
        QCOMPARE(reused.inodeKey(), first.inodeKey());
        QVERIFY(reused.key() != first.key());

        const TestSupport::BirthTimes neither(true);
        const ScannedItem bare = *FolderScanner::item(c);
        // With nothing else to go by, the key falls back to the inode key, so this new file
        // answers to the same key as the removed one.
        QCOMPARE(bare.identityBasis, IdentityBasis::InodeAlone);
        QCOMPARE(bare.key(), first.inodeKey());
    }

    // A tmpfs has no UUID to name the volume by, so it shows the fixed word that takes its place
    // in the identity and the key.
    void entryOnAVolumeWithoutUUID()
    {
        struct statfs filesystem {};
        // The type is checked as well as the path, since /dev/shm may be missing or be an ordinary
        // folder on a disk that has a UUID.
        if (::statfs("/dev/shm", &filesystem) != 0 || filesystem.f_type != TMPFS_MAGIC)
            QSKIP("no tmpfs at /dev/shm");
        QTemporaryDir dir(QStringLiteral("/dev/shm/kelvory-test-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QCOMPARE(item->identity.volume, QStringLiteral("unknown-volume"));
        QCOMPARE(item->key(), QStringLiteral("unknown-volume:") + QString::number(item->identity.fileID));
    }

    // Reads one ordinary file and checks the fields one by one, so that a field filled from the
    // wrong source shows up by name.
    void scannedItemCarriesTheEntrysValues()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral("report.pdf"), "%PDF-1.4 hello");
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QCOMPARE(item->url, path);
        QCOMPARE(item->name, QStringLiteral("report.pdf"));
        // The content is 14 bytes: eight for "%PDF-1.4", one space and five for "hello".
        QCOMPARE(item->size, 14);
        QVERIFY(!item->isDirectory);
        QVERIFY(!item->isPackage);
        QVERIFY(!item->isLocked);
        QCOMPARE(item->contentType, std::optional<QString>(QStringLiteral("application/pdf")));
        QCOMPARE(item->modified, FileSystem::status(path).modified());
        QVERIFY(!item->identity.volume.isEmpty());
        QCOMPARE(item->key(), item->identity.volume + QLatin1Char(':') + QString::number(item->identity.fileID));
    }

    // The size of a plain folder is that of its directory entry. The 100000 bytes in the file
    // inside must not show in it, and the folder is not walked to find a total.
    void plainFolderSizeIsItsOwnSize()
    {
        Folder folder;
        const QString path = folder.makeFolder(QStringLiteral("Invoices"));
        folder.write(QStringLiteral("Invoices/big.bin"), QByteArray(100000, 'x'));
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QVERIFY(item->isDirectory);
        QVERIFY(!item->isPackage);
        QVERIFY(item->isFolder());
        QCOMPARE(item->size, FileSystem::status(path).size);
        QCOMPARE(item->contentType, std::optional<QString>(QStringLiteral("inode/directory")));
    }

    // A package stands for one item, so unlike a plain folder it is given the disk space of what
    // it holds, hidden files included.
    void packageSizeIsTheAllocatedSizeOfItsContents()
    {
        Folder folder;
        const QString path = folder.makeFolder(QStringLiteral("Tool.app"));
        const QString binary = folder.write(QStringLiteral("Tool.app/Contents/MacOS/tool"), QByteArray(5000, 'b'));
        const QString hidden = folder.write(QStringLiteral("Tool.app/Contents/.hidden"), QByteArray(10, 'h'));
        const QString contents = folder.file(QStringLiteral("Tool.app/Contents"));
        const QString macos = folder.file(QStringLiteral("Tool.app/Contents/MacOS"));
        std::int64_t expected = 0;
        // The two folders inside take space of their own and count along with the two files. The
        // package's own directory is not in the sum.
        for (const QString &inside : {binary, hidden, contents, macos})
            expected += FileSystem::status(inside).allocatedSize;

        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QVERIFY(item->isDirectory);
        QVERIFY(item->isPackage);
        QVERIFY(!item->isFolder());
        QCOMPARE(item->size, expected);
        // 5010 would be the 5000 bytes of the tool plus the 10 of the hidden file.
        QVERIFY(item->size != 5010); // not a byte count
    }

    void scanSkipsHiddenEntriesAndKeepsListingOrder()
    {
        Folder folder;
        // "Folder" is written as "Folder/x", which makes it a folder with a file in it. That
        // leaves six top-level entries, one of them hidden, hence the five expected below.
        for (const char *name : {"b.txt", "a.txt", ".secret", "Folder", "c 10.txt", "c 2.txt"})
            folder.write(QString::fromUtf8(name) + (QByteArray(name) == "Folder" ? QStringLiteral("/x") : QString()), "x");
        const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder.path());
        // The expected order is that of the plain listing and not a sorted one: the scan must pass
        // the entries on as they came.
        QCOMPARE(names(items), FileSystem::list(folder.path(), FileSystem::Hidden::Skip));
        QCOMPARE(items.size(), size_t(5));
        QVERIFY(!names(items).contains(QStringLiteral(".secret")));
        for (const ScannedItem &item : items)
            QCOMPARE(item.url, folder.file(item.name));
    }

    // The scan types names once per deciding ending; every field must still be what a look-up of
    // the entry alone gives, whatever order the names come in.
    void scanTypesEachEntryAsALookUpOfItsOwnWould_data()
    {
        QTest::addColumn<Entries>("entries");
        const QByteArray text = "Dear customer,\nthank you for your order.\n";
        const QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
        // The length is given because the bytes contain zeros; without it QByteArray would stop at
        // the first one and the file would be cut short.
        const QByteArray zip("PK\x03\x04\x14\0\0\0", 8);
        const QByteArray binary("\x01\x02\x03\x04\xfe\xff\x00\x10", 8);
        // The mime database may tell "*.C" from "*.c", so a memo that lower-cased endings before
        // looking them up could hand "Main.C" the type of "main.c".
        QTest::newRow("case decides the ending")
            << Entries{{"main.c", text}, {"Main.C", text}, {"util.c", text}, {"UTIL.C", text}, {"lib.Cc", text}};
        // "b.tar.gz" ends in "gz" just as "a.gz" does, but a longer glob may match it, so the last
        // ending alone is not enough to share a type.
        QTest::newRow("longer endings") << Entries{{"a.gz", zip}, {"b.tar.gz", zip}, {"c.GZ", zip}, {"d.TAR.GZ", zip},
                                                    {"e.tar.Gz", zip}, {"f.tgz", zip}};
        // Some globs name a whole file or a pattern beyond the ending. "CMakeLists.txt" must not
        // take its type from "notes.txt", nor pass its own on to it; "123.vdr" and "1234.vdr"
        // differ only in the number of digits.
        QTest::newRow("names a glob picks out")
            << Entries{{"notes.txt", text},  {"CMakeLists.txt", text}, {"cmakelists.txt", text}, {"README.txt", text},
                       {"readme.md", text},  {"notes.md", text},       {"Makefile", text},       {"makefile.am", text},
                       {"core", binary},     {"CORE", binary},         {"x.1", text},            {"y.1", text},
                       {"libz.so.1", binary}, {"libz.so.1.2", binary}, {"a~", text},             {"b.txt~", text},
                       {"c,v", text},        {"old%", text},           {"123.vdr", binary},      {"1234.vdr", binary}};
        // These names mostly leave the type to the content, so equal-looking names can differ:
        // "download (1)" holds PDF bytes and "download (2)" text. The last entry begins with a dot
        // and must be missing from the scan.
        QTest::newRow("without an extension")
            << Entries{{"download (1)", pdf}, {"download (2)", text}, {"invoice_77", zip}, {"attachment", binary},
                       {"empty", {}},         {"trailing dot.", pdf}, {".pdf but hidden", pdf}};
        QTest::newRow("dots and case in stems")
            << Entries{{"Screenshot 2024-03-12 at 10.45.12.png", binary}, {"v1.2.PDF", pdf}, {"IMG_1.JPG", binary},
                       {"img_2.jpg", binary}, {"report.final.Pdf", pdf}, {"archive.2024.tar.gz", zip}, {"x.tar", zip},
                       {"photo.JPEG.txt", text}};
        QTest::newRow("beyond ASCII")
            << Entries{{"Ünïcödé.pdf", pdf}, {"İSTANBUL.TXT", text}, {"ıstanbul.txt", text}, {"Résumé.PDF", pdf},
                       {"日本語.txt", text},   {"notes.tİ", text},     {"notes.ti", text}, {"Kelvin.\u212A", text},
                       {"kelvin.k", text}};
    }
    void scanTypesEachEntryAsALookUpOfItsOwnWould()
    {
        QFETCH(Entries, entries);
        Folder folder;
        QStringList visible;
        for (const auto &[name, bytes] : std::as_const(entries)) {
            folder.write(name, bytes);
            // Repeats the scan's rule for hidden entries, so that the count below can be checked
            // without asking the scanner.
            if (!name.startsWith(QLatin1Char('.')))
                visible.append(name);
        }
        const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder.path());
        QCOMPARE(items.size(), size_t(visible.size()));
        for (const ScannedItem &item : items) {
            const std::optional<ScannedItem> alone = FolderScanner::item(item.url);
            QVERIFY(alone);
            // Compares whole items, so that a difference in any compared field fails and not only
            // one in the type.
            QCOMPARE(item, *alone);
            QCOMPARE(item.contentType.value_or(QString()), ContentTypes::forEntry(item.url, false, false, false));
            // Sniffed from the bytes read without blocking, to the same answer as the database's own read.
            if (ContentTypes::forName(item.name).isEmpty())
                QCOMPARE(item.contentType, std::optional<QString>(QMimeDatabase().mimeTypeForFile(item.url, QMimeDatabase::MatchContent).name()));
        }
        // The first name with a given ending fills the memo and later ones may reuse it, so a
        // wrongly shared type can depend on which name came first. Running the list backwards with
        // a fresh memo gives the other name of each pair its turn.
        for (const bool reversed : {false, true}) {
            ContentTypes::NameTypes types;
            for (qsizetype i = 0; i < visible.size(); ++i) {
                const QString &name = visible.at(reversed ? visible.size() - 1 - i : i);
                QCOMPARE(types.forName(name), ContentTypes::forName(name));
            }
        }
    }

    // A scan without typing reads no file's content and leaves every type out; all else is the
    // same as a typed scan's.
    void untypedScanReadsNoContent()
    {
        // "download" has no ending to go by, so a typed scan has to read its content; without such
        // a file the later check for at least one read would have nothing to count.
        Folder folder;
        folder.write(QStringLiteral("download"), "Order confirmation\n");
        folder.write(QStringLiteral("report.pdf"), "%PDF-1.4\n");
        folder.makeFolder(QStringLiteral("Invoices"));
        int reads = 0;
        ContentTypes::Testing::setBeforeContentRead([&reads](const QString &) { ++reads; });
        // The hook holds a reference to the local counter, so it must be gone before this function
        // returns, also when a failed check returns early.
        const auto clearHook = qScopeGuard([] { ContentTypes::Testing::setBeforeContentRead({}); });
        // The untyped scan runs first, while the counter is still zero, so that a count of zero
        // afterwards speaks for this scan alone.
        const std::vector<ScannedItem> untyped = FolderScanner::scanTopLevel(folder.path(), FolderScanner::Typing::None);
        QCOMPARE(reads, 0);
        std::vector<ScannedItem> typed = FolderScanner::scanTopLevel(folder.path());
        QVERIFY(reads > 0);
        QCOMPARE(untyped.size(), std::size_t(3));
        // The types are checked to be there and then removed from the typed items, which leaves
        // the comparison below to cover the remaining fields.
        for (ScannedItem &item : typed) {
            QVERIFY(item.contentType);
            item.contentType.reset();
        }
        QCOMPARE(untyped, typed);
    }

    // Names made from every glob of the installed database, in several spellings, typed in two
    // orders through one memo: a misread glob would hand one name the type of another.
    void namesFromEveryGlobOfTheDatabaseAreTypedAsOnTheirOwn()
    {
        QStringList names;
        // Each data folder may bring its own list, so all of them are read and not just the first
        // one found.
        const QStringList lists = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime/globs2"));
        for (const QString &list : lists) {
            QFile file(list);
            QVERIFY(file.open(QIODevice::ReadOnly));
            while (!file.atEnd()) {
                // A line has the form weight:type:glob, with flags sometimes following, so
                // "50:text/x-csrc:*.c" has its glob in the field at index 2. Comments and lines
                // with fewer fields are passed over.
                const QList<QByteArray> fields = file.readLine().trimmed().split(':');
                if (fields.size() < 3 || fields.first().startsWith('#'))
                    continue;
                const QString glob = QString::fromUtf8(fields.at(2));
                // The stems try a space, a dot of their own and nothing at all: "*.c" becomes
                // "Report 2024.c", "a.b.c" and ".c". The upper-case copies test which globs mind
                // the case.
                for (const QString &stem : {QStringLiteral("Report 2024"), QStringLiteral("a.b"), QString()}) {
                    names.append(nameMatching(glob, stem));
                    names.append(nameMatching(glob, stem).toUpper());
                }
            }
        }
        if (names.isEmpty())
            QSKIP("this mime database has no glob list");
        for (const bool reversed : {false, true}) {
            // Each order starts with an empty memo; one kept from the first pass would already
            // hold the answers and hide a fault of order.
            ContentTypes::NameTypes types;
            for (qsizetype i = 0; i < names.size(); ++i) {
                const QString &name = names.at(reversed ? names.size() - 1 - i : i);
                const QString memoised = types.forName(name);
                // The answer without a memo is the measure, and the failing name is printed
                // because the list is far too long to guess from.
                QVERIFY2(memoised == ContentTypes::forName(name), qPrintable(name + QStringLiteral(": ") + memoised));
            }
        }
    }

    // Another process may put a FIFO where a file was, after the scan saw a regular file there and
    // before it reads the first bytes. Opening a FIFO to read waits for a writer that never comes.
    void fileSwappedForAFifoBeforeItsContentIsReadDoesNotHoldTheScan()
    {
        Folder folder;
        folder.write(QStringLiteral("report.pdf"), "%PDF-1.4\n");
        const QString swapped = folder.write(QStringLiteral("download"), "Order confirmation\n");
        const QByteArray fifo = QFile::encodeName(swapped);
        bool swappedOnce = false;
        // Runs inside the scan, after the listing and just before the read. Other paths are let
        // through, and the swap is not repeated once it has worked.
        ContentTypes::Testing::setBeforeContentRead([&](const QString &path) {
            if (path != swapped || swappedOnce)
                return;
            // The file is unlinked first because mkfifo fails on a name that exists. The flag
            // turns true only if both calls succeed, so a swap that failed cannot pass for a good
            // result.
            swappedOnce = ::unlink(fifo.constData()) == 0 && ::mkfifo(fifo.constData(), 0600) == 0;
        });
        const auto clearHook = qScopeGuard([] { ContentTypes::Testing::setBeforeContentRead({}); });

        // The scan gets a thread of its own so that this one can stop waiting for it; called
        // directly, a blocked scan would block the test as well.
        std::future<std::vector<ScannedItem>> scan
            = std::async(std::launch::async, [&folder] { return FolderScanner::scanTopLevel(folder.path()); });
        if (scan.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A writer that comes and goes lets the blocked reader go, so the failure is reported
            // rather than hanging the suite.
            const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            // Opening for writing without blocking fails when nobody has the FIFO open for
            // reading, so the descriptor is checked before it is closed.
            if (writer >= 0)
                ::close(writer);
            // A future from std::async also waits in its destructor, so returning with the scan
            // still blocked would hang all the same. The reader has to be released before this
            // point.
            scan.wait();
            QFAIL("the scan waited on the FIFO");
        }
        // Taking the result also orders the threads: the flag was set in the scan's thread and is
        // read here only after that thread has finished its work.
        const std::vector<ScannedItem> items = scan.get();
        QVERIFY(swappedOnce);
        QCOMPARE(names(items).size(), 2);
        for (const ScannedItem &item : items) {
            // No content could be read from the FIFO, so this entry gets the generic type and
            // stays in the list. The other file is typed by its name and shows that the rest of
            // the scan went on as usual.
            if (item.name == QLatin1String("download"))
                QCOMPARE(item.contentType, std::optional<QString>(ContentTypes::genericData));
            else
                QCOMPARE(item.contentType, std::optional<QString>(QStringLiteral("application/pdf")));
        }
        // lstat looks at the entry itself. It confirms that the FIFO was still in place, so the
        // scan really did meet one.
        struct stat st {};
        QVERIFY(::lstat(fifo.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    // A file whose name says nothing is typed by its first bytes, read through the folder the scan
    // listed. Whatever happens to the entry or the folder between the listing and that read, only
    // the file listed is read: never one a link leads to, never another file under its name, and
    // never one a path would now reach after the folder was renamed or swapped for a link.
    void contentIsReadOnlyFromTheListedFile_data()
    {
        // `change` names what the hook does to the disk, and `type` is what the scan must then
        // report for "download". The generic type means that its content was not used.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("type");
        const QString generic = ContentTypes::genericData;
        // The control row: with nothing touched, the text in the file is read and recognised.
        QTest::newRow("nothing") << QStringLiteral("nothing") << QStringLiteral("text/plain");
        QTest::newRow("replaced by a link to a file outside") << QStringLiteral("link out") << generic;
        QTest::newRow("replaced by a link to a file beside it") << QStringLiteral("link beside") << generic;
        QTest::newRow("replaced by another file") << QStringLiteral("other file") << generic;
        // The folder listed is still the same folder under its new name, so its file is read as
        // before and keeps its text type.
        QTest::newRow("folder renamed") << QStringLiteral("folder renamed") << QStringLiteral("text/plain");
        QTest::newRow("folder swapped for a link") << QStringLiteral("folder linked") << QStringLiteral("text/plain");
    }
    void contentIsReadOnlyFromTheListedFile()
    {
        QFETCH(QString, change);
        QFETCH(QString, type);
        Folder parent;
        Folder outside;
        const QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
        const QString folder = parent.makeFolder(QStringLiteral("Downloads"));
        const QString download = parent.write(QStringLiteral("Downloads/download"), "Order confirmation\n");
        parent.write(QStringLiteral("Downloads/statement"), pdf);
        // This file has the same name as the listed one but holds PDF bytes, so a scan that
        // followed a path or link here would give itself away by reporting application/pdf.
        const QString secret = outside.write(QStringLiteral("download"), pdf);
        const QByteArray downloadName = QFile::encodeName(download);
        bool changed = false;
        ContentTypes::Testing::setBeforeContentRead([&](const QString &path) {
            if (path != download || changed)
                return;
            // Set before the change is made and then overwritten with its outcome, so that a
            // failed system call is caught by the check after the scan.
            changed = true;
            if (change == QLatin1String("link out") || change == QLatin1String("link beside")) {
                // A relative link target is resolved from the folder that holds the link, so
                // "statement" means the PDF next to it.
                const QByteArray target = change == QLatin1String("link out") ? QFile::encodeName(secret) : QByteArray("statement");
                changed = ::unlink(downloadName.constData()) == 0 && ::symlink(target.constData(), downloadName.constData()) == 0;
            } else if (change == QLatin1String("other file")) {
                // The old entry is unlinked first so that the write creates a new file; writing
                // over it in place could leave the listed file itself with new content.
                changed = ::unlink(downloadName.constData()) == 0;
                parent.write(QStringLiteral("Downloads/download"), pdf);
            } else if (change == QLatin1String("folder renamed") || change == QLatin1String("folder linked")) {
                // Only the path changes here. In the linked case a link to the outside folder then
                // takes the old path, where a file of the same name is waiting.
                changed = ::rename(qPrintable(folder), qPrintable(parent.file(QStringLiteral("Moved")))) == 0;
                if (change == QLatin1String("folder linked"))
                    changed = changed && ::symlink(qPrintable(outside.path()), qPrintable(folder)) == 0;
            }
        });
        const auto clearHook = qScopeGuard([] { ContentTypes::Testing::setBeforeContentRead({}); });

        const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder);
        QVERIFY(changed);
        QCOMPARE(items.size(), std::size_t(2));
        for (const ScannedItem &item : items) {
            // "statement" has no ending either, so its PDF type comes from its bytes. It shows
            // that content is still read for an entry that was not replaced.
            if (item.name == QLatin1String("download"))
                QCOMPARE(item.contentType, std::optional<QString>(type));
            else
                QCOMPARE(item.contentType, std::optional<QString>(QStringLiteral("application/pdf")));
        }
        QCOMPARE(TestSupport::readFile(secret), pdf);
    }

    // Hidden entries are left out of a scan, not out of reach: asking for one by its path gives an
    // item like any other.
    void hiddenEntryReadDirectly()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral(".partial"), "x");
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QCOMPARE(item->name, QStringLiteral(".partial"));
    }

    // A missing entry gives an empty result and no exception, so a caller has to test the optional
    // before using it.
    void unreadableEntryYieldsNoItem()
    {
        Folder folder;
        QVERIFY(!FolderScanner::item(folder.file(QStringLiteral("missing"))));
    }

    // Unlike a look-up of a single entry, a scan throws when it cannot list. The error tells a
    // path that is not there from one that exists but is no folder.
    void scanOfAnUnlistableFolderFails_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("notFound");
        QTest::newRow("missing") << QStringLiteral("missing") << true;
        QTest::newRow("a file") << QStringLiteral("file.txt") << false;
    }
    void scanOfAnUnlistableFolderFails()
    {
        QFETCH(QString, relative);
        QFETCH(bool, notFound);
        Folder folder;
        folder.write(QStringLiteral("file.txt"), "x");
        try {
            FolderScanner::scanTopLevel(folder.file(relative));
            // Reached only if the scan returned normally, since an exception leaves the block one
            // line earlier.
            QFAIL("listing must fail");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.isNotFound(), notFound);
            QVERIFY(!error.text().isEmpty());
        }
    }

    // The item describes the link itself, with a type and an identity of its own, so a link is
    // never taken for the folder it leads to.
    void symlinkToAFolderIsAPlainItem()
    {
        Folder folder;
        const QString target = folder.makeFolder(QStringLiteral("Real"));
        folder.write(QStringLiteral("Real/inside.txt"), "x");
        const QString link = folder.file(QStringLiteral("Shortcut"));
        QVERIFY(QFile::link(target, link));

        const std::optional<ScannedItem> item = FolderScanner::item(link);
        QVERIFY(item);
        QVERIFY(!item->isDirectory);
        QVERIFY(!item->isPackage);
        QCOMPARE(item->contentType, std::optional<QString>(QStringLiteral("inode/symlink")));
        QVERIFY(item->identity != FolderScanner::item(target)->identity);
        // In a path look-up a trailing slash makes the system follow a link to its folder. The
        // item must still be that of the link, so the slash may not change the answer.
        const std::optional<ScannedItem> withSlash = FolderScanner::item(link + QLatin1Char('/'));
        QVERIFY(withSlash);
        QVERIFY(!withSlash->isDirectory);
        QCOMPARE(withSlash->identity, item->identity);
        // "Shortcut" is absent from the tree, which keeps links from being walked as folders.
        QCOMPARE(paths(FolderScanner::folderTree(folder.path())), QStringList{QStringLiteral("Real")});
    }

    // The name "Link.app" alone must not make a package of a link. Its size is the one its own
    // status gives, without the 9000 bytes in the target.
    void symlinkedPackageIsNotAPackage()
    {
        Folder folder;
        const QString target = folder.makeFolder(QStringLiteral("Real.app"));
        folder.write(QStringLiteral("Real.app/binary"), QByteArray(9000, 'x'));
        const QString link = folder.file(QStringLiteral("Link.app"));
        QVERIFY(QFile::link(target, link));
        const std::optional<ScannedItem> item = FolderScanner::item(link);
        QVERIFY(item);
        QVERIFY(!item->isPackage);
        QCOMPARE(item->size, FileSystem::status(link).size);
    }

    // The identity follows the file and not its path: it is the same after a new name in the same
    // folder and after a move into a subfolder.
    void identitySurvivesRenameAndMove()
    {
        Folder folder;
        folder.makeFolder(QStringLiteral("Sub"));
        const QString path = folder.write(QStringLiteral("a.txt"), "x");
        const FileIdentity before = FolderScanner::item(path)->identity;
        const QString renamed = folder.file(QStringLiteral("b.txt"));
        FileSystem::move(path, renamed);
        QCOMPARE(FolderScanner::item(renamed)->identity, before);
        const QString moved = folder.file(QStringLiteral("Sub/b.txt"));
        FileSystem::move(renamed, moved);
        QCOMPARE(FolderScanner::item(moved)->identity, before);
    }

    void newFileOnARecycledInodeGetsANewKey()
    {
        Folder folder;
        // ext4 gives a freed inode number to the next file at once; other filesystems may not,
        // so try a few times before giving up on seeing the reuse.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString old = folder.write(QStringLiteral("old.bin"), "old");
            // The status and key are taken while the old file exists, since nothing can be read
            // from it after the removal.
            const FileSystem::Status oldStatus = FileSystem::status(old);
            const QString oldKey = FolderScanner::item(old)->key();
            // Timestamps are coarse (a clock tick); an item that is ever scanned lives longer than that.
            QThread::msleep(20);
            FileSystem::remove(old);
            const QString fresh = folder.write(QStringLiteral("new.bin"), "new");
            const FileSystem::Status freshStatus = FileSystem::status(fresh);
            // Only a reused number puts the key to the test; with a different one the keys would
            // differ anyway, and the loop tries again.
            if (freshStatus.inode == oldStatus.inode) {
                if (!freshStatus.birthTimeNs)
                    QSKIP("this filesystem records no birth time");
                QVERIFY(FolderScanner::item(fresh)->key() != oldKey);
                return;
            }
            // The new file is cleared away so that the next attempt starts again from an empty
            // folder.
            FileSystem::remove(fresh);
        }
        QSKIP("this filesystem did not reuse the inode number");
    }

    void lockedFlagIsRead()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral("contract.pdf"), "x");
        if (!setImmutable(path, true))
            QSKIP("cannot set the immutable flag here");
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        // The flag is cleared before the first check, because a failed check returns at once and
        // an immutable file could not be deleted with its folder.
        setImmutable(path, false);
        QVERIFY(item);
        QVERIFY(item->isLocked);
    }

    // The count covers all visible children, while the limit shortens only the list of names:
    // nineteen files and one folder make 20, of which eight are named. The hidden file is in
    // neither.
    void childNamesCountsAllAndSamplesInFinderOrder()
    {
        Folder folder;
        for (int i = 1; i <= 19; ++i)
            folder.write(QStringLiteral("x %1").arg(i), "x");
        folder.makeFolder(QStringLiteral("A folder"));
        folder.write(QStringLiteral(".hidden"), "x");
        const FolderScanner::ChildNames children = FolderScanner::childNames(folder.path(), 8);
        QCOMPARE(children.count, 20);
        const QStringList expected{QStringLiteral("A folder"), QStringLiteral("x 1"), QStringLiteral("x 2"),
                                   QStringLiteral("x 3"),      QStringLiteral("x 4"), QStringLiteral("x 5"),
                                   QStringLiteral("x 6"),      QStringLiteral("x 7")};
        QCOMPARE(children.names, expected);
        // Numbers in names are compared by value, so "x 2" comes before "x 10"; letter by letter
        // it would be the other way round.
        QVERIFY(FolderScanner::childNames(folder.path(), 30).names.indexOf(QStringLiteral("x 2"))
                < FolderScanner::childNames(folder.path(), 30).names.indexOf(QStringLiteral("x 10")));
    }

    void childNamesEdges()
    {
        Folder folder;
        folder.write(QStringLiteral("a"), "x");
        folder.write(QStringLiteral("b"), "x");
        // A limit of zero still counts the children and only leaves the names out.
        QCOMPARE(FolderScanner::childNames(folder.path(), 0), (FolderScanner::ChildNames{2, {}}));
        // A missing folder and a path to a file both give an empty result here, where a scan of
        // the same path would throw.
        QCOMPARE(FolderScanner::childNames(folder.file(QStringLiteral("missing")), 8), FolderScanner::ChildNames{});
        QCOMPARE(FolderScanner::childNames(folder.file(QStringLiteral("a")), 8), FolderScanner::ChildNames{});
    }

    // Files and packages are not folders to the tree, so a folder holding nothing else gives no
    // nodes; a missing root gives the same empty result without an error.
    void folderTreeIsEmptyWithoutFolders()
    {
        Folder folder;
        folder.write(QStringLiteral("a.txt"), "x");
        folder.makeFolder(QStringLiteral("Only.app"));
        QVERIFY(FolderScanner::folderTree(folder.path()).empty());
        QVERIFY(FolderScanner::folderTree(folder.file(QStringLiteral("missing"))).empty());
    }

    void folderTreeOutline()
    {
        Folder folder;
        folder.write(QStringLiteral("loose.txt"), "x");
        folder.makeFolder(QStringLiteral("Tool.app/Contents"));
        folder.makeFolder(QStringLiteral(".Trash/Inside"));
        folder.write(QStringLiteral("Work 10/a.txt"), "x");
        folder.write(QStringLiteral("Work 2/.hidden"), "x");
        folder.makeFolder(QStringLiteral("Work 2/Inner.app"));
        folder.write(QStringLiteral("Work 2/Reports/2024/q1.pdf"), "x");
        folder.write(QStringLiteral("Work 2/Reports/summary.txt"), "x");
        folder.makeFolder(QStringLiteral("Work 2/Archive"));
        folder.makeFolder(QStringLiteral("Work 2/Skip"));
        folder.makeFolder(QStringLiteral("Skip/Inner"));
        folder.makeFolder(QStringLiteral("alpha"));

        // The exclusion is by path from the root and not by bare name: the top-level "Skip"
        // disappears with everything in it, while "Work 2/Skip" stays.
        const std::vector<FolderNode> tree = FolderScanner::folderTree(folder.path(), {QStringLiteral("Skip")});
        // The order ignores case and reads numbers by value. By plain character codes "Work 10"
        // would come first and "alpha" last.
        QCOMPARE(paths(tree), (QStringList{QStringLiteral("alpha"), QStringLiteral("Work 2"), QStringLiteral("Work 10")}));
        QCOMPARE(tree[0], (FolderNode{QStringLiteral("alpha"), 0, {}, {}}));
        QCOMPARE(tree[2], (FolderNode{QStringLiteral("Work 10"), 1, {QStringLiteral("a.txt")}, {}}));

        const FolderNode &work = tree[1];
        // The four are Archive, Inner.app, Reports and Skip. The ".hidden" file is not counted,
        // but the folder excluded only at the top level is.
        QCOMPARE(work.itemCount, 4);
        QCOMPARE(work.sampleNames, (QStringList{QStringLiteral("Archive"), QStringLiteral("Inner.app"),
                                                QStringLiteral("Reports"), QStringLiteral("Skip")}));
        // Children keep the listing order; the package inside is counted but is no node.
        QStringList expectedChildren;
        for (const QString &name : FileSystem::list(folder.file(QStringLiteral("Work 2")), FileSystem::Hidden::Skip)) {
            if (name != QLatin1String("Inner.app"))
                expectedChildren.append(QStringLiteral("Work 2/") + name);
        }
        QCOMPARE(paths(work.children), expectedChildren);
        for (const FolderNode &child : work.children) {
            // The tree ends at the second level. "Work 2/Reports" does contain the folder "2024",
            // yet has no child nodes; that folder shows only in its count and sample names.
            QVERIFY(child.children.empty());
            if (child.path == QLatin1String("Work 2/Reports")) {
                QCOMPARE(child.itemCount, 2);
                QCOMPARE(child.sampleNames, (QStringList{QStringLiteral("2024"), QStringLiteral("summary.txt")}));
            }
        }
    }
};

// Nothing here draws, so the test runs with a core application object and needs no display.
QTEST_GUILESS_MAIN(FolderScannerTest)
#include "tst_folderscanner.moc"
