/*
 * Finds out from an ASF file's header alone which kinds of streams it holds and how long it plays.
 * ReadAsfStreamSummary checks the first 30 bytes, loads the header object they announce and hands
 * it to ParseAsfHeader, which walks the child objects; the duration query builds on that result.
 * The parser works only on the buffer it is given and keeps nothing between calls, so it also
 * serves a header that is already in memory.
 */
#include "media/containers/asf_header.h"

#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace audio {

namespace {

// Header objects hold metadata and sometimes cover art; one larger than this is not a header this reads.
constexpr uint64_t kMaxHeaderBytes = 16u << 20;
constexpr size_t kObjectHead = 24;       // GUID and 64-bit size
constexpr size_t kHeaderObjectHead = 30; // plus the child count and two reserved bytes

uint32_t AsfLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t AsfLe64(const uint8_t* p) {
    return uint64_t{AsfLe32(p)} | (uint64_t{AsfLe32(p + 4)} << 32);
}

} // namespace

bool IsAsfGuid(const uint8_t* at, const AsfGuid& guid) {
    return std::memcmp(at, guid.bytes, sizeof guid.bytes) == 0;
}

bool ParseAsfHeader(const uint8_t* header, size_t size, AsfStreamSummary& summary) {
    summary = AsfStreamSummary{};
    if (size < kHeaderObjectHead || !IsAsfGuid(header, kAsfHeaderObject)) return false;
    const uint64_t declared = AsfLe64(header + 16);
    if (declared < kHeaderObjectHead) return false;
    const size_t end = static_cast<size_t>(std::min<uint64_t>(declared, size));
    bool fileProperties = false;
    // Both sizes were checked to be at least 30, so the unsigned end - at cannot wrap, and no step
    // moves at beyond end.
    for (size_t at = kHeaderObjectHead; end - at >= kObjectHead;) {
        const uint8_t* object = header + at;
        const uint64_t objectSize = AsfLe64(object + 16);
        // A size below 24 would not even cover the object's own head, and a zero would keep the
        // loop in place forever.
        if (objectSize < kObjectHead || objectSize > end - at) break;
        const uint8_t* body = object + kObjectHead;
        const size_t bodySize = static_cast<size_t>(objectSize) - kObjectHead;
        // The last field read is eight bytes long at body offset 56, which makes 64 bytes the
        // least that will do.
        if (IsAsfGuid(object, kAsfFileProperties) && bodySize >= 64) {
            // Play duration in 100-ns units, counting the preroll (in ms) the times in the file begin with.
            const double seconds =
                static_cast<double>(AsfLe64(body + 40)) / 1e7 - static_cast<double>(AsfLe64(body + 56)) / 1e3;
            summary.seconds = seconds > 0 ? seconds : 0.0;
            fileProperties = true;
        } else if (IsAsfGuid(object, kAsfStreamProperties) && bodySize >= 16) {
            if (IsAsfGuid(body, kAsfVideoMedia)) summary.video = true;
            if (IsAsfGuid(body, kAsfAudioMedia)) summary.audio = true;
        }
        at += static_cast<size_t>(objectSize);
    }
    return fileProperties;
}

bool IsAsfFile(const std::string& path) {
    return MatchesFormat(path, {".wmv", ".asf"});
}

bool ReadAsfStreamSummary(const std::string& path, AsfStreamSummary& summary) {
    summary = AsfStreamSummary{};
    auto stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    uint8_t head[kHeaderObjectHead];
    if (stream->read(head, sizeof head) != sizeof head || !IsAsfGuid(head, kAsfHeaderObject)) return false;
    const uint64_t declared = AsfLe64(head + 16);
    // Checked before the allocation, because this size comes straight from the file.
    if (declared < kHeaderObjectHead || declared > kMaxHeaderBytes) return false;
    std::vector<uint8_t> header(static_cast<size_t>(declared));
    std::memcpy(header.data(), head, sizeof head);
    const size_t rest = header.size() - sizeof head;
    const size_t got = stream->read(header.data() + sizeof head, rest);
    // A short read is no failure: the children that did arrive are still parsed.
    header.resize(sizeof head + std::min(got, rest));
    return ParseAsfHeader(header.data(), header.size(), summary);
}

double AsfVideoDurationSeconds(const std::string& path) {
    AsfStreamSummary summary;
    if (!ReadAsfStreamSummary(path, summary) || !summary.video) return 0.0;
    return summary.seconds;
}

} // namespace audio
