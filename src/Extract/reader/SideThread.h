#pragma once

#include <functional>
#include <future>

// One thread beside the helper's main thread, for the part of a read that can go on while the main
// thread does the rest: the lower band of a photo while the main thread decodes the upper one, the
// thumbnail while the main thread recognises. Started on first use and kept for the helper's life,
// so the helper never has more than this one thread of its own beyond its main thread (Qt's thread
// pool aside). Work runs in the order given, one piece at a time.
namespace SideThread {

// Runs `work` on the side thread. The future is ready once it has run, holding what it threw. A
// caller waits for it before anything `work` refers to goes away.
std::future<void> run(std::function<void()> work);

// Whether the side thread has nothing to do: work handed to it now starts at once. (Only the
// helper's main thread hands it work, so the answer holds until that thread hands it more.)
bool idle();

} // namespace SideThread
