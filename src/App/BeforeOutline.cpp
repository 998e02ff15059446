#include "App/BeforeOutline.h"

#include "Runtime/Text.h"

#include <QHash>

#include <algorithm>

namespace {

using Item = BeforeOutline::Item;

// A folder while the outline is being built. Children are found by lower-cased name and items by
// composed name, so a plan of thousands of items does not scan a folder once per item; the
// outline that comes out is the same.
struct Draft
{
    QString path;
    QString name;
    std::vector<Draft> children;
    QHash<QString, std::size_t> byName;
    std::vector<Item> items;
    QSet<QString> itemNames; // composed (NFC): names equal as Unicode text are the same item
    bool changes = false;
};

// The items of one place with their names, so that an item is added there only once.
struct Items
{
    std::vector<Item> &list;
    QSet<QString> &names;

    void add(const Item &item)
    {
        const QString key = Text::nfc(item.name);
        if (names.contains(key))
            return;
        names.insert(key);
        list.push_back(item);
    }
};

Draft *matching(std::vector<Draft> &nodes, const QHash<QString, std::size_t> &byName, const QString &part)
{
    const auto found = byName.constFind(Text::lowercased(part));
    return found == byName.constEnd() ? nullptr : &nodes[*found];
}

struct Level
{
    std::vector<Draft> *nodes;
    QHash<QString, std::size_t> *byName;
};

void insertFolder(const QStringList &parts, Level level)
{
    QString parentPath;
    for (const QString &part : parts) {
        Draft *node = matching(*level.nodes, *level.byName, part);
        if (!node) {
            level.byName->insert(Text::lowercased(part), level.nodes->size());
            Draft made;
            made.path = parentPath.isEmpty() ? part : parentPath + QLatin1Char('/') + part;
            made.name = part;
            level.nodes->push_back(std::move(made));
            node = &level.nodes->back();
        }
        parentPath = node->path;
        level = {&node->children, &node->byName};
    }
}

// The folder at `parts`, when the outline has it.
Draft *find(const QStringList &parts, Level level)
{
    Draft *node = nullptr;
    for (const QString &part : parts) {
        node = matching(*level.nodes, *level.byName, part);
        if (!node)
            return nullptr;
        level = {&node->children, &node->byName};
    }
    return node;
}

bool mark(const QStringList &parts, Level roots)
{
    Draft *node = find(parts, roots);
    if (!node)
        return false;
    node->changes = true;
    return true;
}

bool add(const Item &item, const QStringList &parts, Level roots)
{
    Draft *node = find(parts, roots);
    if (!node)
        return false;
    Items{node->items, node->itemNames}.add(item);
    return true;
}

void sortItems(std::vector<Item> &items)
{
    Text::finderSortBy(items, [](const Item &item) -> const QString & { return item.name; });
}

std::vector<BeforeOutline> sorted(std::vector<Draft> &drafts)
{
    std::vector<BeforeOutline> nodes;
    nodes.reserve(drafts.size());
    for (Draft &draft : drafts) {
        BeforeOutline node;
        node.path = std::move(draft.path);
        node.name = std::move(draft.name);
        node.changes = draft.changes;
        node.children = sorted(draft.children);
        node.items = std::move(draft.items);
        sortItems(node.items);
        nodes.push_back(std::move(node));
    }
    Text::finderSortBy(nodes, [](const BeforeOutline &node) -> const QString & { return node.name; });
    return nodes;
}

void gatherChanged(const BeforeOutline &node, QSet<QString> &paths)
{
    if (node.containsChanges())
        paths.insert(node.path);
    for (const BeforeOutline &child : node.children)
        gatherChanged(child, paths);
}

QStringList partsOf(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

BeforeOutline::Result BeforeOutline::build(const QStringList &folders, const ValidatedPlan &plan)
{
    std::vector<Draft> roots;
    QHash<QString, std::size_t> rootsByName;
    const Level top{&roots, &rootsByName};
    std::vector<Item> topItems;
    QSet<QString> topNames;
    Items atTop{topItems, topNames};

    // Shorter paths first, so a folder is named as its own listing writes it rather than as a
    // deeper path that passes through it.
    std::vector<std::pair<qsizetype, QString>> byLength;
    byLength.reserve(folders.size());
    for (const QString &folder : folders)
        byLength.emplace_back(Text::length(folder), folder);
    std::stable_sort(byLength.begin(), byLength.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : byLength)
        insertFolder(partsOf(entry.second), top);

    for (const ValidatedPlan::Move &move : plan.accepted) {
        if (move.isFolderItem) {
            const QString itemPath = move.currentFolder.isEmpty() ? move.itemName
                                                                  : move.currentFolder + QLatin1Char('/') + move.itemName;
            if (mark(partsOf(itemPath), top))
                continue;
        }
        const Item item{move.itemName, move.isFolderItem, true};
        if (!move.currentFolder.isEmpty() && add(item, partsOf(move.currentFolder), top))
            continue;
        atTop.add(item);
    }
    for (const ValidatedPlan::FolderChange &change : plan.folderChanges) {
        if (!mark(partsOf(change.folder), top))
            atTop.add({change.folder, true, true});
    }
    // What stays is listed at the top, except a folder the listing already shows: that row is it.
    QSet<QString> listedAtTop;
    for (const QString &folder : folders) {
        const QStringList parts = partsOf(folder);
        if (!parts.isEmpty())
            listedAtTop.insert(Text::nfc(parts.first()));
    }
    const auto stays = [&](const QString &name, bool isFolder) {
        if (!listedAtTop.contains(Text::nfc(name)))
            atTop.add({name, isFolder, false});
    };
    for (const ValidatedPlan::Left &left : plan.leftInPlace)
        stays(left.itemName, left.isFolder);
    for (const QString &name : plan.unaddressed)
        stays(name, false);
    for (const ValidatedPlan::Rejected &rejected : plan.rejected) {
        if (rejected.itemName)
            stays(*rejected.itemName, false);
    }

    Result result;
    result.roots = sorted(roots);
    sortItems(topItems);
    result.topItems = std::move(topItems);
    for (const BeforeOutline &root : result.roots)
        gatherChanged(root, result.pathsWithChanges);
    return result;
}

bool BeforeOutline::containsChanges() const
{
    return changes || std::any_of(items.begin(), items.end(), [](const Item &item) { return item.changes; })
        || std::any_of(children.begin(), children.end(), [](const BeforeOutline &child) { return child.containsChanges(); });
}
