/*
 * Shows one watched folder as a sidebar row. A refresh takes a snapshot of the folder and its
 * organiser, and static functions that need no widget turn that snapshot into a status, a symbol,
 * a tint and a badge count. The constructor ties the change signals of the folder, the organiser
 * and the settings to that one refresh, so each signal redraws the row from fresh facts. The
 * labels double as the record of what is shown: the accessors read them back, and a refresh
 * compares with them to decide whether to announce new texts.
 */
#include "UI/MainWindow/FolderRow.h"

#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/MainWindow/PlanningPie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

using Kind = FolderState::Kind;
constexpr int symbolSize = 18;

// A line of the row that gives way to a narrow sidebar: cut at its end with "…" instead of clipped
// mid-letter. The label's text stays whole (the row's spoken name and tooltip use it).
class OneLine : public QLabel
{
public:
    OneLine()
    {
        // A name holding something like <b> shows as typed; QLabel's default format could take it
        // for rich text.
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override
    {
        // Room for one wide letter and the ellipsis. QLabel's own minimum is as wide as the whole
        // text and would keep the row from narrowing.
        return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")), QLabel::minimumSizeHint().height()};
    }
    // Cut for the width the label has at the moment of the call, so painting and drawnName()
    // agree.
    QString drawnText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), drawnText(),
                              foregroundRole());
    }
};

} // namespace

FolderRow::Facts FolderRow::facts(const WatchedFolder &folder)
{
    const Organiser &organiser = folder.organiser();
    Facts facts;
    facts.state = folder.state().kind;
    facts.planningStatus = organiser.planningStatus();
    facts.failed = organiser.phase().is(Organiser::Phase::Kind::Failed);
    facts.paused = organiser.isPaused();
    // Three accepted moves and two folder changes give 5; without a plan the count stays 0.
    if (const std::optional<ValidatedPlan> &plan = organiser.latestPlan())
        facts.planCount = int(plan->accepted.size() + plan->folderChanges.size());
    facts.filedToday = organiser.filedToday();
    return facts;
}

// The first match wins, so the order of the checks is their priority. A paused folder with 3
// planned changes reads "Paused", while its badge still shows 3.
QString FolderRow::status(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Unknown:
    case Kind::NotChosen:
        return QStringLiteral("Starting…");
    case Kind::Lost:
        return QStringLiteral("Access lost");
    case Kind::Active:
        break;
    }
    if (facts.planningStatus)
        return *facts.planningStatus;
    if (facts.failed)
        return QStringLiteral("Needs attention");
    if (facts.paused)
        return QStringLiteral("Paused");
    if (facts.planCount > 0)
        return QStringLiteral("Plan waiting");
    if (facts.filedToday < 1)
        return QStringLiteral("Watching");
    return QStringLiteral("Filed %1 today").arg(Counts::number(facts.filedToday));
}

// Only the state and the pause choose the symbol; a failure shows in the status text alone.
QString FolderRow::symbol(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Unknown:
    case Kind::NotChosen:
        return QStringLiteral("folder");
    case Kind::Lost:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::Active:
        break;
    }
    return facts.paused ? QStringLiteral("pause.circle") : QStringLiteral("folder.fill");
}

QColor FolderRow::tint(const Facts &facts)
{
    switch (facts.state) {
    case Kind::Lost:
        return Tint::orange();
    case Kind::Active:
        return facts.paused ? Tint::secondary() : Tint::accent();
    case Kind::Unknown:
    case Kind::NotChosen:
        break;
    }
    return Tint::secondary();
}

int FolderRow::badge(const Facts &facts)
{
    // With 5 changes waiting, this gives 0 while a planning status is set and 5 once it is
    // cleared, if the plan is still the same. The row hides its badge at 0.
    return facts.planningStatus ? 0 : facts.planCount;
}

// The labels are made without a parent; the layouts installed on this widget adopt them, and so
// they are deleted with the row.
FolderRow::FolderRow(WatchedFolder &folder, SettingsStore &settings, QWidget *parent)
    : QWidget(parent), m_folder(&folder), m_symbol(new QLabel), m_name(new OneLine), m_status(new OneLine),
      m_badge(new QLabel), m_trailing(new QHBoxLayout)
{
    m_status->setFont(TextStyle::caption());
    m_badge->setFont(TextStyle::caption());
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: palette(mid); color: palette(window-text); "
                                          "border-radius: 8px; padding: 0px 6px; }"));
    // Twice the 8px corner radius, so that the ends of the badge can be fully round.
    m_badge->setMinimumHeight(16);
    // The row is drawn over the list's own selection; it must not paint a background of its own.
    setAttribute(Qt::WA_TranslucentBackground);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(m_name);
    lines->addWidget(m_status);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 3, 6, 3);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);
    m_trailing->setSpacing(6);
    row->addLayout(m_trailing);
    m_trailing->addWidget(m_badge, 0, Qt::AlignVCenter);

    Organiser &organiser = folder.organiser();
    connect(&folder, &WatchedFolder::stateChanged, this, &FolderRow::refresh);
    connect(&folder, &WatchedFolder::lastKnownURLChanged, this, &FolderRow::refresh);
    connect(&organiser, &Organiser::phaseChanged, this, &FolderRow::refresh);
    connect(&organiser, &Organiser::manualRunActiveChanged, this, &FolderRow::refresh);
    connect(&organiser, &Organiser::latestPlanChanged, this, &FolderRow::refresh);
    connect(&organiser, &Organiser::filedTodayChanged, this, &FolderRow::refresh);
    connect(&settings, &SettingsStore::watchedFoldersChanged, this, &FolderRow::refresh);
    connect(&settings, &SettingsStore::isPausedChanged, this, &FolderRow::refresh);
    // Fills the row for the first time. No one can be connected to textsChanged yet, so whoever
    // creates a row has to read its texts once by itself.
    refresh();
}

void FolderRow::refresh()
{
    // The QPointer turns null when the folder is deleted; the row then keeps its last look.
    if (!m_folder)
        return;
    const Facts now = facts(*m_folder);
    m_symbolName = symbol(now);
    const QColor onSelection = palette().color(QPalette::HighlightedText);
    m_symbol->setPixmap(Symbols::pixmap(m_symbolName, symbolSize, m_selected ? onSelection : tint(now)));
    for (QLabel *label : {m_name, m_status}) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, m_selected ? onSelection
                                               : label == m_status ? Tint::secondary()
                                                                   : palette().color(QPalette::WindowText));
        label->setPalette(colours);
    }
    const QString name = Text::boundedLine(m_folder->displayName());
    const QString line = status(now);
    const int count = badge(now);
    // Must come before the setText calls below, because the labels still hold the old values here.
    // The count is compared too, since the spoken status includes it.
    const bool textsMoved = name != m_name->text() || line != m_status->text() || count != shownBadge();
    m_name->setText(name);
    m_status->setText(line);
    m_badge->setText(Counts::number(count));
    m_badge->setVisible(count > 0);
    OutsideText::setToolTip(this, Text::boundedLine(m_folder->url().value_or(QString()), OutsideText::pathLimit));

    // The pie shows whenever the organiser plans, whatever the folder's state.
    if (now.planningStatus && !m_pie) {
        // Index 0 puts the pie ahead of the badge, which the constructor has already added to this
        // layout.
        m_pie = new PlanningPie(m_folder->organiser(), 12);
        m_trailing->insertWidget(0, m_pie, 0, Qt::AlignVCenter);
    } else if (!now.planningStatus && m_pie) {
        // Deleting the pie resets the QPointer to null, so the next planning builds a new one.
        delete m_pie;
    }
    // Emitted last, because listeners read the new texts back from the labels.
    if (textsMoved)
        Q_EMIT textsChanged();
}

void FolderRow::setSelected(bool selected)
{
    // The sidebar calls this for its rows whenever it shows the selection; a row whose state stays
    // the same is not redrawn.
    if (selected == m_selected)
        return;
    m_selected = selected;
    refresh();
}

QString FolderRow::shownName() const
{
    return m_name->text();
}

QString FolderRow::drawnName() const
{
    // The cast holds only as long as the constructor makes m_name a OneLine.
    return static_cast<const OneLine *>(m_name)->drawnText();
}

QString FolderRow::shownStatus() const
{
    return m_status->text();
}

QString FolderRow::spokenStatus() const
{
    // The badge is only drawn; a screen reader hears its count with the status.
    const int count = shownBadge();
    if (count == 0)
        return shownStatus();
    return shownStatus() + QStringLiteral(", ") + Counts::of(count, u"change") + QStringLiteral(" waiting for review");
}

// isHidden() asks for the badge's own flag, so the count is also right while the window is not on
// screen; isVisible() would be false then.
int FolderRow::shownBadge() const
{
    // Read back as the locale wrote it, grouping and all.
    return m_badge->isHidden() ? 0 : QLocale().toInt(m_badge->text());
}
