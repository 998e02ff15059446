#include "Watch/FolderWatcher.h"

#include "Core/FileActor.h"
#include "Platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

// Everything that can change an entry directly inside the folder, or the folder itself.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A folder above it: the next level of the path removed, moved away or (re)created. Its other
// entries only wake the watcher to be filtered out by name.
constexpr std::uint32_t levelEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

std::function<void()> &beforeWatching()
{
    static std::function<void()> hook;
    return hook;
}

// Watches every level of the path from `level` down on `fd`, top down, so that a level made after
// its parent was watched is either seen here or reported by the parent's watch. Watching a
// directory that is already watched yields the same watch. Returns the watches the levels had.
std::vector<int> watchLevels(int fd, const std::vector<QString> &levels, std::vector<int> &watches, std::size_t level)
{
    std::vector<int> previous;
    for (std::size_t k = level; k < levels.size(); ++k) {
        previous.push_back(watches[k]);
        const std::uint32_t events = k + 1 == levels.size() ? folderEvents : levelEvents;
        watches[k] = ::inotify_add_watch(fd, QFile::encodeName(levels[k]).constData(), events);
    }
    return previous;
}

} // namespace

// What the file actor hands back: the descriptor with every level watched. The descriptor is closed
// with the last copy unless the watcher took it, so a setup given up meanwhile leaks nothing.
struct FolderWatcher::Setup
{
    struct Descriptor
    {
        int fd = -1;
        Descriptor() = default;
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    std::shared_ptr<Descriptor> descriptor;
    std::vector<int> watches;
};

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
    if (isStarted() || m_finished)
        return;
    m_settingUp = true;
    // Every folder above is watched too: what the path names changes when any level of it is
    // removed, moved or made again, and only the level above sees that happen (also while the
    // folder itself is gone).
    auto setUp = [levels = m_levels] {
        if (const std::function<void()> &hook = beforeWatching())
            hook();
        Setup setup{std::make_shared<Setup::Descriptor>(), std::vector<int>(levels.size(), -1)};
        setup.descriptor->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (setup.descriptor->fd >= 0)
            watchLevels(setup.descriptor->fd, levels, setup.watches, 0);
        return setup;
    };
    m_setup = std::make_unique<QFutureWatcher<Setup>>();
    connect(m_setup.get(), &QFutureWatcherBase::finished, this, &FolderWatcher::setUpDone);
    m_setup->setFuture(FileActor::shared().submit(std::move(setUp)));
}

void FolderWatcher::setUpDone()
{
    if (!m_settingUp)
        return;
    m_settingUp = false;
    const Setup setup = m_setup->result();
    m_fd = std::exchange(setup.descriptor->fd, -1);
    m_watches = setup.watches;
    m_ready = true;
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
    }
    Q_EMIT ready();
}

void FolderWatcher::stop()
{
    if (!isStarted())
        return;
    if (m_settingUp) {
        // The file actor may still be using the descriptor: it is closed there, after the setup.
        auto giveUp = [abandoned = m_setup->future()] {};
        m_setup.reset();
        m_settingUp = false;
        FileActor::shared().submit(std::move(giveUp));
    }
    m_setup.reset();
    m_notifier.reset();
    if (m_fd >= 0)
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
    const std::vector<int> previous = watchLevels(m_fd, m_levels, m_watches, level);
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

namespace FolderWatcherTesting {

void setBeforeWatching(std::function<void()> hook)
{
    beforeWatching() = std::move(hook);
}

} // namespace FolderWatcherTesting
