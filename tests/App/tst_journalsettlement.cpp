// The moves a killed apply wrote ahead, judged by what the disk shows: made where written, made
// under another name in their destination, not made, or not known either way.

#include "App/JournalSettlement.h"
#include "Platform/FileSystem.h"
#include "BirthTimes.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QTest>

#include <array>

namespace {

EntrySnapshot entry(const QString &key, const QString &from, const QString &to)
{
    return EntrySnapshot{QUuid::createUuid(), QUuid(), 0,
                         JournalChange{JournalChange::Kind::Move, key, Path::lastComponent(from), from, to, QStringLiteral("Filed.")},
                         QDateTime::currentDateTimeUtc(), std::nullopt};
}

} // namespace

class JournalSettlementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One move per row: where its item is after the kill (and the person), and what the journal
    // must make of it.
    void movesAreJudgedByWhereTheirItemIs_data()
    {
        QTest::addColumn<QString>("to");      // the entry's destination, relative
        QTest::addColumn<QString>("now");     // where the item is, relative; empty: gone
        QTest::addColumn<QString>("verdict"); // kept, made (at `now`), withdrawn
        // Written by an earlier version under the item's inode number alone, on a file system that
        // keeps generations but no birth times: the same item, whose key now folds its generation in.
        QTest::addColumn<bool>("inodeKey");
        const QList<std::array<const char *, 4>> rows{
            {"made as written", "Docs/a.txt", "Docs/a.txt", "kept"},
            {"never made", "Docs/a.txt", "a.txt", "withdrawn"},
            {"made under a numbered name", "Docs/a.txt", "Docs/a 2.txt", "made"},
            {"made, renamed by the person since", "Docs/a.txt", "Docs/mine.txt", "made"},
            {"not made, renamed by the person since", "Docs/a.txt", "renamed a.txt", "withdrawn"},
            {"gone: made or not, unknown", "Docs/a.txt", "", "kept"},
            {"moved on by the person", "Docs/a.txt", "Other/a.txt", "kept"},
            {"in place at the top", "a.txt", "a.txt", "kept"},
            {"not made into a folder never made, renamed since", "New/a.txt", "renamed a.txt", "withdrawn"},
            {"a destination outside the folder", "../a.txt", "a.txt", "withdrawn"},
            {"a destination through a link", "Link/a.txt", "Link/a.txt", "withdrawn"},
        };
        for (const auto &[name, to, now, verdict] : rows) {
            for (const bool inodeKey : {false, true}) {
                QTest::addRow("%s%s", name, inodeKey ? ", written under the inode number" : "")
                    << QString::fromUtf8(to) << QString::fromUtf8(now) << QString::fromUtf8(verdict) << inodeKey;
            }
        }
    }

    void movesAreJudgedByWhereTheirItemIs()
    {
        QFETCH(QString, to);
        QFETCH(QString, now);
        QFETCH(QString, verdict);
        QFETCH(bool, inodeKey);
        const TestSupport::BirthTimes hidden(inodeKey, TestSupport::BirthTimes::Generations::Read);
        TestSupport::Folder outside;
        TestSupport::Folder watched;
        watched.write(QStringLiteral("a.txt"), "a");
        watched.write(QStringLiteral("Docs/other.txt"), "other");
        watched.write(QStringLiteral("Other/keep.txt"), "keep");
        QVERIFY(QFile::link(outside.path(), watched.file(QStringLiteral("Link"))));
        const ScannedItem item = *FolderScanner::item(watched.file(QStringLiteral("a.txt")));
        if (inodeKey && item.identityBasis != IdentityBasis::Generation)
            QSKIP("this file system keeps no generation numbers");
        const QString key = inodeKey ? item.inodeKey() : item.key();
        if (now.isEmpty())
            QVERIFY(QFile::remove(watched.file(QStringLiteral("a.txt"))));
        else if (now != QLatin1String("a.txt"))
            FileSystem::move(watched.file(QStringLiteral("a.txt")), watched.file(now));
        const EntrySnapshot written = entry(key, watched.file(QStringLiteral("a.txt")),
                                            Path::join(watched.path(), to));

        const JournalSettlement::Verdicts verdicts = JournalSettlement::judge({written}, watched.path());
        JournalSettlement::Verdicts expected;
        if (verdict == QLatin1String("kept"))
            expected.kept = 1;
        else if (verdict == QLatin1String("withdrawn"))
            expected.withdrawn.push_back(written.entryID);
        else {
            EntrySnapshot made = written;
            made.change.destinationPath = watched.file(now);
            expected.made.push_back(made);
        }
        QCOMPARE(verdicts, expected);
    }
};

QTEST_GUILESS_MAIN(JournalSettlementTest)
#include "tst_journalsettlement.moc"
