/*
 * Shows a validated plan as a two-column tree of headed sections, and keeps its boxes and open
 * folders in step with three sets that the caller owns. showPlan builds the rows, files them under
 * sections, reopens folders and ends in refreshTicks, which copies the sets into the boxes. A
 * click runs the other way: ticked changes the sets, has refreshTicks redraw the boxes from them,
 * then emits ticksChanged. While m_updating is set, the handlers ignore signals, so changes made
 * in code are not taken for clicks.
 */
#include "UI/Plan/AfterColumn.h"

#include "App/PlanTree.h"
#include "Runtime/Text.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/Plan/PlanRows.h"

#include <QHeaderView>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <optional>

using PlanRows::Kind;

namespace {

// Makes a row that no tree holds yet; once the caller has added it, the tree owns it and clear()
// deletes it. The flags leave it neither selectable nor tickable, and an empty symbol, as section
// passes, means no icon.
QTreeWidgetItem *row(Kind kind, const QString &text, const QString &symbol, const QColor &tint = {})
{
    auto *item = new QTreeWidgetItem;
    item->setData(0, PlanRows::KindRole, int(kind));
    item->setText(0, text);
    if (!symbol.isEmpty())
        item->setIcon(0, PlanRows::symbol(symbol, tint));
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

Kind kindOf(const QTreeWidgetItem *item)
{
    return Kind(item->data(0, PlanRows::KindRole).toInt());
}

QString keyOf(const QTreeWidgetItem *item)
{
    return item->data(0, PlanRows::KeyRole).toString();
}

// What the row draws around its name (the "from …" or description after it, the "NEW" badge, the
// reason below and the warnings under that) is pictures to a screen reader: it hears them as the
// row's description, in the order they are drawn.
void describe(QTreeWidgetItem *item)
{
    QStringList parts;
    if (item->data(0, PlanRows::BadgeRole).toBool())
        parts.append(QStringLiteral("New folder"));
    parts.append(item->data(0, PlanRows::InlineRole).toString());
    parts.append(item->data(0, PlanRows::DetailRole).toString());
    parts.append(item->data(0, PlanRows::NotesRole).toStringList());
    QString spoken;
    for (const QString &part : std::as_const(parts)) {
        const QString text = part.trimmed();
        if (text.isEmpty())
            continue;
        // A full stop goes in only where the text so far does not end in punctuation: "New folder"
        // and "Bills" give "New folder. Bills", while "Old scan." and "Renamed" give "Old scan.
        // Renamed".
        if (!spoken.isEmpty()) {
            if (!spoken.back().isPunct())
                spoken += QLatin1Char('.');
            spoken += QLatin1Char(' ');
        }
        spoken += text;
    }
    item->setData(0, Qt::AccessibleDescriptionRole, spoken);
}

// The box appears because a check state is set; the flag only lets a click change it. Without Qt's
// tristate flags, Qt does not sum up the children itself, and a click on a mixed box makes it
// ticked, which ticked() relies on. Unticked is just the start value until refreshTicks runs.
void makeCheckable(QTreeWidgetItem *item)
{
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
}

// What a row shows of the model's words and of names: one bounded line each (the model may send
// a reason of megabytes, a name may hold a line break), so no row costs more than a short one to
// lay out, draw or read out, and none shows a line it does not have.
QString shown(const QString &text)
{
    return Text::boundedLine(text);
}

// A sentence of the plan's own that carries outside text (a refusal naming the destination, a
// note naming the name an item will get).
QString shownSentence(const QString &text)
{
    return Text::boundedLine(text, Text::statusLineLimit);
}

// An item that stays or got no decision: its name, and the detail below and as its tool tip.
QTreeWidgetItem *itemLine(const QString &name, const QString &detail, bool isFolder = false)
{
    QTreeWidgetItem *item = row(Kind::ItemLine, shown(name), isFolder ? QStringLiteral("folder") : QStringLiteral("doc"));
    item->setData(0, PlanRows::DetailRole, shown(detail));
    item->setToolTip(0, OutsideText::forToolTip(shown(detail)));
    describe(item);
    return item;
}

// Any action other than Rename is worded as a merge, so a new action needs its own branch. One
// arg() call with several arguments fills all places in a single pass; with chained calls, a
// folder named "%2" would itself be replaced by the next argument.
QString changeText(const ValidatedPlan::FolderChange &change)
{
    if (change.action == ValidatedPlan::FolderChange::Action::Rename)
        return QStringLiteral("Rename “%1” to “%2”").arg(OutsideText::isolated(change.folder), OutsideText::isolated(change.target));
    return QStringLiteral("Merge “%1” into “%2”%3")
        .arg(OutsideText::isolated(change.folder), OutsideText::isolated(change.target),
             change.createsTarget ? QStringLiteral(" (new)") : QString());
}

// Without a name, the ID is all there is to show; without a destination, the name stands alone;
// otherwise both are joined, as in "a.pdf → Work". The first test also guards the optional name
// that the later lines dereference.
QString rejectedText(const ValidatedPlan::Rejected &rejected)
{
    if (!rejected.itemName)
        return QStringLiteral("Unknown item “%1”").arg(OutsideText::isolated(rejected.itemID));
    if (rejected.destination.isEmpty())
        return shown(*rejected.itemName);
    return OutsideText::isolated(*rejected.itemName) + QStringLiteral(" → ")
        + OutsideText::isolated(rejected.destination, OutsideText::pathLimit);
}

// Every move key at or below a folder row.
void moveKeys(const QTreeWidgetItem *item, QStringList &keys)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem *child = item->child(i);
        // A move ends the descent, while any other row is searched further, so moves in nested
        // folders count too. Keys are appended to what the list already holds.
        if (kindOf(child) == Kind::Move)
            keys.append(keyOf(child));
        else
            moveKeys(child, keys);
    }
}

// Counts the whole subtree: a folder with 2 moves of its own and a child folder with 3 gives 5.
std::size_t moveCount(const PlanTree &node)
{
    std::size_t count = node.moves.size();
    for (const PlanTree &child : node.children)
        count += moveCount(child);
    return count;
}

} // namespace

// Keeps the three pointers and uses them without a null check, so the sets must exist and outlive
// this widget.
AfterColumn::AfterColumn(State state, QWidget *parent) : QTreeWidget(parent), m_state(state)
{
    setAccessibleName(QStringLiteral("After"));
    setColumnCount(2);
    setHeaderHidden(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->resizeSection(1, QFontMetrics(TextStyle::caption()).horizontalAdvance(QStringLiteral("00000")) + 8);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTextElideMode(Qt::ElideMiddle);
    // The delegate adds lines for reasons and notes, so rows differ in height; uniform heights
    // would size them all alike.
    setUniformRowHeights(false);
    setItemDelegate(new PlanRows::Delegate(this));
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item) { ticked(item); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { openedOrClosed(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) { openedOrClosed(item, false); });
}

QTreeWidgetItem *AfterColumn::section(const QString &title)
{
    QTreeWidgetItem *item = row(Kind::Section, title, {});
    item->setFont(0, TextStyle::headline());
    item->setForeground(0, Tint::secondary());
    // The item has to be in the tree before it is spanned, because spanning is kept by the view
    // and does nothing for a detached item.
    addTopLevelItem(item);
    item->setFirstColumnSpanned(true);
    return item;
}

QTreeWidgetItem *AfterColumn::moveItem(const ValidatedPlan::Move &move)
{
    QTreeWidgetItem *item = row(Kind::Move, shown(move.itemName), move.isFolderItem ? QStringLiteral("folder") : QStringLiteral("doc"));
    item->setData(0, PlanRows::KeyRole, move.itemKey);
    if (!move.currentFolder.isEmpty())
        item->setData(0, PlanRows::InlineRole,
                      QStringLiteral("from ") + OutsideText::isolated(move.currentFolder, OutsideText::pathLimit));
    const QString reason = shown(move.reason);
    item->setData(0, PlanRows::DetailRole, reason);
    QStringList notes;
    for (const QString &note : move.notes)
        notes.append(shownSentence(note));
    if (!notes.isEmpty())
        item->setData(0, PlanRows::NotesRole, notes);
    // The lines below the name are cut to the column's width; the tool tip has them whole.
    QStringList whole = notes;
    whole.prepend(reason);
    // An empty reason would leave a blank first line, which trimmed() takes away.
    item->setToolTip(0, OutsideText::forToolTip(whole.join(QLatin1Char('\n')).trimmed()));
    describe(item);
    makeCheckable(item);
    return item;
}

QTreeWidgetItem *AfterColumn::folderItem(const PlanTree &node, const QMap<QString, QString> &newFolders)
{
    // New when the plan proposes the folder under any letter case; the first such entry describes it.
    std::optional<QString> description;
    // With both sides lowercased, a proposed "Work/Bills" matches a node at "work/bills". The map
    // is walked in key order, which settles the first match.
    const QString lowered = Text::lowercased(node.path);
    for (auto it = newFolders.cbegin(); it != newFolders.cend(); ++it) {
        if (Text::lowercased(it.key()) == lowered) {
            description = it.value();
            break;
        }
    }
    // The entry's presence decides, not its text: a new folder with an empty description still
    // gets the badge, only with no words beside its name.
    const bool isNew = description.has_value();
    QTreeWidgetItem *item = row(Kind::Folder, shown(node.name), isNew ? QStringLiteral("folder.badge.plus") : QStringLiteral("folder.fill"),
                                Tint::accent());
    item->setData(0, PlanRows::KeyRole, node.path);
    QFont font = TextStyle::body();
    font.setWeight(QFont::Medium);
    item->setFont(0, font);
    item->setData(0, PlanRows::BadgeRole, isNew);
    if (description)
        description = shown(*description);
    if (description && !description->isEmpty())
        item->setData(0, PlanRows::InlineRole, *description);
    item->setToolTip(0, OutsideText::forToolTip(description ? *description : Text::boundedLine(node.path, OutsideText::pathLimit)));
    describe(item);
    item->setText(1, Counts::number(moveCount(node)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setFont(1, TextStyle::caption());
    item->setForeground(1, Tint::secondary());
    makeCheckable(item);
    for (const PlanTree &child : node.children)
        item->addChild(folderItem(child, newFolders));
    for (const ValidatedPlan::Move &move : node.moves)
        item->addChild(moveItem(move));
    return item;
}

void AfterColumn::showPlan(const ValidatedPlan &plan, const QString &treeHeader)
{
    // Opening rows further down emits itemExpanded, which must not count as the person opening
    // them.
    m_updating = true;
    // This deletes the old rows, so pointers handed out earlier by folderRow, moveRow or
    // folderChangeRow become invalid.
    clear();
    if (!plan.folderChanges.empty()) {
        QTreeWidgetItem *changes = section(QStringLiteral("Folder changes"));
        for (const ValidatedPlan::FolderChange &change : plan.folderChanges) {
            QTreeWidgetItem *item = row(Kind::FolderChange, changeText(change), QStringLiteral("folder.badge.gearshape"));
            item->setData(0, PlanRows::KeyRole, change.folder);
            item->setData(0, PlanRows::DetailRole, shown(change.reason));
            item->setToolTip(0, OutsideText::forToolTip(shown(change.reason)));
            describe(item);
            makeCheckable(item);
            changes->addChild(item);
        }
    }
    const std::vector<PlanTree> tree = PlanTree::build(plan);
    QList<QTreeWidgetItem *> unplaced;
    for (const ValidatedPlan::Move &move : plan.accepted) {
        if (move.destination.isEmpty())
            unplaced.append(moveItem(move));
    }
    if (!tree.empty() || !unplaced.isEmpty()) {
        QTreeWidgetItem *layout = section(shown(treeHeader));
        QList<QTreeWidgetItem *> rows;
        for (const PlanTree &root : tree)
            rows.append(folderItem(root, plan.newFolders));
        layout->addChildren(rows + unplaced);
    }
    if (!plan.leftInPlace.empty()) {
        QTreeWidgetItem *stays = section(QStringLiteral("Stays where it is"));
        for (const ValidatedPlan::Left &left : plan.leftInPlace)
            stays->addChild(itemLine(left.itemName, left.reason, left.isFolder));
    }
    if (!plan.rejected.empty()) {
        QTreeWidgetItem *rejectedSection = section(QStringLiteral("Couldn’t be moved"));
        for (const ValidatedPlan::Rejected &rejected : plan.rejected) {
            QTreeWidgetItem *item = row(Kind::Rejected, rejectedText(rejected), QStringLiteral("xmark.octagon"));
            item->setData(0, PlanRows::DetailRole, shownSentence(rejected.reason));
            item->setData(0, PlanRows::DetailColourRole, Tint::red());
            item->setToolTip(0, OutsideText::forToolTip(shownSentence(rejected.reason)));
            describe(item);
            rejectedSection->addChild(item);
        }
    }
    if (!plan.unaddressed.isEmpty()) {
        QTreeWidgetItem *none = section(QStringLiteral("No decision from Claude"));
        for (const QString &name : plan.unaddressed)
            none->addChild(itemLine(name, QStringLiteral("Left where it is.")));
    }
    // Sections stay open; folders open as the window's set says.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        // Rows are opened in a walk of their own because setExpanded works only once they are in
        // the tree. The walk also reaches rows under closed folders, so an open folder inside a
        // closed one keeps its state.
        const Kind kind = kindOf(*it);
        if (kind == Kind::Section)
            (*it)->setExpanded(true);
        else if (kind == Kind::Folder && m_state.expanded->contains(keyOf(*it)))
            (*it)->setExpanded(true);
    }
    m_updating = false;
    // Tickable rows were made unticked, so the sets are copied in last; the call raises the flag
    // again for itself.
    refreshTicks();
}

void AfterColumn::refreshTicks()
{
    // The former value is put back at the end, not plain false, so a call inside a larger update
    // leaves that update's guard up.
    const bool wasUpdating = m_updating;
    m_updating = true;
    // A folder's box sums up the moves below it: ticked, unticked, or mixed.
    struct Count
    {
        int ticked = 0;
        int total = 0;
    };
    // Works depth first and hands each folder's totals to its parent. It is a std::function
    // because the lambda has to call itself.
    std::function<Count(QTreeWidgetItem *)> follow = [&](QTreeWidgetItem *item) -> Count {
        Count count;
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem *child = item->child(i);
            switch (kindOf(child)) {
            case Kind::Move: {
                const bool on = m_state.selected->contains(keyOf(child));
                child->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
                count.ticked += on ? 1 : 0;
                ++count.total;
                break;
            }
            case Kind::FolderChange:
                child->setCheckState(0, m_state.selectedChanges->contains(keyOf(child)) ? Qt::Checked : Qt::Unchecked);
                break;
            case Kind::Folder: {
                const Count below = follow(child);
                // Testing for none ticked first makes a folder without moves, 0 of 0, show
                // unticked instead of ticked. With 3 moves below, 1 ticked gives mixed and 3 give
                // ticked.
                child->setCheckState(0, below.ticked == 0               ? Qt::Unchecked
                                        : below.ticked == below.total ? Qt::Checked
                                                                      : Qt::PartiallyChecked);
                count.ticked += below.ticked;
                count.total += below.total;
                break;
            }
            case Kind::Section: {
                const Count below = follow(child);
                count.ticked += below.ticked;
                count.total += below.total;
                break;
            }
            default:
                break;
            }
        }
        return count;
    };
    follow(invisibleRootItem());
    m_updating = wasUpdating;
}

// Carries a changed box over to the sets. refreshTicks raises the same signal for boxes it alters,
// so without the m_updating test this method would be entered again from its own refresh.
void AfterColumn::ticked(QTreeWidgetItem *item)
{
    if (m_updating)
        return;
    const bool on = item->checkState(0) == Qt::Checked;
    switch (kindOf(item)) {
    case Kind::Move:
        if (on)
            m_state.selected->insert(keyOf(item));
        else
            m_state.selected->remove(keyOf(item));
        break;
    case Kind::FolderChange:
        if (on)
            m_state.selectedChanges->insert(keyOf(item));
        else
            m_state.selectedChanges->remove(keyOf(item));
        break;
    case Kind::Folder: {
        // A click ticks everything below unless all of it was ticked, which it then unticks.
        QStringList keys;
        // With 1 of 3 moves ticked the box is mixed; a click makes it ticked and inserts all 3
        // keys, and the next click removes all 3. A folder with no moves yields no keys, and
        // refreshTicks puts its box back to unticked.
        moveKeys(item, keys);
        for (const QString &key : std::as_const(keys)) {
            if (on)
                m_state.selected->insert(key);
            else
                m_state.selected->remove(key);
        }
        break;
    }
    default:
        return;
    }
    refreshTicks();
    Q_EMIT ticksChanged();
}

void AfterColumn::openedOrClosed(QTreeWidgetItem *item, bool open)
{
    if (m_updating)
        return;
    // A section cannot stay closed: it is opened again at once. That call comes back here with
    // `open` true and goes no further than this branch.
    if (kindOf(item) == Kind::Section) {
        if (!open)
            item->setExpanded(true);
        return;
    }
    if (kindOf(item) != Kind::Folder)
        return;
    // Only this folder's path changes; open folders inside it keep theirs, so they show open again
    // when it is reopened.
    if (open)
        m_state.expanded->insert(keyOf(item));
    else
        m_state.expanded->remove(keyOf(item));
}

// Walks all rows, those under closed folders included, and returns the first match or null. The
// kind is compared as well because a folder change and a tree folder can share a key. Keys must
// match exactly, letter case included. The iterator takes a non-const widget, hence the cast.
QTreeWidgetItem *AfterColumn::find(int kind, const QString &key) const
{
    for (QTreeWidgetItemIterator it(const_cast<AfterColumn *>(this)); *it; ++it) {
        if ((*it)->data(0, PlanRows::KindRole).toInt() == kind && keyOf(*it) == key)
            return *it;
    }
    return nullptr;
}

QTreeWidgetItem *AfterColumn::folderChangeRow(const QString &folder) const
{
    return find(int(Kind::FolderChange), folder);
}

QTreeWidgetItem *AfterColumn::folderRow(const QString &path) const
{
    return find(int(Kind::Folder), path);
}

QTreeWidgetItem *AfterColumn::moveRow(const QString &itemKey) const
{
    return find(int(Kind::Move), itemKey);
}

QStringList AfterColumn::sectionTitles() const
{
    QStringList titles;
    for (int i = 0; i < topLevelItemCount(); ++i)
        titles.append(topLevelItem(i)->text(0));
    return titles;
}
