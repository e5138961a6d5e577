#pragma once

#include "audio/effects/builtin_effect.h"
#include "audio/effects/effect_chain.h"
#include "audio/effects/graphic_eq31.h"
#include "audio/effects/loudness_normalizer.h"
#include "audio/effects/parametric_eq6.h"
#include "audio/effects/true_peak_limiter.h"
#include "audio/effects/vyx_normalizer_effect.h"

#include <atomic>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace audio {

// The built-in effect classes. Each is a thin shell over its DSP core(s);
// editors and the state writer work on the cores directly (UI thread, target
// setters only). Threading and failure conventions: see BuiltinEffect.

// 31-band graphic equaliser, type "eq31".
class Eq31Effect : public BuiltinEffect {
public:
    static constexpr const char* kTypeId = "eq31";
    static std::unique_ptr<Eq31Effect> create() { return std::make_unique<Eq31Effect>(); }

    const char* typeId() const override { return kTypeId; }
    void prepare(double sampleRate, int channels) override { eq_.prepare(sampleRate, channels); }
    void reset() override { eq_.reset(); }
    void process(float* interleaved, int channels, size_t frames) override {
        eq_.process(interleaved, channels, frames);
    }

    GraphicEq31& core() { return eq_; }
    const GraphicEq31& core() const { return eq_; }

private:
    GraphicEq31 eq_;
};

// Six-band parametric equaliser, type "peq6".
class ParamEq6Effect : public BuiltinEffect {
public:
    static constexpr const char* kTypeId = "peq6";
    static std::unique_ptr<ParamEq6Effect> create() { return std::make_unique<ParamEq6Effect>(); }

    const char* typeId() const override { return kTypeId; }
    void prepare(double sampleRate, int channels) override { eq_.prepare(sampleRate, channels); }
    void reset() override { eq_.reset(); }
    void process(float* interleaved, int channels, size_t frames) override {
        eq_.process(interleaved, channels, frames);
    }

    ParametricEq6& core() { return eq_; }
    const ParametricEq6& core() const { return eq_; }

private:
    ParametricEq6 eq_;
};

// Loudness normaliser followed by the true-peak limiter (when limiterOn),
// type "norm1". Its latency is the limiter's look-ahead while the limiter is
// on, else 0.
class NormalizerEffect : public BuiltinEffect {
public:
    static constexpr const char* kTypeId = "norm1";
    static std::unique_ptr<NormalizerEffect> create() { return std::make_unique<NormalizerEffect>(); }

    const char* typeId() const override { return kTypeId; }
    void prepare(double sampleRate, int channels) override {
        normalizer_.prepare(sampleRate, channels);
        limiter_.prepare(sampleRate, channels);
    }
    void reset() override {
        normalizer_.reset();
        limiter_.reset();
    }
    void process(float* interleaved, int channels, size_t frames) override {
        normalizer_.process(interleaved, channels, frames);
        if (limiterOn()) limiter_.process(interleaved, channels, frames);
    }
    int latencySamples() const override { return limiterOn() ? limiter_.lookAhead() : 0; }

    LoudnessNormalizer& normalizer() { return normalizer_; }
    const LoudnessNormalizer& normalizer() const { return normalizer_; }
    TruePeakLimiter& limiter() { return limiter_; }
    const TruePeakLimiter& limiter() const { return limiter_; }
    bool limiterOn() const { return limiterOn_.load(std::memory_order_relaxed); }
    void setLimiterOn(bool on) { limiterOn_.store(on, std::memory_order_relaxed); }

private:
    LoudnessNormalizer normalizer_;
    TruePeakLimiter limiter_;
    std::atomic<bool> limiterOn_{true};
};

// A new, unprepared effect of the given type id with its defaults, or null
// with *error set to "unknown type" for any other id (compared exactly).
std::unique_ptr<BuiltinEffect> CreateBuiltinEffect(const std::string& typeId, std::string* error = nullptr);

// Sets the effect's parameters from one saved entry (keys by the effect's
// class; missing keys keep the current values, out-of-range values are
// clamped, values of the wrong JSON type are skipped; the Vyx normaliser's
// values are stored as given, except a "vyxMode" outside 0..7, which becomes
// 2). UI thread.
void ApplyBuiltinEffectState(const nlohmann::json& entry, BuiltinEffect& effect);

// One saved entry: "type", "slot" ("pre" for phase 0, else "post"), "bypass"
// and the effect's parameters.
nlohmann::json WriteBuiltinEffectState(const BuiltinEffect& effect, int phase, bool bypass);

// Creates the effect of one saved entry, applies its parameters and adds it
// to the chain in its phase and bypass state. For the equalisers a reset is
// requested from the chain, carried out by the audio thread before the
// effect's next block, so the loaded curve applies without a glide. Returns
// the slot index, or -1 (with *error set) when the entry is not an object or
// its type is unknown.
int ReadBuiltinEffect(const nlohmann::json& entry, EffectChain& chain, std::string* error = nullptr);

} // namespace audio
