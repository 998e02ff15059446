#pragma once

#include "Persistence/Snapshots.h"
#include "Persistence/SummaryCache.h"
#include "Watch/ScannedItem.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

// Which items planning asks the model about, in which groups, when it stops, which items it
// sets aside as refused, and when a refused item is asked about again.
//
// Items are asked about in batches. A batch whose answer may be an item's fault (the service could
// not process a picture, the request was too large, the answer unusable) is split in halves until
// the item behind it stands alone. Whether a lone item's failure is the item's or every request's
// (an account without credit) is told by a request that cannot be refused for any item's content:
// the same item reduced to a stand-in, a neutral name and nothing else. Failing as well, the error
// is every request's and triage ends there, setting nothing else aside. Answered, the item itself
// is asked once more: one failure may be chance (an answer cut off, a passing 400), so only an item
// whose own request fails again after its stand-in was answered is refused and set aside. Failures
// are never counted, so refused items anywhere among good ones cost a few requests each: with k
// refused among n items, at most ⌈n/25⌉ + k·(2·⌈log₂ 25⌉ + 2) requests.
//
// A refused item is asked about again once it changes, and, unchanged, a few times more on a
// growing interval (askAgainAfter), after which it stays where it is until it changes.
//
// It asks nothing itself: the pass, and the Organise and Restructure runs, send each request and
// report what they met.
class RefusalTriage
{
public:
    // A pass's batch; a whole-folder run asks about more at once.
    static constexpr int batchSize = 25;
    // How long after its nth refusal (n from 1) an unchanged item is asked about again; after as
    // many refusals as there are entries here it is not asked again until it changes.
    static constexpr std::array<std::chrono::hours, 3> askAgainAfter{std::chrono::hours(6), std::chrono::hours(48),
                                                                      std::chrono::hours(7 * 24)};

    struct Request
    {
        std::vector<ItemSnapshot> items;
        // One item reduced to a stand-in (see standIn()): its answer only tells whose fault a
        // failure was.
        bool standIn = false;
        // One item asked once more after its stand-in was answered: failing again, it is refused.
        bool again = false;

        bool operator==(const Request &) const = default;
    };

    struct Refused
    {
        ItemSnapshot item;
        QString reason; // what the service said about the item's own request

        bool operator==(const Refused &) const = default;
    };

    // `items` in the order they are to be asked about, `batch` at a time (at least one).
    explicit RefusalTriage(std::vector<ItemSnapshot> items, std::size_t batch = batchSize);

    // Whether a failed request's answer may come from one item of it: the service could not
    // process it (400), the request was too large (413), the model declined it, the answer was cut
    // off or unreadable, or it was larger than any answer asked for. Only these are triaged; every
    // other error is every request's.
    static bool mayBeAnItemsFault(const std::exception_ptr &failure);
    // Why the model could not plan an item, as the window shows it: the service's own message when
    // it sent one ("Could not process image."), else the error's sentence; one bounded line.
    static QString reason(const std::exception_ptr &failure);

    // The next request to send; none once triage is over.
    std::optional<Request> next();
    // The last request was answered.
    void answered();
    // The last request failed with an error that may be its items' fault (every other error ends
    // planning before triage hears of it); `reason` is what the service said.
    void failed(const QString &reason);

    // Whether a request that could not be refused for its content failed too: the error is every
    // request's, planning ends with it, and the items not yet answered stay as they were.
    bool metAnErrorOfEveryRequest() const { return m_everyRequest; }
    // The items set aside so far: their own request failed, their stand-in's was answered, and
    // their own failed again.
    const std::vector<Refused> &refused() const { return m_refused; }
    int requestsMade() const { return m_requests; }

    // A refused item is asked about again once it changed: renamed (its name is part of what is
    // sent), modified, resized, or rewritten in place (its change time moved) since.
    static bool hasChanged(const SummaryCache::Refusal &refusal, const ScannedItem &item);
    // When an item refused `times` times since it last changed, the last time at `refusedAt`, is
    // asked about again unchanged; none once the interval above is spent.
    static std::optional<QDateTime> askAgainAt(const QDateTime &refusedAt, int times);
    // Whether an unchanged refused item is due to be asked about again at `now`.
    static bool isDue(const SummaryCache::Refusal &refusal, const QDateTime &now);
    // The item as a request that cannot be refused for its content shows it: a neutral name, no
    // summary, kind or picture (its key and path stay, for the request's bookkeeping only).
    static ItemSnapshot standIn(ItemSnapshot item);

private:
    std::vector<std::vector<ItemSnapshot>> m_pending; // the next group last
    std::optional<Request> m_asked;
    // An item whose own request failed, with why, until its stand-in tells whose fault it was.
    std::optional<Refused> m_suspect;
    // The key of the item asked once more after its stand-in was answered.
    std::optional<QString> m_askedAgain;
    std::vector<Refused> m_refused;
    bool m_everyRequest = false;
    int m_requests = 0;
};
