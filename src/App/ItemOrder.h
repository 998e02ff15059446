#pragma once

#include "Watch/ScannedItem.h"

#include <algorithm>
#include <vector>

// Newest created first, stably: an item without a creation date counts as the distant past and
// comes last, in the order it was listed. The order of folder samples and of Organise's loose items.
inline void sortNewestFirst(std::vector<ScannedItem> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const ScannedItem &a, const ScannedItem &b) {
        if (!a.created)
            return false;
        if (!b.created)
            return true;
        return *a.created > *b.created;
    });
}
