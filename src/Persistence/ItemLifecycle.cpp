#include "Persistence/ItemLifecycle.h"


namespace ItemLifecycle {

namespace {

constexpr std::optional<ItemStatus> None = std::nullopt;
constexpr ItemStatus Base = ItemStatus::Baseline;
constexpr ItemStatus Sum = ItemStatus::Summarised;
constexpr ItemStatus Plan = ItemStatus::Planned;
constexpr ItemStatus File = ItemStatus::Filed;
constexpr ItemStatus Alone = ItemStatus::LeftAlone;
constexpr ItemStatus Pin = ItemStatus::Pinned;
constexpr ItemStatus Cat = ItemStatus::Category;
constexpr ItemStatus Refu = ItemStatus::Refused;
constexpr ItemStatus Held = ItemStatus::Held;

using Row = std::array<std::optional<ItemStatus>, 1 + statuses.size()>;

struct Transition
{
    ItemEvent event;
    Row to; // from: no record, then `statuses` in order; None: left as it is (or no record made)
};

// clang-format off
constexpr std::array<Transition, events.size()> table{{
    //                                 none   Base   Sum    Plan   File   Alone  Pin    Cat    Refu   Held
    {ItemEvent::Baseline,          {Base, None,  None,  None,  None,  None,  None,  None,  None,  None}},
    // A decision the person or an apply made while the item was being read outranks the reading.
    {ItemEvent::Read,              {Sum,  Sum,   Sum,   Sum,   Sum,   None,  None,  None,  Sum,   Sum }},
    {ItemEvent::ReadKeepingStatus, {Sum,  None,  None,  None,  None,  None,  None,  None,  None,  None}},
    {ItemEvent::Held,              {None, None,  Held,  None,  None,  None,  None,  None,  None,  None}},
    {ItemEvent::Planned,           {None, None,  Plan,  None,  None,  None,  None,  None,  None,  Plan}},
    {ItemEvent::PlanGone,          {None, None,  None,  None,  None,  None,  None,  None,  None,  Plan}},
    {ItemEvent::OfferedAgain,      {None, None,  None,  None,  None,  None,  None,  None,  None,  Sum }},
    {ItemEvent::PlanAgain,         {None, None,  None,  Sum,   None,  None,  None,  None,  None,  Sum }},
    // A category folder only moves: it stays a category whatever is filed in it.
    {ItemEvent::Filed,             {None, File,  File,  File,  File,  File,  File,  None,  File,  File}},
    // Only what still waited for its plan: what the person decided since stays decided.
    {ItemEvent::FiledBeforeAKill,  {None, None,  File,  File,  None,  None,  None,  None,  None,  File}},
    {ItemEvent::LeftAlone,         {None, Alone, Alone, Alone, Alone, Alone, Alone, None,  Alone, Alone}},
    {ItemEvent::PersonsFolder,     {Alone,Alone, Alone, Alone, Alone, Alone, Alone, None,  Alone, Alone}},
    {ItemEvent::Moved,             {None, None,  None,  None,  None,  None,  None,  None,  None,  None}},
    {ItemEvent::Categorised,       {Cat,  Cat,   Cat,   Cat,   Cat,   Cat,   Cat,   Cat,   Cat,   Cat }},
    {ItemEvent::Pinned,            {Pin,  Pin,   Pin,   Pin,   Pin,   Pin,   Pin,   Pin,   Pin,   Pin }},
    // Unpinning leaves the item alone rather than returning it to be planned.
    {ItemEvent::Unpinned,          {Alone,Alone, Alone, Alone, Alone, Alone, Alone, Alone, Alone, Alone}},
    // Only a record still waiting for its plan: one pinned or filed meanwhile stays so.
    {ItemEvent::Refused,           {None, None,  Refu,  None,  None,  None,  None,  None,  None,  None}},
    {ItemEvent::AskedAgain,        {None, None,  None,  None,  None,  None,  None,  None,  Sum,   None}},
}};
// clang-format on

constexpr bool tableIsInEventOrder()
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (table[i].event != events[i])
            return false;
    }
    return true;
}
static_assert(tableIsInEventOrder(), "one row per event, in the order of `events`");

const Transition &row(ItemEvent event)
{
    return table[std::size_t(event)];
}

std::size_t column(std::optional<ItemStatus> from)
{
    if (!from)
        return 0;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (statuses[i] == *from)
            return i + 1;
    }
    return 1; // unreachable: every status is listed
}

} // namespace

std::optional<ItemStatus> after(std::optional<ItemStatus> from, ItemEvent event)
{
    return row(event).to[column(from)];
}

ItemStatus statusAfter(ItemStatus from, ItemEvent event)
{
    return after(from, event).value_or(from);
}

namespace {

QString quoted(ItemStatus status)
{
    return QLatin1Char('\'') + rawText(status) + QLatin1Char('\'');
}

// The stored texts that name no status, which read as the first status.
QString unknownTextSql()
{
    QStringList known;
    for (ItemStatus status : statuses)
        known.append(quoted(status));
    return QStringLiteral("status_raw NOT IN (%1)").arg(known.join(QLatin1Char(',')));
}

} // namespace

QByteArray changesSql(ItemEvent event)
{
    QStringList from;
    for (ItemStatus status : statuses) {
        if (const std::optional<ItemStatus> to = after(status, event); to && *to != status)
            from.append(quoted(status));
    }
    if (from.isEmpty())
        return QByteArrayLiteral("0");
    QString sql = QStringLiteral("status_raw IN (%1)").arg(from.join(QLatin1Char(',')));
    if (after(statuses.front(), event))
        sql = QStringLiteral("(%1 OR %2)").arg(sql, unknownTextSql());
    return sql.toUtf8();
}

QByteArray statusAfterSql(ItemEvent event)
{
    QString sql = QStringLiteral("CASE");
    bool any = false;
    for (ItemStatus status : statuses) {
        const std::optional<ItemStatus> to = after(status, event);
        if (!to || *to == status)
            continue;
        any = true;
        sql += QStringLiteral(" WHEN status_raw = %1 THEN %2").arg(quoted(status), quoted(*to));
    }
    if (!any)
        return QByteArrayLiteral("status_raw");
    // A text that names no status reads as the first one, and changes as it would.
    if (const std::optional<ItemStatus> to = after(statuses.front(), event))
        sql += QStringLiteral(" WHEN %1 THEN %2").arg(unknownTextSql(), quoted(*to));
    return (sql + QStringLiteral(" ELSE status_raw END")).toUtf8();
}

} // namespace ItemLifecycle
