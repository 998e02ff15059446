#include "AI/AnthropicClient.h"
#include "AI/NetworkTransport.h"
#include "ClientTesting.h"
#include "LocalHTTPServer.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TestSupport::await;
using namespace ClientTesting;

namespace {

const QString kKey = QStringLiteral("sk-ant-api03-LOCAL-TEST-KEY");

// The documented shape of an answer that calls a tool.
const QByteArray kToolAnswer = R"({"id":"msg_013Zva2CMHLNnXjNJJKqJ2EF","type":"message","role":"assistant",)"
                               R"("model":"claude-test-1","content":[{"type":"text","text":"Filing it."},)"
                               R"({"type":"tool_use","id":"toolu_01T1x1fJ34qAmk2tNTrN7Up6","name":"submit_move_plan",)"
                               R"("input":{"moves":[{"item_id":"i1","destination":"Invoices/2026"}],"leave_in_place":[]}}],)"
                               R"("stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":412,"output_tokens":88}})";

const QByteArray kOverloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"},"request_id":"req_011"})";

MessagesRequest request()
{
    MessagesRequest r;
    r.model = QStringLiteral("claude-test-1");
    r.maxTokens = 2048;
    r.system = QStringLiteral("File items from ~/Downloads.");
    r.messages = {{MessagesRequest::Message::Role::User, {MessagesRequest::ContentBlock::text(QStringLiteral("i1: invoice.pdf"))}}};
    r.tools = std::vector<MessagesRequest::Tool>{{QStringLiteral("submit_move_plan"), QStringLiteral("Submit."),
                                                  JSONValue::object({{"type", "object"}, {"additionalProperties", false}}), true}};
    r.toolChoice = MessagesRequest::ToolChoice{QStringLiteral("tool"), QStringLiteral("submit_move_plan")};
    return r;
}

struct Fixture
{
    Fixture()
    {
        recordedSleeps.clear();
        qputenv("KELVORY_API_BASE_URL", server.baseURL());
        client = AnthropicClient::standard();
        client.sleep = recordSleep;
    }
    ~Fixture() { qunsetenv("KELVORY_API_BASE_URL"); }

    MessagesResponse send(milliseconds timeout = 5s, CancellationToken token = {})
    {
        return await(client.send(request(), kKey, timeout, token));
    }
    AnthropicError sendFailing(milliseconds timeout = 5s)
    {
        return failureOf([&] { send(timeout); }, kKey);
    }

    LocalHTTPServer server;
    AnthropicClient client;
};

QList<QByteArray> headerNames(const LocalHTTPServer::Request &request)
{
    QList<QByteArray> names;
    for (const auto &header : request.headers)
        names.append(header.first.toLower());
    return names;
}

QByteArray headerValue(const LocalHTTPServer::Request &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace

class NetworkTransportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestArrivesAsSent()
    {
        Fixture f;
        f.server.answer(200, kToolAnswer, {{"Content-Type", "application/json"}, {"request-id", "req_1"}});
        const MessagesResponse response = f.send();

        QCOMPARE(f.server.requests.size(), 1);
        const auto &arrived = f.server.requests[0];
        QCOMPARE(arrived.method, QByteArray("POST"));
        QCOMPARE(arrived.path, QByteArray("/v1/messages"));
        QCOMPARE(headerValue(arrived, "content-type"), QByteArray("application/json"));
        QVERIFY(headerValue(arrived, "x-api-key") == kKey.toUtf8()); // not printed on failure
        QCOMPARE(headerValue(arrived, "anthropic-version"), QByteArray("2026-10-21"));
        const QList<QByteArray> names = headerNames(arrived);
        QVERIFY(names.indexOf("content-type") < names.indexOf("x-api-key"));
        QVERIFY(names.indexOf("x-api-key") < names.indexOf("anthropic-version"));
        QCOMPARE(names.count("content-type"), 1);
        QCOMPARE(arrived.body, MessagesAPI::body(request()));

        QCOMPARE(response.id, QStringLiteral("msg_013Zva2CMHLNnXjNJJKqJ2EF"));
        QCOMPARE(response.text(), QStringLiteral("Filing it."));
        const auto input = response.toolInput(QStringLiteral("submit_move_plan"));
        QVERIFY(input);
        QCOMPARE(*input->member(u"moves"), JSONValue::array({JSONValue::object({{"destination", "Invoices/2026"}, {"item_id", "i1"}})}));
        QCOMPARE(response.usage->inputTokens, std::optional<qint64>(412));
    }

    void responseHeadersAreReadWithoutRegardToCase()
    {
        Fixture f;
        f.server.answer(503, kOverloaded, {{"RETRY-AFTER", "0.25"}});
        f.server.answer(529, kOverloaded, {{"Retry-After", "0"}, {"X-Should-Retry", "true"}});
        f.server.answer(200, kToolAnswer);
        QCOMPARE(f.send().id, QStringLiteral("msg_013Zva2CMHLNnXjNJJKqJ2EF"));
        QCOMPARE(recordedSleeps, (std::vector<milliseconds>{250ms, 0ms}));
        QCOMPARE(f.server.requests.size(), 3);
        QCOMPARE(f.server.requests[2].body, f.server.requests[0].body);

        Fixture g;
        g.server.answer(503, kOverloaded, {{"X-SHOULD-RETRY", "false"}});
        QCOMPARE(g.sendFailing(), AnthropicError::http(503, QStringLiteral("overloaded_error"), QStringLiteral("Overloaded")));
        QCOMPARE(g.server.requests.size(), 1);
    }

    void errorEnvelopeOverTheWire()
    {
        Fixture f;
        f.server.answer(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"tools.0.input_schema: invalid"}})",
                        {{"content-type", "application/json"}});
        QCOMPARE(f.sendFailing().text(), QStringLiteral("Request failed (400, invalid_request_error) — tools.0.input_schema: invalid"));

        Fixture g;
        g.server.answer(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
        QCOMPARE(g.sendFailing().text(),
                 QStringLiteral("The API key was rejected (401). Check it in Settings ▸ AI. — invalid x-api-key"));

        // A challenge Qt knows does not make it send the request (and the key) again.
        Fixture h;
        h.server.answer(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                        {{"WWW-Authenticate", "Basic realm=\"api\""}});
        h.server.answer(200, kToolAnswer);
        QCOMPARE(h.sendFailing().status(), 401);
        QCOMPARE(h.server.requests.size(), 1);
    }

    void redirectIsNotFollowed()
    {
        Fixture f;
        f.server.answer(307, QByteArray(), {{"Location", "http://127.0.0.1:9/elsewhere"}});
        f.server.answer(200, kToolAnswer);
        QCOMPARE(f.sendFailing(), AnthropicError::http(307));
        QCOMPARE(f.server.requests.size(), 1);
    }

    void slowServerHitsTheTimeOut()
    {
        Fixture f;
        f.server.hang();
        const auto start = std::chrono::steady_clock::now();
        const AnthropicError error = f.sendFailing(300ms);
        QCOMPARE(error, AnthropicError::network(QStringLiteral("The request timed out.")));
        QCOMPARE(error.text(), QStringLiteral("Network error: The request timed out."));
        QVERIFY(TestSupport::elapsedMs(start) < 5000);
        QVERIFY(recordedSleeps.empty());
    }

    // An answer larger than any honest one is refused as soon as that shows, not read whole first
    // (nor waited for until the time-out): by its declared length, or, without one, once more than
    // the limit has arrived. The connection stays open afterwards, as a peer still sending keeps it.
    void oversizedAnswerIsRefusedWhileItArrives()
    {
        Fixture f;
        f.server.raw("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + QByteArray(1024, 'a'));
        f.server.raw("HTTP/1.1 400 Bad Request\r\nContent-Length: 1000000000\r\n\r\n" + QByteArray(1024, 'a'));
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(f.sendFailing(4s), AnthropicError::oversizedResponse());
        QCOMPARE(f.sendFailing(4s), AnthropicError::http(400)); // nor an error's message taken from it
        QVERIFY2(TestSupport::elapsedMs(start) < 3000, "the answer was waited for until the time-out");
        QCOMPARE(f.server.requests.size(), 2);
        QVERIFY(recordedSleeps.empty());
    }

    void bodyPastTheLimitIsCutOff_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qsizetype>("sent");
        QTest::addColumn<bool>("cut");
        const QByteArray close("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const QByteArray chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n");
        QTest::newRow("no length, past the limit") << close << qsizetype(300'000) << true;
        QTest::newRow("chunked, past the limit") << chunked << qsizetype(300'000) << true;
        QTest::newRow("declared, at the limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n") << qsizetype(65536) << false;
    }
    void bodyPastTheLimitIsCutOff()
    {
        QFETCH(QByteArray, head);
        QFETCH(qsizetype, sent);
        QFETCH(bool, cut);
        LocalHTTPServer server;
        server.raw(head + QByteArray(sent, 'a'));
        NetworkTransport transport;
        HTTPRequest http;
        http.url = QUrl(QString::fromLatin1(server.baseURL() + "/probe"));
        http.timeout = 3s;
        http.bodyLimit = 65536;
        const auto start = std::chrono::steady_clock::now();
        const HTTPResponse response = await(transport.data(http, CancellationToken()));
        QVERIFY2(TestSupport::elapsedMs(start) < 2500, "the answer was waited for until the time-out");
        QCOMPARE(response.status, 200);
        QCOMPARE(response.bodyExceededLimit, cut);
        QCOMPARE(response.body.size(), cut ? 0 : sent);
    }

    void answerWithinTheTimeOutArrives()
    {
        Fixture f;
        f.server.answer(200, kToolAnswer, {}, 100);
        QCOMPARE(f.send(2s).model, QStringLiteral("claude-test-1"));
    }

    void closedPortIsANetworkError()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        qputenv("KELVORY_API_BASE_URL", "http://127.0.0.1:" + QByteArray::number(port));
        AnthropicClient client = AnthropicClient::standard();
        client.sleep = recordSleep;
        recordedSleeps.clear();
        try {
            await(client.send(request(), kKey, 2s));
            QFAIL("a closed port must fail");
        } catch (const AnthropicError &error) {
            QCOMPARE(error.kind(), AnthropicError::Kind::Network);
            QVERIFY(error.text().startsWith(QStringLiteral("Network error: ")));
            QVERIFY(!error.text().contains(kKey));
        }
        qunsetenv("KELVORY_API_BASE_URL");
        QVERIFY(recordedSleeps.empty());
    }

    void droppedConnectionIsOfflineAndNotSentAgain()
    {
        Fixture f;
        f.server.drop();
        f.server.answer(200, kToolAnswer);
        QCOMPARE(f.sendFailing(), AnthropicError::offline());
        QCOMPARE(f.server.requests.size(), 1);
    }

    void answerThatIsNotHTTPReadsAsALostConnection()
    {
        // Qt drops a connection whose answer it cannot parse, as if the peer had closed it.
        Fixture f;
        f.server.raw("SSH-2.0-OpenSSH_9.2\r\n\r\n");
        f.server.answer(200, kToolAnswer);
        QCOMPARE(f.sendFailing(), AnthropicError::offline());
        QCOMPARE(f.server.requests.size(), 1);
    }

    // A name that cannot be looked up (no DNS, a network with no route out) is being offline, so
    // the engine tries again later; ".invalid" never resolves anywhere.
    void hostThatCannotBeFoundIsOffline()
    {
        qputenv("KELVORY_API_BASE_URL", "https://kelvory-test.invalid");
        AnthropicClient client = AnthropicClient::standard();
        client.sleep = recordSleep;
        recordedSleeps.clear();
        const AnthropicError error = failureOf([&] { await(client.send(request(), kKey, 10s)); }, kKey);
        qunsetenv("KELVORY_API_BASE_URL");
        QCOMPARE(error, AnthropicError::offline());
        QVERIFY(recordedSleeps.empty());
    }

    // HTTPS to a host that does not speak TLS: a network error of its own, never "offline".
    void secureConnectionThatFailsIsANetworkError_data()
    {
        QTest::addColumn<QByteArray>("answer"); // what the host says to the handshake; empty: hangs up
        QTest::newRow("answers in plain HTTP") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        QTest::newRow("hangs up") << QByteArray();
    }
    void secureConnectionThatFailsIsANetworkError()
    {
        QFETCH(QByteArray, answer);
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain, answer] {
            QTcpSocket *socket = plain.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                socket->readAll();
                if (!answer.isEmpty())
                    socket->write(answer);
                socket->disconnectFromHost();
            });
        });
        qputenv("KELVORY_API_BASE_URL", "https://127.0.0.1:" + QByteArray::number(plain.serverPort()));
        AnthropicClient client = AnthropicClient::standard();
        client.sleep = recordSleep;
        const AnthropicError error = failureOf([&] { await(client.send(request(), kKey, 5s)); }, kKey);
        qunsetenv("KELVORY_API_BASE_URL");
        QCOMPARE(error.kind(), AnthropicError::Kind::Network);
        QVERIFY2(error.text().startsWith(QStringLiteral("Network error: Couldn’t make a secure connection")), qPrintable(error.text()));
    }

    void cancellationMidRequest()
    {
        Fixture f;
        f.server.hang();
        CancellationToken token;
        QTimer::singleShot(100ms, [token] { token.cancel(); });
        const auto start = std::chrono::steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(CancelledError, f.send(10s, token));
        QVERIFY(TestSupport::elapsedMs(start) < 5000);
        QCOMPARE(f.server.requests.size(), 1);
    }

    void transportReportsStatusHeadersAndBody()
    {
        LocalHTTPServer server;
        server.answer(418, "teapot", {{"X-Custom", "one"}});
        NetworkTransport transport;
        HTTPRequest http;
        http.url = QUrl(QString::fromLatin1(server.baseURL() + "/probe"));
        http.headers = {{"content-type", "text/plain"}};
        http.body = "hello";
        http.timeout = 2s;
        http.bodyLimit = 1024;
        const HTTPResponse response = await(transport.data(http, CancellationToken()));
        QCOMPARE(response.status, 418);
        QCOMPARE(response.body, QByteArray("teapot"));
        QCOMPARE(response.header("x-custom"), std::optional<QByteArray>("one"));
        QCOMPARE(server.requests[0].body, QByteArray("hello"));
    }
};

QTEST_GUILESS_MAIN(NetworkTransportTest)
#include "tst_networktransport.moc"
