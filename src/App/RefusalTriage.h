#pragma once

#include "Persistence/Snapshots.h"
#include "Persistence/SummaryCache.h"
#include "Watch/ScannedItem.h"

#include <QString>

#include <optional>
#include <vector>

// Which items planning asks the model about, in which groups, when it stops, and which items it
// sets aside as refused.
//
// Items are asked about in batches. A batch whose answer may be an item's fault (the service could
// not process a picture, the request was too large, the answer unusable) is split in halves until
// the item behind it stands alone. Whether a lone item's failure is the item's or every request's
// (an account without credit) is told by a request that cannot be refused for any item's content:
// the same item reduced to a stand-in, a neutral name and nothing else. Answered, the item is
// refused and set aside; failing as well, the error is every request's and triage ends there,
// setting nothing else aside. Failures are never counted, so refused items anywhere among good ones cost a few requests
// each: with k refused among n items, at most ⌈n/25⌉ + k·(2·⌈log₂ 25⌉ + 1) requests.
//
// It asks nothing itself: the pass sends each request and reports what it met.
class RefusalTriage
{
public:
    static constexpr int batchSize = 25;

    struct Request
    {
        std::vector<ItemSnapshot> items;
        // One item reduced to a stand-in (see standIn()): its answer only tells whose fault a
        // failure was.
        bool standIn = false;

        bool operator==(const Request &) const = default;
    };

    struct Refused
    {
        ItemSnapshot item;
        QString reason; // what the service said about the item's own request

        bool operator==(const Refused &) const = default;
    };

    // `items` in the order they are to be asked about.
    explicit RefusalTriage(std::vector<ItemSnapshot> items);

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
    // The items set aside so far: their own request failed, their stand-in's was answered.
    const std::vector<Refused> &refused() const { return m_refused; }
    int requestsMade() const { return m_requests; }

    // A refused item is asked about again once it changed: modified or resized since.
    static bool hasChanged(const SummaryCache::Refusal &refusal, const ScannedItem &item);
    // The item as a request that cannot be refused for its content shows it: a neutral name, no
    // summary, kind or picture (its key and path stay, for the request's bookkeeping only).
    static ItemSnapshot standIn(ItemSnapshot item);

private:
    std::vector<std::vector<ItemSnapshot>> m_pending; // the next group last
    std::optional<Request> m_asked;
    // An item whose own request failed, with why, until its stand-in tells whose fault it was.
    std::optional<Refused> m_suspect;
    std::vector<Refused> m_refused;
    bool m_everyRequest = false;
    int m_requests = 0;
};
