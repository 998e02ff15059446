#pragma once

#include <QColor>
#include <QIcon>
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

// The named colours: accent and secondary follow the palette, the three signal colours are fixed
// so that "green", "orange" and "red" read the same under every theme.
namespace Tint {

QColor accent();
QColor secondary();
QColor green();
QColor orange();
QColor red();

} // namespace Tint
