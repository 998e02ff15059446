// Times Mover::apply filing a download mix into 20 new folders against the floor of the same work
// done with bare mkdir(2) and rename(2) calls, both in the same run on the same filesystem. The mix
// is what a Downloads folder holds: 20 extensions, 5% of names without one, 2% folders. Cases:
// items where the plan left them; items all renamed between planning and applying (found by key,
// at 1,000 and 2,000 items, so the cost per move shows whether it grows with the folder); and the
// first case with a change observer that does nothing (the cost of the hook itself). Beside them, in
// the same rounds, the system calls the mover's checks need done alone in a C loop (the calls
// column): per folder mkdir, open and status; per move the item's status, its destination's status
// in the watched folder, the no-clobber rename and the moved entry's status. What the mover costs
// beyond that column is its own work.
// Run by hand: build/bench/Move/bench_mover [folder on the filesystem to measure]
//
// With --calls, each case's mover and floor run once, each timed stretch between two getppid()
// calls, so that the system calls they make can be counted:
//   strace -f -o calls.txt build/bench/Move/bench_mover --calls
//   awk '/getppid/ { on = !on; if (!on) { for (c in n) print c, n[c]; print "--"; delete n }; next }
//        on { sub(/^[0-9]+ +/, ""); sub(/\(.*/, ""); n[$0]++ }' calls.txt

#include "Move/Mover.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ctime>
#include <unistd.h>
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
};

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class Stopwatch
{
public:
    Stopwatch()
    {
        mark();
        m_cpu = threadCpuMs();
        m_wall.start();
    }
    Timing stop() const
    {
        const Timing timing{double(m_wall.nsecsElapsed()) / 1e6, threadCpuMs() - m_cpu};
        mark();
        return timing;
    }

private:
    QElapsedTimer m_wall;
    double m_cpu = 0;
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
        if (renamed)
            FileSystem::move(root + QLatin1Char('/') + itemName(i), root + QStringLiteral("/renamed ") + itemName(i));
    }
    std::vector<QByteArray> renamedNames;
    for (int i = 0; renamed && i < count; ++i)
        renamedNames.push_back(QByteArrayLiteral("renamed ") + names[size_t(i)]);
    std::vector<QByteArray> folders;
    for (int f = 0; f < folderCount; ++f)
        folders.push_back(QFile::encodeName(folderName(f)));
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        qFatal("cannot open %s", qPrintable(root));
    std::vector<int> folderFds(folderCount, -1);
    struct statx sx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    const Stopwatch stopwatch;
    for (int f = 0; f < folderCount; ++f) {
        if (::mkdirat(rootFd, folders[size_t(f)].constData(), 0777) != 0)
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
    const Timing timing = stopwatch.stop();
    for (const int fd : folderFds)
        ::close(fd);
    ::close(rootFd);
    return timing;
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
    writeItems(root, bench.count);
    std::vector<Mover::Request> requests(size_t(bench.count));
    for (int i = 0; i < bench.count; ++i) {
        const QString path = root + QLatin1Char('/') + itemName(i);
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        if (!item)
            qFatal("cannot read %s", qPrintable(path));
        requests[size_t(i)] = Mover::Request{item->key(), item->name, path, folderName(i), QStringLiteral("Bench")};
        if (bench.renamed)
            FileSystem::move(path, root + QStringLiteral("/renamed ") + itemName(i));
    }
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
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool countingCalls = arguments.removeAll(QStringLiteral("--calls")) > 0;
    const QString base = arguments.isEmpty() ? QDir::tempPath() : arguments.first();
    const int roundsRun = countingCalls ? 1 : rounds;
    const Case cases[] = {
        {"1,000 items where planned", 1'000, false, false},
        {"1,000 items renamed since", 1'000, true, false},
        {"2,000 items renamed since", 2'000, true, false},
        {"1,000 items, with an observer", 1'000, false, true},
    };
    std::printf("Filing a download mix (20 extensions, 5%% without one, 2%% folders) into %d new folders;\n"
                "median of %d rounds, the floor (mkdir + rename(2) loop) timed in the same rounds. Goal: within 1.6x.\n"
                "calls: the system calls of the mover's checks alone, in a C loop, against the same floor.\n\n",
                folderCount, roundsRun);
    std::printf("  %-32s %10s %10s %7s %7s %14s   %11s %11s %7s %7s\n", "case", "floor ms", "mover ms", "ratio",
                "calls", "mover ms/move", "floor cpu", "mover cpu", "ratio", "calls");
    for (const Case &bench : cases) {
        std::vector<double> plainWall;
        std::vector<double> plainCpu;
        std::vector<double> moverWall;
        std::vector<double> moverCpu;
        std::vector<double> callsWall;
        std::vector<double> callsCpu;
        for (int round = 0; round < roundsRun; ++round) {
            QTemporaryDir plainDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            QTemporaryDir moverDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            QTemporaryDir callsDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
            const Timing plain = plainMs(plainDir.path(), bench.count);
            const Timing mover = moverMs(moverDir.path(), bench);
            const Timing calls = callsMs(callsDir.path(), bench.count, bench.renamed);
            callsWall.push_back(calls.wallMs);
            callsCpu.push_back(calls.cpuMs);
            plainWall.push_back(plain.wallMs);
            plainCpu.push_back(plain.cpuMs);
            moverWall.push_back(mover.wallMs);
            moverCpu.push_back(mover.cpuMs);
        }
        const double floor = median(plainWall);
        const double measured = median(moverWall);
        const double floorCpu = median(plainCpu);
        const double measuredCpu = median(moverCpu);
        std::printf("  %-32s %10.2f %10.2f %6.2fx %6.2fx %14.4f   %11.2f %11.2f %6.2fx %6.2fx\n", bench.title, floor,
                    measured, measured / floor, median(callsWall) / floor, measured / bench.count, floorCpu, measuredCpu,
                    measuredCpu / floorCpu, median(callsCpu) / floorCpu);
    }
    return 0;
}
