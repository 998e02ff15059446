/*
 * Shows, for the current organiser, the plan waiting for review, the last run with its undo
 * button, and the items that were skipped or still wait. The constructor builds the plan and
 * last-run rows once, while the skipped and waiting rows are deleted and made anew at each
 * refresh. `follow` moves the signal connections to whichever organiser is current and redraws the
 * whole card; after that, each signal redraws just the parts it affects. Redraws read the
 * organiser afresh, but the card also remembers, per organiser, the message that stood when its
 * plan went away, so that `refreshLastRun` can pass over it.
 */
#include "UI/Activity/ActivityCard.h"

#include "App/AppModel.h"
#include "Runtime/Counts.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Doubles as a marker: `refreshLastRun` compares the chosen text with it to decide on the dimmer
// colour.
const QString nothingFiled = QStringLiteral("Nothing filed yet");

void setTextColour(QLabel *label, const QColor &colour)
{
    // Changes one role in a copy of the label's palette, so its other colours stay as they are.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A symbol followed by its text, the way every row of the card begins.
QWidget *symbolLabel(const QString &symbol, QLabel *text, QWidget *parent = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    // Size and colour are read from the label here, once, so its font and colour must be set
    // before this call; a later `setTextColour` does not repaint the icon.
    const int size = text->fontMetrics().height();
    icon->setPixmap(Symbols::pixmap(symbol, size, text->palette().color(QPalette::WindowText)));
    icon->setFixedSize(size, size);
    layout->addWidget(icon, 0, Qt::AlignTop);
    // Adding the label to the layout makes the row its parent, so deleting the row deletes both
    // icon and text.
    layout->addWidget(text, 1);
    return row;
}

QLabel *rowText(const QString &text, const QFont &font, const QColor &colour)
{
    // Made without a parent: the caller must put it in a layout, which then gives it an owner.
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    // Names and reasons may contain "<" or "&"; without this, QLabel could guess that the text is
    // rich text and render it as markup.
    label->setTextFormat(Qt::PlainText);
    setTextColour(label, colour);
    return label;
}

void clear(QVBoxLayout *layout)
{
    // `takeAt` hands over the layout item but not its widget, so each is deleted separately.
    // Deletion is immediate, so this must not run from a signal of a widget inside one of these
    // rows.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QPushButton *button(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setAccessibleName(title);
    return button;
}

} // namespace

ActivityCard::ActivityCard(AppModel &model, std::function<void(const QString &)> openWindow, QWidget *parent)
    : QGroupBox(QStringLiteral("Activity"), parent), m_model(model), m_openWindow(std::move(openWindow))
{
    setAccessibleName(title());
    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignTop);

    // 1. The plan waiting for review.
    m_planRow = new QWidget(this);
    auto *planLayout = new QHBoxLayout(m_planRow);
    planLayout->setContentsMargins(0, 0, 0, 0);
    QFont medium = TextStyle::body();
    medium.setWeight(QFont::Medium);
    m_planText = rowText(QString(), medium, palette().color(QPalette::WindowText));
    planLayout->addWidget(symbolLabel(QStringLiteral("list.bullet.rectangle"), m_planText), 1);
    QPushButton *review = button(QStringLiteral("Review Plan…"), m_planRow);
    connect(review, &QPushButton::clicked, this, [this] { m_openWindow(QStringLiteral("plan")); });
    planLayout->addWidget(review, 0, Qt::AlignTop);
    column->addWidget(m_planRow);

    // 2. The last run, always.
    auto *lastRunRow = new QWidget(this);
    auto *lastRunLayout = new QHBoxLayout(lastRunRow);
    lastRunLayout->setContentsMargins(0, 0, 0, 0);
    m_lastRunText = rowText(QString(), TextStyle::body(), palette().color(QPalette::WindowText));
    lastRunLayout->addWidget(symbolLabel(QStringLiteral("clock.arrow.circlepath"), m_lastRunText), 1);
    m_undo = button(QStringLiteral("Undo"), lastRunRow);
    // The returned task is dropped on purpose to let the undo run on: a QCoro task starts at once
    // and does not need its handle to finish.
    connect(m_undo, &QPushButton::clicked, this, [this] { undoLastRun(); });
    lastRunLayout->addWidget(m_undo, 0, Qt::AlignTop);
    QPushButton *log = button(QStringLiteral("Activity Log…"), lastRunRow);
    connect(log, &QPushButton::clicked, this, [this] { m_openWindow(QStringLiteral("activity")); });
    lastRunLayout->addWidget(log, 0, Qt::AlignTop);
    column->addWidget(lastRunRow);

    // 3. and 4. Skipped and waiting items, rebuilt as they change.
    m_skips = new QWidget(this);
    m_skipRows = new QVBoxLayout(m_skips);
    m_skipRows->setContentsMargins(0, 0, 0, 0);
    m_skipRows->setSpacing(2);
    column->addWidget(m_skips);
    m_waiting = new QWidget(this);
    m_waitingRows = new QVBoxLayout(m_waiting);
    m_waitingRows->setContentsMargins(0, 0, 0, 0);
    m_waitingRows->setSpacing(2);
    column->addWidget(m_waiting);

    connect(&m_model, &AppModel::selectedFolderIDChanged, this, &ActivityCard::follow);
    connect(&m_model, &AppModel::foldersChanged, this, &ActivityCard::follow);
    // The signals report later changes only, so the first organiser is taken up here.
    follow();
}

void ActivityCard::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    // Whether a run was "today" is decided when the card is drawn.
    refreshLastRun(m_model.currentOrganiser());
}

void ActivityCard::follow()
{
    Organiser *current = &m_model.currentOrganiser();
    // The signals that lead here can also come while the organiser stays the same; the connections
    // are then kept, as connecting again would run each redraw twice.
    if (current != m_followed) {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            disconnect(connection);
        m_connections.clear();
        m_followed = current;
        // Each part is redrawn when what it shows changes (the item rows are made anew each time).
        const auto plan = [this] {
            const Organiser &organiser = m_model.currentOrganiser();
            // The message that stood when the plan went away is noted before the redraw below,
            // which then shows the run's summary in its place. A message set after that still
            // appears.
            if (!organiser.latestPlan() && organiser.lastRunMessage())
                m_goneWithPlan.insert(&organiser, *organiser.lastRunMessage());
            refreshPlan(organiser);
            refreshLastRun(organiser);
        };
        const auto lastRun = [this] { refreshLastRun(m_model.currentOrganiser()); };
        const auto newMessage = [this] {
            // Forgetting the noted message lets the new one show even when its wording is the same
            // as before.
            m_goneWithPlan.remove(&m_model.currentOrganiser());
            refreshLastRun(m_model.currentOrganiser());
        };
        m_connections.append(connect(current, &Organiser::latestPlanChanged, this, plan));
        m_connections.append(connect(current, &Organiser::lastRunChanged, this, lastRun));
        m_connections.append(connect(current, &Organiser::lastRunMessageChanged, this, newMessage));
        m_connections.append(connect(current, &Organiser::lastSkipsChanged, this, [this] { refreshSkips(m_model.currentOrganiser()); }));
        m_connections.append(connect(current, &Organiser::waitingChanged, this, [this] { refreshWaiting(m_model.currentOrganiser()); }));
    }
    refresh();
}

void ActivityCard::refresh()
{
    const Organiser &organiser = m_model.currentOrganiser();
    refreshPlan(organiser);
    refreshLastRun(organiser);
    refreshSkips(organiser);
    refreshWaiting(organiser);
}

void ActivityCard::refreshPlan(const Organiser &organiser)
{
    // With no plan the row is hidden and its old text left alone; it is rewritten whenever a plan
    // is there to show.
    const std::optional<ValidatedPlan> &plan = organiser.latestPlan();
    m_planRow->setVisible(plan.has_value());
    if (plan)
        m_planText->setText(planSummary(*plan));
}

void ActivityCard::refreshLastRun(const Organiser &organiser)
{
    const std::optional<RunSnapshot> &run = organiser.lastRun();
    // Read once, so the row and the tooltip agree on the date even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    QString text = nothingFiled;
    const std::optional<QString> &message = organiser.lastRunMessage();
    // A message wins over the run's summary unless it is the one noted in `follow`. The comparison
    // is by text, so a different message shows even if the older note is still there.
    if (message && m_goneWithPlan.value(&organiser) != *message)
        text = *message;
    else if (run)
        text = summary(*run, now);
    m_lastRunText->setText(text);
    // The label is reused, so the normal colour has to be put back once there is something to
    // tell.
    setTextColour(m_lastRunText, text == nothingFiled ? Tint::secondary() : palette().color(QPalette::WindowText));

    // Depends on the run and not on the text shown: beside a message the button still undoes the
    // last run, and its tooltip says which one that is.
    m_undo->setVisible(run.has_value());
    if (run)
        OutsideText::setToolTip(m_undo, QStringLiteral("Undo “") + summary(*run, now) + QStringLiteral("”: put every item from that run back where it was."));
}

void ActivityCard::refreshSkips(const Organiser &organiser)
{
    clear(m_skipRows);
    const std::vector<Mover::Skip> &skips = organiser.lastSkips();
    for (std::size_t i = 0; i < skips.size() && i < std::size_t(listedSkips); ++i) {
        QLabel *text = rowText(OutsideText::isolated(skips[i].name) + QStringLiteral(": ") + Text::boundedLine(skips[i].reason, Text::statusLineLimit), TextStyle::callout(), Tint::orange());
        m_skipRows->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle"), text, m_skips));
    }
    // This check also keeps the subtraction below from wrapping round, as the size is unsigned.
    // Were `listedSkips` 3, five skips would give three rows and a remainder of 2.
    if (skips.size() > std::size_t(listedSkips)) {
        m_skipRows->addWidget(rowText(QStringLiteral("…and ") + Counts::number(skips.size() - listedSkips) + QStringLiteral(" more"),
                                      TextStyle::caption(), Tint::secondary()));
    }
    m_skips->setVisible(!skips.empty());
}

void ActivityCard::refreshWaiting(const Organiser &organiser)
{
    clear(m_waitingRows);
    // Unlike the skips, waiting items are listed without a cap.
    for (const Organiser::Waiting &item : organiser.waiting()) {
        QLabel *text = rowText(OutsideText::isolated(item.name) + QStringLiteral(" — ") + Text::boundedLine(item.reason, Text::statusLineLimit), TextStyle::callout(), Tint::orange());
        m_waitingRows->addWidget(symbolLabel(QStringLiteral("arrow.down.circle.dotted"), text, m_waiting));
    }
    m_waiting->setVisible(!organiser.waiting().empty());
}

QCoro::Task<void> ActivityCard::undoLastRun()
{
    // The organiser and its last run as they are now, which may differ from what was drawn.
    Organiser &organiser = m_model.currentOrganiser();
    // The run is copied, not referenced, because the organiser may replace its last run while the
    // undo is suspended. With no last run the task ends without doing anything.
    if (const std::optional<RunSnapshot> run = organiser.lastRun())
        co_await organiser.undo(run->runID);
}

QString ActivityCard::summary(const RunSnapshot &run, const QDateTime &now)
{
    // Counts what is still in place: a run of five moves with two already undone gives 3.
    qsizetype pending = 0;
    for (const EntrySnapshot &move : run.moves()) {
        if (!move.undoneAt)
            ++pending;
    }
    // Stands for every mode other than the two tested below.
    QString verb = QStringLiteral("Filed");
    if (run.mode == ActivityMode::Reorganise)
        verb = QStringLiteral("Organised");
    else if (run.mode == ActivityMode::Restructure)
        verb = QStringLiteral("Restructured");
    QString text = verb + QLatin1Char(' ') + Counts::of(pending, QStringLiteral("item")) + QStringLiteral(" at ") + Format::shortTime(run.date);
    // Calendar days in local time are compared, not elapsed hours: a run at 23:50 seen at 00:10
    // gets its date, though only twenty minutes have passed.
    if (run.date.toLocalTime().date() != now.toLocalTime().date())
        text += QStringLiteral(" on ") + Format::abbreviatedDate(run.date);
    return text;
}

QString ActivityCard::planSummary(const ValidatedPlan &plan)
{
    // The move count is there even when it is zero; the other parts join only when they have
    // something to count. Twelve accepted moves and two rejected ones, with no folder changes or
    // new folders, make two parts.
    QStringList parts{QStringLiteral("Plan waiting: ") + Counts::of(qsizetype(plan.accepted.size()), QStringLiteral("move"))};
    if (!plan.folderChanges.empty())
        parts.append(Counts::of(qsizetype(plan.folderChanges.size()), QStringLiteral("folder change")));
    if (!plan.newFolders.empty())
        parts.append(Counts::of(qsizetype(plan.newFolders.size()), QStringLiteral("new folder")));
    if (!plan.rejected.empty())
        parts.append(Counts::number(qint64(plan.rejected.size())) + QStringLiteral(" couldn’t be moved"));
    return parts.join(QStringLiteral(", "));
}
