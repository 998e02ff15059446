/*
 * Fixes the rules by which NamePattern::matches() compares a file name with a list of wildcard
 * patterns. The rows of matches_data() hold a name, the patterns and the expected answer, and
 * matches() runs once for each. A new rule or edge case needs one more row and no other code.
 */
#include "Core/NamePattern.h"

#include <QTest>

class NamePatternTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("expected");
        // The empty pattern in the middle must be passed over: "invoice-2024.pdf" matches only if
        // the search goes on to the third.
        const QStringList user{QStringLiteral(" *.dmg "), QString(), QStringLiteral("Invoice*")};
        QTest::newRow("case and surrounding blanks ignored") << "Setup.DMG" << user << true;
        QTest::newRow("prefix pattern") << "invoice-2024.pdf" << user << true;
        QTest::newRow("prefix pattern needs the start") << "My Invoice.pdf" << user << false;
        // An empty wildcard would fit an empty name, so this answer needs empty patterns to be
        // left out on purpose.
        QTest::newRow("empty pattern matches nothing") << "" << QStringList{QString()} << false;
        QTest::newRow("blank pattern matches nothing") << " " << QStringList{QStringLiteral(" \t")} << false;
        QTest::newRow("no patterns") << "a.txt" << QStringList() << false;
        // Unlike in a shell, a star takes a leading dot, and in the next row a slash.
        QTest::newRow("star matches a hidden name") << ".DS_Store" << QStringList{QStringLiteral("*")} << true;
        QTest::newRow("star matches a slash") << "a/b" << QStringList{QStringLiteral("a*b")} << true;
        // The é is two bytes in UTF-8 but must count as one character.
        QTest::newRow("question mark is one character") << "é.txt" << QStringList{QStringLiteral("?.txt")} << true;
        QTest::newRow("question mark is not two") << "ab.txt" << QStringList{QStringLiteral("?.txt")} << false;
        QTest::newRow("bracket range") << "report7.pdf" << QStringList{QStringLiteral("report[0-9].pdf")} << true;
        QTest::newRow("negated bracket") << "report7.pdf" << QStringList{QStringLiteral("report[!0-9].pdf")} << false;
        QTest::newRow("escaped star is literal") << "a*b" << QStringList{QStringLiteral("a\\*b")} << true;
        QTest::newRow("escaped star needs a star") << "axb" << QStringList{QStringLiteral("a\\*b")} << false;
        QTest::newRow("Unicode lower-casing") << "ÜBER.TXT" << QStringList{QStringLiteral("über*")} << true;
        QTest::newRow("name is not trimmed") << " a.txt" << QStringList{QStringLiteral("a.txt")} << false;
        // Trimming takes spaces and tabs, as the rows above show, but not a line break.
        QTest::newRow("line break in pattern is kept") << "a.txt" << QStringList{QStringLiteral("a.txt\n")} << false;
        QTest::newRow("later pattern matches") << "b.zip" << QStringList{QStringLiteral("*.dmg"), QStringLiteral("*.zip")} << true;
    }
    void matches()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, patterns);
        QFETCH(bool, expected);
        QCOMPARE(NamePattern::matches(name, patterns), expected);
    }
};

QTEST_GUILESS_MAIN(NamePatternTest)
#include "tst_namepattern.moc"
