// What the planning pies cost: the main window over 12 folders, measured three ways for the same
// stretch of time: every folder idle (the baseline), every folder planning with its pie on screen
// (12 rows and the header), and every folder still planning with the window hidden (the pies'
// timers stop). Run inside scripts/session.sh:
//     scripts/session.sh build/bench/UI/bench_pies [seconds]

#include "../../tests/App/ModelHarness.h"

#include "UI/MainWindow/MainWindow.h"

#include <QApplication>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) { return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double cpuOver(int seconds)
{
    const double before = cpuMilliseconds();
    QTest::qWait(seconds * 1000);
    return cpuMilliseconds() - before;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    constexpr int folderCount = 12;

    ModelHarness harness;
    std::vector<std::unique_ptr<TestSupport::Folder>> folders;
    for (int i = 0; i < folderCount; ++i) {
        folders.push_back(std::make_unique<TestSupport::Folder>());
        folders.back()->write(QStringLiteral("notes.txt"), "Some notes.");
        folders.back()->makeFolder(QStringLiteral("Invoices"));
        harness.store(folders.back()->path());
    }
    AppModel &model = harness.make();
    MainWindow window(model, [](const QString &) {}, [](const QString &) {});
    window.show();
    const bool ready = QTest::qWaitFor([&] {
        if (model.isRestoring() || model.folders().size() != folderCount)
            return false;
        for (WatchedFolder *folder : model.folders()) {
            if (!folder->organiser().isWatching() || !folder->organiser().phase().is(Organiser::Phase::Kind::Idle))
                return false;
        }
        return true;
    }, 60000);
    if (!ready) {
        std::fprintf(stderr, "the folders were not restored\n");
        return 1;
    }

    const double idle = cpuOver(seconds);

    // Every request hangs: each folder stays planning, its pie on screen.
    harness.api.server.responder = [](const LocalHTTPServer::Request &) {
        return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Hang, 0, {}, {}, 0};
    };
    for (WatchedFolder *folder : model.folders())
        folder->organiser().startReorganise();
    QTest::qWait(1000); // each run reaches its model call
    const double shown = cpuOver(seconds);
    window.hide();
    const double hidden = cpuOver(seconds);
    for (WatchedFolder *folder : model.folders())
        folder->organiser().cancelManualRun();

    std::printf("CPU over %d s, main window with %d folders\n", seconds, folderCount);
    std::printf("  baseline: every folder idle, window shown      %8.0f ms\n", idle);
    std::printf("  every folder planning, 13 pies on screen       %8.0f ms\n", shown);
    std::printf("  every folder planning, window hidden           %8.0f ms\n", hidden);
    std::printf("  per visible pie and second                     %8.2f ms\n", (shown - hidden) / 13.0 / seconds);
    return 0;
}
