#pragma once

#include "AI/AnthropicClient.h"
#include "App/LauncherEntry.h"
#include "App/Organiser.h"
#include "App/WatchedFolder.h"
#include "App/WindowRegistry.h"
#include "Core/KeychainStore.h"
#include "Core/Notifier.h"
#include "Core/SettingsStore.h"
#include "Persistence/StoreContainer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The one model of the application: the settings, the watched folders with one organiser each,
// the selection, an idle organiser for when no folder exists, the shared local store, the
// notifier, the API key's presence and the connection test, and the small pieces of window state
// that background mode and plan presentation need. Views read it and call it; it never holds a
// widget (windows are reached through the WindowRegistry and the two openers the main window
// hands over).
//
// Lives on the main thread. Every observed property signals only when its value really changes,
// except `folders`, which signals on every write.
class AppModel : public QObject
{
    Q_OBJECT
public:
    // What the last connection test got back.
    struct ConnectionResult
    {
        QString reply;                     // trimmed, or "(empty reply)"
        QString model;                     // the model the response names
        std::chrono::milliseconds latency{0};
        QDateTime at;                      // when the reply arrived
        bool operator==(const ConnectionResult &) const = default;
    };
    struct ConnectionState
    {
        enum class Kind { Succeeded, Failed, Idle, Testing };
        Kind kind = Kind::Idle;
        ConnectionResult result; // succeeded
        QString text;            // failed
        static ConnectionState succeeded(ConnectionResult result) { return {Kind::Succeeded, std::move(result), {}}; }
        static ConnectionState failed(QString text) { return {Kind::Failed, {}, std::move(text)}; }
        static ConnectionState idle() { return {}; }
        static ConnectionState testing() { return {Kind::Testing, {}, {}}; }
        bool is(Kind k) const { return kind == k; }
        bool operator==(const ConnectionState &) const = default;
    };

    Q_PROPERTY(QList<WatchedFolder *> folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(std::optional<QUuid> selectedFolderID READ selectedFolderID WRITE setSelectedFolderID NOTIFY selectedFolderIDChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(AppModel::ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY hasAPIKeyChanged)
    Q_PROPERTY(bool restructureRequested READ restructureRequested WRITE setRestructureRequested NOTIFY restructureRequestedChanged)
    Q_PROPERTY(bool isRunningInBackground READ isRunningInBackground NOTIFY isRunningInBackgroundChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QList<QUuid> newFolderQueue READ newFolderQueue NOTIFY newFolderQueueChanged)
    Q_PROPERTY(int badgeCount READ badgeCount NOTIFY badgeCountChanged)

    // Builds the shared local store (in memory when the one on disk cannot be opened), the idle
    // organiser and the notifier's answers. `settings` and `windows` must outlive the model.
    AppModel(SettingsStore &settings, KeychainStore keychain, AnthropicClient client, WindowRegistry &windows,
             QObject *parent = nullptr);
    ~AppModel() override;

    SettingsStore &settings() const { return m_settings; }
    Notifier &notifier() { return m_notifier; }
    // The store on disk could not be opened: nothing is remembered past this run.
    bool isUsingFallbackStore() const { return m_container->isInMemory(); }
    // Every organiser made from now on runs on this clock (tests shorten the engine's second).
    Organiser::Clock organiserClock;

    // State.
    QList<WatchedFolder *> folders() const { return m_folders; }
    std::optional<QUuid> selectedFolderID() const { return m_selectedFolderID; }
    void setSelectedFolderID(const std::optional<QUuid> &id);
    bool isRestoring() const { return m_isRestoring; }
    ConnectionState connectionState() const { return m_connectionState; }
    bool hasAPIKey() const { return m_hasAPIKey; }
    bool restructureRequested() const { return m_restructureRequested; }
    void setRestructureRequested(bool requested);
    bool isRunningInBackground() const { return m_isRunningInBackground; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    QList<QUuid> newFolderQueue() const { return m_newFolderQueue; }
    // Moves and folder changes waiting for review in all folders: the taskbar badge.
    int badgeCount() const { return m_badgeCount; }

    // The folder named by selectedFolderID, else the first folder, else none.
    WatchedFolder *selectedFolder() const;
    // The selected folder's organiser, else the idle organiser.
    Organiser &currentOrganiser() const;
    // The selected folder's state; with no folder, unknown while restoring, else not chosen.
    FolderState folderState() const;
    bool isPaused() const;
    void setPaused(bool paused);
    bool allPaused() const;
    // Pause All / Resume All: every folder gets its own pause flag, the opposite of allPaused()
    // as it was; the global pause setting is left as it is.
    void toggleAllPaused();
    // Undoes the current organiser's last run, looked up when the undo starts.
    QCoro::Task<void> undoLastRun();

    // While the main window asks the person about one folder (a sheet or an alert is up), nothing
    // moves the selection under the question: a plan presented for another folder, a
    // notification's plan and a newly added folder's selection wait until the hold ends, and
    // then happen in the order they came.
    void holdSelection(bool held);
    bool isSelectionHeld() const { return m_selectionHeld; }

    // Handed over by the main window each time it appears: the actions that open the main window
    // and the plan window. Until then the model opens neither.
    void setWindowOpeners(std::function<void()> openMain, std::function<void()> openPlan);

    // Start-up: done once, whichever window asks first; a second call returns at once.
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> refreshAPIKeyPresence();
    // After saving or removing the key: the failure shown, or the connection state made stale.
    QCoro::Task<void> finishKeyChange(std::exception_ptr failure, QString failureTitle);

    // Adding, re-choosing and removing folders. The three take turns: each waits for the one
    // before it to finish, so every check sees the folders as they are when it acts.
    //
    // Folders opened with the application: the main window comes forward and the folders among
    // the paths are added one after another. The paths come from another process (the command
    // line, a call on the bus): they are looked at on the file actor, never on this thread.
    void openFolders(const QStringList &paths);
    // Adds the directories among `paths` in order (files and packages are passed over); true
    // when there was at least one to add. Returns before any is added.
    bool addDroppedItems(const QStringList &paths);
    // Lets the person choose a directory (starting beside the selected folder) and adds it.
    QCoro::Task<void> addFolder();
    // Adds one directory: refused when it overlaps a watched folder or is the file system's root.
    QCoro::Task<void> addFolder(QString path);
    // Points the selected folder at a directory the person chooses; with no folder, adds one.
    // The folder keeps its id, settings and stores; what it was doing for the old place ends.
    QCoro::Task<void> changeSelectedFolder();
    // After the person confirms, stops watching `folder` and forgets it. Nothing inside the
    // directory is touched; its records stay in the store.
    QCoro::Task<void> removeFolder(WatchedFolder *folder);
    // The folder whose new-folder choice is shown next: the oldest queued one still listed.
    WatchedFolder *folderAwaitingChoice() const;
    // The person's answer to the new-folder choice: only watch, or tidy now (an Organise run).
    void answerNewFolder(WatchedFolder &folder, bool tidy);
    // Where the folder chooser starts when nothing else says: KELVORY_FIXTURES_PATH, when set.
    static std::optional<QString> fixturesPath();

    // Windows, background mode and the login item.
    void showMainWindow();
    void runInBackground();
    void applyDockIconSetting();
    void setLaunchAtLogin(bool enabled);
    void showError(const QString &title, const QString &message);
    // A change to the settings that could not be written (a full disk): says so, on the window the
    // change was made in (the active one); again for each later change that fails too, but once for
    // the changes one gesture makes at once (a word typed into a field).
    void tellSettingsNotSaved();
    void reveal(const WatchedFolder &folder);
    // Ends the application once no organiser is applying or undoing, so no journal write is cut
    // off. Calling it again while it waits changes nothing.
    QCoro::Task<void> quitCompletely();
    bool isQuitting() const { return m_isQuitting; }

    // The API key.
    // Whether the key was saved; a failure is shown as an alert.
    QCoro::Task<bool> saveAPIKey(QString key);
    QCoro::Task<void> deleteAPIKey();
    QCoro::Task<void> testConnection();
    static MessagesRequest connectionTestRequest(const QString &model);

    // The organiser of the watched folder whose journal holds the run, else none. A folder that is
    // not watched is never the owner: its journal is not narrowed to it and it cannot undo.
    QCoro::Task<QPointer<Organiser>> owner(QUuid runID);
    // Those of `runIDs` some watched folder's organiser owns (where an Undo has somewhere to go).
    QCoro::Task<QSet<QUuid>> ownedAmong(std::vector<QUuid> runIDs);

    // The notifier's two answers.
    QCoro::Task<void> undoFromNotification(QUuid runID);
    // `activationToken`: what the notification server handed over with the click, empty for none.
    void openPlanFromNotification(const std::optional<QString> &folder, const QString &activationToken = {});
    // Why no watched folder can undo the run, in the person's words.
    QCoro::Task<QString> whyNoOwner(QUuid runID);

    static inline const QString emptyReply = QStringLiteral("(empty reply)");
    static inline const QString noKeyText = QStringLiteral("No API key saved. Add one in Settings \u25B8 AI.");

Q_SIGNALS:
    void foldersChanged();
    void selectedFolderIDChanged();
    void isRestoringChanged();
    void connectionStateChanged();
    void hasAPIKeyChanged();
    void restructureRequestedChanged();
    void isRunningInBackgroundChanged();
    void launchAtLoginChanged();
    void newFolderQueueChanged();
    void badgeCountChanged();
    // Internal: an add, re-choice or removal ended, so the next may begin.
    void folderTurnEnded();

private:
    // Held while an add, re-choice or removal runs; handing it back lets the next one begin.
    class FolderTurn
    {
    public:
        FolderTurn() = default;
        explicit FolderTurn(AppModel *model) : m_model(model) {}
        FolderTurn(FolderTurn &&other) noexcept : m_model(std::exchange(other.m_model, nullptr)) {}
        FolderTurn &operator=(FolderTurn &&) = delete;
        ~FolderTurn();

    private:
        QPointer<AppModel> m_model;
    };

    WatchedFolder *makeFolder(QUuid id);
    QCoro::Task<void> activate(QPointer<WatchedFolder> folder, QByteArray bookmark);
    // Writes a folder's bookmark, adding its stored entry when it has none.
    void saveBookmark(const QByteArray &bookmark, QUuid id);
    // Writes a refreshed bookmark only over the folder's existing entry: a folder removed while
    // it was being activated stays removed.
    void refreshBookmark(const QByteArray &bookmark, QUuid id);
    QCoro::Task<void> restoreFolderAccess();
    QCoro::Task<void> addFolders(QStringList paths);
    QCoro::Task<void> addOpenedFolders(QStringList paths);
    // The folders among `paths` an add would take (files, packages and links to them passed
    // over); paths too long for the system are kept, to be refused with their reason. Touches
    // the disk.
    static QStringList foldersAmong(const QStringList &paths);
    QCoro::Task<std::optional<QString>> pickFolder(QString prompt, std::optional<QString> startingAt);
    std::optional<QString> overlapProblem(const QString &path, const std::optional<QUuid> &ignoring) const;
    QCoro::Task<FolderTurn> takeFolderTurn();
    // Returns once start-up restoring is over (at once when it never began).
    QCoro::Task<void> untilRestored();
    QCoro::Task<void> stopFolderWork(QPointer<WatchedFolder> folder);
    bool isListed(const WatchedFolder *folder) const;
    void appendFolder(WatchedFolder *folder);
    // Selects the folder now, or once the selection is no longer held.
    void selectFolder(QUuid id);

    void setIsRestoring(bool restoring);
    void setConnectionState(const ConnectionState &state);
    void setHasAPIKey(bool has);
    void setIsRunningInBackground(bool background);
    void setLaunchAtLoginValue(bool enabled);

    // Plan presentation.
    void updateBadge();
    void presentNewPlan(WatchedFolder &folder);
    void bringPlanWindowForward(bool floating, int attempts);

    SettingsStore &m_settings;
    KeychainStore m_keychain;
    AnthropicClient m_client;
    WindowRegistry &m_windows;
    std::shared_ptr<StoreContainer> m_container;
    QString m_storeFailure; // why the store on disk could not be opened
    Notifier m_notifier;
    LauncherEntry m_launcherEntry;
    std::unique_ptr<Organiser> m_idleOrganiser;

    QList<WatchedFolder *> m_folders;
    std::optional<QUuid> m_selectedFolderID;
    bool m_isRestoring = true;
    ConnectionState m_connectionState;
    bool m_hasAPIKey = false;
    std::function<void()> m_openMainWindow;
    bool m_restructureRequested = false;
    bool m_didBootstrap = false;
    QHash<QUuid, QUuid> m_presentedPlanIDs;
    std::function<void()> m_openPlanWindow;
    bool m_isRunningInBackground = false;
    bool m_launchAtLogin = false;
    QList<QUuid> m_newFolderQueue;
    int m_badgeCount = 0;
    bool m_isQuitting = false;
    bool m_settingsAlertQueued = false; // the failed writes of one turn of the event loop: one alert
    bool m_selectionHeld = false;
    // What waited for the hold to end: a selection, plans to present, a notification's plan.
    std::optional<QUuid> m_heldSelection;
    QList<QUuid> m_heldPresentations;
    struct PlanRequest
    {
        std::optional<QString> folder;
        QString activationToken;
    };
    std::optional<PlanRequest> m_heldPlanRequest;
    bool m_folderTurnTaken = false;
    // Moves on with every save or removal of the key and every new test, so that a test's answer
    // that arrives after any of them is dropped instead of overwriting the newer state.
    std::uint64_t m_keyGeneration = 0;
};

Q_DECLARE_METATYPE(AppModel::ConnectionState)
