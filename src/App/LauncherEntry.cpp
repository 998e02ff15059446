/*
 * Broadcasts the badge count as a one-way D-Bus signal, so no reply or error comes back from
 * listeners.
 */
#include "App/LauncherEntry.h"

#include "Platform/Paths.h"

#include <QDBusMessage>
#include <QVariantMap>

LauncherEntry::LauncherEntry(const QDBusConnection &bus) : m_bus(bus)
{
}

QString LauncherEntry::applicationURI()
{
    return QStringLiteral("application://") + QLatin1String(Paths::applicationId) + QStringLiteral(".desktop");
}

void LauncherEntry::setCount(int count)
{
    QDBusMessage update = QDBusMessage::createSignal(objectPath, interface, QStringLiteral("Update"));
    // The cast sends the count as D-Bus type x; a plain int would go as i. Negative counts hide
    // the badge too.
    update << applicationURI()
           << QVariantMap{{QStringLiteral("count"), qint64(count)}, {QStringLiteral("count-visible"), count > 0}};
    // Without a session bus nothing shows a badge anyway.
    m_bus.send(update);
}
