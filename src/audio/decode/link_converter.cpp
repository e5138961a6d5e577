/*
 * Brings one link's samples to the output channel count and rate and queues them until they are
 * taken. Each push converts in chunks, whose output is cut to the link's length when that is
 * known; finish drains the resampler and pads a shortfall. The queue outlives finish and the next
 * start, and it is measured by the current output channel count, so that count must not change
 * while frames wait.
 */
#include "audio/decode/link_converter.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {
constexpr uint64_t kChunk = 4096;
}

uint64_t LinkFramesAtRate(uint64_t frames, uint32_t rateIn, uint32_t rateOut) {
    if (rateIn == rateOut || rateIn == 0) return frames;
    // Rounds up in 128 bits, where the product cannot overflow: 1000 frames from 44100 to 48000
    // are 1088.4 and give 1089.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frames) * rateOut;
    return static_cast<uint64_t>((scaled + rateIn - 1) / rateIn);
}

bool LinkConverter::start(uint32_t channelsIn, uint32_t rateIn, uint32_t channelsOut, uint32_t rateOut,
                          uint64_t frames) {
    converter_.uninit();
    active_ = false;
    config_ = core::DataConverterConfig{};
    config_.channelsIn = channelsIn;
    config_.channelsOut = channelsOut;
    config_.sampleRateIn = rateIn;
    config_.sampleRateOut = rateOut;
    config_.quality = core::ResampleQuality::High;
    if (converter_.init(config_) != core::Result::Success) return false;
    const uint64_t room = converter_.expectedOutputFrameCount(kChunk) + 64;
    chunk_.resize(static_cast<size_t>(room * channelsOut));
    active_ = true;
    bounded_ = frames > 0;
    left_ = frames;
    return true;
}

void LinkConverter::stop() {
    converter_.uninit();
    active_ = false;
    out_.clear();
    pos_ = 0;
}

// Appends `produced` frames of chunk_ to what waits, within the link's length.
void LinkConverter::keep(uint64_t produced) {
    // With 100 frames left and 120 produced, 100 are queued and the rest is dropped, as is
    // everything after.
    if (bounded_) {
        produced = std::min(produced, left_);
        left_ -= produced;
    }
    if (pos_ > 0 && pos_ * channelsOut() == out_.size()) {
        out_.clear();
        pos_ = 0;
    }
    out_.insert(out_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(produced * channelsOut()));
}

void LinkConverter::push(const float* in, uint64_t frames) {
    if (!active_) return;
    while (frames > 0) {
        uint64_t taken = std::min(frames, kChunk);
        uint64_t produced = chunk_.size() / channelsOut();
        converter_.process(in, &taken, chunk_.data(), &produced);
        keep(produced);
        in += taken * config_.channelsIn;
        frames -= taken;
        // No input used and no output given means no progress, and the loop would not end.
        if (taken == 0 && produced == 0) break;
    }
}

void LinkConverter::append(const float* in, uint64_t frames, uint32_t channels) {
    // The check comes before the new channel count is set, because waiting() divides by the old
    // one.
    if (waiting() == 0) {
        out_.clear();
        pos_ = 0;
    }
    config_.channelsOut = channels;
    out_.insert(out_.end(), in, in + frames * channels);
}

void LinkConverter::finish() {
    if (!active_) return;
    // Runs until the resampler is empty even when the link's length is already reached; keep
    // discards the excess.
    for (;;) {
        uint64_t none = 0;
        uint64_t produced = chunk_.size() / channelsOut();
        converter_.process(nullptr, &none, chunk_.data(), &produced);
        if (produced == 0) break;
        keep(produced);
    }
    if (bounded_ && left_ > 0) { // a link whose pages ended early keeps its time as silence
        out_.insert(out_.end(), static_cast<size_t>(left_ * channelsOut()), 0.0f);
        left_ = 0;
    }
    converter_.uninit();
    active_ = false;
}

uint64_t LinkConverter::take(float* dst, uint64_t frames) {
    const uint64_t n = std::min(frames, waiting());
    if (n == 0) return 0;
    std::memcpy(dst, out_.data() + pos_ * channelsOut(), static_cast<size_t>(n * channelsOut()) * sizeof(float));
    pos_ += n;
    if (pos_ * channelsOut() == out_.size()) {
        out_.clear();
        pos_ = 0;
    }
    return n;
}

} // namespace audio
