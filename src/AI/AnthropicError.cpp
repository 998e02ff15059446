/*
 * Builds the errors of a failed Messages API call together with the sentence each one shows. The
 * factories all go through the private constructor, which has describe() compose the sentence and
 * hands it to the Error base, so the text is fixed once the error exists. Outside text is
 * shortened in http() and network(), before the constructor, which stores what it gets; a new
 * factory taking such text has to bound it as well.
 */
#include "AI/AnthropicError.h"

#include "Runtime/Text.h"

namespace {

// What the server or the network said is kept only in its bounded form: it becomes the status
// text, the log line and the run's stored failure.
std::optional<QString> bounded(const std::optional<QString> &text)
{
    // Absent stays absent instead of turning into an empty string, since describe() picks its
    // wording by whether a type or message is there.
    if (!text)
        return std::nullopt;
    return Text::boundedLine(*text);
}

} // namespace

// The base is initialized before the members, so describe() reads the parameters before the moves
// below empty them. It is static because no member exists yet at that point.
AnthropicError::AnthropicError(Kind kind, int status, std::optional<QString> type, std::optional<QString> message,
                               QString description)
    : Error(describe(kind, status, type, message, description))
    , m_kind(kind)
    , m_status(status)
    , m_type(std::move(type))
    , m_message(std::move(message))
    , m_description(std::move(description))
{
}

AnthropicError AnthropicError::http(int status, std::optional<QString> type, std::optional<QString> message)
{
    return {Kind::Http, status, bounded(type), bounded(message), {}};
}

AnthropicError AnthropicError::network(QString description)
{
    return {Kind::Network, 0, std::nullopt, std::nullopt, Text::boundedLine(description)};
}

AnthropicError AnthropicError::invalidResponse()
{
    return {Kind::InvalidResponse, 0, std::nullopt, std::nullopt, {}};
}

AnthropicError AnthropicError::oversizedResponse()
{
    return {Kind::OversizedResponse, 0, std::nullopt, std::nullopt, {}};
}

AnthropicError AnthropicError::offline()
{
    return {Kind::Offline, 0, std::nullopt, std::nullopt, {}};
}

AnthropicError AnthropicError::refusal()
{
    return {Kind::Refusal, 0, std::nullopt, std::nullopt, {}};
}

// The same statuses that the client retries, so a 429 or 503 that used up its attempts still
// counts as passing. A rejected key (401) or a Network failure doesn't.
bool AnthropicError::isTemporary() const
{
    return m_kind == Kind::Offline || (m_kind == Kind::Http && (m_status == 429 || (m_status >= 500 && m_status <= 599)));
}

QString AnthropicError::describe(Kind kind, int status, const std::optional<QString> &type,
                                 const std::optional<QString> &message, const QString &description)
{
    switch (kind) {
    case Kind::Network:
        return QStringLiteral("Network error: ") + description;
    case Kind::InvalidResponse:
        return QStringLiteral("The server sent a response the app couldn’t read.");
    case Kind::OversizedResponse:
        // Never an honest answer: what stands between Kelvory and the service is the likely cause.
        return QStringLiteral("The server sent a response too large for the app to read. If your connection goes "
                              "through a proxy, check it.");
    case Kind::Offline:
        return QStringLiteral("You appear to be offline.");
    case Kind::Refusal:
        return QStringLiteral("The model declined the request.");
    case Kind::Http:
        // Leaves the switch for the status wording below. Without a default case, the compiler can
        // warn when a new Kind has no sentence.
        break;
    }
    QString text;
    if (status == 401)
        text = QStringLiteral("The API key was rejected (401). Check it in Settings ▸ AI.");
    else if (status == 403)
        text = QStringLiteral("This API key isn’t allowed to use that model (403).");
    else if (status == 404)
        text = QStringLiteral("Model not found (404). Check the model ID in Settings ▸ AI.");
    else if (status == 429)
        text = QStringLiteral("Rate limited (429). Try again shortly.");
    else if (status >= 500 && status <= 599)
        text = QStringLiteral("Anthropic’s servers had a problem (%1). Try again shortly.").arg(status);
    else if (type)
        text = QStringLiteral("Request failed (%1, %2)").arg(status).arg(*type);
    else
        text = QStringLiteral("Request failed (%1)").arg(status);
    // Follows the fixed sentences as well as the general one. Status 400 with type "bad" and
    // message "No model" reads "Request failed (400, bad) — No model"; for a 429 the type is left
    // out.
    if (message)
        text += QStringLiteral(" — ") + *message;
    return text;
}
