// Scans a folder of 10,000 small files and compares the rate with the floor of listing the same
// folder with find(1), which reads the same values (inode, size, modification time, type).
//
//   bench_folderscanner [count]

#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr int rounds = 7;

// The best of several rounds, in seconds: the least disturbed by other work on the machine.
double bestOf(const std::function<void()> &work)
{
    work(); // warm the caches (directory, inodes, mime database, volume UUID)
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        QFile file(dir.filePath(QStringLiteral("file %1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write("small file\n") < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }

    std::size_t scanned = 0;
    const double scan = bestOf([&] { scanned = FolderScanner::scanTopLevel(dir.path()).size(); });

    qsizetype listed = 0;
    const double find = bestOf([&] {
        QProcess process;
        process.start(QStringLiteral("find"), {dir.path(), QStringLiteral("-maxdepth"), QStringLiteral("1"),
                                               QStringLiteral("-printf"), QStringLiteral("%i %s %T@ %y\\n")});
        process.waitForFinished(-1);
        listed = process.readAllStandardOutput().count('\n') - 1; // the folder itself is listed too
    });

    std::printf("entries                      %d\n", count);
    std::printf("FolderScanner::scanTopLevel  %8.1f ms  %10.0f items/s  (%zu items)\n", scan * 1000, double(scanned) / scan, scanned);
    std::printf("find -maxdepth 1 -printf     %8.1f ms  %10.0f items/s  (%lld entries)\n", find * 1000, double(listed) / find,
                static_cast<long long>(listed));
    std::printf("ratio scan/find              %8.2f x\n", scan / find);
    return 0;
}
