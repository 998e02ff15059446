/*
 * Bytes from each connection gather in a buffer of its own until a whole request, head and body,
 * has arrived. The request is then recorded and paired with a reply, which goes out through a
 * timer on the event loop. Scripted replies form one queue shared by all connections, so they are
 * used up in the order requests complete, not per connection.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for exercising the real transport: it records each request
// and answers with the next scripted reply (or holds the connection open, or drops it).
class LocalHTTPServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<std::pair<QByteArray, QByteArray>> headers; // as they arrived, in order
        QByteArray body;
    };

    // Which fields count depends on the kind: an answer uses them all, a raw reply only the body,
    // and a hang or drop neither. The delay applies to every kind.
    struct Reply
    {
        enum class Kind { Answer, Hang, Drop, Raw };
        Kind kind = Kind::Answer;
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;
    };

    LocalHTTPServer()
    {
        // No port is given, so the system picks a free one; baseURL() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    ~LocalHTTPServer() override
    {
        // Sockets die with the listening server, after this object's members: stop hearing them now.
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }

    QByteArray baseURL() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }

    void answer(int status, QByteArray body, QList<std::pair<QByteArray, QByteArray>> headers = {}, int delayMs = 0)
    {
        replies.push_back({Reply::Kind::Answer, status, std::move(headers), std::move(body), delayMs});
    }
    void hang() { replies.push_back({Reply::Kind::Hang, 0, {}, {}, 0}); }
    void drop() { replies.push_back({Reply::Kind::Drop, 0, {}, {}, 0}); }
    void raw(QByteArray bytes) { replies.push_back({Reply::Kind::Raw, 0, {}, std::move(bytes), 0}); }

    std::deque<Reply> replies;
    // A request is added once its body is complete and before its reply is chosen, so dropped and
    // unanswered ones are recorded too.
    QList<Request> requests;
    // When set, answers every request that finds no scripted reply waiting.
    std::function<Reply(const Request &)> responder;

private:
    // Runs on each arrival of data and returns early, keeping the buffer, until the request is
    // complete.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // Splitting on the line feed leaves a carriage return at the end of each line, which
        // trimmed() takes off.
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        request.method = start.value(0);
        request.path = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 14 and a Content-Length of
        // 5, the body starts at 18 and 23 bytes are needed.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        requests.append(request);

        // With no scripted reply and no responder, the connection is dropped, so an unexpected
        // request fails at once instead of hanging.
        Reply reply{Reply::Kind::Drop, 0, {}, {}, 0};
        if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        } else if (responder) {
            reply = responder(request);
        }
        // The client may disconnect during the delay, which deletes the socket; the guarded
        // pointer is then null and nothing is sent.
        QPointer<QTcpSocket> guarded = socket;
        QTimer::singleShot(reply.delayMs, this, [guarded, reply] {
            if (QTcpSocket *target = guarded.data())
                send(*target, reply);
        });
    }

    static void send(QTcpSocket &socket, const Reply &reply)
    {
        switch (reply.kind) {
        case Reply::Kind::Hang:
            return;
        case Reply::Kind::Drop:
            socket.abort();
            return;
        case Reply::Kind::Raw:
            socket.write(reply.body);
            return;
        case Reply::Kind::Answer:
            break;
        }
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto &[name, value] : reply.headers)
            bytes += name + ": " + value + "\r\n";
        // The length tells the client where the body ends, as the connection stays open
        // afterwards. A scripted Content-Length header would appear twice.
        bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        socket.write(bytes);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
