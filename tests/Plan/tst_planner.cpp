#include "Plan/Planner.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Planner::Input)

namespace {

FolderNode node(const QString &path, int count, const QStringList &samples = {}, std::vector<FolderNode> children = {})
{
    return {path, count, samples, std::move(children)};
}

Planner::Input::Item entry(const QString &id, const QString &name, std::optional<QString> summary = std::nullopt)
{
    ItemSnapshot snapshot;
    snapshot.key = u"vol:"_s + id;
    snapshot.name = name;
    snapshot.summary = std::move(summary);
    return {id, snapshot};
}

Planner::Input downloads()
{
    Planner::Input input;
    input.watchedFolderName = u"Downloads"_s;
    return input;
}

} // namespace

class PlannerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void systemPromptIsExact()
    {
        QCOMPARE(Planner::systemPrompt.toUtf8().size(), 1473);
        QVERIFY(Planner::systemPrompt.startsWith(u"You file newly arrived items in a user's folder"_s));
        QVERIFY(Planner::systemPrompt.endsWith(u"specific to the item's content."_s));
        QCOMPARE(Planner::systemPrompt.count(u"\n\n"_s), 2);
        // Straight quotes only: the model gets plain ASCII.
        QVERIFY(std::all_of(Planner::systemPrompt.cbegin(), Planner::systemPrompt.cend(),
                            [](QChar c) { return c.unicode() < 128; }));
    }

    void flattenIsPreOrder()
    {
        const std::vector<FolderNode> outline{node(u"A"_s, 2, {}, {node(u"A/x"_s, 0), node(u"A/y"_s, 1)}), node(u"B"_s, 0)};
        QStringList paths;
        for (const FolderNode &folder : Planner::flatten(outline))
            paths << folder.path;
        QCOMPARE(paths, QStringList({u"A"_s, u"A/x"_s, u"A/y"_s, u"B"_s}));
        QVERIFY(Planner::flatten({}).empty());
        QCOMPARE(Planner::flatten(outline).front().children.size(), size_t(2));
    }

    void userText_data()
    {
        QTest::addColumn<Planner::Input>("input");
        QTest::addColumn<QString>("expected");

        Planner::Input example = downloads();
        example.folders = {node(u"Finance"_s, 3, {u"a.pdf"_s, u"b.pdf"_s})};
        example.descriptions = {{u"Finance"_s, u"Statements and bills."_s}};
        example.plannedFolders = {{u"Travel"_s, QString()}};
        example.items = {entry(u"i1"_s, u"one.pdf"_s, u"<summary of the first item>"_s),
                         entry(u"i2"_s, u"two.pdf"_s, u"<summary of the second item>"_s)};
        QTest::newRow("example") << example
                                 << u"Watched folder: Downloads\n"
                                    "\n"
                                    "Existing folders:\n"
                                    "- Finance (3 items): Statements and bills. \u2014 e.g. a.pdf, b.pdf\n"
                                    "- Travel (being created in this run)\n"
                                    "\n"
                                    "New items to place:\n"
                                    "[i1] <summary of the first item>\n"
                                    "[i2] <summary of the second item>"_s;

        Planner::Input counts = downloads();
        counts.folders = {node(u"One"_s, 1, {}, {node(u"One/Sub"_s, 0)}), node(u"Many"_s, 8,
                          {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s})};
        counts.descriptions = {{u"One"_s, QString()}, {u"One/Sub"_s, u"   "_s}, {u"many"_s, u"Wrong case: not used."_s}};
        QTest::newRow("counts, notes, six of eight samples")
            << counts
            << u"Watched folder: Downloads\n"
               "\n"
               "Existing folders:\n"
               "- One (1 item)\n"
               "- One/Sub (0 items):    \n"
               "- Many (8 items) \u2014 e.g. 1, 2, 3, 4, 5, 6\n"
               "\n"
               "New items to place:"_s;

        Planner::Input empty = downloads();
        QTest::newRow("none yet") << empty
                                  << u"Watched folder: Downloads\n\nExisting folders:\n(none yet)\n\nNew items to place:"_s;

        Planner::Input plannedOnly = downloads();
        plannedOnly.plannedFolders = {{u"b"_s, u"Bees."_s}, {u"B"_s, QString()}, {u"a"_s, u"As."_s},
                                      {u"\U0001F600 Fun"_s, QString()}, {u"\uff21 Wide"_s, QString()}};
        QTest::newRow("planned folders in code-point order")
            << plannedOnly
            << u"Watched folder: Downloads\n"
               "\n"
               "Existing folders:\n"
               "- B (being created in this run)\n"
               "- a (being created in this run): As.\n"
               "- b (being created in this run): Bees.\n"
               "- \uff21 Wide (being created in this run)\n"
               "- \U0001F600 Fun (being created in this run)\n"
               "\n"
               "New items to place:"_s;

        Planner::Input items = downloads();
        items.folders = {node(u"Work"_s, 2)};
        items.items = {entry(u"i1"_s, u"empty summary.pdf"_s, QString()), entry(u"i2"_s, u"no summary.pdf"_s),
                       entry(u"i3"_s, u"x.pdf"_s, u"Kind: PDF\nName: x.pdf"_s)};
        QTest::newRow("items: empty summary, no summary, several lines")
            << items
            << u"Watched folder: Downloads\n"
               "\n"
               "Existing folders:\n"
               "- Work (2 items)\n"
               "\n"
               "New items to place:\n"
               "[i1] \n"
               "[i2] no summary.pdf\n"
               "[i3] Kind: PDF\nName: x.pdf"_s;
    }
    void userText()
    {
        QFETCH(Planner::Input, input);
        QFETCH(QString, expected);
        QCOMPARE(Planner::userText(input), expected);
    }
};

QTEST_GUILESS_MAIN(PlannerTest)
#include "tst_planner.moc"
