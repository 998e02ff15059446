#include "AI/NetworkTransport.h"

#include "AI/CancellationRelay.h"

#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <limits>

namespace {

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

TransportError transportError(const QNetworkReply &reply, const CancellationToken &cancellation)
{
    using Code = TransportError::Code;
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
        // Aborted by us on cancellation, or by Qt when the transfer time-out passed.
        if (cancellation.isCancelled())
            return {Code::Cancelled, QStringLiteral("cancelled")};
        return {Code::TimedOut, QStringLiteral("The request timed out.")};
    case QNetworkReply::TimeoutError:
        return {Code::TimedOut, QStringLiteral("The request timed out.")};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return {Code::NotConnectedToInternet, reply.errorString()};
    case QNetworkReply::RemoteHostClosedError:
        return {Code::NetworkConnectionLost, reply.errorString()};
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return {Code::DataNotAllowed, reply.errorString()};
    case QNetworkReply::HostNotFoundError:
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
    // 1–99: connection and TLS failures; 100–199: proxy failures. Errors from 200 up describe an
    // HTTP answer (a 404, a 503) that is read like any other.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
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
    qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qtRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const auto limit = std::clamp<qint64>(request.timeout.count(), 1, std::numeric_limits<int>::max());
    qtRequest.setTransferTimeout(static_cast<int>(limit));

    QPointer<QNetworkReply> reply = m_manager->sendCustomRequest(qtRequest, request.method, request.body);
    const auto relay = CancellationRelay::watch(cancellation);
    QObject::connect(relay.get(), &CancellationRelay::cancelled, reply, &QNetworkReply::abort);

    if (!reply->isFinished())
        co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        throw TransportError(TransportError::Code::Other, QStringLiteral("The network connection was closed."));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                         [](QNetworkReply *r) { r->deleteLater(); });

    if (isBelowHTTP(reply->error()))
        throw transportError(*reply, cancellation);

    HTTPResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.emplace_back(name, value);
    response.body = reply->readAll();
    co_return response;
}
