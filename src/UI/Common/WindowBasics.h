#pragma once

class QLineEdit;
class QWidget;

// What every Kelvory window does the way the desktop's own applications do: Ctrl+W closes it,
// screen readers see it as a window, and its labels show outside text as it is.
namespace WindowBasics {

enum class Escape { Ignored, Closes };

// Called once by each window's constructor.
void prepare(QWidget *window, Escape escape = Escape::Ignored);

// What `prepare` sets up once for every window of the application (plain labels, readable field
// hints, Shift+F10, access keys), for a window that takes none of the rest (the main window, which
// Ctrl+W does not close).
void applicationWide();

// Makes the application palette's placeholder colour (the hint in an empty field) read at 4.5:1
// on a field, now and whenever the palette changes. Many dark schemes keep Qt's default, darker
// than the field itself (1.15:1), and Qt's light default is a translucent grey below 4.5:1; such a
// placeholder becomes the secondary text colour, which reads on fields, windows and lists alike.
// `prepare` calls it.
void keepPlaceholdersReadable();

// Shift+F10 opens the context menu of the control with the keyboard, as the Menu key does (Qt on
// Linux gives only the Menu key one): a field's Cut, Copy and Paste among them. A control that
// shows a menu of its own for a chosen row takes both keys itself. `prepare` calls it.
void openContextMenusOnShiftF10();

// Escape empties a search field that holds text, as desktop search fields do; an empty field lets
// Escape pass on to the window.
void clearOnEscape(QLineEdit *field);

} // namespace WindowBasics
