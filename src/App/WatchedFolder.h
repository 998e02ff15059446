#pragma once

#include "App/Organiser.h"
#include "Core/AccessManager.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// Whether a watched folder can be reached.
struct FolderState
{
    enum class Kind { Active, Lost, Unknown, NotChosen };
    Kind kind = Kind::Unknown;
    FolderInfo info; // active: what activating the folder found
    QString text;    // lost: the error's user-facing text

    static FolderState active(FolderInfo info) { return {Kind::Active, std::move(info), {}}; }
    static FolderState lost(QString text) { return {Kind::Lost, {}, std::move(text)}; }
    static FolderState unknown() { return {}; }
    static FolderState notChosen() { return {Kind::NotChosen, {}, {}}; }
    bool is(Kind k) const { return kind == k; }
    bool operator==(const FolderState &) const = default;
};

// One watched folder with its engine and its access. Lives on the main thread; its access
// manager is used only on the file actor.
class WatchedFolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FolderState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QString> lastKnownURL READ lastKnownURL WRITE setLastKnownURL NOTIFY lastKnownURLChanged)

public:
    WatchedFolder(QUuid id, std::unique_ptr<Organiser> organiser, QObject *parent = nullptr);
    ~WatchedFolder() override;

    QUuid id() const { return m_id; }
    Organiser &organiser() const { return *m_organiser; }
    const std::shared_ptr<AccessManager> &access() const { return m_access; }

    FolderState state() const { return m_state; }
    void setState(const FolderState &state);
    // The folder's path as last activated; kept when the folder is lost later.
    std::optional<QString> lastKnownURL() const { return m_lastKnownURL; }
    void setLastKnownURL(const std::optional<QString> &url);

    // Restored from the settings but refused by the checks a folder passes when it is added (the
    // root, a system folder, an overlap with a folder restored before it): listed as lost with
    // the reason, never watched, and in no other folder's way. Any later state ends the refusal.
    bool isRefused() const { return m_refused; }
    void refuse(const QString &reason);

    // The folder's path while it is active, else the last one known, else none.
    std::optional<QString> url() const;
    // The last component of url(), or "Folder" when there is none.
    QString displayName() const;

Q_SIGNALS:
    void stateChanged();
    void lastKnownURLChanged();

private:
    QUuid m_id;
    std::unique_ptr<Organiser> m_organiser;
    std::shared_ptr<AccessManager> m_access = std::make_shared<AccessManager>();
    FolderState m_state;
    std::optional<QString> m_lastKnownURL;
    bool m_refused = false;
};

Q_DECLARE_METATYPE(FolderState)
