#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Posts the two desktop notifications through org.freedesktop.Notifications and routes the
// user's response back: Undo on a "filed" notification undoes its run; opening a "plan"
// notification opens the plan of its folder. Lives on the main thread. Posting never fails for
// its caller: without a notification server nothing is shown.
class Notifier : public QObject
{
    Q_OBJECT

public:
    explicit Notifier(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Installed by the application; a response that arrives while one is missing does nothing.
    std::function<void(const QUuid &run)> onUndoRun;
    // `activationToken`: what the server handed over with the click for bringing a window forward
    // (the notifications protocol's activation token: an xdg-activation token on Wayland, a
    // startup-notification id on X11), empty when it sent none. Unchecked: it came over the bus.
    std::function<void(const std::optional<QString> &folder, const QString &activationToken)> onOpenPlan;
    // Whether one of the application's windows is the active one. A person working in Kelvory sees
    // a new plan in its own window, so no notification is posted for it then.
    std::function<bool()> isApplicationActive;

    // Starts listening for responses. Calling it again changes nothing.
    void configure();

    // `folders`: how many distinct folders the items went into. `folder`: the watched folder.
    void filed(int count, int folders, const QUuid &runID, const QString &folder);
    void planReady(int moves, const QString &folder);

    // Whether notifications can be shown: a desktop shows them whenever its notification server
    // answers, so this asks the server on the bus. There is nothing for the user to grant here.
    QCoro::Task<bool> requestAuthorization();

    // The user responded with `action` to a notification of `category` carrying `userInfo`; the
    // server handed `activationToken` over with the response (empty when it did not).
    void respond(const QString &action, const QString &category, const QVariantMap &userInfo,
                 const QString &activationToken = {});

    static inline const QString filedCategory = QStringLiteral("filed");
    static inline const QString planCategory = QStringLiteral("plan");
    static inline const QString undoAction = QStringLiteral("undo");
    // What the notification server reports when the notification itself is clicked.
    static inline const QString defaultAction = QStringLiteral("default");

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);
    void activationTokenGiven(uint id, const QString &token);

private:
    struct Posted
    {
        QString category;
        QVariantMap userInfo;
        // Sent by the server just before the action it goes with; used by that one response.
        QString activationToken;
    };
    void post(const QString &category, const QString &title, const QString &body, const QStringList &actions,
              const QVariantMap &userInfo);

    QDBusConnection m_bus;
    bool m_configured = false;
    // What each notification still on screen needs for a response, by the server's id.
    QHash<uint, Posted> m_posted;
};
