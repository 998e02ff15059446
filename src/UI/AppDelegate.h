#pragma once

#include "App/AppModel.h"
#include "App/SingleInstance.h"
#include "Core/SettingsStore.h"
#include "Platform/EndOnSignal.h"
#include "UI/AppCommands.h"
#include "UI/Scenes.h"
#include "UI/TrayIcon.h"

#include <QObject>
#include <QStringList>

// The application around its model: builds the services and the one AppModel before any window
// exists, declares the scenes ("main", "plan", "settings"), the tray icon and the menu commands (whose
// shortcuts every window carries), and answers launches. Closing the last window does not end the application.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // The names every part of the desktop knows the application by; set before anything else.
    // The icon is the theme's if it has one, else the bundled picture, read when first drawn.
    static void describeApplication();
    static constexpr const char *bundledIcon = ":/icons/kelvory.png";
    // Loads the font database and the image-format plugins on a worker thread, while the main
    // thread opens the store and builds the first window; the main thread then waits, if at all,
    // only for what is left of them when it first lays out text or reads a picture. Called once
    // this process knows it is the one that runs (a later launch that hands over needs neither).
    static void warmUp();

    // The first launch: the taskbar setting applies from the first window on, the main window
    // opens, and folders given on the command line are added.
    void launch(const LaunchRequest &request);
    // A later launch without folders (or the desktop asking): the main window comes forward, on
    // the launcher's token when it handed one over.
    void reopen(const ActivationToken &token = {});
    // Folders opened with the application by a later launch.
    void open(const QStringList &folders, const ActivationToken &token = {});
    // A signal from the session (a logout's SIGTERM) ends Kelvory as Quit Completely does: an apply
    // or undo under way is finished (within the signal's bound), watching stops, and the store is
    // closed as the model goes, which copies its write-ahead log back into the file and removes it.
    void endOn(EndOnSignal &ending);

    AppModel &model() { return m_model; }
    Scenes &scenes() { return m_scenes; }
    TrayIcon &tray() { return m_tray; }
    AppCommands &commands() { return m_commands; }

private:
    SettingsStore m_settings;
    Scenes m_scenes;
    AppModel m_model;
    TrayIcon m_tray;
    AppCommands m_commands;
};
