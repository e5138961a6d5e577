/*
 * Holds the shared, non-template parts of the container readers: passing a ReaderAudio to the
 * common delivery loop, reporting its float format, and searching bytes for an MPEG audio header.
 */
#include "media/containers/reader_frame.h"

#include <algorithm>
#include <limits>

namespace audio {

core::Result ReaderFillRequest(ReaderAudio& audio, float* out, uint64_t frameCount, uint64_t* framesRead,
                               ReaderDecodeNext decodeNext, void* reader, uint64_t startOffset) {
    return FillFromDecoded(
        audio.samples, audio.readIndex, audio.skip, audio.cursor, audio.channels, out, frameCount, framesRead,
        [&] { return decodeNext(reader); }, startOffset);
}

core::Result ReaderReportFormat(const ReaderAudio& audio, core::SampleFormat* format, uint32_t* channels,
                                uint32_t* sampleRate, core::Channel* map, size_t mapCapacity) {
    if (format) *format = core::SampleFormat::F32;
    if (channels) *channels = audio.channels;
    if (sampleRate) *sampleRate = audio.sampleRate;
    if (map && mapCapacity > 0) core::StandardChannelMap(audio.channels, map, mapCapacity);
    return core::Result::Success;
}

int32_t FindMpegAudioSync(const uint8_t* b, size_t length) {
    if (!b || length < 4) return -1;
    // Keeps every index within the int32_t that is returned.
    const size_t limit = std::min<size_t>(length, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    for (size_t i = 0; i + 4 <= limit; ++i) {
        // Needs eleven set sync bits and refuses the reserved layer and version, bit rate index 15
        // and sample rate index 3. FF FB 90 passes; FF FB F0 fails on the bit rate.
        if (b[i] == 0xFF && b[i + 1] >= 0xE0 && (b[i + 1] & 0x06) != 0 && (b[i + 1] & 0x18) != 0x08 &&
            b[i + 2] < 0xF0 && (b[i + 2] & 0x0C) != 0x0C)
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace audio
