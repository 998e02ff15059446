#pragma once

#include <QString>

// Launching at login, as an XDG autostart entry for the running executable.
namespace LoginItem {

enum class Status { NotRegistered, Enabled };

// Writes (true) or removes (false) the autostart entry. Throws the system's error unchanged
// (FileSystemError, or Error with the system's text when the entry cannot be written).
void set(bool enabled);
// Whether an entry is there and not turned off (Hidden or X-GNOME-Autostart-enabled=false).
Status status();

// Where the entry lives, and what it holds for `executable`.
QString entryPath();
QByteArray desktopEntry(const QString &executable);

} // namespace LoginItem
