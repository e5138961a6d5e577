// ulvo-meter: measures a file through the program's decoder and its own meters and prints, one per line, the
// integrated loudness, the loudness range, the true peak and the A-, C- and Z-weighted equivalent levels over the whole
// file (dBFS).
//
//   ulvo-meter FILE

#include "audio/core/decoder.h"
#include "audio/effects/true_peak_limiter.h"
#include "audio/measure/loudness_meter.h"
#include "audio/measure/loudness_range.h"
#include "audio/measure/spl_meter.h"
#include "media/containers/decoder_backends.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    using namespace audio::core;
    if (argc != 2) {
        std::fprintf(stderr, "usage: ulvo-meter FILE\n");
        return 64;
    }
    audio::RegisterProgramDecoderBackends();
    DecoderConfig config = DecoderConfigWithRegisteredBackends(SampleFormat::F32, 0, 0);
    Decoder decoder;
    const Result r = decoder.initFile(argv[1], &config);
    if (r != Result::Success) {
        std::fprintf(stderr, "ulvo-meter: %s: %s\n", argv[1], ResultDescription(r));
        return 1;
    }
    SampleFormat format;
    uint32_t channels = 0, rate = 0;
    decoder.getDataFormat(&format, &channels, &rate);
    if (channels == 0 || rate == 0) {
        std::fprintf(stderr, "ulvo-meter: %s: no audio\n", argv[1]);
        return 1;
    }

    audio::LoudnessMeter loudness;
    loudness.prepare(rate, static_cast<int>(channels));
    audio::TruePeakMeter truePeak;
    truePeak.prepare(static_cast<int>(channels));
    // Whole-file equivalent levels through the meter's own weighting filters: energy mean over all samples, channels
    // power-averaged as the meter does.
    std::vector<std::array<audio::BiquadSection, 3>> aFilters(channels);
    std::vector<std::array<audio::BiquadSection, 2>> cFilters(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        audio::DesignAWeighting(aFilters[c].data(), rate);
        audio::DesignCWeighting(cFilters[c].data(), rate);
    }
    double sumZ = 0.0, sumA = 0.0, sumC = 0.0;
    uint64_t frames = 0;
    float peak = 0.0f;

    // Loudness blocks are 100 ms: feed them block by block so that a short-term value is taken after each.
    const uint64_t block = std::max<uint64_t>(1, static_cast<uint64_t>(std::lround(rate * 0.1)));
    std::vector<float> interleaved(block * channels);
    std::vector<std::vector<float>> planar(channels, std::vector<float>(block));
    std::vector<const float*> pointers(channels);
    for (uint32_t c = 0; c < channels; ++c)
        pointers[c] = planar[c].data();
    std::vector<float> shortTerm;
    int blocks = 0;
    for (;;) {
        uint64_t got = 0;
        const Result rr = decoder.readFrames(interleaved.data(), block, &got);
        for (uint64_t i = 0; i < got; ++i) {
            const float* frame = interleaved.data() + i * channels;
            peak = std::max(peak, truePeak.process(frame, static_cast<int>(channels)));
            double z = 0.0, a = 0.0, c2 = 0.0;
            for (uint32_t c = 0; c < channels; ++c) {
                const double x = frame[c];
                planar[c][i] = frame[c];
                double wa = x, wc = x;
                for (auto& s : aFilters[c])
                    wa = s.process(wa);
                for (auto& s : cFilters[c])
                    wc = s.process(wc);
                z += x * x;
                a += wa * wa;
                c2 += wc * wc;
            }
            sumZ += z / channels;
            sumA += a / channels;
            sumC += c2 / channels;
        }
        frames += got;
        if (got > 0) {
            loudness.process(pointers.data(), static_cast<int>(channels), static_cast<int>(got));
            if (got == block && ++blocks >= 30) shortTerm.push_back(loudness.shortTerm());
        }
        if (rr != Result::Success || got < block) break;
    }
    // Samples still inside the true-peak interpolator's window.
    std::vector<float> zeros(channels, 0.0f);
    for (int i = 0; i < audio::TruePeakMeter::kTaps; ++i)
        peak = std::max(peak, truePeak.process(zeros.data(), static_cast<int>(channels)));

    auto leq = [frames](double sum) { return frames > 0 ? audio::MeanSquareToDb(sum / frames) : -120.0f; };
    const float integrated = loudness.integrated();
    std::printf("integrated: %.1f LUFS\n", integrated <= audio::LoudnessMeter::kNoValue ? -70.0 : integrated);
    std::printf("range: %.1f LU\n", audio::LoudnessRange(shortTerm));
    std::printf("true peak: %.1f dBTP\n", peak > 0.0f ? 20.0 * std::log10(peak) : -120.0);
    std::printf("leq A: %.1f dB\n", leq(sumA));
    std::printf("leq C: %.1f dB\n", leq(sumC));
    std::printf("leq Z: %.1f dB\n", leq(sumZ));
    return 0;
}
