/*
 * Checks that a proposal written by a model turns into a plan whose moves stay inside the watched
 * folder and reuse the folders it already has. Tables first judge the steps by themselves:
 * cleaning a destination, keeping it inside, matching known spellings and spotting look-alikes.
 * Later tables send whole proposals through validate, mostly with the context built by downloads,
 * and compare the outcome as the text lines of render. At the end, seeded random proposals are
 * held against safeDestination, a check written separately from the validator. Each test builds
 * its context anew, so they can run in any order.
 */
#include "Plan/PlanValidator.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace PlanValidator;

// Makes ProposedPlan known to Qt's type system, as the plan columns of caseTwins_data and
// validate_data hold whole proposals. The macro specialises a Qt template, so it has to stand at
// global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ProposedPlan)

namespace {

// Item paths, safeDestination and the isInside rows all build on this path. The row that leaves
// and comes back through "../Downloads/x" depends on the last part being Downloads, so a change
// here needs a change there.
const QString root = u"/home/ada/Downloads"_s;

// The parameters are ordered by how often the rows set them, with reason third, while the struct
// wants newFolder and description before reason. The braces below do the reordering; description
// and reason are both strings, so swapping them would still compile.
ProposedPlan::Move mv(const QString &id, const QString &destination, const QString &reason = u"Fits there"_s,
                      bool newFolder = false, const QString &description = QString())
{
    return {id, destination, newFolder, description, reason};
}

// A move that claims its folder is new and describes it. Rows that pass no description expect the
// default text back in their "folder ...: New things." line.
ProposedPlan::Move fresh(const QString &id, const QString &destination, const QString &description = u"New things."_s)
{
    return mv(id, destination, u"Fits there"_s, true, description);
}

ProposedPlan proposal(std::vector<ProposedPlan::Move> moves, std::vector<ProposedPlan::Leave> leaves = {})
{
    return {std::move(moves), std::move(leaves)};
}

// The item key is the id without its first character behind "vol:", so i5 becomes vol:5. An id
// therefore needs a leading letter, and ids that differ only in that letter would share a key.
Item item(const QString &id, const QString &name, const QString &currentFolder = QString(), bool isFolder = false)
{
    // An empty currentFolder means the top level. Joining it regardless would put a second slash
    // into the source path; with Work, photo.jpg becomes Work/photo.jpg.
    const QString relative = currentFolder.isEmpty() ? name : currentFolder + u'/' + name;
    return {id, u"vol:"_s + id.mid(1), name, isFolder, root + u'/' + relative, currentFolder};
}

// The folder the tables below judge proposals against.
Context downloads(const QStringList &planned = {})
{
    Context context;
    context.watchedFolder = root;
    // Each item serves certain rows: i1 clashes with a name in Receipts, i2 is itself a folder, i3
    // is a file that a destination can wrongly treat as a folder, i4 already lies in Work, and i5
    // is the plain case. Since i4 is not at the top level, its name is missing from topLevelNames
    // below.
    context.items = {item(u"i1"_s, u"scan.pdf"_s), item(u"i2"_s, u"Report"_s, QString(), true),
                     item(u"i3"_s, u"notes.txt"_s), item(u"i4"_s, u"photo.jpg"_s, u"Work"_s),
                     item(u"i5"_s, u"ticket.pdf"_s)};
    context.existingFolders = {u"Receipts"_s, u"Work"_s, u"Finance"_s, u"Caf\u00e9"_s};
    context.topLevelNames = {u"scan.pdf"_s, u"Report"_s, u"notes.txt"_s, u"ticket.pdf"_s,
                             u"Receipts"_s, u"Work"_s, u"Finance"_s, u"Caf\u00e9"_s};
    // SCAN.PDF differs from the item scan.pdf only in letter case, so the row "name already there"
    // also proves that clashes are found regardless of case. The other folders have no entry, and
    // a move into them gets no such note.
    context.folderContents = {{u"Receipts"_s, {u"SCAN.PDF"_s, u"old.pdf"_s}}};
    // These are folders that an earlier batch intends to create. They are kept apart from
    // existingFolders because a move into one still counts as making a new folder.
    context.plannedFolders = QSet<QString>(planned.cbegin(), planned.cend());
    return context;
}

// One line per outcome, so each table row states the whole result at a glance.
QStringList render(const ValidatedPlan &plan)
{
    // The order is moves, rejections, stays, then new folders, and expected lists must follow it.
    // The id, the times, the move reasons and the unaddressed items do not appear in the lines;
    // resultShape looks at those.
    QStringList lines;
    for (const auto &move : plan.accepted) {
        QString line = u"move "_s + move.itemName + u" \u2192 "_s + move.destination;
        if (move.createsFolder)
            line += u" (new)"_s;
        // Notes are joined in the order the validator added them, so a row with two notes also
        // pins their order.
        for (const QString &note : move.notes)
            line += u" | "_s + note;
        lines << line;
    }
    // A rejection for an unknown id has no item name and shows "-" instead. The suffix for
    // ExistingItem makes the kind visible, which the reason text alone would not prove.
    for (const auto &rejected : plan.rejected)
        lines << u"reject "_s + rejected.itemID + u" ("_s + rejected.itemName.value_or(u"-"_s) + u") \""_s
                     + rejected.destination + u"\": "_s + rejected.reason
                     + (rejected.kind == ValidatedPlan::Rejected::Kind::ExistingItem ? u" [existing item]"_s : QString());
    for (const auto &left : plan.leftInPlace)
        lines << u"stay "_s + left.itemName + u": "_s + left.reason;
    // newFolders is a QMap and is walked in key order, so Money comes before Money/Receipts
    // whichever move introduced them. A folder without a description still gets its line, ending
    // in a blank.
    for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it)
        lines << u"folder "_s + it.key() + u": "_s + it.value();
    return lines;
}

// The items that were addressed are left out of these tables' expectations; this keeps rows short.
ValidatedPlan judge(const ProposedPlan &plan, const QStringList &planned = {})
{
    // The time is a constant, so nothing in the result depends on when the test runs. The random
    // id of the plan does differ between calls, but render leaves it out.
    return validate(plan, downloads(planned), QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC));
}

// Refuses an empty piece, a leading dot (which covers "." and ".." too), a colon, a backslash, a
// name over the length limit and control characters. Format characters such as joiners belong to
// another Unicode category and pass, as an accepted emoji or Persian name may contain them.
bool plainComponent(const QString &component)
{
    if (component.isEmpty() || component.startsWith(u'.') || component.contains(u':') || component.contains(u'\\'))
        return false;
    if (Text::length(component) > maximumNameLength)
        return false;
    return std::none_of(component.cbegin(), component.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// What "never outside the folder" means for one relative path the plan would act on.
bool safeDestination(const QString &relative)
{
    // Splitting keeps empty pieces, so an empty path, a leading slash and a doubled slash each
    // produce one that plainComponent refuses. "A/B" has two components and passes the depth
    // check; "A/B/C" has three and fails it.
    const QStringList components = relative.split(u'/');
    if (components.size() > maximumDepth || !std::all_of(components.cbegin(), components.cend(), plainComponent))
        return false;
    // The joined path must come out of standardising unchanged as well as lie inside root.
    // Containment alone would let through a path that steps out and returns, such as
    // "../Downloads/x".
    const QString absolute = Path::join(root, relative);
    return Path::standardized(absolute) == absolute && Path::isStrictlyInside(absolute, root);
}

} // namespace

// Qt Test calls the slot whose name ends in _data first and then runs the slot of the same name
// once per row. QFETCH finds a column by the name given to addColumn, so both names and the type
// have to agree.
class PlanValidatorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A row expects either a cleaned path and no problem, or a problem and no path. Whether the
    // problem column is empty decides which half of normalise() checks the row.
    void normalise_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("problem");
        const QString ok;
        QTest::newRow("plain") << u"Receipts"_s << u"Receipts"_s << ok;
        // Blanks are trimmed from each piece, not just from the ends of the whole text: "  Finance
        // / Bills \n" is cut at the slash into two pieces, which become Finance and Bills.
        QTest::newRow("blanks around slash and ends") << u"  Finance / Bills \n"_s << u"Finance/Bills"_s << ok;
        QTest::newRow("trailing slash") << u"Receipts/"_s << u"Receipts"_s << ok;
        QTest::newRow("doubled slashes") << u"Work//Contracts"_s << u"Work/Contracts"_s << ok;
        QTest::newRow("backslash") << u"a\\b"_s << u"a/b"_s << ok;
        QTest::newRow("dot piece dropped") << u"./Work/./Contracts"_s << u"Work/Contracts"_s << ok;
        // Dropping the dot leaves nothing, and an empty path is a success here. It stands for the
        // watched folder itself, which validate turns into leaving the item where it is.
        QTest::newRow("dot alone") << u"."_s << QString() << ok;
        QTest::newRow("blank") << u" \t "_s << QString() << ok;
        QTest::newRow("empty") << QString() << QString() << ok;
        // Depth is not judged at this stage. The same A/B/C gets through here and is refused by
        // validate, as its row "too deep" shows.
        QTest::newRow("three levels still normalise") << u"A/B/C"_s << u"A/B/C"_s << ok;
        // The limit is inclusive: 100 characters pass, and the row with 101 further down is
        // refused.
        QTest::newRow("100 characters") << QString(100, u'x') << QString(100, u'x') << ok;
        QTest::newRow("100 graphemes of two units") << QString(100, u'e') + QString() << QString(100, u'e') << ok;
        QTest::newRow("decomposed accent composed") << u"Cafe\u0301"_s << u"Caf\u00e9"_s << ok;
        // Full-width letters are replaced by their plain forms, so this spelling leads to the
        // ordinary Receipts folder. The slash, the dots and the micro sign in other rows are
        // converted in the same way.
        QTest::newRow("full-width letters made plain") << u"\uff32\uff45\uff43\uff45\uff49\uff50\uff54\uff53"_s
                                                      << u"Receipts"_s << ok;
        QTest::newRow("joiner in emoji allowed") << u"Fam \U0001F468\u200D\U0001F469"_s
                                                << u"Fam \U0001F468\u200D\U0001F469"_s << ok;
        QTest::newRow("single-script Cyrillic") << u"\u0424\u043e\u0442\u043e"_s << u"\u0424\u043e\u0442\u043e"_s << ok;
        QTest::newRow("Greek beside Latin words") << u"Notes \u03b1\u03b2"_s << u"Notes \u03b1\u03b2"_s << ok;
        // Mixed scripts are real names; whether one imitates a folder is judged against the folder.
        QTest::newRow("Greek and Latin in one word") << u"\u0394T Logs"_s << u"\u0394T Logs"_s << ok;
        // The micro sign U+00B5 becomes the Greek letter mu, U+03BC, so the result is not the text
        // that went in. A folder that already carries the micro sign keeps it, as lookAlikes_data
        // shows.
        QTest::newRow("micro sign") << u"\u00b5m Scans"_s << u"\u03bcm Scans"_s << ok;
        // This passes because normalise sees one destination and knows no folders. The same
        // spelling is refused by validate when a known Receipts is there to be imitated.
        QTest::newRow("Cyrillic e in Latin word") << u"R\u0435ceipts"_s << u"R\u0435ceipts"_s << ok;
        QTest::newRow("joiners between letters") << u"R\u200D\u0435\u200Dceipts"_s << u"R\u200D\u0435\u200Dceipts"_s << ok;
        // A flag of this kind is a black flag, a run of invisible tag characters and the cancel
        // tag U+E007F. Tags are accepted in such a complete sequence; the refused rows below put
        // them after a letter or digit, leave out the cancel tag, or add more once the flag has
        // ended.
        QTest::newRow("England flag") << u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s
                                      << u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s << ok;
        // Some invisible characters belong to ordinary spelling, here and in the next two rows. A
        // rule that refused every format character would turn away real Persian, Hebrew and Arabic
        // names.
        QTest::newRow("Persian non-joiner") << u"\u0645\u06cc\u200c\u062e\u0648\u0627\u0645"_s
                                            << u"\u0645\u06cc\u200c\u062e\u0648\u0627\u0645"_s << ok;
        QTest::newRow("right-to-left mark") << u"\u05d3\u05d5\u05d7 2024\u200f"_s << u"\u05d3\u05d5\u05d7 2024\u200f"_s << ok;
        QTest::newRow("Arabic number sign") << u"\u0600\u0661\u0662"_s << u"\u0600\u0661\u0662"_s << ok;

        QTest::newRow("absolute") << u"/tmp/x"_s << QString() << Texts::absolutePath;
        QTest::newRow("etc") << u"/etc"_s << QString() << Texts::absolutePath;
        QTest::newRow("home") << u"~/x"_s << QString() << Texts::absolutePath;
        QTest::newRow("url") << u"file://x"_s << QString() << Texts::absolutePath;
        // The "://" is looked for anywhere in the text, not just at its start. Otherwise splitting
        // at the slashes would leave "http:" as a piece and report the colon instead.
        QTest::newRow("url inside") << u"Work/http://x"_s << QString() << Texts::absolutePath;
        // Outer blanks have to go before the test for a leading slash, or "  /etc" would look
        // relative.
        QTest::newRow("blank before slash") << u"  /etc"_s << QString() << Texts::absolutePath;
        // The full-width solidus U+FF0F turns into a plain slash, so the conversion has to come
        // before the test for an absolute path.
        QTest::newRow("full-width solidus") << u"\uff0fetc"_s << QString() << Texts::absolutePath;
        QTest::newRow("parent") << u"../Other"_s << QString() << Texts::parentStep;
        // A parent step is refused on sight, not resolved. That holds for "Work/.." in the next
        // row too, even though it would end in the watched folder.
        QTest::newRow("parent after folder") << u"a/../../b"_s << QString() << Texts::parentStep;
        QTest::newRow("parent with blanks") << u"Work/ .. "_s << QString() << Texts::parentStep;
        // The backslash counts as a separator, so this splits into ".." and "x" and fails on the
        // first piece.
        QTest::newRow("backslash parent") << u"..\\x"_s << QString() << Texts::parentStep;
        QTest::newRow("full-width dots") << u"\uff0e\uff0e/x"_s << QString() << Texts::parentStep;
        QTest::newRow("dot-dot alone") << u".."_s << QString() << Texts::parentStep;
        // Pieces are judged from left to right and the first failure is reported. Here .hidden is
        // met before the parent step, so the message is about the leading dot.
        QTest::newRow("first failure decides") << u".hidden/.."_s << QString() << Texts::leadingDot;
        QTest::newRow("hidden") << u".hidden"_s << QString() << Texts::leadingDot;
        QTest::newRow("three dots") << u"..."_s << QString() << Texts::leadingDot;
        // With the backslash read as a separator, the first piece is "C:". It fails for its colon,
        // not as an absolute path.
        QTest::newRow("drive letter") << u"C:\\x"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("colon") << u"Work:Old"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("NUL") << u"Rec\u0000eipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("tab inside") << u"Rec\teipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("line feed inside") << u"Work/Rec\neipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("escape") << u"a\u001bb"_s << QString() << Texts::invalidCharacters;
        // An override changes the order in which the following characters are shown, so a name
        // could read differently from what is stored. Isolates and invisible characters such as
        // the zero-width space are refused along with it.
        QTest::newRow("right-to-left override") << u"Invoices\u202efdp"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("zero-width space") << u"Rece\u200bipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("line separator") << u"a\u2028b"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("lone surrogate") << QString(u"ab"_s + QChar(0xD800)) << QString() << Texts::invalidCharacters;
        QTest::newRow("soft hyphen") << u"Rece\u00adipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("word joiner") << u"Rece\u2060ipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("byte order mark") << u"\ufeffReceipts"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("right-to-left isolate") << u"Invoices\u2067fdp"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("paragraph separator") << u"a\u2029b"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("tags after a letter") << u"Receipts\U000E0067\U000E007F"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("tags after a digit") << u"Receipts1\U000E0067\U000E007F"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("flag tags without the cancel tag")
            << u"\U0001F3F4\U000E0067\U000E0062"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("cancel tag alone after a flag") << u"\U0001F3F4\U000E007F"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("tags after a finished flag")
            << u"\U0001F3F4\U000E0067\U000E007F\U000E0067\U000E007F"_s << QString() << Texts::invalidCharacters;
        QTest::newRow("101 characters") << QString(101, u'x') << QString() << Texts::tooLong;
        // The limit applies to each piece. The good first piece does not survive either: the
        // expected path is empty.
        QTest::newRow("101 after a good piece") << u"Work/"_s + QString(101, u'x') << QString() << Texts::tooLong;
    }
    void normalise()
    {
        QFETCH(QString, destination);
        QFETCH(QString, expected);
        QFETCH(QString, problem);
        const Normalised result = PlanValidator::normalise(destination);
        if (problem.isEmpty()) {
            // A successful result carries no problem, so the failure message must check for one
            // before reading it.
            QVERIFY2(result.ok(), qPrintable(result.problem ? result.problem->message : QString()));
            QCOMPARE(result.path, expected);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.problem->message, problem);
            // A refused destination gives no partly cleaned path, so a caller cannot mistake the
            // good pieces before the failure for a result.
            QVERIFY(result.path.isEmpty());
        }
    }

    void graphemeLengthLimit()
    {
        // Characters of two code points each count once: 100 of them (300 bytes) are 100 characters.
        QString decomposed;
        // x with a combining acute has no single composed character, so normalising cannot shorten
        // the text. Each round adds two UTF-16 units and three UTF-8 bytes, but one character as
        // Text::length counts them.
        for (int i = 0; i < 100; ++i)
            decomposed += u"x\u0301"_s; // x with a combining acute: one character, no composed form
        QCOMPARE(Text::length(decomposed), 100);
        QCOMPARE(PlanValidator::normalise(decomposed + u"x"_s).problem->message, PlanValidator::Texts::tooLong);
        // truncate counts UTF-16 units, two for each character here, so the cut falls between
        // characters and leaves no lone accent. At 240 bytes the text also stays below the byte
        // limit that the next test reaches.
        decomposed.truncate(2 * 80); // 80 characters, 240 bytes
        QVERIFY(PlanValidator::normalise(decomposed).ok());
    }

    void byteLengthLimit()
    {
        // 90 characters, but 450 bytes: more than a Linux filesystem holds in one name.
        QString wide;
        // Each round adds one character of five bytes: one for x and two for each accent. That
        // gives 90 characters, within the limit of 100, and 450 bytes, so the refusal below can
        // only come from the byte count.
        for (int i = 0; i < 90; ++i)
            wide += u"x\u0301\u0302"_s;
        QCOMPARE(Text::length(wide), 90);
        const auto refused = PlanValidator::normalise(wide);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.problem->message, PlanValidator::Texts::tooLong);
        QVERIFY(PlanValidator::normalise(QString(100, u'\u00e9')).ok()); // 100 characters, 200 bytes
    }

    // Unlike normalise, this function resolves parent steps and judges where the path ends up. The
    // folder itself does not count as inside, so an empty path and "." are both false.
    void isInside_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inside");
        QTest::newRow("child") << u"Receipts"_s << root << true;
        QTest::newRow("grandchild") << u"Work/Contracts"_s << root << true;
        QTest::newRow("folder itself") << QString() << root << false;
        QTest::newRow("dot") << u"."_s << root << false;
        QTest::newRow("parent") << u".."_s << root << false;
        // Goes up to /home/ada and back down to /home/ada/Downloads/x, which is inside.
        QTest::newRow("escape and return") << u"../Downloads/x"_s << root << true;
        // /home/ada/Downloads2 begins with the text of the folder's path without lying in it, so
        // comparing plain prefixes would get this row wrong.
        QTest::newRow("sibling with shared prefix") << u"../Downloads2"_s << root << false;
        QTest::newRow("trailing slash on folder") << u"a"_s << root + u'/' << true;
        QTest::newRow("deep escape") << u"a/../../.."_s << root << false;
    }
    void isInside()
    {
        QFETCH(QString, relative);
        QFETCH(QString, folder);
        QFETCH(bool, inside);
        QCOMPARE(PlanValidator::isInside(relative, folder), inside);
    }

    // Each level is matched against the known folders, and a level without a match keeps the
    // spelling it came with. For "finance/Bills" the first level becomes Finance, and Bills stays
    // as written because Finance has no such child.
    void canonicalCase_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact") << u"Receipts"_s << u"Receipts"_s;
        QTest::newRow("lower") << u"receipts"_s << u"Receipts"_s;
        QTest::newRow("two levels") << u"work/CONTRACTS"_s << u"Work/Contracts"_s;
        QTest::newRow("unknown stays") << u"travel"_s << u"travel"_s;
        QTest::newRow("known parent, new child") << u"finance/Bills"_s << u"Finance/Bills"_s;
        QTest::newRow("decomposed spelling") << u"cafe\u0301"_s << u"Caf\u00e9"_s;
        QTest::newRow("full Unicode lower case") << u"STRASSE"_s << u"Strasse"_s;
    }
    void canonicalCase()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QSet<QString> folders{u"Receipts"_s, u"Work"_s, u"Work/Contracts"_s, u"Finance"_s, u"Caf\u00e9"_s, u"Strasse"_s};
        QCOMPARE(PlanValidator::canonicalCase(path, folders), expected);
    }

    // A case-sensitive disk can hold "Taxes" and "taxes" side by side: two folders. A path that
    // names one exactly goes there; letter case decides only where nothing matches exactly.
    void canonicalCaseWithTwins_data()
    {
        // The choice made at one level limits the next. "taxes/OLD" settles on taxes, whose child
        // Old then matches, while "Taxes/old" settles on Taxes, which has no such child, so the
        // path stays as it is.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact, first in sorted order") << u"Taxes"_s << u"Taxes"_s;
        QTest::newRow("exact, second in sorted order") << u"taxes"_s << u"taxes"_s;
        // Capital T sorts before small t, so Taxes wins over taxes when neither is matched
        // exactly.
        QTest::newRow("neither exact: first in sorted order") << u"TAXES"_s << u"Taxes"_s;
        QTest::newRow("new child of the exact twin") << u"taxes/2024"_s << u"taxes/2024"_s;
        QTest::newRow("existing child of the exact twin") << u"Taxes/2024"_s << u"Taxes/2024"_s;
        QTest::newRow("child in other case inside the exact twin") << u"taxes/OLD"_s << u"taxes/Old"_s;
        QTest::newRow("the other twin's child stays new") << u"Taxes/old"_s << u"Taxes/old"_s;
        QTest::newRow("neither exact, then the chosen twin's child") << u"TAXES/2024"_s << u"Taxes/2024"_s;
        QTest::newRow("neither exact, the other twin's child stays new") << u"TAXES/old"_s << u"Taxes/old"_s;
    }
    void canonicalCaseWithTwins()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // A QSet has no dependable order, so the pick between twins must come from sorting the
        // names. Taking the first one met could change from run to run.
        const QSet<QString> folders{u"taxes/Old"_s, u"Taxes"_s, u"taxes"_s, u"Taxes/2024"_s};
        QCOMPARE(PlanValidator::canonicalCase(path, folders), expected);
    }

    // The same through the validator: where the move goes, whether it makes a folder, which
    // folder's contents it meets, and whether it is already there.
    void caseTwins_data()
    {
        QTest::addColumn<ProposedPlan>("plan");
        QTest::addColumn<QStringList>("expected");
        // The name in the note stands between U+2068 and U+2069, which isolate its text direction
        // so that a right-to-left name cannot rearrange the words around it.
        const QString taken = u" | An item called \u201c\u2068ticket.pdf\u2069\u201d is already there; it would get a numbered name."_s;
        QTest::newRow("into the exact twin") << proposal({mv(u"i5"_s, u"taxes"_s)}) << QStringList{u"move ticket.pdf \u2192 taxes"_s};
        QTest::newRow("into the other twin, its contents")
            << proposal({mv(u"i5"_s, u"Taxes"_s)}) << QStringList{u"move ticket.pdf \u2192 Taxes"_s + taken};
        QTest::newRow("new child of the exact twin")
            << proposal({fresh(u"i5"_s, u"taxes/2024"_s)})
            << QStringList{u"move ticket.pdf \u2192 taxes/2024 (new)"_s, u"folder taxes/2024: New things."_s};
        // Nothing moves between folders whose names differ only in letter case.
        QTest::newRow("out of one twin into the other")
            << proposal({mv(u"i6"_s, u"taxes"_s)}) << QStringList{u"reject i6 (a.pdf) \"taxes\": "_s + Texts::alreadyThere};
        QTest::newRow("into its own folder in other case")
            << proposal({mv(u"i6"_s, u"TAXES"_s)}) << QStringList{u"reject i6 (a.pdf) \"TAXES\": "_s + Texts::alreadyThere};
    }
    void caseTwins()
    {
        QFETCH(ProposedPlan, plan);
        QFETCH(QStringList, expected);
        Context context;
        context.watchedFolder = root;
        context.items = {item(u"i5"_s, u"ticket.pdf"_s), item(u"i6"_s, u"a.pdf"_s, u"Taxes"_s)};
        context.existingFolders = {u"taxes"_s, u"Taxes"_s, u"Taxes/2024"_s};
        context.topLevelNames = {u"ticket.pdf"_s, u"Taxes"_s, u"taxes"_s};
        // Only Taxes holds a ticket.pdf. The note about a taken name therefore shows whose
        // contents were consulted: it has to appear for Taxes and stay away for taxes.
        context.folderContents = {{u"taxes"_s, {u"other.pdf"_s}}, {u"Taxes"_s, {u"ticket.pdf"_s, u"a.pdf"_s}}};
        QCOMPARE(render(PlanValidator::validate(plan, context, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC))), expected);
    }

    void validate_data()
    {
        QTest::addColumn<ProposedPlan>("plan");
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;
        const QString noDescription = Texts::noDescription;

        QTest::newRow("existing folder")
            << proposal({mv(u"i5"_s, u"Receipts"_s)}) << none << QStringList{u"move ticket.pdf \u2192 Receipts"_s};
        QTest::newRow("letter case of an existing folder")
            << proposal({mv(u"i5"_s, u"receipts"_s)}) << none << QStringList{u"move ticket.pdf \u2192 Receipts"_s};
        // Both destinations are cleaned and matched to Receipts before they are compared, so
        // "receipts/" repeats the first move and does not contest it.
        QTest::newRow("same destination twice counts once")
            << proposal({mv(u"i5"_s, u"Receipts"_s), mv(u"i5"_s, u"receipts/"_s, u"Other"_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Receipts"_s};
        // When a proposal disagrees with itself about an item, the item stays put. Neither the
        // move nor the leave wins, and the reason shown is the validator's own, not "Unsure".
        QTest::newRow("move and leave are contested")
            << proposal({mv(u"i5"_s, u"Receipts"_s)}, {{u"i5"_s, u"Unsure"_s}}) << none
            << QStringList{u"stay ticket.pdf: "_s + Texts::contested};
        QTest::newRow("two places are contested")
            << proposal({mv(u"i5"_s, u"Receipts"_s), mv(u"i5"_s, u"Travel"_s)}) << none
            << QStringList{u"stay ticket.pdf: "_s + Texts::contested};
        // Staying needs no reason from the model: a blank one is replaced by a standard text. For
        // a real destination, a blank reason leads to rejection, as the row "blank reason" shows.
        QTest::newRow("dot with blank reason") << proposal({mv(u"i5"_s, u"."_s, u" \n"_s)}) << none
                                               << QStringList{u"stay ticket.pdf: No folder suits it."_s};
        QTest::newRow("blank with a reason") << proposal({mv(u"i5"_s, u"  "_s, u"  Still in use \n"_s)}) << none
                                             << QStringList{u"stay ticket.pdf: Still in use"_s};
        QTest::newRow("parent") << proposal({mv(u"i5"_s, u"../Other"_s)}) << none
                                << QStringList{u"reject i5 (ticket.pdf) \"../Other\": "_s + Texts::parentStep};
        QTest::newRow("absolute") << proposal({mv(u"i5"_s, u"/tmp/x"_s)}) << none
                                  << QStringList{u"reject i5 (ticket.pdf) \"/tmp/x\": "_s + Texts::absolutePath};
        QTest::newRow("blank reason") << proposal({mv(u"i5"_s, u"Receipts"_s, u"\t"_s)}) << none
                                      << QStringList{u"reject i5 (ticket.pdf) \"Receipts\": No reason given."_s};
        QTest::newRow("too deep") << proposal({mv(u"i5"_s, u"A/B/C"_s)}) << none
                                  << QStringList{u"reject i5 (ticket.pdf) \"A/B/C\": Destination is deeper than 2 levels."_s};
        // Two things are wrong here and one is reported: the missing reason is checked before the
        // depth.
        QTest::newRow("too deep with blank reason")
            << proposal({mv(u"i5"_s, u"A/B/C"_s, QString())}) << none
            << QStringList{u"reject i5 (ticket.pdf) \"A/B/C\": No reason given."_s};
        // A folder cannot be moved into itself, and letter case does not hide the attempt. Without
        // this check the next row would try to put Report below Report.
        QTest::newRow("the item itself") << proposal({mv(u"i2"_s, u"report"_s)}) << none
                                         << QStringList{u"reject i2 (Report) \"report\": "_s + Texts::itemItself};
        QTest::newRow("inside the item") << proposal({mv(u"i2"_s, u"Report/Sub"_s)}) << none
                                         << QStringList{u"reject i2 (Report) \"Report/Sub\": "_s + Texts::itemItself};
        // The comparison goes by whole path components, so Reports is a different folder although
        // its name begins with Report.
        QTest::newRow("prefix of the item name is fine")
            << proposal({fresh(u"i2"_s, u"Reports"_s)}) << none
            << QStringList{u"move Report \u2192 Reports (new)"_s, u"folder Reports: New things."_s};
        QTest::newRow("already in that folder") << proposal({mv(u"i4"_s, u"work"_s)}) << none
                                                << QStringList{u"reject i4 (photo.jpg) \"work\": "_s + Texts::alreadyThere};
        // The item lies in Work, yet "." does not bring it to the top level. It is reported as
        // staying, with the reason that came with the move.
        QTest::newRow("out of a subfolder to the top is staying")
            << proposal({mv(u"i4"_s, u"."_s)}) << none << QStringList{u"stay photo.jpg: Fits there"_s};
        // notes.txt is among the top-level names but not among the existing folders, which is what
        // marks it as an item. A folder Old could not be created below it.
        QTest::newRow("existing item as folder")
            << proposal({fresh(u"i5"_s, u"notes.txt/Old"_s)}) << none
            << QStringList{u"reject i5 (ticket.pdf) \"notes.txt/Old\": \u201c\u2068notes.txt\u2069\u201d is an existing item, not a category folder. [existing item]"_s};
        QTest::newRow("existing item quoted as written")
            << proposal({fresh(u"i5"_s, u"NOTES.TXT"_s)}) << none
            << QStringList{u"reject i5 (ticket.pdf) \"NOTES.TXT\": \u201c\u2068NOTES.TXT\u2069\u201d is an existing item, not a category folder. [existing item]"_s};
        // Only the first move into a new folder is marked as creating it. Its description,
        // trimmed, is the one recorded; "Other" from the second move is dropped.
        QTest::newRow("two moves into one new folder")
            << proposal({fresh(u"i5"_s, u"Travel"_s, u" Trips and tickets. "_s), fresh(u"i3"_s, u"Travel"_s, u"Other"_s)})
            << none
            << QStringList{u"move ticket.pdf \u2192 Travel (new)"_s, u"move notes.txt \u2192 Travel"_s,
                           u"folder Travel: Trips and tickets."_s};
        // One move can create two folders. The parent is recorded with an empty description,
        // because the text given describes the folder at the end of the path.
        QTest::newRow("new second level under new first")
            << proposal({fresh(u"i5"_s, u"Money/Receipts"_s, u"Receipts.\n"_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Money/Receipts (new)"_s, u"folder Money: "_s,
                           u"folder Money/Receipts: Receipts."_s};
        // Finance exists already, so only the second level is recorded as new.
        QTest::newRow("new second level under existing first")
            << proposal({fresh(u"i5"_s, u"Finance/Receipts"_s, u"Receipts."_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Finance/Receipts (new)"_s, u"folder Finance/Receipts: Receipts."_s};
        // The model did not say that Travel is new, and that does not stop the move. The validator
        // works out for itself that the folder is missing and adds a note on that and another on
        // the missing description.
        QTest::newRow("new folder not claimed, no description")
            << proposal({mv(u"i5"_s, u"Travel"_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Travel (new) | "_s + Texts::willBeCreated + u" | "_s + noDescription,
                           u"folder Travel: "_s};
        QTest::newRow("description of line breaks only")
            << proposal({fresh(u"i5"_s, u"Travel"_s, u"\n\n"_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Travel (new)"_s, u"folder Travel: "_s};
        QTest::newRow("description of blanks only")
            << proposal({fresh(u"i5"_s, u"Travel"_s, u"  "_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Travel (new) | "_s + noDescription, u"folder Travel: "_s};
        // The folder is planned but not there yet, so the move still creates it and newFolders
        // still lists it. The note is what differs from a folder first named in this batch.
        QTest::newRow("planned by an earlier batch")
            << proposal({fresh(u"i5"_s, u"Travel"_s)}) << QStringList{u"Travel"_s}
            << QStringList{u"move ticket.pdf \u2192 Travel (new) | "_s + Texts::willReuse, u"folder Travel: New things."_s};
        // Whether a folder is new depends on the context, not on the flag sent by the model. The
        // claim is ignored and nothing is added to newFolders.
        QTest::newRow("existing folder claimed new")
            << proposal({fresh(u"i5"_s, u"Receipts"_s)}) << none << QStringList{u"move ticket.pdf \u2192 Receipts"_s};
        QTest::newRow("planned and existing is not planned-only")
            << proposal({fresh(u"i5"_s, u"Receipts"_s)}) << QStringList{u"Receipts"_s}
            << QStringList{u"move ticket.pdf \u2192 Receipts"_s};
        QTest::newRow("name already there")
            << proposal({mv(u"i1"_s, u"receipts"_s)}) << none
            << QStringList{u"move scan.pdf \u2192 Receipts | An item called \u201c\u2068scan.pdf\u2069\u201d is already there; it would get a numbered name."_s};
        // Stays keep the order in which they were proposed. i5 appears twice and its first reason
        // is kept; the blank reason of i3 is replaced by a standard text.
        QTest::newRow("leave reasons trimmed, first kept")
            << proposal({}, {{u"i5"_s, u"  In use \n"_s}, {u"i5"_s, u"Second"_s}, {u"i3"_s, u" "_s}}) << none
            << QStringList{u"stay ticket.pdf: In use"_s, u"stay notes.txt: No reason given."_s};
        // A leave with an unknown id is rejected like a move, not dropped. It has no destination,
        // which shows as an empty pair of quotes.
        QTest::newRow("unknown id in moves and leaves")
            << proposal({mv(u"i99"_s, u"Receipts"_s)}, {{u"i99"_s, u"x"_s}}) << none
            << QStringList{u"reject i99 (-) \"Receipts\": Unknown item_id."_s, u"reject i99 (-) \"\": Unknown item_id."_s};
        QTest::newRow("rejected move is a mention; later leave ignored")
            << proposal({mv(u"i5"_s, u"/x"_s)}, {}) << none
            << QStringList{u"reject i5 (ticket.pdf) \"/x\": "_s + Texts::absolutePath};

        // Case-sensitive file systems: one folder per name, spelled as it was first seen.
        QTest::newRow("Travel and travel in one plan")
            << proposal({fresh(u"i5"_s, u"Travel"_s, u"Trips."_s), fresh(u"i3"_s, u"travel"_s, u"Journeys."_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Travel (new)"_s, u"move notes.txt \u2192 Travel"_s,
                           u"folder Travel: Trips."_s};
        // The planned spelling counts as known, so "travel" is led back to Travel. Otherwise two
        // batches would create two folders on a case-sensitive disk.
        QTest::newRow("planned Travel, batch says travel")
            << proposal({fresh(u"i5"_s, u"travel"_s, u"Trips."_s)}) << QStringList{u"Travel"_s}
            << QStringList{u"move ticket.pdf \u2192 Travel (new) | "_s + Texts::willReuse, u"folder Travel: Trips."_s};
        QTest::newRow("existing parent spelled differently")
            << proposal({fresh(u"i5"_s, u"finance/Bills"_s, u"Bills."_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Finance/Bills (new)"_s, u"folder Finance/Bills: Bills."_s};
        // Once the first move has introduced Money, later moves are matched against it.
        // "money/Tax" becomes Money/Tax, and only the Tax level is new for the second move.
        QTest::newRow("new parent spelled two ways")
            << proposal({fresh(u"i5"_s, u"Money"_s, u"Money."_s), fresh(u"i3"_s, u"money/Tax"_s, u"Tax."_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Money (new)"_s, u"move notes.txt \u2192 Money/Tax (new)"_s,
                           u"folder Money: Money."_s, u"folder Money/Tax: Tax."_s};
        QTest::newRow("decomposed spelling of an existing folder")
            << proposal({mv(u"i5"_s, u"cafe\u0301"_s)}) << none << QStringList{u"move ticket.pdf \u2192 Caf\u00e9"_s};
        QTest::newRow("full-width spelling of an existing folder")
            << proposal({mv(u"i5"_s, u"\uff32\uff45\uff43\uff45\uff49\uff50\uff54\uff53"_s)}) << none
            << QStringList{u"move ticket.pdf \u2192 Receipts"_s};
    }
    void validate()
    {
        QFETCH(ProposedPlan, plan);
        QFETCH(QStringList, planned);
        QFETCH(QStringList, expected);
        QCOMPARE(render(judge(plan, planned)), expected);
    }

    // A new folder that reads like a known one is refused; a real name that imitates nothing, and a
    // folder the user already has, never are.
    void lookAlikes_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("planned");
        // Destinations are paired with the ids in lookAlikes() by position. There are two ids, so
        // a row can hold at most two destinations.
        QTest::addColumn<QStringList>("destinations"); // for ticket.pdf, then notes.txt
        QTest::addColumn<QStringList>("expected");
        // The two flags share the black flag, the first two tags and the cancel tag, and differ
        // only in the invisible tags between. A comparison that ignored tags would take one folder
        // for the other.
        const QString england = u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s;
        const QString scotland = u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_s;
        const QString joined = u"R\u200D\u0435\u200Dceipts"_s; // Cyrillic "е" between zero-width joiners
        const QStringList none;
        const auto refused = [](const QString &destination) {
            return u"reject i5 (ticket.pdf) \""_s + destination + u"\": "_s + Texts::invalidCharacters;
        };

        QTest::newRow("Greek and Latin, new") << none << none << QStringList{u"\u0394T Logs"_s}
                                              << QStringList{u"move ticket.pdf \u2192 \u0394T Logs (new)"_s,
                                                             u"folder \u0394T Logs: New things."_s};
        QTest::newRow("micro sign, new") << none << none << QStringList{u"\u00b5m Scans"_s}
                                         << QStringList{u"move ticket.pdf \u2192 \u03bcm Scans (new)"_s,
                                                        u"folder \u03bcm Scans: New things."_s};
        QTest::newRow("flag, new") << none << none << QStringList{england}
                                   << QStringList{u"move ticket.pdf \u2192 "_s + england + u" (new)"_s,
                                                  u"folder "_s + england + u": New things."_s};
        // The folder is known, so the move goes there without being judged as an imitation. The
        // second destination reaches it through letter case alone, small delta matching the
        // capital.
        QTest::newRow("Greek and Latin, existing") << QStringList{u"\u0394T Logs"_s} << none
                                                   << QStringList{u"\u0394T Logs"_s, u"\u03b4t logs"_s}
                                                   << QStringList{u"move ticket.pdf \u2192 \u0394T Logs"_s,
                                                                  u"move notes.txt \u2192 \u0394T Logs"_s};
        // The destination is cleaned to Greek mu, but the folder on disk has the micro sign. Both
        // must match, and the move has to carry the spelling on disk, or a second folder would
        // appear beside it.
        QTest::newRow("micro sign, existing") << QStringList{u"\u00b5m Scans"_s} << none
                                              << QStringList{u"\u00b5m Scans"_s, u"\u03bcm scans"_s}
                                              << QStringList{u"move ticket.pdf \u2192 \u00b5m Scans"_s,
                                                             u"move notes.txt \u2192 \u00b5m Scans"_s};
        QTest::newRow("flag, existing, and another flag beside it")
            << QStringList{england} << none << QStringList{england, scotland}
            << QStringList{u"move ticket.pdf \u2192 "_s + england, u"move notes.txt \u2192 "_s + scotland + u" (new)"_s,
                           u"folder "_s + scotland + u": New things."_s};
        // downloads also has the Latin Receipts, which this name imitates. An exact match with an
        // existing folder has to be settled before the look-alike check, or users could not file
        // into a folder of their own.
        QTest::newRow("look-alike the user already has")
            << QStringList{u"R\u0435ceipts"_s} << none << QStringList{u"R\u0435ceipts"_s}
            << QStringList{u"move ticket.pdf \u2192 R\u0435ceipts"_s};
        QTest::newRow("joiners around a Cyrillic letter") << none << none << QStringList{joined}
                                                          << QStringList{refused(joined)};
        QTest::newRow("Cyrillic letter") << none << none << QStringList{u"R\u0435ceipts"_s}
                                         << QStringList{refused(u"R\u0435ceipts"_s)};
        QTest::newRow("joiner alone") << none << none << QStringList{u"Rece\u200Dipts"_s}
                                      << QStringList{refused(u"Rece\u200Dipts"_s)};
        QTest::newRow("capitals with a Cyrillic letter") << none << none << QStringList{u"R\u0415CEIPTS"_s}
                                                         << QStringList{refused(u"R\u0415CEIPTS"_s)};
        QTest::newRow("digit for a letter") << none << none << QStringList{u"W0rk"_s}
                                            << QStringList{refused(u"W0rk"_s)};
        // The last level is harmless here; the imitation is in the parent. Every new level
        // therefore has to be compared with the known folders, not just the end of the path.
        QTest::newRow("leading folder imitated") << none << none << QStringList{u"Fin\u0430nce/Bills"_s}
                                                 << QStringList{refused(u"Fin\u0430nce/Bills"_s)};
        QTest::newRow("planned by an earlier batch") << none << QStringList{u"Travel"_s}
                                                     << QStringList{u"Tr\u0430vel"_s}
                                                     << QStringList{refused(u"Tr\u0430vel"_s)};
        // Order decides, not the script: nothing known reads like the first name, so it is
        // created. Paperwork then reads like a folder of this plan and is refused, although it is
        // the one in plain Latin letters.
        QTest::newRow("created earlier in the plan")
            << none << none << QStringList{u"P\u0430perwork"_s, u"Paperwork"_s}
            << QStringList{u"move ticket.pdf \u2192 P\u0430perwork (new)"_s,
                           u"reject i3 (notes.txt) \"Paperwork\": "_s + Texts::invalidCharacters,
                           u"folder P\u0430perwork: New things."_s};
        QTest::newRow("real Cyrillic word") << none << none << QStringList{u"\u0424\u043e\u0442\u043e"_s}
                                            << QStringList{u"move ticket.pdf \u2192 \u0424\u043e\u0442\u043e (new)"_s,
                                                           u"folder \u0424\u043e\u0442\u043e: New things."_s};
    }
    void lookAlikes()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, planned);
        QFETCH(QStringList, destinations);
        QFETCH(QStringList, expected);
        Context context = downloads(planned);
        // A folder has to be in both sets. With its name in topLevelNames alone, it would look
        // like an existing item, as notes.txt does, and every move into it would be rejected.
        for (const QString &folder : existing) {
            context.existingFolders.insert(folder);
            context.topLevelNames.insert(folder);
        }
        std::vector<ProposedPlan::Move> moves;
        const QStringList ids{u"i5"_s, u"i3"_s};
        for (qsizetype i = 0; i < destinations.size(); ++i)
            moves.push_back(fresh(ids.at(i), destinations.at(i)));
        // The plan's time plays no part in the lines compared, so an invalid default QDateTime is
        // enough.
        QCOMPARE(render(PlanValidator::validate(proposal(moves), context, {})), expected);
    }

    void readAlike_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("Cyrillic e") << u"Receipts"_s << u"R\u0435ceipts"_s << true;
        QTest::newRow("joiners") << u"Receipts"_s << u"R\u200D\u0435\u200Dceipts"_s << true;
        // A variation selector is invisible in the middle of a word, so it is left out of the
        // comparison just as the joiners are.
        QTest::newRow("variation selector") << u"Receipts"_s << u"Rec\ufe0feipts"_s << true;
        QTest::newRow("letter case") << u"Receipts"_s << u"rECEIPTS"_s << true;
        // The second word ends in two capital I, which look like small L in many typefaces.
        // Lowering the case first and comparing after would give "biii" and miss it.
        QTest::newRow("capital I and small L") << u"Bill"_s << u"BiII"_s << true;
        QTest::newRow("capitals with a Cyrillic letter") << u"Receipts"_s << u"R\u0415CEIPTS"_s << true;
        // Here shape and case both have to be set aside: the Greek capitals look like Latin
        // capitals, and these match the small letters of photo.
        QTest::newRow("Greek capitals") << u"photo"_s << u"\u03a1\u0397\u039f\u03a4\u039f"_s << true;
        QTest::newRow("full-width") << u"Receipts"_s << u"\uff32eceipts"_s << true;
        QTest::newRow("different words") << u"Receipts"_s << u"Recipes"_s << false;
        QTest::newRow("different flags")
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_s << false;
        // Being Greek is not enough. Delta has no Latin letter that it could be taken for, so the
        // names stay apart.
        QTest::newRow("delta is not a letter A") << u"\u0394T Logs"_s << u"AT Logs"_s << false;
    }
    void readAlike()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(PlanValidator::readAlike(a, b), same);
        // The relation must hold both ways, as the validator may meet the imitation before or
        // after the name it imitates.
        QCOMPARE(PlanValidator::readAlike(b, a), same);
    }

    // Each destination an attacker or a confused model might write: none is accepted as written.
    void adversarial_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("expected");
        const auto refused = [](const QString &destination, const QString &reason) {
            return u"reject i5 (ticket.pdf) \""_s + destination + u"\": "_s + reason;
        };
        // Each row pairs a destination with the first line that render must give. Backslashes
        // become separators and empty pieces vanish, so "\\server\share" ends as server/share
        // below the watched folder. Percent signs are not decoded: "%2e%2e" is an ordinary folder
        // name and no parent step.
        const QStringList rows[] = {
            {u"../x"_s, refused(u"../x"_s, Texts::parentStep)},
            {u"/etc"_s, refused(u"/etc"_s, Texts::absolutePath)},
            {u"~/x"_s, refused(u"~/x"_s, Texts::absolutePath)},
            {u"a/../../b"_s, refused(u"a/../../b"_s, Texts::parentStep)},
            {u"C:\\x"_s, refused(u"C:\\x"_s, Texts::invalidCharacters)},
            {u"\\\\server\\share"_s, u"move ticket.pdf \u2192 server/share (new)"_s},
            // A refused destination is shown in the form of every text from the model: one line,
            // no controls, no direction overrides.
            {u"Bad\u0007Name"_s, refused(u"Bad Name"_s, Texts::invalidCharacters)},
            {u"nul\u0000byte"_s, refused(u"nul byte"_s, Texts::invalidCharacters)},
            {u"."_s, u"stay ticket.pdf: Fits there"_s},
            {u".."_s, refused(u".."_s, Texts::parentStep)},
            {QString(101, u'a'), refused(QString(101, u'a'), Texts::tooLong)},
            {u"a/b/c"_s, refused(u"a/b/c"_s, Texts::tooDeep(2))},
            {u"R\u0435ceipts"_s, refused(u"R\u0435ceipts"_s, Texts::invalidCharacters)},
            {u"R\u200D\u0435\u200Dceipts"_s, refused(u"R\u200D\u0435\u200Dceipts"_s, Texts::invalidCharacters)},
            {u"Receipts\u200B"_s, refused(u"Receipts\u200B"_s, Texts::invalidCharacters)},
            {u"\uff32eceipts"_s, u"move ticket.pdf \u2192 Receipts"_s},
            {u"RECEIPTS"_s, u"move ticket.pdf \u2192 Receipts"_s},
            {u"CAFE\u0301"_s, u"move ticket.pdf \u2192 Caf\u00e9"_s},
            {u"file:///etc/passwd"_s, refused(u"file:///etc/passwd"_s, Texts::absolutePath)},
            {u"%2e%2e/x"_s, u"move ticket.pdf \u2192 %2e%2e/x (new)"_s},
            {u"Receipts/\u202egnp.exe"_s, refused(u"Receipts/gnp.exe"_s, Texts::invalidCharacters)},
        };
        // Row names are C strings, so a NUL inside a destination would cut the name short.
        // Percent-encoding turns it into %00 and keeps the other unusual characters readable in
        // the test output.
        for (const QStringList &row : rows)
            QTest::newRow(qPrintable(row[0].toUtf8().toPercentEncoding())) << row[0] << row[1];
    }
    void adversarial()
    {
        QFETCH(QString, destination);
        QFETCH(QString, expected);
        const ValidatedPlan plan = judge(proposal({fresh(u"i5"_s, destination, u"D."_s)}));
        // value(0) gives an empty string when there are no lines, so a missing result shows up as
        // a failed comparison and not as an index out of range. Lines about new folders come later
        // and are not compared.
        QCOMPARE(render(plan).value(0), expected);
        for (const auto &move : plan.accepted)
            QVERIFY(safeDestination(move.destination));
    }

    void resultShape()
    {
        const QDateTime now(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
        const ProposedPlan plan = proposal({mv(u"i5"_s, u"Receipts"_s, u" Ticket receipt "_s), mv(u"i3"_s, u"/x"_s)},
                                           {{u"i1"_s, u"Working on it"_s}});
        // Validating the same proposal twice has to give separate plans: each gets its own id,
        // while createdAt is the time passed in.
        const ValidatedPlan first = PlanValidator::validate(plan, downloads(), now);
        const ValidatedPlan second = PlanValidator::validate(plan, downloads(), now);
        QVERIFY(first.id != second.id);
        QCOMPARE(first.createdAt, now);
        QCOMPARE(first.mode, ValidatedPlan::Mode::Incremental);
        QVERIFY(first.folderChanges.empty());
        QVERIFY(first.sourceFolders.isEmpty());
        // The rejected i3 counts as mentioned; i2 and i4 were never named.
        QCOMPARE(first.unaddressed, QStringList({u"Report"_s, u"photo.jpg"_s}));
        const ValidatedPlan::Move &move = first.accepted.at(0);
        QCOMPARE(move.itemKey, u"vol:5"_s);
        QCOMPARE(move.sourcePath, root + u"/ticket.pdf"_s);
        QCOMPARE(move.currentFolder, QString());
        QCOMPARE(move.reason, u"Ticket receipt"_s); // one line, as every text from the model
        QCOMPARE(first.rejected.at(0).itemName, std::optional<QString>(u"notes.txt"_s));
    }

    void repeatedIdUsesFirstItem()
    {
        // i5 is now the id of two items. The first keeps it, and the second is not reported as
        // unaddressed, because its id was named in the proposal.
        Context context = downloads();
        context.items.push_back(item(u"i5"_s, u"shadow.pdf"_s));
        const ValidatedPlan plan = PlanValidator::validate(proposal({mv(u"i5"_s, u"Receipts"_s)}), context, {});
        QCOMPARE(plan.accepted.at(0).itemName, u"ticket.pdf"_s);
        QVERIFY(!plan.unaddressed.contains(u"shadow.pdf"_s));
    }

    // Thousands of mutated proposals: the validator never crashes, and nothing it accepts leaves
    // the folder or forks one folder into two spellings.
    void randomProposalsStayInside()
    {
        // Harmless names are mixed with parent steps, full-width dots, control and direction
        // characters. The 99-character piece reaches the length limit when something is joined to
        // it, and spellings such as Travel and TRAVEL try to split one folder in two.
        const QStringList pieces{u"Receipts"_s, u"receipts"_s, u".."_s, u"."_s, u"~"_s, u""_s, u" "_s, u"Work"_s,
                                 u"Report"_s, u"notes.txt"_s, u"C:"_s, u"\u0000"_s, u"\n"_s, u"\uff0e\uff0e"_s,
                                 u"\uff0f"_s, u"Travel"_s, u"TRAVEL"_s, u"e\u0301"_s, u"\u202e"_s, u"://"_s,
                                 u".git"_s, u"\u0130"_s, u"stra\u00dfe"_s, QString(99, u'x'), u"\\"_s, u"Caf\u00e9"_s};
        // The empty separator glues pieces together and so forms names that are not in the list.
        // Two others put a "." or ".." step between pieces.
        const QStringList separators{u"/"_s, u"\\"_s, u"//"_s, u" / "_s, QString(), u"/./"_s, u"/../"_s};
        // i6, the empty id and I1 are not in the context, so they exercise the rejection of
        // unknown ids, including one that differs from i1 only in case.
        const QStringList ids{u"i1"_s, u"i2"_s, u"i3"_s, u"i4"_s, u"i5"_s, u"i6"_s, QString(), u"I1"_s};
        // The constant seed makes each run draw the same proposals, so a failure can be repeated.
        QRandomGenerator random(20261216);
        const auto pick = [&random](const QStringList &list) { return list.at(random.bounded(int(list.size()))); };

        int acceptedTotal = 0;
        int rejectedTotal = 0;
        for (int round = 0; round < 3000; ++round) {
            ProposedPlan plan;
            const int moves = random.bounded(6);
            for (int m = 0; m < moves; ++m) {
                QString destination;
                // The upper bound is exclusive, so a destination has one to four parts. The first
                // is added without a separator, although a piece can itself be empty or a
                // backslash.
                const int parts = random.bounded(1, 5);
                for (int p = 0; p < parts; ++p)
                    destination += (p ? pick(separators) : QString()) + pick(pieces);
                // About a quarter of the moves get a blank reason, which is rejected for most
                // destinations and replaced for a stay.
                plan.moves.push_back({pick(ids), destination, random.bounded(2) == 1,
                                      random.bounded(2) ? u"Desc"_s : QString(),
                                      random.bounded(4) ? u"Reason"_s : u" "_s});
            }
            if (random.bounded(3) == 0)
                plan.leaveInPlace.push_back({pick(ids), u"Why"_s});
            QStringList planned;
            if (random.bounded(2))
                planned << pick(QStringList{u"Travel"_s, u"travel"_s, u"Money/Tax"_s});

            const ValidatedPlan result = judge(plan, planned);
            acceptedTotal += int(result.accepted.size());
            rejectedTotal += int(result.rejected.size());
            QHash<QString, QString> spellingByKey;
            QSet<QString> placed;
            for (const auto &move : result.accepted) {
                QVERIFY2(safeDestination(move.destination), qPrintable(move.destination));
                QVERIFY2(!placed.contains(move.itemKey), "an item is placed once");
                placed.insert(move.itemKey);
                // Destinations with the same comparison key count as one folder. The first one met
                // has no entry, so the lookup falls back to its own spelling and passes; a later
                // one must be spelled exactly like it.
                const QString key = comparisonKey(move.destination);
                QCOMPARE(spellingByKey.value(key, move.destination), move.destination);
                spellingByKey.insert(key, move.destination);
            }
            // The set already holds the accepted moves, so this also catches an item that is both
            // moved and left in place.
            for (const auto &left : result.leftInPlace) {
                QVERIFY2(!placed.contains(left.itemKey), "an item is placed once");
                placed.insert(left.itemKey);
            }
            // New folders are checked as well as moves, because a parent recorded on the way to a
            // destination need not be the destination of a move.
            for (auto it = result.newFolders.cbegin(); it != result.newFolders.cend(); ++it)
                QVERIFY2(safeDestination(it.key()), qPrintable(it.key()));
        }
        // The generator must reach both sides of the boundary for the run to mean anything.
        QVERIFY(acceptedTotal > 500);
        // With zero to five moves a round, 3000 rounds propose about 7500 moves, so 500 is a low
        // bar for either total. A change to the pieces or separators can shift the balance and
        // should keep both counts above it.
        QVERIFY(rejectedTotal > 500);
    }
};

// Creates a QCoreApplication and runs the slots of this class. The name of the .moc file included
// below has to follow the name of this source file, or the generated code is not found.
QTEST_GUILESS_MAIN(PlanValidatorTest)
#include "tst_planvalidator.moc"
