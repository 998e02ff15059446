#pragma once

#include "Watch/ScannedItem.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// Whether a scanned item has finished arriving: a browser may still be downloading it, a program
// may still be writing it, or the user may have locked it.
namespace SettleCheck {

struct Verdict
{
    enum class Kind { Ready, Ignore, Wait };

    Kind kind = Kind::Ready;
    QString reason; // why the item waits, shown next to its name; empty unless it waits

    static Verdict ready() { return {Kind::Ready, {}}; }
    static Verdict ignore() { return {Kind::Ignore, {}}; }
    static Verdict wait(QString why) { return {Kind::Wait, std::move(why)}; }

    bool operator==(const Verdict &) const = default;
};

// Lower-case extensions of unfinished downloads and temporary files.
const QSet<QString> &partialExtensions();
// System files that are never filed (exact, case-sensitive names).
const QSet<QString> &ignoredNames();
// Whether a name is one that is ever looked at: it does not begin with "." and is no system file.
inline bool isVisibleName(const QString &name)
{
    return !name.startsWith(QLatin1Char('.')) && !ignoredNames().contains(name);
}

// A finite date far in the future. Whole-folder runs judge with it as "now" so that only the name,
// the partial-download tests and the lock can hold an item back. It is finite on purpose: the
// largest representable time point overflows when a modification date is subtracted from it.
QDateTime distantFuture();

// `siblingNames` are the names listed together with the item (its own may be among them);
// `previousSize` is its size at the previous look, none on first sight.
Verdict verdict(const ScannedItem &item, const QSet<QString> &siblingNames,
                std::optional<std::int64_t> previousSize, const QDateTime &now);

} // namespace SettleCheck
