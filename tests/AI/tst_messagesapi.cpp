/*
 * Checks the translation between the program's types and the bytes of the Messages API, and the
 * choice of the address to call. Requests start from minimalRequest(), are altered by the test and
 * go through body(), whose output is compared byte for byte, so both the order and the absence of
 * members count. In the other direction, readResponse() throws on a malformed body, while
 * readErrorEnvelope() answers with an empty optional. The endpoint tests work through an
 * environment variable, which is shared by the whole process.
 */
#include "AI/MessagesAPI.h"

#include <QTest>

namespace {

// Sets only the model, the token limit and one user message. The optional parts stay unset, and
// body() must leave those out rather than write them as null.
MessagesRequest minimalRequest()
{
    MessagesRequest request;
    request.model = QStringLiteral("claude-test-1");
    request.maxTokens = 32000;
    request.messages = {{MessagesRequest::Message::Role::User, {MessagesRequest::ContentBlock::text(QStringLiteral("Hi"))}}};
    return request;
}

// At both levels the property names run against the alphabet, zeta before alpha and y before x, so
// a step that sorted keys anywhere on the way to the request body would change the bytes.
JSONValue orderedSchema()
{
    return JSONValue::object({
        {"type", "object"},
        {"additionalProperties", false},
        {"required", JSONValue::array({"zeta", "alpha"})},
        {"properties", JSONValue::object({
             {"zeta", JSONValue::object({{"type", "string"}, {"description", "a/b"}})},
             {"alpha", JSONValue::object({{"type", "object"},
                                          {"properties", JSONValue::object({{"y", JSONValue::object({{"type", "integer"}})},
                                                                            {"x", JSONValue::object({{"type", "boolean"}})}})}})},
         })},
    });
}

// The text is split around a tool call, the same tool is called twice with different input, and a
// block of another type comes last, so one response serves the checks on joining, on picking the
// first call and on keeping other blocks.
const QByteArray kResponse = R"({
  "id": "msg_01XFDUDYJgAACzvnptvVoYEL",
  "type": "message",
  "role": "assistant",
  "model": "claude-test-1",
  "content": [
    {"type": "text", "text": "Here is "},
    {"type": "tool_use", "id": "toolu_01A", "name": "submit_move_plan", "input": {"moves": [], "leave_in_place": []}},
    {"type": "text", "text": "the plan."},
    {"type": "tool_use", "id": "toolu_01B", "name": "submit_move_plan", "input": {"moves": [1]}},
    {"type": "thinking", "thinking": "ignored"}
  ],
  "stop_reason": "tool_use",
  "stop_sequence": null,
  "usage": {"input_tokens": 2095, "output_tokens": 503, "cache_read_input_tokens": 0}
})";

} // namespace

class MessagesAPITest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void minimalRequestHasOnlyTheThreeMembers()
    {
        QCOMPARE(MessagesAPI::body(minimalRequest()),
                 QByteArray(R"({"model":"claude-test-1","max_tokens":32000,"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})"));
    }

    void fullRequestKeepsEverySchemaInBuiltOrder()
    {
        MessagesRequest request = minimalRequest();
        request.system = QStringLiteral("Sort files in ~/Downloads/Invoices.");
        // Joins the text block in the same user message. The data holds slashes, which must reach
        // the body unescaped.
        request.messages[0].content.push_back(MessagesRequest::ContentBlock::image(QStringLiteral("image/jpeg"), QStringLiteral("/9j/4AAQ+/==")));
        request.tools = std::vector<MessagesRequest::Tool>{
            {QStringLiteral("submit_move_plan"), QStringLiteral("Submit the plan."), orderedSchema(), true},
            {QStringLiteral("other"), QStringLiteral("Lax."), JSONValue::object({{"type", "object"}}), false},
        };
        // The tool named here is one of those listed above, and the choice is written after the
        // tools.
        request.toolChoice = MessagesRequest::ToolChoice{QStringLiteral("tool"), QStringLiteral("submit_move_plan")};
        // The order comes from body(), not from the order of assignment: system is set after the
        // messages but written before them. The second tool shows that a false strict is written
        // out, not dropped.
        const QByteArray expected =
            R"({"model":"claude-test-1","max_tokens":32000,"system":"Sort files in ~/Downloads/Invoices.",)"
            R"("messages":[{"role":"user","content":[{"type":"text","text":"Hi"},)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/4AAQ+/=="}}]}],)"
            R"("tools":[{"name":"submit_move_plan","description":"Submit the plan.","input_schema":)"
            R"({"type":"object","additionalProperties":false,"required":["zeta","alpha"],"properties":)"
            R"({"zeta":{"type":"string","description":"a/b"},"alpha":{"type":"object","properties":)"
            R"({"y":{"type":"integer"},"x":{"type":"boolean"}}}}},"strict":true},)"
            R"({"name":"other","description":"Lax.","input_schema":{"type":"object"},"strict":false}],)"
            R"("tool_choice":{"type":"tool","name":"submit_move_plan"}})";
        QCOMPARE(MessagesAPI::body(request), expected);
    }

    void connectionTestShapeAndToolChoiceWithoutName()
    {
        MessagesRequest request = minimalRequest();
        request.maxTokens = 16;
        request.outputConfig = MessagesRequest::OutputConfig{QStringLiteral("low")};
        // Without a name, tool_choice holds its type alone; no null name is written.
        request.toolChoice = MessagesRequest::ToolChoice{QStringLiteral("auto"), std::nullopt};
        QCOMPARE(MessagesAPI::body(request),
                 QByteArray(R"({"model":"claude-test-1","max_tokens":16,"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],)"
                            R"("output_config":{"effort":"low"},"tool_choice":{"type":"auto"}})"));
    }

    void bodyRefusesNonFiniteSchemaNumber()
    {
        MessagesRequest request = minimalRequest();
        // The infinity sits inside a tool's schema, so the error has to pass up through body()
        // instead of ending as a request with a damaged schema.
        request.tools = std::vector<MessagesRequest::Tool>{
            {QStringLiteral("t"), QStringLiteral("d"), JSONValue::object({{"maximum", JSONValue::number(qInf())}}), true}};
        QVERIFY_THROWS_EXCEPTION(JSONValue::EncodingError, MessagesAPI::body(request));
    }

    void responseTextAndToolInput()
    {
        const MessagesResponse response = MessagesAPI::readResponse(kResponse);
        QCOMPARE(response.id, QStringLiteral("msg_01XFDUDYJgAACzvnptvVoYEL"));
        QCOMPARE(response.stopReason, std::optional<QString>(QStringLiteral("tool_use")));
        // The extra parentheses keep the comma between the two counts from splitting the macro's
        // arguments.
        QCOMPARE(response.usage, (std::optional<MessagesResponse::Usage>{{2095, 503}}));
        // All five blocks are kept, the thinking block included, though it adds nothing to text().
        QCOMPARE(response.content.size(), std::size_t(5));
        // The two text blocks are joined without a separator: the space comes from the end of
        // “Here is ”.
        QCOMPARE(response.text(), QStringLiteral("Here is the plan."));
        // The first of the two calls; member order after reading follows the JSON reader.
        const auto input = response.toolInput(QStringLiteral("submit_move_plan"));
        // QVERIFY leaves the function on failure, so the dereferences below run only when there is
        // an input and it is an object.
        QVERIFY(input && input->asObject());
        // Two members identify the first call, since the input of the second has only “moves”.
        QCOMPARE(input->asObject()->size(), std::size_t(2));
        QCOMPARE(*input->member(u"moves"), JSONValue::array({}));
        QCOMPARE(*input->member(u"leave_in_place"), JSONValue::array({}));
        // A tool that was not called gives an empty optional, not an error.
        QCOMPARE(response.toolInput(QStringLiteral("submit_structure")), std::nullopt);
    }

    void toolInputRules()
    {
        MessagesResponse response;
        using Block = MessagesResponse::ContentBlock;
        const JSONValue second = JSONValue::object({{"n", 2}});
        // A text block named like the tool, and a tool_use block without a name, never match.
        response.content = {Block{QStringLiteral("text"), QStringLiteral("x"), {}, QStringLiteral("t"), JSONValue(1)},
                            Block{QStringLiteral("tool_use"), {}, {}, std::nullopt, JSONValue(3)},
                            Block{QStringLiteral("tool_use"), {}, {}, QStringLiteral("t"), std::nullopt},
                            Block{QStringLiteral("tool_use"), {}, {}, QStringLiteral("t"), second}};
        // The first matching block has no input: nothing, and later blocks are not consulted.
        QCOMPARE(response.toolInput(QStringLiteral("t")), std::nullopt);
        // Removes the matching block that has no input. The search now passes the text block and
        // the nameless call and reaches the last block, whose input is returned.
        response.content.erase(response.content.begin() + 2);
        QCOMPARE(response.toolInput(QStringLiteral("t")), std::optional<JSONValue>(second));
        QCOMPARE(response.text(), QStringLiteral("x"));
    }

    void textWithoutTextBlocksIsEmpty()
    {
        // A text block may lack its text and a tool call its id; neither makes the response
        // unreadable.
        const MessagesResponse response = MessagesAPI::readResponse(
            R"({"id":"m","model":"x","content":[{"type":"text"},{"type":"tool_use","name":"t","input":{}}]})");
        // A null QString equals an empty one, so this holds for either.
        QCOMPARE(response.text(), QString());
        QVERIFY(!response.text().isNull() || response.text().isEmpty());
        // The stop reason and the usage may be absent, unlike id, model and content, whose absence
        // fails the whole response.
        QCOMPARE(response.stopReason, std::nullopt);
        QCOMPARE(response.usage, std::nullopt);
    }

    void responseShapesThatFail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no id") << QByteArray(R"({"model":"x","content":[]})");
        QTest::newRow("no model") << QByteArray(R"({"id":"m","content":[]})");
        QTest::newRow("no content") << QByteArray(R"({"id":"m","model":"x"})");
        QTest::newRow("block without type") << QByteArray(R"({"id":"m","model":"x","content":[{"text":"a"}]})");
        QTest::newRow("id of wrong type") << QByteArray(R"({"id":5,"model":"x","content":[]})");
        // Optional members may be absent, but one that is present with the wrong type still fails
        // the response.
        QTest::newRow("stop reason of wrong type") << QByteArray(R"({"id":"m","model":"x","content":[],"stop_reason":1})");
        QTest::newRow("usage of wrong type") << QByteArray(R"({"id":"m","model":"x","content":[],"usage":{"input_tokens":"9"}})");
        QTest::newRow("not JSON") << QByteArray("upstream connect error");
    }

    void responseShapesThatFail()
    {
        QFETCH(QByteArray, body);
        // Text that is not JSON and JSON of the wrong shape raise the same exception type, so a
        // caller needs one handler for both.
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, MessagesAPI::readResponse(body));
    }

    void errorEnvelope_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("read");
        QTest::newRow("documented shape")
            << QByteArray(R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"},"request_id":"req_1"})") << true;
        // The envelope needs both the type and the message inside “error”; with either missing,
        // nothing is returned.
        QTest::newRow("no message") << QByteArray(R"({"type":"error","error":{"type":"overloaded_error"}})") << false;
        QTest::newRow("no type") << QByteArray(R"({"error":{"message":"x"}})") << false;
        QTest::newRow("no error") << QByteArray(R"({"type":"error"})") << false;
        QTest::newRow("empty body") << QByteArray() << false;
        QTest::newRow("html") << QByteArray("<html>502</html>") << false;
    }

    void errorEnvelope()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, read);
        // Failures are reported by an empty optional, so a caller can pass any error body, even an
        // HTML page or no body at all, without catching exceptions.
        const auto envelope = MessagesAPI::readErrorEnvelope(body);
        QCOMPARE(envelope.has_value(), read);
        // The expected values are those of the first row, the only one that reads as an envelope.
        // A further readable row would need its own expected column.
        if (read)
            QCOMPARE(envelope->error, (APIErrorEnvelope::Body{QStringLiteral("rate_limit_error"), QStringLiteral("Slow down")}));
    }

    void endpoint_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("default") << QByteArray() << QStringLiteral("https://api.anthropic.com/v1/messages");
        QTest::newRow("loopback v4") << QByteArray("http://127.0.0.1:8080") << QStringLiteral("http://127.0.0.1:8080/v1/messages");
        // The whole loopback range is accepted, not just its usual address. The slash at the end
        // of the base is not doubled when the path is added.
        QTest::newRow("loopback range") << QByteArray("http://127.0.0.2:80/") << QStringLiteral("http://127.0.0.2:80/v1/messages");
        // The host is matched without regard to case and comes out in lower case.
        QTest::newRow("localhost") << QByteArray("http://LocalHost:9") << QStringLiteral("http://localhost:9/v1/messages");
        QTest::newRow("loopback v6") << QByteArray("http://[::1]:9") << QStringLiteral("http://[::1]:9/v1/messages");
        // Over https any host will do, and the path of the base is kept in front of the API path.
        QTest::newRow("https elsewhere") << QByteArray("https://proxy.example/api/") << QStringLiteral("https://proxy.example/api/v1/messages");
        // Plain http is accepted only for loopback hosts, so requests to other machines are not
        // sent unencrypted.
        QTest::newRow("plain http elsewhere") << QByteArray("http://example.com") << QString();
        QTest::newRow("plain http to a LAN address") << QByteArray("http://192.168.1.10:8080") << QString();
        // The name only begins like a loopback address. A test on the start of the host would let
        // it through, so the host must be judged as a whole.
        QTest::newRow("lookalike host") << QByteArray("http://127.0.0.1.example.com") << QString();
        QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1") << QString();
        QTest::newRow("no host") << QByteArray("not a url") << QString();
    }

    void endpoint()
    {
        QFETCH(QByteArray, base);
        QFETCH(QString, expected);
        // The variable belongs to the process, so each row sets or clears it first and does not
        // depend on what the row before left. This also relies on endpoint() reading it anew at
        // each call.
        if (base.isEmpty())
            qunsetenv("KELVORY_API_BASE_URL");
        else
            qputenv("KELVORY_API_BASE_URL", base);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(MessagesAPI::EndpointError, MessagesAPI::endpoint());
        } else {
            QCOMPARE(MessagesAPI::endpoint().toString(), expected);
        }
        // Keeps the last row's address from reaching other code in this process that asks for the
        // endpoint.
        qunsetenv("KELVORY_API_BASE_URL");
    }
};

// The test needs only a QCoreApplication, so it runs without a display.
QTEST_GUILESS_MAIN(MessagesAPITest)
#include "tst_messagesapi.moc"
