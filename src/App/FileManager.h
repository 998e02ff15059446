#pragma once

#include <QDBusConnection>
#include <QString>

// Showing a folder in the user's file manager.
namespace FileManager {

// Opens a file-manager window with `path` selected (org.freedesktop.FileManager1.ShowItems);
// where no file manager offers that, opens the folder that holds `path` instead. Returns at once.
void reveal(const QString &path, const QDBusConnection &bus = QDBusConnection::sessionBus());

} // namespace FileManager
