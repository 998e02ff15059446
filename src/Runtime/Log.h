#pragma once

#include <QString>

#include <functional>
#include <iterator>

// The engine's log: the systemd journal under the application's identifier, with a CATEGORY
// field; standard error where no journal runs (containers, some CI machines). Secrets never go here.
//
// Log lines carry text from outside (a model's reasons, file names, error texts), so every line is
// made safe here, whoever wrote it: control characters are escaped (a newline cannot forge a line,
// a NUL cannot cut one), a line is capped at lineLimit characters, a value passed through field()
// at fieldLimit, and infoEach() logs a long list as its first listLimit lines and a count.
class Logger
{
public:
    static constexpr qsizetype fieldLimit = 300;
    static constexpr qsizetype lineLimit = 2000;
    static constexpr qsizetype listLimit = 20;

    explicit Logger(QString category) : m_category(std::move(category)) {}

    void info(const QString &message) const;
    void error(const QString &message) const;

    // One line per element (`lineOf(element)` makes it), at most listLimit of them; the rest are
    // counted in one last line naming them `what` ("… and 9,980 more rejected").
    template<typename Range, typename LineOf>
    void infoEach(const Range &range, LineOf lineOf, const QString &what) const
    {
        qsizetype count = 0;
        for (const auto &element : range) {
            if (count++ < listLimit)
                info(lineOf(element));
        }
        if (count > listLimit)
            info(moreLine(count - listLimit, what));
    }

    // A value from outside for a log line: control characters escaped, at most fieldLimit
    // characters (the rest counted).
    static QString field(const QString &value);
    // The line as it is logged: control characters escaped, at most lineLimit characters.
    static QString line(const QString &message);

    const QString &category() const { return m_category; }

    // Where lines go instead of the journal while set (tests read what the engine logs).
    using Sink = std::function<void(bool isError, const QString &category, const QString &message)>;
    static void setSink(Sink sink);

    // The identifier every line carries (also the keychain service and the D-Bus name).
    static constexpr const char *identifier = "app.kelvory.Kelvory";

private:
    static QString moreLine(qsizetype more, const QString &what);
    void write(int priority, const QString &message) const;
    QString m_category;
};
