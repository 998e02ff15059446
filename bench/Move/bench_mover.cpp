// Times Mover::apply filing 1,000 items into 20 new folders against the floor of the same work
// done with plain mkdir(2) and rename(2) calls, both in the same run on the same filesystem.
// Run by hand: build/bench/Move/bench_mover [folder on the filesystem to measure]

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
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int itemCount = 1'000;
constexpr int folderCount = 20;
constexpr int rounds = 5;

QString folderName(int i)
{
    return QStringLiteral("Category %1").arg(i % folderCount + 1);
}

QString itemName(int i)
{
    return QStringLiteral("Download %1.pdf").arg(i);
}

void writeItems(const QString &root)
{
    for (int i = 0; i < itemCount; ++i) {
        QFile file(root + QLatin1Char('/') + itemName(i));
        if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n%bench\n") < 0)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

// The floor: one mkdir per folder and one rename per item, nothing else.
double plainMs(const QString &root)
{
    writeItems(root);
    std::vector<QByteArray> from;
    std::vector<QByteArray> to;
    for (int i = 0; i < itemCount; ++i) {
        from.push_back(QFile::encodeName(root + QLatin1Char('/') + itemName(i)));
        to.push_back(QFile::encodeName(root + QLatin1Char('/') + folderName(i) + QLatin1Char('/') + itemName(i)));
    }
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < folderCount; ++f)
        ::mkdir(QFile::encodeName(root + QLatin1Char('/') + folderName(f)).constData(), 0777);
    for (int i = 0; i < itemCount; ++i) {
        if (::rename(from[size_t(i)].constData(), to[size_t(i)].constData()) != 0)
            qFatal("rename failed");
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double moverMs(const QString &root)
{
    writeItems(root);
    std::vector<Mover::Request> requests;
    for (const ScannedItem &item : FolderScanner::scanTopLevel(root)) {
        const int i = item.name.section(QLatin1Char(' '), 1).section(QLatin1Char('.'), 0, 0).toInt();
        requests.push_back(Mover::Request{item.key(), item.name, item.url, folderName(i), QStringLiteral("Bench")});
    }
    QElapsedTimer timer;
    timer.start();
    const Mover::Outcome outcome = Mover::apply(requests, root);
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (!outcome.skips.empty() || outcome.newPaths.size() != itemCount || outcome.createdFolders.size() != folderCount)
        qFatal("the mover did not file every item: %zu skips", outcome.skips.size());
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
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    std::vector<double> plain;
    std::vector<double> mover;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir plainDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
        QTemporaryDir moverDir(base + QStringLiteral("/kelvory-bench-XXXXXX"));
        plain.push_back(plainMs(plainDir.path()));
        mover.push_back(moverMs(moverDir.path()));
    }
    const double floor = median(plain);
    const double measured = median(mover);
    std::printf("%d moves into %d new folders (median of %d rounds)\n", itemCount, folderCount, rounds);
    std::printf("  mkdir + rename(2) loop: %8.2f ms\n", floor);
    std::printf("  Mover::apply:           %8.2f ms  (%.2fx the floor; goal: within 5x)\n", measured, measured / floor);
    return 0;
}
