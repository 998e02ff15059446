#pragma once

#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProtocol.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Error.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

// A test seam, left undefined in the application: a test defines it to play a kernel without
// Landlock (returning 0) or with it.
extern "C" [[gnu::weak]] int kelvoryKernelLandlockAbi();

// A reader failed: it could not parse the file, or the helper died or could not be started.
class ReaderError : public Error
{
public:
    using Error::Error;
};

// The kelvory-reader helper, seen from the application: one persistent child process that parses
// untrusted files one request at a time. It is started on first use and again after it dies. A
// request whose token is cancelled while the helper works on it is ended by killing the helper,
// so a parser that hangs never holds anything longer than the time limit around the call.
//
// The helper is always started from this object's own thread, which lives as long as the object:
// the helper's guard against outliving the application fires when the thread that started it
// ends, and a worker-pool thread ends after a while of idleness. The same thread reaps a helper
// that exits between requests, so none lingers as a zombie.
class ReaderProcess
{
public:
    explicit ReaderProcess(QString program);
    ~ReaderProcess(); // ends the helper
    ReaderProcess(const ReaderProcess &) = delete;
    ReaderProcess &operator=(const ReaderProcess &) = delete;

    // The helper every extractor in this process shares.
    static ReaderProcess &shared();
    // $KELVORY_READER when set, else kelvory-reader next to the application's executable.
    static QString defaultProgram();

    // Blocks until the helper has answered; call it from the worker pool. Requests queue behind
    // one another. Throws ReaderError, or CancelledError once `token` is cancelled. With a
    // `limit`, a helper that has not answered that long after taking the request is ended
    // (ReaderError): for callers that have no token of their own to cancel.
    ContentExtractor::Body call(const ReaderProtocol::Request &request, const CancellationToken &token,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // The running helper's process id; 0 when none runs.
    int processId() const;
    // Whether the running helper has a user and a PID namespace of its own (see spawnHelper).
    bool runsApart() const;

    // Puts this process's memory, environment and open files out of reach of the person's other
    // processes, the helper included, where the kernel would otherwise let a process of the same
    // user read them through /proc. The application calls it first thing; every ReaderProcess
    // calls it before it starts a helper.
    static void keepApplicationPrivate();
    // The processor time each process of the helper may use, in seconds. A helper is replaced
    // between reads once it has used half of it.
    static constexpr long helperProcessorSeconds = 600;

    // Whether the running kernel offers Landlock: asked of the kernel here, never of the helper,
    // whose answer a file that took it over would write.
    static bool kernelHasLandlock();

    // What held the helper to its items, as its last reply said (Unknown before any reply).
    ReaderProtocol::Confinement confinement() const;

    // Ends the helper and fails every call, running, queued or later, at once: quitting never
    // waits on a parser. Called when the application is about to quit.
    void shutDown();

private:
    void startLocked(std::unique_lock<std::mutex> &lock);
    void stopLocked();
    void launch();
    void runLauncher();

    const QString m_program;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::condition_variable m_launched;
    bool m_busy = false;
    bool m_shutDown = false;
    bool m_launchWanted = false;
    bool m_launcherEnding = false;
    QString m_launchFailure;
    std::uint64_t m_activeCall = 0;
    std::uint64_t m_lastCall = 0;
    quint32 m_lastSerial = 0; // of the last request sent; its reply carries it back
    int m_pid = 0;
    bool m_apart = false;
    int m_socket = -1;
    ReaderProtocol::Confinement m_confinement = ReaderProtocol::Confinement::Unknown;
    int m_wake = -1; // an eventfd that wakes the launcher thread
    std::thread m_launcher;
};
