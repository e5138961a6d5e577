// The Matroska/WebM video source: the reader's blocks of the video track with
// their times and keyframe flags, seeks through the Cues, and the cues of one
// text subtitle track collected while video is read.

#include "media/containers/ebml.h"
#include "media/containers/matroska_reader.h"
#include "video/clip_audio_feed.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"

namespace video {

namespace {

class MatroskaSource : public VideoPacketSource {
public:
    bool open(const std::string& path, int32_t track) { return reader_.openVideo(path, track); }
    void setHasKeyframeIndex(bool has) { hasKeyframeIndex_ = has; }
    audio::MatroskaReader& reader() { return reader_; }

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
        const double clipTime = (snapped_ || !hasKeyframeIndex_) ? landed : target;
        feed_.reposition(clipTime);
        pendingResync_ = clipTime;
        return true;
    }
    void setSeekSnappedToKeyframe(bool snapped) override { snapped_ = snapped; }
    void resyncClipAudio(double clock) override {
        if (feed_.isAttached()) feed_.alignToPicture(clock);
    }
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
            if (pendingResync_ < 0) pendingResync_ = 0;
            return true;
        }
        reader_.selectClipAudioTrack(-1);
        return false;
    }
    bool hasClipAudio() const override { return feed_.isAttached(); }
    bool clipAudioWantsData() override { return feed_.wantsData(); }
    std::vector<double> keyframeTimes() override { return reader_.keyframeTimes(); }
    double duration() override { return reader_.durationSeconds; }
    bool selectSubtitleTrack(int track) override { return reader_.selectSubtitleTrack(track < 1 ? -1 : track); }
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
    void pumpClipAudio() {
        if (!feed_.isAttached()) return;
        if (feed_.needsMore()) {
            std::vector<audio::MatroskaClipPacket> blocks;
            if (reader_.takeClipAudioPackets(blocks) && !blocks.empty()) {
                if (pendingResync_ >= 0) {
                    feed_.resetForSeek(pendingResync_, blocks.front().time);
                    pendingResync_ = -1;
                }
                for (audio::MatroskaClipPacket& b : blocks)
                    feed_.push(std::move(b.bytes));
            }
        }
        feed_.service();
        if (!feed_.isAttached()) reader_.selectClipAudioTrack(-1);
    }

    audio::MatroskaReader reader_;
    ClipAudioFeed feed_;
    bool snapped_ = false;
    bool hasKeyframeIndex_ = true;
    double pendingResync_ = -1.0;
};

// Walks the child boxes of [begin, end) and returns the payload of the first of that type.
bool FindChildBox(const std::vector<uint8_t>& d, size_t begin, size_t end, const char* type, size_t* payload,
                  size_t* payloadSize) {
    size_t at = begin;
    while (at + 8 <= end) {
        size_t size = (size_t{d[at]} << 24) | (size_t{d[at + 1]} << 16) | (size_t{d[at + 2]} << 8) | d[at + 3];
        if (size == 0) size = end - at;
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

bool ReadQuickTimeCodecPrivate(const std::vector<uint8_t>& data, VideoTrackInfo& info, std::vector<uint8_t>& out) {
    if (data.size() < 16) return false;
    const size_t entry = std::equal(data.begin() + 4, data.begin() + 8, "stsd") ? 16 : 0;
    if (entry + 8 > data.size()) return false;
    size_t size = (size_t{data[entry]} << 24) | (size_t{data[entry + 1]} << 16) | (size_t{data[entry + 2]} << 8) |
                  data[entry + 3];
    if (size == 0) size = data.size() - entry;
    if (size < 8 || size > data.size() - entry) return false;
    const size_t end = entry + size;
    const size_t children = entry + 86;
    if (children > end) return false;
    size_t payload = 0, payloadSize = 0;
    auto take = [&](CodecKind kind) {
        info.codecKind = kind;
        out.assign(data.begin() + static_cast<std::ptrdiff_t>(payload),
                   data.begin() + static_cast<std::ptrdiff_t>(payload + payloadSize));
        return true;
    };
    if (FindChildBox(data, children, end, "hvcC", &payload, &payloadSize)) return take(CodecKind::Hevc);
    if (FindChildBox(data, children, end, "avcC", &payload, &payloadSize)) return take(CodecKind::H264);
    size_t sinf = 0, sinfSize = 0;
    if (FindChildBox(data, children, end, "sinf", &sinf, &sinfSize)) {
        if (FindChildBox(data, sinf, sinf + sinfSize, "hvcC", &payload, &payloadSize)) return take(CodecKind::Hevc);
        if (FindChildBox(data, sinf, sinf + sinfSize, "avcC", &payload, &payloadSize)) return take(CodecKind::H264);
    }
    return false;
}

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
        if (t.codecPrivate.size() >= 20) std::copy(t.codecPrivate.begin() + 16, t.codecPrivate.begin() + 20, fourcc);
        if (t.codecPrivate.size() < 20 || !CodecKindFromFourCc(fourcc, info)) {
            status = VideoOpenStatus::UnknownCodec;
            return nullptr;
        }
        info.codecPrivate.clear();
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
    info.displayAspectX = t.displayWidth;
    info.displayAspectY = t.displayHeight;
    info.frameDuration = t.defaultDuration;
    auto source = std::make_unique<MatroskaSource>();
    if (!source->open(path, t.number)) {
        status = VideoOpenStatus::OpenFailed;
        return nullptr;
    }
    source->setHasKeyframeIndex(!source->reader().keyframeTimes().empty());
    status = VideoOpenStatus::Opening;
    return source;
}

} // namespace video
