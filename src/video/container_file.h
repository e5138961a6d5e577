#pragma once

#include "io/byte_stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace video {

// A film file (or address) with its known size and bounds-checked positional
// reads: the file handle of the MP4 source. One thread at a time.
struct ContainerFile {
    std::unique_ptr<io::ByteStream> stream;
    int64_t size = 0;

    // False when the path cannot be opened or its size is unknown or 0.
    bool open(const std::string& path);
    // All `length` bytes at `position`, or false (outside the file, short read).
    bool readAt(uint64_t position, void* destination, uint64_t length);
    void close();
};

} // namespace video
