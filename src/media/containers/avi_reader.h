#pragma once

#include "audio/core/data_source.h"
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/eac3_dts.h"
#include "io/byte_stream.h"
#include "media/containers/mpeg_audio_frames.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Reads AVI files (RIFF AVI with OpenDML AVIX segments) through a byte stream,
// so local files and HTTP sources work alike. For the audio side it plays one
// MPEG audio (MP2/MP3) or AC-3 stream as a float data source; streams in other
// codecs (PCM, ADPCM, AAC, WMA ...) are left to the next decoding back-end.
// For the video side it hands out the chunks of one video stream (or of one
// audio stream) as packets with their times and keyframe flags.
//
// The chunk index comes from idx1, else from the OpenDML indexes, else from a
// walk over the data; it holds positions and sizes only (at most 2,000,000
// chunks of at most 32 MiB), never the media.
//
// Threads: open, list and close on the caller's thread; the data-source read
// and seek, readPacket and seekAudio under the reader lock. Failures: false
// results and empty lists; the reader is left closed after a failed open.
namespace audio {

struct AviAudioStream {
    int32_t streamNumber = 0;
    int32_t formatTag = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t avgBytesPerSecond = 0;
    int32_t bitsPerSample = 0;
    std::vector<uint8_t> extraData; // WAVEFORMATEX bytes behind cbSize (AAC configuration ...)
    std::string codec;              // set by a probe
};

struct AviVideoStreamInfo {
    int32_t streamNumber = 0;
    char fourcc[5] = {};
    int32_t width = 0, height = 0;
    int32_t aspectX = 0, aspectY = 0;
    int32_t bitsPerPixel = 0;
    double frameDuration = 0.0; // seconds; 0 = unknown
    uint64_t frameCount = 0;
    std::vector<uint8_t> extraData;
};

struct AviRange {
    int64_t start = 0, end = 0;
};

struct AviSuperIndexRef {
    int32_t streamNumber = 0;
    int64_t position = 0;
    uint32_t size = 0;
};

struct AviLayout {
    std::vector<AviAudioStream> audioStreams;
    std::vector<AviVideoStreamInfo> videoStreams;
    std::vector<AviRange> moviRanges;
    int64_t moviStart = 0;
    int64_t idx1Position = 0;
    uint32_t idx1Size = 0;
    std::vector<AviSuperIndexRef> superIndexes;
    bool cutShort = false; // the file ends before its RIFF chunk says it does
};

// The codec name of a WAVEFORMATEX tag; empty for unknown tags.
std::string AviFormatTagName(int32_t tag);
// Whether this reader decodes the stream (by its probe name, else its tag).
bool AviStreamDecodable(const AviAudioStream& stream);
bool ParseAviLayout(io::ByteStream& stream, AviLayout& layout, bool audioRequired);
// Names unlabelled streams from their first chunks.
void ProbeAviAudioStream(io::ByteStream& stream, const AviLayout& layout, AviAudioStream& audio);

bool IsAviFile(const std::string& path);
std::vector<AudioTrackInfo> ListAviAudioTracks(const std::string& path);
std::vector<AviVideoStreamInfo> ListAviVideoStreams(const std::string& path);

struct AviReader {
    core::DataSource base;
    std::unique_ptr<io::ByteStream> stream;
    std::string path;
    std::vector<AviAudioStream> audioStreams;
    std::vector<AviRange> moviRanges;
    int64_t moviStart = 0;
    int64_t idx1Position = 0;
    uint32_t idx1Size = 0;
    std::vector<AviSuperIndexRef> superIndexes;
    int32_t selectedAudio = -1;
    int32_t audioStreamNumber = -1;
    uint32_t channels = 0, sampleRate = 0, avgBytesPerSecond = 0;
    uint64_t length = 0, cursor = 0;
    std::vector<int64_t> chunkPositions;
    std::vector<uint64_t> cumulativeSizes; // chunk count + 1 entries
    uint64_t currentChunk = 0;
    int64_t indexShift = 0;           // where damage moved the chunks after it: found position minus indexed position
    int64_t chunkFloor = 0;           // past the header of the chunk read last: a chunk that damage moved lies beyond
    uint64_t chunkFloorIndex = 0;     // ...which was this one (a floor set by a later chunk, before a seek, is none)
    uint64_t damagedInPlaceUntil = 0; // chunks before this one whose headers damage overwrote in place: not moved
    bool gapBeforeNextChunk = false;  // a damaged chunk was passed over
    // The sound of the damaged chunks passed over since the last chunk read (frames), and where each stretch of them
    // lay in `bytes` with its sound: played as silence when decoding reaches the place, so that what follows keeps
    // its time.
    uint64_t lostSinceLastChunk = 0;
    std::vector<std::pair<uint64_t, uint64_t>> silenceMarks;
    int32_t videoStreamNumber = -1;
    double frameDuration = 0.0;
    std::vector<uint8_t> keyframes;
    double lastPacketTime = 0.0;
    bool lastPacketKeyframe = false;
    // Decoding of the audio stream.
    Ac3Decoder ac3;
    bool ac3Active = false;
    DtsDecoderState dts;
    bool dtsActive = false;
    Eac3DecoderState eac3;
    bool eac3Active = false;
    std::unique_ptr<MpegAudioFrames> mpegDecoder;
    bool mpegInUse = false;
    int32_t lastFrameBytes = 0, lastFrameSamples = 0;
    bool oneFramePerChunk = false;
    uint32_t frameBytes = 0, samplesPerFrame = 0;
    bool constantFrameSize = false;
    uint64_t startByte = 0, startCursor = 0;
    std::vector<uint8_t> bytes;
    uint64_t consumed = 0;
    std::vector<float> decoded;
    uint64_t readIndex = 0;
    uint64_t skip = 0;
    bool endOfData = false;
    bool cutShort = false; // the file ends before its RIFF chunk says it does
    bool cutNoted = false;
    std::mutex lock;

    AviReader() = default;
    ~AviReader();
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;

    // Audio side: plays one stream as the data source.
    bool openAudio(const std::string& path, int32_t chosenTrack);
    // Packet access for the video side.
    bool openAudioTrack(const std::string& path, int32_t audioIndex);
    bool openVideoStream(const std::string& path, int32_t streamNumber);
    bool readPacket(std::vector<uint8_t>& out);
    bool seekVideo(double seconds, double* landed);
    bool seekAudio(double seconds, double* landed);
    double currentTime() const;
    void close();

    bool buildIndex();
    bool readOpenDmlIndex(int32_t streamNumber, bool video, int64_t fileSize);
    bool readNextChunk(std::vector<uint8_t>& out);
    // Counts the sound of a damaged chunk of `bytes` passed over as lost, and lets what follows fade in (sound
    // only).
    void noteLostChunk(uint64_t bytes);
    bool selectAudioStream(int32_t chosenTrack);
    bool openCodec();
    bool checkAc3FrameRun(size_t at);
    bool refillBytes();
    bool decodeNextFrame();
    bool decodeMpegFrame();
    // The next decoded frame, or the silence of damaged chunks when decoding has reached their place.
    bool decodeNext();
    void forgetSilence() {
        lostSinceLastChunk = 0;
        silenceMarks.clear();
    }

    core::Result readFrames(float* out, uint64_t frameCount, uint64_t* framesRead);
    core::Result seekFrames(uint64_t frame);

private:
    bool openLayout(const std::string& path, bool audioRequired, AviLayout& layout);
    bool chunkIdMatches(const uint8_t id[4]) const;
    // Where chunk `index` of the index really starts when bytes were inserted or lost before it (its id and size
    // found near the indexed place), -1 when it is not found.
    int64_t findMovedChunk(uint64_t index, uint32_t size);
    // Whether a chunk after `index` (within a few MiB) is where the index says: then the header of chunk `index` was
    // overwritten in place (a run of zeroes, junk) rather than moved, and the chunks up to that one are lost, not
    // looked for elsewhere (in a stream of equal chunks any other chunk would match).
    bool laterChunkInPlace(uint64_t index);
    // Where the next chunk's header lies after a damaged chunk whose data start at `from` and whose stated end is
    // `end` (the first header within its data or up to 1 MiB past its end), -1 when none is found.
    int64_t nextChunkHeader(int64_t from, int64_t end);
    void resetCodecState();
    size_t pending() const { return bytes.size() - static_cast<size_t>(consumed); }
};

} // namespace audio
