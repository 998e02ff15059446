/*
 * Sends one asynchronous D-Bus call and leaves a heap-allocated watcher holding the path until the
 * reply or an error arrives, so the caller is never blocked.
 */
#include "App/FileManager.h"

#include "Platform/FileSystem.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace FileManager {

void reveal(const QString &path, const QDBusConnection &bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
        if (watcher->isError())
            QDesktopServices::openUrl(QUrl::fromLocalFile(Path::parent(path)));
        // The watcher has no parent to free it, and it is still emitting its own signal here, so
        // deletion waits for the event loop.
        watcher->deleteLater();
    });
}

} // namespace FileManager
