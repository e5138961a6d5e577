/*
 * Builds coded TSCC2 pictures, byte for byte, out of a bit writer, per-quantiser code lists and a
 * seeded generator. A caller makes one encoder for a film, sizes its list of block types with
 * blocks(), and calls frame() once per picture. That call writes the header and the run list, then
 * one slice per block row, and each coded block hands its three planes to planeBlock, which draws
 * the content. The generator and the block-kind counter carry on from one picture to the next, so
 * the bytes depend on the seed and on the order of the calls.
 */
#pragma once

// A small TSCC2 encoder for tests and benchmarks: random but valid content for every plane block, in every block
// kind (solid, raw, transform-coded with the coefficient tables of each quantiser, escapes included), with both
// forms of the slice size.

#include "video/decoders/tscc2_tables.h"

#include <cstdint>
#include <random>
#include <vector>

namespace videotest {

namespace tscc2_tables = video::tscc2_tables;

// Least-significant-first bit writer.
struct LsbWriter {
    std::vector<uint8_t> bytes;
    // Bits written so far. bits % 8 is the next free position in the last byte, and 0 there means
    // a new byte must be started first: put(5, 3) on an empty writer gives the byte 0x05 and
    // leaves bits at 3.
    uint64_t bits = 0;
    void put(uint32_t value, int n) { // value's lowest bit first
        for (int i = 0; i < n; ++i, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (bits % 8));
        }
    }
    // put() starts at the lowest bit, so a code has to go out one bit at a time from its top. Code
    // 0b110 of length 3 is sent as 1, 1, 0 and gives the byte 0x03 in an empty writer.
    void putCode(const video::VlcCode16& code) { // the code's first (highest) bit first
        for (int i = code.length - 1; i >= 0; --i)
            put((code.code >> i) & 1u, 1);
    }
};

// A view of static tables, nothing owned. codes[k] and values[k] belong together for k below
// count.
struct CodeList {
    const video::VlcCode16* codes;
    const uint16_t* values;
    size_t count;
};

// q must be 2 to 14: it is not checked, and q - 2 indexes 13 entries, so q 14 takes the last one.
inline CodeList CountList(int q) {
    static const video::VlcCode16* codes[13] = {
        tscc2_tables::kCoefficientCountQ2Codes,  tscc2_tables::kCoefficientCountQ3Codes,
        tscc2_tables::kCoefficientCountQ4Codes,  tscc2_tables::kCoefficientCountQ5Codes,
        tscc2_tables::kCoefficientCountQ6Codes,  tscc2_tables::kCoefficientCountQ7Codes,
        tscc2_tables::kCoefficientCountQ8Codes,  tscc2_tables::kCoefficientCountQ9Codes,
        tscc2_tables::kCoefficientCountQ10Codes, tscc2_tables::kCoefficientCountQ11Codes,
        tscc2_tables::kCoefficientCountQ12Codes, tscc2_tables::kCoefficientCountQ13Codes,
        tscc2_tables::kCoefficientCountQ14Codes};
    static const uint16_t* values[13] = {
        tscc2_tables::kCoefficientCountQ2Values,  tscc2_tables::kCoefficientCountQ3Values,
        tscc2_tables::kCoefficientCountQ4Values,  tscc2_tables::kCoefficientCountQ5Values,
        tscc2_tables::kCoefficientCountQ6Values,  tscc2_tables::kCoefficientCountQ7Values,
        tscc2_tables::kCoefficientCountQ8Values,  tscc2_tables::kCoefficientCountQ9Values,
        tscc2_tables::kCoefficientCountQ10Values, tscc2_tables::kCoefficientCountQ11Values,
        tscc2_tables::kCoefficientCountQ12Values, tscc2_tables::kCoefficientCountQ13Values,
        tscc2_tables::kCoefficientCountQ14Values};
    return {codes[q - 2], values[q - 2], 16};
}

inline CodeList CoefficientList(int q) {
    static const video::VlcCode16* codes[13] = {
        tscc2_tables::kCoefficientQ2Codes,  tscc2_tables::kCoefficientQ3Codes,  tscc2_tables::kCoefficientQ4Codes,
        tscc2_tables::kCoefficientQ5Codes,  tscc2_tables::kCoefficientQ6Codes,  tscc2_tables::kCoefficientQ7Codes,
        tscc2_tables::kCoefficientQ8Codes,  tscc2_tables::kCoefficientQ9Codes,  tscc2_tables::kCoefficientQ10Codes,
        tscc2_tables::kCoefficientQ11Codes, tscc2_tables::kCoefficientQ12Codes, tscc2_tables::kCoefficientQ13Codes,
        tscc2_tables::kCoefficientQ14Codes};
    static const uint16_t* values[13] = {
        tscc2_tables::kCoefficientQ2Values,  tscc2_tables::kCoefficientQ3Values,  tscc2_tables::kCoefficientQ4Values,
        tscc2_tables::kCoefficientQ5Values,  tscc2_tables::kCoefficientQ6Values,  tscc2_tables::kCoefficientQ7Values,
        tscc2_tables::kCoefficientQ8Values,  tscc2_tables::kCoefficientQ9Values,  tscc2_tables::kCoefficientQ10Values,
        tscc2_tables::kCoefficientQ11Values, tscc2_tables::kCoefficientQ12Values, tscc2_tables::kCoefficientQ13Values,
        tscc2_tables::kCoefficientQ14Values};
    // The pointers carry no length, so the table sizes stand here in the same q - 2 order: 172
    // entries for q 2, 96 for q 14. A count above the real size would let planeBlock read past the
    // table.
    static const size_t counts[13] = {172, 169, 165, 162, 131, 132, 130, 125, 121, 114, 110, 101, 96};
    return {codes[q - 2], values[q - 2], counts[q - 2]};
}

// The test encoder: random but valid content for every plane block, in the block kind asked for.
class Tscc2TestEncoder {
public:
    Tscc2TestEncoder(int width, int height, uint32_t seed)
        : cols_((width + 15) / 16), rows_((height + 7) / 8), rng_(seed) {}
    int blocks() const { return cols_ * rows_; }

    // types: one block type (0-3) per block; the plane blocks of types 1 and 2 cycle through solid, raw and
    // transform-coded (mostly transform-coded).
    std::vector<uint8_t> frame(const std::vector<uint8_t>& types, int q1, int q2) {
        // Byte 0 marks a coded picture, and bytes 4 to 7 hold the number of run bytes, lowest byte
        // first; the two low bytes are filled in once the runs are known.
        std::vector<uint8_t> packet = {1, static_cast<uint8_t>(q1), static_cast<uint8_t>(q2), 0, 0, 0, 0, 0};
        std::vector<uint8_t> runs;
        for (size_t i = 0; i < types.size();) {
            size_t n = 1;
            // The type takes the top two bits of a run byte and the length the low six, hence the
            // limit of 63: 70 blocks of type 2 become 0xBF (63 blocks) and 0x87 (7 blocks).
            while (i + n < types.size() && types[i + n] == types[i] && n < 63)
                ++n;
            runs.push_back(static_cast<uint8_t>((types[i] << 6) | n));
            i += n;
        }
        packet[4] = static_cast<uint8_t>(runs.size());
        packet[5] = static_cast<uint8_t>(runs.size() >> 8);
        packet.insert(packet.end(), runs.begin(), runs.end());
        for (int row = 0; row < rows_; ++row) {
            // A fresh writer per row makes each slice start on a byte boundary. A row without
            // blocks of type 1 or 2 still gets its size field, with size 0.
            LsbWriter w;
            for (int column = 0; column < cols_; ++column) {
                const uint8_t type = types[static_cast<size_t>(row) * cols_ + column];
                if (type != 1 && type != 2) continue;
                for (int plane = 0; plane < 3; ++plane)
                    planeBlock(w, type == 1 ? q1 : q2);
            }
            std::vector<uint8_t> slice = w.bytes;
            // Below 200 bytes the size fits one byte even after padding: at most 200 + 1.
            if (row % 2 == 1 && slice.size() < 200) {
                // The one-byte size form: the byte is the (even) size plus 1.
                if (slice.size() % 2) slice.push_back(0);
                packet.push_back(static_cast<uint8_t>(slice.size() + 1));
            } else {
                // The shift leaves the lowest bit clear, which tells this form from the odd
                // one-byte form: 300 bytes are stored as 600, that is 58 02 00 00.
                const uint32_t v = static_cast<uint32_t>(slice.size()) << 1;
                for (int i = 0; i < 4; ++i)
                    packet.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
            packet.insert(packet.end(), slice.begin(), slice.end());
        }
        return packet;
    }

    std::mt19937& rng() { return rng_; }

private:
    // n must be above 0, as it is the divisor; the result is 0 to n - 1.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    void planeBlock(LsbWriter& w, int q) {
        const int kind = kinds_++ % 8;
        if (kind == 0) { // solid
            w.put(1, 1);
            w.put(1, 1);
            w.put(static_cast<uint32_t>(pick(256)), 8);
            return;
        }
        if (kind == 1) { // raw
            w.put(1, 1);
            w.put(0, 1);
            for (int i = 0; i < 128; ++i)
                w.put(static_cast<uint32_t>(pick(256)), 8);
            return;
        }
        w.put(0, 1);
        const CodeList counts = CountList(q), coefficients = CoefficientList(q);
        for (int s = 0; s < 8; ++s) {
            if (s == 0) {
                w.put(static_cast<uint32_t>(pick(256)), 8);
            } else {
                const int d = pick(47);
                w.putCode(tscc2_tables::kDcCodes[d]);
                if (tscc2_tables::kDcValues[d] == 256) w.put(static_cast<uint32_t>(pick(256)), 8);
            }
            const int c = pick(16);
            w.putCode(counts.codes[c]);
            const int n = counts.values[c];
            int position = 1;
            for (int i = 0; i < n; ++i) {
                // With position 1 and n 3 the first run may be 15 - 1 - 2 = 12: that coefficient
                // lands at 13 and leaves 14 and 15 for the other two.
                const int room = 15 - position - (n - 1 - i); // the largest run that leaves room for the rest
                std::vector<size_t> fitting;
                size_t escape = 0;
                for (size_t k = 0; k < coefficients.count; ++k) {
                    // 0x1000 marks the escape entry; in the other values the low four bits are the
                    // run of skipped positions.
                    if (coefficients.values[k] == 0x1000)
                        escape = k;
                    else if ((coefficients.values[k] & 15) <= room)
                        fitting.push_back(k);
                }
                const bool useEscape = fitting.empty() || pick(16) == 0;
                if (useEscape) {
                    const int run = pick(room + 1);
                    const int level = pick(256);
                    w.putCode(coefficients.codes[escape]);
                    // The escape payload is the run in the low four bits and the level in the
                    // eight above: run 3 with level 10 is 0xA3.
                    w.put(static_cast<uint32_t>(run | (level << 4)), 12);
                    position += run + 1;
                } else {
                    const size_t k = fitting[static_cast<size_t>(pick(static_cast<int>(fitting.size())))];
                    w.putCode(coefficients.codes[k]);
                    position += (coefficients.values[k] & 15) + 1;
                }
            }
        }
    }

    int cols_, rows_;
    std::mt19937 rng_;
    int kinds_ = 0;
};

} // namespace videotest
