/*
 * Checks that named symbols are drawn from the installed theme in the asked tint, and that an icon
 * which draws its sizes on demand cannot be told from one built up front. Each test is a pair: a
 * data slot lists the rows, and the slot of the same name runs once for each of them. The first
 * pair looks at single pixels; the second builds a reference icon from separate pixmaps and
 * compares what both icons answer and paint.
 */
#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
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
        // The size and tint must equal those of the fallback picture below, or the two images
        // would differ for the wrong reason.
        const QImage image = Symbols::pixmap(name, 32, Tint::red()).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Smoothed edges are partly transparent and may round to another colour, so only
                // fully opaque pixels are held to the exact tint.
                if (pixel.alpha() == 255) {
                    ++painted;
                    QCOMPARE(pixel.rgb(), Tint::red().rgb());
                }
            }
        QVERIFY2(painted > 0, "nothing drawn");
        // The fallback dot is red and opaque too, so it would pass the pixel check; only this
        // comparison tells it from the symbol.
        const QImage fallback = Symbols::pixmap(QStringLiteral("no.such.symbol"), 32, Tint::red()).toImage();
        QVERIFY2(image != fallback, "drawn as the fallback dot");
    }
    // One letter short of "folder.fill", so a look-up by prefix would be caught.
    void anUnknownNameIsNotKnown() { QVERIFY(!Symbols::isKnown(QStringLiteral("folder.fil"))); }

    // An icon draws each size when it is first asked for, and answers as the icon of all six sizes
    // drawn at once does: the same pictures, sizes and greyed forms for every size asked for.
    void anIconAnswersAsItsSixSizesDrawnAtOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("mode");
        // A default QColor is invalid, which makes the test call the overload without a tint.
        const QColor none;
        QTest::newRow("exact size") << QStringLiteral("folder") << none << QSize(24, 24) << int(QIcon::Normal);
        // 20 lies between the drawn sides 16 and 22, so neither fits exactly.
        QTest::newRow("between sizes") << QStringLiteral("pause.fill") << none << QSize(20, 20) << int(QIcon::Normal);
        QTest::newRow("below the smallest") << QStringLiteral("doc") << QColor(Qt::red) << QSize(12, 12) << int(QIcon::Normal);
        QTest::newRow("above the largest") << QStringLiteral("gearshape") << none << QSize(100, 100) << int(QIcon::Normal);
        QTest::newRow("not square") << QStringLiteral("plus") << none << QSize(40, 18) << int(QIcon::Normal);
        QTest::newRow("disabled") << QStringLiteral("stop.circle") << none << QSize(22, 22) << int(QIcon::Disabled);
        QTest::newRow("own colours") << QStringLiteral("folder.badge.gearshape") << none << QSize(32, 32) << int(QIcon::Normal);
    }
    void anIconAnswersAsItsSixSizesDrawnAtOnce()
    {
        QFETCH(QString, name);
        QFETCH(QColor, tint);
        QFETCH(QSize, size);
        QFETCH(int, mode);
        QIcon allAtOnce;
        for (const int side : {16, 22, 24, 32, 48, 64})
            allAtOnce.addPixmap(Symbols::pixmap(name, side, tint));
        const QIcon icon = tint.isValid() ? Symbols::icon(name, tint) : Symbols::icon(name);
        const auto iconMode = QIcon::Mode(mode);
        QCOMPARE(icon.actualSize(size, iconMode), allAtOnce.actualSize(size, iconMode));
        QCOMPARE(icon.availableSizes(), allAtOnce.availableSizes());
        QCOMPARE(icon.pixmap(size, iconMode).toImage(), allAtOnce.pixmap(size, iconMode).toImage());
        // QImage leaves its pixels uninitialised, hence the fills before painting.
        QImage painted(size, QImage::Format_ARGB32_Premultiplied);
        QImage paintedAtOnce(size, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        paintedAtOnce.fill(Qt::transparent);
        {
            // Both painters must end, at the close of this block, before the images are compared.
            QPainter painter(&painted);
            icon.paint(&painter, painted.rect(), Qt::AlignCenter, iconMode);
            QPainter painterAtOnce(&paintedAtOnce);
            allAtOnce.paint(&painterAtOnce, paintedAtOnce.rect(), Qt::AlignCenter, iconMode);
        }
        QCOMPARE(painted, paintedAtOnce);
    }
};

// QPixmap needs a GUI application object, which this main creates first.
QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
