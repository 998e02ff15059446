/*
 * Turns a MessagesRequest into the JSON body of a call, works out the address to send it to, and
 * turns the bytes that come back into records. Writing goes from the outside in: requestJSON()
 * assembles a JSONValue tree from the helpers for messages, blocks and tools, and body()
 * serializes it in exactly that order. Reading goes through JSONValue::parse() and decode(), which
 * hand a Decoder to the fromJSON() functions here, nested records included. No state is kept
 * between calls; endpoint() reads its environment variable afresh every time.
 */
#include "AI/MessagesAPI.h"

#include "Runtime/Text.h"

#include <QHostAddress>

namespace {

JSONValue contentBlockJSON(const MessagesRequest::ContentBlock &block)
{
    if (const auto *text = std::get_if<MessagesRequest::ContentBlock::Text>(&block.block))
        return JSONValue::object({{"type", "text"}, {"text", text->text}});
    // Image is the only alternative left once Text is ruled out. A third alternative in the
    // variant needs its own branch above, or std::get throws std::bad_variant_access here.
    const auto &image = std::get<MessagesRequest::ContentBlock::Image>(block.block);
    return JSONValue::object({
        {"type", "image"},
        {"source", JSONValue::object({{"type", "base64"}, {"media_type", image.mediaType}, {"data", image.base64}})},
    });
}

JSONValue messageJSON(const MessagesRequest::Message &message)
{
    JSONValue::Array content;
    for (const auto &block : message.content)
        content.push_back(contentBlockJSON(block));
    const char *role = message.role == MessagesRequest::Message::Role::User ? "user" : "assistant";
    return JSONValue::fromMembers({{QStringLiteral("role"), role}, {QStringLiteral("content"), JSONValue::fromElements(std::move(content))}});
}

JSONValue toolJSON(const MessagesRequest::Tool &tool)
{
    return JSONValue::object({
        {"name", tool.name},
        {"description", tool.description},
        {"input_schema", tool.inputSchema},
        {"strict", tool.strict},
    });
}

// An unset optional leaves its key out altogether; it is never written as null. The order of the
// add() calls is the order of the members in the body.
JSONValue requestJSON(const MessagesRequest &request)
{
    JSONValue::Object members;
    const auto add = [&members](const char *key, JSONValue value) {
        // Appends without looking for an earlier member of the same name, so each key must be
        // added only once.
        members.push_back({QString::fromLatin1(key), std::move(value)});
    };
    add("model", request.model);
    add("max_tokens", request.maxTokens);
    if (request.system)
        add("system", *request.system);
    JSONValue::Array messages;
    for (const auto &message : request.messages)
        messages.push_back(messageJSON(message));
    add("messages", JSONValue::fromElements(std::move(messages)));
    if (request.outputConfig) {
        JSONValue::Object config;
        // A config without an effort is still written, as "output_config":{}.
        if (request.outputConfig->effort)
            config.push_back({QStringLiteral("effort"), *request.outputConfig->effort});
        add("output_config", JSONValue::fromMembers(std::move(config)));
    }
    if (request.tools) {
        JSONValue::Array tools;
        for (const auto &tool : *request.tools)
            tools.push_back(toolJSON(tool));
        add("tools", JSONValue::fromElements(std::move(tools)));
    }
    if (request.toolChoice) {
        JSONValue::Object choice{{QStringLiteral("type"), request.toolChoice->type}};
        if (request.toolChoice->name)
            choice.push_back({QStringLiteral("name"), *request.toolChoice->name});
        add("tool_choice", JSONValue::fromMembers(std::move(choice)));
    }
    return JSONValue::fromMembers(std::move(members));
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Reading

MessagesResponse::ContentBlock MessagesResponse::ContentBlock::fromJSON(const JSONValue::Decoder &json)
{
    // Only "type" is demanded, because the other members depend on the kind of block. "input" is
    // kept as raw JSON for the caller to decode into the record of its own tool.
    return {
        .type = json.required<QString>(QStringLiteral("type")),
        .text = json.optional<QString>(QStringLiteral("text")),
        .id = json.optional<QString>(QStringLiteral("id")),
        .name = json.optional<QString>(QStringLiteral("name")),
        .input = json.optional<JSONValue>(QStringLiteral("input")),
    };
}

MessagesResponse::Usage MessagesResponse::Usage::fromJSON(const JSONValue::Decoder &json)
{
    // A missing or null count reads as nothing, but a mistyped one, such as a string or 1.5,
    // throws and fails the whole answer.
    return {
        .inputTokens = json.optional<qint64>(QStringLiteral("input_tokens")),
        .outputTokens = json.optional<qint64>(QStringLiteral("output_tokens")),
    };
}

MessagesResponse MessagesResponse::fromJSON(const JSONValue::Decoder &json)
{
    // "content" may be an empty list but not absent. One malformed block fails the whole answer,
    // with its position in the error text, for example content[1].type.
    return {
        .id = json.required<QString>(QStringLiteral("id")),
        .model = json.required<QString>(QStringLiteral("model")),
        .stopReason = json.optional<QString>(QStringLiteral("stop_reason")),
        .content = json.required<std::vector<ContentBlock>>(QStringLiteral("content")),
        .usage = json.optional<Usage>(QStringLiteral("usage")),
    };
}

QString MessagesResponse::text() const
{
    QString joined;
    for (const ContentBlock &block : content) {
        if (block.type == QLatin1String("text") && block.text)
            joined += *block.text;
    }
    return joined;
}

std::optional<JSONValue> MessagesResponse::toolInput(const QString &name) const
{
    for (const ContentBlock &block : content) {
        // An optional without a value never equals a QString, so a tool call without a name is
        // passed over.
        if (block.type == QLatin1String("tool_use") && block.name == name)
            return block.input;
    }
    return std::nullopt;
}

APIErrorEnvelope::Body APIErrorEnvelope::Body::fromJSON(const JSONValue::Decoder &json)
{
    return {.type = json.required<QString>(QStringLiteral("type")),
            .message = json.required<QString>(QStringLiteral("message"))};
}

APIErrorEnvelope APIErrorEnvelope::fromJSON(const JSONValue::Decoder &json)
{
    return {.error = json.required<Body>(QStringLiteral("error"))};
}

// MessagesAPI

QUrl MessagesAPI::endpoint()
{
    // A variable set to empty text counts as unset.
    const QByteArray configured = qgetenv("KELVORY_API_BASE_URL");
    const QString base = configured.isEmpty() ? QString::fromLatin1(defaultBaseURL) : QString::fromUtf8(configured);
    QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw EndpointError(QStringLiteral("The Messages API address “%1” isn’t a valid http or https address.").arg(Text::isolated(base)));
    // Comes after the validity check, so the host is known not to be empty here.
    if (scheme == QLatin1String("http") && !isLoopback(url.host()))
        throw EndpointError(QStringLiteral("The Messages API address “%1” uses plain http to another computer; "
                                           "the API key is only sent over https.").arg(Text::isolated(base)));
    // Dropping trailing slashes avoids a doubled one: a base path of "/proxy//" becomes "/proxy",
    // then "/proxy/v1/messages".
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QLatin1String(endpointPath));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QByteArray MessagesAPI::body(const MessagesRequest &request)
{
    return requestJSON(request).orderedData();
}

MessagesResponse MessagesAPI::readResponse(const QByteArray &body)
{
    // decode() checks that the value is writable before it reads any member, so a number that is
    // not finite surfaces as EncodingError, not DecodingError.
    return JSONValue::parse(body).decode<MessagesResponse>();
}

std::optional<APIErrorEnvelope> MessagesAPI::readErrorEnvelope(const QByteArray &body)
{
    // The caller already has a failed response in hand, so an unreadable body becomes an empty
    // result instead of a second error. Only these two exception types are absorbed.
    try {
        return JSONValue::parse(body).decode<APIErrorEnvelope>();
    } catch (const JSONValue::DecodingError &) {
        return std::nullopt;
    } catch (const JSONValue::EncodingError &) { // a number past the range of a double
        return std::nullopt;
    }
}
