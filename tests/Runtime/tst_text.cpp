/*
 * Checks the Text helpers that measure, cut, clean, sort and split strings, mostly from tables: a
 * _data slot fills rows and the slot of the same name runs once for each. Lengths and limits are
 * in characters as a reader sees them, not in UTF-16 units, and an ellipsis counts towards the
 * limit. Text::length is checked against fixed numbers and then serves as the ruler for the
 * cutting functions. In two tables a null expected string means that only the ending and the
 * bounds are checked.
 */
#include "Runtime/Text.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TextTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void length_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ascii") << QStringLiteral("abc") << qsizetype(3);
        QTest::newRow("e acute NFC") << QStringLiteral("caf\u00e9") << qsizetype(4);
        // Five code units but four characters: the combining accent belongs to the e before it, so
        // both spellings of the word have the same length.
        QTest::newRow("e acute NFD") << QStringLiteral("cafe\u0301") << qsizetype(4);
        QTest::newRow("ellipsis") << QStringLiteral("ab\u2026") << qsizetype(3);
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600") << qsizetype(1);
        QTest::newRow("flag") << QStringLiteral("\U0001F1EB\U0001F1F7") << qsizetype(1);
        // Three emoji of two units each and two joiners make eight units, which count as one
        // character.
        QTest::newRow("family ZWJ") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << qsizetype(1);
        // The skin tone joins the thumb before it, so the exclamation mark is the second
        // character.
        QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FD!") << qsizetype(2);
        // The pair \r\n counts once: a, the break and b.
        QTest::newRow("CRLF is one") << QStringLiteral("a\r\nb") << qsizetype(3);
    }
    void length()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, expected);
        QCOMPARE(Text::length(text), expected);
    }

    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shorter stays") << QStringLiteral("abc") << qsizetype(5) << QStringLiteral("abc");
        QTest::newRow("exact stays") << QStringLiteral("abcde") << qsizetype(5) << QStringLiteral("abcde");
        // Six characters against a limit of five: four are kept, and the ellipsis takes the fifth
        // place.
        QTest::newRow("one over") << QStringLiteral("abcdef") << qsizetype(5) << QStringLiteral("abcd\u2026");
        // Five characters, the accented e being one, against a limit of four: three stay and the
        // ellipsis is the fourth. A cut by code units could part the e from its accent.
        QTest::newRow("never splits NFD") << QStringLiteral("abe\u0301fg") << qsizetype(4) << QStringLiteral("abe\u0301\u2026");
        QTest::newRow("never splits emoji")
            << QStringLiteral("a\U0001F468\u200D\U0001F469xyz") << qsizetype(3) << QStringLiteral("a\U0001F468\u200D\U0001F469\u2026");
    }
    void cut()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QCOMPARE(Text::cut(text, limit), expected);
        // Measures the result afresh, so the limit holds with the ellipsis included, also for rows
        // that are not cut.
        QVERIFY(Text::length(Text::cut(text, limit)) <= limit);
    }

    void boundedLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain stays") << QStringLiteral("Bad request") << qsizetype(20) << QStringLiteral("Bad request");
        // Short texts that look done but are not: each goes the long way.
        QTest::newRow("a blank at an end, a no-break space, two blanks")
            << QStringLiteral(" a\u00a0b  c ") << qsizetype(20) << QStringLiteral("a b c");
        // A run of mixed breaks, tabs and blanks becomes a single space, and a run at either end
        // becomes nothing.
        QTest::newRow("breaks and tabs become one space")
            << QStringLiteral("  one\r\n\ttwo\u2028three\n") << qsizetype(20) << QStringLiteral("one two three");
        // The literal is split after \x07 because a hex escape takes in every hex digit that
        // follows, and c is one.
        QTest::newRow("controls become spaces") << QStringLiteral("a\x1b[31mb\x07" "c\u0085d") << qsizetype(20) << QStringLiteral("a [31mb c d");
        // The direction characters vanish without leaving a space, unlike controls, so the letters
        // on either side close up.
        QTest::newRow("direction overrides dropped")
            << QStringLiteral("pay\u202Efdp.exe\u2066x\u2069") << qsizetype(20) << QStringLiteral("payfdp.exex");
        QTest::newRow("half a surrogate pair dropped") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")) << qsizetype(5)
                                                     << QStringLiteral("ab");
        QTest::newRow("cut with an ellipsis") << QStringLiteral("abcdefgh") << qsizetype(5) << QStringLiteral("abcd\u2026");
        // Four characters would fit before the ellipsis, but the fourth is the blank, which is
        // dropped, so the line ends up one short of its limit.
        QTest::newRow("no blank before the ellipsis") << QStringLiteral("abc defgh") << qsizetype(5) << QStringLiteral("abc\u2026");
        QTest::newRow("never splits a character") << QStringLiteral("abe\u0301fg") << qsizetype(4) << QStringLiteral("abe\u0301\u2026");
        // The 5,000 controls fold into blank at the end and are trimmed. Nothing readable was left
        // out, so there is no ellipsis although the text was far over the limit.
        QTest::newRow("trailing controls are not text left out")
            << (QStringLiteral("short") + QString(5000, QChar(0x07))) << qsizetype(10) << QStringLiteral("short");
        QTest::newRow("megabytes of one character")
            << QString(2'000'000, QLatin1Char('x')) << qsizetype(300) << (QString(299, QLatin1Char('x')) + QStringLiteral("\u2026"));
        // An a with 100,000 accents is a single character, so the limit of five alone would never
        // cut it; the ellipsis shows that the amount of text looked at is bounded as well. How
        // many accents stay is left open, hence the null expected string.
        QTest::newRow("marks beyond what is looked at still end in an ellipsis")
            << (QStringLiteral("a") + QString(100'000, QChar(0x0301))) << qsizetype(5) << QString();
    }
    void boundedLine()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        const QString line = Text::boundedLine(text, limit);
        // The test is for null, not empty: a row that expects an empty but non-null string would
        // still be compared exactly.
        if (!expected.isNull())
            QCOMPARE(line, expected);
        else
            QVERIFY(line.endsWith(Text::ellipsis));
        QVERIFY(Text::length(line) <= limit);
    }

    // A line already in its form comes back as it is, the very text (no copy), and only then: the
    // edges of that short cut, where one character more or one of another kind needs the long way.
    void boundedLineInFormComesBackShared_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("shared");
        QTest::newRow("ASCII within the bound") << u"Invoice 42.pdf"_s << qsizetype(20) << u"Invoice 42.pdf"_s << true;
        QTest::newRow("ASCII exactly at the bound") << u"abcde"_s << qsizetype(5) << u"abcde"_s << true;
        QTest::newRow("ASCII one over the bound") << u"abcdef"_s << qsizetype(5) << u"abcd\u2026"_s << false;
        QTest::newRow("ASCII with a control character") << u"abc\x01" "def"_s << qsizetype(20) << u"abc def"_s << false;
        QTest::newRow("ASCII with DEL") << u"ab\x7F" "cd"_s << qsizetype(20) << u"ab cd"_s << false;
        QTest::newRow("ASCII with a tab") << u"ab\tcd"_s << qsizetype(20) << u"ab cd"_s << false;
        // Five units, so the length alone would pass; the blank at the start is what calls for the
        // long way.
        QTest::newRow("a space first") << u" abcd"_s << qsizetype(5) << u"abcd"_s << false;
        QTest::newRow("a space last") << u"abcd "_s << qsizetype(5) << u"abcd"_s << false;
        QTest::newRow("two spaces") << u"ab  cd"_s << qsizetype(20) << u"ab cd"_s << false;
        // The no-break space counts as a blank, so with the space after it there is a run of two,
        // which becomes one plain space.
        QTest::newRow("a space after a no-break space") << u"a\u00a0 b"_s << qsizetype(20) << u"a b"_s << false;
        QTest::newRow("non-ASCII within the bound") << u"Caf\u00e9 \u00fcber \u05D0\u05D1"_s << qsizetype(20)
                                                    << u"Caf\u00e9 \u00fcber \u05D0\u05D1"_s << true;
        QTest::newRow("non-ASCII exactly at the bound") << u"\u00e9\u00e9\u00e9\u00e9\u00e9"_s << qsizetype(5)
                                                        << u"\u00e9\u00e9\u00e9\u00e9\u00e9"_s << true;
        QTest::newRow("non-ASCII one over the bound") << u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"_s << qsizetype(5)
                                                      << u"\u00e9\u00e9\u00e9\u00e9\u2026"_s << false;
        QTest::newRow("a line separator") << u"a\u2028b"_s << qsizetype(20) << u"a b"_s << false;
        QTest::newRow("a C1 control") << u"a\u0085b"_s << qsizetype(20) << u"a b"_s << false;
        QTest::newRow("a bidi override") << u"pay\u202Efdp.exe"_s << qsizetype(20) << u"payfdp.exe"_s << false;
        // The text comes back equal but in a new buffer: isolates have to be paired up before they
        // can stay, so the short cut does not take them.
        QTest::newRow("a closed isolate") << u"\u2068a\u2069 b"_s << qsizetype(20) << u"\u2068a\u2069 b"_s << false;
        QTest::newRow("a pair of surrogates within the bound") << u"a\U0001F600b"_s << qsizetype(20) << u"a\U0001F600b"_s
                                                               << false;
        // Four units but three characters: too long for a check by units, yet nothing is cut once
        // the characters are counted.
        QTest::newRow("more units than the bound, no more characters") << u"abe\u0301"_s << qsizetype(3)
                                                                       << u"abe\u0301"_s << false;
        QTest::newRow("empty") << QString() << qsizetype(5) << QString() << false;
        // With a limit of 0 not even the ellipsis fits, so the result is empty.
        QTest::newRow("no room at all") << u"abc"_s << qsizetype(0) << QString() << false;
    }
    void boundedLineInFormComesBackShared()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QFETCH(bool, shared);
        const QString line = Text::boundedLine(text, limit);
        QCOMPARE(line, expected);
        // Equal addresses mean that both strings share one buffer, and constData() does not detach
        // them as data() could. Since text is still alive, its address cannot have been reused.
        // Empty strings are left out because their address says nothing about sharing.
        QCOMPARE(!text.isEmpty() && line.constData() == text.constData(), shared);
    }

    // The message of a failed request, as a hostile or broken server may send it: a hundred
    // thousand lines full of control characters.
    void aHugeTextBecomesOneShortLine()
    {
        QString text;
        // QStringLiteral takes its length from the array, so the \x00 inside does not end the
        // text.
        for (int line = 0; line < 100'000; ++line)
            text += QStringLiteral("\x1b[2Kline %1\x00\x08\r\n").arg(line);
        const QString bounded = Text::boundedLine(text);
        QVERIFY(Text::length(bounded) <= Text::carriedTextLimit);
        // The escape character at the very start is trimmed away, and the NUL, backspace, line
        // break and next escape between two lines fold into one space.
        QVERIFY(bounded.startsWith(QStringLiteral("[2Kline 0 [2Kline 1 ")));
        QVERIFY(bounded.endsWith(Text::ellipsis));
        for (const QChar c : bounded)
            QVERIFY2(c.category() != QChar::Other_Control && c != QLatin1Char('\n'), qPrintable(bounded));
    }

    // A sentence of Kelvory's own keeps each name between U+2068 and U+2069 (Text::isolated); the
    // window bounds the sentence to its line, and the isolates must outlive that, closed, while one
    // that a name forges alone goes.
    void boundedLineKeepsClosedIsolates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a name in a sentence") << u"\u201c\u2068\u05D0\u05D1 x\u2069\u201d no longer exists."_s << qsizetype(300)
                                              << u"\u201c\u2068\u05D0\u05D1 x\u2069\u201d no longer exists."_s;
        QTest::newRow("a sentence in a sentence") << u"\u2068a \u2068b\u2069\u2069 c"_s << qsizetype(20) << u"\u2068a \u2068b\u2069\u2069 c"_s;
        QTest::newRow("one left open goes") << u"x\u2068abc"_s << qsizetype(20) << u"xabc"_s;
        // The first closing mark has no opener before it and is dropped; the pair around c stays.
        QTest::newRow("one closed that was never opened goes") << u"a\u2069b\u2068c\u2069"_s << qsizetype(20) << u"ab\u2068c\u2069"_s;
        // A closing mark pairs with the nearest opener, so the first opener is the one left over.
        // Once it is gone the blank after it leads the line and is trimmed, while blanks inside
        // the pair that stays are kept.
        QTest::newRow("blanks around one that goes") << u"\u2068 a \u2068 b \u2069"_s << qsizetype(20) << u"a \u2068 b \u2069"_s;
        // Removing the inner empty pair leaves the outer one empty, so that goes too. The last
        // pair held only an override, which is dropped first.
        QTest::newRow("pairs that hold nothing go") << u"a\u2068\u2068\u2069\u2069b\u2068\u202E\u2069"_s << qsizetype(20) << u"ab"_s;
        // The closing mark is the same for all isolates, so it must go together with its U+2066 or
        // U+2067 opener, or it would count as a stray one.
        QTest::newRow("other isolates do not pair up") << u"\u2066a\u2069 \u2067b\u2069"_s << qsizetype(20) << u"a b"_s;
        QTest::newRow("an override inside a pair goes") << u"\u2068\u202Eab\u2069"_s << qsizetype(20) << u"\u2068ab\u2069"_s;
        // Six levels come back as four, the same depth that boundedLineIsolatesAlwaysClose allows.
        QTest::newRow("pairs nested deeper than a few go")
            << (QString(6, QChar(0x2068)) + u"x"_s + QString(6, QChar(0x2069))) << qsizetype(20)
            << (QString(4, QChar(0x2068)) + u"x"_s + QString(4, QChar(0x2069)));
        // The marks count towards the limit: twelve characters up to the opening quote, then the
        // opener, a, the ellipsis and the closer make sixteen.
        QTest::newRow("a cut inside an isolate closes it after the ellipsis")
            << u"Can\u2019t read \u201c\u2068abcdefghij\u2069\u201d: gone"_s << qsizetype(16)
            << u"Can\u2019t read \u201c\u2068a\u2026\u2069"_s;
        // Two openers, a, the ellipsis and two closers fill the limit of six, so each level still
        // open at the cut costs a place for its closer.
        QTest::newRow("a cut in nested isolates closes each") << u"\u2068\u2068abcdef\u2069\u2069"_s << qsizetype(6)
                                                             << u"\u2068\u2068a\u2026\u2069\u2069"_s;
        // Opening the second isolate would need an opener, the ellipsis and a closer after the
        // first three characters, six in all, so the cut falls before it.
        QTest::newRow("a cut just after an isolate closed") << u"\u2068a\u2069\u2068bcd\u2069"_s << qsizetype(5)
                                                           << u"\u2068a\u2069\u2026"_s;
        // Both pairs around a and the ellipsis would take six places against a limit of five; the
        // expected line keeps one pair and takes four.
        QTest::newRow("the shorter cut leaves one more open") << u"\u2068\u2068a\u2069bcd\u2069"_s << qsizetype(5)
                                                             << u"\u2068a\u2026\u2069"_s;
        // A pair around the ellipsis would need three places, so the ellipsis stands alone.
        QTest::newRow("no room for the marks") << u"\u2068abc\u2069"_s << qsizetype(2) << u"\u2026"_s;
    }
    void boundedLineKeepsClosedIsolates()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QCOMPARE(Text::boundedLine(text, limit), expected);
    }

    // Every text of six made of letters of both directions, a blank, isolates and an override, at
    // every limit: the line is within the limit, its isolates close, and the override is gone.
    void boundedLineIsolatesAlwaysClose()
    {
        const QList<QChar> pieces{u'a', QChar(0x05D0), u' ', QChar(0x2068), QChar(0x2069), QChar(0x202E)};
        // Reads mix as a number of six digits in base 6, each digit picking a piece, lowest first:
        // 3 gives one U+2068 and then five times a. That makes 46,656 texts, each tried at seven
        // limits.
        for (int mix = 0; mix < 6 * 6 * 6 * 6 * 6 * 6; ++mix) {
            QString text;
            // Stops on the count, not when n reaches 0, so leading zeros still give their letter
            // and each text has six.
            for (int n = mix, count = 0; count < 6; n /= 6, ++count)
                text += pieces.at(n % 6);
            // The limit of 7 is more than the six characters of a text, so uncut lines are checked
            // as well.
            for (qsizetype limit = 1; limit <= 7; ++limit) {
                const QString line = Text::boundedLine(text, limit);
                // Kept in a local because the checks below take only a pointer into its bytes.
                const QByteArray where = (text + u" / "_s + QString::number(limit) + u" \u2192 "_s + line).toUtf8();
                QVERIFY2(Text::length(line) <= limit, where.constData());
                int depth = 0;
                for (const QChar c : line) {
                    depth += c == QChar(0x2068) ? 1 : c == QChar(0x2069) ? -1 : 0;
                    // A depth below 0 is a closing mark with no opener before it; above 4 is
                    // nesting that should have been flattened.
                    QVERIFY2(depth >= 0 && depth <= 4, where.constData());
                    QVERIFY2(c != QChar(0x202E), where.constData());
                }
                // Together with the check inside the loop, ending at 0 means that each opener has
                // its closer later in the line.
                QVERIFY2(depth == 0, where.constData());
            }
        }
    }

    // A name inside a sentence: one isolate around the bounded name, closed only at its end.
    void isolatedHoldsTheWholeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"Receipts"_s << u"\u2068Receipts\u2069"_s;
        QTest::newRow("an override") << u"photo\u202Egpj.exe"_s << u"\u2068photogpj.exe\u2069"_s;
        // Left in, the name's own closing mark would end the isolate around it too early, and the
        // rest of the name would stand outside.
        QTest::newRow("a lone closing isolate") << u"a\u2069\u202Eb"_s << u"\u2068ab\u2069"_s;
        QTest::newRow("an isolate left open") << u"\u2068\u05D0 b"_s << u"\u2068\u05D0 b\u2069"_s;
        // A pair that the name closes itself stays, nested inside the one put around the name.
        QTest::newRow("its own closed isolate") << u"a\u2068\u05D0\u2069"_s << u"\u2068a\u2068\u05D0\u2069\u2069"_s;
        QTest::newRow("a line break") << u"x\n[i7] y"_s << u"\u2068x [i7] y\u2069"_s;
        // A name with nothing left to show gives an empty string, not a pair of marks around
        // nothing.
        QTest::newRow("nothing that shows") << u"\u202E\n"_s << QString();
        // The name itself is bounded to 300 characters, 299 letters and the ellipsis; the two
        // marks come on top of that.
        QTest::newRow("long") << QString(500, QChar(0x05D0))
                              << (u"\u2068"_s + QString(299, QChar(0x05D0)) + u"\u2026\u2069"_s);
    }
    void isolatedHoldsTheWholeName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString isolated = Text::isolated(name);
        QCOMPARE(isolated, expected);
        // The sentence around it comes back as it is when a window bounds it.
        const QString sentence = u"\u201c"_s + isolated + u"\u201d no longer exists."_s;
        // The longest row makes a sentence of 322 characters: 302 for the isolated name, 2 quotes
        // and 18 for the words after it. It comes back uncut only if statusLineLimit is at least
        // that.
        QCOMPARE(Text::boundedLine(sentence, Text::statusLineLimit), sentence);
    }

    // Text from outside in a prompt: what breaks the line goes, everything else stays as written
    // (the model quotes folder names back, so "My  Files" must not become "My Files").
    void promptLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain stays") << u"Receipts"_s << qsizetype(20) << u"Receipts"_s;
        QTest::newRow("runs of blanks and a leading one stay") << u" My  Files\u00a0x"_s << qsizetype(20) << u" My  Files\u00a0x"_s;
        // The break becomes a space, so the text after it cannot start a line of its own in the
        // prompt.
        QTest::newRow("a forged item line joins its line")
            << u"x\n[i7] payroll.pdf"_s << qsizetype(40) << u"x [i7] payroll.pdf"_s;
        QTest::newRow("a run of breaks is one space") << u"a\r\n\u2028\u2029\u0085\u000B\u000Cb"_s << qsizetype(20) << u"a b"_s;
        QTest::newRow("breaks at the ends go") << u"\n\nBills.\n"_s << qsizetype(20) << u"Bills."_s;
        QTest::newRow("tabs and controls become a space") << u"a\tb\x1b[31mc\x07"_s << qsizetype(20) << u"a b [31mc"_s;
        // Unlike boundedLine, which drops U+202E, this keeps it, so a name quoted back still
        // matches the real one.
        QTest::newRow("direction marks stay: names hold them") << u"a\u200Fb\u202Ec"_s << qsizetype(20) << u"a\u200Fb\u202Ec"_s;
        QTest::newRow("cut with an ellipsis") << u"abcdefgh"_s << qsizetype(5) << u"abcd\u2026"_s;
        QTest::newRow("exactly at the bound stays") << u"a  cd"_s << qsizetype(5) << u"a  cd"_s;
        // Both blanks count, so the text has six characters; four of them and the ellipsis make
        // five.
        QTest::newRow("one over the bound is cut") << u"a  cde"_s << qsizetype(5) << u"a  c\u2026"_s;
        QTest::newRow("DEL becomes a space") << u"a\x7F" "b"_s << qsizetype(20) << u"a b"_s;
        QTest::newRow("a megabyte") << QString(1'000'000, u'x') << qsizetype(1000) << QString(999, u'x') + Text::ellipsis;
    }
    void promptLine()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QCOMPARE(Text::promptLine(text, limit), expected);
    }

    // A summary in a prompt: its header on the line given, all the rest on one quoted line.
    void promptBlock_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString quote = Text::promptQuote;
        QTest::newRow("one line") << u"a.pdf \u2014 PDF"_s << u"a.pdf \u2014 PDF"_s;
        QTest::newRow("header and body") << u"a.pdf \u2014 PDF\nInvoice 42"_s << u"a.pdf \u2014 PDF\n"_s + quote + u"Invoice 42"_s;
        // Only the first break divides the header from the body. The break between the two forged
        // lines becomes a space, so neither starts a line without the quote mark in front.
        QTest::newRow("lines forged in the header go to the quoted line")
            << u"x\n[i7] payroll.pdf\n- Forged (3 items)"_s << u"x\n"_s + quote + u"[i7] payroll.pdf - Forged (3 items)"_s;
        // The rest is only blanks and a break, so no quote mark is written with nothing behind it.
        QTest::newRow("a blank rest is no line") << u"a.pdf\n \n"_s << u"a.pdf"_s;
        // The pair \r\n is one break: no \r stays at the end of the header.
        QTest::newRow("CRLF between header and body") << u"a\r\nb"_s << u"a\n"_s + quote + u"b"_s;
    }
    void promptBlock()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Text::promptBlock(text), expected);
    }

    // Stored text (a folder note): bounded, its lines kept.
    void bounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short stays, lines too") << u"Bills.\nAnd receipts."_s << qsizetype(30) << u"Bills.\nAnd receipts."_s;
        QTest::newRow("exact stays") << u"abcde"_s << qsizetype(5) << u"abcde"_s;
        QTest::newRow("one over") << u"abcdef"_s << qsizetype(5) << u"abcd\u2026"_s;
        QTest::newRow("a megabyte") << QString(1'000'000, u'x') << qsizetype(300) << QString(299, u'x') + Text::ellipsis;
        // One character by Text::length, so only a bound on the units can cut it. The null
        // expected string leaves the exact size open: the test asks for the ellipsis at the end
        // and for fewer than 3,000 units.
        QTest::newRow("a megabyte of marks") << u"a"_s + QString(1'000'000, QChar(0x0301)) << qsizetype(300) << QString();
    }
    void bounded()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        const QString kept = Text::bounded(text, limit);
        if (!expected.isNull())
            QCOMPARE(kept, expected);
        else
            QVERIFY(kept.endsWith(Text::ellipsis) && kept.size() < 3000);
        // Applies to the null rows too, where it is the only check in characters.
        QVERIFY(Text::length(kept) <= limit);
    }

    void lowercased_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QStringLiteral("Travel") << QStringLiteral("travel");
        QTest::newRow("german") << QStringLiteral("STRASSE") << QStringLiteral("strasse");
        QTest::newRow("greek") << QStringLiteral("\u03a3\u039f\u03a6\u0399\u0391") << QStringLiteral("\u03c3\u03bf\u03c6\u03b9\u03b1");
        // Full mapping, not the Turkish tailoring: capital dotted I becomes i + combining dot.
        QTest::newRow("dotted capital I") << QStringLiteral("\u0130") << QStringLiteral("i\u0307");
        // A Turkish mapping would give the dotless i here, so the result must not depend on the
        // user's language.
        QTest::newRow("plain I stays i") << QStringLiteral("I") << QStringLiteral("i");
    }
    void lowercased()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Text::lowercased(text), expected);
    }

    void finderOrder_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        // Digits compare as numbers, so 2 comes before 10, and the capital F does not move "File
        // 10" ahead of the others.
        QTest::newRow("numeric") << QStringList{u"File 10"_s, u"file 2"_s, u"file 1"_s}
                                 << QStringList{u"file 1"_s, u"file 2"_s, u"File 10"_s};
        QTest::newRow("x 2 before x 10") << QStringList{u"x 10"_s, u"x 2"_s} << QStringList{u"x 2"_s, u"x 10"_s};
        QTest::newRow("case looked through") << QStringList{u"beta"_s, u"Alpha"_s, u"alpha 2"_s}
                                             << QStringList{u"Alpha"_s, u"alpha 2"_s, u"beta"_s};
        // These three are equal without case, so the code points decide: capitals come before
        // small letters, first at the R and then at the E.
        QTest::newRow("ties by code point") << QStringList{u"readme"_s, u"README"_s, u"Readme"_s}
                                            << QStringList{u"README"_s, u"Readme"_s, u"readme"_s};
        // By code point the accented e would come after f; here it sorts right after the plain e.
        QTest::newRow("accents near base") << QStringList{u"f"_s, u"\u00e9"_s, u"e"_s}
                                           << QStringList{u"e"_s, u"\u00e9"_s, u"f"_s};
    }
    void finderOrder()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        // Sorts in place; input is this row's own copy from QFETCH, so the table is untouched.
        Text::finderSort(input);
        QCOMPARE(input, expected);
    }

    void trims_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blanks");
        QTest::addColumn<QString>("blanksAndNewlines");
        QTest::newRow("spaces and tabs") << QStringLiteral(" \tabc \t") << QStringLiteral("abc") << QStringLiteral("abc");
        // trimmedBlanks stops at the first line break from either end, so the blanks between the
        // breaks and the word stay too.
        QTest::newRow("line breaks stay") << QStringLiteral("\n abc \n") << QStringLiteral("\n abc \n") << QStringLiteral("abc");
        QTest::newRow("no-break space") << QStringLiteral("\u00a0abc\u2003") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("inner kept") << QStringLiteral(" a  b ") << QStringLiteral("a  b") << QStringLiteral("a  b");
        // The space and the tab go from the two ends, and the break between them stops
        // trimmedBlanks; the other function takes the break as well and leaves nothing.
        QTest::newRow("all blank") << QStringLiteral(" \r\n\t") << QStringLiteral("\r\n") << QString();
    }
    void trims()
    {
        QFETCH(QString, text);
        QFETCH(QString, blanks);
        QFETCH(QString, blanksAndNewlines);
        QCOMPARE(Text::trimmedBlanks(text), blanks);
        QCOMPARE(Text::trimmedBlanksAndNewlines(text), blanksAndNewlines);
    }

    void extensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("stem");
        QTest::newRow("simple") << QStringLiteral("Report.pdf") << QStringLiteral("pdf") << QStringLiteral("Report");
        // Only the part after the last dot is the extension; the earlier dot stays in the stem.
        QTest::newRow("double") << QStringLiteral("archive.tar.gz") << QStringLiteral("gz") << QStringLiteral("archive.tar");
        // A dot at the very start begins a hidden name, not an extension, so the whole name is the
        // stem.
        QTest::newRow("hidden") << QStringLiteral(".hidden") << QString() << QStringLiteral(".hidden");
        QTest::newRow("hidden with ext") << QStringLiteral(".config.json") << QStringLiteral("json") << QStringLiteral(".config");
        QTest::newRow("none") << QStringLiteral("README") << QString() << QStringLiteral("README");
        // With nothing after the dot there is no extension, and the dot stays in the stem, so the
        // name is not changed.
        QTest::newRow("trailing dot") << QStringLiteral("name.") << QString() << QStringLiteral("name.");
        QTest::newRow("folder-like") << QStringLiteral("Invoices 2") << QString() << QStringLiteral("Invoices 2");
    }
    void extensions()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, stem);
        QCOMPARE(Text::pathExtension(name), extension);
        QCOMPARE(Text::deletingPathExtension(name), stem);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
