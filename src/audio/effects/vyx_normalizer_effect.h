#pragma once

#include "audio/effects/builtin_effect.h"
#include "audio/effects/vyx_normalizer_core.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace audio {

// Smoothed copies of the Vyx normaliser's meters and their 60-second history
// curves (1800 entries at 30 updates per second), as its editor draws them.
// Owned and updated by the UI thread; it reads the core's meters only through
// their atomic values.
struct VyxMeterHistory {
    static constexpr int kLength = 1800;
    static constexpr int kCurves = 9;

    // Smoothed momentary, short-term, integrated, custom-window loudness
    // (LUFS) and applied gain (dB).
    float momentary = -70.0f, shortTerm = -70.0f, integrated = -70.0f, custom = -70.0f, gain = 0.0f;
    std::array<float, 4> peaks{-70.0f, -70.0f, -70.0f, -70.0f}; // input L/R, output L/R, dBFS
    float inputRange = 0.0f, outputRange = 0.0f;                // LU, copied
    float limiterReduction = 0.0f;                              // dB, smoothed
    float outputEstimate = -70.0f;                              // LUFS, copied
    float compressorReduction = 0.0f;                           // dB, smoothed
    float customRaw = -70.0f;                                   // LUFS, unsmoothed
    int64_t activeFrames = 0;
    double sampleRate = 48000.0;
    // Curves 0-3: momentary, short-term, integrated and custom loudness plus
    // the gain (LUFS, -70..+6); 4: the gain; 5-8: the four reference gains.
    std::array<std::array<float, kLength>, kCurves> curves{};
    int32_t writeIndex = 0;
    int32_t fill = 0;
    int32_t updates = 0;
    // The editor's graph: its view (0 loudness, 1 fader, 2 spectrum) and which curves it draws.
    int32_t graphView = 0;
    bool showM = true, showS = true, showI = true, showC = true, showF = true;
    int32_t lastCallCounter = 0;
    // The editor's compressor panel is open (each effect remembers its own).
    bool compPanelOpen = false;

    VyxMeterHistory();
    // The curve flags in the order M, S, I, C, F.
    bool& curveShown(int k) { return k == 0 ? showM : k == 1 ? showS : k == 2 ? showI : k == 3 ? showC : showF; }
    bool curveShown(int k) const { return const_cast<VyxMeterHistory&>(*this).curveShown(k); }
    // Advances the history by one entry from the core's meters; a rate of 0
    // or less counts as 48000. While no audio flows (the call counter stands
    // still) the peaks fall toward -70 and the other curves keep their values.
    void update(const VyxMeters& meters, double rate);
};

// The Vyx normaliser as a built-in effect, type "vyxnorm1": wraps
// VyxNormalizerCore for interleaved mono or stereo audio, in chunks of at
// most 8192 frames with one parameter snapshot per call. Streams of three or
// more channels pass through untouched (logged by each such prepare).
//
// Threading: params/setParams, requestMeasurementReset, updateHistory and
// history() run on the UI thread; each parameter is a relaxed atomic that the
// audio thread reads once per call. prepare, reset and process follow
// BuiltinEffect. Its latency (oversampling and limiter look-ahead, 120 frames
// at 48 kHz) is reported so that the chain can compensate it.
class VyxNormalizerEffect : public BuiltinEffect {
public:
    static constexpr const char* kTypeId = "vyxnorm1";
    static constexpr int kChunk = 8192;

    static std::unique_ptr<VyxNormalizerEffect> create() { return std::make_unique<VyxNormalizerEffect>(); }

    const char* typeId() const override { return kTypeId; }
    void prepare(double sampleRate, int channels) override;
    // The chain's reset: the measurement reset, and the loudness ranges too.
    void reset() override;
    void process(float* interleaved, int channels, size_t frames) override;
    int latencySamples() const override { return active_ ? core_.latencyFrames() : 0; }

    // All fourteen parameters at once (a snapshot) and their replacement.
    // Values are stored as given; the core keeps its laws defined.
    VyxParams params() const;
    void setParams(const VyxParams& p);

    // The editor's reset of the integrated measurement, carried out by the
    // audio thread at its next call.
    void requestMeasurementReset() { resetRequest_.store(true, std::memory_order_release); }
    bool measurementResetPending() const { return resetRequest_.load(std::memory_order_acquire); }
    // The editor's reset of one loudness range (side 0 input, 1 output), carried out by the audio thread at its
    // next call.
    void requestRangeReset(int side) {
        if (side == 0 || side == 1) rangeResetRequest_.fetch_or(1 << side, std::memory_order_acq_rel);
    }
    // Prepared for one or two channels (false before the first prepare and for more channels). UI thread.
    bool active() const { return active_; }
    // The rate of the last prepare; 0 before.
    double sampleRate() const { return sampleRate_; }

    // Advances the meter history when at least 1/30 s of the UI clock
    // (seconds) has passed since the last update, or the clock went back, or
    // there was none yet. Returns whether it did.
    bool updateHistory(double nowSeconds);
    const VyxMeterHistory& history() const { return *history_; }
    VyxMeterHistory& history() { return *history_; }

    const VyxMeters& meters() const { return core_.meters(); }
    const VyxNormalizerCore& core() const { return core_; }

private:
    VyxNormalizerCore core_;
    std::vector<float> buffers_[2];
    float* pointers_[2] = {nullptr, nullptr};
    int channels_ = 0;
    bool active_ = false;
    double sampleRate_ = 0.0;
    std::atomic<bool> resetRequest_{false};
    std::atomic<int> rangeResetRequest_{0};

    std::atomic<float> targetLufs_{-14.0f};
    std::atomic<float> upMs_{300.0f};
    std::atomic<float> downMs_{80.0f};
    std::atomic<float> customMs_{1000.0f};
    std::atomic<float> ceilingDb_{-0.3f};
    std::atomic<float> inputGainDb_{0.0f};
    std::atomic<bool> normalize_{true};
    std::atomic<int32_t> mode_{2};
    std::atomic<bool> compOn_{false};
    std::atomic<float> compThresh_{-20.0f};
    std::atomic<float> compRatio_{3.0f};
    std::atomic<float> compAttack_{10.0f};
    std::atomic<float> compRelease_{150.0f};
    std::atomic<float> outputVol_{1.0f};

    // Large (nine curves of 1800 entries): kept apart from the effect.
    std::unique_ptr<VyxMeterHistory> history_ = std::make_unique<VyxMeterHistory>();
    double lastHistoryUpdate_ = 0.0;
};

} // namespace audio
