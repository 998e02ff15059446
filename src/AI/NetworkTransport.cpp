#include "AI/NetworkTransport.h"

#include "AI/CancellationRelay.h"

#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The body as a device that can be read only once. Qt silently sends a request again, up to three
// times, when a connection closes before the answer; a Messages API request may already have been
// carried out (and paid for) by then. Without a way back to the start of the body, Qt reports the
// lost connection instead.
class OneShotBody final : public QIODevice
{
public:
    OneShotBody(QByteArray bytes, QObject *parent) : QIODevice(parent), m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_bytes.size() - m_offset);
        std::memcpy(data, m_bytes.constData() + m_offset, static_cast<std::size_t>(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_offset = 0;
};

// Whether the system's network service reports no connectivity. Unknown (no service to ask) is
// not offline.
bool systemReportsNoNetwork()
{
    if (QNetworkInformation::instance() || QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return QNetworkInformation::instance()->reachability() == QNetworkInformation::Reachability::Disconnected;
    return false;
}

// Whether this computer has no network to speak of: the system's network service says so, or,
// where there is none to ask, no interface but loopback is up with an address.
bool looksOffline()
{
    if (QNetworkInformation::instance() || QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        const auto reachability = QNetworkInformation::instance()->reachability();
        if (reachability != QNetworkInformation::Reachability::Unknown)
            return reachability == QNetworkInformation::Reachability::Disconnected;
    }
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsLoopBack) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        if (!interface.addressEntries().isEmpty())
            return false;
    }
    return true;
}

// What the reply saw of the secure connection before it ended.
struct Progress
{
    bool encrypted = false; // the TLS handshake completed
    bool sentBody = false;  // some of the request went out
    bool overLimit = false; // the answer's body was longer than the request allows
};

bool isTLSFailure(const QNetworkReply &reply, const Progress &progress)
{
    switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return true;
    case QNetworkReply::RemoteHostClosedError:
        // A host that does not speak TLS often just hangs up on the handshake. On a secure
        // connection that was ever made, or once the request went out, a hang-up is a lost
        // connection as usual.
        return reply.url().scheme() == QLatin1String("https") && !progress.encrypted && !progress.sentBody;
    default:
        return false;
    }
}

TransportError transportError(const QNetworkReply &reply, const CancellationToken &cancellation, const Progress &progress)
{
    using Code = TransportError::Code;
    if (reply.error() == QNetworkReply::OperationCanceledError && cancellation.isCancelled())
        return {Code::Cancelled, QStringLiteral("cancelled")};
    // A secure connection that could not be made says nothing about being online: the host is not
    // the one expected, or something in between answers in its place.
    if (isTLSFailure(reply, progress)) {
        if (reply.error() == QNetworkReply::RemoteHostClosedError)
            return {Code::Other, QStringLiteral("Couldn’t make a secure connection: the server closed it during the handshake.")};
        return {Code::Other, QStringLiteral("Couldn’t make a secure connection: ") + reply.errorString()};
    }
    // Any failure while the system reports no network is being offline.
    if (systemReportsNoNetwork())
        return {Code::NotConnectedToInternet, reply.errorString()};
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError: // aborted by Qt when the transfer time-out passed
    case QNetworkReply::TimeoutError:
        return {Code::TimedOut, QStringLiteral("The request timed out.")};
    // No name lookup (DNS down, a captive portal without a route out) or no network session: from
    // here that is being offline, and the engine tries again in a minute.
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return {Code::NotConnectedToInternet, reply.errorString()};
    case QNetworkReply::RemoteHostClosedError:
        return {Code::NetworkConnectionLost, reply.errorString()};
    case QNetworkReply::ContentReSendError: // the connection closed and the body cannot go again
        return {Code::NetworkConnectionLost, QStringLiteral("The network connection was lost.")};
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return {Code::DataNotAllowed, reply.errorString()};
    case QNetworkReply::UnknownNetworkError:
        if (looksOffline())
            return {Code::NotConnectedToInternet, reply.errorString()};
        return {Code::Other, reply.errorString()};
    default:
        return {Code::Other, reply.errorString()};
    }
}

bool isBelowHTTP(QNetworkReply::NetworkError error)
{
    // 1–99: connection and TLS failures; 100–199: proxy failures. Errors from 200 up mostly describe
    // an HTTP answer (a 404, a 503) that is read like any other.
    return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ContentReSendError;
}

} // namespace

NetworkTransport::NetworkTransport(QNetworkAccessManager *manager)
{
    if (!manager) {
        m_owned = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                         [](QNetworkAccessManager *m) { m->deleteLater(); });
        manager = m_owned.get();
    }
    m_manager = manager;
}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<HTTPResponse> NetworkTransport::data(HTTPRequest request, CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        throw TransportError(TransportError::Code::Cancelled, QStringLiteral("cancelled"));
    if (!m_manager)
        throw TransportError(TransportError::Code::Other, QStringLiteral("The network connection was closed."));
    // Keeps an owned manager, and with it the reply, alive should the transport go first.
    const std::shared_ptr<QNetworkAccessManager> keepManager = m_owned;

    QNetworkRequest qtRequest(request.url);
    for (const auto &[name, value] : request.headers)
        qtRequest.setRawHeader(name, value);
    qtRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qtRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qtRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true); // see OneShotBody
    // HTTP/1.1 only: the one-shot body and the no-resend behaviour are proven on that path, and one
    // request at a time gains nothing from HTTP/2.
    qtRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const auto limit = std::clamp<qint64>(request.timeout.count(), 1, std::numeric_limits<int>::max());
    qtRequest.setTransferTimeout(static_cast<int>(limit));

    auto *body = new OneShotBody(request.body, nullptr);
    QPointer<QNetworkReply> reply = m_manager->sendCustomRequest(qtRequest, request.method, body);
    body->setParent(reply);
    const auto progress = std::make_shared<Progress>();
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [progress] { progress->encrypted = true; });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64) {
        if (sent > 0)
            progress->sentBody = true;
    });
    // A body past the limit is not read on: the reply is ended as soon as its declared length, or
    // what has arrived, passes it, so a peer sending without end costs at most the limit.
    const qsizetype bodyLimit = request.bodyLimit;
    const auto stopPastLimit = [progress, bodyLimit, reply = reply.data()](qint64 size) {
        if (size <= bodyLimit || progress->overLimit)
            return;
        progress->overLimit = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [stopPastLimit, reply = reply.data()] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            stopPastLimit(length.toLongLong());
    });
    // Progress signals are rationed; each arrival is told, and the body is held until the end.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [stopPastLimit, reply = reply.data()] { stopPastLimit(reply->bytesAvailable()); });
    const auto relay = CancellationRelay::watch(cancellation);
    QObject::connect(relay.get(), &CancellationRelay::cancelled, reply, &QNetworkReply::abort);

    if (!reply->isFinished())
        co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        throw TransportError(TransportError::Code::Other, QStringLiteral("The network connection was closed."));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                         [](QNetworkReply *r) { r->deleteLater(); });

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 307 or 308 also ends in ContentReSendError (Qt wants the body again to follow it, even when
    // told not to follow): that is an answer, not a lost connection.
    const bool answered = status.isValid() && reply->error() == QNetworkReply::ContentReSendError;
    const bool cutOff = progress->overLimit && status.isValid() && !cancellation.isCancelled();
    if (isBelowHTTP(reply->error()) && !answered && !cutOff)
        throw transportError(*reply, cancellation, *progress);

    HTTPResponse response;
    if (status.isValid())
        response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.emplace_back(name, value);
    response.bodyExceededLimit = cutOff || reply->bytesAvailable() > bodyLimit;
    if (!response.bodyExceededLimit)
        response.body = reply->readAll();
    co_return response;
}
