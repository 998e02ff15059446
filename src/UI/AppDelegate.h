#pragma once

#include "App/AppModel.h"
#include "App/SingleInstance.h"
#include "Core/SettingsStore.h"
#include "UI/Scenes.h"
#include "UI/TrayIcon.h"

#include <QAction>
#include <QObject>
#include <QStringList>

// The application around its model: builds the services and the one AppModel before any window
// exists, declares the scenes ("main", "plan"), the tray icon and the two quit shortcuts, and
// answers launches. Closing the last window does not end the application.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // The names every part of the desktop knows the application by; set before anything else.
    static void describeApplication();

    // The first launch: the taskbar setting applies from the first window on, the main window
    // opens, and folders given on the command line are added.
    void launch(const LaunchRequest &request);
    // A later launch without folders (or the desktop asking): the main window comes forward.
    void reopen();
    // Folders opened with the application by a later launch.
    void open(const QStringList &folders);

    AppModel &model() { return m_model; }
    Scenes &scenes() { return m_scenes; }
    TrayIcon &tray() { return m_tray; }
    // "Settings…" (Ctrl+,): opens the settings window or brings it forward. Menus that offer the
    // command use this action, so the shortcut has one owner.
    QAction &openSettings() { return m_openSettings; }

private:
    SettingsStore m_settings;
    Scenes m_scenes;
    AppModel m_model;
    TrayIcon m_tray;
    QAction m_closeAndKeepWatching;
    QAction m_quitCompletely;
    QAction m_openSettings;
};
