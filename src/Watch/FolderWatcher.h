#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
template<typename T>
class QFutureWatcher;

// Tells the engine that something may have changed directly inside one watched folder. A signal
// carries no data: the engine answers it by scheduling a pass that rescans the folder.
//
// Changes of entries directly inside the folder signal; activity deeper in its subfolders does
// not. Lost events (a queue overflow) and any change of what the folder's path names always
// signal: the folder's own removal, move or re-creation, and the same done to any folder above it
// (a higher folder moved, or the parent removed and made again with the folder inside). The first change after a quiet spell signals at once; further changes within the
// latency are gathered into one signal at its end.
//
// changed() is emitted for every signal. A consumer that is busy when signals come can instead take
// them with takeChange(): however many came since it last took one, exactly one is pending.
// Connect with a queued connection (or delete the watcher with deleteLater()) to delete it from a
// slot.
class FolderWatcher final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultLatency{1000};

    explicit FolderWatcher(const QString &folder, std::chrono::milliseconds latency = defaultLatency,
                           QObject *parent = nullptr);
    ~FolderWatcher() override;

    // The folder's path with links resolved, "." and ".." folded and trailing "/" removed, so that
    // paths compare in one form.
    static QString normalise(const QString &path);

    const QString &watchedPath() const { return m_watchedPath; }

    // Starts watching unless already started, and returns at once: the watches are put in place
    // on the file actor (on a folder of 100,000 entries adding one takes tens of milliseconds, the
    // kernel marks every entry), and ready() is emitted once they are. Changes are seen from then
    // on. Reports no failure: a folder that cannot be watched never signals, and the engine's
    // scheduled passes still run; ready() is emitted all the same.
    void start();
    // Stops watching and finishes the signals (finished() is emitted). No effect unless started.
    // A stop while the watches are being put in place gives them up (ready() never comes).
    void stop();

    bool isStarted() const { return m_settingUp || m_fd >= 0; }
    bool isReady() const { return m_ready; }
    bool isFinished() const { return m_finished; }
    bool hasPendingChange() const { return m_pending; }
    // Takes the pending signal: true when there was one.
    bool takeChange();

Q_SIGNALS:
    void changed();
    void finished();
    void ready();

private:
    struct Setup;

    void setUpDone();
    void readEvents();
    // Watches every level of the path from `level` down again, by path, and drops the watches of
    // directories that no longer stand there.
    void rewatchFrom(std::size_t level);
    void noteChange();
    void latencyElapsed();
    void finish();

    QString m_watchedPath;
    // The path's levels from "/" down to the folder itself (the last), the name each level has in
    // the one above it, and the watch on each level (-1 while nothing can be watched there).
    std::vector<QString> m_levels;
    std::vector<QString> m_names;
    std::vector<int> m_watches;
    std::chrono::milliseconds m_latency;
    int m_fd = -1;
    std::unique_ptr<QFutureWatcher<Setup>> m_setup;
    bool m_settingUp = false;
    bool m_ready = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_latencyTimer;
    bool m_changedDuringLatency = false;
    bool m_pending = false;
    bool m_finished = false;
};

// A seam for tests that play a slow kernel: the hook runs on the thread that puts the watches in
// place, just before it does. Not for production code.
namespace FolderWatcherTesting {

void setBeforeWatching(std::function<void()> hook);

} // namespace FolderWatcherTesting
