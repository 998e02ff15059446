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

private:
    void startLocked();
    void stopLocked();

    const QString m_program;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_busy = false;
    std::uint64_t m_activeCall = 0;
    std::uint64_t m_lastCall = 0;
    int m_pid = 0;
    int m_socket = -1;
};
