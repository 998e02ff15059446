#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <sys/inotify.h>
#include <unistd.h>

namespace TestSupport {

// The names of the files in a folder that were opened since the last call (or since the watch
// began); an open of the folder itself shows as "(the folder)".
class OpenWatch
{
public:
    explicit OpenWatch(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) < 0)
            qFatal("cannot watch %s", qPrintable(folder));
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    QStringList opened()
    {
        QStringList names;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                names.append(event->len > 0 ? QFile::decodeName(event->name) : QStringLiteral("(the folder)"));
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        names.removeDuplicates();
        return names;
    }

private:
    int m_fd;
};

} // namespace TestSupport
