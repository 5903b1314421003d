#include "StreamingAllocator.h"

#include <cstdlib> // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Zarvek {

namespace {

#if defined(__GLIBC__)
// Above a reply's chunk (a read buffer, or a small file held whole).
constexpr int kLargestHeapBlock = 4 * 1024 * 1024;
// Free memory at the top of a heap that stays for the next chunks.
constexpr int kKeptFreeMemory = 16 * 1024 * 1024;
#endif

} // namespace

void keepStreamingBuffersMapped()
{
#if defined(__GLIBC__)
    static const bool tuned = [] {
        // Setting either threshold also ends the library's own adjustment of both.
        return mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1 && mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory) == 1;
    }();
    (void)tuned;
#endif
}

} // namespace Zarvek
