/*
 * Merges requests for a pass into one single-shot timer and lets at most one pass be in flight.
 * When that timer or the question timer is due, the caller's function runs and goes through
 * begin(), which opens the pass or sets m_rerun. During the pass retry() may arm a hold that later
 * requests join. ended() closes the pass and tells the caller whether to ask again.
 */
#include "App/PassSchedule.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds to the nearest millisecond: a count of 1.5 with a 10 ms second gives 15 ms.
std::chrono::milliseconds engineSeconds(double count, std::chrono::milliseconds second)
{
    return std::chrono::milliseconds(std::llround(count * double(second.count())));
}

} // namespace

PassSchedule::PassSchedule(std::function<void()> startPass) : m_startPass(std::move(startPass))
{
    m_pending.setSingleShot(true);
    m_pending.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_pending, &QTimer::timeout, [this] { due(); });
    m_question.setSingleShot(true);
    m_question.setTimerType(Qt::VeryCoarseTimer);
    // The question is an automatic request like any other: a retry holds it back too.
    QObject::connect(&m_question, &QTimer::timeout, [this] {
        if (isHolding())
            m_pending.start(std::chrono::milliseconds(std::max<qint64>(1, m_hold->remainingTime())));
        else
            due();
    });
}

std::optional<QDateTime> PassSchedule::request(double delaySeconds, std::chrono::milliseconds second, const QDateTime &now)
{
    const std::chrono::milliseconds delay = engineSeconds(delaySeconds, second);
    if (isHolding() && m_hold->remainingTime() > delay.count()) {
        // The retry's pass covers this request; it stays when it was.
        if (!m_pending.isActive())
            m_pending.start(std::chrono::milliseconds(m_hold->remainingTime()));
        return std::nullopt;
    }
    m_pending.stop();
    m_pending.start(delay);
    // The timer keeps the fraction, the returned time drops it: with a 1000 ms second, 2.5 arms
    // 2500 ms and returns now plus 2000 ms.
    return now.addMSecs(engineSeconds(std::floor(delaySeconds), second).count());
}

std::optional<QDateTime> PassSchedule::requestNow(double delaySeconds, std::chrono::milliseconds second, const QDateTime &now)
{
    // Dropped first, or request() could still join the hold.
    m_hold.reset();
    return request(delaySeconds, second, now);
}

bool PassSchedule::begin(bool blocked)
{
    if (m_inFlight || blocked) {
        m_rerun = true;
        return false;
    }
    m_pending.stop();
    m_inFlight = true;
    // This pass is the retry (or comes instead of it): what it meets decides the next.
    m_hold.reset();
    m_retriedThisPass = false;
    return true;
}

bool PassSchedule::ended()
{
    m_inFlight = false;
    // Growing tries add up only if retry() is called before ended().
    if (!m_retriedThisPass)
        m_growingTries = 0;
    return std::exchange(m_rerun, false);
}

QString PassSchedule::retry(RetrySchedule::Spacing spacing, std::chrono::milliseconds second)
{
    // Read before the count is raised, so the first growing retry uses 0.
    int seconds = RetrySchedule::delay(spacing, m_growingTries);
    if (spacing == RetrySchedule::Spacing::Growing)
        // Bounded: past the longest delay the count no longer matters.
        m_growingTries = std::min(m_growingTries + 1, 16);
    const std::chrono::milliseconds wait = engineSeconds(seconds, second);
    m_hold = QDeadlineTimer(wait, Qt::PreciseTimer);
    m_retriedThisPass = true;
    m_pending.stop();
    m_pending.start(wait);
    return RetrySchedule::waitText(seconds);
}

void PassSchedule::askAgainAt(std::optional<QDateTime> when, std::chrono::milliseconds second, const QDateTime &now)
{
    if (!when) {
        m_question.stop();
        return;
    }
    // secsTo() counts whole seconds, so the added one covers a lost fraction. A time long past
    // waits 1, three days ahead waits 86400.
    const qint64 wait = std::clamp<qint64>(now.secsTo(*when) + 1, 1, 24 * 60 * 60);
    m_question.start(engineSeconds(double(wait), second));
}

// Leaves m_question running, unlike stop().
void PassSchedule::cancelPending()
{
    m_pending.stop();
    m_hold.reset();
}

void PassSchedule::stop()
{
    cancelPending();
    m_question.stop();
}

void PassSchedule::due()
{
    // Calling an empty std::function would throw.
    if (m_startPass)
        m_startPass();
}
