// Linked into a test program, this replaces the global operator delete: freed memory is filled
// with 0xA5 bytes and held back (up to 256 MiB, oldest first) before malloc may hand it out again.
// A pointer read out of a freed object is then 0xA5A5A5A5A5A5A5A5, an address no process can
// use, so a use after free crashes the test where it happens instead of passing quietly on memory
// that still looks alive. It stands in for AddressSanitizer where the build has none.

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr unsigned char poison = 0xA5;
constexpr std::size_t quarantineBytes = std::size_t(256) << 20;
constexpr std::size_t quarantineSlots = std::size_t(1) << 20;

// Plain globals, constant-initialised: operator delete runs before main and after exit too.
std::mutex quarantineMutex;
void *quarantine[quarantineSlots];
std::size_t oldest = 0;
std::size_t held = 0;
std::size_t heldBytes = 0;

void releaseOldestLocked()
{
    void *block = quarantine[oldest];
    heldBytes -= malloc_usable_size(block);
    std::free(block);
    oldest = (oldest + 1) % quarantineSlots;
    --held;
}

void poisonAndHold(void *block) noexcept
{
    if (!block)
        return;
    const std::size_t size = malloc_usable_size(block);
    std::memset(block, poison, size);
    const std::lock_guard lock(quarantineMutex);
    if (held == quarantineSlots)
        releaseOldestLocked();
    quarantine[(oldest + held) % quarantineSlots] = block;
    ++held;
    heldBytes += size;
    while (heldBytes > quarantineBytes && held > 1)
        releaseOldestLocked();
}

} // namespace

void operator delete(void *block) noexcept
{
    poisonAndHold(block);
}

void operator delete[](void *block) noexcept
{
    poisonAndHold(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    poisonAndHold(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    poisonAndHold(block);
}

void operator delete(void *block, const std::nothrow_t &) noexcept
{
    poisonAndHold(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    poisonAndHold(block);
}
