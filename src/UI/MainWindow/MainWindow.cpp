#include "UI/MainWindow/MainWindow.h"

#include "App/AppModel.h"
#include "Platform/Paths.h"
#include "UI/Activity/ActivityCard.h"
#include "UI/AppCommands.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/WindowBasics.h"
#include "UI/Folder/FolderSettingsCard.h"
#include "UI/Common/Symbols.h"
#include "UI/MainWindow/ConnectionCard.h"
#include "UI/MainWindow/CurrentFolderWatch.h"
#include "UI/MainWindow/FolderAccessCard.h"
#include "UI/MainWindow/FolderSidebar.h"
#include "UI/MainWindow/NewFolderChoiceView.h"
#include "UI/MainWindow/StatusHeader.h"
#include "UI/MainWindow/WelcomeView.h"
#include "UI/Restructure/RestructureSetupView.h"

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// A window-modal sheet. The new-folder choice refuses Escape and the close button: only an
// answer ends it; the window itself takes it down once the answer is in.
class Sheet : public QDialog
{
public:
    Sheet(QWidget *parent, bool refusesDismissal) : QDialog(parent), m_refusesDismissal(refusesDismissal) {}

    // The window ends the sheet itself (answered, or its folder went away).
    void end()
    {
        m_ending = true;
        done(QDialog::Rejected);
    }

    void reject() override
    {
        if (m_refusesDismissal && !m_ending)
            return;
        QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (m_refusesDismissal && !m_ending) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    bool m_refusesDismissal;
    bool m_ending = false;
};

} // namespace

MainWindow::SheetBodies MainWindow::standardSheetBodies()
{
    SheetBodies bodies;
    bodies.newFolderChoice = [](AppModel &model, WatchedFolder &folder, QWidget *parent) -> QWidget * {
        return new NewFolderChoiceView(model, folder, parent);
    };
    bodies.restructure = [](AppModel &model, Organiser &organiser, QWidget *parent) -> QWidget * {
        return new RestructureSetupView(model, organiser, parent);
    };
    return bodies;
}

bool MainWindow::showsWelcome(const AppModel &model)
{
    return model.folders().isEmpty() && !model.isRestoring();
}

MainWindow::MainWindow(AppModel &model, std::function<void(const QString &)> openWindow,
                       std::function<void(const QString &)> presentWindow, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_openWindow(std::move(openWindow)),
      m_presentWindow(std::move(presentWindow)), m_split(new QSplitter),
      m_sidebar(new FolderSidebar(model)), m_detail(new QStackedWidget), m_cards(new QScrollArea),
      m_header(new StatusHeader(model)), m_watch(new CurrentFolderWatch(model, this))
{
    WindowBasics::applicationWide();
    m_connection = new ConnectionCard(model, openSettingsCommand());
    setWindowTitle(QString::fromLatin1(Paths::displayName));
    setObjectName(QStringLiteral("main"));
    setMinimumSize(760, 440);
    resize(860, 720);

    // The sidebar: at least 180 wide, ideally 210, at most 300; the detail column takes the rest.
    m_sidebar->setMinimumWidth(180);
    m_sidebar->setMaximumWidth(300);
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detail);
    m_split->setChildrenCollapsible(false);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({210, 650});
    setCentralWidget(m_split);

    // The detail column's cards, top to bottom, 16 apart inside a 20-point margin.
    auto *column = new QWidget;
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(20, 20, 20, 20);
    cards->setSpacing(16);
    cards->addWidget(m_header);
    cards->addWidget(m_connection); // only while no key is saved
    cards->addWidget(new ActivityCard(model, m_openWindow));
    cards->addWidget(new FolderAccessCard(model));
    m_folderSettings = new FolderSettingsCard(model);
    cards->addWidget(m_folderSettings); // only while a folder is selected
    cards->addStretch();
    m_cards->setWidget(column);
    m_cards->setWidgetResizable(true);
    m_cards->setFrameShape(QFrame::NoFrame);
    // Only the controls inside take the keyboard; the area scrolls to the focused one.
    m_cards->setFocusPolicy(Qt::NoFocus);
    m_cards->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The welcome steps are built when first shown: a start with folders never needs them, and
    // one without shows the cards ("Starting…") until the restore ends. Until then an empty page
    // keeps their place, so the pages keep their order.
    m_detail->addWidget(new QWidget);
    m_detail->addWidget(m_cards);

    buildToolbar();
    AppCommands::install(*this);
    // F10 opens the menu bar, as it does in the desktop's own applications.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QList<QAction *> menus = menuBar()->actions();
        if (!menus.isEmpty()) {
            menuBar()->setFocus(Qt::ShortcutFocusReason);
            menuBar()->setActiveAction(menus.first());
        }
    });

    connect(m_watch, &CurrentFolderWatch::changed, this, &MainWindow::refresh);
    connect(&model, &AppModel::hasAPIKeyChanged, this, &MainWindow::refresh);
    connect(&model, &AppModel::newFolderQueueChanged, this, &MainWindow::updateSheets);
    connect(&model, &AppModel::foldersChanged, this, &MainWindow::updateSheets);
    connect(&model, &AppModel::restructureRequestedChanged, this, &MainWindow::updateSheets);
    refresh();
}

MainWindow::~MainWindow()
{
    // A sheet going away with the window must not leave the selection held.
    m_model.holdSelection(false);
}

void MainWindow::buildToolbar()
{
    m_toolbar = addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setContextMenuPolicy(Qt::NoContextMenu);

    m_stop = m_toolbar->addAction(Symbols::icon(QStringLiteral("stop.circle")), QStringLiteral("Stop Planning"));
    m_stop->setToolTip(stopHelp);
    // Each command reaches the organiser selected when it is given, not the one drawn earlier.
    connect(m_stop, &QAction::triggered, this, [this] { m_model.currentOrganiser().cancelManualRun(); });

    m_organise = m_toolbar->addAction(Symbols::icon(QStringLiteral("wand.and.stars")), QStringLiteral("Organise…"));
    m_organise->setToolTip(organiseHelp);
    connect(m_organise, &QAction::triggered, this, [this] { m_model.currentOrganiser().startReorganise(); });

    m_restructure = m_toolbar->addAction(Symbols::icon(QStringLiteral("square.grid.3x3.square")),
                                         QStringLiteral("Restructure…"));
    m_restructure->setToolTip(restructureHelp);
    connect(m_restructure, &QAction::triggered, this, [this] { m_model.setRestructureRequested(true); });

    m_toolbar->addSeparator();
    m_pause = m_toolbar->addAction(QStringLiteral("Pause"));
    m_pause->setCheckable(true);
    connect(m_pause, &QAction::triggered, this, [this](bool paused) {
        m_model.setPaused(paused);
        // With no folder the write does nothing: the toggle shows the pause as it is.
        refresh();
    });
    for (QAction *action : m_toolbar->actions()) {
        if (QWidget *button = m_toolbar->widgetForAction(action))
            button->setAccessibleName(action->text());
    }
}

std::function<void()> MainWindow::openSettingsCommand() const
{
    // The settings window is a scene like the others, opened by its id.
    return [open = m_openWindow] { open(QStringLiteral("settings")); };
}

QWidget *MainWindow::welcomePage()
{
    if (!m_welcome) {
        m_welcome = new WelcomeView(m_model, openSettingsCommand());
        QWidget *placeholder = m_detail->widget(0);
        m_detail->insertWidget(0, m_welcome);
        m_detail->removeWidget(placeholder);
        delete placeholder;
    }
    return m_welcome;
}

void MainWindow::refresh()
{
    const bool welcome = showsWelcome(m_model);
    m_detail->setCurrentWidget(welcome ? welcomePage() : m_cards);
    m_connection->setVisible(!m_model.hasAPIKey());

    WatchedFolder *selected = m_model.selectedFolder();
    m_folderSettings->setVisible(selected != nullptr);
    // The window system puts " — Kelvory" after the title: the name is isolated from it.
    setWindowTitle(selected ? OutsideText::forWindowTitle(OutsideText::isolated(selected->displayName()))
                            : QString::fromLatin1(Paths::displayName));

    const Organiser &organiser = m_model.currentOrganiser();
    const bool manualRun = organiser.isManualRunActive();
    m_toolbar->setVisible(!welcome);
    m_stop->setVisible(!welcome && manualRun);
    m_organise->setVisible(!welcome && !manualRun);
    m_restructure->setVisible(!welcome && !manualRun);
    m_organise->setEnabled(organiser.isWatching());
    m_restructure->setEnabled(organiser.isWatching());

    const bool paused = organiser.isPaused();
    const QString name = selected ? OutsideText::isolated(selected->displayName()) : QString();
    m_pause->setVisible(!welcome);
    m_pause->setChecked(paused);
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_pause->setIcon(Symbols::icon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill")));
    const QString help = paused
                             ? QStringLiteral("Resume “%1”: start filing new items in this folder again.").arg(name)
                             : QStringLiteral("Pause “%1”: new items in this folder wait until you resume. Other folders keep going.").arg(name);
    m_pause->setToolTip(OutsideText::forToolTip(help));
    if (QWidget *button = m_toolbar->widgetForAction(m_pause)) {
        button->setAccessibleName(m_pause->text());
        button->setAccessibleDescription(help);
    }
}

// Sheets.

void MainWindow::updateSheets()
{
    if (m_sheet) {
        // A Restructure setup opened for a folder that is no longer listed goes with it.
        const bool folderGone = m_sheetFolder ? !m_model.folders().contains(m_sheetFolder.data()) : false;
        const bool stale = m_sheetKind == SheetKind::NewFolderChoice
                               ? m_model.folderAwaitingChoice() != m_sheetFolder.data()
                               : !m_model.restructureRequested() || !m_sheetOrganiser || folderGone;
        // Ending it presents the next one, if any.
        if (stale)
            closeSheet();
        return;
    }
    // A sheet hangs on the window: it waits until the window is on screen.
    if (!isVisible())
        return;
    if (WatchedFolder *folder = m_model.folderAwaitingChoice())
        openNewFolderChoiceSheet(*folder);
    else if (m_model.restructureRequested())
        openRestructureSheet();
}

QDialog *MainWindow::makeSheet(QWidget *body, int width, bool refusesDismissal)
{
    auto *sheet = new Sheet(this, refusesDismissal);
    sheet->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    body->setParent(sheet);
    layout->addWidget(body);
    sheet->setFixedWidth(width);
    sheet->setWindowTitle(windowTitle());
    // A screen reader announces the sheet by what it asks, which its body names itself.
    sheet->setAccessibleName(body->accessibleName().isEmpty() ? windowTitle() : body->accessibleName());
    // Only an answer ends the new-folder choice, so it shows no close button that would do nothing.
    if (refusesDismissal)
        sheet->setWindowFlags((sheet->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
                              & ~(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
    // The shortcuts every window carries (Close and Keep Watching, Quit Completely) work while a
    // sheet has the keyboard too.
    sheet->addActions(actions());
    if (body->metaObject()->indexOfSignal("finished()") >= 0)
        connect(body, SIGNAL(finished()), sheet, SLOT(accept()));
    connect(sheet, &QDialog::finished, this, [this, sheet] { sheetFinished(sheet); });
    return sheet;
}

void MainWindow::openNewFolderChoiceSheet(WatchedFolder &folder)
{
    if (!sheetBodies.newFolderChoice)
        return;
    QWidget *body = sheetBodies.newFolderChoice(m_model, folder, nullptr);
    if (!body)
        return;
    QDialog *sheet = makeSheet(body, 480, true);
    m_sheet = sheet;
    m_sheetKind = SheetKind::NewFolderChoice;
    m_sheetFolder = &folder;
    m_sheetOrganiser = &folder.organiser();
    holdSelectionWhileAsking();
    sheet->open();
}

void MainWindow::openRestructureSheet()
{
    // The organiser is taken now: whatever is selected later, the sheet's run starts on this one.
    Organiser &organiser = m_model.currentOrganiser();
    QWidget *body = sheetBodies.restructure ? sheetBodies.restructure(m_model, organiser, nullptr) : nullptr;
    if (!body) {
        // Nothing to present: the request ends here rather than waiting for ever.
        m_model.setRestructureRequested(false);
        return;
    }
    QDialog *sheet = makeSheet(body, 520, false);
    m_sheet = sheet;
    m_sheetKind = SheetKind::Restructure;
    m_sheetFolder = m_model.selectedFolder();
    m_sheetOrganiser = &organiser;
    // A sheet whose organiser goes (its folder removed) must go at once: its body holds it.
    connect(&organiser, &QObject::destroyed, sheet, [this, sheet] {
        if (m_sheet == sheet) {
            closeSheet();
            delete sheet;
        }
    });
    holdSelectionWhileAsking();
    sheet->open();
}

void MainWindow::holdSelectionWhileAsking()
{
    // While a sheet or an alert asks about one folder, the selection must not move under it.
    m_model.holdSelection(m_sheet || m_blocked);
}

void MainWindow::closeSheet()
{
    if (auto *sheet = static_cast<Sheet *>(m_sheet.data()))
        sheet->end();
}

void MainWindow::sheetFinished(QDialog *sheet)
{
    if (sheet != m_sheet)
        return;
    const SheetKind kind = m_sheetKind;
    m_sheet = nullptr;
    m_sheetKind = SheetKind::None;
    m_sheetFolder = nullptr;
    m_sheetOrganiser = nullptr;
    sheet->deleteLater();
    // However the Restructure setup ended, the request is over.
    if (kind == SheetKind::Restructure)
        m_model.setRestructureRequested(false);
    // What waited for this question happens now (a newly added folder is selected before its own
    // question comes up); then the next sheet, if any.
    holdSelectionWhileAsking();
    updateSheets();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (QWindow *window = windowHandle(); window && window != m_watchedWindow) {
        window->installEventFilter(this);
        m_watchedWindow = window;
    }
    // Each time the window appears the model gets the two openers anew; it opens windows only
    // through them. The plan window is presented, never handed the keyboard: the model gives it
    // the focus itself when the person asked for it.
    const auto open = m_openWindow;
    const auto present = m_presentWindow;
    m_model.setWindowOpeners([open] { open(QStringLiteral("main")); }, [present] { present(QStringLiteral("plan")); });
    // Start-up runs once, whichever window comes first; later calls return at once.
    m_model.bootstrap();
    updateSheets();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // An alert or question over the window (the removal confirmation, a large run's question)
    // blocks it: the platform window hears of it, the widget does not.
    if (watched == windowHandle()) {
        if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked) {
            m_blocked = event->type() == QEvent::WindowBlocked;
            holdSelectionWhileAsking();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
