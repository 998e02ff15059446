#include "Watch/FolderWatcher.h"

#include "Platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Everything that can change an entry directly inside the folder, or the folder itself.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The folder seen from its parent: removed, moved away, or (re)created.
constexpr std::uint32_t parentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

FolderWatcher::FolderWatcher(const QString &folder, std::chrono::milliseconds latency, QObject *parent)
    : QObject(parent)
    , m_watchedPath(normalise(folder))
    , m_parentPath(Path::parent(m_watchedPath))
    , m_folderName(Path::lastComponent(m_watchedPath))
    , m_latency(latency)
{
    m_latencyTimer.setSingleShot(true);
    connect(&m_latencyTimer, &QTimer::timeout, this, &FolderWatcher::latencyElapsed);
}

FolderWatcher::~FolderWatcher()
{
    stop();
}

QString FolderWatcher::normalise(const QString &path)
{
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::current().absoluteFilePath(path);
    QString normal = Path::standardized(Path::resolvingSymlinks(absolute));
    while (normal.size() > 1 && normal.endsWith(QLatin1Char('/')))
        normal.chop(1);
    return normal;
}

void FolderWatcher::start()
{
    if (m_fd >= 0 || m_finished)
        return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    // The parent is watched too, so that the folder's removal, move and re-creation are seen even
    // while the folder itself is gone. The root folder has no parent to watch.
    if (m_watchedPath != QLatin1String("/"))
        m_parentWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_parentPath).constData(), parentEvents);
    watchFolder();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
}

void FolderWatcher::stop()
{
    if (m_fd < 0)
        return;
    m_notifier.reset();
    ::close(m_fd);
    m_fd = -1;
    m_folderWatch = -1;
    m_parentWatch = -1;
    m_latencyTimer.stop();
    finish();
}

bool FolderWatcher::takeChange()
{
    const bool was = m_pending;
    m_pending = false;
    return was;
}

void FolderWatcher::watchFolder()
{
    m_folderWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_watchedPath).constData(), folderEvents);
}

void FolderWatcher::rewatchFolder()
{
    // Watching the same folder again yields the same watch; a replaced folder gets a new one.
    const int previous = m_folderWatch;
    watchFolder();
    if (previous >= 0 && previous != m_folderWatch)
        ::inotify_rm_watch(m_fd, previous);
}

void FolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool relevant = false;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: anything may have changed, the folder may even have been
                // replaced, so it is watched afresh.
                relevant = true;
                rewatchFolder();
            } else if (event->wd == m_folderWatch) {
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // A folder moved elsewhere keeps its watch; what happens there is no longer
                    // inside the watched path.
                    ::inotify_rm_watch(m_fd, m_folderWatch);
                    m_folderWatch = -1;
                }
                if (!(event->mask & IN_IGNORED))
                    relevant = true;
            } else if (event->wd == m_parentWatch && name == m_folderName) {
                relevant = true;
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && m_folderWatch < 0)
                    watchFolder();
            }
        }
    }
    if (relevant)
        noteChange();
}

void FolderWatcher::noteChange()
{
    if (m_latencyTimer.isActive()) {
        m_changedDuringLatency = true;
        return;
    }
    m_latencyTimer.start(m_latency);
    if (m_finished)
        return;
    m_pending = true;
    Q_EMIT changed();
}

void FolderWatcher::latencyElapsed()
{
    if (!m_changedDuringLatency)
        return;
    m_changedDuringLatency = false;
    noteChange();
}

void FolderWatcher::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished();
}
