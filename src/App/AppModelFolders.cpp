// Adding, re-choosing and removing watched folders: the chooser, folders dropped or opened with
// the application, the overlap rules, the new-folder queue, and the turns the three operations
// take so that none of them acts on a list another one is changing.

#include "App/AppModel.h"

#include "Core/Bookmark.h"
#include "Core/FileActor.h"
#include "Platform/ContentTypes.h"
#include "Platform/FileSystem.h"
#include "Runtime/Counts.h"
#include "Runtime/Signals.h"
#include "Runtime/Text.h"

#include <QPointer>

namespace {

const QString cantWatchTitle = QStringLiteral("Can’t watch this folder");
const QString chooserPrompt = QStringLiteral("Watch This Folder");

Organiser::Confirmation removalQuestion(const QString &name)
{
    return {QStringLiteral("Stop watching “%1”?").arg(Text::isolated(name)),
            QStringLiteral("Nothing in the folder is moved or deleted. You can add it again later."),
            QStringLiteral("Stop Watching"), QStringLiteral("Cancel")};
}

// The folders the kernel and the system's services fill themselves: nothing in them is the
// person's, and some of their files never end when read. Removable drives mounted under
// /run/media/<user> are the person's own, though.
bool isSystemFolder(const QString &resolved)
{
    const QStringList parts = Path::components(resolved);
    if (parts.isEmpty())
        return false;
    static const QStringList kept{QStringLiteral("proc"), QStringLiteral("sys"), QStringLiteral("dev"), QStringLiteral("run")};
    if (!kept.contains(parts.first()))
        return false;
    const bool onRemovableDrive = parts.size() >= 4 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media");
    return !onRemovableDrive;
}

} // namespace

// Turns.

AppModel::FolderTurn::~FolderTurn()
{
    if (AppModel *model = m_model.data()) {
        model->m_folderTurnTaken = false;
        Q_EMIT model->folderTurnEnded();
    }
}

QCoro::Task<AppModel::FolderTurn> AppModel::takeFolderTurn()
{
    QPointer<AppModel> self(this);
    while (self && m_folderTurnTaken)
        co_await nextSignal(this, &AppModel::folderTurnEnded);
    if (!self)
        co_return FolderTurn();
    m_folderTurnTaken = true;
    co_return FolderTurn(this);
}

QCoro::Task<void> AppModel::untilRestored()
{
    QPointer<AppModel> self(this);
    while (self && m_didBootstrap && m_isRestoring)
        co_await nextSignal(this, &AppModel::isRestoringChanged);
}

// Folders opened with the application or dropped.

void AppModel::openFolders(const QStringList &paths)
{
    showMainWindow();
    addOpenedFolders(paths);
}

QCoro::Task<void> AppModel::addOpenedFolders(QStringList paths)
{
    QPointer<AppModel> self(this);
    auto sift = [paths] { return foldersAmong(paths); };
    const QStringList folders = co_await FileActor::shared().run(sift);
    if (!self || folders.isEmpty())
        co_return;
    co_await addFolders(folders);
}

bool AppModel::addDroppedItems(const QStringList &paths)
{
    const QStringList folders = foldersAmong(paths);
    if (folders.isEmpty())
        return false;
    addFolders(folders);
    return true;
}

QStringList AppModel::foldersAmong(const QStringList &paths)
{
    QStringList folders;
    for (const QString &path : paths) {
        // Nothing on disk can be named by it: it goes on to be refused with its reason.
        if (FileSystem::isPathTooLong(path)) {
            folders.append(path);
            continue;
        }
        // Taken as the chooser takes it: a link to a folder (a common way to keep Downloads
        // elsewhere) stands for that folder, which is what gets watched.
        const QString resolved = Path::resolvingSymlinks(Path::standardized(path));
        if (!FileSystem::isDirectory(resolved))
            continue;
        const QString name = Path::lastComponent(resolved);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && ContentTypes::isPackageExtension(name.mid(dot + 1).toLower()))
            continue;
        folders.append(path);
    }
    return folders;
}

QCoro::Task<void> AppModel::addFolders(QStringList paths)
{
    QPointer<AppModel> self(this);
    // One after another: each is checked against the folders added before it.
    for (const QString &path : paths) {
        co_await addFolder(path);
        if (!self)
            co_return;
    }
}

WatchedFolder *AppModel::folderAwaitingChoice() const
{
    // Ids of removed folders stay queued but are passed over.
    for (const QUuid &id : m_newFolderQueue)
        for (WatchedFolder *folder : m_folders)
            if (folder->id() == id)
                return folder;
    return nullptr;
}

void AppModel::answerNewFolder(WatchedFolder &folder, bool tidy)
{
    if (m_newFolderQueue.removeAll(folder.id()) > 0)
        Q_EMIT newFolderQueueChanged();
    if (!tidy)
        return;
    selectFolder(folder.id());
    folder.organiser().startReorganise();
}

// The chooser.

std::optional<QString> AppModel::fixturesPath()
{
    const QString path = qEnvironmentVariable("KELVORY_FIXTURES_PATH");
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QCoro::Task<std::optional<QString>> AppModel::pickFolder(QString prompt, std::optional<QString> startingAt)
{
    if (!startingAt)
        startingAt = fixturesPath();
    return m_windows.chooseFolder(std::move(prompt), std::move(startingAt));
}

// Overlaps.

std::optional<QString> AppModel::overlapProblem(const QString &path, const std::optional<QUuid> &ignoring) const
{
    // Before anything on disk is asked about it: no call can take such a path.
    if (FileSystem::isPathTooLong(path))
        return QStringLiteral("Its path is longer than this system allows (%1 bytes at most).")
            .arg(Counts::number(FileSystem::longestPath()));
    // Compared through their links: a folder reached through a link is still the same folder, and
    // two organisers must never file the same items.
    const QString candidate = Path::resolvingSymlinks(Path::standardized(path));
    // The root holds the system's own folders, which are never to be planned or moved.
    if (candidate == QLatin1String("/"))
        return QStringLiteral("It’s the root of the file system, where the system’s own folders are. Choose one of your own folders.");
    if (isSystemFolder(candidate))
        return QStringLiteral("It’s one of the folders the system keeps for itself, not one of your own. Choose one of your own folders.");
    for (WatchedFolder *folder : m_folders) {
        if (ignoring && folder->id() == *ignoring)
            continue;
        const std::optional<QString> url = folder->url();
        // A folder refused at start-up is never watched, so it is in no other folder's way.
        if (!url || folder->isRefused())
            continue;
        const QString watched = Path::resolvingSymlinks(Path::standardized(*url));
        const QString watchedName = Path::lastComponent(Path::standardized(*url));
        if (candidate == watched)
            return QStringLiteral("“%1” is already being watched.").arg(Text::isolated(Path::lastComponent(Path::standardized(path))));
        if (watched == QLatin1String("/") || candidate.startsWith(watched + QLatin1Char('/')))
            return QStringLiteral("It’s inside “%1”, which is already watched. Watched folders can’t overlap.").arg(Text::isolated(watchedName));
        if (watched.startsWith(candidate + QLatin1Char('/')))
            return QStringLiteral("It contains “%1”, which is already watched. Watched folders can’t overlap.").arg(Text::isolated(watchedName));
    }
    return std::nullopt;
}

// Adding.

QCoro::Task<void> AppModel::addFolder()
{
    QPointer<AppModel> self(this);
    std::optional<QString> start;
    if (WatchedFolder *folder = selectedFolder(); folder && folder->url())
        start = Path::parent(*folder->url());
    const std::optional<QString> chosen = co_await pickFolder(chooserPrompt, start);
    if (!self || !chosen)
        co_return;
    co_await addFolder(*chosen);
}

QCoro::Task<void> AppModel::addFolder(QString path)
{
    QPointer<AppModel> self(this);
    // Checked against every stored folder, not only against those restored so far.
    co_await untilRestored();
    if (!self)
        co_return;
    const FolderTurn turn = co_await takeFolderTurn();
    if (!self)
        co_return;
    if (const std::optional<QString> problem = overlapProblem(path, std::nullopt)) {
        showError(cantWatchTitle, *problem);
        co_return;
    }
    const QUuid id = QUuid::createUuid();
    QPointer<WatchedFolder> folder = makeFolder(id); // not listed until its access works
    const std::shared_ptr<AccessManager> access = folder->access();
    auto job = [access, path] { return access->activate(Bookmark::create(path), false); };
    std::optional<AccessManager::Activation> activation;
    std::exception_ptr failure;
    try {
        activation = co_await FileActor::shared().run(job);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        delete folder;
        co_return;
    }
    if (failure || !folder) {
        delete folder;
        if (failure)
            showError(cantWatchTitle, errorText(failure));
        co_return;
    }
    // Again, now that the folder is there: the list may have changed while it was activated.
    if (const std::optional<QString> problem = overlapProblem(activation->info.url, std::nullopt)) {
        delete folder;
        showError(cantWatchTitle, *problem);
        co_return;
    }
    saveBookmark(activation->bookmark, id);
    folder->setState(FolderState::active(activation->info));
    folder->setLastKnownURL(activation->info.url);
    appendFolder(folder);
    selectFolder(id);
    co_await folder->organiser().start(activation->info.url);
    if (!self || !folder || !isListed(folder))
        co_return;
    folder->organiser().describeExistingFoldersInBackground();
    m_newFolderQueue.append(id);
    Q_EMIT newFolderQueueChanged();
}

// What a folder's organiser does for its current place ends before the folder moves or goes. An
// apply or undo under way is awaited first (its journal must not be cut short); then the manual run
// is cancelled and watching stops, which ends the background folder notes; once the run has ended
// (so no plan of the old place can arrive afterwards) the waiting plan is dropped.
QCoro::Task<void> AppModel::stopFolderWork(QPointer<WatchedFolder> folder)
{
    QPointer<AppModel> self(this);
    if (!folder)
        co_return;
    // The folder owns its organiser: the organiser is gone exactly when the folder is.
    const QPointer<Organiser> organiser(&folder->organiser());
    while (self && organiser && organiser->isApplying())
        co_await nextSignal(organiser.data(), &Organiser::taskEnded);
    if (!self || !organiser)
        co_return;
    organiser->cancelManualRun();
    organiser->stop();
    while (self && organiser && organiser->isManualRunActive())
        co_await nextSignal(organiser.data(), &Organiser::taskEnded);
    if (!self || !organiser)
        co_return;
    organiser->setLatestPlan(std::nullopt);
    if (organiser->onPlanChanged)
        organiser->onPlanChanged();
}

// Re-choosing.

QCoro::Task<void> AppModel::changeSelectedFolder()
{
    QPointer<AppModel> self(this);
    QPointer<WatchedFolder> folder = selectedFolder();
    if (!folder) {
        co_await addFolder();
        co_return;
    }
    const std::optional<QString> chosen = co_await pickFolder(chooserPrompt, folder->url());
    if (!self || !chosen)
        co_return;
    // A folder still being restored would race its restore for its access and its state.
    co_await untilRestored();
    if (!self)
        co_return;
    const FolderTurn turn = co_await takeFolderTurn();
    if (!self || !folder || !isListed(folder))
        co_return;
    if (const std::optional<QString> problem = overlapProblem(*chosen, folder->id())) {
        showError(cantWatchTitle, *problem);
        co_return;
    }
    co_await stopFolderWork(folder);
    if (!self || !folder)
        co_return;

    const std::shared_ptr<AccessManager> access = folder->access();
    const QString path = *chosen;
    auto job = [access, path] { return access->activate(Bookmark::create(path), false); };
    std::optional<AccessManager::Activation> activation;
    std::exception_ptr failure;
    try {
        activation = co_await FileActor::shared().run(job);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !folder)
        co_return;
    if (failure) {
        showError(cantWatchTitle, errorText(failure));
        // Back to watching the old place, from what is stored for it.
        const QUuid id = folder->id();
        const QList<SettingsStore::StoredFolder> stored = m_settings.watchedFolders();
        const auto entry = std::find_if(stored.begin(), stored.end(),
                                        [id](const SettingsStore::StoredFolder &candidate) { return candidate.id == id; });
        if (entry != stored.end())
            co_await activate(folder, entry->bookmark);
        co_return;
    }
    saveBookmark(activation->bookmark, folder->id());
    folder->setState(FolderState::active(activation->info));
    folder->setLastKnownURL(activation->info.url);
    co_await folder->organiser().start(activation->info.url);
}

// Removing.

QCoro::Task<void> AppModel::removeFolder(WatchedFolder *target)
{
    QPointer<AppModel> self(this);
    QPointer<WatchedFolder> folder(target);
    if (!folder || !isListed(folder))
        co_return;
    const bool confirmed = co_await m_windows.confirm(removalQuestion(folder->displayName()));
    if (!self || !confirmed)
        co_return;
    const FolderTurn turn = co_await takeFolderTurn();
    if (!self || !folder || !isListed(folder))
        co_return;
    co_await stopFolderWork(folder);
    if (!self || !folder)
        co_return;
    const std::shared_ptr<AccessManager> access = folder->access();
    auto job = [access] { access->stopAccess(); };
    co_await FileActor::shared().run(job);
    if (!self || !folder)
        co_return;

    const QUuid id = folder->id();
    QList<SettingsStore::StoredFolder> stored = m_settings.watchedFolders();
    stored.removeIf([&](const SettingsStore::StoredFolder &entry) { return entry.id == id; });
    m_settings.setWatchedFolders(stored);
    m_folders.removeAll(folder.data());
    Q_EMIT foldersChanged();
    m_presentedPlanIDs.remove(id);
    const bool selectionListed = m_selectedFolderID && std::any_of(m_folders.begin(), m_folders.end(), [&](WatchedFolder *listed) {
        return listed->id() == *m_selectedFolderID;
    });
    if (!selectionListed)
        setSelectedFolderID(m_folders.isEmpty() ? std::nullopt : std::optional<QUuid>(m_folders.first()->id()));
    updateBadge();
    // Views may still hold it for the rest of this turn of the event loop.
    folder->deleteLater();
}
