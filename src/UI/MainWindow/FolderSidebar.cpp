/*
 * Lists the watched folders and keeps the list in step with the model's selection. Clicks, menu
 * choices and drops are passed to the model; its signals come back and either rebuild the rows or
 * show the selection anew. A flag marks the moments when the code itself moves the list's current
 * item, so that such moves are not written back as a person's choice. Items carry the folder's id
 * rather than a pointer, and the id is looked up among the model's folders when a position has to
 * become a folder. An event filter on the list and its viewport handles drags, resizes and clicks
 * below the rows.
 */
#include "UI/MainWindow/FolderSidebar.h"

#include "Runtime/TextExits.h"

#include "App/AppModel.h"
#include "UI/Common/FocusFrame.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/MainWindow/FolderRow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Drawn over the list while folders are dragged over it; takes no clicks and no drops.
class DropHighlight : public QWidget
{
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // A child created before its parent is shown would otherwise appear together with it.
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = Tint::accent();
        QColor fill = accent;
        fill.setAlphaF(0.08f);
        // The 2-point edge lies inside the shape: inset the stroke by half its width.
        const QRectF shape = QRectF(rect()).adjusted(4, 4, -4, -4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, 8, 8);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks by the same 1 point as the shape, from 8 to 7, so the edge's curve
        // runs parallel to the fill's.
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 7, 7);

        QFont font = TextStyle::callout();
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        const QString text = QStringLiteral("Drop to watch");
        const QFontMetrics metrics(font);
        const int iconSize = metrics.height();
        const int width = iconSize + 4 + metrics.horizontalAdvance(text);
        // The common lower edge of the icon and the text, 44 above the bottom of the shape.
        const int baseline = int(shape.bottom()) - 44;
        // Centres icon, gap and text as one block: a 16 wide icon, the gap of 4 and a text of 80
        // make 100, so the block starts 50 left of the centre.
        const int left = int(shape.center().x()) - width / 2;
        painter.drawPixmap(left, baseline - iconSize, Symbols::pixmap(QStringLiteral("plus.circle.fill"), iconSize, accent));
        painter.setPen(accent);
        painter.drawText(QRect(left + iconSize + 4, baseline - iconSize, width, iconSize), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
};

// Keeps the local paths and leaves out other URLs, such as web links. Files and folders are not
// told apart here; that is left to the model when the drop comes. Missing data or data without
// URLs gives an empty list.
QStringList droppedPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

QToolButton *barButton(const QString &symbol, const QString &help, const QString &name)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol));
    button->setToolTip(help);
    // The button shows only an icon, so a screen reader needs this name.
    button->setAccessibleName(name);
    return button;
}

} // namespace

// Members are initialised in the order the header declares them, so m_list has to stay ahead of
// m_highlight, which takes it as its parent.
FolderSidebar::FolderSidebar(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_list(new QListWidget), m_highlight(new DropHighlight(m_list)),
      m_add(barButton(QStringLiteral("plus"), addHelp, QStringLiteral("Watch another folder"))),
      m_remove(barButton(QStringLiteral("minus"), removeHelp, QStringLiteral("Stop watching the selected folder")))
{
    auto *header = new QLabel(QStringLiteral("Watched Folders"));
    QFont headerFont = TextStyle::caption();
    headerFont.setWeight(QFont::DemiBold);
    header->setFont(headerFont);
    QPalette grey = header->palette();
    grey.setColor(QPalette::WindowText, Tint::secondary());
    header->setPalette(grey);
    header->setContentsMargins(10, 8, 8, 2);

    m_list->setAccessibleName(QStringLiteral("Watched Folders"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAcceptDrops(true);
    m_list->viewport()->setAcceptDrops(true);
    // Drag and mouse events of a scroll area arrive at its viewport. This filter is installed
    // after the scroll area's own, so it sees them first and can keep them from the list.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    // The sidebar's background, not the white of a document list.
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // The rows are widgets laid over the list; the list draws their focus ring beneath them.
    m_list->setItemDelegate(new FocusFrame::Delegate(m_list));

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(4);
    bar->addWidget(m_add);
    bar->addWidget(m_remove);
    bar->addStretch();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_list, 1);
    column->addLayout(bar);

    // The chooser, then watching what was chosen.
    connect(m_add, &QToolButton::clicked, this, [this] { m_model.addFolder(); });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        // The folder selected when the click is handled, not when the sidebar was drawn.
        if (WatchedFolder *folder = m_model.selectedFolder())
            m_model.removeFolder(folder); // asks first
    });
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *current) {
        // Without the flag, the resets in showSelection() and rebuild() would be taken for
        // choices. A current item of null is ignored, so losing it does not clear the model's
        // selection.
        if (m_showingSelection || !current)
            return;
        m_model.setSelectedFolderID(current->data(Qt::UserRole).toUuid());
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        if (WatchedFolder *folder = folderAt(position))
            showRowMenu(*folder, m_list->viewport()->mapToGlobal(position));
    });
    // From the keyboard the menu belongs to the selected row, shown beside it.
    for (const QKeySequence &key : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto *shortcut = new QShortcut(key, m_list);
        // The keys work only while the list or one of its children has the focus.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            QListWidgetItem *item = m_list->currentItem();
            if (!item)
                return;
            const QRect row = m_list->visualItemRect(item);
            if (WatchedFolder *folder = folderAt(row.center()))
                showRowMenu(*folder, m_list->viewport()->mapToGlobal(row.bottomLeft()));
        });
    }
    connect(&model, &AppModel::foldersChanged, this, &FolderSidebar::rebuild);
    connect(&model, &AppModel::selectedFolderIDChanged, this, &FolderSidebar::showSelection);
    rebuild();
}

// An entry is null when an item has no FolderRow as its widget, so callers check before use.
QList<FolderRow *> FolderSidebar::rows() const
{
    QList<FolderRow *> rows;
    for (int index = 0; index < m_list->count(); ++index)
        rows.append(qobject_cast<FolderRow *>(m_list->itemWidget(m_list->item(index))));
    return rows;
}

void FolderSidebar::rebuild()
{
    // Clearing and refilling can move the list's current item, which must not reach the model.
    m_showingSelection = true;
    // The rows outlive their items by a moment (the list deletes them later): cut them off first.
    for (FolderRow *row : rows()) {
        if (row)
            disconnect(row, nullptr, m_list, nullptr);
    }
    m_list->clear();
    for (WatchedFolder *folder : m_model.folders()) {
        // Constructing the item with the list as parent also appends it, so the rows follow the
        // model's order.
        auto *item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, folder->id());
        auto *row = new FolderRow(*folder, m_model.settings());
        // As tall as the row, as wide as the list: a long name is shortened, never scrolled to.
        item->setSizeHint(QSize(0, row->sizeHint().height()));
        m_list->setItemWidget(item, row);
        // The list reads a row by its name and status (screen readers, the desktop tests).
        const auto describe = [item, row] {
            item->setData(Qt::AccessibleTextRole, row->shownName());
            item->setData(Qt::AccessibleDescriptionRole, row->spokenStatus());
        };
        // The row filled its texts in its constructor, before the connection below existed, so
        // they are read once by hand.
        describe();
        // The list is the context object, so the disconnect at the top of rebuild() finds this
        // connection. It has to be cut there because the lambda holds a plain pointer to the item,
        // which clear() deletes.
        connect(row, &FolderRow::textsChanged, m_list, describe);
    }
    m_showingSelection = false;
    m_remove->setEnabled(m_model.selectedFolder() != nullptr);
    // New rows start unselected, so the selection is put back after each rebuild.
    showSelection();
}

// Sets the list and its rows to what the model says. The flag is a plain bool and is false again
// on return, so a caller that needs it set must do its own guarded work first, as rebuild() does.
void FolderSidebar::showSelection()
{
    m_showingSelection = true;
    WatchedFolder *selected = m_model.selectedFolder();
    // Starts from nothing selected, which is also the result when the model has no selected
    // folder.
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr);
    for (int index = 0; index < m_list->count(); ++index) {
        QListWidgetItem *item = m_list->item(index);
        const bool isSelected = selected && item->data(Qt::UserRole).toUuid() == selected->id();
        if (isSelected) {
            m_list->setCurrentItem(item);
            item->setSelected(true);
        }
        if (auto *row = qobject_cast<FolderRow *>(m_list->itemWidget(item)))
            row->setSelected(isSelected);
    }
    m_remove->setEnabled(selected != nullptr);
    m_showingSelection = false;
}

// Gives null below the rows, and also when the item's folder is no longer among the model's.
WatchedFolder *FolderSidebar::folderAt(const QPoint &viewportPosition) const
{
    QListWidgetItem *item = m_list->itemAt(viewportPosition);
    if (!item)
        return nullptr;
    const QUuid id = item->data(Qt::UserRole).toUuid();
    for (WatchedFolder *folder : m_model.folders()) {
        if (folder->id() == id)
            return folder;
    }
    return nullptr;
}

void FolderSidebar::showRowMenu(WatchedFolder &folder, const QPoint &globalPosition)
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this method and deletes itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The folder may be deleted while the menu is open; each action tests this pointer before
    // using it.
    QPointer<WatchedFolder> target(&folder);
    QAction *reveal = menu->addAction(QStringLiteral("Show in File Manager"));
    // Decided when the menu opens; a later change of state does not alter it.
    reveal->setEnabled(folder.state().is(FolderState::Kind::Active));
    connect(reveal, &QAction::triggered, this, [this, target] {
        if (target)
            m_model.reveal(*target);
    });
    menu->addSeparator();
    // The label cuts a long name to a menu's width; the tooltip and what a screen reader hears hold it whole.
    QAction *stop = menu->addAction(QStringLiteral("Stop Watching “%1”…").arg(OutsideText::forMnemonic(OutsideText::isolated(Text::menuName(folder.displayName())))));
    OutsideText::setToolTip(stop, QStringLiteral("Stop Watching “%1”…").arg(OutsideText::isolated(folder.displayName())));
    // QMenu does not show the tooltips of its actions unless told to.
    menu->setToolTipsVisible(true);
    connect(stop, &QAction::triggered, this, [this, target] {
        if (target)
            m_model.removeFolder(target); // asks first
    });
    menu->popup(globalPosition);
}

void FolderSidebar::setDropTargeted(bool targeted)
{
    m_isDropTargeted = targeted;
    m_highlight->setGeometry(m_list->rect());
    m_highlight->setVisible(targeted);
    // The rows lie in the viewport, a sibling of the highlight, so raising it puts it above them.
    if (targeted)
        m_highlight->raise();
}

// Returning true ends the event here; returning false lets the list handle it as usual.
bool FolderSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list) {
        // The highlight is in no layout, so it has to be resized by hand along with the list.
        if (event->type() == QEvent::Resize)
            m_highlight->setGeometry(m_list->rect());
        return false;
    }
    if (watched != m_list->viewport())
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (droppedPaths(drag->mimeData()).isEmpty())
            return true; // not accepted: no highlight for what cannot be watched
        drag->acceptProposedAction();
        setDropTargeted(true);
        return true;
    }
    case QEvent::DragMove:
        // Qt sends moves only after an accepted enter, so the paths need no second check.
        static_cast<QDragMoveEvent *>(event)->acceptProposedAction();
        return true;
    case QEvent::DragLeave:
        setDropTargeted(false);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // A drop comes instead of a DragLeave, so the highlight has to be taken down here as well.
        setDropTargeted(false);
        // Accepted only when at least one dropped item is a folder the model will add.
        if (m_model.addDroppedItems(droppedPaths(drop->mimeData())))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    case QEvent::MouseButtonPress: {
        // A click below the rows clears the stored selection; the first folder then shows as
        // selected again.
        const auto *press = static_cast<QMouseEvent *>(event);
        if (!m_list->itemAt(press->position().toPoint())) {
            m_model.setSelectedFolderID(std::nullopt);
            // Called directly, so the list is right even if the stored selection was already empty
            // and no change is signalled.
            showSelection();
            return true;
        }
        // A press on a row goes on to the list, whose currentItemChanged then tells the model.
        return false;
    }
    default:
        return false;
    }
}
