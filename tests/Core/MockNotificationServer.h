#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// A stand-in for the desktop's notification server on the test session bus, on a connection of
// its own so that calls and signals really travel through the bus.
class MockNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    MockNotificationServer();
    ~MockNotificationServer() override;

    bool isRegistered() const { return m_registered; }
    const QList<Notification> &posted() const { return m_posted; }
    // Told of each notification as it arrives.
    std::function<void(const Notification &)> onNotify;

    // What the server sends when the user clicks an action (or the notification: "default"): with
    // `activationToken`, first the token the program may bring its window forward on, as servers do.
    void invoke(uint id, const QString &action, const QString &activationToken = {});
    void close(uint id);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    QList<Notification> m_posted;
    uint m_nextId = 1;
};
