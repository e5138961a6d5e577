#include "media/containers/mpeg_audio_frames.h"

#include "audio/core/mpeg_audio_header.h"
#include "media/containers/reader_frame.h"

#include <algorithm>
#include <cstring>

namespace audio {

MpegAudioFrames::MpegAudioFrames() {
    ready_ = decoder_.open(kMfMp3, 2, 44100, {});
}

void MpegAudioFrames::reset() {
    ready_ = decoder_.open(kMfMp3, 2, 44100, {});
}

int32_t MpegAudioFrames::decodeFrame(const uint8_t* data, size_t size, float* pcm, core::MpegAudioFrameInfo* info) {
    core::MpegAudioFrameInfo local;
    if (info == nullptr) info = &local;
    *info = core::MpegAudioFrameInfo{};
    if (!ready_ || data == nullptr || pcm == nullptr || size < 4) return 0;
    size_t start = 0;
    uint32_t length = 0;
    for (;;) {
        const int32_t sync = FindMpegAudioSync(data + start, size - start);
        if (sync < 0) return 0;
        start += static_cast<size_t>(sync);
        length = core::MpegAudioFrameLength(data + start);
        if (length >= 4) break;
        if (++start + 4 > size) return 0;
    }
    if (start + length > size) return 0;
    info->frameBytes = static_cast<int32_t>(start + length);
    // Layout from the header itself: version, layer, rate index, channel mode.
    const uint8_t* h = data + start;
    const int version = (h[1] >> 3) & 3; // 0 = 2.5, 2 = 2, 3 = 1
    static const int kRates[3] = {44100, 48000, 32000};
    info->layer = 4 - ((h[1] >> 1) & 3);
    info->sampleRate = kRates[(h[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int channels = (h[3] >> 6) == 3 ? 1 : 2;
    info->channels = channels;
    out_.clear();
    if (!decoder_.decode(h, length, out_) || out_.empty()) return 0;
    const size_t floats = std::min(out_.size(), static_cast<size_t>(core::MaxSamplesPerMpegAudioFrame) * 2) /
                          static_cast<size_t>(channels) * static_cast<size_t>(channels);
    std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(floats), pcm);
    return static_cast<int32_t>(floats / static_cast<size_t>(channels));
}

} // namespace audio
