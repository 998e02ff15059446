/*
 * Shows a loading body first, then a list of folders to tick, and hands the ticked names to the
 * organiser. The constructor builds every widget and starts loadInventory, which waits for the
 * organiser's answer, fills the folder list, loose count and kept set, and lets showInventory swap
 * the bodies. From then on each tick goes through setKept, which updates the kept set and has
 * refreshEstimate recompute the text and the Preview button from itemCount. The kept set is the
 * single record of the choice; the check boxes mirror it.
 */
#include "UI/Restructure/RestructureSetupView.h"

#include "App/AppModel.h"
#include "Runtime/Counts.h"
#include "UI/Common/CheckEdge.h"
#include "UI/Common/OutsideText.h"
#include "UI/Folder/ViewParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace ViewParts;

namespace {

// A small spinning arc; it turns only while it is on screen.
class Spinner : public QWidget
{
public:
    // Each 80 ms tick turns the arc by 30 degrees, so twelve ticks, just under a second, make a
    // full turn.
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(16, 16);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    // Hiding the loading body hides the spinner too, so the timer stops once the inventory is
    // shown.
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Tint::secondary(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the negated start
        // angle makes it turn clockwise, and 270 leaves a quarter open. The inset keeps the
        // round-capped pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The list of folders to keep: 180 to 320 high as its rows ask, but it gives way (down to a few
// rows, then scrolling) rather than push the note and the buttons off a short screen.
class KeptFolderList : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        // The height follows the rows inside, not the scroll area's own default: with a 1 pixel
        // frame, rows of 100 give 180, rows of 250 give 252 and rows of 500 give 320.
        const int rows = widget() ? widget()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::clamp(rows + 2 * frameWidth(), 180, 320)};
    }
    QSize minimumSizeHint() const override
    {
        // Three text lines plus the frame and some padding: a 16 pixel font with a 1 pixel frame
        // gives 48 + 2 + 12 = 62.
        return {QScrollArea::minimumSizeHint().width(), 3 * fontMetrics().height() + 2 * frameWidth() + 12};
    }
};

// A wrapped text as high as its lines need at the sheet's fixed width, so the layout never gives it less.
void holdLines(QLabel *label, int width)
{
    // Measured once, so the text, font and word wrap must be set before this is called, and a
    // later change of any of them needs another call.
    label->setMinimumHeight(label->heightForWidth(width));
}

} // namespace

int RestructureSetupView::calls(int itemCount)
{
    // Adding 99 before the integer division rounds up: 0 items give 1 call, 100 give 2 and 101
    // give 3.
    return (itemCount + 99) / 100 + 1;
}

QString RestructureSetupView::duration(int itemCount)
{
    if (itemCount <= 0)
        return QStringLiteral("about a minute");
    // Reckons 40 seconds a call. Up to 200 items mean at most 3 calls, or 120 seconds, which still
    // reads as a minute or two; 201 items mean 4 calls, 160 seconds, rounded to 3 minutes.
    const int seconds = 40 * calls(itemCount);
    if (seconds < 121)
        return QStringLiteral("a minute or two");
    return QStringLiteral("about %1 minutes").arg(Counts::number(std::lround(seconds / 60.0)));
}

QString RestructureSetupView::estimateText(int itemCount)
{
    return QStringLiteral("About ") + Counts::of(itemCount, u"item")
        + QStringLiteral(" \u00B7 ") + duration(itemCount);
}

QString RestructureSetupView::estimateToolTip(int itemCount)
{
    const int count = calls(itemCount);
    return Counts::of(count, u"call")
        + QStringLiteral(" to Claude on your API key, plus time to summarise items not seen before.");
}

RestructureSetupView::RestructureSetupView(AppModel &model, Organiser &organiser, QWidget *parent)
    : QWidget(parent), m_organiser(&organiser), m_folder(organiser.folder())
{
    setFixedWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    // The folder the sheet was opened for; the idle organiser stands for no folder at all.
    QString name;
    for (WatchedFolder *folder : model.folders()) {
        if (&folder->organiser() == &organiser)
            name = folder->displayName();
    }
    // The sheet's fixed width less its left and right margins, 480. The title is shortened and the
    // wrapped texts are measured against it, so it has to change together with the width and
    // margins set above.
    const int contentWidth = 520 - 2 * 20;
    auto *title = new QLabel(this);
    title->setFont(TextStyle::scaled(1.35, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    // A name too long for a line is shortened in the heading; a screen reader hears it whole.
    title->setText(QStringLiteral("Restructure \u201C%1\u201D").arg(OutsideText::fittedIn(name, title->font(), contentWidth)));
    title->setAccessibleName(QStringLiteral("Restructure \u201C%1\u201D").arg(OutsideText::isolated(name)));
    setAccessibleName(title->accessibleName());
    title->setWordWrap(true);
    layout->addWidget(title);

    QLabel *explanation = secondaryLabel(
        QStringLiteral("Claude looks at everything here, down to one level inside each folder, designs a new structure (at "
                       "most two levels deep) and files everything into it. Subfolders move whole. Folders left empty "
                       "afterwards are removed. You review the whole plan before anything moves, and Undo puts it all back."),
        TextStyle::body(), this);
    explanation->setWordWrap(true);
    holdLines(explanation, contentWidth);
    layout->addWidget(explanation);

    m_loadingBody = new QWidget(this);
    m_loadingBody->setMinimumHeight(160);
    auto *loadingLayout = new QHBoxLayout(m_loadingBody);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new Spinner(m_loadingBody));
    loadingLayout->addWidget(new QLabel(QStringLiteral("Looking at the folder\u2026"), m_loadingBody));
    loadingLayout->addStretch(1);
    layout->addWidget(m_loadingBody);

    // This label and the list body below are alternatives: both start hidden, and showInventory
    // reveals one of them in place of the loading body.
    m_noFolders = new QLabel(this);
    m_noFolders->setMinimumHeight(80);
    m_noFolders->setAlignment(Qt::AlignCenter);
    m_noFolders->setWordWrap(true);
    m_noFolders->hide();
    layout->addWidget(m_noFolders);

    m_listBody = new QWidget(this);
    auto *listLayout = new QVBoxLayout(m_listBody);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    auto *heading = new QLabel(QStringLiteral("Leave these folders exactly as they are"), m_listBody);
    heading->setFont(TextStyle::headline());
    listLayout->addWidget(heading);
    auto *scroll = new KeptFolderList(m_listBody);
    scroll->setObjectName(QStringLiteral("keptFolders"));
    scroll->setAccessibleName(heading->text());
    scroll->setWidgetResizable(true);
    // Only the controls inside take the keyboard; the area scrolls to the focused one.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(320);
    // The list's size hint measures this widget, so rows have to be added to its layout to count
    // towards the height.
    m_rowsWidget = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_rowsWidget);
    m_rows->setContentsMargins(8, 6, 8, 6);
    m_rows->setSpacing(4);
    scroll->setWidget(m_rowsWidget);
    listLayout->addWidget(scroll);
    QLabel *hint = secondaryLabel(
        QStringLiteral("Tick folders that must not change, such as ones shared with other people or ones an app depends on."),
        TextStyle::caption(), m_listBody);
    hint->setWordWrap(true);
    holdLines(hint, contentWidth);
    listLayout->addWidget(hint);
    m_listBody->hide();
    layout->addWidget(m_listBody);

    auto *bottom = new QHBoxLayout;
    m_estimate = secondaryLabel(QString(), TextStyle::body(), this);
    m_estimate->hide();
    bottom->addWidget(m_estimate);
    bottom->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAccessibleName(cancel->text());
    cancel->setAutoDefault(false);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Cancelling leaves the organiser alone; an inventory still on its way finds the view gone if
    // the sheet has been deleted by then.
    connect(cancel, &QPushButton::clicked, this, &RestructureSetupView::finished);
    bottom->addWidget(cancel);
    m_preview = new QPushButton(QStringLiteral("Preview New Structure"), this);
    m_preview->setAccessibleName(m_preview->text());
    m_preview->setDefault(true);
    // Stays disabled until refreshEstimate finds the inventory loaded and at least one item to
    // file.
    m_preview->setEnabled(false);
    connect(m_preview, &QPushButton::clicked, this, &RestructureSetupView::start);
    bottom->addWidget(m_preview);
    layout->addLayout(bottom);

    // Comes last because the coroutine starts running at once, and showInventory uses the widgets
    // made above.
    loadInventory();
}

int RestructureSetupView::itemCount() const
{
    // Loose items always count, since only folders can be kept: 5 loose items, a folder of 10 and
    // a kept folder of 20 give 15.
    int count = m_looseCount;
    for (const Organiser::TopFolder &folder : m_folders) {
        if (!m_keep.contains(folder.name))
            count += folder.itemCount;
    }
    return count;
}

// Serves both a click on a box and a call from outside. Call it after loaded(), because
// loadInventory clears the set and would drop an earlier choice.
void RestructureSetupView::setKept(const QString &folderName, bool kept)
{
    if (kept)
        m_keep.insert(folderName);
    else
        m_keep.remove(folderName);
    for (QCheckBox *box : m_rowsWidget->findChildren<QCheckBox *>()) {
        // Boxes are matched by the unaltered name in the property, as their visible text is
        // prepared for display. Setting a box fires toggled, which enters setKept again with the
        // same values; that inner call finds the box already right, so it goes no deeper.
        if (box->property("folderName").toString() == folderName && box->isChecked() != kept)
            box->setChecked(kept);
    }
    refreshEstimate();
}

QCoro::Task<void> RestructureSetupView::loadInventory()
{
    // The view can be deleted while the coroutine is suspended; this pointer lives in the
    // coroutine's frame and tells it so, and no member may be touched after the wait until it has
    // been checked.
    QPointer<RestructureSetupView> self(this);
    Organiser::Inventory inventory;
    if (Organiser *organiser = m_organiser.data())
        inventory = co_await organiser->restructureInventory();
    // Closed meanwhile: the answer goes with the sheet.
    if (!self)
        co_return;
    m_folders = std::move(inventory.folders);
    m_looseCount = inventory.looseCount;
    m_keep.clear();
    for (const Organiser::TopFolder &folder : m_folders) {
        // Shared folders start out ticked, so moving their contents takes a deliberate untick.
        if (folder.isShared)
            m_keep.insert(folder.name);
    }
    // Must be cleared before showInventory, whose refreshEstimate would otherwise leave the
    // Preview button disabled.
    m_loading = false;
    showInventory();
    Q_EMIT loaded();
}

// Runs once per view: it appends rows without removing earlier ones.
void RestructureSetupView::showInventory()
{
    m_loadingBody->hide();
    if (m_folders.empty()) {
        m_noFolders->setText(QStringLiteral("No folders yet; Restructure will design them from the ")
                             + Counts::of(m_looseCount, u"loose item")
                             + QLatin1Char('.'));
        m_noFolders->show();
    } else {
        for (const Organiser::TopFolder &folder : m_folders) {
            auto *row = new QWidget(m_rowsWidget);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *box = new CheckEdge::Box(OutsideText::forMnemonic(Text::boundedLine(folder.name)), row);
            box->setIcon(Symbols::icon(folder.isShared ? QStringLiteral("person.2.fill") : QStringLiteral("folder")));
            box->setAccessibleName(Text::boundedLine(folder.name));
            // The full name travels with the box, so setKept can find it however the label was
            // shortened or escaped.
            box->setProperty("folderName", folder.name);
            // Set before the signal is connected, so the starting ticks do not run setKept for
            // every row.
            box->setChecked(m_keep.contains(folder.name));
            const QString name = folder.name;
            connect(box, &QCheckBox::toggled, this, [this, name](bool kept) { setKept(name, kept); });
            line->addWidget(box, 1);
            line->addWidget(secondaryLabel(Counts::of(folder.itemCount, u"item"),
                                           TextStyle::body(), row));
            m_rows->addWidget(row);
        }
        // Keeps a few rows together at the top when the list is taller than they need.
        m_rows->addStretch(1);
        m_listBody->show();
    }
    m_estimate->show();
    refreshEstimate();
    // The sheet was sized for the short loading body; it grows to what it shows now, at its fixed
    // width, so the list, the note below it and the buttons never lie over one another.
    if (window() == this)
        return;
    QLayout *sheet = window()->layout();
    if (!sheet)
        return;
    // Makes the layout take in the bodies just hidden and shown, so the heights read below are
    // current.
    sheet->activate();
    const QRect screen = window()->screen()->availableGeometry();
    const int wanted = std::max(sheet->totalSizeHint().height(), sheet->totalMinimumSize().height());
    // Never taller than the usable screen: a wanted height of 900 on a screen with 768 available
    // gives 768, and the folder list shrinks and scrolls to make up the difference.
    window()->resize(window()->width(), std::min(wanted, screen.height()));
}

void RestructureSetupView::refreshEstimate()
{
    const int count = itemCount();
    m_estimate->setText(estimateText(count));
    m_estimate->setToolTip(estimateToolTip(count));
    m_estimate->setAccessibleName(m_estimate->text());
    // With no loose items and every folder kept the count is 0, and there is nothing to preview.
    m_preview->setEnabled(!m_loading && count > 0);
}

void RestructureSetupView::start()
{
    // Repeats the button's own condition, so that start does nothing without a loaded inventory
    // and something to file, however it is reached.
    if (m_loading || itemCount() == 0)
        return;
    // The folder the sheet was opened for, whatever is selected now; a folder removed or
    // re-chosen meanwhile starts nothing, since the ticked names belong to what was listed.
    if (Organiser *organiser = m_organiser.data(); organiser && organiser->folder() == m_folder)
        organiser->startRestructure(m_keep);
    // Emitted even when nothing was started, so the sheet closes in either case.
    Q_EMIT finished();
}
