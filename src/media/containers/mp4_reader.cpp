/*
 * Reads MP4 and QuickTime files: it finds the moov box, records the sound and text tracks, and
 * plays AC-3 or MPEG audio as float frames through a data source. openAudio runs open, parseMovie
 * and openTrack in that order, and openTrack has prepareDecoder decode one frame to learn the
 * format. Afterwards feedNextSample appends file samples to packetBuffer, the decode methods turn
 * them into pcm, and readFrames hands that out. readFrames and seekFrames change this shared state
 * under one mutex. The listers and text reader at the end open readers of their own.
 */
#include "media/containers/mp4_reader.h"

#include "audio/decode/ac3_decoder.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "media/containers/reader_frame.h"
#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

// readAt serves requests of up to half this size, 131072 bytes, through the cache and reads larger
// ones straight from the stream.
constexpr size_t kMp4CacheSize = 262144;
constexpr uint32_t kMaxAudioSamples = 40000000;
constexpr uint32_t kMaxTextSamples = 500000;
// The moov is loaded whole, so this bound of 256 MiB limits the allocation that a box size can ask
// for.
constexpr uint64_t kMaxMoov = 0x10000000;

constexpr const core::DataSourceVtable& kMp4Table =
    PlainReaderCallbacks<Mp4Reader, &Mp4Reader::lengthFrames, false>::kTable;

// The span only borrows the vector's bytes and is valid until the vector is resized or destroyed.
Mp4Span SpanOf(const std::vector<uint8_t>& v) {
    return Mp4Span{v.data(), v.size()};
}

// The tables are copied because the moov buffer lives only inside parseMovie, while the sample
// index is built later, for just the track that is wanted. A missing table becomes an empty
// vector.
void CopySampleTables(Mp4Span stbl, Mp4SampleTables& t) {
    auto copy = [](Mp4Span s, std::vector<uint8_t>& to) { to.assign(s.data, s.data + s.size); };
    copy(FindMp4Box(stbl, "stts"), t.timeToSample);
    copy(FindMp4Box(stbl, "stsc"), t.sampleToChunk);
    const Mp4Span stsz = FindMp4Box(stbl, "stsz");
    // The two flags record which kind of table was copied, since the bytes alone do not say so.
    // stz2 and co64 are used only when stsz and stco are missing or empty.
    t.sizesAreCompact = stsz.empty() && !FindMp4Box(stbl, "stz2").empty();
    copy(t.sizesAreCompact ? FindMp4Box(stbl, "stz2") : stsz, t.sampleSizes);
    const Mp4Span stco = FindMp4Box(stbl, "stco");
    t.offsetsAre64Bit = stco.empty() && !FindMp4Box(stbl, "co64").empty();
    copy(t.offsetsAre64Bit ? FindMp4Box(stbl, "co64") : stco, t.chunkOffsets);
}

// The iTunes gapless record, moov/udta/meta/ilst/"----" named "iTunSMPB"; empty when there is none.
std::string FindGaplessRecord(Mp4Span moov) {
    const Mp4Span udta = FindMp4Box(moov, "udta");
    Mp4Span meta = FindMp4Box(udta, "meta");
    // ISO's meta is a full box (four bytes of version and flags before its children); QuickTime's is not.
    if (meta.size >= 4 && Mp4Be32(meta.data) == 0) meta = Mp4Span{meta.data + 4, meta.size - 4};
    const Mp4Span ilst = FindMp4Box(meta, "ilst");
    std::string record;
    size_t at = 0;
    // The items are walked by hand because several can share the type "----", and FindMp4Box would
    // return just the first. The loop ends at the first item with the wanted name and some text.
    while (record.empty() && at + 8 <= ilst.size) {
        const uint64_t size = Mp4Be32(ilst.data + at);
        if (size < 8 || size > ilst.size - at) break;
        if (std::memcmp(ilst.data + at + 4, "----", 4) == 0) {
            const Mp4Span item{ilst.data + at + 8, static_cast<size_t>(size - 8)};
            const Mp4Span name = FindMp4Box(item, "name"), data = FindMp4Box(item, "data");
            // The name payload is 4 bytes of version and flags plus 8 characters, hence 12. In the
            // data box 8 bytes precede the text.
            if (name.size == 12 && std::memcmp(name.data + 4, "iTunSMPB", 8) == 0 && data.size > 8)
                record.assign(reinterpret_cast<const char*>(data.data + 8), data.size - 8);
        }
        at += static_cast<size_t>(size);
    }
    return record;
}

// Creation and modification times come before the ID: 4 bytes each in version 0 (4 + 4 + 4 = 12),
// 8 bytes each in version 1 (4 + 8 + 8 = 20). A box too short to hold the ID gives 0.
uint32_t TrackIdFrom(Mp4Span trak) {
    const Mp4Span tkhd = FindMp4Box(trak, "tkhd");
    if (tkhd.size < 20) return 0;
    if (tkhd.data[0] == 1) return tkhd.size >= 24 ? Mp4Be32(tkhd.data + 20) : 0;
    return Mp4Be32(tkhd.data + 12);
}

// Skips an MPEG-4 descriptor length (1..4 bytes); false past the end.
bool SkipDescriptorLength(Mp4Span s, size_t& p) {
    // The top bit of each byte says that another follows, so 80 80 80 22 is one length of four
    // bytes. Its value is not needed, only the position after it.
    for (int i = 0; i < 4; ++i) {
        if (p >= s.size) return false;
        const uint8_t b = s.data[p++];
        if (!(b & 0x80)) return true;
    }
    return true;
}

// Steps over version and flags, then the elementary stream descriptor (tag 3), to the decoder
// configuration (tag 4), whose first byte is the object type. The result is 0 whenever this chain
// breaks or the data ends.
int EsdsObjectType(Mp4Span esds) {
    size_t p = 4;
    if (esds.size <= p || esds.data[p] != 3) return 0;
    ++p;
    if (!SkipDescriptorLength(esds, p)) return 0;
    p += 2; // ES ID
    if (p >= esds.size) return 0;
    const uint8_t flags = esds.data[p++];
    // The flags announce optional fields: a 2-byte stream ID, a URL with a length byte in front,
    // and a 2-byte clock reference ID. These steps may move p past the end, which the checks after
    // them catch before another byte is read.
    if (flags & 0x80) p += 2;
    if (flags & 0x40) {
        if (p >= esds.size) return 0;
        p += 1 + esds.data[p];
    }
    if (flags & 0x20) p += 2;
    if (p >= esds.size || esds.data[p] != 4) return 0;
    ++p;
    if (!SkipDescriptorLength(esds, p)) return 0;
    return p < esds.size ? esds.data[p] : 0;
}

// Data of the samples of a track: offsets, sizes and decode times.
bool BuildIndex(Mp4Reader& r, const Mp4SampleTables& t, uint32_t maxCount, bool zeroSizeAllowed,
                std::vector<int64_t>& offsets, std::vector<uint32_t>& sizes, std::vector<int64_t>& times,
                std::vector<uint32_t>& durations) {
    if (t.sampleToChunk.size() < 8 || t.chunkOffsets.size() < 8 || t.sampleSizes.size() < 12) return false;
    const Mp4Span sizesSpan = SpanOf(t.sampleSizes), offsetsSpan = SpanOf(t.chunkOffsets);
    // Every sample but an empty text sample takes at least one byte of the
    // file, so a count beyond the file size is damage, not a reason to
    // allocate; likewise a fixed sample size whose samples outgrow the file.
    const uint64_t fileBytes = static_cast<uint64_t>(std::max<int64_t>(r.fileSize, 0));
    if (!zeroSizeAllowed) maxCount = static_cast<uint32_t>(std::min<uint64_t>(maxCount, fileBytes));
    if (!t.sizesAreCompact && t.sampleSizes.size() >= 12) {
        // Both factors are 32-bit values held in 64 bits, so the product cannot overflow.
        const uint64_t fixed = Mp4Be32(t.sampleSizes.data() + 4), count = Mp4Be32(t.sampleSizes.data() + 8);
        if (fixed != 0 && fixed * count > fileBytes) return false;
    }
    // The table readers choose by which span is non-empty, so the copied table is passed in the
    // slot of its own kind and the other slot is left empty.
    if (!ReadMp4SampleSizes(t.sizesAreCompact ? Mp4Span{} : sizesSpan, t.sizesAreCompact ? sizesSpan : Mp4Span{},
                            maxCount, sizes))
        return false;
    std::vector<int64_t> chunks;
    if (!ReadMp4ChunkOffsets(t.offsetsAre64Bit ? Mp4Span{} : offsetsSpan, t.offsetsAre64Bit ? offsetsSpan : Mp4Span{},
                             maxCount, chunks))
        return false;
    if (!PlaceMp4Samples(SpanOf(t.sampleToChunk), chunks, sizes, r.fileSize, zeroSizeAllowed, offsets)) return false;
    // Times are made for the samples that were placed, which can be fewer than the sizes list
    // holds.
    Mp4DecodeTimes(SpanOf(t.timeToSample), static_cast<uint32_t>(offsets.size()), times, durations);
    return true;
}

} // namespace

// Gives the display name for a sample entry tag and tells through ownDecoder whether this reader
// plays it itself. The object type matters only for "mp4a", a tag shared by several codecs. An
// unknown tag gives an empty name, and parseTrack then falls back to the tag.
std::string Mp4CodecName(const char tag[4], int objectType, bool* ownDecoder) {
    auto is = [&](const char* t) { return std::memcmp(tag, t, 4) == 0; };
    *ownDecoder = false;
    if (is("ac-3") || is("sac3")) {
        *ownDecoder = true;
        return "AC-3";
    }
    if (is("ec-3") || is("eac3")) return "E-AC-3";
    if (is("dtsc") || is("dtsh") || is("dtsl") || is("dtse")) return "DTS";
    if (is(".mp3") || is("mp3 ")) {
        *ownDecoder = true;
        return "MP3";
    }
    if (is("mp4a")) {
        // Object types 0x69 and 0x6B are MPEG-2 and MPEG-1 audio, carried under the same tag as
        // AAC.
        if (objectType == 0x69 || objectType == 0x6B) {
            *ownDecoder = true;
            return "MP3";
        }
        if (objectType == 0xA5) {
            *ownDecoder = true;
            return "AC-3";
        }
        if (objectType == 0xA6) return "E-AC-3";
        if (objectType == 0xA9 || objectType == 0xAA || objectType == 0xAB) return "DTS";
        return "AAC";
    }
    if (is("alac")) return "ALAC";
    if (is("sowt") || is("twos") || is("lpcm") || is("in24") || is("fl32")) return "PCM";
    return {};
}

// The listed extensions are accepted by name alone. For .f4v the sniffed type decides, and other
// names go through the format match.
bool IsMp4File(const std::string& path) {
    for (const char* ext : {".mp4", ".m4v", ".mov", ".m4a", ".m4b", ".3gp", ".3g2"})
        if (platform::HasExtension(path, ext)) return true;
    if (platform::HasExtension(path, ".f4v")) return SniffLastPath(path) == ".mp4";
    return MatchesFormat(path, {".mp4"});
}

Mp4Reader::~Mp4Reader() {
    close();
}

// Brings the reader back to its unopened state, so openAudio can call it both before opening and
// after any failure. The data source is shut down only if it has a vtable, that is, after it was
// set up.
void Mp4Reader::close() {
    if (base.vtable) core::DataSourceUninit(&base);
    mp3Decoder.reset();
    isAc3 = isEac3 = isDts = isMp3 = false;
    packetBuffer.clear();
    packetPos = 0;
    pcm.clear();
    pcmPos = pendingSkipFrames = 0;
    stream.reset();
    audioTracks.clear();
    audioTables.clear();
    textTracks.clear();
    textTables.clear();
    textTimescales.clear();
    movieTimescale = 0;
    gaplessRecord.clear();
    samples.clear();
    cachePos = -1;
    cacheLen = 0;
    selectedTrack = -1;
    channels = 0;
    sampleRate = timescale = 0;
    lengthFrames = cursor = nextSample = 0;
    fileSize = 0;
}

// Opens the stream and prepares the cache without parsing anything; parseMovie must follow. An
// empty file or one of unknown size is refused because every later bounds check relies on
// fileSize.
bool Mp4Reader::open(const std::string& openPath) {
    path = openPath;
    stream = io::OpenByteStream(openPath, nullptr);
    if (!stream) return false;
    const int64_t size = stream->size();
    if (size <= 0) return false;
    fileSize = size;
    readCache.assign(kMp4CacheSize, 0);
    cachePos = -1;
    cacheLen = 0;
    return true;
}

// Succeeds only when all n bytes lie inside the file and were read; a request for 0 bytes fails.
// After a failure part of the destination may already have been overwritten.
bool Mp4Reader::readAt(int64_t offset, void* destination, size_t n) {
    if (!stream || offset < 0 || n == 0 || static_cast<uint64_t>(offset) > static_cast<uint64_t>(fileSize) ||
        n > static_cast<uint64_t>(fileSize - offset))
        return false;
    auto* out = static_cast<uint8_t*>(destination);
    if (n <= kMp4CacheSize / 2 && readCache.size() == kMp4CacheSize) {
        // The loop handles requests that cross the end of the cached block. With bytes 0 to 262143
        // cached, 100 bytes at 262100 are copied as 44, then the cache is refilled from 262144 for
        // the other 56.
        while (n > 0) {
            if (cachePos < 0 || offset < cachePos || offset >= cachePos + cacheLen) {
                if (!stream->seek(offset)) return false;
                const size_t got = stream->read(readCache.data(), kMp4CacheSize);
                // The buffer may have been touched by the failed read, so the cache is marked
                // empty.
                if (got == 0) {
                    cachePos = -1;
                    return false;
                }
                cachePos = offset;
                cacheLen = static_cast<int64_t>(got);
            }
            const size_t from = static_cast<size_t>(offset - cachePos);
            const size_t take = std::min(n, static_cast<size_t>(cacheLen) - from);
            std::memcpy(out, readCache.data() + from, take);
            out += take;
            offset += static_cast<int64_t>(take);
            n -= take;
        }
        return true;
    }
    cachePos = -1;
    cacheLen = 0;
    return stream->seek(offset) && stream->read(out, n) == n;
}

// Steps from one top-level box header to the next, leaving media data unread, until the moov is
// found and loaded. At most 4096 boxes are visited, so a file of countless tiny boxes cannot hold
// it up.
bool Mp4Reader::parseMovie() {
    bool sawFtyp = false, sawMoof = false;
    std::vector<uint8_t> moov;
    bool haveMoov = false;
    int64_t p = 0;
    for (int boxes = 0; boxes < 4096 && p < fileSize; ++boxes) {
        uint8_t h[16];
        if (fileSize - p < 8 || !readAt(p, h, 8)) return false;
        uint64_t size = Mp4Be32(h);
        size_t header = 8;
        if (size == 1) {
            if (fileSize - p < 16 || !readAt(p + 8, h + 8, 8)) return false;
            size = Mp4Be64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = static_cast<uint64_t>(fileSize - p);
        }
        // Besides keeping the box inside the file, this makes every step at least one header long,
        // so the loop always advances.
        if (size < header || size > static_cast<uint64_t>(fileSize - p)) return false;
        if (std::memcmp(h + 4, "ftyp", 4) == 0) sawFtyp = true;
        if (std::memcmp(h + 4, "moof", 4) == 0) sawMoof = true;
        if (std::memcmp(h + 4, "moov", 4) == 0) {
            const uint64_t payload = size - header;
            if (payload < 1 || payload > kMaxMoov) return false;
            moov.resize(static_cast<size_t>(payload));
            if (!readAt(p + static_cast<int64_t>(header), moov.data(), moov.size())) return false;
            haveMoov = true;
            break;
        }
        p += static_cast<int64_t>(size);
    }
    if (!haveMoov) return false;
    const Mp4Span moovSpan = SpanOf(moov);
    const Mp4Span mvhd = FindMp4Box(moovSpan, "mvhd");
    // QuickTime files may lack an ftyp box; a moov that contains an mvhd is accepted as proof
    // enough.
    if (!sawFtyp && mvhd.empty()) return false;
    // The timescale follows the creation and modification times, whose width depends on the
    // version byte. It stays 0 if the box is too short, and ReadMp4PlayRange tests for that.
    if (mvhd.size >= 24) movieTimescale = Mp4Be32(mvhd.data + (mvhd.data[0] == 1 ? 20 : 12));
    gaplessRecord = FindGaplessRecord(moovSpan);
    ForEachMp4Trak(moovSpan, [this](Mp4Span trak) { parseTrack(trak); });
    if (audioTracks.empty() && textTracks.empty()) return false;
    // Fragments seen before the moov, and no track with a chunk-offset table: its samples live only in them. (A
    // moov written before its fragments is parsed; its empty sample index declines it when the audio is opened.)
    if (sawMoof) {
        // An offset table with no entries (what a writer of fragments leaves) holds no chunk offset.
        auto hasOffsets = [](const Mp4SampleTables& t) {
            return t.chunkOffsets.size() >= 8 && Mp4Be32(t.chunkOffsets.data() + 4) != 0;
        };
        bool anyOffsets = false;
        for (const auto& t : audioTables)
            anyOffsets |= hasOffsets(t);
        for (const auto& t : textTables)
            anyOffsets |= hasOffsets(t);
        if (!anyOffsets) {
            platform::Log("MP4: fragmentovany soubor (moof) - prenechavam Media Foundation");
            audioTracks.clear();
            audioTables.clear();
            textTracks.clear();
            textTables.clear();
            textTimescales.clear();
            return false;
        }
    }
    return true;
}

// Handles one trak and returns quietly when it is not sound or text, or when a required box is
// missing or too short, so one bad track does not spoil the others. Track indices therefore count
// the accepted sound tracks, not the trak boxes in the file.
void Mp4Reader::parseTrack(Mp4Span trak) {
    const Mp4Span mdia = FindMp4Box(trak, "mdia");
    if (mdia.empty()) return;
    const Mp4Span hdlr = FindMp4Box(mdia, "hdlr");
    if (hdlr.size < 12) return;
    // The handler type comes after 4 bytes of version and flags and 4 further bytes.
    const uint8_t* handler = hdlr.data + 8;
    if (std::memcmp(handler, "text", 4) == 0 || std::memcmp(handler, "sbtl", 4) == 0) {
        parseTextTrack(trak, mdia);
        return;
    }
    if (std::memcmp(handler, "soun", 4) != 0) return;
    Mp4AudioTrack track;
    track.trackId = TrackIdFrom(trak);
    const Mp4Span mdhd = FindMp4Box(mdia, "mdhd");
    if (mdhd.size < 20) return;
    uint16_t language = 0;
    if (mdhd.data[0] == 1) {
        if (mdhd.size < 36) return;
        track.timescale = Mp4Be32(mdhd.data + 20);
        track.duration = Mp4Be64(mdhd.data + 24);
        language = Mp4Be16(mdhd.data + 32);
    } else {
        track.timescale = Mp4Be32(mdhd.data + 12);
        track.duration = Mp4Be32(mdhd.data + 16);
        language = Mp4Be16(mdhd.data + 20);
    }
    if (track.timescale == 0) return;
    track.language = DecodeMp4Language(language);
    const char* stblPath[] = {"minf", "stbl"};
    const Mp4Span stbl = FindMp4BoxPath(mdia, stblPath, 2);
    if (stbl.empty()) return;
    const Mp4Span stsd = FindMp4Box(stbl, "stsd");
    if (stsd.size < 24) return;
    // The first entry starts after version, flags and the entry count. Only this entry is looked
    // at, and its size is checked against the box before its fields are read.
    const uint32_t entrySize = Mp4Be32(stsd.data + 8);
    if (entrySize < 16 || entrySize > stsd.size - 8) return;
    const uint8_t* entry = stsd.data + 8;
    std::memcpy(track.codecTag, entry + 4, 4);
    uint16_t version = 0;
    // Offsets are counted from the start of the entry, and each field is read only if the entry is
    // long enough. The sample rate is a 16.16 fixed-point number, of which the upper half is the
    // whole number of hertz.
    if (entrySize >= 18) version = Mp4Be16(entry + 16);
    if (entrySize >= 26) track.channels = Mp4Be16(entry + 24);
    if (entrySize >= 34) track.sampleRate = Mp4Be16(entry + 32);
    // Child boxes follow the fixed fields. QuickTime sound versions 1 and 2 have longer fixed
    // parts than the plain 36 bytes.
    const size_t childStart = version == 1 ? 52 : version == 2 ? 72 : 36;
    int objectType = 0;
    if (childStart < entrySize) {
        const Mp4Span children{entry + childStart, entrySize - childStart};
        objectType = EsdsObjectType(FindMp4Box(children, "esds"));
        const Mp4Span dac3 = FindMp4Box(children, "dac3"), dec3 = FindMp4Box(children, "dec3");
        int acmod = -1, lfe = 0;
        if (dac3.size >= 2) {
            // The AC-3 box states the real layout, so it overrides the channel count of the sample
            // entry. In these 16 bits the channel mode is bits 5 to 3 and the low-frequency flag
            // bit 2: mode 7 (five channels) with the flag set gives 6.
            const uint16_t v = Mp4Be16(dac3.data);
            acmod = (v >> 3) & 7;
            lfe = (v >> 2) & 1;
        } else if (dec3.size >= 4) {
            // The E-AC-3 box begins with 2 bytes of data rate and substream count. In the next 16
            // bits the mode is bits 3 to 1 and the low-frequency flag bit 0.
            const uint16_t v = Mp4Be16(dec3.data + 2);
            acmod = (v >> 1) & 7;
            lfe = v & 1;
        }
        if (acmod >= 0) {
            const int count = kAc3FullBandChannels[acmod] + lfe;
            if (count != 0) track.channels = static_cast<uint32_t>(count);
        }
    }
    track.codec = Mp4CodecName(track.codecTag, objectType, &track.ownDecoder);
    // The tag is four bytes without a guaranteed terminator, so the length is capped at 4.
    if (track.codec.empty()) track.codec = std::string(track.codecTag, strnlen(track.codecTag, 4));
    const char* elstPath[] = {"edts", "elst"};
    const Mp4Span elst = FindMp4BoxPath(trak, elstPath, 2);
    // The pointer is tested rather than the size, so an edit list with an empty payload still
    // counts as present.
    if (elst.data != nullptr) {
        track.hasEditList = true;
        if (elst.size >= 16) {
            const bool v1 = elst.data[0] == 1;
            const size_t size = v1 ? 20 : 12;
            const uint32_t count = Mp4Be32(elst.data + 4);
            // Counting from 1 makes i * size + 8 the end of entry i, so an entry is read only if
            // it fits whole: two version 0 entries need 2 * 12 + 8 = 32 bytes.
            for (uint64_t i = 1; i <= count && i * size + 8 <= elst.size; ++i) {
                const uint8_t* e = elst.data + 8 + (i - 1) * size;
                // The 32-bit value goes through a signed type so that 0xFFFFFFFF becomes -1, the
                // mark of an empty edit. Those edits and ones starting at 0 are passed over; the
                // first that starts later gives the skip.
                const int64_t mediaTime = v1 ? static_cast<int64_t>(Mp4Be64(e + 8))
                                             : static_cast<int64_t>(static_cast<int32_t>(Mp4Be32(e + 4)));
                if (mediaTime >= 1) {
                    track.editSkip = mediaTime;
                    // This duration is in movie timescale units while editSkip is in the track's
                    // own, so they cannot be compared directly. ReadMp4PlayRange does the
                    // conversion.
                    track.editDuration = v1 ? Mp4Be64(e) : Mp4Be32(e);
                    break;
                }
            }
        }
        if (track.editSkip != 0)
            platform::Log("MP4: zvukova stopa ma seznam uprav - zahodit %llu vzorku",
                          static_cast<unsigned long long>(track.editSkip));
    }
    Mp4SampleTables tables;
    CopySampleTables(stbl, tables);
    const std::vector<uint8_t>& stts = tables.timeToSample;
    if (stts.size() >= 8) {
        // The stated entry count is limited to what the table can hold. The sum of count times
        // delta is the track's length as its samples give it, kept apart from the duration in the
        // header.
        const uint64_t entries = std::min<uint64_t>(Mp4Be32(stts.data() + 4), (stts.size() - 8) / 8);
        for (uint64_t i = 0; i < entries; ++i)
            track.mediaDuration +=
                static_cast<uint64_t>(Mp4Be32(stts.data() + 8 + i * 8)) * Mp4Be32(stts.data() + 12 + i * 8);
    }
    // Tracks and tables are appended together, so one index serves both lists. buildSampleIndex
    // depends on that.
    audioTracks.push_back(std::move(track));
    audioTables.push_back(std::move(tables));
}

// A text track in another codec is still listed, with supported false; ReadMp4TextTrack refuses it
// later. False is returned only if a box needed here is missing or damaged.
bool Mp4Reader::parseTextTrack(Mp4Span trak, Mp4Span mdia) {
    Mp4TextTrackInfo info;
    info.trackId = static_cast<int32_t>(TrackIdFrom(trak));
    const Mp4Span mdhd = FindMp4Box(mdia, "mdhd");
    if (mdhd.size < 20) return false;
    const bool v1 = mdhd.data[0] == 1;
    if (v1 && mdhd.size < 36) return false;
    const uint32_t scale = Mp4Be32(mdhd.data + (v1 ? 20 : 12));
    if (scale == 0) return false;
    info.language = DecodeMp4Language(Mp4Be16(mdhd.data + (v1 ? 32 : 20)));
    const char* stblPath[] = {"minf", "stbl"};
    const Mp4Span stbl = FindMp4BoxPath(mdia, stblPath, 2);
    const Mp4Span stsd = FindMp4Box(stbl, "stsd");
    if (stsd.size < 16) return false;
    const uint32_t entrySize = Mp4Be32(stsd.data + 8);
    if (entrySize < 8 || entrySize > stsd.size - 8) return false;
    info.codec = std::string(reinterpret_cast<const char*>(stsd.data + 12),
                             strnlen(reinterpret_cast<const char*>(stsd.data + 12), 4));
    info.supported = info.codec == "tx3g";
    Mp4SampleTables tables;
    CopySampleTables(stbl, tables);
    // All three lists grow together, after the last check that can fail, so that one index fits
    // them all.
    textTracks.push_back(std::move(info));
    textTables.push_back(std::move(tables));
    textTimescales.push_back(scale);
    return true;
}

// --- playback ---

void Mp4Reader::resetDecoding() {
    // Clears the decoding state and starts again at the first sample, but keeps the sample index.
    // The AC-3 decoder is not touched, which is why openTrack resets it separately.
    mp3Decoder.reset();
    isAc3 = isEac3 = isDts = isMp3 = false;
    packetBuffer.clear();
    packetPos = 0;
    pcm.clear();
    pcmPos = pendingSkipFrames = 0;
    nextSample = 0;
}

bool Mp4Reader::openAudio(const std::string& openPath, int32_t trackIndex) {
    close();
    if (!open(openPath) || !parseMovie() || !openTrack(trackIndex)) {
        close();
        return false;
    }
    const Mp4AudioTrack& track = audioTracks[static_cast<size_t>(selectedTrack)];
    lengthFrames = 0;
    if (track.duration && timescale && sampleRate)
        lengthFrames = static_cast<uint64_t>(static_cast<double>(track.duration) / timescale * sampleRate);
    pendingSkipFrames = 0;
    // Converts the edit-list skip from track units to output frames, rounded to nearest. A skip of
    // 2880 at timescale 90000 and 48000 Hz is 1536 frames.
    if (timescale && sampleRate && track.editSkip > 0)
        pendingSkipFrames = static_cast<uint64_t>(
            static_cast<double>(sampleRate) / timescale * static_cast<double>(track.editSkip) + 0.5);
    cursor = 0;
    // The data source is set up last, when track, format and skip are known. If that fails,
    // everything is closed again.
    if (core::DataSourceInit(&base, &kMp4Table) != core::Result::Success) {
        close();
        return false;
    }
    return true;
}

// Picks the track to play. A negative index means the first that this reader can decode, unless a
// track for the system decoder comes before it, in which case the whole file is declined. A chosen
// track of this reader's own codecs is tried first, with the others as fallback.
bool Mp4Reader::openTrack(int32_t index) {
    const int32_t count = static_cast<int32_t>(audioTracks.size());
    std::vector<int32_t> candidates;
    if (index < 0) {
        for (int32_t i = 0; i < count; ++i) {
            if (audioTracks[static_cast<size_t>(i)].ownDecoder) break;
            if (NeedsSystemDecoder(audioTracks[static_cast<size_t>(i)].codec)) return false;
        }
    } else if (index < count && audioTracks[static_cast<size_t>(index)].ownDecoder) {
        candidates.push_back(index);
    } else if (index < count) {
        // A chosen track in a codec of the system decoder is the system decoder's to play (it opens the chosen
        // track); another track of this reader's would play instead of the one asked for.
        const std::string& codec = audioTracks[static_cast<size_t>(index)].codec;
        if (NeedsSystemDecoder(codec) || codec == "E-AC-3") return false;
    }
    // The remaining playable tracks follow in file order; the chosen one is left out because it is
    // already at the front.
    for (int32_t i = 0; i < count; ++i)
        if (i != index && audioTracks[static_cast<size_t>(i)].ownDecoder) candidates.push_back(i);
    for (int32_t c : candidates) {
        if (!buildSampleIndex(c)) continue;
        const Mp4AudioTrack& track = audioTracks[static_cast<size_t>(c)];
        selectedTrack = c;
        timescale = track.timescale;
        // Zero lets the first decoded frame set the channel count, since the count in the file's
        // header may differ from what the decoder puts out.
        channels = 0;
        sampleRate = track.sampleRate;
        if (prepareDecoder()) return true;
        // Undoes the failed attempt completely, so the next candidate does not start with leftover
        // packets, samples or decoder history.
        resetDecoding();
        ac3.reset();
        samples.clear();
        nextSample = 0;
        selectedTrack = -1;
    }
    return false;
}

// Replaces the sample list with that of the given track. On failure the list stays empty. Samples
// of size 0 are not allowed for audio and make the build fail.
bool Mp4Reader::buildSampleIndex(int32_t index) {
    samples.clear();
    std::vector<int64_t> offsets, times;
    std::vector<uint32_t> sizes, durations;
    if (!BuildIndex(*this, audioTables[static_cast<size_t>(index)], kMaxAudioSamples, false, offsets, sizes, times,
                    durations) ||
        offsets.empty())
        return false;
    samples.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        samples[i] = Mp4Sample{offsets[i], sizes[i], times[i]};
    return true;
}

// Appends the next sample of the track to packetBuffer and returns false at the end of the track
// or when a sample cannot be read. The buffer can move or shift here, so callers must take their
// pointers into it again afterwards.
bool Mp4Reader::feedNextSample() {
    // Consumed bytes are removed only once more than 1 MiB has piled up, which avoids shifting the
    // buffer for every sample.
    if (packetPos > 1048576) {
        packetBuffer.erase(packetBuffer.begin(), packetBuffer.begin() + static_cast<std::ptrdiff_t>(packetPos));
        packetPos = 0;
    }
    if (nextSample >= samples.size()) return false;
    const Mp4Sample s = samples[static_cast<size_t>(nextSample++)];
    if (s.offset < 0 || s.size == 0 || s.offset > fileSize || s.size > fileSize - s.offset) return false;
    const size_t old = packetBuffer.size();
    packetBuffer.resize(old + s.size);
    // On a failed read the buffer goes back to its old size, so no half-filled bytes reach a
    // decoder.
    if (!readAt(s.offset, packetBuffer.data() + old, s.size)) {
        packetBuffer.resize(old);
        return false;
    }
    return true;
}

// Checks that the selected track really decodes and learns its channels and sample rate by
// decoding one frame. It then resets the decoder and returns to the first sync position, so
// playback begins with that same frame.
bool Mp4Reader::prepareDecoder() {
    resetDecoding();
    // Samples can be small, so at least 8192 bytes are gathered, or all there are, before looking
    // for a sync word.
    while (packetBuffer.size() < 8192 && feedNextSample()) {
    }
    if (packetBuffer.empty()) return false;
    const Mp4AudioTrack& track = audioTracks[static_cast<size_t>(selectedTrack)];
    if (track.codec == "MP3") {
        const int32_t sync = FindMpegAudioSync(packetBuffer.data(), packetBuffer.size());
        if (sync < 0) return false;
        packetPos = static_cast<uint64_t>(sync);
        if (!mp3Decoder) mp3Decoder = std::make_unique<MpegAudioFrames>();
        if (!mp3Decoder->isReady()) return false;
        mp3Decoder->reset();
        isMp3 = true;
        while (pcm.empty())
            if (!decodeNextMp3()) return false;
        if (channels == 0 || sampleRate == 0) return false;
        // The trial frame left history in the decoder and samples in pcm; both are dropped before
        // the position is set back.
        mp3Decoder->reset();
        packetPos = static_cast<uint64_t>(sync);
        pcm.clear();
        pcmPos = 0;
        return true;
    }
    const int64_t sync = FindAc3Sync(packetBuffer.data(), packetBuffer.size());
    if (sync < 0) return false;
    packetPos = static_cast<uint64_t>(sync);
    {
        io::BitReader reader(packetBuffer.data() + packetPos, pending());
        Ac3FrameHeader h;
        if (ParseAc3Header(reader, h) && h.frameSize >= 8) {
            isAc3 = true;
            if (h.sampleRate) sampleRate = static_cast<uint32_t>(h.sampleRate);
        } else {
            io::BitReader r2(packetBuffer.data() + packetPos, pending());
            Eac3FrameHeader e;
            if (!ParseEac3Header(r2, e) || e.frameSize < 8 || e.blocks < 1) return false;
            isEac3 = true;
            if (e.sampleRate) sampleRate = static_cast<uint32_t>(e.sampleRate);
        }
    }
    // Each round either fills pcm or ends the attempt, so this yields exactly one decoded frame.
    while (pcm.empty())
        if (!decodeNext()) return false;
    if (isAc3 && ac3.sampleRate()) sampleRate = static_cast<uint32_t>(ac3.sampleRate());
    if (channels == 0 || sampleRate == 0) return false;
    if (isAc3) ac3.reset();
    if (isEac3) eac3State.reset();
    packetPos = static_cast<uint64_t>(sync);
    pcm.clear();
    pcmPos = 0;
    return true;
}

// Finds the next sync word, waits until the whole frame is buffered and decodes it into pcm. Frame
// borders need not match sample borders. It returns false only when no further sample can be fed.
bool Mp4Reader::decodeNext() {
    for (;;) {
        while (pending() < 8)
            if (!feedNextSample()) return false;
        const int64_t sync = FindAc3Sync(packetBuffer.data() + packetPos, pending());
        if (sync < 0) {
            // The last byte is kept because it may be the first half of a sync word that the next
            // sample completes.
            packetPos = packetBuffer.size() - 1;
            if (!feedNextSample()) return false;
            continue;
        }
        packetPos += static_cast<uint64_t>(sync);
        if (pending() < 8) {
            if (!feedNextSample()) return false;
            continue;
        }
        int32_t frameSize = 0;
        {
            io::BitReader reader(packetBuffer.data() + packetPos, pending());
            if (isEac3) {
                Eac3FrameHeader e;
                if (ParseEac3Header(reader, e)) frameSize = e.frameSize;
            } else {
                Ac3FrameHeader h;
                if (ParseAc3Header(reader, h)) frameSize = h.frameSize;
            }
        }
        // The sync bytes were not followed by a usable header, so the search goes on just behind
        // these two bytes.
        if (frameSize < 8) {
            packetPos += 2;
            continue;
        }
        while (pending() < static_cast<size_t>(frameSize))
            if (!feedNextSample()) return false;
        // The pointer is taken only after the feeding loop, since feeding may move the buffer.
        const uint8_t* frame = packetBuffer.data() + packetPos;
        int n = 0;
        if (isEac3) {
            eac3State.decodeFrame(frame, static_cast<size_t>(frameSize));
        } else {
            n = ac3.decodeFrame(frame, static_cast<size_t>(frameSize));
        }
        packetPos += static_cast<uint64_t>(frameSize);
        if (n <= 0 || ac3.outputChannels() < 1) continue;
        if (channels == 0) channels = ac3.outputChannels();
        // The first frame fixes the channel count. Frames with another count are left out, because
        // readFrames treats pcm as interleaved with a constant number of channels.
        if (ac3.outputChannels() != channels) continue;
        pcm.assign(ac3.output(), ac3.output() + static_cast<size_t>(n) * static_cast<size_t>(channels));
        pcmPos = 0;
        return true;
    }
}

// MPEG counterpart of decodeNext: one call stores one decoded frame in pcm, or returns false when
// the data runs out.
bool Mp4Reader::decodeNextMp3() {
    if (!mp3Decoder) return false;
    float out[core::MaxSamplesPerMpegAudioFrame * 2];
    for (;;) {
        // The decoder is given up to 4096 bytes of look-ahead where possible. Near the end of the
        // track less is accepted, down to the 4 bytes of a frame header.
        while (pending() < 4096 && feedNextSample()) {
        }
        if (pending() < 4) return false;
        core::MpegAudioFrameInfo info;
        const int32_t n = mp3Decoder->decodeFrame(packetBuffer.data() + packetPos, pending(), out, &info);
        // Consumed bytes are skipped even when no samples came out, so frames without output do
        // not stall the loop.
        if (info.frameBytes > 0) {
            packetPos += std::min<uint64_t>(static_cast<uint64_t>(info.frameBytes), pending());
            if (n > 0 && info.channels > 0) {
                if (channels == 0) {
                    channels = info.channels;
                    if (info.sampleRate > 0) sampleRate = static_cast<uint32_t>(info.sampleRate);
                }
                if (info.channels != channels) continue;
                // An MPEG audio frame has at most 1152 samples per channel, so 2304 floats cover
                // two channels.
                const size_t count = std::min<size_t>(static_cast<size_t>(n) * static_cast<size_t>(channels), 2304);
                pcm.assign(out, out + count);
                pcmPos = 0;
                return true;
            }
            continue;
        }
        // Nothing was consumed, so the search starts one byte further on; otherwise the same
        // position could be found again forever.
        const int32_t next = pending() > 1 ? FindMpegAudioSync(packetBuffer.data() + packetPos + 1, pending() - 1) : -1;
        if (next >= 0) {
            packetPos += 1 + static_cast<uint64_t>(next);
        } else {
            packetPos = packetBuffer.size();
            if (!feedNextSample()) return false;
        }
    }
}

// Fills the caller's buffer with interleaved frames, decoding whenever pcm runs out. The mutex
// keeps a seek from changing the buffers in the middle of a read. framesRead is set to 0 first, so
// it is valid on the error return too.
core::Result Mp4Reader::readFrames(float* out, uint64_t wanted, uint64_t* framesRead) {
    std::lock_guard<std::mutex> guard(mutex);
    if (framesRead) *framesRead = 0;
    if (!stream || channels == 0) return core::Result::InvalidOperation;
    const size_t ch = static_cast<size_t>(channels);
    return FillFromDecoded(pcm, pcmPos, pendingSkipFrames, cursor, ch, out, wanted, framesRead,
                           [this] { return isMp3 ? decodeNextMp3() : decodeNext(); });
}

// Moves playback to output frame f by finding the sample that covers its time, starting a few
// samples earlier and discarding the surplus frames. The position is an output frame number, so
// the edit-list skip is added before searching.
core::Result Mp4Reader::seekFrames(uint64_t f) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!stream || channels == 0 || sampleRate == 0 || samples.empty()) return core::Result::InvalidOperation;
    // Output frame 0 is the first frame after the edit-list priming, so the
    // target lies that much later in the track's own time.
    const int64_t editSkip = audioTracks[static_cast<size_t>(selectedTrack)].editSkip;
    const double t =
        static_cast<double>(f) / sampleRate + (editSkip > 0 ? static_cast<double>(editSkip) / timescale : 0.0);
    const double targetTime = timescale * t + 0.5;
    // Converting a double of 2^64 or more to uint64_t is undefined, so targets near that limit
    // become the largest value instead.
    const uint64_t target = targetTime >= 1.8e19 ? ~uint64_t(0) : static_cast<uint64_t>(targetTime);
    size_t lo = 0, hi = samples.size();
    // Searches for the last sample that starts at or before the target. hi stays beyond the answer
    // and lo never goes below 0, so a target before the first sample selects sample 0.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (static_cast<uint64_t>(samples[mid].decodeTime) <= target)
            lo = mid;
        else
            hi = mid;
    }
    // Packets of lead-in: two rebuild the transform overlap; MPEG audio needs
    // enough to refill its bit reservoir (up to 511 bytes, several small
    // frames of a variable-rate stream).
    const size_t lead = isMp3 ? 8 : 2;
    // Near the start there are not enough samples for the lead-in, so decoding begins at sample 0.
    const size_t start = lo >= lead ? lo - lead : 0;
    if (isAc3) ac3.reset();
    if (isEac3) eac3State.reset();
    if (isDts) dtsState.reset();
    if (isMp3 && mp3Decoder) mp3Decoder->reset();
    packetBuffer.clear();
    packetPos = 0;
    pcm.clear();
    pcmPos = 0;
    nextSample = start;
    cachePos = -1;
    // The surplus is the time between the start sample and the target. With AC-3 samples of 1536
    // units, timescale and rate 48000 and f = 48000, lo is 31, start is 29 at time 44544, and 3456
    // frames are skipped.
    const double skip = (t - static_cast<double>(samples[start].decodeTime) / timescale) * sampleRate;
    pendingSkipFrames = skip > 0 ? static_cast<uint64_t>(skip + 0.5) : 0;
    // The cursor counts output frames, so it takes f itself and not the earlier frame where
    // decoding starts.
    cursor = f;
    return core::Result::Success;
}

// --- listers and services ---

std::vector<AudioTrackInfo> ListMp4AudioTracks(const std::string& path) {
    std::vector<AudioTrackInfo> out;
    auto reader = std::make_unique<Mp4Reader>();
    if (!reader->open(path) || !reader->parseMovie()) return out;
    for (size_t i = 0; i < reader->audioTracks.size(); ++i) {
        const Mp4AudioTrack& t = reader->audioTracks[i];
        AudioTrackInfo info;
        // The ID is the position in the accepted sound tracks, the same index that openAudio and
        // ReadMp4PlayRange take, not the track ID stored in the file.
        info.id = static_cast<int>(i);
        info.codec = t.codec;
        info.language = t.language;
        info.channels = static_cast<int>(t.channels);
        info.sampleRate = static_cast<int>(t.sampleRate);
        info.decodable = t.ownDecoder;
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<Mp4TextTrackInfo> ListMp4TextTracks(const std::string& path) {
    auto reader = std::make_unique<Mp4Reader>();
    if (!reader->open(path) || !reader->parseMovie()) return {};
    return reader->textTracks;
}

// Reads all cues of one text track, looked up by its track ID rather than by index. An unknown ID,
// an unsupported codec or a broken table gives an empty list; a single unreadable sample is just
// left out.
std::vector<SubtitleCue> ReadMp4TextTrack(const std::string& path, uint32_t trackId) {
    std::vector<SubtitleCue> cues;
    auto reader = std::make_unique<Mp4Reader>();
    if (!reader->open(path) || !reader->parseMovie()) return cues;
    size_t index = 0;
    while (index < reader->textTracks.size() && static_cast<uint32_t>(reader->textTracks[index].trackId) != trackId)
        ++index;
    if (index == reader->textTracks.size() || !reader->textTracks[index].supported) return cues;
    const uint32_t scale = reader->textTimescales[index];
    if (scale == 0) return cues;
    std::vector<int64_t> offsets, times;
    std::vector<uint32_t> sizes, durations;
    // Empty samples are allowed here, unlike for audio. The size comparison refuses a track whose
    // chunks do not hold every sample.
    if (!BuildIndex(*reader, reader->textTables[index], kMaxTextSamples, true, offsets, sizes, times, durations) ||
        offsets.size() != sizes.size())
        return cues;
    cues.reserve(offsets.size());
    std::vector<uint8_t> sample;
    for (size_t i = 0; i < offsets.size() && cues.size() < 200000; ++i) {
        // A sample starts with a 2-byte text length; anything shorter has no text.
        if (sizes[i] < 2) continue;
        sample.resize(sizes[i]);
        if (!reader->readAt(offsets[i], sample.data(), sample.size())) continue;
        const size_t length = Mp4Be16(sample.data());
        // Samples with length 0 carry no text and produce no cue. Bytes after the text are
        // ignored, and a length that reaches past the sample causes it to be skipped.
        if (length == 0 || length + 2 > sample.size()) continue;
        SubtitleCue cue;
        // Times are divided by the track's timescale: start 5000 and duration 2500 at scale 1000
        // give a cue from 5.0 to 7.5 s.
        cue.start = static_cast<double>(static_cast<uint64_t>(times[i])) / scale;
        cue.end = static_cast<double>(static_cast<uint64_t>(times[i]) + durations[i]) / scale;
        cue.text.assign(reinterpret_cast<const char*>(sample.data() + 2), std::min<size_t>(length, 2000));
        cues.push_back(std::move(cue));
    }
    return cues;
}

Mp4EditSkip ReadMp4EditSkip(const std::string& path, int32_t trackIndex) {
    auto reader = std::make_unique<Mp4Reader>();
    if (!reader->open(path) || !reader->parseMovie() || reader->audioTracks.empty()) return {};
    const size_t count = reader->audioTracks.size();
    // An index that is negative or too large falls back to the first sound track.
    const size_t index =
        trackIndex > 0 && static_cast<size_t>(trackIndex) < count ? static_cast<size_t>(trackIndex) : 0;
    return Mp4EditSkip{reader->audioTracks[index].editSkip, reader->audioTracks[index].hasEditList};
}

// Parses four hexadecimal fields separated by spaces, of which the last three are returned. "
// 00000000 00000840 000001CA 00100000" gives priming 2112, padding 458 and 1048576 samples. The
// outputs must not be null and are written only if all four fields are valid.
bool ParseITunSmpb(const std::string& text, uint64_t* priming, uint64_t* padding, uint64_t* samples) {
    uint64_t fields[4] = {};
    size_t at = 0;
    for (uint64_t& field : fields) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        const size_t begin = at;
        // Sixteen hex digits fill 64 bits, so a field cannot overflow. A seventeenth digit is left
        // standing and fails the separator check below.
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) && at - begin < 16) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
            field = field * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (at == begin || (at < text.size() && text[at] != ' ')) return false;
    }
    *priming = fields[1];
    *padding = fields[2];
    *samples = fields[3];
    return true;
}

// Works out which part of a track should be heard, in the track's timescale units. An edit list
// with a skip comes first, and the gapless record is used only if the track has no edit list.
// Otherwise start and length keep their defaults.
Mp4PlayRange ReadMp4PlayRange(const std::string& path, int32_t trackIndex) {
    auto reader = std::make_unique<Mp4Reader>();
    if (!reader->open(path) || !reader->parseMovie() || reader->audioTracks.empty()) return {};
    const size_t count = reader->audioTracks.size();
    const Mp4AudioTrack& track =
        reader->audioTracks[trackIndex > 0 && static_cast<size_t>(trackIndex) < count ? trackIndex : 0];
    Mp4PlayRange range;
    range.timescale = track.timescale;
    range.hasEditList = track.hasEditList;
    range.codec = track.codec;
    if (track.editSkip > 0) {
        range.start = static_cast<uint64_t>(track.editSkip);
        // A skip beyond the end of the media gives length 0 instead of wrapping around.
        const uint64_t toEnd = track.mediaDuration > range.start ? track.mediaDuration - range.start : 0;
        range.length = toEnd;
        if (track.editDuration > 0 && reader->movieTimescale > 0) {
            // The stated duration is converted from movie to track units. With track scale 48000
            // and movie scale 1000, one movie unit is 48 track units, so smaller differences are
            // only rounding.
            const double stated = static_cast<double>(track.editDuration) * track.timescale / reader->movieTimescale;
            const double unit = static_cast<double>(track.timescale) / reader->movieTimescale;
            // The sample-based length is kept unless the edit list clearly disagrees. With toEnd
            // 480000, a stated 10000 movie units is 480000 and changes nothing, while 9990 is
            // 479520 and replaces it.
            if (std::fabs(stated - static_cast<double>(toEnd)) >= std::max(unit, 1.0))
                range.length = static_cast<uint64_t>(stated + 0.5);
        }
        return range;
    }
    uint64_t priming = 0, padding = 0, samples = 0;
    // The record counts at the track's sample rate; it is of use only where that is the timescale.
    if (!track.hasEditList && track.timescale == track.sampleRate &&
        ParseITunSmpb(reader->gaplessRecord, &priming, &padding, &samples) && samples > 0) {
        range.start = priming;
        range.length = samples;
    }
    return range;
}

} // namespace audio
