#pragma once

// How this process's allocator gives freed memory back to the system.
namespace Allocator {

// By default glibc returns the free memory at the top of a heap as soon as it passes 128 KiB, and
// maps a large block afresh each time (its threshold moving as such blocks are freed). A window's
// read of the activity log frees its page cache and its entries at its end, and the next read
// takes the same memory again, page fault by page fault, each return flushing the address
// translations of every processor: on a virtual machine that doubled the read. Up to 8 MiB a heap
// is kept instead, and blocks are mapped on their own only from 8 MiB. Called once, first thing in
// main, before any thread starts.
void keepRecentlyFreedMemory();

} // namespace Allocator
