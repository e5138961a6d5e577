#pragma once

#include "audio/core/data_source.h"
#include "audio/core/mpeg_audio_frame_decoder.h"
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/eac3_dts.h"
#include "io/byte_stream.h"
#include "media/containers/mpeg_ts_scan.h"
#include "platform/media/audio_decoder_transform.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

// Reader of MPEG transport and program streams (also Video CD files and
// sequential sources such as live HTTP streams). Opened on an audio stream it
// is a data source of the sound library delivering interleaved float frames at
// the stream's own rate; opened on a video stream it hands out reassembled
// video payloads with their 90 kHz time stamps.
//
// Threads: onRead and onSeek, and the video-role calls marked "locked", take
// `lock`; open and close run before the reader is handed over or after it is
// withdrawn. Time stamps are in 90 kHz ticks, read as 33-bit values and made
// continuous across the wrap of that clock (PtsUnwrapper). Failures are false
// results; every open closes first, so the record is reusable. The record is
// large (AC-3 decoder by value): allocate it on the heap.
struct MpegTsReader {
    core::DataSource base; // must stay first

    std::unique_ptr<io::ByteStream> stream;
    std::string path;
    int64_t dataSize = 0;
    int64_t streamPosition = -1;
    VcdSectorLayout sectors;
    bool isTransportStream = false;
    int32_t packetSize = 188;
    int64_t firstSync = 0;
    int64_t startOffset = 0;
    std::vector<MpegTsStreamInfo> streams;
    int32_t selectedIndex = -1;
    int32_t selectedId = -1;
    bool seenIds[256] = {};
    bool packsSeen = false;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t length = 0;
    uint64_t cursor = 0;
    int64_t firstPts = 0;
    bool lengthKnown = false;
    int64_t anchorPts = -1;
    int64_t correctedAnchor = 0;
    bool correctedAnchorValid = false;

    // Clip-audio collection of the video role.
    int32_t clipId = -1;
    std::vector<uint8_t> clipPes;
    std::vector<std::vector<uint8_t>> clipQueue;
    uint64_t clipQueuedBytes = 0;
    bool clipNeedsFraming = false;
    bool clipFramingSynced = false;
    std::vector<uint8_t> clipFrameBuffer;

    // Decoder of the open audio stream.
    Ac3Decoder ac3;
    bool isAc3 = false;
    Eac3DecoderState eac3;
    bool isEac3 = false;
    std::unique_ptr<core::MpegAudioFrameDecoder> mpeg;
    bool isMpegAudio = false;
    // After a seek, until a frame gives sound: the first frame must agree with the one after it.
    bool mpegLeadIn = false;
    bool mpegPassingJunk = false; // bytes that are no frame are being passed over (the gap is noted once)
    MfAudioDecoder system;
    bool mfOpen = false;
    DtsDecoderState dts;
    bool isDts = false;
    bool isLpcm = false;
    bool lpcmHeaderSeen = false;
    uint8_t lpcmHeader = 0;
    int32_t lpcmBits = 16;
    int64_t lpcmLeadBytes = 0;       // bytes of the last LPCM payload before its first access unit
    bool lpcmAlignAfterSeek = false; // the first payload after a seek places its time stamp by that lead
    // DVD LPCM in a program stream is sought by counting its payload bytes: muxers stamp its payloads with times
    // that drift from the bytes they carry. A mark is a payload's file position and the stream's payload bytes
    // before it, kept in file order as payloads are read or walked over.
    struct LpcmMark {
        int64_t position = 0;
        uint64_t bytesBefore = 0;
    };
    std::vector<LpcmMark> lpcmMarks;
    uint64_t lpcmBytes = 0;      // payload bytes read so far, while lpcmCounted
    bool lpcmCounted = false;    // reading went on from the start or from a counted seek
    bool lpcmCountBytes = false; // the selected stream is DVD LPCM in a program stream
    uint64_t lpcmDropBytes = 0;  // bytes of the next payload before the frame a seek asked for
    bool isLatm = false;
    std::vector<uint8_t> codecConfig;
    uint64_t aacFrameSamples = 1024; // frames one AAC frame decodes to (2048 with SBR)

    // Payload layer.
    int64_t readPosition = 0;
    int64_t searchLimit = -1;
    std::vector<uint8_t> pending;
    int64_t pendingPts = -1;
    int64_t pendingDts = -1;
    int64_t pendingPosition = 0;
    bool pendingValid = false;
    int64_t lastPayloadPosition = 0;
    int64_t lastPayloadDts = -1; // the decoding time of the payload readPayload handed out last; -1 = none
    int64_t lastPts = -1;
    // Every time stamp the payload layer hands out (and so every time of this record) is on this continuous axis.
    PtsUnwrapper ptsAxis;
    double promisedStart = -1.0;
    bool seekRefusedIntact = false;
    std::vector<uint8_t> esBuffer;
    uint64_t esConsumed = 0;
    std::vector<float> pcm;
    uint64_t pcmReadIndex = 0; // frames of pcm already used
    uint64_t skipFrames = 0;
    bool endOfData = false;
    bool temporarilyUnavailable = false;
    double axisRatio = 0.0;
    int32_t payloadsWithoutFrame = 0;
    bool givenUp = false;

    std::mutex lock;

    MpegTsReader();
    ~MpegTsReader();
    MpegTsReader(const MpegTsReader&) = delete;
    MpegTsReader& operator=(const MpegTsReader&) = delete;

    // Audio role.
    bool openAudio(const std::string& path, int32_t trackId);
    void close();
    core::Result read(float* out, uint64_t frameCount, uint64_t* framesRead); // onRead body, under lock
    core::Result seek(uint64_t frame);                                        // onSeek body, under lock

    // Payload layer.
    bool readAt(int64_t offset, uint8_t* destination, size_t length);
    bool readPayload(std::vector<uint8_t>& payload, int64_t* pts);
    // readPayload followed by the late axis check.
    bool readPayloadChecked(std::vector<uint8_t>& payload, int64_t* pts);
    int64_t findPts(int64_t offset, bool last, int64_t* payloadOffset);
    int64_t findLastPts();
    void computeLength();
    int64_t seekToPts(int64_t target);
    int64_t firstVideoPts();
    void anchorToSource();
    void resetPayloadState();
    int64_t effectiveAnchor() const { return anchorPts != -1 ? anchorPts : firstPts; }

    // Decoding.
    bool setUpDecoder();
    bool decodeNextFrame();
    bool resetDecoders();

    // Sequential sources, video role.
    bool dataTemporarilyUnavailable();
    // How far the downloaded data reaches, in seconds on the reader's axis: the
    // last time stamp in the last 256 KiB (else 4 MiB) of the bytes the source
    // holds from the reading position on. False when nothing is buffered there.
    bool bufferedEndTime(double* seconds);
    bool seekInSource(double seconds, double* landed);
    bool seekInBuffer(double seconds, double* landed);
    bool seekLeftReaderIntact();
    // Video role, a file of known size: places reading at the payload that starts the latest key picture (isStart
    // tells one by its bytes) whose time stamp lies at or before `seconds`, looking up to a minute back. landed gets
    // its time, keyAfter the time of the first key picture after `seconds` within 2 s (-1 when none). False when the
    // size is unknown or no key picture was found: the caller then places reading another way.
    bool seekToKeyPicture(double seconds, const std::function<bool(const std::vector<uint8_t>&)>& isStart,
                          double* landed, double* keyAfter);
    bool openVideo(const std::string& path, int32_t videoStreamId);
    bool readVideoPayload(std::vector<uint8_t>& payload, int64_t* pts);
    double duration();
    // Seconds the selected video stream's pictures cover: one picture's duration (the smallest step between the time
    // stamps) times the pictures from the first to the last, counted from the decoding times (MPEG-1/2 video and
    // H.264, where the pictures after the last stamped one are counted by their start codes: a program stream
    // stamps only some), else from the earliest to the latest time stamp. 0 when the data has no time stamps or its
    // size is unknown. Call after openVideo with the stream's type (0 for a program stream without a map).
    double pictureSpanSeconds(int32_t streamType);
    bool selectClipAudioStream(int32_t id);
    bool takeClipAudioPackets(std::vector<std::vector<uint8_t>>& out);

private:
    bool readTransportPayload(std::vector<uint8_t>& payload, int64_t* pts);
    bool readProgramPayload(std::vector<uint8_t>& payload, int64_t* pts);
    bool resyncTransport();
    bool resyncProgram();
    void logLiveEnd(const char* where);
    // Walks the payloads from offset (on the packet grid) to the end of the data
    // (toEnd) or 32 MiB on, handing each time stamp and its payload's position
    // to visit until it returns false; the reading state is left as it was.
    void scanPts(int64_t offset, bool toEnd, const std::function<bool(int64_t, int64_t)>& visit);
    // The same walk over every payload: its bytes, time stamp, decoding time (-1 when none) and position.
    void scanPayloads(int64_t offset, bool toEnd,
                      const std::function<bool(const std::vector<uint8_t>&, int64_t, int64_t, int64_t)>& visit);
    void lateAxisCheck(int64_t pts);
    bool pullPayload();
    bool waitFor(uint64_t bytes);
    bool decodeAc3Family();
    bool decodeDts();
    bool decodeAac();
    bool decodeMpeg();
    bool decodeLpcm();
    void alignLpcmAfterSeek();
    bool setUpAac();
    void correctFirstPtsByFrameCount();
    bool liveSeek(uint64_t frame);
    bool measureFirstPtsAfterJump(double segmentStart, double* seconds);
    void clearReadingState();
    void resetVideoDecodeState();
    void clipTransport(const uint8_t* payload, size_t length, bool unitStart);
    void clipProgram(const uint8_t* packet, size_t length);
    bool findAgreeingMpegFrame();
    bool seekLpcmByCount(uint64_t frame);
    void markLpcmPayload(int64_t position, uint64_t bytesBefore);
    void clipFrames(const uint8_t* payload, size_t length, int firstAccessUnit);
    void clipQueuePacket(const uint8_t* bytes, size_t length);
    int32_t pesIdOf(int32_t id) const { return id >= 0xBD00 ? 0xBD : id; }
};

extern const core::DataSourceVtable kMpegTsReaderVtable;

// Wrapped difference a - b of two 33-bit time stamps, in -2^32 .. 2^32.
int64_t PtsDifference(int64_t a, int64_t b);
// Unsigned span from a to b (b - a, plus 2^33 when b < a).
int64_t PtsSpan(int64_t from, int64_t to);

} // namespace audio
