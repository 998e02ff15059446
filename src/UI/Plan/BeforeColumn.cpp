/*
 * Shows an outline of folders and items as a tree under a single section, with an arrow in the
 * second column on what the plan changes. showOutline drops the old rows, builds new ones through
 * folderItem and itemRow, and then reopens the folders whose paths are in the caller's set.
 * Opening or closing a folder by hand updates that set, so the state survives the next rebuild.
 * The flag m_updating keeps the rebuild's own signals from reaching the set.
 */
#include "UI/Plan/BeforeColumn.h"

#include "Runtime/Text.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/Plan/PlanRows.h"

#include <QHeaderView>
#include <QTreeWidgetItemIterator>

using PlanRows::Kind;

namespace {

void markChanging(QTreeWidgetItem *item, const QString &helpText)
{
    item->setIcon(1, PlanRows::symbol(QStringLiteral("arrow.right.circle"), Tint::secondary()));
    item->setToolTip(1, helpText);
    // The marker is a picture; a screen reader reads its meaning with the row and in its own cell.
    item->setData(0, Qt::AccessibleDescriptionRole, helpText);
    item->setData(1, Qt::AccessibleTextRole, helpText);
}

// Makes a row that is not in the tree yet. The key keeps the full name, while the text is cut to
// one bounded line. An item is either marked or dimmed, not both.
QTreeWidgetItem *itemRow(const BeforeOutline::Item &item)
{
    auto *row = new QTreeWidgetItem;
    row->setData(0, PlanRows::KindRole, int(Kind::BeforeItem));
    row->setData(0, PlanRows::KeyRole, item.name);
    row->setText(0, Text::boundedLine(item.name));
    row->setIcon(0, PlanRows::symbol(item.isFolder ? QStringLiteral("folder") : QStringLiteral("doc")));
    row->setFlags(Qt::ItemIsEnabled);
    // What the plan leaves alone is shown dimmed.
    if (item.changes)
        markChanging(row, QStringLiteral("Moves in the plan."));
    else
        row->setForeground(0, Tint::secondary());
    return row;
}

} // namespace

// The set stays the caller's and is used without a null check, so it must exist and outlive this
// widget.
BeforeColumn::BeforeColumn(QSet<QString> *expanded, QWidget *parent) : QTreeWidget(parent), m_expanded(expanded)
{
    setAccessibleName(QStringLiteral("Before"));
    setColumnCount(2);
    setHeaderHidden(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->resizeSection(1, 24);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTextElideMode(Qt::ElideMiddle);
    setItemDelegate(new PlanRows::Delegate(this));
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { openedOrClosed(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) { openedOrClosed(item, false); });
}

// Builds the folder's row and, by calling itself for each child, the whole branch under it. No
// folder is opened here, because setExpanded does nothing until the row is in a tree.
QTreeWidgetItem *BeforeColumn::folderItem(const BeforeOutline &node)
{
    auto *row = new QTreeWidgetItem;
    row->setData(0, PlanRows::KindRole, int(Kind::BeforeFolder));
    row->setData(0, PlanRows::KeyRole, node.path);
    row->setText(0, Text::boundedLine(node.name));
    row->setIcon(0, PlanRows::symbol(QStringLiteral("folder.fill"), Tint::accent()));
    QFont font = TextStyle::body();
    font.setWeight(QFont::Medium);
    row->setFont(0, font);
    row->setFlags(Qt::ItemIsEnabled);
    if (node.changes)
        markChanging(row, QStringLiteral("This folder changes in the plan."));
    // Inside a folder, its folders come before its items.
    for (const BeforeOutline &child : node.children)
        row->addChild(folderItem(child));
    for (const BeforeOutline::Item &item : node.items)
        row->addChild(itemRow(item));
    return row;
}

void BeforeColumn::showOutline(const BeforeOutline::Result &outline, const QString &header)
{
    m_updating = true;
    clear();
    // The section is made even for an empty outline, so after this call there is exactly one
    // top-level row, which topItemRow relies on.
    auto *section = new QTreeWidgetItem;
    section->setData(0, PlanRows::KindRole, int(Kind::Section));
    section->setText(0, Text::boundedLine(header));
    section->setFont(0, TextStyle::headline());
    section->setForeground(0, Tint::secondary());
    section->setFlags(Qt::ItemIsEnabled);
    QList<QTreeWidgetItem *> rows;
    for (const BeforeOutline &root : outline.roots)
        rows.append(folderItem(root));
    for (const BeforeOutline::Item &item : outline.topItems)
        rows.append(itemRow(item));
    section->addChildren(rows);
    // Adding the section comes before spanning and opening it, as both are settings of the view
    // and have no effect on a detached item.
    addTopLevelItem(section);
    section->setFirstColumnSpanned(true);
    section->setExpanded(true);
    // Goes through rows under closed folders too, so a folder left open inside a closed one is
    // open when its parent is.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if (Kind((*it)->data(0, PlanRows::KindRole).toInt()) == Kind::BeforeFolder
            && m_expanded->contains((*it)->data(0, PlanRows::KeyRole).toString()))
            (*it)->setExpanded(true);
    }
    m_updating = false;
}

void BeforeColumn::openedOrClosed(QTreeWidgetItem *item, bool open)
{
    if (m_updating)
        return;
    const Kind kind = Kind(item->data(0, PlanRows::KindRole).toInt());
    if (kind == Kind::Section) {
        // A closed section is opened again at once; the signal from that call arrives with `open`
        // true and changes nothing.
        if (!open)
            item->setExpanded(true);
        return;
    }
    if (kind != Kind::BeforeFolder)
        return;
    const QString path = item->data(0, PlanRows::KeyRole).toString();
    if (open)
        m_expanded->insert(path);
    else
        m_expanded->remove(path);
}

QTreeWidgetItem *BeforeColumn::folderRow(const QString &path) const
{
    for (QTreeWidgetItemIterator it(const_cast<BeforeColumn *>(this)); *it; ++it) {
        if (Kind((*it)->data(0, PlanRows::KindRole).toInt()) == Kind::BeforeFolder
            && (*it)->data(0, PlanRows::KeyRole).toString() == path)
            return *it;
    }
    return nullptr;
}

// Looks only at the section's direct children, so an item of the same name inside a folder is not
// returned. Before the first showOutline there is no section, and the result is null.
QTreeWidgetItem *BeforeColumn::topItemRow(const QString &name) const
{
    if (topLevelItemCount() == 0)
        return nullptr;
    QTreeWidgetItem *section = topLevelItem(0);
    for (int i = 0; i < section->childCount(); ++i) {
        QTreeWidgetItem *row = section->child(i);
        if (Kind(row->data(0, PlanRows::KindRole).toInt()) == Kind::BeforeItem && row->text(0) == name)
            return row;
    }
    return nullptr;
}
