/*
 * Runs model answers through the two steps of RestructureValidator and checks which moves,
 * renames, stays and refusals come out. A case first turns designed and kept folders into the list
 * of allowed destinations, then hands that list to validate with the assignments, the units, the
 * folders on disk, the descriptions and the root. The resulting plan is mostly compared as lines
 * of text, and several tests also search it for broken rules. Tables cover the named cases, while
 * a seeded random run checks general rules over thousands of answers. The shared fixtures are
 * constant or built afresh for each call, so no case affects another.
 */
#include "Plan/RestructureValidator.h"

#include "tst_reorganise_shared.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Unit = Restructurer::Unit;
using Designed = Restructurer::Structure::Folder;
using Kept = Restructurer::KeptFolder;

// The units' absolute paths, validate and the rule check all have to use this same root; a unit
// built on another one would not lie in the folder being reorganised.
const QString root = u"/home/user/Downloads"_s;

Unit unit(const QString &id, const QString &relativePath, bool isFolder, const QString &key)
{
    Unit u;
    u.id = id;
    u.relativePath = relativePath;
    u.key = key;
    u.name = relativePath.section(u'/', -1);
    u.isFolder = isFolder;
    u.absolutePath = root + u'/' + relativePath;
    u.summary = u"about "_s + u.name;
    return u;
}

// u3 and u4 share the name "Photos" in different folders, which is why the expected lines can show
// "Photos, Photos". u5 is a top-level folder that is also a designed destination, so it can
// collide with moves into "Scans". u1 lies directly in the root and therefore adds no "source"
// line when it moves.
std::vector<Unit> fixtureUnits()
{
    return {
        unit(u"u1"_s, u"report.pdf"_s, false, u"v:1"_s),
        unit(u"u2"_s, u"Old/notes.txt"_s, false, u"v:2"_s),
        unit(u"u3"_s, u"Old/Photos"_s, true, u"v:3"_s),
        unit(u"u4"_s, u"Misc/Photos"_s, true, u"v:4"_s),
        unit(u"u5"_s, u"Scans"_s, true, u"v:5"_s),
    };
}

// The order matters. "Work/Invoices" comes first and brings in its parent "Work", so the later
// "work" is a duplicate in other letter case and adds no destination. "Media" is likewise present
// only as a parent, and "A/B/C" has one level too many.
std::vector<Designed> fixtureDesign()
{
    return {
        {u"Work/Invoices"_s, u"Bills to pay."_s}, {u"work"_s, u"Work things."_s}, {u"Photos"_s, u"Pictures."_s},
        {u"Media/Photos"_s, u"Camera photos."_s}, {u"Old"_s, u"Old stuff."_s},   {u"Scans"_s, u"Scanned pages."_s},
        {u"Scans/Old"_s, u"Older scans."_s},       {u"A/B/C"_s, u"Too deep."_s},
    };
}

std::vector<Kept> fixtureKept()
{
    return {{u"Taxes"_s, 12, QString(), false}};
}

// Keys are normalised paths in the designer's spelling, and letter case counts. For the fixture
// the map holds "work" but not "Work", so the implied parent "Work" has no description. Paths that
// fail to normalise are skipped, and of two folders with the same normalised path the later
// description replaces the earlier one.
QMap<QString, QString> descriptionsOf(const std::vector<Designed> &designed)
{
    QMap<QString, QString> descriptions;
    for (const auto &folder : designed) {
        const auto normalised = PlanValidator::normalise(folder.path);
        if (normalised.ok())
            descriptions.insert(normalised.path, folder.description);
    }
    return descriptions;
}

// Membership here decides whether a destination is marked "new". "Work" and "Media" are absent on
// purpose of the rows that create them, while "Photos" is present, so a folder sent there goes
// inside it and is not renamed.
const QSet<QString> existingFolders{u"Old"_s, u"Old/Photos"_s, u"Misc"_s, u"Misc/Photos"_s,
                                    u"Scans"_s, u"Taxes"_s, u"Photos"_s};

// "u1 -> Work : reason" is a move; "u1 : reason" keeps the item where it is.
Restructurer::Assignments parse(const QStringList &moves, const QStringList &leaves)
{
    Restructurer::Assignments assignments;
    for (const QString &move : moves) {
        // In "u1 -> Work : A bill." the arrow is found at 2 and the colon at 10. The id is the
        // first 2 characters, the destination the 4 characters from 6, and the reason starts at
        // 13. An empty destination needs two blanks after the arrow, as in "u1 ->  : x", because
        // each separator includes its own blanks. Both separators must be present, since a failed
        // search is not handled.
        const qsizetype arrow = move.indexOf(u" -> "_s);
        const qsizetype colon = move.indexOf(u" : "_s, arrow);
        assignments.moves.push_back({move.left(arrow), move.mid(colon + 3), move.mid(arrow + 4, colon - arrow - 4)});
    }
    for (const QString &leave : leaves) {
        const qsizetype colon = leave.indexOf(u" : "_s);
        assignments.leaveInPlace.push_back({leave.left(colon), leave.mid(colon + 3)});
    }
    return assignments;
}

// The allowed list and the descriptions come from the same design, as they must for a new folder
// to find its description. Tests that need another design or another set of folders on disk call
// validate themselves.
ValidatedPlan run(const Restructurer::Assignments &assignments, const std::vector<Unit> &units = fixtureUnits())
{
    const auto design = fixtureDesign();
    return RestructureValidator::validate(assignments, units,
                                          RestructureValidator::allowedDestinations(design, fixtureKept()),
                                          existingFolders, descriptionsOf(design), root);
}

} // namespace

class RestructureValidatorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allowedDestinations_data()
    {
        QTest::addColumn<QStringList>("designed");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("expected");
        // A parent is listed ahead of the child that implies it, the first spelling wins over
        // "work", and kept folders follow the designed ones.
        QTest::newRow("example") << QStringList{u"Work/Invoices"_s, u"work"_s, u"Photos"_s, u"A/B/C"_s}
                                 << QStringList{u"Taxes"_s}
                                 << QStringList{u"Work"_s, u"Work/Invoices"_s, u"Photos"_s, u"Taxes"_s};
        QTest::newRow("three levels add no parent") << QStringList{u"A/B/C"_s} << QStringList{} << QStringList{};
        // The list holds one entry for both, in the designed spelling. Going back to the spelling
        // on disk happens later, in validate, as keptFolderKeepsItsSpelling shows.
        QTest::newRow("kept equal to designed ignoring case")
            << QStringList{u"taxes"_s} << QStringList{u"Taxes"_s} << QStringList{u"taxes"_s};
        // Blanks around the pieces are trimmed and a backslash counts as a separator, so both
        // inputs come to the same path apart from letter case and only the first is listed.
        QTest::newRow("normalised before use")
            << QStringList{u"  Finance /  Bills "_s, u"finance\\bills"_s} << QStringList{}
            << QStringList{u"Finance"_s, u"Finance/Bills"_s};
        QTest::newRow("bad and empty paths skipped")
            << QStringList{u"../Up"_s, u"/etc"_s, u".hidden"_s, u"."_s, u""_s, u"a:b"_s, u"Ok"_s} << QStringList{}
            << QStringList{u"Ok"_s};
        // The designed name reads as "Receipts" but holds a Cyrillic letter between zero-width
        // joiners. It is checked against the kept folders although those come later in the result.
        QTest::newRow("design imitating a kept folder left out")
            << QStringList{u"R\u200D\u0435\u200Dceipts"_s, u"Ok"_s} << QStringList{u"Receipts"_s}
            << QStringList{u"Ok"_s, u"Receipts"_s};
        QTest::newRow("design imitating an earlier one left out with its subfolder")
            << QStringList{u"Work"_s, u"W\u043erk/Invoices"_s, u"W0rk"_s} << QStringList{} << QStringList{u"Work"_s};
        // Kept folders already exist, so their names pass through unchanged: the micro sign stays
        // a micro sign, and the Cyrillic letter in the last name is no reason to drop it.
        QTest::newRow("kept names stay whatever their letters")
            << QStringList{u"\u0394T Logs"_s}
            << QStringList{u"\u00b5m Scans"_s, u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s,
                           u"R\u0435ceipts"_s}
            << QStringList{u"\u0394T Logs"_s, u"\u00b5m Scans"_s,
                           u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s,
                           u"R\u0435ceipts"_s};
    }
    void allowedDestinations()
    {
        QFETCH(QStringList, designed);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, expected);
        std::vector<Designed> folders;
        for (const QString &path : designed)
            folders.push_back({path, u"d"_s});
        std::vector<Kept> keptFolders;
        for (const QString &path : kept)
            keptFolders.push_back({path, 1, QString(), false});
        QCOMPARE(RestructureValidator::allowedDestinations(folders, keptFolders), expected);
    }

    void validate_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QStringList>("leaves");
        QTest::addColumn<QStringList>("expected");
        // What is left over when just u1 is named: the other units by name, in fixture order. Rows
        // that name other units spell out their own line.
        const QString rest = u"unaddressed notes.txt, Photos, Photos, Scans"_s;

        QTest::newRow("destination spelled as allowed")
            << QStringList{u"u1 -> work / INVOICES  : A bill."_s} << QStringList{}
            << QStringList{u"move report.pdf -> Work/Invoices new"_s, rest, u"folder Work/Invoices = Bills to pay."_s};
        // The empty text after "=" comes from the fixture, where the description belongs to "work"
        // and the destination is spelled "Work".
        QTest::newRow("implicit parent has no description")
            << QStringList{u"u1 -> Work : A bill."_s} << QStringList{}
            << QStringList{u"move report.pdf -> Work new"_s, rest, u"folder Work = "_s};
        // An existing destination gets neither the "new" mark nor a "folder" line, and the model's
        // "taxes" is shown in the spelling on disk.
        QTest::newRow("kept folder is an existing destination")
            << QStringList{u"u1 -> taxes : Tax form."_s} << QStringList{}
            << QStringList{u"move report.pdf -> Taxes"_s, rest};
        // Neither move wins: the item stays, and the conflict replaces both reasons. The next row
        // shows the same for a move against a leave.
        QTest::newRow("named in two moves")
            << QStringList{u"u1 -> Work : A."_s, u"u1 -> Photos : B."_s} << QStringList{}
            << QStringList{u"stay report.pdf: Claude suggested more than one place for it, so it stays put."_s, rest};
        QTest::newRow("named in a move and a leave")
            << QStringList{u"u1 -> Work : A."_s} << QStringList{u"u1 : Keep."_s}
            << QStringList{u"stay report.pdf: Claude suggested more than one place for it, so it stays put."_s, rest};
        // The comparison ignores letter case, so "old" is the folder u2 is already in. The move
        // turns into a stay with a fixed reason in place of the model's.
        QTest::newRow("already in its folder")
            << QStringList{u"u2 -> old : Notes."_s} << QStringList{}
            << QStringList{u"stay notes.txt: Already in Old."_s, u"unaddressed report.pdf, Photos, Photos, Scans"_s};
        // A folder whose name equals the last piece of a destination that does not exist yet
        // becomes that folder: Old/Photos turns into Media/Photos, not Media/Photos/Photos. The
        // description then travels with the change, so there is no separate "folder" line.
        QTest::newRow("folder renamed into a new path")
            << QStringList{u"u3 -> Media/Photos : Camera roll."_s} << QStringList{}
            << QStringList{u"change Old/Photos rename Media/Photos new [Camera photos.] (Camera roll.)"_s,
                           u"unaddressed report.pdf, notes.txt, Photos, Scans"_s, u"source Old"_s};
        // "Photos" is already on disk, so the names match but the folder cannot take that path. It
        // is moved inside instead.
        QTest::newRow("folder into an existing folder is a move")
            << QStringList{u"u3 -> photos : Camera roll."_s} << QStringList{}
            << QStringList{u"move Photos -> Photos"_s, u"unaddressed report.pdf, notes.txt, Photos, Scans"_s,
                           u"source Old"_s};
        // Only one folder can become the new path. The first, u3, takes it by renaming, and u4 is
        // then moved into the result.
        QTest::newRow("two same-named folders to one new path")
            << QStringList{u"u3 -> Media/Photos : One."_s, u"u4 -> Media/Photos : Two."_s} << QStringList{}
            << QStringList{u"change Old/Photos rename Media/Photos new [Camera photos.] (One.)"_s,
                           u"move Photos -> Media/Photos new"_s, u"unaddressed report.pdf, notes.txt, Scans"_s,
                           u"source Misc"_s, u"source Old"_s};
        // u5 takes "Scans" away to "Work", so paths in or below "Scans" would no longer be where
        // the plan says. The two other moves are refused, while the move of the folder itself
        // stands. "Work" does not match the name "Scans", so this is a move and not a rename.
        QTest::newRow("into a folder the batch moves")
            << QStringList{u"u5 -> Work : Scans go to work."_s, u"u1 -> Scans/Old : Old scan."_s,
                           u"u2 -> scans : Scan."_s}
            << QStringList{}
            << QStringList{u"move Scans -> Work new"_s, u"reject u1 report.pdf 'Scans/Old': That folder is itself being moved."_s,
                           u"reject u2 notes.txt 'Scans': That folder is itself being moved."_s,
                           u"unaddressed Photos, Photos"_s, u"folder Work = "_s};
        // A move without a real reason is refused, but a leave without one, as in the next rows,
        // still stands and gets a stock reason: keeping an item in place changes nothing on disk.
        QTest::newRow("blank move reason")
            << QStringList{u"u1 -> Work : \t \n"_s} << QStringList{}
            << QStringList{u"reject u1 report.pdf 'Work': No reason given."_s, rest};
        // The model's text is taken in as one bounded line: blanks alone are no reason.
        QTest::newRow("blank leave reason")
            << QStringList{} << QStringList{u"u1 :   "_s} << QStringList{u"stay report.pdf: No reason given."_s, rest};
        QTest::newRow("empty leave reason")
            << QStringList{} << QStringList{u"u1 : "_s} << QStringList{u"stay report.pdf: No reason given."_s, rest};
        QTest::newRow("empty destination")
            << QStringList{u"u1 ->  : Somewhere."_s, u"u2 -> . : Somewhere."_s} << QStringList{}
            << QStringList{u"reject u1 report.pdf '': Not a folder in the new structure."_s,
                           u"reject u2 notes.txt '.': Not a folder in the new structure."_s,
                           u"unaddressed Photos, Photos, Scans"_s};
        // "A/B" fails as well, because the design's three-level "A/B/C" is dropped whole and
        // leaves no parent behind.
        QTest::newRow("not designed")
            << QStringList{u"u1 -> Elsewhere : Somewhere."_s, u"u2 -> A/B : Deep."_s} << QStringList{}
            << QStringList{u"reject u1 report.pdf 'Elsewhere': Not a folder in the new structure."_s,
                           u"reject u2 notes.txt 'A/B': Not a folder in the new structure."_s,
                           u"unaddressed Photos, Photos, Scans"_s};
        // A path that cannot be normalised is reported with its own problem and quoted as the
        // model wrote it, not as missing from the structure.
        QTest::newRow("path problem")
            << QStringList{u"u1 -> ../Work : Up."_s} << QStringList{}
            << QStringList{u"reject u1 report.pdf '../Work': "_s + PlanValidator::Texts::parentStep, rest};
        // "Scans/Old" is an allowed destination, but it lies beneath the very folder being moved.
        // The refusal quotes the allowed spelling, not the model's.
        QTest::newRow("into itself")
            << QStringList{u"u5 -> scans/old : Itself."_s} << QStringList{}
            << QStringList{u"reject u5 Scans 'Scans/Old': Destination is the item itself."_s,
                           u"unaddressed report.pdf, notes.txt, Photos, Photos"_s};
        // A dash stands in for the name, since no unit is found, and a leave has no destination to
        // quote. Unknown ids use up no unit, so all five remain unaddressed.
        QTest::newRow("unknown ids")
            << QStringList{u"u9 -> Work : Ghost."_s} << QStringList{u"u8 : Ghost."_s}
            << QStringList{u"reject u9 - 'Work': Unknown item_id."_s, u"reject u8 - '': Unknown item_id."_s,
                           u"unaddressed report.pdf, notes.txt, Photos, Photos, Scans"_s};
        // Repeated only among the stays: the item stays once, with the first reason, and is no
        // longer lost from every list.
        QTest::newRow("repeated leave stays once")
            << QStringList{} << QStringList{u"u1 : First."_s, u"u1 : Second."_s, u"u1 : Third."_s}
            << QStringList{u"stay report.pdf: First."_s, rest};
        // The first leave wins even when its reason is empty; the second reason is not used to
        // fill the gap.
        QTest::newRow("repeated leave with empty first reason")
            << QStringList{} << QStringList{u"u1 : "_s, u"u1 : Second."_s}
            << QStringList{u"stay report.pdf: No reason given."_s, rest};
    }
    void validate()
    {
        QFETCH(QStringList, moves);
        QFETCH(QStringList, leaves);
        QFETCH(QStringList, expected);
        // The text lines show the outcome for the row; the two checks below hold for every row,
        // whatever its outcome.
        const ValidatedPlan plan = run(parse(moves, leaves));
        QCOMPARE(PlanText::lines(plan), expected);
        QCOMPARE(plan.mode, ValidatedPlan::Mode::Restructure);
        QVERIFY(PlanText::violations(plan, root).isEmpty());
    }

    // A design that spells a kept folder in other letter case files into the folder that is there:
    // on a case-sensitive disk "taxes/2024" beside "Taxes" would be a second folder.
    void keptFolderKeepsItsSpelling()
    {
        // The allowed list spells this "taxes/2024", yet the plan files into "Taxes/2024",
        // following the parent on disk. The description still reaches the folder although its key
        // has the designed spelling.
        const std::vector<Designed> design{{u"taxes/2024"_s, u"This year's taxes."_s}, {u"Work"_s, u"Work."_s}};
        const std::vector<Kept> kept{{u"Taxes"_s, 3, QString(), false}};
        const ValidatedPlan plan = RestructureValidator::validate(
            parse({u"u1 -> Taxes/2024 : Return."_s, u"u2 -> TAXES : Receipt."_s}, {}), fixtureUnits(),
            RestructureValidator::allowedDestinations(design, kept), existingFolders, descriptionsOf(design), root);
        QCOMPARE(PlanText::lines(plan),
                 (QStringList{u"move report.pdf -> Taxes/2024 new"_s, u"move notes.txt -> Taxes"_s,
                              u"unaddressed Photos, Photos, Scans"_s, u"folder Taxes/2024 = This year's taxes."_s,
                              u"source Old"_s}));
    }

    // With "Taxes" and "taxes" both on disk, the kept "taxes" is the folder meant: its items never
    // go to its twin. Letter case decides only where no folder is spelled as designed.
    void caseTwins_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QStringList>("expected");
        // This line is expected only where a move creates the folder. The rename row shows the
        // same description inside its "change" line instead.
        const QString design = u"folder taxes/2024 = This year's taxes."_s;
        QTest::newRow("new child of the kept twin")
            << QStringList{u"u1 -> taxes/2024 : Return."_s}
            << QStringList{u"move report.pdf -> taxes/2024 new"_s, u"unaddressed receipt.pdf, 2024, kept.pdf"_s, design};
        QTest::newRow("the kept twin itself")
            << QStringList{u"u1 -> taxes : Return."_s}
            << QStringList{u"move report.pdf -> taxes"_s, u"unaddressed receipt.pdf, 2024, kept.pdf"_s};
        // Nothing moves between folders whose names differ only in letter case.
        QTest::newRow("out of the other twin into the kept one")
            << QStringList{u"u2 -> TAXES : Receipt."_s}
            << QStringList{u"stay receipt.pdf: Already in taxes."_s, u"unaddressed report.pdf, 2024, kept.pdf"_s};
        QTest::newRow("already in the kept twin")
            << QStringList{u"u4 -> taxes : Stays."_s}
            << QStringList{u"stay kept.pdf: Already in taxes."_s, u"unaddressed report.pdf, receipt.pdf, 2024"_s};
        // "Taxes/2024" exists, but "taxes/2024" does not. Taking one for the other would turn this
        // rename into a move inside the wrong twin's folder.
        QTest::newRow("a folder renamed into the kept twin")
            << QStringList{u"u3 -> taxes/2024 : This year."_s}
            << QStringList{u"change Misc/2024 rename taxes/2024 new [This year's taxes.] (This year.)"_s,
                           u"unaddressed report.pdf, receipt.pdf, kept.pdf"_s, u"source Misc"_s};
    }
    void caseTwins()
    {
        QFETCH(QStringList, moves);
        QFETCH(QStringList, expected);
        const std::vector<Designed> design{{u"taxes/2024"_s, u"This year's taxes."_s}};
        const std::vector<Kept> kept{{u"taxes"_s, 1, QString(), false}};
        const std::vector<Unit> units{unit(u"u1"_s, u"report.pdf"_s, false, u"v:1"_s),
                                      unit(u"u2"_s, u"Taxes/receipt.pdf"_s, false, u"v:2"_s),
                                      unit(u"u3"_s, u"Misc/2024"_s, true, u"v:3"_s),
                                      unit(u"u4"_s, u"taxes/kept.pdf"_s, false, u"v:4"_s)};
        // Both twins are on disk, but only "Taxes" has a "2024" inside. That is what makes
        // "taxes/2024" new in these rows.
        const QSet<QString> onDisk{u"Taxes"_s, u"taxes"_s, u"Taxes/2024"_s, u"Misc"_s, u"Misc/2024"_s};
        const ValidatedPlan plan =
            RestructureValidator::validate(parse(moves, {}), units, RestructureValidator::allowedDestinations(design, kept),
                                           onDisk, descriptionsOf(design), root);
        QCOMPARE(PlanText::lines(plan), expected);
        QVERIFY(PlanText::violations(plan, root).isEmpty());
    }

    // A new folder that reads like one the user has is refused; a real name that imitates nothing,
    // and a kept folder, never are.
    void lookAlikes_data()
    {
        QTest::addColumn<QStringList>("designed");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("moreFolders"); // existing besides the fixture's and the kept ones
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QStringList>("expected");
        const QString england = u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s;
        const QString scotland = u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_s;
        // The joiners are invisible and the Cyrillic letter looks like a Latin e, so on screen
        // this reads as "Receipts".
        const QString joined = u"R\u200D\u0435\u200Dceipts"_s; // Cyrillic "е" between zero-width joiners
        const QString rest = u"unaddressed notes.txt, Photos, Photos, Scans"_s;
        const QStringList none;

        QTest::newRow("Greek and Latin, new")
            << QStringList{u"\u0394T Logs"_s} << none << none << QStringList{u"u1 -> \u0394T Logs : Data."_s}
            << QStringList{u"move report.pdf -> \u0394T Logs new"_s, rest, u"folder \u0394T Logs = Designed."_s};
        // Normalising turns the micro sign U+00B5 of a new name into the Greek letter U+03BC, in
        // the destination and in the description's key alike. The kept folder further down keeps
        // U+00B5, because its name has to match the one on disk.
        QTest::newRow("micro sign, new")
            << QStringList{u"\u00b5m Scans"_s} << none << none << QStringList{u"u1 -> \u00b5m Scans : Scan."_s}
            << QStringList{u"move report.pdf -> \u03bcm Scans new"_s, rest, u"folder \u03bcm Scans = Designed."_s};
        QTest::newRow("flag, new")
            << QStringList{england} << none << none << QStringList{u"u1 -> "_s + england + u" : Trip."_s}
            << QStringList{u"move report.pdf -> "_s + england + u" new"_s, rest, u"folder "_s + england + u" = Designed."_s};
        QTest::newRow("Greek and Latin, kept")
            << none << QStringList{u"\u0394T Logs"_s} << none << QStringList{u"u1 -> \u03b4t logs : Data."_s}
            << QStringList{u"move report.pdf -> \u0394T Logs"_s, rest};
        QTest::newRow("micro sign, kept")
            << none << QStringList{u"\u00b5m Scans"_s} << none << QStringList{u"u1 -> \u00b5m Scans : Scan."_s}
            << QStringList{u"move report.pdf -> \u00b5m Scans"_s, rest};
        // The two names differ only in the invisible tag characters that select the flag. They
        // must count as different names here, or the new folder would be refused as an imitation
        // or its items filed into the kept one.
        QTest::newRow("flag, kept, and another flag designed")
            << QStringList{scotland} << QStringList{england} << none
            << QStringList{u"u1 -> "_s + england + u" : Trip."_s, u"u2 -> "_s + scotland + u" : Trip."_s}
            << QStringList{u"move report.pdf -> "_s + england, u"move notes.txt -> "_s + scotland + u" new"_s,
                           u"unaddressed Photos, Photos, Scans"_s, u"folder "_s + scotland + u" = Designed."_s,
                           u"source Old"_s};
        // The imitated "Receipts" also exists, but the look-alike is the user's own folder, so
        // moving into it is fine.
        QTest::newRow("look-alike the user keeps")
            << none << QStringList{u"R\u0435ceipts"_s} << QStringList{u"Receipts"_s}
            << QStringList{u"u1 -> R\u0435ceipts : Receipt."_s}
            << QStringList{u"move report.pdf -> R\u0435ceipts"_s, rest};
        // allowedDestinations is given just the design and the kept folders, so it cannot know of
        // a "Receipts" that is merely on disk and lets the name through. validate does get the
        // existing folders and refuses it there, with the message about characters.
        QTest::newRow("joiners imitating a folder the user has")
            << QStringList{joined} << none << QStringList{u"Receipts"_s} << QStringList{u"u1 -> "_s + joined + u" : Receipt."_s}
            << QStringList{u"reject u1 report.pdf '"_s + joined + u"': "_s + PlanValidator::Texts::invalidCharacters, rest};
        // Here the imitated folder is kept, so the name is already dropped from the allowed list
        // and the refusal says it is not in the structure. The different message shows which of
        // the two steps stopped it.
        QTest::newRow("joiners imitating a kept folder")
            << QStringList{joined} << QStringList{u"Receipts"_s} << none
            << QStringList{u"u1 -> "_s + joined + u" : Receipt."_s}
            << QStringList{u"reject u1 report.pdf '"_s + joined + u"': Not a folder in the new structure."_s, rest};
        QTest::newRow("imitating an earlier design")
            << QStringList{u"Paperwork"_s, u"P\u0430perwork"_s} << none << none
            << QStringList{u"u1 -> P\u0430perwork : Paper."_s}
            << QStringList{u"reject u1 report.pdf 'P\u0430perwork': Not a folder in the new structure."_s, rest};
    }
    void lookAlikes()
    {
        QFETCH(QStringList, designed);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, moreFolders);
        QFETCH(QStringList, moves);
        QFETCH(QStringList, expected);
        std::vector<Designed> design;
        for (const QString &path : designed)
            design.push_back({path, u"Designed."_s});
        std::vector<Kept> keptFolders;
        QSet<QString> existing = existingFolders;
        // Kept folders go into both lists: without the second, validate would treat them as
        // folders still to be created.
        for (const QString &path : kept) {
            keptFolders.push_back({path, 1, QString(), false});
            existing.insert(path);
        }
        for (const QString &path : moreFolders)
            existing.insert(path);
        const ValidatedPlan plan = RestructureValidator::validate(
            parse(moves, {}), fixtureUnits(), RestructureValidator::allowedDestinations(design, keptFolders), existing,
            descriptionsOf(design), root);
        QCOMPARE(PlanText::lines(plan), expected);
    }

    void acceptedMoveCarriesTheUnit()
    {
        // The tab and the trailing blank around the reason test the trimming. The destination
        // "Work/Invoices" is new, so this also covers an accepted move that carries no notes.
        const ValidatedPlan plan = run(parse({u"u2 -> Work/Invoices : \tPaid bill. "_s}, {}));
        QCOMPARE(plan.accepted.size(), std::size_t(1));
        const auto &move = plan.accepted.front();
        QCOMPARE(move.itemKey, u"v:2"_s);
        QCOMPARE(move.sourcePath, root + u"/Old/notes.txt"_s);
        QCOMPARE(move.currentFolder, u"Old"_s);
        QCOMPARE(move.reason, u"Paid bill."_s); // one line, as every text from the model
        QVERIFY(!move.isFolderItem);
        QVERIFY(move.notes.isEmpty());
        QCOMPARE(plan.sourceFolders, QSet<QString>{u"Old"_s});
    }

    // A later unit with an id already taken drops out altogether: the move goes to the first one,
    // and the second is not listed as unaddressed either.
    void unitsOfOneIdFirstWins()
    {
        auto units = fixtureUnits();
        units.push_back(unit(u"u1"_s, u"Other/clone.pdf"_s, false, u"v:9"_s));
        const ValidatedPlan plan = run(parse({u"u1 -> Work : Bill."_s}, {}), units);
        QCOMPARE(plan.accepted.front().itemKey, u"v:1"_s);
        QVERIFY(!plan.unaddressed.contains(u"clone.pdf"_s));
    }

    // Every path a confused or hostile model might design or name: none is allowed or accepted as
    // written.
    void adversarial_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList paths{u"../x"_s, u"/etc"_s, u"~/x"_s, u"a/../../b"_s, u"a\\b"_s, u"C:\\x"_s,
                                u"a\\..\\..\\b"_s, u"Bad\u0007Name"_s, u"nul\u0000byte"_s, u"."_s, u".."_s,
                                QString(101, u'a'), u"a/b/c"_s, u"R\u0435ceipts"_s, u"\uff32eceipts"_s,
                                u"file:///etc/passwd"_s, u".git"_s, u"\uff0e\uff0e/x"_s, u"Old/Photos"_s,
                                u"old/photos/x"_s, u"Scans/.."_s, u"Receipts/\u202egnp.exe"_s, u" / "_s};
        // The row name is passed as a C string, which a null character would cut short.
        // Percent-encoding turns it into %00 and makes the invisible characters readable in the
        // test output.
        for (const QString &path : paths)
            QTest::newRow(qPrintable(path.toUtf8().toPercentEncoding())) << path;
    }
    void adversarial()
    {
        QFETCH(QString, path);
        // The same path is used twice, as a designed folder and as the destination of four moves.
        // "Work" is a good folder beside it, so a bad entry must not spoil the rest of the design.
        const std::vector<Designed> design{{path, u"Trap."_s}, {u"Work"_s, u"Work."_s}};
        const QStringList allowed = RestructureValidator::allowedDestinations(design, fixtureKept());
        for (const QString &destination : allowed)
            QVERIFY2(PlanText::isSafeRelativeFolder(destination, root), qPrintable(destination));
        Restructurer::Assignments assignments;
        for (const QString &id : {u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s})
            assignments.moves.push_back({id, u"Fits."_s, path});
        assignments.moves.push_back({u"u5"_s, u"Fits."_s, u"Work"_s});
        const ValidatedPlan plan = RestructureValidator::validate(assignments, fixtureUnits(), allowed, existingFolders,
                                                                  descriptionsOf(design), root);
        const QStringList broken = PlanText::violations(plan, root);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u"; "_s)));
        // Nothing may be accepted in a spelling that the allowed list lacks, so a path cannot slip
        // in by way of a move after the design step dropped it.
        for (const auto &move : plan.accepted)
            QVERIFY2(allowed.contains(move.destination), qPrintable(move.destination));
        for (const auto &change : plan.folderChanges)
            QVERIFY2(allowed.contains(change.target), qPrintable(change.target));
    }

    // Whatever the model writes, nothing lands outside the folder, beyond two levels, or inside a
    // folder that itself moves.
    void randomMutations()
    {
        const QStringList destinations{
            u"Work"_s, u"work/invoices"_s, u"Photos"_s, u"Media/Photos"_s, u"Old"_s, u"Scans"_s, u"Scans/Old"_s,
            u"Taxes"_s, u"../x"_s, u"/etc"_s, u"~/x"_s, u"a/../../b"_s, u"a\\b"_s, u"C:\\x"_s, u"x\u0000y"_s,
            u"x\ny"_s, u"."_s, u".."_s, QString(101, u'a'), u"A/B/C"_s, u"\uff37ork"_s, u"Wo\u0301rk"_s, u" "_s,
            u"Old/Photos"_s, u"Misc/Photos"_s, u"file://x"_s, u"Scans/Old/deeper"_s};
        // "u9", the empty id and "U1" belong to no unit. "U1" must not be taken for "u1": the
        // count at the end of each round compares ids exactly and would find an outcome for a unit
        // nobody named.
        const QStringList ids{u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s, u"u5"_s, u"u9"_s, u""_s, u"U1"_s};
        const QStringList reasons{u"Fits."_s, u"Fits."_s, u"Fits."_s, u""_s, u"  "_s, u"\n"_s};
        const QStringList designed{u"Work"_s, u"work/invoices"_s, u"Photos"_s, u"Media/Photos"_s, u"Old"_s,
                                   u"Scans"_s, u"Scans/Old"_s, u"Taxes"_s};
        // The fixed seed gives the same sequence on every run, so a failure can be repeated.
        // Adding or removing a draw, or changing the length of a list, shifts all the later
        // rounds.
        QRandomGenerator random(20261216);
        std::size_t placed = 0;
        for (int round = 0; round < 3000; ++round) {
            Restructurer::Assignments assignments;
            // bounded excludes its limit, so a round has 0 to 5 moves and, further down, 0 to 3
            // leaves. With eight ids to draw from, repeated and conflicting mentions come up
            // often.
            const int moveCount = random.bounded(6);
            for (int i = 0; i < moveCount; ++i) {
                // Half of the destinations are designed ones, so the accepting side is reached too.
                const QStringList &pool = random.bounded(2) ? designed : destinations;
                QString destination = pool.at(random.bounded(pool.size()));
                // About a quarter of the destinations get a second one attached, which yields
                // paths such as "Work/../x" or "Media/Photos/Old" that the lists do not hold
                // themselves.
                if (random.bounded(4) == 0)
                    destination += u'/' + destinations.at(random.bounded(destinations.size()));
                assignments.moves.push_back({ids.at(random.bounded(ids.size())),
                                             reasons.at(random.bounded(reasons.size())), destination});
            }
            const int leaveCount = random.bounded(4);
            for (int i = 0; i < leaveCount; ++i)
                assignments.leaveInPlace.push_back({ids.at(random.bounded(ids.size())),
                                                    reasons.at(random.bounded(reasons.size()))});
            const ValidatedPlan plan = run(assignments);
            placed += plan.accepted.size() + plan.folderChanges.size();
            const QStringList broken = PlanText::violations(plan, root);
            QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u"; "_s)));
            for (const auto &move : plan.accepted) {
                for (const auto &other : plan.accepted) {
                    if (!other.isFolderItem)
                        continue;
                    // Rebuilds where the moved folder was: "Old" and "Photos" give "Old/Photos".
                    // For a top-level folder the bare name is used, since "/Scans" would match no
                    // destination. The inner loop also meets the move itself, so a folder sent
                    // into itself is caught too.
                    const QString moved = other.currentFolder.isEmpty() ? other.itemName
                                                                        : other.currentFolder + u'/' + other.itemName;
                    QVERIFY2(!PlanText::equalOrBeneath(move.destination, moved), qPrintable(move.destination));
                }
            }
            // Every unit is accounted for exactly once: moved, renamed, refused, staying or unaddressed.
            for (const Unit &u : fixtureUnits()) {
                // Each list identifies a unit in its own way: accepted moves and stays by key,
                // renames by the old relative path, and refusals by id. Summing the four counts
                // shows a lost unit as 0 and one handled twice as 2 or more.
                const auto outcomes =
                    std::count_if(plan.accepted.begin(), plan.accepted.end(), [&u](const auto &m) { return m.itemKey == u.key; })
                    + std::count_if(plan.folderChanges.begin(), plan.folderChanges.end(),
                                    [&u](const auto &c) { return c.folder == u.relativePath; })
                    + std::count_if(plan.leftInPlace.begin(), plan.leftInPlace.end(), [&u](const auto &l) { return l.itemKey == u.key; })
                    + std::count_if(plan.rejected.begin(), plan.rejected.end(), [&u](const auto &r) { return r.itemID == u.id; });
                const bool mentioned = std::any_of(assignments.moves.begin(), assignments.moves.end(), [&u](const auto &m) { return m.itemID == u.id; })
                    || std::any_of(assignments.leaveInPlace.begin(), assignments.leaveInPlace.end(), [&u](const auto &l) { return l.itemID == u.id; });
                // A unit named several times must still end with one outcome, since conflicts are
                // merged into a single stay. One that was never named must have none and has to
                // show up in unaddressed.
                QVERIFY2(outcomes == (mentioned ? 1 : 0), qPrintable(u.id));
                if (!mentioned)
                    QVERIFY(plan.unaddressed.contains(u.name));
            }
        }
        // The generator must reach the accepting side too for the run to mean anything.
        QVERIFY2(placed > 500, qPrintable(QString::number(placed)));
    }
};

// The include below brings in the code moc generates for the test class. It is needed because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(RestructureValidatorTest)
#include "tst_restructurevalidator.moc"
