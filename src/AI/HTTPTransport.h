#pragma once

#include "Runtime/Cancellation.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using HTTPHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HTTPRequest
{
    QUrl url;
    QByteArray method = "POST";
    HTTPHeaders headers; // sent in this order
    QByteArray body;
    // The longest the exchange may stay without progress.
    std::chrono::milliseconds timeout{60000};
    // The most of a response body that is read; a longer one is cut off where it passes this. Each
    // caller sets the largest answer it can use; left at 0, no body is read at all.
    qsizetype bodyLimit = 0;
};

struct HTTPResponse
{
    // 0 when the answer was not an HTTP response at all.
    int status = 0;
    HTTPHeaders headers;
    QByteArray body;
    // The body was longer than the request's limit: `body` holds none of it.
    bool bodyExceededLimit = false;

    // The first header named `name`, compared without regard to case as HTTP requires.
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// A failure of the exchange itself, below HTTP. The client turns it into AnthropicError (or
// CancelledError); any other exception a transport throws reaches the caller unchanged.
class TransportError : public std::exception
{
public:
    enum class Code {
        Cancelled,
        NotConnectedToInternet,
        NetworkConnectionLost,
        DataNotAllowed,
        TimedOut,
        Other,
    };

    TransportError(Code code, QString description)
        : m_code(code), m_description(std::move(description)), m_utf8(m_description.toStdString())
    {
    }

    Code code() const { return m_code; }
    // A readable description ("Connection refused"); never holds a header value.
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    Code m_code;
    QString m_description;
    std::string m_utf8;
};

// One HTTP exchange. Exchangeable so the client can be tested without a network.
class HTTPTransport
{
public:
    virtual ~HTTPTransport() = default;

    // Performs `request` and returns the answer, whatever its status. Throws TransportError (Cancelled
    // once `cancellation` is cancelled mid-flight) or an error of its own.
    virtual QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken cancellation) = 0;
};
