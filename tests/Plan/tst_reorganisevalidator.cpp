/*
 * Runs ReorganiseValidator::validate over hand-written proposals against one fixed folder tree and
 * compares the resulting plan with the expected outcome as text. Small builders make the tree and
 * the proposals, judge() feeds both to the validator, and PlanText turns the plan into lines that
 * a row can list in full. Data rows pin down single rules and their wording, while the adversarial
 * and random tests check properties that must hold whatever the input. The tree is rebuilt for
 * each validation, so no row depends on another. The order of changes within a proposal matters,
 * because an accepted change alters what later ones may do.
 */
#include "Plan/ReorganiseValidator.h"

#include "tst_reorganise_shared.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

// QTest stores column values through Qt's meta-type system, which is how addColumn and QFETCH
// carry a whole proposal. The macro specialises a Qt template, so it has to stay at global scope,
// outside the anonymous namespace.
Q_DECLARE_METATYPE(ProposedReorganisation)

namespace {

using Folder = Reorganiser::Folder;
namespace Texts = PlanValidator::Texts;

// The test creates nothing at this path; the tree exists only in the structures built below.
const QString root = u"/home/user/Downloads"_s;

// Builds an item as if found on disk under root. The caller supplies the file ID and must keep it
// distinct, since it is what tells two items apart when their names match.
ScannedItem scanned(const QString &relativePath, std::uint64_t fileID, bool isDirectory = false)
{
    ScannedItem item;
    item.url = root + u'/' + relativePath;
    item.identity = {u"v"_s, fileID};
    // Section -1 is the last path component, so "Receipts/Old" gives the name "Old".
    item.name = relativePath.section(u'/', -1);
    item.isDirectory = isDirectory;
    return item;
}

// Builds one folder entry, with its path relative to root. Children are plain names and get ids
// from their position, so the third child of f1 is "f1.c3"; reordering a list changes what the
// rows refer to.
Folder folder(const QString &id, const QString &path, bool appCreated, const QStringList &children, int itemCount = -1)
{
    // Shared by all calls, so IDs stay distinct across folders. The first one handed out is 101,
    // well above the numbers 1 and 2 used in the keys of the loose items.
    static std::uint64_t nextID = 100;
    Folder f;
    f.id = id;
    f.path = path;
    f.appCreated = appCreated;
    // A negative count means "as many as the children listed". Passing a number lets a folder
    // claim more items than it shows, as Unzipped does with 3 items and one child.
    f.itemCount = itemCount < 0 ? int(children.size()) : itemCount;
    int number = 0;
    for (const QString &child : children) {
        // A trailing "/" marks a subfolder.
        const bool isDirectory = child.endsWith(u'/');
        const QString name = isDirectory ? child.chopped(1) : child;
        f.children.push_back({id + u".c"_s + QString::number(++number), scanned(path + u'/' + name, ++nextID, isDirectory)});
    }
    // Just the user's own top-level folders carry an item of their own. It lets a move name the
    // folder's id, such as f4, and take the folder as a whole.
    if (!appCreated && !path.contains(u'/'))
        f.item = scanned(path, ++nextID, true);
    return f;
}

// The tree that the rows are written against. Changing a name, id or child order here changes the
// meaning of many expected lines.
Reorganiser::Input downloads()
{
    Reorganiser::Input input;
    input.watchedFolderName = u"Downloads"_s;
    // Receipts lists "Old/" as its third child and Receipts/Old also has its own entry, so f1.c3
    // and f2 are two ids for one folder. Receipts Archive shares a prefix with Receipts without
    // lying inside it, which catches path checks that compare text and forget the separator.
    input.folders = {
        folder(u"f1"_s, u"Receipts"_s, true, {u"a.pdf"_s, u"b.pdf"_s, u"Old/"_s}),
        folder(u"f2"_s, u"Receipts/Old"_s, true, {u"2019.pdf"_s}),
        folder(u"f3"_s, u"Invoices"_s, true, {}),
        folder(u"f4"_s, u"Unzipped"_s, false, {u"x.txt"_s}, 3),
        folder(u"f5"_s, u"Projects"_s, false, {}),
        folder(u"f6"_s, u"Bills"_s, true, {u"c.pdf"_s}),
        folder(u"f7"_s, u"Receipts Archive"_s, true, {}),
    };
    int number = 0;
    for (const QString &name : {u"ticket.pdf"_s, u"photo.jpg"_s}) {
        ItemSnapshot snapshot;
        // The id and the key share one number: ticket.pdf is i1 with key "v:1", photo.jpg is i2
        // with key "v:2".
        snapshot.key = u"v:"_s + QString::number(++number);
        snapshot.name = name;
        snapshot.path = root + u'/' + name;
        snapshot.summary = u"about "_s + name;
        input.looseItems.push_back({u"i"_s + QString::number(number), snapshot});
    }
    return input;
}

// Has to match the top level of downloads(), plus notes.txt. That name has no folder entry and no
// loose item, so it stands for an existing file that blocks a target such as "notes.txt/Old".
const QSet<QString> topLevelNames{u"Receipts"_s, u"Invoices"_s, u"Unzipped"_s,  u"Projects"_s, u"Bills"_s,
                                  u"Receipts Archive"_s, u"ticket.pdf"_s, u"photo.jpg"_s, u"notes.txt"_s};

ProposedReorganisation::FolderChange change(const QString &id, const QString &action, const QString &target,
                                            const QString &reason = u"Clearer."_s,
                                            const QString &description = u"About it."_s)
{
    // The struct wants the reason before the action and target, unlike this function's parameters.
    // All five are strings, so a swapped pair would still compile.
    return {id, reason, action, target, description};
}

// The "D." given here turns up in expected lines such as "folder Archive = D." when the move is
// what creates the folder.
ProposedPlan::Move move(const QString &id, const QString &destination, const QString &reason = u"Fits."_s)
{
    return {id, destination, true, u"D."_s, reason};
}

ProposedReorganisation proposal(std::vector<ProposedReorganisation::FolderChange> changes,
                                std::vector<ProposedPlan::Move> moves = {}, std::vector<ProposedPlan::Leave> leaves = {})
{
    return {std::move(changes), std::move(moves), std::move(leaves)};
}

// Validates against a fresh copy of the standard tree. The planned set holds names of folders that
// an earlier batch will create, and is empty unless a test needs it.
ValidatedPlan judge(const ProposedReorganisation &proposal, const QSet<QString> &planned = {})
{
    return ReorganiseValidator::validate(proposal, downloads(), root, topLevelNames, planned);
}

// The line expected when the proposal neither places nor leaves either loose item. A row where one
// of them is addressed, even by a refused move, spells out the shorter line or has none.
const QString bothLoose = u"unaddressed ticket.pdf, photo.jpg"_s;

} // namespace

// QTest runs each private slot as a test and calls the slot of the same name ending in _data first
// to fill its rows. Names and pairs must therefore stay in step.
class ReorganiseValidatorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Expected lines come in a fixed order: accepted changes, accepted moves, rejected changes,
    // rejected moves, items that stay or are unaddressed, then descriptions of new folders. "new"
    // after a target means that this entry creates it, and "-" in a rejection replaces the name
    // when the id is unknown.
    void validate_data()
    {
        QTest::addColumn<ProposedReorganisation>("proposal");
        QTest::addColumn<QStringList>("expected");
        const QString merge = u"merge"_s;
        const QString rename = u"rename"_s;

        // Both changes to Bills are refused, the first one included, because neither can be
        // preferred. The change to Invoices is unaffected, so one conflict does not spoil the rest
        // of the proposal.
        QTest::newRow("same folder changed twice")
            << proposal({change(u"f6"_s, rename, u"Paid"_s), change(u"f6"_s, merge, u"Invoices"_s),
                         change(u"f3"_s, rename, u"Paperwork"_s)})
            << QStringList{u"change Invoices rename Paperwork new [About it.] (Clearer.)"_s,
                           u"reject f6 Bills 'Paid': The same folder is changed more than once."_s,
                           u"reject f6 Bills 'Invoices': The same folder is changed more than once."_s, bothLoose,
                           u"folder Paperwork = About it."_s};
        // A single change to a folder the app did not create is dropped without a rejection line.
        // Its children are no valid ids either, so f4.c1 is as unknown as an invented one.
        QTest::newRow("user's folder ignored, its children unknown")
            << proposal({change(u"f4"_s, rename, u"Stuff"_s)}, {move(u"f4.c1"_s, u"Invoices"_s)})
            << QStringList{u"reject f4.c1 - 'Invoices': Unknown item_id."_s, bothLoose};
        // The duplicate check comes before the silent drop, so here the user's folder does show up
        // in the rejections.
        QTest::newRow("user's folder changed twice")
            << proposal({change(u"f4"_s, rename, u"Stuff"_s), change(u"f4"_s, rename, u"Other"_s)})
            << QStringList{u"reject f4 Unzipped 'Stuff': The same folder is changed more than once."_s,
                           u"reject f4 Unzipped 'Other': The same folder is changed more than once."_s, bothLoose};
        // After trimming and ignoring case the target equals the current name, so there is nothing
        // to do and nothing to report.
        QTest::newRow("same name ignored") << proposal({change(u"f1"_s, rename, u"  receipts \n"_s)})
                                           << QStringList{bothLoose};
        // The slash keeps this from counting as the same name, so it goes on to the path checks
        // and is reported there.
        QTest::newRow("trailing slash is the folder itself")
            << proposal({change(u"f1"_s, rename, u"Receipts/"_s)})
            << QStringList{u"reject f1 Receipts 'Receipts/': Target is the folder itself."_s, bothLoose};
        QTest::newRow("unknown folder") << proposal({change(u"f9"_s, rename, u"X"_s)})
                                        << QStringList{u"reject f9 - 'X': Unknown folder_id."_s, bothLoose};
        // Whitespace alone counts as no reason.
        QTest::newRow("blank reason") << proposal({change(u"f3"_s, rename, u"X"_s, u" \n "_s)})
                                      << QStringList{u"reject f3 Invoices 'X': No reason given."_s, bothLoose};
        // Actions are matched exactly: "Rename" with a capital is as unknown as "move".
        QTest::newRow("unknown action") << proposal({change(u"f3"_s, u"move"_s, u"X"_s), change(u"f6"_s, u"Rename"_s, u"Y"_s)})
                                        << QStringList{u"reject f3 Invoices 'X': Unknown action."_s,
                                                       u"reject f6 Bills 'Y': Unknown action."_s, bothLoose};
        // "Finance/Bills/2024" has three components where two are allowed. "." names no folder at
        // all, so it is refused as empty.
        QTest::newRow("bad targets")
            << proposal({change(u"f3"_s, rename, u"Finance/Bills/2024"_s), change(u"f6"_s, rename, u"../Finance"_s),
                         change(u"f7"_s, rename, u"."_s)})
            << QStringList{u"reject f3 Invoices 'Finance/Bills/2024': Target is deeper than 2 levels."_s,
                           u"reject f6 Bills '../Finance': "_s + Texts::parentStep,
                           u"reject f7 Receipts Archive '.': Empty target."_s, bothLoose};
        // The check ignores case: "receipts/Older" still lies inside Receipts.
        QTest::newRow("inside itself") << proposal({change(u"f1"_s, rename, u"receipts/Older"_s)})
                                       << QStringList{u"reject f1 Receipts 'receipts/Older': Can\u2019t move a folder inside itself."_s,
                                                      bothLoose};
        // The target itself has two levels, but Receipts holds Old, which would end up at
        // Finance/Receipts/Old, three levels down.
        QTest::newRow("rename with subfolders to two levels")
            << proposal({change(u"f1"_s, rename, u"Finance/Receipts"_s)})
            << QStringList{u"reject f1 Receipts 'Finance/Receipts': Would make its subfolders deeper than 2 levels."_s,
                           bothLoose};
        // The counterpart to the row above: Paid/Old is two levels deep, so the rename passes.
        QTest::newRow("rename with subfolders to one level")
            << proposal({change(u"f1"_s, rename, u"Paid"_s)})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s, bothLoose, u"folder Paid = About it."_s};
        // The target refused for a rename is accepted for a merge, so the subfolder depth rule
        // applies to renames alone. The spaces around reason and description also have to be gone
        // from the plan.
        QTest::newRow("merge with subfolders to two levels")
            << proposal({change(u"f1"_s, merge, u"Finance/Receipts"_s, u" Same kind. "_s, u" Shop receipts. "_s)})
            << QStringList{u"change Receipts merge Finance/Receipts new [Shop receipts.] (Same kind.)"_s, bothLoose,
                           u"folder Finance/Receipts = Shop receipts."_s};
        // A new subfolder may go into the user's own Projects, but not below notes.txt, which is a
        // top-level name without a folder behind it.
        QTest::newRow("first component is a file")
            << proposal({change(u"f3"_s, rename, u"notes.txt/Old"_s), change(u"f6"_s, rename, u"Projects/Old"_s)})
            << QStringList{u"change Bills rename Projects/Old new [About it.] (Clearer.)"_s,
                           u"reject f3 Invoices 'notes.txt/Old': \u201c\u2068notes.txt\u2069\u201d is an existing item, not a folder."_s,
                           bothLoose, u"folder Projects/Old = About it."_s};
        // The folder exists, so contents would be mixed; that takes an explicit merge.
        QTest::newRow("rename onto an existing folder")
            << proposal({change(u"f1"_s, rename, u"Invoices"_s)})
            << QStringList{u"reject f1 Receipts 'Invoices': \u201c\u2068Invoices\u2069\u201d already exists; that would be a merge."_s,
                           bothLoose};
        // The target takes the spelling of the existing folder, "Invoices". There is neither "new"
        // nor a description line, because nothing is created.
        QTest::newRow("merge into an existing folder")
            << proposal({change(u"f1"_s, merge, u"invoices"_s)})
            << QStringList{u"change Receipts merge Invoices [About it.] (Clearer.)"_s, bothLoose};
        // Once Receipts is accepted as merged away it can no longer receive Bills. The row where
        // an earlier change fills Receipts covers the opposite order; in both, the change listed
        // first wins.
        QTest::newRow("merge into a folder that is merged away")
            << proposal({change(u"f1"_s, merge, u"Invoices"_s), change(u"f6"_s, merge, u"Receipts"_s)})
            << QStringList{u"change Receipts merge Invoices [About it.] (Clearer.)"_s,
                           u"reject f6 Bills 'Receipts': Merge target is itself being renamed or merged."_s, bothLoose};
        QTest::newRow("rename onto a differently cased folder")
            << proposal({change(u"f3"_s, rename, u"receipts archive"_s)})
            << QStringList{u"reject f3 Invoices 'receipts archive': \u201c\u2068receipts archive\u2069\u201d already exists; that would be a merge."_s,
                           bothLoose};
        // Paperwork is not on disk, but the first rename makes it count as existing for the
        // changes after it.
        QTest::newRow("second rename onto an accepted target")
            << proposal({change(u"f3"_s, rename, u"Paperwork"_s), change(u"f6"_s, rename, u"Paperwork"_s)})
            << QStringList{u"change Invoices rename Paperwork new [About it.] (Clearer.)"_s,
                           u"reject f6 Bills 'Paperwork': \u201c\u2068Paperwork\u2069\u201d already exists; that would be a merge."_s,
                           bothLoose, u"folder Paperwork = About it."_s};
        // On a case-sensitive disk "paperwork" would be a second folder beside "Paperwork".
        QTest::newRow("merge into an accepted target keeps its spelling")
            << proposal({change(u"f3"_s, rename, u"Paperwork"_s), change(u"f6"_s, merge, u"paperwork"_s)})
            << QStringList{u"change Invoices rename Paperwork new [About it.] (Clearer.)"_s,
                           u"change Bills merge Paperwork [About it.] (Clearer.)"_s, bothLoose,
                           u"folder Paperwork = About it."_s};
        // Covers three sides of one rename: a child cannot leave the folder on its own, the old
        // name is closed as a destination, and the new name is open. "paid" resolves to Paid and
        // is not marked new, because the folder change already provides it.
        QTest::newRow("moves around a renamed folder")
            << proposal({change(u"f1"_s, rename, u"Paid"_s)},
                        {move(u"f1.c2"_s, u"Invoices"_s), move(u"i1"_s, u"receipts"_s), move(u"i2"_s, u"paid"_s)})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s, u"move photo.jpg -> Paid"_s,
                           u"reject f1.c2 b.pdf 'Invoices': Its folder is being renamed or merged; it moves with it."_s,
                           u"reject i1 ticket.pdf 'receipts': That folder is being renamed or merged away."_s,
                           u"folder Paid = About it."_s};
        // The move of Unzipped is itself refused for its "..", yet Unzipped stays closed to
        // ticket.pdf. Being named in a move is enough; the move need not succeed.
        QTest::newRow("into a user's folder moved whole")
            << proposal({}, {move(u"f4"_s, u"../Archive"_s), move(u"i1"_s, u"Unzipped/Docs"_s)})
            << QStringList{u"reject i1 ticket.pdf 'Unzipped/Docs': That folder is itself being moved."_s,
                           u"reject f4 Unzipped '../Archive': "_s + Texts::parentStep, u"unaddressed photo.jpg"_s};
        // f1.c3 is Receipts/Old. Only that subfolder is closed as a destination, while its parent
        // Receipts still takes photo.jpg.
        QTest::newRow("into a subfolder moved out of its folder")
            << proposal({}, {move(u"f1.c3"_s, u"Archive"_s), move(u"i1"_s, u"Receipts/Old"_s), move(u"i2"_s, u"receipts"_s)})
            << QStringList{u"move Old -> Archive new"_s, u"move photo.jpg -> Receipts"_s,
                           u"reject i1 ticket.pdf 'Receipts/Old': That folder is itself being moved."_s,
                           u"folder Archive = D."_s};
        // Applied, these would bury the category folders inside the moved folder.
        QTest::newRow("folder changes into a user's folder moved whole")
            << proposal({change(u"f1"_s, merge, u"Unzipped"_s), change(u"f2"_s, rename, u"unzipped/Invoices"_s)},
                        {move(u"f4"_s, u"Archive"_s)})
            << QStringList{u"move Unzipped -> Archive new"_s,
                           u"reject f1 Receipts 'Unzipped': That folder is itself being moved."_s,
                           u"reject f2 Receipts/Old 'unzipped/Invoices': That folder is itself being moved."_s, bothLoose,
                           u"folder Archive = D."_s};
        // The move names the folder as f1.c3 and the change names it as f2, so the conflict must
        // be found although the ids differ. The folder can then be neither changed nor used as a
        // merge target.
        QTest::newRow("folder changes around a subfolder moved out")
            << proposal({change(u"f2"_s, rename, u"Older"_s), change(u"f6"_s, merge, u"Receipts/Old"_s)},
                        {move(u"f1.c3"_s, u"Archive"_s)})
            << QStringList{u"move Old -> Archive new"_s,
                           u"reject f2 Receipts/Old 'Older': That folder is itself being moved."_s,
                           u"reject f6 Bills 'Receipts/Old': That folder is itself being moved."_s, bothLoose,
                           u"folder Archive = D."_s};
        // Its children cannot be addressed, but the user's folder can be moved as one item.
        QTest::newRow("user's folder moved whole")
            << proposal({}, {move(u"f4"_s, u"Archive"_s)})
            << QStringList{u"move Unzipped -> Archive new"_s, bothLoose, u"folder Archive = D."_s};
        // The first move decides what happens to ticket.pdf. The second is not used as a fallback
        // and gets no line of its own, and the item no longer counts as unaddressed.
        QTest::newRow("later move of a refused item disappears")
            << proposal({change(u"f1"_s, merge, u"Invoices"_s)}, {move(u"i1"_s, u"Receipts"_s), move(u"i1"_s, u"Bills"_s)})
            << QStringList{u"change Receipts merge Invoices [About it.] (Clearer.)"_s,
                           u"reject i1 ticket.pdf 'Receipts': That folder is being renamed or merged away."_s,
                           u"unaddressed photo.jpg"_s};
        // Children of folders and the user's folders may be passed over in silence; just the loose
        // items need an answer.
        QTest::newRow("only loose items are unaddressed") << proposal({}) << QStringList{bothLoose};
        // Rejections follow the order of the checks, not of the proposal: f1.c1 is listed second
        // but reported before i7. A leave entry with an empty reason still keeps its item in
        // place, with a stock text instead of the reason.
        QTest::newRow("rejections in stage order")
            << proposal({change(u"f1"_s, rename, u"Paid"_s), change(u"f9"_s, rename, u"X"_s)},
                        {move(u"i7"_s, u"Invoices"_s), move(u"f1.c1"_s, u"Bills"_s)}, {{u"i1"_s, u"Busy."_s}, {u"i2"_s, u""_s}})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s,
                           u"reject f9 - 'X': Unknown folder_id."_s,
                           u"reject f1.c1 a.pdf 'Bills': Its folder is being renamed or merged; it moves with it."_s,
                           u"reject i7 - 'Invoices': Unknown item_id."_s, u"stay ticket.pdf: Busy."_s,
                           u"stay photo.jpg: No reason given."_s, u"folder Paid = About it."_s};

        // A new subfolder of a folder that is renamed away would bring the old folder back.
        QTest::newRow("move into a new subfolder of a renamed folder")
            << proposal({change(u"f1"_s, rename, u"Paid"_s)}, {move(u"i1"_s, u"Receipts/2024"_s), move(u"i2"_s, u"receipts/old"_s)})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s,
                           u"reject i1 ticket.pdf 'Receipts/2024': That folder is being renamed or merged away."_s,
                           u"reject i2 photo.jpg 'receipts/old': That folder is being renamed or merged away."_s,
                           u"folder Paid = About it."_s};
        // The same trap through a merge, reported with the wording for merge targets.
        QTest::newRow("merge into a new subfolder of a renamed folder")
            << proposal({change(u"f1"_s, rename, u"Paid"_s), change(u"f6"_s, merge, u"Receipts/2024"_s)})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s,
                           u"reject f6 Bills 'Receipts/2024': Merge target is itself being renamed or merged."_s,
                           bothLoose, u"folder Paid = About it."_s};
        // Through a rename the message differs, because the target lies inside the closed folder
        // and is not a merge target.
        QTest::newRow("rename into a new subfolder of a renamed folder")
            << proposal({change(u"f1"_s, rename, u"Paid"_s), change(u"f6"_s, rename, u"Receipts/Bills"_s)})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s,
                           u"reject f6 Bills 'Receipts/Bills': Target is inside a folder that is being renamed or merged."_s,
                           bothLoose, u"folder Paid = About it."_s};
        // Bills goes into Receipts first, so renaming Receipts afterwards would pull the target
        // away from an accepted change.
        QTest::newRow("renaming a folder that an earlier change fills")
            << proposal({change(u"f6"_s, merge, u"Receipts"_s), change(u"f1"_s, rename, u"Paid"_s)})
            << QStringList{u"change Bills merge Receipts [About it.] (Clearer.)"_s,
                           u"reject f1 Receipts 'Paid': Another change already moves a folder into it."_s, bothLoose};
        // Old travels with Receipts, so neither it nor a file inside it can be changed separately.
        // The block reaches down through nested folders, not just to direct children.
        QTest::newRow("renaming a subfolder of a renamed folder")
            << proposal({change(u"f1"_s, rename, u"Paid"_s), change(u"f2"_s, rename, u"Older"_s)},
                        {move(u"f2.c1"_s, u"Invoices"_s)})
            << QStringList{u"change Receipts rename Paid new [About it.] (Clearer.)"_s,
                           u"reject f2 Receipts/Old 'Older': Its folder is being renamed or merged; it moves with it."_s,
                           u"reject f2.c1 2019.pdf 'Invoices': Its folder is being renamed or merged; it moves with it."_s,
                           bothLoose, u"folder Paid = About it."_s};
    }
    // Compares the whole plan as text, so an extra or missing line fails a row just as a wrong one
    // does.
    void validate()
    {
        QFETCH(ProposedReorganisation, proposal);
        QFETCH(QStringList, expected);
        const ValidatedPlan plan = judge(proposal);
        QCOMPARE(PlanText::lines(plan), expected);
        QCOMPARE(plan.mode, ValidatedPlan::Mode::Reorganise);
        // Checks the general rules for a plan independently of the expected lines, so a row whose
        // expectation is itself wrong can still be caught.
        const QStringList broken = PlanText::violations(plan, root);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u"; "_s)));
    }

    // A new folder that reads like a known one is refused, as a folder change and as a move; a real
    // name that imitates nothing, and a folder the user already has, never are.
    void lookAlikes_data()
    {
        QTest::addColumn<QStringList>("userFolders"); // added to the folder list as the user's own
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<ProposedReorganisation>("proposal");
        QTest::addColumn<QStringList>("expected");
        const QString merge = u"merge"_s;
        const QString rename = u"rename"_s;
        // A flag of this kind is a black flag followed by invisible tag letters and an end tag.
        // These two names differ in the tag letters alone, so stripping invisible characters would
        // make them equal.
        const QString england = u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s;
        const QString scotland = u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_s;
        const QString joined = u"R\u200D\u0435\u200Dceipts"_s; // Cyrillic "е" between zero-width joiners
        const QString invalid = Texts::invalidCharacters;
        const QStringList none;

        // Mixing Greek and Latin letters is not enough for a refusal, since the name resembles no
        // known folder. The change comes first and creates the folder, so its description is kept
        // and not the "D." of the move.
        QTest::newRow("Greek and Latin, new")
            << none << none << proposal({change(u"f3"_s, rename, u"\u0394T Logs"_s)}, {move(u"i1"_s, u"\u0394T Logs"_s)})
            << QStringList{u"change Invoices rename \u0394T Logs new [About it.] (Clearer.)"_s,
                           u"move ticket.pdf -> \u0394T Logs"_s, u"unaddressed photo.jpg"_s,
                           u"folder \u0394T Logs = About it."_s};
        // A new name is normalised: the micro sign U+00B5 becomes the Greek letter mu, U+03BC.
        QTest::newRow("micro sign, new")
            << none << none << proposal({change(u"f3"_s, merge, u"\u00b5m Scans"_s)})
            << QStringList{u"change Invoices merge \u03bcm Scans new [About it.] (Clearer.)"_s, bothLoose,
                           u"folder \u03bcm Scans = About it."_s};
        // The invisible tag characters must survive unchanged in an accepted name.
        QTest::newRow("flag, new")
            << none << none << proposal({change(u"f3"_s, rename, england)})
            << QStringList{u"change Invoices rename "_s + england + u" new [About it.] (Clearer.)"_s, bothLoose,
                           u"folder "_s + england + u" = About it."_s};
        // Case is ignored beyond Latin too: a small delta finds the folder written with a capital
        // one.
        QTest::newRow("Greek and Latin, existing")
            << QStringList{u"\u0394T Logs"_s} << none
            << proposal({change(u"f3"_s, merge, u"\u03b4t logs"_s)}, {move(u"i1"_s, u"\u0394T Logs"_s)})
            << QStringList{u"change Invoices merge \u0394T Logs [About it.] (Clearer.)"_s,
                           u"move ticket.pdf -> \u0394T Logs"_s, u"unaddressed photo.jpg"_s};
        // Here the folder on disk has the micro sign, and its own spelling wins over the
        // normalised one. Both ways of writing the name lead to it, which a plain text comparison
        // would miss.
        QTest::newRow("micro sign, existing")
            << QStringList{u"\u00b5m Scans"_s} << none
            << proposal({change(u"f3"_s, merge, u"\u00b5m Scans"_s)}, {move(u"i1"_s, u"\u03bcm scans"_s)})
            << QStringList{u"change Invoices merge \u00b5m Scans [About it.] (Clearer.)"_s,
                           u"move ticket.pdf -> \u00b5m Scans"_s, u"unaddressed photo.jpg"_s};
        // The second flag must become a folder of its own and not be taken for the one that
        // exists.
        QTest::newRow("flag, existing, and another flag beside it")
            << QStringList{england} << none
            << proposal({change(u"f3"_s, merge, england)}, {move(u"i1"_s, scotland)})
            << QStringList{u"change Invoices merge "_s + england + u" [About it.] (Clearer.)"_s,
                           u"move ticket.pdf -> "_s + scotland + u" new"_s, u"unaddressed photo.jpg"_s,
                           u"folder "_s + scotland + u" = D."_s};
        // The Cyrillic letter makes this name look like Receipts, which is also in the tree. As
        // the folder is really there, an exact match is accepted before any likeness is judged.
        QTest::newRow("look-alike the user already has")
            << QStringList{u"R\u0435ceipts"_s} << none
            << proposal({change(u"f3"_s, merge, u"R\u0435ceipts"_s)}, {move(u"i1"_s, u"R\u0435ceipts"_s)})
            << QStringList{u"change Invoices merge R\u0435ceipts [About it.] (Clearer.)"_s,
                           u"move ticket.pdf -> R\u0435ceipts"_s, u"unaddressed photo.jpg"_s};
        // The joiners must not hide the likeness to Receipts, and the change and the move are
        // refused with the same text.
        QTest::newRow("joiners around a Cyrillic letter")
            << none << none << proposal({change(u"f3"_s, rename, joined)}, {move(u"i1"_s, joined)})
            << QStringList{u"reject f3 Invoices '"_s + joined + u"': "_s + invalid,
                           u"reject i1 ticket.pdf '"_s + joined + u"': "_s + invalid, u"unaddressed photo.jpg"_s};
        // The imitated name is not on disk; it is known only because the first change was
        // accepted. Later changes and moves must both be compared with it.
        QTest::newRow("target accepted earlier")
            << none << none
            << proposal({change(u"f3"_s, rename, u"Paperwork"_s), change(u"f6"_s, merge, u"P\u0430perwork"_s)},
                        {move(u"i1"_s, u"P\u0430perwork"_s)})
            << QStringList{u"change Invoices rename Paperwork new [About it.] (Clearer.)"_s,
                           u"reject f6 Bills 'P\u0430perwork': "_s + invalid,
                           u"reject i1 ticket.pdf 'P\u0430perwork': "_s + invalid, u"unaddressed photo.jpg"_s,
                           u"folder Paperwork = About it."_s};
        // Travel is neither in the tree nor in this proposal, only in the planned set, so that set
        // has to feed the likeness check as well.
        QTest::newRow("folder an earlier batch creates")
            << none << QStringList{u"Travel"_s} << proposal({change(u"f3"_s, rename, u"Tr\u0430vel"_s)})
            << QStringList{u"reject f3 Invoices 'Tr\u0430vel': "_s + invalid, bothLoose};
    }
    // Works like validate(), but extends the tree with the row's folders and passes its planned
    // names along.
    void lookAlikes()
    {
        QFETCH(QStringList, userFolders);
        QFETCH(QStringList, planned);
        QFETCH(ProposedReorganisation, proposal);
        QFETCH(QStringList, expected);
        Reorganiser::Input input = downloads();
        QSet<QString> names = topLevelNames;
        // Ids continue at f11, clear of f1 to f7 in the standard tree.
        int number = 10;
        for (const QString &path : userFolders) {
            // A folder on disk has to appear both in the folder list and among the top-level
            // names; with one of them missing, the input would contradict itself.
            input.folders.push_back(folder(u"f"_s + QString::number(++number), path, false, {}));
            names.insert(path);
        }
        const ValidatedPlan plan = ReorganiseValidator::validate(proposal, input, root, names,
                                                                 QSet<QString>(planned.cbegin(), planned.cend()));
        QCOMPARE(PlanText::lines(plan), expected);
    }

    // With "Taxes" and "taxes" both on disk, a target spelled as one of them goes there; letter
    // case decides only where no folder is spelled as written.
    void caseTwins()
    {
        Reorganiser::Input input = downloads();
        QSet<QString> names = topLevelNames;
        int number = 10;
        for (const QString &path : {u"Taxes"_s, u"taxes"_s, u"Taxes/2024"_s}) {
            input.folders.push_back(folder(u"f"_s + QString::number(++number), path, false, {}));
            // The set holds first components only, so "Taxes/2024" adds just "Taxes", which is
            // already there.
            names.insert(path.section(u'/', 0, 0));
        }
        // "taxes/2024" counts as new although Taxes/2024 exists, because its parent is spelled
        // exactly like the other twin. "TAXES" matches neither spelling, so case is ignored there
        // and the file goes to Taxes.
        const ValidatedPlan plan = ReorganiseValidator::validate(
            proposal({change(u"f6"_s, u"merge"_s, u"taxes"_s), change(u"f3"_s, u"rename"_s, u"taxes/2024"_s)},
                     {move(u"i1"_s, u"taxes"_s), move(u"i2"_s, u"TAXES"_s)}),
            input, root, names, {});
        QCOMPARE(PlanText::lines(plan),
                 (QStringList{u"change Bills merge taxes [About it.] (Clearer.)"_s,
                              u"change Invoices rename taxes/2024 new [About it.] (Clearer.)"_s,
                              u"move ticket.pdf -> taxes"_s, u"move photo.jpg -> Taxes"_s,
                              u"folder taxes/2024 = About it."_s}));
    }

    // Checks fields that the text lines do not show, using input padded with spaces, a tab and a
    // line break to see that each text is trimmed.
    void acceptedChangeAndMoveFields()
    {
        const QDateTime before = QDateTime::currentDateTime();
        const ValidatedPlan plan = judge(proposal({change(u"f7"_s, u"rename"_s, u" Archive \n"_s, u"\tOld receipts. "_s, u" Kept. "_s)},
                                                  {move(u"f1.c1"_s, u"archive"_s, u" Misfiled "_s)}));
        // Not strictly later, since both times can fall on the same clock tick.
        QVERIFY(plan.createdAt >= before);
        QVERIFY(plan.sourceFolders.isEmpty());
        QCOMPARE(plan.folderChanges.size(), std::size_t(1));
        const auto &accepted = plan.folderChanges.front();
        QCOMPARE(accepted.folder, u"Receipts Archive"_s);
        QCOMPARE(accepted.reason, u"Old receipts."_s);
        QCOMPARE(accepted.targetDescription, u"Kept."_s);
        QVERIFY(accepted.createsTarget);
        QCOMPARE(plan.newFolders.value(u"Archive"_s), u"Kept."_s); // one line, as every text from the model
        // The child moves into the new name, judged as an ordinary move of an existing folder.
        QCOMPARE(plan.accepted.size(), std::size_t(1));
        const auto &moved = plan.accepted.front();
        QCOMPARE(moved.itemName, u"a.pdf"_s);
        QCOMPARE(moved.destination, u"Archive"_s);
        QCOMPARE(moved.currentFolder, u"Receipts"_s);
        QCOMPARE(moved.sourcePath, root + u"/Receipts/a.pdf"_s);
        // Archive comes from the folder change, so the move must not claim to create it as well.
        QVERIFY(!moved.createsFolder);
        QCOMPARE(moved.reason, u"Misfiled"_s);
    }

    void childAlreadyInItsFolder()
    {
        const ValidatedPlan plan = judge(proposal({}, {move(u"f1.c1"_s, u"receipts"_s)}));
        // value(0) gives an empty string when there are no lines, so an empty plan fails the
        // comparison instead of reading past the end.
        QCOMPARE(PlanText::lines(plan).value(0), u"reject f1.c1 a.pdf 'receipts': "_s + Texts::alreadyThere);
    }

    // Shows that the planned names are passed on to the checks for ordinary moves, where they lead
    // to a note that the folder will be reused.
    void plannedFoldersReachThePlanValidator()
    {
        const ValidatedPlan plan = judge(proposal({}, {move(u"i1"_s, u"Travel"_s)}), {u"Travel"_s});
        QCOMPARE(plan.accepted.front().notes, QStringList{Texts::willReuse});
    }

    // Every target and destination a confused or hostile model might write: none is accepted as
    // written, as a folder change or as a move.
    void adversarial_data()
    {
        QTest::addColumn<QString>("path");
        // Some entries are malformed, while others are well formed and wrong only in this setting,
        // such as "receipts" and "Unzipped/Docs". The string with U+0000 keeps its full length
        // because the _s literal knows its size and does not stop at the zero.
        const QStringList paths{u"../x"_s, u"/etc"_s, u"~/x"_s, u"a/../../b"_s, u"C:\\x"_s, u"a\\..\\..\\b"_s,
                                u"Bad\u0007Name"_s, u"nul\u0000byte"_s, u"."_s, u".."_s, QString(101, u'a'), u"a/b/c"_s,
                                u"R\u0435ceipts"_s, u"file:///etc/passwd"_s, u"Receipts/\u202egnp.exe"_s, u".git"_s,
                                u"\uff0e\uff0e/x"_s, u"Receipts/2024"_s, u"receipts"_s, u"Unzipped/Docs"_s,
                                u"\uff32eceipts"_s, u"RECEIPTS/old"_s, u"R\u200D\u0435\u200Dceipts"_s,
                                u"Unzipped"_s};
        // Percent encoding keeps row names printable. A raw zero character would cut the name
        // short, and control characters would garble the output.
        for (const QString &path : paths)
            QTest::newRow(qPrintable(path.toUtf8().toPercentEncoding())) << path;
    }
    void adversarial()
    {
        // The path is tried in four places: a merge, a rename, a move of a loose file, and a move
        // of a child. The child a.pdf belongs to the renamed Receipts, so it has to stay put
        // whatever the path is.
        QFETCH(QString, path);
        // Receipts is renamed and Unzipped moved whole, so their names are traps as well.
        const ValidatedPlan plan = judge(proposal({change(u"f1"_s, u"rename"_s, u"Paid"_s), change(u"f6"_s, u"merge"_s, path),
                                                   change(u"f3"_s, u"rename"_s, path)},
                                                  {move(u"f4"_s, u"Archive"_s), move(u"i1"_s, path), move(u"f1.c1"_s, path)}));
        // The rename of Receipts to Paid is a fixed part of the proposal and is exempt. For the
        // other two changes an accepted target has to be a plain folder path below root.
        for (const auto &accepted : plan.folderChanges)
            QVERIFY2(accepted.folder == u"Receipts"_s || PlanText::isSafeRelativeFolder(accepted.target, root),
                     qPrintable(accepted.target));
        const QStringList broken = PlanText::violations(plan, root);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u"; "_s)));
        // Unzipped going to Archive is the one move allowed through; an accepted move of
        // ticket.pdf or a.pdf means that the path got past the checks.
        for (const auto &moved : plan.accepted)
            QVERIFY2(moved.itemName == u"Unzipped"_s, qPrintable(moved.itemName + u" -> "_s + moved.destination));
    }

    // Thousands of mutated proposals: never a crash, never a path outside the folder, never a folder
    // that changes and still receives something.
    void randomMutations()
    {
        // Valid names are mixed with fragments that become dangerous only when joined, so checks
        // on single components are not enough to pass.
        const QStringList pieces{u"Receipts"_s, u"receipts"_s, u"Invoices"_s, u"Bills"_s, u"Unzipped"_s, u"Old"_s,
                                 u"Paid"_s, u"paid"_s, u"Projects"_s, u"notes.txt"_s, u".."_s, u"."_s, u"~"_s, u""_s,
                                 u" "_s, u"C:"_s, u"\u0000"_s, u"\n"_s, u"\uff0e\uff0e"_s, u"\uff0f"_s, u"://"_s,
                                 u".git"_s, u"Receipts Archive"_s, QString(99, u'x'), u"\\"_s, u"2024"_s};
        // The empty separator glues pieces together, so "." and "." make "..". With "/../" the
        // pieces Receipts and Old give "Receipts/../Old".
        const QStringList separators{u"/"_s, u"\\"_s, u"//"_s, u" / "_s, QString(), u"/./"_s, u"/../"_s};
        const QStringList folderIDs{u"f1"_s, u"f2"_s, u"f3"_s, u"f4"_s, u"f5"_s, u"f6"_s, u"f7"_s, u"f9"_s, QString()};
        // Holds loose files, children, whole folders of the user's and ids that must be unknown,
        // such as i3, f1 and f4.c1, besides an empty one.
        const QStringList itemIDs{u"i1"_s, u"i2"_s, u"i3"_s, u"f1.c1"_s, u"f1.c2"_s, u"f2.c1"_s, u"f6.c1"_s,
                                  u"f4"_s, u"f5"_s, u"f4.c1"_s, u"f1"_s, u"f1.c3"_s, QString()};
        // Repeating the valid actions raises their share to four in six, and the reasons below
        // work the same way. With even odds too few proposals would get as far as the later
        // checks.
        const QStringList actions{u"rename"_s, u"merge"_s, u"rename"_s, u"merge"_s, u"move"_s, QString()};
        const QStringList reasons{u"Fits."_s, u"Fits."_s, u"Fits."_s, QString(), u" \n"_s};
        // A fixed seed gives the same sequence of numbers in each run, so a failure can be
        // repeated.
        QRandomGenerator random(20261216);
        // The upper bound is exclusive, which makes it a valid index range. The list must not be
        // empty.
        const auto pick = [&random](const QStringList &list) { return list.at(random.bounded(int(list.size()))); };
        const auto path = [&] {
            QString text;
            // Gives one to three pieces, as the upper bound 4 is excluded. A separator goes before
            // each piece but the first.
            const int parts = random.bounded(1, 4);
            for (int p = 0; p < parts; ++p)
                text += (p ? pick(separators) : QString()) + pick(pieces);
            return text;
        };

        std::size_t changes = 0;
        std::size_t moves = 0;
        for (int round = 0; round < 3000; ++round) {
            ProposedReorganisation proposal;
            // Counting down draws the number of entries once, at the start. With the draw in the
            // loop condition it would be repeated on each pass. Here it yields 0 to 3 changes, and
            // below 0 to 5 moves and 0 to 2 leaves.
            for (int i = random.bounded(4); i > 0; --i)
                proposal.folderChanges.push_back({pick(folderIDs), pick(reasons), pick(actions), path(), u"D."_s});
            for (int i = random.bounded(6); i > 0; --i)
                proposal.moves.push_back({pick(itemIDs), path(), random.bounded(2) == 1, u"D."_s, pick(reasons)});
            for (int i = random.bounded(3); i > 0; --i)
                proposal.leaveInPlace.push_back({pick(itemIDs), pick(reasons)});
            // In about half the rounds Paid is already planned by an earlier batch. It is also
            // among the path pieces, so changes and moves run into it.
            const ValidatedPlan plan = judge(proposal, random.bounded(2) ? QSet<QString>{u"Paid"_s} : QSet<QString>{});
            changes += plan.folderChanges.size();
            moves += plan.accepted.size();
            const QStringList broken = PlanText::violations(plan, root);
            QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u"; "_s)));
            // A proposal may draw the same item several times, but the plan may place it once at
            // most. The key is compared and not the name, because it identifies the item.
            QSet<QString> placed;
            for (const auto &moved : plan.accepted) {
                QVERIFY2(!placed.contains(moved.itemKey), "an item is placed once");
                placed.insert(moved.itemKey);
            }
        }
        // The generator must reach the accepting side too for the run to mean anything.
        QVERIFY(changes > 100);
        // Both totals run over all 3000 rounds. A validator that refused everything would pass
        // each check inside the loop and fail here.
        QVERIFY(moves > 300);
    }
};

// Runs the tests with a core application and without a display. The moc file has to be included
// after the class, because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ReorganiseValidatorTest)
#include "tst_reorganisevalidator.moc"
