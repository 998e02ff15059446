#pragma once

#include "Runtime/Counts.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QRegularExpression>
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

// Times and dates as the person's locale writes them (counts: Runtime/Counts.h).
namespace Format {

// A time of day in the locale's short style ("14:05", "2:05 PM").
inline QString shortTime(const QDateTime &at) { return QLocale().toString(at.toLocalTime().time(), QLocale::ShortFormat); }

// A date with an abbreviated month name, day and year, in the locale's order ("Dec 16, 2026",
// "16 Dec 2026"): its long date without the weekday, the month's name shortened.
inline QString abbreviatedDateFormat(const QLocale &locale = QLocale())
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[^dMy]*")));
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    return format.trimmed();
}
inline QString abbreviatedDate(const QDateTime &at)
{
    const QLocale locale;
    return locale.toString(at.toLocalTime().date(), abbreviatedDateFormat(locale));
}

} // namespace Format
