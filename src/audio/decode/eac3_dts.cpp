/*
 * Parses E-AC-3 and DTS core frame headers, finds DTS sync words and puts 16-bit DTS data into
 * big-endian order. Both parsers clear the header first, read the fields in stream order and set
 * valid only after the final checks, so a refused header may hold some fields but is not marked
 * valid. For DTS, the sync search reports the form of the data, which the byte-order conversion
 * takes as input; the core header is then read from big-endian bits. No audio is decoded here.
 */
#include "audio/decode/eac3_dts.h"

#include "audio/decode/ac3_decoder.h"

namespace audio {
namespace {

// Indexed by the channel arrangement code; codes of 16 and above have no entry and the parser
// gives them 0 channels.
constexpr int kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
// Zero marks a code without a usable rate, which makes the header parser refuse the frame.
constexpr int kDtsSampleRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
// The index is a 5-bit code, so 32 entries cover it. A zero here does not refuse the header,
// unlike a zero sample rate.
constexpr int kDtsBitRates[32] = {32,   56,   64,   96,   112,  128,  192,  224,  256,  320,  384,
                                  448,  512,  576,  640,  768,  960,  1024, 1152, 1280, 1344, 1408,
                                  1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,    0,    0};

} // namespace

// The reader must stand at the sync word. Optional fields that are not kept must still be skipped
// by their exact length, because one wrong bit shifts whatever follows.
bool ParseEac3Header(io::BitReader& r, Eac3FrameHeader& h) {
    h = Eac3FrameHeader{};
    if (r.readBits(16) != 0x0B77) return false;
    h.strmtyp = static_cast<int>(r.readBits(2));
    if (h.strmtyp == 3) return false;
    h.substreamid = static_cast<int>(r.readBits(3));
    // The field holds the count of 16-bit words less one: 767 gives 768 words, or 1536 bytes.
    h.frameSize = (static_cast<int>(r.readBits(11)) + 1) * 2;
    h.fscod = static_cast<int>(r.readBits(2));
    // In this case the two bits that otherwise give the block count select a reduced rate, and the
    // frame has six blocks.
    if (h.fscod == 3) {
        int fscod2 = static_cast<int>(r.readBits(2));
        if (fscod2 == 3) return false;
        static constexpr int kReduced[3] = {24000, 22050, 16000};
        h.reducedRate = true;
        h.sampleRate = kReduced[fscod2];
        h.numblkscod = 3;
    } else {
        static constexpr int kRates[3] = {48000, 44100, 32000};
        h.sampleRate = kRates[h.fscod];
        h.numblkscod = static_cast<int>(r.readBits(2));
    }
    static constexpr int kBlocks[4] = {1, 2, 3, 6};
    h.blocks = kBlocks[h.numblkscod];
    h.acmod = static_cast<int>(r.readBits(3));
    h.lfeOn = r.readBits(1) != 0;
    h.channels = kAc3FullBandChannels[h.acmod];
    h.bsid = static_cast<int>(r.readBits(5));
    if (h.bsid < 11 || h.bsid > 16) return false;

    r.skipBits(5);                    // dialnorm
    if (r.readBits(1)) r.skipBits(8); // compr
    if (h.acmod == 0) {
        r.skipBits(5);                    // dialnorm2
        if (r.readBits(1)) r.skipBits(8); // compr2
    }
    if (h.strmtyp == 1) {
        h.chanmapPresent = r.readBits(1) != 0;
        if (h.chanmapPresent) h.chanmap = static_cast<int>(r.readBits(16));
    }
    // The mixing data is read only to get past it. Its length depends on acmod, lfeOn and strmtyp,
    // so those must be parsed before this point.
    if (r.readBits(1)) {                                 // mixmdate
        if (h.acmod > 2) r.skipBits(2);                  // dmixmod
        // Odd modes above 2 (3, 5 and 7) have a centre channel and carry its mix levels.
        if ((h.acmod & 1) && h.acmod > 2) r.skipBits(6); // ltrtcmixlev, lorocmixlev
        // Bit 2 is set in modes 4 to 7, the ones with surround channels.
        if (h.acmod & 4) r.skipBits(6);                  // ltrtsurmixlev, lorosurmixlev
        if (h.lfeOn && r.readBits(1)) r.skipBits(5);     // lfemixlevcod
        if (h.strmtyp == 0) {
            if (r.readBits(1)) r.skipBits(6); // pgmscl
            // Mode 0 holds two independent mono channels, so the second has its own flag and
            // value.
            if (h.acmod == 0 && r.readBits(1)) r.skipBits(6);
            if (r.readBits(1)) r.skipBits(6); // extpgmscl
            switch (r.readBits(2)) {          // mixdef
            case 1:
                r.skipBits(5);
                break;
            case 2:
                r.skipBits(12);
                break;
            case 3: {
                int length = static_cast<int>(r.readBits(5));
                // The length code counts bytes less two: 0 skips 16 bits and 31 skips 264.
                r.skipBits((length + 2) * 8);
                break;
            }
            default:
                break;
            }
            if (h.acmod < 2) {
                if (r.readBits(1)) r.skipBits(14); // panmean, paninfo
                if (h.acmod == 0 && r.readBits(1)) r.skipBits(14);
            }
            if (r.readBits(1)) { // frmmixcfginfoe
                // A single-block frame has no per-block flag; the value follows directly.
                if (h.numblkscod == 0) {
                    r.skipBits(5);
                } else {
                    for (int b = 0; b < h.blocks; ++b)
                        if (r.readBits(1)) r.skipBits(5);
                }
            }
        }
    }
    if (r.readBits(1)) { // infomdate
        r.skipBits(5);   // bsmod, copyrightb, origbs
        if (h.acmod == 2) r.skipBits(4);
        if (h.acmod >= 6) r.skipBits(2);
        if (r.readBits(1)) r.skipBits(8);
        if (h.acmod == 0 && r.readBits(1)) r.skipBits(8);
        if (h.fscod < 3) r.skipBits(1); // sourcefscod
    }
    if (h.strmtyp == 0 && h.numblkscod != 3) r.skipBits(1); // convsync
    if (h.strmtyp == 2) {
        // With six blocks the flag is not in the stream and counts as set, so reading a bit here
        // would misalign the rest.
        bool blkid = h.numblkscod == 3 ? true : r.readBits(1) != 0;
        if (blkid) r.skipBits(6); // frmsizecod
    }
    if (r.readBits(1)) { // addbsie
        int length = static_cast<int>(r.readBits(6));
        // The code is the byte count less one, from 8 bits up to 512.
        r.skipBits((length + 1) * 8);
    }
    // Counted from the reader's first byte, so it equals the header length only if the reader
    // began at this frame.
    h.headerBits = static_cast<int64_t>(r.position);
    // Overrun is tested once at the end, not after each read.
    h.valid = !r.overrun && h.sampleRate != 0 && h.channels > 0;
    return h.valid;
}

// Returns the first offset where one of the four sync patterns fits. The bound i + 4 <= size keeps
// the four-byte comparison inside the buffer; form may be null.
int64_t FindDtsSync(const uint8_t* b, size_t size, int* form) {
    if (!b || size < 4) return -1;
    for (size_t i = 0; i + 4 <= size; ++i) {
        int found = kDtsSyncNone;
        if (b[i] == 0x7F && b[i + 1] == 0xFE && b[i + 2] == 0x80 && b[i + 3] == 0x01)
            found = kDtsSync16BitBigEndian;
        else if (b[i] == 0x1F && b[i + 1] == 0xFF && b[i + 2] == 0xE8 && b[i + 3] == 0x00)
            found = kDtsSync14BitBigEndian;
        else if (b[i] == 0xFE && b[i + 1] == 0x7F && b[i + 2] == 0x01 && b[i + 3] == 0x80)
            found = kDtsSync16BitLittleEndian;
        else if (b[i] == 0xFF && b[i + 1] == 0x1F && b[i + 2] == 0x00 && b[i + 3] == 0xE8)
            found = kDtsSync14BitLittleEndian;
        if (found != kDtsSyncNone) {
            if (form) *form = found;
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// The 14-bit forms that FindDtsSync can report are refused, leaving out empty. The input must not
// lie inside out, which is cleared first.
bool DtsTo16BitBigEndian(const uint8_t* bytes, size_t count, int form, std::vector<uint8_t>& out) {
    out.clear();
    if (!bytes || count < 4) return false;
    if (form == kDtsSync16BitBigEndian) {
        out.assign(bytes, bytes + count);
        return true;
    }
    if (form == kDtsSync16BitLittleEndian) {
        // Swapping needs whole pairs, so an odd last byte is dropped: 7 bytes in give 6 out.
        size_t even = count & ~static_cast<size_t>(1);
        out.resize(even);
        for (size_t i = 0; i < even; i += 2) {
            out[i] = bytes[i + 1];
            out[i + 1] = bytes[i];
        }
        return !out.empty();
    }
    return false;
}

// Reading starts just after the 32-bit sync word, which the caller must already have passed.
bool ParseDtsCoreHeader(io::BitReader& r, DtsCoreHeader& h) {
    h = DtsCoreHeader{};
    // The stream bit is inverted: 0 marks a termination frame.
    h.terminationFrame = r.readBits(1) == 0;
    h.deficitSamples = static_cast<int>(r.readBits(5)) + 1;
    h.crcPresent = r.readBits(1) != 0;
    // Stored less one, like the frame size below: a block code of 15 means 16 blocks, and a size
    // code of 1005 means 1006 bytes.
    h.blocks = static_cast<int>(r.readBits(7)) + 1;
    h.frameSize = static_cast<int>(r.readBits(14)) + 1;
    h.channelArrangement = static_cast<int>(r.readBits(6));
    h.channels = h.channelArrangement < 16 ? kDtsChannels[h.channelArrangement] : 0;
    h.sampleRate = kDtsSampleRates[r.readBits(4)];
    h.rateIndex = static_cast<int>(r.readBits(5));
    h.bitRate = kDtsBitRates[h.rateIndex];
    r.skipBits(1);
    h.dynamicRange = r.readBits(1) != 0;
    h.timeStamp = r.readBits(1) != 0;
    h.auxiliary = r.readBits(1) != 0;
    h.hdcd = r.readBits(1) != 0;
    h.extensionAudioId = static_cast<int>(r.readBits(3));
    h.extensionAudio = r.readBits(1) != 0;
    h.audioSyncWord = r.readBits(1) != 0;
    h.lfe = static_cast<int>(r.readBits(2));
    h.predictorHistory = r.readBits(1) != 0;
    // The checksum is passed over, not verified; leaving it unread would shift the fields after
    // it.
    if (h.crcPresent) r.skipBits(16);
    h.multirateFilter = r.readBits(1) != 0;
    h.version = static_cast<int>(r.readBits(4));
    r.skipBits(2); // copy history
    h.sourcePcmResolution = static_cast<int>(r.readBits(3));
    h.frontSum = r.readBits(1) != 0;
    h.surroundSum = r.readBits(1) != 0;
    h.dialogueNormalisation = static_cast<int>(r.readBits(4));
    // Zero rates and channel counts come from the table lookups above, so this is where unusable
    // codes are turned away.
    if (r.overrun || h.sampleRate == 0 || h.lfe == 3 || h.channels == 0) return false;
    if (h.frameSize < 32 || h.frameSize > 16384) return false;
    if (h.blocks < 1 || h.blocks > 128) return false;
    // A very short block count is accepted only in a termination frame.
    if (!h.terminationFrame && h.blocks < 5) return false;
    h.valid = true;
    return true;
}

// Reports 0 samples for whatever frame it is given and reads neither argument.
int UndecodedStreamState::decodeFrame(const uint8_t*, size_t) {
    return 0;
}

} // namespace audio
