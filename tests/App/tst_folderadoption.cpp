// Which folders journalled as made by a killed run are taken for Kelvory's at the next start.

#include "App/FolderAdoption.h"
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
