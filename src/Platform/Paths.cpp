#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Paths {

QString configDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Kelvory");
}

QString dataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kelvory");
}

QString autostartDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

namespace {

// An XDG base directory: the variable's value when it is absolute (relative values are invalid by
// the convention and ignored), else its default under the home folder.
QString baseDirectory(const char *variable, const char *underHome)
{
    QString base = qEnvironmentVariable(variable);
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QLatin1Char('/') + QLatin1String(underHome);
    return base;
}

} // namespace

QString stateDirectory()
{
    return baseDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/Kelvory");
}

QString cacheDirectory()
{
    return baseDirectory("XDG_CACHE_HOME", ".cache") + QStringLiteral("/Kelvory");
}

bool isPrivateDirectory(const QString &path)
{
    struct stat info{};
    const QByteArray encoded = QFile::encodeName(path);
    if (path.isEmpty() || ::lstat(encoded.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700
        && ::access(encoded.constData(), W_OK | X_OK) == 0;
}

namespace {

// A runtime folder of Kelvory's own inside `parent`: made 0700 when missing; one of this user's
// with another mode is set back to 0700 (through the opened folder, so a link put in its place is
// never followed). Empty when it cannot be made or is not this user's own.
QString privateRuntimeDirectory(const QString &parent)
{
    const QString path = parent + QStringLiteral("/runtime");
    QDir().mkpath(parent);
    const QByteArray encoded = QFile::encodeName(path);
    ::mkdir(encoded.constData(), 0700);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info{};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
    return isPrivateDirectory(path) ? path : QString();
}

} // namespace

QString runtimeDirectory()
{
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (session.startsWith(QLatin1Char('/')) && isPrivateDirectory(session))
        return session;
    // The state folder may be read-only, or hold a runtime folder another user made: the cache
    // folder is this user's too.
    for (const QString &parent : {stateDirectory(), cacheDirectory()}) {
        const QString own = privateRuntimeDirectory(parent);
        if (!own.isEmpty())
            return own;
    }
    return {};
}

} // namespace Paths
