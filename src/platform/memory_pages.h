#pragma once

#include <cstddef>

namespace platform {

// Makes the pages of a writable buffer resident now, in one go, so that the
// first writes into it take no page faults. For buffers that are filled at
// full speed later (network blocks). Best effort: on a kernel without
// MADV_POPULATE_WRITE each page is written once instead. Any thread; the
// buffer's contents are left as they are only where its pages were already
// resident (fresh pages read as zero).
void PrefaultWritable(void* data, size_t bytes);

} // namespace platform
