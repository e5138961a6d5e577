/*
 * Turns a byte stream of MPEG audio into interleaved float samples, one frame at a time. Bytes
 * gather in pending_ until the decoder finds a frame, whose samples stay in decoded_ until
 * readFrames has copied them out. The first frame with sound fixes the channel count and rate, and
 * later frames in another layout are dropped. open has to succeed first; it decodes that first
 * frame ahead, and readFrames hands it out. Bytes skipped between frames become an estimate of
 * lost frames.
 */
#include "audio/decode/mpeg_stream_decoder.h"

#include "audio/core/damaged_frame_guard.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {
constexpr size_t kMpegReadStep = 8192;
constexpr uint64_t kOpenSearchBytes = 65536;
} // namespace

bool MpegStreamDecoder::open(Reader reader) {
    reader_ = std::move(reader);
    pending_.clear();
    decoded_.clear();
    position_ = 0;
    channels_ = sampleRate_ = 0;
    ended_ = false;
    // Zero means no earlier frame, so junk before the first one is not counted as loss.
    lastHeadBytes_ = 0;
    pace_ = {};
    decoder_.reset();
    if (!decoder_.isReady() || !decodeNext(kOpenSearchBytes)) {
        reader_ = {};
        channels_ = sampleRate_ = 0;
        return false;
    }
    return true;
}

bool MpegStreamDecoder::decodeNext(uint64_t searchLimit) {
    uint64_t consumed = 0;
    float pcm[core::MaxSamplesPerMpegAudioFrame * 2];
    while (!ended_) {
        core::MpegAudioFrameInfo info;
        const int32_t samples =
            pending_.empty() ? 0 : decoder_.decodeFrame(pending_.data(), pending_.size(), pcm, &info);
        if (info.frameBytes > 0) {
            // frameBytes includes the skipped bytes: 517 with 100 skipped is a frame of 417 bytes
            // at offset 100. noteFrame reads the frame and the gap in place, so it must run before
            // the erase.
            const size_t skipped = static_cast<size_t>(info.skippedBytes);
            // A frame of the stream's layout (or the first frame with sound, which sets it); a frame that only fills
            // the reservoir counts too.
            const bool ours = channels_ == 0 ? samples > 0
                                             : static_cast<uint32_t>(info.channels) == channels_ &&
                                                   static_cast<uint32_t>(info.sampleRate) == sampleRate_;
            if (ours && skipped < static_cast<size_t>(info.frameBytes))
                noteFrame(pending_.data() + skipped, static_cast<size_t>(info.frameBytes) - skipped, skipped,
                          static_cast<uint32_t>(info.bitrateKbps));
            pending_.erase(pending_.begin(), pending_.begin() + std::min<size_t>(info.frameBytes, pending_.size()));
            consumed += static_cast<uint64_t>(info.frameBytes);
            if (samples > 0 && info.channels > 0 && info.channels <= 2 && info.sampleRate > 0) {
                if (channels_ == 0) {
                    channels_ = static_cast<uint32_t>(info.channels);
                    sampleRate_ = static_cast<uint32_t>(info.sampleRate);
                }
                if (static_cast<uint32_t>(info.channels) == channels_ &&
                    static_cast<uint32_t>(info.sampleRate) == sampleRate_) {
                    decoded_.assign(pcm, pcm + static_cast<size_t>(samples) * channels_);
                    position_ = 0;
                    return true;
                }
            }
        } else {
            // The decoder needs more data: the buffer grows by a full step, then shrinks to what
            // arrived. A read of nothing ends the stream until the next open.
            const size_t had = pending_.size();
            pending_.resize(had + kMpegReadStep);
            const uint64_t got = reader_ ? reader_(pending_.data() + had, kMpegReadStep) : 0;
            pending_.resize(had + static_cast<size_t>(got));
            if (got == 0) ended_ = true;
        }
        // Gives up once more than 65536 + 8192 = 73728 bytes have gone by without a layout;
        // readFrames passes 0 for no limit.
        if (searchLimit > 0 && consumed + pending_.size() > searchLimit + kMpegReadStep && channels_ == 0) return false;
    }
    return false;
}

void MpegStreamDecoder::noteFrame(const uint8_t* frame, size_t size, size_t skipped, uint32_t kbps) {
    const size_t head = std::min(size, core::kMpegFrameHeadBytes);
    if (skipped == 0) {
        if (lastHeadBytes_ > 0) pace_.note(kbps, static_cast<uint32_t>(size));
    } else if (lastHeadBytes_ > 0) {
        const uint64_t frames =
            core::MpegFramesLostInGap(pace_, frame - skipped, skipped, lastHead_, lastHeadBytes_, frame, head);
        core::MpegAudioHeader h;
        // Three lost frames of 1152 samples are reported as 3456; 1152 also stands in when the
        // header does not parse.
        const uint64_t spf = core::ParseMpegAudioHeader(frame, &h) ? core::MpegAudioFrameSamples(h) : 1152;
        core::NoteLostDamagedFrames(frames * spf);
        platform::Log("radio: poskozena data, preskoceno %llu bajtu (%llu ztracenych ramcu)",
                      static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(frames));
    }
    // Copied, because the caller erases these bytes next.
    std::memcpy(lastHead_, frame, head);
    lastHeadBytes_ = head;
}

uint64_t MpegStreamDecoder::readFrames(float* out, uint64_t frames) {
    if (channels_ == 0) return 0;
    uint64_t done = 0;
    // position_ counts samples, done counts frames. Asked for 2000 frames of a stream with 1152 to
    // each MPEG frame, the loop takes 1152, then 848, and leaves 304 for the next call.
    while (done < frames) {
        if (position_ >= decoded_.size() && !decodeNext(0)) break;
        const size_t available = (decoded_.size() - position_) / channels_;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(available, frames - done));
        std::memcpy(out + done * channels_, decoded_.data() + position_, n * channels_ * sizeof(float));
        position_ += n * channels_;
        done += n;
    }
    return done;
}

} // namespace audio
