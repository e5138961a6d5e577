// The AVI video source: the reader's video chunks with a keyframe test of the
// packet bytes, since AVI indexes often mark too few keyframes. AVI times are
// decode-order times (frame index x frame duration).

#include "media/containers/avi_reader.h"
#include "video/clip_audio_feed.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"

#include <cstdio>

namespace video {

namespace {

// Works on one path through two readers: reader_ walks the picture's packets, and clipReader_
// walks one audio track at a position of its own. Audio chunks are fetched only from readPacket,
// which tops up feed_ after each picture read. open has to succeed first, as attachClipAudio looks
// tracks up in reader_.audioStreams.
class AviSource : public VideoPacketSource {
public:
    AviSource(CodecKind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

    bool open(int32_t streamNumber) { return reader_.openVideoStream(path_, streamNumber); }
    void setDuration(double seconds) { duration_ = seconds; }

    bool readPacket(std::vector<uint8_t>& packet) override {
        if (!reader_.readPacket(packet)) {
            // Queues the audio still within reach before the clip is told that no more data comes.
            // Pumping may detach the feed, and setEnded then does nothing.
            pumpClipAudio();
            feed_.setEnded(true);
            return false;
        }
        keyframe_ = reader_.lastPacketKeyframe || IsKeyframePacket(kind_, packet.data(), packet.size());
        pumpClipAudio();
        return true;
    }
    double lastPacketTime() const override { return reader_.lastPacketTime; }
    bool lastPacketIsKeyframe() const override { return keyframe_; }
    bool seek(double target, double* landedAt) override {
        // Cleared before the seek, so the flag of an earlier packet does not outlive a failed one.
        // On failure landedAt stays unwritten and the clip audio is not moved.
        keyframe_ = false;
        double landed = 0;
        if (!reader_.seekVideo(target, &landed)) return false;
        if (landedAt) *landedAt = landed;
        // With target 10.0 and landed 8.0 the audio goes to 8.0 when snapped_ is set, else to
        // 10.0.
        placeClipAudio(snapped_ ? landed : target);
        return true;
    }
    void setSeekSnappedToKeyframe(bool snapped) override { snapped_ = snapped; }
    void resyncClipAudio(double clock) override { placeClipAudio(clock); }
    bool attachClipAudio(audio::ClipAudio* clip, int track) override {
        // The old clip is let go before any check, so a false result leaves no clip attached. A
        // null clip or a track below 1 is the way to switch the audio off.
        feed_.detach();
        if (clipOpen_) {
            clipReader_.close();
            clipOpen_ = false;
        }
        if (!clip || track < 1) return true;
        // Track numbers start at 1 and match the ids from audioTracks, while the vector and
        // openAudioTrack count from 0: track 2 is audioStreams[1].
        if (static_cast<size_t>(track) > reader_.audioStreams.size()) return false;
        const audio::AviAudioStream& s = reader_.audioStreams[static_cast<size_t>(track - 1)];
        const std::string codec = AviAudioCodecId(s);
        if (codec.empty() || !clipReader_.openAudioTrack(path_, track - 1)) return false;
        if (!feed_.attach(clip, codec, s.channels, s.sampleRate, s.extraData, s.bitsPerSample)) {
            clipReader_.close();
            return false;
        }
        clipOpen_ = true;
        double landed = 0;
        // Joins at the time of the last picture packet, so a track switched on in mid-film does
        // not start from the beginning.
        if (clipReader_.seekAudio(reader_.lastPacketTime, &landed)) feed_.resetForSeek(reader_.lastPacketTime, landed);
        return true;
    }
    bool hasClipAudio() const override { return feed_.isAttached(); }
    bool clipAudioWantsData() override { return feed_.wantsData(); }
    double duration() override { return duration_; }
    std::vector<AudioTrack> audioTracks() override {
        std::vector<AudioTrack> tracks;
        for (size_t i = 0; i < reader_.audioStreams.size(); ++i) {
            const audio::AviAudioStream& s = reader_.audioStreams[i];
            AudioTrack t;
            t.id = static_cast<int32_t>(i + 1);
            if (!s.codec.empty()) {
                t.codec = s.codec;
            } else {
                char tag[8];
                std::snprintf(tag, sizeof tag, "0x%04X", static_cast<unsigned>(s.formatTag & 0xFFFF));
                t.codec = tag;
            }
            t.value1 = s.channels;
            t.value2 = s.sampleRate;
            t.value3 = s.avgBytesPerSecond;
            t.value4 = s.bitsPerSample;
            t.supported = !AviAudioCodecId(s).empty();
            if (t.supported) t.codec = AviAudioCodecId(s);
            tracks.push_back(std::move(t));
        }
        return tracks;
    }

private:
    void placeClipAudio(double t) {
        if (!feed_.isAttached() || !clipOpen_) return;
        double landed = 0;
        // Even when the audio reader cannot seek, the feed drops its queue and the clip moves to
        // t, so packets from the old place are not decoded at the new time.
        if (clipReader_.seekAudio(t, &landed))
            feed_.resetForSeek(t, landed);
        else
            feed_.reposition(t);
    }

    // Reads the clip audio's chunks up to 2 s ahead of the picture.
    void pumpClipAudio() {
        if (!feed_.isAttached()) return;
        std::vector<uint8_t> chunk;
        // Time keeps the audio from running far past the picture, and needsMore caps the queued
        // bytes. With the picture at 10.0 s, reading goes on while currentTime is at most 12.0.
        while (clipOpen_ && feed_.needsMore() && clipReader_.currentTime() <= reader_.lastPacketTime + 2.0) {
            if (!clipReader_.readPacket(chunk)) break;
            feed_.push(std::move(chunk));
            chunk.clear();
        }
        feed_.service();
        // service may have given the track up and detached the feed; the audio reader is then
        // closed with it.
        if (!feed_.isAttached() && clipOpen_) {
            clipReader_.close();
            clipOpen_ = false;
        }
    }

    audio::AviReader reader_;
    audio::AviReader clipReader_;
    ClipAudioFeed feed_;
    bool clipOpen_ = false;
    CodecKind kind_;
    std::string path_;
    double duration_ = 0.0;
    bool keyframe_ = false;
    bool snapped_ = false;
};

} // namespace

std::string AviAudioCodecId(const audio::AviAudioStream& s) {
    const int bits = s.bitsPerSample;
    if (s.codec == "E-AC-3") return "A_EAC3";
    switch (s.formatTag) {
    case 0x0001:
        // 16 bits give the id, 12 bits an empty string, which audioTracks shows as unsupported and
        // attachClipAudio refuses.
        return (bits == 8 || bits == 16 || bits == 24 || bits == 32) ? "A_PCM/INT/LIT" : "";
    case 0x0003:
        return (bits == 32 || bits == 64) ? "A_PCM/FLOAT/IEEE" : "";
    case 0x0050:
        return "A_MPEG/L2";
    case 0x0055:
        return "A_MPEG/L3";
    case 0x00FF:
        return s.extraData.empty() ? "" : "A_AAC";
    case 0x2000:
        return "A_AC3";
    case 0x2001:
        return "A_DTS";
    default:
        return "";
    }
}

std::unique_ptr<VideoPacketSource> OpenAviVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status) {
    const std::vector<audio::AviVideoStreamInfo> streams = audio::ListAviVideoStreams(path);
    if (streams.empty()) {
        status = VideoOpenStatus::NoVideo;
        return nullptr;
    }
    const audio::AviVideoStreamInfo& s = streams.front();
    info.codecName = s.fourcc;
    // The lookup has to run first, since it sets the codecKind that the second test reads.
    // MsVideo1 is taken only at 16 bits per pixel; an 8-bit stream ends as UnknownCodec.
    if (!CodecKindFromFourCc(s.fourcc, info) || (info.codecKind == CodecKind::MsVideo1 && s.bitsPerPixel != 16)) {
        status = VideoOpenStatus::UnknownCodec;
        return nullptr;
    }
    info.width = s.width;
    info.height = s.height;
    info.displayAspectX = s.aspectX;
    info.displayAspectY = s.aspectY;
    info.frameDuration = s.frameDuration;
    info.codecPrivate = s.extraData;
    info.hasPresentationTimes = false;
    auto source = std::make_unique<AviSource>(info.codecKind, path);
    if (!source->open(s.streamNumber)) {
        status = VideoOpenStatus::OpenFailed;
        return nullptr;
    }
    // 2500 frames of 0.04 s give 100 s; when either value is not positive, the duration stays 0.0.
    if (s.frameCount > 0 && s.frameDuration > 0)
        source->setDuration(static_cast<double>(s.frameCount) * s.frameDuration);
    status = VideoOpenStatus::Opening;
    return source;
}

} // namespace video
