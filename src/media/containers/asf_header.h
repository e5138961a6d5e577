#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a playlist needs from the header of an ASF file (.wmv, .asf): which kinds of streams it holds and how long
// it plays. The identifiers are shared with the video layer's ASF source, which reads the rest of the file.
//
// Threads: any; each call opens and closes the file itself. Failures: false or 0, nothing thrown.
namespace audio {

struct AsfGuid {
    uint8_t bytes[16];
};

// A GUID as ASF stores it: the first three groups little-endian, the last eight bytes as written.
constexpr AsfGuid MakeAsfGuid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    AsfGuid g{};
    g.bytes[0] = static_cast<uint8_t>(a), g.bytes[1] = static_cast<uint8_t>(a >> 8);
    g.bytes[2] = static_cast<uint8_t>(a >> 16), g.bytes[3] = static_cast<uint8_t>(a >> 24);
    g.bytes[4] = static_cast<uint8_t>(b), g.bytes[5] = static_cast<uint8_t>(b >> 8);
    g.bytes[6] = static_cast<uint8_t>(c), g.bytes[7] = static_cast<uint8_t>(c >> 8);
    for (int i = 0; i < 8; ++i)
        g.bytes[8 + i] = static_cast<uint8_t>(d >> (56 - 8 * i));
    return g;
}

inline constexpr AsfGuid kAsfHeaderObject = MakeAsfGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
inline constexpr AsfGuid kAsfFileProperties = MakeAsfGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ULL);
inline constexpr AsfGuid kAsfStreamProperties = MakeAsfGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ULL);
inline constexpr AsfGuid kAsfDataObject = MakeAsfGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
inline constexpr AsfGuid kAsfVideoMedia = MakeAsfGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442BULL);
inline constexpr AsfGuid kAsfAudioMedia = MakeAsfGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442BULL);

bool IsAsfGuid(const uint8_t* at, const AsfGuid& guid);

struct AsfStreamSummary {
    bool video = false;
    bool audio = false;
    double seconds = 0.0; // the play duration less the preroll; 0 when the header gives none (a live broadcast)
};

// Reads the header object's children from `header` (the file's first bytes, the whole header object where it fits).
// False when the bytes do not begin with a header object or its file properties are missing; a child whose size
// runs past the header ends the walk with what was read before it.
bool ParseAsfHeader(const uint8_t* header, size_t size, AsfStreamSummary& summary);

bool IsAsfFile(const std::string& path);
bool ReadAsfStreamSummary(const std::string& path, AsfStreamSummary& summary);

// The length of a file's pictures in seconds, or 0 when it holds no video stream or gives no length.
double AsfVideoDurationSeconds(const std::string& path);

} // namespace audio
