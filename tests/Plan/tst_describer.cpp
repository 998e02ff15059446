#include "Plan/FolderDescriber.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Folder = FolderDescriber::Folder;
using Sample = FolderDescriber::Folder::Sample;

class DescriberTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void systemPromptIsExact()
    {
        QCOMPARE(FolderDescriber::systemPrompt.toUtf8().size(), 801);
        QVERIFY(FolderDescriber::systemPrompt.startsWith(u"You describe the folders in a user's folder"_s));
        QVERIFY(FolderDescriber::systemPrompt.endsWith(u"with every folder_id exactly once."_s));
        QCOMPARE(FolderDescriber::systemPrompt.count(u"\n\n"_s), 2);
        QVERIFY(FolderDescriber::systemPrompt.contains(
            u"(e.g. \"Job descriptions, staff reviews and other HR documents for the retreat centre's employees.\")"_s));
    }

    void content()
    {
        const QString long150 = QString(148, u'a') + u"\nb"_s;
        const QString exactly100 = QString(100, u'c');
        const QString breakInside = QString(50, u'd') + u"\n"_s + QString(80, u'e');
        const std::vector<Folder> folders{
            {u"d1"_s, u"Finance"_s, 1, {Sample{u"tax.pdf"_s, false, u"  Tax return 2025.\n"_s}}},
            {u"d2"_s, u"Finance/Old"_s, 0, {}},
            {u"d3"_s, u"Projects"_s, 4,
             {Sample{u"Site"_s, true, std::nullopt}, Sample{u"blank.txt"_s, false, u" \n "_s},
              Sample{u"long.txt"_s, false, long150}, Sample{u"exact.txt"_s, false, exactly100},
              Sample{u"lines.txt"_s, false, breakInside}}},
        };
        const QString expected = u"Watched folder: Downloads\n"
                                 "\n"
                                 "Folders to describe:\n"
                                 "\n"
                                 "[d1] Finance (1 item)\n"
                                 "  - tax.pdf: Tax return 2025.\n"
                                 "\n"
                                 "[d2] Finance/Old (0 items)\n"
                                 "  (empty)\n"
                                 "\n"
                                 "[d3] Projects (4 items)\n"
                                 "  - Site/\n"
                                 "  - blank.txt\n"
                                 "  - long.txt: "_s + QString(100, u'a') + u"\u2026\n"_s
                                 + u"  - exact.txt: "_s + exactly100 + u"\n"_s
                                 + u"  - lines.txt: "_s + QString(50, u'd') + u' ' + QString(49, u'e') + u"\u2026"_s;
        QCOMPARE(FolderDescriber::content(folders, u"Downloads"_s), expected);
    }

    void contentWithoutFolders()
    {
        QCOMPARE(FolderDescriber::content({}, u"Desk"_s), u"Watched folder: Desk\n\nFolders to describe:"_s);
    }
};

QTEST_GUILESS_MAIN(DescriberTest)
#include "tst_describer.moc"
