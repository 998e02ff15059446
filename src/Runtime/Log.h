#pragma once

#include <QString>

#include <functional>

// The engine's log: the systemd journal under the application's identifier, with a CATEGORY
// field; standard error where no journal runs (containers, some CI machines). Secrets never go here.
class Logger
{
public:
    explicit Logger(QString category) : m_category(std::move(category)) {}

    void info(const QString &message) const;
    void error(const QString &message) const;

    const QString &category() const { return m_category; }

    // Where lines go instead of the journal while set (tests read what the engine logs).
    using Sink = std::function<void(bool isError, const QString &category, const QString &message)>;
    static void setSink(Sink sink);

    // The identifier every line carries (also the keychain service and the D-Bus name).
    static constexpr const char *identifier = "app.kelvory.Kelvory";

private:
    void write(int priority, const QString &message) const;
    QString m_category;
};
