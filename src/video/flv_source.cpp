// The FLV video source: a thin shell around the FLV reader's video-tag index.

#include "media/containers/flv_reader.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"
#include "video/decoders/flv1_header.h"

#include <string>

namespace video {

namespace {

// Adapts the FLV reader to the packet interface. The reader reports a packet's time and keyframe
// flag together with its bytes, while the interface asks for them in later calls, so both are kept
// here between calls.
class FlvSource : public VideoPacketSource {
public:
    bool open(const std::string& path) { return reader_.openVideo(path); }
    int32_t codecId() const { return reader_.videoCodec; }
    const std::vector<uint8_t>& avcConfig() const { return reader_.avcConfig; }

    bool readPacket(std::vector<uint8_t>& packet) override {
        // The reader gets pointers to both members, so lastPacketTime and lastPacketIsKeyframe
        // describe the latest read. Before the first read they answer 0.0 and false.
        return reader_.readVideoPacket(packet, &time_, &keyframe_);
    }
    double lastPacketTime() const override { return time_; }
    bool lastPacketIsKeyframe() const override { return keyframe_; }
    // Moves the reader alone: time_ and keyframe_ keep the values of the packet read before the
    // seek until the next readPacket.
    bool seek(double target, double* landedAt) override { return reader_.seekVideo(target, landedAt); }
    double duration() override { return reader_.duration(); }

private:
    audio::FlvReader reader_;
    double time_ = 0.0;
    bool keyframe_ = false;
};

// The "?" of an unlisted id is also a marker: OpenFlvVideoSource compares against it to build a
// name with the number.
const char* FlvCodecName(int32_t id) {
    switch (id) {
    case 1:
        return "JPEG";
    case 2:
        return "Sorenson H.263 (flv1)";
    case 3:
        return "Screen video";
    case 4:
        return "On2 VP6";
    case 5:
        return "On2 VP6 (alfa)";
    case 6:
        return "Screen video 2";
    case 7:
        return "AVC";
    default:
        return "?";
    }
}

} // namespace

std::unique_ptr<VideoPacketSource> OpenFlvVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status) {
    auto source = std::make_unique<FlvSource>();
    if (!source->open(path)) {
        status = VideoOpenStatus::NoVideo;
        return nullptr;
    }
    info.codecName = FlvCodecName(source->codecId());
    // This codec's size is taken from its first picture header, so one packet is consumed here.
    // The seek back to 0 must follow, or decoding would begin with the second packet, without the
    // picture it builds on.
    if (source->codecId() == 2) {
        std::vector<uint8_t> first;
        Flv1PictureHeader header;
        double landed = 0;
        if (!source->readPacket(first) || !ParseFlv1PictureHeader(first.data(), first.size(), header) ||
            header.width == 0 || header.height == 0 || !source->seek(0.0, &landed)) {
            status = VideoOpenStatus::OpenFailed;
            return nullptr;
        }
        info.codecKind = CodecKind::Flv1;
        info.width = header.width;
        info.height = header.height;
    } else if (source->codecId() == 7) {
        // The size comes from the configuration record, so no packet is read and no rewind is
        // needed.
        info.codecKind = CodecKind::H264;
        info.codecPrivate = source->avcConfig();
        uint32_t w = 0, h = 0;
        if (!ReadAvcConfigSize(info.codecPrivate.data(), info.codecPrivate.size(), w, h)) {
            status = VideoOpenStatus::OpenFailed;
            return nullptr;
        }
        info.width = static_cast<int32_t>(w);
        info.height = static_cast<int32_t>(h);
    } else {
        // A codec only the external program may know: the status names it, not the default codec of the record.
        const int32_t id = source->codecId();
        // Held as a std::string so that the comparison with "?" compares text, not pointers. Id 4
        // keeps "On2 VP6"; id 9 becomes "FLV kodek 9".
        const std::string name = FlvCodecName(id);
        info.codecKind = CodecKind::Ffmpeg;
        info.codecName = name != "?" ? name : "FLV kodek " + std::to_string(id);
        status = VideoOpenStatus::DecoderMissing;
        return nullptr;
    }
    status = VideoOpenStatus::Opening;
    return source;
}

} // namespace video
