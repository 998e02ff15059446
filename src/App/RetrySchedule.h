#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>

// Work stopped by a failure that passes by itself is tried again later, rather than left until the
// next restart or the next arrival: another program holding the store beyond the busy wait, a full
// disk, a store that cannot be opened for writing yet, a temporary Messages API error, an answer
// larger than any asked for. Each kind of work has its spacing, and every schedule is bounded: a
// pass comes again a minute later; a folder's start, an automatic filing stopped half-way (whose
// unmoved items go back to planning, and whose next try asks the model again), and a pass whose
// every request got an oversized answer (a proxy gone wrong does not mend in a minute) wait 1, 2, 4,
// 8 and 16 minutes, then every 30 minutes. The passes' schedule is PassSchedule's.
class RetrySchedule
{
public:
    enum class Spacing { EveryMinute, Growing };

    explicit RetrySchedule(Spacing spacing);
    RetrySchedule(const RetrySchedule &) = delete;
    RetrySchedule &operator=(const RetrySchedule &) = delete;

    // Whether trying the same work again can succeed once the cause is over.
    static bool isPassing(const std::exception_ptr &failure);
    // How a pass stopped by such a failure is tried again.
    static Spacing spacingFor(const std::exception_ptr &failure);
    // Engine seconds before the next try after `attempts` tries.
    static int delay(Spacing spacing, int attempts);
    // What follows the failure's sentence while the try waits (" Retrying in a minute.").
    static QString waitText(int seconds);

    // Arms the next try of `work`, the next delay later in engine seconds of `second`, replacing a
    // try armed before; returns how the wait reads.
    QString arm(std::chrono::milliseconds second, std::function<void()> work);
    // The work succeeded: the next failure waits the shortest delay again.
    void succeeded();
    // Drops the armed try (the work was stopped); the count of attempts stays.
    void cancel();
    bool isArmed() const { return m_timer.isActive(); }

private:
    const Spacing m_spacing;
    int m_attempts = 0;
    QTimer m_timer;
    std::function<void()> m_work;
};
