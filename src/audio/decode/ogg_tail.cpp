#include "audio/decode/ogg_tail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audio {

bool OggEndsInsideAPage(io::ByteStream& stream) {
    const int64_t size = stream.size();
    if (size <= 0 || !stream.source || !stream.source->isSeekable()) return false;
    const int64_t back = stream.position;
    // A page is at most 27 + 255 + 255 * 255 bytes: the last one starts within this tail.
    const int64_t from = std::max<int64_t>(0, size - 65536 - 1024);
    std::vector<uint8_t> tail(static_cast<size_t>(size - from));
    const bool read = stream.seek(from) && stream.read(tail.data(), tail.size()) == tail.size();
    stream.seek(back);
    if (!read) return false;
    const size_t n = tail.size();
    // The last page: the last capture pattern that starts a version-0 header.
    for (size_t at = n >= 4 ? n - 4 : 0; at + 4 <= n; --at) {
        if (std::memcmp(&tail[at], "OggS", 4) == 0 && (at + 4 >= n || tail[at + 4] == 0)) {
            if (n - at < 27) return true; // its header cut through
            const size_t segments = tail[at + 26];
            if (n - at < 27 + segments) return true;
            size_t body = 0;
            for (size_t i = 0; i < segments; ++i)
                body += tail[at + 27 + i];
            const size_t end = at + 27 + segments + body;
            if (end > n) return true;
            const size_t rest = n - end;
            if (rest == 0) return false;
            // Bytes after the last whole page that begin a capture pattern: a page cut inside its first bytes.
            if (rest < 4 && std::memcmp(&tail[end], "OggS", rest) == 0) return true;
            // Zeroes after a page that does not end its stream: the rest of a file set aside for a copy or a download
            // that did not finish.
            const bool endsStream = (tail[at + 5] & 0x04) != 0;
            return !endsStream && std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(end), tail.end(),
                                              [](uint8_t b) { return b == 0; });
        }
        if (at == 0) break;
    }
    return false;
}

} // namespace audio
