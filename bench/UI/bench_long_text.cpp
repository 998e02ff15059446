// How long the main loop is held by one hover or one resize when the model answered with reasons
// of a megabyte, beside the same with reasons of 200 characters, in the same run: the plan preview
// with five such moves, and the activity log with a run of five such moves in its journal. Each
// step is timed from the event to the repainted window (a resize) or the tool tip on screen (a
// hover over a move); the figure is the longest of each (goal: the long reasons cost no more than
// the short ones, well under 100 ms).
// Run inside a session (offscreen):  scripts/session.sh build/bench/UI/bench_long_text

#include "PrivateHome.h"
#include "App/AppModel.h"
#include "Core/Bookmark.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "UI/Activity/ActivityLogWindow.h"
#include "UI/Plan/AfterColumn.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Scenes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEvent>
#include <QHelpEvent>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int moves = 5;
constexpr int steps = 6;

QString reasonOf(qsizetype length)
{
    QString reason;
    reason.reserve(length + 40);
    while (reason.size() < length)
        reason += QStringLiteral("Receipts of that shop go there, as before. ");
    reason.truncate(length);
    return reason;
}

ValidatedPlan planWith(const QString &reason)
{
    ValidatedPlan plan;
    for (int i = 0; i < moves; ++i) {
        ValidatedPlan::Move move;
        move.itemKey = QStringLiteral("1:%1").arg(i);
        move.itemName = QStringLiteral("Scan %1 of receipt.pdf").arg(i);
        move.destination = QStringLiteral("Receipts");
        move.reason = reason;
        plan.accepted.push_back(move);
    }
    return plan;
}

// Counts the window's paints.
class Paints : public QObject
{
public:
    explicit Paints(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~Paints() override { qApp->removeEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == m_window)
            ++count;
        return false;
    }

private:
    QWidget *m_window;
};

QCoro::Task<QStringList> listed()
{
    co_return QStringList{QStringLiteral("Receipts")};
}

struct Stalls
{
    double resize = 0;
    double hover = 0;
};

// Runs the event loop until `done` (at most five seconds past the step's start, so a stall is
// measured, never waited out forever).
template<typename Done>
double until(QElapsedTimer &timer, Done done)
{
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The longest of `steps` resizes of `window` and of `steps` hovers over the rows `hovered` gives.
template<typename Hovered>
Stalls stallsOf(QWidget &window, QAbstractItemView *list, Hovered hovered)
{
    Paints paints(&window);
    window.resize(900, 600);
    window.show();
    QElapsedTimer shown;
    shown.start();
    until(shown, [&] { return paints.count > 0; });

    Stalls stalls;
    for (int step = 0; step < steps; ++step) {
        const int before = paints.count;
        QElapsedTimer timer;
        timer.start();
        window.resize(step % 2 ? 900 : 1000, 600);
        stalls.resize = std::max(stalls.resize, until(timer, [&] { return paints.count > before; }));
    }
    for (int step = 0; step < steps; ++step) {
        const QModelIndex row = hovered(step % moves);
        list->scrollTo(row);
        QCoreApplication::processEvents();
        const QPoint at = list->visualRect(row).center();
        QToolTip::hideText();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &hover);
        stalls.hover = std::max(stalls.hover, until(timer, [] { return QToolTip::isVisible(); }));
    }
    QToolTip::hideText();
    return stalls;
}

Stalls logStallsWith(AppModel &model, WatchedFolder &folder, const QString &reason)
{
    std::vector<JournalChange> changes;
    const QString root = *folder.url();
    for (int i = 0; i < moves; ++i) {
        const QString name = QStringLiteral("Scan %1 of receipt.pdf").arg(i);
        changes.push_back({JournalChange::Kind::Move, QStringLiteral("vol:%1").arg(i), name, root + QStringLiteral("/") + name,
                           root + QStringLiteral("/Receipts/") + name, reason});
    }
    QCoro::waitFor(folder.organiser().activity()->record(ActivityMode::Incremental, changes, std::nullopt,
                                                         QDateTime::currentDateTime()));
    model.setSelectedFolderID(folder.id());
    ActivityLogWindow log(model);
    QEventLoop loaded;
    QObject::connect(&log, &ActivityLogWindow::loadFinished, &loaded, &QEventLoop::quit);
    QTimer::singleShot(60000, &loaded, &QEventLoop::quit);
    log.show();
    loaded.exec();
    auto *list = log.findChild<QTreeView *>();
    // Line 0 is the run's heading; its moves follow.
    return stallsOf(log, list, [list](int move) { return list->model()->index(1 + move, 0); });
}

Stalls stallsWith(AppModel &model, const QString &reason)
{
    model.currentOrganiser().setLatestPlan(planWith(reason));
    Stalls stalls;
    {
        PlanWindow window(model);
        window.listFolders = [](Organiser &) { return listed(); };
        AfterColumn *after = window.afterColumn();
        stalls = stallsOf(window, after, [after](int move) {
            return after->indexFromItem(after->moveRow(QStringLiteral("1:%1").arg(move)));
        });
    }
    model.currentOrganiser().setLatestPlan(std::nullopt);
    return stalls;
}

void print(const char *what, const Stalls &longReason, const Stalls &shortReason)
{
    std::printf("%s, %d moves, the longest stall of %d steps each\n", what, moves, steps);
    std::printf("                      resize      hover (tool tip)\n");
    std::printf("  1 MB reasons     %7.1f ms   %7.1f ms   (goal: as the short ones)\n", longReason.resize, longReason.hover);
    std::printf("  baseline: 200    %7.1f ms   %7.1f ms\n", shortReason.resize, shortReason.hover);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    usePrivateHome(home);
    QApplication app(argc, argv);
    // Two watched folders, each with a journal of its own: one for the long reasons, one for the short.
    QStringList folders;
    for (const QString &name : {QStringLiteral("Long"), QStringLiteral("Short")}) {
        QDir().mkpath(home.path() + QLatin1Char('/') + name);
        folders << QFileInfo(home.path() + QLatin1Char('/') + name).canonicalFilePath();
    }
    Defaults defaults(home.path() + QStringLiteral("/settings.json"));
    SettingsStore settings(defaults);
    settings.setBaselinedFolderPaths(QSet<QString>(folders.begin(), folders.end()));
    QList<SettingsStore::StoredFolder> records;
    for (const QString &folder : folders)
        records.push_back({QUuid::createUuid(), Bookmark::create(folder), false, true, QDateTime::currentDateTime()});
    settings.setWatchedFolders(records);
    Scenes scenes;
    AppModel model(settings, KeychainStore{QStringLiteral("app.kelvory.bench"), QStringLiteral("none")},
                   AnthropicClient::standard(), scenes);
    QCoro::waitFor(model.bootstrap());
    if (model.folders().size() != 2 || !model.folders().at(0)->organiser().activity()) {
        std::fprintf(stderr, "the folders were not restored\n");
        return 1;
    }

    const Stalls shortReason = stallsWith(model, reasonOf(200));
    const Stalls longReason = stallsWith(model, reasonOf(1 << 20));
    print("plan preview", longReason, shortReason);
    const Stalls shortLogged = logStallsWith(model, *model.folders().at(1), reasonOf(200));
    const Stalls longLogged = logStallsWith(model, *model.folders().at(0), reasonOf(1 << 20));
    print("activity log", longLogged, shortLogged);
    for (WatchedFolder *folder : model.folders()) {
        folder->organiser().stop();
        QCoro::waitFor(folder->organiser().whenIdle());
    }
    return 0;
}
