#pragma once

#include "audio/core/damaged_frame_guard.h"
#include "io/bit_reader.h"

#include <cstddef>
#include <cstdint>

namespace audio {

// Full-bandwidth channels of each A/52 audio coding mode (acmod 0..7), LFE not counted. Shared by the AC-3 and
// E-AC-3 header parsers and the MP4 track lister.
inline constexpr int kAc3FullBandChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Syncinfo and bit-stream information of one AC-3 syncframe.
struct Ac3FrameHeader {
    bool valid = false;
    int32_t sampleRate = 0; // Hz: 48000, 44100 or 32000
    int32_t frameSize = 0;  // bytes of the whole syncframe
    int32_t bitRate = 0;    // kbit/s
    int32_t acmod = 0;      // audio coding mode 0..7
    bool lfeOn = false;
    int32_t fullBandwidthChannels = 0;
    int32_t bsid = 0;
};

// Where each decoded channel lands in the interleaved output. Sources are the
// full-bandwidth channels in bit-stream order, then the LFE as source 5.
struct Ac3ChannelMap {
    struct Entry {
        int32_t slot = 0;
        float gain = 0.0f;
    };
    int32_t outputChannels = 0;
    Entry entries[6][2] = {};
    int32_t entryCount[6] = {};
};

// State one audio block leaves for the next block and the next frame
// (exponents, strategies, bit-allocation and coupling parameters are reused
// when a block does not send them again).
struct Ac3BlockState {
    static constexpr int kMaxChannels = 5;

    // Per full-bandwidth channel.
    bool blockSwitch[kMaxChannels] = {};
    bool dither[kMaxChannels] = {};

    // Coupling.
    bool couplingInUse = false;
    bool channelInCoupling[kMaxChannels] = {};
    bool phaseFlagsInUse = false;
    int32_t couplingBeginCode = 0;
    int32_t couplingEndCode = 0;
    int32_t couplingSubBands = 0;
    bool bandStructure[18] = {};
    int32_t couplingBands = 0;
    int32_t couplingStart = 0; // first coupled mantissa
    int32_t couplingEnd = 0;   // one past the last coupled mantissa
    float couplingCoordinate[kMaxChannels][18] = {};
    bool phaseFlag[18] = {};

    // Rematrixing (2/0 only).
    int32_t rematrixBands = 0;
    bool rematrixFlag[4] = {};

    // Exponent strategies and bandwidth.
    int32_t couplingExpStrategy = 0;
    int32_t channelExpStrategy[kMaxChannels] = {};
    int32_t lfeExpStrategy = 0;
    int32_t bandwidthCode[kMaxChannels] = {-1, -1, -1, -1, -1};
    int32_t endMantissa[kMaxChannels] = {};

    // Exponents.
    uint8_t exponents[kMaxChannels][256] = {};
    uint8_t couplingExponents[256] = {};
    uint8_t lfeExponents[7] = {};

    // Bit-allocation parameters.
    int32_t slowDecayCode = 2, fastDecayCode = 1, slowGainCode = 1, dbPerBitCode = 2, floorCode = 7;
    int32_t coarseSnrOffset = 0;
    int32_t couplingFineSnr = 0, couplingFastGain = 0;
    int32_t fineSnr[kMaxChannels] = {}, fastGain[kMaxChannels] = {};
    int32_t lfeFineSnr = 0, lfeFastGain = 0;
    int32_t couplingFastLeak = 0, couplingSlowLeak = 0;
    int32_t couplingDeltaStrategy = 2;
    int32_t deltaStrategy[kMaxChannels] = {2, 2, 2, 2, 2};
    // Delta values per band (already in mask units), 0 = no change.
    int16_t couplingDelta[50] = {};
    int16_t channelDelta[kMaxChannels][50] = {};

    // Coefficients of the block being decoded.
    float coefficients[kMaxChannels][256] = {};
    float couplingCoefficients[256] = {};
    bool couplingZeroBap[256] = {};
    float lfeCoefficients[7] = {};

    uint32_t ditherState = 32765;

    // Bit-allocation pointers of the last block; recomputed only when their
    // inputs changed (exponents, parameters, offsets, deltas, ranges).
    uint8_t bap[kMaxChannels][256] = {};
    uint8_t couplingBap[256] = {};
    uint8_t lfeBap[7] = {};
    int32_t bapEnd[kMaxChannels] = {};
    int32_t couplingBapStart = -1, couplingBapEnd = -1;
};

// Twiddles, permutation and window tables of the two inverse transforms.
struct Ac3TransformTables {
    alignas(16) float cos512[128] = {}, sin512[128] = {};
    alignas(16) float cos256[64] = {}, sin256[64] = {};
    alignas(16) float window[256] = {};
    // The window of the long transform over all 512 output samples, in the
    // order the samples are produced, with the sign of each sample folded in.
    alignas(16) float signedWindow512[512] = {};
    // Twiddles of the inverse complex FFTs, stage by stage: the stage that
    // combines blocks of h points uses e^{+jπk/h}, k < h, stored from index h - 1.
    alignas(16) float stageCos128[127] = {}, stageSin128[127] = {};
    alignas(16) float stageCos64[63] = {}, stageSin64[63] = {};
    // Bit reversal of 5 and 4 bits: where the first radix-4 stage of the
    // 128- and 64-point FFT puts the butterfly of inputs r, r + n/4, ...
    uint8_t reverse32[32] = {};
    uint8_t reverse16[16] = {};
    Ac3TransformTables();
};

// Decodes one audio block into the coefficients of the state; false when the
// block is invalid or runs past the end of the frame.
bool Ac3DecodeBlock(io::BitReader& reader, const Ac3FrameHeader& header, int block, Ac3BlockState& state);

// Turns 256 coefficients of one channel into 256 time samples, overlapping
// with (and updating) the channel's 256-sample delay buffer.
void Ac3InverseTransform(const Ac3TransformTables& tables, const float* coefficients, bool blockSwitch, float* delay,
                         float* output);

// Offset of the first 0x0B 0x77 pair inside the range; -1 when none.
int64_t FindAc3Sync(const uint8_t* bytes, size_t size);

// Whether both CRC words of a whole syncframe of frameSize bytes match.
bool Ac3FrameCrcIsValid(const uint8_t* frame, size_t frameSize);
// Parses the syncinfo and bit-stream information at the reader's position.
bool ParseAc3Header(io::BitReader& reader, Ac3FrameHeader& header);

// The program's own AC-3 decoder: one syncframe in, 1536 sample frames of
// interleaved float out, in the stream's channel layout with slots ordered
// L, R, C, LFE, Ls, Rs: 1/0 gives one channel, 1+1 and 2/0 two, 3/0 three
// (L R C); every mode with surrounds or an LFE gives all six slots (silent
// where the stream has no such channel; a single surround goes to both
// surround slots at -3 dB; the centre of 1/0 with LFE sits in C). No downmix,
// no dynamic-range compression, no clipping.
//
// The record owns no heap memory and is meant to be embedded by value in a
// reader. One thread at a time. Failure convention: decodeFrame returns 0 and
// the output holds partial data to be ignored. A frame whose CRC words do not
// match, or whose blocks do not decode, is damaged: when its header is that of
// the stream playing (rate, layout and bit rate) it keeps its time, 1536
// frames of silence faded out from the frame before (and the next frame fades
// in); otherwise it is refused. Either way the history stays as far as the
// frame got, and the next good frame goes on from it.
class Ac3Decoder {
public:
    static constexpr int kFrameSamples = 1536;

    Ac3Decoder();

    // frame starts with 0x0B 0x77; returns 1536 or 0.
    int decodeFrame(const uint8_t* frame, size_t size);
    // Forgets all history (overlap, reused parameters, dither generator).
    void reset();

    int outputChannels() const { return map_.outputChannels; }
    int sampleRate() const { return header_.sampleRate; }
    const Ac3FrameHeader& header() const { return header_; }
    const Ac3ChannelMap& channelMap() const { return map_; }
    // 1536 × outputChannels() floats after a successful decodeFrame.
    const float* output() const { return output_; }

private:
    // Same rate, layout and bit rate as the stream decoded so far.
    bool isOfStreamPlaying(const Ac3FrameHeader& header) const;
    // A frame that failed its CRC or its blocks: 1536 (silence) or 0 (not a frame of the stream).
    int damagedFrame(const Ac3FrameHeader& header);

    Ac3FrameHeader header_;
    Ac3BlockState state_;
    Ac3TransformTables tables_;
    bool primed_ = false;
    bool fadeInNext_ = false; // the frame before was damaged or refused
    Ac3ChannelMap map_;
    float delay_[6][256] = {};
    float output_[6 * 256 * 6] = {};
    core::DamagedFrameGuard guard_;
};

} // namespace audio
