#include "audio/core/resampler.h"

#include "audio/core/format.h"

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
constexpr uint64_t kChunkFrames = 2048; // input frames taken per step besides the filter's own span

// A Kaiser-windowed sinc: its length when not reducing the rate (scaled up by the reduction otherwise), rounded up to
// a multiple of tapStep (at least the widest dot product step, 16 values), its stopband depth, and where its
// transition lies: centred on the lower rate's Nyquist frequency, or wholly below it.
struct FilterDesign {
    uint32_t baseTaps;
    uint32_t tapStep;
    double stopbandDb;
    bool centred;
};
constexpr FilterDesign kMixingDesign{64, 32, 80.0, false};
constexpr FilterDesign kDecodingDesign{48, 16, 120.0, true};

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Where the kernel reads: the coefficient rows, the history's planes and which input frames they hold, the ratio.
struct ProduceState {
    const float* coefficients;
    const float* history; // plane 0; plane c starts `stride` floats after plane c - 1
    uint64_t stride;
    int64_t historyStart, historyEnd;
    uint32_t up, downWhole, downRest, taps, channels;
};

// Writes outputs while their input is there (and their input time lies before `limit`), at most `room`; returns how
// many, advancing base and phase.
using ProduceFn = uint64_t (*)(const ProduceState& s, float* out, uint64_t room, int64_t limit, int64_t* base,
                               uint32_t* phase);

} // namespace

// One row of taps coefficients per phase: tap j of phase p weighs input frame base - (taps / 2 - 1) + j for an output
// at input time base + p / L. The kernel that reads it is the widest this processor runs.
struct PolyphaseTable {
    uint32_t up = 1, down = 1; // L and M: output rate / input rate = L / M, reduced
    uint32_t taps = 0;
    ResamplerFilter filter = ResamplerFilter::Mixing;
    std::vector<float> coefficients;
    ProduceFn produce = nullptr;
};

namespace {

// The kernel: each output is one dot product per channel of a coefficient row with a span of that channel's plane,
// in vectors of W floats. Every output value comes from the same operations in the same order, however the calls cut
// the stream and whichever of the loops below computes it: a vector of partial sums folded to four lanes (Fold), and
// those summed as (q0 + q2) + (q1 + q3) (SumOne, or SumFour for four outputs at once).
#pragma GCC diagnostic ignored "-Wpsabi" // the vectors are passed only between inlined functions
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));
template <int W> struct Lanes;
template <> struct Lanes<4> { typedef V4 Type; };
template <> struct Lanes<8> { typedef V8 Type; };
template <> struct Lanes<16> { typedef V16 Type; };

template <int W> [[gnu::always_inline]] inline typename Lanes<W>::Type Load(const float* p) {
    typename Lanes<W>::Type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int W> [[gnu::always_inline]] inline V4 Fold(const typename Lanes<W>::Type& a) {
    if constexpr (W == 16) {
        const V8 s = __builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15);
        return __builtin_shufflevector(s, s, 0, 1, 2, 3) + __builtin_shufflevector(s, s, 4, 5, 6, 7);
    } else if constexpr (W == 8) {
        return __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
    } else {
        return a;
    }
}

[[gnu::always_inline]] inline float SumOne(V4 q) {
    return (q[0] + q[2]) + (q[1] + q[3]);
}

// Lane i: SumOne(qi).
[[gnu::always_inline]] inline V4 SumFour(V4 q0, V4 q1, V4 q2, V4 q3) {
    const V4 t0 = __builtin_shufflevector(q0, q1, 0, 1, 4, 5) + __builtin_shufflevector(q0, q1, 2, 3, 6, 7);
    const V4 t1 = __builtin_shufflevector(q2, q3, 0, 1, 4, 5) + __builtin_shufflevector(q2, q3, 2, 3, 6, 7);
    return __builtin_shufflevector(t0, t1, 0, 2, 4, 6) + __builtin_shufflevector(t0, t1, 1, 3, 5, 7);
}

// T: the tap count when known to the compiler (the loop then unrolls), else 0.
template <int W, uint32_t T> [[gnu::always_inline]] inline V4 Dot(const float* h, const float* x, uint32_t taps) {
    if constexpr (T != 0) taps = T;
    typename Lanes<W>::Type a = {};
#pragma GCC unroll 16
    for (uint32_t k = 0; k < taps; k += W)
        a += Load<W>(h + k) * Load<W>(x + k);
    return Fold<W>(a);
}

// Two channels with one load of each coefficient; each sum as Dot's.
template <int W, uint32_t T>
[[gnu::always_inline]] inline void Dot2(const float* h, const float* x0, const float* x1, uint32_t taps, V4* q0,
                                        V4* q1) {
    if constexpr (T != 0) taps = T;
    typename Lanes<W>::Type a = {}, b = {};
#pragma GCC unroll 16
    for (uint32_t k = 0; k < taps; k += W) {
        const typename Lanes<W>::Type c = Load<W>(h + k);
        a += c * Load<W>(x0 + k);
        b += c * Load<W>(x1 + k);
    }
    *q0 = Fold<W>(a);
    *q1 = Fold<W>(b);
}

template <int W, uint32_t T>
[[gnu::always_inline]] inline uint64_t ProduceOf(const ProduceState& s, float* out, uint64_t room, int64_t limit,
                                                 int64_t* base, uint32_t* phase) {
    // Held in locals: the stores to `out` could otherwise alias them.
    const uint32_t taps = s.taps, up = s.up, downWhole = s.downWhole, downRest = s.downRest, channels = s.channels;
    const uint64_t stride = s.stride;
    const float* const coefficients = s.coefficients;
    // Frame b's window starts at plane offset b - offset; the latest start whose taps are all held is lastStart.
    const int64_t offset = s.historyStart + (taps / 2 - 1);
    const int64_t lastStart = s.historyEnd - s.historyStart - taps;
    auto fits = [offset, lastStart, limit](int64_t b) { return b < limit && b - offset <= lastStart; };
    auto advance = [up, downWhole, downRest](int64_t& b, uint32_t& p) {
        b += downWhole;
        p += downRest;
        if (p >= up) {
            p -= up;
            ++b;
        }
    };
    const float* const plane0 = s.history;
    int64_t b = *base;
    uint32_t p = *phase;
    uint64_t n = 0;
    if (channels == 2) {
        const float* plane1 = s.history + stride;
        // Two frames at a time: four sums stored as one vector.
        while (n + 2 <= room) {
            int64_t b1 = b;
            uint32_t p1 = p;
            advance(b1, p1);
            if (!fits(b1)) break; // the base never goes back, so frame b fits too
            V4 l0, r0, l1, r1;
            Dot2<W, T>(coefficients + static_cast<size_t>(p) * taps, plane0 + (b - offset), plane1 + (b - offset), taps,
                       &l0, &r0);
            Dot2<W, T>(coefficients + static_cast<size_t>(p1) * taps, plane0 + (b1 - offset), plane1 + (b1 - offset),
                       taps, &l1, &r1);
            const V4 v = SumFour(l0, r0, l1, r1);
            std::memcpy(out + 2 * n, &v, sizeof v);
            b = b1;
            p = p1;
            advance(b, p);
            n += 2;
        }
        for (; n < room && fits(b); ++n) {
            V4 l, r;
            Dot2<W, T>(coefficients + static_cast<size_t>(p) * taps, plane0 + (b - offset), plane1 + (b - offset), taps,
                       &l, &r);
            out[2 * n] = SumOne(l);
            out[2 * n + 1] = SumOne(r);
            advance(b, p);
        }
    } else if (channels == 1) {
        while (n + 4 <= room) {
            int64_t bs[4];
            uint32_t ps[4];
            bs[0] = b;
            ps[0] = p;
            for (int k = 1; k < 4; ++k) {
                bs[k] = bs[k - 1];
                ps[k] = ps[k - 1];
                advance(bs[k], ps[k]);
            }
            if (!fits(bs[3])) break;
            V4 q[4];
            for (int k = 0; k < 4; ++k)
                q[k] = Dot<W, T>(coefficients + static_cast<size_t>(ps[k]) * taps, plane0 + (bs[k] - offset), taps);
            const V4 v = SumFour(q[0], q[1], q[2], q[3]);
            std::memcpy(out + n, &v, sizeof v);
            b = bs[3];
            p = ps[3];
            advance(b, p);
            n += 4;
        }
        for (; n < room && fits(b); ++n) {
            out[n] = SumOne(Dot<W, T>(coefficients + static_cast<size_t>(p) * taps, plane0 + (b - offset), taps));
            advance(b, p);
        }
    } else {
        for (; n < room && fits(b); ++n) {
            const float* h = coefficients + static_cast<size_t>(p) * taps;
            for (uint32_t c = 0; c < channels; ++c)
                out[n * channels + c] = SumOne(Dot<W, T>(h, plane0 + c * stride + (b - offset), taps));
            advance(b, p);
        }
    }
    *base = b;
    *phase = p;
    return n;
}

// The usual tap counts (the decoding filter's when raising the rate, the mixing filter's) known to the compiler.
template <int W>
[[gnu::always_inline]] inline uint64_t ProduceWith(const ProduceState& s, float* out, uint64_t room, int64_t limit,
                                                   int64_t* base, uint32_t* phase) {
    switch (s.taps) {
    case 48:
        return ProduceOf<W, 48>(s, out, room, limit, base, phase);
    case 64:
        return ProduceOf<W, 64>(s, out, room, limit, base, phase);
    default:
        return ProduceOf<W, 0>(s, out, room, limit, base, phase);
    }
}

// Built for the widest vectors the processor has; chosen when a table is made.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ULVO_RESAMPLER_WIDE_KERNELS 1
__attribute__((target("arch=x86-64-v4"))) uint64_t Produce16(const ProduceState& s, float* out, uint64_t room,
                                                             int64_t limit, int64_t* base, uint32_t* phase) {
    return ProduceWith<16>(s, out, room, limit, base, phase);
}
__attribute__((target("arch=x86-64-v3"))) uint64_t Produce8(const ProduceState& s, float* out, uint64_t room,
                                                            int64_t limit, int64_t* base, uint32_t* phase) {
    return ProduceWith<8>(s, out, room, limit, base, phase);
}
#endif
uint64_t Produce4(const ProduceState& s, float* out, uint64_t room, int64_t limit, int64_t* base, uint32_t* phase) {
    return ProduceWith<4>(s, out, room, limit, base, phase);
}

ProduceFn WidestKernel() {
#ifdef ULVO_RESAMPLER_WIDE_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4")) return Produce16;
    if (__builtin_cpu_supports("x86-64-v3")) return Produce8;
#endif
    return Produce4;
}

std::shared_ptr<const PolyphaseTable> MakeTable(uint32_t up, uint32_t down, ResamplerFilter filter) {
    const FilterDesign& design = filter == ResamplerFilter::Decoding ? kDecodingDesign : kMixingDesign;
    auto t = std::make_shared<PolyphaseTable>();
    t->up = up;
    t->down = down;
    t->filter = filter;
    t->produce = WidestKernel();
    const double scale = std::min(1.0, static_cast<double>(up) / down); // the lower rate's share of the input rate
    uint32_t taps = static_cast<uint32_t>(std::ceil(design.baseTaps / scale));
    taps = (taps + design.tapStep - 1) / design.tapStep * design.tapStep;
    t->taps = taps;
    const double beta = 0.1102 * (design.stopbandDb - 8.7);
    const double transition = (design.stopbandDb - 7.95) / (14.36 * taps); // cycles per input frame
    const double nyquist = 0.5 * scale;                                    // the lower rate's, in the same unit
    const double cutoff = design.centred ? nyquist : nyquist - 0.5 * transition;
    const double half = taps / 2.0;
    const double i0Beta = BesselI0(beta);
    t->coefficients.assign(static_cast<size_t>(up) * taps, 0.0f);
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
        float* out = &t->coefficients[static_cast<size_t>(p) * taps];
        for (uint32_t j = 0; j < taps; ++j)
            out[j] = static_cast<float>(row[j] / sum);
    }
    return t;
}

// Tables live as long as a resampler uses them; one per ratio and filter. The list is never destroyed, so that a
// sound made or freed during exit still finds it.
std::shared_ptr<const PolyphaseTable> SharedTable(uint32_t up, uint32_t down, ResamplerFilter filter) {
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
        if (t->up == up && t->down == down && t->filter == filter) return t;
        ++it;
    }
    auto t = MakeTable(up, down, filter);
    tables.push_back(t);
    return t;
}

} // namespace

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

bool Resampler::init(uint32_t rateIn, uint32_t rateOut, uint32_t channels, ResamplerFilter filter) {
    table_.reset();
    if (rateIn == 0 || rateOut == 0 || channels == 0 || channels > MaxChannels) return false;
    const uint32_t g = std::gcd(rateIn, rateOut);
    const uint32_t up = rateOut / g, down = rateIn / g;
    if (up > kMaxPhases || down > kMaxReduction * up) return false;
    try {
        table_ = SharedTable(up, down, filter);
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
    for (uint32_t c = 0; c < channels_; ++c)
        std::fill_n(history_.begin() + static_cast<std::ptrdiff_t>(c * capacity_), lead, 0.0f);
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
    for (uint32_t c = 0; c < channels_; ++c) {
        float* plane = history_.data() + c * capacity_;
        std::memmove(plane, plane + drop, (held_ - drop) * sizeof(float));
    }
    held_ -= drop;
    historyStart_ += static_cast<int64_t>(drop);
}

uint64_t Resampler::produce(float* out, uint64_t room, int64_t limit) {
    ProduceState s;
    s.coefficients = table_->coefficients.data();
    s.history = history_.data();
    s.stride = capacity_;
    s.historyStart = historyStart_;
    s.historyEnd = historyStart_ + static_cast<int64_t>(held_);
    s.up = table_->up;
    s.downWhole = table_->down / table_->up;
    s.downRest = table_->down % table_->up;
    s.taps = table_->taps;
    s.channels = channels_;
    return table_->produce(s, out, room, limit, &base_, &phase_);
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
        // Into the planes, one channel each.
        const float* src = in + taken * channels_;
        float* plane0 = history_.data() + held_;
        if (channels_ == 1) {
            std::memcpy(plane0, src, n * sizeof(float));
        } else if (channels_ == 2) {
            float* plane1 = plane0 + capacity_;
            for (uint64_t i = 0; i < n; ++i) {
                plane0[i] = src[2 * i];
                plane1[i] = src[2 * i + 1];
            }
        } else {
            for (uint32_t c = 0; c < channels_; ++c) {
                float* plane = plane0 + c * capacity_;
                for (uint64_t i = 0; i < n; ++i)
                    plane[i] = src[i * channels_ + c];
            }
        }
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
        for (uint32_t c = 0; c < channels_; ++c)
            std::fill_n(history_.begin() + static_cast<std::ptrdiff_t>(c * capacity_ + held_), tail, 0.0f);
        held_ += tail;
        drained_ = true;
        *outFrames = written + produce(out + written * channels_, room - written, inputSeen_);
        return;
    }
    *outFrames = produce(out, *outFrames, inputSeen_);
}

} // namespace audio::core
