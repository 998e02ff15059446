#pragma once

// Whether a check box can be seen on its row: the pixels of its left edge, as drawn, against the
// row's colour just beside it. Controls need 3:1 there; a dark scheme's style edges the box in a
// shade of the row's own colour.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <algorithm>

#include "UI/Common/ColourScheme.h"
#include "UI/Common/Symbols.h"

namespace BoxEdge {

// The rows of a test run in the light and the dark scheme, at 1× and 2×: columns `dark`, `scale`.
inline void schemesAndScales()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("scale");
    for (bool dark : {false, true}) {
        for (int scale : {1, 2})
            QTest::addRow("%s %dx", dark ? "dark" : "light", scale) << dark << scale;
    }
}

// The application's palette in one scheme for as long as it lives.
class Scheme
{
public:
    explicit Scheme(bool dark) : m_standard(QApplication::style()->standardPalette())
    {
        QApplication::setPalette(dark ? ColourScheme::dark(m_standard) : m_standard);
    }
    ~Scheme() { QApplication::setPalette(m_standard); }
    Scheme(const Scheme &) = delete;
    Scheme &operator=(const Scheme &) = delete;

private:
    QPalette m_standard;
};

// The widget as a screen of that scale draws it (1 or 2).
inline QImage drawn(QWidget *widget, int scale)
{
    QImage image(widget->size() * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// The weakest contrast along the middle half of the left edge of `box` (in the widget's
// coordinates) with the row two points to its left.
inline double weakestContrast(const QImage &image, const QRect &box, int scale)
{
    double weakest = 21;
    const int edge = box.left() * scale;
    const int beside = (box.left() - 2) * scale;
    for (int y = (box.top() + box.height() / 4) * scale; y <= (box.bottom() - box.height() / 4) * scale; ++y)
        weakest = std::min(weakest, Tint::contrast(image.pixelColor(edge, y), image.pixelColor(beside, y)));
    return weakest;
}

// Kept for a person to look at when KELVORY_SCREENSHOTS names a folder.
inline void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("KELVORY_SCREENSHOTS");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + name);
}

} // namespace BoxEdge
