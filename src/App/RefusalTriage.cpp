#include "App/RefusalTriage.h"

#include "AI/AnthropicError.h"
#include "Plan/PlanTypes.h"
#include "Runtime/Text.h"

#include <algorithm>

RefusalTriage::RefusalTriage(std::vector<ItemSnapshot> items, std::size_t batch)
{
    const auto size = std::ptrdiff_t(std::max<std::size_t>(1, batch));
    for (auto from = items.begin(); from != items.end();) {
        const auto to = from + std::min<std::ptrdiff_t>(size, items.end() - from);
        m_pending.emplace_back(std::make_move_iterator(from), std::make_move_iterator(to));
        from = to;
    }
    std::reverse(m_pending.begin(), m_pending.end());
}

bool RefusalTriage::mayBeAnItemsFault(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PlannerError &) {
        return true;
    } catch (const AnthropicError &error) {
        // An answer over the size limit cannot be an honest answer to any request (the largest
        // asked for is well under it), so it is usually a service or proxy gone wrong, which the
        // stand-in shows. Yet if it follows one item, only that item's requests get it, and
        // failing the whole pass would send the same items again at every pass: nothing that
        // arrived afterwards would ever be planned.
        return error.kind() == AnthropicError::Kind::Refusal || error.kind() == AnthropicError::Kind::OversizedResponse
            || (error.kind() == AnthropicError::Kind::Http && (error.status() == 400 || error.status() == 413));
    } catch (...) {
        return false;
    }
}

QString RefusalTriage::reason(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AnthropicError &error) {
        if (error.message() && !Text::trimmedBlanksAndNewlines(*error.message()).isEmpty())
            return Text::boundedLine(*error.message());
    } catch (...) {
    }
    return Text::boundedLine(errorText(failure));
}

std::optional<RefusalTriage::Request> RefusalTriage::next()
{
    m_asked.reset();
    if (m_everyRequest)
        return std::nullopt;
    if (m_suspect)
        m_asked = Request{{standIn(m_suspect->item)}, true, false};
    else if (!m_pending.empty()) {
        m_asked = Request{std::move(m_pending.back()), false, false};
        m_pending.pop_back();
        m_asked->again = m_askedAgain && m_asked->items.size() == 1 && m_asked->items.front().key == *m_askedAgain;
    } else {
        return std::nullopt;
    }
    ++m_requests;
    return m_asked;
}

void RefusalTriage::answered()
{
    if (m_asked && m_asked->standIn && m_suspect) {
        // Not every request fails: the item itself is asked once more, next.
        m_askedAgain = m_suspect->item.key;
        m_pending.push_back({std::move(m_suspect->item)});
        m_suspect.reset();
    } else if (m_asked && m_asked->again) {
        m_askedAgain.reset();
    }
    m_asked.reset();
}

void RefusalTriage::failed(const QString &reason)
{
    if (!m_asked)
        return;
    Request asked = std::move(*m_asked);
    m_asked.reset();
    if (asked.standIn) {
        // Not even a request without the item's content was answered: the error is not the item's.
        m_everyRequest = true;
        return;
    }
    if (asked.again) {
        m_askedAgain.reset();
        m_refused.push_back(Refused{std::move(asked.items.front()), reason});
        return;
    }
    if (asked.items.size() == 1) {
        m_suspect = Refused{std::move(asked.items.front()), reason};
        return;
    }
    const auto half = std::ptrdiff_t(asked.items.size() / 2);
    m_pending.emplace_back(std::make_move_iterator(asked.items.begin() + half), std::make_move_iterator(asked.items.end()));
    m_pending.emplace_back(std::make_move_iterator(asked.items.begin()), std::make_move_iterator(asked.items.begin() + half));
}

bool RefusalTriage::hasChanged(const SummaryCache::Refusal &refusal, const ScannedItem &item)
{
    const auto stamp = [](const std::optional<QDateTime> &date) {
        return date ? std::optional<qint64>(date->toMSecsSinceEpoch()) : std::nullopt;
    };
    // A refusal kept before names and change times were recorded has neither: those are no change.
    const bool renamed = !refusal.name.isEmpty() && refusal.name != item.name;
    const bool rewritten = refusal.changedNs && item.changedNs && *refusal.changedNs != *item.changedNs;
    return refusal.size != item.size || stamp(refusal.modified) != stamp(item.modified) || renamed || rewritten;
}

std::optional<QDateTime> RefusalTriage::askAgainAt(const QDateTime &refusedAt, int times)
{
    if (times < 1 || std::size_t(times) > askAgainAfter.size() || !refusedAt.isValid())
        return std::nullopt;
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(askAgainAfter[std::size_t(times - 1)]);
    return refusedAt.addSecs(after.count());
}

bool RefusalTriage::isDue(const SummaryCache::Refusal &refusal, const QDateTime &now)
{
    return refusal.askAgainAt && *refusal.askAgainAt <= now;
}

ItemSnapshot RefusalTriage::standIn(ItemSnapshot item)
{
    item.name = QStringLiteral("untitled");
    item.kind.reset();
    item.summary.reset();
    item.thumbnail.reset();
    return item;
}
