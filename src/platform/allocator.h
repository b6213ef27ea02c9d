#pragma once
// Process-wide allocator settings, applied once at the top of main().

namespace qrv {

// Transfers allocate and free a 64 KB block per request on their own threads.
// With glibc's default trimming, every free that empties the top of a thread's
// heap hands the pages back (madvise) and the next block faults them in
// again: that cost more CPU than moving the data. A fixed trim threshold of
// a few MiB keeps those pages while still returning larger idle heaps.
void ConfigureAllocator();

}  // namespace qrv
