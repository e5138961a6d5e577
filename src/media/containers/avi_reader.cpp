/*
 * Reads AVI files chunk by chunk: it lists their streams, hands out one stream's chunks as packets
 * and decodes MPEG audio and AC-3 to float samples. ParseAviLayout maps the RIFF segments to
 * stream headers, movi ranges and index positions. From these buildIndex makes tables of chunk
 * positions and running sizes, which readNextChunk, refillBytes and the frame decoders then draw
 * on. An open reader serves one stream, and an open method has to succeed before reads or seeks.
 * Much of the code handles damage: moved chunks are searched for, and lost sound becomes silence
 * so that later sound keeps its time.
 */
#include "media/containers/avi_reader.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/stream_probe.h"
#include "media/containers/reader_frame.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>

namespace audio {
namespace {

// Bounds the tables buildIndex makes; chunks past the two millionth are left out, whichever index
// they come from.
constexpr size_t kMaxChunks = 2000000;
// 32 MiB. Chunk sizes are 32-bit fields of the file and become buffer sizes in readNextChunk, so
// larger ones are refused.
constexpr uint32_t kMaxChunkSize = 33554432;
constexpr uint64_t kMpegLeadInFrames = 8;

uint32_t Le32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint64_t Le64(const uint8_t* p) {
    return Le32(p) | (uint64_t(Le32(p + 4)) << 32);
}

// A short read counts as failure, so after true the whole buffer is filled. The stream's position
// moves with each call, which is why readNextChunk seeks to the chunk's data again after looking
// at the next header.
bool ReadAt(io::ByteStream& s, int64_t position, void* to, size_t n) {
    return s.seek(position) && s.read(to, n) == n;
}

// Chunk ids begin with the stream number as two decimal digits: stream 3 gives 0 and 3, stream 12
// gives 1 and 2. A number outside 0 to 99 does not fit and comes out as 00.
void StreamDigits(int32_t number, char out[2]) {
    if (number < 0 || number >= 100) number = 0;
    out[0] = static_cast<char>('0' + number / 10);
    out[1] = static_cast<char>('0' + number % 10);
}

bool IsAudioChunkId(const uint8_t id[4], int32_t number) {
    char d[2];
    StreamDigits(number, d);
    return id[0] == d[0] && id[1] == d[1] && id[2] == 'w' && id[3] == 'b';
}

// Both picture suffixes count, db for uncompressed and dc for compressed data, since a stream may
// carry either.
bool IsVideoChunkId(const uint8_t id[4], int32_t number) {
    char d[2];
    StreamDigits(number, d);
    return id[0] == d[0] && id[1] == d[1] && id[2] == 'd' && (id[3] == 'b' || id[3] == 'c');
}

// Whether four bytes are the id of a chunk of a movie's data: a stream's chunk (two digits, then "wb", "dc", "db",
// "pc", "tx", "sb" or "dd"), a standard index ("ix" and two digits), or a list, filler or the old index.
bool IsMovieChunkId(const uint8_t* id) {
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (digit(id[0]) && digit(id[1])) {
        for (const char* kind : {"wb", "dc", "db", "pc", "tx", "sb", "dd"})
            if (id[2] == kind[0] && id[3] == kind[1]) return true;
        // None of the ids tested below begins with two digits, so an unlisted suffix settles it
        // here.
        return false;
    }
    if (id[0] == 'i' && id[1] == 'x' && digit(id[2]) && digit(id[3])) return true;
    return std::memcmp(id, "LIST", 4) == 0 || std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "idx1", 4) == 0 ||
           std::memcmp(id, "RIFF", 4) == 0;
}

bool Is(const uint8_t* p, const char* four) {
    return std::memcmp(p, four, 4) == 0;
}

// One stream list inside hdrl.
void WalkStreamList(io::ByteStream& s, int64_t pos, int64_t end, int32_t number, AviLayout& layout) {
    // The kind found in strh decides how a following strf is read, so a format that comes before
    // its header is passed over. The stream is gathered in locals and joins the layout only at the
    // end; a failed read on the way therefore leaves no half-filled stream behind. Super index
    // references are the exception and are added at once.
    bool audio = false, video = false, haveAudioFormat = false;
    AviAudioStream a;
    a.streamNumber = number;
    AviVideoStreamInfo v;
    v.streamNumber = number;
    while (end - pos >= 8) {
        uint8_t h[8];
        if (!ReadAt(s, pos, h, 8)) return; // drops this list's streams
        const uint32_t size = Le32(h + 4);
        const int64_t data = pos + 8;
        // Cut at the end of the list, so avail can be smaller than size in a shortened file. The
        // branches test both: size for what the chunk claims to hold, avail for what is really
        // there.
        const int64_t chunkEnd = std::min<int64_t>(end, data + size);
        const int64_t avail = chunkEnd - data;
        if (Is(h, "strh") && size > 3 && avail >= 4) {
            uint8_t b[36] = {};
            const size_t n = static_cast<size_t>(std::min<int64_t>(avail, 36));
            if (!ReadAt(s, data, b, n)) return;
            audio = Is(b, "auds");
            video = Is(b, "vids");
            // Rate and length lie near the end of the header, so they are used only when all 36
            // bytes came in. Scale divided by rate is the seconds per picture: 1001 / 30000 gives
            // about 0.0334. A zero in either leaves the default duration.
            if (video && size > 35 && n >= 36) {
                const uint32_t scale = Le32(b + 20), rate = Le32(b + 24);
                if (scale && rate) v.frameDuration = static_cast<double>(scale) / rate;
                v.frameCount = Le32(b + 32);
            }
        } else if (Is(h, "strf") && video && size >= 40 && avail >= 40) {
            uint8_t b[40];
            if (!ReadAt(s, data, b, 40)) return;
            const int32_t w = static_cast<int32_t>(Le32(b + 4)), hh = static_cast<int32_t>(Le32(b + 8));
            // A negative height marks a picture stored top-down, so only the magnitude counts as
            // size. INT32_MIN has no positive counterpart and std::abs is undefined for it; it
            // becomes 0, and a stream with a zero side is not listed.
            v.width = w == INT32_MIN ? 0 : std::abs(w);
            v.height = hh == INT32_MIN ? 0 : std::abs(hh);
            v.bitsPerPixel = Le16(b + 14);
            std::memcpy(v.fourcc, b + 16, 4);
            // Whatever follows the 40-byte picture header, such as codec setup data. More than 1
            // MiB is not loaded, but the stream is still kept.
            const int64_t extra = std::min<int64_t>(static_cast<int64_t>(size) - 40, avail - 40);
            if (extra >= 1 && extra <= 1048576) {
                v.extraData.resize(static_cast<size_t>(extra));
                if (!ReadAt(s, data + 40, v.extraData.data(), v.extraData.size())) return;
            }
        } else if (Is(h, "strf") && audio && size >= 16 && avail >= 16) {
            uint8_t b[16];
            if (!ReadAt(s, data, b, 16)) return;
            a.formatTag = Le16(b);
            a.channels = Le16(b + 2);
            // Without the limit, a value above INT32_MAX would turn negative in the cast and later
            // be raised to 0 when the reader opens the stream.
            a.sampleRate = static_cast<int32_t>(std::min<uint32_t>(Le32(b + 4), 0x7FFFFFFF));
            a.avgBytesPerSecond = static_cast<int32_t>(std::min<uint32_t>(Le32(b + 8), 0x7FFFFFFF));
            a.bitsPerSample = Le16(b + 14);
            uint8_t cb[2];
            // The count of extra bytes exists only in formats of at least 18 bytes. It is held to
            // the rest of the chunk and the rest of the list: a count of 22 in a 30-byte chunk
            // gives 12. A failed read here costs the extra data, not the stream.
            if (size >= 18 && avail >= 18 && ReadAt(s, data + 16, cb, 2)) {
                const int64_t extra = std::min<int64_t>({Le16(cb), static_cast<int64_t>(size) - 18, avail - 18});
                if (extra >= 1 && extra <= 1048576) {
                    a.extraData.resize(static_cast<size_t>(extra));
                    if (!ReadAt(s, data + 18, a.extraData.data(), a.extraData.size())) a.extraData.clear();
                }
            }
            haveAudioFormat = true;
        } else if (Is(h, "vprp") && video && size >= 36 && avail >= 36) {
            uint8_t b[24];
            if (!ReadAt(s, data, b, 24)) return;
            // The picture's aspect ratio is packed with the width in the upper 16 bits and the
            // height in the lower: 0x00100009 is 16:9. A zero in either half leaves the defaults,
            // so that no ratio with a zero side gets through.
            const uint32_t aspect = Le32(b + 20);
            if ((aspect >> 16) && (aspect & 0xFFFF)) {
                v.aspectX = static_cast<int32_t>(aspect >> 16);
                v.aspectY = static_cast<int32_t>(aspect & 0xFFFF);
            }
        } else if (Is(h, "indx") && size > 31) {
            // Only the place is noted here; buildIndex reads the super index itself when idx1
            // gives no chunks.
            layout.superIndexes.push_back(AviSuperIndexRef{number, data, size});
        }
        // RIFF chunks start at even offsets, and the pad byte after an odd size is not counted in
        // it: a chunk of 5 bytes takes up 6. The step uses the stated size, so one that runs past
        // the list ends the loop.
        pos = data + size + (size & 1);
    }
    // Audio needs only a format that could be read, whatever its tag; video also needs a width and
    // a height.
    if (haveAudioFormat) layout.audioStreams.push_back(a);
    if (video && v.width && v.height) layout.videoStreams.push_back(std::move(v));
}

void WalkHeaderList(io::ByteStream& s, int64_t pos, int64_t end, AviLayout& layout) {
    // Streams are numbered by the order of their strl lists, and the chunk ids in movi refer to
    // that number. It goes up even when WalkStreamList adds nothing, otherwise each later stream
    // would be matched with the chunks of the one before it.
    int32_t number = 0;
    while (end - pos >= 8) {
        uint8_t h[12];
        if (!ReadAt(s, pos, h, 8)) return;
        const uint32_t size = Le32(h + 4);
        const int64_t data = pos + 8;
        const int64_t chunkEnd = std::min<int64_t>(end, data + size);
        if (Is(h, "LIST") && chunkEnd - data >= 4 && ReadAt(s, data, h + 8, 4) && Is(h + 8, "strl"))
            WalkStreamList(s, data + 4, chunkEnd, number++, layout);
        pos = data + size + (size & 1);
    }
}

// Silence-free bytes collected from the first chunks of a stream.
std::vector<uint8_t> CollectProbeBytes(io::ByteStream& s, const AviLayout& layout, int32_t number) {
    // Looks only at the first movi range, no further than 4 MiB from its start, and takes at most
    // two chunks that are not empty, each cut to 64 KiB. The result is at most 128 KiB, and it is
    // empty when the stream's sound begins later than that.
    std::vector<uint8_t> out;
    if (layout.moviRanges.empty()) return out;
    const AviRange r = layout.moviRanges.front();
    int64_t pos = r.start;
    int taken = 0;
    while (pos - r.start < 4 * 1024 * 1024 && taken < 2 && r.end - pos >= 8) {
        uint8_t h[8];
        if (!ReadAt(s, pos, h, 8)) break;
        const uint32_t size = Le32(h + 4);
        if (pos + 8 + static_cast<int64_t>(size) > r.end) break;
        if (IsAudioChunkId(h, number) && size != 0) {
            const size_t n = std::min<size_t>(size, 65536);
            const size_t old = out.size();
            out.resize(old + n);
            if (!ReadAt(s, pos + 8, out.data() + old, n)) {
                out.resize(old);
                break;
            }
            ++taken;
        }
        pos += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return out;
}

constexpr const core::DataSourceVtable& kAviTable = PlainReaderCallbacks<AviReader, &AviReader::length, true>::kTable;

// Tries AC-3 first, then E-AC-3 with a new bit reader, because the first attempt has already moved
// its own. The outputs are written only on success. Frames shorter than 8 bytes are refused, so a
// caller that steps by the frame size always moves forward. An AC-3 frame has a fixed six blocks;
// E-AC-3 states its number.
bool Ac3FamilyFrame(const uint8_t* p, size_t n, int32_t* frameSize, int32_t* rate, int32_t* blocks, bool* isEac3) {
    {
        io::BitReader r(p, n);
        Ac3FrameHeader h;
        if (ParseAc3Header(r, h) && h.frameSize > 7) {
            *frameSize = h.frameSize;
            *rate = h.sampleRate;
            *blocks = 6;
            *isEac3 = false;
            return true;
        }
    }
    io::BitReader r(p, n);
    Eac3FrameHeader e;
    if (ParseEac3Header(r, e) && e.frameSize >= 8 && e.blocks >= 1) {
        *frameSize = e.frameSize;
        *rate = e.sampleRate;
        *blocks = e.blocks;
        *isEac3 = true;
        return true;
    }
    return false;
}

} // namespace

// An empty result means the tag is unknown, and ProbeAviAudioStream takes that as its reason to
// look at the data itself.
std::string AviFormatTagName(int32_t tag) {
    switch (tag) {
    case 0x0001:
        return "PCM";
    case 0x0002:
        return "MS ADPCM";
    case 0x0003:
        return "PCM float";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0050:
        return "MP2";
    case 0x0055:
        return "MP3";
    case 0x00FF:
    case 0x1600:
    case 0x1601:
        return "AAC";
    case 0x0160:
    case 0x0161:
    case 0x0162:
    case 0x0163:
        return "WMA";
    case 0x2000:
        return "AC-3";
    case 0x2001:
        return "DTS";
    default:
        return {};
    }
}

// The tags whose sound this reader decodes itself: MP2, MP3 and AC-3.
static bool TagDecodable(int32_t tag) {
    return tag == 0x0050 || tag == 0x0055 || tag == 0x2000;
}

// A codec name found by probing outranks the tag, since ProbeAviAudioStream gives AC-3 and E-AC-3
// the same tag and only the name tells them apart.
bool AviStreamDecodable(const AviAudioStream& s) {
    if (!s.codec.empty()) return s.codec == "AC-3" || s.codec == "MPEG audio";
    return TagDecodable(s.formatTag);
}

// Walks up to 4096 RIFF segments, as large files are stored in several, one behind the other. Only
// the first has to be of type AVI. A header that cannot be read ends the walk, and what was found
// until then stays. It succeeds with at least one movi range that is not empty and, where
// audioRequired is set, at least one audio stream.
bool ParseAviLayout(io::ByteStream& s, AviLayout& layout, bool audioRequired) {
    layout = AviLayout{};
    const int64_t fileSize = s.size();
    if (fileSize < 12) return false;
    int64_t pos = 0;
    for (int segment = 0; segment < 4096; ++segment) {
        uint8_t h[12];
        if (!ReadAt(s, pos, h, 12) || !Is(h, "RIFF")) break;
        if (segment == 0 && !Is(h + 8, "AVI ")) return false;
        // The RIFF size leaves out its own id and size field, hence the 8: a size of 1000 at
        // position 0 ends the segment at 1008.
        int64_t segEnd = pos + static_cast<int64_t>(Le32(h + 4)) + 8;
        // (All ones: a writer that could not go back to fill the size in.)
        if (segEnd > fileSize && Le32(h + 4) != 0xFFFFFFFFu) layout.cutShort = true;
        // A segment whose size runs past the file, or is too small to hold anything, is taken to
        // reach the end of the file. A size of 0 left by an unfinished recording puts the end at
        // 8, before the first chunk at 12, and is handled this way too.
        if (segEnd > fileSize || segEnd <= pos + 12) segEnd = fileSize;
        int64_t chunk = pos + 12;
        while (segEnd - chunk >= 8) {
            uint8_t c[12];
            if (!ReadAt(s, chunk, c, 8)) break;
            const uint32_t size = Le32(c + 4);
            const int64_t data = chunk + 8;
            const int64_t end = std::min<int64_t>(segEnd, data + size);
            if (Is(c, "LIST") && end - data >= 4 && ReadAt(s, data, c + 8, 4)) {
                if (Is(c + 8, "hdrl")) {
                    WalkHeaderList(s, data + 4, end, layout);
                } else if (Is(c + 8, "movi")) {
                    // Points at the list type, four bytes before the first chunk, because idx1
                    // offsets are often counted from there. Only the first movi list sets it.
                    if (layout.moviRanges.empty() && layout.moviStart == 0) layout.moviStart = data;
                    if (end > data + 4) layout.moviRanges.push_back(AviRange{data + 4, end});
                }
            } else if (Is(c, "idx1") && layout.idx1Position == 0) {
                // Only the first idx1 is used, and its size is what lies inside the segment, which
                // can be less than its header states.
                layout.idx1Position = data;
                layout.idx1Size = static_cast<uint32_t>(std::max<int64_t>(0, end - data));
            }
            chunk = data + size + (size & 1);
        }
        // The next segment starts at an even offset, so an end at 1009 is rounded up to 1010. The
        // test after it makes sure that the walk moves forward and that a whole 12-byte header is
        // still left.
        const int64_t next = (segEnd + 1) & ~int64_t(1);
        if (next <= pos || next + 12 > fileSize) break;
        pos = next;
    }
    return !layout.moviRanges.empty() && (!audioRequired || !layout.audioStreams.empty());
}

void ProbeAviAudioStream(io::ByteStream& s, const AviLayout& layout, AviAudioStream& a) {
    // The data is read only when the tag says nothing useful: it is zero, or it is neither
    // decodable here nor known by name. A stream tagged as PCM, for example, is taken at its word.
    const bool wanted = a.formatTag == 0 || (!TagDecodable(a.formatTag) && AviFormatTagName(a.formatTag).empty());
    if (!wanted) return;
    const std::vector<uint8_t> data = CollectProbeBytes(s, layout, a.streamNumber);
    if (data.size() <= 15) return;
    CodecProbeInfo info;
    if (!ProbeElementaryStream(data, &info)) return;
    if (info.codec == "AC-3" || info.codec == "E-AC-3")
        a.formatTag = 0x2000;
    else if (info.codec == "DTS")
        a.formatTag = 0x2001;
    else if (info.codec == "MPEG audio")
        a.formatTag = 0x0055;
    else
        return;
    a.codec = info.codec;
    // Values from the stream's header keep their place; the probe fills in only what is zero.
    if (a.channels == 0) a.channels = info.channels;
    if (a.sampleRate == 0) a.sampleRate = info.sampleRate;
}

bool IsAviFile(const std::string& path) {
    return MatchesFormat(path, {".avi"});
}

std::vector<AudioTrackInfo> ListAviAudioTracks(const std::string& path) {
    std::vector<AudioTrackInfo> out;
    auto stream = io::OpenByteStream(path, nullptr);
    AviLayout layout;
    if (!stream || !ParseAviLayout(*stream, layout, true)) return out;
    for (size_t i = 0; i < layout.audioStreams.size(); ++i) {
        AviAudioStream& a = layout.audioStreams[i];
        ProbeAviAudioStream(*stream, layout, a);
        AudioTrackInfo info;
        // The position among the audio streams, which is also what openAudio and openAudioTrack
        // take as their choice. It is not the stream number in the chunk ids: with video as stream
        // 0, the first sound track has id 0 and stream number 1.
        info.id = static_cast<int>(i);
        info.codec = a.codec.empty() ? AviFormatTagName(a.formatTag) : a.codec;
        info.channels = a.channels;
        info.sampleRate = a.sampleRate;
        info.decodable = AviStreamDecodable(a);
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<AviVideoStreamInfo> ListAviVideoStreams(const std::string& path) {
    auto stream = io::OpenByteStream(path, nullptr);
    AviLayout layout;
    // Passing false lets files without sound through, whose pictures are to be listed as well.
    if (!stream || !ParseAviLayout(*stream, layout, false)) return {};
    return layout.videoStreams;
}

AviReader::~AviReader() {
    close();
}

// Clears what belongs to one opened stream: decoder state, chunk tables, buffered bytes and
// samples. The layout of the file stays, so selectAudioStream can call this between candidates and
// go on with the next one. The decoders are reset before their flags are cleared, because the
// flags tell which of them were in use.
void AviReader::resetCodecState() {
    if (ac3Active) ac3.reset();
    if (dtsActive) dts.reset();
    if (eac3Active) eac3.reset();
    ac3Active = dtsActive = eac3Active = false;
    mpegInUse = false;
    lastFrameBytes = lastFrameSamples = 0;
    oneFramePerChunk = false;
    frameBytes = samplesPerFrame = 0;
    constantFrameSize = false;
    startByte = startCursor = 0;
    chunkPositions.clear();
    cumulativeSizes.clear();
    currentChunk = 0;
    bytes.clear();
    forgetSilence();
    consumed = 0;
    decoded.clear();
    readIndex = skip = 0;
    endOfData = false;
}

void AviReader::close() {
    // openAudioTrack and openVideoStream do not set up the data source, so it is torn down only
    // where a vtable is in place.
    if (base.vtable) core::DataSourceUninit(&base);
    resetCodecState();
    stream.reset();
    audioStreams.clear();
    moviRanges.clear();
    superIndexes.clear();
    moviStart = idx1Position = 0;
    idx1Size = 0;
    selectedAudio = audioStreamNumber = videoStreamNumber = -1;
    channels = sampleRate = avgBytesPerSecond = 0;
    length = cursor = 0;
    frameDuration = 0.0;
    keyframes.clear();
    lastPacketTime = 0.0;
    lastPacketKeyframe = false;
    cutShort = cutNoted = false;
}

bool AviReader::openLayout(const std::string& openPath, bool audioRequired, AviLayout& layout) {
    // Starting from a closed reader keeps tables and positions of the previous file out of the new
    // one. On failure the stream may already be open, so the open methods that call this close the
    // reader again.
    close();
    path = openPath;
    stream = io::OpenByteStream(openPath, nullptr);
    if (!stream || !ParseAviLayout(*stream, layout, audioRequired)) return false;
    audioStreams = layout.audioStreams;
    moviRanges = layout.moviRanges;
    moviStart = layout.moviStart;
    idx1Position = layout.idx1Position;
    idx1Size = layout.idx1Size;
    superIndexes = layout.superIndexes;
    cutShort = layout.cutShort;
    return true;
}

// videoStreamNumber decides the kind for the whole reader: close() sets it to -1, and
// openVideoStream alone gives it another value.
bool AviReader::chunkIdMatches(const uint8_t id[4]) const {
    if (videoStreamNumber >= 0) return IsVideoChunkId(id, videoStreamNumber);
    return IsAudioChunkId(id, audioStreamNumber);
}

// Fills chunkPositions with the offset of each chunk's 8-byte header and cumulativeSizes with the
// number of data bytes before each chunk, plus the total as a last element. Chunks of 100, 50 and
// 80 bytes give 0, 100, 150, 230, so a chunk's size is the difference of two neighbours. The three
// sources are tried in turn, the next one only when the tables are still empty.
bool AviReader::buildIndex() {
    chunkPositions.clear();
    cumulativeSizes.clear();
    keyframes.clear();
    currentChunk = 0;
    indexShift = 0;
    chunkFloor = 0;
    chunkFloorIndex = 0;
    damagedInPlaceUntil = 0;
    const bool video = videoStreamNumber >= 0;
    const int32_t number = video ? videoStreamNumber : audioStreamNumber;
    int64_t fileSize = stream ? stream->size() : 0;
    if (fileSize < 0) fileSize = 0;
    std::vector<uint32_t> sizes;
    // Empty chunks are kept for video, where a chunk's place in the table gives its time, so
    // dropping one would move all later pictures forward. For sound they carry nothing and are
    // refused.
    auto accept = [&](int64_t position, uint32_t size, int64_t limit) {
        return chunkPositions.size() < kMaxChunks && size <= kMaxChunkSize && (video || size != 0) && position >= 0 &&
               position + 8 + static_cast<int64_t>(size) <= limit;
    };
    const char* method = nullptr;
    // Walks a stretch of movi data for the stream's chunks (on a stream of its own), appending them.
    auto walkData = [&](const AviRange& r) {
        auto walker = io::OpenByteStream(path, nullptr);
        if (!walker) return;
        constexpr size_t kWindow = 262144;
        std::vector<uint8_t> window(kWindow);
        int64_t windowPos = -1;
        size_t windowLen = 0;
        int64_t pos = r.start;
        int64_t end = r.end;
        while (end - pos >= 8 && chunkPositions.size() < kMaxChunks) {
            // Headers are looked up in a 256 KiB window that is loaded again at pos as soon as the
            // next eight bytes are not all inside it. Many small chunks thus share one read, and
            // the search byte by byte after damage stays in memory.
            if (windowPos < 0 || pos < windowPos || pos + 8 > windowPos + static_cast<int64_t>(windowLen)) {
                if (!walker->seek(pos)) break;
                windowLen = walker->read(window.data(), kWindow);
                windowPos = pos;
                if (windowLen < 8) break;
            }
            const uint8_t* h = window.data() + (pos - windowPos);
            // Bytes inserted into the data move its last chunks past the end the list states: a chunk of the
            // stream that runs past that end but not past the file's takes the walk on to the file's end.
            const bool ours = video ? IsVideoChunkId(h, number) : IsAudioChunkId(h, number);
            if (ours && end < fileSize && static_cast<int64_t>(Le32(h + 4)) > end - pos - 8 &&
                static_cast<int64_t>(Le32(h + 4)) <= fileSize - pos - 8)
                end = fileSize;
            // Damage (bytes inserted or lost) puts the walk off the chunks: it looks for the next chunk
            // header a byte at a time.
            if (!IsMovieChunkId(h) || static_cast<int64_t>(Le32(h + 4)) > end - pos - 8) {
                ++pos;
                continue;
            }
            // Lists are entered instead of skipped: 12 bytes cover the id, the size and the list
            // type, and the chunks grouped inside come next.
            if (Is(h, "LIST") || Is(h, "RIFF")) {
                pos += 12;
                continue;
            }
            const uint32_t size = Le32(h + 4);
            if (ours && accept(pos, size, end)) {
                chunkPositions.push_back(pos);
                sizes.push_back(size);
            }
            pos += 8 + static_cast<int64_t>(size) + (size & 1);
        }
    };

    // 1. idx1, with the offset base decided on its first entry.
    if (moviRanges.size() == 1 && idx1Position > 0 && idx1Size >= 16) {
        // An entry takes 16 bytes: id, flags, offset and size. With several movi ranges idx1 is
        // not used, as it describes only the first segment and would end the track there.
        uint8_t e[16];
        int64_t base = -1;
        if (ReadAt(*stream, idx1Position, e, 16)) {
            const int64_t offset = Le32(e + 8);
            // Depending on the writer, offsets count from the list type, from the first chunk or
            // from the start of the file. The base at which the first entry's id is really found
            // wins and holds for the whole index. With moviStart at 2048, an offset of 4 points to
            // 2052, the first chunk.
            for (int64_t candidate : {moviStart, moviStart + 4, int64_t(0)}) {
                uint8_t id[4];
                const int64_t at = candidate + offset;
                if (at >= 0 && at + 8 <= fileSize && ReadAt(*stream, at, id, 4) && std::memcmp(id, e, 4) == 0) {
                    base = candidate;
                    break;
                }
            }
        }
        if (base >= 0) {
            // An index cut short with the file: the entries that are there, then a walk of the data after them.
            // (The layout keeps the part of the chunk that lies in the file; its header says how long it was.)
            const uint32_t entries = idx1Size / 16;
            uint8_t header[8];
            // idx1Position is where the entries start, so the chunk's own header lies 8 bytes
            // before it. If that header states 32000 bytes, which is 2000 entries, and only 1200
            // are there, the index was cut.
            const bool indexCut = ReadAt(*stream, idx1Position - 8, header, 8) && Le32(header + 4) / 16 > entries;
            // Entries that no writer makes (an id that names no chunk, a chunk behind the previous one of the
            // stream or past the file): the index is damaged, and what it leaves out would end the track early.
            uint32_t damaged = 0;
            std::vector<uint8_t> block(512 * 16);
            for (uint32_t first = 0; first < entries; first += 512) {
                const uint32_t n = std::min<uint32_t>(512, entries - first);
                if (!ReadAt(*stream, idx1Position + static_cast<int64_t>(first) * 16, block.data(), n * 16)) break;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t* entry = block.data() + i * 16;
                    if (!IsMovieChunkId(entry) && !Is(entry, "rec ")) {
                        ++damaged;
                        continue;
                    }
                    const bool ours = video ? IsVideoChunkId(entry, number) : IsAudioChunkId(entry, number);
                    if (!ours) continue;
                    const int64_t position = base + Le32(entry + 8);
                    const uint32_t size = Le32(entry + 12);
                    if (!video && size == 0) continue; // an empty chunk some writers leave: nothing to play
                    // A chunk too large to hand on (an uncompressed 8K picture) is left out on its own.
                    if (size > kMaxChunkSize) continue;
                    if (chunkPositions.size() >= kMaxChunks) break;
                    // Positions have to rise strictly, since laterChunkInPlace and the search
                    // limit in findMovedChunk rely on chunks being in file order.
                    if (!accept(position, size, fileSize) ||
                        (!chunkPositions.empty() && position <= chunkPositions.back())) {
                        ++damaged;
                        continue;
                    }
                    chunkPositions.push_back(position);
                    sizes.push_back(size);
                    // Flag 0x10 marks a key frame. It is pushed together with the position, so
                    // both tables share the same index.
                    if (video) keyframes.push_back((Le32(entry + 4) & 0x10) ? 1 : 0);
                }
            }
            // A single bad entry discards the whole index. All three tables are emptied together,
            // because the next source appends to them from the start.
            if (damaged > 0) {
                platform::Log("AVI: idx1 poskozen (%u z %u zaznamu nedava smysl) - nepouziva se",
                              static_cast<unsigned>(damaged), static_cast<unsigned>(entries));
                chunkPositions.clear();
                sizes.clear();
                keyframes.clear();
            }
            if (!chunkPositions.empty()) method = "idx1";
            if (indexCut && !chunkPositions.empty()) {
                const size_t before = chunkPositions.size();
                const uint32_t last = sizes.back();
                // The walk begins behind the last indexed chunk and its pad byte, so no chunk is
                // listed twice. Video chunks found this way get no key frame flag; readNextChunk
                // reports those past the end of keyframes as ordinary pictures.
                AviRange tail = moviRanges.front();
                tail.start = chunkPositions.back() + 8 + last + (last & 1);
                tail.end = std::min(tail.end, fileSize);
                walkData(tail);
                platform::Log("AVI: idx1 je useknuty (%u z %u zaznamu) - za poslednim zaznamem nalezeno prochazkou "
                              "dat %u chunku",
                              entries, Le32(header + 4) / 16, static_cast<unsigned>(chunkPositions.size() - before));
            }
        }
    }
    // 2. OpenDML.
    if (chunkPositions.empty()) {
        sizes.clear();
        keyframes.clear();
        const AviSuperIndexRef* ref = nullptr;
        for (const auto& r : superIndexes)
            if (r.streamNumber == number) {
                ref = &r;
                break;
            }
        // The header of 24 bytes and one entry of 16 make 40, the least with which a super index
        // can point anywhere.
        if (!ref || ref->size < 40) {
            platform::Log("AVI: OpenDML rejstrik nelze pouzit — pro stopu %d neni superindex (superindexu celkem %u)",
                          number, static_cast<unsigned>(superIndexes.size()));
        } else {
            uint8_t h[24];
            if (ReadAt(*stream, ref->position, h, 24)) {
                const uint16_t longsPerEntry = Le16(h);
                const uint8_t indexType = h[3];
                const uint32_t inUse = Le32(h + 4);
                const bool idOk = video ? IsVideoChunkId(h + 8, number) : IsAudioChunkId(h + 8, number);
                // Four longs per entry and type 0 mean an index of indexes. The entry count is
                // checked against the room in the chunk before the table is allocated: a size of
                // 4120 allows (4120 - 24) / 16 = 256 entries.
                if (longsPerEntry == 4 && indexType == 0 && idOk && inUse != 0 && inUse <= (ref->size - 24) / 16) {
                    std::vector<uint8_t> entries(static_cast<size_t>(inUse) * 16);
                    if (ReadAt(*stream, ref->position + 24, entries.data(), entries.size())) {
                        for (uint32_t i = 0; i < inUse && chunkPositions.size() < kMaxChunks; ++i) {
                            const int64_t qw = static_cast<int64_t>(Le64(entries.data() + i * 16));
                            const uint32_t dwSize = Le32(entries.data() + i * 16 + 8);
                            if (qw <= 0 || dwSize < 32 || qw + 8 > fileSize) continue;
                            // Each entry leads to a standard index, which has an 8-byte chunk head
                            // and 24 bytes of header of its own. These 32 bytes are read together,
                            // and the table follows at qw + 32.
                            uint8_t sh[32];
                            if (!ReadAt(*stream, qw, sh, 32)) continue;
                            const uint16_t lpe = Le16(sh + 8);
                            const uint8_t type = sh[11];
                            const uint32_t count = Le32(sh + 12);
                            const bool sid = video ? IsVideoChunkId(sh + 16, number) : IsAudioChunkId(sh + 16, number);
                            const int64_t baseOffset = static_cast<int64_t>(Le64(sh + 20));
                            // Two longs per entry and type 1 mean an index of chunks. One that
                            // does not fit is passed over alone, and the chunks listed by the
                            // others are still used.
                            if (lpe != 2 || type != 1 || !sid || count == 0 || count > (dwSize - 24) / 8 ||
                                count > kMaxChunkSize)
                                continue;
                            std::vector<uint8_t> table(static_cast<size_t>(count) * 8);
                            if (!ReadAt(*stream, qw + 32, table.data(), table.size())) continue;
                            int64_t correction = INT64_MIN;
                            // The offsets should point at a chunk's data, 8 bytes behind its
                            // header, but some writers store the place of the header. The first
                            // entry is tried both ways, and the way that finds the stream's id
                            // holds for the whole table. With base 1000 and offset 108, a header
                            // at 1100 gives -8. If neither fits, this table is left out.
                            for (int64_t c : {int64_t(-8), int64_t(0)}) {
                                const int64_t at = baseOffset + static_cast<int64_t>(Le32(table.data())) + c;
                                uint8_t id[4];
                                if (at >= 0 && at + 8 <= fileSize && ReadAt(*stream, at, id, 4) &&
                                    (video ? IsVideoChunkId(id, number) : IsAudioChunkId(id, number))) {
                                    correction = c;
                                    break;
                                }
                            }
                            if (correction == INT64_MIN) continue;
                            for (uint32_t k = 0; k < count; ++k) {
                                const int64_t position =
                                    baseOffset + static_cast<int64_t>(Le32(table.data() + k * 8)) + correction;
                                const uint32_t raw = Le32(table.data() + k * 8 + 4);
                                // The lower 31 bits are the size. The top bit marks a picture that
                                // is not a key frame, the reverse of the flag in idx1.
                                const uint32_t size = raw & 0x7FFFFFFF;
                                if (!accept(position, size, fileSize)) continue;
                                chunkPositions.push_back(position);
                                sizes.push_back(size);
                                if (video) keyframes.push_back((raw & 0x80000000u) ? 0 : 1);
                            }
                        }
                    }
                }
            }
        }
        if (!chunkPositions.empty()) method = "OpenDML";
    }
    // 3. A walk over the data.
    if (chunkPositions.empty()) {
        sizes.clear();
        keyframes.clear();
        platform::Log("AVI: rejstrik nepouzitelny -> prochazka dat (%s, movi segmentu %u, idx1 %u zaznamu, superindexu "
                      "%u), po siti to trva stovky sekund",
                      video ? "obraz" : "zvuk", static_cast<unsigned>(moviRanges.size()), idx1Size / 16,
                      static_cast<unsigned>(superIndexes.size()));
        // After a walk over the data no key frames are known and the table stays empty, so
        // seekVideo then goes directly to the picture asked for.
        for (const AviRange& r : moviRanges)
            walkData(r);
    } else {
        platform::Log("AVI: rejstrik %s, chunku %u (%s, movi segmentu %u)", method,
                      static_cast<unsigned>(chunkPositions.size()), video ? "obraz" : "zvuk",
                      static_cast<unsigned>(moviRanges.size()));
    }
    // One element longer than the list of chunks, with 0 in front even when there are none, so the
    // total is always the last element.
    cumulativeSizes.resize(sizes.size() + 1);
    cumulativeSizes[0] = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
        cumulativeSizes[i + 1] = cumulativeSizes[i] + sizes[i];
    return !chunkPositions.empty();
}

// Looks for a header with the stream's id and exactly the indexed size near the place where the
// index, corrected by the shift found so far, expects it. Returns its position, or -1 when there
// is none in reach or the stretch cannot be read.
int64_t AviReader::findMovedChunk(uint64_t index, uint32_t size) {
    // Bytes lost or inserted by damage move what follows by a little; look a short way back and further ahead.
    constexpr int64_t kBack = 65536, kAhead = 1 << 20;
    const int64_t expected = chunkPositions[index] + indexShift;
    // Never behind the chunk read last: in a stream of equal chunks that one would match as well, and every chunk
    // after a damaged one would be taken for the one before it.
    const int64_t floor = chunkFloorIndex < index ? chunkFloor : 0;
    const int64_t from = std::max<int64_t>({moviStart, expected - kBack, floor});
    const int64_t fileSize = stream->size();
    const int64_t to = std::min<int64_t>(fileSize, expected + kAhead + 8);
    if (to - from < 8) return -1;
    std::vector<uint8_t> window(static_cast<size_t>(to - from));
    if (!ReadAt(*stream, from, window.data(), window.size())) return -1;
    int64_t best = -1;
    for (size_t i = 0; i + 8 <= window.size(); ++i) {
        if (!chunkIdMatches(window.data() + i) || Le32(window.data() + i + 4) != size) continue;
        const int64_t at = from + static_cast<int64_t>(i);
        if (best < 0 || std::llabs(at - expected) < std::llabs(best - expected)) best = at;
        // Positions only grow, so nothing after the first match past the expected place can be
        // closer. Around an expected 1000, matches at 940 and 1200 give 940.
        if (at > expected) break;
    }
    return best;
}

int64_t AviReader::nextChunkHeader(int64_t from, int64_t end) {
    // Looked for from the chunk's data on (bytes lost from the chunk put it before the stated end) up to a while
    // past its stated end (bytes inserted put it after).
    constexpr int64_t kAhead = 1 << 20;
    const int64_t fileSize = stream->size();
    const int64_t to = std::min<int64_t>(fileSize, end + kAhead + 8);
    if (to - from < 8) return -1;
    std::vector<uint8_t> window(static_cast<size_t>(to - from));
    if (!ReadAt(*stream, from, window.data(), window.size())) return -1;
    // Starting one byte in keeps the distance to the found header above 0. readNextChunk stores
    // that distance in through, where 0 stands for an undamaged chunk.
    for (size_t i = 1; i + 8 <= window.size(); ++i) {
        const uint8_t* h = window.data() + i;
        // The size has to fit into the rest of the file as well, which weeds out many places where
        // four data bytes look like an id by chance.
        if (IsMovieChunkId(h) && static_cast<int64_t>(Le32(h + 4)) <= fileSize - (from + static_cast<int64_t>(i)) - 8)
            return from + static_cast<int64_t>(i);
    }
    return -1;
}

// Tells damaged headers from moved data. If a chunk within the next 4 MiB still has its id and
// size where expected, nothing has moved, and only the chunks before it are damaged. That chunk is
// remembered: when the call for chunk 11 finds 13 in place, an unreadable chunk 12 is counted as
// lost at once, without another search.
bool AviReader::laterChunkInPlace(uint64_t index) {
    constexpr int64_t kReach = 4 << 20;
    for (uint64_t j = index + 1; j < chunkPositions.size() && chunkPositions[j] - chunkPositions[index] <= kReach;
         ++j) {
        uint8_t h[8];
        // The chunks lie in order: one past the end of the data has none after it either.
        if (!ReadAt(*stream, chunkPositions[j] + indexShift, h, 8)) return false;
        if (chunkIdMatches(h) && Le32(h + 4) == cumulativeSizes[j + 1] - cumulativeSizes[j]) {
            damagedInPlaceUntil = j;
            return true;
        }
    }
    return false;
}

void AviReader::noteLostChunk(uint64_t bytes) {
    // The sound a damaged chunk held: a frame where each chunk holds one, else by the stream's byte rate (exact for
    // constant-rate sound, near enough for the rest).
    if (videoStreamNumber >= 0 || sampleRate == 0) return;
    // Set even when the lost length cannot be worked out below, because refillBytes still has to
    // separate the frames on both sides of the gap.
    gapBeforeNextChunk = true;
    // Counted in sample frames. By byte rate, 1000 lost bytes at 16000 bytes per second and 48000
    // Hz make 3000 frames. Several lost chunks in a row add up until refillBytes turns the sum
    // into one stretch of silence.
    uint64_t frames = 0;
    if (oneFramePerChunk && samplesPerFrame > 0)
        frames = samplesPerFrame;
    else if (avgBytesPerSecond > 0)
        frames = bytes * sampleRate / avgBytesPerSecond;
    lostSinceLastChunk += frames;
    core::NoteLostDamagedFrames(frames);
}

// Delivers the next chunk that can be read and passes over those that cannot, so false means the
// end of the index and nothing else. currentChunk moves on before any check, which keeps a bad
// chunk from being tried again and again.
bool AviReader::readNextChunk(std::vector<uint8_t>& out) {
    out.clear();
    while (currentChunk < chunkPositions.size()) {
        const uint64_t index = currentChunk++;
        const uint64_t indexedSize =
            index + 1 < cumulativeSizes.size() ? cumulativeSizes[index + 1] - cumulativeSizes[index] : 0;
        int64_t position = chunkPositions[index] + indexShift;
        uint8_t h[8];
        if (!ReadAt(*stream, position, h, 8) || !chunkIdMatches(h)) {
            // Damage in place is considered first. Only when no later chunk is where it should be
            // are the data taken to have moved, since a search started too early could settle on a
            // neighbour of the same size and shift all that follows.
            if (index < damagedInPlaceUntil || laterChunkInPlace(index)) {
                noteLostChunk(indexedSize);
                continue;
            }
            // Not where the index says: damage moved it. Playing goes on from where it is found.
            const int64_t moved = indexedSize > 0 ? findMovedChunk(index, static_cast<uint32_t>(indexedSize)) : -1;
            if (moved < 0 || !ReadAt(*stream, moved, h, 8)) {
                noteLostChunk(indexedSize);
                continue;
            }
            platform::Log("AVI: chunk %llu posunut o %lld bajtu", static_cast<unsigned long long>(index),
                          static_cast<long long>(moved - chunkPositions[index]));
            // The shift is measured against the index itself, not added to the previous shift. A
            // chunk indexed at 5000 and found at 5012 gives 12, and each later chunk is expected
            // 12 bytes behind its indexed place.
            indexShift = moved - chunkPositions[index];
            position = moved;
        }
        const uint32_t size = Le32(h + 4);
        // An empty video chunk, kept in the index for its place in time, is passed over here too;
        // noteLostChunk does nothing for video.
        if (!chunkIdMatches(h) || size < 1 || size > kMaxChunkSize) {
            noteLostChunk(indexedSize);
            continue;
        }
        chunkFloor = position + 8;
        chunkFloorIndex = index;
        // A chunk whose size does not land on the next chunk's header holds junk (or lost bytes): it is not
        // handed on, and what follows fades in.
        uint8_t after[4];
        // (Some writers leave out the pad byte after a chunk of odd size: the next header may start without it.)
        auto lands = [&](int64_t end) {
            // The end of the file, or a place that cannot be read, counts as a match, because the
            // last chunk has no header behind it to compare with.
            return end + 4 > stream->size() || !ReadAt(*stream, end, after, 4) || IsMovieChunkId(after);
        };
        const int64_t end = position + 8 + static_cast<int64_t>(size);
        uint32_t through = 0; // a damaged sound chunk: its bytes up to the next chunk's header
        if (!lands(end + (size & 1)) && !((size & 1) && lands(end))) {
            // Bytes were inserted into it, lost from it or overwritten. Its sound is handed on up to where the next
            // chunk starts: the frame decoder passes over the damage (a frame failing its check is muted for its
            // length, junk is passed over), and the frames the damage left whole still play in their place.
            const int64_t next = videoStreamNumber < 0 ? nextChunkHeader(position + 8, end) : -1;
            // next is -1 for video, so a picture whose chunk does not end at a header is dropped
            // whole and not handed on in part.
            if (next < 0 || next - position - 8 > static_cast<int64_t>(kMaxChunkSize)) {
                platform::Log("AVI: chunk %llu poskozen (za nim neni hlavicka)", static_cast<unsigned long long>(index));
                gapBeforeNextChunk = true;
                noteLostChunk(indexedSize > 0 ? indexedSize : size);
                continue;
            }
            through = static_cast<uint32_t>(next - position - 8);
            platform::Log("AVI: chunk %llu poskozen (%u bajtu misto %u) - hraje se, co z nej jde dekodovat",
                          static_cast<unsigned long long>(index), static_cast<unsigned>(through),
                          static_cast<unsigned>(size));
            // The call passes 0 because the chunk is still handed on, and how much of its sound is
            // lost is not known at this point.
            core::NoteLostDamagedFrames(0);
        }
        if (!stream->seek(position + 8)) continue;
        if (videoStreamNumber >= 0) {
            // The time comes from the place in the index, so pictures that were passed over do not
            // pull later ones forward: chunk 250 at 0.04 s each is at 10 s.
            lastPacketTime = static_cast<double>(index) * frameDuration;
            lastPacketKeyframe = index < keyframes.size() && keyframes[index] != 0;
        }
        // A header that disagrees with the index belongs to a damaged file; the smaller size never reads on into
        // the chunks that follow.
        const uint64_t indexed =
            index + 1 < cumulativeSizes.size() ? cumulativeSizes[index + 1] - cumulativeSizes[index] : size;
        // Three cases: a damaged chunk is read up to the header found behind it, one whose index
        // entry is smaller is read only that far, and the rest by their own size. With 400 in the
        // index and 900 in the header, 400 bytes are taken.
        const uint32_t take = through > 0 ? through : indexed > 0 && indexed < size ? static_cast<uint32_t>(indexed) : size;
        out.resize(take);
        if (stream->read(out.data(), take) != take) {
            out.clear();
            continue;
        }
        return true;
    }
    endOfData = true;
    return false;
}

// Opens a track for packets only: nothing is probed and no decoder is started, so readPacket,
// seekAudio and currentTime are the methods to use with it. An index out of range, negative ones
// included, means the first track, which exists because the layout was parsed with audio required.
bool AviReader::openAudioTrack(const std::string& openPath, int32_t audioIndex) {
    AviLayout layout;
    if (!openLayout(openPath, true, layout)) {
        close();
        return false;
    }
    if (audioIndex < 0 || audioIndex >= static_cast<int32_t>(audioStreams.size())) audioIndex = 0;
    const AviAudioStream& a = audioStreams[static_cast<size_t>(audioIndex)];
    selectedAudio = audioIndex;
    audioStreamNumber = a.streamNumber;
    channels = static_cast<uint32_t>(std::max(0, a.channels));
    sampleRate = static_cast<uint32_t>(std::max(0, a.sampleRate));
    avgBytesPerSecond = static_cast<uint32_t>(std::max(0, a.avgBytesPerSecond));
    if (!buildIndex()) {
        close();
        return false;
    }
    return true;
}

bool AviReader::openVideoStream(const std::string& openPath, int32_t number) {
    if (number < 0) return false;
    AviLayout layout;
    if (!openLayout(openPath, false, layout)) {
        close();
        return false;
    }
    const AviVideoStreamInfo* found = nullptr;
    for (const auto& v : layout.videoStreams)
        if (v.streamNumber == number) found = &v;
    if (!found) {
        close();
        return false;
    }
    videoStreamNumber = number;
    // 25 pictures a second stand in when the header gives no usable rate. With a duration of 0,
    // seekVideo would refuse to work and every packet would get time 0.
    frameDuration = found->frameDuration > 0 ? found->frameDuration : 0.04;
    if (!buildIndex()) {
        close();
        return false;
    }
    return true;
}

bool AviReader::readPacket(std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> guard(lock);
    if (!stream) return false;
    return readNextChunk(out);
}

bool AviReader::seekVideo(double seconds, double* landed) {
    if (videoStreamNumber < 0 || chunkPositions.empty() || frameDuration <= 0) return false;
    const double frame = std::max(seconds, 0.0) / frameDuration;
    // Compared as double before the conversion, because turning a double that is too large into an
    // integer is undefined. A target past the end lands on the last chunk.
    uint64_t target =
        frame >= static_cast<double>(chunkPositions.size()) ? chunkPositions.size() - 1 : static_cast<uint64_t>(frame);
    // Steps back to a key frame, as decoding cannot start properly on a picture that depends on
    // earlier ones. Where no picture is marked at all, the step is left out, or each seek would
    // run back to the start.
    if (std::find(keyframes.begin(), keyframes.end(), 1) != keyframes.end()) {
        while (target > 0 && !(target < keyframes.size() && keyframes[target]))
            --target;
    }
    currentChunk = target;
    endOfData = false;
    lastPacketTime = static_cast<double>(target) * frameDuration;
    lastPacketKeyframe = false;
    if (landed) *landed = lastPacketTime;
    return true;
}

// Turns the time into bytes and finds the last chunk that starts at or before them, so the landing
// place is not after the target. With running sizes 0, 4000, 8000 at 16000 bytes per second, 0.3 s
// is byte 4800, which picks chunk 1 and reports 0.25 s. Without a byte rate there is no way to
// convert, and the call fails.
bool AviReader::seekAudio(double seconds, double* landed) {
    std::lock_guard<std::mutex> guard(lock);
    if (chunkPositions.empty() || avgBytesPerSecond == 0) return false;
    const double byteTarget = std::max(seconds, 0.0) * avgBytesPerSecond;
    size_t lo = 0, hi = chunkPositions.size();
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (static_cast<double>(cumulativeSizes[mid]) <= byteTarget)
            lo = mid;
        else
            hi = mid;
    }
    currentChunk = lo;
    endOfData = false;
    if (landed) *landed = static_cast<double>(cumulativeSizes[lo]) / avgBytesPerSecond;
    return true;
}

// The start time of the chunk to be read next, by byte rate. Once all chunks are read,
// currentChunk equals their count and picks the last element, the length of the whole stream.
double AviReader::currentTime() const {
    if (avgBytesPerSecond == 0 || cumulativeSizes.empty()) return 0.0;
    const uint64_t i = std::min<uint64_t>(currentChunk, cumulativeSizes.size() - 1);
    return static_cast<double>(cumulativeSizes[i]) / avgBytesPerSecond;
}

// --- audio decoding ---

bool AviReader::openAudio(const std::string& openPath, int32_t chosenTrack) {
    AviLayout layout;
    if (!openLayout(openPath, true, layout)) {
        close();
        return false;
    }
    for (auto& a : layout.audioStreams)
        ProbeAviAudioStream(*stream, layout, a);
    // Probing corrected the layout's own entries, so the copy made by openLayout is replaced
    // before selectAudioStream goes by the tags.
    audioStreams = layout.audioStreams;
    if (!selectAudioStream(chosenTrack) || core::DataSourceInit(&base, &kAviTable) != core::Result::Success) {
        close();
        return false;
    }
    cursor = 0;
    return true;
}

// First decides whether the system decoder should have the file. Without a choice, the streams are
// looked at in order up to the first one decodable here, and one before it that needs the system
// decoder makes this fail. After that the chosen stream is tried, then the others in file order,
// until one gives both an index and a decoded frame.
bool AviReader::selectAudioStream(int32_t chosen) {
    const int32_t count = static_cast<int32_t>(audioStreams.size());
    if (chosen < 0) {
        for (const auto& a : audioStreams) {
            if (AviStreamDecodable(a)) break;
            const std::string name = a.codec.empty() ? AviFormatTagName(a.formatTag) : a.codec;
            if (NeedsSystemDecoder(name)) return false;
        }
    } else if (chosen < count && !AviStreamDecodable(audioStreams[static_cast<size_t>(chosen)])) {
        // A chosen stream in a codec of the system decoder (PCM, AAC, WMA, ...) is the system decoder's to play: it
        // opens the chosen stream, where this reader would play another one instead of the one asked for.
        const AviAudioStream& a = audioStreams[static_cast<size_t>(chosen)];
        if (NeedsSystemDecoder(a.codec.empty() ? AviFormatTagName(a.formatTag) : a.codec)) return false;
    }
    std::vector<int32_t> order;
    if (chosen >= 0 && chosen < count) order.push_back(chosen);
    for (int32_t i = 0; i < count; ++i)
        if (i != chosen) order.push_back(i);
    for (int32_t i : order) {
        const AviAudioStream& a = audioStreams[static_cast<size_t>(i)];
        if (!TagDecodable(a.formatTag)) continue;
        selectedAudio = i;
        audioStreamNumber = a.streamNumber;
        channels = static_cast<uint32_t>(std::max(0, a.channels));
        sampleRate = static_cast<uint32_t>(std::max(0, a.sampleRate));
        avgBytesPerSecond = static_cast<uint32_t>(std::max(0, a.avgBytesPerSecond));
        // The output channel count comes from the first decoded frame.
        channels = 0;
        if (buildIndex() && openCodec()) return true;
        resetCodecState();
        selectedAudio = audioStreamNumber = -1;
        channels = sampleRate = avgBytesPerSecond = 0;
    }
    return false;
}

bool AviReader::refillBytes() {
    if (endOfData) return false;
    // A buffer of its own, since readNextChunk empties its output first and would wipe out the
    // bytes still waiting to be decoded.
    std::vector<uint8_t> chunk;
    if (!readNextChunk(chunk)) return false;
    // Used bytes are removed only after more than 64 KiB have gathered, so that not every chunk
    // moves the whole buffer. The silence marks are offsets into that buffer and shift with it:
    // with 70000 bytes consumed, a mark at 70500 becomes 500. One already passed stops at 0 and
    // still counts as reached.
    if (consumed > 65536) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(consumed));
        for (auto& mark : silenceMarks)
            mark.first -= std::min(mark.first, consumed);
        consumed = 0;
    }
    // A chunk was passed over as damaged before this one: a few zero bytes mark the place, so that the frame before
    // it no longer chains with the one after it; the frame decoder then passes over them as damage and fades in
    // there (not where the reader, reading ahead, met the damage). The sound lost there is played as silence.
    if (gapBeforeNextChunk) {
        if (lostSinceLastChunk > 0) silenceMarks.emplace_back(bytes.size(), lostSinceLastChunk);
        bytes.insert(bytes.end(), 4, uint8_t{0});
    }
    gapBeforeNextChunk = false;
    lostSinceLastChunk = 0;
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
}

// A sync word also turns up by chance inside other data. A place is accepted only when three
// headers follow one another at the distances their frame sizes give, all with the same sample
// rate. If the data ends earlier, one good header is enough.
bool AviReader::checkAc3FrameRun(size_t at) {
    int32_t firstRate = 0;
    for (int good = 0; good < 3;) {
        // The offset at stays valid across these refills because openCodec searches with consumed
        // at 0, so refillBytes removes nothing from the front.
        while (bytes.size() < at + 8 && refillBytes()) {
        }
        if (bytes.size() < at + 8) return good > 0;
        int32_t size = 0, rate = 0, blocks = 0;
        bool e = false;
        if (!Ac3FamilyFrame(bytes.data() + at, bytes.size() - at, &size, &rate, &blocks, &e)) return false;
        if (good == 0)
            firstRate = rate;
        else if (rate != firstRate)
            return false;
        ++good;
        at += static_cast<size_t>(size);
    }
    return true;
}

// Starts decoding of the selected stream and works out its channels, sample rate, frame size and
// length. Frames are decoded on trial for this; afterwards the decoder is reset and reading goes
// back to the first frame, so that playback misses nothing. It needs the tables from buildIndex
// and the stream chosen in selectedAudio.
bool AviReader::openCodec() {
    if (ac3Active) ac3.reset();
    if (eac3Active) eac3.reset();
    if (dtsActive) dts.reset();
    bytes.clear();
    forgetSilence();
    decoded.clear();
    consumed = readIndex = skip = 0;
    endOfData = false;
    while (bytes.size() < 8192 && refillBytes()) {
    }
    if (bytes.empty()) return false;
    const AviAudioStream& a = audioStreams[static_cast<size_t>(selectedAudio)];
    const uint64_t total = cumulativeSizes.back();
    if (a.formatTag == 0x0050 || a.formatTag == 0x0055) {
        const int32_t sync = FindMpegAudioSync(bytes.data(), bytes.size());
        if (sync < 0) return false;
        consumed = static_cast<uint64_t>(sync);
        if (!mpegDecoder) mpegDecoder = std::make_unique<MpegAudioFrames>();
        if (!mpegDecoder->isReady()) return false;
        mpegDecoder->reset();
        mpegInUse = true;
        int frames = 0;
        bool constant = false;
        int32_t refBytes = 0, refSamples = 0;
        // Up to 12 frames decide whether all frames have the same size. The first one of another
        // byte or sample count ends the test, while a stream that runs out before the twelfth
        // without a difference counts as constant. Not one decodable frame means the stream cannot
        // be opened.
        for (;;) {
            if (!decodeMpegFrame()) {
                if (frames == 0) return false;
                constant = true;
                break;
            }
            if (frames++ == 0) {
                refBytes = lastFrameBytes;
                refSamples = lastFrameSamples;
            } else if (lastFrameBytes != refBytes || lastFrameSamples != refSamples) {
                break;
            }
            if (frames == 12) {
                constant = true;
                break;
            }
        }
        if (channels == 0 || sampleRate == 0) return false;
        if (constant) {
            frameBytes = static_cast<uint32_t>(refBytes);
            samplesPerFrame = static_cast<uint32_t>(refSamples);
        } else if (chunkPositions.size() >= 4 && avgBytesPerSecond > 0 && total > 0) {
            const double byRate = static_cast<double>(total) / avgBytesPerSecond;
            const double byChunks = static_cast<double>(chunkPositions.size()) * refSamples / sampleRate;
            // Compares the length by byte rate with the length if each chunk held one frame. 1000
            // chunks of 1152 samples at 48000 Hz make 24 s; if the byte rate says 24.5 s, the
            // ratio is about 1.02, and one frame per chunk is assumed.
            const double ratio = byChunks > 0 ? byRate / byChunks : 0;
            if (ratio > 0.94 && ratio < 1.06) {
                oneFramePerChunk = true;
                samplesPerFrame = static_cast<uint32_t>(refSamples);
            }
        } else if (chunkPositions.size() >= 4 && avgBytesPerSecond == 0) {
            // Variable bit rate without a byte rate (as ffmpeg writes it):
            // the stream is one frame per chunk when the first chunks each
            // hold exactly one whole frame; else it could not be timed or
            // sought at all.
            bool each = true;
            for (size_t i = 0; i < std::min<size_t>(12, chunkPositions.size()) && each; ++i) {
                uint8_t h[4];
                each = ReadAt(*stream, chunkPositions[i] + 8, h, 4) &&
                       core::MpegAudioFrameLength(h) == cumulativeSizes[i + 1] - cumulativeSizes[i];
            }
            if (each) {
                oneFramePerChunk = true;
                samplesPerFrame = static_cast<uint32_t>(refSamples);
            }
        }
        mpegDecoder->reset();
        // Back to the first header: the chunks are read again from the start.
        currentChunk = 0;
        endOfData = false;
        bytes.clear();
        forgetSilence();
        while (bytes.size() < 8192 && refillBytes()) {
        }
        // The buffer was filled again from chunk 0, so the offset found in the first filling
        // applies to it once more.
        consumed = static_cast<uint64_t>(sync);
        decoded.clear();
        readIndex = 0;
        // The length is counted as exactly as the stream allows: one frame per chunk, else whole
        // frames in the total (417000 bytes in frames of 417 bytes are 1000 frames), else an
        // estimate from the byte rate. It stays 0 when none of these is possible.
        length = 0;
        if (oneFramePerChunk) {
            length = static_cast<uint64_t>(samplesPerFrame) * chunkPositions.size();
        } else if (constant && frameBytes > 0 && total >= frameBytes) {
            constantFrameSize = true;
            length = static_cast<uint64_t>(samplesPerFrame) * (total / frameBytes);
        } else if (avgBytesPerSecond > 0) {
            length = static_cast<uint64_t>(static_cast<double>(total) / avgBytesPerSecond * sampleRate);
        }
        return true;
    }
    // AC-3 family: the first sync that starts a run of consistent frames.
    uint64_t skipped = 0;
    size_t searchFrom = 0;
    int64_t accepted = -1;
    // After a candidate that fails the check, the search goes on two bytes later, behind its sync
    // word. With no candidate left, all bytes but the last are thrown away, since that one may be
    // the first half of a sync word. skipped counts them, so startByte is an offset into the whole
    // stream. Past 8 MiB the search gives up.
    for (;;) {
        const int64_t found =
            searchFrom < bytes.size() ? FindAc3Sync(bytes.data() + searchFrom, bytes.size() - searchFrom) : -1;
        if (found >= 0) {
            const size_t at = searchFrom + static_cast<size_t>(found);
            if (checkAc3FrameRun(at)) {
                accepted = static_cast<int64_t>(at);
                break;
            }
            searchFrom = at + 2;
            continue;
        }
        if (bytes.size() > 1) {
            skipped += bytes.size() - 1;
            bytes.erase(bytes.begin(), bytes.end() - 1);
        }
        searchFrom = 0;
        if (skipped > 8388607 || !refillBytes()) return false;
    }
    startByte = skipped + static_cast<uint64_t>(accepted);
    consumed = static_cast<uint64_t>(accepted);
    int32_t size = 0, rate = 0, blocks = 0;
    bool isE = false;
    if (!Ac3FamilyFrame(bytes.data() + consumed, pending(), &size, &rate, &blocks, &isE)) return false;
    if (isE) {
        eac3Active = true;
        // A block holds 256 samples per channel. E-AC-3 states how many blocks a frame has, so two
        // of them make 512; the six of AC-3 make the fixed 1536.
        samplesPerFrame = static_cast<uint32_t>(blocks) * 256;
    } else {
        ac3Active = true;
        samplesPerFrame = 1536;
    }
    frameBytes = static_cast<uint32_t>(size);
    if (rate) sampleRate = static_cast<uint32_t>(rate);
    // Keep the bytes from the accepted sync; consumed then stays a plain offset.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumed = 0;
    forgetSilence();
    // The trial decoding below uses up bytes and may read further chunks. Buffer, next chunk and
    // end flag are therefore saved here and put back once the first frame has told the channel
    // count; without that, playback would start behind the first frame.
    const std::vector<uint8_t> kept = bytes;
    const uint64_t chunkAfter = currentChunk;
    const bool endAfter = endOfData;
    while (decoded.empty())
        if (!decodeNextFrame()) return false;
    if (ac3Active && ac3.sampleRate()) sampleRate = static_cast<uint32_t>(ac3.sampleRate());
    if (channels == 0 || sampleRate == 0) return false;
    if (ac3Active) ac3.reset();
    if (eac3Active) eac3.reset();
    bytes = kept;
    currentChunk = chunkAfter;
    endOfData = endAfter;
    consumed = 0;
    decoded.clear();
    readIndex = 0;
    const uint64_t total2 = total;
    // Frames are taken to be of equal size only when the total divides evenly by the first one.
    // The bytes before the first verified frame then become leading silence: startByte 3584 with
    // frames of 1792 bytes is two frames, a startCursor of 3072. Otherwise both values are
    // estimated from the byte rate.
    if (frameBytes && samplesPerFrame && total2 >= frameBytes && total2 % frameBytes == 0) {
        constantFrameSize = true;
        length = total2 / frameBytes * samplesPerFrame;
        startCursor = static_cast<uint64_t>(samplesPerFrame) * (startByte / frameBytes);
    } else if (avgBytesPerSecond > 0 && sampleRate > 0) {
        length = static_cast<uint64_t>(static_cast<double>(total2) / avgBytesPerSecond * sampleRate);
        startCursor = static_cast<uint64_t>(static_cast<double>(startByte) / avgBytesPerSecond * sampleRate);
    }
    startCursor = std::min(startCursor, length);
    return true;
}

// Silence for lost sound comes before decoding, as soon as consumed has reached the front mark. At
// most 8192 frames are made per call, which keeps a long gap from needing one huge buffer: 20000
// lost frames come as 8192, 8192 and 3616. The mark counts frames, so the buffer needs that many
// times the channels.
bool AviReader::decodeNext() {
    if (!silenceMarks.empty() && consumed >= silenceMarks.front().first && channels > 0) {
        uint64_t& left = silenceMarks.front().second;
        const uint64_t n = std::min<uint64_t>(left, 8192);
        left -= n;
        if (left == 0) silenceMarks.erase(silenceMarks.begin());
        decoded.assign(static_cast<size_t>(n) * channels, 0.0f);
        readIndex = 0;
        return true;
    }
    return mpegInUse ? decodeMpegFrame() : decodeNextFrame();
}

bool AviReader::decodeNextFrame() {
    for (;;) {
        while (pending() <= 7)
            if (!refillBytes()) return false;
        const int64_t sync = FindAc3Sync(bytes.data() + consumed, pending());
        if (sync < 0) {
            // Keeps the last byte, which may be the first half of a sync word that continues in
            // the next chunk.
            consumed = bytes.size() - 1;
            if (!refillBytes()) return false;
            continue;
        }
        consumed += static_cast<uint64_t>(sync);
        while (pending() < 8)
            if (!refillBytes()) return false;
        int32_t size = 0;
        {
            io::BitReader r(bytes.data() + consumed, pending());
            if (eac3Active) {
                Eac3FrameHeader e;
                if (ParseEac3Header(r, e)) size = e.frameSize;
            } else {
                Ac3FrameHeader h;
                if (ParseAc3Header(r, h)) size = h.frameSize;
            }
        }
        // The size is still 0 when the header could not be parsed. Stepping over the two sync
        // bytes lets the search go on; without that it would find the same place again.
        if (size <= 7) {
            consumed += 2;
            continue;
        }
        // A frame may run on into following chunks, so reading continues until it is complete.
        // refillBytes may move the buffer's contents, which is why each address is formed anew
        // from consumed.
        while (pending() < static_cast<size_t>(size))
            if (!refillBytes()) return false;
        int n = 0;
        if (eac3Active)
            eac3.decodeFrame(bytes.data() + consumed, static_cast<size_t>(size));
        else
            n = ac3.decodeFrame(bytes.data() + consumed, static_cast<size_t>(size));
        consumed += static_cast<uint64_t>(size);
        if (n <= 0 || ac3.outputChannels() < 1) continue;
        if (channels == 0) channels = static_cast<uint32_t>(ac3.outputChannels());
        // The first decoded frame fixes the channel count for the whole stream, since the output
        // layout cannot change on the way. Frames with another count are dropped, here and in
        // decodeMpegFrame.
        if (static_cast<uint32_t>(ac3.outputChannels()) != channels) continue;
        decoded.assign(ac3.output(), ac3.output() + static_cast<size_t>(n) * channels);
        readIndex = 0;
        return true;
    }
}

bool AviReader::decodeMpegFrame() {
    if (!mpegDecoder) return false;
    float out[core::MaxSamplesPerMpegAudioFrame * 2];
    for (;;) {
        // Gives the decoder at least 4096 bytes to look at while there are more to be had. At the
        // end of the stream less will do, down to the four bytes of a frame header.
        while (pending() < 4096 && refillBytes()) {
        }
        if (pending() < 4) return false;
        core::MpegAudioFrameInfo info;
        const int32_t n = mpegDecoder->decodeFrame(bytes.data() + consumed, pending(), out, &info);
        // The decoder's frameBytes tells how far to move on even when no samples came out, so junk
        // and frames without output are passed over. The limit keeps consumed from going past the
        // end of the buffer.
        if (info.frameBytes > 0) {
            consumed += std::min<uint64_t>(static_cast<uint64_t>(info.frameBytes), pending());
            if (n > 0 && info.channels > 0) {
                if (channels == 0) {
                    channels = static_cast<uint32_t>(info.channels);
                    if (info.sampleRate > 0) sampleRate = static_cast<uint32_t>(info.sampleRate);
                }
                if (static_cast<uint32_t>(info.channels) != channels) continue;
                decoded.assign(out, out + static_cast<size_t>(n) * channels);
                lastFrameBytes = info.frameBytes;
                lastFrameSamples = n;
                readIndex = 0;
                return true;
            }
            continue;
        }
        // Nothing could be decoded at this place, so the search starts one byte later; from the
        // same byte it could return the same sync for ever. With no sync left, the whole buffer is
        // given up and more is read.
        const int32_t next = pending() > 1 ? FindMpegAudioSync(bytes.data() + consumed + 1, pending() - 1) : -1;
        if (next >= 0) {
            consumed += 1 + static_cast<uint64_t>(next);
        } else {
            consumed = bytes.size();
            if (!refillBytes()) return false;
        }
    }
}

core::Result AviReader::readFrames(float* out, uint64_t wanted, uint64_t* framesRead) {
    // Held through the whole call, as decoding and seekFrames work on the same buffers, decoders
    // and chunk position.
    std::lock_guard<std::mutex> guard(lock);
    if (framesRead) *framesRead = 0;
    if (!stream || channels == 0) return core::Result::InvalidOperation;
    const size_t ch = channels;
    const core::Result result = FillFromDecoded(
        decoded, readIndex, skip, cursor, ch, out, wanted, framesRead, [this] { return decodeNext(); }, startCursor);
    // Noted once per opened file, and only when the RIFF size promised more than the file holds.
    // If the source itself failed, the early end says nothing about the file, so that case is left
    // out.
    if (endOfData && cutShort && !cutNoted && result == core::Result::AtEnd && !stream->source->failed()) {
        cutNoted = true;
        core::NoteCutShort("AVI", cursor, length, sampleRate);
    }
    return result;
}

// Finds the chunk and the byte where decoding has to start and leaves the remaining distance in
// skip, as decoded frames to drop. Bytes, samples and decoder state of the old place go first, or
// sound from there would run into the new one. The target becomes a byte offset in one of three
// ways, depending on what openCodec learned about the stream.
core::Result AviReader::seekFrames(uint64_t f) {
    std::lock_guard<std::mutex> guard(lock);
    if (!stream || chunkPositions.empty() || channels == 0) return core::Result::InvalidOperation;
    if (ac3Active) ac3.reset();
    if (eac3Active) eac3.reset();
    if (dtsActive) dts.reset();
    if (mpegInUse && mpegDecoder) mpegDecoder->reset();
    bytes.clear();
    forgetSilence();
    decoded.clear();
    consumed = readIndex = skip = 0;
    endOfData = false;
    const uint64_t n = samplesPerFrame;
    // Frames decoded and dropped before the target: one rebuilds the
    // transform overlap; MPEG audio needs enough to refill its bit reservoir
    // (up to 511 bytes, several small frames of a variable-rate stream), or
    // the frames before the target decode wrong.
    const uint64_t leadIn = mpegInUse ? kMpegLeadInFrames : 1;
    if (oneFramePerChunk && n > 0) {
        // Frame 20000 with 1152 samples per chunk lies in chunk 17, 416 samples in. A lead-in of 8
        // starts at chunk 9 and sets skip to 416 + 8 * 1152 = 9632. Near the start the lead-in
        // shrinks to the chunks there are.
        const uint64_t k = f / n, lead = std::min(k, leadIn);
        currentChunk = std::min<uint64_t>(k - lead, chunkPositions.size() - 1);
        refillBytes();
        consumed = 0;
        skip = f % n + lead * n;
        cursor = f;
        return core::Result::Success;
    }
    uint64_t byteTarget = 0;
    if (constantFrameSize && n > 0) {
        // Frames count from the first verified frame, which plays after
        // startCursor frames of silence (a whole number of frames).
        const uint64_t k = f / n, silent = startCursor / n;
        // With 1536 samples a frame, two silent frames and f = 8000, k is 5 and j is 3. One frame
        // of lead-in puts the start two frames behind startByte, and skip is 320 + 1536 = 1856.
        const uint64_t j = k > silent ? k - silent : 0, lead = std::min(j, leadIn);
        byteTarget = startByte + static_cast<uint64_t>(frameBytes) * (j - lead);
        skip = f % n + lead * n;
    } else if (sampleRate > 0 && avgBytesPerSecond > 0) {
        // Without a fixed frame size the place is only estimated from the byte rate. No lead-in is
        // set; the decoder starts at the next sync it finds there.
        byteTarget = static_cast<uint64_t>(static_cast<double>(f) / sampleRate * avgBytesPerSecond);
    }
    // No sound lies before startCursor, so a target in that stretch starts at the first verified
    // frame with nothing to drop.
    if (startCursor != 0 && f < startCursor) {
        byteTarget = startByte;
        skip = 0;
    }
    size_t lo = 0, hi = chunkPositions.size();
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (cumulativeSizes[mid] <= byteTarget)
            lo = mid;
        else
            hi = mid;
    }
    currentChunk = lo;
    refillBytes();
    // The distance from the start of the chunk to the target byte: byte 10000 in a chunk that
    // starts at 9600 gives 400. If fewer bytes than that were buffered, decoding starts at the
    // front of the buffer.
    const uint64_t inside = byteTarget - cumulativeSizes[lo];
    consumed = inside < bytes.size() ? inside : 0;
    cursor = f;
    return core::Result::Success;
}

} // namespace audio
