#pragma once

// Reading back the recorder's WAV files in tests: raw bytes, little-endian fields, and decoding through ffmpeg to
// prove that another program reads them.

#include "support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace rectest {

// Read in one piece: a minute of a recorded channel is tens of megabytes.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The samples of a mono file as ffmpeg decodes them (float); empty when ffmpeg refuses the file.
inline std::vector<float> DecodeWithFfmpeg(const std::string& path) {
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f f32le -ac 1 - 2>/dev/null";
    std::vector<float> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    float buf[4096];
    size_t n = 0;
    while ((n = fread(buf, sizeof(float), 4096, p)) > 0)
        out.insert(out.end(), buf, buf + n);
    if (pclose(p) != 0) out.clear();
    return out;
}

// The samples of several mono files as one run of ffmpeg decodes them (a run takes longer to start than a channel
// of a take takes to decode), in the order given; all empty when ffmpeg refuses any of them.
inline std::vector<std::vector<float>> DecodeAllWithFfmpeg(const std::vector<std::string>& paths) {
    testsupport::TempDir dir("ulvo-decoded-takes");
    std::string inputs, outputs;
    for (size_t i = 0; i < paths.size(); ++i) {
        inputs += "-i '" + paths[i] + "' ";
        outputs += "-map " + std::to_string(i) + ":a:0 -f f32le -ac 1 '" +
                   (dir / (std::to_string(i) + ".f32")).string() + "' ";
    }
    std::vector<std::vector<float>> all(paths.size());
    if (testsupport::RunCommand("ffmpeg -nostdin -v error -y " + inputs + outputs + "2>/dev/null") != 0) return all;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::vector<uint8_t> bytes = ReadBytes((dir / (std::to_string(i) + ".f32")).string());
        all[i].resize(bytes.size() / sizeof(float));
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(all[i].size() * sizeof(float)),
                  reinterpret_cast<uint8_t*>(all[i].data()));
    }
    return all;
}

} // namespace rectest
