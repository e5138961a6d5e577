/*
 * Runs interleaved audio through six biquad sections in series per channel and then an output
 * gain. Setters write atomic targets; before each block of frames process moves its own current
 * values toward them and redesigns the sections whose values changed. prepare and reset skip the
 * glide and copy the targets directly. DesignBiquad serves both the audio path and responseDb, so
 * the drawn curve and the sound share the same formulas. prepare must succeed before process
 * changes audio, because it creates the filters and the glide coefficient.
 */
#include "audio/effects/parametric_eq6.h"

#include "audio/effects/glide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

namespace {

struct DefaultBand {
    int type;
    float freq;
    float q;
};

// One row per band as type, frequency and Q. Gain is not listed because resetBand sets it to 0 dB.
constexpr DefaultBand kDefaults[ParametricEq6::kBands] = {
    {kBandLowShelf, 80.0f, 0.7f}, {kBandBell, 200.0f, 1.0f},  {kBandBell, 800.0f, 1.0f},
    {kBandBell, 2500.0f, 1.0f},   {kBandBell, 6000.0f, 1.0f}, {kBandHighShelf, 12000.0f, 0.7f},
};

// Indexed by band type, in step with kTypeHelp; entry 0 also serves as the name of an unknown
// type.
constexpr const char* kTypeNames[6] = {"Zvon",          "Dolní police",  "Horní police",
                                       "Dolní propust", "Horní propust", "Pásmová zádrž"};

constexpr const char* kTypeHelp[6] = {
    "Zvedne nebo ubere okolí kmitočtu. Q určuje, jak úzké okolí to je.",
    "Zvedne nebo ubere všechno POD kmitočtem (základy, hloubky).",
    "Zvedne nebo ubere všechno NAD kmitočtem (vzduch, výšky).",
    "Nad kmitočtem postupně odřízne. Zesílení se tu neuplatní.",
    "Pod kmitočtem postupně odřízne (rachot, vítr, dupání).\nZesílení se tu neuplatní.",
    "Úzce potlačí jeden kmitočet (brum 50 Hz a jeho násobky).\nZesílení se tu neuplatní, hloubku určuje Q.",
};

bool ValidBand(int band) {
    return band >= 0 && band < ParametricEq6::kBands;
}

// Unknown types become 0, so a stored number can be used as a type without further checks.
int SanitiseType(int type) {
    return type >= 0 && type <= 5 ? type : 0;
}

} // namespace

// Fills out with b0, b1, b2, a1, a2, divided by a0, and returns false without touching out when no
// filter can be made. Frequencies from 0.49 of the rate up are refused, as the design breaks down
// close to half the rate: at 32000 Hz the limit is 15680 Hz, so a band at 20000 Hz drops out. NaN
// in rate or frequency is refused by the negated comparisons.
bool DesignBiquad(int type, double frequency, double gainDb, double q, double sampleRate, double out[5]) {
    if (!(sampleRate > 0.0) || !(frequency > 0.0) || frequency >= 0.49 * sampleRate) return false;
    const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double c = std::cos(w0);
    // Keeps the division below from a zero or negative Q.
    const double qq = q > 0.0 ? q : 0.2;
    const double alpha = std::sin(w0) / (2.0 * qq);
    // Dividing by 40 gives the square root of the linear gain, because the gain ends up as a
    // squared. At the centre of a bell the response is (alpha * a) / (alpha / a): +6 dB gives a =
    // 1.41 and a factor of about 2.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double sa = 2.0 * std::sqrt(a) * alpha;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type) {
    // At 0 dB a is 1, numerator and denominator are equal, and the section passes the signal
    // unchanged.
    case kBandBell:
        b0 = 1 + alpha * a;
        b1 = -2 * c;
        b2 = 1 - alpha * a;
        a0 = 1 + alpha / a;
        a1 = -2 * c;
        a2 = 1 - alpha / a;
        break;
    // The gain a * a holds at 0 Hz and fades to 1 at half the rate; the high shelf below mirrors
    // this.
    case kBandLowShelf:
        b0 = a * ((a + 1) - (a - 1) * c + sa);
        b1 = 2 * a * ((a - 1) - (a + 1) * c);
        b2 = a * ((a + 1) - (a - 1) * c - sa);
        a0 = (a + 1) + (a - 1) * c + sa;
        a1 = -2 * ((a - 1) + (a + 1) * c);
        a2 = (a + 1) + (a - 1) * c - sa;
        break;
    case kBandHighShelf:
        b0 = a * ((a + 1) + (a - 1) * c + sa);
        b1 = -2 * a * ((a - 1) + (a + 1) * c);
        b2 = a * ((a + 1) + (a - 1) * c - sa);
        a0 = (a + 1) - (a - 1) * c + sa;
        a1 = 2 * ((a - 1) - (a + 1) * c);
        a2 = (a + 1) - (a - 1) * c - sa;
        break;
    // This and the two types after it do not use a, so the gain setting has no effect on them.
    case kBandLowPass:
        b0 = (1 - c) / 2;
        b1 = 1 - c;
        b2 = (1 - c) / 2;
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    // The numerator sums to 0, which blocks a constant offset completely.
    case kBandHighPass:
        b0 = (1 + c) / 2;
        b1 = -(1 + c);
        b2 = (1 + c) / 2;
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    // The numerator has its zeros on the unit circle at the chosen frequency, so that tone is
    // cancelled at its centre, while Q sets the width.
    case kBandNotch:
        b0 = 1;
        b1 = -2 * c;
        b2 = 1;
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    // An unlisted type keeps the starting values, which pass the signal unchanged.
    default:
        break;
    }
    // Guards the divisions below; the negated form also catches a NaN.
    if (!(std::abs(a0) > 1e-12)) return false;
    out[0] = b0 / a0;
    out[1] = b1 / a0;
    out[2] = b2 / a0;
    out[3] = a1 / a0;
    out[4] = a2 / a0;
    return true;
}

// setFlat fills only the targets. The loop gives the current values the same type, frequency and
// Q, so the getters for current values agree with them before prepare.
ParametricEq6::ParametricEq6() {
    setFlat();
    for (int i = 0; i < kBands; ++i) {
        current_[i].type = kDefaults[i].type;
        current_[i].freq = kDefaults[i].freq;
        current_[i].q = kDefaults[i].q;
    }
}

int ParametricEq6::defaultBandType(int band) {
    return ValidBand(band) ? kDefaults[band].type : 0;
}

float ParametricEq6::defaultBandFreq(int band) {
    return ValidBand(band) ? kDefaults[band].freq : 1000.0f;
}

float ParametricEq6::defaultBandQ(int band) {
    return ValidBand(band) ? kDefaults[band].q : 1.0f;
}

std::string ParametricEq6::bandTypeName(int type) {
    return type >= 1 && type <= 5 ? kTypeNames[type] : kTypeNames[0];
}

std::string ParametricEq6::bandTypeHelp(int type) {
    return type >= 0 && type <= 5 ? kTypeHelp[type] : "";
}

// Covers the bell and the two shelves; DesignBiquad ignores the gain for the other types.
bool ParametricEq6::bandTypeUsesGain(int type) {
    return type >= 0 && type <= 2;
}

// Steps multiply instead of add, so equal steps feel alike over the whole range and a step back
// undoes one forward unless a limit was hit. One step is 2^0.15, about 1.11, and a fine one a
// quarter of that exponent, about 1.026. A Q that is not positive counts as 0.2.
float ParametricEq6::stepQ(float q, float steps, bool fine) {
    const float base = q > 0.0f ? q : 0.2f;
    if (steps == 0.0f) return std::clamp(base, 0.2f, 18.0f);
    const float factor = std::pow(2.0f, steps * (fine ? 0.0375f : 0.15f));
    return std::clamp(base * factor, 0.2f, 18.0f);
}

// An unknown type is ignored, not replaced, so the band keeps its former one.
void ParametricEq6::setBandType(int band, int type) {
    if (ValidBand(band) && type >= 0 && type <= 5) targets_[band].type.store(type, std::memory_order_relaxed);
}

// As in the setters below, an invalid band or NaN changes nothing, and other values are limited to
// the range.
void ParametricEq6::setBandFreq(int band, float hz) {
    if (ValidBand(band) && !std::isnan(hz))
        targets_[band].freq.store(std::clamp(hz, 20.0f, 20000.0f), std::memory_order_relaxed);
}

void ParametricEq6::setBandGainDb(int band, float dB) {
    if (ValidBand(band) && !std::isnan(dB))
        targets_[band].gainDb.store(std::clamp(dB, -18.0f, 18.0f), std::memory_order_relaxed);
}

void ParametricEq6::setBandQ(int band, float q) {
    if (ValidBand(band) && !std::isnan(q))
        targets_[band].q.store(std::clamp(q, 0.2f, 18.0f), std::memory_order_relaxed);
}

void ParametricEq6::setBandOn(int band, bool on) {
    if (ValidBand(band)) targets_[band].on.store(on, std::memory_order_relaxed);
}

void ParametricEq6::setOutputDb(float dB) {
    if (!std::isnan(dB)) targetOutput_.store(std::clamp(dB, -12.0f, 12.0f), std::memory_order_relaxed);
}

// The fields are separate atomics, so the audio thread may see some of them reset one block before
// the rest. The band is also switched on.
void ParametricEq6::resetBand(int band) {
    if (!ValidBand(band)) return;
    targets_[band].type.store(kDefaults[band].type, std::memory_order_relaxed);
    targets_[band].freq.store(kDefaults[band].freq, std::memory_order_relaxed);
    targets_[band].q.store(kDefaults[band].q, std::memory_order_relaxed);
    targets_[band].gainDb.store(0.0f, std::memory_order_relaxed);
    targets_[band].on.store(true, std::memory_order_relaxed);
}

void ParametricEq6::setFlat() {
    for (int i = 0; i < kBands; ++i)
        resetBand(i);
    targetOutput_.store(0.0f, std::memory_order_relaxed);
}

// For an invalid band this and the following getters return a neutral value instead of reading
// outside the array.
int ParametricEq6::bandType(int band) const {
    return ValidBand(band) ? SanitiseType(targets_[band].type.load(std::memory_order_relaxed)) : 0;
}

float ParametricEq6::bandFreq(int band) const {
    return ValidBand(band) ? targets_[band].freq.load(std::memory_order_relaxed) : 1000.0f;
}

float ParametricEq6::bandGainDb(int band) const {
    return ValidBand(band) ? targets_[band].gainDb.load(std::memory_order_relaxed) : 0.0f;
}

float ParametricEq6::bandQ(int band) const {
    return ValidBand(band) ? targets_[band].q.load(std::memory_order_relaxed) : 1.0f;
}

bool ParametricEq6::bandOn(int band) const {
    return ValidBand(band) && targets_[band].on.load(std::memory_order_relaxed);
}

float ParametricEq6::outputDb() const {
    return targetOutput_.load(std::memory_order_relaxed);
}

// Active means switched on and designable at the current rate, so a band that is on can still be
// inactive.
bool ParametricEq6::bandActive(int band) const {
    return ValidBand(band) && current_[band].active;
}

double ParametricEq6::currentBandFreq(int band) const {
    return ValidBand(band) ? current_[band].freq : 0.0;
}

double ParametricEq6::currentBandGainDb(int band) const {
    return ValidBand(band) ? current_[band].gainDb : 0.0;
}

// Returns null before a successful prepare, when filters_ is empty. The pointer leads into
// filters_, which prepare fills anew, so it should not be kept across that call.
const BiquadSection* ParametricEq6::section(int channel, int band) const {
    if (channel < 0 || channel >= static_cast<int>(filters_.size()) || !ValidBand(band)) return nullptr;
    return &filters_[channel][band];
}

int ParametricEq6::sanitisedTargetType(int band) const {
    return SanitiseType(targets_[band].type.load(std::memory_order_relaxed));
}

// Designs once and gives all channels the same coefficients. When the band is off or its frequency
// is too high, the sections keep their old coefficients and process skips them.
void ParametricEq6::updateBand(int band) {
    if (!ValidBand(band) || filters_.empty()) return;
    CurrentBand& b = current_[band];
    double c[5];
    if (!b.on || !DesignBiquad(b.type, b.freq, b.gainDb, b.q, sampleRate_, c)) {
        b.active = false;
        return;
    }
    b.active = true;
    for (auto& channel : filters_)
        channel[band].setCoefficients(c);
}

// Jumps to the targets without a glide. Sections are redesigned only when prepared, as before that
// there is no valid rate or filter to work with.
void ParametricEq6::copyTargetsToCurrent() {
    for (int i = 0; i < kBands; ++i) {
        CurrentBand& b = current_[i];
        b.type = sanitisedTargetType(i);
        b.freq = targets_[i].freq.load(std::memory_order_relaxed);
        b.gainDb = targets_[i].gainDb.load(std::memory_order_relaxed);
        b.q = targets_[i].q.load(std::memory_order_relaxed);
        b.on = targets_[i].on.load(std::memory_order_relaxed);
        if (prepared_) updateBand(i);
    }
    currentOutput_ = targetOutput_.load(std::memory_order_relaxed);
    outputFactor_ = std::pow(10.0, currentOutput_ / 20.0);
}

void ParametricEq6::prepare(double sampleRate, int channels) {
    if (!(sampleRate > 0.0) || channels < 1) {
        prepared_ = false;
        return;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    filters_.assign(channels, std::array<BiquadSection, kBands>{});
    // The share of the remaining distance covered per block, worked out for blocks of
    // kSmoothingBlock frames.
    smoothing_ = GlideCoefficient(sampleRate, kSmoothingBlock);
    // Must come before the copy, which designs the sections only when prepared_ is set.
    prepared_ = true;
    copyTargetsToCurrent();
}

// The old filter history goes first, so no tail of earlier audio sounds through the newly copied
// settings.
void ParametricEq6::reset() {
    for (auto& channel : filters_)
        for (auto& s : channel)
            s.clearState();
    copyTargetsToCurrent();
}

// Runs once per block. Type and on/off switch at once, as there is nothing between two types to
// glide through; numbers move by a fixed share of what is left.
void ParametricEq6::smoothParameters() {
    for (int i = 0; i < kBands; ++i) {
        CurrentBand& b = current_[i];
        const TargetBand& t = targets_[i];
        bool changed = false;

        const int type = sanitisedTargetType(i);
        const bool on = t.on.load(std::memory_order_relaxed);
        if (type != b.type) {
            b.type = type;
            changed = true;
        }
        if (on != b.on) {
            b.on = on;
            changed = true;
        }

        const double freq = t.freq.load(std::memory_order_relaxed);
        // The logarithm below needs a positive start, so an unusable value is replaced by the
        // target.
        if (!(b.freq > 0.0)) b.freq = freq;
        // Frequency glides by ratio, which sounds even across the range: halfway from 200 to 800
        // Hz is 400, not 500.
        const double r = std::log(freq / b.freq);
        if (std::abs(r) > 1e-6) {
            b.freq *= std::exp(r * smoothing_);
            // Close enough, the value lands exactly on the target. Without this the glide would
            // creep on and the band would be redesigned again and again.
            changed = true;
        } else if (b.freq != freq) {
            b.freq = freq;
            changed = true;
        }

        const double gain = t.gainDb.load(std::memory_order_relaxed);
        if (std::abs(gain - b.gainDb) > 1e-4) {
            b.gainDb += (gain - b.gainDb) * smoothing_;
            changed = true;
        } else if (b.gainDb != gain) {
            b.gainDb = gain;
            changed = true;
        }

        const double q = t.q.load(std::memory_order_relaxed);
        if (std::abs(q - b.q) > 1e-6) {
            b.q += (q - b.q) * smoothing_;
            changed = true;
        } else if (b.q != q) {
            b.q = q;
            changed = true;
        }

        // Trigonometry and powers are spent only on bands that moved; in a settled state no
        // section is redesigned.
        if (changed) updateBand(i);
    }

    const double output = targetOutput_.load(std::memory_order_relaxed);
    if (std::abs(output - currentOutput_) > 1e-4) {
        currentOutput_ += (output - currentOutput_) * smoothing_;
        // The power is computed only while the output gain moves, so the sample loop needs just a
        // multiplication.
        outputFactor_ = std::pow(10.0, currentOutput_ / 20.0);
    } else if (currentOutput_ != output) {
        currentOutput_ = output;
        outputFactor_ = std::pow(10.0, currentOutput_ / 20.0);
    }
}

void ParametricEq6::process(float* interleaved, int channels, size_t frames) {
    if (!prepared_ || interleaved == nullptr || frames == 0 || channels != channels_) return;
    for (size_t start = 0; start < frames; start += kSmoothingBlock) {
        const size_t n = std::min<size_t>(kSmoothingBlock, frames - start);
        // Must precede the copy of the active flags, since it can switch bands on or off and
        // change their coefficients for this block.
        smoothParameters();
        bool active[kBands];
        for (int b = 0; b < kBands; ++b)
            active[b] = current_[b].active;

        float* block = interleaved + start * channels;
        // Each channel runs through the whole block on its own, because its sections carry their
        // state from frame to frame.
        for (int c = 0; c < channels; ++c) {
            auto& bands = filters_[c];
            for (size_t f = 0; f < n; ++f) {
                float& sample = block[f * channels + c];
                double x = sample;
                for (int b = 0; b < kBands; ++b)
                    if (active[b]) x = bands[b].process(x);
                x *= outputFactor_;
                const float y = static_cast<float>(x);
                // Checked after conversion to float, so a finite double too large for float is
                // caught as well. That sample becomes 0 and only sections with a non-finite state
                // are cleared; healthy ones keep their history.
                if (std::isfinite(y)) {
                    sample = y;
                    continue;
                }
                sample = 0.0f;
                // A non-finite value left in a section's state would keep
                // feeding back and mute the channel until the next reset.
                for (auto& s : bands)
                    if (!std::isfinite(s.z1) || !std::isfinite(s.z2)) s.clearState();
            }
        }
    }
}

// Sums the dB response of the bands and the output gain at one frequency. It reads the targets, so
// the curve shows a new setting at once while the sound still glides.
double ParametricEq6::responseDb(double frequency) const {
    if (!(frequency > 0.0) || !(sampleRate_ > 0.0)) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate_;
    // From half the rate upward the filters have no response of their own, so 0 dB is returned.
    if (w >= std::numbers::pi) return 0.0;
    double sum = targetOutput_.load(std::memory_order_relaxed);
    const double cw = std::cos(w), c2w = std::cos(2 * w), sw = std::sin(w), s2w = std::sin(2 * w);
    for (int i = 0; i < kBands; ++i) {
        if (!targets_[i].on.load(std::memory_order_relaxed)) continue;
        double c[5];
        // A band that cannot be designed is left out, just as process skips it.
        if (!DesignBiquad(sanitisedTargetType(i), targets_[i].freq.load(std::memory_order_relaxed),
                          targets_[i].gainDb.load(std::memory_order_relaxed),
                          targets_[i].q.load(std::memory_order_relaxed), sampleRate_, c))
            continue;
        // Real and imaginary parts of the polynomials on the unit circle. The sign of the
        // imaginary parts is dropped because they are only squared.
        const double dr = 1 + c[3] * cw + c[4] * c2w;
        const double di = c[3] * sw + c[4] * s2w;
        const double den = dr * dr + di * di;
        if (!(den > 1e-30)) continue;
        const double nr = c[0] + c[1] * cw + c[2] * c2w;
        const double ni = c[1] * sw + c[2] * s2w;
        const double ratio = (nr * nr + ni * ni) / den;
        // The ratio is already a squared magnitude, hence 10 and not 20: a ratio of 4 gives 6.02
        // dB. The centre of a notch can reach 0, where -300 stands in for minus infinity.
        sum += ratio > 1e-30 ? 10.0 * std::log10(ratio) : -300.0;
    }
    return sum;
}

} // namespace audio
