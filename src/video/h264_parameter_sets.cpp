/*
 * Reads H.264 sequence and picture parameter sets and decides whether the program's own decoder
 * can handle them. ParseAvcC walks the configuration record and passes each set to ParseH264Sps or
 * ParseH264Pps, which strip the escape bytes and then read field by field. The sequence set has to
 * come first, because its chroma format determines how many scaling lists a picture set holds.
 * Fields have no markers of their own, so even unused ones must be read to keep the position
 * right. The supportedByOwnDecoder checks come after parsing.
 */
#include "video/h264_parameter_sets.h"

#include "video/decoders/video_bit_reader.h"

#include <algorithm>
#include <climits>

namespace video {

namespace {

int32_t ReadSe(BitReader& r) {
    return r.readSe();
}

void ReadH264ScalingLists(BitReader& r, int count8x8, H264ScalingMatrix& m) {
    m.present = true;
    for (int list = 0; list < 6 + count8x8 && !r.overrun; ++list) {
        const int size = list < 6 ? 16 : 64;
        uint8_t* entries = list < 6 ? m.list4x4[list] : m.list8x8[list - 6];
        // A list that is not sent leaves its entries untouched; the flag tells that they cannot be
        // used as they are.
        if (!r.readBit()) {
            m.absentOrDefault = true;
            continue;
        }
        int last = 8, next = 8;
        for (int j = 0; j < size; ++j) {
            // Once next is 0, no more deltas are read and the last value fills the rest. From last
            // 250, a delta of 10 gives 260, wrapped to 4; from 8, a delta of -10 gives 254. A
            // first delta of -8 gives 0 at once, which means the default list.
            if (next != 0) {
                // delta_scale of a damaged stream can be any 32-bit value: wrap in 64 bits.
                next = static_cast<int>(((int64_t{last} + ReadSe(r)) % 256 + 256) % 256);
                if (j == 0 && next == 0) m.absentOrDefault = true;
            }
            const int value = next != 0 ? next : last;
            entries[j] = static_cast<uint8_t>(value);
            last = value;
        }
    }
}

void SkipH264Hrd(BitReader& r) {
    const uint32_t count = r.readUe() + 1;
    r.skipBits(8);
    // A damaged count can be enormous; the overrun check ends the loop when the data runs out.
    for (uint32_t i = 0; i < count && !r.overrun; ++i) {
        r.readUe();
        r.readUe();
        r.readBit();
    }
    r.skipBits(20);
}

void ReadH264Vui(BitReader& r, H264Sps& s) {
    static const uint16_t kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                         {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                         {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    s.vuiPresent = 1;
    if (r.readBit()) {
        // Value 255 is followed by an explicit ratio, and 1 to 16 pick a row of the table. For 0
        // and the values between, the fields keep their defaults.
        const uint32_t idc = r.readBits(8);
        if (idc == 255) {
            s.sarWidth = r.readBits(16);
            s.sarHeight = r.readBits(16);
        } else if (idc >= 1 && idc <= 16) {
            s.sarWidth = kSar[idc][0];
            s.sarHeight = kSar[idc][1];
        }
    }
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
        s.numUnitsInTick = r.readBits(32);
        s.timeScale = r.readBits(32);
        s.fixedFrameRate = r.readBit();
    }
    const bool nal = r.readBit();
    if (nal) SkipH264Hrd(r);
    const bool vcl = r.readBit();
    if (vcl) SkipH264Hrd(r);
    // This bit exists if at least one of the two blocks above was present, which is why both flags
    // are kept.
    if (nal || vcl) r.readBit();
    r.readBit();
    if (r.readBit()) {
        r.readBit();
        for (int i = 0; i < 4; ++i)
            r.readUe();
        const uint32_t reorder = r.readUe(), buffering = r.readUe();
        // Implausible or truncated values are left out without failing the whole set;
        // bitstreamRestriction tells whether the two numbers were taken over.
        if (!r.overrun && reorder <= 32 && buffering <= 32) {
            s.maxNumReorderFrames = reorder;
            s.maxDecFrameBuffering = buffering;
            s.bitstreamRestriction = true;
        }
    }
}

// Returns false so that a check can give its reason and leave in one statement. A caller who wants
// no text passes null.
bool Fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

} // namespace

void UnescapeH264Rbsp(const uint8_t* bytes, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    if (!bytes || length == 0) return;
    out.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        // An encoder puts a 3 after two zero bytes so that the payload cannot imitate a start
        // code. 00 00 03 01 becomes 00 00 01. The count restarts after the dropped byte, so 00 00
        // 03 00 00 03 gives four zeros.
        if (zeros == 2 && bytes[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(bytes[i]);
        zeros = bytes[i] == 0 ? zeros + 1 : 0;
    }
}

bool ParseH264Sps(const uint8_t* nal, size_t length, H264Sps& s) {
    s = H264Sps{};
    // The low five bits are the unit type and the top bit must be 0: 0x67 gives type 7, a sequence
    // set.
    if (!nal || length < 2 || (nal[0] & 0x80) || (nal[0] & 0x1F) != 7) return false;
    std::vector<uint8_t> rbsp;
    UnescapeH264Rbsp(nal + 1, length - 1, rbsp);
    if (rbsp.empty()) return false;
    BitReader r(rbsp.data(), rbsp.size());
    s.profileIdc = r.readBits(8);
    s.constraintFlags = r.readBits(8);
    s.levelIdc = r.readBits(8);
    s.spsId = r.readUe();
    if (s.spsId > 31) return false;
    // Other profiles do not carry these fields; reading them anyway would shift everything that
    // follows.
    if (H264ProfileHasChromaFormat(s.profileIdc)) {
        s.chromaFormatIdc = r.readUe();
        if (s.chromaFormatIdc > 3) return false;
        if (s.chromaFormatIdc == 3) s.separateColourPlane = r.readBit();
        const uint32_t luma = r.readUe(), chroma = r.readUe();
        // Offsets up to 6 stand for 8 to 14 bits: a value of 2 means 10 bits.
        if (luma > 6 || chroma > 6) return false;
        s.bitDepthLuma = luma + 8;
        s.bitDepthChroma = chroma + 8;
        s.transformBypass = r.readBit();
        if (r.readBit()) ReadH264ScalingLists(r, s.chromaFormatIdc == 3 ? 6 : 2, s.scaling);
    }
    const uint32_t frameNum = r.readUe();
    // The limit keeps log2MaxFrameNum within 4 to 16.
    if (frameNum > 12) return false;
    s.log2MaxFrameNum = frameNum + 4;
    s.picOrderCntType = r.readUe();
    if (s.picOrderCntType == 0) {
        const uint32_t lsb = r.readUe();
        if (lsb > 12) return false;
        s.log2MaxPocLsb = lsb + 4;
    } else if (s.picOrderCntType == 1) {
        s.deltaPicOrderAlwaysZero = r.readBit();
        s.offsetForNonRefPic = ReadSe(r);
        s.offsetForTopToBottomField = ReadSe(r);
        s.numRefFramesInPocCycle = r.readUe();
        // Checked before the loop, as the count decides how far offsetForRefFrame is written.
        if (s.numRefFramesInPocCycle > 255) return false;
        for (uint32_t i = 0; i < s.numRefFramesInPocCycle; ++i)
            s.offsetForRefFrame[i] = ReadSe(r);
    } else if (s.picOrderCntType > 2) {
        return false;
    }
    s.maxNumRefFrames = r.readUe();
    if (s.maxNumRefFrames > 32) return false;
    s.gapsInFrameNumAllowed = r.readBit();
    const uint32_t w = r.readUe(), h = r.readUe();
    // Sizes are stored minus one, in macroblocks of 16 pixels: 119 means 120, or 1920 pixels. The
    // limit allows 1024 macroblocks, 16384 pixels.
    if (w > 1023 || h > 1023) return false;
    s.widthInMbs = w + 1;
    s.heightInMapUnits = h + 1;
    s.frameMbsOnly = r.readBit();
    if (!s.frameMbsOnly) s.mbAdaptiveFrameField = r.readBit();
    s.direct8x8Inference = r.readBit();
    s.frameCropping = r.readBit();
    if (s.frameCropping) {
        // Stored in the stream's crop units, not in pixels. With 4:2:0 frames a unit is two rows,
        // so a cropBottom of 4 cuts 1088 rows to 1080.
        s.cropLeft = r.readUe();
        s.cropRight = r.readUe();
        s.cropTop = r.readUe();
        s.cropBottom = r.readUe();
    }
    if (r.readBit()) ReadH264Vui(r, s);
    // Reading past the end sets overrun instead of stopping, so one check here covers every field
    // above. On false, s still holds what was read.
    s.valid = !r.overrun;
    return s.valid;
}

bool ParseH264Pps(const uint8_t* nal, size_t length, const H264Sps& sps, H264Pps& p) {
    p = H264Pps{};
    if (!nal || length < 2 || (nal[0] & 0x80) || (nal[0] & 0x1F) != 8) return false;
    std::vector<uint8_t> rbsp;
    UnescapeH264Rbsp(nal + 1, length - 1, rbsp);
    if (rbsp.empty()) return false;
    BitReader r(rbsp.data(), rbsp.size());
    p.ppsId = r.readUe();
    p.spsId = r.readUe();
    if (p.ppsId > 255 || p.spsId > 31) return false;
    p.entropyCodingMode = r.readBit();
    p.bottomFieldPicOrderInFramePresent = r.readBit();
    const uint32_t groups = r.readUe();
    if (groups > 7) return false;
    p.numSliceGroups = groups + 1;
    // The slice group layout is not parsed, so the remaining fields keep their defaults. The set
    // still counts as valid, which lets supportedByOwnDecoder name slice groups as the reason for
    // refusing it.
    if (p.numSliceGroups > 1) {
        p.valid = true;
        return true;
    }
    const uint32_t l0 = r.readUe(), l1 = r.readUe();
    if (l0 > 31 || l1 > 31) return false;
    p.numRefIdxL0Active = l0 + 1;
    p.numRefIdxL1Active = l1 + 1;
    p.weightedPred = r.readBit();
    p.weightedBipredIdc = r.readBits(2);
    // Damaged sets can carry any 32-bit value; keep the sum from overflowing.
    p.picInitQp = static_cast<int32_t>(std::clamp<int64_t>(26 + int64_t{ReadSe(r)}, INT32_MIN, INT32_MAX));
    p.picInitQs = static_cast<int32_t>(std::clamp<int64_t>(26 + int64_t{ReadSe(r)}, INT32_MIN, INT32_MAX));
    p.chromaQpIndexOffset = ReadSe(r);
    // The value used when the optional part at the end is absent; that part overwrites it.
    p.secondChromaQpIndexOffset = p.chromaQpIndexOffset;
    p.deblockingFilterControlPresent = r.readBit();
    p.constrainedIntraPred = r.readBit();
    p.redundantPicCntPresent = r.readBit();
    // More data lies before the stop bit in the last non-zero byte.
    size_t lastByte = rbsp.size();
    // Trailing zero bytes are padding. The byte found is not zero, so the search for its lowest
    // set bit ends.
    while (lastByte > 0 && rbsp[lastByte - 1] == 0)
        --lastByte;
    if (lastByte > 0) {
        const uint8_t b = rbsp[lastByte - 1];
        int trailing = 0;
        while (!((b >> trailing) & 1))
            ++trailing;
        // Bits count from the top of each byte. With 0xA0 as byte 3, trailing is 5 and the stop
        // bit is 24 + 2 = 26; a reader at 24 has more to read, one at 26 has finished.
        const uint64_t stopBit = (lastByte - 1) * 8 + (7 - trailing);
        if (r.position < stopBit) {
            p.transform8x8Mode = r.readBit();
            // The six 4x4 lists are joined by 8x8 lists if the 8x8 transform is on: two of them,
            // or six for 4:4:4.
            if (r.readBit())
                ReadH264ScalingLists(r, (sps.chromaFormatIdc == 3 ? 6 : 2) * (p.transform8x8Mode ? 1 : 0), p.scaling);
            p.secondChromaQpIndexOffset = ReadSe(r);
        }
    }
    p.valid = !r.overrun;
    return p.valid;
}

bool ParseAvcC(const uint8_t* record, size_t length, H264Sps& sps, H264Pps& pps, int& nalLengthSize) {
    sps = H264Sps{};
    pps = H264Pps{};
    nalLengthSize = 0;
    if (!record || length <= 6 || record[0] != 1) return false;
    // The low two bits hold the size minus one, so 0xFF gives length fields of 4 bytes.
    nalLengthSize = (record[4] & 3) + 1;
    const int spsCount = record[5] & 0x1F;
    size_t at = 6;
    for (int i = 0; i < spsCount; ++i) {
        // at does not pass length, so the subtraction cannot wrap below zero, while a sum of at
        // and n is never needed.
        if (length - at < 2) return false;
        const size_t n = (size_t{record[at]} << 8) | record[at + 1];
        at += 2;
        if (length - at < n) return false;
        // The first readable set is kept. Later ones are still stepped over, since the picture
        // sets lie behind them.
        if (!sps.valid) ParseH264Sps(record + at, n, sps);
        at += n;
    }
    if (at >= length) return false;
    const int ppsCount = record[at++];
    // A cut-off picture set makes the result false but ends just the loop, so the sets read before
    // it stay in sps and pps.
    bool allInside = true;
    for (int i = 0; i < ppsCount; ++i) {
        if (length - at < 2) {
            allInside = false;
            break;
        }
        const size_t n = (size_t{record[at]} << 8) | record[at + 1];
        at += 2;
        if (length - at < n) {
            allInside = false;
            break;
        }
        if (!pps.valid) ParseH264Pps(record + at, n, sps, pps);
        at += n;
    }
    return allInside && sps.valid && pps.valid;
}

bool H264Sps::supportedByOwnDecoder(std::string* reason) const {
    // Checked first, because the other fields mean nothing in a set that could not be read.
    if (!valid) return Fail(reason, "sada parametrů sekvence se nedá přečíst");
    if (chromaFormatIdc != 1) return Fail(reason, "jiný barevný formát než 4:2:0");
    if (separateColourPlane) return Fail(reason, "oddělené barevné roviny");
    if (bitDepthLuma > 10 || bitDepthChroma > 10) return Fail(reason, "víc než 10 bitů na vzorek");
    // Depths of 8 and 10 bits each pass the limit above, but not mixed in one stream.
    if (bitDepthLuma != bitDepthChroma) return Fail(reason, "různá bitová hloubka jasu a barvy");
    if (transformBypass) return Fail(reason, "bezztrátový režim (transform bypass)");
    // Refuses a set as soon as it carries the matrix part, even if its lists all point to the
    // defaults.
    if (scaling.present) return Fail(reason, "vlastní kvantizační matice");
    if (!frameMbsOnly) return Fail(reason, "prokládaný obraz (pole místo snímků)");
    if (picOrderCntType > 2) return Fail(reason, "neznámý druh číslování obrazů");
    return true;
}

bool H264Pps::supportedByOwnDecoder(std::string* reason) const {
    if (!valid) return Fail(reason, "sada parametrů obrazu se nedá přečíst");
    if (numSliceGroups > 1) return Fail(reason, "skupiny řezů (FMO)");
    if (scaling.present) return Fail(reason, "vlastní kvantizační matice");
    return true;
}

// ParseH264Sps relies on this list to know whether the chroma and bit depth fields follow: they do
// for profile 100, but not for 66 or 77.
bool H264ProfileHasChromaFormat(uint32_t profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

} // namespace video
