/*
 * Reads EBML elements from a byte stream and builds Matroska track lists from them. Every element
 * is an id, a size and data; the parsers read the first two, work out where the data ends, take
 * what they know and seek to that end, so a value read short or passed over does not shift the
 * next element. ListMatroskaTracks walks the top level of the file to Tracks, directly or through
 * the SeekHead, and the audio, subtitle and video listers filter its result. The codec helpers at
 * the end decide which audio tracks are marked decodable.
 */
#include "media/containers/ebml.h"

#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "platform/media/audio_decoder_transform.h"

#include <cstring>

namespace audio {

namespace {

bool Usable(io::ByteStream* stream) {
    return stream != nullptr && stream->source != nullptr;
}

// End of an element whose data starts at the stream position; the position
// itself for an unknown or negative size.
int64_t ElementEnd(io::ByteStream* stream, int64_t size) {
    return size > 0 ? stream->position + size : stream->position;
}

// Does nothing for an empty or unknown size and drops the result of the seek; a caller that must
// know whether the seek worked calls it directly.
void Skip(io::ByteStream* stream, int64_t size) {
    if (size > 0) stream->seek(stream->position + size);
}

} // namespace

bool ReadEbmlId(io::ByteStream* stream, uint32_t* id) {
    if (!Usable(stream)) return false;
    uint8_t first = 0;
    // The leading zero bits of the first byte give the id's length, and an id has at most four
    // bytes. A first byte below 0x10 would mean a longer one and is refused.
    if (stream->read(&first, 1) != 1 || first < 0x10) return false;
    // For example, 0xAE has its top bit set and is a whole id (TrackEntry), while 0x1A lies
    // between 0x10 and 0x1F, so three more bytes follow and give 0x1A45DFA3.
    const int length = first >= 0x80 ? 1 : first >= 0x40 ? 2 : first >= 0x20 ? 3 : 4;
    uint32_t value = first;
    if (length > 1) {
        uint8_t rest[3];
        if (stream->read(rest, length - 1) != static_cast<size_t>(length - 1)) return false;
        for (int i = 0; i < length - 1; ++i)
            value = (value << 8) | rest[i];
    }
    if (id) *id = value;
    return true;
}

// The number of leading zero bits plus one is the length, 1 to 8 bytes, and the marker bit is
// masked off. Bytes 0x41 0x00 have length 2 and value 256; a lone 0xFF has only ones left and
// gives -1.
bool ReadEbmlSize(io::ByteStream* stream, int64_t* size) {
    if (!Usable(stream)) return false;
    uint8_t first = 0;
    // A zero byte has no marker bit, and the loop below would never find one; refusing it here
    // also keeps the length within 8 and the rest within its 7 bytes.
    if (stream->read(&first, 1) != 1 || first == 0) return false;
    int length = 1;
    while (!(first & (0x80 >> (length - 1))))
        ++length;
    uint64_t value = first & (0xFF >> length);
    // With length 8 no value bits remain in the first byte, so both sides are 0 and the flag
    // starts true; the seven bytes that follow then decide it.
    bool allOnes = value == (0xFFu >> length);
    if (length > 1) {
        uint8_t rest[7];
        if (stream->read(rest, length - 1) != static_cast<size_t>(length - 1)) return false;
        for (int i = 0; i < length - 1; ++i) {
            value = (value << 8) | rest[i];
            if (rest[i] != 0xFF) allOnes = false;
        }
    }
    // At most 56 value bits are left, so the cast cannot turn a known size negative and -1 stays
    // free to mean unknown.
    if (size) *size = allOnes ? -1 : static_cast<int64_t>(value);
    return true;
}

// Big-endian: bytes 0x01 0xF4 give 500. An element longer than 8 bytes gives the value of its
// first 8 and leaves the rest unread, so callers seek to the element's end themselves. A short
// read gives the value of the bytes that did arrive, and an empty element gives 0.
uint64_t ReadEbmlUInt(io::ByteStream* stream, int64_t size) {
    if (!Usable(stream) || size <= 0) return 0;
    uint8_t bytes[8];
    const size_t want = static_cast<size_t>(size < 8 ? size : 8);
    const size_t got = stream->read(bytes, want);
    uint64_t value = 0;
    for (size_t i = 0; i < got; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

double ReadEbmlFloat(io::ByteStream* stream, int64_t size) {
    if (!Usable(stream)) return 0.0;
    // Only the 4-byte and 8-byte IEEE forms have a value here; any other size is stepped over and
    // reads as 0.0, which the sample rate parser ignores.
    if (size != 4 && size != 8) {
        Skip(stream, size);
        return 0.0;
    }
    uint8_t bytes[8];
    if (stream->read(bytes, static_cast<size_t>(size)) != static_cast<size_t>(size)) return 0.0;
    uint64_t bits = 0;
    for (int64_t i = 0; i < size; ++i)
        bits = (bits << 8) | bytes[i];
    if (size == 4) {
        const uint32_t b32 = static_cast<uint32_t>(bits);
        float f;
        // Copying the bits avoids an aliasing cast. For example, 0x473B8000 becomes 48000.0.
        std::memcpy(&f, &b32, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

std::string ReadEbmlString(io::ByteStream* stream, int64_t size) {
    if (!Usable(stream)) return {};
    // The limit keeps a damaged size from causing a huge allocation; a longer string is stepped
    // over and reads as empty.
    if (size < 1 || size > 4096) {
        Skip(stream, size);
        return {};
    }
    std::string text(static_cast<size_t>(size), '\0');
    if (stream->read(text.data(), text.size()) != text.size()) return {};
    // EBML strings may be padded with zero bytes at the end, which would make comparisons with
    // codec ids fail.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The counterpart of ReadEbmlSize for bytes already in memory. All value bits set has no special
// meaning here: 0xFF gives 127 with length 1, not -1.
bool DecodeEbmlVarint(const uint8_t* bytes, size_t available, uint64_t* value, int* length) {
    if (!bytes || available == 0 || bytes[0] == 0) return false;
    int n = 1;
    while (!(bytes[0] & (0x80 >> (n - 1))))
        ++n;
    if (static_cast<size_t>(n) > available) return false;
    uint64_t v = bytes[0] & (0xFF >> n);
    for (int i = 1; i < n; ++i)
        v = (v << 8) | bytes[i];
    if (value) *value = v;
    if (length) *length = n;
    return true;
}

// Walks the Seek entries and returns the first one that names wantedId and points inside the
// segment; a match with a position out of range is passed over and the search goes on. An
// unreadable or unknown-sized element ends the search with -1. The stream is left wherever the
// search stopped.
int64_t FindSeekHeadEntry(io::ByteStream* stream, int64_t seekHeadStart, int64_t seekHeadEnd, int64_t segmentDataStart,
                          int64_t segmentEnd, uint32_t wantedId) {
    if (!Usable(stream) || !stream->seek(seekHeadStart)) return -1;
    while (stream->position < seekHeadEnd) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(stream, &id) || !ReadEbmlSize(stream, &size) || size < 0) return -1;
        const int64_t end = ElementEnd(stream, size);
        if (id == ebml::kSeek) {
            uint32_t seekId = 0;
            bool haveId = false;
            int64_t seekPosition = -1;
            while (stream->position < end) {
                uint32_t child = 0;
                int64_t childSize = 0;
                if (!ReadEbmlId(stream, &child) || !ReadEbmlSize(stream, &childSize) || childSize < 0) return -1;
                const int64_t childEnd = ElementEnd(stream, childSize);
                // The id is stored as raw bytes with its marker bits, so it compares directly with
                // the ebml constants; Tracks is the four bytes 16 54 AE 6B.
                if (child == ebml::kSeekId && childSize >= 1 && childSize <= 4) {
                    uint8_t b[4];
                    if (stream->read(b, static_cast<size_t>(childSize)) != static_cast<size_t>(childSize)) return -1;
                    seekId = 0;
                    for (int64_t i = 0; i < childSize; ++i)
                        seekId = (seekId << 8) | b[i];
                    haveId = true;
                } else if (child == ebml::kSeekPosition) {
                    // A stored value with the top bit set turns negative in the cast and is
                    // refused by the range test below.
                    seekPosition = static_cast<int64_t>(ReadEbmlUInt(stream, childSize));
                }
                stream->seek(childEnd);
            }
            // SeekPosition counts from the start of the segment's data, not of the file: with data
            // starting at 52, a position of 4000 means 4052. The position is bounded before the
            // addition and the sum once more after it.
            if (haveId && seekId == wantedId && seekPosition >= 0 && seekPosition < segmentEnd) {
                const int64_t answer = segmentDataStart + seekPosition;
                if (answer >= 1 && answer < segmentEnd) return answer;
            }
        }
        stream->seek(end);
    }
    return -1;
}

namespace {
// ContentEncodings hold ContentEncoding, which holds ContentCompression: three levels. A file may nest them without
// end, and each level costs a call; deeper levels than any real file uses are passed over.
constexpr int kMaxContentEncodingDepth = 8;

// One function serves all three nesting levels, since the switch knows every id at any depth. An
// unknown size is not refused as in the other parsers: childEnd then equals the position, the
// nested call returns at once, and the children are read by this same loop.
void ReadContentEncodingsAt(io::ByteStream* stream, int64_t end, MatroskaTrackEntry& entry, int depth) {
    if (!Usable(stream)) return;
    while (stream->position < end) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(stream, &id) || !ReadEbmlSize(stream, &size)) return;
        const int64_t childEnd = ElementEnd(stream, size);
        switch (id) {
        case ebml::kContentEncodings:
        case ebml::kContentEncoding:
        case ebml::kContentCompression:
            // Elements nested beyond the limit are not entered; the seek below steps over them.
            if (depth < kMaxContentEncodingDepth) ReadContentEncodingsAt(stream, childEnd, entry, depth + 1);
            break;
        case ebml::kContentCompAlgo:
            // Algorithm 3 is header stripping, the one form that can be undone by putting
            // strippedHeader back. An empty element counts as another algorithm.
            if (size <= 0 || ReadEbmlUInt(stream, size) != 3) entry.unsupportedEncoding = true;
            break;
        case ebml::kContentCompSettings:
            if (size >= 1 && size <= 64) {
                entry.strippedHeader.resize(static_cast<size_t>(size));
                // A partial header would corrupt every frame it is put in front of, so a short
                // read drops it altogether.
                if (stream->read(entry.strippedHeader.data(), entry.strippedHeader.size()) !=
                    entry.strippedHeader.size())
                    entry.strippedHeader.clear();
            }
            break;
        case ebml::kContentEncodingType:
            // Type 0 is compression; any other value marks the track as unsupported.
            if (size >= 1 && ReadEbmlUInt(stream, size) != 0) entry.unsupportedEncoding = true;
            break;
        default:
            break;
        }
        stream->seek(childEnd);
    }
}
} // namespace

void ReadContentEncodings(io::ByteStream* stream, int64_t end, MatroskaTrackEntry& entry) {
    ReadContentEncodingsAt(stream, end, entry, 0);
}

namespace {

// Codecs for which ParseMatroskaTracks does not ask for a channel count and sample rate from the
// container. The rfind calls at position 0 are prefix tests, so "A_AAC/MPEG4/LC" matches.
bool IsSelfDescribingCodec(const std::string& id) {
    return id == "A_AC3" || id == "A_EAC3" || id == "A_DTS" || id == "A_AAC" || id.rfind("A_MPEG/", 0) == 0 ||
           id.rfind("A_AAC/", 0) == 0;
}

void ParseAudioElement(io::ByteStream* stream, int64_t end, MatroskaTrackEntry& e) {
    bool rateSet = false;
    while (stream->position < end) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(stream, &id) || !ReadEbmlSize(stream, &size) || size < 0) break;
        const int64_t childEnd = ElementEnd(stream, size);
        if (id == ebml::kChannels) {
            e.channels = static_cast<int32_t>(ReadEbmlUInt(stream, size));
        } else if (id == ebml::kBitDepth) {
            e.bitDepth = static_cast<int32_t>(ReadEbmlUInt(stream, size));
        } else if (id == ebml::kSamplingFrequency || id == ebml::kOutputSamplingFrequency) {
            // The first rate given stays unless the output rate follows (it wins in either order). A rate
            // beyond the int32 range has no integer value and is passed over.
            const double rate = ReadEbmlFloat(stream, size);
            const bool isOutput = id == ebml::kOutputSamplingFrequency;
            // NaN fails the first test and infinity the second, so the cast only sees values that
            // fit. Adding 0.5 rounds to the nearest integer: 44099.6 becomes 44100.
            if (rate > 0 && rate + 0.5 < 2147483648.0 && (isOutput || !rateSet)) {
                e.sampleRate = static_cast<int32_t>(rate + 0.5);
                rateSet = true;
            }
        }
        stream->seek(childEnd);
    }
    // These are the Matroska defaults for values left out of an Audio element. They are also
    // filled in when the loop stopped early; a track with no Audio element never gets here and
    // keeps its zeros.
    if (e.channels == 0) e.channels = 1;
    if (e.sampleRate == 0) e.sampleRate = 8000;
}

void ParseVideoElement(io::ByteStream* stream, int64_t end, MatroskaTrackEntry& e) {
    while (stream->position < end) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(stream, &id) || !ReadEbmlSize(stream, &size) || size < 0) break;
        const int64_t childEnd = ElementEnd(stream, size);
        // Picks the field that belongs to the id; null means an element of no interest, which the
        // seek passes over. When an element repeats, the last one wins.
        int32_t* field = id == ebml::kPixelWidth      ? &e.pixelWidth
                         : id == ebml::kPixelHeight   ? &e.pixelHeight
                         : id == ebml::kDisplayWidth  ? &e.displayWidth
                         : id == ebml::kDisplayHeight ? &e.displayHeight
                                                      : nullptr;
        if (field) *field = static_cast<int32_t>(ReadEbmlUInt(stream, size));
        stream->seek(childEnd);
    }
}

// Fills e from the children of one TrackEntry in whatever order they come. A broken child ends the
// loop, and what was read before it stays in e, so the caller still has to check that number and
// type are usable.
void ParseTrackEntry(io::ByteStream* stream, int64_t end, MatroskaTrackEntry& e) {
    while (stream->position < end) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(stream, &id) || !ReadEbmlSize(stream, &size) || size < 0) break;
        const int64_t childEnd = ElementEnd(stream, size);
        switch (id) {
        case ebml::kTrackType:
            e.type = static_cast<int32_t>(ReadEbmlUInt(stream, size));
            break;
        case ebml::kTrackNumber:
            e.number = static_cast<int32_t>(ReadEbmlUInt(stream, size));
            break;
        case ebml::kCodecId:
            e.codecId = ReadEbmlString(stream, size);
            break;
        case ebml::kName:
            e.name = ReadEbmlString(stream, size);
            break;
        case ebml::kLanguage:
            e.language = ReadEbmlString(stream, size);
            break;
        case ebml::kFlagForced:
            e.forced = ReadEbmlUInt(stream, size) != 0;
            break;
        case ebml::kCodecPrivate:
            // Takes up to 1,048,575 bytes, which bounds the allocation when the size is damaged.
            // Larger data is stepped over and codecPrivate stays as it was.
            if (size >= 1 && size <= 0xFFFFF) {
                e.codecPrivate.resize(static_cast<size_t>(size));
                if (stream->read(e.codecPrivate.data(), e.codecPrivate.size()) != e.codecPrivate.size())
                    e.codecPrivate.clear();
            }
            break;
        case ebml::kVideo:
            ParseVideoElement(stream, childEnd, e);
            break;
        case ebml::kAudio:
            ParseAudioElement(stream, childEnd, e);
            break;
        case ebml::kContentEncodings:
            ReadContentEncodings(stream, childEnd, e);
            break;
        case ebml::kDefaultDuration: {
            const uint64_t ns = ReadEbmlUInt(stream, size);
            // Nanoseconds become seconds: 40000000 gives 0.04, one frame at 25 per second. Zero
            // counts as not given.
            if (ns != 0) e.defaultDuration = static_cast<double>(ns) / 1e9;
            break;
        }
        default:
            break;
        }
        if (!stream->seek(childEnd)) break;
    }
    stream->seek(end);
}

} // namespace

// Expects the stream at the first child of Tracks. Damage ends the loop, and the entries collected
// up to then are still returned.
std::vector<MatroskaTrackEntry> ParseMatroskaTracks(io::ByteStream* stream, int64_t end) {
    std::vector<MatroskaTrackEntry> entries;
    if (!Usable(stream)) return entries;
    while (stream->position < end) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(stream, &id) || !ReadEbmlSize(stream, &size) || size < 0) break;
        const int64_t childEnd = ElementEnd(stream, size);
        if (id == ebml::kTrackEntry) {
            MatroskaTrackEntry e;
            ParseTrackEntry(stream, childEnd, e);
            // A number of 0 means the TrackNumber was missing, and blocks could not be matched to
            // such a track. Types other than video, audio and subtitle are dropped.
            if (e.number > 0 && (e.type == 1 || e.type == 2 || e.type == 17)) {
                if (e.type == 2) {
                    const int32_t depth = e.bitDepth == 0 ? DefaultPcmBitDepth(e.codecId, 0) : e.bitDepth;
                    // All conditions must hold. An Opus track without an Audio element fails for
                    // its zero channels, while AC-3 passes without one; integer PCM of 20 bits
                    // fails on its depth.
                    e.decodable = IsMatroskaCodecDecodable(e.codecId) && !e.unsupportedEncoding &&
                                  (IsSelfDescribingCodec(e.codecId) || (e.channels != 0 && e.sampleRate != 0)) &&
                                  IsPcmBitDepthSupported(e.codecId, depth);
                }
                entries.push_back(std::move(e));
            }
        }
        if (!stream->seek(childEnd)) break;
    }
    return entries;
}

// For files whose Tracks element lies behind the clusters: jumps to the position the SeekHead
// gives.
std::vector<MatroskaTrackEntry> ReadTracksViaSeekHead(io::ByteStream* stream, int64_t seekHeadStart,
                                                      int64_t seekHeadEnd, int64_t segmentDataStart,
                                                      int64_t segmentEnd) {
    const int64_t at =
        FindSeekHeadEntry(stream, seekHeadStart, seekHeadEnd, segmentDataStart, segmentEnd, ebml::kTracks);
    if (at <= 0 || !stream->seek(at)) return {};
    uint32_t id = 0;
    int64_t size = 0;
    // The position comes from the file and may be stale, so the id found there must really be
    // Tracks. An empty or unknown size gives no range to parse and is refused.
    if (!ReadEbmlId(stream, &id) || id != ebml::kTracks || !ReadEbmlSize(stream, &size) || size < 1) return {};
    return ParseMatroskaTracks(stream, stream->position + size);
}

bool IsMatroskaFile(const std::string& path) {
    return MatchesFormat(path, {".mkv", ".webm", ".mka"});
}

// Checks the EBML header and the Segment, then steps through the segment's children until Tracks
// or the first Cluster. Tracks met on the way is parsed at once; the SeekHead is consulted only
// when a Cluster comes first, so the media data is never walked.
std::vector<MatroskaTrackEntry> ListMatroskaTracks(const std::string& path) {
    std::unique_ptr<io::ByteStream> stream = io::OpenByteStream(path, nullptr);
    if (!stream) return {};
    io::ByteStream* s = stream.get();
    uint32_t id = 0;
    int64_t size = 0;
    if (!ReadEbmlId(s, &id) || id != ebml::kHeader || !ReadEbmlSize(s, &size) || size < 0) return {};
    Skip(s, size);
    if (!ReadEbmlId(s, &id) || id != ebml::kSegment || !ReadEbmlSize(s, &size)) return {};
    const int64_t segmentStart = s->position;
    // A segment of unknown size, as live recordings have, runs to the end of the stream; a size of
    // 0 is treated the same way.
    int64_t segmentEnd = size > 0 ? segmentStart + size : s->size();
    if (segmentEnd < 0) return {};
    int64_t seekHeadStart = -1, seekHeadEnd = -1;
    while (s->position < segmentEnd) {
        if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size)) break;
        if (id == ebml::kTracks) {
            // ParseMatroskaTracks needs a definite end, so an unknown size gives up here.
            if (size < 0) break;
            return ParseMatroskaTracks(s, s->position + size);
        }
        if (id == ebml::kCluster) {
            if (seekHeadStart >= 0)
                return ReadTracksViaSeekHead(s, seekHeadStart, seekHeadEnd, segmentStart, segmentEnd);
            break;
        }
        // The next sibling cannot be found without a size. The Cluster test comes first because
        // clusters may well have an unknown size.
        if (size < 0) break;
        if (id == ebml::kSeekHead) {
            // Only the range is remembered here. With several SeekHeads ahead of the first
            // Cluster, the last one is used.
            seekHeadStart = s->position;
            seekHeadEnd = s->position + size;
        }
        Skip(s, size);
    }
    return {};
}

// Opens and parses the file anew on each call, as the subtitle and video listers below do. Tracks
// that cannot be decoded are listed too, with decodable false.
std::vector<MatroskaAudioTrackInfo> ListMatroskaAudioTracks(const std::string& path) {
    std::vector<MatroskaAudioTrackInfo> out;
    for (const MatroskaTrackEntry& e : ListMatroskaTracks(path)) {
        if (e.type != 2) continue;
        // The values are matched to the struct's fields by position, so a change of field order in
        // the header must be repeated here.
        out.push_back({e.number, e.codecId, e.language, e.name, e.channels, e.sampleRate, e.bitDepth, e.decodable});
    }
    return out;
}

bool IsMatroskaTextSubtitleCodec(const std::string& codecId) {
    return codecId == "S_TEXT/UTF8" || codecId == "S_TEXT/ASS" || codecId == "S_TEXT/SSA" || codecId == "S_TEXT/WEBVTT";
}

std::vector<MatroskaSubtitleTrackInfo> ListMatroskaSubtitleTracks(const std::string& path) {
    std::vector<MatroskaSubtitleTrackInfo> out;
    for (const MatroskaTrackEntry& e : ListMatroskaTracks(path)) {
        if (e.type != 17) continue;
        // Picture subtitles stay in the list with supported false, so a caller can still show that
        // they exist.
        out.push_back({e.number, e.codecId, e.language, e.name, e.forced, IsMatroskaTextSubtitleCodec(e.codecId)});
    }
    return out;
}

std::vector<MatroskaVideoTrackInfo> ListMatroskaVideoTracks(const std::string& path) {
    std::vector<MatroskaVideoTrackInfo> out;
    for (const MatroskaTrackEntry& e : ListMatroskaTracks(path)) {
        if (e.type != 1) continue;
        out.push_back({e.number, e.codecId, e.language, e.name, e.pixelWidth, e.pixelHeight, e.displayWidth,
                       e.displayHeight, e.defaultDuration, e.codecPrivate});
    }
    return out;
}

// On false *codec is left untouched. A kind returned here says nothing about whether the system
// has a decoder for it; IsMatroskaCodecDecodable asks that separately.
bool MfCodecFromMatroskaId(const std::string& id, int32_t* codec) {
    int32_t value;
    if (id == "A_AAC" || id.rfind("A_AAC/", 0) == 0)
        value = kMfAacRaw;
    else if (id == "A_AC3")
        value = kMfAc3;
    else if (id == "A_EAC3")
        value = kMfEac3;
    else if (id == "A_MPEG/L3")
        value = kMfMp3;
    else if (id == "A_FLAC")
        value = kMfFlac;
    else
        return false;
    if (codec) *codec = value;
    return true;
}

bool IsMatroskaCodecDecodable(const std::string& id) {
    if (id == "A_AC3") return true;
    // These are turned down before the lookup below, which would otherwise find a system kind for
    // A_EAC3.
    if (id == "A_EAC3" || id == "A_DTS" || id == "A_TRUEHD") return false;
    if (id == "A_VORBIS" || id == "A_OPUS" || id == "A_PCM/INT/LIT" || id == "A_PCM/FLOAT/IEEE" ||
        id.rfind("A_MPEG/", 0) == 0 || id == "A_FLAC")
        return true;
    int32_t codec = 0;
    // Of the ids the lookup knows, only the AAC ones get this far, so the answer for AAC depends
    // on the system's decoder.
    return MfCodecFromMatroskaId(id, &codec) && MfAudioDecoder::isAvailable(codec);
}

int32_t DefaultPcmBitDepth(const std::string& codecId, int32_t bitDepth) {
    if (bitDepth != 0) return bitDepth;
    return codecId == "A_PCM/FLOAT/IEEE" ? 32 : 16;
}

// Codecs other than the two PCM ids always pass, which lets ParseMatroskaTracks apply the test to
// every audio track. Float PCM takes 32 or 64 bits, so a float track of 16 bits is refused.
bool IsPcmBitDepthSupported(const std::string& codecId, int32_t bitDepth) {
    if (codecId == "A_PCM/FLOAT/IEEE") return bitDepth == 32 || bitDepth == 64;
    if (codecId == "A_PCM/INT/LIT") return bitDepth == 8 || bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
    return true;
}

} // namespace audio
