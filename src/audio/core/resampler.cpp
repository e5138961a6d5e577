#include "audio/core/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>

namespace audio::core {

namespace {

constexpr uint32_t kMaxPhases = 1024;
constexpr uint32_t kMaxReduction = 4;   // input frames per output frame
constexpr uint32_t kBaseTaps = 64;      // taps per phase when not reducing the rate
constexpr double kStopbandDb = 80.0;
constexpr uint64_t kChunkFrames = 2048; // input frames taken per step besides the filter's own span
constexpr uint32_t kTapStep = 32;       // taps are a multiple of this (the dot product takes 32 values a step)

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

} // namespace

// One row of taps * channels coefficients per phase: tap j of phase p weighs input frame
// base - (taps / 2 - 1) + j for an output at input time base + p / L; each tap is repeated for every channel so that
// the dot product runs over interleaved frames as they are.
struct PolyphaseTable {
    uint32_t up = 1, down = 1; // L and M: output rate / input rate = L / M, reduced
    uint32_t taps = 0, channels = 0;
    std::vector<float> coefficients;
};

namespace {

std::shared_ptr<const PolyphaseTable> MakeTable(uint32_t up, uint32_t down, uint32_t channels) {
    auto t = std::make_shared<PolyphaseTable>();
    t->up = up;
    t->down = down;
    t->channels = channels;
    const double scale = std::min(1.0, static_cast<double>(up) / down); // the lower rate's share of the input rate
    uint32_t taps = static_cast<uint32_t>(std::ceil(kBaseTaps / scale));
    taps = (taps + kTapStep - 1) / kTapStep * kTapStep;
    t->taps = taps;
    // Kaiser window: the stopband starts at the lower rate's Nyquist frequency, the transition lies below it.
    const double beta = 0.1102 * (kStopbandDb - 8.7);
    const double transition = (kStopbandDb - 7.95) / (14.36 * taps); // cycles per input frame
    const double cutoff = 0.5 * scale - 0.5 * transition;
    const double half = taps / 2.0;
    const double i0Beta = BesselI0(beta);
    t->coefficients.assign(static_cast<size_t>(up) * taps * channels, 0.0f);
    std::vector<double> row(taps);
    for (uint32_t p = 0; p < up; ++p) {
        double sum = 0.0;
        for (uint32_t j = 0; j < taps; ++j) {
            const double d = static_cast<double>(j) - (half - 1.0) - static_cast<double>(p) / up;
            const double x = 2.0 * cutoff * d;
            const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double r = d / half;
            const double window = r * r >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
            row[j] = 2.0 * cutoff * sinc * window;
            sum += row[j];
        }
        // Every phase passes a constant unchanged.
        float* out = &t->coefficients[static_cast<size_t>(p) * taps * channels];
        for (uint32_t j = 0; j < taps; ++j)
            for (uint32_t c = 0; c < channels; ++c)
                out[j * channels + c] = static_cast<float>(row[j] / sum);
    }
    return t;
}

// Tables live as long as a resampler uses them; one per ratio and channel count. The list is never destroyed, so
// that a sound made or freed during exit still finds it.
std::shared_ptr<const PolyphaseTable> SharedTable(uint32_t up, uint32_t down, uint32_t channels) {
    static auto* mutex = new std::mutex;
    static auto* list = new std::vector<std::weak_ptr<const PolyphaseTable>>;
    std::vector<std::weak_ptr<const PolyphaseTable>>& tables = *list;
    std::lock_guard<std::mutex> lock(*mutex);
    for (auto it = tables.begin(); it != tables.end();) {
        auto t = it->lock();
        if (!t) {
            it = tables.erase(it);
            continue;
        }
        if (t->up == up && t->down == down && t->channels == channels) return t;
        ++it;
    }
    auto t = MakeTable(up, down, channels);
    tables.push_back(t);
    return t;
}

struct ProduceState {
    const float* coefficients;
    const float* history;
    int64_t historyStart, historyEnd;
    uint32_t up, downWhole, downRest, taps, channels;
};

// Writes outputs while their input is there (and their input time lies before `limit`), at most `room`; returns how
// many, advancing base and phase. The channel count is fixed per instance, so that folding the partial sums into the
// channels unrolls.
// Eight floats; passed only between inlined functions, so the vector ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Lanes __attribute__((vector_size(32)));

inline Lanes Load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <uint32_t C>
inline uint64_t ProduceFramesOf(const ProduceState& s, float* out, uint64_t room, int64_t limit, int64_t* base,
                                uint32_t* phase) {
    const uint32_t span = s.taps * C;
    const int64_t lead = s.taps / 2 - 1;
    int64_t b = *base;
    uint32_t p = *phase;
    uint64_t n = 0;
    for (; n < room; ++n) {
        if (b >= limit || b - lead + s.taps > s.historyEnd) break;
        const float* x = s.history + (b - lead - s.historyStart) * C;
        const float* h = s.coefficients + static_cast<size_t>(p) * span;
        // Four independent sums of eight lanes, so that the additions do not wait on each other.
        Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (uint32_t k = 0; k < span; k += 32) {
            a0 += Load(h + k) * Load(x + k);
            a1 += Load(h + k + 8) * Load(x + k + 8);
            a2 += Load(h + k + 16) * Load(x + k + 16);
            a3 += Load(h + k + 24) * Load(x + k + 24);
        }
        const Lanes a = (a0 + a1) + (a2 + a3);
        float* o = out + n * C;
        // Lane l holds channel l % C.
        for (uint32_t c = 0; c < C; ++c) {
            float v = a[c];
            for (uint32_t l = c + C; l < 8; l += C)
                v += a[l];
            o[c] = v;
        }
        b += s.downWhole;
        p += s.downRest;
        if (p >= s.up) {
            p -= s.up;
            ++b;
        }
    }
    *base = b;
    *phase = p;
    return n;
}

// Built twice on x86-64 (baseline and AVX2/FMA), chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&              \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
uint64_t ProduceFrames(const ProduceState& s, float* out, uint64_t room, int64_t limit, int64_t* base,
                       uint32_t* phase) {
    switch (s.channels) {
    case 1:
        return ProduceFramesOf<1>(s, out, room, limit, base, phase);
    case 2:
        return ProduceFramesOf<2>(s, out, room, limit, base, phase);
    case 4:
        return ProduceFramesOf<4>(s, out, room, limit, base, phase);
    default:
        return ProduceFramesOf<8>(s, out, room, limit, base, phase);
    }
}

} // namespace

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

bool Resampler::init(uint32_t rateIn, uint32_t rateOut, uint32_t channels) {
    table_.reset();
    if (rateIn == 0 || rateOut == 0 || (channels != 1 && channels != 2 && channels != 4 && channels != 8)) return false;
    const uint32_t g = std::gcd(rateIn, rateOut);
    const uint32_t up = rateOut / g, down = rateIn / g;
    if (up > kMaxPhases || down > kMaxReduction * up) return false;
    try {
        table_ = SharedTable(up, down, channels);
        channels_ = channels;
        capacity_ = table_->taps + kChunkFrames;
        history_.assign(capacity_ * channels, 0.0f);
    } catch (const std::bad_alloc&) {
        table_.reset();
        return false;
    }
    reset();
    return true;
}

void Resampler::reset() {
    if (!table_) return;
    // The frames before the start are silence.
    const uint64_t lead = table_->taps / 2 - 1;
    std::fill(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(lead * channels_), 0.0f);
    held_ = lead;
    historyStart_ = -static_cast<int64_t>(lead);
    base_ = 0;
    phase_ = 0;
    inputSeen_ = 0;
    drained_ = false;
}

uint64_t Resampler::requiredInputFrameCount(uint64_t outputFrames) const {
    if (!table_) return 0;
    return (outputFrames * table_->down + table_->up - 1) / table_->up + 1;
}

void Resampler::compact() {
    const int64_t keepFrom = std::max<int64_t>(0, base_ - (table_->taps / 2 - 1) - historyStart_);
    if (keepFrom == 0) return;
    const uint64_t drop = std::min<uint64_t>(static_cast<uint64_t>(keepFrom), held_);
    std::memmove(history_.data(), history_.data() + drop * channels_, (held_ - drop) * channels_ * sizeof(float));
    held_ -= drop;
    historyStart_ += static_cast<int64_t>(drop);
}

uint64_t Resampler::produce(float* out, uint64_t room, int64_t limit) {
    ProduceState s;
    s.coefficients = table_->coefficients.data();
    s.history = history_.data();
    s.historyStart = historyStart_;
    s.historyEnd = historyStart_ + static_cast<int64_t>(held_);
    s.up = table_->up;
    s.downWhole = table_->down / table_->up;
    s.downRest = table_->down % table_->up;
    s.taps = table_->taps;
    s.channels = channels_;
    return ProduceFrames(s, out, room, limit, &base_, &phase_);
}

void Resampler::process(const float* in, uint64_t* inFrames, float* out, uint64_t* outFrames) {
    const uint64_t inTotal = *inFrames, room = *outFrames;
    uint64_t taken = 0, written = 0;
    if (!table_ || drained_ || in == nullptr) {
        *inFrames = *outFrames = 0;
        return;
    }
    for (;;) {
        written += produce(out + written * channels_, room - written, INT64_MAX);
        if (written == room || taken == inTotal) break;
        compact();
        const uint64_t n = std::min(capacity_ - held_, inTotal - taken);
        if (n == 0) break;
        std::memcpy(history_.data() + held_ * channels_, in + taken * channels_, n * channels_ * sizeof(float));
        held_ += n;
        taken += n;
        inputSeen_ += static_cast<int64_t>(n);
    }
    *inFrames = taken;
    *outFrames = written;
}

void Resampler::drain(float* out, uint64_t* outFrames) {
    if (!table_) {
        *outFrames = 0;
        return;
    }
    if (!drained_) {
        // What the buffered input gives by itself first, so that the silence after the end fits behind it.
        const uint64_t room = *outFrames;
        const uint64_t written = produce(out, room, INT64_MAX);
        if (written == room) {
            *outFrames = written;
            return;
        }
        // Silence after the end, as far as the last output's filter reaches.
        compact();
        const uint64_t tail = std::min<uint64_t>(table_->taps / 2 + 1, capacity_ - held_);
        std::fill(history_.begin() + static_cast<std::ptrdiff_t>(held_ * channels_),
                  history_.begin() + static_cast<std::ptrdiff_t>((held_ + tail) * channels_), 0.0f);
        held_ += tail;
        drained_ = true;
        *outFrames = written + produce(out + written * channels_, room - written, inputSeen_);
        return;
    }
    *outFrames = produce(out, *outFrames, inputSeen_);
}

} // namespace audio::core
