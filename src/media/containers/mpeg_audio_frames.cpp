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
    afterGap_ = false;
}

void MpegAudioFrames::noteGap() {
    decoder_.flushAfterLoss();
    afterGap_ = true;
}

int32_t MpegAudioFrames::decodeFrame(const uint8_t* data, size_t size, float* pcm, core::MpegAudioFrameInfo* info) {
    core::MpegAudioFrameInfo local;
    if (info == nullptr) info = &local;
    *info = core::MpegAudioFrameInfo{};
    if (!ready_ || data == nullptr || pcm == nullptr || size < 4) return 0;
    // Only a frame that chains with the stream reaches the codec: junk that merely holds a sync word decodes to noise,
    // often far louder than the programme around it.
    size_t start = 0;
    core::MpegAudioHeader found;
    const bool known = stream_.frameBytes != 0;
    if (core::FindChainedMpegAudioFrame(data, size, known ? &stream_ : nullptr, &start, &found) !=
        core::MpegFrameSearch::Found)
        return 0;
    const uint32_t length = found.frameBytes;
    info->frameBytes = static_cast<int32_t>(start + length);
    const uint8_t* h = data + start;
    info->layer = found.layer;
    info->sampleRate = static_cast<int32_t>(found.sampleRate);
    const int channels = found.channels;
    info->channels = channels;
    // Junk skipped inside the stream is damage: the codec forgets what came before it, the frame after it fades in,
    // and it is counted.
    if (start > 0 && known) noteGap();
    stream_ = found;
    out_.clear();
    if (!decoder_.decode(h, length, out_) || out_.empty()) return 0;
    if (afterGap_) {
        // Its main data may begin in the frames lost before it: what the codec makes of the reservoir's remains is
        // noise, so its time passes as silence and the frame after it fades in. A frame that takes nothing from the
        // frames before it plays.
        afterGap_ = false;
        if (core::MpegLayer3ReservoirBytes(h, length) > 0) {
            std::fill(out_.begin(), out_.end(), 0.0f);
            decoder_.flushAfterLoss();
        }
    }
    const size_t floats = std::min(out_.size(), static_cast<size_t>(core::MaxSamplesPerMpegAudioFrame) * 2) /
                          static_cast<size_t>(channels) * static_cast<size_t>(channels);
    std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(floats), pcm);
    return static_cast<int32_t>(floats / static_cast<size_t>(channels));
}

} // namespace audio
