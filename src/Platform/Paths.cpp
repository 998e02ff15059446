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

QString stateDirectory()
{
    // Relative values are invalid by the convention and ignored, as for the other XDG variables.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Kelvory");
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

// Kelvory's own runtime folder: made 0700 when missing; one of this user's with another mode is
// set back to 0700 (through the opened folder, so a link put in its place is never followed).
QString privateRuntimeDirectory()
{
    const QString path = stateDirectory() + QStringLiteral("/runtime");
    QDir().mkpath(stateDirectory());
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
    return privateRuntimeDirectory();
}

} // namespace Paths
