/*
 * Gives a position-addressed source a running position: read() advances it by the count delivered,
 * while seek() only stores the target and does not compare it with the size.
 */
#include "io/byte_stream.h"

#include <limits>

namespace io {

size_t ByteStream::read(void* destination, size_t count) {
    if (!source || !destination || count == 0 || position < 0) return 0;
    uint64_t got = source->read(static_cast<uint64_t>(position), destination, count);
    position += static_cast<int64_t>(got);
    return static_cast<size_t>(got);
}

bool ByteStream::seek(int64_t target) {
    if (!source || target < 0) return false;
    position = target;
    return true;
}

int64_t ByteStream::size() const {
    if (!source) return -1;
    uint64_t s = source->size();
    // Sizes that int64_t cannot hold count as unknown too.
    if (s == ByteSource::kUnknownSize || s > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    return static_cast<int64_t>(s);
}

} // namespace io
