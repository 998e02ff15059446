/*
 * Keeps a folder's reachability, refusal mark and last known path, storing changes before
 * signalling them, and derives the path and name to show.
 */
#include "App/WatchedFolder.h"

#include "Platform/FileSystem.h"

WatchedFolder::WatchedFolder(QUuid id, std::unique_ptr<Organiser> organiser, QObject *parent)
    : QObject(parent), m_id(id), m_organiser(std::move(organiser))
{
}

WatchedFolder::~WatchedFolder() = default;

void WatchedFolder::setState(const FolderState &state)
{
    // Cleared ahead of the comparison: setting the same lost state again still ends a refusal,
    // though without a signal.
    m_refused = false;
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void WatchedFolder::refuse(const QString &reason)
{
    const FolderState lost = FolderState::lost(reason);
    const bool changed = lost != m_state;
    m_state = lost;
    // Set before the signal, so directly connected slots already see isRefused() as true.
    m_refused = true;
    if (changed)
        Q_EMIT stateChanged();
}

void WatchedFolder::setLastKnownURL(const std::optional<QString> &url)
{
    if (url == m_lastKnownURL)
        return;
    m_lastKnownURL = url;
    Q_EMIT lastKnownURLChanged();
}

std::optional<QString> WatchedFolder::url() const
{
    // setState() leaves m_lastKnownURL alone, so the two paths can differ; the active one wins.
    if (m_state.is(FolderState::Kind::Active))
        return m_state.info.url;
    return m_lastKnownURL;
}

QString WatchedFolder::displayName() const
{
    const std::optional<QString> path = url();
    if (!path)
        return QStringLiteral("Folder");
    const QString name = Path::lastComponent(*path);
    return name.isEmpty() ? QStringLiteral("Folder") : name;
}
