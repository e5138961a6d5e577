#include "platform/memory_pages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

void PrefaultWritable(void* data, size_t bytes) {
    if (data == nullptr || bytes == 0) return;
    const long page = sysconf(_SC_PAGESIZE);
    const uintptr_t size = page > 0 ? static_cast<uintptr_t>(page) : 4096;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = begin + bytes;
#ifdef MADV_POPULATE_WRITE
    // madvise works on whole pages: the pages wholly inside the buffer in one call.
    const uintptr_t first = (begin + size - 1) / size * size;
    const uintptr_t last = end / size * size;
    if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) {
        // The partial pages at both ends by touching.
        volatile uint8_t* bytesAt = static_cast<volatile uint8_t*>(data);
        if (first > begin) bytesAt[0] = bytesAt[0];
        if (end > last) bytesAt[bytes - 1] = bytesAt[bytes - 1];
        return;
    }
#endif
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (uintptr_t at = begin; at < end; at = (at / size + 1) * size)
        p[at - begin] = p[at - begin];
}

} // namespace platform
