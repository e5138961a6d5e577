#include "media/containers/reader_frame.h"

#include "audio/decode/file_byte_source.h"

#include <algorithm>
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
    if (s == ByteSource::kUnknownSize || s > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    return static_cast<int64_t>(s);
}

std::unique_ptr<ByteStream> OpenByteStream(const std::string& pathOrUrl, std::string* error) {
    std::unique_ptr<ByteSource> source = OpenByteSource(pathOrUrl, error);
    if (!source) return nullptr;
    auto stream = std::make_unique<ByteStream>();
    stream->source = std::move(source);
    return stream;
}

} // namespace io

namespace audio {

int32_t FindMpegAudioSync(const uint8_t* b, size_t length) {
    if (!b || length < 4) return -1;
    const size_t limit = std::min<size_t>(length, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    for (size_t i = 0; i + 4 <= limit; ++i) {
        if (b[i] == 0xFF && b[i + 1] >= 0xE0 && (b[i + 1] & 0x06) != 0 && (b[i + 1] & 0x18) != 0x08 &&
            b[i + 2] < 0xF0 && (b[i + 2] & 0x0C) != 0x0C)
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace audio
