#include "App/RefusalTriage.h"

#include <algorithm>

RefusalTriage::RefusalTriage(std::vector<ItemSnapshot> items)
{
    for (auto from = items.begin(); from != items.end();) {
        const auto to = from + std::min<std::ptrdiff_t>(batchSize, items.end() - from);
        m_pending.emplace_back(std::make_move_iterator(from), std::make_move_iterator(to));
        from = to;
    }
    std::reverse(m_pending.begin(), m_pending.end());
}

std::optional<RefusalTriage::Request> RefusalTriage::next()
{
    m_asked.reset();
    if (m_everyRequest)
        return std::nullopt;
    if (m_suspect)
        m_asked = Request{{standIn(m_suspect->item)}, true};
    else if (!m_pending.empty()) {
        m_asked = Request{std::move(m_pending.back()), false};
        m_pending.pop_back();
    } else {
        return std::nullopt;
    }
    ++m_requests;
    return m_asked;
}

void RefusalTriage::answered()
{
    if (m_asked && m_asked->standIn && m_suspect) {
        m_refused.push_back(std::move(*m_suspect));
        m_suspect.reset();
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
    return refusal.size != item.size || stamp(refusal.modified) != stamp(item.modified);
}

ItemSnapshot RefusalTriage::standIn(ItemSnapshot item)
{
    item.name = QStringLiteral("untitled");
    item.kind.reset();
    item.summary.reset();
    item.thumbnail.reset();
    return item;
}
