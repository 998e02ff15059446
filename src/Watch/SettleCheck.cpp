#include "Watch/SettleCheck.h"

#include "Runtime/Text.h"

namespace {

// A file is still being written while its last change is this recent.
constexpr qint64 quietMilliseconds = 3000;

} // namespace

namespace SettleCheck {

const QSet<QString> &partialExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("download"), QStringLiteral("crdownload"), QStringLiteral("part"),
        QStringLiteral("partial"),  QStringLiteral("opdownload"), QStringLiteral("tmp"),
    };
    return extensions;
}

const QSet<QString> &ignoredNames()
{
    static const QSet<QString> names{
        QStringLiteral(".DS_Store"), QStringLiteral(".localized"), QStringLiteral("Icon\r"),
        QStringLiteral("desktop.ini"), QStringLiteral("Thumbs.db"),
    };
    return names;
}

QDateTime distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

Verdict verdict(const ScannedItem &item, const QSet<QString> &siblingNames,
                std::optional<std::int64_t> previousSize, const QDateTime &now)
{
    static const QString downloading = QStringLiteral("download in progress");

    if (item.name.startsWith(QLatin1Char('.')) || ignoredNames().contains(item.name))
        return Verdict::ignore();
    if (partialExtensions().contains(Text::lowercased(Text::pathExtension(item.name))))
        return Verdict::wait(downloading);
    // Browsers write "name.crdownload" (or similar) next to a placeholder "name" until they finish.
    for (const QString &extension : partialExtensions()) {
        if (siblingNames.contains(item.name + QLatin1Char('.') + extension))
            return Verdict::wait(downloading);
    }
    if (item.isLocked)
        return Verdict::wait(QStringLiteral("locked"));
    // A modification date ahead of `now` also waits: the clock or the writer may be off.
    if (item.modified && item.modified->msecsTo(now) < quietMilliseconds)
        return Verdict::wait(QStringLiteral("still being written"));
    if (!previousSize || *previousSize == item.size)
        return Verdict::ready();
    return Verdict::wait(QStringLiteral("still growing"));
}

} // namespace SettleCheck
