#include "App/AppModel.h"

#include "Core/FileActor.h"
#include "Core/LoginItem.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/SummaryCache.h"
#include "Platform/FileSystem.h"
#include "Runtime/Log.h"
#include "Runtime/SerialExecutor.h"
#include "Runtime/Text.h"

#include <QPointer>

#include <utility>

namespace {

QCoro::Task<bool> declined()
{
    co_return false;
}

const Logger folderLog{QStringLiteral("folders")};

} // namespace

AppModel::AppModel(SettingsStore &settings, KeychainStore keychain, AnthropicClient client, WindowRegistry &windows,
                   QObject *parent)
    : QObject(parent), m_settings(settings), m_keychain(std::move(keychain)), m_client(std::move(client)),
      m_windows(windows)
{
    m_launchAtLogin = LoginItem::status() == LoginItem::Status::Enabled;
    try {
        m_container = SummaryCache::makeContainer(false);
    } catch (const std::exception &) {
        m_storeFailure = errorText(std::current_exception());
        m_container = SummaryCache::makeContainer(true);
    }
    // With a journal that ends with this run, filing at once would move items that could not be
    // undone after a restart, and with no baseline every existing item would look new. That holds
    // as much for a store file the integrity check finds damaged after start-up as for one that
    // cannot be opened at all; a pass decides only after its first store read, which waits for
    // the check.
    m_settings.holdEveryPlanWhile([store = std::weak_ptr<const StoreContainer>(m_container)] {
        const std::shared_ptr<const StoreContainer> container = store.lock();
        return container && container->isInMemorySoFar();
    });
    m_idleOrganiser = std::make_unique<Organiser>(m_settings, std::make_shared<SummaryCache>(m_container),
                                                  std::make_shared<ActivityStore>(m_container), m_keychain, m_client);

    QPointer<AppModel> model(this);
    m_notifier.onUndoRun = [model](const QUuid &run) {
        if (model)
            model->undoFromNotification(run);
    };
    m_notifier.onOpenPlan = [model](const std::optional<QString> &folder, const QString &activationToken) {
        if (model)
            model->openPlanFromNotification(folder, activationToken);
    };
    m_notifier.isApplicationActive = [model] {
        const AppModel *self = model.data();
        return self && self->m_windows.isApplicationActive();
    };
    // Said on the window the change was made in, once the control that made it is done; a write
    // that succeeded meanwhile has saved the change after all.
    connect(&m_settings, &SettingsStore::savingFailed, this, [this] {
        if (std::exchange(m_settingsAlertQueued, true))
            return;
        QMetaObject::invokeMethod(this, &AppModel::tellSettingsNotSaved, Qt::QueuedConnection);
    });
}

void AppModel::tellSettingsNotSaved()
{
    m_settingsAlertQueued = false;
    if (m_settings.lastChangeSaved())
        return;
    showError(QStringLiteral("Couldn’t save your settings"),
              QStringLiteral("Your change applies until Kelvory quits, but it couldn’t be written to disk: %1. The settings "
                             "saved before are kept. Kelvory tries again with your next change.")
                  .arg(Text::boundedLine(m_settings.saveError())));
}

AppModel::~AppModel()
{
    // Organisers go before the stores, the notifier and the idle organiser they were made with.
    for (WatchedFolder *folder : std::as_const(m_folders)) {
        folder->organiser().stop();
        delete folder;
    }
    m_folders.clear();
    // A store task the quit left waiting for an answer never resumes, and keeps its store, and
    // so the container, alive to the end of the process: the store is closed here all the same,
    // so that no write-ahead log is left beside it for the next start to read back.
    m_container->close();
}

// Observed state: each setter signals only on a real change.

void AppModel::setSelectedFolderID(const std::optional<QUuid> &id)
{
    if (id == m_selectedFolderID)
        return;
    m_selectedFolderID = id;
    Q_EMIT selectedFolderIDChanged();
}

void AppModel::setRestructureRequested(bool requested)
{
    if (requested == m_restructureRequested)
        return;
    m_restructureRequested = requested;
    Q_EMIT restructureRequestedChanged();
}

void AppModel::setIsRestoring(bool restoring)
{
    if (restoring == m_isRestoring)
        return;
    m_isRestoring = restoring;
    Q_EMIT isRestoringChanged();
}

void AppModel::setConnectionState(const ConnectionState &state)
{
    if (state == m_connectionState)
        return;
    m_connectionState = state;
    Q_EMIT connectionStateChanged();
}

void AppModel::setHasAPIKey(bool has)
{
    if (has == m_hasAPIKey)
        return;
    m_hasAPIKey = has;
    Q_EMIT hasAPIKeyChanged();
}

void AppModel::setIsRunningInBackground(bool background)
{
    if (background == m_isRunningInBackground)
        return;
    m_isRunningInBackground = background;
    Q_EMIT isRunningInBackgroundChanged();
}

void AppModel::setLaunchAtLoginValue(bool enabled)
{
    if (enabled == m_launchAtLogin)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
}

void AppModel::appendFolder(WatchedFolder *folder)
{
    m_folders.append(folder);
    Q_EMIT foldersChanged();
}

// Selection and what follows from it.

WatchedFolder *AppModel::selectedFolder() const
{
    if (m_folders.isEmpty())
        return nullptr;
    if (m_selectedFolderID) {
        for (WatchedFolder *folder : m_folders) {
            if (folder->id() == *m_selectedFolderID)
                return folder;
        }
    }
    return m_folders.first();
}

Organiser &AppModel::currentOrganiser() const
{
    if (WatchedFolder *folder = selectedFolder())
        return folder->organiser();
    return *m_idleOrganiser;
}

FolderState AppModel::folderState() const
{
    if (WatchedFolder *folder = selectedFolder())
        return folder->state();
    return m_isRestoring ? FolderState::unknown() : FolderState::notChosen();
}

bool AppModel::isPaused() const
{
    return currentOrganiser().isPaused();
}

void AppModel::setPaused(bool paused)
{
    if (WatchedFolder *folder = selectedFolder())
        folder->organiser().setPaused(paused);
}

bool AppModel::allPaused() const
{
    if (m_folders.isEmpty())
        return false;
    return std::all_of(m_folders.begin(), m_folders.end(), [](WatchedFolder *folder) { return folder->organiser().isPaused(); });
}

void AppModel::toggleAllPaused()
{
    const bool pause = !allPaused();
    for (WatchedFolder *folder : std::as_const(m_folders))
        folder->organiser().setPaused(pause);
}

QCoro::Task<void> AppModel::undoLastRun()
{
    Organiser &organiser = currentOrganiser();
    if (const std::optional<RunSnapshot> &run = organiser.lastRun())
        co_await organiser.undo(run->runID);
}

void AppModel::setWindowOpeners(std::function<void()> openMain, std::function<void()> openPlan)
{
    m_openMainWindow = std::move(openMain);
    m_openPlanWindow = std::move(openPlan);
}

// Start-up.

QCoro::Task<void> AppModel::bootstrap()
{
    if (m_didBootstrap)
        co_return;
    // Set before the first wait, so a call made meanwhile from another window returns at once.
    m_didBootstrap = true;
    QPointer<AppModel> self(this);
    m_notifier.configure();
    // Nothing to ask for notifications here: a desktop shows them whenever its notification
    // server answers, and the notifier posts nothing without one.
    // The store's check reads every page of the file (a third of a second for a few hundred MB)
    // and runs from the store's open on; its verdict is waited for on a worker thread. This runs
    // as the main window shows, and asked here on the main thread it held back the window's first
    // paint until the check was over.
    const std::shared_ptr<const StoreContainer> container = m_container;
    auto verdict = [container] { return container->isInMemory(); };
    const bool inMemory = co_await runOn(workerPool(), verdict);
    if (!self)
        co_return;
    if (inMemory) {
        showError(QStringLiteral("Couldn’t open Kelvory’s store"),
                  QStringLiteral("Nothing Kelvory does will be remembered after it quits: the activity log, undo and "
                                 "folder notes last only until then. New items wait for your review instead of being "
                                 "filed at once. (%1)")
                      .arg(m_storeFailure.isEmpty() ? m_container->whyInMemory() : m_storeFailure));
    }
    co_await refreshAPIKeyPresence();
    if (!self)
        co_return;
    co_await restoreFolderAccess();
}

QCoro::Task<void> AppModel::refreshAPIKeyPresence()
{
    QPointer<AppModel> self(this);
    const KeychainStore keychain = m_keychain;
    std::optional<QString> key;
    try {
        key = co_await keychain.read();
    } catch (...) {
        key.reset(); // an unreadable key counts as none, silently
    }
    if (self)
        setHasAPIKey(key && !key->isEmpty());
}

QCoro::Task<void> AppModel::restoreFolderAccess()
{
    QPointer<AppModel> self(this);
    // The list as it was at the start: folders added meanwhile are skipped by their id.
    const QList<SettingsStore::StoredFolder> stored = m_settings.watchedFolders();
    for (const SettingsStore::StoredFolder &entry : stored) {
        const bool listed = std::any_of(m_folders.begin(), m_folders.end(),
                                        [&](WatchedFolder *folder) { return folder->id() == entry.id; });
        if (listed)
            continue;
        WatchedFolder *folder = makeFolder(entry.id);
        appendFolder(folder); // listed, unknown, while it is activated
        co_await activate(folder, entry.bookmark);
        if (!self)
            co_return;
    }
    if (!m_selectedFolderID && !m_folders.isEmpty())
        setSelectedFolderID(m_folders.first()->id());
    setIsRestoring(false);
}

QCoro::Task<void> AppModel::activate(QPointer<WatchedFolder> folder, QByteArray bookmark)
{
    QPointer<AppModel> self(this);
    WatchedFolder *target = folder.data();
    if (!target)
        co_return;
    std::shared_ptr<AccessManager> access = target->access();
    auto job = [access, bookmark] { return access->activate(bookmark, true); };
    std::optional<AccessManager::Activation> activation;
    std::exception_ptr failure;
    try {
        activation = co_await FileActor::shared().run(job);
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed while its access was being activated: nothing more to do for it.
    if (!self || !folder || !isListed(folder))
        co_return;
    if (failure) {
        // Listed where it was, with the reason, and not watched; the last known place stays.
        folder->setState(FolderState::lost(errorText(failure)));
        co_return;
    }
    const QString url = activation->info.url;
    // The settings file may name the root, a system folder or two nested folders: each restored
    // folder passes the checks an added one does. One that fails is listed with the reason and
    // never watched; its entry stays for the person to re-choose or remove.
    if (const std::optional<QString> problem = overlapProblem(url, folder->id())) {
        auto end = [access] { access->stopAccess(); };
        co_await FileActor::shared().run(end);
        if (!self || !folder || !isListed(folder))
            co_return;
        folder->setLastKnownURL(url);
        folder->refuse(*problem);
        folderLog.info(QStringLiteral("Not watching %1: %2").arg(url, *problem));
        co_return;
    }
    if (activation->bookmark != bookmark)
        refreshBookmark(activation->bookmark, folder->id());
    if (activation->info.bookmarkWasStale) {
        // Another folder now stands where the stored one was (put back from a backup, or deleted
        // and made again). None of its items has a record, so without a fresh baseline every one
        // of them would look new, and a folder that files at once would file its whole contents.
        QSet<QString> baselined = m_settings.baselinedFolderPaths();
        if (baselined.remove(url))
            m_settings.setBaselinedFolderPaths(baselined);
        folderLog.info(QStringLiteral("%1 is another folder than the one stored at that path: what is in it now is "
                                      "left where it is, and only items added from now on are filed")
                           .arg(url));
    }
    folder->setState(FolderState::active(activation->info));
    folder->setLastKnownURL(activation->info.url);
    co_await folder->organiser().start(activation->info.url);
}

void AppModel::saveBookmark(const QByteArray &bookmark, QUuid id)
{
    QList<SettingsStore::StoredFolder> stored = m_settings.watchedFolders();
    const auto entry = std::find_if(stored.begin(), stored.end(), [&](const SettingsStore::StoredFolder &folder) { return folder.id == id; });
    if (entry != stored.end())
        entry->bookmark = bookmark;
    else
        stored.append({id, bookmark, false, std::nullopt, QDateTime::currentDateTime()});
    m_settings.setWatchedFolders(stored);
}

void AppModel::refreshBookmark(const QByteArray &bookmark, QUuid id)
{
    QList<SettingsStore::StoredFolder> stored = m_settings.watchedFolders();
    const auto entry = std::find_if(stored.begin(), stored.end(), [&](const SettingsStore::StoredFolder &folder) { return folder.id == id; });
    if (entry == stored.end())
        return;
    entry->bookmark = bookmark;
    m_settings.setWatchedFolders(stored);
}

bool AppModel::isListed(const WatchedFolder *folder) const
{
    return std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end();
}

WatchedFolder *AppModel::makeFolder(QUuid id)
{
    auto organiser = std::make_unique<Organiser>(m_settings, std::make_shared<SummaryCache>(m_container),
                                                 std::make_shared<ActivityStore>(m_container), m_keychain, m_client);
    organiser->clock = organiserClock;
    organiser->notifier = &m_notifier;
    organiser->folderID = id;
    auto *folder = new WatchedFolder(id, std::move(organiser), this);

    QPointer<AppModel> model(this);
    QPointer<WatchedFolder> weakFolder(folder);
    folder->organiser().onPlanChanged = [model, weakFolder] {
        if (!model)
            return;
        model->updateBadge();
        if (weakFolder)
            model->presentNewPlan(*weakFolder);
    };
    // A large Organise or Restructure asks first, in a window-modal question.
    folder->organiser().confirm = [model](Organiser::Confirmation question) -> QCoro::Task<bool> {
        if (!model)
            return declined();
        return model->m_windows.confirm(std::move(question));
    };
    return folder;
}
