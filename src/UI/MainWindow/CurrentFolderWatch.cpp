/*
 * Merges many signals of the model, its settings, the current organiser and the selected folder
 * into the single signal changed(). Connections to the model and settings last as long as this
 * object; those to the organiser and folder are kept in a list and replaced whenever the folders
 * or the selection change. The signal carries no details, so a receiver reads the model again.
 */
#include "UI/MainWindow/CurrentFolderWatch.h"

#include "App/AppModel.h"

CurrentFolderWatch::CurrentFolderWatch(AppModel &model, QObject *parent) : QObject(parent), m_model(model)
{
    // The new connections are made before the signal goes out, so a change that happens while
    // receivers react is already heard.
    const auto refollow = [this] {
        follow();
        Q_EMIT changed();
    };
    connect(&model, &AppModel::foldersChanged, this, refollow);
    connect(&model, &AppModel::selectedFolderIDChanged, this, refollow);
    connect(&model, &AppModel::isRestoringChanged, this, &CurrentFolderWatch::changed);
    // Pause and the ask-before-moving choice live in the settings.
    connect(&model.settings(), &SettingsStore::watchedFoldersChanged, this, &CurrentFolderWatch::changed);
    connect(&model.settings(), &SettingsStore::isPausedChanged, this, &CurrentFolderWatch::changed);
    follow();
}

void CurrentFolderWatch::follow()
{
    // Without this, following the same organiser twice would emit changed() twice for each of its
    // signals.
    for (const QMetaObject::Connection &connection : std::as_const(m_current))
        disconnect(connection);
    m_current.clear();
    const auto emitChanged = [this] { Q_EMIT changed(); };
    Organiser &organiser = m_model.currentOrganiser();
    m_current << connect(&organiser, &Organiser::phaseChanged, this, emitChanged)
              << connect(&organiser, &Organiser::manualRunActiveChanged, this, emitChanged)
              << connect(&organiser, &Organiser::isWatchingChanged, this, emitChanged)
              << connect(&organiser, &Organiser::refusalsChanged, this, emitChanged);
    // With no folder selected the pointer is null, and only the organiser is followed.
    if (WatchedFolder *folder = m_model.selectedFolder()) {
        m_current << connect(folder, &WatchedFolder::stateChanged, this, emitChanged)
                  << connect(folder, &WatchedFolder::lastKnownURLChanged, this, emitChanged);
    }
}
