#include "UI/TrayIcon.h"

#include "App/AppModel.h"
#include "Runtime/Counts.h"
#include "UI/Common/CheckEdge.h"
#include "Runtime/TextExits.h"
#include "UI/Common/OutsideText.h"
#include "UI/Scenes.h"
#include "UI/Taskbar.h"

#include <QApplication>

TrayIcon::TrayIcon(AppModel &model, Scenes &scenes, QObject *parent)
    : QObject(parent), m_model(model), m_scenes(scenes), m_changes(model)
{
    m_icon.setIcon(QApplication::windowIcon());
    m_icon.setToolTip(toolTipText(0));
    // Drawn by Qt (no panel reads the menu over the bus), an item shows its whole folder name here.
    m_menu.setToolTipsVisible(true);
    folderPicker.setToolTipsVisible(true);

    m_menu.addAction(&open);
    m_menu.addSeparator();
    m_menu.addAction(&folderLine);
    m_menu.addAction(&organise);
    m_menu.addAction(&restructure);
    m_menu.addAction(&stopPlanning);
    m_menu.addAction(&reviewPlan);
    m_menu.addAction(&undo);
    m_menu.addAction(&activityLog);
    m_menu.addSeparator();
    m_menu.addAction(&pause);
    m_menu.addAction(&pauseAll);
    m_menu.addSeparator();
    m_menu.addAction(&settings);
    m_menu.addAction(&showInTaskbar);
    m_menu.addSeparator();
    m_menu.addAction(&quit);
    pause.setCheckable(true);
    settings.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));

    const auto openAndActivate = [this](const QString &id) {
        m_scenes.open(id);
        m_scenes.activateApplication(id);
    };
    connect(&open, &QAction::triggered, this, [this] { m_model.showMainWindow(); });
    connect(&folderPicker, &QMenu::triggered, this, [this](QAction *chosen) {
        if (chosen->data().canConvert<QUuid>())
            m_model.setSelectedFolderID(chosen->data().value<QUuid>());
    });
    connect(&organise, &QAction::triggered, this, [this] {
        m_model.showMainWindow();
        m_model.currentOrganiser().startReorganise();
    });
    connect(&restructure, &QAction::triggered, this, [this] {
        m_model.showMainWindow();
        m_model.setRestructureRequested(true);
    });
    connect(&stopPlanning, &QAction::triggered, this, [this] { m_model.currentOrganiser().cancelManualRun(); });
    connect(&reviewPlan, &QAction::triggered, this, [openAndActivate] { openAndActivate(QStringLiteral("plan")); });
    connect(&undo, &QAction::triggered, this, [this] { m_model.undoLastRun(); });
    connect(&activityLog, &QAction::triggered, this, [openAndActivate] { openAndActivate(QStringLiteral("activity")); });
    connect(&pause, &QAction::triggered, this, [this] {
        if (WatchedFolder *folder = m_model.selectedFolder())
            folder->organiser().setPaused(!folder->organiser().isPaused());
        refresh(); // the tick follows the model, not the click
    });
    connect(&pauseAll, &QAction::triggered, this, [this] { m_model.toggleAllPaused(); });
    connect(&settings, &QAction::triggered, this, [openAndActivate] { openAndActivate(QStringLiteral("settings")); });
    connect(&showInTaskbar, &QAction::triggered, this, [this] {
        m_model.settings().setShowDockIcon(true);
        m_model.applyDockIconSetting();
    });
    connect(&quit, &QAction::triggered, this, [this] { m_model.quitCompletely(); });

    // Where Qt draws the menu itself (no tray watcher), the ticked Pause and folder show their boxes.
    m_menu.setStyle(CheckEdge::menuStyle());
    folderPicker.setStyle(CheckEdge::menuStyle());
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_model.showMainWindow();
    });
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayIcon::refresh);
    connect(&m_changes, &ModelChanges::changed, this, &TrayIcon::refresh);
    refresh();

    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &TrayIcon::update);
    const auto schedule = [this] { m_pending.start(); };
    connect(&m_model, &AppModel::isRunningInBackgroundChanged, this, schedule);
    connect(&m_model.settings(), &SettingsStore::showDockIconChanged, this, schedule);
    connect(&m_model, &AppModel::badgeCountChanged, this, schedule);
    connect(&m_scenes, &Scenes::shownWindowsChanged, this, schedule);
    m_trayWatcher.setConnection(QDBusConnection::sessionBus());
    m_trayWatcher.addWatchedService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    m_trayWatcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    connect(&m_trayWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this, schedule] {
        if (Taskbar::recheckTrayHost())
            m_scenes.trayHostChanged();
        schedule();
    });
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
    return QStringLiteral("Kelvory — ") + Counts::of(waitingChanges, u"change") + QStringLiteral(" waiting for review");
}

void TrayIcon::update()
{
    m_icon.setToolTip(toolTipText(m_model.badgeCount()));
    const bool anyWindowShown = m_scenes.hasShownWindow();
    m_icon.setVisible(wanted(m_model.settings().showDockIcon(), m_model.isRunningInBackground(), anyWindowShown));
    if (!anyWindowShown && !m_toldNoTrayHost && !Taskbar::trayHostAvailable()) {
        m_toldNoTrayHost = true;
        // No window of Kelvory's carries Ctrl+Shift+Q now: the alert offers the quit itself.
        m_scenes.alertWithQuit(noTrayHostTitle, noTrayHostMessage, [this] { m_model.quitCompletely(); });
    }
}

void TrayIcon::refresh()
{
    const Organiser &organiser = m_model.currentOrganiser();
    // Labels carry the name cut to a menu's width; tooltips the whole of it.
    const QString name = Text::isolated(Text::menuName(AppCommands::folderName(m_model)));
    const QString wholeName = Text::isolated(AppCommands::folderName(m_model));
    const bool canStart = AppCommands::canStartRun(m_model);

    fillFolderPicker();
    organise.setText(label(QStringLiteral("Organise “%1”…").arg(name)));
    OutsideText::setToolTip(&organise, QStringLiteral("Organise “%1”…").arg(wholeName));
    organise.setEnabled(canStart);
    restructure.setText(label(QStringLiteral("Restructure “%1”…").arg(name)));
    OutsideText::setToolTip(&restructure, QStringLiteral("Restructure “%1”…").arg(wholeName));
    restructure.setEnabled(canStart);
    stopPlanning.setVisible(organiser.isManualRunActive());
    reviewPlan.setVisible(organiser.latestPlan().has_value());
    undo.setEnabled(organiser.lastRun().has_value());
    pause.setText(label(AppCommands::pauseText(name)));
    OutsideText::setToolTip(&pause, AppCommands::pauseText(wholeName));
    pause.setEnabled(m_model.selectedFolder() != nullptr);
    pause.setChecked(m_model.isPaused());
    pauseAll.setText(AppCommands::pauseAllTitle(m_model));
    pauseAll.setEnabled(!m_model.folders().isEmpty());
    showInTaskbar.setVisible(!m_model.settings().showDockIcon());
}

void TrayIcon::fillFolderPicker()
{
    const QList<WatchedFolder *> folders = m_model.folders();
    const QString title = label(QStringLiteral("Folder: %1").arg(Text::isolated(Text::menuName(AppCommands::folderName(m_model)))));
    folderLine.setText(title);
    OutsideText::setToolTip(&folderLine, QStringLiteral("Folder: %1").arg(Text::isolated(AppCommands::folderName(m_model))));
    folderLine.setVisible(!folders.isEmpty());
    // One folder: a line to read, not to choose. More: a picker with the selected one ticked.
    folderLine.setEnabled(folders.size() > 1);
    folderPicker.clear();
    folderPicker.setTitle(title);
    if (folders.size() <= 1) {
        folderLine.setMenu(nullptr);
        return;
    }
    const WatchedFolder *selected = m_model.selectedFolder();
    for (WatchedFolder *folder : folders) {
        QAction *item = folderPicker.addAction(label(Text::menuName(folder->displayName())));
        OutsideText::setToolTip(item, folder->displayName());
        item->setCheckable(true);
        item->setChecked(folder == selected);
        item->setData(QVariant::fromValue(folder->id()));
        m_pickerGroup.addAction(item);
    }
    folderLine.setMenu(&folderPicker);
}

QString TrayIcon::label(const QString &text)
{
    // Without a panel reading the menu over the bus Qt draws it itself, where "&" marks the access key.
    if (!m_menu.platformMenu())
        return OutsideText::forMnemonic(Text::boundedLine(text, Text::statusLineLimit));
    // Qt hands the menu to the panel as com.canonical.dbusmenu, turning the first "&" of an item's
    // text into "_", that protocol's access-key mark, and leaving the rest of the text as it is. A
    // label with an "&" of its own therefore starts with one, which puts the access key on its
    // first character and lets every "&" of the name through plain.
    const QString shown = Text::menuLabel(text);
    return shown.contains(QLatin1Char('&')) ? QStringLiteral("&") + shown : shown;
}
