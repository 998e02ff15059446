/*
 * Logs awkward text through Logger and compares the lines that reach a sink. init() installs a
 * sink that appends each message to m_lines, the tests log and then read m_lines, and cleanup()
 * takes the sink away. The checks cover escaping, the caps on one field and on a whole line, and
 * the summary that ends a long list.
 */
#include "Runtime/Log.h"

#include <QTest>

#include <vector>

// What a model or a folder hands over ends up in log lines: it must not forge, cut or bloat them.
class LogTest : public QObject
{
    Q_OBJECT
private:
    std::vector<QString> m_lines;

private Q_SLOTS:
    void init()
    {
        m_lines.clear();
        Logger::setSink([this](bool, const QString &, const QString &message) { m_lines.push_back(message); });
    }
    // The sink captures this, so it must not stay installed after the test.
    void cleanup() { Logger::setSink({}); }

    void controlCharactersAreEscaped_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");
        QTest::newRow("newline forging a line")
            << QStringLiteral("Invoice\nkelvory: Applied: 0 moves") << QStringLiteral("Reason: Invoice\\nkelvory: Applied: 0 moves");
        QTest::newRow("NUL") << QString(QStringLiteral("before") + QChar(0) + QStringLiteral("after"))
                             << QStringLiteral("Reason: before\\u0000after");
        QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << QStringLiteral("Reason: a\\rb\\tc");
        // Only the escape character itself is rewritten; the "[31m" after it is ordinary text and
        // stays.
        QTest::newRow("escape and C1") << QStringLiteral("\x1b[31mred\u0085") << QStringLiteral("Reason: \\u001b[31mred\\u0085");
        QTest::newRow("line separator") << QStringLiteral("one\u2028two") << QStringLiteral("Reason: one\\u2028two");
        QTest::newRow("ordinary text stays") << QStringLiteral("Reçu “2024” — ok") << QStringLiteral("Reason: Reçu “2024” — ok");
    }
    void controlCharactersAreEscaped()
    {
        QFETCH(QString, reason);
        QFETCH(QString, logged);
        const Logger log(QStringLiteral("Test"));
        // Escaped whether the caller passed the text as a field or not.
        log.info(QStringLiteral("Reason: ") + reason);
        log.info(QStringLiteral("Reason: ") + Logger::field(reason));
        // Both lines must be equal: the backslashes that field() put in are not escaped a second
        // time by info().
        QCOMPARE(m_lines, (std::vector<QString>{logged, logged}));
    }

    void longTextIsCapped()
    {
        const Logger log(QStringLiteral("Test"));
        const QString huge(1'000'000, QLatin1Char('x'));
        log.info(QStringLiteral("Reason: ") + Logger::field(huge));
        log.info(QStringLiteral("Reason: ") + huge);
        QCOMPARE(m_lines.size(), size_t(2));
        // 1,000,000 characters less the 999,700 reported leaves 300, so this literal also pins
        // fieldLimit.
        QCOMPARE(m_lines[0], QStringLiteral("Reason: ") + QString(Logger::fieldLimit, QLatin1Char('x'))
                                 + QStringLiteral("… (999700 more characters)"));
        QVERIFY(m_lines[1].size() < Logger::lineLimit + 40);
        // The cap counts the whole message: "Reason: " adds 8, and 1,000,008 less 998,008 leaves
        // 2,000 kept. The note itself is 26 characters, within the 40 allowed above.
        QVERIFY(m_lines[1].endsWith(QStringLiteral("… (998008 more characters)")));
        // A cap never splits a character outside the basic plane.
        const QString emoji = QString(Logger::fieldLimit - 1, QLatin1Char('y')) + QStringLiteral("😀😀");
        // After fieldLimit - 1 letters the cap falls between the two halves of the first emoji, so
        // its high half, 0xD83D, must go too.
        QVERIFY(!Logger::field(emoji).contains(QChar(0xD83D)));
    }

    void longListsAreSummarised()
    {
        const Logger log(QStringLiteral("Test"));
        std::vector<QString> ids;
        for (int i = 0; i < 10'000; ++i)
            ids.push_back(QStringLiteral("id%1").arg(i));
        const auto lineOf = [](const QString &id) { return QStringLiteral("  rejected ") + id; };
        log.infoEach(ids, lineOf, QStringLiteral("rejected"));
        QCOMPARE(m_lines.size(), size_t(Logger::listLimit + 1));
        QCOMPARE(m_lines.front(), QStringLiteral("  rejected id0"));
        // 10,000 ids less the 20 listed leaves 9,980; the summary is the one line beyond
        // listLimit.
        QCOMPARE(m_lines.back(), QStringLiteral("  … and 9,980 more rejected"));

        m_lines.clear();
        // A list of exactly listLimit entries is written in full, with no summary line.
        log.infoEach(std::vector<QString>(ids.begin(), ids.begin() + Logger::listLimit), lineOf, QStringLiteral("rejected"));
        QCOMPARE(m_lines.size(), size_t(Logger::listLimit));
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
