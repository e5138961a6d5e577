/*
 * Holds the slower paths of the bit reader and the parsers for the VC-1 and WMV3 stream headers. A
 * VC-1 header is found by its start code, freed of its escape bytes into a temporary buffer and
 * then read field by field; the WMV3 header is read directly from the given bytes. The fields have
 * no markers between them, so the order and width of the reads are the format itself, and a
 * skipped read would shift everything after it. Running out of data sets the reader's overrun
 * flag, which the parsers test at the end.
 */
#include "video/decoders/vc1_bitstream.h"

#include <cstring>

namespace video {

// Reads with the first bit highest and limits n to 32. When fewer bits remain, they are returned
// right-aligned and overrun is set: with only 101 left, a request for 8 bits gives 5.
uint32_t Vc1BitReader::readBitsNearEnd(int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    const uint64_t left = bitsLeft();
    if (left >= static_cast<uint64_t>(n)) {
        const uint32_t value = peekBits(n);
        bitPosition += static_cast<uint64_t>(n);
        return value;
    }
    uint32_t value = 0;
    for (uint64_t i = 0; i < left; ++i) {
        value = (value << 1) | ((data[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1u);
        ++bitPosition;
    }
    overrun = true;
    return value;
}

// Counts the bits before the first one equal to value and consumes that one too. With value 0 and
// max 3, the bits 110 give 2, while 111 gives 3, meaning no terminator was seen.
int Vc1BitReader::countBitsUntil(int value, int max) {
    for (int count = 0; count < max; ++count) {
        const int bit = static_cast<int>(readBits(1)); // zero and overrun past the end
        if (bit == value) return count;
    }
    return max;
}

void Vc1BitReader::skipBits(uint64_t n) {
    const uint64_t left = bitsLeft();
    // Stops at the end instead of passing it, so the position stays valid for later reads.
    if (n > left) {
        bitPosition += left;
        overrun = true;
    } else {
        bitPosition += n;
    }
}

// Tries three stages by code length and returns -1, with nothing consumed, if none matches. The
// first stage is indexed by the next 12 bits, hence the 4096 entries required; a table that was
// not built has another size and is refused.
int Vc1BitReader::decodeVlcSlowly(const VlcTable& table) {
    if (table.firstLevel.size() != 4096) return -1;
    const int32_t entry = table.firstLevel[peekBits(12)];
    // Symbol and length share one number, the length in the low 5 bits: entry 103 is symbol 3 with
    // length 7.
    if (entry >= 0) {
        skipBits(static_cast<uint64_t>(entry & 31));
        return entry >> 5;
    }
    // Entries below -1 name a second table: -2 is table 0, -5 is table 3. Exactly -1 goes on to
    // the long codes.
    if (entry < -1) {
        const size_t which = static_cast<size_t>(-2 - entry);
        if (which >= table.secondTables.size()) return -1;
        const VlcTable::SecondLevel& second = table.secondTables[which];
        // Nothing has been consumed yet, so the first 12 bits are peeked again and masked off to
        // leave the index into the second table.
        const uint32_t tail = peekBits(12 + second.bits) & ((1u << second.bits) - 1);
        const int32_t hit = table.secondLevel[second.offset + tail];
        if (hit < 0) return -1;
        // The length here covers the whole code, including its first 12 bits, and takes 6 bits of
        // the entry instead of 5.
        skipBits(static_cast<uint64_t>(hit & 63));
        return hit >> 6;
    }
    if (table.longestLength <= 12) return -1;
    const uint32_t bits = peekBits(table.longestLength);
    // Goes from short to long on one peeked value: with a longest length of 16, the 13-bit
    // candidate is that value shifted right by 3. The key includes the length, as equal numbers of
    // different lengths are different codes.
    for (int n = 13; n <= table.longestLength; ++n) {
        const uint32_t code = bits >> (table.longestLength - n);
        const auto hit = table.longCodes.find(VlcTable::LongKey(n, code));
        if (hit != table.longCodes.end()) {
            skipBits(static_cast<uint64_t>(n));
            return hit->second;
        }
    }
    return -1;
}

// Drops the 03 that escapes two zero bytes. The input must not lie inside out, which is cleared
// and overwritten.
void Vc1UnescapeBdu(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (!bytes) return;
    // The result is never longer than the input, so this size is enough, and the buffer is cut to
    // the real length at the end.
    out.resize(size);
    uint8_t* o = out.data();
    size_t n = 0, i = 0;
    // Runs without a zero byte are copied whole; at each zero byte, 00 00 03 gives 00 00.
    while (i < size) {
        const void* zero = std::memchr(bytes + i, 0, size - i);
        if (!zero) {
            std::memcpy(o + n, bytes + i, size - i);
            n += size - i;
            break;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
        if (at + 2 < size && bytes[at + 1] == 0 && bytes[at + 2] == 3) {
            std::memcpy(o + n, bytes + i, at + 2 - i);
            n += at + 2 - i;
            // Continues behind the 03, so the zeros before it do not count towards the next
            // escape: 00 00 03 00 00 03 gives four zeros.
            i = at + 3;
        } else {
            // Copies up to this one zero and searches again right after it, so that 00 00 00 03 is
            // still recognised from its second zero.
            std::memcpy(o + n, bytes + i, at + 1 - i);
            n += at + 1 - i;
            i = at + 1;
        }
    }
    out.resize(n);
}

// Returns the position of the first 00, or size when there is no match; all four bytes must lie
// within the data.
size_t FindVc1StartCode(const uint8_t* bytes, size_t size, uint8_t code) {
    if (!bytes) return size;
    for (size_t i = 0; i + 4 <= size; ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) return i;
    return size;
}

namespace {

// The unit runs to the end of the data, not to the next start code. The parsers read only their
// own fields, so what follows does no harm.
bool FindUnit(const uint8_t* bytes, size_t size, uint8_t code, std::vector<uint8_t>& unit) {
    const size_t at = FindVc1StartCode(bytes, size, code);
    if (at >= size) return false;
    Vc1UnescapeBdu(bytes + at + 4, size - at - 4, unit);
    return true;
}

} // namespace

// The result is reset first, and after a failure it holds the fields read so far, so it may be
// used only when true is returned.
bool ParseVc1SequenceHeader(const uint8_t* bytes, size_t size, Vc1SequenceHeader& out) {
    out = Vc1SequenceHeader{};
    std::vector<uint8_t> unit;
    if (!FindUnit(bytes, size, kVc1SequenceStartCode, unit)) return false;
    Vc1BitReader r(unit.data(), unit.size());
    out.PROFILE = r.readBits(2);
    // Only the advanced profile uses this layout; the simple and main profiles go through
    // ParseWmv3SequenceHeader.
    if (out.PROFILE != 3) return false;
    out.LEVEL = r.readBits(3);
    out.COLORDIFF_FORMAT = r.readBits(2);
    if (out.COLORDIFF_FORMAT != 1) return false;
    out.FRMRTQ_POSTPROC = r.readBits(3);
    out.BITRTQ_POSTPROC = r.readBits(5);
    out.POSTPROCFLAG = r.readBits(1);
    // Sizes are sent as half the size minus one in 12 bits: 639 means 1280, and the range is 2 to
    // 8192.
    out.maxCodedWidth = 2 * r.readBits(12) + 2;
    out.maxCodedHeight = 2 * r.readBits(12) + 2;
    out.PULLDOWN = r.readBits(1);
    out.INTERLACE = r.readBits(1);
    out.TFCNTRFLAG = r.readBits(1);
    out.FINTERPFLAG = r.readBits(1);
    r.readBits(1); // reserved
    out.PSF = r.readBits(1);
    if (out.PSF) return false;
    out.DISPLAY_EXT = r.readBits(1);
    if (out.DISPLAY_EXT) {
        out.displayWidth = r.readBits(14) + 1;
        out.displayHeight = r.readBits(14) + 1;
        out.ASPECT_RATIO_FLAG = r.readBits(1);
        if (out.ASPECT_RATIO_FLAG) {
            out.ASPECT_RATIO = r.readBits(4);
            // 15 says that the ratio follows as two explicit bytes, each stored minus one.
            if (out.ASPECT_RATIO == 15) {
                out.aspectWidth = r.readBits(8) + 1;
                out.aspectHeight = r.readBits(8) + 1;
            }
        }
        out.FRAMERATE_FLAG = r.readBits(1);
        if (out.FRAMERATE_FLAG) {
            out.FRAMERATEIND = r.readBits(1);
            if (out.FRAMERATEIND) {
                out.frameRateExp = r.readBits(16) + 1;
            } else {
                out.FRAMERATENR = r.readBits(8);
                out.FRAMERATEDR = r.readBits(4);
            }
        }
        out.COLOR_FORMAT_FLAG = r.readBits(1);
        if (out.COLOR_FORMAT_FLAG) {
            out.COLOR_PRIM = r.readBits(8);
            out.TRANSFER_CHAR = r.readBits(8);
            out.MATRIX_COEF = r.readBits(8);
        }
    }
    out.HRD_PARAM_FLAG = r.readBits(1);
    if (out.HRD_PARAM_FLAG) {
        out.HRD_NUM_LEAKY_BUCKETS = r.readBits(5);
        out.BIT_RATE_EXPONENT = r.readBits(4);
        out.BUFFER_SIZE_EXPONENT = r.readBits(4);
        // Stops at the first overrun, so a cut header does not add further made-up buckets.
        for (uint32_t i = 0; i < out.HRD_NUM_LEAKY_BUCKETS && !r.overrun; ++i) {
            out.HRD_RATE.push_back(r.readBits(16));
            out.HRD_BUFFER.push_back(r.readBits(16));
        }
    }
    return !r.overrun;
}

// Needs the sequence header parsed before it: that decides whether bucket fields are present and
// supplies the size when none is sent here.
bool ParseVc1EntryPoint(const uint8_t* bytes, size_t size, const Vc1SequenceHeader& sequence, Vc1EntryPoint& out) {
    out = Vc1EntryPoint{};
    std::vector<uint8_t> unit;
    if (!FindUnit(bytes, size, kVc1EntryPointStartCode, unit)) return false;
    Vc1BitReader r(unit.data(), unit.size());
    out.BROKEN_LINK = r.readBits(1);
    out.CLOSED_ENTRY = r.readBits(1);
    out.PANSCAN_FLAG = r.readBits(1);
    out.REFDIST_FLAG = r.readBits(1);
    out.LOOPFILTER = r.readBits(1);
    out.FASTUVMC = r.readBits(1);
    out.EXTENDED_MV = r.readBits(1);
    out.DQUANT = r.readBits(2);
    out.VSTRANSFORM = r.readBits(1);
    out.OVERLAP = r.readBits(1);
    out.QUANTIZER = r.readBits(2);
    if (sequence.HRD_PARAM_FLAG) {
        // The bucket count is 5 bits wide, so this stays small whatever the sequence says.
        out.HRD_FULL.resize(sequence.HRD_NUM_LEAKY_BUCKETS & 31u);
        for (uint32_t& full : out.HRD_FULL)
            full = r.readBits(8);
    }
    if (r.readBits(1)) { // CODED_SIZE_FLAG
        out.codedWidth = 2 * r.readBits(12) + 2;
        out.codedHeight = 2 * r.readBits(12) + 2;
    } else {
        out.codedWidth = sequence.maxCodedWidth;
        out.codedHeight = sequence.maxCodedHeight;
    }
    // This bit exists only with extended motion vectors; reading it otherwise would shift the
    // range mapping fields.
    if (out.EXTENDED_MV) out.EXTENDED_DMV = r.readBits(1);
    out.RANGE_MAPY_FLAG = r.readBits(1);
    if (out.RANGE_MAPY_FLAG) out.RANGE_MAPY = r.readBits(3);
    out.RANGE_MAPUV_FLAG = r.readBits(1);
    if (out.RANGE_MAPUV_FLAG) out.RANGE_MAPUV = r.readBits(3);
    return !r.overrun;
}

// There is no start code and no escaping here. The fields are spread over the same two structures
// that the advanced profile fills; the header has no picture size, so the size fields keep their
// defaults.
bool ParseWmv3SequenceHeader(const uint8_t* bytes, size_t size, Vc1SequenceHeader& sequence,
                             Vc1EntryPoint& entryPoint) {
    sequence = Vc1SequenceHeader{};
    entryPoint = Vc1EntryPoint{};
    // Not sent in this header; 1 is the only value that ParseVc1SequenceHeader accepts too.
    sequence.COLORDIFF_FORMAT = 1;
    Vc1BitReader r(bytes, size);
    // The profile is in the upper two bits and the lower two must be 0: 0100 is profile 1, while
    // 1000 is profile 2 and refused.
    const uint32_t profileField = r.readBits(4);
    sequence.PROFILE = profileField >> 2;
    if (sequence.PROFILE >= 2 || (profileField & 3) != 0) return false;
    const bool simple = sequence.PROFILE == 0;
    sequence.FRMRTQ_POSTPROC = r.readBits(3);
    sequence.BITRTQ_POSTPROC = r.readBits(5);
    entryPoint.LOOPFILTER = r.readBits(1);
    sequence.intraX8 = r.readBits(1);
    sequence.MULTIRES = r.readBits(1);
    const bool fastTransform = r.readBits(1);
    entryPoint.FASTUVMC = r.readBits(1);
    // The simple profile requires fast chroma motion and, just below, excludes extended motion
    // vectors; other settings mean the header is not valid for it.
    if (simple && !entryPoint.FASTUVMC) return false;
    entryPoint.EXTENDED_MV = r.readBits(1);
    if (simple && entryPoint.EXTENDED_MV) return false;
    entryPoint.DQUANT = r.readBits(2);
    entryPoint.VSTRANSFORM = r.readBits(1);
    if (r.readBits(1)) return false; // reserved
    entryPoint.OVERLAP = r.readBits(1);
    r.readBits(1); // SYNCMARKER
    sequence.RANGERED = r.readBits(1);
    if (sequence.RANGERED) return false; // range reduction is not decoded here
    sequence.MAXBFRAMES = r.readBits(3);
    entryPoint.QUANTIZER = r.readBits(2);
    sequence.FINTERPFLAG = r.readBits(1);
    sequence.rtmFlag = r.readBits(1);
    // The fields so far fill exactly 32 bits. Without the fast transform flag 16 more bits must
    // follow; their value is dropped, but their absence makes the header fail.
    if (!fastTransform) r.readBits(16);
    return !r.overrun;
}

} // namespace video
