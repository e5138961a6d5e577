#include "media/containers/reader_frame.h"

#include <algorithm>
#include <limits>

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
