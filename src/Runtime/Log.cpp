#include "Runtime/Log.h"

#include <QFileInfo>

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

} // namespace

void Logger::setSink(Sink replacement)
{
    sink() = std::move(replacement);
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
    if (const Sink &installed = sink()) {
        installed(priority == LOG_ERR, m_category, message);
        return;
    }
    const QByteArray text = message.toUtf8();
    const QByteArray category = m_category.toUtf8();
    if (journalAvailable()) {
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=%s", identifier,
                        "CATEGORY=%s", category.constData(), nullptr);
        return;
    }
    std::fprintf(stderr, "%s[%s] %s: %s\n", identifier, category.constData(), priority == LOG_ERR ? "error" : "info",
                 text.constData());
}
