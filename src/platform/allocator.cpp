#include "platform/allocator.h"

#include <malloc.h>

namespace qrv {

void ConfigureAllocator()
{
    // Setting either threshold also stops glibc from raising them on its own.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace qrv
