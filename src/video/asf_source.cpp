// The ASF (.wmv, .asf) video source: the header objects it needs, data packets
// cut into payloads, the video stream's media objects reassembled and handed
// out with their presentation times, and seeks by a binary search over data
// packets.

#include "media/containers/asf_header.h"
#include "video/container_file.h"
#include "video/container_sources.h"

#include <cstring>
#include <deque>

namespace video {

namespace {

using audio::IsAsfGuid;
using audio::kAsfDataObject;
using audio::kAsfFileProperties;
using audio::kAsfHeaderObject;
using audio::kAsfStreamProperties;
using audio::kAsfVideoMedia;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not overflow a
    // signed int.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const uint8_t* p) {
    return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32);
}

// One complete media object of the video stream; time is in seconds with the preroll already taken
// off.
struct AsfObject {
    std::vector<uint8_t> bytes;
    double time = 0.0;
    bool keyframe = false;
};

// open must succeed before anything else, since it sets the packet size and count the rest relies
// on. parseDataPacket then feeds queue with finished objects, readPacket takes them from the
// front, and seek refills the queue so that the next readPacket starts at the chosen keyframe. The
// parser keeps a partly built object between calls, so packets have to be parsed in order or
// clearAssembly called before a jump.
class AsfSource : public VideoPacketSource {
public:
    ContainerFile file;
    uint32_t packetSize = 0;
    // Byte offsets in the file: the first data packet, and the end (exclusive) of the Data Object
    // as its header states it.
    uint64_t firstPacket = 0, dataEnd = 0;
    uint64_t packetCount = 0;
    // In milliseconds; packet times include it, so it is subtracted from each of them and from the
    // duration.
    uint32_t preroll = 0;
    double length = 0.0;
    int32_t videoStream = -1;
    uint32_t width = 0, height = 0, fourcc = 0;
    std::vector<uint8_t> codecPrivate;
    // Index of the packet readPacket parses when the queue runs empty. parseDataPacket does not
    // change it.
    uint64_t next = 0;
    std::deque<AsfObject> queue;
    bool assembling = false;
    // Given its full size when the first fragment arrives; received counts the bytes copied in so
    // far.
    std::vector<uint8_t> object;
    uint32_t received = 0;
    bool objectKeyframe = false;
    double objectTime = 0.0;
    double lastTime = 0.0;
    bool lastKeyframe = false;
    bool haveFileProperties = false;
    std::vector<uint8_t> packet;

    bool open(const std::string& path, VideoTrackInfo& info, VideoOpenStatus& status);
    bool readHeaderObjects();
    bool readFileProperties(uint64_t position, uint64_t size);
    bool readStreamProperties(uint64_t position, uint64_t size);
    bool parseDataPacket(uint64_t n);
    // Needed before jumping to another packet, or fragments from the old position could be joined
    // with those of the new one.
    void clearAssembly() {
        queue.clear();
        assembling = false;
        object.clear();
        received = 0;
    }

    // One data packet may finish no video object (other streams, a middle fragment) or several,
    // hence the loop. False means the packets have run out or one could not be parsed.
    bool readPacket(std::vector<uint8_t>& out) override {
        while (queue.empty()) {
            if (next >= packetCount || !parseDataPacket(next)) return false;
            ++next;
        }
        out = std::move(queue.front().bytes);
        lastTime = queue.front().time;
        lastKeyframe = queue.front().keyframe;
        queue.pop_front();
        return true;
    }
    double lastPacketTime() const override { return lastTime; }
    bool lastPacketIsKeyframe() const override { return lastKeyframe; }
    bool seek(double target, double* landedAt) override;
    double duration() override { return length; }
};

// position is just past the object's 24-byte header. The play duration counts 100 ns units and
// includes the preroll: 630000000 units with a preroll of 3000 ms give 63 - 3 = 60 s.
bool AsfSource::readFileProperties(uint64_t position, uint64_t size) {
    uint8_t b[80];
    if (size < 80 || !file.readAt(position, b, 80)) return false;
    preroll = static_cast<uint32_t>(Le64(b + 56));
    packetSize = Le32(b + 72);
    // The lower bound keeps open from dividing by zero; the upper one limits the packet buffer to
    // 16 MiB.
    if (packetSize < 1 || packetSize > 16777216) return false;
    const double d = static_cast<double>(Le64(b + 40)) / 10000000.0 - preroll / 1000.0;
    length = d > 0 ? d : 0;
    haveFileProperties = true;
    return true;
}

// Needs 54 bytes of fixed fields, 11 of video header and a 40-byte BITMAPINFOHEADER, which
// therefore starts at 65. The members are set only after every check, so a refused stream leaves
// videoStream at -1 for a later one to fill.
bool AsfSource::readStreamProperties(uint64_t position, uint64_t size) {
    if (size < 54 + 51) return false;
    std::vector<uint8_t> b(105);
    if (!file.readAt(position, b.data(), b.size())) return false;
    if (!IsAsfGuid(b.data(), kAsfVideoMedia)) return false;
    const int32_t number = Le16(b.data() + 48) & 0x7F;
    const uint32_t biSize = Le32(b.data() + 65);
    const uint32_t w = Le32(b.data() + 69), h = Le32(b.data() + 73);
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return false;
    std::vector<uint8_t> extra;
    if (biSize > 40 && size >= 106) {
        // Codec data is what follows the 40-byte header, cut to what the object holds: biSize 44
        // in an object of 200 bytes gives min(4, 95) = 4. If the read fails the stream is kept
        // without it.
        extra.resize(std::min<uint64_t>(biSize - 40, size - 105));
        if (!file.readAt(position + 105, extra.data(), extra.size())) extra.clear();
    }
    videoStream = number;
    width = w;
    height = h;
    fourcc = Le32(b.data() + 81);
    codecPrivate = std::move(extra);
    return true;
}

// Walks the objects from offset 30, just past the header's fixed part, until the Data Object. File
// properties must come before it, because without a packet size the data cannot be split.
bool AsfSource::readHeaderObjects() {
    const uint64_t size = static_cast<uint64_t>(file.size);
    uint8_t h[30];
    if (size <= 23 || !file.readAt(0, h, 24) || !IsAsfGuid(h, kAsfHeaderObject) || !file.readAt(24, h + 24, 6))
        return false;
    uint64_t at = 30;
    for (int count = 0; count < 100000; ++count) {
        uint8_t o[24];
        if (at > size || size - at < 24 || !file.readAt(at, o, 24)) return false;
        const uint64_t objectSize = Le64(o + 16);
        // A size under 24 would not even cover the object's own header and could keep the walk in
        // one place.
        if (objectSize < 24 || objectSize > size - at) {
            // A Data Object may claim more than a cut file holds; others may not.
            if (!(objectSize >= 24 && IsAsfGuid(o, kAsfDataObject))) return false;
        }
        if (IsAsfGuid(o, kAsfFileProperties)) {
            if (!readFileProperties(at + 24, objectSize - 24)) return false;
        } else if (IsAsfGuid(o, kAsfStreamProperties) && videoStream < 0) {
            // The result is ignored on purpose: an audio stream is simply passed over, and the
            // first usable video stream wins.
            readStreamProperties(at + 24, objectSize - 24);
        } else if (IsAsfGuid(o, kAsfDataObject)) {
            // The packets start after the 24-byte object header and 26 bytes of fixed fields. An
            // end that wraps around becomes UINT64_MAX, and open then limits it by the file size.
            firstPacket = at + 50;
            dataEnd = at + objectSize < at ? UINT64_MAX : at + objectSize;
            return haveFileProperties && packetSize != 0;
        }
        at += objectSize;
    }
    return false;
}

// Parses packet n and appends each video object it completes to queue. An object may span packets,
// so its state carries over to the next call. False means the packet could not be read or is
// malformed.
bool AsfSource::parseDataPacket(uint64_t n) {
    if (n >= packetCount) return false;
    packet.resize(packetSize);
    if (!file.readAt(firstPacket + n * packetSize, packet.data(), packetSize)) return false;
    const uint8_t* p = packet.data();
    size_t at = 0;
    const size_t limit = packetSize;
    auto need = [&](size_t k) { return limit - at >= k; };
    // The two-bit type selects a field of 0, 1, 2 or 4 bytes; an absent field reads as 0.
    auto readLength = [&](int type, uint32_t& value) -> bool {
        static const size_t kSizes[] = {0, 1, 2, 4};
        const size_t k = kSizes[type & 3];
        if (!need(k)) return false;
        value = k == 0 ? 0 : k == 1 ? p[at] : k == 2 ? Le16(p + at) : Le32(p + at);
        at += k;
        return true;
    };
    if (!need(1)) return false;
    uint8_t lengthFlags = p[at++];
    // A set top bit marks error correction data ahead of the real length flags. For 0x82, two
    // bytes are skipped and the next byte is taken as the flags.
    if (lengthFlags & 0x80) {
        if (((lengthFlags >> 5) & 3) == 0) {
            const size_t skip = std::max<size_t>(lengthFlags & 0x0F, 2);
            if (!need(skip)) return false;
            at += skip;
        }
        if (!need(1)) return false;
        lengthFlags = p[at++];
    }
    if (!need(1)) return false;
    const uint8_t propertyFlags = p[at++];
    uint32_t packetLength = 0, sequence = 0, padding = 0;
    if (!readLength(lengthFlags >> 5, packetLength) || !readLength(lengthFlags >> 1, sequence) ||
        !readLength(lengthFlags >> 3, padding) || !need(6))
        return false;
    if (((lengthFlags >> 5) & 3) == 0) packetLength = packetSize;
    const uint32_t sendTime = Le32(p + at);
    at += 6;
    uint32_t payloads = 1;
    int payloadLengthType = 0;
    const bool multiple = lengthFlags & 1;
    if (multiple) {
        if (!need(1)) return false;
        // The low six bits hold the count and the top two the width of each payload's length: 0x82
        // means 2 payloads with two-byte lengths.
        payloads = p[at] & 0x3F;
        payloadLengthType = p[at] >> 6;
        ++at;
    }
    if (packetLength == 0 || packetLength > packetSize || packetLength <= padding) return false;
    // Padding lies at the tail, so payloads stop before it: 3200 bytes with 200 of padding end at
    // 3000.
    const size_t end = packetLength - padding;
    if (at > end) return false;
    auto readField = [&](int type, uint32_t& value) -> bool {
        static const size_t kSizes[] = {0, 1, 2, 4};
        const size_t k = kSizes[type & 3];
        if (end - at < k) return false;
        value = k == 0 ? 0 : k == 1 ? p[at] : k == 2 ? Le16(p + at) : Le32(p + at);
        at += k;
        return true;
    };
    for (uint32_t i = 0; i < payloads; ++i) {
        if (end - at < 1) return false;
        const uint8_t streamByte = p[at++];
        const bool keyframe = streamByte & 0x80;
        const int32_t stream = streamByte & 0x7F;
        uint32_t objectNumber = 0, offset = 0, replicated = 0;
        if (!readField(propertyFlags >> 4, objectNumber) || !readField(propertyFlags >> 2, offset)) return false;
        if ((propertyFlags & 3) == 0) return true;
        if (!readField(propertyFlags, replicated)) return false;
        if (replicated == 0) return true;
        // Replicated data must hold the object size and its time, 4 bytes each; a length of 1 is
        // the special form handled next.
        if (replicated >= 2 && replicated <= 7) return false;
        if (replicated == 1) {
            if (end - at < 1) return false;
            const uint8_t delta = p[at++];
            uint32_t dataLength = static_cast<uint32_t>(end - at);
            if (multiple && !readField(payloadLengthType, dataLength)) return false;
            if (dataLength > end - at) return false;
            // A position within this packet; it hides the member of the same name, which is a file
            // offset.
            const size_t dataEnd = at + dataLength;
            if (stream == videoStream) {
                // In this form the offset field carries the time in milliseconds. With offset
                // 5000, delta 40 and preroll 3000, the object at index 2 gets (80 + 5000 - 3000) /
                // 1000 = 2.08 s.
                const double base = ((propertyFlags >> 2) & 3) ? offset : sendTime;
                assembling = false;
                for (uint32_t index = 0; at < dataEnd; ++index) {
                    const uint8_t sub = p[at++];
                    if (sub == 0 || dataEnd - at < sub) break;
                    queue.push_back({std::vector<uint8_t>(p + at, p + at + sub),
                                     (index * double(delta) + base - preroll) / 1000.0, keyframe});
                    at += sub;
                }
            }
            // Moves to the payload's stated end even if the inner loop stopped early, so the next
            // payload is read from the right place.
            at = dataEnd;
            continue;
        }
        if (end - at < replicated || replicated < 8) return false;
        const uint32_t objectSize = Le32(p + at);
        const uint32_t presentation = Le32(p + at + 4);
        at += replicated;
        uint32_t dataLength = static_cast<uint32_t>(end - at);
        if (multiple && !readField(payloadLengthType, dataLength)) return false;
        if (dataLength > end - at) return false;
        if (stream == videoStream) {
            if (offset == 0) {
                // Offset 0 starts a new object and drops an unfinished one. Objects over 64 MiB
                // are not allocated, and their later fragments are ignored.
                assembling = objectSize <= 64u * 1048576u;
                object.assign(assembling ? objectSize : 0, 0);
                received = 0;
                objectKeyframe = keyframe;
                objectTime = (double(presentation) - preroll) / 1000.0;
            }
            if (assembling) {
                // A fragment that disagrees on the size or does not fit drops the object until the
                // next offset 0. Normally 3000 bytes at offset 0 and 2000 at 3000 complete an
                // object of 5000.
                if (objectSize != object.size() || offset > object.size() || object.size() - offset < dataLength) {
                    assembling = false;
                } else {
                    std::memcpy(object.data() + offset, p + at, dataLength);
                    received += dataLength;
                    if (received >= object.size()) {
                        queue.push_back({std::move(object), objectTime, objectKeyframe});
                        assembling = false;
                        object.clear();
                    }
                }
            }
        }
        at += dataLength;
    }
    return true;
}

// Works in three stages: a binary search for a nearby packet, a scan that numbers the objects to
// find the last keyframe not after the target, and a second parse that stops on it. Negative
// targets count as 0.
bool AsfSource::seek(double target, double* landedAt) {
    if (packetCount == 0) return false;
    const double t = target > 0 ? target : 0;
    // Binary search for the last packet whose first object starts at or before the target.
    uint64_t lo = 0, hi = packetCount, best = 0;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        clearAssembly();
        // A packet that completes no object on its own counts as too late. That moves the result
        // towards the start, and the forward scan covers the difference.
        if (parseDataPacket(mid) && !queue.empty() && t >= queue.front().time) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Land on the last keyframe at or before the target: scan forward from the
    // packet found, starting further back while no such keyframe turns up.
    uint64_t step = 16;
    // The step doubles each round: from packet 100 the starts are 84, 52 and then 0. The round at
    // 0 always returns, so the loop ends.
    for (uint64_t start = best;; start = start > step ? start - step : 0, step *= 2) {
        clearAssembly();
        uint64_t seen = 0, candidate = UINT64_MAX;
        bool past = false;
        for (uint64_t n = start, parsed = 0; n < packetCount && parsed < 4000 && !past; ++n, ++parsed) {
            if (!parseDataPacket(n)) break;
            while (!queue.empty()) {
                // The microsecond of slack keeps an object whose time equals the target from being
                // lost to rounding.
                if (queue.front().time > t + 0.000001) {
                    past = true;
                    break;
                }
                if (queue.front().keyframe) candidate = seen;
                queue.pop_front();
                ++seen;
            }
        }
        if (candidate != UINT64_MAX || start == 0) {
            // Parse again from the same start and stop at the chosen object
            // (the first keyframe after the start when none lies before the target).
            clearAssembly();
            // Parsing from the same start with cleared state yields the objects in the same order,
            // so the number saved in candidate finds the same one again.
            uint64_t dropped = 0;
            for (uint64_t n = start, parsed = 0; n < packetCount && parsed < 4000; ++n, ++parsed) {
                if (!parseDataPacket(n)) break;
                while (!queue.empty()) {
                    const bool chosen = candidate != UINT64_MAX ? dropped == candidate : queue.front().keyframe;
                    if (chosen) {
                        lastTime = queue.front().time;
                        lastKeyframe = true;
                        // The chosen object stays at the front of the queue, so readPacket returns
                        // it first and then goes on with packet n + 1.
                        next = n + 1;
                        if (landedAt) *landedAt = lastTime;
                        return true;
                    }
                    queue.pop_front();
                    ++dropped;
                }
            }
            clearAssembly();
            return false;
        }
    }
}

} // namespace

// The lowest byte comes first, so 0x31435657 gives "WVC1"; unprintable bytes stay as question
// marks.
std::string FourCcText(uint32_t fourcc) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = static_cast<uint8_t>(fourcc >> (8 * i));
        if (c >= 0x20 && c <= 0x7E) text[i] = static_cast<char>(c);
    }
    return text;
}

bool AsfSource::open(const std::string& path, VideoTrackInfo& info, VideoOpenStatus& status) {
    // Set in advance so that each early return reports a failure unless it names a more exact
    // reason.
    status = VideoOpenStatus::OpenFailed;
    if (!file.open(path)) return false;
    if (!readHeaderObjects()) {
        if (haveFileProperties && packetSize != 0 && firstPacket != 0 && videoStream < 0)
            status = VideoOpenStatus::NoVideo;
        return false;
    }
    if (videoStream < 0) {
        status = VideoOpenStatus::NoVideo;
        return false;
    }
    const std::string name = FourCcText(fourcc);
    CodecKind kind;
    if (name == "WVC1")
        kind = CodecKind::Vc1;
    else if (name == "WMV1")
        kind = CodecKind::Wmv1;
    else if (name == "WMV2")
        kind = CodecKind::Wmv2;
    else if (name == "WMV3")
        kind = CodecKind::Wmv3;
    else {
        info.codecName = name;
        status = VideoOpenStatus::UnknownCodec;
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(file.size);
    uint64_t available = firstPacket < size ? size - firstPacket : 0;
    // The smaller of the file's remainder and the Data Object counts, and a cut last packet is
    // dropped: 95000 bytes in packets of 3200 give 29.
    if (dataEnd > firstPacket && dataEnd - firstPacket < available) available = dataEnd - firstPacket;
    packetCount = available / packetSize;
    if (packetCount == 0) return false;
    next = 0;
    info.codecKind = kind;
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.frameDuration = 0;
    info.codecPrivate = codecPrivate;
    info.codecName = name;
    info.hasPresentationTimes = true;
    status = VideoOpenStatus::Opening;
    return true;
}

// Returns null on failure, with the reason in status; for an unknown codec, info.codecName still
// holds its name.
std::unique_ptr<VideoPacketSource> OpenAsfVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status) {
    auto source = std::make_unique<AsfSource>();
    if (!source->open(path, info, status)) return nullptr;
    return source;
}

} // namespace video
