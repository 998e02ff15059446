#include "Runtime/Timeout.h"

#include <QTimer>

namespace TimeLimits::detail {

std::shared_ptr<Race> Race::make()
{
    return std::shared_ptr<Race>(new Race, [](Race *race) { race->deleteLater(); });
}

void Race::decide(Winner candidate)
{
    if (winner != Winner::None)
        return;
    winner = candidate;
    Q_EMIT decided();
}

void Race::endOperation()
{
    operationEnded = true;
    decide(Winner::Operation);
    Q_EMIT operationFinished();
}

void Race::arm(const std::shared_ptr<Race> &race, std::chrono::milliseconds limit, const CancellationToken &caller)
{
    Race *self = race.get();
    auto *deadline = new QTimer(self);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, self, [self] { self->decide(Winner::Deadline); });
    deadline->start(limit);

    self->m_caller = caller;
    // The token may fire on any thread. Holding the race while posting keeps it alive (its last
    // owner only schedules deletion on its own thread), and the decision is taken back on that thread.
    std::weak_ptr<Race> weak = race;
    self->m_callerCallback = caller.onCancel([weak] {
        if (auto held = weak.lock()) {
            QMetaObject::invokeMethod(held.get(), [weak] {
                if (auto alive = weak.lock())
                    alive->decide(Winner::Caller);
            }, Qt::QueuedConnection);
        }
    });
}

void Race::disarm()
{
    m_caller.removeCallback(m_callerCallback);
    for (auto *timer : findChildren<QTimer *>())
        timer->stop();
}

} // namespace TimeLimits::detail
