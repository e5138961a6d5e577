#pragma once

#include "io/bit_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

// Bit-stream information of one E-AC-3 syncframe (bsid 11..16).
struct Eac3FrameHeader {
    bool valid = false;
    int32_t strmtyp = 0;
    int32_t substreamid = 0;
    int32_t frameSize = 0;  // bytes
    int32_t sampleRate = 0; // Hz
    int32_t blocks = 0;     // audio blocks per syncframe: 1, 2, 3 or 6
    int32_t numblkscod = 0;
    int32_t acmod = 0;
    bool lfeOn = false;
    int32_t channels = 0; // full-bandwidth channels of acmod
    int32_t bsid = 0;
    int32_t fscod = 0;
    bool reducedRate = false;
    int32_t chanmap = 0;
    bool chanmapPresent = false;
    int64_t headerBits = 0; // reader position right after the bit-stream information
};

// Frame header of a DTS core frame.
struct DtsCoreHeader {
    bool valid = false;
    bool terminationFrame = false;
    int32_t deficitSamples = 0;
    bool crcPresent = false;
    int32_t blocks = 0;
    int32_t frameSize = 0; // bytes
    int32_t channelArrangement = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t rateIndex = 0;
    int32_t bitRate = 0; // kbit/s
    bool multirateFilter = false;
    bool dynamicRange = false, timeStamp = false, auxiliary = false, hdcd = false;
    int32_t extensionAudioId = 0;
    bool extensionAudio = false;
    bool audioSyncWord = false;
    int32_t lfe = 0;
    bool predictorHistory = false;
    int32_t version = 0;
    int32_t sourcePcmResolution = 0;
    bool frontSum = false, surroundSum = false;
    int32_t dialogueNormalisation = 0;
};

// Forms of the DTS sync word.
enum DtsSyncForm : int {
    kDtsSyncNone = 0,
    kDtsSync16BitBigEndian = 1,    // 7F FE 80 01
    kDtsSync14BitBigEndian = 2,    // 1F FF E8 00
    kDtsSync16BitLittleEndian = 3, // FE 7F 01 80
    kDtsSync14BitLittleEndian = 4, // FF 1F 00 E8
};

bool ParseEac3Header(io::BitReader& reader, Eac3FrameHeader& header);

// Offset of the first DTS sync word wholly inside the range, its form in form;
// -1 when none.
int64_t FindDtsSync(const uint8_t* bytes, size_t size, int* form);

// Repacks a 16-bit frame to big-endian words; 14-bit forms are refused.
bool DtsTo16BitBigEndian(const uint8_t* bytes, size_t count, int form, std::vector<uint8_t>& out);

// Reader placed right after the 4-byte sync word of a 16-bit big-endian frame.
bool ParseDtsCoreHeader(io::BitReader& reader, DtsCoreHeader& header);

// The decoder states embedded next to an Ac3Decoder in every reader for the
// streams the program does not decode: E-AC-3 beyond its AC-3 core, and DTS.
// decodeFrame yields no samples and readers go on with the next frame, so the
// output fields stay empty.
class UndecodedStreamState {
public:
    int decodeFrame(const uint8_t* frame, size_t size);
    void reset() { primed_ = false; }
    bool primed() const { return primed_; }
    int outputChannels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    const std::vector<float>& output() const { return output_; }

private:
    bool primed_ = false;
    int channels_ = 0;
    int sampleRate_ = 0;
    std::vector<float> output_; // interleaved samples of the last frame
};

class Eac3DecoderState : public UndecodedStreamState {};
class DtsDecoderState : public UndecodedStreamState {};

} // namespace audio
