#pragma once

#include "Core/Defaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

// Every setting of the application and the list of watched folders. Loaded once from the
// defaults (carrying older keys over), and each assignment is written through at once. Lives on
// the main thread; change signals are emitted only when a value really changes.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    // One watched folder as saved.
    struct StoredFolder
    {
        QUuid id;                             // never changes
        QByteArray bookmark;                  // made when the user chose the folder
        std::optional<bool> paused;           // none: the application-wide pause applies
        std::optional<bool> askBeforeMoving;  // none: not chosen yet
        std::optional<QDateTime> addedAt;     // none only for the folder carried over from the single-folder setting

        bool operator==(const StoredFolder &) const = default;
    };

    // The stored list of watched folders: the JSON array under "watchedFolders".
    struct FolderList
    {
        QList<StoredFolder> folders;
        // Some part of the bytes could not be read (the readable elements are still in `folders`).
        bool complete = true;
    };
    static QByteArray encodeFolders(const QList<StoredFolder> &folders);
    // Reads element by element: an element that fails is left out and marks the list incomplete.
    // Bytes that are not a JSON array give none.
    static std::optional<FolderList> decodeFolders(const QByteArray &bytes);

    static inline const QString defaultModelID = QStringLiteral("claude-haiku-5-5");
    // Where a folder list that could not be read in full is kept when a new list replaces it.
    static inline const QString unreadableFoldersKey = QStringLiteral("watchedFoldersUnreadable");

    Q_PROPERTY(int debounceSeconds READ debounceSeconds WRITE setDebounceSeconds NOTIFY debounceSecondsChanged)
    Q_PROPERTY(std::optional<bool> dryRunChoice READ dryRunChoice WRITE setDryRunChoice NOTIFY dryRunChoiceChanged)
    Q_PROPERTY(bool showDockIcon READ showDockIcon WRITE setShowDockIcon NOTIFY showDockIconChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY notificationsEnabledChanged)
    Q_PROPERTY(bool onDeviceSummaries READ onDeviceSummaries WRITE setOnDeviceSummaries NOTIFY onDeviceSummariesChanged)
    Q_PROPERTY(QStringList leaveAlonePatterns READ leaveAlonePatterns WRITE setLeaveAlonePatterns NOTIFY leaveAlonePatternsChanged)
    Q_PROPERTY(QString modelID READ modelID WRITE setModelID NOTIFY modelIDChanged)
    Q_PROPERTY(QList<SettingsStore::StoredFolder> watchedFolders READ watchedFolders WRITE setWatchedFolders NOTIFY watchedFoldersChanged)
    Q_PROPERTY(QSet<QString> baselinedFolderPaths READ baselinedFolderPaths WRITE setBaselinedFolderPaths NOTIFY baselinedFolderPathsChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)

    // Loads every setting from `defaults`, which must outlive the store. Never fails.
    explicit SettingsStore(Defaults &defaults, QObject *parent = nullptr);

    int debounceSeconds() const { return m_debounceSeconds; }
    std::optional<bool> dryRunChoice() const { return m_dryRunChoice; }
    QDateTime firstLaunch() const { return m_firstLaunch; }
    bool showDockIcon() const { return m_showDockIcon; }
    bool notificationsEnabled() const { return m_notificationsEnabled; }
    bool onDeviceSummaries() const { return m_onDeviceSummaries; }
    QStringList leaveAlonePatterns() const { return m_leaveAlonePatterns; }
    Defaults &defaults() const { return m_defaults; }
    QString modelID() const { return m_modelID; }
    QList<StoredFolder> watchedFolders() const { return m_watchedFolders; }
    QSet<QString> baselinedFolderPaths() const { return m_baselinedFolderPaths; }
    bool isPaused() const { return m_isPaused; }

    // The model every request uses: `modelID` without surrounding blanks and line breaks, or the
    // default model when nothing is left.
    QString effectiveModelID() const;

    // Assignments store the value and write it through, also when it is unchanged.
    void setDebounceSeconds(int seconds);
    void setDryRunChoice(std::optional<bool> choice);
    void setShowDockIcon(bool show);
    void setNotificationsEnabled(bool enabled);
    void setOnDeviceSummaries(bool enabled);
    void setLeaveAlonePatterns(const QStringList &patterns);
    void setModelID(const QString &modelID);
    void setWatchedFolders(const QList<StoredFolder> &folders);
    void setBaselinedFolderPaths(const QSet<QString> &paths);
    void setIsPaused(bool paused);

    // Sets one saved folder's own value and writes the folder list; an absent or unknown id
    // changes and writes nothing.
    void setPaused(const std::optional<QUuid> &folder, bool paused);
    void setAsksBeforeMoving(const std::optional<QUuid> &folder, bool asks);

    // The folder's own pause, else the application-wide one.
    bool paused(const std::optional<QUuid> &folder) const;
    // Whether new items of the folder wait for review: yes unless a choice of "no" applies.
    bool asksBeforeMoving(const std::optional<QUuid> &folder) const;
    // Whether the last write reached the settings file. A change that did not is kept in memory,
    // so it applies until Kelvory quits, and the file keeps what it held; the next write tries the
    // whole document again. `savingFailed` is emitted for each change that could not be written.
    bool lastChangeSaved() const { return m_saved; }
    // The system's reason the last write failed (empty while writes succeed).
    QString saveError() const;

    // While nothing can be remembered (the local store is held in memory) every folder holds its
    // plans for review, whatever its choice: filing at once would leave no journal to undo from
    // after a restart. `nothingRemembered` says whether that is so now; it is asked each time and
    // must not wait. Never stored.
    void holdEveryPlanWhile(std::function<bool()> nothingRemembered) { m_holdsEveryPlan = std::move(nothingRemembered); }
    bool holdsEveryPlanForReview() const { return m_holdsEveryPlan && m_holdsEveryPlan(); }

Q_SIGNALS:
    void debounceSecondsChanged();
    void dryRunChoiceChanged();
    void showDockIconChanged();
    void notificationsEnabledChanged();
    void onDeviceSummariesChanged();
    void leaveAlonePatternsChanged();
    void modelIDChanged();
    void watchedFoldersChanged();
    void baselinedFolderPathsChanged();
    void isPausedChanged();
    // The change just made could not be written: it will be gone at the next start.
    void savingFailed();

private:
    void loadWatchedFolders();
    void loadBaselinedFolderPaths();
    void writeWatchedFolders();
    void writeBaselinedFolderPaths();
    // After every write: notes whether it reached the file and tells when writes start failing.
    void checkSaved();
    const StoredFolder *stored(const std::optional<QUuid> &folder) const;
    std::optional<bool> choice(const std::optional<QUuid> &folder) const;
    template<typename Field>
    void setFolderField(const std::optional<QUuid> &folder, Field field, bool value);

    Defaults &m_defaults;
    int m_debounceSeconds = 10;
    std::optional<bool> m_dryRunChoice;
    QDateTime m_firstLaunch;
    bool m_showDockIcon = true;
    bool m_notificationsEnabled = true;
    bool m_onDeviceSummaries = false;
    QStringList m_leaveAlonePatterns;
    QString m_modelID;
    QList<StoredFolder> m_watchedFolders;
    QSet<QString> m_baselinedFolderPaths;
    bool m_isPaused = false;
    // The stored folder list was not read in full: it is archived before it is first replaced.
    bool m_storedFoldersUnreadable = false;
    std::function<bool()> m_holdsEveryPlan;
    bool m_saved = true;
};
