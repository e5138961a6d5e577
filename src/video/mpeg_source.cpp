// The MPEG transport/program stream video source: the reader's PES payloads of
// the first video stream joined into packets (a payload with a PTS starts a
// packet), timed from the reader's anchor, with the codec and picture size
// probed from the elementary stream.

#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "video/clip_audio_feed.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"
#include "video/header_probe.h"

#include <cstdio>

namespace video {

namespace {

constexpr size_t kMaxPacketBytes = 8388608;

class MpegSysSource : public VideoPacketSource {
public:
    audio::MpegTsReader reader;
    ClipAudioFeed feed;
    bool snapped = false;
    CodecKind kind = CodecKind::Mpeg2;
    int64_t anchor = 0;
    double length = 0.0;
    double lastTime = 0.0;
    bool lastKeyframe = false;
    bool ended = false;
    std::vector<uint8_t> held;
    int64_t heldPts = -1;
    bool hasHeld = false;
    std::vector<uint8_t> parked;
    int64_t parkedPts = -1;
    bool hasParked = false;
    bool leftIntact = false;

    void dropBuffered() {
        held.clear();
        parked.clear();
        hasHeld = hasParked = false;
        heldPts = parkedPts = -1;
        lastKeyframe = false;
        ended = false;
    }

    bool probeVideo(bool known, CodecKind& k, uint32_t& width, uint32_t& height, double& frameDuration,
                    std::vector<uint8_t>& codecPrivate, int32_t& aspectX, int32_t& aspectY) {
        aspectX = aspectY = 0;
        std::vector<uint8_t> buffer, payload;
        size_t attempted = 0, sinceAttempt = 0;
        bool found = false;
        while (!found && buffer.size() < kMaxPacketBytes) {
            int64_t pts = -1;
            const bool read = reader.readVideoPayload(payload, &pts);
            if (read) {
                buffer.insert(buffer.end(), payload.begin(), payload.end());
                sinceAttempt += payload.size();
                if (sinceAttempt < 32768) continue;
            }
            sinceAttempt = 0;
            const size_t from = attempted > 8 ? attempted - 8 : 0;
            const uint8_t* window = buffer.data() + from;
            const size_t size = buffer.size() - from;
            attempted = buffer.size();
            if (known) {
                found = ProbeVideoHeaderSize(static_cast<int>(k), window, size, width, height, frameDuration);
                if (found && (k == CodecKind::Mpeg2 || k == CodecKind::Mpeg1)) {
                    bool mpeg2 = false;
                    uint32_t w, h;
                    double d;
                    ParseMpegSequenceHeader(window, size, w, h, d, mpeg2, aspectX, aspectY);
                }
            } else {
                bool mpeg2 = false;
                found = ParseMpegSequenceHeader(window, size, width, height, frameDuration, mpeg2, aspectX, aspectY);
                if (found) k = mpeg2 ? CodecKind::Mpeg2 : CodecKind::Mpeg1;
            }
            if (!read) break;
        }
        if (!found && !known) {
            int detected = 0;
            if (DetectVideoCodecKind(buffer.data(), buffer.size(), detected)) {
                k = static_cast<CodecKind>(detected);
                found = ProbeVideoHeaderSize(detected, buffer.data(), buffer.size(), width, height, frameDuration);
            }
        }
        if (found && k == CodecKind::Vc1) ExtractVc1SequenceHeader(buffer.data(), buffer.size(), codecPrivate);
        double landed = 0;
        if (!reader.seekInBuffer(0.0, &landed)) return false;
        lastTime = 0;
        dropBuffered();
        return found;
    }

    bool readPacket(std::vector<uint8_t>& packet) override {
        packet.clear();
        int64_t pts = -1;
        if (hasParked) {
            packet.swap(parked);
            pts = parkedPts;
            hasParked = false;
        } else if (hasHeld) {
            packet.swap(held);
            pts = heldPts;
            hasHeld = false;
        } else {
            if (ended) return false;
            if (!reader.readVideoPayload(packet, &pts)) {
                if (!reader.dataTemporarilyUnavailable()) ended = true;
                packet.clear();
                return false;
            }
        }
        std::vector<uint8_t> next;
        for (;;) {
            int64_t nextPts = -1;
            if (!reader.readVideoPayload(next, &nextPts)) {
                if (reader.dataTemporarilyUnavailable()) {
                    parked.swap(packet);
                    parkedPts = pts;
                    hasParked = true;
                    packet.clear();
                    return false;
                }
                ended = true;
                break;
            }
            if (nextPts != -1) {
                held.swap(next);
                heldPts = nextPts;
                hasHeld = true;
                break;
            }
            if (packet.size() + next.size() > kMaxPacketBytes) break;
            packet.insert(packet.end(), next.begin(), next.end());
        }
        if (pts != -1) {
            if (pts + (int64_t{1} << 32) < anchor) pts += int64_t{1} << 33;
            lastTime = pts > anchor ? static_cast<double>(pts - anchor) / 90000.0 : 0.0;
        }
        lastKeyframe = IsKeyframePacket(kind, packet.data(), packet.size());
        if (feed.isAttached()) {
            if (feed.needsMore()) {
                std::vector<std::vector<uint8_t>> clips;
                if (reader.takeClipAudioPackets(clips))
                    for (std::vector<uint8_t>& c : clips)
                        feed.push(std::move(c));
            }
            feed.service();
            if (!feed.isAttached()) reader.selectClipAudioStream(-1);
        }
        if (ended && packet.empty()) feed.setEnded(true);
        return !packet.empty();
    }
    const audio::MpegTsStreamInfo* usableStream(int id) const {
        for (const audio::MpegTsStreamInfo& s : reader.streams) {
            if (s.id != id) continue;
            const bool ok = s.decodable && !MpegAudioCodecId(s.codec).empty() &&
                            (s.id < 0xBD00 || ((s.id & 0xFF) >= 0x80 && (s.id & 0xFF) <= 0x8F));
            return ok ? &s : nullptr;
        }
        return nullptr;
    }
    bool attachClipAudio(audio::ClipAudio* clip, int id) override {
        feed.detach();
        if (!clip || id < 0) {
            reader.selectClipAudioStream(-1);
            return true;
        }
        const audio::MpegTsStreamInfo* s = usableStream(id);
        if (!s || !reader.selectClipAudioStream(id)) return false;
        if (!feed.attach(clip, MpegAudioCodecId(s->codec), s->channels ? s->channels : 2,
                         s->sampleRate ? s->sampleRate : 48000, {}, 0)) {
            reader.selectClipAudioStream(-1);
            return false;
        }
        feed.reposition(lastTime);
        return true;
    }
    void resyncClipAudio(double clock) override {
        if (feed.isAttached()) feed.alignToPicture(clock);
    }
    bool hasClipAudio() const override { return feed.isAttached(); }
    bool clipAudioWantsData() override { return feed.wantsData(); }
    double lastPacketTime() const override { return lastTime; }
    bool lastPacketIsKeyframe() const override { return lastKeyframe; }
    bool seek(double target, double* landedAt) override {
        leftIntact = false;
        double landed = 0;
        const bool dataPath = length > 0 || target >= lastTime + 0.5 || (target <= 0 && lastTime <= 1.0);
        bool ok = false;
        if (dataPath) {
            ok = reader.seekInBuffer(target, &landed);
            if (!ok) {
                const bool intactBefore = reader.seekLeftReaderIntact();
                ok = reader.seekInSource(target, &landed);
                if (!ok) {
                    if (intactBefore && reader.seekLeftReaderIntact()) {
                        leftIntact = true;
                    } else {
                        dropBuffered();
                    }
                    return false;
                }
            }
        } else {
            ok = reader.seekInSource(target, &landed);
            if (!ok) {
                leftIntact = reader.seekLeftReaderIntact();
                return false;
            }
        }
        dropBuffered();
        lastTime = landed;
        if (landedAt) *landedAt = landed;
        if (feed.isAttached()) feed.resetForSeek(snapped ? landed : target, landed);
        return true;
    }
    bool seekLeftReaderIntact() override { return leftIntact; }
    bool waitingForData() override { return reader.dataTemporarilyUnavailable(); }
    void setSeekSnappedToKeyframe(bool s) override { snapped = s; }
    double duration() override { return length; }
    std::vector<AudioTrack> audioTracks() override {
        std::vector<AudioTrack> tracks;
        for (const audio::MpegTsStreamInfo& s : reader.streams) {
            AudioTrack t;
            t.id = s.id;
            t.codec = s.codec;
            t.language = s.language;
            t.value1 = s.channels;
            t.value2 = s.sampleRate;
            t.supported = usableStream(s.id) != nullptr;
            tracks.push_back(std::move(t));
        }
        return tracks;
    }
};

} // namespace

std::string MpegAudioCodecId(const std::string& codecName) {
    if (codecName == "AC-3") return "A_AC3";
    if (codecName == "E-AC-3") return "A_EAC3";
    if (codecName == "DTS") return "A_DTS";
    if (codecName == "MPEG audio") return "A_MPEG/L3";
    return {};
}

std::unique_ptr<VideoPacketSource> OpenMpegVideoSource(const std::string& path, VideoTrackInfo& info,
                                                       VideoOpenStatus& status) {
    info = VideoTrackInfo{};
    status = VideoOpenStatus::UnsupportedType;
    const std::vector<audio::MpegVideoStream> streams = audio::ListMpegVideoStreams(path);
    if (streams.empty()) {
        if (!audio::ScanMpegTsAudioStreams(path).empty()) status = VideoOpenStatus::NoVideo;
        return nullptr;
    }
    auto source = std::make_unique<MpegSysSource>();
    const int32_t type = streams.front().streamType;
    bool known = true;
    CodecKind kind = CodecKind::Mpeg2;
    switch (type) {
    case 0x00:
        known = false;
        break;
    case 0x01:
        kind = CodecKind::Mpeg1;
        break;
    case 0x02:
        kind = CodecKind::Mpeg2;
        break;
    case 0x10:
        kind = CodecKind::Mpeg4Visual;
        break;
    case 0x1B:
        kind = CodecKind::H264;
        break;
    case 0x24:
    case 0x25:
        kind = CodecKind::Hevc;
        break;
    case 0xEA:
        kind = CodecKind::Vc1;
        break;
    default: {
        char name[32];
        if (type == 0x33)
            std::snprintf(name, sizeof name, "VVC (H.266)");
        else if (type == 0x42)
            std::snprintf(name, sizeof name, "AVS");
        else if (type == 0xD1)
            std::snprintf(name, sizeof name, "Dirac");
        else
            std::snprintf(name, sizeof name, "stream_type 0x%02X", static_cast<unsigned>(type & 0xFF));
        info.codecName = name;
        status = VideoOpenStatus::UnknownCodec;
        return nullptr;
    }
    }
    if (!source->reader.openVideo(path, streams.front().id)) {
        status = VideoOpenStatus::OpenFailed;
        return nullptr;
    }
    source->anchor = source->reader.effectiveAnchor();
    source->length = source->reader.duration();
    uint32_t width = 0, height = 0;
    double frameDuration = 0;
    int32_t aspectX = 0, aspectY = 0;
    std::vector<uint8_t> codecPrivate;
    const bool probed = source->probeVideo(known, kind, width, height, frameDuration, codecPrivate, aspectX, aspectY);
    if (probed && width && height) {
        source->kind = kind;
        info.codecKind = kind;
        info.width = static_cast<int32_t>(width);
        info.height = static_cast<int32_t>(height);
        info.displayAspectX = aspectX;
        info.displayAspectY = aspectY;
        info.frameDuration = frameDuration;
        info.codecPrivate = std::move(codecPrivate);
        info.codecName = CodecDisplayName(kind);
        info.hasPresentationTimes = true;
        status = VideoOpenStatus::Opening;
        return source;
    }
    info.codecName = known ? std::string(CodecDisplayName(kind)) + " (rozmery nenalezeny)" : "neznamy tok";
    status = VideoOpenStatus::UnknownCodec;
    return nullptr;
}

} // namespace video
