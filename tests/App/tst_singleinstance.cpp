// One Kelvory per session: a later launch hands its request to the first over the session bus.

#include "App/SingleInstance.h"
#include "Platform/Paths.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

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

    void theLaunchersTokenIsReadFromTheEnvironment()
    {
        qputenv("XDG_ACTIVATION_TOKEN", "wayland-token-1");
        qputenv("DESKTOP_STARTUP_ID", "launcher-42_TIME1234");
        const ActivationToken token = ActivationToken::fromEnvironment();
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
        QCOMPARE(token, (ActivationToken{"wayland-token-1", "launcher-42_TIME1234"}));
        QVERIFY(ActivationToken::fromEnvironment().isEmpty());
    }

    void aLaterLaunchHandsOverItsActivationToken_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<ActivationToken>("token");
        QTest::newRow("activate, X11") << QStringList() << ActivationToken{{}, "launcher-42_TIME1234"};
        QTest::newRow("activate, Wayland") << QStringList() << ActivationToken{"wayland-token-1", {}};
        QTest::newRow("open, both") << QStringList{"/home/me/Scans"} << ActivationToken{"wayland-token-1", "launcher-42_TIME1234"};
        QTest::newRow("activate, none") << QStringList() << ActivationToken{};
    }

    void aLaterLaunchHandsOverItsActivationToken()
    {
        QFETCH(QStringList, folders);
        QFETCH(ActivationToken, token);
        QDBusConnection firstBus = ownConnection("first-token");
        QDBusConnection laterBus = ownConnection("later-token");
        SingleInstance first(firstBus);
        QCOMPARE(first.claim(), SingleInstance::Role::Primary);
        std::optional<ActivationToken> arrived;
        connect(&first, &SingleInstance::activated, this, [&](const ActivationToken &received) { arrived = received; });
        connect(&first, &SingleInstance::opened, this, [&](const QStringList &, const ActivationToken &received) { arrived = received; });

        SingleInstance later(laterBus);
        QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
        QVERIFY(later.handOver({folders, token}));
        QTRY_VERIFY_WITH_TIMEOUT(arrived.has_value(), 20000);
        QCOMPARE(*arrived, token);
    }

    void oneKelvoryHoldsTheLockAtATime()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("runtime/app.kelvory.Kelvory.lock");
        {
            InstanceLock first;
            QCOMPARE(first.acquire(path, false), InstanceLock::Result::Taken);
            InstanceLock second;
            QCOMPARE(second.acquire(path, false), InstanceLock::Result::Busy);
        }
        // Gone with the Kelvory that held it.
        InstanceLock next;
        QCOMPARE(next.acquire(path, false), InstanceLock::Result::Taken);
        InstanceLock nowhere;
        QCOMPARE(nowhere.acquire("/proc/version/app.kelvory.Kelvory.lock", false), InstanceLock::Result::Unavailable);
    }

    void theLockIsTheSessionsLikeTheBusName()
    {
        QTemporaryDir runtime;
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([before] { qputenv("XDG_RUNTIME_DIR", before); });
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QCOMPARE(InstanceLock::defaultPath(), runtime.filePath("app.kelvory.Kelvory.lock"));
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(InstanceLock::defaultPath(), Paths::configDirectory() + "/app.kelvory.Kelvory.lock");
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
            QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
            QVERIFY(later.handOver({{"/home/me/My Files", "/home/me/100% done"}, {}}));
            QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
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
