#pragma once

#include "io/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace io {

// A byte source with a read position: the file handle of the container
// readers, over local files, HTTP and HLS alike. Owns its source. Used by one
// reader thread at a time (under the reader's lock).
struct ByteStream {
    std::unique_ptr<ByteSource> source;
    int64_t position = 0;

    // Bytes read at the position (advanced by as many); 0 without a source.
    // A shorter count than asked is the end of the data for the caller.
    size_t read(void* destination, size_t count);
    // False without a source or for a negative position.
    bool seek(int64_t position);
    // The source's size; -1 when unknown (HLS) or without a source.
    int64_t size() const;
};

} // namespace io
