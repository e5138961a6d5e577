#pragma once

// The writing side of the VC-1 test encoder: a bit writer with emulation prevention, and the sequence header,
// entry point, STRUCT_C and picture-header syntax written from the same records the decoder parses. Valid
// streams, not good ones: the tests choose every field.
#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/decoders/vc1_tables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc1test {

class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            bit((value >> i) & 1u);
    }
    void bit(uint32_t b) {
        current_ = static_cast<uint8_t>((current_ << 1) | (b & 1u));
        if (++count_ == 8) flushByte();
    }
    // Pads with the given bit to the next byte boundary.
    void align(uint32_t pad = 0) {
        while (count_ != 0)
            bit(pad);
    }
    size_t bitCount() const { return bytes_.size() * 8 + static_cast<size_t>(count_); }
    std::vector<uint8_t> bytes() {
        align();
        return bytes_;
    }

private:
    void flushByte() {
        bytes_.push_back(current_);
        current_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    int count_ = 0;
};

// A string of '0' and '1' (anything else is skipped, so it may be grouped with spaces) as bytes, first bit highest,
// the last byte padded with zeros.
inline std::vector<uint8_t> Bits(const std::string& text) {
    BitWriter w;
    for (char c : text)
        if (c == '0' || c == '1') w.bit(c == '1');
    return w.bytes();
}

// Inserts 03 wherever two zero bytes would be followed by a byte of 00..03.
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline void AppendUnit(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& payload) {
    out.insert(out.end(), {0, 0, 1, code});
    const std::vector<uint8_t> escaped = Escape(payload);
    out.insert(out.end(), escaped.begin(), escaped.end());
}

// Sequence header payload (after the start code) from the record's fields; sizes in samples (even).
inline std::vector<uint8_t> SequenceHeaderPayload(const video::Vc1SequenceHeader& s) {
    BitWriter w;
    w.put(s.PROFILE, 2);
    w.put(s.LEVEL, 3);
    w.put(s.COLORDIFF_FORMAT, 2);
    w.put(s.FRMRTQ_POSTPROC, 3);
    w.put(s.BITRTQ_POSTPROC, 5);
    w.put(s.POSTPROCFLAG, 1);
    w.put((s.maxCodedWidth - 2) / 2, 12);
    w.put((s.maxCodedHeight - 2) / 2, 12);
    w.put(s.PULLDOWN, 1);
    w.put(s.INTERLACE, 1);
    w.put(s.TFCNTRFLAG, 1);
    w.put(s.FINTERPFLAG, 1);
    w.put(1, 1); // reserved
    w.put(s.PSF, 1);
    w.put(s.DISPLAY_EXT, 1);
    if (s.DISPLAY_EXT) {
        w.put(s.displayWidth - 1, 14);
        w.put(s.displayHeight - 1, 14);
        w.put(s.ASPECT_RATIO_FLAG, 1);
        if (s.ASPECT_RATIO_FLAG) {
            w.put(s.ASPECT_RATIO, 4);
            if (s.ASPECT_RATIO == 15) {
                w.put(s.aspectWidth - 1, 8);
                w.put(s.aspectHeight - 1, 8);
            }
        }
        w.put(s.FRAMERATE_FLAG, 1);
        if (s.FRAMERATE_FLAG) {
            w.put(s.FRAMERATEIND, 1);
            if (s.FRAMERATEIND) {
                w.put(s.frameRateExp - 1, 16);
            } else {
                w.put(s.FRAMERATENR, 8);
                w.put(s.FRAMERATEDR, 4);
            }
        }
        w.put(s.COLOR_FORMAT_FLAG, 1);
        if (s.COLOR_FORMAT_FLAG) {
            w.put(s.COLOR_PRIM, 8);
            w.put(s.TRANSFER_CHAR, 8);
            w.put(s.MATRIX_COEF, 8);
        }
    }
    w.put(s.HRD_PARAM_FLAG, 1);
    if (s.HRD_PARAM_FLAG) {
        w.put(s.HRD_NUM_LEAKY_BUCKETS, 5);
        w.put(s.BIT_RATE_EXPONENT, 4);
        w.put(s.BUFFER_SIZE_EXPONENT, 4);
        for (uint32_t i = 0; i < s.HRD_NUM_LEAKY_BUCKETS; ++i) {
            w.put(s.HRD_RATE[i], 16);
            w.put(s.HRD_BUFFER[i], 16);
        }
    }
    w.bit(1); // stuffing: a 1 and zeros up to the byte boundary
    return w.bytes();
}

// Entry point payload; codedSizeFlag writes the entry point's coded size.
inline std::vector<uint8_t> EntryPointPayload(const video::Vc1EntryPoint& e, bool codedSizeFlag,
                                              const video::Vc1SequenceHeader& s) {
    BitWriter w;
    w.put(e.BROKEN_LINK, 1);
    w.put(e.CLOSED_ENTRY, 1);
    w.put(e.PANSCAN_FLAG, 1);
    w.put(e.REFDIST_FLAG, 1);
    w.put(e.LOOPFILTER, 1);
    w.put(e.FASTUVMC, 1);
    w.put(e.EXTENDED_MV, 1);
    w.put(e.DQUANT, 2);
    w.put(e.VSTRANSFORM, 1);
    w.put(e.OVERLAP, 1);
    w.put(e.QUANTIZER, 2);
    if (s.HRD_PARAM_FLAG)
        for (uint32_t i = 0; i < s.HRD_NUM_LEAKY_BUCKETS; ++i)
            w.put(i < e.HRD_FULL.size() ? e.HRD_FULL[i] : 0, 8);
    w.put(codedSizeFlag, 1);
    if (codedSizeFlag) {
        w.put((e.codedWidth - 2) / 2, 12);
        w.put((e.codedHeight - 2) / 2, 12);
    }
    if (e.EXTENDED_MV) w.put(e.EXTENDED_DMV, 1);
    w.put(e.RANGE_MAPY_FLAG, 1);
    if (e.RANGE_MAPY_FLAG) w.put(e.RANGE_MAPY, 3);
    w.put(e.RANGE_MAPUV_FLAG, 1);
    if (e.RANGE_MAPUV_FLAG) w.put(e.RANGE_MAPUV, 3);
    w.bit(1);
    return w.bytes();
}

// Codec-private bytes of a WVC1 track: sequence header and entry point units.
inline std::vector<uint8_t> AdvancedCodecPrivate(const video::Vc1SequenceHeader& s, const video::Vc1EntryPoint& e,
                                                 bool codedSizeFlag) {
    std::vector<uint8_t> out;
    AppendUnit(out, video::kVc1SequenceStartCode, SequenceHeaderPayload(s));
    AppendUnit(out, video::kVc1EntryPointStartCode, EntryPointPayload(e, codedSizeFlag, s));
    return out;
}

struct StructC {
    uint32_t profile = 1; // 0 Simple, 1 Main (written into the upper two bits of the 4-bit field)
    uint32_t profileLowBits = 0;
    uint32_t frmrtq = 0, bitrtq = 0;
    bool loopFilter = false, intraX8 = false, multires = false, fastTransform = true;
    bool fastUvmc = true, extendedMv = false;
    uint32_t dquant = 0;
    bool vstransform = false, reservedAfterVst = false, overlap = false, syncMarker = false, rangeRed = false;
    uint32_t maxBFrames = 0, quantizer = 0;
    bool finterp = false, rtm = true;
};

inline std::vector<uint8_t> StructCBytes(const StructC& c) {
    BitWriter w;
    w.put((c.profile << 2) | c.profileLowBits, 4);
    w.put(c.frmrtq, 3);
    w.put(c.bitrtq, 5);
    w.put(c.loopFilter, 1);
    w.put(c.intraX8, 1);
    w.put(c.multires, 1);
    w.put(c.fastTransform, 1);
    w.put(c.fastUvmc, 1);
    w.put(c.extendedMv, 1);
    w.put(c.dquant, 2);
    w.put(c.vstransform, 1);
    w.put(c.reservedAfterVst, 1);
    w.put(c.overlap, 1);
    w.put(c.syncMarker, 1);
    w.put(c.rangeRed, 1);
    w.put(c.maxBFrames, 3);
    w.put(c.quantizer, 2);
    w.put(c.finterp, 1);
    w.put(c.rtm, 1);
    return w.bytes();
}

// The quantizer part of a picture header for PQINDEX; halfqp and pquantizer are written where the syntax has them.
inline void PutQuantizer(BitWriter& w, const video::Vc1SequenceHeader& s, const video::Vc1EntryPoint& e, int pqindex,
                         bool halfqp = false, bool pquantizer = false, int postproc = 0) {
    w.put(static_cast<uint32_t>(pqindex), 5);
    if (pqindex <= 8) w.put(halfqp, 1);
    if (e.QUANTIZER == 1) w.put(pquantizer, 1);
    if (s.POSTPROCFLAG) w.put(static_cast<uint32_t>(postproc), 2);
}

// A bitplane of columns x rows macroblocks (one byte each, row after row) in Norm-6 coding: 2x3 tiles when the rows
// are a multiple of 3 and the columns not, else 3x2 tiles, the leftover columns (and row 0) in skip coding.
inline void PutNorm6Plane(BitWriter& w, const std::vector<uint8_t>& plane, uint32_t columns, uint32_t rows) {
    const video::Vc1CodeTableData* tiles = video::FindVc1CodeTable("norm6_diff6");
    w.bit(0);       // INVERT
    w.put(0b11, 2); // IMODE: Norm-6
    auto at = [&](uint32_t x, uint32_t y) { return static_cast<uint32_t>(plane[size_t{y} * columns + x] & 1); };
    auto tile = [&](uint32_t symbol) { w.put(tiles->codes[symbol].code, tiles->codes[symbol].length); };
    auto columnSkip = [&](uint32_t x) {
        uint32_t any = 0;
        for (uint32_t y = 0; y < rows; ++y)
            any |= at(x, y);
        w.bit(any);
        if (any)
            for (uint32_t y = 0; y < rows; ++y)
                w.bit(at(x, y));
    };
    if (rows % 3 == 0 && columns % 3 != 0) {
        for (uint32_t y = 0; y + 3 <= rows; y += 3)
            for (uint32_t x = columns & 1; x + 2 <= columns; x += 2) {
                uint32_t symbol = 0;
                for (uint32_t b = 0; b < 6; ++b)
                    symbol |= at(x + (b & 1), y + b / 2) << b;
                tile(symbol);
            }
        if (columns & 1) columnSkip(0);
        return;
    }
    for (uint32_t y = rows & 1; y + 2 <= rows; y += 2)
        for (uint32_t x = columns % 3; x + 3 <= columns; x += 3) {
            uint32_t symbol = 0;
            for (uint32_t b = 0; b < 6; ++b)
                symbol |= at(x + b % 3, y + b / 3) << b;
            tile(symbol);
        }
    for (uint32_t x = 0; x < columns % 3; ++x)
        columnSkip(x);
    if (rows & 1) {
        uint32_t any = 0;
        for (uint32_t x = columns % 3; x < columns; ++x)
            any |= at(x, 0);
        w.bit(any);
        if (any)
            for (uint32_t x = columns % 3; x < columns; ++x)
                w.bit(at(x, 0));
    }
}

// BFRACTION code of an index 0..22.
inline void PutBFraction(BitWriter& w, int index) {
    if (index < 7) {
        w.put(static_cast<uint32_t>(index), 3);
    } else {
        w.put(7, 3);
        w.put(static_cast<uint32_t>(index - 7), 4);
    }
}

} // namespace vc1test
