#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

class AppModel;
class Scenes;

// The way back to Kelvory while it has no window or no taskbar entry: an icon in the panel's
// status area, shown while "Show in Taskbar" is off, while Kelvory runs in the background, or
// while none of its windows is open. Its tool tip mirrors the taskbar badge.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    TrayIcon(AppModel &model, Scenes &scenes, QObject *parent = nullptr);

    bool isShown() const { return m_icon.isVisible(); }
    QString toolTip() const { return m_icon.toolTip(); }
    QMenu &menu() { return m_menu; }

    // Whether the icon belongs on screen now.
    static bool wanted(bool showsInTaskbar, bool inBackground, bool anyWindowShown);
    static QString toolTipText(int waitingChanges);

private:
    void update();

    AppModel &m_model;
    Scenes &m_scenes;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    // Windows hide and show again in one go (a flag change, a closing sheet): decide once they settle.
    QTimer m_pending;
};
