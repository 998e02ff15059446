// Plan presentation: the taskbar badge, bringing a new plan forward, and the notifier's answers.

#include "App/AppModel.h"

#include "Persistence/ActivityStore.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace {

// Whether a plan holds anything for the user to review: a move or a folder change.
bool hasSomethingToReview(const std::optional<ValidatedPlan> &plan)
{
    return plan && (!plan->accepted.empty() || !plan->folderChanges.empty());
}

// Whether the plan window has something to show for the plan. A plan of new items with nothing to
// review opens no window; the plan of an Organise or Restructure the person started is the answer
// they are waiting for, so what could not be moved and what stays where it is count too.
bool isWorthPresenting(const std::optional<ValidatedPlan> &plan)
{
    if (hasSomethingToReview(plan))
        return true;
    if (!plan || plan->mode == ValidatedPlan::Mode::Incremental)
        return false;
    return !plan->rejected.empty() || !plan->leftInPlace.empty() || !plan->newFolders.empty();
}

} // namespace

void AppModel::updateBadge()
{
    int count = 0;
    for (WatchedFolder *folder : std::as_const(m_folders)) {
        if (const std::optional<ValidatedPlan> &plan = folder->organiser().latestPlan())
            count += int(plan->accepted.size() + plan->folderChanges.size());
    }
    if (count == m_badgeCount)
        return;
    m_badgeCount = count;
    m_launcherEntry.setCount(count);
    Q_EMIT badgeCountChanged();
}

void AppModel::presentNewPlan(WatchedFolder &folder)
{
    const std::optional<ValidatedPlan> &plan = folder.organiser().latestPlan();
    if (!isWorthPresenting(plan))
        return;
    const auto presented = m_presentedPlanIDs.constFind(folder.id());
    if (presented != m_presentedPlanIDs.constEnd() && *presented == plan->id)
        return;
    // The plan the user may be looking at stays in front; this one is presented at its next change.
    WatchedFolder *selected = selectedFolder();
    if (m_selectionHeld && selected != &folder) {
        if (!m_heldPresentations.contains(folder.id()))
            m_heldPresentations.append(folder.id());
        return;
    }
    if (selected && selected->id() != folder.id() && isWorthPresenting(selected->organiser().latestPlan()))
        return;

    m_presentedPlanIDs.insert(folder.id(), plan->id);
    setSelectedFolderID(folder.id());
    const bool wasActive = m_windows.isApplicationActive();
    if (m_openPlanWindow)
        m_openPlanWindow();
    bringPlanWindowForward(!wasActive, 20);
}

void AppModel::bringPlanWindowForward(bool floating, int attempts)
{
    if (m_windows.bringForward(QStringLiteral("plan"), floating))
        return;
    // The window may not be made yet: look again every 0.1 s, about two seconds in all.
    if (attempts >= 1) {
        QTimer::singleShot(std::chrono::milliseconds(100), this,
                           [this, floating, attempts] { bringPlanWindowForward(floating, attempts - 1); });
    }
}

namespace {

// The organisers of the folders being watched, the only ones that can undo.
QList<QPointer<Organiser>> watchingOrganisers(const QList<WatchedFolder *> &folders)
{
    QList<QPointer<Organiser>> watching;
    for (WatchedFolder *folder : folders) {
        if (folder->organiser().isWatching())
            watching.append(&folder->organiser());
    }
    return watching;
}

} // namespace

QCoro::Task<QPointer<Organiser>> AppModel::owner(QUuid runID)
{
    for (const QPointer<Organiser> &candidate : watchingOrganisers(m_folders)) {
        Organiser *organiser = candidate.data();
        if (!organiser)
            continue;
        const bool owns = co_await organiser->owns(runID);
        // Still there, and still watching, once the journal has answered: a folder stopped
        // meanwhile cannot undo.
        organiser = candidate.data();
        if (!owns || !organiser || !organiser->isWatching())
            continue;
        co_return candidate;
    }
    co_return QPointer<Organiser>();
}

QCoro::Task<QSet<QUuid>> AppModel::ownedAmong(std::vector<QUuid> runIDs)
{
    QSet<QUuid> owned;
    for (const QPointer<Organiser> &candidate : watchingOrganisers(m_folders)) {
        if (candidate)
            owned.unite(co_await candidate->ownedAmong(runIDs));
    }
    co_return owned;
}

QCoro::Task<void> AppModel::undoFromNotification(QUuid runID)
{
    QPointer<AppModel> self(this);
    const QPointer<Organiser> organiser = co_await owner(runID);
    if (!self)
        co_return;
    if (organiser) {
        // An apply or undo under way there queues this one behind it.
        co_await organiser->undo(runID);
        co_return;
    }
    showError(QStringLiteral("Couldn’t undo these moves"), co_await whyNoOwner(runID));
}

QCoro::Task<QString> AppModel::whyNoOwner(QUuid runID)
{
    QPointer<AppModel> self(this);
    // The idle organiser's journal is not narrowed to a folder: it finds the run wherever it is.
    const std::shared_ptr<ActivityStore> journal = m_idleOrganiser->activity();
    std::optional<RunSnapshot> run;
    try {
        run = co_await journal->run(runID);
    } catch (...) {
        co_return QStringLiteral("Kelvory couldn’t read its activity log, so it can’t put them back from here.");
    }
    if (!run)
        co_return QStringLiteral("They’re no longer in the activity log, which keeps moves for 90 days, so Kelvory "
                                 "can’t put them back.");
    if (self) {
        // A listed folder that holds the run but cannot be reached now: it may come back.
        for (WatchedFolder *folder : std::as_const(m_folders)) {
            const std::optional<QString> url = folder->url();
            if (!url || folder->organiser().isWatching())
                continue;
            const bool inside = std::any_of(run->entries.begin(), run->entries.end(), [&](const EntrySnapshot &entry) {
                return Path::isStrictlyInside(entry.change.sourcePath, *url) || Path::isStrictlyInside(entry.change.destinationPath, *url);
            });
            if (inside)
                co_return QStringLiteral("Kelvory can’t reach “%1” at the moment, so it can’t put them back. Choose the "
                                         "folder again, then undo from the Activity Log.")
                    .arg(Text::isolated(folder->displayName()));
        }
    }
    co_return QStringLiteral("Kelvory isn’t watching the folder they were filed in any more, so it can’t put them "
                             "back from here.");
}

void AppModel::openPlanFromNotification(const std::optional<QString> &folder, const QString &activationToken)
{
    if (m_selectionHeld) {
        m_heldPlanRequest = PlanRequest{folder, activationToken};
        return;
    }
    if (folder) {
        for (WatchedFolder *candidate : std::as_const(m_folders)) {
            const std::optional<QString> url = candidate->url();
            if (url && *url == *folder) {
                setSelectedFolderID(candidate->id());
                break;
            }
        }
    }
    if (m_openPlanWindow)
        m_openPlanWindow();
    // The person asked for it, as with "Review Plan…": unlike a plan arriving, the window takes the
    // keyboard. The notification is posted only while Kelvory is not the active application, so
    // the window is activated whatever Kelvory's own windows are doing, on the server's token (the
    // same form a launcher's takes: an xdg-activation token or an X11 startup id; one that no
    // server would send is dropped).
    const ActivationToken token = ActivationToken::fromPlatformData(
        {{QStringLiteral("activation-token"), activationToken}, {QStringLiteral("desktop-startup-id"), activationToken}});
    if (m_windows.raiseShown(QStringLiteral("plan")))
        m_windows.activateOnToken(QStringLiteral("plan"), token);
}

void AppModel::selectFolder(QUuid id)
{
    if (m_selectionHeld)
        m_heldSelection = id;
    else
        setSelectedFolderID(id);
}

void AppModel::holdSelection(bool held)
{
    if (held == m_selectionHeld)
        return;
    m_selectionHeld = held;
    if (held)
        return;
    if (const std::optional<QUuid> id = std::exchange(m_heldSelection, std::nullopt))
        setSelectedFolderID(*id);
    const QList<QUuid> presentations = std::exchange(m_heldPresentations, {});
    for (const QUuid &id : presentations) {
        // Each is looked at afresh: the folder may have gone, or its plan changed or been applied;
        // one that finds the selection held again waits once more.
        for (WatchedFolder *folder : std::as_const(m_folders)) {
            if (folder->id() == id)
                presentNewPlan(*folder);
        }
    }
    if (const std::optional<PlanRequest> request = std::exchange(m_heldPlanRequest, std::nullopt))
        openPlanFromNotification(request->folder, request->activationToken);
}
