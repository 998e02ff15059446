#pragma once

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QString>

// The text styles the views use, relative to the desktop's own font so that a person's font size
// setting scales every view alike.
namespace TextStyle {

inline QFont scaled(qreal factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    font.setWeight(weight);
    return font;
}

inline QFont body() { return QApplication::font(); }
inline QFont caption() { return scaled(0.85); }
inline QFont callout() { return scaled(0.93); }
inline QFont headline() { return scaled(1.0, QFont::DemiBold); }
inline QFont title3() { return scaled(1.2); }
inline QFont title2() { return scaled(1.35); }
inline QFont largeTitle(QFont::Weight weight = QFont::Normal) { return scaled(1.7, weight); }

} // namespace TextStyle

// Counts as the person's locale writes them (digit grouping).
namespace Format {

inline QString count(qint64 value) { return QLocale().toString(value); }

} // namespace Format
