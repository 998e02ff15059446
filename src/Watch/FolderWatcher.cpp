#include "Watch/FolderWatcher.h"

#include "Platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Everything that can change an entry directly inside the folder, or the folder itself.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A folder above it: the next level of the path removed, moved away or (re)created. Its other
// entries only wake the watcher to be filtered out by name.
constexpr std::uint32_t levelEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

FolderWatcher::FolderWatcher(const QString &folder, std::chrono::milliseconds latency, QObject *parent)
    : QObject(parent)
    , m_watchedPath(normalise(folder))
    , m_latency(latency)
{
    // "/" first, then each folder on the way down; the folder itself last.
    m_levels.push_back(QStringLiteral("/"));
    m_names.push_back(QString());
    for (const QString &name : Path::components(m_watchedPath)) {
        m_levels.push_back(Path::join(m_levels.back(), name));
        m_names.push_back(name);
    }
    m_watches.assign(m_levels.size(), -1);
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
    // Every folder above is watched too: what the path names changes when any level of it is
    // removed, moved or made again, and only the level above sees that happen (also while the
    // folder itself is gone).
    rewatchFrom(0);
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
    std::fill(m_watches.begin(), m_watches.end(), -1);
    m_latencyTimer.stop();
    finish();
}

bool FolderWatcher::takeChange()
{
    const bool was = m_pending;
    m_pending = false;
    return was;
}

void FolderWatcher::rewatchFrom(std::size_t level)
{
    // Top down, so that a level made after its parent was watched is either seen here or reported
    // by the parent's watch. Watching a directory that is already watched yields the same watch.
    std::vector<int> previous;
    for (std::size_t k = level; k < m_levels.size(); ++k) {
        previous.push_back(m_watches[k]);
        const std::uint32_t events = k + 1 == m_levels.size() ? folderEvents : levelEvents;
        m_watches[k] = ::inotify_add_watch(m_fd, QFile::encodeName(m_levels[k]).constData(), events);
    }
    // A directory moved elsewhere keeps its watch; what happens there is no longer on the path.
    for (const int watch : previous) {
        if (watch >= 0 && std::find(m_watches.begin(), m_watches.end(), watch) == m_watches.end())
            ::inotify_rm_watch(m_fd, watch);
    }
}

void FolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool relevant = false;
    const std::size_t folder = m_levels.size() - 1;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) {
                // Events were lost, or a filesystem on the path went away: anything may have
                // changed, the folder may even have been replaced, so the path is watched afresh.
                relevant = true;
                rewatchFrom(0);
                continue;
            }
            // Levels are matched before any is watched again, which may hand out new watches.
            std::vector<std::size_t> levels;
            for (std::size_t k = 0; k <= folder; ++k) {
                if (m_watches[k] == event->wd)
                    levels.push_back(k);
            }
            for (const std::size_t k : levels) {
                if (event->mask & IN_IGNORED) {
                    m_watches[k] = -1; // the directory is gone, and its watch with it
                } else if (k == folder) {
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                        rewatchFrom(k);
                    relevant = true;
                } else if (event->len && QFile::decodeName(event->name) == m_names[k + 1]) {
                    rewatchFrom(k + 1);
                    relevant = true;
                }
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
