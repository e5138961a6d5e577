// The Matroska/WebM video source: the reader's blocks of the video track with
// their times and keyframe flags, seeks through the Cues, and the cues of one
// text subtitle track collected while video is read.

#include "media/containers/ebml.h"
#include "media/containers/matroska_reader.h"
#include "video/clip_audio_feed.h"
#include "platform/log.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"
#include "video/decoders/vp9_frame_header.h"
#include "video/header_probe.h"

#include <memory>

namespace video {

namespace {

// Adapts the Matroska reader to the packet source interface and settles what a decoder must know
// before playback starts. OpenMatroskaVideoSource takes the first listed video track, derives its
// codec, private data and picture size, and only then opens a MatroskaSource on it. Every
// readPacket also pumps clip audio: blocks the reader gathered on the way go to the feed, so new
// audio arrives only while video is being read. A seek leaves its clip time pending until the
// first audio block after it shows where the sound really resumes.
class MatroskaSource : public VideoPacketSource {
public:
    bool open(const std::string& path, int32_t track) { return reader_.openVideo(path, track); }
    void setHasKeyframeIndex(bool has) { hasKeyframeIndex_ = has; }
    audio::MatroskaReader& reader() { return reader_; }

    // The pump runs even when the read fails, and before setEnded, so blocks gathered on the way
    // to the end still reach the feed ahead of the end mark.
    bool readPacket(std::vector<uint8_t>& packet) override {
        const bool ok = reader_.readPacket(packet);
        pumpClipAudio();
        if (!ok) feed_.setEnded(true);
        return ok;
    }
    double lastPacketTime() const override { return reader_.blockTime; }
    bool lastPacketIsKeyframe() const override { return reader_.blockKeyframe; }
    bool seek(double target, double* landedAt) override {
        double landed = 0;
        if (!reader_.seekVideo(target, &landed)) return false;
        if (landedAt) *landedAt = landed;
        // The clip follows the picture that will be shown. With target 12.0 and a landing at 10.0,
        // a snapped seek or a file without keyframe times puts the sound at 10.0; otherwise it
        // goes to 12.0.
        const double clipTime = (snapped_ || !hasKeyframeIndex_) ? landed : target;
        feed_.reposition(clipTime);
        // Kept even when no clip is attached, so a track attached after the seek still starts from
        // this time.
        pendingResync_ = clipTime;
        return true;
    }
    void setSeekSnappedToKeyframe(bool snapped) override { snapped_ = snapped; }
    void resyncClipAudio(double clock) override {
        if (feed_.isAttached()) feed_.alignToPicture(clock);
    }
    // The old feed is detached first, so any failure below ends with no clip audio. A null clip or
    // a track number of zero or less is a request to switch the sound off and counts as success.
    bool attachClipAudio(audio::ClipAudio* clip, int track) override {
        feed_.detach();
        if (!clip || track <= 0) {
            reader_.selectClipAudioTrack(-1);
            return true;
        }
        if (!reader_.selectClipAudioTrack(track)) return false;
        audio::MatroskaAudioTrackInfo info;
        std::vector<uint8_t> codecPrivate;
        if (reader_.clipAudioTrack(&info, &codecPrivate) &&
            feed_.attach(clip, info.codecId, info.channels, info.sampleRate, codecPrivate, info.bitDepth)) {
            // Zero makes the first blocks go through resetForSeek; a time left by an earlier seek
            // is kept instead.
            if (pendingResync_ < 0) pendingResync_ = 0;
            return true;
        }
        // The feed turned the track down, so the selection made above is undone.
        reader_.selectClipAudioTrack(-1);
        return false;
    }
    bool hasClipAudio() const override { return feed_.isAttached(); }
    bool clipAudioWantsData() override { return feed_.wantsData(); }
    std::vector<double> keyframeTimes() override { return reader_.keyframeTimes(); }
    double duration() override { return reader_.durationSeconds; }
    bool selectSubtitleTrack(int track) override { return reader_.selectSubtitleTrack(track < 1 ? -1 : track); }
    // Leaves out untouched when there is nothing new; otherwise its old contents are replaced and
    // the texts are moved over.
    bool takeSubtitleCues(std::vector<SubtitleCue>& out) override {
        std::vector<audio::SubtitleCue> cues;
        if (!reader_.takeSubtitleCues(cues) || cues.empty()) return false;
        out.clear();
        for (audio::SubtitleCue& c : cues)
            out.push_back({c.start, c.end, std::move(c.text)});
        return !out.empty();
    }
    std::vector<AudioTrack> audioTracks() override {
        std::vector<AudioTrack> tracks;
        for (const audio::MatroskaAudioTrackInfo& t : reader_.audioTrackList()) {
            AudioTrack a;
            a.id = t.number;
            a.codec = t.codecId;
            a.language = t.language;
            a.title = t.name;
            a.value1 = t.channels;
            a.value2 = t.sampleRate;
            a.value4 = t.bitDepth;
            a.supported = t.decodable;
            tracks.push_back(std::move(a));
        }
        return tracks;
    }

private:
    // Takes blocks from the reader only when the feed asks for more, but services the feed on
    // every call while it is attached.
    void pumpClipAudio() {
        if (!feed_.isAttached()) return;
        if (feed_.needsMore()) {
            std::vector<audio::MatroskaClipPacket> blocks;
            if (reader_.takeClipAudioPackets(blocks) && !blocks.empty()) {
                // The first block after a seek rarely starts exactly at the wanted time, so the
                // feed gets both: the wanted time, say 12.0, and the block's own, say 11.98. This
                // must come before the pushes and happens once per seek.
                if (pendingResync_ >= 0) {
                    feed_.resetForSeek(pendingResync_, blocks.front().time);
                    pendingResync_ = -1;
                }
                for (audio::MatroskaClipPacket& b : blocks)
                    feed_.push(std::move(b.bytes));
            }
        }
        feed_.service();
        // The feed may have dropped the clip while being serviced; the reader's selection is then
        // cleared to match.
        if (!feed_.isAttached()) reader_.selectClipAudioTrack(-1);
    }

    audio::MatroskaReader reader_;
    ClipAudioFeed feed_;
    bool snapped_ = false;
    bool hasKeyframeIndex_ = true;
    // Clip time in seconds still to be matched with an audio block; negative means none is
    // pending.
    double pendingResync_ = -1.0;
};

// Walks the child boxes of [begin, end) and returns the payload of the first of that type.
bool FindChildBox(const std::vector<uint8_t>& d, size_t begin, size_t end, const char* type, size_t* payload,
                  size_t* payloadSize) {
    size_t at = begin;
    while (at + 8 <= end) {
        size_t size = (size_t{d[at]} << 24) | (size_t{d[at + 1]} << 16) | (size_t{d[at + 2]} << 8) | d[at + 3];
        // A size of zero means the box runs to the end of its parent.
        if (size == 0) size = end - at;
        // A size under 8 could not even cover the header and might stall the walk. Comparing with
        // end - at, not at + size with end, keeps a huge size from overflowing.
        if (size < 8 || size > end - at) return false;
        if (std::equal(type, type + 4, d.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
            *payload = at + 8;
            *payloadSize = size - 8;
            return true;
        }
        at += size;
    }
    return false;
}

} // namespace

// Finds the decoder configuration in a QuickTime sample description and sets both the codec kind
// and its private data. The data may begin with the whole stsd box or directly with the sample
// entry.
bool ReadQuickTimeCodecPrivate(const std::vector<uint8_t>& data, VideoTrackInfo& info, std::vector<uint8_t>& out) {
    if (data.size() < 16) return false;
    // With the stsd box present, its 8-byte header plus version, flags and entry count come before
    // the entry, 16 bytes in all.
    const size_t entry = std::equal(data.begin() + 4, data.begin() + 8, "stsd") ? 16 : 0;
    if (entry + 8 > data.size()) return false;
    size_t size = (size_t{data[entry]} << 24) | (size_t{data[entry + 1]} << 16) | (size_t{data[entry + 2]} << 8) |
                  data[entry + 3];
    if (size == 0) size = data.size() - entry;
    if (size < 8 || size > data.size() - entry) return false;
    const size_t end = entry + size;
    // Child boxes follow the 8-byte box header and the 78 bytes of fixed video fields.
    const size_t children = entry + 86;
    if (children > end) return false;
    size_t payload = 0, payloadSize = 0;
    // Copies whatever payload and payloadSize hold at the moment of the call, so it may run only
    // after a successful FindChildBox.
    auto take = [&](CodecKind kind) {
        info.codecKind = kind;
        out.assign(data.begin() + static_cast<std::ptrdiff_t>(payload),
                   data.begin() + static_cast<std::ptrdiff_t>(payload + payloadSize));
        return true;
    };
    if (FindChildBox(data, children, end, "hvcC", &payload, &payloadSize)) return take(CodecKind::Hevc);
    if (FindChildBox(data, children, end, "avcC", &payload, &payloadSize)) return take(CodecKind::H264);
    // When neither configuration lies directly in the entry, the search goes one level deeper,
    // into sinf.
    size_t sinf = 0, sinfSize = 0;
    if (FindChildBox(data, children, end, "sinf", &sinf, &sinfSize)) {
        if (FindChildBox(data, sinf, sinf + sinfSize, "hvcC", &payload, &payloadSize)) return take(CodecKind::Hevc);
        if (FindChildBox(data, sinf, sinf + sinfSize, "avcC", &payload, &payloadSize)) return take(CodecKind::H264);
    }
    return false;
}

namespace {

// The picture size a stream states itself: the sequence parameter set in an H.264 or HEVC track's codec private, or
// the first key frame of a VP8 or VP9 track. For a track whose Video element lost its sizes to damage.
bool PictureSizeFromStream(const std::string& path, const audio::MatroskaVideoTrackInfo& t, CodecKind kind,
                           uint32_t& width, uint32_t& height) {
    const std::vector<uint8_t>& cp = t.codecPrivate;
    // Demanded by the H.264 parser; the value is not used here.
    double frameDuration = 0;
    if (kind == CodecKind::H264) {
        // avcC: the first SPS follows the count byte at 5, with a 16-bit length.
        if (cp.size() < 8 || (cp[5] & 0x1F) == 0) return false;
        const size_t length = (static_cast<size_t>(cp[6]) << 8) | cp[7];
        // The length is checked before parsing: with cp[6] = 0 and cp[7] = 31, the private data
        // must hold at least 39 bytes.
        return 8 + length <= cp.size() && ParseH264SpsSize(cp.data() + 8, length, width, height, frameDuration);
    }
    if (kind == CodecKind::Hevc) {
        // hvcC: arrays of NAL units after 23 bytes; the SPS is of type 33.
        if (cp.size() < 23) return false;
        size_t at = 23;
        // Byte 22 holds the number of arrays. Each starts with a type byte and a 16-bit unit
        // count, hence the three bytes required here.
        for (int array = 0; array < cp[22] && at + 3 <= cp.size(); ++array) {
            // The low six bits are the NAL type: 0xA1 gives 33.
            const int type = cp[at] & 0x3F;
            const int count = (cp[at + 1] << 8) | cp[at + 2];
            at += 3;
            for (int n = 0; n < count && at + 2 <= cp.size(); ++n) {
                const size_t length = (static_cast<size_t>(cp[at]) << 8) | cp[at + 1];
                at += 2;
                if (at + length > cp.size()) return false;
                if (type == 33 && ParseHevcSpsSize(cp.data() + at, length, width, height)) return true;
                at += length;
            }
        }
        return false;
    }
    if (kind != CodecKind::Vp8 && kind != CodecKind::Vp9) return false;
    // A reader of its own, so the source opened later still begins at the first packet.
    auto reader = std::make_unique<audio::MatroskaReader>();
    if (!reader->openVideo(path, t.number)) return false;
    std::vector<uint8_t> packet;
    // Sixteen packets are the limit, so a stream without a usable key frame is not read through to
    // its end.
    for (int read = 0; read < 16 && reader->readPacket(packet); ++read) {
        const uint8_t* b = packet.data();
        if (kind == CodecKind::Vp8) {
            // A key frame: bit 0 clear, then the start code 9D 01 2A and two 14-bit sizes.
            if (packet.size() < 10 || (b[0] & 1) != 0 || b[3] != 0x9D || b[4] != 0x01 || b[5] != 0x2A) continue;
            // The upper two bits of each size field are a scaling hint and are masked off. Bytes
            // 80 07 give 0x0780, a width of 1920.
            width = (b[6] | (b[7] << 8)) & 0x3FFF;
            height = (b[8] | (b[9] << 8)) & 0x3FFF;
            return width > 0 && height > 0;
        }
        std::vector<Vp9FrameRange> frames;
        if (!SplitVp9Superframe(b, packet.size(), frames)) continue;
        for (const Vp9FrameRange& f : frames) {
            // A fresh state for each frame is enough, because a key frame header does not depend
            // on earlier frames.
            Vp9HeaderState state;
            Vp9FrameHeader header;
            if (ParseVp9FrameHeader(b + f.offset, f.size, state, header) && header.frame_type == 0 &&
                !header.show_existing_frame && header.width > 0 && header.height > 0) {
                width = header.width;
                height = header.height;
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Only the first listed track is tried; when its codec is not recognised, the open fails even if
// others follow. On failure info may already be partly filled.
std::unique_ptr<VideoPacketSource> OpenMatroskaVideoSource(const std::string& path, VideoTrackInfo& info,
                                                           VideoOpenStatus& status) {
    const std::vector<audio::MatroskaVideoTrackInfo> tracks = audio::ListMatroskaVideoTracks(path);
    if (tracks.empty()) {
        status = VideoOpenStatus::NoVideo;
        return nullptr;
    }
    const audio::MatroskaVideoTrackInfo& t = tracks.front();
    info.codecName = t.codecId;
    if (t.codecId == "V_MS/VFW/FOURCC") {
        char fourcc[5] = {};
        // The private data is a 40-byte bitmap header with the codec's FourCC at offset 16; the
        // fifth array byte stays zero and ends the string.
        if (t.codecPrivate.size() >= 20) std::copy(t.codecPrivate.begin() + 16, t.codecPrivate.begin() + 20, fourcc);
        if (t.codecPrivate.size() < 20 || !CodecKindFromFourCc(fourcc, info)) {
            status = VideoOpenStatus::UnknownCodec;
            return nullptr;
        }
        info.codecPrivate.clear();
        // Anything after the 40-byte header is the codec's own setup data; without it the private
        // data stays empty.
        if (t.codecPrivate.size() > 40) info.codecPrivate.assign(t.codecPrivate.begin() + 40, t.codecPrivate.end());
        // A Video for Windows track keeps the AVI way of stamping its blocks: in decoding order, so a B picture
        // carries the time of the anchor decoded before it, not its own.
        if (info.codecKind == CodecKind::Wmv3 || info.codecKind == CodecKind::Vc1) info.hasPresentationTimes = false;
    } else if (t.codecId == "V_QUICKTIME") {
        if (!ReadQuickTimeCodecPrivate(t.codecPrivate, info, info.codecPrivate)) {
            status = VideoOpenStatus::UnknownCodec;
            return nullptr;
        }
    } else {
        if (!CodecKindFromMatroskaId(t.codecId, info)) {
            status = VideoOpenStatus::UnknownCodec;
            return nullptr;
        }
        info.codecPrivate = t.codecPrivate;
    }
    info.width = t.pixelWidth;
    info.height = t.pixelHeight;
    if (info.width <= 0 || info.height <= 0) {
        // A damaged element in the track's header cost its picture size: the stream states it too.
        uint32_t width = 0, height = 0;
        // When the stream gives no size either, the unusable one is kept and the open still goes
        // on.
        if (PictureSizeFromStream(path, t, info.codecKind, width, height)) {
            platform::Log("matroska: stopa %d neudava rozmer obrazu (%dx%d, poskozena hlavicka) - beru ho z proudu: "
                          "%ux%u",
                          t.number, t.pixelWidth, t.pixelHeight, width, height);
            info.width = static_cast<int32_t>(width);
            info.height = static_cast<int32_t>(height);
        }
    }
    info.displayAspectX = t.displayWidth;
    info.displayAspectY = t.displayHeight;
    info.frameDuration = t.defaultDuration;
    auto source = std::make_unique<MatroskaSource>();
    if (!source->open(path, t.number)) {
        status = VideoOpenStatus::OpenFailed;
        return nullptr;
    }
    // Has to follow open, since the keyframe times come from the opened reader. An empty list
    // makes seek place the clip audio where the video landed.
    source->setHasKeyframeIndex(!source->reader().keyframeTimes().empty());
    status = VideoOpenStatus::Opening;
    return source;
}

} // namespace video
