// A process that applies one large plan and is killed in the middle of it by tst_journalsafety.
// Usage: apply_child <folder> <store file> <settings file> [kill-at [held]]
// Files every top-level file of <folder> into one of 20 folders, printing "applying" just before.
// With kill-at N it files as automatic filing does, items read beforehand, and kills itself just
// before the Nth move is made on disk; with "held" after it, the journal's own thread stops before
// its first sync, so that only the mover's own sync makes the first series durable. With kill-at "folder:<point>:N" it does the same and kills
// itself at a point of the Nth folder creation: "journal" (before it is journalled), "make"
// (journalled, before the mkdir), "confirm" (made, before its key is journalled) or "move" (just
// before the first move after it was confirmed).
// With kill-at "series:<point>:N" it does the same and kills itself at a point of the Nth series of
// moves the journal writes ahead: "before" (before it is told, so before its transaction), "inside"
// (inside it, before it commits), "during" (written ahead, just before the last move of the series
// before it), "after" (written, the series before it recorded, no move of it made) or "end" (every
// move of it tried, before the journal records what happened).
// With "undo:<point>:N" it applies nothing: it undoes the folder's last undoable run and kills itself
// at a point of that undo: at the Nth folder it makes ("journal", "make", "confirm", as above), or
// at the Nth move back, "before" it (journalled ahead, nothing moved) or "after" it (moved back,
// before the journal hears how it ended), or at the Nth folder the run made that it removes,
// "removal" (every move back made, before that folder is removed). The undo's series of moves back
// are written ahead, the first on the undo's thread and each next one on the journal's own thread
// while the series before it is undone: "inside" kills it inside the transaction of the Nth series
// written ahead, "committed" once that one committed, before its sync, and "waited" before the Nth
// move back once the series after that move's own is written ahead (and synced) too.
// With KELVORY_POWER_CUT set in its environment it records every sync of the store's write-ahead
// log beside the log (tests/support/PowerCut.h), so that the test can cut the log back to what a
// power cut at the kill could leave.

#include "App/Organiser.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "Move/MoverTesting.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/JournalAhead.h"
#include "Persistence/StoreContainer.h"
#include "Persistence/SummaryCache.h"
#include "Watch/FolderScanner.h"

#include "../support/PowerCut.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>

namespace {

QCoro::Task<void> run(Organiser &organiser, SummaryCache &cache, QString folder, bool automatic)
{
    co_await organiser.start(folder);
    if (automatic) {
        // As automatic filing finds them: every item read and waiting to be planned.
        for (const ScannedItem &item : FolderScanner::scanTopLevel(folder))
            co_await cache.saveSummary(item, ExtractedContent{}, false);
    }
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
    co_await organiser.apply(plan, selected, {}, automatic ? ActivityMode::Incremental : ActivityMode::Reviewed);
    organiser.stop();
    co_await organiser.whenIdle();
    std::printf("done\n");
    std::fflush(stdout);
    QCoreApplication::quit();
}

QCoro::Task<void> undoLast(Organiser &organiser, QString folder)
{
    co_await organiser.start(folder);
    if (const std::optional<RunSnapshot> last = organiser.lastRun()) {
        std::printf("undoing\n");
        std::fflush(stdout);
        co_await organiser.undo(last->runID);
    }
    organiser.stop();
    co_await organiser.whenIdle();
    std::printf("done\n");
    std::fflush(stdout);
    QCoreApplication::quit();
}

// Series are written ahead in order, the later ones on the journal's own thread: kills the process
// inside the transaction of the Nth when `point` is "inside". Counts the series written ahead.
std::shared_ptr<std::atomic<int>> watchSeriesWrittenAhead(const QByteArray &point, int killAt)
{
    auto writing = std::make_shared<std::atomic<int>>(0);
    ActivityStore::Testing::setInsideWriteAhead([=] {
        if (++*writing == killAt && point == "inside")
            std::raise(SIGKILL);
    });
    auto written = std::make_shared<std::atomic<int>>(0);
    ActivityStore::Testing::setWrittenAhead([=] { ++*written; });
    return written;
}

// Kills the process at the given point of an undo (see the usage above).
void killDuringUndo(const QByteArray &point, int killAt)
{
    using Mover::Testing::FolderStep;
    using Mover::Testing::UndoPoint;
    auto folders = std::make_shared<int>(0);
    Mover::Testing::setAtFolderCreation([=](FolderStep step, const QString &) {
        if (step == FolderStep::BeforeJournal)
            ++*folders;
        if (*folders == killAt
            && ((step == FolderStep::BeforeJournal && point == "journal") || (step == FolderStep::BeforeMake && point == "make")
                || (step == FolderStep::BeforeConfirm && point == "confirm")))
            std::raise(SIGKILL);
    });
    const std::shared_ptr<std::atomic<int>> written = watchSeriesWrittenAhead(point, killAt);
    auto committed = std::make_shared<std::atomic<int>>(0);
    JournalAhead::Testing::setCommitted([=] {
        if (++*committed == killAt && point == "committed")
            std::raise(SIGKILL);
    });
    auto moves = std::make_shared<int>(0);
    auto removals = std::make_shared<int>(0);
    Mover::Testing::setAtUndoStep([=](UndoPoint at, const Mover::UndoStep &step) {
        if (step.change.kind == JournalChange::Kind::FolderCreated && at == UndoPoint::BeforeChange && point == "removal"
            && ++*removals == killAt)
            std::raise(SIGKILL);
        if (step.change.kind != JournalChange::Kind::Move)
            return;
        if (at == UndoPoint::BeforeChange)
            ++*moves;
        if (*moves == killAt && at == UndoPoint::BeforeChange && point == "waited") {
            // The series after this move's own (the fixture's newest steps are all moves).
            const int series = (killAt - 1) / int(Mover::stepsUndoneAtOnce) + 2;
            QDeadlineTimer deadline(10000);
            while (*written < series && !deadline.hasExpired())
                QThread::msleep(1);
            if (*written < series)
                std::exit(3);
            std::raise(SIGKILL);
        }
        if (*moves == killAt
            && ((at == UndoPoint::BeforeChange && point == "before") || (at == UndoPoint::AfterChange && point == "after")))
            std::raise(SIGKILL);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    if (qEnvironmentVariableIsSet("KELVORY_POWER_CUT")) {
        PowerCut::install();
        StoreContainer::Testing::setSyncing([](const QString &log) { return PowerCut::syncing(log); });
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool undoing = argc > 4 && QByteArray(argv[4]).startsWith("undo:");
    if (undoing) {
        const QList<QByteArray> parts = QByteArray(argv[4]).split(':');
        if (parts.size() != 3)
            return 2;
        killDuringUndo(parts.at(1), parts.at(2).toInt());
    } else if (argc > 4 && QByteArray(argv[4]).startsWith("series:")) {
        const QList<QByteArray> parts = QByteArray(argv[4]).split(':');
        if (parts.size() != 3)
            return 2;
        const QByteArray point = parts.at(1);
        const int killAt = parts.at(2).toInt();
        using Mover::Testing::SeriesPoint;
        Mover::Testing::setAtSeries([=](SeriesPoint at, int number) {
            if (number == killAt
                && ((at == SeriesPoint::BeforeTelling && point == "before") || (at == SeriesPoint::AfterTelling && point == "after")
                    || (at == SeriesPoint::BeforeEnd && point == "end")))
                std::raise(SIGKILL);
        });
        const std::shared_ptr<std::atomic<int>> written = watchSeriesWrittenAhead(point, killAt);
        if (point == "during") {
            // Just before the last move of the series before, once this one is written ahead.
            int last = 0;
            for (int number = 1; number < killAt; ++number)
                last += int(Mover::movesInSeries(number));
            Mover::Testing::setBeforeMove([=, moves = 0](const QString &) mutable {
                if (++moves != last)
                    return;
                QDeadlineTimer deadline(10000);
                while (*written < killAt && !deadline.hasExpired())
                    QThread::msleep(1);
                if (*written < killAt)
                    std::exit(3);
                std::raise(SIGKILL);
            });
        }
    } else if (argc > 4 && QByteArray(argv[4]).startsWith("folder:")) {
        const QList<QByteArray> parts = QByteArray(argv[4]).split(':');
        if (parts.size() != 3)
            return 2;
        const QByteArray point = parts.at(1);
        const int killAt = parts.at(2).toInt();
        auto folders = std::make_shared<int>(0);
        auto armed = std::make_shared<bool>(false);
        using Mover::Testing::FolderStep;
        Mover::Testing::setAtFolderCreation([=](FolderStep step, const QString &) {
            if (step == FolderStep::BeforeJournal)
                ++*folders;
            if (*folders != killAt)
                return;
            if ((step == FolderStep::BeforeJournal && point == "journal") || (step == FolderStep::BeforeMake && point == "make")
                || (step == FolderStep::BeforeConfirm && point == "confirm"))
                std::raise(SIGKILL);
            if (step == FolderStep::BeforeConfirm && point == "move")
                *armed = true;
        });
        Mover::Testing::setBeforeMove([armed](const QString &) {
            if (*armed)
                std::raise(SIGKILL);
        });
    } else if (argc > 4) {
        const int killAt = std::atoi(argv[4]);
        Mover::Testing::setBeforeMove([killAt, moves = 0](const QString &) mutable {
            if (++moves == killAt)
                std::raise(SIGKILL);
        });
        // "held": the journal's thread waits before its first sync until the kill (at most a minute).
        if (argc > 5 && QByteArray(argv[5]) == "held")
            JournalAhead::Testing::setCommitted([] { QThread::sleep(60); });
    }
    Defaults defaults(QString::fromLocal8Bit(argv[3]));
    SettingsStore settings(defaults);
    settings.setBaselinedFolderPaths({folder});
    const auto container = StoreContainer::open(QString::fromLocal8Bit(argv[2]));
    const auto cache = std::make_shared<SummaryCache>(container);
    Organiser organiser(settings, cache, std::make_shared<ActivityStore>(container), KeychainStore{}, AnthropicClient{});
    QTimer::singleShot(0, &app, [&] {
        if (undoing)
            undoLast(organiser, folder);
        else
            run(organiser, *cache, folder, argc > 4);
    });
    return app.exec();
}
