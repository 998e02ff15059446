// A stand-in for the desktop's notification server for the desktop tests. Prints "ready" once it
// owns the name, then one JSON line per notification; reads "invoke <id> <action>" lines on stdin
// ("invoke <id> <action> <token>" with the activation token a server hands over first) and sends the
// action as the server would when a person clicks it.

#include "../Core/MockNotificationServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>


int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    MockNotificationServer server;
    server.onNotify = [](const MockNotificationServer::Notification &notification) {
        const QJsonObject line{{"id", int(notification.id)},     {"app", notification.appName},
                               {"summary", notification.summary}, {"body", notification.body},
                               {"actions", QJsonArray::fromStringList(notification.actions)}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    };
    if (!server.isRegistered()) {
        std::fprintf(stderr, "could not own org.freedesktop.Notifications\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, int(count));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 3 && words[0] == "invoke")
                server.invoke(words[1].toUInt(), QString::fromUtf8(words[2]));
            else if (words.size() == 4 && words[0] == "invoke")
                server.invoke(words[1].toUInt(), QString::fromUtf8(words[2]), QString::fromUtf8(words[3]));
        }
    });
    return application.exec();
}
