/*
 * Checks how SettleCheck::verdict() decides whether a scanned item may be handled now, must wait
 * or is ignored. A table of rows in verdict_data() feeds verdict(), which turns each row into an
 * item, a set of sibling names, an optional earlier size and a fixed clock, then compares the kind
 * and the reason. Rows that meet two conditions at once pin down which one wins. A second test
 * passes distantFuture() as the clock and expects the age of the item to stop mattering.
 */
#include "Watch/SettleCheck.h"

#include <QTest>

using Kind = SettleCheck::Verdict::Kind;

namespace {

// Passed to verdict() as the current time, so ages are exact to the millisecond and the rows don't
// depend on when the test runs.
const QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
// Stands for a missing value in the ageMs and previousSize columns, so a row can't use an age of
// exactly -1 ms; the row with a future date uses -60000.
constexpr qint64 none = -1;

// Builds an item from its name alone if need be: unlocked, undated and 100 bytes long unless told
// otherwise.
ScannedItem item(const QString &name, bool locked = false, std::optional<QDateTime> modified = std::nullopt,
                 std::int64_t size = 100)
{
    ScannedItem entry;
    entry.url = QStringLiteral("/home/user/Downloads/") + name;
    entry.name = name;
    entry.isLocked = locked;
    entry.modified = modified;
    entry.size = size;
    return entry;
}

} // namespace

class SettleCheckTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before verdict() and runs that once per row. Values must follow the
    // column order and match the column types exactly, hence the LL suffix on numbers meant for
    // qint64.
    void verdict_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("siblings");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<qint64>("ageMs"); // none: no modification date
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("previousSize"); // none: first sight
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");

        // Kinds travel as int, which Qt Test can store and print without registering the enum as a
        // metatype.
        const int ready = int(Kind::Ready), ignore = int(Kind::Ignore), wait = int(Kind::Wait);
        const QString downloading = QStringLiteral("download in progress");
        const QStringList alone;

        QTest::newRow("hidden") << QStringLiteral(".profile") << alone << false << none << 1LL << none << ignore << QString();
        // Both hidden and a partial download: Ignore must win over Wait.
        QTest::newRow("hidden partial") << QStringLiteral(".x.crdownload") << alone << false << none << 1LL << none << ignore << QString();
        QTest::newRow(".DS_Store") << QStringLiteral(".DS_Store") << alone << false << none << 1LL << none << ignore << QString();
        QTest::newRow("desktop.ini") << QStringLiteral("desktop.ini") << alone << false << none << 1LL << none << ignore << QString();
        QTest::newRow("Thumbs.db") << QStringLiteral("Thumbs.db") << alone << false << none << 1LL << none << ignore << QString();
        // The name ends in a real carriage return; only the row's label spells it out.
        QTest::newRow("Icon\\r") << QStringLiteral("Icon\r") << alone << false << none << 1LL << none << ignore << QString();
        // System file names match by exact case, so this one is an ordinary file.
        QTest::newRow("desktop.INI is no system file") << QStringLiteral("desktop.INI") << alone << false << none << 1LL << none << ready << QString();
        QTest::newRow("Icon without CR") << QStringLiteral("Icon") << alone << false << none << 1LL << none << ready << QString();

        QTest::newRow("crdownload") << QStringLiteral("movie.mp4.crdownload") << alone << false << none << 1LL << none << wait << downloading;
        // The item's own suffix matches in any case, unlike a sibling's below.
        QTest::newRow("capital PART") << QStringLiteral("disk.iso.PART") << alone << false << none << 1LL << none << wait << downloading;
        QTest::newRow("mixed Download") << QStringLiteral("a.Download") << alone << false << none << 1LL << none << wait << downloading;
        QTest::newRow("tmp") << QStringLiteral("x.tmp") << alone << false << none << 1LL << none << wait << downloading;
        QTest::newRow("opdownload") << QStringLiteral("x.opdownload") << alone << false << none << 1LL << none << wait << downloading;
        QTest::newRow("partial") << QStringLiteral("x.partial") << alone << false << none << 1LL << none << wait << downloading;
        // Without a dot and a stem before it, the word is just a name.
        QTest::newRow("partial as whole name") << QStringLiteral("part") << alone << false << none << 1LL << none << ready << QString();

        // The set also holds the item's own name, which must not count as a partial sibling; the
        // second entry causes the wait.
        QTest::newRow("sibling crdownload") << QStringLiteral("report.pdf") << QStringList{QStringLiteral("report.pdf"), QStringLiteral("report.pdf.crdownload")}
                                            << false << none << 1LL << none << wait << downloading;
        QTest::newRow("sibling download") << QStringLiteral("report.pdf") << QStringList{QStringLiteral("report.pdf.download")}
                                          << false << none << 1LL << none << wait << downloading;
        // A sibling is matched by exact case, so this one doesn't hold the item back.
        QTest::newRow("sibling capital DOWNLOAD") << QStringLiteral("report.pdf") << QStringList{QStringLiteral("report.pdf.DOWNLOAD")}
                                                  << false << none << 1LL << none << ready << QString();
        QTest::newRow("sibling of another item") << QStringLiteral("report.pdf") << QStringList{QStringLiteral("other.pdf.part")}
                                                 << false << none << 1LL << none << ready << QString();

        QTest::newRow("locked") << QStringLiteral("contract.pdf") << alone << true << none << 1LL << none << wait << QStringLiteral("locked");
        // With two reasons to wait, the download is reported before the lock, and in the next row
        // the lock before the fresh date.
        QTest::newRow("locked partial") << QStringLiteral("contract.pdf.part") << alone << true << none << 1LL << none << wait << downloading;
        QTest::newRow("locked and fresh") << QStringLiteral("contract.pdf") << alone << true << 0LL << 1LL << none << wait << QStringLiteral("locked");

        // The age limit is 3000 ms and inclusive: 2999 still waits, 3000 is ready.
        QTest::newRow("2.9 s old") << QStringLiteral("a.txt") << alone << false << 2900LL << 1LL << none << wait << QStringLiteral("still being written");
        QTest::newRow("2.999 s old") << QStringLiteral("a.txt") << alone << false << 2999LL << 1LL << none << wait << QStringLiteral("still being written");
        QTest::newRow("3.0 s old") << QStringLiteral("a.txt") << alone << false << 3000LL << 1LL << none << ready << QString();
        // A negative age puts the modification at 12:01:00, a minute after the clock; it counts as
        // fresh.
        QTest::newRow("from the future") << QStringLiteral("a.txt") << alone << false << -60000LL << 1LL << none << wait << QStringLiteral("still being written");
        // Grown from 1 to 5 bytes as well, yet the age gives the reason.
        QTest::newRow("fresh and growing") << QStringLiteral("a.txt") << alone << false << 1000LL << 5LL << 1LL << wait << QStringLiteral("still being written");
        QTest::newRow("no date, first sight") << QStringLiteral("a.txt") << alone << false << none << 1LL << none << ready << QString();

        // At 10 s old these rows pass the age limit, so only the size comparison decides. Any
        // difference waits, and a smaller size gives the same reason as a larger one.
        QTest::newRow("same size") << QStringLiteral("a.txt") << alone << false << 10000LL << 500LL << 500LL << ready << QString();
        QTest::newRow("grew") << QStringLiteral("a.txt") << alone << false << 10000LL << 501LL << 500LL << wait << QStringLiteral("still growing");
        QTest::newRow("shrank") << QStringLiteral("a.txt") << alone << false << 10000LL << 499LL << 500LL << wait << QStringLiteral("still growing");
    }
    void verdict()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, siblings);
        QFETCH(bool, locked);
        QFETCH(qint64, ageMs);
        QFETCH(qint64, size);
        QFETCH(qint64, previousSize);
        QFETCH(int, kind);
        QFETCH(QString, reason);

        // The age is subtracted from the clock: 2900 becomes 11:59:57.100 and -60000 becomes
        // 12:01:00.
        const std::optional<QDateTime> modified = ageMs == none ? std::nullopt : std::optional(now.addMSecs(-ageMs));
        const std::optional<std::int64_t> previous = previousSize == none ? std::nullopt : std::optional<std::int64_t>(previousSize);
        const SettleCheck::Verdict verdict = SettleCheck::verdict(item(name, locked, modified, size),
                                                                  QSet<QString>(siblings.begin(), siblings.end()), previous, now);
        QCOMPARE(int(verdict.kind), kind);
        QCOMPARE(verdict.reason, reason);
    }

    // With this clock an item written this instant and one from the year 1 must get the same
    // verdicts, while lock and partial name still make it wait. No earlier size is passed, so the
    // size comparison plays no part.
    void distantFutureLeavesOnlyNameAndLockTests()
    {
        const QDateTime future = SettleCheck::distantFuture();
        QVERIFY(future.isValid());
        QVERIFY(future > QDateTime::currentDateTimeUtc().addYears(1000));
        // Taken from the real clock, not the fixed one above, as distantFuture() is measured
        // against the real present.
        const QDateTime justWritten = QDateTime::currentDateTimeUtc();
        const QDateTime ancient = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        for (const QDateTime &modified : {justWritten, ancient}) {
            QCOMPARE(SettleCheck::verdict(item(QStringLiteral("a.txt"), false, modified), {}, std::nullopt, future),
                     SettleCheck::Verdict::ready());
            QCOMPARE(SettleCheck::verdict(item(QStringLiteral("a.txt"), true, modified), {}, std::nullopt, future),
                     SettleCheck::Verdict::wait(QStringLiteral("locked")));
            QCOMPARE(SettleCheck::verdict(item(QStringLiteral("a.crdownload"), false, modified), {}, std::nullopt, future),
                     SettleCheck::Verdict::wait(QStringLiteral("download in progress")));
        }
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SettleCheckTest)
#include "tst_settlecheck.moc"
