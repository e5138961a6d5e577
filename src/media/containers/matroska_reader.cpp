/*
 * Reads a Matroska stream: it checks the header, picks a track, hands out that track's packets one
 * at a time and finds the cluster for a given time. readHeader has to succeed first, because the
 * block reader and the time search rest on the segmentEnd, firstClusterPos, timecodeScale and
 * trackNumber it sets. readBlock walks the elements from nextReadPos, splits a block into laces
 * and serves them through packetQueue; where the bytes stop making sense, passOverDamage looks for
 * an element to resume at. seekToTime tries the file's cues, then bisection by cluster times, then
 * an index of the clusters. All of this shares one stream position, so readBlock resumes from
 * nextReadPos and not from wherever a search left the stream.
 */
#include "media/containers/matroska_reader.h"

#include "audio/decode/decoder_settings.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

// 64 MiB. readBlock takes a larger stated size as damage before it allocates a buffer, and
// findChainedBlock rejects such candidates, so a corrupt size field can't ask for gigabytes.
constexpr int64_t kMaxBlockBytes = 0x4000000;

// With no stream the answer is -1, which callers take as an unknown length. Code that compares
// offsets with it must allow for that: readBlock tests for a value of at least 0 first, while
// passOverDamage relies on -1 not exceeding segmentEnd.
int64_t KnownSourceSize(io::ByteStream* stream) {
    return stream ? stream->size() : -1;
}

// Position breaks ties between equal times, so cues for the same cluster at the same time end up
// next to each other, where parseCues can drop the duplicates.
bool SortByTimeThenPosition(const MatroskaReader::TimePos& a, const MatroskaReader::TimePos& b) {
    return a.time != b.time ? a.time < b.time : a.position < b.position;
}

// Splits the lace data of a block into frame ranges {offset, size} relative
// to data. False when the block must be dropped.
bool SplitLaces(const uint8_t* data, size_t size, int lacing, std::vector<std::pair<size_t, size_t>>& frames) {
    frames.clear();
    if (lacing == 0) {
        frames.push_back({0, size});
        return true;
    }
    if (size < 1) return false;
    // The first lace byte holds the frame count minus one: 0 means one frame, 255 means 256.
    const size_t count = static_cast<size_t>(data[0]) + 1;
    size_t at = 1;
    std::vector<int64_t> sizes;
    // Fixed-size lacing stores no sizes; the bytes after the count are divided evenly. With size
    // 301 and a count byte of 2, the three frames get 100 bytes each, at offsets 1, 101 and 201.
    if (lacing == 2) {
        const size_t each = (size - 1) / count;
        for (size_t i = 0; i < count; ++i)
            frames.push_back({1 + i * each, each});
        return true;
    }
    if (lacing == 1) {
        // Xiph lacing: a size is the sum of bytes up to and including the first that isn't 255.
        // The bytes 255, 45 give 300, and 255, 0 give exactly 255. The last frame has no stored
        // size, hence i + 1 < count. If the data runs out in the middle of a size, that size isn't
        // recorded.
        for (size_t i = 0; i + 1 < count; ++i) {
            int64_t value = 0;
            bool done = false;
            while (at < size) {
                const uint8_t b = data[at++];
                value += b;
                if (b != 255) {
                    done = true;
                    break;
                }
            }
            if (!done) break;
            sizes.push_back(value);
        }
    } else {
        uint64_t first = 0;
        int length = 0;
        if (!DecodeEbmlVarint(data + at, size - at, &first, &length)) return false;
        at += static_cast<size_t>(length);
        // EBML lacing stores the first size outright and the later ones as differences from the
        // one before. A first size of zero leaves the list empty, so whatever follows it becomes a
        // single frame.
        int64_t previous = static_cast<int64_t>(first);
        if (previous > 0) {
            sizes.push_back(previous);
            for (size_t i = 1; i + 1 < count; ++i) {
                uint64_t raw = 0;
                if (!DecodeEbmlVarint(data + at, size - at, &raw, &length)) break;
                at += static_cast<size_t>(length);
                // Differences are stored unsigned, with a bias that depends on the length of the
                // varint: 63 for one byte, 8191 for two. After a size of 500, a one-byte value of
                // 53 means 500 + 53 - 63 = 490.
                const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
                previous += static_cast<int64_t>(raw) - bias;
                if (previous <= 0) break;
                sizes.push_back(previous);
            }
        }
    }
    size_t offset = at;
    for (int64_t s : sizes) {
        // offset grows only by sizes that passed this test, so the subtraction doesn't wrap. A
        // size that doesn't fit ends the split: the frames before it are kept, and the block
        // counts as bad only if there are none.
        if (s < 0 || static_cast<uint64_t>(s) > size - offset) return !frames.empty();
        frames.push_back({offset, static_cast<size_t>(s)});
        offset += static_cast<size_t>(s);
    }
    // The last frame takes what the stored sizes leave over. If they use up the data exactly, no
    // empty frame is added.
    if (offset < size) frames.push_back({offset, size - offset});
    return true;
}

} // namespace

// ------------------------------------------------------------------ header

bool MatroskaReader::readHeader(int32_t audioTrackIndex, bool openCodecFlag) {
    // Works in stages: collect the top-level elements up to the first cluster, choose a track,
    // open its decoder, then work out length and start. It can fail after fields such as entries
    // or trackNumber have been set, so they are to be relied on only when it returns true. If
    // videoTrackNumber or subtitleTrackNumber is set beforehand, the audio stages are skipped.
    io::ByteStream* s = stream.get();
    if (!s || !s->seek(0)) return false;
    uint32_t id = 0;
    int64_t size = 0;
    if (!ReadEbmlId(s, &id) || id != ebml::kHeader || !ReadEbmlSize(s, &size) || size < 0) return false;
    s->seek(s->position + size);
    if (!ReadEbmlId(s, &id) || id != ebml::kSegment || !ReadEbmlSize(s, &size)) return false;
    // Cluster positions in the cues count from this byte and not from the start of the file;
    // parseCues adds it to each of them.
    segmentDataStart = s->position;
    const int64_t sourceSize = KnownSourceSize(s);
    // A segment that states no positive size ends where the source ends. If that length is unknown
    // too, the element walks would have no bound, so opening fails.
    if (size > 0) {
        segmentEnd = segmentDataStart + size;
        // The 4096 bytes of slack keep a file that is just slightly short from being reported. The
        // shortfall is logged and opening goes on.
        if (sourceSize > 0 && sourceSize < segmentEnd - 4096) {
            platform::Log("matroska: soubor je USEKNUTY - hlavicka hlasi konec segmentu na %lld B, na disku je jen "
                          "%lld B (chybi %.1f %% obsahu) - prehravani/previjeni za timhle mistem nikdy nenajde cil",
                          static_cast<long long>(segmentEnd), static_cast<long long>(sourceSize),
                          (1.0 - static_cast<double>(sourceSize) / static_cast<double>(segmentEnd)) * 100.0);
        }
    } else {
        segmentEnd = sourceSize;
        if (segmentEnd < 0) return false;
    }
    s->seek(segmentDataStart);

    int64_t seekHeadStart = -1, seekHeadEnd = -1;
    double duration = 0.0;
    entries.clear();
    firstClusterPos = 0;
    while (s->position < segmentEnd) {
        const int64_t elementPos = s->position;
        if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size)) break;
        if (id == ebml::kCluster) {
            firstClusterPos = elementPos;
            // Tracks may be stored behind the clusters. Then the seek head noted earlier in the
            // walk is the way to find them, and the seek that follows undoes the jump.
            if (entries.empty() && seekHeadStart >= 0)
                entries = ReadTracksViaSeekHead(s, seekHeadStart, seekHeadEnd, segmentDataStart, segmentEnd);
            s->seek(firstClusterPos);
            break;
        }
        // Without a size there is no telling where the element ends, so the walk can't step over
        // it.
        if (size < 0) break;
        const int64_t end = s->position + size;
        if (id == ebml::kSeekHead) {
            seekHeadStart = s->position;
            seekHeadEnd = end;
        } else if (id == ebml::kInfo) {
            while (s->position < end) {
                uint32_t child = 0;
                int64_t childSize = 0;
                if (!ReadEbmlId(s, &child) || !ReadEbmlSize(s, &childSize) || childSize < 0) break;
                const int64_t childEnd = s->position + childSize;
                if (child == ebml::kTimecodeScale) {
                    const uint64_t scale = ReadEbmlUInt(s, childSize);
                    // A scale of zero would put every timestamp at zero, so it is ignored and the
                    // previous value stays.
                    if (scale != 0) timecodeScale = static_cast<double>(scale);
                } else if (child == ebml::kDuration) {
                    duration = ReadEbmlFloat(s, childSize);
                }
                // Going to the computed end keeps the walk aligned however many bytes the child's
                // reader consumed, and skips children that aren't handled here.
                s->seek(childEnd);
            }
        } else if (id == ebml::kTracks) {
            entries = ParseMatroskaTracks(s, end);
        }
        s->seek(end);
    }
    if (entries.empty() || firstClusterPos == 0) return false;
    // The duration is in ticks of timecodeScale nanoseconds: 90000 ticks of 1000000 ns are 90 s.
    // It is converted after the walk because the scale may be stored behind the duration.
    if (duration > 0) durationSeconds = duration * timecodeScale / 1e9;

    audioTracks.clear();
    // Type 2 is audio, 1 is video and 17 is subtitles. A track's place in this filtered list is
    // its audio index; chooseAudioEntry and the fallback loop below count the same way, and the
    // three must stay in step.
    for (const MatroskaTrackEntry& e : entries) {
        if (e.type != 2) continue;
        audioTracks.push_back(
            {{e.number, e.codecId, e.language, e.name, e.channels, e.sampleRate, e.bitDepth, e.decodable},
             e.codecPrivate,
             e.strippedHeader,
             e.unsupportedEncoding});
    }

    // Video wins if both numbers are set. No decoder is opened on this path, and a track that
    // isn't there is a failure, not a reason to take another one.
    if (videoTrackNumber >= 1 || subtitleTrackNumber >= 1) {
        const int32_t wantType = videoTrackNumber >= 1 ? 1 : 17;
        const int32_t wantNumber = videoTrackNumber >= 1 ? videoTrackNumber : subtitleTrackNumber;
        for (const MatroskaTrackEntry& e : entries) {
            if (e.type != wantType || e.number != wantNumber) continue;
            trackNumber = e.number;
            audioIndex = -1;
            codecId = e.codecId;
            strippedHeader = wantType == 1 ? e.strippedHeader : std::vector<uint8_t>{};
            nextReadPos = firstClusterPos;
            return true;
        }
        return false;
    }

    int32_t chosen = -1;
    const MatroskaTrackEntry* entry = chooseAudioEntry(audioTrackIndex, openCodecFlag, &chosen);
    if (!entry) return false;
    useTrack(*entry, chosen);
    // A decoder that leaves the track without channels or rate has not opened: frames could not be counted.
    auto opens = [this](const std::vector<uint8_t>& codecPrivate) {
        if (!openCodec(codecPrivate)) return false;
        if (audio.channels >= 1 && audio.sampleRate > 0) return true;
        resetDecoders();
        return false;
    };
    // If the chosen track doesn't open, the other decodable audio tracks are tried in file order.
    // resetDecoders and useTrack come before each attempt, so that opens judges the channels and
    // rate of the new track and not those left by the failed one.
    if (openCodecFlag && !opens(entry->codecPrivate)) {
        const int32_t firstIndex = chosen;
        const std::string firstCodec = entry->codecId;
        bool opened = false;
        int32_t index = 0;
        for (const MatroskaTrackEntry& e : entries) {
            if (e.type != 2) continue;
            // The index also advances for tracks that are then skipped, so it stays equal to the
            // place in audioTracks.
            const int32_t here = index++;
            if (here == firstIndex || !e.decodable) continue;
            resetDecoders();
            useTrack(e, here);
            if (opens(e.codecPrivate)) {
                platform::Log("matroska: stopa %d (%s) nejde otevrit, beru stopu %d (%s)", firstIndex,
                              firstCodec.c_str(), here, e.codecId.c_str());
                opened = true;
                break;
            }
        }
        if (!opened) return false;
    }
    // Length and start are counted in frames, so they are worked out last, with the sample rate as
    // it stands once the track has been chosen and opened.
    if (durationSeconds > 0 && audio.sampleRate != 0)
        audio.length = SpanToFrames(durationSeconds, audio.sampleRate, false);
    nextReadPos = firstClusterPos;
    startFrames = 0;
    if (audio.sampleRate != 0) {
        // This scans for the first block of trackNumber, so the choice of track has to be final by
        // now.
        const double start = audioStartTime();
        // A first block beyond a day, or beyond the stated duration, is damage, not a start delay:
        // it would play as endless silence.
        const bool plausible = start < 86400.0 && (durationSeconds <= 0 || start < durationSeconds);
        if (start > 0 && plausible) startFrames = SpanToFrames(start, audio.sampleRate, false);
    }
    return true;
}

// A negative index asks for the preferred track, and the first decodable one stands in if that
// gives no valid index. An explicit index is honoured even for an undecodable track as long as no
// decoder is to be opened; otherwise the first decodable track is taken. The result points into
// entries and is valid until that vector changes. On null, chosenIndex is left untouched.
const MatroskaTrackEntry* MatroskaReader::chooseAudioEntry(int32_t index, bool openCodecFlag,
                                                           int32_t* chosenIndex) const {
    std::vector<const MatroskaTrackEntry*> list;
    for (const MatroskaTrackEntry& e : entries)
        if (e.type == 2) list.push_back(&e);
    if (list.empty()) return nullptr;
    auto firstDecodable = [&]() -> int32_t {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->decodable) return static_cast<int32_t>(i);
        return -1;
    };
    int32_t pick = -1;
    if (index < 0) {
        std::vector<AudioTrackInfo> infos;
        for (size_t i = 0; i < list.size(); ++i)
            infos.push_back({static_cast<int>(i), list[i]->codecId, list[i]->language, list[i]->name, list[i]->channels,
                             list[i]->sampleRate, list[i]->decodable});
        pick = PickPreferredAudioTrack(infos);
        if (pick < 0 || pick >= static_cast<int32_t>(list.size())) pick = firstDecodable();
    } else if (index < static_cast<int32_t>(list.size()) && (!openCodecFlag || list[index]->decodable)) {
        pick = index;
    } else {
        pick = firstDecodable();
    }
    if (pick < 0) return nullptr;
    *chosenIndex = pick;
    return list[pick];
}

// Takes over the container's description of the track. Negative numbers become 0 before the cast,
// since -1 would turn into 4294967295. Reading goes back to the first cluster, so a fallback track
// also starts from the beginning.
void MatroskaReader::useTrack(const MatroskaTrackEntry& entry, int32_t index) {
    audioIndex = index;
    trackNumber = entry.number;
    codecId = entry.codecId;
    audio.channels = static_cast<uint32_t>(std::max(entry.channels, 0));
    audio.sampleRate = static_cast<uint32_t>(std::max(entry.sampleRate, 0));
    bitDepth = static_cast<uint32_t>(std::max(entry.bitDepth, 0));
    strippedHeader = entry.strippedHeader;
    nextReadPos = firstClusterPos;
}

// ------------------------------------------------------------------ blocks

bool MatroskaReader::takeQueued(std::vector<uint8_t>& frame) {
    // Hands out the laces of one block in order. Taking the last one empties the queue and resets
    // the head, so the first lace of the next block is at index 0 again; packetStartsBlock depends
    // on that.
    if (packetQueueHead >= packetQueue.size()) return false;
    packetStartsBlock = packetQueueHead == 0;
    frame = std::move(packetQueue[packetQueueHead++]);
    packetDiscardFrames = 0;
    if (packetQueueHead >= packetQueue.size()) {
        packetDiscardFrames = queuedDiscardFrames; // the padding belongs to the block's last lace
        queuedDiscardFrames = 0;
        packetQueue.clear();
        packetQueueHead = 0;
    }
    return true;
}

namespace {

// Ids that may follow a block in a file's clusters: a cluster's own elements, a block group's, and the top-level
// elements of a segment. Anything else after a block means its size did not land on the next element: damage.
bool FollowsABlock(uint32_t id) {
    static constexpr uint32_t kIds[] = {
        ebml::kCluster,
        ebml::kTimecode,
        ebml::kBlockGroup,
        ebml::kBlock,
        ebml::kSimpleBlock,
        ebml::kBlockDuration,
        ebml::kReferenceBlock,
        ebml::kDiscardPadding,
        ebml::kCues,
        ebml::kSeekHead,
        ebml::kInfo,
        ebml::kTracks,
        ebml::kHeader,
        ebml::kSegment,
        0xEC,       // Void
        0xA7,       // Position
        0xAB,       // PrevSize
        0x5854,     // SilentTracks
        0xAF,       // EncryptedBlock
        0x75A1,     // BlockAdditions
        0xFA,       // ReferencePriority
        0xA4,       // CodecState
        0x8E,       // Slices
        0xA2,       // BlockVirtual
        0xFD,       // ReferenceVirtual
        0xC8,       // ReferenceFrame
        0x1254C367, // Tags
        0x1043A770, // Chapters
        0x1941A469, // Attachments
        0xBF,       // CRC-32
    };
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

} // namespace

// Searches the raw bytes for a place to resume. One-byte ids turn up by chance all over compressed
// data, so a block counts only if its size fits, it belongs to trackNumber and a known id or the
// segment's end follows it. A cluster is accepted on its four-byte id and a readable size. Returns
// the element's position, or -1 if nothing in the window qualifies. The stream is left wherever
// the last check ended.
int64_t MatroskaReader::findChainedBlock(int64_t from, int64_t window) {
    io::ByteStream* s = stream.get();
    const int64_t limit = std::min(segmentEnd, from + window);
    constexpr size_t kChunk = 65536;
    // Chunks advance by 65536 bytes but 16 more are read, so an id that begins at the very end of
    // a chunk can still be compared whole. The i < kChunk bound leaves candidates in the overlap
    // to the next round.
    std::vector<uint8_t> buffer(kChunk + 16);
    for (int64_t base = from; base < limit; base += kChunk) {
        s->seek(base);
        const size_t got = s->read(buffer.data(), static_cast<size_t>(std::min<int64_t>(kChunk + 16, limit - base)));
        for (size_t i = 0; i + 2 < got && i < kChunk; ++i) {
            if (buffer[i] != ebml::kSimpleBlock && buffer[i] != ebml::kBlockGroup &&
                !(buffer[i] == 0x1F && i + 3 < got && buffer[i + 1] == 0x43 && buffer[i + 2] == 0xB6 &&
                  buffer[i + 3] == 0x75))
                continue;
            const int64_t at = base + static_cast<int64_t>(i);
            uint32_t id = 0;
            int64_t size = 0;
            s->seek(at);
            if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size)) continue;
            if (id == ebml::kCluster) return at;
            // A block takes at least four bytes: one of track number, two of time and one of
            // flags.
            if (size < 4 || size > kMaxBlockBytes || size > segmentEnd - s->position) continue;
            // The element's size must land on the next element (or the end of the segment).
            const int64_t next = s->position + size;
            if (id == ebml::kBlockGroup) {
                // Its first child is the block.
                int64_t blockSize = 0;
                if (!ReadEbmlId(s, &id) || id != ebml::kBlock || !ReadEbmlSize(s, &blockSize) || blockSize < 4)
                    continue;
            }
            uint8_t head[8];
            uint64_t track = 0;
            int length = 0;
            if (s->read(head, sizeof(head)) != sizeof(head) || !DecodeEbmlVarint(head, sizeof(head), &track, &length) ||
                static_cast<int32_t>(track) != trackNumber)
                continue;
            // next belongs to the outer element, so a block group is checked at its own end and
            // not at the end of the block inside it. At the segment's end no id is left to check.
            if (next >= segmentEnd) return at;
            s->seek(next);
            uint32_t after = 0;
            if (ReadEbmlId(s, &after) && FollowsABlock(after)) return at;
        }
    }
    return -1;
}

// Moves reading past damage at the given position, or sets atEnd if the search finds nothing
// within 16 MiB, so callers must test atEnd before they go on. Queued laces are thrown away, and
// timeGap and the gap notes record that the packets that follow don't continue the earlier ones.
void MatroskaReader::passOverDamage(int64_t at) {
    io::ByteStream* s = stream.get();
    // Bytes inserted by damage push the segment's last elements past the end its header states: the file's end
    // is where they stop.
    const int64_t sourceSize = KnownSourceSize(s);
    if (sourceSize > segmentEnd) {
        platform::Log("matroska: po poskozeni se cte az do konce souboru (%lld B), ne do konce segmentu (%lld B)",
                      static_cast<long long>(sourceSize), static_cast<long long>(segmentEnd));
        segmentEnd = sourceSize;
    }
    // Starting one byte further on keeps the search from returning the element that was just found
    // bad, which would make readBlock loop on it.
    const int64_t next = findChainedBlock(at + 1, 16 << 20);
    platform::Log("matroska: poskozena data na %lld, pokracuje se od %lld", static_cast<long long>(at),
                  static_cast<long long>(next));
    packetQueue.clear();
    packetQueueHead = 0;
    timeGap = true;
    // Where play goes on, the cluster's stated end no longer tells where its elements end.
    clusterEnd = -1;
    if (mpeg) mpeg->noteGap();
    lossyGuard.noteGap();
    if (systemActive) system.flushAfterLoss();
    if (next < 0) {
        atEnd = true;
        return;
    }
    passedOverBytes += next - at;
    uint32_t id = 0;
    // True when reading resumes at a block and not at a cluster. No new timestamp has been read
    // there, so clusterTime still holds the value from before the damage.
    resyncInCluster = !(s->seek(next) && ReadEbmlId(s, &id) && id == ebml::kCluster);
    s->seek(next);
    nextReadPos = next;
}

// For a block whose bytes were read in full but can't be used. The stream already stands behind
// it, so no search is needed, just the marks for a gap. packetLost is set only once expectedFrame
// holds a count, that is, when it isn't negative.
void MatroskaReader::dropDamagedBlock() {
    timeGap = true;
    if (expectedFrame >= 0) packetLost = true;
    if (mpeg) mpeg->noteGap();
    lossyGuard.noteGap();
}

// Tells damage from the end of the data. An element header takes at most 12 bytes, 4 of id and 8
// of size, so if 12 can be read, a header that failed to parse wasn't short of bytes. The stream
// is put back to the given position.
bool MatroskaReader::bytesFollow(int64_t at) {
    io::ByteStream* s = stream.get();
    uint8_t probe[12];
    const bool there = s->seek(at) && s->read(probe, sizeof(probe)) == sizeof(probe);
    s->seek(at);
    return there;
}

// Returns false in every case so that readBlock can pass the result straight on; the fields tell
// the reason. With busy set, the source has no bytes for now, and since nextReadPos hasn't moved
// past the unfinished element, a later call can read it again. Otherwise atEnd makes the stop
// final.
bool MatroskaReader::handleShortRead() {
    if (stream && stream->source && stream->source->isTemporarilyUnavailable()) {
        busy = true;
        return false;
    }
    atEnd = true;
    // The bytes ran out inside an element or short of the segment's end: the file was cut there.
    // (A source that failed is an error the player hears of, not a cut; a look at the first packets is no playing.)
    if (!videoMode && !cutNoted && base.vtable != nullptr && audio.channels > 0 &&
        !(stream && stream->source && stream->source->failed())) {
        cutNoted = true;
        core::NoteCutShort("matroska", expectedFrame > 0 ? static_cast<uint64_t>(expectedFrame) : 0, audio.length,
                           audio.sampleRate);
    }
    return false;
}

// Delivers the next packet of the chosen track. Each round of the loop handles one element, and it
// returns once a block of that track yields a lace. Cues and clip packets met on the way are
// stored and the loop goes on. If there is a stream, false comes with atEnd or busy set.
bool MatroskaReader::readBlock(std::vector<uint8_t>& frame) {
    if (takeQueued(frame)) return true;
    io::ByteStream* s = stream.get();
    if (!s || atEnd) return false;
    if (nextReadPos >= 0) s->seek(nextReadPos);
    const int64_t sourceSize = KnownSourceSize(s);
    std::vector<uint8_t> block;
    std::vector<std::pair<size_t, size_t>> laces;
    for (;;) {
        if (s->position >= segmentEnd) {
            atEnd = true;
            return false;
        }
        uint32_t id = 0;
        int64_t size = 0;
        const int64_t elementAt = s->position;
        if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size)) {
            // Bytes that are there but read as no element (a run of zeroes, junk) are damage, not the end.
            if (!bytesFollow(elementAt)) return handleShortRead();
            passOverDamage(elementAt);
            if (atEnd) return false;
            continue;
        }
        if (id == ebml::kCluster) clusterEnd = size >= 0 ? s->position + size : -1;
        // Clusters and block groups are entered, not skipped, so the next round reads their first
        // child. That is also why a cluster of unknown size is no obstacle here.
        if (id == ebml::kCluster || id == ebml::kBlockGroup) {
            nextReadPos = s->position;
            continue;
        }
        if (clusterEnd >= 0 && elementAt < clusterEnd && size >= 0 && s->position + size > clusterEnd) {
            // An element running past the end of the cluster that holds it: its id or size was damaged (a block
            // cut into by a repeated chunk, bytes that read as an element). Skipping it would pass over sound.
            passOverDamage(elementAt);
            if (atEnd) return false;
            continue;
        }
        if (id == ebml::kTimecode) {
            if (size < 0) {
                atEnd = true;
                return false;
            }
            const int64_t valueStart = s->position;
            // Block times are stored relative to this value, so it has to be read before the
            // blocks of its cluster.
            clusterTime = static_cast<double>(ReadEbmlUInt(s, size)) * timecodeScale / 1e9;
            s->seek(valueStart + size);
            nextReadPos = s->position;
            continue;
        }
        if (!FollowsABlock(id) || (size >= 0 && size > segmentEnd - s->position)) {
            // An element no cluster holds, or one running past the segment: the bytes are not where the elements
            // before them said. Play goes on from the next cluster.
            passOverDamage(s->position);
            if (atEnd) return false;
            continue;
        }
        if (id == ebml::kBlock || id == ebml::kSimpleBlock) {
            if (size <= 0 || size > kMaxBlockBytes) {
                passOverDamage(s->position);
                if (atEnd) return false;
                continue;
            }
            const int64_t dataStart = s->position;
            const int64_t blockEnd = dataStart + size;
            uint8_t head[11];
            // Eleven bytes cover a track number of up to 8 bytes, two of time and one of flags.
            // That is enough to tell whose block this is, and blocks of unwanted tracks are
            // skipped without loading their payload.
            const size_t headWant = static_cast<size_t>(std::min<int64_t>(size, 11));
            if (s->read(head, headWant) != headWant) return handleShortRead();
            uint64_t track = 0;
            int varLength = 0;
            const bool valid = DecodeEbmlVarint(head, headWant, &track, &varLength);
            const int32_t number = valid ? static_cast<int32_t>(track) : -1;
            enum { kOwn, kCue, kClip, kOther } role = kOther;
            if (valid && number == trackNumber)
                role = kOwn;
            else if (valid && videoMode && collectsCuesOf(number))
                role = kCue;
            else if (valid && videoMode && clipTrackNumber > 0 && number == clipTrackNumber)
                role = kClip;
            if (role == kOther) {
                s->seek(blockEnd);
                nextReadPos = blockEnd;
                continue;
            }
            // Tested before the buffer is sized, so a block the source doesn't hold in full costs
            // neither the allocation nor the read.
            if (sourceSize >= 0 && blockEnd > sourceSize) return handleShortRead();
            block.assign(head, head + headWant);
            block.resize(static_cast<size_t>(size));
            const size_t rest = static_cast<size_t>(size) - headWant;
            if (rest > 0 && s->read(block.data() + headWant, rest) != rest) return handleShortRead();
            nextReadPos = s->position;
            if (block.size() < static_cast<size_t>(varLength) + 3) {
                if (role == kOwn) dropDamagedBlock();
                continue;
            }
            // A signed big-endian count of ticks from the cluster's time. The bytes FF F6 are -10,
            // which at a scale of 1000000 ns puts the block 10 ms before the cluster's time.
            const int16_t relative = static_cast<int16_t>((block[varLength] << 8) | block[varLength + 1]);
            const uint8_t flags = block[varLength + 2];
            const double time = clusterTime + relative * timecodeScale / 1e9;
            // The flag bit is read for simple blocks alone; a block inside a group is left as no
            // keyframe.
            const bool keyframe = id == ebml::kSimpleBlock && (flags & 0x80);
            double duration = -1.0;
            int64_t discardNs = 0;
            if (id == ebml::kBlock) {
                // The rest of the block group: its duration, the padding to drop from the block's end (a
                // signed count of nanoseconds) and references, in any order.
                for (int element = 0; element < 4; ++element) {
                    uint32_t nextId = 0;
                    int64_t nextSize = 0;
                    const int64_t after = s->position;
                    // The children handled here hold one to eight bytes. Anything else is put back
                    // for the main loop to judge, which is why the position was saved first.
                    if (!ReadEbmlId(s, &nextId) || !ReadEbmlSize(s, &nextSize) || nextSize < 1 || nextSize > 8) {
                        s->seek(after);
                        break;
                    }
                    if (nextId == ebml::kBlockDuration) {
                        duration = static_cast<double>(ReadEbmlUInt(s, nextSize)) * timecodeScale / 1e9;
                    } else if (nextId == ebml::kDiscardPadding) {
                        uint64_t raw = ReadEbmlUInt(s, nextSize);
                        // Sign extension: a value shorter than 8 bytes with its top bit set is
                        // negative. The single byte FF becomes -1 ns, and a negative padding drops
                        // nothing further down.
                        if (nextSize < 8 && (raw >> (nextSize * 8 - 1)) & 1) raw |= ~uint64_t{0} << (nextSize * 8);
                        discardNs = static_cast<int64_t>(raw);
                    } else if (nextId == ebml::kReferenceBlock) {
                        s->seek(after);
                        ReadEbmlId(s, &nextId);
                        ReadEbmlSize(s, &nextSize);
                        s->seek(s->position + nextSize);
                    } else {
                        s->seek(after);
                        break;
                    }
                    // Keeps the resume point behind the children already used, so the next call
                    // doesn't start inside this group's tail.
                    nextReadPos = s->position;
                }
            }
            // Where the segment or the source ends right behind the block, no next id exists to
            // compare, so the check is left out.
            if (role == kOwn && s->position < segmentEnd && (sourceSize < 0 || s->position < sourceSize)) {
                // The block's size must land on the next element: a block with junk inside (or lost bytes) is not
                // decoded.
                const int64_t after = s->position;
                uint32_t nextId = 0;
                const bool lands = ReadEbmlId(s, &nextId) && FollowsABlock(nextId);
                s->seek(after);
                if (!lands) {
                    passOverDamage(after);
                    if (atEnd) return false;
                    continue;
                }
            }
            if (role == kOwn) {
                blockTime = time;
                blockKeyframe = keyframe;
                blockDuration = duration;
                // Rounded to the nearest frame: 6500000 ns at 48000 Hz are 312 frames. takeQueued
                // passes the count on with the last lace.
                queuedDiscardFrames =
                    discardNs > 0 && audio.sampleRate > 0
                        ? static_cast<uint64_t>(static_cast<double>(discardNs) * audio.sampleRate / 1e9 + 0.5)
                        : 0;
            }
            const size_t laceStart = static_cast<size_t>(varLength) + 3;
            // Bits 1 and 2 of the flags select the lacing: 0 none, 1 Xiph, 2 fixed size, 3 EBML.
            if (!SplitLaces(block.data() + laceStart, block.size() - laceStart, (flags >> 1) & 3, laces)) {
                if (role == kOwn) dropDamagedBlock();
                continue;
            }
            for (const auto& [offset, length] : laces) {
                const uint8_t* bytes = block.data() + laceStart + offset;
                if (role == kOwn) {
                    std::vector<uint8_t> out;
                    out.reserve(strippedHeader.size() + length);
                    // Header stripping leaves out of the file the bytes that the track's frames
                    // have in common at their start, so they go back in front of each lace and not
                    // just the first.
                    out.insert(out.end(), strippedHeader.begin(), strippedHeader.end());
                    out.insert(out.end(), bytes, bytes + length);
                    packetQueue.push_back(std::move(out));
                } else if (role == kClip) {
                    const uint64_t add = clipStrippedHeader.size() + length;
                    // Stored clip packets are held below a byte limit. A lace that would pass it
                    // is dropped and its length counted, while smaller ones after it may still
                    // fit.
                    if (clipPendingBytes + add > kClipLimitBytes) {
                        clipDroppedBytes += length;
                        continue;
                    }
                    MatroskaClipPacket packet;
                    packet.time = time;
                    packet.bytes = clipStrippedHeader;
                    packet.bytes.insert(packet.bytes.end(), bytes, bytes + length);
                    clipPackets.push_back(std::move(packet));
                    clipPendingBytes += add;
                } else if (length >= 1) {
                    // Without a stated duration the cue ends at its own start time.
                    keepCue(number, {time, duration >= 0 ? time + duration : time,
                                     std::string(reinterpret_cast<const char*>(bytes), length)});
                }
            }
            // SplitLaces can succeed without giving a frame, for instance when a Xiph-laced block
            // holds nothing but its count byte. Then there is nothing to take and the next element
            // is read.
            if (role == kOwn && takeQueued(frame)) return true;
            continue;
        }
        if (size < 0) {
            atEnd = true;
            return false;
        }
        s->seek(s->position + size);
        nextReadPos = s->position;
    }
}

// ------------------------------------------------------------------ time search

bool MatroskaReader::loadCues() {
    // The search runs once, and later calls get the remembered answer, even if it was a failure.
    // It first hops over the top-level elements, looking for the cues or a seek head entry that
    // names them, and then scans the end of the file. The stream position is put back afterwards,
    // so a caller in the middle of reading isn't disturbed.
    if (cuesTried) return cuesFound;
    cuesTried = true;
    io::ByteStream* s = stream.get();
    if (!s || segmentDataStart <= 0 || firstClusterPos <= 0) return false;
    const int64_t saved = s->position;
    int64_t answer = -1;
    int clusters = 0;
    s->seek(segmentDataStart);
    while (s->position < segmentEnd && answer <= 0) {
        const int64_t at = s->position;
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size)) break;
        if (id == ebml::kCues) {
            answer = at;
            break;
        }
        if (size < 0) break;
        const int64_t end = s->position + size;
        if (id == ebml::kSeekHead) {
            const int64_t found = FindSeekHeadEntry(s, s->position, end, segmentDataStart, segmentEnd, ebml::kCues);
            if (found > 0) answer = found;
        } else if (id == ebml::kCluster && ++clusters >= 64) {
            break;
        }
        s->seek(end);
    }
    if (answer <= 0) answer = findCuesByTailScan();
    if (answer > 0) cuesFound = parseCues(answer);
    s->seek(saved);
    return cuesFound;
}

// Looks for the cues id in the last 16 MiB of the source, but not before the first cluster. Its
// four bytes can occur by chance in media data, so a match counts only if a cue point of non-zero
// size is its first child.
int64_t MatroskaReader::findCuesByTailScan() {
    io::ByteStream* s = stream.get();
    const int64_t size = KnownSourceSize(s);
    if (!s || size <= 0) return -1;
    static constexpr uint8_t kPattern[4] = {0x1C, 0x53, 0xBB, 0x6B};
    int64_t from = std::max<int64_t>(firstClusterPos, size - 16 * 1024 * 1024);
    std::vector<uint8_t> window;
    int64_t windowStart = from;
    while (from < size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(0x40000, size - from));
        // The last three bytes of the previous window are carried over, so an id split between two
        // reads is still found. windowStart moves back by the same amount, which keeps hit a true
        // file position.
        const size_t keep = window.size() >= 3 ? 3 : window.size();
        std::vector<uint8_t> next(window.end() - static_cast<std::ptrdiff_t>(keep), window.end());
        windowStart = from - static_cast<int64_t>(keep);
        next.resize(keep + want);
        s->seek(from);
        const size_t got = s->read(next.data() + keep, want);
        next.resize(keep + got);
        window.swap(next);
        for (size_t i = 0; i + 4 <= window.size(); ++i) {
            if (std::memcmp(window.data() + i, kPattern, 4) != 0) continue;
            const int64_t hit = windowStart + static_cast<int64_t>(i);
            s->seek(hit + 4);
            int64_t cuesSize = 0, pointSize = 0;
            uint32_t child = 0;
            if (ReadEbmlSize(s, &cuesSize) && cuesSize > 0 && ReadEbmlId(s, &child) && child == ebml::kCuePoint &&
                ReadEbmlSize(s, &pointSize) && pointSize > 0)
                return hit;
        }
        if (got == 0) break;
        from += static_cast<int64_t>(got);
    }
    return -1;
}

// Replaces seekIndex with times and absolute cluster positions from the cues. An unreadable child
// ends the loop it is in, but what was gathered before it is still used. True if at least one
// entry remains.
bool MatroskaReader::parseCues(int64_t position) {
    io::ByteStream* s = stream.get();
    if (!s || !s->seek(position)) return false;
    uint32_t id = 0;
    int64_t size = 0;
    if (!ReadEbmlId(s, &id) || id != ebml::kCues || !ReadEbmlSize(s, &size) || size < 0) return false;
    struct Entry {
        double time;
        int64_t position;
        int64_t track;
    };
    std::vector<Entry> found;
    const int64_t end = s->position + size;
    while (s->position < end && found.size() < 200000) {
        uint32_t child = 0;
        int64_t childSize = 0;
        if (!ReadEbmlId(s, &child) || !ReadEbmlSize(s, &childSize) || childSize < 0) break;
        const int64_t childEnd = s->position + childSize;
        if (child == ebml::kCuePoint) {
            double time = -1.0;
            std::vector<std::pair<int64_t, int64_t>> positions; // track, cluster position
            while (s->position < childEnd) {
                uint32_t g = 0;
                int64_t gSize = 0;
                if (!ReadEbmlId(s, &g) || !ReadEbmlSize(s, &gSize) || gSize < 0) break;
                const int64_t gEnd = s->position + gSize;
                if (g == ebml::kCueTime) {
                    time = static_cast<double>(ReadEbmlUInt(s, gSize)) * timecodeScale / 1e9;
                } else if (g == ebml::kCueTrackPositions) {
                    int64_t track = -1, cluster = -1;
                    while (s->position < gEnd) {
                        uint32_t h = 0;
                        int64_t hSize = 0;
                        if (!ReadEbmlId(s, &h) || !ReadEbmlSize(s, &hSize) || hSize < 0) break;
                        const int64_t hEnd = s->position + hSize;
                        if (h == ebml::kCueTrack) track = static_cast<int64_t>(ReadEbmlUInt(s, hSize));
                        if (h == ebml::kCueClusterPosition) {
                            const uint64_t v = ReadEbmlUInt(s, hSize);
                            // Huge offsets are refused here because adding segmentDataStart to
                            // them later could overflow.
                            cluster = v > static_cast<uint64_t>(INT64_MAX / 2) ? -1 : static_cast<int64_t>(v);
                        }
                        s->seek(hEnd);
                    }
                    if (cluster >= 0) positions.push_back({track, cluster});
                }
                s->seek(gEnd);
            }
            // The positions get their time only now because the cue time may be stored behind
            // them. Entries without a time, or pointing outside the range of the clusters, are
            // left out.
            for (const auto& [track, cluster] : positions) {
                const int64_t at = segmentDataStart + cluster;
                if (at >= firstClusterPos && at < segmentEnd && time >= 0) found.push_back({time, at, track});
            }
        }
        s->seek(childEnd);
    }
    seekIndex.clear();
    // Video mode prefers the entries of the video track, together with those that name no track.
    // If none match, the entries of all tracks are used, since a rough index is better than none.
    if (videoMode && videoTrackNumber >= 1) {
        for (const Entry& e : found)
            if (e.track == videoTrackNumber || e.track < 1) seekIndex.push_back({e.time, e.position});
    }
    if (seekIndex.empty())
        for (const Entry& e : found)
            seekIndex.push_back({e.time, e.position});
    std::sort(seekIndex.begin(), seekIndex.end(), SortByTimeThenPosition);
    std::vector<TimePos> unique;
    // Several cues can point to the same cluster, and a seek lands on the cluster itself, so the
    // earliest of neighbouring entries is kept. Times 10, 12 and 14 for one cluster become a
    // single entry at 10.
    for (const TimePos& e : seekIndex)
        if (unique.empty() || unique.back().position != e.position) unique.push_back(e);
    seekIndex.swap(unique);
    return !seekIndex.empty();
}

// The last resort: hops from header to header and notes the time of each cluster whose first child
// is a timestamp. It appends to seekIndex, so seekToTime clears that first. A cluster of unknown
// size ends the walk, because the start of the next one can't be worked out.
void MatroskaReader::buildClusterIndex() {
    io::ByteStream* s = stream.get();
    if (!s) return;
    s->seek(firstClusterPos);
    while (s->position < segmentEnd && seekIndex.size() < 200000) {
        const int64_t at = s->position;
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size) || size < 0) break;
        const int64_t end = s->position + size;
        if (id == ebml::kCluster) {
            uint32_t child = 0;
            int64_t childSize = 0;
            if (ReadEbmlId(s, &child) && child == ebml::kTimecode && ReadEbmlSize(s, &childSize) && childSize >= 0)
                seekIndex.push_back({static_cast<double>(ReadEbmlUInt(s, childSize)) * timecodeScale / 1e9, at});
        }
        s->seek(end);
    }
    std::sort(seekIndex.begin(), seekIndex.end(), SortByTimeThenPosition);
}

// Finds the first cluster at or after position within the window. It compares bytes because
// position may lie in the middle of a block. A match counts only if its first child is a timestamp
// of 1 to 8 bytes. time may be null, and it isn't written when the result is -1.
int64_t MatroskaReader::findClusterFrom(int64_t position, int64_t window, double* time) {
    io::ByteStream* s = stream.get();
    if (!s) return -1;
    static constexpr uint8_t kPattern[4] = {0x1F, 0x43, 0xB6, 0x75};
    const int64_t limit = std::min(segmentEnd, position + window);
    std::vector<uint8_t> buffer;
    int64_t from = position;
    while (from < limit) {
        const size_t keep = std::min<size_t>(buffer.size(), 3);
        std::vector<uint8_t> next(buffer.end() - static_cast<std::ptrdiff_t>(keep), buffer.end());
        const int64_t bufferStart = from - static_cast<int64_t>(keep);
        const size_t want = static_cast<size_t>(std::min<int64_t>(65536, limit - from));
        next.resize(keep + want);
        s->seek(from);
        const size_t got = s->read(next.data() + keep, want);
        next.resize(keep + got);
        buffer.swap(next);
        for (size_t i = 0; i + 4 <= buffer.size(); ++i) {
            if (std::memcmp(buffer.data() + i, kPattern, 4) != 0) continue;
            const int64_t hit = bufferStart + static_cast<int64_t>(i);
            s->seek(hit + 4);
            int64_t size = 0, tcSize = 0;
            uint32_t child = 0;
            if (ReadEbmlSize(s, &size) && ReadEbmlId(s, &child) && child == ebml::kTimecode &&
                ReadEbmlSize(s, &tcSize) && tcSize >= 1 && tcSize <= 8) {
                if (time) *time = static_cast<double>(ReadEbmlUInt(s, tcSize)) * timecodeScale / 1e9;
                return hit;
            }
        }
        if (got == 0) break;
        from += static_cast<int64_t>(got);
    }
    return -1;
}

// Narrows the range from lo to hi by cluster times, which rise with position, so no index is
// needed. It stops after 24 rounds or once the range is down to 2 MiB, so the result is a cluster
// at or before x but not necessarily the last such one. Returns -1 if no probe, new or cached, was
// at or before x, as in a file too small for a single round.
int64_t MatroskaReader::bisectClusters(double x, double* landed) {
    if (!stream || firstClusterPos <= 0 || firstClusterPos >= segmentEnd) return -1;
    int64_t lo = firstClusterPos, hi = segmentEnd;
    const int64_t size = KnownSourceSize(stream.get());
    if (size > 0) hi = std::min(hi, size);
    bool found = false;
    double landedTime = 0.0;
    // Probes from earlier seeks tighten the range before anything is read, so repeated seeks need
    // fewer reads.
    for (const TimePos& e : probeCache) {
        if (e.time <= x && e.position >= lo) {
            lo = e.position;
            found = true;
            landedTime = e.time;
        } else if (e.time > x && e.position < hi) {
            hi = e.position;
        }
    }
    for (int round = 0; round < 24 && hi - lo > 0x200000; ++round) {
        const int64_t mid = lo + (hi - lo) / 2;
        double time = 0.0;
        const int64_t at = findClusterFrom(mid, 4 * 1024 * 1024, &time);
        // Either no cluster starts in the window or the one found is already known as the upper
        // bound. Going on below mid still shrinks the range.
        if (at < 0 || at >= hi) {
            hi = mid;
            continue;
        }
        probeCache.push_back({time, at});
        if (time <= x) {
            lo = at;
            found = true;
            landedTime = time;
        } else {
            hi = at;
        }
    }
    std::sort(probeCache.begin(), probeCache.end(), SortByTimeThenPosition);
    // Past 4096 probes, the 2048 with the earliest times are dropped. Losing them costs new reads
    // on a later seek, not correctness.
    if (probeCache.size() > 4096) probeCache.erase(probeCache.begin(), probeCache.begin() + 2048);
    if (!found) return -1;
    if (landed) *landed = landedTime;
    return lo;
}

// Returns the position of a cluster from which x can be reached; if nothing better is known, that
// is the first cluster. landed gets the time found for that cluster, or 0 for the fallback. It may
// be well before x, so the caller has the difference to make up. nextReadPos isn't changed here.
int64_t MatroskaReader::seekToTime(double x, double* landed) {
    if (landed) *landed = 0.0;
    if (x <= 0) return firstClusterPos;
    const bool haveCues = loadCues();
    // Bisection is used as long as no full index exists. If it finds nothing, the index is built
    // once and serves later seeks as well.
    if (!haveCues && !seekIndexBuilt) {
        double time = 0.0;
        const int64_t at = bisectClusters(x, &time);
        if (at > 0) {
            if (landed) *landed = time;
            return at;
        }
    }
    if (!seekIndexBuilt) {
        seekIndexBuilt = true;
        if (!haveCues) {
            seekIndex.clear();
            buildClusterIndex();
        }
    }
    if (seekIndex.empty() || x < seekIndex.front().time) return firstClusterPos;
    // upper_bound gives the first entry later than x, so the one before it is the last at or
    // before x; the test above makes sure there is one. With times 0, 5 and 10 and x = 7, it
    // points at 10 and the entry is 5.
    auto it =
        std::upper_bound(seekIndex.begin(), seekIndex.end(), x, [](double t, const TimePos& e) { return t < e.time; });
    const TimePos& entry = *(it - 1);
    // Cue positions are just numbers stored in the file, so the id at the target is checked before
    // reading is sent there.
    uint32_t id = 0;
    if (!stream->seek(entry.position) || !ReadEbmlId(stream.get(), &id) || id != ebml::kCluster) return firstClusterPos;
    stream->seek(entry.position);
    if (landed) *landed = entry.time;
    return entry.position;
}

// A negative audioStart means not measured yet. Clamping the result to at least 0 marks it as
// measured, so the scan through the blocks runs once.
double MatroskaReader::audioStartTime() {
    if (audioStart >= 0) return audioStart;
    audioStart = std::max(0.0, blockTimeAt(0));
    return audioStart;
}

// Time in seconds of the current track's block with the given number, counted from 0. It reads
// just the block headers, keeps its own cluster time and puts the stream position back, so packet
// reading isn't affected. A result of 0.0 can also mean that no such block was found, and the
// element limit bounds the scan when the track has no blocks.
double MatroskaReader::blockTimeAt(int index) {
    io::ByteStream* s = stream.get();
    if (!s || firstClusterPos <= 0 || trackNumber < 0) return 0.0;
    const int64_t saved = s->position;
    s->seek(firstClusterPos);
    double cluster = 0.0, found = 0.0;
    int seen = 0;
    for (int count = 0; count < 100000 && s->position > 0 && s->position < segmentEnd; ++count) {
        uint32_t id = 0;
        int64_t size = 0;
        if (!ReadEbmlId(s, &id) || !ReadEbmlSize(s, &size)) break;
        if (id == ebml::kCluster || id == ebml::kBlockGroup) continue;
        if (size < 0) break;
        const int64_t end = s->position + size;
        if (id == ebml::kTimecode) {
            cluster = static_cast<double>(ReadEbmlUInt(s, size)) * timecodeScale / 1e9;
        } else if ((id == ebml::kSimpleBlock || id == ebml::kBlock) && size > 4) {
            uint8_t head[12];
            const size_t want = static_cast<size_t>(std::min<int64_t>(size, 12));
            if (s->read(head, want) != want) break;
            uint64_t track = 0;
            int length = 0;
            // The order of the conditions matters: seen advances only when the tests before it
            // have passed, so blocks of other tracks aren't counted.
            if (DecodeEbmlVarint(head, want, &track, &length) && static_cast<size_t>(length) + 2 <= want &&
                static_cast<int64_t>(track) == trackNumber && seen++ == index) {
                const int16_t relative = static_cast<int16_t>((head[length] << 8) | head[length + 1]);
                found = cluster + relative * timecodeScale / 1e9;
                break;
            }
        }
        s->seek(end);
    }
    s->seek(saved);
    return found;
}

} // namespace audio
