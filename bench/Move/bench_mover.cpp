// Times Mover::apply filing a download mix into 20 new folders against the floor of the same work
// done with bare mkdir(2) and rename(2) calls, both in the same run on the same filesystem. The mix
// is what a Downloads folder holds: 20 extensions, 5% of names without one, 2% folders. Cases:
// items where the plan left them; items all renamed between planning and applying (found by key,
// at 1,000 and 2,000 items, so the cost per move shows whether it grows with the folder); and the
// first case with a change observer that does nothing (the cost of the hook itself). Beside them, in
// the same rounds, the system calls the mover's checks need done alone in a C loop (the calls
// column): per folder mkdir, open and status; per move the item's status, its destination's status
// in the watched folder, the no-clobber rename and the moved entry's status. What the mover costs
// beyond that column is its own work, printed as /calls. Beside it, the least column: the same calls
// with only what the mover's outcome needs of every move (its names spelled for the system, its
// destination looked up, its key compared, the journal's record and new path made from the request)
// and none of the mover's own checks, against the calls: how much of /calls the outcome alone takes.
// (For the observed case it is the planned case's loop: the observer's calls are the mover's own.)
// Beside them, the minor page faults the mover makes in a run (first touches of memory it was given
// afresh): on a machine where a fault is dear, they are much of that work.
// Run by hand: build/bench/Move/bench_mover [folder on the filesystem to measure]
//
// With --calls, each case's mover and floor run once, each timed stretch between two getppid()
// calls, so that the system calls they make can be counted:
//   strace -f -o calls.txt build/bench/Move/bench_mover --calls
//   awk '/getppid/ { on = !on; if (!on) { for (c in n) print c, n[c]; print "--"; delete n }; next }
//        on { sub(/^[0-9]+ +/, ""); sub(/\(.*/, ""); n[$0]++ }' calls.txt

#include "Move/Mover.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/StoreContainer.h"
#include "Platform/Allocator.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int folderCount = 20;
constexpr int rounds = 11;

const char *const extensions[] = {"pdf", "jpg", "png", "docx", "xlsx", "zip", "txt", "csv", "mp4", "mp3",
                                  "heic", "pptx", "deb", "epub", "json", "html", "svg", "gz", "odt", "mov"};
const char *const stems[] = {"Invoice", "IMG", "Screenshot", "Report", "setup", "Scan", "statement", "notes"};

QString folderName(int i)
{
    return QStringLiteral("Category %1").arg(i % folderCount + 1);
}

bool isFolderItem(int i)
{
    return i % 50 == 7; // 2%
}

QString itemName(int i)
{
    const QString stem = QStringLiteral("%1 %2").arg(QLatin1String(stems[i % 8])).arg(i);
    if (isFolderItem(i) || i % 20 == 3) // 2% folders, 5% files without an extension
        return stem;
    return stem + QLatin1Char('.') + QLatin1String(extensions[(i / 3) % 20]);
}

void writeItems(const QString &root, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString path = root + QLatin1Char('/') + itemName(i);
        if (isFolderItem(i)) {
            FileSystem::makeDirectory(path);
            QFile inner(path + QStringLiteral("/inside.txt"));
            if (!inner.open(QIODevice::WriteOnly) || inner.write("inside\n") < 0)
                qFatal("cannot write %s", qPrintable(inner.fileName()));
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n%bench\n") < 0)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

// The mover's requests for `count` items of the mix written in `root`, each read as the engine
// reads an item before it plans it; with `renamed`, each item is then renamed where it is, as if
// by the person between planning and applying.
std::vector<Mover::Request> requestsFor(const QString &root, int count, bool renamed)
{
    writeItems(root, count);
    std::vector<Mover::Request> requests(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QString path = root + QLatin1Char('/') + itemName(i);
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        if (!item)
            qFatal("cannot read %s", qPrintable(path));
        requests[size_t(i)] = Mover::Request{item->key(), item->name, path, folderName(i), QStringLiteral("Bench"), std::nullopt};
        if (renamed)
            FileSystem::move(path, root + QStringLiteral("/renamed ") + itemName(i));
    }
    return requests;
}

// Brackets a timed stretch for a count of its system calls (see --calls above).
void mark()
{
    ::syscall(SYS_getppid);
}

// A timed stretch in wall time and in the thread's own processor time. On a loaded machine the wall
// time also counts the waits for a processor, which swing from round to round; the processor time
// counts only the work, in the kernel included.
struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;
    double faults = 0; // first touches of memory (minor page faults), which cost a lot on some machines
};

long pageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The whole process's: the journal writes a series ahead on a thread of its own.
double processCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class Stopwatch
{
public:
    Stopwatch()
    {
        m_faults = pageFaults();
        mark();
        m_cpu = processCpuMs();
        m_wall.start();
    }
    Timing stop() const
    {
        Timing timing{double(m_wall.nsecsElapsed()) / 1e6, processCpuMs() - m_cpu};
        mark();
        timing.faults = double(pageFaults() - m_faults);
        return timing;
    }

private:
    QElapsedTimer m_wall;
    double m_cpu = 0;
    long m_faults = 0;
};

// The floor: one mkdir per folder and one rename per item, nothing else.
Timing plainMs(const QString &root, int count)
{
    writeItems(root, count);
    std::vector<QByteArray> from;
    std::vector<QByteArray> to;
    for (int i = 0; i < count; ++i) {
        from.push_back(QFile::encodeName(root + QLatin1Char('/') + itemName(i)));
        to.push_back(QFile::encodeName(root + QLatin1Char('/') + folderName(i) + QLatin1Char('/') + itemName(i)));
    }
    const Stopwatch stopwatch;
    for (int f = 0; f < folderCount; ++f)
        ::mkdir(QFile::encodeName(root + QLatin1Char('/') + folderName(f)).constData(), 0777);
    for (int i = 0; i < count; ++i) {
        if (::rename(from[size_t(i)].constData(), to[size_t(i)].constData()) != 0)
            qFatal("rename failed");
    }
    return stopwatch.stop();
}

// The mover's system calls alone: what its checks cost the kernel, without any of its own work.
Timing callsMs(const QString &root, int count, bool renamed)
{
    writeItems(root, count);
    std::vector<QByteArray> names;
    std::vector<int> folderOf;
    for (int i = 0; i < count; ++i) {
        names.push_back(QFile::encodeName(itemName(i)));
        folderOf.push_back(i % folderCount);
        // Read as the mover's items are for their requests (their type from their first bytes),
        // which leaves their inodes as the application finds them when it files: the kernel's work
        // for a later rename depends on it.
        if (!FolderScanner::item(root + QLatin1Char('/') + itemName(i)))
            qFatal("cannot read %s", qPrintable(itemName(i)));
        if (renamed)
            FileSystem::move(root + QLatin1Char('/') + itemName(i), root + QStringLiteral("/renamed ") + itemName(i));
    }
    std::vector<QByteArray> renamedNames;
    for (int i = 0; renamed && i < count; ++i)
        renamedNames.push_back(QByteArrayLiteral("renamed ") + names[size_t(i)]);
    std::vector<QByteArray> folders;
    for (int f = 0; f < folderCount; ++f)
        folders.push_back(QFile::encodeName(folderName(f)));
    const QByteArray rootName = QFile::encodeName(root);
    std::vector<int> folderFds(folderCount, -1);
    struct statx sx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    // The watched folder opened and every folder closed inside the timed stretch, as the mover
    // and the least column do.
    const Stopwatch stopwatch;
    const int rootFd = ::open(rootName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        qFatal("cannot open %s", qPrintable(root));
    if (renamed) {
        // Items renamed since planning are found through one listing of the top level, which the
        // mover needs as the least column does: its system calls, nothing kept of it.
        const int listFd = ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        alignas(8) char entries[32768];
        while (::syscall(SYS_getdents64, listFd, entries, sizeof entries) > 0) {
        }
        ::close(listFd);
    }
    for (int f = 0; f < folderCount; ++f) {
        // Looked at first, as the mover looks at each missing level before it makes it.
        if (::statx(rootFd, folders[size_t(f)].constData(), flags, mask, &sx) == 0
            || ::mkdirat(rootFd, folders[size_t(f)].constData(), 0777) != 0)
            qFatal("mkdirat failed");
        folderFds[size_t(f)] = ::openat(rootFd, folders[size_t(f)].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::statx(folderFds[size_t(f)], "", AT_EMPTY_PATH | flags, mask, &sx);
    }
    for (int i = 0; i < count; ++i) {
        const char *name = (renamed ? renamedNames : names)[size_t(i)].constData();
        const int f = folderOf[size_t(i)];
        ::statx(rootFd, name, flags, mask, &sx);
        ::statx(rootFd, folders[size_t(f)].constData(), flags, mask, &sx);
        if (::renameat2(rootFd, name, folderFds[size_t(f)], names[size_t(i)].constData(), RENAME_NOREPLACE) != 0)
            qFatal("renameat2 failed");
        ::statx(folderFds[size_t(f)], names[size_t(i)].constData(), flags, mask, &sx);
    }
    for (const int fd : folderFds)
        ::close(fd);
    ::close(rootFd);
    return stopwatch.stop();
}

// `name` spelled for the system in `bytes`, as the mover spells a short ASCII name: on the stack.
const char *spelled(QStringView name, char (&bytes)[256])
{
    if (name.size() >= qsizetype(sizeof bytes))
        qFatal("a name in the mix is too long");
    for (qsizetype i = 0; i < name.size(); ++i)
        bytes[i] = char(name[i].unicode());
    bytes[name.size()] = 0;
    return bytes;
}

// The mover's system calls (as callsMs) with the least work its outcome needs and no check of its
// own: each request's names spelled for the system, its destination looked up among those made,
// its item's key compared with the status read, and the journal's record and new path of each move
// made from the request's strings. Items renamed since planning are found as the mover finds them,
// through one listing of the top level indexed by inode number. What the mover costs beyond this
// is what its checks and its handling of the unexpected cost.
Timing leastMs(const QString &root, int count, bool renamed)
{
    const std::vector<Mover::Request> requests = requestsFor(root, count, renamed);
    struct Destination
    {
        QString path;
        QByteArray name;
        int fd = -1;
    };
    struct statx sx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    const Stopwatch stopwatch;
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        qFatal("cannot open %s", qPrintable(root));
    std::vector<FileSystem::OpenFolder::Listed> listed;
    QHash<std::uint32_t, std::size_t> byInode;
    if (renamed) {
        listed = FileSystem::OpenFolder::open(root).listing(FileSystem::Hidden::Skip);
        byInode.reserve(qsizetype(listed.size()));
        for (std::size_t i = 0; i < listed.size(); ++i)
            byInode.insert(FolderScanner::inodeHalf(listed[i].inode), i);
    }
    std::unordered_map<QString, Destination> destinations;
    std::vector<JournalChange> changes;
    changes.reserve(requests.size());
    QHash<QString, QString> newPaths;
    newPaths.reserve(count);
    for (const Mover::Request &request : requests) {
        auto destination = destinations.find(request.destination);
        if (destination == destinations.end()) {
            const QByteArray name = QFile::encodeName(request.destination);
            if (::statx(rootFd, name.constData(), flags, mask, &sx) == 0 || ::mkdirat(rootFd, name.constData(), 0777) != 0)
                qFatal("mkdirat failed");
            const int fd = ::openat(rootFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::statx(fd, "", AT_EMPTY_PATH | flags, mask, &sx);
            destination = destinations.emplace(request.destination, Destination{Path::join(root, request.destination), name, fd}).first;
        }
        const qsizetype colon = request.itemKey.lastIndexOf(QLatin1Char(':'));
        const std::uint64_t identifier = QStringView(request.itemKey).sliced(colon + 1).toULongLong();
        const QString *source = &request.sourcePath;
        QString renamedPath;
        char target[256];
        char renamedFrom[256];
        const char *from = spelled(request.name, target);
        if (renamed) {
            const QString &now = listed[byInode.value(FolderScanner::inodeHalf(identifier))].name;
            source = &(renamedPath = Path::join(root, now));
            from = spelled(now, renamedFrom);
        }
        if (::statx(rootFd, from, flags, mask, &sx) != 0
            || FolderScanner::inodeHalf(sx.stx_ino) != FolderScanner::inodeHalf(identifier))
            qFatal("the item is not where it was expected");
        ::statx(rootFd, destination->second.name.constData(), flags, mask, &sx);
        if (::renameat2(rootFd, from, destination->second.fd, target, RENAME_NOREPLACE) != 0)
            qFatal("renameat2 failed");
        ::statx(destination->second.fd, target, flags, mask, &sx);
        const JournalChange &change = changes.emplace_back(JournalChange::Kind::Move, request.itemKey, request.name, *source,
                                                           Path::join(destination->second.path, request.name), request.reason);
        newPaths.insert(change.fileKey, change.destinationPath);
    }
    for (const auto &[name, destination] : destinations)
        ::close(destination.fd);
    ::close(rootFd);
    return stopwatch.stop();
}

// A store file as the application opens it (write-ahead log, synchronous = NORMAL), its shared
// connection opened before anything is timed.
// The store as the application's connection holds it when it files: open, and its write-ahead log
// begun by what it wrote before (a store copied closed has no log yet, and its first write would
// pay for making one). A running application's log is begun again from its start after each
// checkpoint and keeps its size, so its writes fall on blocks the file has, and a sync of it
// writes no new extent; here the log is grown past what a round writes and checkpointed, as
// such a log is, and synced once with its folder, as the store's first sync of a launch does.
std::shared_ptr<StoreContainer> openStore(const QString &root)
{
    const auto container = StoreContainer::open(root + QStringLiteral("/store.sqlite"));
    {
        StoreContainer::Lease lease = container->lease();
        Sqlite::Connection &db = lease.connection();
        db.execute("CREATE TABLE bench_log_grown (x BLOB)");
        db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
                   "INSERT INTO bench_log_grown SELECT zeroblob(3000) FROM n");
        db.execute("DROP TABLE bench_log_grown");
        db.execute("PRAGMA wal_checkpoint(RESTART)");
        db.execute("CREATE TABLE IF NOT EXISTS bench_log_begun (x INTEGER); DROP TABLE bench_log_begun");
    }
    container->makeDurable();
    return container;
}

// A store whose journal has a history: 50 runs of 1,000 moves, what months of filing leave (the
// journal keeps 90 days). Written once, then copied into a round's store folder, so that each
// round's run is journalled beside the same history.
constexpr int historyRuns = 50;
constexpr int historyMoves = 1'000;

void writeHistory(const QString &storeFolder)
{
    {
        const auto container = openStore(storeFolder);
        ActivityStore journal(container);
        QDateTime date = QDateTime::currentDateTimeUtc().addDays(-60);
        for (int run = 0; run < historyRuns; ++run) {
            std::vector<JournalChange> changes;
            for (int i = 0; i < historyMoves; ++i) {
                const QString name = QStringLiteral("Earlier %1-%2.pdf").arg(run).arg(i);
                changes.push_back({JournalChange::Kind::Move, QStringLiteral("history:%1").arg(run * historyMoves + i), name,
                                   QStringLiteral("/home/u/Downloads/") + name,
                                   QStringLiteral("/home/u/Downloads/Invoices/") + name, QStringLiteral("Bench")});
            }
            date = date.addSecs(3600);
            QCoro::waitFor(journal.record(ActivityMode::Incremental, changes, std::nullopt, date));
        }
    }
    // Closed: the write-ahead log is folded into the file, which is all there is to copy.
    if (QFile::exists(storeFolder + QStringLiteral("/store.sqlite-wal")))
        qFatal("the store with a history was not closed");
}

void copyHistory(const QString &from, const QString &to)
{
    if (!QFile::copy(from + QStringLiteral("/store.sqlite"), to + QStringLiteral("/store.sqlite")))
        qFatal("cannot copy the store with a history");
}

JournalChange madeFolder(const QString &root, int f)
{
    return {JournalChange::Kind::FolderCreated, QString(), folderName(f), QString(), root + QLatin1Char('/') + folderName(f),
            QStringLiteral("New folder")};
}

// The mover's system calls (as callsMs) with the journal's rows written beside them the way the
// application writes them: each series of moves (Mover::movesInSeries) written ahead in one
// transaction, the next told as it begins (written and synced on the journal's thread
// meanwhile), each made durable before its first change, then recorded.
Timing callsAndRowsMs(const QString &root, const QString &storeFolder, int count)
{
    writeItems(root, count);
    const auto container = openStore(storeFolder);
    std::vector<QByteArray> names;
    std::vector<JournalChange> changes;
    for (int i = 0; i < count; ++i) {
        names.push_back(QFile::encodeName(itemName(i)));
        const std::optional<ScannedItem> item = FolderScanner::item(root + QLatin1Char('/') + itemName(i));
        changes.push_back({JournalChange::Kind::Move, item->key(), itemName(i), item->url,
                           root + QLatin1Char('/') + folderName(i) + QLatin1Char('/') + itemName(i), QStringLiteral("Bench")});
    }
    std::vector<QByteArray> folders;
    for (int f = 0; f < folderCount; ++f)
        folders.push_back(QFile::encodeName(folderName(f)));
    const QByteArray rootName = QFile::encodeName(root);
    std::vector<int> folderFds(folderCount, -1);
    struct statx sx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    ActivityStore journal(container);
    const std::unique_ptr<ActivityStore::RunWriter> writer = journal.writer(ActivityMode::Incremental, QDateTime::currentDateTimeUtc());
    // The series from `first` with the folders its moves make, each before the first move into it.
    const auto seriesFrom = [&](int first, int end) {
        std::vector<JournalChange> series;
        for (int i = first; i < end; ++i) {
            if (i < folderCount)
                series.push_back(madeFolder(root, i % folderCount));
            series.push_back(changes[size_t(i)]);
        }
        return series;
    };
    // As in callsMs: the watched folder opened and the folders closed inside the timed stretch.
    const Stopwatch stopwatch;
    const int rootFd = ::open(rootName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        qFatal("cannot open %s", qPrintable(root));
    int number = 1;
    std::vector<JournalChange> series = seriesFrom(0, std::min(count, int(Mover::movesInSeries(1))));
    writer->willTryMoves(series);
    for (int first = 0, end = 0; first < count; first = end, ++number) {
        end = std::min(count, first + int(Mover::movesInSeries(number)));
        std::vector<JournalChange> next;
        if (end < count) {
            next = seriesFrom(end, std::min(count, end + int(Mover::movesInSeries(number + 1))));
            writer->willTryMovesNext(next);
        }
        for (int i = first; i < end; ++i) {
            const int f = i % folderCount;
            if (folderFds[size_t(f)] < 0) {
                const JournalChange made = madeFolder(root, f);
                const std::int64_t id = writer->willChange(made);
                if (::statx(rootFd, folders[size_t(f)].constData(), flags, mask, &sx) == 0
                    || ::mkdirat(rootFd, folders[size_t(f)].constData(), 0777) != 0)
                    qFatal("mkdirat failed");
                folderFds[size_t(f)] = ::openat(rootFd, folders[size_t(f)].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                ::statx(folderFds[size_t(f)], "", AT_EMPTY_PATH | flags, mask, &sx);
                JournalChange confirmed = made;
                confirmed.fileKey = QStringLiteral("key");
                writer->didChange(id, confirmed);
            }
            const std::int64_t id = writer->willChange(changes[size_t(i)]);
            ::statx(rootFd, names[size_t(i)].constData(), flags, mask, &sx);
            ::statx(rootFd, folders[size_t(f)].constData(), flags, mask, &sx);
            if (::renameat2(rootFd, names[size_t(i)].constData(), folderFds[size_t(f)], names[size_t(i)].constData(), RENAME_NOREPLACE) != 0)
                qFatal("renameat2 failed");
            ::statx(folderFds[size_t(f)], names[size_t(i)].constData(), flags, mask, &sx);
            writer->didChange(id, changes[size_t(i)]);
        }
        writer->triedMoves();
        if (!next.empty())
            writer->willTryMoves(next);
    }
    for (const int fd : folderFds)
        ::close(fd);
    ::close(rootFd);
    return stopwatch.stop();
}

// The same files moved by a plain script with no checks and no journal: Python's shutil.move in a
// loop, each destination made with os.makedirs first, timed inside the script (its start-up left out).
Timing shutilMs(const QString &root, int count)
{
    writeItems(root, count);
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += (root + QLatin1Char('/') + itemName(i)).toUtf8() + '\n' + (root + QLatin1Char('/') + folderName(i)).toUtf8() + '\n';
    const char *script = "import os, shutil, sys, time\n"
                         "lines = sys.stdin.read().split('\\n')\n"
                         "pairs = list(zip(lines[0::2], lines[1::2]))\n"
                         "start = time.perf_counter(); cpu = time.thread_time()\n"
                         "for source, folder in pairs:\n"
                         "    os.makedirs(folder, exist_ok=True)\n"
                         "    shutil.move(source, folder)\n"
                         "print((time.perf_counter() - start) * 1e3, (time.thread_time() - cpu) * 1e3)\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    python.write(list);
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        qFatal("python3 failed: %s", python.readAllStandardError().constData());
    const QList<QByteArray> figures = python.readAllStandardOutput().trimmed().split(' ');
    return {figures.value(0).toDouble(), figures.value(1).toDouble(), 0};
}

// Mover::apply with the journal the application gives it, over a store file.
Timing journalledMs(const QString &root, const QString &storeFolder, int count)
{
    const std::vector<Mover::Request> requests = requestsFor(root, count, false);
    const auto container = openStore(storeFolder);
    ActivityStore journal(container);
    const std::unique_ptr<ActivityStore::RunWriter> writer = journal.writer(ActivityMode::Incremental, QDateTime::currentDateTimeUtc());
    const Stopwatch stopwatch;
    const Mover::Outcome outcome = Mover::apply(requests, root, writer.get());
    const Timing elapsed = stopwatch.stop();
    if (!outcome.skips.empty() || outcome.newPaths.size() != count)
        qFatal("the mover did not file every item");
    return elapsed;
}

class NothingObserver : public Mover::ChangeObserver
{
public:
    std::int64_t willChange(const JournalChange &) override { return ++m_last; }
    void didChange(std::int64_t, const JournalChange &) override {}
    void didNotChange(std::int64_t) override {}

private:
    std::int64_t m_last = 0;
};

struct Case
{
    const char *title;
    int count;
    bool renamed;  // every item renamed after planning
    bool observed; // with a change observer that does nothing
};

Timing moverMs(const QString &root, const Case &bench)
{
    const std::vector<Mover::Request> requests = requestsFor(root, bench.count, bench.renamed);
    NothingObserver observer;
    const Stopwatch stopwatch;
    const Mover::Outcome outcome = Mover::apply(requests, root, bench.observed ? &observer : nullptr);
    const Timing elapsed = stopwatch.stop();
    if (!outcome.skips.empty() || outcome.newPaths.size() != bench.count || outcome.createdFolders.size() != folderCount)
        qFatal("the mover did not file every item: %zu skips (%s: %s)", outcome.skips.size(),
               outcome.skips.empty() ? "" : qPrintable(outcome.skips.front().name),
               outcome.skips.empty() ? "" : qPrintable(outcome.skips.front().reason));
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the application sets it up.
    Allocator::keepRecentlyFreedMemory();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool countingCalls = arguments.removeAll(QStringLiteral("--calls")) > 0;
    const QString base = arguments.isEmpty() ? QDir::tempPath() : arguments.first();
    const int roundsRun = countingCalls ? 1 : rounds;
    // The machine's load as the run begins and (at the end) as it ends: a loaded machine's
    // figures swing, and the load says how far to trust them.
    double startLoad[3] = {0, 0, 0};
    if (::getloadavg(startLoad, 3) == 3)
        std::printf("load average at the start: %.2f %.2f %.2f\n\n", startLoad[0], startLoad[1], startLoad[2]);
    const Case cases[] = {
        {"1,000 items where planned", 1'000, false, false},
        {"1,000 items renamed since", 1'000, true, false},
        {"2,000 items renamed since", 2'000, true, false},
        {"1,000 items, with an observer", 1'000, false, true},
    };
    std::printf("Filing a download mix (20 extensions, 5%% without one, 2%% folders) into %d new folders;\n"
                "median of %d rounds, the floor (mkdir + rename(2) loop) timed in the same rounds.\n"
                "calls: the system calls of the mover's checks alone, in a C loop, against the same floor;\n"
                "/calls: the mover against those calls, its own work. Goal: /calls within 1.1x.\n"
                "least: the calls with the least work the mover's outcome needs and no check of the mover's own\n"
                "(names spelled, destination looked up, key compared, journal record and new path made), against\n"
                "the calls: the part of that 1.1x the outcome alone takes.\n"
                "faults: the mover's first touches of memory (minor page faults) in a run; the calls make none.\n\n",
                folderCount, roundsRun);
    std::printf("  %-32s %10s %10s %7s %7s %7s %7s %14s   %11s %11s %7s %7s %7s %7s\n", "case", "floor ms", "mover ms", "ratio",
                "calls", "/calls", "least", "mover ms/move", "floor cpu", "mover cpu", "ratio", "calls", "/calls", "faults");
    for (const Case &bench : cases) {
        std::vector<double> plainWall;
        std::vector<double> plainCpu;
        std::vector<double> moverWall;
        std::vector<double> moverFaults;
        std::vector<double> moverCpu;
        std::vector<double> callsWall;
        std::vector<double> callsCpu;
        std::vector<double> leastWall;
        for (int round = 0; round < roundsRun; ++round) {
            QTemporaryDir plainDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            QTemporaryDir moverDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            QTemporaryDir callsDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            const Timing plain = plainMs(plainDir.path(), bench.count);
            const Timing mover = moverMs(moverDir.path(), bench);
            const Timing calls = callsMs(callsDir.path(), bench.count, bench.renamed);
            QTemporaryDir leastDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            leastWall.push_back(leastMs(leastDir.path(), bench.count, bench.renamed).wallMs);
            callsWall.push_back(calls.wallMs);
            callsCpu.push_back(calls.cpuMs);
            plainWall.push_back(plain.wallMs);
            plainCpu.push_back(plain.cpuMs);
            moverWall.push_back(mover.wallMs);
            moverFaults.push_back(mover.faults);
            moverCpu.push_back(mover.cpuMs);
        }
        const double floor = median(plainWall);
        const double measured = median(moverWall);
        const double floorCpu = median(plainCpu);
        const double measuredCpu = median(moverCpu);
        std::printf("  %-32s %10.2f %10.2f %6.2fx %6.2fx %6.2fx %6.2fx %14.4f   %11.2f %11.2f %6.2fx %6.2fx %6.2fx %7.0f\n",
                    bench.title, floor, measured, measured / floor, median(callsWall) / floor, measured / median(callsWall),
                    median(leastWall) / median(callsWall), measured / bench.count, floorCpu, measuredCpu, measuredCpu / floorCpu, median(callsCpu) / floorCpu,
                    measuredCpu / median(callsCpu), median(moverFaults));
    }

    // Filing as the application files them, journalled, beside the floor, the calls alone, the
    // calls with the journal's rows, and a plain script; then the two journalled contestants again
    // with a journal that has a history. All seven alternated in every round.
    const int journalledCount = 1'000;
    std::printf("\nFiling %d items journalled (a store file: write-ahead log, synchronous = NORMAL, each series' rows\n"
                "synced before its first change), median of %d rounds; a journal with history holds %d runs of %d moves\n"
                "already. cpu: the whole process's (Mover::apply's journal writes and syncs the next series of moves on a\n"
                "thread of its own while the mover moves the current one).\n"
                "Goal: journalled within 2.5x the floor, and under half of the plain script.\n\n",
                journalledCount, roundsRun, historyRuns, historyMoves);
    std::printf("  %-46s %10s %7s   %10s %7s %7s\n", "contestant", "wall ms", "ratio", "cpu ms", "ratio", "faults");
    const char *const titles[] = {"floor: mkdir + rename(2)",
                                  "the mover's calls alone",
                                  "calls + journal rows (series)",
                                  "Mover::apply, journalled",
                                  "plain script: shutil.move loop (python3)",
                                  "calls + journal rows, journal with history",
                                  "Mover::apply, journalled, journal with history"};
    constexpr int contestants = 7;
    QTemporaryDir history(base + QStringLiteral("/kelvory-bench-XXXXXX"));
    writeHistory(history.path());
    std::vector<double> wall[contestants];
    std::vector<double> cpu[contestants];
    std::vector<double> faults[contestants];
    for (int round = 0; round < roundsRun; ++round) {
        for (int contestant = 0; contestant < contestants; ++contestant) {
            QTemporaryDir items(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            QTemporaryDir store(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            Timing timing;
            switch (contestant) {
            case 0:
                timing = plainMs(items.path(), journalledCount);
                break;
            case 1:
                timing = callsMs(items.path(), journalledCount, false);
                break;
            case 2:
                timing = callsAndRowsMs(items.path(), store.path(), journalledCount);
                break;
            case 3:
                timing = journalledMs(items.path(), store.path(), journalledCount);
                break;
            case 4:
                timing = shutilMs(items.path(), journalledCount);
                break;
            case 5:
                copyHistory(history.path(), store.path());
                timing = callsAndRowsMs(items.path(), store.path(), journalledCount);
                break;
            default:
                copyHistory(history.path(), store.path());
                timing = journalledMs(items.path(), store.path(), journalledCount);
                break;
            }
            wall[contestant].push_back(timing.wallMs);
            faults[contestant].push_back(timing.faults);
            cpu[contestant].push_back(timing.cpuMs);
        }
    }
    for (int contestant = 0; contestant < contestants; ++contestant) {
        std::printf("  %-46s %10.2f %6.2fx   %10.2f %6.2fx %7.0f\n", titles[contestant], median(wall[contestant]),
                    median(wall[contestant]) / median(wall[0]), median(cpu[contestant]),
                    median(cpu[contestant]) / median(cpu[0]), median(faults[contestant]));
    }
    std::printf("\n  Mover::apply journalled / plain script: %.2f wall, %.2f cpu (goal: under 0.5)\n"
                "  Mover::apply journalled / calls + journal rows: %.2f wall, %.2f cpu (the mover's own work)\n",
                median(wall[3]) / median(wall[4]), median(cpu[3]) / median(cpu[4]), median(wall[3]) / median(wall[2]),
                median(cpu[3]) / median(cpu[2]));
    std::printf("  with history: journalled / plain script: %.2f wall, %.2f cpu; the journal's rows cost %.2fx of the floor "
                "(%.2fx without history)\n",
                median(wall[6]) / median(wall[4]), median(cpu[6]) / median(cpu[4]),
                (median(wall[5]) - median(wall[1])) / median(wall[0]), (median(wall[2]) - median(wall[1])) / median(wall[0]));
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
