#include "audio/core/damaged_frame_guard.h"

#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace audio::core {

namespace {
std::atomic<uint64_t> g_mutedFrames{0};
std::atomic<uint64_t> g_lostFrames{0};
thread_local uint64_t t_damageNoted = 0;
thread_local uint64_t t_cutNoted = 0;
} // namespace

uint64_t MutedDamagedFrames() {
    return g_mutedFrames.load(std::memory_order_relaxed);
}

void NoteLostDamagedFrames(uint64_t frames) {
    g_lostFrames.fetch_add(frames, std::memory_order_relaxed);
    ++t_damageNoted;
}

void NoteCutShort(const char* area, uint64_t playedFrames, uint64_t statedFrames, uint32_t sampleRate) {
    const uint64_t missing = statedFrames > playedFrames ? statedFrames - playedFrames : 0;
    NoteLostDamagedFrames(missing);
    ++t_cutNoted;
    const double rate = sampleRate > 0 ? sampleRate : 1.0;
    if (missing > 0)
        platform::Log(
            "%s: soubor je useknuty: konci v %.2f s, slibuje %.2f s (%llu snimku chybi) - hraje se, co v nem je", area,
            static_cast<double>(playedFrames) / rate, static_cast<double>(statedFrames) / rate,
            static_cast<unsigned long long>(missing));
    else
        platform::Log("%s: soubor je useknuty: konci v %.2f s - hraje se, co v nem je", area,
                      static_cast<double>(playedFrames) / rate);
}

uint64_t DamageNotedOnThisThread() {
    return t_damageNoted;
}

uint64_t CutNotedOnThisThread() {
    return t_cutNoted;
}

uint64_t LostDamagedFrames() {
    return g_lostFrames.load(std::memory_order_relaxed);
}

size_t GuardFloatPcm(DamagedFrameGuard& guard, float* samples, size_t frames, uint32_t channels) {
    guard.pcm_ = true;
    size_t muted = 0;
    for (size_t at = 0; at < frames; at += kPcmBlockFrames) {
        const size_t n = std::min(kPcmBlockFrames, frames - at);
        if (guard.process(samples + at * channels, n, channels)) ++muted;
    }
    return muted;
}

void DamagedFrameGuard::reset() {
    std::fill(last_, last_ + kMaxChannels, 0.0f);
    fadeIn_ = false;
    level_ = 0.0f;
    heard_ = 0.0f;
    held_ = 0.0f;
    suspect_ = 0.0f;
}

void DamagedFrameGuard::noteGap() {
    fadeIn_ = true;
    suspect_ = kSuspectFrames;
    g_mutedFrames.fetch_add(1, std::memory_order_relaxed);
    ++t_damageNoted;
}

bool DamagedFrameGuard::process(float* samples, size_t frames, uint32_t channels, bool reportedDamaged, bool suspect) {
    if (samples == nullptr || frames == 0 || channels == 0) return false;
    if (channels != channels_) {
        if (channels_ != 0) reset();
        channels_ = channels;
    }
    const size_t count = frames * channels;
    // One pass without branches over the samples' bits, which the compiler turns into vector code: with the sign
    // cleared, a float's bits (then below 2^31, so they compare alike as signed numbers) order as its magnitude does,
    // and every NaN orders above infinity, so one maximum gives both the peak and whether anything (NaN included) lies
    // beyond the lossy bound.
    int32_t widest = 0;
    {
        int32_t lanes[8] = {};
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            for (int k = 0; k < 8; ++k) {
                int32_t bits;
                std::memcpy(&bits, samples + i + k, sizeof bits);
                bits &= 0x7fffffff;
                lanes[k] = lanes[k] > bits ? lanes[k] : bits;
            }
        }
        for (; i < count; ++i) {
            int32_t bits;
            std::memcpy(&bits, samples + i, sizeof bits);
            bits &= 0x7fffffff;
            lanes[0] = lanes[0] > bits ? lanes[0] : bits;
        }
        for (int32_t lane : lanes)
            widest = std::max(widest, lane);
    }
    int32_t boundBits;
    std::memcpy(&boundBits, &kMaxLossyPeak, sizeof boundBits);
    const int outside = widest > boundBits ? 1 : 0;
    // A frame with a NaN is damaged whatever its peak; the peak is then taken as infinite.
    const int32_t peakBits = std::min(widest, 0x7f800000);
    float peak;
    std::memcpy(&peak, &peakBits, sizeof peak);
    // The recent level as it stands at this frame's end.
    constexpr float kFallPerFrame = kLevelFallDbPerSecond / 48000.0f * 0.11512925f; // dB to natural log
    const float recent = level_ * std::exp(-kFallPerFrame * static_cast<float>(frames));
    const bool risen = peak > kMaxTransientPeak && heard_ >= kLevelRiseFrames && peak > recent * kMaxRiseOverProgramme;
    constexpr float kPeakFallPerFrame = kPeakFallDbPerSecond / 48000.0f * 0.11512925f;
    // While damage is recent the peak is the programme's before it: it neither rises (a burst that passed must not
    // make room for a louder one) nor falls (damage after damage must not hold the programme below its own level).
    const float held = suspect_ > 0.0f ? held_ : held_ * std::exp(-kPeakFallPerFrame * static_cast<float>(frames));
    const float rise = suspect_ > kSuspectFrames - kRecoveryFrames ? kMaxRiseRightAfterDamage : kMaxRiseAfterDamage;
    // A lossy decoder's frame soon after damage is held to the programme's level also above full scale: what its
    // damaged state makes of the stream must never go out louder than the file was. Float samples beyond full scale
    // are left to the output's clipping, as a float file may hold them on purpose.
    const bool afterDamage = suspect_ > 0.0f && held >= kSilence && peak > held * rise && (!pcm_ || peak <= 1.0f);
    const bool suspectRise = suspect && held_ >= kSilence && peak > held_ * kMaxRiseRightAfterDamage;
    const bool damaged = reportedDamaged || outside != 0 || risen || afterDamage || suspectRise;
    const uint32_t kept = std::min(channels, kMaxChannels);
    const size_t fade = std::min(frames, kFadeFrames);
    if (damaged) {
        // From the level the last good frame ended at down to silence, instead of a step.
        for (size_t f = 0; f < frames; ++f) {
            const float gain = f < fade ? 1.0f - static_cast<float>(f + 1) / static_cast<float>(fade) : 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
                samples[f * channels + c] = c < kept && gain > 0.0f ? last_[c] * gain : 0.0f;
        }
        std::fill(last_, last_ + kMaxChannels, 0.0f);
        fadeIn_ = true;
        // What the decoder makes of the frames after a damaged one is suspect too. A frame muted only for rising
        // over the recent peak soon after damage does not start the time again: a real rise of the programme is
        // muted for kSuspectFrames at most. The recent peak stays what it was before.
        const bool seenDamage = reportedDamaged || outside != 0 || risen || suspectRise;
        suspect_ = seenDamage ? kSuspectFrames : std::max(0.0f, suspect_ - static_cast<float>(frames));
        held_ = held;
        g_mutedFrames.fetch_add(1, std::memory_order_relaxed);
        ++t_damageNoted;
        return true;
    }
    suspect_ = std::max(0.0f, suspect_ - static_cast<float>(frames));
    if (fadeIn_) {
        for (size_t f = 0; f < fade; ++f) {
            const float gain = static_cast<float>(f) / static_cast<float>(fade);
            for (uint32_t c = 0; c < channels; ++c)
                samples[f * channels + c] *= gain;
        }
        fadeIn_ = false;
    }
    for (uint32_t c = 0; c < kept; ++c)
        last_[c] = samples[(frames - 1) * channels + c];
    // The level rises slowly and only up to full scale: a burst that passed (below kMaxTransientPeak) must not make
    // room for the louder one after it.
    const float reached = std::min(peak, 1.0f);
    // Soon after damage the peak does not rise: a burst that passed must not make room for a louder one.
    held_ = suspect_ > 0.0f ? held : std::max(held, peak);
    heard_ = recent >= kSilence ? std::min(heard_ + static_cast<float>(frames), kLevelRiseFrames) : 0.0f;
    level_ = reached > recent
                 ? recent + (reached - recent) * std::min(1.0f, static_cast<float>(frames) / kLevelRiseFrames)
                 : recent;
    return false;
}

} // namespace audio::core
