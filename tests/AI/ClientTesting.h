#pragma once

#include "AI/AnthropicClient.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <stdexcept>
#include <vector>

// What the client tests share, whichever transport carries the exchange.
namespace ClientTesting {

// Every pause the client asked for, in order; each test's fixture clears it.
inline std::vector<std::chrono::milliseconds> recordedSleeps;

// Stands in for the pause between attempts: records it and returns at once, so retries cost no time.
inline QCoro::Task<void> recordSleep(std::chrono::milliseconds duration, CancellationToken)
{
    recordedSleeps.push_back(duration);
    co_return;
}

// The AnthropicError that `send` ends with. A call that succeeds, fails otherwise, or lets `key`
// into the error's text fails the test.
template<typename Send>
AnthropicError failureOf(Send &&send, const QString &key)
{
    try {
        send();
    } catch (const AnthropicError &error) {
        if (error.text().contains(key) || QString::fromUtf8(error.what()).contains(key))
            throw std::logic_error("the API key leaked into an error text");
        return error;
    }
    throw std::logic_error("the call did not fail with an AnthropicError");
}

} // namespace ClientTesting
