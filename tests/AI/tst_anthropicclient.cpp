#include "AI/AnthropicClient.h"
#include "ClientTesting.h"
#include "FakeTransport.h"
#include "TestSupport.h"

#include "Runtime/Text.h"

#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TestSupport::await;
using namespace ClientTesting;

namespace {

const QString kKey = QStringLiteral("sk-ant-api03-TEST-SECRET-0123456789");

const QByteArray kAnswer = R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-test-1",)"
                           R"("content":[{"type":"tool_use","id":"toolu_1","name":"submit_move_plan",)"
                           R"("input":{"moves":[],"leave_in_place":[]}}],"stop_reason":"tool_use",)"
                           R"("usage":{"input_tokens":10,"output_tokens":5}})";

QByteArray errorBody(const char *type, const char *message)
{
    return QByteArray(R"({"type":"error","error":{"type":")") + type + R"(","message":")" + message + R"("}})";
}

MessagesRequest request()
{
    MessagesRequest r;
    r.model = QStringLiteral("claude-test-1");
    r.maxTokens = 1024;
    r.messages = {{MessagesRequest::Message::Role::User, {MessagesRequest::ContentBlock::text(QStringLiteral("Where does a/b go?"))}}};
    return r;
}

struct Fixture
{
    Fixture()
    {
        recordedSleeps.clear();
        qunsetenv("KELVORY_API_BASE_URL");
        client.transport = transport;
        client.sleep = recordSleep;
    }
    MessagesResponse send(CancellationToken token = {})
    {
        return await(client.send(request(), kKey, 30s, token));
    }
    // The AnthropicError the call ends with; never a key in its text.
    AnthropicError sendFailing()
    {
        return failureOf([this] { send(); }, kKey);
    }

    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    AnthropicClient client;
};

} // namespace

class AnthropicClientTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendsOneWellFormedRequest()
    {
        Fixture f;
        f.transport->respond(200, kAnswer);
        const MessagesResponse response = f.send();
        QCOMPARE(response.id, QStringLiteral("msg_01"));
        QVERIFY(response.toolInput(QStringLiteral("submit_move_plan")));

        QCOMPARE(f.transport->requests.size(), std::size_t(1));
        const HTTPRequest &sent = f.transport->requests[0];
        QCOMPARE(sent.url.toString(), QStringLiteral("https://api.anthropic.com/v1/messages"));
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.headers, (HTTPHeaders{{"content-type", "application/json"},
                                            {"x-api-key", kKey.toUtf8()},
                                            {"anthropic-version", "2026-10-21"}}));
        QCOMPARE(sent.body, MessagesAPI::body(request()));
        QCOMPARE(sent.timeout, milliseconds(30s));
        QVERIFY(recordedSleeps.empty());
    }

    void retrySchedule_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("retryAfter");
        QTest::addColumn<std::vector<milliseconds>>("waits");
        using W = std::vector<milliseconds>;
        QTest::newRow("5 s") << std::optional<QByteArray>("5") << W{5s, 5s};
        QTest::newRow("120 s is capped") << std::optional<QByteArray>("120") << W{30s, 30s};
        QTest::newRow("fraction") << std::optional<QByteArray>("1.5") << W{1500ms, 1500ms};
        QTest::newRow("zero retries at once") << std::optional<QByteArray>("0") << W{0ms, 0ms};
        QTest::newRow("negative") << std::optional<QByteArray>("-3") << W{1s, 2s};
        QTest::newRow("empty") << std::optional<QByteArray>("") << W{1s, 2s};
        QTest::newRow("HTTP date") << std::optional<QByteArray>("Wed, 21 Oct 2026 07:28:00 GMT") << W{1s, 2s};
        QTest::newRow("absent") << std::optional<QByteArray>() << W{1s, 2s};
    }

    void retrySchedule()
    {
        QFETCH(std::optional<QByteArray>, retryAfter);
        QFETCH(std::vector<milliseconds>, waits);
        Fixture f;
        for (int i = 0; i < 3; ++i) {
            HTTPHeaders headers;
            if (retryAfter)
                headers.emplace_back("Retry-After", *retryAfter);
            f.transport->respond(429, errorBody("rate_limit_error", "Number of requests has exceeded your rate limit"), headers);
        }
        const AnthropicError error = f.sendFailing();
        QCOMPARE(error, AnthropicError::http(429, QStringLiteral("rate_limit_error"),
                                             QStringLiteral("Number of requests has exceeded your rate limit")));
        QCOMPARE(error.text(), QStringLiteral("Rate limited (429). Try again shortly. — Number of requests has exceeded your rate limit"));
        QCOMPARE(recordedSleeps, waits);
        QCOMPARE(f.transport->requests.size(), std::size_t(3));
        // Every attempt sends the same request.
        QCOMPARE(f.transport->requests[2].body, f.transport->requests[0].body);
        QCOMPARE(f.transport->requests[2].headers, f.transport->requests[0].headers);
    }

    void serverErrorsThenSuccess()
    {
        Fixture f;
        f.transport->respond(500, errorBody("api_error", "Internal server error"));
        f.transport->respond(529, errorBody("overloaded_error", "Overloaded"));
        f.transport->respond(200, kAnswer);
        QCOMPARE(f.send().id, QStringLiteral("msg_01"));
        QCOMPARE(recordedSleeps, (std::vector<milliseconds>{1s, 2s}));
    }

    void shouldRetryHeader_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("attempts");
        QTest::newRow("503 false") << 503 << QByteArray("x-should-retry") << QByteArray("false") << 1;
        QTest::newRow("any case of the name") << 503 << QByteArray("X-Should-Retry") << QByteArray("false") << 1;
        QTest::newRow("value compared exactly") << 503 << QByteArray("x-should-retry") << QByteArray("False") << 3;
        QTest::newRow("true keeps the retry") << 429 << QByteArray("x-should-retry") << QByteArray("true") << 3;
        QTest::newRow("never makes 400 retryable") << 400 << QByteArray("x-should-retry") << QByteArray("true") << 1;
        QTest::newRow("nor 409") << 409 << QByteArray("x-should-retry") << QByteArray("true") << 1;
    }

    void shouldRetryHeader()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(int, attempts);
        Fixture f;
        for (int i = 0; i < 3; ++i)
            f.transport->respond(status, QByteArray(), {{name, value}});
        QCOMPARE(f.sendFailing(), AnthropicError::http(status));
        QCOMPARE(f.transport->requests.size(), std::size_t(attempts));
        QCOMPARE(recordedSleeps.size(), std::size_t(attempts - 1));
    }

    void answersThatAreNeverRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AnthropicError>("expected");
        QTest::newRow("refusal") << 200 << QByteArray(R"({"id":"m","model":"x","content":[],"stop_reason":"refusal"})")
                                 << AnthropicError::refusal();
        QTest::newRow("unreadable 2xx") << 200 << QByteArray("<html>ok</html>") << AnthropicError::invalidResponse();
        QTest::newRow("2xx without id") << 201 << QByteArray(R"({"model":"x","content":[]})") << AnthropicError::invalidResponse();
        QTest::newRow("not HTTP at all") << 0 << QByteArray() << AnthropicError::invalidResponse();
        QTest::newRow("401") << 401 << errorBody("authentication_error", "invalid x-api-key")
                             << AnthropicError::http(401, QStringLiteral("authentication_error"), QStringLiteral("invalid x-api-key"));
    }

    void answersThatAreNeverRetried()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(AnthropicError, expected);
        Fixture f;
        f.transport->respond(status, body);
        f.transport->respond(200, kAnswer);
        QCOMPARE(f.sendFailing(), expected);
        QCOMPARE(f.transport->requests.size(), std::size_t(1));
        QVERIFY(recordedSleeps.empty());
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QByteArray withMessage = errorBody("invalid_request_error", "max_tokens: too large");
        QTest::newRow("401") << 401 << QByteArray() << QStringLiteral("The API key was rejected (401). Check it in Settings ▸ AI.");
        QTest::newRow("401 with message") << 401 << withMessage
                                          << QStringLiteral("The API key was rejected (401). Check it in Settings ▸ AI. — max_tokens: too large");
        QTest::newRow("403") << 403 << QByteArray() << QStringLiteral("This API key isn’t allowed to use that model (403).");
        QTest::newRow("404") << 404 << QByteArray() << QStringLiteral("Model not found (404). Check the model ID in Settings ▸ AI.");
        QTest::newRow("404 with message") << 404 << errorBody("not_found_error", "model: claude-x")
                                          << QStringLiteral("Model not found (404). Check the model ID in Settings ▸ AI. — model: claude-x");
        QTest::newRow("429") << 429 << QByteArray() << QStringLiteral("Rate limited (429). Try again shortly.");
        QTest::newRow("500") << 500 << QByteArray() << QStringLiteral("Anthropic’s servers had a problem (500). Try again shortly.");
        QTest::newRow("529 with message") << 529 << errorBody("overloaded_error", "Overloaded")
                                          << QStringLiteral("Anthropic’s servers had a problem (529). Try again shortly. — Overloaded");
        QTest::newRow("400 with type and message") << 400 << withMessage
                                                   << QStringLiteral("Request failed (400, invalid_request_error) — max_tokens: too large");
        QTest::newRow("400 without body") << 400 << QByteArray() << QStringLiteral("Request failed (400)");
        QTest::newRow("413 without message is no envelope")
            << 413 << QByteArray(R"({"type":"error","error":{"type":"request_too_large"}})") << QStringLiteral("Request failed (413)");
        QTest::newRow("302 is not followed") << 302 << QByteArray() << QStringLiteral("Request failed (302)");
    }

    void errorTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        Fixture f;
        f.client.maxAttempts = 1;
        f.transport->respond(status, body);
        QCOMPARE(f.sendFailing().text(), text);
    }

    // A broken or hostile server's error body: 2 MB of message, a hundred thousand lines with
    // control characters (escaped in JSON, as a server sends them), and a long type.
    void aHugeErrorMessageIsKeptAsOneShortLine()
    {
        QByteArray message;
        for (int line = 0; line < 100'000; ++line)
            message += "\\u001b[1mfield " + QByteArray::number(line) + " is wrong\\u0007\\r\\n";
        QVERIFY(message.size() > 2'000'000);
        const QByteArray type(50'000, 't');
        Fixture f;
        f.client.maxAttempts = 1;
        f.transport->respond(400, errorBody(type.constData(), message.constData()));
        const AnthropicError error = f.sendFailing();
        QVERIFY(error.message().has_value());
        QVERIFY(Text::length(*error.message()) <= Text::carriedTextLimit);
        QVERIFY(Text::length(*error.errorType()) <= Text::carriedTextLimit);
        // The sentence around the two is short.
        QVERIFY2(error.text().size() <= 2 * Text::carriedTextLimit + 40, qPrintable(QString::number(error.text().size())));
        for (const QChar c : error.text())
            QVERIFY(c.category() != QChar::Other_Control);
        QVERIFY(error.text().startsWith(QStringLiteral("Request failed (400, ttt")));
        QVERIFY(error.message()->startsWith(QStringLiteral("[1mfield 0 is wrong [1mfield 1 is wrong")));
        QVERIFY(error.message()->endsWith(Text::ellipsis));
    }

    // An answer longer than any Kelvory asks for is not read: its own failure, at once, never
    // retried. One at the limit is read whole, off the main thread.
    void anAnswerPastTheLimitIsNotRead_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("at the limit") << 200 << MessagesAPI::answerLimit << true;
        QTest::newRow("one byte past it") << 200 << MessagesAPI::answerLimit + 1 << false;
        QTest::newRow("an error body past it") << 400 << MessagesAPI::answerLimit + 1 << false;
    }
    void anAnswerPastTheLimitIsNotRead()
    {
        QFETCH(int, status);
        QFETCH(qsizetype, size);
        QFETCH(bool, read);
        const QByteArray head = status == 200 ? QByteArray("{\"id\":\"m\",\"model\":\"x\",\"content\":[{\"type\":\"text\",\"text\":\"")
                                              : QByteArray("{\"type\":\"error\",\"error\":{\"type\":\"t\",\"message\":\"");
        const QByteArray tail = status == 200 ? QByteArray("\"}]}") : QByteArray("\"}}");
        const QByteArray body = head + QByteArray(size - head.size() - tail.size(), 'r') + tail;
        QCOMPARE(body.size(), size);
        Fixture f;
        f.transport->respond(status, body);
        f.transport->respond(200, kAnswer);
        if (read) {
            QCOMPARE(f.send().text().size(), size - head.size() - tail.size());
            return;
        }
        const AnthropicError error = f.sendFailing();
        if (status == 200) {
            QCOMPARE(error, AnthropicError::oversizedResponse());
            QCOMPARE(error.text(), QStringLiteral("The server sent a response too large for the app to read. If your "
                                                  "connection goes through a proxy, check it."));
            QVERIFY(!error.isTemporary());
        } else {
            QCOMPARE(error, AnthropicError::http(400)); // no message taken from it
        }
        QCOMPARE(f.transport->requests.size(), std::size_t(1));
    }

    // Read off the main thread, an unreadable answer is still that, and a refusal still a refusal.
    void aLargeUnreadableAnswerIsInvalid()
    {
        Fixture f;
        f.transport->respond(200, QByteArray("{\"id\":\"m\",\"model\":\"x\",\"content\":[{\"type\":\"text\",\"text\":\"")
                                      + QByteArray(3'000'000, 'r'));
        QCOMPARE(f.sendFailing(), AnthropicError::invalidResponse());
    }

    void otherErrorTexts()
    {
        QCOMPARE(AnthropicError::network(QStringLiteral("Connection refused")).text(), QStringLiteral("Network error: Connection refused"));
        QCOMPARE(AnthropicError::invalidResponse().text(), QStringLiteral("The server sent a response the app couldn’t read."));
        QCOMPARE(AnthropicError::offline().text(), QStringLiteral("You appear to be offline."));
        QCOMPARE(AnthropicError::refusal().text(), QStringLiteral("The model declined the request."));
        QVERIFY(AnthropicError::offline() != AnthropicError::refusal());
        QVERIFY(AnthropicError::http(500) != AnthropicError::http(500, QStringLiteral("api_error")));
        // What the engine may try again later.
        QVERIFY(AnthropicError::offline().isTemporary());
        QVERIFY(AnthropicError::http(429).isTemporary());
        QVERIFY(AnthropicError::http(599).isTemporary());
        QVERIFY(!AnthropicError::http(600).isTemporary());
        QVERIFY(!AnthropicError::http(401).isTemporary());
        QVERIFY(!AnthropicError::network(QStringLiteral("x")).isTemporary());
    }

    void transportFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text"); // empty: cancellation
        using C = TransportError::Code;
        QTest::newRow("cancelled") << int(C::Cancelled) << QString();
        QTest::newRow("not connected") << int(C::NotConnectedToInternet) << QStringLiteral("You appear to be offline.");
        QTest::newRow("connection lost") << int(C::NetworkConnectionLost) << QStringLiteral("You appear to be offline.");
        QTest::newRow("data not allowed") << int(C::DataNotAllowed) << QStringLiteral("You appear to be offline.");
        QTest::newRow("timed out") << int(C::TimedOut) << QStringLiteral("Network error: The request timed out.");
        QTest::newRow("other") << int(C::Other) << QStringLiteral("Network error: The request timed out.");
    }

    void transportFailures()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        Fixture f;
        f.transport->fail(TransportError(static_cast<TransportError::Code>(code), QStringLiteral("The request timed out.")));
        f.transport->respond(200, kAnswer);
        if (text.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(CancelledError, f.send());
        } else {
            QCOMPARE(f.sendFailing().text(), text);
        }
        // Never retried, never waited for.
        QCOMPARE(f.transport->requests.size(), std::size_t(1));
        QVERIFY(recordedSleeps.empty());
    }

    void foreignTransportErrorPassesUnchanged()
    {
        Fixture f;
        f.transport->fail(std::runtime_error("proxy says no"));
        try {
            f.send();
            QFAIL("expected the transport's own error");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("proxy says no"));
        }
    }

    void nothingIsSentWhenTheRequestCannotBeMade()
    {
        Fixture f;
        f.transport->respond(200, kAnswer);
        MessagesRequest bad = request();
        bad.tools = std::vector<MessagesRequest::Tool>{
            {QStringLiteral("t"), QStringLiteral("d"), JSONValue::object({{"minimum", JSONValue::number(qQNaN())}}), true}};
        QVERIFY_THROWS_EXCEPTION(JSONValue::EncodingError, await(f.client.send(bad, kKey, 5s)));

        qputenv("KELVORY_API_BASE_URL", "http://api.example.com");
        try {
            f.send();
            QFAIL("plain http to another host must be refused");
        } catch (const MessagesAPI::EndpointError &error) {
            QVERIFY(error.text().contains(QStringLiteral("https")));
            QVERIFY(!error.text().contains(kKey));
        }
        qunsetenv("KELVORY_API_BASE_URL");
        QVERIFY(f.transport->requests.empty());
    }

    void baseAddressFromTheEnvironment()
    {
        Fixture f;
        qputenv("KELVORY_API_BASE_URL", "http://127.0.0.1:4010");
        f.transport->respond(200, kAnswer);
        f.send();
        qunsetenv("KELVORY_API_BASE_URL");
        QCOMPARE(f.transport->requests[0].url.toString(), QStringLiteral("http://127.0.0.1:4010/v1/messages"));
    }

    void cancelledBeforeSendingSendsNothing()
    {
        Fixture f;
        f.transport->respond(200, kAnswer);
        CancellationToken token;
        token.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, f.send(token));
        QVERIFY(f.transport->requests.empty());
    }

    void cancellationDuringTheWaitIsCancellation()
    {
        Fixture f;
        f.client.sleep = AnthropicClient::defaultSleep;
        f.client.baseDelay = 10s;
        f.transport->respond(503, QByteArray());
        f.transport->respond(200, kAnswer);
        CancellationToken token;
        QTimer::singleShot(50ms, [token] { token.cancel(); });
        const auto start = std::chrono::steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(CancelledError, f.send(token));
        QVERIFY(TestSupport::elapsedMs(start) < 5000);
        QCOMPARE(f.transport->requests.size(), std::size_t(1));
    }

    void defaultSleepWaits()
    {
        const auto start = std::chrono::steady_clock::now();
        await(AnthropicClient::defaultSleep(60ms, CancellationToken()));
        QVERIFY(TestSupport::elapsedMs(start) >= 55);
    }

    void clientCopyOutlivesTheCaller()
    {
        auto transport = std::make_shared<FakeTransport>();
        transport->respond(500, QByteArray());
        transport->respond(200, kAnswer);
        QCoro::Task<MessagesResponse> task = [&] {
            AnthropicClient shortLived;
            shortLived.transport = transport;
            shortLived.sleep = recordSleep;
            recordedSleeps.clear();
            return shortLived.send(request(), kKey, 5s);
        }();
        QCOMPARE(await(std::move(task)).id, QStringLiteral("msg_01"));
        QCOMPARE(transport->requests.size(), std::size_t(2));
    }

    void delay_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<std::optional<QByteArray>>("retryAfter");
        QTest::addColumn<qint64>("maxDelayMs");
        QTest::addColumn<qint64>("expectedMs");
        using H = std::optional<QByteArray>;
        constexpr qint64 huge = std::numeric_limits<qint64>::max();
        QTest::newRow("first") << 1 << H() << qint64(30000) << qint64(1000);
        QTest::newRow("third") << 3 << H() << qint64(30000) << qint64(4000);
        QTest::newRow("capped back-off") << 10 << H() << qint64(30000) << qint64(30000);
        QTest::newRow("attempt 0 gives no wait") << 0 << H() << qint64(30000) << qint64(0);
        QTest::newRow("factor 2^64 gives no wait") << 65 << H() << qint64(30000) << qint64(0);
        QTest::newRow("factor 2^63 saturates") << 64 << H() << huge << huge;
        QTest::newRow("overflowing product saturates") << 60 << H() << huge << huge;
        QTest::newRow("milliseconds truncated") << 1 << H("1.0009") << qint64(30000) << qint64(1000);
        QTest::newRow("exponent form") << 1 << H("2e1") << qint64(30000) << qint64(20000);
        QTest::newRow("too large to count") << 1 << H("1e300") << huge << huge;
        QTest::newRow("infinite") << 1 << H("inf") << qint64(30000) << qint64(30000);
        QTest::newRow("not a number") << 2 << H("nan") << qint64(30000) << qint64(2000);
        QTest::newRow("blank around") << 2 << H(" 5") << qint64(30000) << qint64(2000);
    }

    void delay()
    {
        QFETCH(int, attempt);
        QFETCH(std::optional<QByteArray>, retryAfter);
        QFETCH(qint64, maxDelayMs);
        QFETCH(qint64, expectedMs);
        AnthropicClient client;
        client.maxDelay = milliseconds(maxDelayMs);
        QCOMPARE(client.delay(attempt, retryAfter).count(), expectedMs);
    }
};

QTEST_GUILESS_MAIN(AnthropicClientTest)
#include "tst_anthropicclient.moc"
