#include "Core/LoginItem.h"

#include "Core/AtomicFile.h"
#include "Platform/FileSystem.h"
#include "Platform/Paths.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

namespace {

// An Exec argument as the desktop entry format wants it: quoted when it holds a reserved
// character, with the characters that stay special inside quotes escaped, and "%" doubled so
// that it is not read as a field code.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    if (std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); })) {
        quoted.clear();
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// A value of string type in the key file: backslashes and control characters escaped.
QString keyFileValue(QString value)
{
    return value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

} // namespace

namespace LoginItem {

QString entryPath()
{
    return Paths::autostartDirectory() + QLatin1Char('/') + QLatin1String(Paths::applicationId) + QStringLiteral(".desktop");
}

QByteArray desktopEntry(const QString &executable)
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(QLatin1String(Paths::displayName), keyFileValue(execArgument(executable)));
    return entry.toUtf8();
}

void set(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        try {
            FileSystem::remove(path);
        } catch (const FileSystemError &error) {
            if (!error.isNotFound())
                throw;
        }
        return;
    }
    FileSystem::makeDirectories(Paths::autostartDirectory());
    AtomicFile::write(path, desktopEntry(QCoreApplication::applicationFilePath()));
}

Status status()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::NotRegistered;
    bool inEntry = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return Status::NotRegistered;
    }
    return Status::Enabled;
}

} // namespace LoginItem
