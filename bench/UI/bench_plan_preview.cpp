// The plan preview with a large plan, each figure beside a baseline run in the same go:
//   models  PlanTree and BeforeOutline built for 5,000 moves in a folder of 20,000 items with 600
//           subfolders (goal: under 100 ms for both), beside sorting the same names once in
//           Finder order, the least any ordered outline of them costs (median of 7)
//   window  a new plan window, from construction to its first paint with that plan shown (goal:
//           under 1 s), beside the same window with no plan waiting (median of 3)
// Run inside a session (offscreen):  scripts/session.sh build/bench/UI/bench_plan_preview

#include "PrivateHome.h"
#include "App/AppModel.h"
#include "App/BeforeOutline.h"
#include "App/PlanTree.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "Runtime/Text.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Scenes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int itemCount = 20000;
constexpr int moveCount = 5000;

struct Fixture
{
    ValidatedPlan plan;
    QStringList folders;
};

// 200 top-level folders with two subfolders each; 5,000 of the 20,000 items move (two in five out
// of a subfolder) into 50 categories of 5 subfolders; 300 stay, 40 are refused, 60 got no decision.
Fixture makeFixture()
{
    Fixture fixture;
    for (int f = 0; f < 200; ++f) {
        const QString top = QStringLiteral("Folder %1").arg(f);
        fixture.folders << top << top + QStringLiteral("/Sub A") << top + QStringLiteral("/Sub B");
    }
    for (int i = 0; i < moveCount; ++i) {
        ValidatedPlan::Move move;
        move.itemKey = QStringLiteral("1:%1").arg(i);
        move.itemName = QStringLiteral("Scan %1 of receipt.pdf").arg(i);
        if (i % 5 < 2)
            move.currentFolder = QStringLiteral("Folder %1/Sub %2").arg(i % 200).arg(i % 2 ? 'A' : 'B');
        move.sourcePath = QStringLiteral("/home/person/Downloads/") + move.itemName;
        move.destination = QStringLiteral("Category %1/Part %2").arg(i % 50).arg(i % 5);
        move.reason = QStringLiteral("Receipts of that shop go there.");
        fixture.plan.accepted.push_back(move);
    }
    for (int c = 0; c < 50; ++c)
        fixture.plan.newFolders.insert(QStringLiteral("Category %1").arg(c), QStringLiteral("Things of kind %1.").arg(c));
    for (int i = moveCount; i < moveCount + 300; ++i)
        fixture.plan.leftInPlace.push_back({QStringLiteral("1:%1").arg(i), QStringLiteral("Kept %1.txt").arg(i), QStringLiteral("Fine here.")});
    for (int i = 0; i < 40; ++i)
        fixture.plan.rejected.push_back({QUuid::createUuid(), QStringLiteral("i%1").arg(i), QStringLiteral("Odd %1.bin").arg(i), QStringLiteral("X"), QStringLiteral("No.")});
    for (int i = 0; i < 60; ++i)
        fixture.plan.unaddressed << QStringLiteral("Unknown %1.dat").arg(i);
    return fixture;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double timed(const std::function<void()> &work, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

// Waits for the window's first paint.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == m_window)
            painted = true;
        return false;
    }

private:
    QWidget *m_window;
};

QCoro::Task<QStringList> listed(QStringList folders)
{
    co_return folders;
}

double windowToFirstPaint(AppModel &model, const std::optional<ValidatedPlan> &plan, const QStringList &folders)
{
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
        model.currentOrganiser().setLatestPlan(std::nullopt);
        QElapsedTimer timer;
        timer.start();
        model.currentOrganiser().setLatestPlan(plan);
        auto *window = new PlanWindow(model);
        window->listFolders = [folders](Organiser &) { return listed(folders); };
        FirstPaint probe(window);
        window->show();
        while (!probe.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        delete window;
        QCoreApplication::processEvents();
    }
    return median(ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    usePrivateHome(home);
    QApplication app(argc, argv);
    const Fixture fixture = makeFixture();

    // The models.
    const double tree = timed([&] { volatile auto roots = PlanTree::build(fixture.plan).size(); (void)roots; }, 7);
    const double outline = timed([&] {
        volatile auto roots = BeforeOutline::build(fixture.folders, fixture.plan).roots.size();
        (void)roots;
    }, 7);
    const double floor = timed([&] {
        QStringList names;
        names.reserve(moveCount + int(fixture.folders.size()));
        for (const ValidatedPlan::Move &move : fixture.plan.accepted)
            names << move.itemName;
        names << fixture.folders;
        Text::finderSort(names);
    }, 7);
    std::printf("models: %d moves, %d items, %lld folders\n", moveCount, itemCount, static_cast<long long>(fixture.folders.size()));
    std::printf("  PlanTree::build        %7.1f ms\n", tree);
    std::printf("  BeforeOutline::build   %7.1f ms\n", outline);
    std::printf("  both                   %7.1f ms   (goal < 100 ms)\n", tree + outline);
    std::printf("  baseline: sorting the names once  %7.1f ms\n", floor);

    // The window.
    Defaults defaults(home.path() + QStringLiteral("/settings.json"));
    SettingsStore settings(defaults);
    Scenes scenes;
    AppModel model(settings, KeychainStore{QStringLiteral("app.kelvory.bench"), QStringLiteral("none")},
                   AnthropicClient::standard(), scenes);
    const double empty = windowToFirstPaint(model, std::nullopt, fixture.folders);
    const double full = windowToFirstPaint(model, fixture.plan, fixture.folders);
    std::printf("window to first paint\n");
    std::printf("  with the plan          %7.1f ms   (goal < 1000 ms)\n", full);
    std::printf("  baseline: no plan      %7.1f ms\n", empty);
    model.currentOrganiser().setLatestPlan(std::nullopt);
    return 0;
}
