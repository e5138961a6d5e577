#pragma once

#include "audio/decode/decoder_settings.h"
#include "io/byte_stream.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The front end of the MPEG system-stream reader: which paths it takes, how a
// file is packetised (transport stream and its packet size, program stream,
// Video CD sectors), the PES header parser and the scans that list the audio
// and video streams. The functions are re-entrant; the scans open their own
// byte stream. The only shared state is the scan cache for addresses, behind
// its own mutex. Failures are false / empty results, nothing is logged.

namespace audio {

// Raw CD sectors of a RIFF "CDXA" file. When present, offsets elsewhere are
// logical: positions in the concatenated 2324-byte sector payloads.
struct VcdSectorLayout {
    bool present = false;
    int64_t dataStart = 0;
    int64_t dataEnd = 0;
    int32_t sectorSize = 2352;
    int32_t headerSize = 24;
    int32_t payloadSize = 2324;
};

struct MpegPacketisation {
    int64_t dataSize = 0; // logical bytes; INT64_MAX when the source does not know its size
    bool isTransportStream = false;
    int64_t firstSync = 0;
    int32_t packetSize = 188;
    int64_t startOffset = 0;
    VcdSectorLayout sectors;
};

struct PesHeader {
    uint8_t streamId = 0;
    uint64_t headerLength = 0; // bytes from the start code to the first payload byte
    uint64_t packetLength = 0; // PES_packet_length
    int64_t pts = -1;          // 90 kHz ticks; -1 = none
    int64_t dts = -1;          // decoding time, 90 kHz ticks; -1 = none (then it equals the pts)
};

// One audio stream as the scan reports it.
struct MpegTsStreamInfo {
    int32_t id = 0;         // PID; program stream: stream id, or 0xBD00 + substream id
    int32_t streamType = 0; // PMT stream_type; 0 without a PMT
    std::string codec;      // "AC-3", "E-AC-3", "DTS", "AAC", "AAC (LATM)", "MPEG audio", "TrueHD", "PCM"
    std::string language;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    bool decodable = false;
    bool probed = false; // codec, channels and rate come from the data
};

struct MpegVideoStream {
    int32_t id = 0;
    int32_t streamType = 0;
};

bool HasMpegTsExtension(const std::string& path);
bool IsMpegTsFile(const std::string& path);
bool IsMpegVideoStreamType(int streamType);

bool DetectMpegPacketisation(io::ByteStream* stream, MpegPacketisation* out);
// Bytes delivered from a logical offset.
size_t ReadMpegBytes(io::ByteStream* stream, const VcdSectorLayout& sectors, int64_t offset, uint8_t* destination,
                     size_t length);
bool ParsePesHeader(const uint8_t* bytes, size_t length, PesHeader* header);
// 33-bit time stamp from its five bytes.
int64_t ReadPts(const uint8_t* b);

// Time stamps of one file on one continuous axis. The 33-bit clock of an MPEG stream starts again at 0 after 2^33
// ticks (26.5 hours of 90 kHz), so a broadcast recording may cross the wrap anywhere. Each stamp is given the multiple
// of 2^33 that puts it nearest to the stamp given before it (within 2^32 ticks, 13 hours), and never a value below 0:
// stamps across a wrap keep increasing, and a reader that jumps about in a file shorter than 13 hours sees each stamp
// at one value, so times can be compared and subtracted as they are. One per open file, given every stamp its reader
// takes; not thread-safe (it belongs to its reader).
class PtsUnwrapper {
public:
    int64_t unwrap(int64_t pts); // -1 (no stamp) stays -1
    void reset() { reference_ = -1; }

private:
    int64_t reference_ = -1;
};

std::vector<MpegTsStreamInfo> ClassifyMpegAudioStreams(io::ByteStream* stream, const MpegPacketisation& p);
// Scans a path or address; address results are cached for 30 s.
std::vector<MpegTsStreamInfo> ScanMpegTsAudioStreams(const std::string& path);
std::vector<AudioTrackInfo> ListMpegTsAudioTracks(const std::string& path);
std::vector<MpegVideoStream> ListMpegVideoStreams(const std::string& path);

} // namespace audio
