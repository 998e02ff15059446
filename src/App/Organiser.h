#pragma once

#include "AI/AnthropicClient.h"
#include "App/PassSchedule.h"
#include "App/RetrySchedule.h"
#include "Core/KeychainStore.h"
#include "Core/Notifier.h"
#include "Core/SettingsStore.h"
#include "Extract/ContentExtractor.h"
#include "Move/MoverTypes.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"
#include "Plan/PlanTypes.h"
#include "Plan/Reorganiser.h"
#include "Plan/Restructurer.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Log.h"
#include "Watch/FolderNode.h"
#include "Watch/FolderWatcher.h"
#include "Watch/ScannedItem.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The engine of one watched folder (and, with no folder, the idle stand-in while none is watched).
// It watches the folder, turns changes into debounced passes that scan, settle and summarise new
// items, plans them with the model in batches, validates the answers, and files at once or holds
// the plan for review. It applies reviewed plans, journals every change, undoes runs, keeps folder
// notes written, and runs Organise and Restructure on request.
//
// Lives on the main thread. Its observed state is what the views and menus show; every property
// signals only when its value really changes. Work on files and stores is awaited on their actors;
// between awaits other main-thread work runs, so every coroutine checks that the organiser still
// exists after each await.
class Organiser : public QObject
{
    Q_OBJECT
public:
    // What the organiser is doing; two phases are equal when they are the same case with equal payloads.
    struct Phase
    {
        enum class Kind { Settling, Summarising, Describing, PlanningBatch, Retrying, Failed, Idle, Scanning, Planning, Moving, Undoing };
        Kind kind = Kind::Idle;
        QDateTime until;  // settling
        int done = 0;     // summarising
        int total = 0;    // summarising, planningBatch
        int current = 0;  // describing, planningBatch
        QString text;     // retrying, failed

        static Phase settling(const QDateTime &until) { return {Kind::Settling, until, 0, 0, 0, {}}; }
        static Phase summarising(int done, int total) { return {Kind::Summarising, {}, done, total, 0, {}}; }
        static Phase describing(int current) { return {Kind::Describing, {}, 0, 0, current, {}}; }
        static Phase planningBatch(int current, int total) { return {Kind::PlanningBatch, {}, 0, total, current, {}}; }
        static Phase retrying(const QString &text) { return {Kind::Retrying, {}, 0, 0, 0, text}; }
        static Phase failed(const QString &text) { return {Kind::Failed, {}, 0, 0, 0, text}; }
        static Phase idle() { return {}; }
        static Phase scanning() { return {Kind::Scanning, {}, 0, 0, 0, {}}; }
        static Phase planning() { return {Kind::Planning, {}, 0, 0, 0, {}}; }
        static Phase moving() { return {Kind::Moving, {}, 0, 0, 0, {}}; }
        static Phase undoing() { return {Kind::Undoing, {}, 0, 0, 0, {}}; }
        bool is(Kind k) const { return kind == k; }
        bool operator==(const Phase &) const = default;
    };

    // An item held back because it has not settled.
    struct Waiting
    {
        QString name;
        QString reason; // "download in progress", "locked", "still being written", "still growing"
        bool operator==(const Waiting &) const = default;
    };

    // A top-level folder offered for keeping in a Restructure.
    struct TopFolder
    {
        QString name;
        int itemCount = 0;
        bool isShared = false; // always false: Linux folders carry no shared-cloud flag
        bool operator==(const TopFolder &) const = default;
    };
    struct Inventory
    {
        std::vector<TopFolder> folders;
        int looseCount = 0;
        bool operator==(const Inventory &) const = default;
    };

    // What planning reported back to its pass.
    struct PassResult
    {
        enum class Kind { AwaitingReview, Filed };
        Kind kind = Kind::AwaitingReview;
        int count = 0;   // awaiting review: items planned
        int moved = 0;   // filed: moves of the journalled run
        int skipped = 0; // filed: skips the apply left
        bool operator==(const PassResult &) const = default;
    };

    // The items of the folder the model could not plan, which stay where they are until they
    // change; `reason` is what the service said about the most recent one (one bounded line).
    struct Refusals
    {
        int count = 0;
        QString reason;
        bool operator==(const Refusals &) const = default;
    };

    // A question put to the person before a large run; the answer is true to go on.
    struct Confirmation
    {
        QString message;
        QString informativeText;
        QString confirmButton;
        QString cancelButton = QStringLiteral("Cancel");
        bool operator==(const Confirmation &) const = default;
    };
    using Confirm = std::function<QCoro::Task<bool>(Confirmation)>;

    // Time as the engine sees it. Tests shorten the engine's second and set the clock.
    struct Clock
    {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        std::chrono::milliseconds second{1000};
        std::chrono::milliseconds watcherLatency = FolderWatcher::defaultLatency;
    };

    Q_PROPERTY(Organiser::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(std::vector<Organiser::Waiting> waiting READ waiting NOTIFY waitingChanged)
    Q_PROPERTY(std::vector<ItemSnapshot> recent READ recent NOTIFY recentChanged)
    Q_PROPERTY(std::optional<ValidatedPlan> latestPlan READ latestPlan WRITE setLatestPlan NOTIFY latestPlanChanged)
    Q_PROPERTY(std::optional<QString> lastRunMessage READ lastRunMessage NOTIFY lastRunMessageChanged)
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY isWatchingChanged)
    Q_PROPERTY(std::optional<RunSnapshot> lastRun READ lastRun NOTIFY lastRunChanged)
    Q_PROPERTY(int activityVersion READ activityVersion NOTIFY activityVersionChanged)
    Q_PROPERTY(std::vector<Mover::Skip> lastSkips READ lastSkips NOTIFY lastSkipsChanged)
    Q_PROPERTY(int filedToday READ filedToday NOTIFY filedTodayChanged)
    Q_PROPERTY(std::optional<int> itemCount READ itemCount NOTIFY itemCountChanged)
    Q_PROPERTY(bool isManualRunActive READ isManualRunActive NOTIFY manualRunActiveChanged)
    Q_PROPERTY(Organiser::Refusals refusals READ refusals NOTIFY refusalsChanged)

    Organiser(SettingsStore &settings, std::shared_ptr<SummaryCache> cache, std::shared_ptr<ActivityStore> activity,
              KeychainStore keychain, AnthropicClient client, QObject *parent = nullptr);
    ~Organiser() override;

    // Set by the application model for a watched folder; the idle organiser has none of them.
    QPointer<Notifier> notifier;
    std::optional<QUuid> folderID;
    std::function<void()> onPlanChanged;
    // Asked before an Organise or Restructure run of more than 200 items. Unset: declined.
    Confirm confirm;
    Clock clock;

    // Observed state.
    Phase phase() const { return m_phase; }
    const std::vector<Waiting> &waiting() const { return m_waiting; }
    const std::vector<ItemSnapshot> &recent() const { return m_recent; }
    const std::optional<ValidatedPlan> &latestPlan() const { return m_latestPlan; }
    // The plan preview's Discard and the application model clear the waiting plan.
    void setLatestPlan(const std::optional<ValidatedPlan> &plan);
    const std::optional<QString> &lastRunMessage() const { return m_lastRunMessage; }
    bool isWatching() const { return m_isWatching; }
    const std::optional<RunSnapshot> &lastRun() const { return m_lastRun; }
    int activityVersion() const { return m_activityVersion; }
    const std::vector<Mover::Skip> &lastSkips() const { return m_lastSkips; }
    int filedToday() const { return m_filedToday; }
    std::optional<int> itemCount() const { return m_itemCount; }
    bool isManualRunActive() const { return m_manualRun.has_value(); }
    const Refusals &refusals() const { return m_refusals; }

    // The journal this organiser writes and reads (the activity log lists it).
    const std::shared_ptr<ActivityStore> &activity() const { return m_activity; }

    // The watched folder while watching; empty otherwise.
    QString folder() const { return m_folder.value_or(QString()); }
    // The folder's item cache, which also keeps its notes; the folder views read pins and notes here.
    const std::shared_ptr<SummaryCache> &cache() const { return m_cache; }
    bool isApplying() const { return m_isApplying; }

    // "Planning…" while a run reads, describes or plans; otherwise none.
    std::optional<QString> planningStatus() const;
    bool isPaused() const;
    void setPaused(bool paused);
    // The estimated fraction done of the current run at `at`, or none when there is nothing to estimate.
    std::optional<double> progress(const QDateTime &at) const;
    // The estimate itself: a run summarises (3 units an item), then describes folders and plans
    // (40 units a model call, of which the elapsed time credits at most 36).
    struct RunShape
    {
        int summaries = 0;
        int calls = 1;
        int extraCalls = 0;
        bool manualRun = false;
    };
    static std::optional<double> estimate(const Phase &phase, const RunShape &run, double secondsInPhase);

    // Watching.
    QCoro::Task<void> start(QString folder);
    void stop();
    QCoro::Task<void> setPinned(QString path, bool pinned);
    // Unpins the item by its key, wherever it is now: a pinned item renamed outside Kelvory keeps
    // its key but not its recorded path. It is left alone afterwards.
    QCoro::Task<void> unpin(ItemSnapshot item);
    // The folder's pins, each under its path and name now. The pin of an item that is no longer at
    // the folder's top level is dropped. May fail with StoreError, or with CancelledError when the
    // folder is chosen again meanwhile.
    QCoro::Task<std::vector<ItemSnapshot>> pinnedItems();
    // Relative paths of the folder's subfolders, two levels at most, each before its own.
    QCoro::Task<QStringList> currentFolders();

    // Scheduling: a pass after `delay` engine seconds, replacing one scheduled before; while a
    // retry holds the passes back, the request joins the retry's pass (PassSchedule).
    void scheduleRun(double delaySeconds);

    // Folder notes of a newly added folder, written quietly in the background.
    void describeExistingFoldersInBackground();

    // Carries out the ticked part of a plan and journals it as one run.
    QCoro::Task<std::optional<RunSnapshot>> apply(ValidatedPlan plan, QSet<QString> selectedMoves,
                                                  QSet<QString> selectedChanges, ActivityMode mode);

    // Undo.
    QCoro::Task<void> undo(QUuid runID);
    QCoro::Task<void> undoEntry(QUuid entryID);
    // Whether the run belongs to this folder: one of its changes lies inside it. False when the
    // journal cannot be read.
    QCoro::Task<bool> owns(QUuid runID);
    // Those of `runIDs` that belong to this folder, however old (as owns()): the runs of a list
    // whose Undo buttons it offers. Empty when the journal cannot be read.
    QCoro::Task<QSet<QUuid>> ownedAmong(std::vector<QUuid> runIDs);

    // Manual runs and Plan Again.
    void startReorganise();
    void startRestructure(QSet<QString> keep);
    void cancelManualRun();
    QCoro::Task<void> replan();
    QCoro::Task<Inventory> restructureInventory();

    // Resolves when every task of this organiser has ended (shutdown and tests).
    QCoro::Task<void> whenIdle();
    bool hasTasksInFlight() const;

    // A failure worth trying again later: a temporary Messages API error, a store another program
    // holds locked beyond the busy wait, or a full disk.
    static bool isTemporaryFailure(const std::exception_ptr &failure);
    // Engine seconds before a start that met such a failure is tried again, after `attempts` tries.
    static int startRetryDelay(int attempts);

    // The wording of the engine's one-line results and questions.
    static std::optional<QString> runMessage(int summarised, const std::optional<PassResult> &result,
                                             const std::optional<QString> &current, const QDateTime &now);
    static QString applyMessage(ActivityMode mode, int moved, int skipped, const QDateTime &now);
    static QString undoMessage(int restored, int skipped, const QDateTime &now);
    static QString timeOfDay(const QDateTime &now);
    static Confirmation largeReorganiseConfirmation(int itemCount);
    static Confirmation largeRestructureConfirmation(int itemCount);
    // What a summary log line may show: never the excerpt or recognised text of a user's document.
    static QString summaryLogText(const ExtractedContent &content);

    // How many passes an item refused only for a destination still arriving waits for it; the
    // next such refusal stands.
    static constexpr int deferralLimit = 2;

Q_SIGNALS:
    void phaseChanged();
    void waitingChanged();
    void recentChanged();
    void latestPlanChanged();
    void lastRunMessageChanged();
    void isWatchingChanged();
    void lastRunChanged();
    void activityVersionChanged();
    void lastSkipsChanged();
    void filedTodayChanged();
    void itemCountChanged();
    void manualRunActiveChanged();
    void refusalsChanged();
    // A pass ended (tests and benchmarks wait for it).
    void passFinished();
    // Internal: wakes coroutines waiting for a task of this organiser to end.
    void taskEnded();

private:
    struct ManualRun
    {
        CancellationToken token;
    };
    class JournalRun;
    friend class OrganiserTask;
    // An undo asked for while an apply or another undo ran: a whole run, or one entry.
    struct QueuedUndo
    {
        std::optional<QUuid> runID;
        std::optional<QUuid> entryID;
    };

    void setPhase(const Phase &phase);
    void setWaiting(std::vector<Waiting> waiting);
    void setRecent(std::vector<ItemSnapshot> recent);
    void setLastRunMessage(const std::optional<QString> &message);
    void setIsWatching(bool watching);
    void setLastRun(const std::optional<RunSnapshot> &run);
    void bumpActivityVersion();
    void setLastSkips(std::vector<Mover::Skip> skips);
    void setFiledToday(int count);
    void setItemCount(std::optional<int> count);
    void setRefusals(const Refusals &refusals);
    QDateTime now() const { return clock.now(); }
    std::chrono::milliseconds seconds(double count) const;
    bool hasPendingSignalMute() const;

    // Watching.
    void watcherSignalled();
    QCoro::Task<void> refreshFiledToday();
    // Reads the folder's 30 most recently read items into `recent`; throws the store's failure.
    QCoro::Task<void> reloadRecent();
    QCoro::Task<void> recordBaseline(QString folder);
    // What an apply or undo cut short (killed, or stopped by a failure) left in the journal, settled
    // at the start, as such a run fails, and (when that failed too) before the next pass. Returns
    // the last undoable run as it is afterwards.
    QCoro::Task<std::optional<RunSnapshot>> settleInterruptedRuns(QString folder);
    QCoro::Task<void> settleMovesWrittenAhead(QString folder);
    QCoro::Task<void> settleInterruptedUndo(QString folder);
    QCoro::Task<void> settleUndoneFolders(QString folder);
    // Whether it changed the journal.
    QCoro::Task<bool> settleInterruptedApply(QString folder, std::optional<RunSnapshot> last);
    QCoro::Task<void> rememberRemadeFolders(std::vector<Mover::RemadeFolder> remade);

    // Scheduling (PassSchedule decides when; these show it and start the pass).
    // A person asked (start, resume): no retry holds the pass back.
    void scheduleAskedRun(double delaySeconds);
    void showSettling(const std::optional<QDateTime> &until);
    void startPass();
    QCoro::Task<void> passTask();
    void finishManualRun();
    void serveDeferredRequests();
    QCoro::Task<void> serveChange();

    // The pass and planning.
    QCoro::Task<void> runPass();
    QCoro::Task<ExtractedContent> summarise(ScannedItem item);
    // `present`: the keys of `items`. Both are the pass's own and outlive the call.
    QCoro::Task<std::optional<PassResult>> planIfNeeded(const std::vector<ScannedItem> &items,
                                                        const QSet<QString> &present, QString folder);
    struct Batches
    {
        ValidatedPlan plan;
        QSet<QString> leftOut;  // items the model refused, set aside
        QSet<QString> deferred; // refused only for a folder that is itself an item of this pass
    };
    QCoro::Task<Batches> planBatches(std::vector<ItemSnapshot> ready, std::vector<ScannedItem> items, QString folder,
                                     QString apiKey, KeySet known);
    // How many of the `present` items are refused, and why the newest was.
    static Refusals refusalsAmong(const QHash<QString, SummaryCache::Refusal> &refusals, const QSet<QString> &present);

    // Folder notes and the plan log.
    QCoro::Task<QHash<QString, QString>> describeFolders(QStringList paths, QString folder, QString apiKey,
                                                         bool quietly, CancellationToken cancellation = {});
    QCoro::Task<void> backgroundDescribe(QString folder, CancellationToken token);
    QCoro::Task<void> setNoteIfMissing(QString path, QString text);
    // Sets planned items back to summarised and asks for a pass, which plans them anew.
    QCoro::Task<void> offerAgain(QSet<QString> keys);
    // The items a plan under review still held, once it went away undecided.
    QCoro::Task<void> releaseHeld(QSet<QString> keys);
    void logPlan(const ValidatedPlan &plan) const;

    // Applying and undoing.
    void closeApply(const Phase &operationPhase);
    QCoro::Task<void> performUndo(std::vector<Mover::UndoStep> steps, std::optional<QUuid> undoing);
    QCoro::Task<void> runQueuedUndos();

    // Manual runs.
    void startManualRun(bool isRestructure, QSet<QString> keep);
    QCoro::Task<void> manualRunTask(bool isRestructure, QSet<QString> keep, CancellationToken token);
    QCoro::Task<void> reorganise(CancellationToken token);
    QCoro::Task<void> restructure(QSet<QString> keep, CancellationToken token);
    QCoro::Task<void> runWholeFolder(bool isRestructure, QSet<QString> keep, CancellationToken token);
    void endManualRunWithError(std::exception_ptr failure, bool isRestructure);
    QCoro::Task<std::optional<QString>> readAPIKey();

    // The two halves of each whole-folder run, its happy ending and its large-run questions
    // (OrganiserRuns.cpp). The input records are defined there; none means the person declined.
    struct OrganiseInput;
    struct RestructureInput;
    QCoro::Task<std::optional<OrganiseInput>> organiseInput(QString folder, QString apiKey, CancellationToken token);
    QCoro::Task<ValidatedPlan> organiseBatches(OrganiseInput input, QString folder, QString apiKey,
                                               CancellationToken token);
    QCoro::Task<std::optional<RestructureInput>> restructureInput(QSet<QString> keep, QString folder, QString apiKey,
                                                                  CancellationToken token);
    QCoro::Task<ValidatedPlan> restructureBatches(RestructureInput input, QString folder, QString apiKey,
                                                  CancellationToken token);
    void endManualRunWithPlan(ValidatedPlan plan, bool isRestructure);
    QCoro::Task<bool> confirmLargeReorganise(int itemCount);
    QCoro::Task<bool> confirmLargeRestructure(int itemCount);

    SettingsStore &m_settings;
    std::shared_ptr<SummaryCache> m_cache;
    std::shared_ptr<ActivityStore> m_activity;
    KeychainStore m_keychain;
    AnthropicClient m_client;
    ContentExtractor m_extractor;
    Logger m_log{QStringLiteral("pipeline")};

    Phase m_phase;
    QDateTime m_phaseStartedAt;
    int m_runSummaries = 0;
    int m_runCalls = 1;
    int m_runExtraCalls = 0;
    std::vector<Waiting> m_waiting;
    std::vector<ItemSnapshot> m_recent;
    std::optional<ValidatedPlan> m_latestPlan;
    std::optional<QString> m_lastRunMessage;
    bool m_isWatching = false;
    std::optional<RunSnapshot> m_lastRun;
    int m_activityVersion = 0;
    std::vector<Mover::Skip> m_lastSkips;
    int m_filedToday = 0;
    std::optional<int> m_itemCount;

    std::optional<QString> m_folder;
    std::unique_ptr<FolderWatcher> m_watcher;
    // When the next pass comes: the pending one, the one in flight, a request remembered, a
    // retry's hold, a refused item's question.
    PassSchedule m_schedule{[this] { startPass(); }};
    // A watcher signal was ignored while an apply or undo ran or was muted afterwards.
    bool m_signalMuted = false;
    QTimer m_muteEnd;           // serves a muted signal once the mute is over
    QHash<QString, std::int64_t> m_previousSizes;
    QDateTime m_ignoreEventsUntil; // invalid: the distant past
    bool m_isApplying = false;
    // An apply or undo failed and so did settling its journal: settled before the next pass.
    bool m_settleDue = false;
    int m_filedTodayRequests = 0;
    bool m_backgroundDescribing = false;
    // Ends the background descriptions when watching stops: notes of a folder no longer watched
    // would be filed under the next folder's paths.
    CancellationToken m_backgroundDescribe;
    std::optional<ManualRun> m_manualRun;
    QSet<QString> m_restructureKeep;
    // Undos asked for while an apply or another undo ran: run when it ends.
    std::vector<QueuedUndo> m_queuedUndos;
    Refusals m_refusals;
    // A start that met a passing failure is tried again, less often the longer it lasts.
    RetrySchedule m_startRetry{RetrySchedule::Spacing::Growing};
    // Why the last apply stopped, when it did (a pass that filed at once looks at it).
    std::exception_ptr m_applyFailure;
    // Items refused only for a destination still on its way to being known, with how often.
    QHash<QString, int> m_deferrals;
    int m_tasksInFlight = 0;
    // The items marked planned for the plan of new items held for review.
    QSet<QString> m_heldPlanItems;
    // The items of a plan of new items that an Organise or Restructure plan replaced: they stay
    // planned while that plan waits (it shows them too) and are offered again once it is gone.
    QSet<QString> m_itemsToOfferAgain;
    // Counts the watches: every stop() begins a new one (OrganiserTask::current).
    std::uint64_t m_watch = 0;
};

Q_DECLARE_METATYPE(Organiser::Phase)
Q_DECLARE_METATYPE(Organiser::Refusals)
