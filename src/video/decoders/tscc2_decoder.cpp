/*
 * Turns one packet at a time into changes to three persistent planes, then into an RGBA picture.
 * decode looks at the packet's first byte and hands a coded packet to decodeFrame, which expands
 * the block-type runs and walks one slice per row of blocks. decodeSlice passes one bit reader
 * through the coded blocks of that row, and DecodePlaneBlock writes a 16 x 8 area of Y, then U,
 * then V from it. The blocks carry no lengths, so an error ends the packet's decoding, while the
 * planes keep what was written before it. The code tables are built once and shared by all
 * decoders.
 */
#include "video/decoders/tscc2_decoder.h"

#include "platform/log.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/tscc2_tables.h"
#include "video/picture/frame_buffers.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace video {

namespace {

namespace tables = tscc2_tables;

// A code table for the least-significant-first reader: 2^bits entries of value and length, found by the next bits
// of the stream (whose first bit is the lowest). Length 0: no code.
struct TsccLookup {
    int bits = 0;
    std::vector<int16_t> value;
    std::vector<uint8_t> length;

    // The lists hold codes with the first bit highest, while the reader delivers the first bit
    // lowest, so each code is reversed and repeated for every setting of the bits above it. Code
    // 110 of length 3 becomes 011 = 3; with a 9-bit lookup it fills entries 3, 11, 19 and so on,
    // 64 in all.
    TsccLookup(const VlcCode16* codes, const uint16_t* values, size_t count, int lookupBits) : bits(lookupBits) {
        value.assign(size_t{1} << bits, 0);
        length.assign(size_t{1} << bits, 0);
        for (size_t i = 0; i < count; ++i) {
            const int l = codes[i].length;
            // A code longer than the lookup is left out; it would make the shift below negative.
            if (l == 0 || l > bits) continue;
            uint32_t reversed = 0;
            for (int b = 0; b < l; ++b)
                reversed |= ((codes[i].code >> (l - 1 - b)) & 1u) << b;
            for (uint32_t high = 0; high < (1u << (bits - l)); ++high) {
                const uint32_t at = reversed | (high << l);
                value[at] = static_cast<int16_t>(values[i]);
                length[at] = static_cast<uint8_t>(l);
            }
        }
    }
};

struct TsccTables {
    TsccLookup dc{tables::kDcCodes, tables::kDcValues, 47, 10};
    // Both are indexed by quantiser - 2, so entry 0 belongs to quantiser 2 and entry 12 to
    // quantiser 14.
    std::vector<TsccLookup> count, coefficient;
    TsccTables() {
        const VlcCode16* countCodes[13] = {
            tables::kCoefficientCountQ2Codes,  tables::kCoefficientCountQ3Codes,  tables::kCoefficientCountQ4Codes,
            tables::kCoefficientCountQ5Codes,  tables::kCoefficientCountQ6Codes,  tables::kCoefficientCountQ7Codes,
            tables::kCoefficientCountQ8Codes,  tables::kCoefficientCountQ9Codes,  tables::kCoefficientCountQ10Codes,
            tables::kCoefficientCountQ11Codes, tables::kCoefficientCountQ12Codes, tables::kCoefficientCountQ13Codes,
            tables::kCoefficientCountQ14Codes};
        const uint16_t* countValues[13] = {
            tables::kCoefficientCountQ2Values,  tables::kCoefficientCountQ3Values,  tables::kCoefficientCountQ4Values,
            tables::kCoefficientCountQ5Values,  tables::kCoefficientCountQ6Values,  tables::kCoefficientCountQ7Values,
            tables::kCoefficientCountQ8Values,  tables::kCoefficientCountQ9Values,  tables::kCoefficientCountQ10Values,
            tables::kCoefficientCountQ11Values, tables::kCoefficientCountQ12Values, tables::kCoefficientCountQ13Values,
            tables::kCoefficientCountQ14Values};
        const VlcCode16* coefficientCodes[13] = {
            tables::kCoefficientQ2Codes,  tables::kCoefficientQ3Codes,  tables::kCoefficientQ4Codes,
            tables::kCoefficientQ5Codes,  tables::kCoefficientQ6Codes,  tables::kCoefficientQ7Codes,
            tables::kCoefficientQ8Codes,  tables::kCoefficientQ9Codes,  tables::kCoefficientQ10Codes,
            tables::kCoefficientQ11Codes, tables::kCoefficientQ12Codes, tables::kCoefficientQ13Codes,
            tables::kCoefficientQ14Codes};
        const uint16_t* coefficientValues[13] = {
            tables::kCoefficientQ2Values,  tables::kCoefficientQ3Values,  tables::kCoefficientQ4Values,
            tables::kCoefficientQ5Values,  tables::kCoefficientQ6Values,  tables::kCoefficientQ7Values,
            tables::kCoefficientQ8Values,  tables::kCoefficientQ9Values,  tables::kCoefficientQ10Values,
            tables::kCoefficientQ11Values, tables::kCoefficientQ12Values, tables::kCoefficientQ13Values,
            tables::kCoefficientQ14Values};
        // The lists arrive here as bare pointers, so the compiler cannot check these lengths; they
        // must equal the array sizes declared in tscc2_tables.h, in the same order.
        const size_t coefficientCounts[13] = {172, 169, 165, 162, 131, 132, 130, 125, 121, 114, 110, 101, 96};
        for (int q = 0; q < 13; ++q) {
            count.emplace_back(countCodes[q], countValues[q], 16, 9);
            coefficient.emplace_back(coefficientCodes[q], coefficientValues[q], coefficientCounts[q], 12);
        }
    }
};

// Built by the first caller; C++ makes the initialisation of a local static thread-safe, and the
// tables are const afterwards.
const TsccTables& TsccSharedTables() {
    static const TsccTables t;
    return t;
}

// Least-significant-first reader over one slice; bits past its end read as 0.
struct LsbReader {
    // Not owned: the packet must outlive the reader.
    const uint8_t* data;
    size_t size;
    uint64_t position = 0;

    // The limit of 24 comes from the path near the end: it gathers 4 bytes, of which up to 7 bits
    // are shifted away, leaving at least 25. Position 11, for example, starts at byte 1 and drops
    // 3 bits.
    uint32_t peek(int n) const { // n in 1..24
        const size_t byte = static_cast<size_t>(position >> 3);
        uint64_t word = 0;
        if (byte + 8 <= size) {
            std::memcpy(&word, data + byte, 8); // little-endian machine
        } else {
            for (size_t i = 0; i < 4 && byte + i < size; ++i)
                word |= static_cast<uint64_t>(data[byte + i]) << (8 * i);
        }
        return static_cast<uint32_t>((word >> (position & 7)) & ((uint64_t{1} << n) - 1));
    }
    // Moves on even past the end, so callers that must have real data ask left() first.
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        position += static_cast<uint64_t>(n);
        return v;
    }
    // The position may already lie past the end, and a plain subtraction would then wrap to a huge
    // number.
    uint64_t left() const { return position < size * 8 ? size * 8 - position : 0; }
    // -1 when no code matches.
    int read(const TsccLookup& t) {
        // Looks at t.bits bits but consumes only the length of the code found, so the next read
        // starts right behind it.
        const uint32_t at = peek(t.bits);
        if (t.length[at] == 0) return -1;
        position += t.length[at];
        return t.value[at];
    }
};

// Rows are sample positions and columns are coefficient indexes. The first column is constant, so
// a lone coefficient 0 gives a flat 4 x 4 area.
constexpr int kTransform[4][4] = {{5, 5, 5, 2}, {5, 2, -5, -5}, {5, -2, -5, 5}, {5, -5, 5, -2}};

// One 16 x 8 plane block at out (stride bytes per row).
bool DecodePlaneBlock(LsbReader& r, int quantiser, uint8_t* out, uint32_t stride) {
    const TsccTables& t = TsccSharedTables();
    if (r.left() < 1) return false;
    // The first bits choose the form: 1 1 is a single value for the whole block, 1 0 is 128 raw
    // samples, 0 is the transform.
    if (r.read(1)) {
        if (r.left() < 1) return false;
        if (r.read(1)) {
            if (r.left() < 8) return false;
            const uint8_t value = static_cast<uint8_t>(r.read(8));
            for (int y = 0; y < 8; ++y)
                std::memset(out + y * stride, value, 16);
        } else {
            if (r.left() < 128 * 8) return false;
            // The samples need not start on a byte boundary of the packet, so they are read
            // through the bit reader and not copied.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    out[y * stride + x] = static_cast<uint8_t>(r.read(8));
        }
        return true;
    }
    const TsccLookup& counts = t.count[quantiser - 2];
    const TsccLookup& coefficients = t.coefficient[quantiser - 2];
    const int qA = tables::kQuantiser[3 * (quantiser - 2)], qT = tables::kQuantiser[3 * (quantiser - 2) + 1],
              qB = tables::kQuantiser[3 * (quantiser - 2) + 2];
    int dc = 0;
    // Eight 4 x 4 sub-blocks, four across and two down. The variable dc carries over from one to
    // the next, so they can only be decoded in order.
    for (int s = 0; s < 8; ++s) {
        if (s == 0) {
            // The first sub-block has no predecessor and sends its DC as a plain byte; the later
            // ones send a difference.
            dc = static_cast<int>(r.read(8));
        } else {
            const int d = r.read(t.dc);
            if (d < 0) return false;
            // 256 is the escape: the difference follows as 8 plain bits. Sums wrap modulo 256, so
            // a DC of 250 with a difference of 10 becomes 4, which lets a byte-sized difference
            // also step downwards.
            if (d == 256)
                dc = (dc + static_cast<int>(r.read(8))) & 255;
            else
                dc = (dc + d) & 255;
        }
        int c[16] = {};
        c[0] = dc;
        const int n = r.read(counts);
        if (n < 0) return false;
        // Position 0 is the DC, already set above.
        int position = 1;
        for (int i = 0; i < n; ++i) {
            int value = r.read(coefficients);
            if (value < 0 || (value & 0x8000)) return false;
            // The escape is followed by 12 plain bits in the same layout as a table value: run in
            // the low 4, level in the upper 8.
            if (value == 0x1000) value = static_cast<int>(r.read(12));
            // The run counts the zero coefficients skipped. Value 0xFE3 at position 1 has run 3
            // and level 0xFE = -2, so -2 goes to scan position 4 and the next coefficient starts
            // from 5.
            position += value & 15;
            // Keeps the scan index below 16; a run reaching past the sub-block means damaged data.
            if (position > 15) return false;
            c[tables::kZigzag4x4[position]] = static_cast<int8_t>((value >> 4) & 0xFF);
            ++position;
        }
        for (int i = 0; i < 16; ++i) {
            const int row = i >> 2, column = i & 3;
            // The factor depends on the parity of row and column: qA when both are even (the DC
            // included), qB when both are odd, qT otherwise.
            const int q = (row & 1) == 0 && (column & 1) == 0 ? qA : ((row & 1) && (column & 1) ? qB : qT);
            // The factors are in 1/256 units and 128 rounds to nearest: level 3 with factor 200
            // gives 728 >> 8 = 2.
            c[i] = (c[i] * q + 128) >> 8;
        }
        // First pass, down the columns, kept at full precision; the second pass below works along
        // the rows and does the only rounding.
        int tmp[4][4];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += kTransform[y][k] * c[4 * k + x];
                tmp[y][x] = sum;
            }
        // Sub-block 6, for example, lands 4 rows down and 8 samples to the right.
        uint8_t* to = out + (s >> 2) * 4 * stride + (s & 3) * 4;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += kTransform[x][k] * tmp[y][k];
                // Divides by 64 with rounding. A lone scaled DC of 100 becomes 500 after the first
                // pass and 2500 after the second, so the samples are 2532 >> 6 = 39.
                to[y * stride + x] = static_cast<uint8_t>((sum + 32) >> 6);
            }
    }
    return true;
}

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

// Sizes are rounded up to whole blocks so that edge blocks can be written in full: 1366 x 768
// gives 86 x 96 blocks and a stride of 1376. planeStride_ reads blockCols_, which therefore has to
// stay declared before it.
VideoDecoderTscc2::VideoDecoderTscc2(uint32_t width, uint32_t height)
    : width_(width), height_(height), blockCols_((width + 15) / 16), blockRows_((height + 7) / 8),
      planeStride_(blockCols_ * 16) {
    for (auto& plane : planes_)
        plane.resize(static_cast<size_t>(planeStride_) * blockRows_ * 8);
    blockTypes_.resize(static_cast<size_t>(blockCols_) * blockRows_);
    // resize leaves zeros, which is not neutral for U and V, so the planes need their starting
    // values before a first packet that is not a key frame.
    flush();
}

void VideoDecoderTscc2::flush() {
    std::fill(planes_[0].begin(), planes_[0].end(), 0);
    std::fill(planes_[1].begin(), planes_[1].end(), 128);
    std::fill(planes_[2].begin(), planes_[2].end(), 128);
}

// Expects blockTypes_ to be filled for this packet. False means the rest of the row was not
// decoded, as the start of the next block is unknown after an error.
bool VideoDecoderTscc2::decodeSlice(const uint8_t* data, size_t size, uint32_t row, int quantiser1, int quantiser2) {
    LsbReader r{data, size};
    for (uint32_t column = 0; column < blockCols_; ++column) {
        const uint8_t type = blockTypes_[static_cast<size_t>(row) * blockCols_ + column];
        // Other types take no bits from the slice, and their pixels stay as the previous packet
        // left them.
        if (type != 1 && type != 2) continue;
        const int quantiser = type == 1 ? quantiser1 : quantiser2;
        for (auto& plane : planes_) {
            uint8_t* out = plane.data() + static_cast<size_t>(row) * 8 * planeStride_ + column * 16;
            if (!DecodePlaneBlock(r, quantiser, out, planeStride_)) return false;
        }
    }
    return true;
}

// Layout: byte 0 is checked by decode, bytes 1 and 2 are the quantisers, byte 3 is not read, bytes
// 4 to 7 give the length of the run list (low byte first), then come the runs and the slices. Rows
// decoded before a failure stay in the planes.
bool VideoDecoderTscc2::decodeFrame(const uint8_t* data, size_t size) {
    if (size <= 3) return false;
    const int quantiser1 = data[1], quantiser2 = data[2];
    if (quantiser1 < 2 || quantiser1 > 14 || quantiser2 < 2 || quantiser2 > 14) return false;
    if (size <= 7) return false;
    const uint32_t runBytes = static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
                              (static_cast<uint32_t>(data[6]) << 16) | (static_cast<uint32_t>(data[7]) << 24);
    // Compared by subtraction, which cannot wrap because size is at least 8 here.
    if (runBytes > size - 8) return false;
    const size_t blocks = blockTypes_.size();
    size_t filled = 0;
    for (uint32_t i = 0; i < runBytes; ++i) {
        // The low 6 bits are the run and the top 2 the type: 0x45 sets five blocks to type 1. A
        // run of 0 sets nothing.
        const uint8_t b = data[8 + i];
        const size_t run = b & 0x3F;
        if (filled + run > blocks) return false;
        std::fill_n(blockTypes_.begin() + static_cast<std::ptrdiff_t>(filled), run, static_cast<uint8_t>(b >> 6));
        filled += run;
    }
    // The runs must cover the picture exactly; otherwise types from an earlier packet would be
    // used for the remaining blocks.
    if (filled != blocks) return false;
    size_t at = 8 + runBytes;
    for (uint32_t row = 0; row < blockRows_; ++row) {
        if (at >= size) return false;
        size_t sliceSize;
        // The lowest bit of the first byte tells the form of the size. An odd byte is the short
        // form, which holds even sizes up to 254: 21 means 20 bytes. Otherwise four bytes, low
        // byte first, hold twice the size: 600 means 300 bytes.
        if (data[at] & 1) {
            sliceSize = static_cast<size_t>(data[at] - 1);
            at += 1;
        } else {
            if (size - at < 4) return false;
            const uint32_t v = static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
                               (static_cast<uint32_t>(data[at + 2]) << 16) |
                               (static_cast<uint32_t>(data[at + 3]) << 24);
            sliceSize = v >> 1;
            at += 4;
        }
        // A row without coded blocks still has its size field, so the field is read first and any
        // bytes it announces are skipped.
        bool coded = false;
        for (uint32_t column = 0; column < blockCols_; ++column) {
            const uint8_t type = blockTypes_[static_cast<size_t>(row) * blockCols_ + column];
            coded = coded || type == 1 || type == 2;
        }
        if (sliceSize == 0 && coded) return false;
        if (sliceSize > size - at) return false;
        if (coded && !decodeSlice(data + at, sliceSize, row, quantiser1, quantiser2)) return false;
        // Moves by the announced size, not by what the reader used, so unused bytes at the end of
        // a slice do not shift the next row.
        at += sliceSize;
    }
    return true;
}

bool VideoDecoderTscc2::decode(const uint8_t* data, size_t size, double pts, bool keyframe,
                               std::vector<VideoFrame>& out) {
    if (width_ == 0 || height_ == 0) return false;
    // Done before the data is looked at, so a key frame resets the planes even when its packet is
    // empty or says "no change".
    if (keyframe) flush();
    if (!data || size == 0) return false;
    if (data[0] == 0) return true;
    if (data[0] != 1) return false;
    if (!decodeFrame(data, size)) {
        // The counter goes up at every failure, also once the logging has stopped.
        if (damagedReports_++ < 5)
            platform::Log("obraz: Tscc2 - data snimku poskozena nebo predcasne dosla (cas %.2f s)", pts);
    }
    // Checked only after decoding, because later packets build on these planes. A negative limit,
    // the initial state, turns discarding off, and pictures with a negative time are not
    // discarded.
    if (discardBefore_ >= 0 && pts >= 0 && pts < discardBefore_) return true;
    VideoFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.pts = pts;
    frame.bt709 = true;
    frame.fullRange = false;
    frame.rgba = TakeFrameBuffer(static_cast<size_t>(width_) * height_ * 4); // every byte is written below
    uint8_t* o = frame.rgba.data();
    for (uint32_t y = 0; y < height_; ++y) {
        // Rows are found by the plane stride, which can exceed the width; the padding columns and
        // rows are not copied.
        const size_t row = static_cast<size_t>(y) * planeStride_;
        const uint8_t* py = planes_[0].data() + row;
        const uint8_t* pu = planes_[1].data() + row;
        const uint8_t* pv = planes_[2].data() + row;
        for (uint32_t x = 0; x < width_; ++x, o += 4) {
            const int Y = 76309 * py[x], U = pu[x], V = pv[x];
            // Fixed point with 16 fraction bits. The constants fold in the offsets of 16 for Y and
            // 128 for U and V plus one half for rounding: here 76309 * 16 + 104597 * 128 - 32768 =
            // 14576592. The result can leave 0 to 255, hence the clamp.
            o[0] = Clamp255((Y + 104597 * V - 14576592) >> 16);
            o[1] = Clamp255((Y - 25675 * U - 53279 * V + 8917936) >> 16);
            o[2] = Clamp255((Y + 132201 * U - 18109904) >> 16);
            o[3] = 255;
        }
    }
    out.push_back(std::move(frame));
    return true;
}

std::unique_ptr<VideoDecoder> CreateTscc2Decoder(uint32_t width, uint32_t height) {
    // The upper limit also bounds memory: an RGBA picture takes at most 16384 * 16384 * 4 bytes,
    // which is 1 GiB.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    return std::make_unique<VideoDecoderTscc2>(width, height);
}

} // namespace video
