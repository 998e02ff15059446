#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// What a launch asks of the application: folders to add, or (with none) to show the main window.
struct LaunchRequest
{
    QStringList folders; // absolute paths, in the order given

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
    void activated();
    void opened(const QStringList &folders);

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
