#pragma once

// Helpers of the container-reader tests: reading a data source to its end,
// ffmpeg's decoding of the same file as reference, and comparing the two.

#include "audio/core/data_source.h"
#include "audio/decode/media_gen.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace testmedia {

// Every frame a data source delivers, read in odd-sized pieces.
inline std::vector<float> ReadAllFrames(audio::core::DataSource* source, uint32_t channels, size_t limitFrames = 0) {
    std::vector<float> all;
    std::vector<float> piece(1013 * channels);
    for (;;) {
        uint64_t got = 0;
        const audio::core::Result r = audio::core::DataSourceRead(source, piece.data(), 1013, &got);
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got * channels));
        if (r != audio::core::Result::Success || got == 0) break;
        if (limitFrames && all.size() >= limitFrames * channels) break;
    }
    return all;
}

// ffmpeg's decoding of the first audio stream (or the given map) as interleaved float.
inline std::vector<float> FfmpegDecode(const std::string& file, const std::string& tempRaw,
                                       const std::string& map = "0:a:0") {
    if (!Ffmpeg("-i \"" + file + "\" -map " + map + " -f f32le -c:a pcm_f32le \"" + tempRaw + "\"")) return {};
    const std::string bytes = testsupport::ReadFile(tempRaw);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

struct Comparison {
    int lag = 0;              // frames: ours[i + lag] matches reference[i]
    double relativeRms = 1e9; // rms(difference) / rms(reference) over the overlap
    size_t overlapFrames = 0;
};

// Compares two interleaved signals past the decoders' first frames (the
// first 6000 reference frames are left out), trying
// lags from -maxLag to maxLag frames, and keeps the best.
inline Comparison CompareSignals(const std::vector<float>& ours, const std::vector<float>& reference, int channels,
                                 int maxLag) {
    Comparison best;
    const long refFrames = static_cast<long>(reference.size() / channels);
    const long ourFrames = static_cast<long>(ours.size() / channels);
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double diff = 0, energy = 0;
        size_t n = 0;
        for (long i = 6000; i < refFrames - 2048; i += 7) {
            const long j = i + lag;
            if (j < 0 || j >= ourFrames) continue;
            for (int c = 0; c < channels; ++c) {
                const double r = reference[i * channels + c];
                const double d = ours[j * channels + c] - r;
                diff += d * d;
                energy += r * r;
            }
            ++n;
        }
        if (n == 0 || energy == 0) continue;
        const double rel = std::sqrt(diff / energy);
        if (rel < best.relativeRms) best = {lag, rel, n};
    }
    return best;
}

} // namespace testmedia
