/*
 * Serves the fuzzer's bytes from memory as a byte source owned by a byte stream, so container
 * parsers read them without a file. The bytes are borrowed, not copied, so the caller's buffer
 * must outlive the stream.
 */
#pragma once

// A byte source over the fuzzer's input, for the container parsers.

#include "io/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace fuzzsupport {

class InputSource : public io::ByteSource {
public:
    InputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t read(uint64_t position, void* destination, uint64_t length) override {
        if (position >= size_) return 0;
        // The check above keeps this subtraction from wrapping: with 10 bytes, a read of 8 at
        // position 6 gives 4.
        const uint64_t n = std::min<uint64_t>(length, size_ - position);
        std::memcpy(destination, data_ + position, n);
        return n;
    }
    uint64_t size() override { return size_; }
    bool failed() override { return false; }
    std::string lastError() override { return {}; }
    void stop() override {}
    std::string describe() override { return "fuzz"; }

private:
    const uint8_t* data_;
    size_t size_;
};

inline std::unique_ptr<io::ByteStream> InputStream(const uint8_t* data, size_t size) {
    auto stream = std::make_unique<io::ByteStream>();
    stream->source = std::make_unique<InputSource>(data, size);
    return stream;
}

} // namespace fuzzsupport
