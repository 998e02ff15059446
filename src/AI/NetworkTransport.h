#pragma once

#include "AI/HTTPTransport.h"

#include <QPointer>

#include <memory>

class QNetworkAccessManager;

// The production transport over QNetworkAccessManager. Redirects are not followed, so the API key
// is never carried to another address. The time-out is an inactivity limit, as for any HTTP client:
// the exchange fails when no byte moves for that long.
class NetworkTransport final : public HTTPTransport
{
public:
    // Uses `manager` when given (not owned), else a manager of its own made on the calling thread.
    // Either way the transport must be used on that manager's thread.
    explicit NetworkTransport(QNetworkAccessManager *manager = nullptr);
    ~NetworkTransport() override;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken cancellation) override;

private:
    std::shared_ptr<QNetworkAccessManager> m_owned;
    QPointer<QNetworkAccessManager> m_manager;
};
