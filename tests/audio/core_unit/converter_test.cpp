#include "audio/core/data_converter.h"
#include "audio/core/decoder.h"
#include "audio/core/media_fixture.h"
#include "audio/core/resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <vector>

using namespace audio::core;

// Counts operator new calls made on a thread while it is being watched, to prove the real-time path allocates
// nothing of ours. Every plain and nothrow form of new and delete is replaced as one set over malloc() and free():
// a sanitizer brings its own forms, and a block from one of its forms released through one of ours (or the
// reverse) is reported as a mismatch.
namespace {
thread_local bool tWatchAllocations = false;
std::atomic<int> gWatchedAllocations{0};

void* CountedAllocation(std::size_t size) noexcept {
    if (tWatchAllocations) gWatchedAllocations.fetch_add(1);
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = CountedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocation(size);
}
// Kept out of line so that the compiler does not pair an inlined free() with the standard operator new at each
// call site and warn about a mismatch that is not there.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

struct RateCase {
    uint32_t in, out;
    double freq;
};

class ConverterRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ConverterRates, ResampledSineKeepsItsFrequencyAndIsClean) {
    const RateCase c = GetParam();
    DataConverterConfig cfg;
    cfg.channelsIn = cfg.channelsOut = 2;
    cfg.sampleRateIn = c.in;
    cfg.sampleRateOut = c.out;
    DataConverter conv;
    ASSERT_EQ(conv.init(cfg), Result::Success);
    EXPECT_TRUE(conv.resamples());
    const uint64_t inFrames = c.in; // one second
    std::vector<float> in(2 * inFrames);
    for (uint64_t i = 0; i < inFrames; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * kPi * c.freq * i / c.in));
    std::vector<float> out(2 * (c.out + 4096));
    uint64_t consumed = 0, produced = 0;
    // Real-time use: blocks of at most 512 output frames, no allocation inside process.
    tWatchAllocations = true;
    while (consumed < inFrames) {
        uint64_t nIn = inFrames - consumed, nOut = 512;
        ASSERT_EQ(conv.process(in.data() + 2 * consumed, &nIn, out.data() + 2 * produced, &nOut), Result::Success);
        ASSERT_TRUE(nIn > 0 || nOut > 0);
        consumed += nIn;
        produced += nOut;
    }
    for (;;) {
        uint64_t nIn = 1, nOut = 512;
        conv.process(nullptr, &nIn, out.data() + 2 * produced, &nOut);
        if (nOut == 0) break;
        produced += nOut;
    }
    tWatchAllocations = false;
    EXPECT_EQ(gWatchedAllocations.load(), 0);
    EXPECT_NEAR(static_cast<double>(produced), static_cast<double>(c.out), 2.0);
    EXPECT_NEAR(audiotest::ZeroCrossingFrequency(out.data(), produced, 2, 1, c.out), c.freq, 0.05);
    double sig = 0, err = 0;
    for (uint64_t i = 2000; i + 2000 < produced; ++i) {
        const double ideal = 0.5 * std::sin(2 * kPi * c.freq * i / c.out);
        sig += ideal * ideal;
        err += (out[2 * i] - ideal) * (out[2 * i] - ideal);
    }
    EXPECT_GT(10 * std::log10(sig / err), 110.0);
}

// The last case is a reduction beyond the polyphase filter's reach: soxr converts it.
INSTANTIATE_TEST_SUITE_P(Rates, ConverterRates,
                         ::testing::Values(RateCase{44100, 48000, 997}, RateCase{48000, 44100, 1000},
                                           RateCase{96000, 48000, 5000}, RateCase{22050, 48000, 440},
                                           RateCase{192000, 44100, 1000}));

// The polyphase resampler, with either filter and on one, two or three channels: a sine keeps its frequency, level
// and phase (output frame k stands for input time k * in / out), a drained stream has exactly ceil(N * out / in)
// frames, the channels stay apart, and the result does not depend on how the input is cut into calls.
class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

// Runs `in` (interleaved) through a resampler in calls of `step` input frames and `room` output frames, then drains
// it; allocations inside the resampler's calls are counted.
std::vector<float> Resample(Resampler& r, const std::vector<float>& in, uint32_t channels, uint64_t step,
                            uint64_t room) {
    const uint64_t frames = in.size() / channels;
    std::vector<float> out;
    std::vector<float> block(channels * room);
    uint64_t taken = 0;
    while (taken < frames) {
        uint64_t n = std::min(step, frames - taken), m = room;
        tWatchAllocations = true;
        r.process(in.data() + channels * taken, &n, block.data(), &m);
        tWatchAllocations = false;
        EXPECT_TRUE(n > 0 || m > 0);
        if (n == 0 && m == 0) break;
        taken += n;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(channels * m));
    }
    for (;;) {
        uint64_t m = room;
        tWatchAllocations = true;
        r.drain(block.data(), &m);
        tWatchAllocations = false;
        if (m == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(channels * m));
    }
    return out;
}

TEST_P(ResamplerRates, SineKeepsFrequencyLevelAndPhaseAndTheLengthIsExact) {
    const RateCase c = GetParam();
    struct FilterCase {
        ResamplerFilter filter;
        double minSnrDb;
    };
    for (const FilterCase f :
         {FilterCase{ResamplerFilter::Mixing, 70.0}, FilterCase{ResamplerFilter::Decoding, 110.0}}) {
        for (const uint32_t channels : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << (f.filter == ResamplerFilter::Mixing ? "mixing" : "decoding") << ", "
                                              << channels << " channels");
            Resampler r;
            ASSERT_TRUE(r.init(c.in, c.out, channels, f.filter));
            const uint64_t inFrames = c.in / 2 + 123; // half a second and a bit: the length is not a whole ratio
            // Channel 0 the sine, channel 1 its negation, channel 2 its half: exact relations every output keeps.
            std::vector<float> in(channels * inFrames);
            for (uint64_t i = 0; i < inFrames; ++i) {
                const float x = static_cast<float>(0.5 * std::sin(2 * kPi * c.freq * i / c.in));
                const float others[] = {-x, 0.5f * x};
                in[channels * i] = x;
                for (uint32_t ch = 1; ch < channels; ++ch)
                    in[channels * i + ch] = others[ch - 1];
            }
            // Real-time use: 256-frame blocks, no allocation.
            gWatchedAllocations = 0;
            const std::vector<float> out = Resample(r, in, channels, r.requiredInputFrameCount(256), 256);
            EXPECT_EQ(gWatchedAllocations.load(), 0);
            const uint64_t produced = out.size() / channels;
            EXPECT_EQ(produced, (inFrames * c.out + c.in - 1) / c.in);
            double sig = 0, err = 0;
            bool apart = true;
            for (uint64_t i = 0; i < produced; ++i) {
                const float x = out[channels * i];
                if (channels > 1) apart = apart && out[channels * i + 1] == -x;
                if (channels > 2) apart = apart && out[channels * i + 2] == 0.5f * x;
                if (i < 200 || i + 200 > produced) continue; // the edges meet the silence around the stream
                const double ideal = 0.5 * std::sin(2 * kPi * c.freq * i / c.out);
                sig += ideal * ideal;
                err += (x - ideal) * (x - ideal);
            }
            EXPECT_TRUE(apart);
            EXPECT_GT(10 * std::log10(sig / err), f.minSnrDb);
            // The same stream cut into other pieces gives the same samples.
            r.reset();
            EXPECT_EQ(Resample(r, in, channels, 7, 5), out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(RateCase{44100, 48000, 997}, RateCase{48000, 44100, 1000},
                                           RateCase{96000, 48000, 5000}, RateCase{22050, 48000, 440},
                                           RateCase{44100, 48000, 15000}, RateCase{8000, 48000, 3000}));

// Level of the part of `x` (mono, rate `rate`, edges skipped) at `freq`, against amplitude 0.5, in dB, after what lies
// at `removeFreq` (a stronger tone) is taken out: both are fitted by least squares (with a constant).
double ToneLevelDb(std::vector<double> x, double rate, double freq, double removeFreq) {
    auto fit = [&](double f, bool subtract) {
        const double w = 2 * kPi * f / rate;
        double m[3][4] = {};
        const size_t from = x.size() / 10, to = x.size() - x.size() / 10;
        for (size_t i = from; i < to; ++i) {
            const double v[3] = {std::cos(w * i), std::sin(w * i), 1.0};
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b)
                    m[a][b] += v[a] * v[b];
                m[a][3] += v[a] * x[i];
            }
        }
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 3; ++k)
                if (k != a) {
                    const double g = m[k][a] / m[a][a];
                    for (int b = 0; b < 4; ++b)
                        m[k][b] -= g * m[a][b];
                }
        const double cosPart = m[0][3] / m[0][0], sinPart = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
        if (subtract)
            for (size_t i = 0; i < x.size(); ++i)
                x[i] -= cosPart * std::cos(w * i) + sinPart * std::sin(w * i) + dc;
        return 20 * std::log10(std::hypot(cosPart, sinPart) / 0.5);
    };
    fit(removeFreq, true);
    return fit(freq, false);
}

// The decoding filter from 44.1 to 48 kHz: flat through the audible band, and a tone's images (at 44.1 kHz less the
// tone, folded about 24 kHz) at least 120 dB down where they would land in it; the mixing filter, cheaper, leaves
// them near 80 dB and cuts the top of the band.
TEST(Resampler, DecodingFilterKeepsTheBandFlatAndItsImagesOut) {
    struct Case {
        double freq, image;           // the tone, and where its image lands at 48 kHz
        double minGainDb, maxImageDb; // decoding filter
    } cases[] = {
        {1000, 4900, -0.001, -120},   {10000, 13900, -0.001, -120}, {15000, 18900, -0.001, -120},
        {18000, 21900, -0.001, -115}, {19000, 22900, -0.01, -60},   {20000, 23900, -0.25, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.freq << " Hz");
        std::vector<float> in(44100);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(0.5 * std::sin(2 * kPi * c.freq * i / 44100));
        double gain[2], image[2];
        for (const ResamplerFilter filter : {ResamplerFilter::Decoding, ResamplerFilter::Mixing}) {
            Resampler r;
            ASSERT_TRUE(r.init(44100, 48000, 1, filter));
            const std::vector<float> out = Resample(r, in, 1, 1024, 1024);
            const std::vector<double> x(out.begin(), out.end());
            const int k = filter == ResamplerFilter::Decoding ? 0 : 1;
            gain[k] = ToneLevelDb(x, 48000, c.freq, c.image);
            image[k] = ToneLevelDb(x, 48000, c.image, c.freq);
        }
        EXPECT_GT(gain[0], c.minGainDb);
        EXPECT_LT(gain[0], 0.001);
        EXPECT_LT(image[0], c.maxImageDb);
        if (c.freq <= 15000) {
            EXPECT_GT(image[1], -110.0); // the mixing filter's images: the check can see them
        }
    }
}

TEST(Resampler, FrequenciesAboveTheOutputsNyquistAreRemovedAndOddSetupsRefused) {
    // 23 kHz at 48 kHz would fold to 21.1 kHz at 44.1 kHz.
    Resampler r;
    ASSERT_TRUE(r.init(48000, 44100, 2));
    std::vector<float> in(2 * 48000);
    for (uint64_t i = 0; i < 48000; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * kPi * 23000.0 * i / 48000));
    const std::vector<float> out = Resample(r, in, 2, 256, 256);
    double energy = 0;
    for (size_t i = 2 * 200; i + 2 * 200 < out.size(); ++i)
        energy += out[i] * out[i];
    const double rms = std::sqrt(energy / static_cast<double>(out.size() - 800));
    EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), -70.0);

    Resampler refused;
    EXPECT_FALSE(refused.init(44100, 48000, 0));
    EXPECT_FALSE(refused.init(44100, 48000, MaxChannels + 1));
    EXPECT_FALSE(refused.init(44100, 44101, 2));  // a ratio of too many phases
    EXPECT_FALSE(refused.init(192000, 44100, 2)); // more than a 4:1 reduction
    EXPECT_FALSE(refused.init(0, 48000, 2));
    EXPECT_FALSE(refused.isInitialised());
}

TEST(Converter, ChannelMaps) {
    struct Case {
        uint32_t in, out;
        std::vector<float> frame, expected;
    };
    const float h = 0.70710678f;
    const Case cases[] = {
        {1, 2, {0.5f}, {0.5f, 0.5f}},
        {2, 1, {0.2f, 0.6f}, {0.4f}},
        // Fold-downs: each side's gains are scaled to sum to 1 (5.1: L, C, BL; 7.1: L, C, BL, SL).
        {6,
         2,
         {0.1f, 0.2f, 0.3f, 0.9f, 0.4f, 0.5f},
         {(0.1f + h * 0.3f + h * 0.4f) / (1 + 2 * h), (0.2f + h * 0.3f + h * 0.5f) / (1 + 2 * h)}},
        {6, 1, {0.1f, 0.2f, 0.3f, 0.9f, 0.4f, 0.5f}, {(0.3f + h * 1.5f) / (2 + 4 * h)}},
        {2, 6, {0.1f, 0.2f}, {0.1f, 0.2f, 0, 0, 0, 0}},
        {8,
         2,
         {0.1f, 0.2f, 0, 0, 0.3f, 0.4f, 0.5f, 0.6f},
         {(0.1f + h * 0.8f) / (1 + 3 * h), (0.2f + h * 1.0f) / (1 + 3 * h)}},
        {4, 6, {1, 2, 3, 4}, {1, 2, 3, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        DataConverterConfig cfg;
        cfg.channelsIn = c.in;
        cfg.channelsOut = c.out;
        cfg.sampleRateIn = cfg.sampleRateOut = 48000;
        DataConverter conv;
        ASSERT_EQ(conv.init(cfg), Result::Success);
        EXPECT_FALSE(conv.resamples());
        std::vector<float> in, out(c.out * 3, -1.0f);
        for (int k = 0; k < 3; ++k)
            in.insert(in.end(), c.frame.begin(), c.frame.end());
        uint64_t nIn = 3, nOut = 3;
        ASSERT_EQ(conv.process(in.data(), &nIn, out.data(), &nOut), Result::Success);
        EXPECT_EQ(nIn, 3u);
        EXPECT_EQ(nOut, 3u);
        for (uint32_t k = 0; k < c.out; ++k)
            EXPECT_NEAR(out[2 * c.out + k], c.expected[k], 1e-5) << c.in << "->" << c.out;
    }
}

// The same full-scale signal on every channel of a multichannel layout, folded to stereo or mono, comes out at full
// scale and never above it, for either polarity.
TEST(Converter, FoldDownKeepsFullScaleInputAtOrBelowFullScale) {
    for (const uint32_t channelsIn : {3u, 4u, 5u, 6u, 7u, 8u, 10u}) {
        for (const uint32_t channelsOut : {2u, 1u}) {
            for (const float level : {1.0f, -1.0f}) {
                const std::vector<float> in(channelsIn, level);
                std::vector<float> out(channelsOut, 0.0f);
                MixChannels(out.data(), channelsOut, in.data(), channelsIn, 1);
                for (const float x : out) {
                    EXPECT_LE(std::fabs(x), 1.0f) << channelsIn << "->" << channelsOut;
                    EXPECT_GE(std::fabs(x), 0.99f) << channelsIn << "->" << channelsOut;
                }
            }
        }
    }
}

// A long block folded at once (four frames at a time in vectors, the rest one by one) gives bit for bit what folding
// each frame by itself gives, for every layout that folds down and block lengths around the four-frame step.
TEST(Converter, FoldDownOfABlockMatchesFrameByFrame) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>(static_cast<int32_t>(seed) >> 8) / 8388608.0f;
    };
    for (uint32_t channelsIn = 3; channelsIn <= 8; ++channelsIn) {
        for (const uint64_t frames : {1u, 3u, 4u, 5u, 8u, 1003u}) {
            std::vector<float> in(frames * channelsIn);
            for (float& x : in)
                x = next();
            std::vector<float> block(frames * 2, -9.0f), single(frames * 2, -9.0f);
            MixChannels(block.data(), 2, in.data(), channelsIn, frames);
            for (uint64_t f = 0; f < frames; ++f)
                MixChannels(single.data() + 2 * f, 2, in.data() + f * channelsIn, channelsIn, 1);
            for (size_t i = 0; i < block.size(); ++i)
                ASSERT_EQ(block[i], single[i]) << channelsIn << " channels, " << frames << " frames, sample " << i;
        }
    }
}

// A full-scale 5.1 file (the same sine on all six channels) decoded to stereo peaks at or just below 1.0.
TEST(Converter, FullScaleSurroundFileFoldsToStereoWithoutOvers) {
    testsupport::TempDir dir("ulvo-folddown");
    struct FileCase {
        const char* name;
        const char* soxFormat;
    };
    for (const FileCase& f : {FileCase{"full51.wav", "-b 32 -e floating-point"}, FileCase{"full51.flac", "-b 24"}}) {
        const std::string path = (dir / f.name).string();
        ASSERT_TRUE(audiotest::RunQuiet(std::string("sox -n -r 48000 -c 6 ") + f.soxFormat + " " +
                                        audiotest::Quote(path) + " synth 0.5 sine 997"))
            << f.name;
        Decoder d;
        DecoderConfig cfg = DecoderConfigInit(SampleFormat::F32, 2, 0);
        ASSERT_EQ(d.initFile(path.c_str(), &cfg), Result::Success) << f.name;
        std::vector<float> buf(4096 * 2);
        float peak = 0.0f;
        uint64_t got = 0, total = 0;
        while (d.readFrames(buf.data(), 4096, &got) == Result::Success && got > 0) {
            for (uint64_t i = 0; i < got * 2; ++i)
                peak = std::max(peak, std::fabs(buf[i]));
            total += got;
        }
        EXPECT_EQ(total, 24000u) << f.name;
        EXPECT_LE(peak, 1.0f) << f.name;
        EXPECT_GE(peak, 0.99f) << f.name;
    }
}

TEST(Converter, IntegerFormatsRoundTripAndClip) {
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 1.5f, -1.5f, 0.123456f};
    struct Case {
        SampleFormat format;
        float step;
    } cases[] = {{SampleFormat::S16, 1.0f / 32768},
                 {SampleFormat::S24, 1.0f / 8388608},
                 {SampleFormat::S32, 1e-7f},
                 {SampleFormat::U8, 1.0f / 128}};
    for (const Case& c : cases) {
        std::vector<unsigned char> packed(samples.size() * BytesPerSample(c.format));
        std::vector<float> back(samples.size());
        ConvertSamples(packed.data(), c.format, samples.data(), SampleFormat::F32, samples.size());
        ConvertSamples(back.data(), SampleFormat::F32, packed.data(), c.format, samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            const float expected = std::fmax(-1.0f, std::fmin(1.0f, samples[i]));
            EXPECT_NEAR(back[i], expected, c.step * 1.01f) << SampleFormatName(c.format) << " " << samples[i];
        }
    }
    // Exact values at the integer extremes.
    int16_t s16[2];
    const float ends[2] = {1.0f, -1.0f};
    ConvertSamples(s16, SampleFormat::S16, ends, SampleFormat::F32, 2);
    EXPECT_EQ(s16[0], 32767);
    EXPECT_EQ(s16[1], -32768);
    // Through the converter: s16 stereo in, s24 mono out.
    DataConverterConfig cfg;
    cfg.formatIn = SampleFormat::S16;
    cfg.formatOut = SampleFormat::S24;
    cfg.channelsIn = 2;
    cfg.channelsOut = 1;
    cfg.sampleRateIn = cfg.sampleRateOut = 44100;
    DataConverter conv;
    ASSERT_EQ(conv.init(cfg), Result::Success);
    const int16_t in[4] = {16384, 16384, -8192, -8192};
    unsigned char out[6];
    uint64_t nIn = 2, nOut = 2;
    ASSERT_EQ(conv.process(in, &nIn, out, &nOut), Result::Success);
    const int32_t first = (out[0] | (out[1] << 8) | (out[2] << 16));
    EXPECT_EQ(first, 4194304); // 0.5 in 24 bits
}

TEST(Converter, RefusesBadConfigurations) {
    DataConverter conv;
    DataConverterConfig cfg;
    EXPECT_EQ(conv.init(cfg), Result::InvalidArgs);
    cfg.channelsIn = cfg.channelsOut = 2;
    cfg.sampleRateIn = 48000;
    EXPECT_EQ(conv.init(cfg), Result::InvalidArgs);
    cfg.sampleRateOut = 48000;
    cfg.formatIn = SampleFormat::Unknown;
    EXPECT_EQ(conv.init(cfg), Result::InvalidArgs);
    cfg.formatIn = SampleFormat::F32;
    cfg.channelsOut = MaxChannels + 1;
    EXPECT_EQ(conv.init(cfg), Result::InvalidArgs);
    uint64_t a = 1, b = 1;
    float x = 0;
    EXPECT_EQ(conv.process(&x, &a, &x, &b), Result::InvalidOperation);
    EXPECT_EQ(a, 0u);
}

} // namespace
