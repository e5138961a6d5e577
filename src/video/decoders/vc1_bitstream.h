#pragma once

#include "video/decoders/vlc_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The lowest layer of the VC-1 code: start codes, emulation-prevention removal, the bit reader and the
// sequence-level headers (sequence header and entry point of the Advanced profile, STRUCT_C of Simple and Main).
// Field names follow the VC-1 syntax elements. Parsers never throw: they return false and leave defaults plus
// whatever was read before the failure. Running out of bits is tracked by the reader's overrun flag and checked
// at the end of a header. Plain functions; any thread.
namespace video {

// Start-code suffixes of the bitstream data units.
constexpr uint8_t kVc1SequenceStartCode = 0x0F;
constexpr uint8_t kVc1EntryPointStartCode = 0x0E;
constexpr uint8_t kVc1FrameStartCode = 0x0D;

// Most-significant-bit-first reader over bytes it does not own. Bits past the end read as zero and set overrun.
struct Vc1BitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;          // bytes
    uint64_t bitPosition = 0; // from the first bit of the first byte
    bool overrun = false;

    Vc1BitReader() = default;
    Vc1BitReader(const uint8_t* bytes, size_t count) : data(bytes), size(bytes ? count : 0) {}

    uint64_t bitsLeft() const {
        const uint64_t total = static_cast<uint64_t>(size) * 8;
        return bitPosition < total ? total - bitPosition : 0;
    }
    // n <= 0 reads nothing and returns 0; callers read at most 32 bits at once. With fewer bits left than asked,
    // reads what is there, sets overrun and returns those bits (not shifted up).
    uint32_t readBits(int n) {
        if (n > 0 && n <= 32 && bitsLeft() >= static_cast<uint64_t>(n)) {
            const uint32_t value = peekBits(n);
            bitPosition += static_cast<uint64_t>(n);
            return value;
        }
        return readBitsNearEnd(n);
    }
    // readBits where fewer than n bits may be left (or n is out of range).
    uint32_t readBitsNearEnd(int n);
    // The next n bits (zero past the end) without moving; overrun untouched.
    uint32_t peekBits(int n) const {
        if (n <= 0) return 0;
        if (n > 32) n = 32;
        if (bitPosition >= static_cast<uint64_t>(size) * 8) return 0;
        const size_t byte = static_cast<size_t>(bitPosition >> 3);
        // Up to 39 bits are needed (7 of offset + 32): gather 8 bytes, zero past the end.
        uint64_t word = 0;
        if (byte + 8 <= size) {
            std::memcpy(&word, data + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (size_t i = 0; i < 8 && byte + i < size; ++i)
                word |= static_cast<uint64_t>(data[byte + i]) << (56 - 8 * i);
        }
        word <<= (bitPosition & 7);
        return static_cast<uint32_t>(word >> (64 - n));
    }
    // Reads up to max single bits, stopping after the first bit equal to value; returns the count of bits before
    // it, or max when none matched.
    int countBitsUntil(int value, int max);
    void skipBits(uint64_t n);
    // A symbol of the table, or -1 for an invalid code (nothing consumed then).
    int decodeVlc(const VlcTable& table) {
        if (table.firstLevel.size() == 4096) {
            const int32_t entry = table.firstLevel[peekBits(12)];
            if (entry >= 0 && static_cast<uint64_t>(entry & 31) <= bitsLeft()) {
                bitPosition += static_cast<uint64_t>(entry & 31);
                return entry >> 5;
            }
            if (entry < -1 && static_cast<size_t>(-2 - entry) < table.secondTables.size()) {
                const VlcTable::SecondLevel& second = table.secondTables[static_cast<size_t>(-2 - entry)];
                const int32_t hit = table.secondLevel[second.offset + (peekBits(12 + second.bits) &
                                                                       ((1u << second.bits) - 1))];
                if (hit >= 0 && static_cast<uint64_t>(hit & 63) <= bitsLeft()) {
                    bitPosition += static_cast<uint64_t>(hit & 63);
                    return hit >> 6;
                }
            }
        }
        return decodeVlcSlowly(table);
    }
    // decodeVlc for codes longer than 12 bits and near the end of the data.
    int decodeVlcSlowly(const VlcTable& table);
};

// Clears out (keeping at least size bytes of capacity) and writes the bytes with every 00 00 03 turned into 00 00.
void Vc1UnescapeBdu(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out);

// Position of the first 00 00 01 code, or size when there is none.
size_t FindVc1StartCode(const uint8_t* bytes, size_t size, uint8_t code);

struct Vc1SequenceHeader {
    uint32_t PROFILE = 0, LEVEL = 0, COLORDIFF_FORMAT = 0, FRMRTQ_POSTPROC = 0, BITRTQ_POSTPROC = 0;
    bool POSTPROCFLAG = false;
    uint32_t maxCodedWidth = 0, maxCodedHeight = 0; // samples: 2 * MAX_CODED_* + 2
    bool PULLDOWN = false, INTERLACE = false, TFCNTRFLAG = false, FINTERPFLAG = false, PSF = false, DISPLAY_EXT = false;
    uint32_t displayWidth = 0, displayHeight = 0; // DISP_*_SIZE + 1
    bool ASPECT_RATIO_FLAG = false;
    uint32_t ASPECT_RATIO = 0;
    uint32_t aspectWidth = 0, aspectHeight = 0; // ASPECT_*_SIZE + 1
    bool FRAMERATE_FLAG = false, FRAMERATEIND = false;
    uint32_t frameRateExp = 0; // FRAMERATEEXP + 1
    uint32_t FRAMERATENR = 0, FRAMERATEDR = 0;
    bool COLOR_FORMAT_FLAG = false;
    uint32_t COLOR_PRIM = 0, TRANSFER_CHAR = 0, MATRIX_COEF = 0;
    bool HRD_PARAM_FLAG = false;
    uint32_t HRD_NUM_LEAKY_BUCKETS = 0, BIT_RATE_EXPONENT = 0, BUFFER_SIZE_EXPONENT = 0;
    std::vector<uint32_t> HRD_RATE, HRD_BUFFER;
    uint32_t MAXBFRAMES = 0;
    bool MULTIRES = false, intraX8 = false, RANGERED = false, rtmFlag = true;
};

struct Vc1EntryPoint {
    bool BROKEN_LINK = false, CLOSED_ENTRY = false, PANSCAN_FLAG = false, REFDIST_FLAG = false, LOOPFILTER = false,
         FASTUVMC = false, EXTENDED_MV = false;
    uint32_t DQUANT = 0;
    bool VSTRANSFORM = false, OVERLAP = false;
    uint32_t QUANTIZER = 0;
    std::vector<uint32_t> HRD_FULL;
    uint32_t codedWidth = 0, codedHeight = 0; // samples
    bool EXTENDED_DMV = false;
    bool RANGE_MAPY_FLAG = false;
    uint32_t RANGE_MAPY = 0;
    bool RANGE_MAPUV_FLAG = false;
    uint32_t RANGE_MAPUV = 0;
};

// Advanced-profile sequence header: the first 00 00 01 0F unit anywhere in the bytes.
bool ParseVc1SequenceHeader(const uint8_t* bytes, size_t size, Vc1SequenceHeader& out);
// Entry point: the first 00 00 01 0E unit; the sequence gives the leaky-bucket count and the maximum coded size.
bool ParseVc1EntryPoint(const uint8_t* bytes, size_t size, const Vc1SequenceHeader& sequence, Vc1EntryPoint& out);
// STRUCT_C of Simple and Main profile from the first byte. Refuses Complex profile, range reduction, and the
// Simple-profile combinations FASTUVMC off or EXTENDED_MV on. The coded size is left to the caller.
bool ParseWmv3SequenceHeader(const uint8_t* bytes, size_t size, Vc1SequenceHeader& sequence, Vc1EntryPoint& entryPoint);

} // namespace video
