/*
 * Plays the desktop notification service on the session bus, so a client's D-Bus calls land in
 * this object. Notify stores each request and returns its id; invoke and close send signals
 * carrying an id back over the same connection.
 */
#include "MockNotificationServer.h"

#include <QDBusMessage>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

QString connectionName()
{
    static int serial = 0;
    // Qt hands back an existing connection when a name is reused, so the counter gives each
    // instance its own.
    return QStringLiteral("mock-notifications-%1").arg(++serial);
}
} // namespace

MockNotificationServer::MockNotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))
{
    // The object is exported before the name is claimed, so whoever sees the name finds the
    // object.
    m_registered = m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(service);
}

MockNotificationServer::~MockNotificationServer()
{
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

void MockNotificationServer::invoke(uint id, const QString &action, const QString &activationToken)
{
    // A null token sends no signal, but an empty non-null one does. It precedes ActionInvoked so
    // the client already holds it when handling the action.
    if (!activationToken.isNull()) {
        QDBusMessage token = QDBusMessage::createSignal(path, service, QStringLiteral("ActivationToken"));
        token << id << activationToken;
        m_bus.send(token);
    }
    QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
    signal << id << action;
    m_bus.send(signal);
}

void MockNotificationServer::close(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("NotificationClosed"));
    // The unsigned suffix keeps the signature "uu".
    signal << id << 2u;
    m_bus.send(signal);
}

uint MockNotificationServer::Notify(const QString &appName, uint, const QString &, const QString &summary,
                                    const QString &body, const QStringList &actions, const QVariantMap &hints, int)
{
    const uint id = m_nextId++;
    m_posted.append(Notification{id, appName, summary, body, actions, hints});
    // Runs before the id is returned, so signals sent from the callback precede the reply.
    if (onNotify)
        onNotify(m_posted.last());
    return id;
}

QStringList MockNotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void MockNotificationServer::CloseNotification(uint id)
{
    close(id);
}
