#pragma once

#include "Persistence/Snapshots.h"

#include <QAction>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <optional>

class AppModel;
class QMainWindow;
class Scenes;

// Tells when anything the menus show may have changed: the folder list and the selection, each
// folder's place, the current organiser's watching, manual run, last run and plan, the pause
// flags and the taskbar setting. Changes that come in one go are told once.
class ModelChanges : public QObject
{
    Q_OBJECT
public:
    explicit ModelChanges(AppModel &model, QObject *parent = nullptr);

Q_SIGNALS:
    void changed();

private:
    void follow();

    AppModel &m_model;
    QList<QMetaObject::Connection> m_followed;
    QTimer m_pending;
};

// The application's commands, one action each for the application's lifetime: every scene window
// carries them (their shortcuts work in any of Kelvory's windows), and the main window shows them
// in its menu bar. Titles, ticks and enabled states are computed from the model, each time a menu
// opens and whenever the state they read changes.
class AppCommands : public QObject
{
    Q_OBJECT
public:
    AppCommands(AppModel &model, Scenes &scenes, QObject *parent = nullptr);
    ~AppCommands() override;

    // Gives `window` the menu bar (File, Organiser, Window). A window made without the
    // application around it (in a test) gets none.
    static void install(QMainWindow &window);

    // Recomputes every title, tick and enabled state from the model.
    void refresh();

    // The rules both the menu bar and the tray menu follow.
    // The selected folder's name, "Folder" when there is none or it has no place.
    static QString folderName(const AppModel &model);
    // An Organise or Restructure can start: the current organiser watches and runs none.
    static bool canStartRun(const AppModel &model);
    static QString undoTitle(const std::optional<RunSnapshot> &lastRun);
    static QString pauseTitle(const AppModel &model);
    // "Pause “…”" around a name already made ready for where it is shown.
    static QString pauseText(const QString &name);
    static QString pauseAllTitle(const AppModel &model);

    // The menu bar's commands; "&" marks the letter that chooses each in its open menu.
    QAction quitCompletely{QStringLiteral("&Quit Completely")};
    QAction closeAndKeepWatching{QStringLiteral("&Close and Keep Watching")};
    QAction settings{QStringLiteral("&Settings…")};
    QAction addFolder{QStringLiteral("&Add Watched Folder…")};
    QAction organise{QStringLiteral("&Organise…")};
    QAction restructure{QStringLiteral("&Restructure…")};
    QAction stopPlanning{QStringLiteral("S&top Planning")};
    QAction reviewPlan{QStringLiteral("Re&view Plan…")};
    QAction undo{QStringLiteral("&Undo Last Run")};
    QAction activityLog{QStringLiteral("Activity &Log")};
    QAction pause{QStringLiteral("&Pause “Folder”")};
    QAction pauseAll{QStringLiteral("Pause All Fol&ders")};
    QAction mainWindow{QStringLiteral("&Main Window")};

private:
    void buildMenus(QMainWindow &window);

    AppModel &m_model;
    Scenes &m_scenes;
    ModelChanges m_changes;
    QList<QAction *> m_actions;
};
