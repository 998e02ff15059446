/*
 * Groups a plan's accepted moves into a folder tree in two steps. build() first walks each
 * destination part by part through Draft nodes, adding folders as they are met, and leaves the
 * move at the last part. sorted() then turns the drafts into PlanTree values and orders each
 * level. Sorting has to wait until the end, because byName holds positions in children.
 */
#include "App/PlanTree.h"

#include "Runtime/Text.h"

#include <QHash>

namespace {

// A folder while the tree is being built: its children are found by their lower-cased name, so
// a plan of thousands of moves into one folder does not scan the siblings once per move.
struct Draft
{
    QString path;
    QString name;
    std::vector<Draft> children;
    QHash<QString, std::size_t> byName; // lower-cased name → index in children
    std::vector<ValidatedPlan::Move> moves;
};

// The returned reference holds only until the next folder is added to `nodes`, which may move its
// elements.
Draft &childNamed(std::vector<Draft> &nodes, QHash<QString, std::size_t> &byName, const QString &parentPath,
                  const QString &part)
{
    const QString key = Text::lowercased(part);
    if (const auto found = byName.constFind(key); found != byName.constEnd())
        return nodes[*found];
    // Taken before the push, the size is the index the new folder will get.
    byName.insert(key, nodes.size());
    Draft made;
    made.path = parentPath.isEmpty() ? part : parentPath + QLatin1Char('/') + part;
    made.name = part;
    nodes.push_back(std::move(made));
    return nodes.back();
}

// Empties the drafts: their strings and moves are moved out, so they cannot be used afterwards.
std::vector<PlanTree> sorted(std::vector<Draft> &drafts)
{
    std::vector<PlanTree> nodes;
    nodes.reserve(drafts.size());
    for (Draft &draft : drafts) {
        PlanTree node;
        node.path = std::move(draft.path);
        node.name = std::move(draft.name);
        node.children = sorted(draft.children);
        node.moves = std::move(draft.moves);
        Text::finderSortBy(node.moves, [](const ValidatedPlan::Move &move) -> const QString & { return move.itemName; });
        nodes.push_back(std::move(node));
    }
    Text::finderSortBy(nodes, [](const PlanTree &node) -> const QString & { return node.name; });
    return nodes;
}

} // namespace

std::vector<PlanTree> PlanTree::build(const ValidatedPlan &plan)
{
    std::vector<Draft> roots;
    QHash<QString, std::size_t> rootsByName;
    for (const ValidatedPlan::Move &move : plan.accepted) {
        // Empty parts are dropped, so "Work//Bills/" lands in "Work/Bills".
        const QStringList parts = move.destination.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        // These pointers stay valid during one move, since each step adds only to the level below.
        // The next move starts again from the roots, as a new sibling may have moved the nodes.
        std::vector<Draft> *level = &roots;
        QHash<QString, std::size_t> *index = &rootsByName;
        QString parentPath;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            Draft &node = childNamed(*level, *index, parentPath, parts.at(i));
            if (i == parts.size() - 1) {
                node.moves.push_back(move);
                break;
            }
            // A folder that already existed keeps the letter case it was created with.
            parentPath = node.path;
            // After "Work/A", a move to "work/B" finds "Work" here and makes "Work/B".
            level = &node.children;
            index = &node.byName;
        }
    }
    return sorted(roots);
}

QStringList PlanTree::allPaths() const
{
    QStringList paths{path};
    for (const PlanTree &child : children)
        paths += child.allPaths();
    return paths;
}

std::vector<ValidatedPlan::Move> PlanTree::allMoves() const
{
    std::vector<ValidatedPlan::Move> all = moves;
    for (const PlanTree &child : children) {
        // Kept in a variable so that begin() and end() come from the same vector.
        const std::vector<ValidatedPlan::Move> below = child.allMoves();
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}
