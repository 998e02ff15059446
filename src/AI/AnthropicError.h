#pragma once

#include "Runtime/Error.h"

#include <QString>

#include <exception>
#include <optional>

// A Messages API call failed in a way the user can act on; text() is the sentence to show.
// Cancellation is never one of these (see CancelledError).
class AnthropicError : public Error
{
public:
    enum class Kind { Http, Network, InvalidResponse, OversizedResponse, Offline, Refusal };

    // The service answered with a status outside 200–299; type and message come from its error body.
    static AnthropicError http(int status, std::optional<QString> type = std::nullopt,
                               std::optional<QString> message = std::nullopt);
    // The exchange failed below HTTP (refused connection, time-out, TLS, …).
    static AnthropicError network(QString description);
    static AnthropicError invalidResponse();
    // The answer was longer than any answer Kelvory asks for can be (MessagesAPI::answerLimit): not
    // read at all.
    static AnthropicError oversizedResponse();
    static AnthropicError offline();
    static AnthropicError refusal();

    Kind kind() const { return m_kind; }
    // For Http: the status and the error body's "type" and "message" (absent without an error body).
    int status() const { return m_status; }
    const std::optional<QString> &errorType() const { return m_type; }
    const std::optional<QString> &message() const { return m_message; }
    // For Network: the transport's description of the failure.
    const QString &networkDescription() const { return m_description; }

    // The engine treats these as passing: worth trying again later.
    bool isTemporary() const;
    // Whether a failure is such an error.
    static bool isTemporary(const std::exception_ptr &failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const AnthropicError &error) {
            return error.isTemporary();
        } catch (...) {
            return false;
        }
    }

    bool operator==(const AnthropicError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_type == other.m_type
            && m_message == other.m_message && m_description == other.m_description;
    }

private:
    AnthropicError(Kind kind, int status, std::optional<QString> type, std::optional<QString> message, QString description);
    static QString describe(Kind kind, int status, const std::optional<QString> &type,
                            const std::optional<QString> &message, const QString &description);

    Kind m_kind;
    int m_status = 0;
    std::optional<QString> m_type;
    std::optional<QString> m_message;
    QString m_description;
};
