#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace audio {

// The mix on channel pairs of one multichannel driver: the first (0-based) output channel of the stereo pair of
// Master, A, B and the monitor, and which of them are on. Plain record.
struct MixConsoleConfig {
    std::string driver; // empty: the mix plays on devices
    int32_t masterChannel = 0;
    int32_t aChannel = 2;
    int32_t bChannel = 4;
    std::array<bool, 4> enabled{true, true, true, false}; // Master, A, B, monitor
    int32_t monitorChannel = 6;
};

// Where the audio mix is heard: the main device (and what it plays), separate devices for buses A and B, or the
// console on a multichannel driver. Device names are compared byte for byte; empty means the default device.
// Plain record.
struct MixOutputConfig {
    std::array<std::string, 3> deviceNames; // main, A, B
    std::array<bool, 2> auxEnabled{false, false};
    MixConsoleConfig console;
    int32_t mainSource = 0; // 0 Master, 1 A, 2 B, 3 monitor; other values play Master

    // The same outputs (what would need reopening); mainSource is not compared.
    bool sameOutputs(const MixOutputConfig& other) const;
};

} // namespace audio
