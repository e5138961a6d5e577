/*
 * Reads picture sizes, and in some cases frame durations, straight from the bits of sequence-level
 * headers. ProbeVideoHeaderSize picks the parser for a known codec, while DetectVideoCodecKind
 * tries the parsers in turn and takes the first that accepts the data. The parsers share no state:
 * each finds or is given its header, steps over the fields it does not need, and refuses sizes
 * outside its limits. As fields have variable length, even an unwanted one must be read in its
 * exact place, or all later values shift.
 */
#include "video/header_probe.h"

#include "video/decoders/video_bit_reader.h"
#include "video/h264_parameter_sets.h"
#include "video/picture/video_types.h"

namespace video {

namespace {

// Reads past a list without keeping it. Once next becomes 0 the rest of the list takes no bits, so
// a first delta of -8 (8 - 8 = 0) ends the reading after one code.
void SkipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int delta = r.readSe();
            // delta_scale of a damaged stream can be any 32-bit value: wrap in 64 bits.
            next = static_cast<int>(((int64_t{last} + delta) % 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
        if (r.overrun) return;
    }
}

// Together with the level range this turns away units that only look like a sequence set, which
// matters when DetectVideoCodecKind tries H.264 on data of unknown kind.
bool IsKnownH264Profile(uint32_t profile) {
    switch (profile) {
    case 44:
    case 66:
    case 77:
    case 83:
    case 86:
    case 88:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 135:
    case 138:
    case 139:
    case 244:
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        // Resetting the zero count here lets 00 00 03 00 00 03 lose both of its 03 bytes.
        if (zeros == 2 && bytes[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = bytes[i] == 0 ? zeros + 1 : 0;
        out.push_back(bytes[i]);
    }
    return out;
}

// A hit gives at least 4, as the position lies behind the four matched bytes, so 0 is free to mean
// absent.
size_t FindStartCodeWithId(const uint8_t* bytes, size_t length, size_t from, uint8_t id) {
    for (size_t i = from; i + 3 < length; ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == id) return i + 4;
    return 0;
}

bool ParseH264SpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height, double& frameDuration) {
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, length);
    if (rbsp.size() < 4) return false;
    // The parser starts behind the one-byte NAL header.
    BitReader r(rbsp.data() + 1, rbsp.size() - 1);
    const uint32_t profile = r.readBits(8);
    r.skipBits(8);
    const uint32_t level = r.readBits(8);
    if (!IsKnownH264Profile(profile) || level < 9 || level > 62) return false;
    r.readUe();
    uint32_t chroma = 1;
    bool frameMbsOnly = true;
    if (H264ProfileHasChromaFormat(profile)) {
        chroma = r.readUe();
        if (chroma == 3) r.readBit();
        r.readUe();
        r.readUe();
        r.readBit();
        if (r.readBit()) {
            // The first six lists have 16 entries and the others 64; 4:4:4 streams carry four more
            // of the large ones.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && !r.overrun; ++i)
                if (r.readBit()) SkipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    r.readUe();
    const uint32_t pocType = r.readUe();
    if (pocType == 0) {
        r.readUe();
    } else if (pocType == 1) {
        r.readBit();
        r.readSe();
        r.readSe();
        const uint32_t cycle = r.readUe();
        // The count comes from the stream, so the loop is bounded by 256 and by the end of the
        // bits.
        for (uint32_t i = 0; i < cycle && i < 256 && !r.overrun; ++i)
            r.readSe();
    }
    r.readUe();
    r.readBit();
    // The stream stores the size minus one; adding in 64 bits keeps the largest code from wrapping
    // to 0.
    const uint64_t widthMbs = uint64_t{r.readUe()} + 1;
    const uint64_t heightUnits = uint64_t{r.readUe()} + 1;
    frameMbsOnly = r.readBit() != 0;
    if (!frameMbsOnly) r.readBit();
    r.readBit();
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.readBit()) {
        cropLeft = r.readUe();
        cropRight = r.readUe();
        cropTop = r.readUe();
        cropBottom = r.readUe();
    }
    if (r.overrun) return false;
    // Cropping is counted in chroma samples, and in pairs of rows for streams that allow fields.
    // For 1080p in 4:2:0, 68 units make 1088 rows, and a bottom crop of 4 times unitY 2 leaves
    // 1080.
    uint64_t unitX = 1, unitY = 2 - (frameMbsOnly ? 1 : 0);
    if (chroma == 1) {
        unitX = 2;
        unitY = frameMbsOnly ? 2 : 4;
    } else if (chroma == 2) {
        unitX = 2;
    }
    const uint64_t codedW = widthMbs * 16;
    const uint64_t codedH = (frameMbsOnly ? 1 : 2) * 16 * heightUnits;
    const uint64_t cropW = unitX * (cropLeft + cropRight), cropH = unitY * (cropTop + cropBottom);
    // Checked before the subtraction, which is unsigned and would wrap to a huge size.
    if (cropW >= codedW || cropH >= codedH) return false;
    const uint64_t w = codedW - cropW, h = codedH - cropH;
    if (w < 64 || h < 64 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    // The size is already stored, so bits that run out from here on cost only the frame duration,
    // which then keeps the caller's value.
    if (r.readBit()) { // vui_parameters_present_flag
        // Aspect code 255 means that an explicit ratio of two 16-bit numbers follows.
        if (r.readBit() && r.readBits(8) == 255) r.skipBits(32);
        if (r.readBit()) r.readBit();
        if (r.readBit()) {
            r.skipBits(4);
            if (r.readBit()) r.skipBits(24);
        }
        if (r.readBit()) {
            r.readUe();
            r.readUe();
        }
        if (r.readBit()) {
            const uint32_t units = r.readBits(32);
            const uint32_t scale = r.readBits(32);
            // A tick is the time of one field, hence the factor 2: 1001 units at a scale of 60000
            // give about 0.0334 s, or 29.97 frames a second.
            if (!r.overrun && units != 0 && scale != 0) frameDuration = 2.0 * units / scale;
        }
    }
    return true;
}

bool ParseHevcSpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height) {
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, length);
    if (rbsp.size() < 8) return false;
    BitReader r(rbsp.data() + 2, rbsp.size() - 2);
    r.skipBits(4);
    const uint32_t maxSubLayers = r.readBits(3);
    r.readBit();
    // profile_tier_level
    r.skipBits(8 + 32 + 48 + 8);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayers; ++i) {
        profilePresent[i] = r.readBit() != 0;
        levelPresent[i] = r.readBit() != 0;
    }
    // The flag pairs are padded to eight entries when there are any sub-layers: with 2 of them, 6
    // more pairs are skipped.
    if (maxSubLayers > 0)
        for (uint32_t i = maxSubLayers; i < 8; ++i)
            r.skipBits(2);
    for (uint32_t i = 0; i < maxSubLayers; ++i) {
        // The sizes of one sub-layer's profile and level data; they depend on the flags read
        // above, so both loops are needed.
        if (profilePresent[i]) r.skipBits(88);
        if (levelPresent[i]) r.skipBits(8);
    }
    r.readUe();
    const uint32_t chroma = r.readUe();
    if (chroma == 3) r.readBit();
    const uint64_t w = r.readUe(), h = r.readUe();
    if (r.overrun || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.readBit()) {
        left = r.readUe();
        right = r.readUe();
        top = r.readUe();
        bottom = r.readUe();
    }
    if (r.overrun) return false;
    // The crop offsets are in chroma samples, so 4:2:0 doubles both directions and 4:2:2 only the
    // width.
    const uint64_t subW = (chroma == 1 || chroma == 2) ? 2 : 1, subH = chroma == 1 ? 2 : 1;
    const uint64_t cropW = subW * (left + right), cropH = subH * (top + bottom);
    if (cropW >= w || cropH >= h || w - cropW < 64 || h - cropH < 64) return false;
    width = static_cast<uint32_t>(w - cropW);
    height = static_cast<uint32_t>(h - cropH);
    return true;
}

bool ParseMpegSequenceHeader(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height,
                             double& frameDuration, bool& isMpeg2, int32_t& aspectX, int32_t& aspectY) {
    aspectX = aspectY = 0;
    const size_t at = FindStartCodeWithId(bytes, length, 0, 0xB3);
    // FindStartCodeWithId gives the position behind the start code, so the eight bytes are counted
    // from the header's first field.
    if (at == 0 || length - at < 8) return false;
    BitReader r(bytes + at, length - at);
    uint32_t w = r.readBits(12), h = r.readBits(12);
    if (w < 64 || h < 64) return false;
    const uint32_t aspect = r.readBits(4), rate = r.readBits(4);
    static const double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    // A rate code outside the table gives a duration of 0, and the header is still accepted.
    frameDuration = (rate >= 1 && rate <= 8) ? 1.0 / kRates[rate] : 0.0;
    if (aspect == 2)
        aspectX = 4, aspectY = 3;
    else if (aspect == 3)
        aspectX = 16, aspectY = 9;
    else if (aspect == 4)
        aspectX = 221, aspectY = 100;
    isMpeg2 = false;
    // The extension is looked for only within 4096 bytes of the sequence start code, which lies 4
    // bytes before at.
    const size_t searchEnd = at - 4 + 4096 < length ? at - 4 + 4096 : length;
    const size_t ext = FindStartCodeWithId(bytes, searchEnd, at, 0xB5);
    // Several extensions share the B5 start code; the upper four bits being 1 mark the sequence
    // extension, which MPEG-1 does not have.
    if (ext != 0 && length - ext >= 6 && (bytes[ext] >> 4) == 1) {
        isMpeg2 = true;
        BitReader e(bytes + ext, length - ext);
        e.skipBits(4 + 8 + 1 + 2);
        const uint32_t wExt = e.readBits(2), hExt = e.readBits(2);
        if (!e.overrun) {
            // The extension holds the two top bits of each size: a width of 7680 comes as 3584 in
            // the header plus 1 << 12.
            w |= wExt << 12;
            h |= hExt << 12;
        }
    }
    width = w;
    height = h;
    return true;
}

bool ParseVc1SequenceHeaderSize(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height) {
    const size_t at = FindStartCodeWithId(bytes, length, 0, 0x0F);
    if (at == 0 || length - at < 6) return false;
    BitReader r(bytes + at, length - at);
    // Only profile 3, the advanced one, has the layout read here.
    if (r.readBits(2) != 3) return false;
    r.skipBits(3 + 2 + 3 + 5 + 1);
    // Sizes are stored halved and less one: 959 gives 1920.
    const uint32_t w = 2 * r.readBits(12) + 2, h = 2 * r.readBits(12) + 2;
    if (r.overrun || w < 64 || h < 64 || w > 16384 || h > 16384) return false;
    width = w;
    height = h;
    return true;
}

bool DetectVideoCodecKind(const uint8_t* bytes, size_t length, int& kind) {
    if (!bytes || length <= 15) return false;
    const size_t at = FindStartCodeWithId(bytes, length, 0, 0xB3);
    if (at != 0 && length - at >= 8) {
        uint32_t w, h;
        double d;
        bool mpeg2 = false;
        int32_t ax, ay;
        // Starts again at the start code itself, 4 bytes before at, because the parser searches
        // for it.
        if (ParseMpegSequenceHeader(bytes + at - 4, length - at + 4, w, h, d, mpeg2, ax, ay)) {
            kind = static_cast<int>(mpeg2 ? CodecKind::Mpeg2 : CodecKind::Mpeg1);
            return true;
        }
    }
    for (CodecKind k : {CodecKind::Vc1, CodecKind::H264, CodecKind::Hevc}) {
        uint32_t w, h;
        double d = 0;
        // A kind is accepted only when its header parses with a size within limits; if none does,
        // the caller's kind stays unchanged.
        if (ProbeVideoHeaderSize(static_cast<int>(k), bytes, length, w, h, d)) {
            kind = static_cast<int>(k);
            return true;
        }
    }
    return false;
}

void ExtractVc1SequenceHeader(const uint8_t* bytes, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    const size_t at = FindStartCodeWithId(bytes, length, 0, 0x0F);
    if (at == 0) return;
    // The start code is kept in the output.
    const size_t start = at - 4;
    size_t end = length;
    for (size_t i = at; i + 3 < length; ++i) {
        // Entry-point headers (0E) are passed over and so stay in the copy; any other start code
        // ends it, or else the buffer's end does.
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] != 0x0E) {
            end = i;
            break;
        }
    }
    if (end - start <= 256) out.assign(bytes + start, bytes + end);
}

bool ProbeVideoHeaderSize(int kind, const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height,
                          double& frameDuration) {
    if (!bytes || length < 16) return false;
    const auto k = static_cast<CodecKind>(kind);
    if (k == CodecKind::Mpeg2 || k == CodecKind::Mpeg1) {
        bool mpeg2 = false;
        int32_t ax = 0, ay = 0;
        return ParseMpegSequenceHeader(bytes, length, width, height, frameDuration, mpeg2, ax, ay);
    }
    if (k == CodecKind::Vc1) return ParseVc1SequenceHeaderSize(bytes, length, width, height);
    if (k != CodecKind::H264 && k != CodecKind::Hevc) return false;
    for (size_t i = 0; i + 3 < length; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const uint8_t header = bytes[i + 3];
        // The top bit must be 0 in both codecs. HEVC keeps its type one bit higher, so type 33
        // shows as 0x42 once the other bits are masked off.
        const bool isSps =
            (header & 0x80) == 0 && (k == CodecKind::H264 ? (header & 0x1F) == 7 : (header & 0x7E) == 0x42);
        if (!isSps) continue;
        size_t end = i + 3;
        while (end + 2 < length && !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] == 1))
            ++end;
        // The loop stops two bytes short when no further start code follows; the unit then runs to
        // the end of the buffer.
        if (end + 2 >= length) end = length;
        const bool ok = k == CodecKind::H264
                            ? ParseH264SpsSize(bytes + i + 3, end - i - 3, width, height, frameDuration)
                            : ParseHevcSpsSize(bytes + i + 3, end - i - 3, width, height);
        // A unit that fails to parse does not end the search; a later one may still give the size.
        if (ok) return true;
    }
    return false;
}

} // namespace video
