/*
 * Carries a clip's sound from a feeder thread to the audio thread through a stereo ring at the
 * output rate. push trims what a seek must skip, converts the rest in pieces and hands them to
 * writeFrames, which fills the ring and keeps the overflow in a pending buffer. read takes frames
 * out under a gain ramp and derives the media time from the frames it consumed. reset and
 * alignToPicture never move the read position themselves: they leave marks and totals in atomics
 * that read acts on. Until setup succeeds, push returns false and read gives silence unless a
 * delegate is set.
 */
#include "audio/engine/clip_audio.h"

#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

ClipAudio::~ClipAudio() = default;

bool ClipAudio::setup(double outputRate, uint64_t capacityFrames, double readyRampSeconds) {
    if (outputRate < 1000.0 || outputRate > 768000.0 || capacityFrames < 2) return false;
    outputRate_ = outputRate;
    capacity_ = capacityFrames;
    ring_.assign(2 * capacityFrames, 0.0f);
    pending_.assign(2 * capacityFrames, 0.0f);
    pendingCount_ = 0;
    writePos_ = 0;
    readPos_ = 0;
    // Gain added per frame: 0.005 s at 48000 Hz is 240 frames, so 1/240. The inner max keeps the
    // step at 1 or below for ramps shorter than a frame.
    readyStep_ = readyRampSeconds > 0.0 ? 1.0 / std::max(1.0, readyRampSeconds * outputRate) : 1.0;
    enabled_ = true;
    return true;
}

// Feeder side only. Both positions are running totals that never wrap to the ring size; the slot
// is taken modulo capacity at each access. The acquire pairs with read's release, so a slot is
// overwritten only after it was read.
uint64_t ClipAudio::ringFree() const {
    return capacity_ - (writePos_.load(std::memory_order_relaxed) - readPos_.load(std::memory_order_acquire));
}

// The positions are loaded one after the other, so the reader may pass the w loaded here before r
// is loaded; the comparison then gives 0 instead of a huge unsigned difference.
uint64_t ClipAudio::bufferedFrames() const {
    const uint64_t w = writePos_.load(std::memory_order_acquire), r = readPos_.load(std::memory_order_acquire);
    return w > r ? w - r : 0;
}

// Moves as many pending frames as fit into the ring and shifts the rest to the front. True means
// nothing is left waiting, which also holds before setup.
bool ClipAudio::flushPending() {
    if (!enabled_ || pendingCount_ == 0) return true;
    const uint64_t k = std::min(pendingCount_, ringFree());
    const uint64_t w = writePos_.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < k; ++i) {
        const uint64_t slot = (w + i) % capacity_;
        ring_[2 * slot] = pending_[2 * i];
        ring_[2 * slot + 1] = pending_[2 * i + 1];
    }
    writePos_.store(w + k, std::memory_order_release);
    std::memmove(pending_.data(), pending_.data() + 2 * k, 2 * (pendingCount_ - k) * sizeof(float));
    pendingCount_ -= k;
    return pendingCount_ == 0;
}

// Writes straight to the ring only when nothing is pending, as newer frames would otherwise
// overtake older ones. With capacity 1000, 300 free and 1500 given, 300 go to the ring, 1000 to
// pending and 200 count as dropped.
void ClipAudio::writeFrames(const float* frames, uint64_t count) {
    if (!enabled_ || frames == nullptr || count == 0) return;
    uint64_t done = 0;
    if (pendingCount_ == 0) {
        const uint64_t k = std::min(count, ringFree());
        const uint64_t w = writePos_.load(std::memory_order_relaxed);
        for (uint64_t i = 0; i < k; ++i) {
            const uint64_t slot = (w + i) % capacity_;
            ring_[2 * slot] = frames[2 * i];
            ring_[2 * slot + 1] = frames[2 * i + 1];
        }
        writePos_.store(w + k, std::memory_order_release);
        done = k;
    }
    const uint64_t room = capacity_ - pendingCount_;
    const uint64_t keep = std::min(count - done, room);
    std::memcpy(pending_.data() + 2 * pendingCount_, frames + 2 * done, 2 * keep * sizeof(float));
    pendingCount_ += keep;
    if (count - done > keep) droppedInput_.fetch_add(count - done - keep);
}

// Keeps one converter across pushes of the same format. After a failed init none is kept, so the
// next push tries again.
bool ClipAudio::ensureConverter(uint32_t channels, double rate) {
    if (converter_ && converterChannels_ == channels && converterRate_ == rate) return true;
    converter_.reset();
    auto conv = std::make_unique<core::DataConverter>();
    core::DataConverterConfig config;
    config.channelsIn = channels;
    config.channelsOut = 2;
    config.sampleRateIn = static_cast<uint32_t>(std::lround(rate));
    config.sampleRateOut = static_cast<uint32_t>(std::lround(outputRate_));
    if (conv->init(config) != core::Result::Success) return false;
    converter_ = std::move(conv);
    converterChannels_ = channels;
    converterRate_ = rate;
    return true;
}

bool ClipAudio::push(const float* pcm, uint64_t frames, uint32_t channels, double rate) {
    if (!enabled_) return false;
    flushPending();
    if (pcm == nullptr || frames == 0) return pendingCount_ == 0;
    // The skip is held in seconds because the input rate is known only here. With 0.75 s to skip
    // and pieces of 24000 frames at 48000 Hz, the first piece goes whole, the second loses 12000
    // frames and the rest is converted.
    if (skipSeconds_ > 0.0 && rate > 0.0) {
        const double seconds = static_cast<double>(frames) / rate;
        if (seconds <= skipSeconds_) {
            skipSeconds_ -= seconds;
            return pendingCount_ == 0;
        }
        const auto skip = static_cast<uint64_t>(skipSeconds_ * rate);
        skipSeconds_ = 0.0;
        pcm += skip * channels;
        frames -= skip;
    }
    if (channels < 1 || channels > 8 || rate < 1000.0 || rate > 768000.0 || !ensureConverter(channels, rate)) {
        droppedInput_.fetch_add(frames);
        return false;
    }
    const uint64_t pieceOut = convertBuffer_.size() / 2;
    while (frames > 0) {
        // Asks for about as much input as fills the conversion buffer (4096 frames), and at least
        // one frame so that the loop can advance.
        uint64_t in = std::min<uint64_t>(frames, std::max<uint64_t>(1, converter_->requiredInputFrameCount(pieceOut)));
        in = std::min(in, frames);
        uint64_t out = pieceOut;
        if (converter_->process(pcm, &in, convertBuffer_.data(), &out) != core::Result::Success) {
            droppedInput_.fetch_add(frames);
            return false;
        }
        for (uint64_t i = 0; i < 2 * out; ++i)
            if (!std::isfinite(convertBuffer_[i])) convertBuffer_[i] = 0.0f;
        writeFrames(convertBuffer_.data(), out);
        if (in == 0 && out == 0) break;
        pcm += in * channels;
        frames -= in;
    }
    return pendingCount_ == 0;
}

// Frames already in the ring stay there, since only the reader moves the read position; it later
// jumps to the write position marked here. The generation is bumped last, with release, so a
// reader that sees it also sees the marks.
void ClipAudio::reset(double t) {
    pendingCount_ = 0;
    converter_.reset();
    nextPushTime_ = t;
    skipSeconds_ = 0.0;
    resetTime_.store(t, std::memory_order_relaxed);
    resetWrite_.store(writePos_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    dropsAtReset_.store(dropsAsked_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
}

void ClipAudio::resetForSeek(double target, double start) {
    reset(std::max(target, start));
    // Has to follow reset, which clears the skip. Target 12.5 and start 12.0 give a media time of
    // 12.5 and 0.5 s of input to discard.
    if (target > start) skipSeconds_ = target - start;
}

void ClipAudio::alignToPicture(double pictureTime) {
    double head;
    // Until the reader has applied a reset, mediaTime_ still describes the old position. Otherwise
    // drops still outstanding count as done: at 10.0 s with 4800 frames outstanding at 48000 Hz
    // the head is 10.1 s, and a picture at 10.3 s asks for 9600 more.
    if (seenGeneration_.load(std::memory_order_acquire) != generation_.load(std::memory_order_acquire))
        head = resetTime_.load();
    else
        head = mediaTime_.load() +
               static_cast<double>(std::max<int64_t>(0, dropsAsked_.load() - dropsDone_.load())) / outputRate_;
    if (pictureTime - head > 3600.0) {
        platform::Log("zvuk/doladeni: nesmyslny cas obrazu %.0f s (celo %.2f s) - doladeni se preskakuje", pictureTime,
                      head);
        return;
    }
    if (pictureTime > head + 1e-9) {
        dropsAsked_.fetch_add(std::llround((pictureTime - head) * outputRate_), std::memory_order_release);
        platform::Log("zvuk/doladeni: celo obsahu %.2f -> %.2f s (zahodi se %.2f s z cela kruhu)", head, pictureTime,
                      pictureTime - head);
    }
}

void ClipAudio::read(float* out, uint64_t frames) {
    if (out == nullptr || frames == 0) return;
    // The delegate is pulled even while not playing and its output then zeroed; the ring and the
    // media time stand still meanwhile.
    if (IAudioReadable* d = delegate_.load(std::memory_order_acquire)) {
        d->read(out, frames);
        if (!playing_.load(std::memory_order_acquire)) std::fill(out, out + 2 * frames, 0.0f);
        return;
    }
    std::fill(out, out + 2 * frames, 0.0f);
    if (!enabled_) return;
    const bool playing = playing_.load(std::memory_order_acquire);
    const bool endOfData = endOfData_.load(std::memory_order_acquire);
    uint64_t r = readPos_.load(std::memory_order_relaxed);
    uint64_t w = writePos_.load(std::memory_order_acquire);
    const int64_t asked = dropsAsked_.load(std::memory_order_acquire);
    int64_t done = dropsDone_.load(std::memory_order_relaxed);
    uint64_t missing = 0, missingFirst = 0;
    float peak = 0.0f;
    for (uint64_t i = 0; i < frames; ++i) {
        const int32_t gen = generation_.load(std::memory_order_acquire);
        const bool resetPending = gen != seenGeneration_.load(std::memory_order_relaxed);
        // A reset waits until the old sound has faded to zero. That fade may read past the mark,
        // so the max keeps r from stepping back.
        if (resetPending && readyGain_ <= 0.0) {
            r = std::max(r, resetWrite_.load(std::memory_order_relaxed));
            baseTime_ = resetTime_.load(std::memory_order_relaxed);
            consumed_ = 0;
            lastFrame_[0] = lastFrame_[1] = 0.0f;
            // An alignment asked for before the reset was for the old position; one asked for since is kept.
            done = std::max(done, dropsAtReset_.load(std::memory_order_relaxed));
            seenGeneration_.store(gen, std::memory_order_release);
            // The mark can lie beyond the w loaded at the start of the block, and w - r would then
            // wrap.
            w = writePos_.load(std::memory_order_acquire);
        }
        const bool stillPending = gen != seenGeneration_.load(std::memory_order_relaxed);
        if (asked > done && !stillPending) {
            // Drops no more than the ring holds; the remainder stays owed and is taken in later
            // blocks as frames arrive. Dropped frames count as consumed, so the media time jumps
            // along.
            const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(asked - done), w - r);
            r += k;
            consumed_ += k;
            done += static_cast<int64_t>(k);
            readyGain_ = 0.0;
            lastFrame_[0] = lastFrame_[1] = 0.0f;
        }
        const bool have = w > r;
        if (playing && have && !stillPending)
            readyGain_ = std::min(1.0, readyGain_ + readyStep_);
        else
            readyGain_ = std::max(0.0, readyGain_ - readyStep_);
        // After a pause the ring is read on until the gain reaches 0. In an underrun the last
        // frame is repeated under the falling gain, which avoids a step.
        if (have && (playing || readyGain_ > 0.0)) {
            const uint64_t slot = r % capacity_;
            lastFrame_[0] = ring_[2 * slot];
            lastFrame_[1] = ring_[2 * slot + 1];
            ++r;
            ++consumed_;
            producedAny_ = true;
        } else if (playing) {
            if (endOfData) {
                ++consumed_;
            } else {
                ++missing;
                if (!producedAny_) ++missingFirst;
            }
        }
        const float g = static_cast<float>(readyGain_);
        out[2 * i] = lastFrame_[0] * g;
        out[2 * i + 1] = lastFrame_[1] * g;
        peak = std::max({peak, std::fabs(out[2 * i]), std::fabs(out[2 * i + 1])});
    }
    readPos_.store(r, std::memory_order_release);
    dropsDone_.store(done, std::memory_order_release);
    // 24000 frames consumed at 48000 Hz from a base of 10 s give 10.5 s.
    mediaTime_.store(static_cast<double>(consumed_) / outputRate_ + baseTime_, std::memory_order_release);
    if (missing) missing_.fetch_add(missing);
    if (missingFirst) missingBeforeFirst_.fetch_add(missingFirst);
    peak_.store(peak);
}

} // namespace audio
