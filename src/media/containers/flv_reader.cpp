/*
 * Reads Flash Video: it walks the file's tags, decodes the audio to interleaved float frames and
 * hands out video packets still encoded. openAudio and openVideo both start with openStream, which
 * resets the reader, and scanTags, which fills the indexes; audio then goes through openCodec.
 * While playing, readFrames draws packets from decodeNextPacket, which moves parsePosition through
 * the file, and seekFrames places parsePosition anew. The audio index may cover only the start of
 * the file and grows from indexScanPosition as playing or seeking needs it. File reads share one
 * cache in readAt; only readFrames and seekFrames take the lock.
 */
#include "media/containers/flv_reader.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "media/containers/aac_config.h"
#include "media/containers/reader_frame.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace audio {
namespace {

// Window of the small-read cache in readAt; tag headers and trailers are mostly served from it
// without touching the stream.
constexpr size_t kCacheSize = 262144;
// Bounds the memory of each index when a file holds a huge number of tags.
constexpr size_t kMaxIndex = 4194304;

uint32_t Be24(const uint8_t* p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
uint32_t FlvBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | Be24(p + 1);
}
// The low 24 bits come first and the top 8 bits follow in byte 7: bytes 00 00 10 01 (hex) give
// 0x01000010, or 16777232 ms.
uint32_t TagTimestamp(const uint8_t* h) {
    return Be24(h + 4) | (uint32_t(h[7]) << 24);
}

constexpr const core::DataSourceVtable& kFlvTable = PlainReaderCallbacks<FlvReader, &FlvReader::length, true>::kTable;

// Indexed by the AAC frequency index, 0 to 12; index 4 is 44100 Hz.
const int32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

} // namespace

// An f4v file often holds MP4 boxes instead of FLV tags, so that extension counts only when the
// content does not look like MP4.
bool IsFlvFile(const std::string& path) {
    const std::string ext = LowerExtension(path);
    return ext == "flv" || (ext == "f4v" && SniffLastPath(path) != ".mp4");
}

// Lists one track at most. It opens the codec for real, which decodes a first packet, so the
// channels and rate are those of the decoder and a listed track is known to open. A failure gives
// an empty list.
std::vector<AudioTrackInfo> ListFlvAudioTracks(const std::string& path) {
    std::vector<AudioTrackInfo> out;
    auto r = std::make_unique<FlvReader>();
    if (!r->openStream(path) || !r->scanTags(false, true) || r->audioIndex.empty() || !r->openCodec()) return out;
    AudioTrackInfo info;
    info.id = 0;
    info.codec = r->systemDecoderOpen ? "AAC" : r->mpegInUse ? "MP3" : "";
    info.channels = static_cast<int>(r->channels);
    info.sampleRate = static_cast<int>(r->sampleRate);
    info.decodable = true;
    out.push_back(info);
    return out;
}

FlvReader::FlvReader() {}

FlvReader::~FlvReader() {
    close();
}

// Returns the reader to its unopened state so that it can be used again. The data source is taken
// down first, while the stream and the decoders behind it still exist; a reader opened for video
// has not set one up. This does not take the lock, so no read may be running.
void FlvReader::close() {
    if (base.vtable) core::DataSourceUninit(&base);
    mpegDecoder.reset();
    mpegInUse = false;
    systemDecoder.close();
    systemDecoderOpen = false;
    stream.reset();
    audioIndex.clear();
    videoIndex.clear();
    decoded.clear();
    aacConfig.clear();
    avcConfig.clear();
    fileSize = 0;
    cachePos = -1;
    cacheLen = 0;
    audioFormat = videoCodec = 0;
    channels = sampleRate = 0;
    length = cursor = 0;
    metadataDuration = 0.0;
    audioStart = parsePosition = indexScanPosition = 0;
    lastIndexedTimestamp = 0;
    indexComplete = false;
    readIndex = skip = 0;
    endOfData = cutFound = cutNoted = false;
    videoPosition = 0;
    packetFrames = 0;
}

// Leaves the reader open but not indexed; scanTags must follow. An empty file passes here and is
// refused there.
bool FlvReader::openStream(const std::string& openPath) {
    close();
    path = openPath;
    stream = io::OpenByteStream(openPath, nullptr);
    if (!stream) return false;
    fileSize = stream->size();
    if (fileSize < 0) return false;
    cache.assign(kCacheSize, 0);
    return true;
}

// Reads exactly n bytes or reports failure. Small reads go through the cache, and backwards tells
// it that the caller is walking towards the start of the file.
bool FlvReader::readAt(int64_t position, void* to, size_t n, bool backwards) {
    // Comparing n with the bytes that remain avoids adding it to position, which could overflow.
    if (!stream || position < 0 || position > fileSize || static_cast<int64_t>(n) > fileSize - position) return false;
    if (n <= 4096) {
        if (cachePos < 0 || position < cachePos || position + static_cast<int64_t>(n) > cachePos + cacheLen) {
            int64_t start = position;
            // The window then ends where the wanted bytes end, so the next reads before them hit
            // the cache. Four bytes at 1000000 load from 737860 on.
            if (backwards)
                start = std::max<int64_t>(0, position + static_cast<int64_t>(n) - static_cast<int64_t>(kCacheSize));
            if (!stream->seek(start)) return false;
            const size_t got = stream->read(cache.data(), kCacheSize);
            cachePos = start;
            cacheLen = static_cast<int64_t>(got);
            // A short read is fine near the end of the file as long as it covers the request;
            // otherwise the window is dropped so that no later read uses it.
            if (position + static_cast<int64_t>(n) > cachePos + cacheLen) {
                cachePos = -1;
                return false;
            }
        }
        std::memcpy(to, cache.data() + (position - cachePos), n);
        return true;
    }
    // Larger payloads go straight into the caller's buffer and leave the cache empty, so the next
    // small read loads a new window.
    cachePos = -1;
    cacheLen = 0;
    return stream->seek(position) && stream->read(to, n) == n;
}

// Timestamps are whole milliseconds and miss the packet borders slightly, so the result is rounded
// to the nearest whole packet. With 1024 frames at 44100 Hz, the second packet is stamped 23 ms,
// which is 1014.3 frames and becomes 1024. Before packetFrames is known the plain conversion is
// used.
uint64_t FlvReader::frameOfTimestamp(uint32_t ms) const {
    const double frames = static_cast<double>(ms) * sampleRate / 1000.0;
    if (packetFrames == 0) return static_cast<uint64_t>(ms) * sampleRate / 1000;
    return static_cast<uint64_t>(frames / packetFrames + 0.5) * packetFrames;
}

// Fails when fewer than 11 bytes remain, which the tag walks take as the end of the file.
bool FlvReader::tagHeader(int64_t position, uint8_t header[11]) {
    return position >= 0 && fileSize - position >= 11 && readAt(position, header, 11);
}

// Checks that the tag's size leads to something believable, so that a walk does not follow a
// damaged size into the middle of other data. Callers go to resyncTag when this fails.
bool FlvReader::tagChains(int64_t position) {
    // A tag header: a known type and the stream id 0; its size within the file.
    auto header = [this](int64_t at, uint32_t* size) {
        uint8_t h[11];
        if (!tagHeader(at, h)) return false;
        // Only the low five bits hold the type: 8 is audio, 9 video and 18 script data.
        const int type = h[0] & 0x1F;
        if ((type != 8 && type != 9 && type != 18) || h[8] != 0 || h[9] != 0 || h[10] != 0) return false;
        *size = Be24(h + 1);
        return static_cast<int64_t>(*size) <= fileSize - at - 11;
    };
    uint32_t size = 0;
    if (!header(position, &size)) return false;
    const int64_t end = position + 11 + static_cast<int64_t>(size);
    if (fileSize - end < 4) return true; // the last tag, with or without its trailer
    uint8_t b[4];
    if (!readAt(end, b, 4)) return false;
    // The trailer counts the header and the payload but not itself: a payload of 100 bytes is
    // followed by 111.
    if (FlvBe32(b) == size + 11) return true;
    // Some writers put other numbers there; then the next tag must start where this one's size says.
    uint32_t next = 0;
    // When fewer than 11 bytes follow the trailer, no further tag can contradict this one, so it
    // is accepted.
    return fileSize - end - 4 < 11 || header(end + 4, &next);
}

// Tries every byte from the given position and returns the first tag that chains, or -1 when a
// read fails or 16 MiB bring none. Callers pass the damaged tag's position plus one, or the search
// could stop at the same place again.
int64_t FlvReader::resyncTag(int64_t from) {
    constexpr int64_t kMaxSearch = 16 << 20;
    for (int64_t at = from; at < fileSize - 11 && at - from < kMaxSearch; ++at) {
        uint8_t h[11];
        if (!tagHeader(at, h)) return -1;
        const int type = h[0] & 0x1F;
        // This cheap test comes first because it turns down nearly every position without the
        // extra reads of tagChains.
        if ((type != 8 && type != 9 && type != 18) || h[8] != 0 || h[9] != 0 || h[10] != 0) continue;
        if (tagChains(at)) return at;
    }
    return -1;
}

// Rebuilds the indexes from the first tag. withVideo also records the video tags; stopAtFirstAudio
// ends the walk as soon as a codec can be opened, which keeps opening a long file quick. After an
// early stop, indexScanPosition marks where the audio index goes on later.
bool FlvReader::scanTags(bool withVideo, bool stopAtFirstAudio) {
    audioIndex.clear();
    videoIndex.clear();
    aacConfig.clear();
    avcConfig.clear();
    metadataDuration = 0.0;
    videoCodec = audioFormat = 0;
    cachePos = -1;
    uint8_t head[9];
    if (fileSize <= 8 || !readAt(0, head, 9) || std::memcmp(head, "FLV", 3) != 0) return false;
    // The header gives its own length at byte 5, and a four-byte trailer field precedes the first
    // tag: a length of 9 puts that tag at 13.
    const int64_t first = static_cast<int64_t>(FlvBe32(head + 5)) + 4;
    // All three start at the first tag: audioStart stays as the lower limit for backward walks,
    // parsePosition is the next tag to decode and indexScanPosition the next one to index.
    audioStart = parsePosition = indexScanPosition = first;
    lastIndexedTimestamp = 0;
    indexComplete = false;
    int64_t pos = first;
    bool stoppedEarly = false;
    bool reachedEnd = false;
    for (;;) {
        uint8_t h[11];
        // Stopping at the limit is not the end of the file, so indexComplete stays false.
        if (audioIndex.size() >= kMaxIndex || videoIndex.size() >= kMaxIndex) break;
        if (!tagHeader(pos, h)) {
            reachedEnd = true;
            break;
        }
        if (!tagChains(pos)) {
            // Damage: the walk goes on from the next tag whose size holds, as playing does.
            const int64_t next = resyncTag(pos + 1);
            if (next < 0) {
                reachedEnd = true;
                break;
            }
            pos = next;
            continue;
        }
        const int type = h[0] & 0x1F;
        const uint32_t size = Be24(h + 1);
        const int64_t data = pos + 11;
        if (static_cast<int64_t>(size) > fileSize - data) {
            reachedEnd = true;
            break;
        }
        if (type == 9 && withVideo && size > 0) {
            uint8_t v[5] = {};
            const size_t n = std::min<uint32_t>(size, 5);
            if (readAt(data, v, n)) {
                // The low four bits name the codec and the high four the kind of frame, 1 being a
                // keyframe. The first video tag decides the codec for the file.
                if (videoCodec == 0) videoCodec = v[0] & 0x0F;
                const bool avc = (v[0] & 0x0F) == 7;
                // Packet type 0 of AVC carries the decoder configuration. The first one is kept in
                // avcConfig and none goes into the index, since it holds no picture; the same goes
                // for type 2, which ends a sequence.
                if (avc && n >= 2 && v[1] == 0) {
                    if (size > 5 && avcConfig.empty()) {
                        avcConfig.resize(size - 5);
                        if (!readAt(data + 5, avcConfig.data(), avcConfig.size())) avcConfig.clear();
                    }
                } else if (!(avc && n >= 2 && v[1] == 2)) {
                    FlvVideoTag tag;
                    tag.dataPosition = data;
                    tag.dataSize = size;
                    tag.decodeTimeMs = TagTimestamp(h);
                    tag.keyframe = (v[0] >> 4) == 1;
                    if (avc && size >= 5) {
                        int32_t ct = static_cast<int32_t>(Be24(v + 2));
                        // The offset is a signed 24-bit number: 0xFFFFD8 becomes -40 ms.
                        if (ct & 0x800000) ct -= 0x1000000;
                        tag.compositionOffsetMs = ct;
                    }
                    videoIndex.push_back(tag);
                }
            }
        } else if (type == 18 && metadataDuration == 0.0 && size >= 3 && size <= 65536) {
            std::vector<uint8_t> script(size);
            if (readAt(data, script.data(), size)) {
                // The name as script data stores it, with its two-byte length in front. Searching
                // for these bytes finds the duration without parsing the objects around it.
                static const uint8_t key[] = {0x00, 0x08, 'd', 'u', 'r', 'a', 't', 'i', 'o', 'n'};
                auto it = std::search(script.begin(), script.end(), std::begin(key), std::end(key));
                while (it != script.end()) {
                    const size_t at = static_cast<size_t>(it - script.begin()) + sizeof(key);
                    // A zero byte marks a number, followed by eight bytes of a big-endian double.
                    // With another kind of value the search goes on to the next match.
                    if (at + 9 <= script.size() && script[at] == 0x00) {
                        uint64_t bits = 0;
                        for (int i = 0; i < 8; ++i)
                            bits = (bits << 8) | script[at + 1 + i];
                        double d;
                        std::memcpy(&d, &bits, 8);
                        // Accepts up to 30 days; zero, negative and NaN values fail the test and
                        // leave the duration unknown.
                        if (d > 0 && d <= 2592000.0) metadataDuration = d;
                        break;
                    }
                    it = std::search(it + 1, script.end(), std::begin(key), std::end(key));
                }
            }
        } else if (type == 8 && size > 0 && data < fileSize) {
            uint8_t a[2] = {};
            if (readAt(data, a, std::min<uint32_t>(size, 2))) {
                if (audioFormat == 0) audioFormat = a[0] >> 4;
                // Packet type 0 of AAC carries the decoder configuration after two bytes of tag
                // data. Such a tag still enters audioIndex below; decodeNextPacket passes over it.
                if ((a[0] >> 4) == 10 && size > 2 && a[1] == 0 && aacConfig.empty()) {
                    aacConfig.resize(size - 2);
                    if (!readAt(data + 2, aacConfig.data(), aacConfig.size())) aacConfig.clear();
                }
                audioIndex.push_back(FlvAudioTag{data, size, TagTimestamp(h)});
                lastIndexedTimestamp = TagTimestamp(h);
            }
        }
        // The next tag begins after the payload and the four-byte trailer.
        pos = data + size + 4;
        indexScanPosition = pos;
        // AAC cannot be opened without its configuration, so the walk goes on until that has been
        // read; other formats need only one audio tag.
        if (stopAtFirstAudio && !audioIndex.empty() && (audioFormat != 10 || !aacConfig.empty())) {
            stoppedEarly = true;
            break;
        }
    }
    // Only a walk that ran out of tags has seen all the audio. Otherwise extendAudioIndex and
    // decodeNextPacket still have entries to add.
    if (!stoppedEarly && reachedEnd) indexComplete = true;
    return !audioIndex.empty() || (withVideo && (!videoIndex.empty() || !avcConfig.empty()));
}

// Carries the audio index on from indexScanPosition until a tag later than targetMs has been
// passed or the file ends. A target of 0xFFFFFFFF indexes the rest of the file, as no timestamp is
// greater.
void FlvReader::extendAudioIndex(uint32_t targetMs) {
    while (!indexComplete && audioIndex.size() < kMaxIndex) {
        uint8_t h[11];
        if (!tagHeader(indexScanPosition, h)) {
            indexComplete = true;
            return;
        }
        if (!tagChains(indexScanPosition)) {
            // Damage: the index goes on from the next tag whose size holds, as playing does.
            const int64_t next = resyncTag(indexScanPosition + 1);
            if (next < 0) {
                indexComplete = true;
                return;
            }
            indexScanPosition = next;
            continue;
        }
        const uint32_t size = Be24(h + 1);
        const int64_t data = indexScanPosition + 11;
        if (static_cast<int64_t>(size) > fileSize - data) {
            indexComplete = true;
            return;
        }
        const uint32_t ts = TagTimestamp(h);
        if ((h[0] & 0x1F) == 8 && size > 0) {
            audioIndex.push_back(FlvAudioTag{data, size, ts});
            lastIndexedTimestamp = ts;
        }
        indexScanPosition = data + size + 4;
        // A tag of any type ends the walk, and an audio tag has been indexed before this test, so
        // the index reaches past the target when audio follows it.
        if (ts > targetMs) return;
    }
}

namespace {

// Whether a file's refusal is said for the first time: the program opens a file several times (its length, its
// waveform, its playing), and the log says why once.
bool FirstRefusalOf(const std::string& path) {
    // Shared by all readers in the process, which may run on different threads, so it needs its
    // own lock rather than a reader's.
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps the set from growing without limit; a path may be reported again afterwards.
    if (said.size() > 4096) said.clear();
    return said.insert(path).second;
}

} // namespace

// Opens the decoder for the format that scanTags found and decodes the first packet, which shows
// the real channels, rate and packet length. That packet stays in decoded with readIndex at 0, so
// playing starts with it. Formats 2 and 14 go to the MPEG decoder and 10 to the system's AAC
// decoder; others are refused.
bool FlvReader::openCodec() {
    decoded.clear();
    readIndex = 0;
    parsePosition = audioStart;
    skip = 0;
    endOfData = false;
    if (audioFormat == 2 || audioFormat == 14) {
        mpegDecoder = std::make_unique<MpegAudioFrames>();
        if (!mpegDecoder->isReady()) return false;
        mpegInUse = true;
        // decodeNextPacket sets channels from the first frame it decodes and returns false at the
        // end of the data, so this cannot go on forever.
        while (channels == 0)
            if (!decodeNextPacket()) return false;
        // A stereo packet of 2304 samples makes 1152 frames. frameOfTimestamp rounds to this
        // length.
        if (channels) packetFrames = static_cast<uint32_t>(decoded.size() / channels);
        return channels != 0 && sampleRate != 0;
    }
    if (audioFormat != 10) return false;
    int32_t rate = 0, chans = 0;
    if (!ReadAacRateAndChannels(aacConfig, &rate, &chans)) {
        AacChannelLayout layout;
        const bool parsed = ParseAudioSpecificConfig(aacConfig, &layout);
        // A configuration of 1 or more lets the channel layout be written as a plain number, so a
        // short header is built in place of the one that could not be read directly.
        if (parsed && layout.valid && !layout.elements.empty() && layout.configuration >= 1) {
            // Anything outside this range has no entry in kAacRates.
            if (layout.frequencyIndex < 0 || layout.frequencyIndex > 12) return false;
            uint64_t acc = 0;
            int32_t count = 0;
            std::vector<uint8_t> rebuilt;
            BitWriter w{acc, count, rebuilt};
            // The fields add up to 16 bits. Object type 2, frequency index 4, configuration 2 and
            // a zero length flag give the bytes 12 10 (hex).
            w.putBits(static_cast<uint32_t>(layout.objectType) & 31, 5);
            w.putBits(static_cast<uint32_t>(layout.frequencyIndex), 4);
            w.putBits(static_cast<uint32_t>(layout.configuration), 4);
            w.putBits(static_cast<uint32_t>(layout.frameLengthFlag), 1);
            w.putBits(0, 1);
            w.putBits(0, 1);
            // Bits left over move to the top of a last byte, padded with zeros below.
            if (count > 0) rebuilt.push_back(static_cast<uint8_t>(acc << (8 - count)));
            rate = kAacRates[layout.frequencyIndex];
            chans = layout.channelCount;
            platform::Log("flv: AAC ma rozlozeni v PCE, ale odpovida konfiguraci %d (%u kanalu) - prestavuji hlavicku",
                          layout.configuration, static_cast<unsigned>(chans));
            // The rebuilt header must replace the stored one, because seekFrames opens the decoder
            // again from aacConfig.
            aacConfig = rebuilt;
        } else if (!layout.elements.empty() || (parsed && layout.valid)) {
            if (FirstRefusalOf(path))
                platform::Log(
                    "flv: AAC ma rozlozeni kanalu v PCE, ktere neodpovida zadne tabulkove konfiguraci (%u kanalu, "
                    "%zu prvku) - stopu neotviram",
                    static_cast<unsigned>(layout.channelCount), layout.elements.size());
            return false;
        } else {
            return false;
        }
    }
    if (!systemDecoder.open(kMfAacRaw, chans, rate, aacConfig)) return false;
    systemDecoderOpen = true;
    channels = static_cast<uint32_t>(systemDecoder.channels());
    sampleRate = static_cast<uint32_t>(systemDecoder.sampleRate());
    // The decoder may settle on other channels or another rate once it has seen a packet, so both
    // are read again. If no packet decodes, the values from opening stand.
    if (decodeNextPacket() && systemDecoder.channels() > 0 && systemDecoder.sampleRate() > 0) {
        channels = static_cast<uint32_t>(systemDecoder.channels());
        sampleRate = static_cast<uint32_t>(systemDecoder.sampleRate());
    }
    if (channels) packetFrames = static_cast<uint32_t>(decoded.size() / channels);
    readIndex = 0;
    return channels != 0 && sampleRate != 0;
}

// Walks back from the end of the file by the trailers, so the length of a long film is found
// without reading all of it. It takes the latest time among the last audio tags, as the final one
// need not be the latest. Without any audio tag found it returns false and openAudio indexes the
// file instead.
bool FlvReader::lastAudioTimestamp(uint32_t* timestampMs) {
    int64_t pos = fileSize;
    int audioTags = 0;
    uint32_t best = 0;
    for (int tags = 0; tags < 300000; ++tags) {
        uint8_t b[4];
        if (pos - 4 < audioStart || !readAt(pos - 4, b, 4, true)) break;
        const uint32_t previous = FlvBe32(b);
        // A trailer counts at least the 11 header bytes; the upper limit allows a payload of 32
        // MiB.
        if (previous < 11 || previous > 0x200000B) break;
        // A trailer of 111 puts the tag's header 115 bytes before pos.
        const int64_t header = pos - 4 - static_cast<int64_t>(previous);
        uint8_t h[11];
        if (header < audioStart || !readAt(header, h, 11, true)) break;
        const int type = h[0] & 0x1F;
        // Header and trailer must agree on the size; otherwise the four bytes were not a trailer
        // and the walk has lost its way.
        if (Be24(h + 1) + 11 != previous || (type != 8 && type != 9 && type != 18)) break;
        if (type == 8 && Be24(h + 1) > 0) {
            best = std::max(best, TagTimestamp(h));
            ++audioTags;
        }
        pos = header;
        // Sixteen audio tags are enough; once there is at least one, the walk also ends after 2
        // MiB, so sparse audio among large video tags does not cost much reading.
        if (audioTags >= 16 || (audioTags > 0 && fileSize - pos > 2097152)) break;
    }
    if (audioTags == 0) return false;
    *timestampMs = best;
    return true;
}

// Opens the file for playing sound. The codec comes before the length, because the length is
// counted in frames and needs the sample rate. Any failure closes the reader again.
bool FlvReader::openAudio(const std::string& openPath) {
    if (!openStream(openPath) || !scanTags(false, true) || audioIndex.empty() || !openCodec()) {
        close();
        return false;
    }
    if (sampleRate > 0) {
        uint32_t last = 0;
        if (!lastAudioTimestamp(&last)) {
            extendAudioIndex(0xFFFFFFFFu);
            for (const auto& t : audioIndex)
                last = std::max(last, t.timestampMs);
        }
        // A last timestamp of 10000 ms at 44100 Hz gives 441000 frames. When the timestamps give
        // 0, the script data's duration is used.
        length = static_cast<uint64_t>(last) * sampleRate / 1000;
        if (length == 0 && metadataDuration > 0) length = static_cast<uint64_t>(sampleRate * metadataDuration);
    }
    if (core::DataSourceInit(&base, &kFlvTable) != core::Result::Success) {
        close();
        return false;
    }
    cursor = 0;
    return true;
}

// Replaces decoded with the samples of the next audio tag that yields any, starting at
// parsePosition; tags of other types and tags that do not decode are passed over. Returns false at
// the end of the data. readFrames calls it with the lock held, openCodec before playing starts.
bool FlvReader::decodeNextPacket() {
    std::vector<uint8_t> data;
    float out[core::MaxSamplesPerMpegAudioFrame * 2];
    for (;;) {
        uint8_t h[11];
        if (!tagHeader(parsePosition, h)) break;
        if (!tagChains(parsePosition)) {
            // Damage: this tag's size does not land on the next tag (junk in or after it). The tag is not decoded;
            // playing goes on from the next tag whose size holds, and the decoder fades in after the gap.
            const int64_t next = resyncTag(parsePosition + 1);
            if (next < 0) break;
            platform::Log("flv: poskozeny tag na %lld, pokracuje se od %lld", static_cast<long long>(parsePosition),
                          static_cast<long long>(next));
            // When the index stood at the same tag it must move along, or it would no longer grow
            // with playing.
            if (indexScanPosition == parsePosition) indexScanPosition = next;
            parsePosition = next;
            if (mpegInUse && mpegDecoder) mpegDecoder->noteGap();
            if (systemDecoderOpen) systemDecoder.flushAfterLoss();
            continue;
        }
        const uint32_t size = Be24(h + 1);
        const int64_t dataPos = parsePosition + 11;
        if (static_cast<int64_t>(size) > fileSize - dataPos) break;
        const bool audio = (h[0] & 0x1F) == 8 && size > 0;
        // Playing extends the index only when it stands exactly at the index's end. After a seek
        // back, parsePosition lies before that point, so tags already indexed are not added twice.
        if (!indexComplete && parsePosition == indexScanPosition && audioIndex.size() < kMaxIndex) {
            if (audio) {
                audioIndex.push_back(FlvAudioTag{dataPos, size, TagTimestamp(h)});
                lastIndexedTimestamp = TagTimestamp(h);
            }
            indexScanPosition = dataPos + size + 4;
        }
        // Moves on before decoding, so a tag that fails is not tried again.
        parsePosition = dataPos + size + 4;
        if (!audio) continue;
        data.resize(size);
        if (!readAt(dataPos, data.data(), size)) continue;
        const int format = data[0] >> 4;
        if ((format == 2 || format == 14) && mpegDecoder) {
            decoded.clear();
            readIndex = 0;
            // Byte 0 holds the format; the MPEG frames follow, and one tag may hold several.
            size_t p = 1;
            bool any = false;
            // Fewer than four bytes cannot hold an MPEG frame header.
            while (size - p > 3) {
                core::MpegAudioFrameInfo info;
                const int32_t n = mpegDecoder->decodeFrame(data.data() + p, size - p, out, &info);
                if (info.frameBytes <= 0) break;
                // The limit keeps p within the tag, so the unsigned size - p cannot wrap around.
                p += std::min<size_t>(static_cast<size_t>(info.frameBytes), size - p);
                if (n > 0 && info.channels > 0) {
                    // The first decoded frame fixes the channels and rate of the whole source.
                    if (channels == 0) {
                        channels = static_cast<uint32_t>(info.channels);
                        sampleRate = static_cast<uint32_t>(info.sampleRate);
                    }
                    // A frame with another number of channels would upset the interleaving of
                    // decoded, so it is dropped.
                    if (static_cast<uint32_t>(info.channels) != channels) continue;
                    decoded.insert(decoded.end(), out, out + static_cast<size_t>(n) * channels);
                    any = true;
                }
            }
            if (any) return true;
        } else if (format == 10 && systemDecoderOpen && size > 1 && data[1] != 0) {
            decoded.clear();
            readIndex = 0;
            // The samples start after the format byte and the packet type; type 0 is configuration
            // and does not get here.
            if (systemDecoder.decode(data.data() + 2, size - 2, decoded) && !decoded.empty()) {
                // A changed layout mid-stream cannot be played in this source.
                if (channels != 0 && static_cast<uint32_t>(systemDecoder.channels()) != channels &&
                    decoded.size() % channels != 0)
                    decoded.clear();
                else
                    return true;
            }
        }
    }
    // Playing that ran to the end with the index in step has indexed every audio tag it could
    // reach.
    if (indexScanPosition == parsePosition) indexComplete = true;
    endOfData = true;
    // The last tag's trailer ends the file (or its last tag, where a writer left the trailer out): bytes before that
    // are a tag cut through.
    if (parsePosition < fileSize) cutFound = true;
    return false;
}

// Hands out interleaved frames from decoded and fetches the next packet through the lambda when
// more are needed. framesRead is set to 0 before any check, so a refused call also reports a
// count.
core::Result FlvReader::readFrames(float* out, uint64_t wanted, uint64_t* framesRead) {
    std::lock_guard<std::mutex> guard(lock);
    if (framesRead) *framesRead = 0;
    if (!stream || channels == 0) return core::Result::InvalidOperation;
    const size_t ch = channels;
    const core::Result result = FillFromDecoded(decoded, readIndex, skip, cursor, ch, out, wanted, framesRead,
                                                [this] { return decodeNextPacket(); });
    // Said once per opening, and not when the stream itself failed, since the missing bytes are
    // then no sign of a shortened file.
    if (cutFound && !cutNoted && !stream->source->failed()) {
        cutNoted = true;
        core::NoteCutShort("flv", cursor, length, sampleRate);
    }
    return result;
}

// Finds a tag a little before frame f, restarts the decoder there and sets skip so that output
// begins at f itself. The tag is found by walking back from the end when the target lies far
// beyond the index, and otherwise through the audio index, which is extended as far as needed.
core::Result FlvReader::seekFrames(uint64_t f) {
    std::lock_guard<std::mutex> guard(lock);
    if (!stream || sampleRate == 0) return core::Result::InvalidOperation;
    const double t = static_cast<double>(f) / sampleRate * 1000.0;
    // Tag times are 32-bit milliseconds, so a later target is held at the largest value before the
    // conversion.
    const uint32_t target = t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
    bool placed = false;
    uint64_t reached = 0;
    // Packets decoded and dropped before the target: one rebuilds the
    // transform overlap; MPEG audio needs enough to refill its bit reservoir
    // (up to 511 bytes, several small frames of a variable-rate stream).
    const uint32_t lead = mpegInUse ? 8 : 1;
    const bool indexCovers = indexComplete || (!audioIndex.empty() && audioIndex.back().timestampMs >= target);
    if (!indexCovers && length > 0) {
        const double lengthMs = static_cast<double>(length) * 1000.0 / sampleRate;
        if (t < lengthMs) {
            // Guesses the byte position by proportion. In a file of 100 MB indexed up to 1 MB, a
            // target at 90 percent lies near 90 MB: 89 MB from the index but 10 MB from the end,
            // so walking backwards is shorter.
            const double estimate = audioStart + (fileSize - audioStart) * (t / lengthMs);
            if (estimate - indexScanPosition > fileSize - estimate) {
                // Far ahead of the index: look backwards from the end.
                int64_t pos = fileSize;
                uint32_t found = 0;
                // Gives up after half the file; the index then does the work below.
                for (int tags = 0; tags < 300000 && fileSize - pos <= fileSize / 2; ++tags) {
                    uint8_t b[4];
                    if (pos - 4 < audioStart || !readAt(pos - 4, b, 4, true)) break;
                    const uint32_t previous = FlvBe32(b);
                    if (previous < 11 || previous > 0x200000B) break;
                    const int64_t header = pos - 4 - static_cast<int64_t>(previous);
                    uint8_t h[11];
                    if (header < audioStart || !readAt(header, h, 11, true)) break;
                    const int type = h[0] & 0x1F;
                    if (Be24(h + 1) + 11 != previous || (type != 8 && type != 9 && type != 18)) break;
                    if (type == 8 && Be24(h + 1) > 0 && TagTimestamp(h) <= target) {
                        // The audio tags before the one holding the target
                        // warm the decoder up (transform overlap, reservoir).
                        parsePosition = header;
                        // Each earlier tag overwrites the place, so a walk that breaks off still
                        // leaves a usable one with less warm-up. reached is the frame at which
                        // decoding will start.
                        reached = frameOfTimestamp(TagTimestamp(h));
                        placed = true;
                        if (++found > lead) break;
                    }
                    pos = header;
                }
            }
        }
    }
    if (!placed) {
        // Afterwards the index runs past the target or holds all the audio there is.
        extendAudioIndex(target);
        if (audioIndex.empty()) {
            parsePosition = audioStart;
            reached = 0;
        } else {
            size_t i = 0;
            // Stops at the last entry before the first one that is later than the target.
            while (i + 1 < audioIndex.size() && audioIndex[i + 1].timestampMs <= target)
                ++i;
            // With a lead of 8, entry 100 becomes 92, while entry 3 becomes 0 rather than wrapping
            // around.
            i -= std::min<size_t>(i, lead); // tags of warm-up, as above
            // The index stores where the payload starts; parsing needs the 11-byte header before
            // it.
            parsePosition = audioIndex[i].dataPosition - 11;
            reached = audioIndex[i].timestampMs <= target ? frameOfTimestamp(audioIndex[i].timestampMs) : 0;
        }
    }
    // What the decoder remembers belongs to the old position and must not run into the new one.
    if (mpegInUse && mpegDecoder) mpegDecoder->reset();
    if (systemDecoderOpen) {
        int32_t rate = 0, chans = 0;
        // The system decoder is closed and opened again from aacConfig, which must be the header
        // that openCodec settled on.
        systemDecoder.close();
        systemDecoderOpen = false;
        if (!ReadAacRateAndChannels(aacConfig, &rate, &chans) || !systemDecoder.open(kMfAacRaw, chans, rate, aacConfig))
            return core::Result::Error;
        systemDecoderOpen = true;
    }
    decoded.clear();
    readIndex = 0;
    endOfData = false;
    // The frames from the restart up to f are decoded but not handed out: f = 441000 with reached
    // = 439296 drops 1704.
    skip = f > reached ? f - reached : 0;
    cursor = f;
    return core::Result::Success;
}

// Opens the file for its video packets, without a decoder or a data source. The walk covers the
// whole file, because the video index is not extended later. A codec of 0 means that no video tag
// could be read.
bool FlvReader::openVideo(const std::string& openPath) {
    if (!openStream(openPath) || !scanTags(true, false) || videoCodec == 0) {
        close();
        return false;
    }
    videoPosition = 0;
    return true;
}

// Gives the next packet in decoding order, without the FLV bytes in front of it: five for AVC, one
// for other codecs. Tags that cannot be read or hold no picture data are passed over; false means
// the index is used up.
bool FlvReader::readVideoPacket(std::vector<uint8_t>& out, double* seconds, bool* keyframe) {
    while (videoPosition < videoIndex.size()) {
        const FlvVideoTag tag = videoIndex[static_cast<size_t>(videoPosition++)];
        if (tag.dataSize == 0) continue;
        out.resize(tag.dataSize);
        if (!readAt(tag.dataPosition, out.data(), out.size())) continue;
        const bool avc = (out[0] & 0x0F) == 7;
        if (avc && out.size() <= 5) continue;
        out.erase(out.begin(), out.begin() + (avc ? 5 : 1));
        // The shown time can differ from the decoding time: decoded at 80 ms with an offset of 40
        // gives 0.12 s. A time below 0 is reported as 0.
        const int64_t ms = static_cast<int64_t>(tag.decodeTimeMs) + tag.compositionOffsetMs;
        if (seconds) *seconds = ms < 0 ? 0.0 : static_cast<double>(ms) / 1000.0;
        if (keyframe) *keyframe = tag.keyframe;
        return true;
    }
    return false;
}

// Goes to the last keyframe decoded at or before the wanted time, since decoding can only start at
// one. With keyframes at 0, 2 and 4 s, a seek to 3.5 lands on 2. When none comes early enough, the
// first tag is used. landed receives the decoding time, not the shown one.
bool FlvReader::seekVideo(double seconds, double* landed) {
    if (videoIndex.empty()) return false;
    const double limit = std::max(seconds, 0.0) * 1000.0;
    size_t chosen = 0;
    for (size_t i = 0; i < videoIndex.size() && videoIndex[i].decodeTimeMs <= limit; ++i)
        if (videoIndex[i].keyframe) chosen = i;
    videoPosition = chosen;
    if (landed) *landed = videoIndex[chosen].decodeTimeMs / 1000.0;
    return true;
}

// The decoding time of the last video tag, without that picture's own duration;
// FlvVideoDurationSeconds measures from the shown times instead.
double FlvReader::duration() const {
    return videoIndex.empty() ? 0.0 : videoIndex.back().decodeTimeMs / 1000.0;
}

} // namespace audio
