#include "Platform/FileSystem.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using TestSupport::Folder;

namespace {

QStringList names(const std::vector<ScannedItem> &items)
{
    QStringList result;
    for (const ScannedItem &item : items)
        result.append(item.name);
    return result;
}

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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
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
        QTest::newRow("uuid, largest id")
            << QStringLiteral("5f0c2a8e-3a41-4b7e-9d0b-2f6a1c9e7d11") << quint64(18446744073709551615ULL)
            << QStringLiteral("5f0c2a8e-3a41-4b7e-9d0b-2f6a1c9e7d11:18446744073709551615");
    }
    void itemKeyFormat()
    {
        QFETCH(QString, volume);
        QFETCH(quint64, fileID);
        QFETCH(QString, key);
        QCOMPARE(FileIdentity({volume, fileID}).key(), key);
    }

    void entryOnAVolumeWithoutUUID()
    {
        struct statfs filesystem {};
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

    void scannedItemCarriesTheEntrysValues()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral("report.pdf"), "%PDF-1.4 hello");
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QCOMPARE(item->url, path);
        QCOMPARE(item->name, QStringLiteral("report.pdf"));
        QCOMPARE(item->size, 14);
        QVERIFY(!item->isDirectory);
        QVERIFY(!item->isPackage);
        QVERIFY(!item->isLocked);
        QCOMPARE(item->contentType, std::optional<QString>(QStringLiteral("application/pdf")));
        QCOMPARE(item->modified, FileSystem::status(path).modified);
        QVERIFY(!item->identity.volume.isEmpty());
        QCOMPARE(item->key(), item->identity.volume + QLatin1Char(':') + QString::number(item->identity.fileID));
    }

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

    void packageSizeIsTheAllocatedSizeOfItsContents()
    {
        Folder folder;
        const QString path = folder.makeFolder(QStringLiteral("Tool.app"));
        const QString binary = folder.write(QStringLiteral("Tool.app/Contents/MacOS/tool"), QByteArray(5000, 'b'));
        const QString hidden = folder.write(QStringLiteral("Tool.app/Contents/.hidden"), QByteArray(10, 'h'));
        const QString contents = folder.file(QStringLiteral("Tool.app/Contents"));
        const QString macos = folder.file(QStringLiteral("Tool.app/Contents/MacOS"));
        std::int64_t expected = 0;
        for (const QString &inside : {binary, hidden, contents, macos})
            expected += FileSystem::status(inside).allocatedSize;

        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QVERIFY(item->isDirectory);
        QVERIFY(item->isPackage);
        QVERIFY(!item->isFolder());
        QCOMPARE(item->size, expected);
        QVERIFY(item->size != 5010); // not a byte count
    }

    void scanSkipsHiddenEntriesAndKeepsListingOrder()
    {
        Folder folder;
        for (const char *name : {"b.txt", "a.txt", ".secret", "Folder", "c 10.txt", "c 2.txt"})
            folder.write(QString::fromUtf8(name) + (QByteArray(name) == "Folder" ? QStringLiteral("/x") : QString()), "x");
        const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder.path());
        QCOMPARE(names(items), FileSystem::list(folder.path(), FileSystem::Hidden::Skip));
        QCOMPARE(items.size(), size_t(5));
        QVERIFY(!names(items).contains(QStringLiteral(".secret")));
        for (const ScannedItem &item : items)
            QCOMPARE(item.url, folder.file(item.name));
    }

    void hiddenEntryReadDirectly()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral(".partial"), "x");
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        QVERIFY(item);
        QCOMPARE(item->name, QStringLiteral(".partial"));
    }

    void unreadableEntryYieldsNoItem()
    {
        Folder folder;
        QVERIFY(!FolderScanner::item(folder.file(QStringLiteral("missing"))));
    }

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
            QFAIL("listing must fail");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.isNotFound(), notFound);
            QVERIFY(!error.text().isEmpty());
        }
    }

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
        const std::optional<ScannedItem> withSlash = FolderScanner::item(link + QLatin1Char('/'));
        QVERIFY(withSlash);
        QVERIFY(!withSlash->isDirectory);
        QCOMPARE(withSlash->identity, item->identity);
        QCOMPARE(paths(FolderScanner::folderTree(folder.path())), QStringList{QStringLiteral("Real")});
    }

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
            const FileSystem::Status oldStatus = FileSystem::status(old);
            const QString oldKey = FolderScanner::item(old)->key();
            // Timestamps are coarse (a clock tick); an item that is ever scanned lives longer than that.
            QThread::msleep(20);
            FileSystem::remove(old);
            const QString fresh = folder.write(QStringLiteral("new.bin"), "new");
            const FileSystem::Status freshStatus = FileSystem::status(fresh);
            if (freshStatus.inode == oldStatus.inode) {
                if (!freshStatus.birthTimeNs)
                    QSKIP("this filesystem records no birth time");
                QVERIFY(FolderScanner::item(fresh)->key() != oldKey);
                return;
            }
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
        setImmutable(path, false);
        QVERIFY(item);
        QVERIFY(item->isLocked);
    }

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
        QVERIFY(FolderScanner::childNames(folder.path(), 30).names.indexOf(QStringLiteral("x 2"))
                < FolderScanner::childNames(folder.path(), 30).names.indexOf(QStringLiteral("x 10")));
    }

    void childNamesEdges()
    {
        Folder folder;
        folder.write(QStringLiteral("a"), "x");
        folder.write(QStringLiteral("b"), "x");
        QCOMPARE(FolderScanner::childNames(folder.path(), 0), (FolderScanner::ChildNames{2, {}}));
        QCOMPARE(FolderScanner::childNames(folder.file(QStringLiteral("missing")), 8), FolderScanner::ChildNames{});
        QCOMPARE(FolderScanner::childNames(folder.file(QStringLiteral("a")), 8), FolderScanner::ChildNames{});
    }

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

        const std::vector<FolderNode> tree = FolderScanner::folderTree(folder.path(), {QStringLiteral("Skip")});
        QCOMPARE(paths(tree), (QStringList{QStringLiteral("alpha"), QStringLiteral("Work 2"), QStringLiteral("Work 10")}));
        QCOMPARE(tree[0], (FolderNode{QStringLiteral("alpha"), 0, {}, {}}));
        QCOMPARE(tree[2], (FolderNode{QStringLiteral("Work 10"), 1, {QStringLiteral("a.txt")}, {}}));

        const FolderNode &work = tree[1];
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
            QVERIFY(child.children.empty());
            if (child.path == QLatin1String("Work 2/Reports")) {
                QCOMPARE(child.itemCount, 2);
                QCOMPARE(child.sampleNames, (QStringList{QStringLiteral("2024"), QStringLiteral("summary.txt")}));
            }
        }
    }
};

QTEST_GUILESS_MAIN(FolderScannerTest)
#include "tst_folderscanner.moc"
