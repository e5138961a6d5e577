// Audio-block decoding of AC-3: exponents, parametric bit allocation,
// mantissas, coupling and rematrixing.
#include "audio/decode/ac3_decoder.h"

#include <algorithm>
#include <cstring>

namespace audio {
namespace {

// Band b covers the bins from entry b up to, but not including, entry b + 1. Bands 0 to 27 are one
// bin wide, so there band and bin numbers agree; the last one, 49, covers 229 to 252. No bin from
// 253 on belongs to a band, which is why ranges must end at 253 or lower.
constexpr int kBandStart[51] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,  14,  15,  16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,  31,  34,  37,  40,  43,
                                46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};

// Correction for adding two powers in the log domain, indexed by half their distance. Equal powers
// gain 64, which is half an exponent step or about 3 dB; far apart, the smaller one adds nothing.
constexpr uint8_t kLogAdd[260] = {
    0x40, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3a, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x34, 0x33, 0x32, 0x31, 0x30, 0x2f,
    0x2f, 0x2e, 0x2d, 0x2c, 0x2c, 0x2b, 0x2a, 0x29, 0x29, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24, 0x24, 0x23, 0x23, 0x22,
    0x21, 0x21, 0x20, 0x20, 0x1f, 0x1e, 0x1e, 0x1d, 0x1d, 0x1c, 0x1c, 0x1b, 0x1b, 0x1a, 0x1a, 0x19, 0x19, 0x18, 0x18,
    0x17, 0x17, 0x16, 0x16, 0x15, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13, 0x13, 0x12, 0x12, 0x12, 0x11, 0x11, 0x11, 0x10,
    0x10, 0x10, 0x0f, 0x0f, 0x0f, 0x0e, 0x0e, 0x0e, 0x0d, 0x0d, 0x0d, 0x0d, 0x0c, 0x0c, 0x0c, 0x0c, 0x0b, 0x0b, 0x0b,
    0x0b, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x05, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Lowest mask per band, in the units of the power values. The column is the sample-rate index that
// Ac3DecodeBlock derives: 0 for 48000 Hz, 1 for 44100 Hz, 2 otherwise.
constexpr int16_t kHearingThreshold[50][3] = {
    {0x04d0, 0x04f0, 0x0580}, {0x04d0, 0x04f0, 0x0580}, {0x0440, 0x0460, 0x04b0}, {0x0400, 0x0410, 0x0450},
    {0x03e0, 0x03e0, 0x0420}, {0x03c0, 0x03d0, 0x03f0}, {0x03b0, 0x03c0, 0x03e0}, {0x03b0, 0x03b0, 0x03d0},
    {0x03a0, 0x03b0, 0x03c0}, {0x03a0, 0x03a0, 0x03b0}, {0x03a0, 0x03a0, 0x03b0}, {0x03a0, 0x03a0, 0x03b0},
    {0x03a0, 0x03a0, 0x03a0}, {0x0390, 0x03a0, 0x03a0}, {0x0390, 0x0390, 0x03a0}, {0x0390, 0x0390, 0x03a0},
    {0x0380, 0x0390, 0x03a0}, {0x0380, 0x0380, 0x03a0}, {0x0370, 0x0380, 0x03a0}, {0x0370, 0x0380, 0x03a0},
    {0x0360, 0x0370, 0x0390}, {0x0360, 0x0370, 0x0390}, {0x0350, 0x0360, 0x0390}, {0x0350, 0x0360, 0x0390},
    {0x0340, 0x0350, 0x0380}, {0x0340, 0x0350, 0x0380}, {0x0330, 0x0340, 0x0380}, {0x0320, 0x0340, 0x0370},
    {0x0310, 0x0320, 0x0360}, {0x0300, 0x0310, 0x0350}, {0x02f0, 0x0300, 0x0340}, {0x02f0, 0x02f0, 0x0330},
    {0x02f0, 0x02f0, 0x0320}, {0x02f0, 0x02f0, 0x0310}, {0x0300, 0x02f0, 0x0300}, {0x0310, 0x0300, 0x02f0},
    {0x0340, 0x0320, 0x02f0}, {0x0390, 0x0350, 0x02f0}, {0x03e0, 0x0390, 0x0300}, {0x0420, 0x03e0, 0x0310},
    {0x0460, 0x0420, 0x0330}, {0x0490, 0x0450, 0x0350}, {0x04a0, 0x04a0, 0x03c0}, {0x0460, 0x0490, 0x0410},
    {0x0440, 0x0460, 0x0470}, {0x0440, 0x0440, 0x04a0}, {0x0520, 0x0480, 0x0460}, {0x0800, 0x0630, 0x0440},
    {0x0840, 0x0840, 0x0450}, {0x0840, 0x0840, 0x04e0}};

// Maps the distance of a bin's power above the mask, in steps of 32 units (about 1.5 dB), to its
// bit-allocation pointer. Pointer 0 means that no mantissa is sent.
constexpr uint8_t kBapTable[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,
                                   6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10,
                                   10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14,
                                   14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// The tables from here to kFastGain are indexed by codes straight from the stream. The codes are
// read with two or three bits to match the four or eight entries, so no range check is needed.
constexpr int kSlowDecay[4] = {0x0f, 0x11, 0x13, 0x15};
constexpr int kFastDecay[4] = {0x3f, 0x53, 0x67, 0x7b};
constexpr int kSlowGain[4] = {0x540, 0x4d8, 0x478, 0x410};
constexpr int kDbPerBit[4] = {0x000, 0x700, 0x900, 0xb00};
constexpr int kFloor[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
constexpr int kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};
// Bits of the plain (ungrouped) mantissas for bit-allocation pointers 6..15.
constexpr int kMantissaBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
// Scales the signed integer of pointers 6 to 15 to the range from -1 up to just below 1. Pointer 6
// has 5 bits, so -16 to 15 times 1/16 gives -1 to 0.9375.
constexpr float kMantissaScale[16] = {0,           0,           0,           0,           0,          0,
                                      1.0f / 16,   1.0f / 32,   1.0f / 64,   1.0f / 128,  1.0f / 256, 1.0f / 512,
                                      1.0f / 1024, 1.0f / 2048, 1.0f / 8192, 1.0f / 32768};

// Lookup tables computed once and then only read; they spare the divisions when grouped codes are
// unpacked.
struct Tables {
    uint8_t binToBand[256];
    float levels3[3], levels5[5], levels7[7], levels11[11], levels15[15];
    // Exponents are clamped to 0..24 before they index this table.
    float power[25]; // 2^-i
    // Values of the grouped codes of pointers 1, 2 and 4 by code; codes past
    // the last valid one wrap around as the reader always did.
    float group1[32][3], group2[128][3], group4[128][2];
    // The three exponent differences of a 7-bit group code.
    int8_t exponentDiffs[128][3];
    Tables() {
        for (int band = 0; band < 50; ++band)
            for (int bin = kBandStart[band]; bin < kBandStart[band + 1]; ++bin)
                binToBand[bin] = static_cast<uint8_t>(band);
        // These bins lie past the last band; giving them band 49 leaves no entry undefined.
        for (int bin = 253; bin < 256; ++bin)
            binToBand[bin] = 49;
        // Spreads the levels evenly and symmetrically around zero: three levels give -2/3, 0 and
        // 2/3, five give -0.8, -0.4, 0, 0.4 and 0.8.
        auto fill = [](float* out, int levels) {
            for (int k = 0; k < levels; ++k)
                out[k] = static_cast<float>(2 * k - levels + 1) / static_cast<float>(levels);
        };
        fill(levels3, 3);
        fill(levels5, 5);
        fill(levels7, 7);
        fill(levels11, 11);
        fill(levels15, 15);
        float p = 1.0f;
        for (int i = 0; i < 25; ++i, p *= 0.5f)
            power[i] = p;
        for (int code = 0; code < 32; ++code) {
            // A 5-bit code holds three base-3 digits, the first mantissa in the highest one. Code
            // 14 is 1, 1, 2 and gives 0, 0 and 2/3. The remainder keeps codes 27 to 31 inside the
            // table.
            const int c = code % 27;
            group1[code][0] = levels3[c / 9];
            group1[code][1] = levels3[(c % 9) / 3];
            group1[code][2] = levels3[c % 3];
        }
        for (int code = 0; code < 128; ++code) {
            // Three base-5 digits, used both for the mantissas of pointer 2 and for the exponent
            // differences below.
            const int c = code % 125;
            group2[code][0] = levels5[c / 25];
            group2[code][1] = levels5[(c % 25) / 5];
            group2[code][2] = levels5[c % 5];
            // Two base-11 digits, of which 121 combinations are valid.
            const int d = code % 121;
            group4[code][0] = levels11[d / 11];
            group4[code][1] = levels11[d % 11];
            // The digits 0..4 stand for differences of -2..2, so code 62, with the digits 2, 2, 2,
            // leaves the exponent unchanged three times.
            exponentDiffs[code][0] = static_cast<int8_t>(c / 25 - 2);
            exponentDiffs[code][1] = static_cast<int8_t>((c % 25) / 5 - 2);
            exponentDiffs[code][2] = static_cast<int8_t>(c % 5 - 2);
        }
    }
};

const Tables& GetTables() {
    // A local static is built on first use, and the language makes that initialisation safe
    // against concurrent callers.
    static const Tables tables;
    return tables;
}

// Adds two powers given as logarithms: the larger one plus a correction that shrinks with their
// distance. Two values of 1000 give 1064. The index is capped because larger distances no longer
// matter.
int LogAdd(int a, int b) {
    int c = a - b;
    int address = std::min((c < 0 ? -c : c) >> 1, 255);
    return (c >= 0 ? a : b) + kLogAdd[address];
}

// Updates the low-frequency compensation from the power of this band (b0) and the next (b1). A
// rise of exactly 256, two exponent steps, sets it to a fixed value; a fall lowers it by 64;
// otherwise it stays. From band 20 on it fades by 128 per band whatever the powers are. It never
// goes below zero.
int LowComp(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1)
            a = 384;
        else if (b0 > b1)
            a = std::max(0, a - 64);
    } else if (bin < 20) {
        if (b0 + 256 == b1)
            a = 320;
        else if (b0 > b1)
            a = std::max(0, a - 64);
    } else {
        a = std::max(0, a - 128);
    }
    return a;
}

struct AllocationInput {
    // Bins from start up to, but not including, end; end must not exceed 253.
    int start, end;
    int fastGain, snrOffset;
    int fastLeak, slowLeak; // initial values; used for the coupling channel
    const int16_t* delta;   // per band, null when none applies
};

// Parametric bit allocation over [start, end) of one channel.
void AllocateBits(const Ac3BlockState& s, int fscod, const uint8_t* exponents, const AllocationInput& in,
                  uint8_t* bap) {
    // Works in stages: power per bin, power per band, spreading across bands into an excitation,
    // the mask, and last the pointer per bin. Encoder and decoder must reach the same integers,
    // because the pointers set how many bits each mantissa takes; a changed rounding or shift
    // would put the whole rest of the block out of step.
    const Tables& t = GetTables();
    // An empty range leaves the pointers as they are; the loops below run at least once and need
    // one bin.
    if (in.end <= in.start) return;
    int psd[256];
    int bandPsd[50];
    int excite[50];
    int mask[50];
    // One exponent step is 128 units, about 6 dB: exponent 0 gives 3072 and exponent 24 gives 0.
    for (int bin = in.start; bin < in.end; ++bin)
        psd[bin] = 3072 - (static_cast<int>(exponents[bin]) << 7);

    // Sums the bins of each band in the log domain. The first band takes its first bin directly,
    // and the last one is cut at in.end, so only bins of this channel count.
    int j = in.start;
    int k = t.binToBand[in.start];
    int lastBin;
    do {
        lastBin = std::min(kBandStart[k + 1], in.end);
        bandPsd[k] = psd[j];
        ++j;
        for (; j < lastBin; ++j)
            bandPsd[k] = LogAdd(bandPsd[k], psd[j]);
        ++k;
    } while (in.end > lastBin);

    const int bandStart = t.binToBand[in.start];
    // One past the last band touched: an end of 73 gives 39, since bin 72 lies in band 38.
    const int bandEnd = t.binToBand[in.end - 1] + 1;
    const int fdecay = kFastDecay[s.fastDecayCode];
    const int sdecay = kSlowDecay[s.slowDecayCode];
    const int sgain = kSlowGain[s.slowGainCode];
    const int fgain = in.fastGain;
    int begin;
    int fastLeak = in.fastLeak, slowLeak = in.slowLeak;
    // Full-bandwidth and LFE channels start at bin 0 and build up their own leaks. The coupling
    // channel starts at bin 37 or higher, takes the other branch and begins with the leak values
    // from the stream.
    if (bandStart == 0) {
        int lowComp = 0;
        lowComp = LowComp(lowComp, bandPsd[0], bandPsd[1], 0);
        excite[0] = bandPsd[0] - fgain - lowComp;
        lowComp = LowComp(lowComp, bandPsd[1], bandPsd[2], 1);
        excite[1] = bandPsd[1] - fgain - lowComp;
        begin = 7;
        // While the power keeps falling from band to band, the excitation follows the band itself
        // without spreading. The first band whose successor is not weaker ends this, and begin
        // marks where spreading takes over.
        for (int bin = 2; bin < 7; ++bin) {
            // With the seven bins of the LFE channel there is no band 7, so bandPsd[7] was never
            // set and band 6 must not look at its neighbour.
            if (bandEnd != 7 || bin != 6) lowComp = LowComp(lowComp, bandPsd[bin], bandPsd[bin + 1], bin);
            fastLeak = bandPsd[bin] - fgain;
            slowLeak = bandPsd[bin] - sgain;
            excite[bin] = fastLeak - lowComp;
            if (bandEnd != 7 || bin != 6) {
                if (bandPsd[bin] <= bandPsd[bin + 1]) {
                    begin = bin + 1;
                    break;
                }
            }
        }
        // Both leaks drop by their decay per band and are lifted again by a strong band, so a loud
        // band masks the ones above it. The compensation weakens the fast leak alone; the slow
        // leak is the lower bound.
        for (int bin = begin; bin < std::min(bandEnd, 22); ++bin) {
            if (bandEnd != 7 || bin != 6) lowComp = LowComp(lowComp, bandPsd[bin], bandPsd[bin + 1], bin);
            fastLeak -= fdecay;
            fastLeak = std::max(fastLeak, bandPsd[bin] - fgain);
            slowLeak -= sdecay;
            slowLeak = std::max(slowLeak, bandPsd[bin] - sgain);
            excite[bin] = std::max(fastLeak - lowComp, slowLeak);
        }
        // For the LFE channel bandEnd is 7, so the following loop does nothing.
        begin = 22;
    } else {
        begin = bandStart;
    }
    // The same spreading without compensation, for the upper bands and for the coupling channel.
    for (int bin = begin; bin < bandEnd; ++bin) {
        fastLeak -= fdecay;
        fastLeak = std::max(fastLeak, bandPsd[bin] - fgain);
        slowLeak -= sdecay;
        slowLeak = std::max(slowLeak, bandPsd[bin] - sgain);
        excite[bin] = std::max(fastLeak, slowLeak);
    }
    const int dbKnee = kDbPerBit[s.dbPerBitCode];
    const int row = fscod;
    for (int bin = bandStart; bin < bandEnd; ++bin) {
        // Bands weaker than the knee get a quarter of the shortfall added to their excitation:
        // with a knee of 1792 and a power of 1392 that is 100. A higher mask means fewer bits.
        if (bandPsd[bin] < dbKnee) excite[bin] += (dbKnee - bandPsd[bin]) >> 2;
        mask[bin] = std::max(excite[bin], static_cast<int>(kHearingThreshold[bin][row]));
        if (in.delta) mask[bin] += in.delta[bin];
    }
    const int floor = kFloor[s.floorCode];
    int i = in.start;
    j = bandStart;
    do {
        lastBin = std::min(kBandStart[j + 1], in.end);
        // A larger SNR offset lowers the mask and so buys more bits. The part above the floor is
        // cut at zero and rounded down to a multiple of 32: a mask of 1000 with offset 0 and floor
        // 752 leaves 248, becomes 224 and ends as 976.
        int m = mask[j] - in.snrOffset - floor;
        if (m < 0) m = 0;
        m &= 0x1fe0;
        m += floor;
        for (; i < lastBin; ++i) {
            // Bins below the mask give a negative distance and are clamped to entry 0, which is
            // pointer 0. Very strong bins stop at entry 63.
            int address = (psd[i] - m) >> 5;
            address = std::min(63, std::max(0, address));
            bap[i] = kBapTable[address];
        }
        ++j;
    } while (in.end > lastBin);
}

// Keeps exponents within the range of Tables::power, also when damaged data makes the differences
// run away.
int ClampExponent(int e) {
    return e < 0 ? 0 : (e > 24 ? 24 : e);
}

// Reads n (1..32) bits like BitReader::readBits, without its checks while
// at least eight bytes remain; mantissas are most of the bits of a frame.
inline uint32_t ReadBitsFast(io::BitReader& r, int n) {
    // Loads eight bytes, swaps them to big-endian order as on a little-endian host, and shifts out
    // the up to seven bits already used. At least 57 valid bits remain, enough for the 32 allowed.
    // n must not be 0, because a shift by 64 is undefined.
    const size_t byte = static_cast<size_t>(r.position >> 3);
    if (byte + 8 <= r.size) {
        uint64_t word;
        std::memcpy(&word, r.data + byte, 8);
        word = __builtin_bswap64(word) << (r.position & 7);
        r.position += static_cast<uint64_t>(n);
        return static_cast<uint32_t>(word >> (64 - n));
    }
    return r.readBits(n);
}

// Reads `groups` 7-bit groups of three differences, each difference giving
// GroupSize equal exponents from out onwards.
template <int GroupSize>
void DecodeExponentGroups(io::BitReader& r, int previous, int groups, uint8_t* out, const Tables& t) {
    // The clamped value, not the raw sum, is the base for the next difference. From 5, the
    // differences 2, -1, 0 with a group size of 2 write 7, 7, 6, 6, 6, 6.
    for (int g = 0; g < groups; ++g) {
        const int8_t* diffs = t.exponentDiffs[ReadBitsFast(r, 7)];
        for (int d = 0; d < 3; ++d) {
            previous = ClampExponent(previous + diffs[d]);
            for (int k = 0; k < GroupSize; ++k)
                *out++ = static_cast<uint8_t>(previous);
        }
    }
}

// Decodes grouped exponents; first is the bin that receives the first
// difference, count the number of 7-bit groups. Bins from limit on are
// never written.
void DecodeExponents(io::BitReader& r, int absolute, int groupSize, int groups, int first, uint8_t* out, int limit) {
    const Tables& t = GetTables();
    // If the whole run ends at or below limit, the writes need no check and the group size can be
    // a compile-time constant.
    if (first + groups * 3 * groupSize <= limit) {
        switch (groupSize) {
        case 1:
            return DecodeExponentGroups<1>(r, absolute, groups, out + first, t);
        case 2:
            return DecodeExponentGroups<2>(r, absolute, groups, out + first, t);
        case 4:
            return DecodeExponentGroups<4>(r, absolute, groups, out + first, t);
        default:
            break;
        }
    }
    int previous = absolute;
    for (int g = 0; g < groups; ++g) {
        // The groups are read even when their bins fall beyond limit, so the bit position stays
        // right for what follows.
        const int8_t* diffs = t.exponentDiffs[r.readBits(7)];
        for (int d = 0; d < 3; ++d) {
            previous = ClampExponent(previous + diffs[d]);
            int base = first + (g * 3 + d) * groupSize;
            for (int k = 0; k < groupSize; ++k)
                if (base + k < limit) out[base + k] = static_cast<uint8_t>(previous);
        }
    }
}

// Reads the mantissas of one block, which are most of a frame's bits and most of its decoding time: the bit
// position is held here (in a register) while they are read and handed back to the frame's reader at the end. The
// grouped codes of pointers 1, 2 and 4 carry several mantissas each and are shared among the channels of one block.
class MantissaReader {
public:
    // Takes a copy of the position, so the frame's reader must not be used while this object
    // lives.
    MantissaReader(io::BitReader& r, const Tables& t)
        : r_(r), t_(t), data_(r.data), size_(r.size), position_(r.position) {}
    // Hands the position back; code that reads on or looks at the reader's position must wait
    // until this object is gone.
    ~MantissaReader() { r_.position = position_; }
    MantissaReader(const MantissaReader&) = delete;
    MantissaReader& operator=(const MantissaReader&) = delete;

    // The value of one mantissa of pointer bap (1..15), before its exponent's scale.
    float read(int bap) {
        switch (bap) {
        case 1:
            // A count of 3 means that the group is used up. Otherwise the next stored value is
            // given out without reading a bit, even if another channel read the group.
            if (next1_ >= 3) {
                group1_ = t_.group1[bits(5)];
                next1_ = 0;
            }
            return group1_[next1_++];
        case 2:
            if (next2_ >= 3) {
                group2_ = t_.group2[bits(7)];
                next2_ = 0;
            }
            return group2_[next2_++];
        case 3: {
            const uint32_t code = bits(3);
            // Seven levels fit in 3 bits with one code to spare; code 7 is treated as 6 to stay
            // inside the table.
            return t_.levels7[code > 6 ? 6 : code];
        }
        case 4:
            if (next4_ >= 2) {
                group4_ = t_.group4[bits(7)];
                next4_ = 0;
            }
            return group4_[next4_++];
        case 5: {
            const uint32_t code = bits(4);
            // Code 15 has no level of its own and takes the last one.
            return t_.levels15[code > 14 ? 14 : code];
        }
        default: {
            // Pointers 6 to 15 are plain two's-complement fractions.
            if (bap < 6 || bap > 15) return 0.0f;
            const int n = kMantissaBits[bap];
            // Moves the sign bit to the top and shifts back arithmetically to extend it. The 5-bit
            // code 10000 becomes -16, which the scale of pointer 6 turns into -1.
            const int32_t value = static_cast<int32_t>(bits(n) << (32 - n)) >> (32 - n);
            return static_cast<float>(value) * kMantissaScale[bap];
        }
        }
    }

private:
    // n (1..32) bits like BitReader::readBits, without its checks while at least eight bytes remain.
    uint32_t bits(int n) {
        const size_t byte = static_cast<size_t>(position_ >> 3);
        if (byte + 8 <= size_) [[likely]] {
            uint64_t word;
            std::memcpy(&word, data_ + byte, 8);
            word = __builtin_bswap64(word) << (position_ & 7);
            position_ += static_cast<uint64_t>(n);
            return static_cast<uint32_t>(word >> (64 - n));
        }
        // Near the end of the data the checked reader takes over. It works from its own position,
        // so that is set before the call and copied back after it.
        r_.position = position_;
        const uint32_t value = r_.readBits(n);
        position_ = r_.position;
        return value;
    }

    io::BitReader& r_;
    const Tables& t_;
    const uint8_t* data_;
    size_t size_;
    uint64_t position_;
    // These point at rows of the tables, so a new group costs no copying.
    const float* group1_ = nullptr;
    const float* group2_ = nullptr;
    const float* group4_ = nullptr;
    // The start values mean that every group is used up, so the first mantissa of a kind reads a
    // new code. Values left over from the previous block's reader are not carried on.
    int next1_ = 3, next2_ = 3, next4_ = 2;
};

// A linear congruential generator whose unsigned overflow is intended. Bits 8 to 23 are taken as a
// signed 16-bit value, giving noise from about -0.707 to 0.707. The state lives with the caller,
// so the sequence continues across channels and blocks.
float NextDither(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    int16_t v = static_cast<int16_t>((state >> 8) & 0xFFFF);
    return static_cast<float>(v) * (1.0f / 32768.0f) * 0.7071068f;
}

} // namespace

// Decodes one block in the order of the bitstream: side information, exponents, allocation
// parameters, then mantissas, followed by decoupling and rematrixing on the finished coefficients.
// Fields that a block does not send keep their value in s, so the blocks of a frame must be
// decoded in sequence with the same state, from block 0. On false, s may be partly updated.
bool Ac3DecodeBlock(io::BitReader& r, const Ac3FrameHeader& h, int block, Ac3BlockState& s) {
    const int nch = h.fullBandwidthChannels;
    // The local strategy array has room for five channels.
    if (nch < 1 || nch > 5) return false;
    const int acmod = h.acmod;
    const Tables& t = GetTables();

    for (int ch = 0; ch < nch; ++ch)
        s.blockSwitch[ch] = r.readBits(1) != 0;
    for (int ch = 0; ch < nch; ++ch)
        s.dither[ch] = r.readBits(1) != 0;
    if (r.readBits(1)) r.skipBits(8); // dynrng, not applied
    // With acmod 0 the two channels are independent programmes, and the second has a range word of
    // its own.
    if (acmod == 0 && r.readBits(1)) r.skipBits(8);

    // Any change to the inputs of the bit allocation forces it to be redone.
    bool allocationChanged = block == 0;

    // Coupling strategy.
    if (r.readBits(1)) {
        allocationChanged = true;
        s.couplingInUse = r.readBits(1) != 0;
        if (s.couplingInUse) {
            for (int ch = 0; ch < nch; ++ch)
                s.channelInCoupling[ch] = r.readBits(1) != 0;
            s.phaseFlagsInUse = acmod == 2 ? r.readBits(1) != 0 : false;
            s.couplingBeginCode = static_cast<int>(r.readBits(4));
            s.couplingEndCode = static_cast<int>(r.readBits(4));
            // Begin code 2 and end code 5 give 6 sub-bands of 12 bins, which are the bins 61 to
            // 132.
            s.couplingSubBands = 3 + s.couplingEndCode - s.couplingBeginCode;
            if (s.couplingSubBands < 1 || s.couplingSubBands > 18) return false;
            if (s.couplingEndCode * 12 + 73 > 253) return false;
            s.couplingStart = s.couplingBeginCode * 12 + 37;
            s.couplingEnd = s.couplingEndCode * 12 + 73;
            s.couplingBands = s.couplingSubBands;
            s.bandStructure[0] = false;
            // A set flag joins the sub-band to the one before it, which leaves fewer bands and so
            // fewer coordinates to read. The first sub-band has no predecessor and gets no flag in
            // the stream.
            for (int b = 1; b < s.couplingSubBands; ++b) {
                s.bandStructure[b] = r.readBits(1) != 0;
                if (s.bandStructure[b]) --s.couplingBands;
            }
        } else {
            // Cleared because later steps test the flag of a channel without asking whether
            // coupling is in use.
            for (int ch = 0; ch < nch; ++ch)
                s.channelInCoupling[ch] = false;
        }
    } else if (block == 0) {
        // The first block has no earlier block in its frame whose strategy it could reuse.
        return false;
    }

    // Coupling coordinates and phase flags.
    if (s.couplingInUse) {
        bool anyCoordinates = false;
        for (int ch = 0; ch < nch; ++ch) {
            if (!s.channelInCoupling[ch]) continue;
            // Without new coordinates the channel keeps those of the earlier block.
            if (r.readBits(1)) {
                anyCoordinates = true;
                int master = static_cast<int>(r.readBits(2));
                for (int b = 0; b < s.couplingBands; ++b) {
                    int exp = static_cast<int>(r.readBits(4));
                    int mant = static_cast<int>(r.readBits(4));
                    // Below exponent 15 the mantissa has an implied leading one, which puts m
                    // between 0.5 and 0.97; at 15 it is taken as it stands, so zero can be
                    // expressed.
                    float m = exp == 15 ? static_cast<float>(mant) / 16.0f : static_cast<float>(mant + 16) / 32.0f;
                    int shift = exp + 3 * master;
                    // Each master step counts as three exponent steps. Exponent 2, mantissa 8 and
                    // master 1 give 0.75 / 32 * 8 = 0.1875.
                    s.couplingCoordinate[ch][b] = m * (shift <= 24 ? t.power[shift] : 0.0f) * 8.0f;
                }
            }
        }
        // Phase flags are in the stream only if some channel sent new coordinates; reading them
        // otherwise would shift all later bits.
        if (acmod == 2 && s.phaseFlagsInUse && anyCoordinates) {
            for (int b = 0; b < s.couplingBands; ++b)
                s.phaseFlag[b] = r.readBits(1) != 0;
        }
    }

    // Rematrixing.
    if (acmod == 2) {
        if (r.readBits(1)) {
            int bands = 4;
            // Drops the bands that would start inside the coupled range. Begin code 0 starts
            // coupling at bin 37 and leaves two bands; codes 1 and 2 start it at 49 and 61 and
            // leave three.
            if (s.couplingInUse) bands = s.couplingBeginCode == 0 ? 2 : (s.couplingBeginCode <= 2 ? 3 : 4);
            s.rematrixBands = bands;
            for (int b = 0; b < bands; ++b)
                s.rematrixFlag[b] = r.readBits(1) != 0;
        } else if (block == 0) {
            s.rematrixBands = 0;
        }
    }

    // Exponent strategies.
    int couplingStrategy = 0;
    // Strategy 0 reuses the earlier exponents; 1, 2 and 3 share one exponent among 1, 2 or 4 bins.
    // The LFE channel has one bit: reuse or new.
    if (s.couplingInUse) couplingStrategy = static_cast<int>(r.readBits(2));
    int strategy[5] = {};
    for (int ch = 0; ch < nch; ++ch)
        strategy[ch] = static_cast<int>(r.readBits(2));
    int lfeStrategy = h.lfeOn ? static_cast<int>(r.readBits(1)) : 0;
    if (s.couplingInUse) s.couplingExpStrategy = couplingStrategy;
    for (int ch = 0; ch < nch; ++ch)
        s.channelExpStrategy[ch] = strategy[ch];
    s.lfeExpStrategy = lfeStrategy;

    for (int ch = 0; ch < nch; ++ch) {
        // A coupled channel sends no bandwidth, since its own bins end where coupling begins.
        if (strategy[ch] != 0 && !s.channelInCoupling[ch]) {
            int code = static_cast<int>(r.readBits(6));
            s.bandwidthCode[ch] = code;
        }
    }
    for (int ch = 0; ch < nch; ++ch) {
        if (s.couplingInUse && s.channelInCoupling[ch]) {
            s.endMantissa[ch] = s.couplingStart;
        } else if (strategy[ch] != 0) {
            int code = s.bandwidthCode[ch];
            // Code 0 ends at bin 73 and code 60 at 253. Higher codes are held at 253, the end of
            // the band table.
            s.endMantissa[ch] = code > 60 ? 253 : code * 3 + 73;
        } else if (s.endMantissa[ch] == 0) {
            // Exponents reused before any bandwidth arrived.
            if (block == 0) return false;
            s.endMantissa[ch] = 253;
        }
    }

    // Exponents.
    if (s.couplingInUse && couplingStrategy != 0) {
        int groupSize = 1 << (couplingStrategy - 1);
        // The coupling start value is a reference for the first difference and is not itself
        // stored, unlike the one of the other channels.
        int absolute = static_cast<int>(r.readBits(4)) << 1;
        int groups = (s.couplingEnd - s.couplingStart) / (3 * groupSize);
        DecodeExponents(r, absolute, groupSize, groups, s.couplingStart, s.couplingExponents, 256);
    }
    for (int ch = 0; ch < nch; ++ch) {
        if (strategy[ch] == 0) continue;
        int groupSize = 1 << (strategy[ch] - 1);
        int end = s.endMantissa[ch];
        int absolute = static_cast<int>(r.readBits(4));
        s.exponents[ch][0] = static_cast<uint8_t>(ClampExponent(absolute));
        // Bin 0 has its own exponent, so the groups cover the other end - 1 bins, rounded up. End
        // 73 with group size 2 needs 12 groups for 72 bins; end 76 with size 4 needs 7, whose 84
        // exponents run past the end.
        int groups = (end + 3 * groupSize - 4) / (3 * groupSize);
        DecodeExponents(r, absolute, groupSize, groups, 1, s.exponents[ch], 256);
        r.skipBits(2); // gainrng
    }
    if (h.lfeOn && lfeStrategy != 0) {
        int absolute = static_cast<int>(r.readBits(4));
        s.lfeExponents[0] = static_cast<uint8_t>(ClampExponent(absolute));
        // The seven LFE bins are the absolute exponent and two groups of three.
        DecodeExponents(r, absolute, 1, 2, 1, s.lfeExponents, 7);
    }

    // Bit-allocation parameters.
    if (r.readBits(1)) {
        s.slowDecayCode = static_cast<int>(r.readBits(2));
        s.fastDecayCode = static_cast<int>(r.readBits(2));
        s.slowGainCode = static_cast<int>(r.readBits(2));
        s.dbPerBitCode = static_cast<int>(r.readBits(2));
        s.floorCode = static_cast<int>(r.readBits(3));
        allocationChanged = true;
    } else if (block == 0) {
        // The first block must bring its own parameters; later ones may keep them.
        return false;
    }
    if (r.readBits(1)) {
        s.coarseSnrOffset = static_cast<int>(r.readBits(6));
        if (s.couplingInUse) {
            s.couplingFineSnr = static_cast<int>(r.readBits(4));
            s.couplingFastGain = static_cast<int>(r.readBits(3));
        }
        for (int ch = 0; ch < nch; ++ch) {
            s.fineSnr[ch] = static_cast<int>(r.readBits(4));
            s.fastGain[ch] = static_cast<int>(r.readBits(3));
        }
        if (h.lfeOn) {
            s.lfeFineSnr = static_cast<int>(r.readBits(4));
            s.lfeFastGain = static_cast<int>(r.readBits(3));
        }
        allocationChanged = true;
    } else if (block == 0) {
        return false;
    }
    // The leak bit is present only while coupling is in use, and the short-circuit keeps it from
    // being read otherwise.
    if (s.couplingInUse && r.readBits(1)) {
        allocationChanged = true;
        s.couplingFastLeak = static_cast<int>(r.readBits(3));
        s.couplingSlowLeak = static_cast<int>(r.readBits(3));
    }

    // Delta bit allocation.
    if (r.readBits(1)) {
        allocationChanged = true;
        if (s.couplingInUse) s.couplingDeltaStrategy = static_cast<int>(r.readBits(2));
        // Strategy 1 brings new deltas and 0 keeps the stored ones; with higher values no delta is
        // applied. All strategies come before the first segment, so they need a loop of their own.
        for (int ch = 0; ch < nch; ++ch)
            s.deltaStrategy[ch] = static_cast<int>(r.readBits(2));
        auto readSegments = [&](int16_t* delta) {
            std::memset(delta, 0, sizeof(int16_t) * 50);
            // One to eight segments, each starting at an offset from the end of the previous one.
            // Offset 10, length 3 and code 5 put +256 on bands 10 to 12. Codes 0 to 3 give -512 to
            // -128 and 4 to 7 give 128 to 512, so zero cannot be coded.
            int segments = static_cast<int>(r.readBits(3)) + 1;
            int band = 0;
            for (int seg = 0; seg < segments; ++seg) {
                band += static_cast<int>(r.readBits(5));
                int length = static_cast<int>(r.readBits(4));
                int code = static_cast<int>(r.readBits(3));
                int value = (code >= 4 ? code - 3 : code - 4) * 128;
                // The band number keeps counting past the table, but nothing is stored there.
                for (int k = 0; k < length; ++k, ++band)
                    if (band < 50) delta[band] = static_cast<int16_t>(value);
            }
        };
        if (s.couplingInUse && s.couplingDeltaStrategy == 1) readSegments(s.couplingDelta);
        for (int ch = 0; ch < nch; ++ch)
            if (s.deltaStrategy[ch] == 1) readSegments(s.channelDelta[ch]);
    } else if (block == 0) {
        allocationChanged = true;
        // Deltas never carry over into a new frame: a damaged earlier frame
        // must not spoil the allocation of an intact one.
        s.couplingDeltaStrategy = 2;
        for (int ch = 0; ch < nch; ++ch)
            s.deltaStrategy[ch] = 2;
    }

    // Skip data.
    if (r.readBits(1)) {
        int length = static_cast<int>(r.readBits(9));
        r.skipBits(static_cast<int64_t>(length) * 8);
    }
    // Stops before the allocation is computed from values read past the end of the data.
    if (r.overrun) return false;

    // Bit allocation.
    const int fscod = h.sampleRate == 48000 ? 0 : (h.sampleRate == 44100 ? 1 : 2);
    auto& bap = s.bap;
    auto& couplingBap = s.couplingBap;
    auto& lfeBap = s.lfeBap;
    for (int ch = 0; ch < nch; ++ch) {
        // The pointers of the earlier block still hold if neither parameters nor exponents nor the
        // channel's end changed. The end has to be compared too, as a change of coupling can move
        // it.
        if (!allocationChanged && strategy[ch] == 0 && s.bapEnd[ch] == s.endMantissa[ch]) continue;
        AllocationInput in{};
        in.start = 0;
        in.end = s.endMantissa[ch];
        in.fastGain = kFastGain[s.fastGain[ch]];
        // Coarse 15 with fine 0 is the neutral point, an offset of 0; coarse 20 with fine 4 gives
        // (80 + 4) * 4 = 336.
        in.snrOffset = ((s.coarseSnrOffset - 15) * 16 + s.fineSnr[ch]) * 4;
        in.delta = s.deltaStrategy[ch] <= 1 ? s.channelDelta[ch] : nullptr;
        AllocateBits(s, fscod, s.exponents[ch], in, bap[ch]);
        s.bapEnd[ch] = s.endMantissa[ch];
    }
    if (s.couplingInUse && (allocationChanged || couplingStrategy != 0 || s.couplingBapStart != s.couplingStart ||
                            s.couplingBapEnd != s.couplingEnd)) {
        AllocationInput in{};
        in.start = s.couplingStart;
        in.end = s.couplingEnd;
        in.fastGain = kFastGain[s.couplingFastGain];
        in.snrOffset = ((s.coarseSnrOffset - 15) * 16 + s.couplingFineSnr) * 4;
        // The 3-bit leak codes 0 to 7 become 768 to 2560 in the units of the power values.
        in.fastLeak = (s.couplingFastLeak + 3) * 256;
        in.slowLeak = (s.couplingSlowLeak + 3) * 256;
        in.delta = s.couplingDeltaStrategy <= 1 ? s.couplingDelta : nullptr;
        AllocateBits(s, fscod, s.couplingExponents, in, couplingBap);
        s.couplingBapStart = s.couplingStart;
        s.couplingBapEnd = s.couplingEnd;
    }
    if (h.lfeOn && (allocationChanged || lfeStrategy != 0)) {
        AllocationInput in{};
        in.start = 0;
        in.end = 7;
        in.fastGain = kFastGain[s.lfeFastGain];
        in.snrOffset = ((s.coarseSnrOffset - 15) * 16 + s.lfeFineSnr) * 4;
        AllocateBits(s, fscod, s.lfeExponents, in, lfeBap);
    }

    // Mantissas.
    {
        // The surrounding scope ends the reader's life before the overrun check, so the position
        // is back in r by then.
        MantissaReader mantissas(r, t);
        bool couplingRead = false;
        for (int ch = 0; ch < nch; ++ch) {
            float* coef = s.coefficients[ch];
            const uint8_t* exponents = s.exponents[ch];
            const uint8_t* pointers = bap[ch];
            const int end = s.endMantissa[ch];
            const bool dither = s.dither[ch];
            for (int bin = 0; bin < end; ++bin) {
                const int e = exponents[bin];
                const int pointer = pointers[bin];
                if (pointer == 0)
                    coef[bin] = dither ? NextDither(s.ditherState) * t.power[e] : 0.0f;
                else
                    coef[bin] = mantissas.read(pointer) * t.power[e];
            }
            // Clears what an earlier block left above the channel's end; for a coupled channel the
            // decoupling below fills its range again.
            for (int bin = end; bin < 256; ++bin)
                coef[bin] = 0.0f;
            // The coupling mantissas stand once in the stream, directly after those of the first
            // coupled channel. Reading them elsewhere would also mix up the grouped codes that the
            // channels share.
            if (s.couplingInUse && s.channelInCoupling[ch] && !couplingRead) {
                couplingRead = true;
                for (int bin = s.couplingStart; bin < s.couplingEnd; ++bin) {
                    if (couplingBap[bin] == 0) {
                        // Remembered instead of filled with noise here, so that the decoupling can
                        // give each channel noise of its own.
                        s.couplingZeroBap[bin] = true;
                        s.couplingCoefficients[bin] = 0.0f;
                    } else {
                        s.couplingZeroBap[bin] = false;
                        s.couplingCoefficients[bin] =
                            mantissas.read(couplingBap[bin]) * t.power[s.couplingExponents[bin]];
                    }
                }
            }
        }
        if (h.lfeOn) {
            for (int bin = 0; bin < 7; ++bin) {
                s.lfeCoefficients[bin] =
                    lfeBap[bin] == 0 ? 0.0f : mantissas.read(lfeBap[bin]) * t.power[s.lfeExponents[bin]];
            }
        }
    }
    // Mantissas read past the end are not turned into output.
    if (r.overrun) return false;

    // Decoupling.
    if (s.couplingInUse) {
        for (int ch = 0; ch < nch; ++ch) {
            if (!s.channelInCoupling[ch]) continue;
            int band = -1;
            int bin = s.couplingStart;
            for (int sub = 0; sub < s.couplingSubBands; ++sub) {
                // Counts up except where a sub-band is joined to the one before: flags 0, 1, 0 use
                // the bands 0, 0, 1.
                if (sub == 0 || !s.bandStructure[sub]) ++band;
                for (int k = 0; k < 12; ++k, ++bin) {
                    float coordinate = s.couplingCoordinate[ch][band];
                    // In stereo a phase flag inverts the band in the second channel only.
                    if (acmod == 2 && ch == 1 && s.phaseFlagsInUse && s.phaseFlag[band]) coordinate = -coordinate;
                    float value;
                    if (s.couplingZeroBap[bin]) {
                        // The noise is scaled by the coupling exponent here and by the channel's
                        // coordinate below, like a transmitted mantissa.
                        value = s.dither[ch] ? NextDither(s.ditherState) * t.power[s.couplingExponents[bin]] : 0.0f;
                    } else {
                        value = s.couplingCoefficients[bin];
                    }
                    s.coefficients[ch][bin] = value * coordinate;
                }
            }
        }
    }

    // Rematrixing.
    if (acmod == 2 && s.rematrixBands > 0) {
        static constexpr int kRematrixStart[5] = {13, 25, 37, 61, 253};
        // Rematrixing stops at the shorter channel and below the coupled range, whose bins both
        // channels derive from the same coefficients.
        int limit = std::min(s.endMantissa[0], s.endMantissa[1]);
        if (s.couplingInUse) limit = std::min(limit, s.couplingStart);
        for (int b = 0; b < s.rematrixBands && b < 4; ++b) {
            if (!s.rematrixFlag[b]) continue;
            int end = std::min(kRematrixStart[b + 1], limit);
            for (int bin = kRematrixStart[b]; bin < end; ++bin) {
                // Flagged bands carry sum and difference signals. Both old values are taken first,
                // because the first store would spoil the second result: 0.5 and 0.25 become 0.75
                // and 0.25.
                float l = s.coefficients[0][bin], rr = s.coefficients[1][bin];
                s.coefficients[0][bin] = l + rr;
                s.coefficients[1][bin] = l - rr;
            }
        }
    }
    return !r.overrun;
}

} // namespace audio
