// The MPEG transport/program stream video source: the reader's PES payloads of
// the first video stream joined into packets (a payload with a PTS starts a
// packet), timed from the reader's anchor, with the codec and picture size
// probed from the elementary stream.

#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "video/clip_audio_feed.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"
#include "video/h264_picture_order.h"
#include "video/header_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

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
    double keyAfter = -1.0; // the key picture after the last seek's target, when that seek landed on a key picture
    // Whole pictures of MPEG-1/2 video and H.264, joined from the payloads by their start codes: `stream` holds the
    // bytes from the start of the picture being assembled, `marks` the positions in it where a payload with a time
    // began. A time belongs to the first picture that starts at or after its payload's beginning.
    std::vector<uint8_t> stream;
    std::deque<std::pair<size_t, int64_t>> marks;
    size_t scanned = 0;
    bool unitHasPicture = false;
    int64_t unitPts = -1;
    // MPEG-1/2 pictures whose payload carried no time get one from their temporal reference (display order in the
    // group of pictures): the group's first displayed picture's time plus that many frame durations.
    bool unitOpensGroup = false;
    int unitTemporalRef = 0;
    int64_t groupBase = -1;
    int groupLastRef = -1;
    int64_t frameTicks = 0; // a frame's duration in 90 kHz ticks; 0 when unknown
    // H.264 pictures without a time get one from their picture order count: the last timed picture of the same
    // IDR period plus the count's difference times the ticks of one count step (measured between two timed
    // pictures, else half a frame: a frame counts two). An IDR picture without a time follows the latest time.
    H264PictureOrder order;
    bool orderAnchored = false;
    int64_t anchorOrderPts = 0;
    int32_t anchorOrder = 0;
    double ticksPerOrder = 0.0;
    int64_t latestPts = -1;

    void dropBuffered() {
        held.clear();
        parked.clear();
        hasHeld = hasParked = false;
        heldPts = parkedPts = -1;
        lastKeyframe = false;
        ended = false;
        stream.clear();
        marks.clear();
        scanned = 0;
        unitHasPicture = false;
        unitPts = -1;
        unitOpensGroup = false;
        groupBase = -1;
        groupLastRef = -1;
        order.restart();
        orderAnchored = false;
        latestPts = -1;
    }

    // The time of an H.264 picture unit: its own, or one worked out from its picture order count.
    void timeH264Unit(const uint8_t* unit, size_t size, int64_t& pts) {
        bool counted = false, idr = false;
        int32_t count = 0;
        for (size_t i = 0; i + 3 < size && !counted;) {
            if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) {
                ++i;
                continue;
            }
            const size_t begin = i + 3;
            size_t end = begin;
            while (end + 2 < size && !(unit[end] == 0 && unit[end + 1] == 0 && unit[end + 2] == 1))
                ++end;
            if (end + 2 >= size) end = size;
            const uint8_t type = unit[begin] & 0x1F;
            if (type == 7 || type == 8)
                order.addParameterSet(unit + begin, end - begin);
            else if (type == 1 || type == 5)
                counted = order.pictureOrder(unit + begin, end - begin, count, idr);
            i = end;
        }
        if (counted) {
            if (idr) orderAnchored = false;
            if (pts != -1) {
                if (orderAnchored && count != anchorOrder) {
                    const double step = static_cast<double>(pts - anchorOrderPts) / (count - anchorOrder);
                    if (step > 0 && step <= 5 * 90000.0) ticksPerOrder = step;
                }
            } else {
                const double step = ticksPerOrder > 0 ? ticksPerOrder : frameTicks / 2.0;
                if (orderAnchored && step > 0)
                    pts = anchorOrderPts + static_cast<int64_t>(std::llround((count - anchorOrder) * step));
                else if (idr && latestPts != -1 && frameTicks > 0)
                    pts = latestPts + frameTicks;
            }
            if (pts != -1) {
                orderAnchored = true;
                anchorOrderPts = pts;
                anchorOrder = count;
            }
        }
        if (pts != -1) latestPts = std::max(latestPts, pts);
    }

    bool assemblesPictures() const {
        return kind == CodecKind::Mpeg1 || kind == CodecKind::Mpeg2 || kind == CodecKind::H264;
    }

    // The start code at i (00 00 01 xx) starts a picture's data (MPEG picture header; H.264 slice of the first
    // macroblock) / may open the next picture unit (sequence or group header, access unit delimiter, parameter sets,
    // SEI, or a picture's data).
    bool startsPicture(size_t i) const {
        const uint8_t code = stream[i + 3];
        if (kind != CodecKind::H264) return code == 0x00;
        const uint8_t type = code & 0x1F;
        return (type == 1 || type == 5) && i + 4 < stream.size() && (stream[i + 4] & 0x80) != 0;
    }
    bool opensUnit(size_t i) const {
        const uint8_t code = stream[i + 3];
        if (kind != CodecKind::H264) return code == 0x00 || code == 0xB3 || code == 0xB8;
        const uint8_t type = code & 0x1F;
        return type == 6 || type == 7 || type == 8 || type == 9 || startsPicture(i);
    }

    // Cuts the picture unit ending at `end` off the front of the stream.
    void takeUnit(size_t end, std::vector<uint8_t>& packet, int64_t& pts) {
        packet.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end));
        pts = unitPts;
        if (kind != CodecKind::H264 && unitHasPicture) {
            if (unitOpensGroup) {
                if (groupBase != -1) groupBase += (groupLastRef + 1) * frameTicks;
                groupLastRef = -1;
            }
            if (pts != -1)
                groupBase = pts - unitTemporalRef * frameTicks;
            else if (groupBase != -1 && frameTicks > 0)
                pts = groupBase + unitTemporalRef * frameTicks;
            groupLastRef = std::max(groupLastRef, unitTemporalRef);
        }
        if (kind == CodecKind::H264 && unitHasPicture) timeH264Unit(packet.data(), packet.size(), pts);
        unitOpensGroup = false;
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end));
        for (auto& m : marks)
            m.first = m.first > end ? m.first - end : 0;
        scanned = 0;
        unitHasPicture = false;
        unitPts = -1;
    }

    // One whole picture unit; false when none is complete yet (no data for now) or the stream ended empty.
    bool assemble(std::vector<uint8_t>& packet, int64_t& pts) {
        std::vector<uint8_t> payload;
        for (;;) {
            // 6 bytes: the start code, its type and the two bytes after it.
            while (scanned + 6 <= stream.size()) {
                // A start code is looked for by its 01 byte (memchr passes over the picture data many bytes at a
                // time), then the two zeros before it.
                const uint8_t* one = static_cast<const uint8_t*>(
                    std::memchr(stream.data() + scanned + 2, 1, stream.size() - scanned - 5));
                if (one == nullptr) {
                    scanned = stream.size() - 5;
                    break;
                }
                const size_t i = static_cast<size_t>(one - stream.data()) - 2;
                scanned = i + 1;
                if (stream[i] != 0 || stream[i + 1] != 0) continue;
                if (unitHasPicture && i > 0 && opensUnit(i)) {
                    size_t end = i;
                    if (kind == CodecKind::H264 && stream[end - 1] == 0) --end; // a four-byte start code
                    takeUnit(end, packet, pts);
                    return true;
                }
                if (!unitHasPicture && kind != CodecKind::H264 && stream[i + 3] == 0xB8) unitOpensGroup = true;
                if (!unitHasPicture && startsPicture(i)) {
                    unitHasPicture = true;
                    if (kind != CodecKind::H264) unitTemporalRef = (stream[i + 4] << 2) | (stream[i + 5] >> 6);
                    while (!marks.empty() && marks.front().first <= i) {
                        unitPts = marks.front().second;
                        marks.pop_front();
                    }
                }
            }
            if (ended) break;
            int64_t payloadPts = -1;
            if (!reader.readVideoPayload(payload, &payloadPts)) {
                if (reader.dataTemporarilyUnavailable()) return false;
                ended = true;
                break;
            }
            // A packet never grows beyond 8 MiB: the picture ends here and the payload that would overflow it is
            // dropped.
            if (stream.size() + payload.size() > kMaxPacketBytes) {
                if (stream.empty()) continue;
                takeUnit(stream.size(), packet, pts);
                return true;
            }
            if (payloadPts != -1) marks.emplace_back(stream.size(), payloadPts);
            stream.insert(stream.end(), payload.begin(), payload.end());
        }
        if (stream.empty()) return false;
        takeUnit(stream.size(), packet, pts);
        marks.clear();
        return true;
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
        if (assemblesPictures()) {
            if (!assemble(packet, pts)) {
                if (ended) feed.setEnded(true);
                packet.clear();
                return false;
            }
        } else if (hasParked) {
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
        for (; !assemblesPictures();) {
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
        // The reader's times run on across a wrap of the stream's clock, as the anchor does.
        if (pts != -1) {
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
        keyAfter = -1.0;
        double landed = 0;
        const bool dataPath = length > 0 || target >= lastTime + 0.5 || (target <= 0 && lastTime <= 1.0);
        bool ok = false;
        // A file lands on the key picture at or before the target, as a container with an index does: decoding
        // cannot start on another picture (a stream with key pictures seconds apart would show nothing until the
        // next one, or nothing at all after the last).
        const auto isStart = [this](const std::vector<uint8_t>& bytes) {
            return IsRandomAccessPacket(kind, bytes.data(), bytes.size());
        };
        if (length > 0 && reader.seekToKeyPicture(target, isStart, &landed, &keyAfter)) {
            ok = true;
        } else if (dataPath) {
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
    double keyframeAfterSeek() override { return keyAfter; }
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
        source->frameTicks = frameDuration > 0 ? static_cast<int64_t>(frameDuration * 90000.0 + 0.5) : 0;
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
