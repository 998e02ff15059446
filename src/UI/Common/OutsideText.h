#pragma once

#include "Runtime/Text.h"

#include <QString>

class QAction;
class QFont;
class QWidget;

// Text that comes from outside Kelvory (names from the disk, paths, a server's error, the model's
// reply) is shown exactly as it is: "R&D" is not a shortcut mnemonic and "a<b>b</b>" is not markup.
// Wherever it is shown it is one bounded line (Text::boundedLine), so a reason of megabytes costs a
// window no more than a short one and a line break cannot draw a line of the window's own.
namespace OutsideText {

// A path from the disk, or one relative to a watched folder, has at most this many characters.
inline constexpr qsizetype pathLimit = 4096;

// A name, a path or a text from the model as it stands inside a sentence of the window's own
// ("Pause “…”", "Rename “…” to “…”", a window title): Text::isolated, the one rule for names in
// sentences wherever they are built.
QString isolated(const QString &text, qsizetype limit = Text::carriedTextLimit);

// `isolated`, for a name quoted in a wrapped heading `width` wide in `font`: a name longer than a
// line, quotes and all, is shortened in the middle with "…", so the heading wraps at its own spaces
// and neither the name nor the sheet is cut or stretched. The rest of the sentence stays whole.
QString fittedIn(const QString &name, const QFont &font, int width);

// For the text of an action, a menu or a button, where a single "&" marks the mnemonic.
QString forMnemonic(const QString &text);

// For a tooltip, which would otherwise guess whether its text is markup.
QString forToolTip(const QString &text);

// The tool tip of a control, escaped where needed (forToolTip), and the same text as it is for a
// screen reader, which would otherwise read the tool tip's markup as the control's description.
void setToolTip(QWidget *widget, const QString &text);

// The same for a menu's action whose label may cut a name short: the tool tip, and the whole text
// as the menu item's description for a screen reader (MenuItemAccessible). Set after the label.
void setToolTip(QAction *action, const QString &text);

// For a window title, where "[*]" is the place of the modified mark and vanishes: a folder named
// "Proj[*]" keeps its name. The result goes to setWindowTitle; what the window shows (and what a
// screen reader reads as its name) is the text itself.
QString forWindowTitle(const QString &text);

// Every QLabel of the application shows its text as plain text from its first show on. Kelvory
// draws no markup of its own, so this removes the guess for every label at once. Called by each
// top-level window; installing twice does nothing.
void keepLabelsPlain();

} // namespace OutsideText
