#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

// The symbols and colours every view draws, in one table each. A symbol is asked for by the name
// the behaviour gives it ("folder.fill", "exclamationmark.triangle") and drawn from the freedesktop
// icon theme (Adwaita's symbolic icons when the desktop sets no theme), so views never spell icon
// file names themselves.
namespace Symbols {

// The icon for a symbol name, in the palette's text colour; an unknown name is a programming
// error and draws a plain dot, so a typo shows on screen rather than crashing.
QIcon icon(const QString &name);
// The same icon drawn in one colour (symbolic icons are masks, so the tint is exact).
QIcon icon(const QString &name, const QColor &tint);
QPixmap pixmap(const QString &name, int size, const QColor &tint = {});
// Whether the table knows the name (tests check every name a view uses).
bool isKnown(const QString &name);

} // namespace Symbols

// The named colours, each taken from a palette (the application's when none is given): accent is
// its highlight; secondary is its placeholder text when that reads well, else the window text
// blended toward the background; green, orange and red keep their hue but are moved toward the
// window text until they read on the window, the lists' base and their alternate rows. "Reads
// well" is a contrast of at least 4.5:1, so light and dark schemes alike keep every text legible.
namespace Tint {

QColor accent();
QColor accent(const QPalette &palette);
QColor secondary();
QColor secondary(const QPalette &palette);
QColor green();
QColor green(const QPalette &palette);
QColor orange();
QColor orange(const QPalette &palette);
QColor red();
QColor red(const QPalette &palette);

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21); a
// translucent foreground counts as drawn over the background.
double contrast(const QColor &foreground, const QColor &background);
constexpr double readableContrast = 4.5;
// What the edge of a control needs against what it is drawn on to be seen at all.
constexpr double controlContrast = 3.0;

// The edge of a control (a check box) drawn on `background`: the palette's text colour blended
// toward the background as far as it still reaches controlContrast, or the palette colour that
// does where the text colour cannot (a selected row in a dark scheme has a light highlight).
QColor edge(const QColor &background, const QPalette &palette);

} // namespace Tint
