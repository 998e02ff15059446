#pragma once

#include "App/RetrySchedule.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// When the next pass of a folder comes. Every path that asks for a pass goes through here: a
// watcher signal, the start, resuming, items waiting to settle, a refusal only for a destination
// on its way, a rerun remembered during a pass or a run, a plan's items offered again, a refused
// item's time to be asked again, and a retry after a failure that passes by itself.
//
// One pass at a time: a request whose time comes while a pass, a manual run, or an apply or undo
// is under way is remembered and served when the pass or the run ends. Requests within each
// other's delay merge into one pass (the debounce).
//
// A retry holds the passes back: after a failure that passes by itself (a temporary Messages API
// error, another program's lock, a full disk) the next pass comes when the retry says, and what is
// asked for before then joins that pass. Otherwise every request made meanwhile (a partial
// download that waits at every pass, the folder changing) would bring a pass, and with it a
// planning request, at every debounce, while the window says "Retrying in 30 minutes.". A
// person's own request (starting, resuming, Plan Again) is not held back.
//
// It owns the timers and the bookkeeping; the organiser decides what a pass is and what it shows.
class PassSchedule
{
public:
    // `startPass` is called when a pending pass is due (it starts it, or remembers the request).
    explicit PassSchedule(std::function<void()> startPass);
    PassSchedule(const PassSchedule &) = delete;
    PassSchedule &operator=(const PassSchedule &) = delete;

    // A pass `delaySeconds` engine seconds (of `second`) from now, replacing the pending one; when
    // a retry holds the passes back to later, the request joins the retry's pass instead. Returns
    // the time the settling phase shows (the whole seconds of the delay from `now`), or none when
    // the request joined a retry (whose own text already says when).
    std::optional<QDateTime> request(double delaySeconds, std::chrono::milliseconds second, const QDateTime &now);
    // A person asked for a pass (start, resume, Plan Again): no retry holds it back.
    std::optional<QDateTime> requestNow(double delaySeconds, std::chrono::milliseconds second, const QDateTime &now);

    // A pass is to start now, unless one is already in flight or `blocked` (a manual run, an apply
    // or undo): then the request is remembered and false returned. On true the pass is in flight.
    bool begin(bool blocked);
    // The pass in flight ended. Returns whether a request was remembered meanwhile (and forgets it).
    // A pass that armed no retry went through: the next growing retry waits the shortest delay.
    bool ended();
    // A request for a pass while one cannot start, served when the pass or the manual run ends.
    void remember() { m_rerun = true; }
    // Takes a remembered request (a manual run or an apply ended).
    bool takeRemembered() { return std::exchange(m_rerun, false); }
    bool isInFlight() const { return m_inFlight; }
    bool isPending() const { return m_pending.isActive(); }

    // The work of the last pass met a failure that passes by itself: the next pass comes after the
    // retry's delay (growing for `Spacing::Growing`, whose each try asks the model again), and
    // requests before then join it. Returns how the wait reads (" Retrying in 2 minutes.").
    QString retry(RetrySchedule::Spacing spacing, std::chrono::milliseconds second);
    // Whether a retry holds automatic passes back now.
    bool isHolding() const { return m_hold && !m_hold->hasExpired(); }

    // A pass at `when` (none: no such pass), for a refused item whose time to be asked again comes
    // then; at most a day ahead (the pass then finds the time not come yet and waits again).
    void askAgainAt(std::optional<QDateTime> when, std::chrono::milliseconds second, const QDateTime &now);

    // Pausing: the pending pass and any retry's hold are dropped (resuming asks anew).
    void cancelPending();
    // Watching stopped: nothing pending, no retry, no question; a pass in flight runs to its end.
    void stop();

private:
    void due();

    std::function<void()> m_startPass;
    QTimer m_pending;  // the pending delayed pass
    QTimer m_question; // a refused item's time to be asked again
    bool m_inFlight = false;
    bool m_rerun = false;
    // No automatic pass before this: the retry after a passing failure.
    std::optional<QDeadlineTimer> m_hold;
    bool m_retriedThisPass = false;
    // Growing retries in a row, each after a pass that armed one.
    int m_growingTries = 0;
};
