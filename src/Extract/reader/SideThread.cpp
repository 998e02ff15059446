#include "reader/SideThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace SideThread {

namespace {

struct Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<void()>> queue; // a piece or two at a time: every caller waits for its own
    std::atomic<int> unfinished{0}; // queued or running

    Worker()
    {
        // Never joined: it waits for work for as long as the helper lives, and ends with it.
        std::thread([this] {
            pthread_setname_np(pthread_self(), "kr-side"); // this thread's own name: a prctl, no file
            for (;;) {
                std::packaged_task<void()> task;
                {
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [this] { return !queue.empty(); });
                    task = std::move(queue.front());
                    queue.pop_front();
                }
                task();
                unfinished.fetch_sub(1);
            }
        }).detach();
    }
};

// None when no thread can be started (a limit on the helper's threads): the work then runs on the
// caller's thread, in turn, as it did before there was a side thread.
Worker *worker()
{
    // Never destroyed: the thread uses it to the end of the process.
    static Worker *const instance = []() -> Worker * {
        try {
            return new Worker;
        } catch (const std::system_error &) {
            return nullptr;
        }
    }();
    return instance;
}

} // namespace

std::future<void> run(std::function<void()> work)
{
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    Worker *const side = worker();
    if (!side) {
        task();
        return done;
    }
    {
        const std::lock_guard lock(side->mutex);
        side->queue.push_back(std::move(task));
        side->unfinished.fetch_add(1);
    }
    side->wake.notify_one();
    return done;
}

bool idle()
{
    Worker *const side = worker();
    return !side || side->unfinished.load() == 0;
}

} // namespace SideThread
