#include "Core/Notifier.h"

#include "Platform/FileSystem.h"
#include "Platform/Paths.h"
#include "Runtime/Counts.h"
#include "Runtime/Signals.h"
#include "Runtime/TextExits.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// A server that does not answer in this time counts as none.
constexpr int answerTimeout = 5000; // ms

const QString runIDKey = QStringLiteral("runID");
const QString folderKey = QStringLiteral("folder");

QString counted(int count, const char *noun)
{
    return Counts::of(count, QString::fromLatin1(noun));
}

} // namespace

Notifier::Notifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
}

void Notifier::configure()
{
    if (m_configured)
        return;
    m_configured = true;
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
    // Servers that keep windows from stealing the focus send, just before the action, the token on
    // which the window the person asked for may take it. Without it "Open" raised the plan window
    // but left the keyboard where it was.
    m_bus.connect(service, path, interface, QStringLiteral("ActivationToken"), this,
                  SLOT(activationTokenGiven(uint, QString)));
}

void Notifier::filed(int count, int folders, const QUuid &runID, const QString &folder)
{
    const QString title =
        QStringLiteral("Filed ") + counted(count, "item") + QStringLiteral(" in ") + Text::isolated(Path::lastComponent(folder));
    const QString undoHint = QStringLiteral("Undo is in the app and here.");
    const QString body = folders < 1 ? undoHint : QStringLiteral("Into ") + counted(folders, "folder") + QStringLiteral(". ") + undoHint;
    post(filedCategory, title, body, {undoAction, QStringLiteral("Undo")},
         {{runIDKey, runID.toString(QUuid::WithoutBraces).toUpper()}});
}

void Notifier::planReady(int moves, const QString &folder)
{
    if (isApplicationActive && isApplicationActive())
        return;
    const QString title = QStringLiteral("Plan ready for ") + Text::isolated(Path::lastComponent(folder));
    const QString body = counted(moves, "move") + QStringLiteral(" proposed. Review it before anything moves.");
    // Clicking the notification is its default action; it needs a label though servers rarely show it.
    post(planCategory, title, body, {defaultAction, QStringLiteral("Open")}, {{folderKey, folder}});
}

QCoro::Task<bool> Notifier::requestAuthorization()
{
    // Any method every notification server has will do; a server that is installed but not running is
    // started by the bus for it.
    const QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    QPointer<QDBusPendingCallWatcher> watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, answerTimeout), this);
    co_await nextSignal(watcher.data(), &QDBusPendingCallWatcher::finished);
    // The watcher goes with the notifier: no answer then.
    if (!watcher)
        co_return false;
    const bool answered = !watcher->isError();
    watcher->deleteLater();
    co_return answered;
}

void Notifier::post(const QString &category, const QString &title, const QString &body, const QStringList &actions,
                    const QVariantMap &userInfo)
{
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QString::fromLatin1(Paths::applicationId)},
        {QStringLiteral("suppress-sound"), true},
    };
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    message << QString::fromLatin1(Paths::displayName) << 0u << QString::fromLatin1(Paths::applicationId)
            << Text::notificationSummary(title) << Text::notificationBody(body)
            << actions << hints << -1;
    // Fire and forget: without a server (or when it refuses) nothing is shown and nothing is kept.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, category, userInfo](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isValid())
            m_posted.insert(reply.value(), Posted{category, userInfo, {}});
        call->deleteLater();
    });
}

void Notifier::actionInvoked(uint id, const QString &action)
{
    const auto posted = m_posted.find(id);
    if (posted == m_posted.end())
        return; // not one of ours
    // A token serves one activation; a later click comes with a token of its own.
    const QString token = std::exchange(posted->activationToken, QString());
    const Posted response = *posted;
    respond(action, response.category, response.userInfo, token);
}

void Notifier::activationTokenGiven(uint id, const QString &token)
{
    // Kept only for notifications of ours still on screen, and only the latest: their number bounds
    // what is kept. The token's form is checked where it is used.
    const auto posted = m_posted.find(id);
    if (posted != m_posted.end())
        posted->activationToken = token;
}

void Notifier::notificationClosed(uint id, uint)
{
    m_posted.remove(id);
}

void Notifier::respond(const QString &action, const QString &category, const QVariantMap &userInfo,
                       const QString &activationToken)
{
    std::optional<QUuid> run;
    if (const QVariant value = userInfo.value(runIDKey); value.typeId() == QMetaType::QString) {
        const QUuid parsed = QUuid::fromString(value.toString());
        if (!parsed.isNull())
            run = parsed;
    }
    std::optional<QString> folder;
    if (const QVariant value = userInfo.value(folderKey); value.typeId() == QMetaType::QString)
        folder = value.toString();

    if (action == undoAction && run) {
        if (onUndoRun)
            onUndoRun(*run);
    } else if (category == planCategory) {
        if (onOpenPlan)
            onOpenPlan(folder, activationToken);
    }
    // Anything else, such as clicking a "filed" notification, has no effect.
}
