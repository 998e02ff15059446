// Starting to watch a large folder whose journal holds a folder creation of a killed run, the
// folder since removed: the first start looks for it everywhere in the folder (one walk of every
// entry) and settles the entry; every later start must not walk again. Prints both starts beside a
// scan of the top level, timed in the same run.
// Run inside a test session (keyring, bus):  scripts/session.sh build/bench/App/bench_restart [folders] [files each]

#include "../../tests/App/EngineHarness.h"

#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

qint64 startMs(EngineHarness &engine)
{
    QElapsedTimer timer;
    timer.start();
    TestSupport::await(engine.organiser->start(engine.watched.path()));
    const qint64 elapsed = timer.elapsed();
    engine.organiser->stop();
    TestSupport::await(engine.organiser->whenIdle());
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int folders = argc > 1 ? std::atoi(argv[1]) : 100;
    const int files = argc > 2 ? std::atoi(argv[2]) : 1'000;
    EngineHarness engine(false);
    engine.settings->setBaselinedFolderPaths({engine.watched.path()});
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < files; ++i)
            engine.watched.write(QStringLiteral("Folder %1/file %2.txt").arg(f).arg(i), QByteArray());
    }
    // The killed run made "Made" and confirmed it; the person removed it while Kelvory was down.
    const QString made = engine.watched.makeFolder(QStringLiteral("Made"));
    const QString key = FolderScanner::item(made)->key();
    FileSystem::removeFolder(made);
    const JournalChange created{JournalChange::Kind::FolderCreated, key, QStringLiteral("Made"), QString(), made,
                                QStringLiteral("New folder")};
    TestSupport::await(engine.activity->record(ActivityMode::Incremental, {created}, std::nullopt, QDateTime::currentDateTimeUtc()));

    QElapsedTimer timer;
    timer.start();
    const std::vector<ScannedItem> top = FolderScanner::scanTopLevel(engine.watched.path(), FolderScanner::Typing::None);
    const qint64 scan = timer.elapsed();
    const qint64 first = startMs(engine);
    const qint64 second = startMs(engine);
    const qint64 third = startMs(engine);
    std::printf("entries: %d (%zu at the top level)\n", folders * (files + 1), top.size());
    std::printf("baseline, top-level scan: %lld ms\n", static_cast<long long>(scan));
    std::printf("first start, settling the entry (one walk): %lld ms\n", static_cast<long long>(first));
    std::printf("second start: %lld ms, third: %lld ms (goal: no walk, near the scan)\n", static_cast<long long>(second),
                static_cast<long long>(third));
    return 0;
}
