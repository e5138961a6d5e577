#pragma once

#include "audio/core/data_source.h"
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/eac3_dts.h"
#include "io/byte_stream.h"
#include "media/containers/mp4_boxes.h"
#include "media/containers/mpeg_audio_frames.h"
#include "media/containers/reader_frame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The program's own reader for MP4-family files (.mp4 .m4v .mov .m4a .m4b
// .3gp .3g2 or content that sniffs as MP4): parses the movie (audio and
// timed-text tracks, codec names, edit lists) and plays AC-3 and MP3 tracks
// as a float data source. Tracks in other codecs are named but declined, so
// the next decoding back-end (the system decoder) plays them; fragmented
// files without sample tables are declined too. Reads through a byte stream
// with a 256 KiB cache, so local files and HTTP sources with a known size
// behave alike; keeps only the sample tables, never the media.
//
// Threads: open, parse, list and close on the caller's thread; reads and
// seeks under `mutex`. Failures: false results, the record left closed.
namespace audio {

struct Mp4AudioTrack {
    uint32_t trackId = 0;
    char codecTag[5] = {};
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t duration = 0; // mdhd units
    uint32_t timescale = 0;
    std::string language;
    std::string codec;
    bool ownDecoder = false;
    int64_t editSkip = 0; // first positive media time of the edit list
    bool hasEditList = false;
    uint64_t editDuration = 0;  // that edit's duration, in the movie's timescale (0 = to the end)
    uint64_t mediaDuration = 0; // the sample table's total, in the track's timescale
};

struct Mp4TextTrackInfo {
    int32_t trackId = 0;
    std::string codec;
    std::string language;
    bool supported = false; // "tx3g"
};

struct Mp4EditSkip {
    int64_t editSkip = 0;
    bool hasEditList = false;
};

// Codec name and whether this reader plays it, from the sample-entry type and
// (for mp4a) the esds object type (0 = none).
std::string Mp4CodecName(const char tag[4], int objectType, bool* ownDecoder);

// An MP4-family extension (.mp4 .m4v .mov .m4a .m4b .3gp .3g2), an .f4v whose
// content is MP4, or MP4 content behind an extension that names no known media.
bool IsMp4File(const std::string& path);
std::vector<AudioTrackInfo> ListMp4AudioTracks(const std::string& path);
std::vector<Mp4TextTrackInfo> ListMp4TextTracks(const std::string& path);
// Cues of one tx3g track; empty on any failure.
std::vector<SubtitleCue> ReadMp4TextTrack(const std::string& path, uint32_t trackId);
// The edit-list priming of an audio track (index out of range: track 0).
Mp4EditSkip ReadMp4EditSkip(const std::string& path, int32_t trackIndex);

// The stretch of an audio track's media that is sound, in the track's timescale: the encoder's priming before it
// and its padding after it are not. From the edit list (its duration counts in the movie's timescale, which is
// often coarser than a sample: when the sample table's end lies within one of its units, the sample table's end is
// the exact one), else from the iTunes gapless record (iTunSMPB: priming, padding, sample count). length 0: the
// file says nothing (no edit list and no record). Index out of range: track 0. Reads the file; any thread.
struct Mp4PlayRange {
    uint64_t start = 0;
    uint64_t length = 0;
    uint32_t timescale = 0;
    bool hasEditList = false; // the track has an edit list (even one that skips nothing)
    std::string codec;        // the track's codec name ("AAC", ...)
};
Mp4PlayRange ReadMp4PlayRange(const std::string& path, int32_t trackIndex);
// The gapless record's text (" 00000000 00000840 000001C0 0000000000A3F9C0 ..."): false when it is not one.
bool ParseITunSmpb(const std::string& text, uint64_t* priming, uint64_t* padding, uint64_t* samples);

struct Mp4Reader {
    core::DataSource base;
    std::unique_ptr<io::ByteStream> stream;
    std::string path;
    int64_t fileSize = 0;
    std::vector<uint8_t> readCache;
    int64_t cachePos = -1;
    int64_t cacheLen = 0;
    std::vector<Mp4AudioTrack> audioTracks;
    std::vector<Mp4SampleTables> audioTables;
    std::vector<Mp4TextTrackInfo> textTracks;
    std::vector<Mp4SampleTables> textTables;
    std::vector<uint32_t> textTimescales;
    uint32_t movieTimescale = 0;
    std::string gaplessRecord; // iTunSMPB text, empty when none
    int32_t selectedTrack = -1;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t timescale = 0;
    uint64_t lengthFrames = 0;
    uint64_t cursor = 0;
    std::vector<Mp4Sample> samples;
    uint64_t nextSample = 0;
    Ac3Decoder ac3;
    bool isAc3 = false;
    Eac3DecoderState eac3State;
    bool isEac3 = false;
    DtsDecoderState dtsState;
    bool isDts = false;
    std::unique_ptr<MpegAudioFrames> mp3Decoder;
    bool isMp3 = false;
    std::vector<uint8_t> packetBuffer;
    uint64_t packetPos = 0;
    std::vector<float> pcm;
    uint64_t pcmPos = 0;
    uint64_t pendingSkipFrames = 0;
    std::mutex mutex;

    Mp4Reader() = default;
    ~Mp4Reader();
    Mp4Reader(const Mp4Reader&) = delete;
    Mp4Reader& operator=(const Mp4Reader&) = delete;

    bool open(const std::string& path);
    bool parseMovie();
    bool parseTextTrack(Mp4Span trak, Mp4Span mdia);
    bool readAt(int64_t offset, void* destination, size_t n);
    void close();

    // Playback: openAudio = close, open, parseMovie, openTrack, register.
    bool openAudio(const std::string& path, int32_t trackIndex);
    bool openTrack(int32_t trackIndex);
    bool buildSampleIndex(int32_t trackIndex);
    bool feedNextSample();
    bool prepareDecoder();
    bool decodeNext();
    bool decodeNextMp3();

    core::Result readFrames(float* out, uint64_t frameCount, uint64_t* framesRead);
    core::Result seekFrames(uint64_t frame);

private:
    void parseTrack(Mp4Span trak);
    void resetDecoding();
    size_t pending() const { return packetBuffer.size() - static_cast<size_t>(packetPos); }
};

} // namespace audio
