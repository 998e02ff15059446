#pragma once

#include "AI/JSONValue.h"
#include "Runtime/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

// The body of one Messages API request. Every request Kelvory sends carries one user message; all
// but the connection test offer one strict tool and force it by name.
struct MessagesRequest
{
    struct ContentBlock
    {
        struct Text
        {
            QString text;
            bool operator==(const Text &) const = default;
        };
        struct Image
        {
            QString mediaType; // e.g. "image/jpeg"
            QString base64;    // the image file's bytes, standard Base64
            bool operator==(const Image &) const = default;
        };

        std::variant<Text, Image> block;

        static ContentBlock text(QString text) { return {Text{std::move(text)}}; }
        static ContentBlock image(QString mediaType, QString base64)
        {
            return {Image{std::move(mediaType), std::move(base64)}};
        }
        bool operator==(const ContentBlock &) const = default;
    };

    struct Message
    {
        enum class Role { User, Assistant };
        Role role = Role::User;
        std::vector<ContentBlock> content;
        bool operator==(const Message &) const = default;
    };

    struct Tool
    {
        QString name;
        QString description;
        JSONValue inputSchema; // sent with its members in the order they were built
        bool strict = true;    // Kelvory's tools are all strict; written also when false
        bool operator==(const Tool &) const = default;
    };

    struct ToolChoice
    {
        QString type;                // "tool" to force the tool named below
        std::optional<QString> name;
        bool operator==(const ToolChoice &) const = default;
    };

    struct OutputConfig
    {
        std::optional<QString> effort;
        bool operator==(const OutputConfig &) const = default;
    };

    QString model;
    qint64 maxTokens = 0;
    std::optional<QString> system;
    std::vector<Message> messages;
    std::optional<OutputConfig> outputConfig;
    std::optional<std::vector<Tool>> tools;
    std::optional<ToolChoice> toolChoice;

    bool operator==(const MessagesRequest &) const = default;

    // The shape of every planning exchange: one user message and one strict tool, forced by name.
    static MessagesRequest forcingTool(QString model, qint64 maxTokens, QString system,
                                       std::vector<ContentBlock> userContent, Tool tool)
    {
        MessagesRequest request;
        request.model = std::move(model);
        request.maxTokens = maxTokens;
        request.system = std::move(system);
        request.messages = {{Message::Role::User, std::move(userContent)}};
        request.toolChoice = ToolChoice{QStringLiteral("tool"), tool.name};
        request.tools = std::vector<Tool>{std::move(tool)};
        return request;
    }
};

// A successful answer. Members the record does not name are ignored when reading.
struct MessagesResponse
{
    struct ContentBlock
    {
        QString type; // "text" and "tool_use" are the two Kelvory reads
        std::optional<QString> text;
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<JSONValue> input; // a tool call's input
        bool operator==(const ContentBlock &) const = default;
        static ContentBlock fromJSON(const JSONValue::Decoder &json);
    };

    struct Usage
    {
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
        bool operator==(const Usage &) const = default;
        static Usage fromJSON(const JSONValue::Decoder &json);
    };

    QString id;
    QString model;
    std::optional<QString> stopReason;
    std::vector<ContentBlock> content;
    std::optional<Usage> usage;

    // The texts of all "text" blocks, in order, run together.
    QString text() const;
    // The input of the first "tool_use" block named `name`; nothing when there is none, or when that
    // first block has no input (later blocks are not consulted).
    std::optional<JSONValue> toolInput(const QString &name) const;

    bool operator==(const MessagesResponse &) const = default;
    static MessagesResponse fromJSON(const JSONValue::Decoder &json);
};

// The body of a failed response: {"type":"error","error":{"type":…,"message":…}}.
struct APIErrorEnvelope
{
    struct Body
    {
        QString type;
        QString message;
        bool operator==(const Body &) const = default;
        static Body fromJSON(const JSONValue::Decoder &json);
    };

    Body error;

    bool operator==(const APIErrorEnvelope &) const = default;
    static APIErrorEnvelope fromJSON(const JSONValue::Decoder &json);
};

namespace MessagesAPI {

// The service's address. KELVORY_API_BASE_URL replaces it (tests point it at a local server).
inline constexpr const char *defaultBaseURL = "https://api.anthropic.com";
inline constexpr const char *endpointPath = "/v1/messages";

// The configured base address cannot be used: it would send the API key in the clear, or it is
// not an address at all. Nothing has been sent.
class EndpointError : public Error
{
public:
    using Error::Error;
};

// The address requests go to: the base address followed by "/v1/messages". Plain http is accepted
// only for loopback hosts, so the key never travels unencrypted. Throws EndpointError.
QUrl endpoint();

// The request body: compact UTF-8 JSON, every "input_schema" in its built order, "/" unescaped.
// Throws JSONValue::EncodingError (a schema number that is not finite).
QByteArray body(const MessagesRequest &request);

// The longest answer body read, in bytes. The largest answer Kelvory asks for (32,000 output
// tokens) is well below a megabyte of JSON even with every character escaped; a longer body is not
// an answer to use, and reading one would cost seconds and its size many times over in memory.
inline constexpr qsizetype answerLimit = 8 * 1024 * 1024;

// Reads a successful answer. Throws JSONValue::DecodingError. Takes as long as the body is large:
// the client calls it off the main thread, on bodies of at most answerLimit bytes.
MessagesResponse readResponse(const QByteArray &body);
// Reads an error body; nothing when it lacks "error", "type" or "message" or is not JSON.
std::optional<APIErrorEnvelope> readErrorEnvelope(const QByteArray &body);

} // namespace MessagesAPI
