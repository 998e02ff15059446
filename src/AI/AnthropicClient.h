#pragma once

#include "AI/AnthropicError.h"
#include "AI/HTTPTransport.h"
#include "AI/MessagesAPI.h"
#include "Runtime/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Sends one MessagesRequest with the user's API key and returns the decoded answer. Rate limits and
// server errors are retried with a capped back-off that honours "retry-after" and "x-should-retry";
// every other failure becomes an AnthropicError carrying the user's sentence.
//
// A plain value: the application makes one and hands out copies; copies may send at the same time.
// Must be used from a thread with an event loop (the main thread in the application).
struct AnthropicClient
{
    // Waits for a duration; throws CancelledError once `cancellation` is cancelled.
    using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken cancellation)>;

    std::shared_ptr<HTTPTransport> transport;
    int maxAttempts = 3;
    std::chrono::milliseconds baseDelay{1000};
    std::chrono::milliseconds maxDelay{30000};
    Sleep sleep = defaultSleep;

    // The client as the application uses it: the Qt network transport and the settings above.
    static AnthropicClient standard();
    // Waits on the event loop (a precise timer); ends early with CancelledError.
    static QCoro::Task<void> defaultSleep(std::chrono::milliseconds duration, CancellationToken cancellation);

    // Throws AnthropicError, CancelledError, MessagesAPI::EndpointError or JSONValue::EncodingError
    // (both before anything is sent), or an error of a non-standard transport unchanged.
    // The API key goes only into the "x-api-key" header: never into a log line or an error text.
    QCoro::Task<MessagesResponse> send(const MessagesRequest &request, const QString &apiKey,
                                       std::chrono::milliseconds timeout, CancellationToken cancellation = {}) const;

    // How long to wait after attempt `attempt` (the first is 1) failed: the "retry-after" seconds
    // when they read as a number of zero or more, else baseDelay × 2^(attempt − 1); at most maxDelay.
    std::chrono::milliseconds delay(int attempt, const std::optional<QByteArray> &retryAfter) const;
};
