#pragma once

#include "audio/core/data_source.h"
#include "audio/core/mpeg_audio_frame_decoder.h"
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/eac3_dts.h"
#include "audio/decode/opus_packet_form.h"
#include "io/byte_stream.h"
#include "media/containers/ebml.h"
#include "media/containers/reader_frame.h"
#include "platform/media/audio_decoder_transform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct OpusDecoder;
struct OpusMSDecoder;

namespace audio {

struct MatroskaVorbisState;
struct MatroskaVorbisDeleter {
    void operator()(MatroskaVorbisState* state) const;
};

// A frame of the clip-audio track collected while video is read.
struct MatroskaClipPacket {
    double time = 0.0;          // seconds: the block time
    std::vector<uint8_t> bytes; // stripped header + frame
};

// An audio track of the open file with what the clip-audio feed needs besides its head.
struct MatroskaAudioTrackRecord {
    MatroskaAudioTrackInfo info;
    std::vector<uint8_t> codecPrivate;
    std::vector<uint8_t> strippedHeader;
    bool unsupportedEncoding = false;
};

// Reader of Matroska and WebM files. One record serves the audio role (a data
// source of the sound library: openAudio, then reads and seeks through its
// callback table), the video role (openVideo, readPacket, seekVideo, with
// subtitle and clip-audio collection) and the subtitle reader.
//
// Threads: the audio role's read and seek run under `lock` (ReaderCallbacks);
// the video role is used by one video reader thread. Open and close run on the
// caller's thread before the reader is handed over or after it is withdrawn.
// Units: frames at the track's own rate, times in seconds. Failures are false
// results; the reader stays reusable (every open closes first).
// The record is large (AC-3 decoder by value): allocate it on the heap.
struct MatroskaReader {
    core::DataSource base; // must stay first
    ReaderAudio audio;     // decoded frames, cursor, skip count, length, channels, rate

    // File.
    std::unique_ptr<io::ByteStream> stream;
    std::string path;

    // Seek support.
    struct TimePos {
        double time = 0.0;
        int64_t position = 0;
    };
    std::vector<TimePos> probeCache;
    int64_t firstClusterPos = 0;
    int64_t segmentDataStart = 0;
    int64_t segmentEnd = 0;
    std::vector<TimePos> seekIndex;
    bool seekIndexBuilt = false;
    bool cuesTried = false;
    bool cuesFound = false;
    double timecodeScale = 1000000.0;

    // Track.
    int32_t trackNumber = -1;
    int32_t audioIndex = -1;
    int32_t videoTrackNumber = -1;
    int32_t subtitleTrackNumber = -1;
    std::string codecId;
    std::vector<uint8_t> strippedHeader;
    std::vector<MatroskaTrackEntry> entries;

    // Give-up rule.
    uint32_t failedPackets = 0; // blocks in a row whose packets did not decode
    bool blockFailed = false;   // a packet of the current block did not decode
    bool gaveUp = false;

    uint32_t bitDepth = 0;
    double durationSeconds = 0.0;
    uint64_t startFrames = 0; // silence before the track's first block

    // Decoders (one active at a time).
    OpusDecoder* opus = nullptr;
    OpusMSDecoder* opusMulti = nullptr;
    int32_t opusPreSkip = 0;
    float opusGain = 1.0f;
    OpusPacketForm opusForm;
    core::DamagedFrameGuard lossyGuard; // over the Opus and Vorbis output (the other decoders guard their own)
    std::vector<int32_t> reorderMap;    // output j takes input reorderMap[j]
    std::unique_ptr<MatroskaVorbisState, MatroskaVorbisDeleter> vorbis;
    std::unique_ptr<core::MpegAudioFrameDecoder> mpeg;
    bool mpegMode = false;
    MfAudioDecoder system; // AAC and FLAC
    bool systemActive = false;
    Ac3FamilyDecoders ac3;

    // Walk state.
    bool atEnd = false;
    bool busy = false;
    bool cutNoted = false; // the file was found cut short (said once per open)
    int64_t readHint = -1;
    double clusterTime = 0.0;
    double blockTime = 0.0;
    bool blockKeyframe = false;
    double blockDuration = -1.0;

    // Video role, subtitle and clip-audio collection.
    bool videoMode = false;
    int32_t cueTrackNumber = -1;
    std::vector<SubtitleCue> cues; // cues of the chosen track not yet taken
    // Every cue read so far of each text subtitle track of the film, chosen or not: a track chosen after the reading
    // (or a read-ahead) has passed its first cues still gets them all. A cue read again (after a seek back) is kept
    // and handed out once.
    struct HeldCues {
        int32_t track = -1;
        std::vector<SubtitleCue> all;
        std::set<std::pair<int64_t, size_t>> seen; // start in microseconds, hash of the text
    };
    std::vector<HeldCues> heldCues;
    int32_t clipTrackNumber = -1;
    std::vector<uint8_t> clipStrippedHeader;
    std::vector<MatroskaClipPacket> clipPackets;
    uint64_t clipPendingBytes = 0;
    uint64_t clipDroppedBytes = 0;
    std::vector<MatroskaAudioTrackRecord> audioTracks;
    bool feedMode = false;
    bool decodedAny = false;
    std::vector<uint8_t> feedMp3Buffer;

    // Seek.
    double pendingSeekTime = -1.0;
    bool reopening = false;
    double audioStart = -1.0;
    // Vorbis: how much later than the first block the decoded sound starts (the first packet only primes the
    // decoder); -1 until asked.
    double vorbisLead = -1.0;

    // The timeline: where the next decoded packet's sound should start (frames at the output rate, from the
    // block times; -1 = not known since the open or a seek), whether damage was passed over or a packet lost since
    // (the next block's time then tells how much sound is missing), and whether the packet taken last is its
    // block's first (later laces carry no time of their own).
    int64_t expectedFrame = -1;
    // End of the cluster being read, as its header states (-1: unknown, or no longer to be trusted after damage).
    int64_t clusterEnd = -1;
    bool timeGap = false;
    bool packetLost = false; // a packet refused since the last decoded one, after the track had played
    bool packetStartsBlock = false;
    bool passingOverBlock = false; // the packets of a block met before (behindTheTimeline) are not decoded
    // Bytes passed over to damage since the last decoded packet, and whether play went on at a block inside a
    // cluster (whose header, and so whose time, may be one the damage cut away) rather than at a cluster.
    int64_t passedOverBytes = 0;
    bool resyncInCluster = false;
    // Silence still to deliver for sound lost to damage, and the packet decoded after it, held meanwhile.
    uint64_t pendingSilence = 0;
    std::vector<float> heldSamples;

    // Packets.
    std::vector<std::vector<uint8_t>> packetQueue;
    size_t packetQueueHead = 0;
    // Frames of encoder padding the block-group of the last queued packet says to drop from its end, and those
    // of the packet taken last (handed over with it).
    uint64_t queuedDiscardFrames = 0;
    uint64_t packetDiscardFrames = 0;
    int64_t nextReadPos = 0;

    std::mutex lock;

    static constexpr bool kLengthUnknownWhenZero = true;
    static constexpr size_t kClipLimitBytes = 0x400000;
    static constexpr size_t kCueLimit = 4096;
    static constexpr size_t kHeldCueLimit = 65536; // per track

    MatroskaReader();
    ~MatroskaReader();
    MatroskaReader(const MatroskaReader&) = delete;
    MatroskaReader& operator=(const MatroskaReader&) = delete;

    // Audio role.
    bool openAudio(const std::string& path, int32_t audioTrackIndex);
    void close();
    bool readHeader(int32_t audioTrackIndex, bool openCodecFlag);
    void useTrack(const MatroskaTrackEntry& entry, int32_t index);
    // Data-source callbacks bodies (under lock).
    bool isOpen() const { return stream != nullptr; }
    bool decodeNextPacket();
    core::Result repositionTo(uint64_t frame);
    uint64_t startOffset() const { return startFrames; }

    // Block walk and time search.
    bool readBlock(std::vector<uint8_t>& frame);
    int64_t seekToTime(double seconds, double* landed);
    int64_t bisectClusters(double seconds, double* landed);
    int64_t findClusterFrom(int64_t position, int64_t window, double* time);
    void buildClusterIndex();
    bool loadCues();
    bool parseCues(int64_t position);
    int64_t findCuesByTailScan();
    // The time of the track's index-th block (0 = the first); 0 when there is none.
    double blockTimeAt(int index);
    double audioStartTime();

    // Codecs.
    bool openCodec(const std::vector<uint8_t>& codecPrivate);
    bool decodePacket(const uint8_t* bytes, size_t length);
    void resetDecoders();

    // Video role.
    bool openVideo(const std::string& path, int32_t videoTrack);
    bool readPacket(std::vector<uint8_t>& packet);
    bool seekVideo(double seconds, double* landed);
    std::vector<double> keyframeTimes();
    std::vector<MatroskaAudioTrackInfo> audioTrackList() const;
    bool selectClipAudioTrack(int32_t number);
    bool clipAudioTrack(MatroskaAudioTrackInfo* info, std::vector<uint8_t>* codecPrivate) const;
    bool takeClipAudioPackets(std::vector<MatroskaClipPacket>& out);
    // Chooses the subtitle track whose cues are handed out (< 1: none), beginning with those read before.
    bool selectSubtitleTrack(int32_t number);
    bool takeSubtitleCues(std::vector<SubtitleCue>& out);
    // Whether blocks of this track are subtitle cues to collect; keepCue stores one read; requeueHeldCues makes
    // every cue of the chosen track read so far the next to take.
    bool collectsCuesOf(int32_t number) const;
    void keepCue(int32_t number, SubtitleCue cue);
    void requeueHeldCues();

    // Feed mode (the video side's clip-audio feed): no file, a codec set up
    // from a track description, compressed packets in, float frames out.
    // Afterwards channels and sampleRate in `audio` describe the output.
    bool openFeed(const std::string& codec, int channels, int sampleRate, const std::vector<uint8_t>& codecPrivate,
                  int bitDepth);
    bool decodeFedPacket(const uint8_t* bytes, size_t length, std::vector<float>& out);
    void resetFeed();

private:
    bool takeQueued(std::vector<uint8_t>& frame);
    void applyPendingSeek();
    bool behindTheTimeline() const;
    // Puts the sound lost to damage before the packet just decoded back as silence (delivered before it), so that
    // what follows keeps its time; follows the block times.
    void keepTimeline();
    // The next piece of the pending silence into the decoded buffer.
    void takeSilence();
    // Sound lost in one damaged stretch beyond this is taken for a damaged time instead, and not played as silence.
    static constexpr int64_t kMostSilenceSeconds = 30;
    bool handleShortRead();
    // Whether the source holds the bytes of an element header at `at` (damage there is not the end of the data).
    bool bytesFollow(int64_t at);
    // Damage at `at` (an element no cluster holds, a block whose size does not land on the next element): the
    // decoders learn of the gap and reading goes on from the next cluster, or ends when there is none.
    void passOverDamage(int64_t at);
    // A block of the audio track whose frames cannot be told apart (too short, laces running past its end) is
    // dropped as damage: its time is missing when the next block plays.
    void dropDamagedBlock();
    // The first cluster, or block or block group of the audio track whose size lands on the next element, at or after
    // `from` and within `window` bytes; -1 when there is none.
    int64_t findChainedBlock(int64_t from, int64_t window);
    bool openAacPath(int32_t codec, const std::vector<uint8_t>& codecPrivate);
    bool probeSystemDecoder();
    const MatroskaTrackEntry* chooseAudioEntry(int32_t index, bool openCodecFlag, int32_t* chosenIndex) const;
};

// Frames in a time span; 0 for spans that are not positive or not numbers,
// and at most 2^62, so that times read from a damaged file stay harmless.
inline uint64_t SpanToFrames(double seconds, uint32_t rate, bool round) {
    const double frames = seconds * rate + (round ? 0.5 : 0.0);
    if (!(frames >= 1.0)) return 0;
    if (frames >= 4.6e18) return uint64_t{1} << 62;
    return static_cast<uint64_t>(frames);
}

// The data-source callback table of the audio role.
extern const core::DataSourceVtable kMatroskaReaderVtable;

// Start of an audio track's first block in seconds (0 on any failure).
double MatroskaAudioStartTime(const std::string& path, int32_t audioTrackIndex);
// The first frames of an audio track (maxCount 0 = all), read on an own stream.
std::vector<std::vector<uint8_t>> ReadMatroskaPackets(const std::string& path, int32_t audioTrackIndex,
                                                      size_t maxCount);
// All cues of a text subtitle track, optionally starting near a time. A callback
// answering false stops the reading; with a callback the result stays empty.
std::vector<SubtitleCue> ReadMatroskaSubtitles(const std::string& path, int32_t trackNumber,
                                               const std::function<bool(const SubtitleCue&)>& callback,
                                               double startSeconds, bool* seeked);

} // namespace audio
