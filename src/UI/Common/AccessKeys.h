#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Alt with a letter presses every labelled button and check box, as in the desktop's own dialogs.
// Labels written with an "&" keep their letter; every other one is given the first letter of one
// of its words (else any of its letters) that no other shown control, menu title or labelled
// field of its window uses. Windows are given letters as they show, as their controls come and go,
// and again when Alt is pressed, so a label set afresh (a count, Pause becoming Resume) has one.
namespace AccessKeys {

// Set (true) on a control repeated on every line of a list, such as a line's Undo: no letter.
inline constexpr const char *rowControl = "kelvoryRowControl";

// Watches every window of the application from now on. Calling it again changes nothing.
void install();

// Gives the shown buttons and check boxes of `window` (a window or a sheet) their letters now.
void assign(QWidget *window);

// `text` with an "&" before the first letter it can take that is not in `taken` (lower case),
// preferring the first letter of a word; the text unchanged when it has a letter already or none
// is free. A "&&" (an "&" shown as itself) is never taken for a mark.
QString withAccessKey(const QString &text, const QStringList &taken);

} // namespace AccessKeys
