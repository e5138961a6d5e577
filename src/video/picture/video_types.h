#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {
class ClipAudio;
}

// The records and the two interfaces that every part of video playback shares:
// decoded pictures, codec kinds, what opening a container yields, audio-track
// and subtitle records, and the packet-source and decoder interfaces.
// Records are plain values without locks. Times are seconds on the film's time
// line (0 at its start) unless a field says otherwise.
namespace video {

// One decoded picture. Exactly one of rgba, nv12 or gpuPlace carries it; copies
// share the texture place, which stays busy until the last copy is destroyed.
struct VideoFrame {
    std::vector<uint8_t> rgba; // width * 4 bytes per row, alpha 255
    std::vector<uint8_t> nv12; // height rows of luma, then height/2 rows of interleaved U, V
    uint64_t sharedHandle = 0; // 0 for pictures in system memory
    uint64_t poolSerial = 0;
    std::shared_ptr<void> gpuPlace; // empty for pictures in system memory
    uint32_t textureWidth = 0, textureHeight = 0;
    uint32_t width = 0, height = 0;
    int32_t displayAspectX = 0, displayAspectY = 0;
    bool bt709 = true;
    bool fullRange = false;
    double pts = -1.0;
    int32_t seekGeneration = 0;
    bool catchUp = false;
};

enum class CodecKind : int32_t {
    H264 = 0,
    Hevc = 1,
    Mpeg4Visual = 2,
    Mpeg2 = 3,
    Mpeg1 = 4,
    Vc1 = 5,
    Vp9 = 6,
    Vp8 = 7,
    Av1 = 8,
    MsVideo1 = 9,
    Tscc2 = 10,
    Flv1 = 11,
    Wmv1 = 12,
    Wmv3 = 13,
    Msmpeg4v3 = 14,
    Ffmpeg = 15,
    Wmv2 = 16, // Windows Media Video 8, decoded by libavcodec
};

// The name of a codec in logs and status texts; "?" for values outside the enumeration.
const char* CodecDisplayName(CodecKind kind);

// What opening a container tells the engine about its video track.
struct VideoTrackInfo {
    CodecKind codecKind = CodecKind::H264;
    int32_t width = 0, height = 0;                  // coded size from the container
    int32_t displayAspectX = 0, displayAspectY = 0; // 0 when absent
    double frameDuration = 0.0;                     // seconds per frame; 0 when unknown
    std::vector<uint8_t> codecPrivate;              // avcC, hvcC, sequence headers ... as stored
    std::string codecName;                          // the container's name of the codec
    bool hasPresentationTimes = true;               // false: packet times are in decode order (AVI)
};

// The largest picture the program takes: each side at most kMaxPictureSide pixels and the whole picture at most
// kMaxPicturePixels. Sizes read from containers and bitstreams are checked against it before anything is sized
// after them; a size outside it (or zero, or negative) is refused with a log line.
constexpr int64_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;
bool PictureSizeAllowed(int64_t width, int64_t height);

// One audio track of a film as its source reports it.
struct AudioTrack {
    int32_t id = 0; // 1-based, as attachClipAudio takes it
    std::string codec;
    std::string language;
    std::string title;
    int32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0; // container's stream values, for display
    bool supported = false;
};

struct SubtitleCue {
    double start = 0.0;
    double end = 0.0;
    std::string text; // UTF-8, lines separated by "\n"
};

// Where a film's subtitles can come from: a text track inside its container, a file beside it, or a stream the
// media server announced (subtitle_sources.h).
struct SubtitleSource {
    std::string name;     // shown in menus and logs
    std::string language; // as the container, the file name or the server gives it; may be empty
    bool inContainer = false;
    int32_t trackId = 0;   // track inside the container; 0 otherwise
    std::string path;      // the media file for a track, the subtitle file for a side file, empty for the server
    std::string codec;     // container codec id, ".srt"-like extension, or the server's codec text
    bool forced = false;   // only the foreign-language parts
    bool supported = true; // readable as text; unsupported sources are listed but never chosen or loaded
    std::string url;       // download address of a server source
    std::string id;        // identity of a server source
};

enum class VideoOpenStatus : int32_t {
    Opening = 0, // also success
    NoTrack = 1,
    UnsupportedType = 2,
    NoVideo = 3,
    UnknownCodec = 4,
    DecoderMissing = 5,
    OpenFailed = 6,
};

// A video decoder. Made only by the decoder selection (decoder_selection.h)
// and used by one thread at a time (the engine's reader thread). decode
// returns false for a packet it could not decode; frames appended before the
// failure stay valid. A decoder never throws and keeps its reference
// pictures after a bad packet.
//
// How the engine calls it: decode for every packet in reading order, with the
// packet's time and keyframe flag; after a seek flush (the next packet is a
// keyframe) and setDiscardBefore(target) for the run-up, setDiscardBefore(-1)
// when the run-up ends; while the picture lags behind the sound
// setDiscardBefore(clock) (decode but do not hand out what is already late);
// drain once at the end of the stream. Pictures go out in presentation order
// with pts set, in system memory: nv12 when GpuConvertsNv12() (see
// nv12_convert.h), else rgba; seekGeneration, catchUp and displayAspect stay 0.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // One compressed packet (one access unit); appends 0 to n finished pictures.
    virtual bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) = 0;
    // Forgets references and pending output.
    virtual void flush() = 0;
    // Appends the pictures still held back at the end of the stream.
    virtual void drain(std::vector<VideoFrame>& out) { (void)out; }
    // Pictures whose time is 0 or more and before t are decoded but not
    // appended; a negative t switches this off.
    virtual void setDiscardBefore(double t) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // True after a decode that failed because the stream uses something this decoder does not decode (rather
    // than damage): the selection then hands the stream to another decoder.
    virtual bool refusesStream() const { return false; }
    // Which decoder this is, for tools and checks: "own" (the program's), "libavcodec" (the system decoder) or
    // "ffmpeg" (the external program).
    virtual const char* servedBy() const { return "own"; }
};

// The packets of a film's video track in decoding order. One thread at a time
// calls a source (the engine's reader thread or the prefetch thread); only
// interrupt may come from another thread. Failures are false results.
class VideoPacketSource {
public:
    virtual ~VideoPacketSource() = default;
    // The next compressed packet (old contents replaced); false at the end, on
    // an error, or when a live stream has no data yet.
    virtual bool readPacket(std::vector<uint8_t>& packet) = 0;
    // Time of the packet last read; negative when unknown.
    virtual double lastPacketTime() const = 0;
    virtual bool lastPacketIsKeyframe() const = 0;
    // Moves reading to the keyframe at or before target; landedAt gets the time reading resumes at.
    virtual bool seek(double target, double* landedAt) = 0;
    virtual bool seekLeftReaderIntact() { return false; }
    // For a source without a keyframe index whose seek looked for the keyframe at or before its target: the first
    // keyframe after the target it met (seconds), -1 when it met none or did not look.
    virtual double keyframeAfterSeek() { return -1.0; }
    virtual bool waitingForData() { return false; }
    virtual void setSeekSnappedToKeyframe(bool snapped) { (void)snapped; }
    virtual void resyncClipAudio(double clock) { (void)clock; }
    virtual void interrupt() {}
    virtual bool isAbandoned() const { return false; }
    virtual bool shutdownSource() { return true; }
    // Keyframe times in seconds, ascending; empty when the container has no index.
    virtual std::vector<double> keyframeTimes() { return {}; }
    virtual double duration() { return 0.0; }
    virtual bool selectSubtitleTrack(int track) {
        (void)track;
        return false;
    }
    virtual bool takeSubtitleCues(std::vector<SubtitleCue>& out) {
        (void)out;
        return false;
    }
    virtual bool attachClipAudio(audio::ClipAudio* clip, int track) {
        (void)clip;
        (void)track;
        return false;
    }
    virtual std::vector<AudioTrack> audioTracks() { return {}; }
    virtual bool hasClipAudio() const { return false; }
    // Non-const: asking pumps waiting packets into the clip audio.
    virtual bool clipAudioWantsData() { return false; }
};

} // namespace video
