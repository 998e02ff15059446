// The activity log over a journal of 20,000 entries, each figure beside a baseline in the same go:
//   open    from making the window to its first full paint of the loaded list, as shipped (with
//           the 150 ms pause that folds quick typing into one read) and the work alone (no pause),
//           beside the same window over a folder whose journal is empty
//   search  from a changed search to the repainted list, without the pause, beside the bare
//           journal query for the same text (what the list costs on top of the store)
// Two shapes of the same 20,000 entries: 2,000 runs of 10 moves (the log lists the newest 200 runs,
// 2,000 moves) and 20 runs of 1,000 moves (the log lists all 20,000).
// Run inside a session (bus, keyring, offscreen):  scripts/session.sh build/bench/UI/bench_activity_log

#include "App/AppModel.h"
#include "Core/Bookmark.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "UI/Activity/ActivityLogWindow.h"
#include "UI/Scenes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int repeats = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template<typename F>
double timeMs(F work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the event loop (sleeping while nothing happens) until the window's load has finished.
void waitForLoad(ActivityLogWindow &log)
{
    QEventLoop loop;
    const QMetaObject::Connection finished = QObject::connect(&log, &ActivityLogWindow::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(finished);
}

const char *const kinds[] = {"Invoice", "Receipt", "Scan", "Photo", "Contract", "Statement", "Report", "Letter"};
const char *const places[] = {"Invoices/2024", "Receipts", "Scans/Letters", "Photos/Holidays", "Contracts", "Bank", "Work/Reports", "Letters"};

std::vector<JournalChange> changes(const QString &folder, int run, int count)
{
    std::vector<JournalChange> result;
    result.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int kind = (run * 7 + i) % 8;
        const QString name = QStringLiteral("%1 %2-%3.pdf").arg(QString::fromLatin1(kinds[kind])).arg(run).arg(i);
        result.push_back({JournalChange::Kind::Move, QStringLiteral("vol:%1").arg(run * 10000 + i), name, folder + "/" + name,
                          folder + "/" + QString::fromLatin1(places[kind]) + "/" + name,
                          QStringLiteral("Looks like a %1 kept with the others of its kind.").arg(QString::fromLatin1(kinds[kind]).toLower())});
    }
    return result;
}

struct Opening
{
    double shipped = 0; // with the pause
    double work = 0;    // without it
};

// Makes the window, waits for its first load and paints it whole.
Opening open(AppModel &model)
{
    std::vector<double> shipped;
    std::vector<double> work;
    for (int i = 0; i < repeats * 2; ++i) {
        const bool paused = i % 2 == 0;
        QElapsedTimer timer;
        timer.start();
        auto *log = new ActivityLogWindow(model);
        if (!paused)
            log->setReloadDelay(std::chrono::milliseconds(0));
        log->show();
        waitForLoad(*log);
        log->grab();
        (paused ? shipped : work).push_back(double(timer.nsecsElapsed()) / 1e6);
        delete log;
    }
    return {median(shipped), median(work)};
}

double search(ActivityLogWindow &log, const QString &text)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        // From a different search each time, so every round reads and redraws.
        log.findChild<QLineEdit *>()->setText(QString());
        waitForLoad(log);
        QElapsedTimer timer;
        timer.start();
        log.findChild<QLineEdit *>()->setText(text);
        waitForLoad(log);
        log.grab();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

double bareQuery(ActivityStore &store, const QString &text)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i)
        times.push_back(timeMs([&] { QCoro::waitFor(store.runs(ActivityLogWindow::runLimit, text)); }));
    return median(times);
}

int run(AppModel &model, const QString &full, const QString &empty)
{
    QCoro::waitFor(model.bootstrap());
    WatchedFolder *journalled = nullptr;
    WatchedFolder *quiet = nullptr;
    for (WatchedFolder *folder : model.folders()) {
        if (folder->url() == full)
            journalled = folder;
        if (folder->url() == empty)
            quiet = folder;
    }
    if (!journalled || !quiet || !journalled->organiser().isWatching()) {
        std::fprintf(stderr, "the folders were not restored\n");
        return 1;
    }
    ActivityStore &store = *journalled->organiser().activity();

    struct Shape
    {
        const char *name;
        int runs;
        int moves;
    };
    const Shape shapes[] = {{"2,000 runs × 10 moves", 2000, 10}, {"20 runs × 1,000 moves", 20, 1000}};
    QDateTime date = QDateTime::currentDateTime().addDays(-30);
    for (const Shape &shape : shapes) {
        std::printf("\nJournal of %s (20,000 entries) — milliseconds, median of %d\n", shape.name, repeats);
        // A fresh journal for each shape: remove the runs of the previous one.
        QCoro::waitFor(store.prune(QDateTime::currentDateTime().addDays(365)));
        for (int i = 0; i < shape.runs; ++i) {
            date = date.addSecs(60);
            QCoro::waitFor(store.record(ActivityMode::Incremental, changes(full, i, shape.moves), std::nullopt, date));
        }

        model.setSelectedFolderID(quiet->id());
        const Opening baseline = open(model);
        model.setSelectedFolderID(journalled->id());
        const Opening opening = open(model);
        std::printf("%-46s %8.1f   baseline (empty journal) %8.1f   goal < 300\n", "open, as shipped (150 ms pause)", opening.shipped,
                    baseline.shipped);
        std::printf("%-46s %8.1f   baseline (empty journal) %8.1f\n", "open, the work alone", opening.work, baseline.work);

        ActivityLogWindow log(model);
        log.show();
        waitForLoad(log);
        log.setReloadDelay(std::chrono::milliseconds(0));
        for (const QString &text : {QStringLiteral("invoice"), QStringLiteral("photos/holidays"), QStringLiteral("kept with"),
                                    QStringLiteral("zzz")}) {
            const double listed = search(log, text);
            std::printf("%-46s %8.1f   bare query %8.1f   goal < 100\n", qPrintable("search \"" + text + "\""), listed,
                        bareQuery(store, text));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QDir().mkpath(home.path() + "/Downloads");
    QDir().mkpath(home.path() + "/Desktop");
    const QString full = QFileInfo(home.path() + "/Downloads").canonicalFilePath();
    const QString empty = QFileInfo(home.path() + "/Desktop").canonicalFilePath();

    Defaults defaults(home.path() + "/settings.json");
    SettingsStore settings(defaults);
    settings.setBaselinedFolderPaths({full, empty});
    settings.setWatchedFolders({{QUuid::createUuid(), Bookmark::create(full), false, true, QDateTime::currentDateTime()},
                                {QUuid::createUuid(), Bookmark::create(empty), false, true, QDateTime::currentDateTime()}});
    Scenes scenes;
    KeychainStore keychain;
    keychain.account = QStringLiteral("bench-activity-log");
    int status = 0;
    {
        AppModel model(settings, keychain, AnthropicClient::standard(), scenes);
        status = run(model, full, empty);
        for (WatchedFolder *folder : model.folders()) {
            folder->organiser().stop();
            QCoro::waitFor(folder->organiser().whenIdle());
        }
    }
    return status;
}
