/*
 * Shows the state of the selected folder as a symbol or pie, a title, an optional countdown and a
 * subtitle. Each refresh reads the model once into a Facts value, and static functions that depend
 * on that value alone turn it into wording, symbol and colour. CurrentFolderWatch triggers refresh
 * on changes, while a separate timer only rewrites the countdown and runs only while the header is
 * visible. The facts last shown are kept, so that a newly arrived refusal can be told from one
 * already on display and read out once.
 */
#include "UI/MainWindow/StatusHeader.h"

#include "App/AppModel.h"
#include "Runtime/Counts.h"
#include "Runtime/Text.h"
#include "UI/Common/Announcer.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/MainWindow/CurrentFolderWatch.h"
#include "UI/MainWindow/PlanningPie.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Kind = FolderState::Kind;
using Phase = Organiser::Phase::Kind;

constexpr int symbolSize = 28;

} // namespace

// Gathers what the header needs in one place. Planning comes from planningStatus and not from the
// phase, so the two are separate facts, and the functions below choose which of them to follow.
StatusHeader::Facts StatusHeader::facts(const AppModel &model)
{
    const FolderState state = model.folderState();
    const Organiser &organiser = model.currentOrganiser();
    Facts facts;
    facts.state = state.kind;
    facts.lostText = state.text;
    facts.phase = organiser.phase();
    facts.planning = organiser.planningStatus().has_value();
    facts.paused = organiser.isPaused();
    facts.watching = organiser.isWatching();
    facts.asksBeforeMoving = model.settings().asksBeforeMoving(organiser.folderID);
    facts.manualRun = organiser.isManualRunActive();
    facts.refusals = organiser.refusals();
    return facts;
}

// The planning flag decides here, not the phase kind. A folder that is not active shows its
// state's symbol even if its organiser is planning.
bool StatusHeader::showsPie(const Facts &facts)
{
    return facts.state == Kind::Active && facts.planning;
}

// The folder's state is settled first, and the phase counts only for an active folder. Neither
// switch has a default, so compiler warnings about unhandled enumerators can point out a kind
// added later. The title follows the same pattern.
QString StatusHeader::symbol(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Lost:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::Unknown:
        return QStringLiteral("hourglass");
    case Kind::NotChosen:
        return QStringLiteral("folder.badge.plus");
    case Kind::Active:
        break;
    }
    switch (facts.phase.kind) {
    case Phase::Settling:
        return QStringLiteral("hourglass.circle.fill");
    case Phase::Retrying:
        return QStringLiteral("arrow.clockwise.circle.fill");
    case Phase::Failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Phase::Idle:
        return facts.paused ? QStringLiteral("pause.circle.fill") : QStringLiteral("eye.circle.fill");
    case Phase::Moving:
        return QStringLiteral("arrow.right.circle.fill");
    case Phase::Undoing:
        return QStringLiteral("arrow.uturn.backward.circle.fill");
    case Phase::Summarising:
    case Phase::Describing:
    case Phase::PlanningBatch:
    case Phase::Scanning:
    case Phase::Planning:
        break; // these phases always show the pie
    }
    // Reached by the planning phases. The refresh asks for a symbol only when no pie is shown, so
    // this appears only if such a phase comes without the planning flag.
    return QStringLiteral("hourglass.circle.fill");
}

// Follows the same order as the symbol, state before phase. The phase switch does have a default,
// so a phase added later takes the accent colour without any compiler warning.
QColor StatusHeader::tint(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Unknown:
    case Kind::NotChosen:
        return Tint::secondary();
    case Kind::Lost:
        return Tint::orange();
    case Kind::Active:
        break;
    }
    switch (facts.phase.kind) {
    case Phase::Retrying:
        return Tint::orange();
    case Phase::Failed:
        return Tint::red();
    case Phase::Idle:
        return facts.paused ? Tint::secondary() : Tint::green();
    default:
        return Tint::accent();
    }
}

QString StatusHeader::title(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Lost:
        return QStringLiteral("Folder access lost");
    case Kind::Unknown:
        return QStringLiteral("Starting…");
    case Kind::NotChosen:
        return QStringLiteral("No folder");
    case Kind::Active:
        break;
    }
    switch (facts.phase.kind) {
    case Phase::Settling:
        return QStringLiteral("Waiting for the folder to settle");
    case Phase::Summarising:
    case Phase::Describing:
    case Phase::PlanningBatch:
    case Phase::Scanning:
    case Phase::Planning:
        return QStringLiteral("Planning…");
    case Phase::Retrying:
        return QStringLiteral("Waiting to try again");
    case Phase::Failed:
        return QStringLiteral("Something went wrong");
    // Pausing changes the title only while idle: a paused folder that is still moving items reads
    // “Moving items…”. Paused also wins over not watching.
    case Phase::Idle:
        if (facts.paused)
            return QStringLiteral("Paused");
        return facts.watching ? QStringLiteral("Watching for new items") : QStringLiteral("Not watching");
    case Phase::Moving:
        return QStringLiteral("Moving items…");
    case Phase::Undoing:
        return QStringLiteral("Undoing…");
    }
    // Every kind returns above; this covers a value outside the enumerators.
    return {};
}

bool StatusHeader::showsCountdown(const Facts &facts)
{
    return facts.state == Kind::Active && facts.phase.is(Phase::Settling);
}

QString StatusHeader::subtitle(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Lost:
        // The advice is added after the text is bounded, so a long reason cannot push it out. The
        // whole line may therefore exceed the limit by the length of the advice.
        return Text::boundedLine(facts.lostText, Text::statusLineLimit) + QStringLiteral(" Click Change… to choose the folder again.");
    case Kind::Unknown:
        return QStringLiteral("Restoring folder access.");
    case Kind::NotChosen:
        return QStringLiteral("Add a folder to start.");
    case Kind::Active:
        break;
    }
    // The text may carry what a server or the disk said: a line of the header, never a page.
    if (facts.phase.is(Phase::Retrying) || facts.phase.is(Phase::Failed))
        return Text::boundedLine(facts.phase.text, Text::statusLineLimit);
    // The first matching case wins: planning, then paused, then asking. A manual run in a paused
    // folder that files on its own therefore promises a review while it plans, and the pause is
    // mentioned only once planning is over.
    QString sentence;
    // A folder that files on its own moves the items as soon as the plan is made, so it is told
    // only what is true of it: its runs can be undone.
    if (facts.planning && (facts.asksBeforeMoving || facts.manualRun))
        sentence = QStringLiteral("Reading the items and working out where each one belongs. Nothing moves until you "
                                  "review the plan.");
    else if (facts.planning)
        sentence = QStringLiteral("Reading the items and working out where each one belongs. Every run can be undone.");
    else if (facts.paused)
        sentence = QStringLiteral("This folder is paused. New items wait until you resume.");
    else if (facts.asksBeforeMoving)
        sentence = QStringLiteral("Asks before moving new items: each plan waits for you to review.");
    else
        sentence = QStringLiteral("New items are filed automatically. Every run can be undone.");
    const std::optional<QString> refused = refusalSentence(facts);
    // The refusal is already bounded by itself, but together with the sentence before it the line
    // can pass the limit, so the joined text is bounded again.
    if (!refused)
        return sentence;
    return Text::boundedLine(sentence + QLatin1Char(' ') + *refused, Text::statusLineLimit);
}

// Gives the refusal part of the subtitle, or nothing when there is none to show. The subtitle and
// the spoken announcement both use it, so what is read out matches what is added to the line
// before the final bounding.
std::optional<QString> StatusHeader::refusalSentence(const Facts &facts)
{
    // A lost folder or a failure has the line to itself.
    if (facts.state != Kind::Active || facts.phase.is(Phase::Retrying) || facts.phase.is(Phase::Failed))
        return std::nullopt;
    const int count = facts.refusals.count;
    if (count == 0)
        return std::nullopt;
    const QString refused = count == 1
        ? QStringLiteral("1 item couldn\u2019t be planned and stays where it is for now: ")
        : QStringLiteral("%1 items couldn\u2019t be planned and stay where they are for now: ").arg(Counts::number(count));
    // The reason is appended after the count has been filled in, so a “%1” inside it stays as it
    // is and is not taken for a placeholder.
    return Text::boundedLine(refused + facts.refusals.reason, Text::statusLineLimit);
}

// Compares wording, not counts alone: going from 1 refused item to 2, or getting another reason,
// is news, while the same sentence again is not. A retry or failure in between hides the sentence,
// so it counts as new when it returns.
std::optional<QString> StatusHeader::announcement(const Facts &shown, const Facts &now)
{
    const std::optional<QString> sentence = refusalSentence(now);
    if (!sentence || sentence == refusalSentence(shown))
        return std::nullopt;
    return sentence;
}

// Hours appear only when needed, and the leading figure is not padded: 3725 seconds give
// “1:02:05”, 65 give “1:05”. A time already past gives “0:00”.
QString StatusHeader::countdown(qint64 secondsLeft)
{
    const qint64 left = std::max<qint64>(0, secondsLeft);
    const qint64 hours = left / 3600;
    const qint64 minutes = left / 60 % 60;
    const qint64 seconds = left % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

// The labels and the stack are created without a parent; adding them to the stack and to the
// layouts installed on this widget gives them their owners.
StatusHeader::StatusHeader(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_slot(new QStackedWidget), m_symbol(new QLabel), m_title(new QLabel),
      m_countdown(new QLabel), m_subtitle(new QLabel), m_announcer(new Announcer(this))
{
    // A fixed width, wider than both the symbol and the pie, keeps the text from shifting when one
    // replaces the other.
    m_slot->setFixedWidth(36);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_slot->addWidget(m_symbol);

    QFont titleFont = TextStyle::title3();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("statusTitle"));
    // Digits of one width, so the countdown does not jiggle as it ticks.
    QFont countdownFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in pixels reports a point size of -1, which must not be set; the fixed-width
    // font then keeps its own size.
    countdownFont.setPointSizeF(titleFont.pointSizeF() > 0 ? titleFont.pointSizeF() : countdownFont.pointSizeF());
    countdownFont.setWeight(QFont::DemiBold);
    m_countdown->setFont(countdownFont);
    m_countdown->setObjectName(QStringLiteral("statusCountdown"));
    m_subtitle->setFont(TextStyle::callout());
    m_subtitle->setObjectName(QStringLiteral("statusSubtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps a label from reading markup in outside wording, such as an error message,
    // as formatting.
    m_subtitle->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    QPalette grey = m_subtitle->palette();
    grey.setColor(QPalette::WindowText, Tint::secondary());
    m_subtitle->setPalette(grey);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    titleRow->addWidget(m_title);
    titleRow->addWidget(m_countdown);
    titleRow->addStretch();
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addLayout(titleRow);
    lines->addWidget(m_subtitle);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_slot, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);

    // Four ticks a second, so a change of second shows about a quarter of a second late at most.
    m_ticks.setInterval(250);
    connect(&m_ticks, &QTimer::timeout, this, &StatusHeader::tick);
    auto *watch = new CurrentFolderWatch(model, this);
    connect(watch, &CurrentFolderWatch::changed, this, &StatusHeader::refresh);
    // The header is not visible yet, so a countdown found here gets its text but no running timer;
    // showEvent starts that.
    refresh();
}

// Brings every part of the header in line with one reading of the model. It can run at any time,
// also while hidden, and leaves an existing pie in place as long as the same organiser goes on
// planning, so its glide is not cut short.
void StatusHeader::refresh()
{
    const Facts now = facts(m_model);
    Organiser &organiser = m_model.currentOrganiser();
    if (showsPie(now)) {
        // A pie belongs to one organiser: a new selection gets a new pie.
        if (!m_pie || m_pieOrganiser != &organiser) {
            dropPie();
            m_pieOrganiser = &organiser;
            // The stack gives a page its whole area, so the holder is there to centre the
            // fixed-size pie within it.
            m_pieHolder = new QWidget;
            auto *centre = new QHBoxLayout(m_pieHolder);
            centre->setContentsMargins(0, 0, 0, 0);
            m_pie = new PlanningPie(organiser, 26);
            centre->addWidget(m_pie, 0, Qt::AlignCenter);
            m_slot->addWidget(m_pieHolder);
        }
        m_slot->setCurrentWidget(m_pieHolder);
        m_symbolName.clear();
    } else {
        // The pie is destroyed and not just covered, which ends its timer too; the next planning
        // builds a new one.
        dropPie();
        m_slot->setCurrentWidget(m_symbol);
        m_symbolName = symbol(now);
        m_symbol->setPixmap(Symbols::pixmap(m_symbolName, symbolSize, tint(now)));
    }
    m_title->setText(title(now));
    m_subtitle->setText(subtitle(now));
    setAccessibleName(title(now));
    m_subtitle->setAccessibleName(subtitle(now));
    // The subtitle changes under the person's eyes but away from the keyboard: the one change in it
    // that asks something of them is read out as it comes. The first facts are what the window
    // opens with, read with it.
    if (m_shownFacts) {
        // A refusal that is still the same takes neither branch, so it is not repeated and what
        // was said last stays with the announcer.
        if (const std::optional<QString> said = announcement(*m_shownFacts, now))
            m_announcer->say(*said);
        else if (!refusalSentence(now))
            m_announcer->say(QString());
    }
    // Stored only after the comparison above; stored earlier, the new facts would be compared with
    // themselves and nothing would be announced.
    m_shownFacts = now;
    if (showsCountdown(now)) {
        // Must be set before tick, which does nothing without a valid time. A valid m_until also
        // tells showEvent that a countdown is in progress.
        m_until = now.phase.until;
        m_countdown->show();
        tick();
        // While hidden the timer stays off, and showEvent starts it later.
        if (isVisible())
            m_ticks.start();
    } else {
        m_until = {};
        m_countdown->hide();
        m_countdown->clear();
        m_ticks.stop();
    }
}

// Does nothing when there is no pie. Deleting the holder deletes the pie inside it, and clearing
// m_pieOrganiser makes the next refresh that needs a pie build one.
void StatusHeader::dropPie()
{
    if (!m_pieHolder)
        return;
    // Removing a page from the stack does not delete it, so the holder is deleted separately.
    m_slot->removeWidget(m_pieHolder);
    delete m_pieHolder;
    m_pieHolder = nullptr;
    m_pieOrganiser = nullptr;
}

void StatusHeader::tick()
{
    if (!m_until.isValid())
        return;
    // The time left is worked out anew from the organiser's clock at each tick, so late or missed
    // ticks add up to no error. With 1500 ms left, (1500 + 999) / 1000 gives 2, shown as “0:02”.
    const qint64 msLeft = m_model.currentOrganiser().clock.now().msecsTo(m_until);
    // Rounded up, as a countdown reads: 0:01 until the last second has fully passed.
    m_countdown->setText(countdown(msLeft <= 0 ? 0 : (msLeft + 999) / 1000));
}

void StatusHeader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_until.isValid()) {
        // Corrects the text at once, as it may have gone stale while the header was hidden.
        tick();
        m_ticks.start();
    }
}

void StatusHeader::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only the timer stops. The end time is kept, so the countdown resumes correctly when the
    // header is shown again.
    m_ticks.stop();
}

QString StatusHeader::shownTitle() const
{
    return m_title->text();
}

QString StatusHeader::shownCountdown() const
{
    // Asks whether the label was hidden explicitly, not whether it is on screen, so the answer
    // also holds before the window is shown.
    return m_countdown->isHidden() ? QString() : m_countdown->text();
}

QString StatusHeader::announced() const
{
    return m_announcer->said();
}

QString StatusHeader::shownSubtitle() const
{
    return m_subtitle->text();
}
