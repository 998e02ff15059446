/*
 * Turns one Messages API request into an HTTP exchange, repeats it while the answer permits, and
 * returns the decoded answer or throws. send() builds the complete HTTPRequest and passes it, with
 * a copy of the client, to exchange(), whose loop sends, sorts the status, reads the body and
 * waits, in that order. Bodies are read on a worker through offTheMainThread(); the pause between
 * attempts is computed by delay() and carried out by the client's sleep function. The attempt
 * counter lives in the coroutine, so sends running at once don't disturb each other's count.
 */
#include "AI/AnthropicClient.h"

#include "AI/CancellationRelay.h"
#include "AI/NetworkTransport.h"
#include "Runtime/SerialExecutor.h"

#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <charconv>
#include <cmath>
#include <limits>

using std::chrono::milliseconds;

namespace {

constexpr const char *apiVersion = "2026-10-21";

// Accepts the text only when all of it is a number: "2.5" gives 2.5, while "5s" or an HTTP date
// gives nothing. from_chars also reads "-1", "inf" and "nan", which delay() has to sort out.
std::optional<double> decimalSeconds(const QByteArray &text)
{
    double value = 0;
    const char *end = text.constData() + text.size();
    const auto [ptr, error] = std::from_chars(text.constData(), end, value);
    if (error != std::errc() || ptr != end || text.isEmpty())
        return std::nullopt;
    return value;
}

AnthropicError httpError(int status, const std::optional<APIErrorEnvelope> &envelope)
{
    if (envelope)
        return AnthropicError::http(status, envelope->error.type, envelope->error.message);
    return AnthropicError::http(status);
}

// The header can only veto a retry: a 400 stays final whatever it says, and a missing header
// doesn't stop a 503 from being repeated.
bool isRetryable(const HTTPResponse &response)
{
    const bool retryableStatus = response.status == 429 || (response.status >= 500 && response.status <= 599);
    return retryableStatus && response.header("x-should-retry") != QByteArray("false");
}

// Reading an answer takes time in proportion to its size (a second and more for megabytes), so it
// runs on a worker and the caller's thread, the main one, goes on drawing windows meanwhile.
template<typename Read>
QCoro::Task<std::invoke_result_t<Read &>> offTheMainThread(Read read)
{
    co_return co_await awaitTaking(runOn(*QThreadPool::globalInstance(), std::move(read)));
}

// The client is a copy here: the caller's value may be gone by the time an attempt ends.
QCoro::Task<MessagesResponse> exchange(AnthropicClient client, HTTPRequest request, CancellationToken cancellation)
{
    // Counts from 1, as delay() expects. Only an answered status leads to another round; a failure
    // thrown by the transport ends the loop at once.
    for (int attempt = 1;; ++attempt) {
        cancellation.throwIfCancelled();
        HTTPResponse response;
        try {
            response = co_await client.transport->data(request, cancellation);
        } catch (const TransportError &error) {
            switch (error.code()) {
            case TransportError::Code::Cancelled:
                throw CancelledError();
            // Offline counts as temporary in AnthropicError::isTemporary() and Network doesn't, so
            // moving a code between these groups changes what the engine tries again later.
            case TransportError::Code::NotConnectedToInternet:
            case TransportError::Code::NetworkConnectionLost:
            case TransportError::Code::DataNotAllowed:
                throw AnthropicError::offline();
            case TransportError::Code::TimedOut:
            case TransportError::Code::Other:
                throw AnthropicError::network(error.description());
            }
            throw;
        }

        if (response.status == 0)
            throw AnthropicError::invalidResponse();
        // The size is checked besides the flag, so the limit also holds for a transport that
        // returns a long body without setting it.
        const bool oversized = response.bodyExceededLimit || response.body.size() > MessagesAPI::answerLimit;
        if (response.status >= 200 && response.status <= 299) {
            if (oversized)
                throw AnthropicError::oversizedResponse();
            MessagesResponse answer;
            try {
                auto read = [body = std::move(response.body)] { return MessagesAPI::readResponse(body); };
                answer = co_await offTheMainThread(std::move(read));
            } catch (const JSONValue::DecodingError &) {
                throw AnthropicError::invalidResponse();
            } catch (const JSONValue::EncodingError &) {
                throw AnthropicError::invalidResponse();
            }
            // A refusal arrives with a success status, so only the stop reason tells it from a
            // usable answer.
            if (answer.stopReason == QStringLiteral("refusal"))
                throw AnthropicError::refusal();
            co_return answer;
        }

        // An error body of that size is no envelope either.
        std::optional<APIErrorEnvelope> envelope;
        if (!oversized) {
            auto read = [body = response.body] { return MessagesAPI::readErrorEnvelope(body); };
            envelope = co_await offTheMainThread(std::move(read));
        }
        // With maxAttempts at 3, the third failure throws here without a further wait. A value of
        // 0 or less still sends once.
        if (!isRetryable(response) || attempt >= client.maxAttempts)
            throw httpError(response.status, envelope);
        co_await client.sleep(client.delay(attempt, response.header("retry-after")), cancellation);
    }
}

} // namespace

AnthropicClient AnthropicClient::standard()
{
    AnthropicClient client;
    client.transport = std::make_shared<NetworkTransport>();
    return client;
}

QCoro::Task<void> AnthropicClient::defaultSleep(milliseconds duration, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Cancellation cuts the wait short by firing the timer at once.
    const auto relay = CancellationRelay::watch(cancellation);
    // The relay emits through the event loop, so the signal can't arrive before the co_await
    // below, and the full-length start can't override this immediate one.
    QObject::connect(relay.get(), &CancellationRelay::cancelled, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
    // The timer fires in the same way after a full wait and a cancelled one; only the token tells
    // them apart.
    cancellation.throwIfCancelled();
}

QCoro::Task<MessagesResponse> AnthropicClient::send(const MessagesRequest &request, const QString &apiKey,
                                                    milliseconds timeout, CancellationToken cancellation) const
{
    // Everything is prepared before the first suspension, while `this`, `request` and `apiKey` are
    // certainly alive; a failure here means nothing was sent.
    HTTPRequest http;
    http.url = MessagesAPI::endpoint();
    http.method = "POST";
    http.headers = {
        {"content-type", "application/json"},
        {"x-api-key", apiKey.toUtf8()},
        {"anthropic-version", apiVersion},
    };
    http.body = MessagesAPI::body(request);
    http.timeout = timeout;
    http.bodyLimit = MessagesAPI::answerLimit;
    co_return co_await exchange(*this, std::move(http), std::move(cancellation));
}

milliseconds AnthropicClient::delay(int attempt, const std::optional<QByteArray> &retryAfter) const
{
    constexpr auto longest = std::numeric_limits<milliseconds::rep>::max();
    milliseconds wait;
    const std::optional<double> seconds = retryAfter ? decimalSeconds(*retryAfter) : std::nullopt;
    if (seconds && *seconds >= 0) {
        // "1.5" becomes 1500 ms. NaN and negative numbers fail the test above and take the
        // back-off instead.
        const double ms = std::floor(*seconds * 1000.0);
        // 2^63 is the first double past the largest count; infinity lands here as well.
        wait = ms >= 9223372036854775808.0 ? maxDelay : milliseconds(static_cast<milliseconds::rep>(ms));
    } else {
        // With a base of 1000 ms, attempts 1, 2 and 3 give 1000, 2000 and 4000 ms.
        const int exponent = attempt - 1;
        const auto base = baseDelay.count();
        if (exponent < 0 || exponent >= 64 || base == 0) {
            wait = milliseconds(0);
        } else if (exponent >= 63 || (base > 0 ? base > (longest >> exponent) : base < (std::numeric_limits<milliseconds::rep>::min() >> exponent))) {
            // The limit is shifted down rather than the base multiplied up, because signed
            // overflow is undefined. For a base of 1000, exponent 53 still fits (1000 ≤ 1023) and
            // 54 saturates (1000 > 511).
            wait = milliseconds(base > 0 ? longest : std::numeric_limits<milliseconds::rep>::min());
        } else {
            wait = milliseconds(base * (milliseconds::rep(1) << exponent));
        }
    }
    // The cap binds the server's wish too: "120" waits 30 seconds with the default maxDelay.
    return std::min(wait, maxDelay);
}
