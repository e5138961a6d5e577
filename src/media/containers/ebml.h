#pragma once

#include "io/byte_stream.h"

#include <cstdint>
#include <string>
#include <vector>

// Element-level reading of EBML documents (Matroska, WebM) and the listing of
// a file's tracks. Every function reads through an io::ByteStream and advances
// its position by what it read; nothing here keeps state between calls, so
// the functions may run on any thread with their own stream. Failures are
// false / -1 / empty results; nothing is logged.

namespace audio {

namespace ebml {
constexpr uint32_t kHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kLanguage = 0x22B59C;
constexpr uint32_t kName = 0x536E;
constexpr uint32_t kFlagForced = 0x55AA;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kDisplayWidth = 0x54B0;
constexpr uint32_t kDisplayHeight = 0x54BA;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kChannels = 0x9F;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kOutputSamplingFrequency = 0x78B5;
constexpr uint32_t kBitDepth = 0x6264;
constexpr uint32_t kContentEncodings = 0x6D80;
constexpr uint32_t kContentEncoding = 0x6240;
constexpr uint32_t kContentEncodingType = 0x5033;
constexpr uint32_t kContentCompression = 0x5034;
constexpr uint32_t kContentCompAlgo = 0x4254;
constexpr uint32_t kContentCompSettings = 0x4255;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimecode = 0xE7;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockDuration = 0x9B;
constexpr uint32_t kReferenceBlock = 0xFB;
constexpr uint32_t kDiscardPadding = 0x75A2;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
} // namespace ebml

// One kept TrackEntry (video, audio or subtitle), in file order.
struct MatroskaTrackEntry {
    int32_t type = 0; // 1 video, 2 audio, 17 subtitle
    bool forced = false;
    int32_t number = 0;
    std::string codecId;
    std::string language;
    std::string name;
    int32_t channels = 0;   // 0 without an Audio element
    int32_t sampleRate = 0; // Hz; 0 without an Audio element
    int32_t bitDepth = 0;
    bool decodable = false; // audio only
    std::vector<uint8_t> codecPrivate;
    int32_t pixelWidth = 0, pixelHeight = 0, displayWidth = 0, displayHeight = 0;
    double defaultDuration = 0.0;        // seconds
    std::vector<uint8_t> strippedHeader; // header-stripping bytes put in front of every frame
    bool unsupportedEncoding = false;    // compression other than header stripping, or encryption
};

// An audio track as the lister reports it; number is the TrackNumber.
struct MatroskaAudioTrackInfo {
    int32_t number = 0;
    std::string codecId;
    std::string language;
    std::string name;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitDepth = 0;
    bool decodable = false;
};

struct MatroskaSubtitleTrackInfo {
    int32_t number = 0;
    std::string codecId;
    std::string language;
    std::string name;
    bool forced = false;
    bool supported = false; // a text codec the subtitle reader takes
};

struct MatroskaVideoTrackInfo {
    int32_t number = 0;
    std::string codecId;
    std::string language;
    std::string name;
    int32_t pixelWidth = 0, pixelHeight = 0, displayWidth = 0, displayHeight = 0;
    double defaultDuration = 0.0;
    std::vector<uint8_t> codecPrivate;
};

// Element primitives. An id is kept with its marker bits (Segment = 0x18538067);
// a size whose value bits are all 1 is unknown and read as -1.
bool ReadEbmlId(io::ByteStream* stream, uint32_t* id);
bool ReadEbmlSize(io::ByteStream* stream, int64_t* size);
uint64_t ReadEbmlUInt(io::ByteStream* stream, int64_t size);
double ReadEbmlFloat(io::ByteStream* stream, int64_t size);
std::string ReadEbmlString(io::ByteStream* stream, int64_t size);
// Absolute position of the element a SeekHead names, -1 when not found.
int64_t FindSeekHeadEntry(io::ByteStream* stream, int64_t seekHeadStart, int64_t seekHeadEnd, int64_t segmentDataStart,
                          int64_t segmentEnd, uint32_t wantedId);
void ReadContentEncodings(io::ByteStream* stream, int64_t end, MatroskaTrackEntry& entry);
std::vector<MatroskaTrackEntry> ParseMatroskaTracks(io::ByteStream* stream, int64_t end);
std::vector<MatroskaTrackEntry> ReadTracksViaSeekHead(io::ByteStream* stream, int64_t seekHeadStart,
                                                      int64_t seekHeadEnd, int64_t segmentDataStart,
                                                      int64_t segmentEnd);

// Decodes an EBML varint at bytes (marker bit removed); its length in *length.
// False when the first byte has no marker bit or the varint does not fit.
bool DecodeEbmlVarint(const uint8_t* bytes, size_t available, uint64_t* value, int* length);

bool IsMatroskaFile(const std::string& path);
// Each opens its own stream on the path (a file or an address); empty on failure.
std::vector<MatroskaTrackEntry> ListMatroskaTracks(const std::string& path);
std::vector<MatroskaAudioTrackInfo> ListMatroskaAudioTracks(const std::string& path);
// The subtitle codecs whose blocks are text (the program shows them; picture subtitles it does not).
bool IsMatroskaTextSubtitleCodec(const std::string& codecId);
std::vector<MatroskaSubtitleTrackInfo> ListMatroskaSubtitleTracks(const std::string& path);
std::vector<MatroskaVideoTrackInfo> ListMatroskaVideoTracks(const std::string& path);

bool IsMatroskaCodecDecodable(const std::string& codecId);
// The system decoder's input kind (MfAudioCodec) for a Matroska codec id:
// "A_AAC" and "A_AAC/..." → raw AAC, "A_AC3", "A_EAC3", "A_MPEG/L3", "A_FLAC";
// false for anything else.
bool MfCodecFromMatroskaId(const std::string& codecId, int32_t* codec);
// A bit depth of 0 becomes 32 for float PCM and 16 otherwise.
int32_t DefaultPcmBitDepth(const std::string& codecId, int32_t bitDepth);
bool IsPcmBitDepthSupported(const std::string& codecId, int32_t bitDepth);

} // namespace audio
