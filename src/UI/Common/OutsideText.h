#pragma once

#include <QString>

// Text that comes from outside Kelvory (names from the disk, paths, a server's error, the model's
// reply) is shown exactly as it is: "R&D" is not a shortcut mnemonic and "a<b>b</b>" is not markup.
namespace OutsideText {

// For the text of an action, a menu or a button, where a single "&" marks the mnemonic.
QString forMnemonic(const QString &text);

// For a tooltip, which would otherwise guess whether its text is markup.
QString forToolTip(const QString &text);

// For a window title, where "[*]" is the place of the modified mark and vanishes: a folder named
// "Proj[*]" keeps its name. The result goes to setWindowTitle; what the window shows (and what a
// screen reader reads as its name) is the text itself.
QString forWindowTitle(const QString &text);

// Every QLabel of the application shows its text as plain text from its first show on. Kelvory
// draws no markup of its own, so this removes the guess for every label at once. Called by each
// top-level window; installing twice does nothing.
void keepLabelsPlain();

} // namespace OutsideText
