#pragma once

// Test media for the playlist engine: constant-value ("DC") signals written by sox into a temporary folder, so that
// every output sample of the engine can be predicted exactly.

#include "support/temp_dir.h"

#include <cstring>
#include <string>
#include <vector>

namespace enginetest {

inline bool Run(const std::string& command) {
    return testsupport::RunCommand(command + " >/dev/null 2>&1") == 0;
}

inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// A 32-bit float WAV file of `seconds` holding `value` in every sample (value in -1..1, 0 = digital silence).
inline std::string MakeDc(const testsupport::TempDir& dir, const std::string& name, double seconds, double value,
                          int rate = 48000, int channels = 2) {
    const std::string path = (dir / name).string();
    std::string effect = value == 0.0 ? " vol 0" : " vol " + std::to_string(value);
    if (value < 0.0) effect = " vol " + std::to_string(-value) + " vol -1";
    Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 32 -e floating-point " +
        Quote(path) + " synth " + std::to_string(seconds) + " square 0" + effect);
    return path;
}

// A 32-bit float WAV file of exactly `frames` frames holding `value` in every sample.
inline std::string MakeDcFrames(const testsupport::TempDir& dir, const std::string& name, uint64_t frames, double value,
                                int rate = 48000, int channels = 2) {
    const std::string path = (dir / name).string();
    Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 32 -e floating-point " +
        Quote(path) + " synth " + std::to_string(frames) + "s square 0 vol " + std::to_string(value));
    return path;
}

// Joins files one after another into a new float WAV file.
inline std::string Concat(const testsupport::TempDir& dir, const std::string& name,
                          const std::vector<std::string>& parts) {
    const std::string path = (dir / name).string();
    std::string cmd = "sox";
    for (const auto& p : parts)
        cmd += " " + Quote(p);
    Run(cmd + " -b 32 -e floating-point " + Quote(path));
    return path;
}

// A file with a media extension whose bytes are no audio at all.
inline std::string MakeCorrupt(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = (dir / name).string();
    testsupport::WriteFile(path, std::string(4096, '\x5a'));
    return path;
}

// A file of raw native floats (what SDL's disk driver writes) as samples.
inline std::vector<float> ReadRaw(const std::string& file) {
    const std::string bytes = testsupport::ReadFile(file);
    std::vector<float> f(bytes.size() / sizeof(float));
    std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
    return f;
}

} // namespace enginetest
