// One Kelvory per session: a later launch hands its request to the first over the session bus.

#include "App/SingleInstance.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

namespace {

// A connection of its own, as another process would have.
QDBusConnection ownConnection(const QString &name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void argumentsBecomeFolders_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("absolute") << QStringList{"/home/me/Downloads"} << QStringList{"/home/me/Downloads"};
        QTest::newRow("relative, from where it was started") << QStringList{"Scans", "../Other/"} << QStringList{"/work/here/Scans", "/work/Other"};
        QTest::newRow("file URIs from the desktop entry") << QStringList{"file:///home/me/My%20Files"} << QStringList{"/home/me/My Files"};
        QTest::newRow("other URIs and options") << QStringList{"https://example.com/x", "--verbose", "-v", ""} << QStringList();
        QTest::newRow("in the order given") << QStringList{"/b", "/a"} << QStringList{"/b", "/a"};
    }

    void argumentsBecomeFolders()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, folders);
        QCOMPARE(LaunchRequest::fromArguments(arguments, "/work/here").folders, folders);
    }

    void aLaterLaunchHandsItsRequestToTheFirst()
    {
        QDBusConnection firstBus = ownConnection("first");
        QDBusConnection laterBus = ownConnection("later");
        {
            SingleInstance first(firstBus);
            QCOMPARE(first.claim(), SingleInstance::Role::Primary);
            QSignalSpy activated(&first, &SingleInstance::activated);
            QSignalSpy opened(&first, &SingleInstance::opened);

            SingleInstance later(laterBus);
            QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
            QVERIFY(later.handOver({}));
            QTRY_COMPARE(activated.count(), 1);
            QVERIFY(later.handOver({{"/home/me/My Files", "/home/me/100% done"}}));
            QTRY_COMPARE(opened.count(), 1);
            QCOMPARE(opened.first().first().toStringList(), (QStringList{"/home/me/My Files", "/home/me/100% done"}));
            QCOMPARE(activated.count(), 1);
        }
        // Once the first has gone, the next launch is the first again.
        QDBusConnection nextBus = ownConnection("next");
        SingleInstance next(nextBus);
        QCOMPARE(next.claim(), SingleInstance::Role::Primary);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
