/*
 * Checks that KeySet answers as a plain set of texts would, however it holds its keys inside.
 * Small sets are filled through both ways of inserting and questioned with near misses, a large
 * one is compared with a QSet given the same keys, and copies are grown on either side. The tests
 * share only a constant volume text, so they can run in any order.
 */
#include "Persistence/KeySet.h"

#include <QTest>

namespace {

const QString volume = QStringLiteral("5f0c2a8e-3a41-4b7e-9d0b-2f6a1c9e7d11");

} // namespace

class KeySetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Keys of the usual form are held as numbers, every other text as itself: either way a key
    // reads back exactly, and a text that differs from it by a character is another key.
    void keysReadBackExactly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("usual") << volume + QStringLiteral(":2690052117894")
                               << QStringList{volume + QStringLiteral(":269005211789"), volume + QStringLiteral(":02690052117894"),
                                              volume.toUpper() + QStringLiteral(":2690052117894")};
        // Zero is a valid number, so neither "00" nor a missing number may be taken for it.
        QTest::newRow("identifier 0") << QStringLiteral("unknown-volume:0")
                                      << QStringList{QStringLiteral("unknown-volume:00"), QStringLiteral("unknown-volume:")};
        // This is 2^64 - 1; the second near miss is the same text without its last digit.
        QTest::newRow("largest identifier") << QStringLiteral("v:18446744073709551615")
                                            << QStringList{QStringLiteral("v:18446744073709551614"), QStringLiteral("v:1844674407370955161")};
        // This is 2^64, which wraps to 0 in 64 bits and would be clamped to the largest
        // identifier: the two near misses catch both.
        QTest::newRow("identifier past 64 bits") << QStringLiteral("v:18446744073709551616")
                                                 << QStringList{QStringLiteral("v:0"), QStringLiteral("v:18446744073709551615")};
        // Held as the number 7, this key would read back as "v:7".
        QTest::newRow("leading zero") << QStringLiteral("v:007") << QStringList{QStringLiteral("v:7"), QStringLiteral("v:07")};
        QTest::newRow("no colon") << QStringLiteral("plain text") << QStringList{QStringLiteral("plain tex")};
        QTest::newRow("colon in the volume") << QStringLiteral("a:b:12") << QStringList{QStringLiteral("b:12"), QStringLiteral("a:12")};
        // A number parser that accepts a sign would turn this into 12.
        QTest::newRow("sign") << QStringLiteral("v:+12") << QStringList{QStringLiteral("v:12")};
        QTest::newRow("empty volume") << QStringLiteral(":12") << QStringList{QStringLiteral("12")};
        QTest::newRow("not ASCII") << QStringLiteral("vøl:5") << QStringList{QStringLiteral("vol:5")};
        QTest::newRow("empty") << QString() << QStringList{QStringLiteral(":")};
    }
    void keysReadBackExactly()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, others);
        KeySet fromText;
        fromText.insert(key);
        KeySet fromBytes;
        // The size passed on counts bytes, not characters: "vøl:5" has 5 characters but 6 bytes.
        const QByteArray utf8 = key.toUtf8();
        fromBytes.insertUtf8(utf8.constData(), utf8.size());
        for (const KeySet *keys : {&fromText, &fromBytes}) {
            QVERIFY(keys->contains(key));
            QCOMPARE(keys->size(), 1);
            QCOMPARE(keys->toSet(), QSet<QString>{key});
            for (const QString &other : others)
                QVERIFY2(!keys->contains(other), qPrintable(other));
        }
        // Both ways of inserting must choose the same form for a key, or equal sets would compare
        // as different.
        QCOMPARE(fromText, fromBytes);
    }

    // Many keys over several volumes, inserted twice, against the same keys in a QSet.
    void aLargeSetAgreesWithQSet()
    {
        KeySet keys;
        // Far fewer than the keys that follow, so the set must also grow past what was reserved.
        keys.reserve(100);
        QSet<QString> expected;
        const QStringList volumes{volume, QStringLiteral("unknown-volume"), QStringLiteral("a:b"), QStringLiteral("w")};
        for (int round = 0; round < 2; ++round) {
            for (std::uint64_t i = 0; i < 20'000; ++i) {
                // The product wraps modulo 2^64. Every third identifier keeps all 64 bits, the
                // others at most 44, so long and short numbers mix in each volume.
                const std::uint64_t fileID = (i * 0x9E3779B97F4A7C15ull) >> (i % 3 == 0 ? 0 : 20);
                const QString key = volumes[int(i % 4)] + QLatin1Char(':') + QString::number(fileID);
                keys.insert(key);
                expected.insert(key);
            }
            // The leading zero makes this a key held as text, among thousands held as numbers.
            keys.insert(QStringLiteral("odd:01"));
            expected.insert(QStringLiteral("odd:01"));
        }
        // A key held twice would vanish in toSet(), so the count is compared as well.
        QCOMPARE(keys.size(), expected.size());
        QCOMPARE(keys.toSet(), expected);
        // Keys next to the inserted ones, in the same and in other volumes, agree too.
        for (std::uint64_t i = 0; i < 20'000; ++i) {
            const std::uint64_t fileID = ((i * 0x9E3779B97F4A7C15ull) >> (i % 3 == 0 ? 0 : 20)) + 1;
            for (const QString &other : {volumes[int(i % 4)], volumes[int((i + 1) % 4)], QStringLiteral("x")}) {
                const QString key = other + QLatin1Char(':') + QString::number(fileID);
                // A neighbour may happen to be an inserted key, so the QSet decides the answer
                // rather than a fixed false.
                QCOMPARE(keys.contains(key), expected.contains(key));
            }
        }
    }

    // A copy handed out keeps what it held while the original grows, and the other way round.
    void copiesAreIndependent()
    {
        KeySet original;
        original.insert(QStringLiteral("v:1"));
        const KeySet copy = original;
        original.insert(QStringLiteral("v:2"));
        original.insert(QStringLiteral("odd"));
        QCOMPARE(copy.toSet(), QSet<QString>{QStringLiteral("v:1")});
        QCOMPARE(original.size(), 3);
        // Now the copy's side grows, with a volume that the copy has not seen.
        KeySet grown = copy;
        grown.insert(QStringLiteral("w:3"));
        QCOMPARE(copy.size(), 1);
        QVERIFY(!(grown == copy));
        QVERIFY(KeySet().isEmpty());
        QCOMPARE(KeySet(), KeySet());
    }
};

QTEST_GUILESS_MAIN(KeySetTest)
#include "tst_keyset.moc"
