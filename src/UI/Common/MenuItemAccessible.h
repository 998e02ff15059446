#pragma once

class QAction;
class QString;

// A menu item whose label cuts a folder's name short still gives a screen reader the whole of it.
// Qt's own menu item reads only the label; an action given a description here is read by an item
// of Kelvory's own, which says the label as its name and the whole text as its description, and
// otherwise behaves as Qt's (its place, its state, pressing it, its submenu).
namespace MenuItemAccessible {

// The whole text of `action` for a screen reader, plain (no mnemonic, no markup), given after its
// label and before a screen reader first reads the action (it is read whenever asked, but the item
// that reads it is chosen the first time). Equal to the label, it is not said twice.
void describe(QAction *action, const QString &text);

// From now on, described actions are read through Kelvory's item. Calling it again changes nothing.
void install();

} // namespace MenuItemAccessible
