#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

// One element of an AAC program config element.
struct AacLayoutElement {
    int32_t elementId = 0; // 0 single channel, 1 channel pair, 3 LFE
    int32_t position = 0;  // 1 front, 2 side, 3 back, 4 LFE
    int32_t tag = 0;
};

// Channel layout read from an AudioSpecificConfig whose channel configuration
// is 0 (layout given by a program config element).
struct AacChannelLayout {
    bool valid = false;
    int32_t objectType = 0;
    int32_t frequencyIndex = 0;
    int32_t frameLengthFlag = 0;
    int32_t channelCount = 0;
    std::vector<AacLayoutElement> elements; // front, side, back, LFE
    int32_t configuration = -1;             // matching standard channel configuration; -1 = none
};

// Rate and channels of an AudioSpecificConfig with a channel configuration of
// 1..8; false otherwise (configuration 0 needs ParseAudioSpecificConfig).
bool ReadAacRateAndChannels(const uint8_t* bytes, size_t size, int32_t* rate, int32_t* channels);
inline bool ReadAacRateAndChannels(const std::vector<uint8_t>& bytes, int32_t* rate, int32_t* channels) {
    return ReadAacRateAndChannels(bytes.data(), bytes.size(), rate, channels);
}
// Reads the program config element of a configuration-0 AudioSpecificConfig
// and matches it against the standard layouts. True also when none matches.
bool ParseAudioSpecificConfig(const uint8_t* bytes, size_t size, AacChannelLayout* layout);
inline bool ParseAudioSpecificConfig(const std::vector<uint8_t>& bytes, AacChannelLayout* layout) {
    return ParseAudioSpecificConfig(bytes.data(), bytes.size(), layout);
}

// Appends bits most significant first to a byte vector through an external
// accumulator. Never flushes by itself: a caller ending on a partial byte
// appends accumulator << (8 - count).
struct BitWriter {
    uint64_t& accumulator;
    int32_t& count;
    std::vector<uint8_t>& out;
    void putBits(uint32_t value, int n);
};

} // namespace audio
