/*
 * Raises audio to four times its rate and back with two halfband filter stages, and limits peaks
 * with a gain that looks ahead. Upsampling leaves its result in a per-channel buffer that
 * downsampling later reads, so work at the high rate belongs between the two calls. Filter
 * histories, the limiter's delay and its gain carry over from block to block, so blocks must
 * arrive in order. Prepare sizes the buffers, and later blocks must not exceed that size.
 */
#include "audio/effects/vyx_oversampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

// Multiplies a halfband sinc by a Blackman window, which is 1 at the centre and 0 at both ends.
// Dividing by the sum makes the taps add up to 1, so a constant signal keeps its level.
void HalfbandFir::design() {
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
        const int m = i - kCentre;
        // Even distances are zeros of the sinc; written as exact zeros so the
        // two paths can skip them.
        const double s =
            m == 0 ? 0.5 : (m % 2 == 0 ? 0.0 : std::sin(m * std::numbers::pi / 2) / (m * std::numbers::pi));
        const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (kTaps - 1)) +
                         0.08 * std::cos(4 * std::numbers::pi * i / (kTaps - 1));
        taps_[i] = w * s;
        sum += taps_[i];
    }
    if (sum != 0.0)
        for (double& t : taps_)
            t /= sum;
}

void HalfbandFir::prepare(int channels, int largestInput) {
    upHistory_.assign(channels, std::vector<double>(kCentre, 0.0));
    downHistory_.assign(channels, std::vector<double>(kTaps - 1, 0.0));
    // Downsampling needs the most room: kTaps - 1 old samples plus two inputs per output. Both
    // directions and all channels share this buffer, so calls on one filter must not overlap.
    scratch_.assign(static_cast<size_t>(kTaps + 2 * std::max(largestInput, 1)), 0.0);
}

void HalfbandFir::clear() {
    for (auto& h : upHistory_)
        std::fill(h.begin(), h.end(), 0.0);
    for (auto& h : downHistory_)
        std::fill(h.begin(), h.end(), 0.0);
}

void HalfbandFir::upsample2x(int channel, const float* in, float* out, int n) {
    // ext holds the previous kCentre inputs, then this block's.
    std::vector<double>& history = upHistory_[channel];
    double* ext = scratch_.data();
    std::copy(history.begin(), history.end(), ext);
    for (int i = 0; i < n; ++i)
        ext[kCentre + i] = in[i];
    // Stuffing zeros between the inputs halves the level, so the taps are doubled. The centre tap
    // is then about 1, and even outputs are nearly plain delayed inputs.
    const double centre = 2.0 * taps_[kCentre];
    double odd[kCentre];
    for (int i = 0; i < kCentre; ++i)
        odd[i] = 2.0 * taps_[2 * i + 1];
    for (int j = 0; j < n; ++j) {
        const double* newest = ext + kCentre + j;
        // With the input newest, only the centre tap meets a sample; with the
        // stuffed zero newest, the odd taps meet the last 32 inputs.
        out[2 * j] = static_cast<float>(centre * newest[-kCentre / 2]);
        double acc = 0.0;
        for (int i = 0; i < kCentre; ++i)
            acc += odd[i] * newest[-i];
        out[2 * j + 1] = static_cast<float>(acc);
    }
    // Keeps the newest kCentre inputs. When n is smaller than that, part of the old history is
    // carried along.
    std::copy(ext + n, ext + n + kCentre, history.begin());
}

void HalfbandFir::downsample2x(int channel, const float* in, float* out, int n) {
    constexpr int kKeep = kTaps - 1;
    std::vector<double>& history = downHistory_[channel];
    double* ext = scratch_.data();
    std::copy(history.begin(), history.end(), ext);
    for (int i = 0; i < 2 * n; ++i)
        ext[kKeep + i] = in[i];
    const double centre = taps_[kCentre];
    for (int p = 0; p < n; ++p) {
        const double* newest = ext + kKeep + 2 * p;
        // Symmetric taps: the pair at distance k and 64 - k share one factor.
        double acc = centre * newest[-kCentre];
        // Only odd taps are visited, as the other even ones are zero; 16 products cover 32 taps.
        for (int k = 1; k < kCentre; k += 2)
            acc += taps_[k] * (newest[-k] + newest[-(kTaps - 1 - k)]);
        out[p] = static_cast<float>(acc);
    }
    std::copy(ext + 2 * n, ext + 2 * n + kKeep, history.begin());
}

void Oversampler4x::prepare(int channels, int largestBlock) {
    // A negative count would turn into a huge vector size in the assigns below.
    channels_ = std::max(channels, 0);
    largestBlock = std::max(largestBlock, 1);
    first_.design();
    second_.design();
    first_.prepare(channels_, 2 * largestBlock);
    second_.prepare(channels_, 4 * largestBlock);
    double_.assign(channels_, std::vector<float>(static_cast<size_t>(2) * largestBlock, 0.0f));
    quad_.assign(channels_, std::vector<float>(static_cast<size_t>(4) * largestBlock, 0.0f));
}

// Only the filter histories carry sound between blocks; upsample overwrites the other buffers
// before downsample reads them.
void Oversampler4x::clear() {
    first_.clear();
    second_.clear();
}

void Oversampler4x::upsample(int channel, const float* in, int n) {
    first_.upsample2x(channel, in, double_[channel].data(), n);
    second_.upsample2x(channel, double_[channel].data(), quad_[channel].data(), 2 * n);
}

// Undoes the stages in reverse order. It expects the same n as the upsample call before it, since
// it reads 4n samples from quad_.
void Oversampler4x::downsample(int channel, float* out, int n) {
    second_.downsample2x(channel, quad_[channel].data(), double_[channel].data(), 2 * n);
    first_.downsample2x(channel, double_[channel].data(), out, n);
}

void OversampledLimiter::prepare(double rate, int channels) {
    rate_ = rate > 0.0 ? rate : 192000.0;
    channels_ = std::clamp(channels, 0, kMaxChannels);
    lookAhead_ = std::max(1, static_cast<int>(rate_ * 0.0015));
    // After lookAhead_ frames at a constant target, the first stage alone has about 1.8% of its
    // gap left (e^-4) and the second 0.25% (e^-6). Release has a 50 ms time constant.
    attack1_ = 1.0 - std::exp(-4.0 / lookAhead_);
    attack2_ = 1.0 - std::exp(-6.0 / lookAhead_);
    release_ = 1.0 - std::exp(-1.0 / (0.05 * rate_));
    ceiling_ = std::pow(10.0, -0.015);
    queueValues_.assign(lookAhead_ + 2, 1.0);
    queueStamps_.assign(lookAhead_ + 2, 0);
    delay_.assign(channels_, std::vector<float>(lookAhead_, 0.0f));
    clear();
}

void OversampledLimiter::clear() {
    std::fill(queueValues_.begin(), queueValues_.end(), 1.0);
    std::fill(queueStamps_.begin(), queueStamps_.end(), 0);
    queueHead_ = 0;
    queueSize_ = 0;
    frameCounter_ = 0;
    stage1_ = 1.0;
    stage2_ = 1.0;
    for (auto& d : delay_)
        std::fill(d.begin(), d.end(), 0.0f);
    delayPosition_ = 0;
}

double OversampledLimiter::process(float* const* channels, int channelCount, int frames) {
    const int count = std::min(channelCount, channels_);
    const int capacity = lookAhead_ + 2;
    const double ceiling = ceiling_;
    const float clampTo = static_cast<float>(ceiling);
    double smallest = 1.0;
    for (int f = 0; f < frames; ++f) {
        double peak = 0.0;
        for (int c = 0; c < count; ++c)
            peak = std::max(peak, static_cast<double>(std::abs(channels[c][f])));
        // The loudest channel sets one gain for all, which keeps the stereo balance. With a
        // ceiling of 0.966, a peak of 2.0 needs about 0.483.
        const double need = peak > ceiling ? ceiling / peak : 1.0;

        // Sliding minimum over the look-ahead (monotonic queue).
        while (queueSize_ > 0) {
            const int newest = (queueHead_ + queueSize_ - 1) % capacity;
            // Older entries that are not smaller can never be the minimum again, so they go. Needs
            // of 0.8, 0.9 and 0.5 leave 0.8, 0.9 and then just 0.5. Values thus rise from head to
            // tail, and the head is the minimum.
            if (queueValues_[newest] < need) break;
            --queueSize_;
        }
        const int slot = (queueHead_ + queueSize_) % capacity;
        queueValues_[slot] = need;
        queueStamps_[slot] = frameCounter_;
        ++queueSize_;
        // The entry just added cannot expire, as lookAhead_ is at least 1, so the queue has a head
        // to read below.
        while (queueSize_ > 0 && queueStamps_[queueHead_] <= frameCounter_ - lookAhead_) {
            queueHead_ = (queueHead_ + 1) % capacity;
            --queueSize_;
        }
        const double m = queueValues_[queueHead_];
        ++frameCounter_;

        stage1_ += (m - stage1_) * (stage1_ > m ? attack1_ : release_);
        stage2_ += (stage1_ - stage2_) * (stage2_ > stage1_ ? attack2_ : release_);
        const float g = static_cast<float>(stage2_);
        for (int c = 0; c < count; ++c) {
            float& delayed = delay_[c][delayPosition_];
            // The smoothed gain only approaches the minimum, so the clamp holds what still exceeds
            // the ceiling. The old sample is read before the new one replaces it, giving a delay
            // of lookAhead_ frames.
            const float out = std::clamp(delayed * g, -clampTo, clampTo);
            delayed = channels[c][f];
            channels[c][f] = out;
        }
        delayPosition_ = delayPosition_ + 1 == lookAhead_ ? 0 : delayPosition_ + 1;
        smallest = std::min(smallest, stage2_);
    }
    // The deepest gain of the block as a linear factor; 1 when no reduction was needed or frames
    // is 0.
    return smallest;
}

} // namespace audio
