/*
 * Parses WMV1 and MS-MPEG4 v3 picture headers and decodes the macroblocks behind them into a
 * planar picture. A parser records the bit position where it stopped and DecodeMsMpeg4Picture
 * resumes there, so the parse has to come first. Intra pictures go through coded-flag, DC and AC
 * prediction and the inverse transform; macroblocks of inter pictures are copied,
 * motion-compensated with a residual on top, or coded as intra. Both paths share a thread-local
 * Context, whose prediction stores outlive the call, and one set of code tables built on first
 * use.
 */
#include "video/decoders/msmpeg4_picture.h"

#include "video/decoders/h263_dsp.h"
#include "video/decoders/msmpeg4_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace video {

namespace {

namespace tables = msmpeg4_tables;

// peek loads eight bytes at once; with this padding a read that starts at the last packet byte
// still lies inside the buffer.
constexpr size_t kPadding = 16;
constexpr size_t kHeaderBytes = 16; // more than the longest picture header

// Most-significant-first reader over a packet copied with kPadding zero bytes behind it: bits past the end read as
// 0 and are counted, so overrun() tells that a read went past the end.
struct Reader {
    const uint8_t* data = nullptr;
    size_t paddedSize = 0;
    uint64_t bits = 0;
    uint64_t position = 0;

    // Loads eight bytes as a big-endian word and shifts out the bits already used. At most 7 are
    // lost, so 57 valid bits remain, enough for n up to 32. At position 13 the load starts at byte
    // 1 and shifts by 5. The position does not move. n must not be 0: that would shift by 64,
    // which C++ leaves undefined.
    uint32_t peek(int n) const { // n in 1..32
        const size_t byte = static_cast<size_t>(position >> 3);
        if (byte + 8 > paddedSize) return 0;
        uint64_t word;
        std::memcpy(&word, data + byte, 8);
        word = __builtin_bswap64(word) << (position & 7);
        return static_cast<uint32_t>(word >> (64 - n));
    }
    void skip(int n) { position += static_cast<uint64_t>(n); }
    // The position advances past the end as well; overrun() depends on that.
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        position += static_cast<uint64_t>(n);
        return v;
    }
    bool bit() { return read(1) != 0; }
    bool overrun() const { return position > bits; }
    // Clamped to 0, as the unsigned subtraction would wrap after an overrun.
    uint64_t left() const { return position < bits ? bits - position : 0; }
};

// 0, 10 or 11 -> 0, 1, 2.
int ReadIndex012(Reader& r) {
    if (!r.bit()) return 0;
    return r.bit() ? 2 : 1;
}

// Multi-level lookup of a prefix code: a root table on the first rootBits bits; longer codes continue in sub-tables
// on the following bits. One table access for every code that fits the root.
class FastVlc {
public:
    FastVlc() = default;
    // Entry i of codes decodes to symbols[i], or to i itself when no symbol list is given. Entries
    // with a length outside 1 to 32 are left out.
    template <typename Code> FastVlc(const Code* codes, size_t count, const uint16_t* symbols = nullptr) {
        std::vector<Item> items;
        int longest = 0;
        for (size_t i = 0; i < count; ++i) {
            const int length = codes[i].length;
            if (length <= 0 || length > 32) continue;
            items.push_back({static_cast<uint32_t>(codes[i].code), length,
                             symbols ? static_cast<int32_t>(symbols[i]) : static_cast<int32_t>(i)});
            longest = std::max(longest, length);
        }
        // build lets the first code that claims a table entry keep it, so shorter codes must come
        // first; the stable sort keeps list order among codes of equal length.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.length < b.length; });
        rootBits_ = std::min(longest, 10);
        build(items, rootBits_);
    }

    // The symbol, or -1 when no code matches (the bits of the levels that matched are consumed).
    int read(Reader& r) const {
        int bits = rootBits_;
        Entry e = entries_[r.peek(bits)];
        // Length 0 marks an entry that is no leaf. With subBits it leads to a sub-table indexed by
        // the following bits; without, no code starts this way. A 13-bit code behind a 10-bit root
        // skips 10 bits here, finds its leaf in the sub-table and skips the remaining 3 below.
        while (e.length == 0) {
            if (e.subBits == 0) return -1;
            r.skip(bits);
            bits = e.subBits;
            e = entries_[static_cast<size_t>(e.symbol) + r.peek(bits)];
        }
        r.skip(e.length);
        return e.symbol;
    }

private:
    struct Item {
        uint32_t code;
        int length;
        int32_t symbol;
    };
    struct Entry {
        int32_t symbol = 0; // leaf: the symbol; sub-table: its first entry
        int8_t length = 0;  // leaf: bits used at this level
        int8_t subBits = 0; // sub-table: its index width; 0 with length 0 = no code
    };

    // Appends the table of one level to entries_, calls itself for the codes that do not fit, and
    // returns the index where its own table starts.
    size_t build(const std::vector<Item>& items, int bits) {
        const size_t base = entries_.size();
        entries_.resize(base + (size_t{1} << bits));
        std::map<uint32_t, std::vector<Item>> longer;
        for (const Item& it : items) {
            if (it.length <= bits) {
                // A code shorter than the index fills every index that begins with it: code 101 in
                // a 5-bit table takes indexes 20 to 23 (10100 to 10111).
                const uint32_t first = it.code << (bits - it.length);
                for (uint32_t i = 0; i < (1u << (bits - it.length)); ++i) {
                    Entry& e = entries_[base + first + i];
                    if (e.length == 0 && e.subBits == 0) e = {it.symbol, static_cast<int8_t>(it.length), 0};
                }
            } else {
                // Longer codes are grouped by their first bits and passed down without them: a
                // 13-bit code in a 10-bit table leaves a 3-bit rest.
                const int rest = it.length - bits;
                const uint32_t mask = rest >= 32 ? 0xFFFFFFFFu : ((1u << rest) - 1);
                longer[it.code >> rest].push_back({it.code & mask, rest, it.symbol});
            }
        }
        for (const auto& [prefix, list] : longer) {
            if (entries_[base + prefix].length != 0) continue; // a shorter code owns the prefix
            int longest = 0;
            for (const Item& it : list)
                longest = std::max(longest, it.length);
            // Sub-tables are at most 8 bits wide; codes with a longer rest nest another level.
            const int subBits = std::min(longest, 8);
            // The recursive call grows entries_ and may move it, so the entry is written through
            // its index afterwards and no reference is held across the call.
            const size_t sub = build(list, subBits);
            entries_[base + prefix] = {static_cast<int32_t>(sub), 0, static_cast<int8_t>(subBits)};
        }
        return base;
    }

    std::vector<Entry> entries_;
    int rootBits_ = 1;
};

// One lookup for the common run-level codes: the code with the sign bit behind it.
struct SignedRunLevel {
    int16_t level = 0; // signed
    uint8_t run = 0;
    uint8_t length = 0; // code and sign bits; 0 = take the general path (long code, escape or no code)
    bool last = false;
};

constexpr int kSignedBits = 10;

// One set of run-level codes. Symbols 0 to count - 1 each stand for a run, a level and a LAST
// flag, which is set from lastStart on. run and level point into arrays that this struct does not
// own, so these must outlive it.
struct RunLevelSet {
    FastVlc vlc;
    std::vector<SignedRunLevel> signedCodes; // 2^kSignedBits entries by the next bits
    const uint8_t* run = nullptr;
    const uint8_t* level = nullptr;
    int count = 0;     // the escape symbol
    int lastStart = 0; // first symbol with LAST
    // Indexed by LAST and then by run or level: the largest level the set codes for a run, and the
    // longest run it codes for a level. The escapes add these to what a second code gives.
    uint8_t maxLevel[2][65] = {};
    uint8_t maxRun[2][65] = {};

    // codes must hold n + 1 entries: the n run-level pairs and the escape behind them. runs and
    // levels are read for the n pairs alone.
    template <typename Code>
    RunLevelSet(const Code* codes, const uint8_t* runs, const uint8_t* levels, int n, int last)
        : vlc(codes, static_cast<size_t>(n) + 1), run(runs), level(levels), count(n), lastStart(last) {
        for (int s = 0; s < n; ++s) {
            const int l = s >= last ? 1 : 0;
            if (runs[s] <= 64) maxLevel[l][runs[s]] = std::max(maxLevel[l][runs[s]], levels[s]);
            if (levels[s] <= 64) maxRun[l][levels[s]] = std::max(maxRun[l][levels[s]], runs[s]);
        }
        signedCodes.resize(size_t{1} << kSignedBits);
        for (int s = 0; s < n; ++s) {
            const int length = codes[s].length;
            // Code and sign must fit in 10 bits, so codes of up to 9 bits qualify. A level of 0
            // could not carry its sign in the signed field and is left to the general path.
            if (length <= 0 || length + 1 > kSignedBits || levels[s] == 0) continue;
            for (uint32_t sign = 0; sign < 2; ++sign) {
                // The 4-bit code 0110 with sign bit 1 gives 01101, which shifted by 5 is 416; it
                // fills entries 416 to 447, whatever the 5 bits behind it are.
                const uint32_t prefix = ((static_cast<uint32_t>(codes[s].code) << 1) | sign)
                                        << (kSignedBits - length - 1);
                for (uint32_t i = 0; i < (1u << (kSignedBits - length - 1)); ++i)
                    signedCodes[prefix + i] = {static_cast<int16_t>(sign ? -levels[s] : levels[s]), runs[s],
                                               static_cast<uint8_t>(length + 1), s >= last};
            }
        }
    }
};

struct Tables {
    FastVlc intraMb{tables::kIntraMbType, 64};
    FastVlc interMb{tables::kInterMbType, 128};
    FastVlc dc[2][2] = {{FastVlc(tables::kDcSet0Luma, 120), FastVlc(tables::kDcSet0Chroma, 120)},
                        {FastVlc(tables::kDcSet1Luma, 120), FastVlc(tables::kDcSet1Chroma, 120)}};
    // Motion vectors read straight to their value (horizontal * 256 + vertical; 0 = escape).
    FastVlc mv[2] = {FastVlc(tables::kMvList0Codes, 1100, tables::kMvList0Values),
                     FastVlc(tables::kMvList1Codes, 1100, tables::kMvList1Values)};
    // Sets 0 to 2 serve intra luma; sets 3 to 5 serve intra chroma and all blocks of inter
    // macroblocks. A header's table index of 0 to 2 picks within its group, which is why users add
    // 3 for the second one.
    RunLevelSet runLevel[6] = {
        {tables::kRunLevel0Codes, tables::kRunLevel0Run, tables::kRunLevel0Level, tables::kRunLevel0Count,
         tables::kRunLevel0LastStart},
        {tables::kRunLevel1Codes, tables::kRunLevel1Run, tables::kRunLevel1Level, tables::kRunLevel1Count,
         tables::kRunLevel1LastStart},
        {tables::kRunLevel2Codes, tables::kRunLevel2Run, tables::kRunLevel2Level, tables::kRunLevel2Count,
         tables::kRunLevel2LastStart},
        {tables::kRunLevel3Codes, tables::kRunLevel3Run, tables::kRunLevel3Level, tables::kRunLevel3Count,
         tables::kRunLevel3LastStart},
        {tables::kRunLevel4Codes, tables::kRunLevel4Run, tables::kRunLevel4Level, tables::kRunLevel4Count,
         tables::kRunLevel4LastStart},
        {tables::kRunLevel5Codes, tables::kRunLevel5Run, tables::kRunLevel5Level, tables::kRunLevel5Count,
         tables::kRunLevel5LastStart},
    };
};

// Built on the first call; C++ lets one thread construct the static while others wait for it.
// Afterwards the tables are const and shared by all threads.
const Tables& SharedTables() {
    static const Tables t;
    return t;
}

// The last of the 120 DC symbols. The smaller ones are themselves the size of the DC difference.
constexpr int kDcEscape = 119;

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Whether coefficients 1 to 63 are all zero.
inline bool OnlyDc(const int16_t* block) {
    uint64_t words[16];
    std::memcpy(words, block, sizeof words);
    // The mask drops the low 16 bits of the first word, which hold block[0] in little-endian
    // memory.
    uint64_t any = words[0] & ~uint64_t{0xFFFF};
    for (int i = 1; i < 16; ++i)
        any |= words[i];
    return any == 0;
}

// The integer inverse transform of a block written (Put) or added (Add) into 8 x 8 samples. A block with only a
// DC gives one value everywhere: the row pass makes it DC * 8 in the first row, the column pass
// (W4 * that + rounding) >> 20.
inline int DcOnlyValue(const int16_t* block) {
    // A DC of 1024 gives a row value of 8192, and (16383 * 8192 + 524256) >> 20 is 128, the middle
    // of the sample range.
    const int16_t row = static_cast<int16_t>(block[0] * 8);
    return static_cast<int>((int64_t{16383} * row + 524256) >> 20);
}

void IdctPut(int16_t* block, uint8_t* destination, int stride) {
    if (OnlyDc(block)) {
        const uint8_t v = Clamp255(DcOnlyValue(block));
        for (int r = 0; r < 8; ++r)
            std::memset(destination + static_cast<ptrdiff_t>(r) * stride, v, 8);
        return;
    }
    IdctPutClamped(block, destination, stride);
}

void IdctAdd(int16_t* block, uint8_t* destination, int stride) {
    if (OnlyDc(block)) {
        // The value may be negative, so the clamp comes after it is added to the prediction
        // already in the picture.
        const int v = DcOnlyValue(block);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                destination[r * stride + c] = Clamp255(destination[r * stride + c] + v);
        return;
    }
    IdctAddClamped(block, destination, stride);
}

// DivideByScale(n, d, ScaleMultiplier(d)) = n / d (rounded toward zero, as '/' rounds) for scales d of 1 to 255:
// a multiplication by 2^32 / d rounded up, exact for |n| < 2^24 (larger numbers, only seen in damaged pictures,
// take the division).
inline uint64_t ScaleMultiplier(int d) {
    return d > 0 ? ((uint64_t{1} << 32) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d) : 0;
}

inline int DivideByScale(int n, int d, uint64_t multiplier) {
    // Negated as unsigned, since negating the lowest int would overflow.
    const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    if (magnitude >= (1u << 24)) [[unlikely]]
        return n / d;
    // For n = 1028 and d = 8 the multiplier is 536870912 and the shift gives 128. Working on the
    // magnitude makes -1028 give -128, where shifting a negative product would round down to -129.
    const int q = static_cast<int>((magnitude * multiplier) >> 32);
    return n < 0 ? -q : q;
}

// The state of one picture's decoding.
struct Context {
    MsMpeg4Codec codec;
    const Tables* t;
    const MsMpeg4PictureHeader* header;
    Reader r;
    PlanarPicture* out;
    int mbCols, mbRows;
    int quantiser, lumaScale, chromaScale;
    int levelLength = 0, runLength = 0; // WMV1 fixed-length escape, set at the picture's first
    bool unsupported = false;           // the picture failed on something not decoded here
    uint8_t* sameInBoth = nullptr;      // see DecodeMsMpeg4Picture
    // Prediction stores (see the header comment of the picture decoders), one entry per block with a border row
    // and column. An entry counts only when its stamp is the picture's: the others read as DC 1024 and AC 0, so
    // a new picture starts with a new stamp instead of clearing every store.
    int lumaStoreStride = 0, chromaStoreStride = 0;
    // Store sizes of the last picture prepared, compared in PrepareStores to tell whether the
    // stores still fit.
    size_t lumaEntries = 0, chromaEntries = 0;
    uint32_t stamp = 0;
    std::vector<uint32_t> stampY, stampC; // chroma: set with the U block, which the V block follows at once
    std::vector<int> dcY, dcU, dcV;
    std::vector<int16_t> acY, acU, acV; // 16 per entry: [1..7] first column, [9..15] first row
    std::vector<uint8_t> coded;         // luma blocks of intra pictures
    uint64_t multiplier[2] = {};        // ScaleMultiplier of the luma and chroma DC scales
    bool wmv1() const { return codec == MsMpeg4Codec::Wmv1; }
};

struct Coefficient {
    bool last;
    int run;
    int value;
};

// r: the picture's reader (c.r itself, or a copy the caller keeps in registers and writes back).
inline bool ReadRunLevel(Context& c, Reader& r, const RunLevelSet& set, int qmul, int qadd, int runDiff,
                         Coefficient& out) {
    // Codes of up to 9 bits resolve here in one look-up, sign included. The level is scaled and
    // then moved away from zero by qadd: with qmul 10 and qadd 5 (quantiser 5) level -2 gives -25.
    // Intra blocks pass 1 and 0, which leaves the level as coded.
    const SignedRunLevel& quick = set.signedCodes[r.peek(kSignedBits)];
    if (quick.length != 0) {
        r.skip(quick.length);
        out.last = quick.last;
        out.run = quick.run;
        out.value = quick.level * qmul + (quick.level > 0 ? qadd : -qadd);
        return true;
    }
    // The peek above consumed nothing, so this reads the same bits again from the start of the
    // code.
    int symbol = set.vlc.read(r);
    if (symbol < 0) return false;
    if (symbol != set.count) {
        out.last = symbol >= set.lastStart;
        out.run = set.run[symbol];
        const int value = set.level[symbol] * qmul + qadd;
        out.value = r.bit() ? -value : value;
        return true;
    }
    // Up to two bits behind the escape symbol choose its form: 1 extends the level, 01 extends the
    // run, 00 announces fixed-length fields. In the first form, a run whose largest coded level is
    // 3 and a second code of level 2 give level 5.
    if (r.bit()) { // level escape: the level goes on from the largest of its run
        symbol = set.vlc.read(r);
        if (symbol < 0 || symbol == set.count) return false;
        out.last = symbol >= set.lastStart;
        out.run = set.run[symbol];
        const int value = (set.level[symbol] + set.maxLevel[out.last][out.run]) * qmul + qadd;
        out.value = r.bit() ? -value : value;
        return true;
    }
    if (r.bit()) { // run escape: the run goes on from the longest of its level
        symbol = set.vlc.read(r);
        if (symbol < 0 || symbol == set.count) return false;
        const int level = set.level[symbol];
        // maxRun has entries for levels up to 64.
        if (level > 64) return false;
        out.last = symbol >= set.lastStart;
        // With a longest run of 4 for this level, a coded run of 2 and runDiff 1, the run is 7.
        // runDiff is 0 for v3 intra blocks and 1 otherwise.
        out.run = set.run[symbol] + set.maxRun[out.last][level] + runDiff;
        const int value = level * qmul + qadd;
        out.value = r.bit() ? -value : value;
        return true;
    }
    // Fixed-length escape.
    int level;
    out.last = r.bit();
    if (c.wmv1()) {
        // The first fixed-length escape of a WMV1 picture also carries the widths of the level and
        // run fields, and later ones reuse them; levelLength 0 means they have not been read yet.
        // Level widths range from 1 to 9 bits below quantiser 8 and from 2 to 8 bits from there
        // on, run widths from 3 to 6.
        if (c.levelLength == 0) {
            if (c.quantiser >= 8) {
                int zeros = 0;
                // Counts zeros up to a closing 1: 001 gives width 4. After six zeros no closing
                // bit is read and the width is 8.
                while (zeros < 6 && !r.bit())
                    ++zeros;
                c.levelLength = 2 + zeros;
            } else {
                c.levelLength = static_cast<int>(r.read(3));
                if (c.levelLength == 0) c.levelLength = 8 + static_cast<int>(r.read(1));
            }
            c.runLength = static_cast<int>(r.read(2)) + 3;
        }
        out.run = static_cast<int>(r.read(c.runLength));
        const bool negative = r.bit();
        level = static_cast<int>(r.read(c.levelLength));
        if (negative) level = -level;
    } else {
        // v3 uses fixed widths: 6 bits of run, then the level as a signed 8-bit number, so there
        // is no separate sign bit.
        out.run = static_cast<int>(r.read(6));
        level = static_cast<int8_t>(r.read(8));
    }
    out.value = level > 0 ? level * qmul + qadd : level * qmul - qadd;
    return true;
}

// Run-level codes into block (positions from start, through scan) until LAST or a position beyond 63.
// The reader is worked on in a local copy, written back on the way out: the picture's context is thread-local memory,
// and a bit position kept there would be stored and loaded again for every code.
bool ReadCoefficients(Context& c, const RunLevelSet& set, int qmul, int qadd, int runDiff, const uint8_t* scan,
                      int start, int16_t* block) {
    Reader r = c.r;
    int position = start;
    bool ok = true;
    for (;;) {
        Coefficient k;
        if (!ReadRunLevel(c, r, set, qmul, qadd, runDiff, k)) {
            ok = false;
            break;
        }
        // The run counts the zero coefficients passed over before this one. From position 1 a run
        // of 2 writes position 3, and the next code starts at 4.
        position += k.run;
        if (position > 63) break;
        block[scan[position]] = static_cast<int16_t>(k.value);
        ++position;
        if (k.last) break;
        // Bits past the end read as zeros, which may still form codes, so a truncated block has to
        // be stopped here. When LAST ends the block first, the macroblock loops catch the overrun.
        if (r.overrun()) {
            ok = false;
            break;
        }
    }
    c.r.position = r.position;
    return ok;
}

// One intra block: DC difference and prediction, coefficients, AC prediction, stores, inverse quantisation and
// the transform written into the picture. sliceTop: the macroblock lies in the first row of a slice.
bool DecodeIntraBlock(Context& c, int n, int mbx, int mby, bool codedBlock, bool acPrediction, bool sliceTop) {
    Reader& r = c.r;
    const bool chroma = n >= 4;
    const int scale = chroma ? c.chromaScale : c.lumaScale;
    int* dc;
    int16_t* ac;
    int index, stride;
    // Luma has two entries per macroblock in each direction, behind one border row and column.
    // With two macroblocks per row the stride is 5, and block 3 of the macroblock at mbx 1, mby 0
    // lies in row 2, column 4: index 14. The border lets index - 1 and index - stride - 1 be read
    // without edge tests.
    if (!chroma) {
        stride = c.lumaStoreStride;
        index = (2 * mby + (n >> 1) + 1) * stride + 2 * mbx + (n & 1) + 1;
        dc = c.dcY.data();
        ac = c.acY.data();
    } else {
        stride = c.chromaStoreStride;
        index = (mby + 1) * stride + mbx + 1;
        dc = n == 4 ? c.dcU.data() : c.dcV.data();
        ac = n == 4 ? c.acU.data() : c.acV.data();
    }

    const int symbol = c.t->dc[c.header->dcTable][chroma ? 1 : 0].read(r);
    if (symbol < 0) return false;
    int difference = 0;
    // The escape carries an 8-bit size and a sign; other symbols are the size itself, with a sign
    // bit unless it is 0.
    if (symbol == kDcEscape) {
        difference = static_cast<int>(r.read(8));
        if (r.bit()) difference = -difference;
    } else if (symbol != 0) {
        difference = r.bit() ? -symbol : symbol;
    }

    const uint32_t* stamps = chroma ? c.stampC.data() : c.stampY.data();
    const uint32_t stamp = c.stamp;
    // The 1024 applies to the border and also to inter macroblocks of the current picture, which
    // write no stamp.
    auto stored = [&](int at) { return stamps[at] == stamp ? dc[at] : 1024; };
    int a = stored(index - 1), b = stored(index - stride - 1), above = stored(index - stride);
    // In v3 DC prediction does not reach across the top of a slice. Blocks 2 and 3 are exempt
    // because the blocks above them belong to the same macroblock. The left neighbour stays
    // usable.
    if (!c.wmv1() && sliceTop && (n == 0 || n == 1 || chroma)) b = above = 1024;
    const int half = scale >> 1;
    const uint64_t multiplier = c.multiplier[chroma ? 1 : 0];
    // The stores hold DCs multiplied by the scale; the rounded division brings them back to
    // levels. With scale 8 the default 1024 becomes (1024 + 4) / 8 = 128.
    a = DivideByScale(a + half, scale, multiplier);
    b = DivideByScale(b + half, scale, multiplier);
    above = DivideByScale(above + half, scale, multiplier);
    // a is the left, b the above-left neighbour. A small step from b to a means little change
    // downwards, so the block above predicts better. With a = 128, b = 130 and above = 140 the
    // steps are 2 and 10, and above is taken. On a tie WMV1 takes the left block, v3 the one
    // above.
    const bool fromAbove = c.wmv1() ? std::abs(b - a) < std::abs(above - b) : std::abs(b - a) <= std::abs(above - b);
    const int level = (fromAbove ? above : a) + difference;
    dc[index] = level * scale;

    alignas(16) int16_t block[64];
    ClearBlock(block);
    block[0] = static_cast<int16_t>(level * scale);
    if (codedBlock) {
        const uint8_t* scan;
        // The scan depends on the DC prediction direction when AC prediction is on, so that
        // direction must be settled before a coefficient can be placed.
        if (!acPrediction)
            scan = c.wmv1() ? tables::kScanWmv11IntraNoPrediction : tables::kScanZigzag;
        else if (fromAbove)
            scan = c.wmv1() ? tables::kScanWmv12IntraFromAbove : tables::kScanAlternateHorizontal;
        else
            scan = c.wmv1() ? tables::kScanWmv13IntraFromLeft : tables::kScanAlternateVertical;
        const int set = chroma ? 3 + c.header->chromaTable : c.header->lumaTable;
        // Reading starts at position 1, as the DC is already in place. Factor 1 and offset 0 keep
        // the levels unquantised, because the AC prediction below adds the neighbour's levels in
        // that same form.
        if (!ReadCoefficients(c, c.t->runLevel[set], 1, 0, c.wmv1() ? 1 : 0, scan, 1, block)) return false;
    }
    int16_t* own = ac + static_cast<size_t>(index) * 16;
    // Prediction from above adds the neighbour's first row, prediction from the left its first
    // column. A neighbour without this picture's stamp counts as zeros and is left out.
    if (acPrediction) {
        if (fromAbove) {
            if (stamps[index - stride] == stamp) {
                const int16_t* from = ac + static_cast<size_t>(index - stride) * 16;
                for (int i = 1; i < 8; ++i)
                    block[i] = static_cast<int16_t>(block[i] + from[8 + i]);
            }
        } else if (stamps[index - 1] == stamp) {
            const int16_t* from = ac + static_cast<size_t>(index - 1) * 16;
            for (int i = 1; i < 8; ++i)
                block[8 * i] = static_cast<int16_t>(block[8 * i] + from[i]);
        }
    }
    // Saved with the prediction included and before quantisation, even when this macroblock has AC
    // prediction off: a block to the right or below may still predict from it.
    for (int i = 1; i < 8; ++i) {
        own[i] = block[8 * i];
        own[8 + i] = block[i];
    }
    if (n != 5) (chroma ? c.stampC : c.stampY)[index] = stamp;
    // Inverse quantisation of every coefficient but the DC (a position is written at most once per block, so
    // each is quantised once).
    DequantiseBlock(block, 2 * c.quantiser, (c.quantiser - 1) | 1);
    PlanarPicture& p = *c.out;
    if (!chroma) {
        const int stride8 = static_cast<int>(p.width);
        uint8_t* to = p.y.data() + static_cast<size_t>(mby * 16 + (n >> 1) * 8) * p.width + mbx * 16 + (n & 1) * 8;
        IdctPut(block, to, stride8);
    } else {
        const int cstride = static_cast<int>(p.width / 2);
        uint8_t* to = (n == 4 ? p.u.data() : p.v.data()) + static_cast<size_t>(mby * 8) * cstride + mbx * 8;
        IdctPut(block, to, cstride);
    }
    return true;
}

// One bit turns AC prediction on for all six blocks. cbp has block 0 in bit 5 down to block 5 in
// bit 0. A clear bit means no AC codes; the DC difference is read in any case, so DecodeIntraBlock
// runs for all six.
bool DecodeIntraMacroblock(Context& c, int mbx, int mby, int cbp, bool sliceTop) {
    const bool acPrediction = c.r.bit();
    for (int n = 0; n < 6; ++n)
        if (!DecodeIntraBlock(c, n, mbx, mby, (cbp >> (5 - n)) & 1, acPrediction, sliceTop)) return false;
    return true;
}

// Sizes the stores for the picture and gives it a stamp of its own (stamps restart from a cleared store when
// they run out).
void PrepareStores(Context& c) {
    c.lumaStoreStride = 2 * c.mbCols + 1;
    c.chromaStoreStride = c.mbCols + 1;
    const size_t luma = static_cast<size_t>(c.lumaStoreStride) * (2 * c.mbRows + 1);
    const size_t chroma = static_cast<size_t>(c.chromaStoreStride) * (c.mbRows + 1);
    // Comparing entry counts is enough even when rows and columns trade places and the strides
    // change: the new stamp voids all the old entries.
    if (luma != c.lumaEntries || chroma != c.chromaEntries || c.stamp == UINT32_MAX) {
        c.lumaEntries = luma;
        c.chromaEntries = chroma;
        c.stampY.assign(luma, 0);
        c.stampC.assign(chroma, 0);
        c.dcY.assign(luma, 1024);
        c.dcU.assign(chroma, 1024);
        c.dcV.assign(chroma, 1024);
        c.acY.assign(luma * 16, 0);
        c.acU.assign(chroma * 16, 0);
        c.acV.assign(chroma * 16, 0);
        c.stamp = 0;
    }
    // Stamps in use start at 1, so the zeros of freshly cleared stores do not match.
    ++c.stamp;
}

bool DecodeIntra(Context& c) {
    // Cleared for each picture, so neighbours in the border predict a flag of 0.
    c.coded.assign(c.lumaEntries, 0);
    for (int mby = 0; mby < c.mbRows; ++mby) {
        const bool sliceTop = mby % c.header->sliceHeight == 0;
        for (int mbx = 0; mbx < c.mbCols; ++mbx) {
            if (c.r.overrun()) return false;
            const int symbol = c.t->intraMb.read(c.r);
            if (symbol < 0) return false;
            // The two low bits are the chroma flags as they stand. The four luma bits say whether
            // the predicted flag is wrong, and the loop turns them into real flags.
            int cbp = symbol & 3;
            const int stride = c.lumaStoreStride;
            for (int n = 0; n < 4; ++n) {
                const int index = (2 * mby + (n >> 1) + 1) * stride + 2 * mbx + (n & 1) + 1;
                const int left = c.coded[index - 1], aboveLeft = c.coded[index - stride - 1],
                          above = c.coded[index - stride];
                // When above and aboveLeft agree, the left flag is the prediction, otherwise the
                // one above. With left 1 and the other two 0 the prediction is 1, and a symbol bit
                // of 1 turns it into 0. The flag is stored at once because the next block of the
                // same macroblock predicts from it.
                const int prediction = above == aboveLeft ? left : above;
                const int flag = prediction ^ ((symbol >> (5 - n)) & 1);
                c.coded[index] = static_cast<uint8_t>(flag);
                cbp |= flag << (5 - n);
            }
            if (!DecodeIntraMacroblock(c, mbx, mby, cbp, sliceTop)) return false;
        }
    }
    // The test at the top of the loop does not cover the last macroblock.
    return !c.r.overrun();
}

// The sum less the largest and the smallest: 3, 9 and 5 give 17 - 9 - 3 = 5.
int Median(int a, int b, int c) {
    return a + b + c - std::max({a, b, c}) - std::min({a, b, c});
}

// Takes the macroblocks in raster order, since vectors and intra blocks predict from those to the
// left and above. The motion-compensated prediction is written into the output first and the
// residual added on top. The reference must have the same macroblock size as the output, because
// one set of strides serves both. On failure the output is left partly written.
bool DecodeInter(Context& c, const PlanarPicture& reference) {
    const Tables& t = *c.t;
    const MsMpeg4PictureHeader& h = *c.header;
    PlanarPicture& p = *c.out;
    const int lumaStride = static_cast<int>(p.width), chromaStride = lumaStride / 2;
    const int planeHeight = static_cast<int>(p.height);
    const int qmul = 2 * c.quantiser, qadd = (c.quantiser - 1) | 1;
    const RunLevelSet& interSet = t.runLevel[3 + h.lumaTable];
    const uint8_t* interScan = c.wmv1() ? tables::kScanWmv10Inter : tables::kScanZigzag;
    const int mvStride = c.mbCols + 2;
    thread_local std::vector<int> mvx, mvy;
    // A border row above and a border column on each side stay zero, so the left, above and
    // above-right neighbours need no edge tests. Clearing for every picture also makes skipped and
    // intra macroblocks count as zero vectors.
    mvx.assign(static_cast<size_t>(mvStride) * (c.mbRows + 1), 0);
    mvy.assign(mvx.size(), 0);
    alignas(16) int16_t block[64];

    for (int mby = 0; mby < c.mbRows; ++mby) {
        const int sliceRow = mby % h.sliceHeight;
        for (int mbx = 0; mbx < c.mbCols; ++mbx) {
            Reader& r = c.r;
            if (r.overrun()) return false;
            const int x = mbx * 16, y = mby * 16;
            uint8_t* const same = c.sameInBoth ? c.sameInBoth + static_cast<size_t>(mby) * c.mbCols + mbx : nullptr;
            if (h.useSkipCode && r.bit()) {
                // A macroblock that p already holds as the reference has it is not copied again.
                if (same && *same) continue;
                // May be set before the copy, as nothing in between can fail.
                if (same) *same = 1;
                for (int j = 0; j < 16; ++j) {
                    const size_t at = static_cast<size_t>(y + j) * lumaStride + x;
                    std::memcpy(p.y.data() + at, reference.y.data() + at, 16);
                }
                for (int j = 0; j < 8; ++j) {
                    const size_t at = static_cast<size_t>(mby * 8 + j) * chromaStride + mbx * 8;
                    std::memcpy(p.u.data() + at, reference.u.data() + at, 8);
                    std::memcpy(p.v.data() + at, reference.v.data() + at, 8);
                }
                continue;
            }
            // Cleared before any code is read: from here on the macroblock's samples may be
            // overwritten even if its decoding fails later.
            if (same) *same = 0;
            const int symbol = t.interMb.read(r);
            if (symbol < 0) return false;
            // The low six bits are the block flags, luma included, with no prediction as in intra
            // pictures. Bit 6 set means inter, clear means intra.
            const int cbp = symbol & 63;
            if (!(symbol & 64)) {
                if (h.interIntra) { // the prediction-direction code of these is not decoded
                    c.unsupported = true;
                    return false;
                }
                if (!DecodeIntraMacroblock(c, mbx, mby, cbp, sliceRow == 0)) return false;
                continue;
            }
            const size_t at = static_cast<size_t>(mby + 1) * mvStride + mbx + 1;
            int px, py;
            // In the first row of a slice the left vector alone predicts, which keeps the slice
            // independent of the row above. In other rows it is the median of left, above and
            // above-right, component by component.
            if (sliceRow != 0) {
                const size_t above = at - mvStride;
                px = Median(mvx[at - 1], mvx[above], mvx[above + 1]);
                py = Median(mvy[at - 1], mvy[above], mvy[above + 1]);
            } else {
                px = mvx[at - 1];
                py = mvy[at - 1];
            }
            const int value = t.mv[h.mvTable].read(r);
            if (value < 0) return false;
            int hx, hy;
            // Vectors without a code of their own send both components as 6-bit fields, biased by
            // 32 like the table values.
            if (value == 0) {
                hx = static_cast<int>(r.read(6));
                hy = static_cast<int>(r.read(6));
            } else {
                hx = value >> 8;
                hy = value & 255;
            }
            // Removing the bias of 32 gives the difference to the predictor: table value 8224 is
            // 32 * 256 + 32 and leaves the predictor as it is. Results of 64 and beyond wrap
            // round: hx 60 with px 40 gives 68, which becomes 4. The wrapped vector is stored,
            // since later predictions build on it.
            int vx = hx + px - 32, vy = hy + py - 32;
            if (vx <= -64)
                vx += 64;
            else if (vx >= 64)
                vx -= 64;
            if (vy <= -64)
                vy += 64;
            else if (vy >= 64)
                vy -= 64;
            mvx[at] = vx;
            mvy[at] = vy;

            // Vectors count half samples: the shift gives the whole part, the low bit asks for
            // interpolation. The shift rounds down, so vx = -3 is -2 whole samples plus a half,
            // which is -1.5.
            MotionCompensate16x16Edge(p.y.data(), lumaStride, x, y, reference.y.data(), lumaStride, lumaStride,
                                      planeHeight, x + (vx >> 1), y + (vy >> 1), (vx & 1) | ((vy & 1) << 1),
                                      h.noRounding);
            // Chroma has half the resolution, so the same vector counts quarter samples there, and
            // a remainder of 1, 2 or 3 quarters becomes a half. vx = 5 is 1.25 chroma samples and
            // is fetched at 1.5: one whole sample and flag 1.
            const int chromaFlags = ((vx & 3) != 0 ? 1 : 0) | ((vy & 3) != 0 ? 2 : 0);
            const int chromaX = (x + (vx >> 1)) >> 1, chromaY = (y + (vy >> 1)) >> 1;
            MotionCompensate8x8Edge(p.u.data(), chromaStride, mbx * 8, mby * 8, reference.u.data(), chromaStride,
                                    chromaStride, planeHeight / 2, chromaX, chromaY, chromaFlags, h.noRounding);
            MotionCompensate8x8Edge(p.v.data(), chromaStride, mbx * 8, mby * 8, reference.v.data(), chromaStride,
                                    chromaStride, planeHeight / 2, chromaX, chromaY, chromaFlags, h.noRounding);
            for (int n = 0; n < 6; ++n) {
                if (!((cbp >> (5 - n)) & 1)) continue;
                uint8_t* destination;
                int stride;
                if (n < 4) {
                    destination = p.y.data() + static_cast<size_t>(y + (n >> 1) * 8) * lumaStride + x + (n & 1) * 8;
                    stride = lumaStride;
                } else {
                    destination = (n == 4 ? p.u.data() : p.v.data()) + static_cast<size_t>(mby * 8) * chromaStride +
                                  mbx * 8;
                    stride = chromaStride;
                }
                ClearBlock(block);
                // Starts at position 0, as inter blocks have no separate DC code. The coefficients
                // are dequantised while they are read, since no later step needs the plain levels.
                if (!ReadCoefficients(c, interSet, qmul, qadd, 1, interScan, 0, block)) return false;
                IdctAdd(block, destination, stride);
            }
        }
    }
    return !c.r.overrun();
}

// Codes 23 to 31 stand for 1 to 9 slices. A height of 480 has 30 macroblock rows, so code 24 gives
// two slices of 15 rows. More slices than rows are refused, which keeps sliceHeight at 1 or more;
// the picture decoders use it as a divisor.
bool ParseSliceCode(Reader& r, int height, int& sliceHeight) {
    const int code = static_cast<int>(r.read(5));
    if (code <= 22 || height <= 0) return false;
    const int mbRows = (height + 15) / 16;
    if (mbRows < code - 22) return false;
    sliceHeight = mbRows / (code - 22);
    return true;
}

// The Reader points into copy, so copy must outlive it and stay unchanged meanwhile. bits counts
// the packet alone, not the padding, so that overrun() reports reads into the zeros.
Reader MakeReader(const uint8_t* bytes, size_t size, std::vector<uint8_t>& copy) {
    copy.assign(bytes, bytes + size);
    copy.resize(size + kPadding, 0);
    Reader r;
    r.data = copy.data();
    r.paddedSize = copy.size();
    r.bits = static_cast<uint64_t>(size) * 8;
    return r;
}

} // namespace

// Reads the header fields in stream order; carried must be the state after the previous picture.
// false means a picture type above 1, quantiser 0, a bad slice code or a packet that ends inside
// the header.
bool ParseWmv1PictureHeader(const uint8_t* bytes, size_t size, int width, int height, const Wmv1CarriedState& carried,
                            MsMpeg4PictureHeader& header) {
    if (!bytes || size == 0) return false;
    // The header lies in the first few bytes: only they are copied.
    thread_local std::vector<uint8_t> copy;
    Reader r = MakeReader(bytes, std::min<size_t>(size, kHeaderBytes), copy);
    header = MsMpeg4PictureHeader{};
    const int type = static_cast<int>(r.read(2));
    if (type > 1) return false;
    header.isInter = type == 1;
    header.quantiser = static_cast<int>(r.read(5));
    if (header.quantiser == 0) return false;
    if (header.isInter) {
        // An inter header has none of these three fields, so they come from the carried state.
        header.bitRate = carried.bitRate;
        header.flipFlopRounding = carried.flipFlopRounding;
        header.sliceHeight = carried.sliceHeight;
        header.useSkipCode = r.bit();
        if (header.bitRate > 51200) header.perMacroblockTables = r.bit();
        if (!header.perMacroblockTables) header.lumaTable = header.chromaTable = ReadIndex012(r);
        header.dcTable = static_cast<int>(r.read(1));
        header.mvTable = static_cast<int>(r.read(1));
        // Derived, with no bit in the stream: it holds for pictures of fewer than 76800 samples at
        // up to 131072 bits. 320 x 240 is exactly 76800 and falls outside.
        header.interIntra = static_cast<int64_t>(width) * height < 76800 && header.bitRate <= 131072;
        // Inverts the previous picture's flag. Intra pictures set it to true, so the first inter
        // picture after one gets false.
        header.noRounding = header.flipFlopRounding ? !carried.noRounding : false;
    } else {
        if (!ParseSliceCode(r, height, header.sliceHeight)) return false;
        r.skip(5);
        // The bit rate decides whether a further bit follows: a field of 50 gives 51200 and no
        // flag, 51 gives 52224 and the flag is read. Inter pictures apply the same test to the
        // carried rate.
        header.bitRate = static_cast<int>(r.read(11)) * 1024;
        header.flipFlopRounding = r.bit();
        if (header.bitRate > 51200) header.perMacroblockTables = r.bit();
        // Intra pictures send two indexes, chroma first; inter pictures send one that serves both.
        if (!header.perMacroblockTables) {
            header.chromaTable = ReadIndex012(r);
            header.lumaTable = ReadIndex012(r);
        }
        header.dcTable = static_cast<int>(r.read(1));
        header.noRounding = true;
    }
    header.headerBits = r.position;
    return !r.overrun();
}

// The v3 header has no bit rate and no flip-flop bit, so the slice height is all that is carried
// in. For inter pictures noRounding is not settled here: VideoDecoderMsMpeg4::decode fills it in
// before decoding the picture.
bool ParseMsmpeg4v3PictureHeader(const uint8_t* bytes, size_t size, int height, int carriedSliceHeight,
                                 MsMpeg4PictureHeader& header) {
    if (!bytes || size == 0) return false;
    // The header lies in the first few bytes: only they are copied.
    thread_local std::vector<uint8_t> copy;
    Reader r = MakeReader(bytes, std::min<size_t>(size, kHeaderBytes), copy);
    header = MsMpeg4PictureHeader{};
    const int type = static_cast<int>(r.read(2));
    if (type > 1) return false;
    header.isInter = type == 1;
    header.quantiser = static_cast<int>(r.read(5));
    if (header.quantiser == 0) return false;
    if (header.isInter) {
        header.sliceHeight = carriedSliceHeight;
        header.useSkipCode = r.bit();
        header.lumaTable = header.chromaTable = ReadIndex012(r);
        header.dcTable = static_cast<int>(r.read(1));
        header.mvTable = static_cast<int>(r.read(1));
    } else {
        if (!ParseSliceCode(r, height, header.sliceHeight)) return false;
        header.chromaTable = ReadIndex012(r);
        header.lumaTable = ReadIndex012(r);
        header.dcTable = static_cast<int>(r.read(1));
        header.noRounding = true;
    }
    header.headerBits = r.position;
    return !r.overrun();
}

// Checks the arguments, loads the thread's Context and runs the intra or inter path. header must
// come from a parse of the same bytes, since headerBits is where decoding resumes. reference may
// be null for intra pictures; flipFlopOut, unsupportedOut and sameInBoth may be null too, and
// sameInBoth otherwise needs one byte per macroblock. After false, out may hold part of a picture.
bool DecodeMsMpeg4Picture(MsMpeg4Codec codec, const uint8_t* bytes, size_t size, const MsMpeg4PictureHeader& header,
                          int width, int height, const PlanarPicture* reference, PlanarPicture& out, bool* flipFlopOut,
                          bool* unsupportedOut, uint8_t* sameInBoth) {
    if (unsupportedOut) *unsupportedOut = false;
    if (flipFlopOut) *flipFlopOut = false;
    if (!bytes || size == 0 || width <= 0 || height <= 0) return false;
    const int mbCols = (width + 15) / 16, mbRows = (height + 15) / 16;
    if (mbCols > 2048 || mbRows > 2048) return false;
    // The quantiser indexes the DC scale tables and sliceHeight is a divisor, so both are checked
    // before use.
    if (header.quantiser < 1 || header.quantiser > 31 || header.sliceHeight <= 0) return false;
    if (header.perMacroblockTables) { // per-macroblock table indices are not decoded
        if (unsupportedOut) *unsupportedOut = true;
        return false;
    }
    if (header.isInter && (!reference || reference->mbCols != static_cast<uint32_t>(mbCols) ||
                           reference->mbRows != static_cast<uint32_t>(mbRows)))
        return false;
    if (header.lumaTable > 2 || header.chromaTable > 2 || header.dcTable > 1 || header.mvTable > 1) return false;

    // Kept per thread so that the stores hold their memory and stamps from picture to picture. The
    // per-picture fields therefore have to be set again on every call, and the pointers to header
    // and out mean nothing after it.
    thread_local Context c{};
    thread_local std::vector<uint8_t> copy;
    c.codec = codec;
    c.t = &SharedTables();
    c.header = &header;
    c.r = MakeReader(bytes, size, copy);
    c.r.position = header.headerBits;
    c.out = &out;
    c.mbCols = mbCols;
    c.mbRows = mbRows;
    c.quantiser = header.quantiser;
    c.lumaScale = codec == MsMpeg4Codec::Wmv1 ? tables::kDcScaleWmv1Luma[header.quantiser]
                                              : tables::kDcScaleMsmpeg4v3Luma[header.quantiser];
    c.chromaScale = tables::kDcScaleChroma[header.quantiser];
    // Back to 0, so that the picture's first fixed-length escape reads the field widths again.
    c.levelLength = c.runLength = 0;
    out.allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 128);
    c.sameInBoth = sameInBoth;
    // An intra picture writes every macroblock.
    if (sameInBoth && !header.isInter) std::memset(sameInBoth, 0, static_cast<size_t>(mbCols) * mbRows);
    // Needs mbCols and mbRows, set above, and must run once per picture: the new stamp is what
    // voids the last picture's predictions.
    PrepareStores(c);
    for (int i = 0; i < 2; ++i)
        c.multiplier[i] = ScaleMultiplier(i == 0 ? c.lumaScale : c.chromaScale);

    if (header.isInter) {
        // The Context outlives the call, so an earlier picture's flag has to be cleared.
        c.unsupported = false;
        const bool ok = DecodeInter(c, *reference);
        if (unsupportedOut) *unsupportedOut = c.unsupported;
        return ok;
    }
    if (!DecodeIntra(c)) return false;
    if (codec == MsMpeg4Codec::Msmpeg4v3 && flipFlopOut) {
        const uint64_t left = c.r.left();
        // In v3 the flip-flop bit follows the last macroblock, behind 16 skipped bits. With that
        // bit included 17 bits are needed, and up to 7 more may fill the last byte. With any other
        // remainder the flag stays false, as set at the start.
        if (left >= 17 && left <= 24) {
            c.r.skip(16);
            *flipFlopOut = c.r.bit();
        }
    }
    return true;
}

} // namespace video
