#pragma once

// Test media for the sound library: known signals written by sox/ffmpeg into a temporary folder, and references
// decoded by ffmpeg.

#include "support/temp_dir.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace audiotest {

// Runs a command line quietly; true on exit status 0.
inline bool RunQuiet(const std::string& command) {
    return testsupport::RunCommand(command + " >/dev/null 2>&1") == 0;
}

inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Decodes a file with ffmpeg into interleaved f32 at the file's own rate and the given channel count.
inline std::vector<float> FfmpegDecode(const std::string& path, int channels) {
    const std::string raw = path + ".ref.f32";
    std::vector<float> out;
    if (!RunQuiet("ffmpeg -y -v error -i " + Quote(path) + " -f f32le -ac " + std::to_string(channels) + " " +
                  Quote(raw)))
        return out;
    const std::string bytes = testsupport::ReadFile(raw);
    out.resize(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    std::remove(raw.c_str());
    return out;
}

// Power ratio of reference to difference in dB over the overlapping samples.
inline double SnrDb(const std::vector<float>& reference, const std::vector<float>& test, size_t offset = 0) {
    double sig = 0, err = 0;
    for (size_t i = 0; i + offset < reference.size() && i < test.size(); ++i) {
        const double r = reference[i + offset], d = r - test[i];
        sig += r * r;
        err += d * d;
    }
    if (err == 0) return 300.0;
    return 10.0 * std::log10(sig / err);
}

inline float MaxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// Frequency estimate of channel `channel` by counting upward zero crossings.
inline double ZeroCrossingFrequency(const float* interleaved, size_t frames, int channels, int channel, double rate) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < frames; ++i) {
        const float a = interleaved[(i - 1) * channels + channel], b = interleaved[i * channels + channel];
        if (a < 0 && b >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / static_cast<double>(last - first);
}

} // namespace audiotest
