#pragma once

#include "audio/core/data_source.h"
#include "audio/decode/decoder_settings.h"
#include "io/byte_stream.h"
#include "media/containers/mpeg_audio_frames.h"
#include "platform/media/audio_decoder_transform.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Reads Flash Video files (.flv, .f4v) through a byte stream. The audio side
// plays the file's one audio track (AAC through the system decoder, MP3
// through the MPEG-audio frame decoder) as a float data source, indexing the
// audio tags lazily as playback and seeks go; the length comes from a short
// backward walk over the last tags. The video side gets the video tags as
// packets with times and keyframe flags, and the AVC configuration.
//
// Threads: open, list and close on the caller's thread; the data-source read
// and seek under the reader lock; the video functions take no lock (the video
// source has a reader of its own). Failures: false results, the reader left
// closed after a failed open; damaged tags are passed over to the next tag whose size holds, by playing and by the
// walks that index the tags.
namespace audio {

struct FlvAudioTag {
    int64_t dataPosition = 0;
    uint32_t dataSize = 0;
    uint32_t timestampMs = 0;
};

struct FlvVideoTag {
    int64_t dataPosition = 0;
    uint32_t dataSize = 0;
    uint32_t decodeTimeMs = 0;
    int32_t compositionOffsetMs = 0;
    bool keyframe = false;
};

// The "flv" extension, or "f4v" unless the content is MP4 (the usual .f4v is
// an MP4-family file; the name is also given to Flash Video).
bool IsFlvFile(const std::string& path);
std::vector<AudioTrackInfo> ListFlvAudioTracks(const std::string& path);

struct FlvReader {
    core::DataSource base;
    std::unique_ptr<io::ByteStream> stream;
    std::string path;
    int64_t fileSize = 0;
    std::vector<uint8_t> cache;
    int64_t cachePos = -1;
    int64_t cacheLen = 0;
    int32_t audioFormat = 0;
    uint32_t channels = 0, sampleRate = 0;
    uint64_t length = 0;
    double metadataDuration = 0.0;
    uint64_t cursor = 0;
    std::vector<FlvAudioTag> audioIndex;
    int64_t audioStart = 0;
    int64_t parsePosition = 0;
    int64_t indexScanPosition = 0;
    uint32_t lastIndexedTimestamp = 0;
    bool indexComplete = false;
    std::vector<uint8_t> aacConfig;
    MfAudioDecoder systemDecoder;
    bool systemDecoderOpen = false;
    std::unique_ptr<MpegAudioFrames> mpegDecoder;
    bool mpegInUse = false;
    std::vector<float> decoded;
    uint32_t packetFrames = 0; // frames of the first decoded packet; tag times snap to this grid
    uint64_t readIndex = 0;
    uint64_t skip = 0;
    bool endOfData = false;
    // The audio ended on bytes that are no whole tag (the file was cut there), and whether that was said.
    bool cutFound = false;
    bool cutNoted = false;
    std::vector<FlvVideoTag> videoIndex;
    uint64_t videoPosition = 0;
    std::vector<uint8_t> avcConfig;
    int32_t videoCodec = 0;
    std::mutex lock;

    FlvReader();
    ~FlvReader();
    FlvReader(const FlvReader&) = delete;
    FlvReader& operator=(const FlvReader&) = delete;

    // Whether a tag starts at `position` whose size is confirmed by what follows it (the trailer that repeats it, or
    // the next tag's header), and the first such tag at or after `from` (-1 when none is within 16 MiB).
    bool tagChains(int64_t position);
    int64_t resyncTag(int64_t from);

    bool openAudio(const std::string& path);
    bool openVideo(const std::string& path);
    bool readVideoPacket(std::vector<uint8_t>& out, double* seconds, bool* keyframe);
    bool seekVideo(double seconds, double* landed);
    double duration() const;
    void close();

    bool readAt(int64_t position, void* to, size_t length, bool backwards = false);
    bool scanTags(bool withVideo, bool stopAtFirstAudio);
    void extendAudioIndex(uint32_t targetMs);
    bool openCodec();
    // Largest audio timestamp among the last tags; false when none was found.
    bool lastAudioTimestamp(uint32_t* timestampMs);
    bool decodeNextPacket();

    core::Result readFrames(float* out, uint64_t frameCount, uint64_t* framesRead);
    core::Result seekFrames(uint64_t frame);

    // Opens the byte stream (closing first); false without a known size.
    bool openStream(const std::string& path);

private:
    bool tagHeader(int64_t position, uint8_t header[11]);
    // Frame position of a tag time; tag times are whole milliseconds, so
    // with packets of a fixed size the nearest packet boundary is exact.
    uint64_t frameOfTimestamp(uint32_t ms) const;
};

} // namespace audio
