#pragma once

#include "Runtime/Text.h"

#include <QString>

// Where text leaves Kelvory for another program that shows it or compares it: a notification
// server, the panel that draws the tray's menu, the window manager, the clipboard, and the
// activity log's search, where the stored text meets what a person typed. Each place reads text by
// rules of its own (markup, access keys, a title's placeholder), so each has the one function
// below that makes its form, and the code hands text to that place only through it. Names inside
// a sentence of Kelvory's own go in with `Text::isolated` first, as everywhere. `exits` lists the
// places; the tests run every hostile name through each one and read it back as the receiver
// would, so a place added here without its receiver in the tests fails them.
namespace Text {

enum class Exit { NotificationSummary, NotificationBody, MenuLabel, WindowTitle, Clipboard, SearchKey };
inline constexpr Exit exits[] = {Exit::NotificationSummary, Exit::NotificationBody, Exit::MenuLabel,
                                 Exit::WindowTitle,         Exit::Clipboard,        Exit::SearchKey};
// The form `text` takes at `exit`: the function below named for it.
QString leaving(Exit exit, const QString &text);

// A notification's summary line: servers show it as plain text, and wrap it. One bounded line
// (`boundedLine`: nothing in it breaks the line or turns it around, a name keeps its isolate),
// short enough for a bubble's first lines.
inline constexpr qsizetype notificationSummaryLimit = 100;
QString notificationSummary(const QString &text);
// A notification's body: servers read it as markup, so "&", "<" and ">" are written as entities
// and show as themselves. One bounded line.
QString notificationBody(const QString &text);
// An item's label in a menu the panel draws (com.canonical.dbusmenu): there "_" marks the access
// key and "__" shows one "_", while "&" is plain. One bounded line, every "_" doubled.
QString menuLabel(const QString &text);
// A name inside a menu item's label ("Pause “…”"), in the main window's menus and the panel's alike:
// a menu is as wide as its widest label, and a folder name of 255 characters made one wider than the
// screen, its shortcut off it. The name's bounded line, cut in the middle to `menuNameLimit`
// characters (the start and the end, where names that begin alike differ, both show, with "…"
// between). The item keeps the whole name in its tooltip, which screen readers read.
inline constexpr qsizetype menuNameLimit = 40;
QString menuName(const QString &name);
// A window's title as the window manager shows it: one bounded line. Qt takes "[*]" in a title for
// the place of the modified mark and drops it, so every "[*]" is doubled, which Qt shows as one.
QString windowTitle(const QString &text);
// What goes on the clipboard: exactly the text (a path pasted elsewhere must name the same file).
QString clipboard(const QString &text);
// The form in which the activity log's search compares a stored text with what a person typed:
// the text as a window shows it (one line, direction changes and isolates gone), without the
// characters that show nothing (zero-width spaces and joiners, soft hyphens: nobody types them),
// lower-cased and composed. A stored text matches when the key of what was typed is part of its
// key. Paths are keyed whole, up to `searchKeyLimit` characters.
inline constexpr qsizetype searchKeyLimit = 4096;
QString searchKey(const QString &text);

} // namespace Text
