#include "UI/Activity/ActivityLogWindow.h"

#include "App/AppModel.h"
#include "App/FileManager.h"
#include "Move/Mover.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "UI/Common/AccessKeys.h"
#include "UI/Common/FocusFrame.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/Common/WindowBasics.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <optional>

namespace ActivityLog {

// One run as the list shows it: its heading texts, its moves (the only entries listed, as indexes
// into the run's entries), and whether some watched folder owns it, so that its Undo buttons have
// somewhere to go.
struct Section
{
    QString title;
    QString date;
    bool canUndo = false;
    bool owned = false;
    std::vector<int> moves;
};

// One line of the list: a run's heading (move < 0) or one of its moves, and whether the move shows
// a reason (its third line), decided once when the list is made so that laying out and drawing
// the line agree and layout reads no text.
struct Row
{
    int section = 0;
    int move = -1;
    bool showsReason = false;
    bool isHeading() const { return move < 0; }
};

// The runs of one load flattened into lines. Every line is drawn by the Delegate; what the model
// hands out by role is for accessibility and tool tips.
class Rows : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void reset(std::vector<RunSnapshot> runs, const QString &folder, const QSet<QUuid> &owned)
    {
        beginResetModel();
        m_runs = std::move(runs);
        m_folder = folder;
        m_sections.clear();
        m_rows.clear();
        m_sections.reserve(m_runs.size());
        const QString dateFormat = Format::abbreviatedDateFormat();
        const QLocale locale;
        for (const RunSnapshot &run : m_runs) {
            const int index = int(m_sections.size());
            Section section{ActivityLogWindow::title(run),
                            locale.toString(run.date.toLocalTime().date(), dateFormat) + QStringLiteral(", ")
                                + Format::shortTime(run.date),
                            run.canUndo(), owned.contains(run.runID), {}};
            m_rows.push_back({index, -1, false});
            for (int i = 0; i < int(run.entries.size()); ++i) {
                const EntrySnapshot &move = run.entries[std::size_t(i)];
                if (move.change.kind != JournalChange::Kind::Move)
                    continue;
                m_rows.push_back({index, int(section.moves.size()), !reasonLine(move).isEmpty()});
                section.moves.push_back(i);
            }
            m_sections.push_back(std::move(section));
        }
        endResetModel();
    }

    const std::vector<RunSnapshot> &runs() const { return m_runs; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const Row &line = m_rows[std::size_t(index.row())];
        if (line.isHeading()) {
            const Section &owner = section(line.section);
            if (role == Qt::DisplayRole)
                return owner.title;
            if (role == Qt::AccessibleDescriptionRole)
                return owner.date + (run(line).undoneAt ? QStringLiteral(", Undone") : QString());
            return {};
        }
        const EntrySnapshot &move = entry(line);
        switch (role) {
        case Qt::DisplayRole:
            return nameLine(move);
        case Qt::AccessibleDescriptionRole:
        case Qt::ToolTipRole: {
            QString text = pathLine(move);
            if (const QString reason = reasonLine(move); !reason.isEmpty())
                text += QLatin1Char('\n') + reason;
            if (move.undoneAt && role == Qt::AccessibleDescriptionRole)
                text += QStringLiteral("\nundone");
            return role == Qt::ToolTipRole ? OutsideText::forToolTip(text) : text;
        }
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    const Row &row(int index) const { return m_rows[std::size_t(index)]; }
    const Section &section(int index) const { return m_sections[std::size_t(index)]; }
    const RunSnapshot &run(const Row &line) const { return m_runs[std::size_t(line.section)]; }
    const EntrySnapshot &entry(const Row &line) const
    {
        return run(line).entries[std::size_t(section(line.section).moves[std::size_t(line.move)])];
    }

    // What a line shows of the journal: each text one bounded line, however it was stored (an
    // older store kept the model's reasons whole), and the paths isolated from the arrow between.
    static QString nameLine(const EntrySnapshot &entry) { return Text::boundedLine(entry.change.name); }
    static QString reasonLine(const EntrySnapshot &entry) { return Text::boundedLine(entry.change.reason); }
    QString pathLine(const EntrySnapshot &entry) const
    {
        return OutsideText::isolated(ActivityLogWindow::relative(entry.change.sourcePath, m_folder), OutsideText::pathLimit)
            + QStringLiteral(" → ")
            + OutsideText::isolated(ActivityLogWindow::relative(entry.change.destinationPath, m_folder), OutsideText::pathLimit);
    }

    // The button a line offers, if any: "Undo Run" on a run that can still be undone, "Undo" on a
    // move that is not undone (never on an undo run's moves).
    std::optional<QString> button(const Row &line) const
    {
        if (line.isHeading())
            return section(line.section).canUndo ? std::optional<QString>(QStringLiteral("Undo Run")) : std::nullopt;
        if (run(line).mode != ActivityMode::Undo && !entry(line).undoneAt)
            return QStringLiteral("Undo");
        return std::nullopt;
    }

private:
    std::vector<RunSnapshot> m_runs;
    QString m_folder;
    std::vector<Section> m_sections;
    std::vector<Row> m_rows;
};

// Draws the lines. Heights depend only on the kind of line (and whether a move has a reason), so
// laying out thousands of lines measures no text.
class Delegate : public QStyledItemDelegate
{
public:
    static constexpr int sidePadding = 12;
    static constexpr int moveIndent = 22;
    static constexpr int verticalPadding = 4;
    static constexpr int sectionGap = 14;
    static constexpr int trailingGap = 10;

    Delegate(const Rows &rows, QObject *parent)
        : QStyledItemDelegate(parent),
          m_rows(rows),
          m_headline(TextStyle::headline()),
          m_body(TextStyle::body()),
          m_caption(TextStyle::caption()),
          m_undoneMark(TextStyle::caption()),
          m_headlineHeight(QFontMetrics(m_headline).height()),
          m_bodyHeight(QFontMetrics(m_body).height()),
          m_captionHeight(QFontMetrics(m_caption).height())
    {
        m_undoneMark.setWeight(QFont::DemiBold);
        m_struck = m_body;
        m_struck.setStrikeOut(true);
    }

    void setButtonSizes(QSize undoRun, QSize undo)
    {
        m_undoRunButton = undoRun;
        m_undoButton = undo;
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const Row &line = m_rows.row(index.row());
        if (line.isHeading()) {
            const int gap = index.row() == 0 ? 0 : sectionGap;
            return {0, gap + 2 * verticalPadding + std::max(m_headlineHeight, m_undoRunButton.height())};
        }
        int height = m_bodyHeight + m_captionHeight;
        if (line.showsReason)
            height += m_captionHeight;
        return {0, 2 * verticalPadding + std::max(height, m_undoButton.height())};
    }

    // Where the line's button sits within the line's rectangle.
    QRect buttonRect(const QRect &line, int row, QSize size) const
    {
        const int right = line.right() - sidePadding;
        if (m_rows.row(row).isHeading()) {
            const int top = line.top() + (row == 0 ? 0 : sectionGap) + verticalPadding;
            const int height = line.bottom() - verticalPadding - top + 1;
            return {right - size.width() + 1, top + (height - size.height()) / 2, size.width(), size.height()};
        }
        return {right - size.width() + 1, line.top() + verticalPadding, size.width(), size.height()};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Row &line = m_rows.row(index.row());
        painter->save();
        painter->setClipRect(option.rect);
        if (line.isHeading())
            paintHeading(painter, option, index.row(), m_rows.section(line.section), m_rows.run(line));
        else
            paintMove(painter, option, line);
        painter->restore();
        FocusFrame::paint(painter, option, option.rect);
    }

private:
    void paintHeading(QPainter *painter, const QStyleOptionViewItem &option, int row, const Section &section,
                      const RunSnapshot &run) const
    {
        const QColor primary = option.palette.color(QPalette::Text);
        QRect area = option.rect.adjusted(sidePadding, verticalPadding, -sidePadding, -verticalPadding);
        if (row != 0) {
            QColor rule = Tint::secondary();
            rule.setAlphaF(0.3f);
            painter->setPen(rule);
            const int y = option.rect.top() + sectionGap / 2;
            painter->drawLine(area.left(), y, area.right(), y);
            area.setTop(area.top() + sectionGap);
        }
        const int buttonWidth = section.canUndo ? m_undoRunButton.width() + trailingGap : 0;
        int x = area.left();
        const int limit = area.right() - buttonWidth;
        const auto draw = [&](const QString &text, const QFont &font, const QColor &colour, int gapBefore) {
            if (x + gapBefore >= limit)
                return;
            x += gapBefore;
            const QFontMetrics metrics(font);
            const QString shown = metrics.elidedText(text, Qt::ElideRight, limit - x);
            painter->setFont(font);
            painter->setPen(colour);
            const QRect box(x, area.top(), limit - x, area.height());
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            x += metrics.horizontalAdvance(shown);
        };
        draw(section.title, m_headline, primary, 0);
        draw(section.date, m_body, Tint::secondary(), 8);
        if (run.undoneAt)
            draw(QStringLiteral("Undone"), m_undoneMark, Tint::orange(), 8);
    }

    void paintMove(QPainter *painter, const QStyleOptionViewItem &option, const Row &line) const
    {
        const EntrySnapshot &entry = m_rows.entry(line);
        const QRect area = option.rect.adjusted(sidePadding + moveIndent, verticalPadding, -sidePadding, -verticalPadding);
        const std::optional<QString> button = m_rows.button(line);
        const QFontMetrics caption(m_caption);
        int trailing = 0;
        if (button)
            trailing = m_undoButton.width() + trailingGap;
        else if (entry.undoneAt)
            trailing = caption.horizontalAdvance(QStringLiteral("undone")) + trailingGap;
        const int width = std::max(0, area.width() - trailing);

        int y = area.top();
        const auto drawLine = [&](const QString &text, const QFont &font, const QColor &colour, Qt::TextElideMode elide) {
            const QFontMetrics metrics(font);
            painter->setFont(font);
            painter->setPen(colour);
            painter->drawText(QRect(area.left(), y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              metrics.elidedText(text, elide, width));
            y += metrics.height();
        };
        drawLine(Rows::nameLine(entry), entry.undoneAt ? m_struck : m_body, option.palette.color(QPalette::Text), Qt::ElideRight);
        drawLine(m_rows.pathLine(entry), m_caption, Tint::secondary(), Qt::ElideMiddle);
        if (line.showsReason)
            drawLine(Rows::reasonLine(entry), m_caption, Tint::secondary(), Qt::ElideRight);

        if (!button && entry.undoneAt) {
            painter->setFont(m_caption);
            painter->setPen(Tint::secondary());
            painter->drawText(QRect(area.right() - trailing + trailingGap, area.top(), trailing - trailingGap, caption.height()),
                              Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("undone"));
        }
    }

    const Rows &m_rows;
    QFont m_headline;
    QFont m_body;
    QFont m_struck;
    QFont m_caption;
    QFont m_undoneMark;
    int m_headlineHeight;
    int m_bodyHeight;
    int m_captionHeight;
    QSize m_undoRunButton;
    QSize m_undoButton;
};

// The layer that holds the list's buttons: laid exactly over the list's viewport, above it, and
// masked to its buttons, so that everywhere else the list gets the mouse as usual. Being a sibling
// of the list rather than a child of its viewport puts the buttons in the accessibility tree
// (an item view offers only its cells there).
class ButtonLayer : public QWidget
{
public:
    ButtonLayer(QAbstractScrollArea &list, QWidget *parent) : QWidget(parent), m_list(list) {}

protected:
    // The wheel over a button scrolls the list, as it does everywhere else over it.
    void wheelEvent(QWheelEvent *event) override { QCoreApplication::sendEvent(m_list.viewport(), event); }

private:
    QAbstractScrollArea &m_list;
};

// The list. Its Undo buttons are real buttons (for the keyboard and for assistive technology),
// but only for the lines on screen: a few dozen buttons, reused as the list scrolls, instead of
// one for every move of thousands.
class View : public QTreeView
{
public:
    // `page` holds the list and, above it, its buttons.
    View(Rows &rows, QWidget *page)
        : QTreeView(page), m_rows(rows), m_delegate(new Delegate(rows, this)), m_layer(new ButtonLayer(*this, page))
    {
        setModel(&rows);
        setItemDelegate(m_delegate);
        setHeaderHidden(true);
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(false);
        setSelectionMode(QAbstractItemView::NoSelection);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setMouseTracking(false);
        header()->setStretchLastSection(true);
        setAccessibleName(QStringLiteral("Activity"));

        QPushButton sample;
        sample.setFont(TextStyle::callout());
        sample.setText(QStringLiteral("Undo Run"));
        const QSize undoRun = sample.sizeHint();
        sample.setText(QStringLiteral("Undo"));
        m_delegate->setButtonSizes(undoRun, sample.sizeHint());
        // A new list is laid out here, once (the reset only schedules it), and its buttons placed
        // (updateGeometries); laying it out again would ask every line's height again.
        connect(&rows, &QAbstractItemModel::modelReset, this, [this] { doItemsLayout(); });
    }

    std::function<void(const QUuid &runID)> onUndoRun;
    std::function<void(const QUuid &entryID, const QUuid &runID)> onUndoEntry;

    // Puts a button on every line on screen that offers one, and hides the rest.
    void placeButtons()
    {
        std::size_t used = 0;
        const QRect visible = viewport()->rect();
        m_layer->setGeometry(QRect(viewport()->mapTo(m_layer->parentWidget(), QPoint(0, 0)), visible.size()));
        QRegion shown;
        for (QModelIndex index = indexAt(QPoint(visible.left() + 1, visible.top())); index.isValid(); index = indexBelow(index)) {
            const QRect line = visualRect(index);
            if (line.top() > visible.bottom())
                break;
            const Row &row = m_rows.row(index.row());
            const std::optional<QString> text = m_rows.button(row);
            if (!text)
                continue;
            QPushButton *button = pooled(used++);
            const Section &section = m_rows.section(row.section);
            button->setText(*text);
            button->setAccessibleName(*text);
            button->setAccessibleDescription(row.isHeading() ? section.title : Rows::nameLine(m_rows.entry(row)));
            button->setProperty("runID", QVariant::fromValue(m_rows.run(row).runID));
            button->setProperty("entryID", row.isHeading() ? QVariant() : QVariant::fromValue(m_rows.entry(row).entryID));
            button->setEnabled(section.owned);
            button->setGeometry(m_delegate->buttonRect(line, index.row(), button->sizeHint()));
            button->show();
            shown += button->geometry();
        }
        for (std::size_t i = used; i < m_pool.size(); ++i)
            m_pool[i]->hide();
        // An empty mask would mean no mask at all: with no button the layer goes away instead.
        if (shown.isEmpty()) {
            m_layer->hide();
            return;
        }
        m_layer->setMask(shown);
        m_layer->show();
        m_layer->raise();
    }

protected:
    void scrollContentsBy(int dx, int dy) override
    {
        QTreeView::scrollContentsBy(dx, dy);
        placeButtons();
    }
    void updateGeometries() override
    {
        QTreeView::updateGeometries();
        placeButtons();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QTreeView::resizeEvent(event);
        placeButtons();
    }

private:
    QPushButton *pooled(std::size_t index)
    {
        while (m_pool.size() <= index) {
            auto *button = new QPushButton(m_layer);
            button->setFont(TextStyle::callout());
            // One per line, all "Undo": a letter would pick one line at random. Each is reached with
            // Tab from its line and says what it undoes; the line's menu (Shift+F10, the Menu key)
            // offers the same Undo with a letter.
            button->setProperty(AccessKeys::rowControl, true);
            button->hide();
            connect(button, &QPushButton::clicked, this, [this, button] {
                const QUuid runID = button->property("runID").value<QUuid>();
                const QVariant entryID = button->property("entryID");
                if (entryID.isValid() && onUndoEntry)
                    onUndoEntry(entryID.value<QUuid>(), runID);
                else if (!entryID.isValid() && onUndoRun)
                    onUndoRun(runID);
            });
            m_pool.push_back(button);
        }
        return m_pool[index];
    }

    Rows &m_rows;
    Delegate *m_delegate;
    ButtonLayer *m_layer;
    std::vector<QPushButton *> m_pool;
};

} // namespace ActivityLog

using namespace ActivityLog;

namespace {

// An Undo goes to the organiser of the watched folder whose journal holds the run, whichever
// folder is selected by the time it runs; with none, nothing happens.
QCoro::Task<void> undoThroughOwner(AppModel &model, QUuid runID, std::optional<QUuid> entryID)
{
    const QPointer<Organiser> owner = co_await model.owner(runID);
    if (!owner)
        co_return;
    if (entryID)
        co_await owner->undoEntry(*entryID);
    else
        co_await owner->undo(runID);
}

QString counted(qsizetype count, const QString &noun)
{
    return Counts::of(count, noun);
}

} // namespace

ActivityLogWindow::ActivityLogWindow(AppModel &model, QWidget *parent) : QWidget(parent, Qt::Window), m_model(model)
{
    WindowBasics::prepare(this);
    setMinimumSize(620, 420);
    resize(700, 520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 0, 12, 0);
    bar->addStretch(1);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search names, folders and reasons"));
    m_search->setAccessibleName(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    WindowBasics::clearOnEscape(m_search);
    m_search->setMinimumWidth(260);
    bar->addWidget(m_search);
    layout->addLayout(bar);

    m_body = new QStackedWidget(this);
    m_rows = new Rows(this);
    auto *listPage = new QWidget(m_body);
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new View(*m_rows, listPage);
    listLayout->addWidget(m_list);
    m_list->onUndoRun = [this](const QUuid &runID) { undoRun(runID); };
    m_list->onUndoEntry = [this](const QUuid &entryID, const QUuid &runID) { undoEntry(entryID, runID); };
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &ActivityLogWindow::showContextMenu);
    // From the keyboard (Shift+F10 as well as the Menu key) the menu belongs to the current line,
    // shown beside it.
    for (const QKeySequence &key : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto *shortcut = new QShortcut(key, m_list);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            const QModelIndex current = m_list->currentIndex();
            if (current.isValid())
                showContextMenu(m_list->visualRect(current).center());
        });
    }
    m_body->addWidget(listPage);

    auto *empty = new QWidget(m_body);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto *symbol = new QLabel(empty);
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("clock.arrow.circlepath"), 40, Tint::secondary()));
    symbol->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(symbol);
    m_emptyTitle = new QLabel(empty);
    m_emptyTitle->setFont(TextStyle::title2());
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setTextFormat(Qt::PlainText);
    emptyLayout->addWidget(m_emptyTitle);
    m_emptyDescription = new QLabel(empty);
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    m_emptyDescription->setWordWrap(true);
    m_emptyDescription->setTextFormat(Qt::PlainText);
    QPalette secondary = m_emptyDescription->palette();
    secondary.setColor(QPalette::WindowText, Tint::secondary());
    m_emptyDescription->setPalette(secondary);
    emptyLayout->addWidget(m_emptyDescription);
    emptyLayout->addStretch(2);
    m_body->addWidget(empty);
    layout->addWidget(m_body, 1);

    m_delay.setSingleShot(true);
    m_delay.setInterval(std::chrono::milliseconds(150));
    connect(&m_delay, &QTimer::timeout, this, &ActivityLogWindow::reloadNow);
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        refreshEmptyState();
        reloadIfKeyChanged();
    });
    connect(&m_model, &AppModel::selectedFolderIDChanged, this, &ActivityLogWindow::follow);
    connect(&m_model, &AppModel::foldersChanged, this, [this] {
        // A folder came or went: which runs have an owner to undo them may have changed too.
        m_key.clear();
        follow();
    });
    follow();
}

ActivityLogWindow::~ActivityLogWindow() = default;

const std::vector<RunSnapshot> &ActivityLogWindow::runs() const
{
    return m_rows->runs();
}

void ActivityLogWindow::follow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_followed = &m_model.currentOrganiser();
    m_connections.append(connect(m_followed, &Organiser::activityVersionChanged, this, &ActivityLogWindow::reloadIfKeyChanged));
    for (WatchedFolder *folder : m_model.folders()) {
        // A folder that starts or stops watching gains or loses the runs it can undo.
        m_connections.append(connect(&folder->organiser(), &Organiser::isWatchingChanged, this, [this] {
            m_key.clear();
            reloadIfKeyChanged();
        }));
        m_connections.append(connect(folder, &WatchedFolder::lastKnownURLChanged, this, &ActivityLogWindow::refreshTitle));
        m_connections.append(connect(folder, &WatchedFolder::stateChanged, this, &ActivityLogWindow::refreshTitle));
    }
    refreshTitle();
    reloadIfKeyChanged();
}

void ActivityLogWindow::refreshTitle()
{
    const WatchedFolder *folder = m_model.selectedFolder();
    setWindowTitle(folder ? OutsideText::forWindowTitle(QStringLiteral("Activity Log — ") + OutsideText::isolated(folder->displayName()))
                          : QStringLiteral("Activity Log"));
}

void ActivityLogWindow::reloadIfKeyChanged()
{
    const WatchedFolder *folder = m_model.selectedFolder();
    const QString key = m_search->text() + QLatin1Char('|') + QString::number(m_model.currentOrganiser().activityVersion())
        + QLatin1Char('|') + (folder ? folder->id().toString(QUuid::WithoutBraces).toUpper() : QString());
    if (key == m_key)
        return;
    m_key = key;
    // A load still waiting or under way is overtaken: its result will be dropped.
    ++m_generation;
    m_delay.start();
}

void ActivityLogWindow::reloadNow()
{
    load(m_generation);
}

QCoro::Task<void> ActivityLogWindow::load(std::uint64_t generation)
{
    QPointer<ActivityLogWindow> self(this);
    const std::shared_ptr<ActivityStore> store = m_model.currentOrganiser().activity();
    const QString search = m_search->text();
    ++m_queries;
    Q_EMIT loadStarted();
    std::vector<RunSnapshot> runs;
    try {
        runs = co_await store->runs(runLimit, search);
    } catch (...) {
        // A journal that cannot be read shows as one with nothing in it.
        runs.clear();
    }
    if (!self || generation != m_generation)
        co_return;
    QSet<QUuid> owned;
    if (!runs.empty()) {
        // A watched folder's list is read from its organiser's journal in the folder's own scope,
        // which is what owning a run means (watched folders never nest): every run listed is its
        // own, with nothing more to read. Any other list may hold runs of every folder.
        Organiser &current = m_model.currentOrganiser();
        if (current.isWatching() && current.activity() == store) {
            for (const RunSnapshot &run : runs)
                owned.insert(run.runID);
        } else {
            std::vector<QUuid> listed;
            listed.reserve(runs.size());
            for (const RunSnapshot &run : runs)
                listed.push_back(run.runID);
            owned = co_await m_model.ownedAmong(std::move(listed));
            if (!self || generation != m_generation)
                co_return;
        }
    }
    m_loaded = true;
    m_rows->reset(std::move(runs), m_model.currentOrganiser().folder(), owned);
    showResult();
    Q_EMIT loadFinished();
}

void ActivityLogWindow::showResult()
{
    if (m_loaded && runs().empty()) {
        refreshEmptyState();
        m_body->setCurrentIndex(1);
        return;
    }
    m_body->setCurrentIndex(0);
    // Laid out with the reset; the buttons are placed again for the page now shown.
    m_list->placeButtons();
}

void ActivityLogWindow::refreshEmptyState()
{
    const QString search = m_search->text();
    if (search.isEmpty()) {
        m_emptyTitle->setText(QStringLiteral("No Activity Yet"));
        m_emptyDescription->setText(QStringLiteral("Moves appear here once items are filed. They’re kept for 90 days."));
    } else {
        m_emptyTitle->setText(QStringLiteral("No Matches"));
        // What was typed or pasted (a path with an override in it) stays inside the quotes.
        m_emptyDescription->setText(QStringLiteral("Nothing matches “") + OutsideText::isolated(search) + QStringLiteral("”."));
    }
}

void ActivityLogWindow::undoRun(const QUuid &runID)
{
    undoThroughOwner(m_model, runID, std::nullopt);
}

void ActivityLogWindow::undoEntry(const QUuid &entryID, const QUuid &runID)
{
    undoThroughOwner(m_model, runID, entryID);
}

void ActivityLogWindow::showContextMenu(const QPoint &at)
{
    const QModelIndex index = m_list->indexAt(at);
    if (!index.isValid())
        return;
    const Row &row = m_rows->row(index.row());
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!row.isHeading()) {
        const EntrySnapshot &entry = m_rows->entry(row);
        // Where the item is now: where it was put, or where it came from once put back.
        const QString path = entry.undoneAt ? entry.change.sourcePath : entry.change.destinationPath;
        QAction *reveal = menu->addAction(QStringLiteral("&Show in File Manager"));
        connect(reveal, &QAction::triggered, this, [path] { FileManager::reveal(path); });
    }
    // The line's own Undo, as its button offers it. The buttons repeat on every line, so none can
    // carry a letter of its own; here the current line's has one.
    if (const std::optional<QString> undo = m_rows->button(row)) {
        QAction *action = menu->addAction(QStringLiteral("&") + *undo);
        action->setEnabled(m_rows->section(row.section).owned);
        const QUuid runID = m_rows->run(row).runID;
        if (row.isHeading()) {
            connect(action, &QAction::triggered, this, [this, runID] { undoRun(runID); });
        } else {
            const QUuid entryID = m_rows->entry(row).entryID;
            connect(action, &QAction::triggered, this, [this, entryID, runID] { undoEntry(entryID, runID); });
        }
    }
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

QString ActivityLogWindow::title(const RunSnapshot &run)
{
    const auto moves = std::count_if(run.entries.begin(), run.entries.end(),
                                     [](const EntrySnapshot &entry) { return entry.change.kind == JournalChange::Kind::Move; });
    const QString items = counted(qsizetype(moves), QStringLiteral("item"));
    switch (run.mode) {
    case ActivityMode::Incremental: return QStringLiteral("Filed ") + items + QStringLiteral(" automatically");
    case ActivityMode::Reviewed: return QStringLiteral("Filed ") + items + QStringLiteral(" after review");
    case ActivityMode::Reorganise: return QStringLiteral("Organised ") + items;
    case ActivityMode::Restructure: return QStringLiteral("Restructured ") + items;
    case ActivityMode::Undo: return QStringLiteral("Undo restored ") + items;
    }
    return QStringLiteral("Filed ") + items;
}

QString ActivityLogWindow::relative(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return path;
    const QString where = Mover::relativePath(Path::parent(path), folder);
    return where.isEmpty() ? QStringLiteral("top level") : where;
}
