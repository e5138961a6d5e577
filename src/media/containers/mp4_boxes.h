#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The MP4/QuickTime box walk and sample-table expansion over byte spans that
// are already in memory (a whole moov read by the caller). No operation reads
// a byte outside the span it was given, whatever the box sizes claim, and
// counts are checked against the payload before any entry is read; the
// caller's maximum count bounds every output vector. Pure functions,
// re-entrant. Failures are empty spans, false or 0.
namespace audio {

struct Mp4Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool empty() const { return size == 0; }
};

// The four sample-table payloads of a track, kept after the moov is gone.
struct Mp4SampleTables {
    std::vector<uint8_t> timeToSample;  // stts
    std::vector<uint8_t> sampleToChunk; // stsc
    std::vector<uint8_t> sampleSizes;   // stsz, else stz2
    std::vector<uint8_t> chunkOffsets;  // stco, else co64
    bool offsetsAre64Bit = false;
    bool sizesAreCompact = false;
};

// One sample of the audio index.
struct Mp4Sample {
    int64_t offset = 0;     // absolute file position
    uint32_t size = 0;      // bytes
    int64_t decodeTime = 0; // media timescale units from the track start
};

// Payload of the first box of that type among the siblings; empty when none.
Mp4Span FindMp4Box(Mp4Span siblings, const char type[4]);
// Descends through the types in turn; the input itself for count 0. When type is given, its four bytes receive the
// last box's type (all zero when a step fails or for count 0).
Mp4Span FindMp4BoxPath(Mp4Span span, const char* const* types, size_t count, char* type = nullptr);
// Calls the handler with the payload of every trak, in file order.
void ForEachMp4Trak(Mp4Span moov, const std::function<void(Mp4Span)>& handler);
// Calls the handler with the four-character type and the payload of every sibling box, in order, up to the first
// malformed header.
void ForEachMp4Box(Mp4Span siblings, const std::function<void(const uint8_t* type, Mp4Span payload)>& handler);

bool ReadMp4ChunkOffsets(Mp4Span stco, Mp4Span co64, uint32_t maxCount, std::vector<int64_t>& offsets);
// Decode times and durations of n samples; returns how many the table covered.
uint32_t ReadMp4SampleTimes(Mp4Span stts, uint32_t n, std::vector<int64_t>& times, std::vector<uint32_t>& durations);
bool ReadMp4SampleSizes(Mp4Span stsz, Mp4Span stz2, uint32_t maxCount, std::vector<uint32_t>& sizes);
// Three lower-case letters, or empty.
std::string DecodeMp4Language(uint16_t packed);

// Places samples in the file through the sample-to-chunk table: the offset of
// samples 0, 1, 2 ... Fails on a broken table, on a sample outside the file
// and, unless zeroSizeAllowed, on a sample of size 0.
bool PlaceMp4Samples(Mp4Span stsc, const std::vector<int64_t>& chunkOffsets, const std::vector<uint32_t>& sizes,
                     int64_t fileSize, bool zeroSizeAllowed, std::vector<int64_t>& offsets);
// Decode times for count samples: the stts times, extended past its coverage
// by the average step; durations 0 beyond the coverage.
void Mp4DecodeTimes(Mp4Span stts, uint32_t count, std::vector<int64_t>& times, std::vector<uint32_t>& durations);

inline uint32_t Mp4Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t Mp4Be64(const uint8_t* p) {
    return (uint64_t(Mp4Be32(p)) << 32) | Mp4Be32(p + 4);
}
inline uint16_t Mp4Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace audio
