#include "audio/core/data_converter.h"

#include "audio/core/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <soxr.h>
#include <vector>

namespace audio::core {

namespace {

constexpr uint64_t kChunkFrames = 1024; // frames converted per inner step; sizes the scratch buffers

// Integer samples scale by 2^(bits-1) both ways, so every integer value survives a round trip through f32; +1.0
// clips to the largest positive value.
inline float Clip(float x) {
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

inline float LoadSample(const unsigned char* p, SampleFormat f) {
    switch (f) {
    case SampleFormat::U8:
        return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case SampleFormat::S16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v * (1.0f / 32768.0f);
    }
    case SampleFormat::S24: {
        const int32_t v = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
        return static_cast<float>((v >> 8) * (1.0 / 8388608.0));
    }
    case SampleFormat::S32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v * (1.0 / 2147483648.0));
    }
    case SampleFormat::F32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case SampleFormat::Unknown:
        break;
    }
    return 0.0f;
}

inline void StoreSample(unsigned char* p, SampleFormat f, float x) {
    switch (f) {
    case SampleFormat::U8: {
        const long v = std::lrint(Clip(x) * 128.0f) + 128;
        p[0] = static_cast<unsigned char>(std::clamp<long>(v, 0, 255));
        return;
    }
    case SampleFormat::S16: {
        const int16_t v = static_cast<int16_t>(std::clamp<long>(std::lrint(Clip(x) * 32768.0f), -32768, 32767));
        std::memcpy(p, &v, 2);
        return;
    }
    case SampleFormat::S24: {
        const long v = std::clamp<long>(std::lrint(static_cast<double>(Clip(x)) * 8388608.0), -8388608, 8388607);
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<unsigned char>(u);
        p[1] = static_cast<unsigned char>(u >> 8);
        p[2] = static_cast<unsigned char>(u >> 16);
        return;
    }
    case SampleFormat::S32: {
        const double d = static_cast<double>(Clip(x)) * 2147483648.0;
        const int32_t v = static_cast<int32_t>(std::clamp(std::llrint(d), -2147483648LL, 2147483647LL));
        std::memcpy(p, &v, 4);
        return;
    }
    case SampleFormat::F32:
        std::memcpy(p, &x, 4);
        return;
    case SampleFormat::Unknown:
        return;
    }
}

} // namespace

void ConvertSamples(void* out, SampleFormat outFormat, const void* in, SampleFormat inFormat, size_t sampleCount) {
    if (out == nullptr || in == nullptr || sampleCount == 0) return;
    const uint32_t ib = BytesPerSample(inFormat), ob = BytesPerSample(outFormat);
    if (ib == 0 || ob == 0) return;
    if (inFormat == outFormat) {
        std::memmove(out, in, sampleCount * ib);
        return;
    }
    auto* o = static_cast<unsigned char*>(out);
    const auto* i = static_cast<const unsigned char*>(in);
    if (inFormat == SampleFormat::F32) {
        const float* f = static_cast<const float*>(in);
        for (size_t n = 0; n < sampleCount; ++n)
            StoreSample(o + n * ob, outFormat, f[n]);
        return;
    }
    for (size_t n = 0; n < sampleCount; ++n)
        StoreSample(o + n * ob, outFormat, LoadSample(i + n * ib, inFormat));
}

namespace {

// The fold-down of multichannel layouts (standard WAVE channel order) to a stereo pair, the one place that names it.
// Raw gains: fronts at 0 dB, centre and surrounds at -3 dB, a back centre at -3 dB split over both sides, LFE
// dropped. Each side is then scaled so that its gains sum to just under 1: the same full-scale signal on every
// channel comes out at full scale, never above (the raw 5.1 map would reach +7.7 dB).
struct FoldDownGains {
    float left[8];
    float right[8];
};

constexpr uint32_t kFoldDownMaxChannels = 8; // channels beyond the eighth are not folded in
constexpr float kMinus3dB = 0.70710678f;

constexpr FoldDownGains Normalised(FoldDownGains g) {
    double left = 0.0, right = 0.0;
    for (uint32_t c = 0; c < kFoldDownMaxChannels; ++c) {
        left += g.left[c] < 0.0f ? -g.left[c] : g.left[c];
        right += g.right[c] < 0.0f ? -g.right[c] : g.right[c];
    }
    // A hair under 1, so that rounding of the float sums cannot lift full scale above 1.0.
    constexpr double kHeadroom = 1.0 - 1e-6;
    for (uint32_t c = 0; c < kFoldDownMaxChannels; ++c) {
        if (left > 0.0) g.left[c] = static_cast<float>(g.left[c] * kHeadroom / left);
        if (right > 0.0) g.right[c] = static_cast<float>(g.right[c] * kHeadroom / right);
    }
    return g;
}

// Index: input channel count - 3.
constexpr FoldDownGains kFoldDownToStereo[] = {
    // 3: L R C
    Normalised({{1, 0, kMinus3dB}, {0, 1, kMinus3dB}}),
    // 4: L R BL BR (quad)
    Normalised({{1, 0, kMinus3dB, 0}, {0, 1, 0, kMinus3dB}}),
    // 5: L R C SL SR
    Normalised({{1, 0, kMinus3dB, kMinus3dB, 0}, {0, 1, kMinus3dB, 0, kMinus3dB}}),
    // 6: L R C LFE BL BR (5.1)
    Normalised({{1, 0, kMinus3dB, 0, kMinus3dB, 0}, {0, 1, kMinus3dB, 0, 0, kMinus3dB}}),
    // 7: L R C LFE BC SL SR (6.1)
    Normalised(
        {{1, 0, kMinus3dB, 0, 0.5f * kMinus3dB, kMinus3dB, 0}, {0, 1, kMinus3dB, 0, 0.5f * kMinus3dB, 0, kMinus3dB}}),
    // 8: L R C LFE BL BR SL SR (7.1)
    Normalised({{1, 0, kMinus3dB, 0, kMinus3dB, 0, kMinus3dB, 0}, {0, 1, kMinus3dB, 0, 0, kMinus3dB, 0, kMinus3dB}}),
};

#if defined(__clang__)
#define ULVO_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
typedef int V4i __attribute__((vector_size(16)));
#define ULVO_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, V4i{i0, i1, i2, i3})
#endif

// The fold-down of Channels (3..8) to a stereo pair with the count known to the compiler, so that each frame's sums
// unroll: the same products summed in the same order as in MixChannels' general loop, so the same results.
template <uint32_t Channels>
void FoldDownToStereo(float* __restrict out, const float* __restrict in, const FoldDownGains& gains,
                      uint64_t frameCount) {
    // Four frames at a time, one in each lane of a vector: every lane does the same operations in the same order as
    // one frame of the loop below.
    typedef float V4 __attribute__((vector_size(16)));
    uint64_t f = 0;
    if constexpr (Channels == 6) {
        // 5.1, the usual case: the four frames' 24 samples are loaded whole and regrouped by channel with shuffles.
        for (; f + 4 <= frameCount; f += 4) {
            V4 v[6];
            std::memcpy(v, in + f * 6, sizeof v);
            V4 x[6];
            // Channels 0 and 1, 2 and 3, 4 and 5: each pair of frames first, then one channel in each vector.
            const V4 a01 = ULVO_SHUFFLE(v[0], v[1], 0, 1, 6, 7), b01 = ULVO_SHUFFLE(v[3], v[4], 0, 1, 6, 7);
            const V4 a23 = ULVO_SHUFFLE(v[0], v[2], 2, 3, 4, 5), b23 = ULVO_SHUFFLE(v[3], v[5], 2, 3, 4, 5);
            const V4 a45 = ULVO_SHUFFLE(v[1], v[2], 0, 1, 6, 7), b45 = ULVO_SHUFFLE(v[4], v[5], 0, 1, 6, 7);
            x[0] = ULVO_SHUFFLE(a01, b01, 0, 2, 4, 6);
            x[1] = ULVO_SHUFFLE(a01, b01, 1, 3, 5, 7);
            x[2] = ULVO_SHUFFLE(a23, b23, 0, 2, 4, 6);
            x[3] = ULVO_SHUFFLE(a23, b23, 1, 3, 5, 7);
            x[4] = ULVO_SHUFFLE(a45, b45, 0, 2, 4, 6);
            x[5] = ULVO_SHUFFLE(a45, b45, 1, 3, 5, 7);
            V4 l = {0.0f, 0.0f, 0.0f, 0.0f}, r = {0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
            for (uint32_t c = 0; c < 6; ++c) {
                l += gains.left[c] * x[c];
                r += gains.right[c] * x[c];
            }
            const V4 lo = ULVO_SHUFFLE(l, r, 0, 4, 1, 5), hi = ULVO_SHUFFLE(l, r, 2, 6, 3, 7);
            std::memcpy(out + 2 * f, &lo, sizeof lo);
            std::memcpy(out + 2 * f + 4, &hi, sizeof hi);
        }
    }
    for (; f + 4 <= frameCount; f += 4) {
        const float* s = in + f * Channels;
        V4 l = {0.0f, 0.0f, 0.0f, 0.0f}, r = {0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
        for (uint32_t c = 0; c < Channels; ++c) {
            const V4 x = {s[c], s[Channels + c], s[2 * Channels + c], s[3 * Channels + c]};
            l += gains.left[c] * x;
            r += gains.right[c] * x;
        }
        float* d = out + 2 * f;
        d[0] = l[0];
        d[1] = r[0];
        d[2] = l[1];
        d[3] = r[1];
        d[4] = l[2];
        d[5] = r[2];
        d[6] = l[3];
        d[7] = r[3];
    }
    for (; f < frameCount; ++f) {
        const float* s = in + f * Channels;
        float l = 0.0f, r = 0.0f;
        for (uint32_t c = 0; c < Channels; ++c) {
            l += gains.left[c] * s[c];
            r += gains.right[c] * s[c];
        }
        out[2 * f] = l;
        out[2 * f + 1] = r;
    }
}

} // namespace

void MixChannels(float* out, uint32_t channelsOut, const float* in, uint32_t channelsIn, uint64_t frameCount) {
    if (out == nullptr || in == nullptr || channelsOut == 0 || channelsIn == 0) return;
    if (channelsIn == channelsOut) {
        std::memmove(out, in, frameCount * channelsIn * sizeof(float));
        return;
    }
    const uint32_t folded = std::min(channelsIn, kFoldDownMaxChannels);
    const FoldDownGains* gains = folded >= 3 ? &kFoldDownToStereo[folded - 3] : nullptr;
    if (channelsOut == 2 && gains != nullptr && channelsIn == folded && out != in) {
        switch (channelsIn) {
        case 3:
            return FoldDownToStereo<3>(out, in, *gains, frameCount);
        case 4:
            return FoldDownToStereo<4>(out, in, *gains, frameCount);
        case 5:
            return FoldDownToStereo<5>(out, in, *gains, frameCount);
        case 6:
            return FoldDownToStereo<6>(out, in, *gains, frameCount);
        case 7:
            return FoldDownToStereo<7>(out, in, *gains, frameCount);
        default:
            return FoldDownToStereo<8>(out, in, *gains, frameCount);
        }
    }
    for (uint64_t f = 0; f < frameCount; ++f) {
        const float* s = in + f * channelsIn;
        float* d = out + f * channelsOut;
        if (channelsIn == 1) {
            // Mono feeds left and right at full level (centre only for a 1-channel or 3+-channel layout without L/R).
            for (uint32_t c = 0; c < channelsOut; ++c)
                d[c] = (c < 2) ? s[0] : 0.0f;
            continue;
        }
        if (channelsOut > 2 && channelsIn > 2) {
            // Between two multichannel layouts: copy what both have, silence the rest.
            for (uint32_t c = 0; c < channelsOut; ++c)
                d[c] = c < channelsIn ? s[c] : 0.0f;
            continue;
        }
        float l = s[0], r = s[1];
        if (gains != nullptr) {
            l = r = 0.0f;
            for (uint32_t c = 0; c < folded; ++c) {
                l += gains->left[c] * s[c];
                r += gains->right[c] * s[c];
            }
        }
        if (channelsOut == 1) {
            d[0] = 0.5f * (l + r);
        } else {
            d[0] = l;
            d[1] = r;
            for (uint32_t c = 2; c < channelsOut; ++c)
                d[c] = 0.0f;
        }
    }
}

struct DataConverterState {
    DataConverterConfig config;
    // The rate converter: the polyphase resampler for High quality where it serves the ratio, else soxr.
    Resampler resampler;
    soxr_t soxr = nullptr;
    std::vector<float> mixed;     // kChunkFrames * channelsOut
    std::vector<float> floatsIn;  // kChunkFrames * channelsIn
    std::vector<float> resampled; // output scratch when the output format is not f32
    uint64_t resampledFrames = 0;
    double ratio = 1.0; // out / in
    bool flushed = false;
};

DataConverter::~DataConverter() {
    uninit();
}

Result DataConverter::init(const DataConverterConfig& config) {
    uninit();
    if (config.channelsIn == 0 || config.channelsOut == 0 || config.channelsIn > MaxChannels ||
        config.channelsOut > MaxChannels || config.sampleRateIn == 0 || config.sampleRateOut == 0 ||
        BytesPerSample(config.formatIn) == 0 || BytesPerSample(config.formatOut) == 0)
        return Result::InvalidArgs;
    auto* s = new (std::nothrow) DataConverterState();
    if (s == nullptr) return Result::OutOfMemory;
    s->config = config;
    s->ratio = static_cast<double>(config.sampleRateOut) / config.sampleRateIn;
    try {
        s->mixed.assign(kChunkFrames * config.channelsOut, 0.0f);
        s->floatsIn.assign(kChunkFrames * config.channelsIn, 0.0f);
        s->resampledFrames = static_cast<uint64_t>(std::ceil(kChunkFrames * s->ratio)) + 16;
        s->resampled.assign(s->resampledFrames * config.channelsOut, 0.0f);
    } catch (const std::bad_alloc&) {
        delete s;
        return Result::OutOfMemory;
    }
    // High quality: the polyphase filter where it serves the ratio and channels (images that would fold into the
    // audible band at least 120 dB down, flat to 0.86 of the lower rate's Nyquist frequency, for about a third of the
    // processor time of soxr's high recipe), soxr for the rest.
    if (config.sampleRateIn != config.sampleRateOut && config.quality == ResampleQuality::High)
        s->resampler.init(config.sampleRateIn, config.sampleRateOut, config.channelsOut, ResamplerFilter::Decoding);
    if (config.sampleRateIn != config.sampleRateOut && !s->resampler.isInitialised()) {
        unsigned long recipe = SOXR_HQ;
        switch (config.quality) {
        case ResampleQuality::Quick:
            recipe = SOXR_QQ;
            break;
        case ResampleQuality::Medium:
            recipe = SOXR_MQ;
            break;
        case ResampleQuality::High:
            recipe = SOXR_HQ;
            break;
        case ResampleQuality::VeryHigh:
            recipe = SOXR_VHQ;
            break;
        }
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_error_t err = nullptr;
        s->soxr = soxr_create(config.sampleRateIn, config.sampleRateOut, config.channelsOut, &err, &io, &q, &rt);
        if (s->soxr == nullptr || err != nullptr) {
            if (s->soxr != nullptr) soxr_delete(s->soxr);
            delete s;
            return Result::Error;
        }
        // Prime soxr's internal buffers now so that the first real-time call does not allocate them.
        size_t idone = 0, odone = 0;
        soxr_process(s->soxr, s->mixed.data(), kChunkFrames, &idone, s->resampled.data(), s->resampledFrames, &odone);
        soxr_clear(s->soxr);
    }
    state_ = s;
    return Result::Success;
}

void DataConverter::uninit() {
    if (state_ == nullptr) return;
    if (state_->soxr != nullptr) soxr_delete(state_->soxr);
    delete state_;
    state_ = nullptr;
}

Result DataConverter::reset() {
    if (state_ == nullptr) return Result::InvalidOperation;
    if (state_->soxr != nullptr) soxr_clear(state_->soxr);
    state_->resampler.reset();
    state_->flushed = false;
    return Result::Success;
}

bool DataConverter::resamples() const {
    return state_ != nullptr && (state_->soxr != nullptr || state_->resampler.isInitialised());
}

const DataConverterConfig& DataConverter::config() const {
    static const DataConverterConfig kEmpty{};
    return state_ != nullptr ? state_->config : kEmpty;
}

uint64_t DataConverter::requiredInputFrameCount(uint64_t outputFrameCount) const {
    if (state_ == nullptr) return 0;
    return static_cast<uint64_t>(std::ceil(static_cast<double>(outputFrameCount) / state_->ratio));
}

uint64_t DataConverter::expectedOutputFrameCount(uint64_t inputFrameCount) const {
    if (state_ == nullptr) return 0;
    return static_cast<uint64_t>(std::floor(static_cast<double>(inputFrameCount) * state_->ratio));
}

Result DataConverter::process(const void* framesIn, uint64_t* frameCountIn, void* framesOut, uint64_t* frameCountOut) {
    if (frameCountIn == nullptr || frameCountOut == nullptr) return Result::InvalidArgs;
    DataConverterState* s = state_;
    if (s == nullptr) {
        *frameCountIn = *frameCountOut = 0;
        return Result::InvalidOperation;
    }
    const DataConverterConfig& c = s->config;
    const uint32_t inFrameBytes = BytesPerFrame(c.formatIn, c.channelsIn);
    const uint32_t outFrameBytes = BytesPerFrame(c.formatOut, c.channelsOut);
    const uint64_t inTotal = *frameCountIn, outTotal = *frameCountOut;
    uint64_t inDone = 0, outDone = 0;
    auto* out = static_cast<unsigned char*>(framesOut);
    const auto* in = static_cast<const unsigned char*>(framesIn);

    // Input and output in separate memory: the input may be read where it lies.
    const bool inputApart = framesIn == nullptr || framesOut == nullptr || in + inTotal * inFrameBytes <= out ||
                            out + outTotal * outFrameBytes <= in;
    // Brings n input frames into s->mixed as f32 at the output channel count; returns where they are (the input
    // itself when it is f32 in the output's channels already).
    auto prepare = [&](const unsigned char* src, uint64_t n) -> const float* {
        const float* f;
        if (c.formatIn == SampleFormat::F32) {
            f = reinterpret_cast<const float*>(src);
            if (c.channelsIn == c.channelsOut && inputApart) return f;
        } else {
            ConvertSamples(s->floatsIn.data(), SampleFormat::F32, src, c.formatIn, n * c.channelsIn);
            f = s->floatsIn.data();
        }
        MixChannels(s->mixed.data(), c.channelsOut, f, c.channelsIn, n);
        return s->mixed.data();
    };

    const bool resampling = s->soxr != nullptr || s->resampler.isInitialised();
    if (!resampling) {
        const uint64_t total = framesIn == nullptr ? 0 : std::min(inTotal, outTotal);
        if (c.formatIn == SampleFormat::F32 && c.formatOut == SampleFormat::F32 && total > 0 && inputApart) {
            // Float to float at the same rate: the channels are mixed straight into the output (the scratch buffer
            // is only needed when the output is the input's own memory).
            MixChannels(reinterpret_cast<float*>(out), c.channelsOut, reinterpret_cast<const float*>(in), c.channelsIn,
                        total);
            *frameCountIn = *frameCountOut = total;
            return Result::Success;
        }
        while (inDone < total) {
            const uint64_t n = std::min(kChunkFrames, total - inDone);
            const float* prepared = prepare(in + inDone * inFrameBytes, n);
            ConvertSamples(out + outDone * outFrameBytes, c.formatOut, prepared, SampleFormat::F32, n * c.channelsOut);
            inDone += n;
            outDone += n;
        }
        *frameCountIn = inDone;
        *frameCountOut = outDone;
        return Result::Success;
    }

    const bool directOut = c.formatOut == SampleFormat::F32;
    while (outDone < outTotal) {
        const uint64_t outRoom = std::min(outTotal - outDone, s->resampledFrames);
        float* dst = directOut ? reinterpret_cast<float*>(out + outDone * outFrameBytes) : s->resampled.data();
        size_t idone = 0, odone = 0;
        if (framesIn == nullptr) {
            // End of input: drain what the rate converter still holds.
            if (!s->flushed) {
                if (s->soxr != nullptr) {
                    soxr_process(s->soxr, nullptr, 0, nullptr, dst, outRoom, &odone);
                } else {
                    uint64_t n = outRoom;
                    s->resampler.drain(dst, &n);
                    odone = n;
                }
                if (odone == 0) s->flushed = true;
            }
        } else {
            // Feed no more input than the output room can take, so soxr's buffers stay at their primed size.
            uint64_t want = std::min<uint64_t>(kChunkFrames, inTotal - inDone);
            want = std::min<uint64_t>(want, static_cast<uint64_t>(std::ceil(outRoom / s->ratio)) + 1);
            if (want == 0) break; // a null input would tell soxr the stream ended
            const float* prepared = prepare(in + inDone * inFrameBytes, want);
            if (s->soxr != nullptr) {
                soxr_process(s->soxr, prepared, want, &idone, dst, outRoom, &odone);
            } else {
                uint64_t taken = want, written = outRoom;
                s->resampler.process(prepared, &taken, dst, &written);
                idone = taken;
                odone = written;
            }
            inDone += idone;
            if (idone == 0 && odone == 0) break;
        }
        if (!directOut && odone > 0)
            ConvertSamples(out + outDone * outFrameBytes, c.formatOut, s->resampled.data(), SampleFormat::F32,
                           odone * c.channelsOut);
        outDone += odone;
        if (framesIn == nullptr && odone == 0) break;
        if (framesIn != nullptr && inDone >= inTotal && odone == 0) break;
    }
    *frameCountIn = inDone;
    *frameCountOut = outDone;
    return Result::Success;
}

} // namespace audio::core
