#pragma once

#include <QObject>

#include <chrono>

// Ending on the signals a session sends: SIGTERM (a logout, a shutdown, `kill`), SIGHUP (the
// terminal it was started from went away) and SIGINT (Ctrl+C there). Left to their default, they end
// the process where it stands, and the local store is left with its write-ahead log beside it,
// which the next start has to read back on the main thread before the window shows.
//
// The handler only writes the signal's number into a pipe (all a signal handler may safely do). A
// thread of its own reads the pipe: on the first signal it hands `requested` to the thread this
// object lives on, which ends the application cleanly, and from then on it keeps the bound. Should
// the end not be over `bound` after the signal (an apply that will not finish, a window stuck in a
// wait, a destructor that hangs), the process ends anyway, with the status of a process the signal
// ended (128 + its number). The bound runs from the signal, not from when the event loop sees it:
// a signal that comes while the application is still starting is kept and handed on once the loop
// runs, and a start that never gets there is ended by the bound all the same. Later signals neither
// start a second end nor lengthen the bound.
//
// The handlers go in once per process and stay for its life, with the bound's thread: once this
// object is gone (the application is ending), a signal has no one to tell, and only the bound applies.
class EndOnSignal : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultBound{5000};

    // Installs the handlers. Only one may exist at a time; a second throws std::logic_error.
    explicit EndOnSignal(std::chrono::milliseconds bound = defaultBound, QObject *parent = nullptr);
    ~EndOnSignal() override;
    EndOnSignal(const EndOnSignal &) = delete;
    EndOnSignal &operator=(const EndOnSignal &) = delete;

Q_SIGNALS:
    // Once, for the first of the signals, on this object's thread.
    void requested(int signalNumber);
};
