#pragma once

class QLineEdit;
class QWidget;

// What every Kelvory window does the way the desktop's own applications do: Ctrl+W closes it,
// screen readers see it as a window, and its labels show outside text as it is.
namespace WindowBasics {

enum class Escape { Ignored, Closes };

// Called once by each window's constructor.
void prepare(QWidget *window, Escape escape = Escape::Ignored);

// Escape empties a search field that holds text, as desktop search fields do; an empty field lets
// Escape pass on to the window.
void clearOnEscape(QLineEdit *field);

} // namespace WindowBasics
