/*
 * Keeps one shared set of menu actions in step with the model. ModelChanges listens to the model,
 * its settings and the watched folders, and folds what it hears into one changed() signal, which
 * leads to AppCommands::refresh(). Clicks and shortcuts go the other way, through the actions into
 * the model or the scenes, and the new state comes back by the same signal. Main windows reach the
 * set through the static install(), so the AppCommands object must exist before a window asks for
 * its menus.
 */
#include "UI/AppCommands.h"

#include "Runtime/TextExits.h"

#include "App/AppModel.h"
#include "Runtime/Counts.h"
#include "UI/Common/CheckEdge.h"
#include "UI/Common/OutsideText.h"
#include "UI/Scenes.h"

#include <QAccessible>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

// The one set of commands of the running application, which main windows show in their menu bar.
AppCommands *current = nullptr;

} // namespace

// Does not emit changed() for the state found at construction, so a listener has to read the model
// once by itself.
ModelChanges::ModelChanges(AppModel &model, QObject *parent) : QObject(parent), m_model(model)
{
    m_pending.setSingleShot(true);
    // A single shot of zero length fires when control returns to the event loop, and start() on a
    // running timer only restarts it. Three settings changed within one function therefore give
    // one changed(), after the last of them.
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &ModelChanges::changed);
    const auto schedule = [this] { m_pending.start(); };
    // A new folder list also means new objects to listen to, so the per-folder connections are
    // rebuilt before the change is announced.
    connect(&m_model, &AppModel::foldersChanged, this, [this, schedule] {
        follow();
        schedule();
    });
    connect(&m_model, &AppModel::selectedFolderIDChanged, this, schedule);
    connect(&m_model.settings(), &SettingsStore::watchedFoldersChanged, this, schedule);
    connect(&m_model.settings(), &SettingsStore::isPausedChanged, this, schedule);
    connect(&m_model.settings(), &SettingsStore::showDockIconChanged, this, schedule);
    follow();
}

// Listens to each folder in the list, not just the selected one, so a change of selection needs no
// new connections.
void ModelChanges::follow()
{
    // Folders that stay in the list would otherwise be connected a second time on each rebuild. A
    // connection whose sender is already gone is simply not found, which does no harm.
    for (const QMetaObject::Connection &connection : std::as_const(m_followed))
        disconnect(connection);
    m_followed.clear();
    const auto schedule = [this] { m_pending.start(); };
    for (WatchedFolder *folder : m_model.folders()) {
        const Organiser *organiser = &folder->organiser();
        m_followed << connect(folder, &WatchedFolder::stateChanged, this, schedule)
                   << connect(folder, &WatchedFolder::lastKnownURLChanged, this, schedule)
                   << connect(organiser, &Organiser::isWatchingChanged, this, schedule)
                   << connect(organiser, &Organiser::manualRunActiveChanged, this, schedule)
                   << connect(organiser, &Organiser::lastRunChanged, this, schedule)
                   << connect(organiser, &Organiser::latestPlanChanged, this, schedule);
    }
}

AppCommands::AppCommands(AppModel &model, Scenes &scenes, QObject *parent)
    : QObject(parent), m_model(model), m_scenes(scenes), m_changes(model)
{
    current = this;

    quitCompletely.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    closeAndKeepWatching.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    settings.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addFolder.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    organise.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    // Ctrl+Alt+Shift+R starts the desktop's screen recording.
    restructure.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    stopPlanning.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    reviewPlan.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    undo.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
    activityLog.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    pause.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    pause.setCheckable(true);
    pauseAll.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_P));
    mainWindow.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));

    // The handlers ask the model for its current organiser or selected folder when they run, so
    // nothing has to be reconnected when the selection moves.
    connect(&quitCompletely, &QAction::triggered, this, [this] { m_model.quitCompletely(); });
    connect(&closeAndKeepWatching, &QAction::triggered, this, [this] { m_model.runInBackground(); });
    connect(&settings, &QAction::triggered, this, [this] { m_scenes.open(QStringLiteral("settings")); });
    connect(&addFolder, &QAction::triggered, this, [this] { m_model.addFolder(); });
    connect(&organise, &QAction::triggered, this, [this] { m_model.currentOrganiser().startReorganise(); });
    connect(&restructure, &QAction::triggered, this, [this] {
        m_model.showMainWindow();
        m_model.setRestructureRequested(true);
    });
    connect(&stopPlanning, &QAction::triggered, this, [this] { m_model.currentOrganiser().cancelManualRun(); });
    connect(&reviewPlan, &QAction::triggered, this, [this] { m_scenes.open(QStringLiteral("plan")); });
    connect(&undo, &QAction::triggered, this, [this] { m_model.undoLastRun(); });
    connect(&activityLog, &QAction::triggered, this, [this] { m_scenes.open(QStringLiteral("activity")); });
    // Qt has already flipped the tick of a checkable action when triggered arrives. With no folder
    // selected nothing is paused, and the refresh puts the tick back.
    connect(&pause, &QAction::triggered, this, [this] {
        if (WatchedFolder *folder = m_model.selectedFolder())
            folder->organiser().setPaused(!folder->organiser().isPaused());
        refresh(); // the tick follows the model, not the click
    });
    connect(&pauseAll, &QAction::triggered, this, [this] { m_model.toggleAllPaused(); });
    connect(&mainWindow, &QAction::triggered, this, [this] { m_model.showMainWindow(); });

    // The list serves twice: to hand the actions to the scenes here, and to clear their accessible
    // items when a menu goes away. An action left out of it gets neither.
    m_actions = {&quitCompletely, &closeAndKeepWatching, &settings,   &addFolder, &organise, &restructure, &stopPlanning,
                 &reviewPlan,     &undo,                 &activityLog, &pause,     &pauseAll, &mainWindow};
    for (QAction *action : std::as_const(m_actions))
        m_scenes.addWindowAction(action);

    connect(&m_changes, &ModelChanges::changed, this, &AppCommands::refresh);
    refresh();
}

AppCommands::~AppCommands()
{
    // A newer instance may have taken the place since, and must stay reachable.
    if (current == this)
        current = nullptr;
}

void AppCommands::install(QMainWindow &window)
{
    if (current)
        current->buildMenus(window);
}

// The menus show the actions without owning them, so closing a window destroys its menus and
// leaves the actions for the next one.
void AppCommands::buildMenus(QMainWindow &window)
{
    QMenuBar *bar = window.menuBar();
    bar->setAccessibleName(QStringLiteral("Menu Bar"));
    // Alt with the underlined letter opens each menu, as in every desktop application.
    const auto menu = [this, bar](const QString &title) {
        QMenu *added = bar->addMenu(title);
        added->setAccessibleName(QString(title).remove(QLatin1Char('&')));
        // Pause “…” is ticked while its folder is paused: its box must show in every scheme.
        added->setStyle(CheckEdge::menuStyle());
        // Shown as they are at this moment, whatever has not been told yet.
        connect(added, &QMenu::aboutToShow, this, &AppCommands::refresh);
        // The accessible item of an action belongs to the first menu that showed it; once that menu
        // is gone, the next window's menu must make its own, or screen readers see an empty menu.
        connect(added, &QObject::destroyed, this, [this, added] {
            // By the time destroyed is emitted the QMenu part of the object is gone, so the
            // pointer is only compared, never followed.
            for (QAction *action : std::as_const(m_actions)) {
                if (QAccessibleInterface *item = QAccessible::queryAccessibleInterface(action);
                    item && (!item->parent() || item->parent()->object() == added))
                    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item));
            }
        });
        return added;
    };
    QMenu *file = menu(QStringLiteral("&File"));
    file->addAction(&settings);
    file->addSeparator();
    file->addAction(&closeAndKeepWatching);
    file->addAction(&quitCompletely);

    QMenu *organiser = menu(QStringLiteral("&Organiser"));
    // QMenu hides the tooltips of its actions by default, and the pause action carries the full
    // folder name in one.
    organiser->setToolTipsVisible(true);
    organiser->addAction(&addFolder);
    organiser->addSeparator();
    organiser->addAction(&organise);
    organiser->addAction(&restructure);
    organiser->addAction(&stopPlanning);
    organiser->addAction(&reviewPlan);
    organiser->addSeparator();
    organiser->addAction(&undo);
    organiser->addAction(&activityLog);
    organiser->addSeparator();
    organiser->addAction(&pause);
    organiser->addAction(&pauseAll);

    QMenu *windows = menu(QStringLiteral("&Window"));
    windows->addAction(&mainWindow);
}

QString AppCommands::folderName(const AppModel &model)
{
    if (WatchedFolder *folder = model.selectedFolder())
        return folder->displayName();
    return QStringLiteral("Folder");
}

bool AppCommands::canStartRun(const AppModel &model)
{
    const Organiser &organiser = model.currentOrganiser();
    return organiser.isWatching() && !organiser.isManualRunActive();
}

// Counts only the moves not yet undone: a run of 5 moves with 2 undone is counted as 3.
QString AppCommands::undoTitle(const std::optional<RunSnapshot> &lastRun)
{
    if (!lastRun)
        return QStringLiteral("Undo Last Run");
    const std::vector<EntrySnapshot> moves = lastRun->moves();
    const auto pending = std::count_if(moves.begin(), moves.end(), [](const EntrySnapshot &entry) { return !entry.undoneAt; });
    return QStringLiteral("Undo Last Run (") + Counts::of(pending, u"item") + QLatin1Char(')');
}

// The name is shortened first and made ready for a mnemonic label last, so that an ampersand in a
// folder's name is not taken for the menu letter.
QString AppCommands::pauseTitle(const AppModel &model)
{
    return pauseText(OutsideText::forMnemonic(OutsideText::isolated(Text::menuName(folderName(model)))));
}

QString AppCommands::pauseText(const QString &name)
{
    return QStringLiteral("Pause “%1”").arg(name);
}

QString AppCommands::pauseAllTitle(const AppModel &model)
{
    return model.allPaused() ? QStringLiteral("Resume All Folders") : QStringLiteral("Pause All Folders");
}

// Safe to call at any time and repeatedly, since it only reads the model and sets the actions.
void AppCommands::refresh()
{
    const Organiser &organiser = m_model.currentOrganiser();
    const bool hasFolder = m_model.selectedFolder() != nullptr;
    const bool canStart = canStartRun(m_model);
    organise.setEnabled(canStart);
    restructure.setEnabled(canStart);
    stopPlanning.setEnabled(organiser.isManualRunActive());
    // The shared titles carry no menu letter, so it is added here. “Pause” takes P, which is why
    // the pause-all title is given the d of “Folders” instead.
    undo.setText(QStringLiteral("&") + undoTitle(organiser.lastRun()));
    undo.setEnabled(organiser.lastRun().has_value());
    pause.setText(QStringLiteral("&") + pauseTitle(m_model));
    // The label may cut the name short; the whole of it is read here.
    OutsideText::setToolTip(&pause, pauseText(OutsideText::isolated(folderName(m_model))));
    pause.setEnabled(hasFolder);
    // setChecked() emits toggled but not triggered, so setting the tick here does not run the
    // pause handler again.
    pause.setChecked(m_model.isPaused());
    pauseAll.setText(pauseAllTitle(m_model).replace(QStringLiteral("Folders"), QStringLiteral("Fol&ders")));
    pauseAll.setEnabled(!m_model.folders().isEmpty());
}
