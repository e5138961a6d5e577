/*
 * Maps container codec names to a CodecKind by table, and judges from a packet's bytes whether
 * decoding can begin there. IsRandomAccessPacket asks IsKeyframePacket first and only then looks
 * for an H.264 recovery point. The H.264, HEVC and VC-1 tests expect units behind 00 00 01 start
 * codes and step through them with NextStartCode. ReadAvcConfigSize turns the first SPS of an avcC
 * record into such a unit and leaves the parsing to the header probe.
 */
#include "video/codec_tables.h"

#include "video/header_probe.h"

#include <cstring>
#include <vector>

namespace video {

bool CodecKindFromFourCc(const char* fourcc, VideoTrackInfo& info) {
    if (!fourcc) return false;
    char code[5] = {};
    for (int i = 0; i < 4 && fourcc[i]; ++i) {
        const char c = fourcc[i];
        // Only ASCII letters change: 'x' (120) - 32 = 'X' (88). The fifth byte stays zero and ends
        // the string, so a code shorter than four characters is compared at its own length.
        code[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    static const struct {
        const char* fourcc;
        CodecKind kind;
    } kTable[] = {
        {"DIVX", CodecKind::Mpeg4Visual}, {"DX50", CodecKind::Mpeg4Visual}, {"XVID", CodecKind::Mpeg4Visual},
        {"FMP4", CodecKind::Mpeg4Visual}, {"MP4V", CodecKind::Mpeg4Visual}, {"MP4S", CodecKind::Mpeg4Visual},
        {"M4S2", CodecKind::Mpeg4Visual}, {"3IV2", CodecKind::Mpeg4Visual}, {"DIV4", CodecKind::Mpeg4Visual},
        {"DIV5", CodecKind::Mpeg4Visual}, {"DIV3", CodecKind::Msmpeg4v3},   {"MP43", CodecKind::Msmpeg4v3},
        {"MPEG", CodecKind::Mpeg2},       {"MPG2", CodecKind::Mpeg2},       {"MP2V", CodecKind::Mpeg2},
        {"EM2V", CodecKind::Mpeg2},       {"HDV2", CodecKind::Mpeg2},       {"H264", CodecKind::H264},
        {"X264", CodecKind::H264},        {"AVC1", CodecKind::H264},        {"CRAM", CodecKind::MsVideo1},
        {"MSVC", CodecKind::MsVideo1},    {"WVC1", CodecKind::Vc1},         {"WMV3", CodecKind::Wmv3},
        {"WMV1", CodecKind::Wmv1},        {"WMV2", CodecKind::Wmv2},        {"TSC2", CodecKind::Tscc2},
    };
    for (const auto& row : kTable) {
        if (std::strcmp(row.fourcc, code) == 0) {
            info.codecKind = row.kind;
            return true;
        }
    }
    return false;
}

bool CodecKindFromMatroskaId(const std::string& codecId, VideoTrackInfo& info) {
    static const struct {
        const char* id;
        CodecKind kind;
    } kTable[] = {
        {"V_MPEG4/ISO/AVC", CodecKind::H264},
        {"V_MPEGH/ISO/HEVC", CodecKind::Hevc},
        {"V_MPEG4/ISO/ASP", CodecKind::Mpeg4Visual},
        {"V_MPEG4/ISO/SP", CodecKind::Mpeg4Visual},
        {"V_MPEG4/ISO/AP", CodecKind::Mpeg4Visual},
        {"V_MPEG2", CodecKind::Mpeg2},
        {"V_MPEG1", CodecKind::Mpeg1},
        {"V_VP9", CodecKind::Vp9},
        {"V_VP8", CodecKind::Vp8},
        {"V_AV1", CodecKind::Av1},
    };
    for (const auto& row : kTable) {
        if (codecId == row.id) {
            info.codecKind = row.kind;
            return true;
        }
    }
    return false;
}

namespace {

// Position of the byte behind the first 00 00 01, or 0.
size_t NextStartCode(const uint8_t* b, size_t size, size_t from) {
    // The bound keeps the returned index readable, and a hit is at least 3, which leaves 0 free to
    // mean none.
    for (size_t i = from; i + 3 < size; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i + 3;
    return 0;
}

} // namespace

bool IsKeyframePacket(CodecKind kind, const uint8_t* b, size_t size) {
    if (!b || size < 6 || static_cast<int32_t>(kind) > 7 || static_cast<int32_t>(kind) < 0) return false;
    switch (kind) {
    case CodecKind::H264:
    case CodecKind::Hevc:
    case CodecKind::Vc1:
        for (size_t at = NextStartCode(b, size, 0); at != 0; at = NextStartCode(b, size, at)) {
            const uint8_t v = b[at];
            // An IDR slice has NAL type 5: 0x65 & 0x1F = 5, while 0x41 gives 1.
            if (kind == CodecKind::H264 && (v & 0x1F) == 5) return true;
            if (kind == CodecKind::Hevc) {
                // Types 16 to 21 are HEVC's random access pictures; header byte 0x26 gives 19, an
                // IDR picture.
                const int type = (v >> 1) & 0x3F;
                if (type >= 16 && type <= 21) return true;
            }
            if (kind == CodecKind::Vc1 && (v == 0x0E || v == 0x0F)) return true;
        }
        return false;
    case CodecKind::Mpeg4Visual: {
        const size_t at = FindStartCodeWithId(b, size, 0, 0xB6);
        // The top two bits behind the start code are the VOP coding type, and 0 means an I-VOP, so
        // 0x10 passes and 0x50 does not.
        return at != 0 && at < size && b[at] < 0x40;
    }
    case CodecKind::Mpeg2:
    case CodecKind::Mpeg1: {
        const size_t at = FindStartCodeWithId(b, size, 0, 0x00);
        return at != 0 && at + 1 < size && ((b[at + 1] >> 3) & 7) == 1;
    }
    case CodecKind::Vp9: {
        const uint8_t v = b[0];
        if ((v & 0xC0) != 0x80) return false;
        const bool profile3 = (v & 0x30) == 0x30;
        // Profile 3 has an extra reserved bit, which moves the later flags down by one. In 0x82
        // bits 3 and 2 are clear, a new key frame; 0x86 has bit 2 set, an inter frame.
        const int showExistingBit = profile3 ? 2 : 3;
        if (v & (1 << showExistingBit)) return false;
        return (v & (1 << (showExistingBit - 1))) == 0;
    }
    case CodecKind::Vp8:
        return (b[0] & 1) == 0;
    default:
        return false;
    }
}

namespace {

// Whether an H.264 SEI unit (from the byte after its header) holds a recovery point message.
bool HasRecoveryPoint(const uint8_t* b, size_t size) {
    size_t at = 0;
    while (at < size && b[at] != 0x80) { // 0x80: the trailing bits after the last message
        size_t type = 0, length = 0;
        // Type and length are each the sum of a run of 0xFF bytes and one last byte: FF 05 is 260.
        while (at < size && b[at] == 0xFF)
            type += b[at++];
        if (at >= size) return false;
        type += b[at++];
        while (at < size && b[at] == 0xFF)
            length += b[at++];
        if (at >= size) return false;
        length += b[at++];
        if (type == 6) return true;
        at += length;
    }
    return false;
}

} // namespace

bool IsRandomAccessPacket(CodecKind kind, const uint8_t* b, size_t size) {
    if (IsKeyframePacket(kind, b, size)) return true;
    if (kind != CodecKind::H264 || !b) return false;
    for (size_t at = NextStartCode(b, size, 0); at != 0; at = NextStartCode(b, size, at)) {
        const uint8_t type = b[at] & 0x1F;
        if (type == 1 || type == 5) return false; // the picture's data: no recovery point came before it
        if (type != 6) continue;
        size_t end = NextStartCode(b, size, at);
        end = end == 0 ? size : end - 3;
        // With the SEI header at 4 and 20 returned for the next start code, end is 17 and the
        // payload is the 12 bytes from 5 to 16.
        if (HasRecoveryPoint(b + at + 1, end - at - 1)) return true;
    }
    return false;
}

bool ReadAvcConfigSize(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height) {
    if (!bytes || size <= 7 || bytes[0] != 1 || (bytes[5] & 0x1F) == 0) return false;
    // The length is big-endian: 00 19 is 25, so the record needs at least 33 bytes.
    const size_t length = (size_t{bytes[6]} << 8) | bytes[7];
    if (length == 0 || size < length + 8) return false;
    std::vector<uint8_t> unit = {0, 0, 1};
    unit.insert(unit.end(), bytes + 8, bytes + 8 + length);
    // The probe wants 16 bytes at least; pad a short SPS with zero bytes.
    while (unit.size() < 16)
        unit.push_back(0);
    double duration = 0;
    return ProbeVideoHeaderSize(static_cast<int>(CodecKind::H264), unit.data(), unit.size(), width, height, duration);
}

} // namespace video
