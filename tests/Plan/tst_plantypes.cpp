/*
 * Pins down how the plan value types merge, compare and describe themselves. The helpers move and
 * batch build small plans, and the merge tests fold these into a run plan that has to keep its own
 * id, creation time and mode while its lists and maps grow. Further tests show that rejections
 * with equal contents stay distinct and that error and action texts match to the character.
 */
#include "Plan/PlanTypes.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A key of v:1 yields the item name v:1.pdf. Fields not set here, notes among them, keep their
// defaults.
ValidatedPlan::Move move(const QString &key, const QString &destination)
{
    ValidatedPlan::Move made;
    made.itemKey = key;
    made.itemName = key + u".pdf"_s;
    made.destination = destination;
    made.reason = u"because"_s;
    return made;
}

// Sends each key to Receipts, in the order given. An empty key list makes a plan without moves,
// which lets the folder description test look at newFolders alone.
ValidatedPlan batch(const QStringList &keys, const QMap<QString, QString> &newFolders)
{
    ValidatedPlan plan;
    plan.createdAt = QDateTime::currentDateTimeUtc();
    for (const QString &key : keys)
        plan.accepted.push_back(move(key, u"Receipts"_s));
    plan.newFolders = newFolders;
    return plan;
}

} // namespace

class PlanTypesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mergeKeepsIdentityAndAppendsInOrder()
    {
        ValidatedPlan run;
        // A constant date, unlike the current time that batch stamps on its plans, so a merge that
        // took over createdAt would show.
        run.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
        run.mode = ValidatedPlan::Mode::Reorganise;
        const QUuid id = run.id;

        ValidatedPlan first = batch({u"v:1"_s, u"v:2"_s}, {});
        first.rejected.push_back({QUuid::createUuid(), u"i9"_s, std::nullopt, u"x"_s, u"Unknown item_id."_s});
        first.leftInPlace.push_back({u"v:3"_s, u"a.txt"_s, u"Working on it"_s});
        first.unaddressed = {u"b.txt"_s};
        first.sourceFolders = {u"Old"_s, u"Misc"_s};
        // v:1 is in first as well, so the merged moves must read v:1, v:2, v:1.
        ValidatedPlan second = batch({u"v:1"_s}, {});
        second.leftInPlace.push_back({u"v:4"_s, u"c.txt"_s, u"Unclear"_s});
        second.unaddressed = {u"d.txt"_s};
        // Misc is in both plans: four names go in and a set of three comes out.
        second.sourceFolders = {u"Misc"_s, u"Stuff"_s};

        run.merge(first);
        run.merge(second);

        QCOMPARE(run.id, id);
        QCOMPARE(run.createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC));
        QCOMPARE(run.mode, ValidatedPlan::Mode::Reorganise);
        // Duplicate moves of one item are kept: merging never de-duplicates.
        QCOMPARE(run.accepted.size(), size_t(3));
        QCOMPARE(run.accepted[0].itemKey, u"v:1"_s);
        QCOMPARE(run.accepted[1].itemKey, u"v:2"_s);
        QCOMPARE(run.accepted[2].itemKey, u"v:1"_s);
        QCOMPARE(run.rejected.size(), size_t(1));
        QCOMPARE(run.leftInPlace.size(), size_t(2));
        QCOMPARE(run.leftInPlace[1].itemName, u"c.txt"_s);
        QCOMPARE(run.unaddressed, QStringList({u"b.txt"_s, u"d.txt"_s}));
        QCOMPARE(run.sourceFolders, QSet<QString>({u"Old"_s, u"Misc"_s, u"Stuff"_s}));
    }

    void mergeKeepsFirstFolderDescription()
    {
        // Presence of the key decides, not its text: Empty has no description here, yet the later
        // one is not taken over. Keys are case-sensitive, so two entries plus four, with two
        // collisions, make four.
        ValidatedPlan run = batch({}, {{u"Receipts"_s, u"Shop receipts."_s}, {u"Empty"_s, QString()}});
        run.merge(batch({}, {{u"Receipts"_s, u"Other words."_s},
                             {u"receipts"_s, u"Lower case is another key."_s},
                             {u"Empty"_s, u"Not taken over."_s},
                             {u"Travel"_s, u"Trips."_s}}));
        const QMap<QString, QString> expected{{u"Receipts"_s, u"Shop receipts."_s},
                                              {u"receipts"_s, u"Lower case is another key."_s},
                                              {u"Empty"_s, QString()},
                                              {u"Travel"_s, u"Trips."_s}};
        QCOMPARE(run.newFolders, expected);
    }

    void mergeIntoEmptyPlanTakesContents()
    {
        ValidatedPlan run;
        const QUuid id = run.id;
        const ValidatedPlan other = batch({u"v:7"_s}, {{u"Travel"_s, u"Trips."_s}});
        run.merge(other);
        QCOMPARE(run.id, id);
        QVERIFY(run.id != other.id);
        QCOMPARE(run.accepted, other.accepted);
        QCOMPARE(run.newFolders, other.newFolders);
        QVERIFY(!(run == other));
    }

    void rejectionsOfOneItemStayDistinct()
    {
        const ValidatedPlan::Rejected a{QUuid::createUuid(), u"i1"_s, u"a.pdf"_s, u"x"_s, u"No reason given."_s};
        const ValidatedPlan::Rejected b{QUuid::createUuid(), u"i1"_s, u"a.pdf"_s, u"x"_s, u"No reason given."_s};
        QVERIFY(a.id != b.id);
        QVERIFY(!(a == b));
        // No id is passed here, so each default-constructed rejection has to bring its own
        // non-null one.
        ValidatedPlan::Rejected defaulted;
        ValidatedPlan::Rejected another;
        QVERIFY(!defaulted.id.isNull());
        QVERIFY(defaulted.id != another.id);
    }

    void plansCompareFieldByField()
    {
        ValidatedPlan a = batch({u"v:1"_s}, {{u"A"_s, u""_s}});
        ValidatedPlan b = a;
        QCOMPARE(a, b);
        b.sourceFolders.insert(u"Old"_s);
        QVERIFY(!(a == b));
        // Starting again from a copy leaves the note as the sole difference, which proves that
        // comparison reaches into the moves.
        b = a;
        b.accepted[0].notes.append(u"note"_s);
        QVERIFY(!(a == b));
    }

    // The which column is an unchecked index into the errors array of plannerErrorTexts, so rows
    // and array must change together: 2 picks noToolCall.
    void plannerErrorTexts_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("malformed") << 0 << u"Claude\u2019s plan couldn\u2019t be read: missing key"_s;
        QTest::newRow("malformed, empty message keeps its blank") << 1 << u"Claude\u2019s plan couldn\u2019t be read: "_s;
        QTest::newRow("no tool call") << 2 << u"Claude didn\u2019t return a plan."_s;
        QTest::newRow("truncated") << 3 << u"Claude\u2019s plan was cut off (max_tokens)."_s;
    }
    void plannerErrorTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        const PlannerError errors[] = {PlannerError::malformed(u"missing key"_s), PlannerError::malformed(QString()),
                                       PlannerError::noToolCall(), PlannerError::truncated()};
        QCOMPARE(errors[which].text(), expected);
    }

    void plannerErrorEquality()
    {
        QVERIFY(PlannerError::malformed(u"a"_s) == PlannerError::malformed(u"a"_s));
        QVERIFY(!(PlannerError::malformed(u"a"_s) == PlannerError::malformed(u"b"_s)));
        QVERIFY(PlannerError::truncated() == PlannerError::truncated());
        QVERIFY(!(PlannerError::truncated() == PlannerError::noToolCall()));
    }

    void folderChangeActionTexts()
    {
        QCOMPARE(folderChangeActionText(ValidatedPlan::FolderChange::Action::Rename), u"rename"_s);
        QCOMPARE(folderChangeActionText(ValidatedPlan::FolderChange::Action::Merge), u"merge"_s);
    }
};

// Runs under QCoreApplication, so no display is needed. The .moc include after it supplies the
// meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(PlanTypesTest)
#include "tst_plantypes.moc"
