/*
 * Turns each message into one bounded line and sends it to a single destination: the installed
 * sink, else the journal, else standard error. info() and error() differ only in the priority they
 * hand to write(), which passes the text through line() first. Escaping comes before measuring, so
 * the limits count escaped characters.
 */
#include "Runtime/Log.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

#include <cstdio>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace {

bool journalAvailable()
{
    // sd_journal_send drops messages silently without a journal, so decide once where lines go.
    static const bool available = QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    return available;
}

Logger::Sink &sink()
{
    static Logger::Sink installed;
    return installed;
}

// Control characters (C0, DEL, C1) and the Unicode line and paragraph separators, which some
// viewers break lines at, written out as escapes.
QString escaped(const QString &text)
{
    const auto isControl = [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    };
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isControl(c))
            out.append(c);
        else if (c == u'\n')
            out.append(u"\\n");
        else if (c == u'\r')
            out.append(u"\\r");
        else if (c == u'\t')
            out.append(u"\\t");
        else
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return out;
}

// At most `limit` characters of the escaped `text` (a surrogate pair is never split), the rest
// counted.
QString capped(const QString &text, qsizetype limit)
{
    const QString safe = escaped(text);
    if (safe.size() <= limit)
        return safe;
    qsizetype keep = limit;
    // With a limit of 300 and a pair at indexes 299 and 300, keep drops to 299 and the whole pair
    // is counted as left out.
    if (keep > 0 && safe.at(keep - 1).isHighSurrogate())
        --keep;
    return safe.left(keep) + QStringLiteral("… (%1 more characters)").arg(safe.size() - keep);
}

} // namespace

void Logger::setSink(Sink replacement)
{
    // An empty Sink tests false in write(), so setting one brings back the journal or standard
    // error.
    sink() = std::move(replacement);
}

QString Logger::field(const QString &value)
{
    return capped(value, fieldLimit);
}

QString Logger::line(const QString &message)
{
    return capped(message, lineLimit);
}

QString Logger::moreLine(qsizetype more, const QString &what)
{
    return QStringLiteral("  … and %1 more %2").arg(QLocale(QLocale::English).toString(more), what);
}

void Logger::info(const QString &message) const
{
    write(LOG_INFO, message);
}

void Logger::error(const QString &message) const
{
    write(LOG_ERR, message);
}

void Logger::write(int priority, const QString &message) const
{
    const QString safe = line(message);
    if (const Sink &installed = sink()) {
        installed(priority == LOG_ERR, m_category, safe);
        return;
    }
    // Named, so that the constData() pointers stay valid through the calls below.
    const QByteArray text = safe.toUtf8();
    const QByteArray category = m_category.toUtf8();
    if (journalAvailable()) {
        // The text goes in as an argument, not as the format, so a percent sign in it is logged as
        // it stands.
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=%s", identifier,
                        "CATEGORY=%s", category.constData(), nullptr);
        return;
    }
    std::fprintf(stderr, "%s[%s] %s: %s\n", identifier, category.constData(), priority == LOG_ERR ? "error" : "info",
                 text.constData());
}
