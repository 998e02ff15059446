#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QImage>
#include <QTest>

// Every symbol the views name comes from the icon theme the application installs, and a tint
// really colours it (a missing theme or SVG plugin would leave plain dots everywhere).
class SymbolsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everySymbolIsDrawnFromTheTheme_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"folder", "folder.fill", "folder.badge.plus", "doc", "key", "checkmark.circle.fill",
                                 "exclamationmark.triangle.fill", "xmark.octagon", "hourglass", "pause.circle.fill",
                                 "play.fill", "plus", "minus", "arrow.uturn.backward.circle.fill", "gearshape", "pin",
                                 "sparkles", "text.bubble", "eye", "hand.raised"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everySymbolIsDrawnFromTheTheme()
    {
        QFETCH(QString, name);
        QVERIFY(Symbols::isKnown(name));
        const QImage image = Symbols::pixmap(name, 32, Tint::red()).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    ++painted;
                    QCOMPARE(pixel.rgb(), Tint::red().rgb());
                }
            }
        QVERIFY2(painted > 0, "nothing drawn");
        const QImage fallback = Symbols::pixmap(QStringLiteral("no.such.symbol"), 32, Tint::red()).toImage();
        QVERIFY2(image != fallback, "drawn as the fallback dot");
    }
    void anUnknownNameIsNotKnown() { QVERIFY(!Symbols::isKnown(QStringLiteral("folder.fil"))); }
};

QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
