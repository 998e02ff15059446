#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// What lets a launch bring a window forward where the window manager keeps windows from stealing
// the focus: the token the launcher handed it. Wayland's is XDG_ACTIVATION_TOKEN; X11's is
// DESKTOP_STARTUP_ID, whose "remove" message also ends the launcher's busy cursor.
// An id or a token longer than Text::launchTokenLimit, or with any character other than visible
// ASCII, did not come from a launcher: it is ignored, and the window is brought forward without one.
struct ActivationToken
{
    QString xdgActivationToken;
    QString desktopStartupId;

    // Read from this process's environment. Qt takes both for its own first window as the
    // QApplication is made, so this is read before.
    static ActivationToken fromEnvironment();
    // org.freedesktop.Application's platform data ("activation-token", "desktop-startup-id").
    static ActivationToken fromPlatformData(const QVariantMap &platformData);
    QVariantMap platformData() const;
    bool isEmpty() const { return xdgActivationToken.isEmpty() && desktopStartupId.isEmpty(); }
    bool operator==(const ActivationToken &) const = default;
};

// What a launch asks of the application: folders to add, or (with none) to show the main window.
struct LaunchRequest
{
    QStringList folders; // absolute paths, in the order given
    // The launcher's token, handed to the running Kelvory so the window it brings forward may take the focus.
    ActivationToken activation;

    // Reads the command line (without the program): local paths, relative ones taken from
    // `workingDirectory`, and file URIs (the desktop entry passes %U). Other URIs and options are
    // passed over.
    static LaunchRequest fromArguments(const QStringList &arguments, const QString &workingDirectory);
    bool operator==(const LaunchRequest &) const = default;
};

// One running Kelvory per user session. The first launch owns the bus name app.kelvory.Kelvory and
// answers org.freedesktop.Application there; a later launch hands its request to it and ends
// without building anything (it never reads or writes the settings).
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    enum class Role {
        Primary,   // this process owns the name and answers later launches
        Secondary, // another process owns it: hand the request over and end
        Alone,     // no session bus: run without answering anyone
    };

    explicit SingleInstance(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~SingleInstance() override;

    Role claim();
    // Hands `request` to the running instance and waits for its answer; false when it gave none.
    bool handOver(const LaunchRequest &request);

    static inline const QString objectPath = QStringLiteral("/app/kelvory/Kelvory");
    static inline const QString interface = QStringLiteral("org.freedesktop.Application");

Q_SIGNALS:
    void activated(const ActivationToken &token);
    void opened(const QStringList &folders, const ActivationToken &token);

public Q_SLOTS:
    // org.freedesktop.Application, as later launches and the desktop call it.
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &action, const QVariantList &parameter, const QVariantMap &platformData);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_ownsName = false;
};

// The lock file every running Kelvory holds besides the bus name. Without a session bus the name
// guards nothing: two launches at once would both run, each rewriting the settings file it had
// read, and one's folder would be lost. A launch that holds the lock is the only Kelvory reading
// and writing the settings until it ends (the lock goes with the process, however it ends).
class InstanceLock
{
public:
    enum class Result {
        Taken,       // this process holds it
        Busy,        // another Kelvory holds it
        Unavailable, // the file cannot be opened: nothing guards
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock at `path` (made when missing); with `wait`, waits while another holds it.
    // A link at `path`, or anything but a regular file of this user's, is Unavailable.
    Result acquire(const QString &path, bool wait);

    // app.kelvory.Kelvory.lock in the user's runtime folder (Paths::runtimeDirectory()), the
    // session's like the bus name: never in a folder another user can write in, where that user's
    // lock would keep Kelvory waiting for ever. Empty when no private folder can be had.
    static QString defaultPath();

private:
    int m_fd = -1;
};
