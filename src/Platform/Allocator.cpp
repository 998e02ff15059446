/*
 * Sets two process-wide glibc malloc thresholds.
 */
#include "Platform/Allocator.h"

#include <malloc.h>

namespace Allocator {

void keepRecentlyFreedMemory()
{
    // Setting either one also stops glibc adjusting them dynamically.
    constexpr int kept = 8 * 1024 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kept);
    ::mallopt(M_TRIM_THRESHOLD, kept);
}

} // namespace Allocator
