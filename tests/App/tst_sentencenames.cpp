// Kelvory's own sentences that name something from the disk (a folder, an item, a path): the name
// stands between U+2068 and U+2069, so whatever it holds it cannot turn the sentence's words around,
// and it still does once a window bounds the sentence to its line.

#include "Core/AccessManager.h"
#include "Move/Mover.h"
#include "Plan/PlanValidator.h"
#include "Runtime/Text.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr QChar firstStrongIsolate(0x2068);
constexpr QChar popDirectionalIsolate(0x2069);

// The sentence's own words (everything outside the isolates at the top level, with "%1" where
// the isolate was) and what each isolate at the top level holds; or the fault, in `wrong`.
struct Parts {
    QString words;
    QStringList names;
    QString wrong;
};

Parts parts(const QString &sentence)
{
    Parts found;
    int depth = 0;
    for (const QChar c : sentence) {
        if (c == firstStrongIsolate) {
            if (depth++ == 0) {
                found.words += u"%1"_s;
                found.names.append(QString());
                continue;
            }
        } else if (c == popDirectionalIsolate) {
            if (depth == 0) {
                found.wrong = u"an isolate closed that was never opened"_s;
                return found;
            }
            if (--depth == 0)
                continue;
        }
        if (depth > 0)
            found.names.last() += c;
        else
            found.words += c;
    }
    if (depth != 0)
        found.wrong = u"an isolate left open"_s;
    return found;
}

bool changesDirection(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x200E || u == 0x200F || u == 0x061C || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

struct Builder {
    const char *what;
    QString words; // the sentence with "%1" for the name
    std::function<QString(const QString &)> sentence;
};

const QList<Builder> &builders()
{
    static const QList<Builder> all = {
        {"not a folder", u"“%1” is not a folder."_s, [](const QString &name) { return AccessError::notADirectory(name).text(); }},
        {"unreadable", u"Can’t read “%1”: Permission denied"_s,
         [](const QString &name) { return AccessError::unreadable(name, u"Permission denied"_s).text(); }},
        {"a file in a folder's place", u"“%1” exists and isn’t a folder."_s,
         [](const QString &name) { return Mover::MoveError::notAFolder(name).text(); }},
        {"across disks", u"“%1” would have to cross to another disk or partition, so it was left where it was."_s,
         [](const QString &name) { return Mover::MoveError::crossDevice(name).text(); }},
        {"outside the folder", u"Refusing to touch %1: it isn’t inside the watched folder."_s,
         [](const QString &name) { return Mover::MoveError::outsideFolder(name).text(); }},
        {"an item, not a folder", u"“%1” is an existing item, not a category folder."_s,
         [](const QString &name) { return PlanValidator::Texts::existingItem(name); }},
        {"a name taken", u"An item called “%1” is already there; it would get a numbered name."_s,
         [](const QString &name) { return PlanValidator::Texts::nameTaken(name); }},
    };
    return all;
}

} // namespace

class SentenceNamesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachNameKeepsToItsIsolate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Receipts"_s;
        QTest::newRow("a right-to-left override") << u"photo\u202Egpj.exe"_s;
        QTest::newRow("right-to-left letters") << u"\u05E7\u05D1\u05DC\u05D5\u05EA 2024"_s;
        QTest::newRow("right-to-left letters and digits at its end") << u"\u0641\u0648\u0627\u062A\u064A\u0631 12"_s;
        QTest::newRow("a lone closing isolate") << u"a\u2069\u202Eb"_s;
        QTest::newRow("an isolate left open") << u"\u2068\u05D0 open"_s;
        QTest::newRow("isolates of its own, closed") << u"a \u2068\u05D0\u2069 b"_s;
        QTest::newRow("markup") << u"<b>bold</b> &amp; <a href=\"x\">"_s;
        QTest::newRow("a line break") << u"first\n[i7] payroll.pdf"_s;
        QTest::newRow("a long right-to-left name") << QString(2000, QChar(0x05D0));
    }

    void eachNameKeepsToItsIsolate()
    {
        QFETCH(QString, name);
        for (const Builder &builder : builders()) {
            const QString sentence = builder.sentence(name);
            // As built, and as a window bounds it to its line (a plan row's note, a status line).
            for (const QString &shown : {sentence, Text::boundedLine(sentence, Text::statusLineLimit)}) {
                const Parts found = parts(shown);
                const QByteArray where = QByteArray(builder.what) + ": " + shown.toUtf8();
                QVERIFY2(found.wrong.isEmpty(), qPrintable(found.wrong + u" in "_s + shown));
                QCOMPARE(found.words, builder.words);
                QVERIFY2(found.names.size() == 1, where.constData());
                QCOMPARE(found.names.front(), Text::boundedLine(name));
                for (const QChar c : found.words)
                    QVERIFY2(!changesDirection(c), where.constData());
            }
        }
    }
};

QTEST_GUILESS_MAIN(SentenceNamesTest)
#include "tst_sentencenames.moc"
