// What an answer costs the main thread: the longest the event loop stays away while the client
// takes in an answer, for a short plan, a plan at the answer limit and one of 23 reasons of a
// megabyte each, beside what reading that last one on the main thread took (as it once was).
// The transport hands the whole body over at once, so only reading the answer is measured.
//     scripts/session.sh build/bench/AI/bench_answer
#include "AI/AnthropicClient.h"
#include "AI/AnthropicError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <cstdio>

namespace {

class OneAnswer final : public HTTPTransport
{
public:
    explicit OneAnswer(QByteArray body) : m_body(std::move(body)) {}
    QCoro::Task<HTTPResponse> data(HTTPRequest, CancellationToken) override
    {
        // Arrives on a later turn of the event loop, as a network answer does.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        co_return HTTPResponse{200, {}, m_body};
    }

private:
    QByteArray m_body;
};

// A plan answer whose moves each carry a reason of `reasonBytes`.
QByteArray planAnswer(int moves, qsizetype reasonBytes)
{
    QByteArray list;
    for (int i = 0; i < moves; ++i) {
        if (i > 0)
            list += ',';
        list += R"({"item":"i)" + QByteArray::number(i) + R"(","destination":"Docs","new_folder":false,"reason":")"
            + QByteArray(reasonBytes, 'r') + R"("})";
    }
    return R"({"id":"msg_1","model":"m","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t","name":"submit_move_plan","input":{"moves":[)"
        + list + R"(],"leave_in_place":[]}}]})";
}

struct Measured
{
    qint64 totalMs = 0;
    qint64 longestStallMs = 0;
    QString outcome;
};

Measured measure(const QByteArray &body)
{
    AnthropicClient client;
    client.transport = std::make_shared<OneAnswer>(body);
    MessagesRequest request;
    request.model = QStringLiteral("m");
    request.maxTokens = 10;

    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start();
    // The failure is caught inside the coroutine: QCoro::waitFor would not end on one.
    const auto exchange = [&]() -> QCoro::Task<QString> {
        try {
            const MessagesResponse answer = co_await client.send(request, QStringLiteral("key"), std::chrono::seconds(60));
            co_return QStringLiteral("read, %1 blocks").arg(answer.content.size());
        } catch (const AnthropicError &error) {
            co_return error.text();
        }
    };
    const QString outcome = QCoro::waitFor(exchange());
    longest = std::max(longest, sinceTick.elapsed());
    ticker.stop();
    return {total.elapsed(), longest, outcome};
}

void report(const char *what, const QByteArray &body)
{
    const Measured m = measure(body);
    std::printf("%-38s %9.1f MB  total %6lld ms  longest main-thread stall %5lld ms  (%s)\n", what,
                double(body.size()) / 1e6, static_cast<long long>(m.totalMs), static_cast<long long>(m.longestStallMs),
                qPrintable(m.outcome));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QByteArray shortAnswer = planAnswer(23, 40);
    const QByteArray atTheLimit = planAnswer(7, 1'000'000);
    const QByteArray huge = planAnswer(23, 1'000'000);
    report("short answer (23 short reasons)", shortAnswer);
    report("7 reasons of 1 MB (below the limit)", atTheLimit);
    report("23 reasons of 1 MB", huge);

    // As it was: the same 23 MB read where the answer arrives, on the main thread.
    QElapsedTimer onMain;
    onMain.start();
    const MessagesResponse read = MessagesAPI::readResponse(huge);
    std::printf("%-38s %9.1f MB  read on the main thread: %lld ms stall (%zu blocks)\n", "baseline: 23 reasons of 1 MB",
                double(huge.size()) / 1e6, static_cast<long long>(onMain.elapsed()), read.content.size());
    return 0;
}
