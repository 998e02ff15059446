/*
 * Shows the plan held by the selected folder's organiser in a Before and an After column and lets
 * the person tick, run or discard it. Signals from the model and the organiser lead to refresh(),
 * which picks the placeholder or the plan page and resets ticks and open folders only when the
 * plan's id changes. The After column works on sets owned by the window, so whoever alters those
 * sets must refresh the column and then the bar. Listing folders and applying a plan are
 * coroutines, and both check that the window still exists before touching it again.
 */
#include "UI/Plan/PlanWindow.h"

#include "App/AppModel.h"
#include "App/BeforeOutline.h"
#include "App/PlanTree.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/Common/WindowBasics.h"
#include "UI/Plan/AfterColumn.h"
#include "UI/Plan/BeforeColumn.h"
#include "UI/MainWindow/PlanningPie.h"
#include "UI/Plan/SelectionBar.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVariantAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Beyond this many moves the After tree starts with every folder closed.
constexpr std::size_t openTreeLimit = 40;
// The veil is painted with the remainder: at 0.45 the window's colour lies over the columns with
// an alpha of 0.55.
constexpr qreal dimmedOpacity = 0.45;

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Tint::secondary());
    label->setPalette(palette);
    return label;
}

// The system yellow at 18% over the window's background.
QColor bannerColour(const QPalette &palette)
{
    // Blends each channel separately and gives an opaque colour, so the banner follows light and
    // dark palettes. On a white window, green becomes 1 × 0.82 + 0.8 × 0.18 = 0.964 and blue 0.82,
    // about (255, 246, 209).
    const QColor base = palette.color(QPalette::Window);
    const QColor yellow(255, 204, 0);
    constexpr qreal share = 0.18;
    return QColor::fromRgbF(float(base.redF() * (1 - share) + yellow.redF() * share),
                            float(base.greenF() * (1 - share) + yellow.greenF() * share),
                            float(base.blueF() * (1 - share) + yellow.blueF() * share));
}

struct Banner
{
    // A symbol name as Symbols::pixmap takes it, not the text to show.
    QString symbol;
    QString text;
};

// Restructure leaves the switch and is answered by the last return, so every path returns
// something. With no default label, compilers that check enum switches can point out a mode added
// later; until it gets a case it would show the Restructure text.
Banner bannerFor(ValidatedPlan::Mode mode)
{
    switch (mode) {
    case ValidatedPlan::Mode::Incremental:
        return {QStringLiteral("eye"),
                QStringLiteral("New items: nothing has moved yet. Untick anything you want left where it is, then click Move.")};
    case ValidatedPlan::Mode::Reorganise:
        return {QStringLiteral("wand.and.stars"),
                QStringLiteral("Organise: review the changes. Nothing moves until you click Move, and Undo reverses it.")};
    case ValidatedPlan::Mode::Restructure:
        break;
    }
    return {QStringLiteral("wand.and.stars"),
            QStringLiteral("Restructure: review the new structure. Nothing moves until you click Move; folders left empty "
                           "are removed, and Undo puts everything back.")};
}

// Translates the plan's mode into the one handed to Organiser::apply. The names differ in one
// place: Incremental becomes Reviewed. As in bannerFor, the return after the switch also catches a
// mode without a case.
ActivityMode journalMode(ValidatedPlan::Mode mode)
{
    switch (mode) {
    case ValidatedPlan::Mode::Incremental:
        return ActivityMode::Reviewed;
    case ValidatedPlan::Mode::Reorganise:
        return ActivityMode::Reorganise;
    case ValidatedPlan::Mode::Restructure:
        break;
    }
    return ActivityMode::Restructure;
}

// The default for PlanWindow::listFolders. It passes the organiser's own task on without awaiting
// it.
QCoro::Task<QStringList> listedBy(Organiser &organiser)
{
    return organiser.currentFolders();
}

} // namespace

// Dims the columns while a plan is worked out by laying the window's own colour over them. An opacity
// effect on the columns would do the same, but lists below such an effect keep stale rows on screen
// when they scroll; this veil is only there while it dims, and clicks and the wheel pass through it.
class DimmingVeil : public QWidget
{
public:
    // The veil is a sibling of the covered widget, not its child, so the covered widget must
    // already have a parent. No layout manages the veil; the event filter installed here is what
    // keeps it in place.
    explicit DimmingVeil(QWidget *covered) : QWidget(covered->parentWidget()), m_covered(covered)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        covered->installEventFilter(this);
    }

    // How opaque the covered widget looks: 1 shows it as it is.
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity)
    {
        m_opacity = opacity;
        // At full opacity the veil is hidden altogether, not painted with zero alpha.
        setVisible(opacity < 1.0);
        // isVisible() stays false while the window or the page is not shown, even after
        // setVisible(true). Geometry and stacking are brought up to date here only when the veil
        // is really on screen.
        if (isVisible()) {
            setGeometry(m_covered->geometry());
            raise();
        }
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends Resize and Move after the new geometry is set, so reading it from the covered
        // widget here gives the new values. The event itself is passed on.
        if (watched == m_covered && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            setGeometry(m_covered->geometry());
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QColor veil = palette().color(QPalette::Window);
        // Alpha is the complement of the opacity, so 1 paints nothing and 0 would hide the columns
        // completely.
        veil.setAlphaF(float(1.0 - m_opacity));
        QPainter(this).fillRect(rect(), veil);
    }

private:
    QWidget *m_covered;
    qreal m_opacity = 1.0;
};

// Builds both pages, connects the controls, then calls followOrganiser() and refresh() once,
// because a plan may already be waiting and no signal would announce it. That first refresh can
// start a folder listing, which uses the default lister, since a caller can replace listFolders
// only after construction.
PlanWindow::PlanWindow(AppModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window), listFolders(listedBy), m_model(model)
{
    WindowBasics::prepare(this);
    setObjectName(QStringLiteral("plan"));
    setMinimumSize(760, 500);
    resize(820, 600);
    // A plan may arrive while the person types in another application: appearing must not take
    // their keystrokes.
    setAttribute(Qt::WA_ShowWithoutActivating);

    // refresh() selects pages by index: the placeholder must be added first (0) and the plan page
    // second (1).
    m_pages = new QStackedWidget(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);

    // No plan waiting.
    auto *empty = new QWidget(m_pages);
    auto *emptyLayout = new QVBoxLayout(empty);
    auto *emptySymbol = new QLabel(empty);
    emptySymbol->setPixmap(Symbols::pixmap(QStringLiteral("tray"), 48, Tint::secondary()));
    emptySymbol->setAlignment(Qt::AlignCenter);
    auto *emptyTitle = new QLabel(QStringLiteral("No Plan Waiting"), empty);
    emptyTitle->setFont(TextStyle::title2());
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setAccessibleName(emptyTitle->text());
    // Left empty here; refresh() words it according to the folder's ask-before-moving setting.
    m_placeholderText = secondaryLabel({}, empty);
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptySymbol);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(m_placeholderText);
    emptyLayout->addStretch(1);
    m_pages->addWidget(empty);

    // A plan waiting: banner, the two columns, a divider and the selection bar.
    auto *content = new QWidget(m_pages);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    auto *banner = new QWidget(content);
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // banner tint would not show.
    banner->setAutoFillBackground(true);
    QPalette bannerPalette = banner->palette();
    bannerPalette.setColor(QPalette::Window, bannerColour(bannerPalette));
    banner->setPalette(bannerPalette);
    auto *bannerLayout = new QHBoxLayout(banner);
    bannerLayout->setContentsMargins(16, 8, 16, 8);
    m_bannerSymbol = new QLabel(banner);
    m_bannerText = new QLabel(banner);
    m_bannerText->setWordWrap(true);
    QFont bannerFont = TextStyle::callout();
    bannerFont.setWeight(QFont::Medium);
    m_bannerText->setFont(bannerFont);
    bannerLayout->addWidget(m_bannerSymbol, 0, Qt::AlignTop);
    bannerLayout->addWidget(m_bannerText, 1);
    contentLayout->addWidget(banner);

    // Both columns sit in a widget of their own so that the veil can cover them and leave the
    // banner and the selection bar clear.
    m_columns = new QWidget(content);
    auto *columnsLayout = new QHBoxLayout(m_columns);
    columnsLayout->setContentsMargins(12, 12, 12, 12);
    columnsLayout->setSpacing(12);
    auto *beforeBox = new QGroupBox(QStringLiteral("Before"), m_columns);
    beforeBox->setMaximumWidth(300);
    // The column gets the address of the window's set, not a copy, so the set must stay the same
    // object; change its contents in place.
    m_before = new BeforeColumn(&m_beforeExpanded, beforeBox);
    (new QVBoxLayout(beforeBox))->addWidget(m_before);
    auto *afterBox = new QGroupBox(QStringLiteral("After"), m_columns);
    // The three sets are shared by address too. Code that changes ticks from outside the column
    // has to call refreshTicks() afterwards.
    m_after = new AfterColumn({&m_selected, &m_selectedChanges, &m_expanded}, afterBox);
    (new QVBoxLayout(afterBox))->addWidget(m_after);
    columnsLayout->addWidget(beforeBox, 0, Qt::AlignTop);
    columnsLayout->addWidget(afterBox, 1);
    beforeBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Clears the top alignment given when the box was added. An aligned widget keeps to its size
    // hint, while without alignment the box fills the height of the row beside the After box.
    columnsLayout->setAlignment(beforeBox, {});
    contentLayout->addWidget(m_columns, 1);
    // Made after the columns and not added to the layout, where it would take space of its own
    // instead of lying over them.
    m_dimming = new DimmingVeil(m_columns);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    contentLayout->addWidget(divider);
    m_bar = new SelectionBar(content);
    contentLayout->addWidget(m_bar);
    m_pages->addWidget(content);

    connect(m_after, &AfterColumn::ticksChanged, this, &PlanWindow::updateBar);
    connect(m_bar->selectAll, &QPushButton::clicked, this, [this] {
        // Reads the plan at the time of the click, as it may have been replaced or dropped since
        // the window was built.
        if (const std::optional<ValidatedPlan> &plan = organiser().latestPlan())
            selectAll(*plan);
        m_after->refreshTicks();
        updateBar();
    });
    connect(m_bar->selectNone, &QPushButton::clicked, this, [this] {
        m_selected.clear();
        m_selectedChanges.clear();
        m_after->refreshTicks();
        updateBar();
    });
    connect(m_bar->stop, &QPushButton::clicked, this, [this] { organiser().cancelManualRun(); });
    connect(m_bar->planAgain, &QPushButton::clicked, this, [this] { organiser().replan(); });
    connect(m_bar->discard, &QPushButton::clicked, this, &PlanWindow::discard);
    connect(m_bar->move, &QPushButton::clicked, this, &PlanWindow::pressMove);
    // Return on the main keyboard and Enter on the keypad are different keys in Qt, so each needs
    // its own shortcut.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_armed)
                pressMove();
        });
    }
    // Clicks and keyboard focus moves anywhere in the window are what arm Return.
    qApp->installEventFilter(this);

    // Connections are moved to the new selection first, so that refresh() draws a folder and
    // organiser the window already listens to.
    const auto followSelection = [this] {
        followOrganiser();
        refresh();
    };
    connect(&m_model, &AppModel::selectedFolderIDChanged, this, followSelection);
    connect(&m_model, &AppModel::foldersChanged, this, followSelection);
    // The ask-before-moving choice only words the placeholder.
    const auto choiceChanged = [this] {
        if (!organiser().latestPlan())
            refresh();
    };
    connect(&m_model.settings(), &SettingsStore::watchedFoldersChanged, this, choiceChanged);
    connect(&m_model.settings(), &SettingsStore::dryRunChoiceChanged, this, choiceChanged);
    followOrganiser();
    refresh();
}

PlanWindow::~PlanWindow()
{
    // Ends the application-wide filter before the members it reads are destroyed.
    qApp->removeEventFilter(this);
}

// Asked again on every call and not cached, because the selected folder can change. After a
// co_await it may therefore return a different organiser than before.
Organiser &PlanWindow::organiser() const
{
    return m_model.currentOrganiser();
}

// Safe to call repeatedly: old connections are dropped before new ones are made, so one signal
// never causes two refreshes. The folder's connections are renewed on every call, the organiser's
// only when it is a different object.
void PlanWindow::followOrganiser()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_folderConnections))
        disconnect(connection);
    m_folderConnections.clear();
    if (WatchedFolder *folder = m_model.selectedFolder()) {
        m_folderConnections << connect(folder, &WatchedFolder::stateChanged, this, &PlanWindow::refresh)
                            << connect(folder, &WatchedFolder::lastKnownURLChanged, this, &PlanWindow::refresh);
    }
    // m_followed is a QPointer and turns null when its organiser is destroyed, so a new organiser
    // at the same address is not mistaken for the old one.
    Organiser *current = &organiser();
    if (current == m_followed)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_organiserConnections))
        disconnect(connection);
    m_organiserConnections.clear();
    m_followed = current;
    // A change of phase affects only the bar and the dimming. The columns are not rebuilt, which
    // would be wasted work during planning.
    const auto planning = [this] {
        updateBar();
        updateDimming();
    };
    m_organiserConnections << connect(current, &Organiser::latestPlanChanged, this, &PlanWindow::refresh)
                           << connect(current, &Organiser::phaseChanged, this, planning)
                           << connect(current, &Organiser::manualRunActiveChanged, this, planning);
}

void PlanWindow::updateTitle()
{
    const WatchedFolder *folder = m_model.selectedFolder();
    setWindowTitle(folder ? OutsideText::forWindowTitle(QStringLiteral("Plan Preview — ") + OutsideText::isolated(folder->displayName()))
                          : QStringLiteral("Plan Preview"));
}

// Brings the whole window in line with the organiser. It also runs for reasons unrelated to the
// plan, such as a change of the folder's state, so it must keep the person's ticks and open
// folders as long as the plan's id is the same.
void PlanWindow::refresh()
{
    updateTitle();
    Organiser &current = organiser();
    const std::optional<ValidatedPlan> &plan = current.latestPlan();
    if (!plan) {
        // The next plan shown starts afresh, and a listing still under way is not wanted.
        m_shownPlanID.reset();
        ++m_listing;
        arm(false);
        m_placeholderText->setText(
            m_model.settings().asksBeforeMoving(current.folderID)
                ? QStringLiteral("A plan appears here after new items arrive and are summarised.")
                : QStringLiteral("New items are filed automatically. Organise… and Restructure… show a plan here first."));
        m_pages->setCurrentIndex(0);
        return;
    }
    // A copy, so the steps below all work on one plan even if the organiser's is replaced
    // meanwhile.
    const ValidatedPlan shown = *plan;
    const bool fresh = !m_shownPlanID || *m_shownPlanID != shown.id;
    if (fresh) {
        m_shownPlanID = shown.id;
        // Must come before showPlan(): the After column reads ticks and open folders from the sets
        // filled here.
        reset(shown);
        arm(false);
    }
    const Banner banner = bannerFor(shown.mode);
    m_bannerSymbol->setPixmap(Symbols::pixmap(banner.symbol, 16));
    m_bannerText->setText(banner.text);
    const WatchedFolder *folder = m_model.selectedFolder();
    m_after->showPlan(shown, folder ? folder->displayName() : QStringLiteral("New layout"));
    // Drawn at once with the folder names at hand; loadFolders() draws it again when the new
    // listing is in.
    showBefore(shown);
    updateBar();
    updateDimming();
    m_pages->setCurrentIndex(1);
    if (fresh) {
        // Focus waits in the list, never on a button, for when the person turns to the window.
        m_after->setFocus(Qt::OtherFocusReason);
        // The task is not awaited. A QCoro task starts running when called and carries on after
        // its handle is dropped, so the window stays responsive while the folders are listed.
        loadFolders(shown.id);
    }
}

// Gives a new plan its starting state: everything ticked, and the After tree fully open or fully
// closed. With 40 accepted moves every path is opened, with 41 none. The Before column's open
// folders are set in loadFolders(), once the listing is known.
void PlanWindow::reset(const ValidatedPlan &plan)
{
    selectAll(plan);
    m_expanded.clear();
    if (plan.accepted.size() <= openTreeLimit) {
        for (const PlanTree &root : PlanTree::build(plan)) {
            const QStringList paths = root.allPaths();
            m_expanded.unite(QSet<QString>(paths.begin(), paths.end()));
        }
    }
}

// Clearing first drops keys left from an earlier plan. Rejected items are not entered, so they
// count neither as ticked nor as tickable. Callers redraw the column and the bar themselves.
void PlanWindow::selectAll(const ValidatedPlan &plan)
{
    m_selected.clear();
    for (const ValidatedPlan::Move &move : plan.accepted)
        m_selected.insert(move.itemKey);
    m_selectedChanges.clear();
    for (const ValidatedPlan::FolderChange &change : plan.folderChanges)
        m_selectedChanges.insert(change.folder);
}

void PlanWindow::showBefore(const ValidatedPlan &plan)
{
    const WatchedFolder *folder = m_model.selectedFolder();
    m_before->showOutline(BeforeOutline::build(m_existingFolders, plan), folder ? folder->displayName() : QStringLiteral("Now"));
}

// Lists the folders for one plan and fills the Before column, unless the result has been
// overtaken. The id is taken by value because the plan it came from may be gone when the coroutine
// resumes.
QCoro::Task<void> PlanWindow::loadFolders(QUuid planID)
{
    QPointer<PlanWindow> self(this);
    // This listing's own number. If plan A starts listing 1 and plan B listing 2, A's result
    // arrives with 1 while m_listing is 2 and is dropped, even if it ends last.
    const std::uint64_t listing = ++m_listing;
    // The window can be destroyed during this wait. Afterwards self must be tested before any
    // member is read, and that includes m_listing.
    const QStringList folders = co_await listFolders(organiser());
    // A listing that ends after a newer plan (or none) is shown is not this plan's: a newer
    // listing, or the placeholder, has the last word.
    if (!self || listing != m_listing)
        co_return;
    // Fetched anew, since a reference from before the wait could belong to another organiser or an
    // earlier plan.
    const std::optional<ValidatedPlan> &plan = organiser().latestPlan();
    if (!plan || plan->id != planID)
        co_return;
    m_existingFolders = folders;
    // Opens the folders that have changes. Set before showBefore(), because the column reads this
    // set through its pointer.
    m_beforeExpanded = BeforeOutline::build(m_existingFolders, *plan).pathsWithChanges;
    showBefore(*plan);
}

// With 3 of 5 moves and 1 of 2 folder changes ticked this gives "3 of 5 ticked, 1 of 2 folder
// changes"; the second part is left out when the plan has no folder changes.
QString PlanWindow::selectionSummary(const ValidatedPlan &plan) const
{
    QString text = QStringLiteral("%1 of %2 ticked").arg(Counts::number(m_selected.size()), Counts::number(qint64(plan.accepted.size())));
    if (!plan.folderChanges.empty())
        text += QStringLiteral(", %1 of %2 folder changes").arg(Counts::number(m_selectedChanges.size()), Counts::number(qint64(plan.folderChanges.size())));
    return text;
}

// Folder changes name the button only when no move is ticked; with both ticked, just the items are
// counted. With nothing ticked it counts zero items, and updateBar() disables the button.
QString PlanWindow::moveTitle() const
{
    if (m_selected.isEmpty() && !m_selectedChanges.isEmpty()) {
        const qsizetype count = m_selectedChanges.size();
        return QStringLiteral("Change ") + Counts::of(count, u"Folder");
    }
    const qsizetype count = m_selected.size();
    return QStringLiteral("Move ") + Counts::of(count, u"Item");
}

void PlanWindow::showPieOf(Organiser &organiser)
{
    // The pie follows one organiser; a plan of another folder gets a pie of its own.
    if (m_pieOrganiser == &organiser)
        return;
    m_pieOrganiser = &organiser;
    auto *pie = new PlanningPie(organiser, 14, m_bar);
    // replaceWidget() hands the old layout item to the caller, and deleting that item does not
    // delete its widget. That is why the old pie is deleted separately below.
    if (QLayoutItem *replaced = m_bar->layout()->replaceWidget(m_bar->pie, pie))
        delete replaced;
    delete m_bar->pie;
    m_bar->pie = pie;
}

// Derives the entire bar from the plan, the ticks, m_applying and the planning status, so it can
// be called after any change to them. Without a plan it leaves the bar alone, as the placeholder
// page hides it.
void PlanWindow::updateBar()
{
    const std::optional<ValidatedPlan> &plan = organiser().latestPlan();
    if (!plan)
        return;
    const bool nothingTicked = m_selected.isEmpty() && m_selectedChanges.isEmpty();
    // Off only when both counts are full: 5 of 5 moves with 1 of 2 folder changes still leaves
    // something to select.
    m_bar->selectAll->setEnabled(!(std::size_t(m_selected.size()) == plan->accepted.size()
                                   && std::size_t(m_selectedChanges.size()) == plan->folderChanges.size()));
    m_bar->selectNone->setEnabled(!nothingTicked);
    m_bar->summary->setText(selectionSummary(*plan));
    m_bar->rejected->setVisible(!plan->rejected.empty());
    m_bar->rejected->setText(QStringLiteral("· %1 couldn’t be moved").arg(Counts::number(qint64(plan->rejected.size()))));
    m_bar->busy->setVisible(m_applying);
    // A value means planning is under way. It shows the pie and status text, hides Plan Again and
    // blocks Move, so a plan about to be replaced is not carried out.
    const std::optional<QString> planning = organiser().planningStatus();
    // Has to precede the use of the pie below, because it may delete the current one and put
    // another in its place.
    showPieOf(organiser());
    m_bar->pie->setVisible(planning.has_value());
    m_bar->status->setVisible(planning.has_value());
    m_bar->status->setText(planning.value_or(QString()));
    // Stop cancels a manual run, so it is offered only while one is active; other planning shows
    // its status without it.
    m_bar->stop->setVisible(planning.has_value() && organiser().isManualRunActive());
    m_bar->planAgain->setVisible(!planning);
    m_bar->planAgain->setEnabled(!m_applying);
    const QString title = moveTitle();
    m_bar->move->setText(title);
    m_bar->move->setAccessibleName(title);
    m_bar->move->setEnabled(!m_applying && !planning && !nothingTicked);
}

qreal PlanWindow::columnsOpacity() const
{
    return m_dimming->opacity();
}

// Fades the columns toward dimmed or clear, depending on whether planning is under way.
void PlanWindow::updateDimming()
{
    const qreal target = organiser().planningStatus() ? dimmedOpacity : 1.0;
    // Planning passes through many phases; a fade under way toward the same end goes on.
    if (m_fade && qFuzzyCompare(m_fade->endValue().toReal(), target))
        return;
    if (m_fade)
        m_fade->stop();
    if (qFuzzyCompare(m_dimming->opacity(), target))
        return;
    auto *fade = new QVariantAnimation(this);
    fade->setDuration(250);
    // Starts from the opacity on screen. If planning ends when a fade has reached 0.7, the next
    // one runs from 0.7 to 1 without a jump.
    fade->setStartValue(m_dimming->opacity());
    fade->setEndValue(target);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { m_dimming->setOpacity(value.toReal()); });
    m_fade = fade;
    // The animation deletes itself when it stops, and m_fade, a QPointer, then becomes null.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The only place that changes m_armed after construction, which keeps the flag and the button's
// default look together.
void PlanWindow::arm(bool armed)
{
    m_armed = armed;
    // Shown as the default button only while Return would press it.
    m_bar->move->setDefault(armed);
}

// Sees events for the whole application, so it first checks that the widget belongs to this
// window; clicks in other windows or dialogs do not arm Return. It only observes: the click or key
// still reaches its target.
bool PlanWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_armed && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == this) {
            if (event->type() == QEvent::MouseButtonPress) {
                arm(true);
            } else {
                // Of all keys only Tab and Shift+Tab, which Qt reports as Backtab, arm Return. If
                // any key did, Return itself would arm the window.
                const int key = static_cast<QKeyEvent *>(event)->key();
                if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                    arm(true);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlanWindow::changeEvent(QEvent *event)
{
    // Away and back again, the person clicks or tabs before Return moves anything.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        arm(false);
    QWidget::changeEvent(event);
}

// Reached from the button and from the Return shortcut. The shortcut bypasses the button, so the
// enabled state is checked here to refuse a move while one is running, during planning or with
// nothing ticked.
void PlanWindow::pressMove()
{
    const std::optional<ValidatedPlan> &plan = organiser().latestPlan();
    if (!plan || !m_bar->move->isEnabled())
        return;
    apply(*plan);
}

// Owns its plan by value, because the organiser may drop or replace its own while the moves run.
QCoro::Task<void> PlanWindow::apply(ValidatedPlan plan)
{
    QPointer<PlanWindow> self(this);
    // Set before the first wait; updateBar() then disables Move and Plan Again, so a second run
    // cannot be started from them.
    m_applying = true;
    updateBar();
    // Ticks changed while moving do not change what is being moved.
    const QSet<QString> moves = m_selected;
    const QSet<QString> changes = m_selectedChanges;
    // Read before the plan is moved into the call below.
    const ActivityMode mode = journalMode(plan.mode);
    const std::optional<RunSnapshot> run = co_await organiser().apply(std::move(plan), moves, changes, mode);
    if (!self)
        co_return;
    // Cleared before either way out, so a window that is closed and shown again can move items.
    m_applying = false;
    // Closed once a run was journalled, or when the folder selected now has no plan waiting.
    if (run || !organiser().latestPlan()) {
        close();
        co_return;
    }
    // No run came back and a plan is still waiting: the window stays open with its ticks, and the
    // buttons are enabled again.
    updateBar();
}

void PlanWindow::discard()
{
    // Held in one reference, so the plan is cleared and the callback run on the same organiser
    // even if the selection changes in between.
    Organiser &current = organiser();
    current.setLatestPlan(std::nullopt);
    // The callback is optional, and calling an empty one would fail.
    if (current.onPlanChanged)
        current.onPlanChanged();
    close();
}
