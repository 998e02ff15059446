#pragma once

#include <QDBusConnection>
#include <QString>

// The taskbar badge: the count of changes waiting for review, announced with the launcher-entry
// signal (com.canonical.Unity.LauncherEntry) that docks and task managers listen for. A count of
// 0 hides the badge.
class LauncherEntry
{
public:
    explicit LauncherEntry(const QDBusConnection &bus = QDBusConnection::sessionBus());

    void setCount(int count);

    // The desktop entry the badge belongs to.
    static QString applicationURI();
    static inline const QString interface = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString objectPath = QStringLiteral("/app/kelvory/Kelvory/LauncherEntry");

private:
    QDBusConnection m_bus;
};
