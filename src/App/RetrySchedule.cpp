#include "App/RetrySchedule.h"

#include "AI/AnthropicError.h"
#include "Persistence/Sqlite.h"

#include <algorithm>

RetrySchedule::RetrySchedule(Spacing spacing) : m_spacing(spacing)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // Taken out first: the work may arm the next try itself.
        const std::function<void()> work = std::exchange(m_work, {});
        if (work)
            work();
    });
}

bool RetrySchedule::isPassing(const std::exception_ptr &failure)
{
    if (AnthropicError::isTemporary(failure))
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const AnthropicError &error) {
        // Every request answered with more than any answer can hold (the pass's triage found no
        // item behind it): the service or a proxy misbehaves, which may pass.
        return error.kind() == AnthropicError::Kind::OversizedResponse;
    } catch (const StoreError &error) {
        // Another program holding the store longer than the busy wait, a disk that is full for
        // now, or a store file that cannot be opened for writing yet: the same work succeeds once
        // that is over.
        return error.isBusy() || error.isFull() || error.isNotWritable();
    } catch (...) {
        return false;
    }
}

RetrySchedule::Spacing RetrySchedule::spacingFor(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AnthropicError &error) {
        // Each try of an oversized answer costs requests and up to 8 MiB each.
        if (error.kind() == AnthropicError::Kind::OversizedResponse)
            return Spacing::Growing;
    } catch (...) {
    }
    return Spacing::EveryMinute;
}

int RetrySchedule::delay(Spacing spacing, int attempts)
{
    if (spacing == Spacing::EveryMinute)
        return 60;
    // 1, 2, 4, 8, 16, then every 30 minutes.
    return 60 * std::min(1 << std::clamp(attempts, 0, 5), 30);
}

QString RetrySchedule::waitText(int seconds)
{
    const int minutes = std::max(1, seconds / 60);
    return minutes == 1 ? QStringLiteral(" Retrying in a minute.") : QStringLiteral(" Retrying in %1 minutes.").arg(minutes);
}

QString RetrySchedule::arm(std::chrono::milliseconds second, std::function<void()> work)
{
    const int seconds = delay(m_spacing, m_attempts);
    // Bounded: past the longest delay the count no longer matters.
    m_attempts = std::min(m_attempts + 1, 16);
    m_work = std::move(work);
    m_timer.start(second * seconds);
    return waitText(seconds);
}

void RetrySchedule::succeeded()
{
    m_attempts = 0;
}

void RetrySchedule::cancel()
{
    m_timer.stop();
    m_work = {};
}
