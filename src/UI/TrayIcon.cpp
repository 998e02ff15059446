#include "UI/TrayIcon.h"

#include "App/AppModel.h"
#include "UI/Scenes.h"

#include <QApplication>

TrayIcon::TrayIcon(AppModel &model, Scenes &scenes, QObject *parent) : QObject(parent), m_model(model), m_scenes(scenes)
{
    m_icon.setIcon(QApplication::windowIcon());
    m_icon.setToolTip(toolTipText(0));
    QAction *open = m_menu.addAction(QStringLiteral("Open Kelvory"));
    connect(open, &QAction::triggered, this, [this] { m_model.showMainWindow(); });
    m_menu.addSeparator();
    QAction *quit = m_menu.addAction(QStringLiteral("Quit Kelvory Completely"));
    connect(quit, &QAction::triggered, this, [this] { m_model.quitCompletely(); });
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_model.showMainWindow();
    });

    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &TrayIcon::update);
    const auto schedule = [this] { m_pending.start(); };
    connect(&m_model, &AppModel::isRunningInBackgroundChanged, this, schedule);
    connect(&m_model.settings(), &SettingsStore::showDockIconChanged, this, schedule);
    connect(&m_model, &AppModel::badgeCountChanged, this, schedule);
    connect(&m_scenes, &Scenes::shownWindowsChanged, this, schedule);
    // Decided once the event loop runs, when the launch has opened its window.
    schedule();
}

bool TrayIcon::wanted(bool showsInTaskbar, bool inBackground, bool anyWindowShown)
{
    return !showsInTaskbar || inBackground || !anyWindowShown;
}

QString TrayIcon::toolTipText(int waitingChanges)
{
    if (waitingChanges <= 0)
        return QStringLiteral("Kelvory");
    return QStringLiteral("Kelvory — %1 %2 waiting for review")
        .arg(waitingChanges)
        .arg(waitingChanges == 1 ? QStringLiteral("change") : QStringLiteral("changes"));
}

void TrayIcon::update()
{
    m_icon.setToolTip(toolTipText(m_model.badgeCount()));
    m_icon.setVisible(wanted(m_model.settings().showDockIcon(), m_model.isRunningInBackground(), m_scenes.hasShownWindow()));
}
