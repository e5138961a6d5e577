/*
 * Turns an audio file into four series of peaks for drawing: the whole signal and three frequency
 * bands. Samples are decoded in chunks, mixed to mono if needed and passed block by block through
 * two one-pole low-pass filters, which append one peak per block to the raw series. Once the file
 * ends, the raw series are reduced to the requested number of points. Blocks must arrive in file
 * order, because the filter state runs on from one to the next.
 */
#include "audio/engine/waveform_envelope.h"

#include "audio/engine/analysis_reader.h"

#include <algorithm>
#include <cmath>

namespace audio {

// Each coefficient is the share of a new sample that enters its low-pass: 200 Hz at 48000 Hz gives
// 1 - exp(-0.02618), about 0.0258.
BandPeakAccumulator::BandPeakAccumulator(float lowSplitHz, float highSplitHz, float sampleRate) {
    const float twoPi = 6.28318530717958647692f;
    cLow_ = 1.0f - std::exp(-twoPi * lowSplitHz / sampleRate);
    cHigh_ = 1.0f - std::exp(-twoPi * highSplitHz / sampleRate);
}

void BandPeakAccumulator::AccumulateBandPeaks(const float* samples, size_t count) {
    if (count == 0) return;
    float p = 0.0f, l = 0.0f, m = 0.0f, h = 0.0f;
    float lp1 = lp1_, lp2 = lp2_;
    const float cLow = cLow_, cHigh = cHigh_;
    const float keepLow = 1.0f - cLow, keepHigh = 1.0f - cHigh;
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // lp += (x - lp) * c, arranged so that only one multiply and one add depend on the previous sample.
        lp1 = lp1 * keepLow + x * cLow;
        lp2 = lp2 * keepHigh + x * cHigh;
        p = std::max(p, std::fabs(x));
        l = std::max(l, std::fabs(lp1));
        // The bands are differences of the two low-passes, so lp1, lp2 - lp1 and x - lp2 add up to
        // x again.
        m = std::max(m, std::fabs(lp2 - lp1));
        h = std::max(h, std::fabs(x - lp2));
    }
    lp1_ = lp1;
    lp2_ = lp2;
    peak.push_back(p);
    // A band can swing past the block's own peak, because the filters still remember earlier
    // samples. With lp2 at 0.9, cHigh 0.25 and x = -0.8, lp2 becomes 0.475 and the high band
    // 1.275; the clamp brings it back to the peak.
    low.push_back(std::min(l, p));
    mid.push_back(std::min(m, p));
    high.push_back(std::min(h, p));
}

WaveformEnvelope CondenseBandPeaks(const BandPeakAccumulator& raw, int points) {
    WaveformEnvelope env;
    const size_t n = raw.peak.size();
    if (points < 1 || n == 0) return env;
    const size_t P = static_cast<size_t>(points);
    env.peak.assign(P, 0.0f);
    env.low.assign(P, 0.0f);
    env.mid.assign(P, 0.0f);
    env.high.assign(P, 0.0f);
    for (size_t i = 0; i < P; ++i) {
        size_t start = static_cast<size_t>(static_cast<double>(i) * static_cast<double>(n) / static_cast<double>(P));
        size_t end = static_cast<size_t>(static_cast<double>(i + 1) * static_cast<double>(n) / static_cast<double>(P));
        // With fewer blocks than points a slice can come out empty. For n = 3 and P = 5, point 0
        // spans 0 to 0 and is widened to block 0, which point 1 then shows again.
        if (end <= start) end = start + 1;
        end = std::min(end, n);
        float p = 0.0f, l = 0.0f, m = 0.0f, h = 0.0f;
        for (size_t k = start; k < end; ++k) {
            p = std::max(p, raw.peak[k]);
            l = std::max(l, raw.low[k]);
            m = std::max(m, raw.mid[k]);
            h = std::max(h, raw.high[k]);
        }
        env.peak[i] = p;
        env.low[i] = l;
        env.mid[i] = m;
        env.high[i] = h;
    }
    env.pointCount = P;
    return env;
}

WaveformEnvelope ComputeWaveformEnvelope(const std::string& path, int points, float lowSplitHz, float highSplitHz,
                                         const std::atomic<bool>* cancel) {
    if (points < 1 || (cancel && cancel->load())) return {};
    AnalysisReader reader;
    if (!reader.open(path, 1)) return {};
    BandPeakAccumulator raw(lowSplitHz, highSplitHz, static_cast<float>(reader.sampleRate()));
    // The decoder mixes to mono with its own channel weights; Opus frames come with their channels and are mixed
    // here as the mean of them.
    const uint32_t readChannels = reader.channels();
    // Read in chunks of whole blocks (fewer calls into the decoder); each 512-frame slice is one block, and a short
    // chunk ends the file with its last, possibly partial, block.
    constexpr uint64_t kChunkFrames = 16 * kWaveformBlockFrames;
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * readChannels);
    std::vector<float> mono(readChannels == 1 ? 0 : kChunkFrames);
    bool cancelled = false;
    for (bool more = true; more && !cancelled;) {
        bool ok = true;
        const uint64_t got = reader.read(chunk.data(), kChunkFrames, ok);
        // A short or failed read ends the loop, but the frames it did deliver are still measured
        // below.
        more = got == kChunkFrames && ok;
        const float* samples = chunk.data();
        if (readChannels > 1) {
            const float scale = 1.0f / static_cast<float>(readChannels);
            for (uint64_t f = 0; f < got; ++f) {
                float sum = 0.0f;
                for (uint32_t c = 0; c < readChannels; ++c)
                    sum += chunk[f * readChannels + c];
                mono[f] = sum * scale;
            }
            samples = mono.data();
        }
        for (uint64_t at = 0; at < got; at += kWaveformBlockFrames) {
            raw.AccumulateBandPeaks(samples + at,
                                    static_cast<size_t>(std::min<uint64_t>(kWaveformBlockFrames, got - at)));
            // Cancelling is ignored once the last block of a short chunk is done, since only the
            // condensing is left.
            const bool lastBlock = at + kWaveformBlockFrames >= got && !more;
            if (!lastBlock && cancel && cancel->load()) {
                cancelled = true;
                break;
            }
        }
    }
    reader.close();
    if (cancelled) return {};
    return CondenseBandPeaks(raw, points);
}

} // namespace audio
