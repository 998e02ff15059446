// Which folders journalled as made by a killed run are taken for Kelvory's at the next start.

#include "App/FolderAdoption.h"
#include "BirthTimes.h"
#include "Platform/FileSystem.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QTest>

using FolderAdoption::Candidate;
using FolderAdoption::Verdict;

namespace {

QString keyOf(const QString &path)
{
    const std::optional<ScannedItem> item = FolderScanner::item(path);
    return item ? item->key() : QString();
}

} // namespace

class FolderAdoptionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TestSupport::Folder probe;
        if (!FileSystem::status(probe.path()).birthTimeNs)
            QSKIP("the rows with a journalled key need a file system that keeps birth times");
    }

    // One folder per row, as the person left it; the journal says the run made "Made".
    void onlyAFolderNothingContradictsIsTaken_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QString>("adoptedAt"); // "" when not taken
        QTest::newRow("keyed, where it was made") << "as made" << true << "Made";
        QTest::newRow("keyed, renamed by the person") << "renamed" << true << "Mine";
        QTest::newRow("keyed, moved deeper by the person") << "moved deeper" << true << "Deep/er/Made";
        QTest::newRow("keyed, moved deeper than the search looks") << "moved too deep" << true << "";
        QTest::newRow("keyed, made again under the name") << "made again" << true << "";
        QTest::newRow("keyed, gone") << "gone" << true << "";
        QTest::newRow("no key, holding only the run's items") << "holding the run's" << false << "Made";
        QTest::newRow("no key, holding an item of the person's too") << "holding the person's" << false << "";
        QTest::newRow("no key, empty") << "as made" << false << "";
        QTest::newRow("no key, a file in its place") << "file" << false << "";
        QTest::newRow("no key, made again under the name") << "made again" << false << "";
    }

    void onlyAFolderNothingContradictsIsTaken()
    {
        QFETCH(QString, state);
        QFETCH(bool, keyed);
        QFETCH(QString, adoptedAt);
        TestSupport::Folder folder;
        const QString made = folder.makeFolder("Made");
        const QString key = keyOf(made);
        const QString filed = folder.write("Made/filed.txt", "moved in by the run");
        const QSet<QString> filedInto{keyOf(filed)};
        if (state == "as made" || state == "gone" || state == "made again" || state == "file")
            FileSystem::remove(filed);
        if (state == "renamed") {
            FileSystem::move(made, folder.file("Mine"));
        } else if (state == "moved deeper") {
            folder.makeFolder("Deep/er");
            FileSystem::move(made, folder.file("Deep/er/Made"));
        } else if (state == "moved too deep") {
            QString chain;
            for (int level = 0; level < FolderAdoption::searchDepth; ++level)
                chain += QStringLiteral("d/");
            folder.makeFolder(chain.chopped(1));
            FileSystem::move(made, folder.file(chain + "Made"));
        } else if (state == "made again") {
            for (int i = 0; i < 5; ++i) {
                FileSystem::removeFolder(made);
                FileSystem::makeDirectory(made);
            }
        } else if (state == "gone") {
            FileSystem::removeFolder(made);
        } else if (state == "file") {
            FileSystem::removeFolder(made);
            folder.write("Made", "a file");
        } else if (state == "holding the person's") {
            folder.write("Made/mine.txt", "the person's");
        }

        const QUuid entry = QUuid::createUuid();
        const std::vector<Verdict> verdicts =
            FolderAdoption::judge({Candidate{entry, keyed ? key : QString(), made, filedInto}}, folder.path());
        QCOMPARE(verdicts.size(), std::size_t(1));
        const Verdict &verdict = verdicts.front();
        QCOMPARE(verdict.entryID, entry);
        QCOMPARE(verdict.adopted, !adoptedAt.isEmpty());
        if (!adoptedAt.isEmpty()) {
            QCOMPARE(verdict.path, folder.file(adoptedAt));
            QCOMPARE(verdict.key, keyOf(folder.file(adoptedAt)));
        }
    }

    // Without birth times the journalled key is the inode number alone, which a folder made again
    // on the same inode shares: the identity rule takes the folder under the key for the run's,
    // whatever it holds, so that Kelvory's own new folder is never read as a new item (before, an
    // empty one was disowned and then filed away). A folder made again on its inode with no look
    // at the folder between cannot be told from it (the rule's one blind spot), and is taken too;
    // an undo removes it only when it has emptied it itself.
    void withoutBirthTimesTheIdentityRuleTellsTheRunsFolder_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("taken");
        QTest::newRow("holding only the run's items") << "holding the run's" << true;
        QTest::newRow("holding an item of the person's too") << "holding the person's" << true;
        QTest::newRow("emptied") << "empty" << true;
        QTest::newRow("made again on its inode") << "made again" << true;
    }
    void withoutBirthTimesTheIdentityRuleTellsTheRunsFolder()
    {
        QFETCH(QString, state);
        QFETCH(bool, taken);
        const TestSupport::BirthTimes hidden(true);
        TestSupport::Folder folder;
        const QString made = folder.makeFolder("Made");
        const QString key = keyOf(made);
        const QString filed = folder.write("Made/filed.txt", "moved in by the run");
        const QSet<QString> filedInto{keyOf(filed)};
        if (state == "holding the person's")
            folder.write("Made/mine.txt", "the person's");
        if (state != "holding the run's" && state != "holding the person's")
            QVERIFY(QFile::rename(filed, folder.file("filed.txt")));
        if (state == "made again" && !TestSupport::remakeOnItsInode(made))
            QSKIP("this file system does not hand a freed inode number out again");
        QCOMPARE(keyOf(made), key);

        const std::vector<Verdict> verdicts =
            FolderAdoption::judge({Candidate{QUuid::createUuid(), key, made, filedInto}}, folder.path());
        QCOMPARE(verdicts.front().adopted, taken);
    }

    // The journal is stored data: a path outside the folder or through a link is never taken.
    void journalledPathsOutsideAreNeverTaken()
    {
        TestSupport::Folder outside;
        TestSupport::Folder folder;
        const QString elsewhere = outside.makeFolder("Elsewhere");
        const QString filed = outside.write("Elsewhere/filed.txt", "x");
        QVERIFY(QFile::link(outside.path(), folder.file("link")));
        const QSet<QString> filedInto{keyOf(filed)};
        const std::vector<Candidate> candidates{
            {QUuid::createUuid(), keyOf(elsewhere), elsewhere, filedInto},
            {QUuid::createUuid(), QString(), elsewhere, filedInto},
            {QUuid::createUuid(), QString(), folder.file("link/Elsewhere"), filedInto},
            {QUuid::createUuid(), QString(), folder.file("../Elsewhere"), filedInto},
        };
        for (const Verdict &verdict : FolderAdoption::judge(candidates, folder.path()))
            QVERIFY(!verdict.adopted);
    }
};

QTEST_GUILESS_MAIN(FolderAdoptionTest)
#include "tst_folderadoption.moc"
