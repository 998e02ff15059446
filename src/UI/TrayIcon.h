#pragma once

#include "UI/AppCommands.h"

#include <QAction>
#include <QDBusServiceWatcher>
#include <QActionGroup>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

class AppModel;
class Scenes;

// The way back to Kelvory while it has no window or no taskbar entry: an icon in the panel's
// status area, shown while "Show in Taskbar" is off, while Kelvory runs in the background, or
// while none of its windows is open. Its tool tip mirrors the taskbar badge. Its menu offers the
// selected folder's operations, a folder picker, the settings and quitting, and follows the model.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    TrayIcon(AppModel &model, Scenes &scenes, QObject *parent = nullptr);

    bool isShown() const { return m_icon.isVisible(); }
    QString toolTip() const { return m_icon.toolTip(); }
    QMenu &menu() { return m_menu; }
    // Recomputes the menu's titles, enabled states and which items show.
    void refresh();

    // Whether the icon belongs on screen now.
    static bool wanted(bool showsInTaskbar, bool inBackground, bool anyWindowShown);
    static QString toolTipText(int waitingChanges);

    // Said once, when the last window goes on a desktop with no tray: nothing else shows that
    // Kelvory still watches.
    static inline const QString noTrayHostTitle = QStringLiteral("Kelvory keeps watching your folders");
    static inline const QString noTrayHostMessage = QStringLiteral(
        "This desktop has no tray for Kelvory’s icon, so nothing shows while its windows are closed. "
        "Open Kelvory again to bring its window back, or choose Quit Completely to end it.");

    QAction open{QStringLiteral("Open Kelvory")};
    // The selected folder's name: a plain line with one folder, a picker with more, none without.
    QAction folderLine;
    QMenu folderPicker;
    QAction organise;
    QAction restructure;
    QAction stopPlanning{QStringLiteral("Stop Planning")};
    QAction reviewPlan{QStringLiteral("Review Plan…")};
    QAction undo{QStringLiteral("Undo Last Run")};
    QAction activityLog{QStringLiteral("Activity Log")};
    QAction pause;
    QAction pauseAll;
    QAction settings{QStringLiteral("Settings…")};
    QAction showInTaskbar{QStringLiteral("Show in Taskbar")};
    QAction quit{QStringLiteral("Quit Kelvory Completely")};

private:
    void update();
    void fillFolderPicker();
    // An item's text as the menu's reader shows it: the panel over the bus, or Qt itself.
    QString label(const QString &text);

    AppModel &m_model;
    Scenes &m_scenes;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QActionGroup m_pickerGroup{nullptr};
    ModelChanges m_changes;
    // Windows hide and show again in one go (a flag change, a closing sheet): decide once they settle.
    QTimer m_pending;
    // A tray may start after Kelvory (a panel restarting, an extension turned on).
    QDBusServiceWatcher m_trayWatcher;
    bool m_toldNoTrayHost = false;
};
