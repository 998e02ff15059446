// Finds the existing part of paths of N missing levels below a real folder reached through a link
// (what opening a folder from a later launch does first), and prints the time beside the baseline
// of a path of 10 levels in the same run. The time should grow with N, not with N².
//
//   bench_longpaths [N…]      (default: 4000 16000 65000)

#include "Platform/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// The best of five rounds, in milliseconds: the least disturbed by other work on the machine.
double bestMilliseconds(const QString &path)
{
    double best = 1e12;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QString resolved = Path::resolvingSymlinks(path);
        const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (resolved.isEmpty())
            std::fputs("no answer\n", stderr);
        best = std::min(best, spent);
    }
    return best;
}

QString levels(const QString &base, int count)
{
    QString path = base;
    path.reserve(base.size() + 2 * count);
    for (int level = 0; level < count; ++level)
        path += QStringLiteral("/a");
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (const QString &argument : QCoreApplication::arguments().mid(1))
        counts.append(argument.toInt());
    if (counts.isEmpty())
        counts = {4000, 16000, 65000};

    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("real"));
    const QString link = folder.filePath(QStringLiteral("link"));
    if (::symlink("real", QFile::encodeName(link).constData()) != 0)
        return 1;

    const double baseline = bestMilliseconds(levels(link, 10));
    std::printf("%-10s %12s %16s\n", "levels", "ms", "µs per level");
    std::printf("%-10d %12.3f %16.3f   (baseline)\n", 10, baseline, baseline * 1000 / 10);
    for (const int count : counts) {
        const double spent = bestMilliseconds(levels(link, count));
        std::printf("%-10d %12.3f %16.3f\n", count, spent, spent * 1000 / count);
    }
    return 0;
}
