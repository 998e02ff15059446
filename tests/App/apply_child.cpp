// A process that applies one large plan and is killed in the middle of it by tst_journalsafety.
// Usage: apply_child <folder> <store file> <settings file>
// Files every top-level file of <folder> into one of 20 folders, printing "applying" just before.

#include "App/Organiser.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/StoreContainer.h"
#include "Persistence/SummaryCache.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<void> run(Organiser &organiser, QString folder)
{
    co_await organiser.start(folder);
    ValidatedPlan plan;
    plan.mode = ValidatedPlan::Mode::Incremental;
    QSet<QString> selected;
    int i = 0;
    for (const ScannedItem &item : FolderScanner::scanTopLevel(folder)) {
        plan.accepted.push_back({item.key(), item.name, false, item.url, QString(),
                                 QStringLiteral("Folder %1").arg(i++ % 20), true, QStringLiteral("Test"), {}});
        selected.insert(item.key());
    }
    std::printf("applying\n");
    std::fflush(stdout);
    co_await organiser.apply(plan, selected, {}, ActivityMode::Reviewed);
    organiser.stop();
    co_await organiser.whenIdle();
    std::printf("done\n");
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    Defaults defaults(QString::fromLocal8Bit(argv[3]));
    SettingsStore settings(defaults);
    settings.setBaselinedFolderPaths({folder});
    const auto container = StoreContainer::open(QString::fromLocal8Bit(argv[2]));
    Organiser organiser(settings, std::make_shared<SummaryCache>(container), std::make_shared<ActivityStore>(container),
                        KeychainStore{}, AnthropicClient{});
    QTimer::singleShot(0, &app, [&] { run(organiser, folder); });
    return app.exec();
}
