// One Kelvory per session: a later launch hands its request to the first over the session bus.

#include "App/SingleInstance.h"
#include "Platform/Paths.h"
#include "Runtime/Text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests run as the superuser, who can give a file to anyone.
constexpr uid_t otherUser = 54321;

// The runtime and state variables as they were, put back whatever a test does.
class EnvironmentGuard
{
public:
    // All three values are read here, so a test must declare the guard before its first qputenv or
    // qunsetenv. The tests declare it after their QTemporaryDir objects; destruction runs in
    // reverse, so the variables are back in place before the folders they pointed to are removed.
    EnvironmentGuard()
        : m_runtime(qgetenv("XDG_RUNTIME_DIR")), m_state(qgetenv("XDG_STATE_HOME")), m_cache(qgetenv("XDG_CACHE_HOME"))
    {
    }
    ~EnvironmentGuard()
    {
        restore("XDG_RUNTIME_DIR", m_runtime);
        restore("XDG_STATE_HOME", m_state);
        restore("XDG_CACHE_HOME", m_cache);
    }

private:
    // qgetenv gives a null array for an unset variable and an empty but non-null one for a
    // variable set to nothing. Testing isNull() rather than isEmpty() keeps the two apart, so an
    // unset variable is unset again instead of being left as an empty string.
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_runtime;
    QByteArray m_state;
    QByteArray m_cache;
};

// Where neither the session's runtime folder nor Kelvory's state folder can hold the lock.
enum class StateFolder { File, ForeignRuntime };

// QVERIFY and QCOMPARE return only from the function they stand in. A failure here marks the test
// as failed, but the caller carries on with a state folder that may be half prepared.
void spoilStateFolder(const QTemporaryDir &state, StateFolder how)
{
    if (how == StateFolder::File) {
        // A file where the state folder should be: nothing can be made in it (the superuser
        // ignores permissions, so a read-only folder would not do).
        QFile file(state.filePath("Kelvory"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        const QString runtime = state.filePath("Kelvory/runtime");
        QVERIFY(QDir().mkpath(runtime));
        // mkpath makes both Kelvory and Kelvory/runtime, and only the inner one is given away. The
        // state folder itself stays usable, so this case turns on the owner of the runtime folder
        // alone.
        QCOMPARE(::chown(QFile::encodeName(runtime).constData(), otherUser, otherUser), 0);
    }
}

// A connection of its own, as another process would have.
QDBusConnection ownConnection(const QString &name)
{
    // Qt keeps connections by name and hands back the existing one when a name is used again. Two
    // instances in one test therefore need two different names, or they would share a single
    // connection.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

// The enum travels through addColumn and QFETCH inside a QVariant, which needs the type declared.
// The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(StateFolder)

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
        // Relative arguments are resolved against /work/here, the folder passed in by the test
        // below: "../Other/" becomes /work/here/../Other/, which is expected cleaned to
        // /work/Other, without the closing slash.
        QTest::newRow("relative, from where it was started") << QStringList{"Scans", "../Other/"} << QStringList{"/work/here/Scans", "/work/Other"};
        QTest::newRow("file URIs from the desktop entry") << QStringList{"file:///home/me/My%20Files"} << QStringList{"/home/me/My Files"};
        // Each of these four must be dropped. None may be taken for a relative folder name, which
        // would give results such as /work/here/--verbose, or /work/here itself for the empty
        // argument.
        QTest::newRow("other URIs and options") << QStringList{"https://example.com/x", "--verbose", "-v", ""} << QStringList();
        QTest::newRow("in the order given") << QStringList{"/b", "/a"} << QStringList{"/b", "/a"};
    }

    void argumentsBecomeFolders()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, folders);
        // The starting folder is an argument rather than the process's own working directory, so
        // the expected paths hold wherever the test program is run.
        QCOMPARE(LaunchRequest::fromArguments(arguments, "/work/here").folders, folders);
    }

    void theLaunchersTokenIsReadFromTheEnvironment()
    {
        qputenv("XDG_ACTIVATION_TOKEN", "wayland-token-1");
        qputenv("DESKTOP_STARTUP_ID", "launcher-42_TIME1234");
        const ActivationToken token = ActivationToken::fromEnvironment();
        // Both variables are unset before anything is compared. A failing QCOMPARE returns at
        // once, and would otherwise leave the tokens in the environment for the tests that follow.
        // The last check then reads the environment again to show that no tokens means an empty
        // result.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
        QCOMPARE(token, (ActivationToken{"wayland-token-1", "launcher-42_TIME1234"}));
        QVERIFY(ActivationToken::fromEnvironment().isEmpty());
    }

    void aLaterLaunchHandsOverItsActivationToken_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<ActivationToken>("token");
        // The first field is the value of XDG_ACTIVATION_TOKEN and the second that of
        // DESKTOP_STARTUP_ID, so this row fills only the second. Between them the rows cover
        // either one alone, both, and neither.
        QTest::newRow("activate, X11") << QStringList() << ActivationToken{{}, "launcher-42_TIME1234"};
        QTest::newRow("activate, Wayland") << QStringList() << ActivationToken{"wayland-token-1", {}};
        QTest::newRow("open, both") << QStringList{"/home/me/Scans"} << ActivationToken{"wayland-token-1", "launcher-42_TIME1234"};
        QTest::newRow("activate, none") << QStringList() << ActivationToken{};
    }

    void aLaterLaunchHandsOverItsActivationToken()
    {
        QFETCH(QStringList, folders);
        QFETCH(ActivationToken, token);
        // Both instances live in this one process, so each gets its own connection; over a shared
        // one the bus would see a single client.
        QDBusConnection firstBus = ownConnection("first-token");
        QDBusConnection laterBus = ownConnection("later-token");
        SingleInstance first(firstBus);
        QCOMPARE(first.claim(), SingleInstance::Role::Primary);
        // The optional tells "nothing has arrived yet" from "an empty token has arrived", which
        // the "activate, none" row depends on. Both signals write to it because the row's folders
        // decide which of them is emitted.
        std::optional<ActivationToken> arrived;
        connect(&first, &SingleInstance::activated, this, [&](const ActivationToken &received) { arrived = received; });
        connect(&first, &SingleInstance::opened, this, [&](const QStringList &, const ActivationToken &received) { arrived = received; });

        SingleInstance later(laterBus);
        QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
        QVERIFY(later.handOver({folders, token}));
        // The macro runs the event loop while it waits. The first instance lives in this same
        // thread and could not receive the request without it.
        QTRY_VERIFY_WITH_TIMEOUT(arrived.has_value(), 20000);
        QCOMPARE(*arrived, token);
    }

    // What any client on the session bus may send in place of a launcher's token.
    void tokensThatNoLauncherSendsAreIgnored_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("startupId");
        QTest::addColumn<QVariant>("activationToken");
        QTest::addColumn<ActivationToken>("expected");
        const QString longest(Text::launchTokenLimit, QLatin1Char('a'));
        const QVariant fine = QStringLiteral("launcher-42_TIME1234");
        // A value that is refused must not take its neighbour with it: the oversized id is
        // dropped, while the valid activation token sent beside it still arrives. The "2 MB token"
        // row checks the same the other way round.
        QTest::newRow("20 MB id") << "Activate" << QVariant(QString(20'000'000, QLatin1Char('x'))) << fine
                                  << ActivationToken{"launcher-42_TIME1234", {}};
        QTest::newRow("2 MB id, opening") << "Open" << QVariant(QString(2'000'000, QLatin1Char('x'))) << QVariant()
                                           << ActivationToken{};
        QTest::newRow("2 MB token") << "Activate" << fine << QVariant(QString(2'000'000, QLatin1Char('x')))
                                     << ActivationToken{{}, "launcher-42_TIME1234"};
        // This row and the next stand on either side of the limit: launchTokenLimit characters are
        // taken whole, and one more makes the id ignored altogether, not cut down to fit.
        QTest::newRow("the longest taken") << "Activate" << QVariant(longest) << QVariant() << ActivationToken{{}, longest};
        QTest::newRow("one more") << "Activate" << QVariant(longest + "a") << QVariant() << ActivationToken{};
        // The expected token is empty, so an id with a line break in it is refused as a whole;
        // keeping the harmless "id" before the break would fail this row.
        QTest::newRow("a line break") << "Activate" << QVariant(QStringLiteral("id\nremove: ID=\"other\"")) << QVariant()
                                      << ActivationToken{};
        QTest::newRow("a control character") << "Activate" << QVariant(QStringLiteral("id\x01")) << QVariant() << ActivationToken{};
        QTest::newRow("not ASCII") << "Activate" << QVariant(QStringLiteral("id-\u00e9_TIME1")) << QVariant() << ActivationToken{};
        // Values that are not strings are not converted: 42 must not turn into the id "42". The
        // next two rows go further and wrap an otherwise acceptable id in a byte array and in a
        // list.
        QTest::newRow("a number") << "Activate" << QVariant(42) << QVariant(7u) << ActivationToken{};
        QTest::newRow("bytes") << "Activate" << QVariant(QByteArray("launcher-42_TIME1234")) << QVariant(QByteArray("tok"))
                               << ActivationToken{};
        QTest::newRow("a list") << "Activate" << QVariant(QStringList{"launcher-42_TIME1234"}) << QVariant() << ActivationToken{};
    }

    void tokensThatNoLauncherSendsAreIgnored()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, startupId);
        QFETCH(QVariant, activationToken);
        QFETCH(ActivationToken, expected);
        QDBusConnection firstBus = ownConnection("first-hostile");
        QDBusConnection clientBus = ownConnection("hostile-client");
        SingleInstance first(firstBus);
        QCOMPARE(first.claim(), SingleInstance::Role::Primary);
        std::optional<ActivationToken> arrived;
        connect(&first, &SingleInstance::activated, this, [&](const ActivationToken &received) { arrived = received; });
        connect(&first, &SingleInstance::opened, this, [&](const QStringList &, const ActivationToken &received) { arrived = received; });

        // An invalid QVariant stands for a key that is not sent at all. It has no D-Bus type and
        // could not be put into the message, so only valid ones go into the map.
        QVariantMap platformData;
        if (startupId.isValid())
            platformData.insert(QStringLiteral("desktop-startup-id"), startupId);
        if (activationToken.isValid())
            platformData.insert(QStringLiteral("activation-token"), activationToken);
        // The message is built by hand because handOver() takes an ActivationToken, whose fields
        // could not carry the numbers, byte arrays and lists some rows send.
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Paths::applicationId), SingleInstance::objectPath,
                                                           SingleInstance::interface, method);
        // Arguments are matched by position: Open takes the list of URIs first and the platform
        // data after it, while Activate takes the platform data alone.
        if (method == QLatin1String("Open"))
            call << QStringList{QStringLiteral("file:///home/me/Scans")};
        call << platformData;
        // BlockWithGui keeps the event loop running during the wait. The instance that must answer
        // is in this same thread, so a plain Block would wait for a reply that could not be
        // produced until it timed out. The long limit leaves time for the 20 MB message.
        const QDBusMessage reply = clientBus.call(call, QDBus::BlockWithGui, 60000);
        // A refused token is no error to the caller: the call still succeeds and the signal still
        // comes, just without that token.
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(arrived.has_value());
        QCOMPARE(*arrived, expected);
        // Dropping the names makes the next row open fresh connections instead of getting these
        // back. The connections themselves last until the objects that still refer to them are
        // gone.
        QDBusConnection::disconnectFromBus("first-hostile");
        QDBusConnection::disconnectFromBus("hostile-client");
    }

    void oneKelvoryHoldsTheLockAtATime()
    {
        QTemporaryDir folder;
        // Nothing here makes the "runtime" folder, so the first acquire() can only succeed by
        // making it.
        const QString path = folder.filePath("runtime/app.kelvory.Kelvory.lock");
        {
            InstanceLock first;
            QCOMPARE(first.acquire(path, false), InstanceLock::Result::Taken);
            // Both locks are taken in one process, so Busy can only come from a lock tied to the
            // open file, as with flock. Record locks set with fcntl's F_SETLK belong to the
            // process and would let the second one in.
            InstanceLock second;
            QCOMPARE(second.acquire(path, false), InstanceLock::Result::Busy);
        }
        // Gone with the Kelvory that held it.
        InstanceLock next;
        QCOMPARE(next.acquire(path, false), InstanceLock::Result::Taken);
        InstanceLock nowhere;
        // /proc/version is a file, so no folder or lock can be made beneath it, even by the
        // superuser. The answer must be Unavailable and not Busy, which would mean that another
        // Kelvory is running.
        QCOMPARE(nowhere.acquire("/proc/version/app.kelvory.Kelvory.lock", false), InstanceLock::Result::Unavailable);
    }

    void theLockIsTheSessionsLikeTheBusName()
    {
        QTemporaryDir runtime;
        QTemporaryDir state;
        const EnvironmentGuard guard;
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // QTemporaryDir makes its folder with mode 0700 for the current user, so the runtime
        // folder counts as private and the lock goes directly into it.
        QCOMPARE(InstanceLock::defaultPath(), runtime.filePath("app.kelvory.Kelvory.lock"));
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(InstanceLock::defaultPath(), state.filePath("Kelvory/runtime/app.kelvory.Kelvory.lock"));
        // The test never makes this folder, so asking for the default path has to have created it,
        // already private. The changed result also shows that the environment is read on each
        // call, not remembered from the first.
        QVERIFY(Paths::isPrivateDirectory(state.filePath("Kelvory/runtime")));
    }

    // Runtime folders that are not the user's own, as another user or a careless setup leaves
    // them: Kelvory's own folder under its state folder is used instead.
    void aRuntimeFolderThatIsNotTheUsersOwnIsPassedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("shared and sticky (1777)") << "sticky";
        QTest::newRow("another user's") << "foreign";
        QTest::newRow("readable by others (0755)") << "open";
        QTest::newRow("a link to a private folder") << "link";
        QTest::newRow("missing") << "missing";
        QTest::newRow("a file") << "file";
        QTest::newRow("relative") << "relative";
    }

    void aRuntimeFolderThatIsNotTheUsersOwnIsPassedOver()
    {
        QFETCH(QString, kind);
        QTemporaryDir place;
        QTemporaryDir state;
        const EnvironmentGuard guard;
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        const QString runtime = place.filePath("runtime");
        const QByteArray encoded = QFile::encodeName(runtime);
        if (kind == "sticky" || kind == "foreign" || kind == "open") {
            QVERIFY(QDir().mkdir(runtime));
            // The mode is set with chmod because the one mkdir leaves depends on the umask. The
            // "foreign" folder gets 0700, so its owner is the only thing wrong with it.
            QCOMPARE(::chmod(encoded.constData(), kind == "sticky" ? 01777 : kind == "open" ? 0755 : 0700), 0);
            if (kind == "foreign")
                QCOMPARE(::chown(encoded.constData(), otherUser, otherUser), 0);
        } else if (kind == "link") {
            QVERIFY(QDir().mkdir(place.filePath("private")));
            // The link's target would pass as a runtime folder by itself, so this case fails only
            // if the link is followed.
            QCOMPARE(::chmod(QFile::encodeName(place.filePath("private")).constData(), 0700), 0);
            QVERIFY(QFile::link(place.filePath("private"), runtime));
        } else if (kind == "file") {
            QFile file(runtime);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // "missing" takes no branch above: the variable names an absolute path at which nothing
        // exists. "relative" gives the bare word "runtime" instead.
        qputenv("XDG_RUNTIME_DIR", kind == "relative" ? QByteArray("runtime") : encoded);

        const QString own = state.filePath("Kelvory/runtime");
        QCOMPARE(Paths::runtimeDirectory(), own);
        QCOMPARE(InstanceLock::defaultPath(), own + "/app.kelvory.Kelvory.lock");
        // lstat describes a link itself rather than what it leads to. The mask 07777 removes the
        // file type but keeps the setuid, setgid and sticky bits, so the comparison demands
        // exactly 0700.
        struct stat info{};
        QCOMPARE(::lstat(QFile::encodeName(own).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());
    }

    // The state folder cannot hold Kelvory's runtime folder (read-only, a file in its place, or its
    // runtime folder another user's): the cache folder is tried next, and where that fails too
    // there is no runtime folder at all.
    void theCacheFolderStandsInForTheStateFolder_data()
    {
        QTest::addColumn<StateFolder>("state");
        QTest::newRow("the state folder is a file") << StateFolder::File;
        QTest::newRow("its runtime folder is another user's") << StateFolder::ForeignRuntime;
    }
    void theCacheFolderStandsInForTheStateFolder()
    {
        QFETCH(StateFolder, state);
        QTemporaryDir stateHome;
        QTemporaryDir cacheHome;
        const EnvironmentGuard guard;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
        qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
        // This comes before the first call that looks for a runtime folder, so the search meets
        // the spoilt state folder from the start.
        spoilStateFolder(stateHome, state);

        const QString own = cacheHome.filePath("Kelvory/runtime");
        QCOMPARE(Paths::runtimeDirectory(), own);
        QVERIFY(Paths::isPrivateDirectory(own));
        // Taking the lock twice shows that the cache folder does the whole job: the path is the
        // same on both calls, and a second holder is kept out there too.
        InstanceLock lock;
        QCOMPARE(lock.acquire(InstanceLock::defaultPath(), false), InstanceLock::Result::Taken);
        InstanceLock second;
        QCOMPARE(second.acquire(InstanceLock::defaultPath(), false), InstanceLock::Result::Busy);

        // The cache variable now names a file while the state folder is still spoilt, so every
        // fallback fails. An empty path is the expected sign of that, for the folder and for the
        // lock alike.
        QFile blocker(cacheHome.filePath("elsewhere"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker.fileName()));
        QCOMPARE(Paths::runtimeDirectory(), QString());
        QCOMPARE(InstanceLock::defaultPath(), QString());
    }

    // With no bus and no private folder for the lock nothing could keep a second Kelvory from
    // running beside this one: the launch says so and ends instead of running unguarded.
    void aLaunchThatCannotBeGuardedSaysSoAndEnds()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath("config")));
        QFile stateFile(home.filePath("state"));
        QVERIFY(stateFile.open(QIODevice::WriteOnly));
        QFile cacheFile(home.filePath("cache"));
        QVERIFY(cacheFile.open(QIODevice::WriteOnly));
        // Only the child's copy of the environment is changed. This process keeps its own, which
        // is why no EnvironmentGuard is needed here.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvory-test-bus");
        environment.insert("HOME", home.path());
        // The configuration folder is left usable on purpose: the missing settings file checked at
        // the end then shows that the launch ended before writing it, not that it was unable to.
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("config"));
        environment.insert("XDG_STATE_HOME", stateFile.fileName());
        environment.insert("XDG_CACHE_HOME", cacheFile.fileName());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess launch;
        launch.setProcessEnvironment(environment);
        // KELVORY_BINARY must hold the path of the program to launch. Without it the program name
        // is empty, nothing starts, and the next check fails.
        launch.start(QString::fromLocal8Bit(qgetenv("KELVORY_BINARY")), {});
        QVERIFY(launch.waitForStarted());
        // A failed check below returns from the test early; this still ends the child and waits
        // for it, before the QProcess is destroyed and the temporary home removed.
        const auto stop = qScopeGuard([&launch] {
            if (launch.state() != QProcess::NotRunning) {
                launch.kill();
                launch.waitForFinished();
            }
        });
        QVERIFY2(launch.waitForFinished(60'000), "the launch runs with nothing to keep a second one out");
        QCOMPARE(launch.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(launch.readAllStandardError());
        // The exit code alone could come from some other failure, so the reason given on the error
        // output is checked as well.
        QVERIFY2(said.contains(QStringLiteral("no private folder for the lock")), qPrintable(said));
        QVERIFY(!QFileInfo::exists(home.filePath("config/Kelvory/settings.json")));
    }

    // Another user made the lock file in a shared runtime folder and holds it: Kelvory starts all
    // the same, with its own lock.
    void anotherUsersLockInASharedFolderKeepsNoKelvoryWaiting()
    {
        QTemporaryDir shared;
        QTemporaryDir state;
        const EnvironmentGuard guard;
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", shared.path().toUtf8());
        const QString theirs = shared.filePath("app.kelvory.Kelvory.lock");
        // The lock belongs to this open descriptor, so a second open of the same file conflicts
        // with it even within one process. Had the shared folder been used, acquire() could not
        // have returned Taken.
        const int held = ::open(QFile::encodeName(theirs).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(held >= 0);
        const auto closeHeld = qScopeGuard([held] { ::close(held); });
        QCOMPARE(::fchown(held, otherUser, otherUser), 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

        InstanceLock lock;
        QCOMPARE(lock.acquire(InstanceLock::defaultPath(), false), InstanceLock::Result::Taken);
        // The added slash makes this a test for being inside the folder: without it, a neighbour
        // such as /tmp/ab would pass for /tmp/a.
        QVERIFY(InstanceLock::defaultPath().startsWith(state.path() + "/"));
    }

    // A link in the lock's place, wherever it leads, is never opened or followed.
    void aLinkInTheLocksPlaceIsNotFollowed()
    {
        QTemporaryDir folder;
        const QString target = folder.filePath("elsewhere");
        const QString path = folder.filePath("app.kelvory.Kelvory.lock");
        QVERIFY(QFile::link(target, path));
        InstanceLock dangling;
        QCOMPARE(dangling.acquire(path, false), InstanceLock::Result::Unavailable);
        // Opening a dangling link with O_CREAT creates the file it points to, so a target that
        // exists now would show that the link had been followed.
        QVERIFY(!QFileInfo::exists(target));

        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("kept");
        existing.close();
        InstanceLock toAFile;
        QCOMPARE(toAFile.acquire(path, false), InstanceLock::Result::Unavailable);
        // The link now leads to a real file. The four bytes of "kept" must still be there, which
        // rules out its having been truncated on the way to the refusal.
        QCOMPARE(existing.size(), qint64(4));

        // Nor is a lock file another user owns.
        const QString foreign = folder.filePath("foreign.lock");
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The folder is the user's own and the file is an ordinary one that nobody has locked, so
        // its owner is the only ground for refusing it.
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), otherUser, otherUser), 0);
        InstanceLock notOurs;
        QCOMPARE(notOurs.acquire(foreign, false), InstanceLock::Result::Unavailable);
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
            // A request without folders comes out as activated, and the one with folders below as
            // opened.
            QVERIFY(later.handOver({}));
            QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
            QVERIFY(later.handOver({{"/home/me/My Files", "/home/me/100% done"}, {}}));
            QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
            // The space and the bare percent sign would show any slip in encoding: in a file URI
            // they have to be written as %20 and %25, and must come back as they were.
            QCOMPARE(opened.first().first().toStringList(), (QStringList{"/home/me/My Files", "/home/me/100% done"}));
            // Still one, from the empty request: opening folders does not emit activated as well.
            QCOMPARE(activated.count(), 1);
        }
        // Once the first has gone, the next launch is the first again.
        QDBusConnection nextBus = ownConnection("next");
        // Both earlier instances ended with the block above, but firstBus and laterBus are still
        // connected. Becoming primary here therefore depends on an instance giving up its claim
        // when it is destroyed, not on its connection closing.
        SingleInstance next(nextBus);
        QCOMPARE(next.claim(), SingleInstance::Role::Primary);
    }
};

// The guiless main still provides the event loop that D-Bus delivery and the QTRY macros need,
// without requiring a display.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
