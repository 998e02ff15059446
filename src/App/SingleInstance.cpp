#include "App/SingleInstance.h"

#include "Platform/FileSystem.h"
#include "Platform/Paths.h"
#include "Runtime/Text.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

LaunchRequest LaunchRequest::fromArguments(const QStringList &arguments, const QString &workingDirectory)
{
    LaunchRequest request;
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        QString path;
        if (argument.startsWith(QLatin1Char('/'))) {
            path = argument;
        } else if (argument.contains(QStringLiteral("://"))) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        } else {
            path = Path::join(workingDirectory, argument);
        }
        // ".." folds lexically, as the path was typed; links are left for the folder's own checks.
        request.folders.append(Path::standardized(path));
    }
    return request;
}

namespace {

// Launchers make ids and tokens of a few dozen visible ASCII characters. Anything else came from
// a client that is not a launcher; it goes no further than here (a 20 MB id in one X request ended
// the connection to the display, and Kelvory with it).
bool isToken(const QString &text)
{
    if (text.size() > Text::launchTokenLimit)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

QString tokenOrNothing(const QString &text)
{
    return isToken(text) ? text : QString();
}

// A platform data entry as launchers send it, a string; any other type is passed over.
QString platformString(const QVariantMap &platformData, const QString &key)
{
    const QVariant value = platformData.value(key);
    if (value.typeId() != QMetaType::QString)
        return {};
    return tokenOrNothing(value.toString());
}

} // namespace

ActivationToken ActivationToken::fromEnvironment()
{
    return {tokenOrNothing(qEnvironmentVariable("XDG_ACTIVATION_TOKEN")), tokenOrNothing(qEnvironmentVariable("DESKTOP_STARTUP_ID"))};
}

ActivationToken ActivationToken::fromPlatformData(const QVariantMap &platformData)
{
    return {platformString(platformData, QStringLiteral("activation-token")),
            platformString(platformData, QStringLiteral("desktop-startup-id"))};
}

QVariantMap ActivationToken::platformData() const
{
    QVariantMap data;
    if (!xdgActivationToken.isEmpty())
        data.insert(QStringLiteral("activation-token"), xdgActivationToken);
    if (!desktopStartupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), desktopStartupId);
    return data;
}

SingleInstance::SingleInstance(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
}

SingleInstance::~SingleInstance()
{
    if (m_ownsName)
        m_bus.unregisterService(QString::fromLatin1(Paths::applicationId));
    if (m_registered)
        m_bus.unregisterObject(objectPath);
}

SingleInstance::Role SingleInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::Alone;
    // The object is in place before the name is taken, so a launch that finds the name finds the
    // object too; calls that arrive before the event loop runs wait in its queue.
    m_registered = m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        QString::fromLatin1(Paths::applicationId), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_ownsName = true;
        return Role::Primary;
    }
    if (m_registered) {
        m_bus.unregisterObject(objectPath);
        m_registered = false;
    }
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered)
        return Role::Secondary;
    return Role::Alone;
}

bool SingleInstance::handOver(const LaunchRequest &request)
{
    const QString method = request.folders.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open");
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Paths::applicationId), objectPath, interface, method);
    if (!request.folders.isEmpty()) {
        QStringList uris;
        for (const QString &folder : request.folders)
            uris.append(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
        call << uris;
    }
    call << request.activation.platformData();
    // The event loop keeps turning while it waits: the instance that answers may share this thread.
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Activate(const QVariantMap &platformData)
{
    Q_EMIT activated(ActivationToken::fromPlatformData(platformData));
}

void SingleInstance::Open(const QStringList &uris, const QVariantMap &platformData)
{
    QStringList folders;
    for (const QString &uri : uris) {
        const QUrl url(uri);
        if (url.isLocalFile())
            folders.append(url.toLocalFile());
    }
    Q_EMIT opened(folders, ActivationToken::fromPlatformData(platformData));
}

void SingleInstance::ActivateAction(const QString &, const QVariantList &, const QVariantMap &platformData)
{
    // Kelvory declares no actions; asking for one shows the main window like any other launch.
    Q_EMIT activated(ActivationToken::fromPlatformData(platformData));
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

InstanceLock::Result InstanceLock::acquire(const QString &path, bool wait)
{
    if (m_fd < 0) {
        if (path.isEmpty())
            return Result::Unavailable;
        QDir().mkpath(Path::parent(path));
        // Not inherited: the helpers Kelvory starts must not keep the lock after it ends. A link in
        // the lock's place is never followed: the lock is a file of this user's own, nothing else.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return Result::Unavailable;
        struct stat info{};
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(m_fd);
            m_fd = -1;
            return Result::Unavailable;
        }
    }
    int result;
    do {
        result = ::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return Result::Taken;
    return errno == EWOULDBLOCK ? Result::Busy : Result::Unavailable;
}

QString InstanceLock::defaultPath()
{
    const QString runtime = Paths::runtimeDirectory();
    if (runtime.isEmpty())
        return {};
    return Path::join(runtime, QString::fromLatin1(Paths::applicationId) + QStringLiteral(".lock"));
}
