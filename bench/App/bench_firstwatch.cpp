// The first watch of a large folder: how long from start() to the recorded baseline of 100,000
// entries, beside `find` listing and reading the same folder in the same run, and the longest
// spell the main thread is kept from its event loop from start() to the end of the first pass
// (a timer asks for the loop every millisecond; the widest gap between its turns is the stall).
// The scan itself, with and without typing content, is timed on its own beside them.
// Run inside a test session (keyring, bus):  scripts/session.sh build/bench/App/bench_firstwatch [entries]

#include "../../tests/App/EngineHarness.h"

#include "Watch/FolderScanner.h"

#include "DownloadsMix.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

qint64 findMs(const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                                        QStringLiteral("%i %s %T@ %y\\n")});
    find.waitForFinished(-1);
    return timer.elapsed();
}

qint64 scanMs(const QString &folder, FolderScanner::Typing typing)
{
    QElapsedTimer timer;
    timer.start();
    const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder, typing);
    Q_UNUSED(items);
    return timer.elapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
    EngineHarness engine(false);
    fillWithDownloadsMix(engine.watched.path(), count);
    // Warm the page cache the same way for everyone.
    findMs(engine.watched.path());

    const qint64 find = findMs(engine.watched.path());
    const qint64 typed = scanMs(engine.watched.path(), FolderScanner::Typing::Content);
    const qint64 untyped = scanMs(engine.watched.path(), FolderScanner::Typing::None);

    QElapsedTimer gapTimer;
    qint64 widestGap = 0;
    qint64 widestGapEnd = 0;
    qint64 last = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 at = gapTimer.elapsed();
        if (at - last > widestGap) {
            widestGap = at - last;
            widestGapEnd = at;
        }
        last = at;
    });

    QElapsedTimer timer;
    qint64 baselineMs = -1;
    Logger::setSink([&](bool, const QString &, const QString &message) {
        if (baselineMs < 0 && message.startsWith(QLatin1String("Baseline: ")))
            baselineMs = timer.elapsed();
    });
    const int passes = engine.passCount();
    gapTimer.start();
    ticker.start();
    timer.start();
    TestSupport::await(engine.organiser->start(engine.watched.path()));
    const qint64 startMs = timer.elapsed();
    engine.waitForPasses(passes + 1, 600000);
    const qint64 firstPassMs = timer.elapsed();
    ticker.stop();

    std::printf("entries                                  %d\n", count);
    std::printf("start() to the baseline recorded         %lld ms   (find of the same folder: %lld ms, %.2fx)\n",
                qlonglong(baselineMs), qlonglong(find), find > 0 ? double(baselineMs) / double(find) : 0.0);
    std::printf("start() returned                         %lld ms\n", qlonglong(startMs));
    std::printf("start() to the end of the first pass     %lld ms\n", qlonglong(firstPassMs));
    std::printf("longest main-thread stall meanwhile      %lld ms (ending %lld ms after start())\n", qlonglong(widestGap),
                qlonglong(widestGapEnd));
    std::printf("scan without content types               %lld ms   (with content types: %lld ms)\n",
                qlonglong(untyped), qlonglong(typed));
    Logger::setSink({});
    return 0;
}
