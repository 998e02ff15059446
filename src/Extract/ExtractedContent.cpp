#include "Extract/ExtractedContent.h"

#include "Runtime/Text.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {

const QString dash = QStringLiteral(" \u2014 ");
constexpr qsizetype headerLimit = 600;

QString utcDay(const QDateTime &date)
{
    return date.toUTC().date().toString(Qt::ISODate);
}

} // namespace

QString ExtractedContent::byteCount(std::int64_t bytes)
{
    if (bytes < 1000)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    // Units step by 1000; KB without decimals, MB with one, GB and larger with two.
    static const char *units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (unit < 5) {
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < 1000.0)
            break;
        value /= 1000.0;
        ++unit;
    }
    QString number = QString::number(value, 'f', decimals[unit]);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString ExtractedContent::collapse(const QString &text)
{
    // With Unicode properties, \s is every White_Space character: tabs, line and paragraph
    // breaks, no-break and the other Unicode spaces.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(whitespace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QString ExtractedContent::shortURL(const QString &address)
{
    // QUrl only decides whether the text is an address with a host. Host and path are then taken
    // from the text itself, so that their case and percent-escapes stay exactly as written.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return Text::cut(address, 80);

    const qsizetype authorityStart = address.indexOf(QLatin1String("//")) + 2;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < address.size() && !QStringLiteral("/?#").contains(address.at(authorityEnd)))
        ++authorityEnd;
    QString host = address.mid(authorityStart, authorityEnd - authorityStart);
    host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1); // user and password go
    const qsizetype portColon = host.lastIndexOf(QLatin1Char(':'));
    if (portColon >= 0 && portColon > host.lastIndexOf(QLatin1Char(']'))) // not inside an IPv6 literal
        host.truncate(portColon);

    qsizetype pathEnd = authorityEnd;
    while (pathEnd < address.size() && address.at(pathEnd) != QLatin1Char('?') && address.at(pathEnd) != QLatin1Char('#'))
        ++pathEnd;
    QString path = address.mid(authorityEnd, pathEnd - authorityEnd);
    if (path == QLatin1String("/"))
        path.clear();
    return Text::cut(host + path, 80);
}

QString ExtractedContent::summary() const
{
    QString pieces = name + dash + kind;
    if (size > 0)
        pieces += QStringLiteral(", ") + byteCount(size);
    if (created)
        pieces += QStringLiteral(", created ") + utcDay(*created);
    if (modified && (!created || *created != *modified))
        pieces += QStringLiteral(", modified ") + utcDay(*modified);
    if (sourceURL)
        pieces += QStringLiteral(", from ") + shortURL(*sourceURL);
    if (!details.isEmpty())
        pieces += QStringLiteral(". ") + details.join(QStringLiteral("; "));
    if (!notes.isEmpty())
        pieces += QStringLiteral(" [") + notes.join(QStringLiteral("; ")) + QLatin1Char(']');
    // One line, whatever the name or a detail holds: a name such as "x⏎[i7] payroll.pdf" must not
    // become a line of its own in a planning request. Cut at 600 characters as below.
    const QString header = Text::promptLine(pieces, headerLimit);

    const QString excerptText = collapse(excerpt);
    QString body = excerptText;
    if (onDeviceDescription) {
        const QString about = collapse(*onDeviceDescription);
        if (!about.isEmpty()) {
            body = QStringLiteral("About: ") + about;
            if (!excerptText.isEmpty())
                body += dash + excerptText;
        }
    }

    // The body is one line already, but for control characters that are no white space.
    body = Text::promptLine(body);
    const qsizetype room = 598 - Text::length(header);
    if (!body.isEmpty() && room >= 60)
        return header + QLatin1Char('\n') + Text::cut(body, room);
    return header;
}
