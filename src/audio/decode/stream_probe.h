#pragma once

#include "audio/core/mpeg_audio_header.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// What an elementary-stream probe found.
struct CodecProbeInfo {
    std::string codec;       // "AC-3", "E-AC-3", "DTS", "AAC", "MPEG audio"; empty = nothing
    int32_t channels = 0;    // including the LFE
    int32_t sampleRate = 0;  // Hz
    bool ownDecoder = false; // decodable without the external FFmpeg process
};

// One ADTS header.
struct AdtsHeader {
    int32_t frameLength = 0;  // bytes, header included
    int32_t headerLength = 0; // 7, or 9 with CRC
    int32_t profile = 0;
    int32_t samplingIndex = 0;
    int32_t channelConfig = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0; // configuration 7 gives 8
};

// Stateless recognisers of compressed audio at the first byte of a buffer.
// None reads beyond size; outputs are written only on success. Re-entrant.
bool ProbeAc3Frame(const uint8_t* bytes, size_t size, bool* isEac3, CodecProbeInfo* info, int32_t* frameSize);
bool ProbeDtsFrame(const uint8_t* bytes, size_t size, CodecProbeInfo* info, int32_t* frameSize);
bool ParseAdtsHeader(const uint8_t* bytes, size_t size, AdtsHeader* header);
// The two-byte AudioSpecificConfig equivalent to an ADTS header.
std::vector<uint8_t> MakeAudioSpecificConfig(const AdtsHeader& header);
bool ParseLatmSync(const uint8_t* bytes, size_t size, int32_t* frameSize);
// Looks for a confirmed frame of one of the five codecs in the first 4096
// offsets of the buffer.
bool ProbeElementaryStream(const uint8_t* bytes, size_t size, CodecProbeInfo* info);
inline bool ProbeElementaryStream(const std::vector<uint8_t>& bytes, CodecProbeInfo* info) {
    return ProbeElementaryStream(bytes.data(), bytes.size(), info);
}

} // namespace audio
