#pragma once

#include "AI/HTTPTransport.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

#include <deque>
#include <exception>
#include <variant>

// A scripted transport: answers each exchange with the next scripted response or failure, after a
// short pause on the event loop (so the client really suspends), and records what it was asked.
class FakeTransport final : public HTTPTransport
{
public:
    using Outcome = std::variant<HTTPResponse, std::exception_ptr>;

    void respond(int status, QByteArray body, HTTPHeaders headers = {})
    {
        script.push_back(HTTPResponse{status, std::move(headers), std::move(body)});
    }
    template<typename E>
    void fail(E error)
    {
        script.push_back(std::make_exception_ptr(std::move(error)));
    }

    QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken) override
    {
        requests.push_back(std::move(request));
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(1);
        co_await pause;
        if (script.empty())
            throw std::logic_error("no scripted answer left");
        Outcome next = std::move(script.front());
        script.pop_front();
        if (auto *failure = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*failure);
        co_return std::get<HTTPResponse>(std::move(next));
    }

    std::deque<Outcome> script;
    std::vector<HTTPRequest> requests;
};
