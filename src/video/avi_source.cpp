// The AVI video source: the reader's video chunks with a keyframe test of the
// packet bytes, since AVI indexes often mark too few keyframes. AVI times are
// decode-order times (frame index x frame duration).

#include "media/containers/avi_reader.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"

namespace video {

namespace {

class AviSource : public VideoPacketSource {
public:
    AviSource(CodecKind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

    bool open(int32_t streamNumber) { return reader_.openVideoStream(path_, streamNumber); }
    void setDuration(double seconds) { duration_ = seconds; }

    bool readPacket(std::vector<uint8_t>& packet) override {
        if (!reader_.readPacket(packet)) return false;
        keyframe_ = reader_.lastPacketKeyframe || IsKeyframePacket(kind_, packet.data(), packet.size());
        return true;
    }
    double lastPacketTime() const override { return reader_.lastPacketTime; }
    bool lastPacketIsKeyframe() const override { return keyframe_; }
    bool seek(double target, double* landedAt) override {
        keyframe_ = false;
        return reader_.seekVideo(target, landedAt);
    }
    void setSeekSnappedToKeyframe(bool snapped) override { snapped_ = snapped; }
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
            tracks.push_back(std::move(t));
        }
        return tracks;
    }

private:
    audio::AviReader reader_;
    CodecKind kind_;
    std::string path_;
    double duration_ = 0.0;
    bool keyframe_ = false;
    bool snapped_ = false;
};

} // namespace

std::unique_ptr<VideoPacketSource> OpenAviVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status) {
    const std::vector<audio::AviVideoStreamInfo> streams = audio::ListAviVideoStreams(path);
    if (streams.empty()) {
        status = VideoOpenStatus::NoVideo;
        return nullptr;
    }
    const audio::AviVideoStreamInfo& s = streams.front();
    info.codecName = s.fourcc;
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
    if (s.frameCount > 0 && s.frameDuration > 0)
        source->setDuration(static_cast<double>(s.frameCount) * s.frameDuration);
    status = VideoOpenStatus::Opening;
    return source;
}

} // namespace video
