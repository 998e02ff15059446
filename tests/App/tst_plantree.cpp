// The plan preview's two outlines as values: the After tree of destinations and the Before outline
// of the folder as it is, each checked against small plans written one line per entry.

#include "App/BeforeOutline.h"
#include "App/PlanTree.h"

#include <QTest>

namespace {

// One line per entry of a plan:
//   "Projects/2024/report.pdf -> Archive"  an accepted move (a trailing "/" on the item: a folder)
//   "rename Invoices -> Bills", "merge Old -> New", "merge Old -> New (new)"
//   "left Notes.txt" ("left Scans/": a folder), "unaddressed x.txt", "rejected x.txt", "rejected" (no name)
ValidatedPlan planOf(const QStringList &lines)
{
    ValidatedPlan plan;
    // One counter numbers moves, items left in place and rejected items, so two lines naming the
    // same file still get different keys. Rows that expect them to show as one item therefore test
    // matching by name or path, not by key.
    int key = 0;
    for (const QString &line : lines) {
        // The first word picks the kind of entry, and a line with no known word is read as a move.
        // An item whose own name begins with "left " or "merge " can't be written as a move here.
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (word == QLatin1String("rename") || word == QLatin1String("merge")) {
            ValidatedPlan::FolderChange change;
            change.folder = rest.section(QStringLiteral(" -> "), 0, 0);
            change.target = rest.section(QStringLiteral(" -> "), 1);
            // The suffix has to be read before it is removed: "merge Gone/Deep -> Work (new)"
            // gives the target "Work (new)", then createsTarget true, then the target "Work".
            change.createsTarget = change.target.endsWith(QStringLiteral(" (new)"));
            change.target.remove(QStringLiteral(" (new)"));
            change.action = word == QLatin1String("rename") ? ValidatedPlan::FolderChange::Action::Rename
                                                            : ValidatedPlan::FolderChange::Action::Merge;
            plan.folderChanges.push_back(change);
        } else if (word == QLatin1String("left")) {
            // The slash is only notation: "left Scans/" becomes the path "Scans" with the folder
            // flag set, while "left scans" is passed on as a file.
            const bool isFolder = rest.endsWith(QLatin1Char('/'));
            plan.leftInPlace.push_back({QStringLiteral("k%1").arg(++key), isFolder ? rest.chopped(1) : rest,
                                        QStringLiteral("Already filed."), isFolder});
        } else if (word == QLatin1String("unaddressed")) {
            plan.unaddressed.append(rest);
        } else if (word == QLatin1String("rejected")) {
            ValidatedPlan::Rejected rejected;
            rejected.itemID = QStringLiteral("i%1").arg(++key);
            // A bare "rejected" has an empty rest, so itemName stays unset and stands for a
            // rejected entry that has only an ID.
            if (!rest.isEmpty() && rest != line)
                rejected.itemName = rest;
            plan.rejected.push_back(rejected);
        } else {
            QString item = line.section(QStringLiteral(" -> "), 0, 0);
            ValidatedPlan::Move move;
            // The slash must go before the name is cut out. With "Old/" left whole, the part after
            // the last slash would be empty and "Old" would be taken for the current folder.
            move.isFolderItem = item.endsWith(QLatin1Char('/'));
            if (move.isFolderItem)
                item.chop(1);
            // "Projects/2024/report.pdf" gives the name "report.pdf" and the folder
            // "Projects/2024"; an item without a slash gets an empty folder.
            move.itemName = item.section(QLatin1Char('/'), -1);
            move.currentFolder = item.section(QLatin1Char('/'), 0, -2);
            // Taken over as written, so empty, doubled and outer separators reach the tree builder
            // untouched.
            move.destination = line.section(QStringLiteral(" -> "), 1);
            move.itemKey = QStringLiteral("k%1").arg(++key);
            move.sourcePath = QStringLiteral("/watched/") + item;
            plan.accepted.push_back(move);
        }
    }
    return plan;
}

// Keeps the order of the vector, so comparing the joined text also checks sorting.
QString names(const std::vector<ValidatedPlan::Move> &moves)
{
    QStringList list;
    for (const ValidatedPlan::Move &move : moves)
        list.append(move.itemName);
    return list.join(QStringLiteral(", "));
}

// "path [name]: moves", depth first, two spaces a level.
void dump(const PlanTree &node, int depth, QStringList &lines)
{
    QString line = QString(depth * 2, QLatin1Char(' ')) + node.path;
    // The name is printed only when it differs from the last part of the path. No expected tree
    // holds brackets, so a node whose name and path disagree fails its row.
    if (node.name != node.path.section(QLatin1Char('/'), -1))
        line += QStringLiteral(" [") + node.name + QLatin1Char(']');
    if (!node.moves.empty())
        line += QStringLiteral(": ") + names(node.moves);
    lines.append(line);
    for (const PlanTree &child : node.children)
        dump(child, depth + 1, lines);
}

QStringList dump(const std::vector<PlanTree> &roots)
{
    QStringList lines;
    for (const PlanTree &root : roots)
        dump(root, 0, lines);
    return lines;
}

// Items as "name", "name/" for a folder, with "*" when it changes.
QString items(const std::vector<BeforeOutline::Item> &list)
{
    QStringList out;
    for (const BeforeOutline::Item &item : list)
        out.append(item.name + (item.isFolder ? QStringLiteral("/") : QString()) + (item.changes ? QStringLiteral("*") : QString()));
    return out.join(QStringLiteral(", "));
}

// "path[*]: items", depth first; then "top: items" and "open: paths" when not empty.
void dump(const BeforeOutline &node, int depth, QStringList &lines)
{
    QString line = QString(depth * 2, QLatin1Char(' ')) + node.path + (node.changes ? QStringLiteral("*") : QString());
    // As in the After tree, brackets appear only when name and path disagree, which no expected
    // outline allows.
    if (node.name != node.path.section(QLatin1Char('/'), -1))
        line += QStringLiteral(" [") + node.name + QLatin1Char(']');
    if (!node.items.empty())
        line += QStringLiteral(": ") + items(node.items);
    lines.append(line);
    for (const BeforeOutline &child : node.children)
        dump(child, depth + 1, lines);
}

QStringList dump(const BeforeOutline::Result &result)
{
    QStringList lines;
    for (const BeforeOutline &root : result.roots)
        dump(root, 0, lines);
    if (!result.topItems.empty())
        lines.append(QStringLiteral("top: ") + items(result.topItems));
    // Sorted so that the line doesn't depend on the order in which the container gives its paths.
    QStringList open(result.pathsWithChanges.begin(), result.pathsWithChanges.end());
    open.sort();
    if (!open.isEmpty())
        lines.append(QStringLiteral("open: ") + open.join(QStringLiteral(", ")));
    return lines;
}

} // namespace

// Both table tests take the same path: planOf turns short lines into a plan, build makes the
// nodes, and dump turns them back into lines. Order, nesting and spelling are thus compared at
// once, and a new case needs only a new row.
class PlanTreeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void planTree_data()
    {
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QStringList>("tree");

        QTest::newRow("empty plan") << QStringList() << QStringList();
        // Renames and items left in place add no folder of their own to the After tree; only a
        // move with a usable destination does.
        QTest::newRow("only empty destinations")
            << QStringList{"a.pdf -> ", "b.pdf -> ///", "rename Old -> New", "left c.txt"} << QStringList();
        // The first move spells the folder "Invoices"; "invoices/Tax" and "INVOICES" then join
        // that node instead of starting their own.
        QTest::newRow("destinations differing in case share folders")
            << QStringList{"b.pdf -> Invoices/2024", "a.pdf -> invoices/Tax", "c.pdf -> INVOICES"}
            << QStringList{"Invoices: c.pdf", "  Invoices/2024: b.pdf", "  Invoices/Tax: a.pdf"};
        QTest::newRow("numbers by value, names ignoring case")
            << QStringList{"file 10 -> Docs", "file 2 -> Docs", "Zeta.txt -> Zeta", "x -> alpha", "y -> Beta"}
            << QStringList{"alpha: x", "Beta: y", "Docs: file 2, file 10", "Zeta: Zeta.txt"};
        // The plan names "report.pdf" first but "Report.pdf" is expected first, so a tie between
        // names that differ only by case is not settled by plan order.
        QTest::newRow("names differing only by case stay apart, plan order kept otherwise")
            << QStringList{"report.pdf -> Docs", "Report.pdf -> Docs", "same.txt -> Docs"}
            << QStringList{"Docs: Report.pdf, report.pdf, same.txt"};
        QTest::newRow("separators at the ends and doubled")
            << QStringList{"x.pdf -> /Invoices//2024/", "y.pdf -> Invoices/2024"}
            << QStringList{"Invoices", "  Invoices/2024: x.pdf, y.pdf"};
        // "Work" and "Work/Clients/Acme" receive no move themselves, yet need nodes to hold what
        // lies below them.
        QTest::newRow("new folders several levels deep, with a move on the way")
            << QStringList{"deep.pdf -> Work/Clients/Acme/2024", "mid.pdf -> Work/Clients"}
            << QStringList{"Work", "  Work/Clients: mid.pdf", "    Work/Clients/Acme", "      Work/Clients/Acme/2024: deep.pdf"};
        QTest::newRow("a move into the folder a rename creates")
            << QStringList{"rename Bills -> Invoices", "Bills/old.pdf -> Invoices/Archive", "new.pdf -> invoices"}
            << QStringList{"Invoices: new.pdf", "  Invoices/Archive: old.pdf"};
        QTest::newRow("a later case keeps the first one's path below it")
            << QStringList{"a -> photos", "b -> Photos/Trips"} << QStringList{"photos: a", "  photos/Trips: b"};
    }

    void planTree()
    {
        QFETCH(QStringList, plan);
        QFETCH(QStringList, tree);
        // The lists are compared whole, so an extra, missing or wrongly indented node fails as
        // well as a wrong name.
        QCOMPARE(dump(PlanTree::build(planOf(plan))), tree);
    }

    void allPathsAndAllMovesGoDepthFirstOwnMovesFirst()
    {
        // The plan order c, d, b, a differs from the expected a, b, c, d, so a result that merely
        // followed the plan would fail.
        const std::vector<PlanTree> roots =
            PlanTree::build(planOf({"c -> A/B/C", "d -> A/D", "b -> A/B", "a -> A"}));
        // A failed comparison leaves the test here, before front() is called on what could be an
        // empty vector.
        QCOMPARE(roots.size(), std::size_t(1));
        QCOMPARE(roots.front().allPaths(), (QStringList{"A", "A/B", "A/B/C", "A/D"}));
        QCOMPARE(names(roots.front().allMoves()), QStringLiteral("a, b, c, d"));
        // Started from "A/B", the walk covers that subtree only: neither "a" from its parent nor
        // "d" from its sibling.
        QCOMPARE(names(roots.front().children.front().allMoves()), QStringLiteral("b, c"));
    }

    void beforeOutline_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QStringList>("outline");

        const QStringList projects{"Projects", "Projects/2024"};
        QTest::newRow("nothing") << QStringList() << QStringList() << QStringList();
        // The shorter path decides the spelling even when listed second, and the child's path is
        // rewritten to match: "Projects/2024" becomes "projects/2024".
        QTest::newRow("the shorter path names the folder")
            << QStringList{"Projects/2024", "projects"} << QStringList() << QStringList{"projects", "  projects/2024"};
        QTest::newRow("paths differing in case are one folder")
            << QStringList{"Projects", "PROJECTS"} << QStringList() << QStringList{"Projects"};
        // The open paths include each folder above the changed item, although only the item
        // carries the star.
        QTest::newRow("a moved file inside its listed folder")
            << projects << QStringList{"Projects/2024/report.pdf -> Archive"}
            << QStringList{"Projects", "  Projects/2024: report.pdf*", "open: Projects, Projects/2024"};
        // With no listed folder to hold it, the item falls to the top under its name alone,
        // without "Projects/2024".
        QTest::newRow("the same move before the folders are listed")
            << QStringList() << QStringList{"Projects/2024/report.pdf -> Archive"} << QStringList{"top: report.pdf*"};
        QTest::newRow("a listed folder that moves is marked, not listed")
            << QStringList{"Old", "Keep"} << QStringList{"Old/ -> Archive"} << QStringList{"Keep", "Old*", "open: Old"};
        QTest::newRow("a folder too deep to be listed is an item of its folder")
            << projects << QStringList{"Projects/2024/Sub/ -> Archive"}
            << QStringList{"Projects", "  Projects/2024: Sub/*", "open: Projects, Projects/2024"};
        QTest::newRow("a rename before the folders are listed")
            << QStringList() << QStringList{"rename Invoices -> Bills"} << QStringList{"top: Invoices/*"};
        // Only the source of a change is starred, so the merge target "Work/New" stays plain.
        // "Gone/Deep" is not listed and goes to the top with its full path; "Work" is open because
        // of the child that changes.
        QTest::newRow("renames and merges of listed folders, deep and shallow")
            << QStringList{"Bills", "Work", "Work/Old", "Work/New"}
            << QStringList{"rename Bills -> Invoices", "merge Work/Old -> Work/New", "merge Gone/Deep -> Work (new)"}
            << QStringList{"Bills*", "Work", "  Work/New", "  Work/Old*", "top: Gone/Deep/*", "open: Bills, Work, Work/Old"};
        QTest::newRow("a move out of a folder the plan renames")
            << QStringList{"Bills"} << QStringList{"rename Bills -> Invoices", "Bills/jan.pdf -> Invoices/2024"}
            << QStringList{"Bills*: jan.pdf*", "open: Bills"};
        QTest::newRow("items left in place differ by case, a repeat adds nothing")
            << QStringList() << QStringList{"left Notes.txt", "left notes.txt", "left Notes.txt"}
            << QStringList{"top: Notes.txt, notes.txt"};
        // The accent is a separate combining mark in the move and part of the letter in the left
        // item. They count as one, in the move's spelling and still starred.
        QTest::newRow("a name decomposed and composed is one item")
            << QStringList() << QStringList{QString::fromUtf8("Cafe\u0301.txt -> Food"), QString::fromUtf8("left Caf\u00e9.txt")}
            << QStringList{QString::fromUtf8("top: Cafe\u0301.txt*")};
        // "report.pdf" both moves and stays, and the moving entry wins. "odd.bin" is unaddressed
        // and rejected but shown once, the nameless rejection adds nothing, and "deep.txt" keeps
        // its whole path at the top although its folder is listed.
        QTest::newRow("what stays never hides a moved item, and is listed at the top")
            << projects
            << QStringList{"report.pdf -> Archive", "left report.pdf", "left Projects/2024/deep.txt", "unaddressed odd.bin",
                           "rejected bad.exe", "rejected", "rejected odd.bin"}
            << QStringList{"Projects", "  Projects/2024", "top: bad.exe, odd.bin, Projects/2024/deep.txt, report.pdf*"};
        QTest::newRow("folders that stay are their listed rows, once")
            << QStringList{"Scans", "Taxes", "Taxes/2024"}
            << QStringList{"left Scans/", "left Taxes/", "unaddressed Taxes", "rejected Scans", "left notes.txt"}
            << QStringList{"Scans", "Taxes", "  Taxes/2024", "top: notes.txt"};
        QTest::newRow("a folder that stays before the folders are listed")
            << QStringList() << QStringList{"left Scans/"} << QStringList{"top: Scans/"};
        // Stricter than the folder list itself, where "Projects" and "PROJECTS" are merged.
        QTest::newRow("what stays under another letter case is not the listed folder")
            << QStringList{"Scans"} << QStringList{"left scans"} << QStringList{"Scans", "top: scans"};
        // "Sub" is not listed, so its file comes to the top as plain "a.txt" and meets the other
        // one there.
        QTest::newRow("two moved items of one name at the top are one")
            << QStringList() << QStringList{"a.txt -> X", "Sub/a.txt -> Y"} << QStringList{"top: a.txt*"};
        QTest::newRow("top items in Finder order")
            << QStringList() << QStringList{"left Zeta", "left alpha", "left Beta", "left file 10", "left file 2"}
            << QStringList{"top: alpha, Beta, file 2, file 10, Zeta"};
        // The destination "b" is neither starred nor open: the Before outline marks where items
        // leave, not where they arrive.
        QTest::newRow("folders and their items in Finder order")
            << QStringList{"b", "A", "A/z", "A/Y"} << QStringList{"A/doc 10 -> b", "A/doc 9 -> b"}
            << QStringList{"A: doc 9*, doc 10*", "  A/Y", "  A/z", "b", "open: A"};
    }

    void beforeOutline()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, plan);
        QFETCH(QStringList, outline);
        QCOMPARE(dump(BeforeOutline::build(folders, planOf(plan))), outline);
    }
};

// Runs with a core application only, so what these tests build must work without a GUI.
QTEST_GUILESS_MAIN(PlanTreeTest)
#include "tst_plantree.moc"
