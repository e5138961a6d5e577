// Payload layer, time axis, audio open and data-source callbacks of the
// MPEG-TS/PS reader.
#include "media/containers/mpeg_ts_reader.h"

#include "audio/core/vfs.h"
#include "audio/decode/open_byte_source.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace audio {

namespace {

// Splits an MPEG transport or program stream into audio payloads, puts their 90 kHz time stamps on
// one axis and serves the decoded sound as a seekable float data source. openAudio finds the
// packet layout, picks a track and sets up its decoder; read then hands out pcm and calls
// decodeNextFrame when that runs dry. Payload readers, look-ahead scans and seeks share
// readPosition, the pending payload and endOfData, so a scan must put them back, while a seek must
// drop what was buffered. Reads and seeks that come through the callbacks run under the reader's
// lock.
constexpr int64_t kUnknownSize = std::numeric_limits<int64_t>::max();
// MPEG time stamps have 33 bits, so at 90 kHz they start again from zero after about 26.5 hours.
constexpr int64_t kWrap = int64_t{1} << 33;
// A transport payload stops growing before it would pass 1 MiB; further packets of that unit are
// dropped until the next unit start.
constexpr size_t kMaxPayload = 1 << 20;

// The cast needs `base` to lie at the reader's own address, because openAudio registers &base as
// the data source. The lock keeps a seek from moving buffers while a read copies from them.
core::Result OnRead(core::DataSource* source, void* out, uint64_t frames, uint64_t* read) {
    auto* r = reinterpret_cast<MpegTsReader*>(source);
    std::lock_guard<std::mutex> guard(r->lock);
    return r->read(static_cast<float*>(out), frames, read);
}
core::Result OnSeek(core::DataSource* source, uint64_t frame) {
    auto* r = reinterpret_cast<MpegTsReader*>(source);
    std::lock_guard<std::mutex> guard(r->lock);
    return r->seek(frame);
}
// Each output pointer may be null and is then left out. The format is fixed to F32 because read
// copies floats straight out of pcm.
core::Result OnFormat(core::DataSource* source, core::SampleFormat* format, uint32_t* channels, uint32_t* rate,
                      core::Channel* map, size_t capacity) {
    auto* r = reinterpret_cast<MpegTsReader*>(source);
    if (format) *format = core::SampleFormat::F32;
    if (channels) *channels = static_cast<uint32_t>(r->channels);
    if (rate) *rate = r->sampleRate;
    if (map && capacity) core::StandardChannelMap(static_cast<uint32_t>(r->channels), map, capacity);
    return core::Result::Success;
}
core::Result OnCursor(core::DataSource* source, uint64_t* cursor) {
    if (cursor) *cursor = reinterpret_cast<MpegTsReader*>(source)->cursor;
    return core::Result::Success;
}
// A length of 0 stands for "not known": the caller still gets the 0 written, but the result is
// NotImplemented so that it isn't taken for an empty stream.
core::Result OnLength(core::DataSource* source, uint64_t* length) {
    const uint64_t frames = reinterpret_cast<MpegTsReader*>(source)->length;
    if (length) *length = frames;
    return frames == 0 ? core::Result::NotImplemented : core::Result::Success;
}

} // namespace

const core::DataSourceVtable kMpegTsReaderVtable = {OnRead, OnSeek, OnFormat, OnCursor, OnLength, nullptr, 0};

// Signed distance a - b by the shorter way round the 33-bit wrap. With a = 100 and b = 2^33 - 100
// the raw difference is 200 - 2^33, below -2^32, so one wrap is added and the result is 200. One
// correction is made at most, so the inputs must not lie several wraps apart.
int64_t PtsDifference(int64_t a, int64_t b) {
    int64_t d = a - b;
    if (d > (int64_t{1} << 32)) d -= kWrap;
    if (d < -(int64_t{1} << 32)) d += kWrap;
    return d;
}

// Forward distance, with `to` taken as the later stamp. From 2^33 - 90000 to 90000 gives 180000
// ticks, 2 seconds. A `to` slightly before `from` comes out as almost a whole wrap, which
// computeLength then rejects.
int64_t PtsSpan(int64_t from, int64_t to) {
    return to < from ? to - from + kWrap : to - from;
}

MpegTsReader::MpegTsReader() = default;

MpegTsReader::~MpegTsReader() {
    close();
}

// Puts the reader back to having nothing open. openAudio calls it both before opening and after a
// failure, so it has to work on a reader that is already closed or only half set up.
void MpegTsReader::close() {
    stream.reset();
    isAc3 = isEac3 = isMpegAudio = isDts = isLpcm = lpcmHeaderSeen = false;
    if (mfOpen) system.close();
    mfOpen = false;
    resetPayloadState();
    streams.clear();
    selectedIndex = selectedId = -1;
    channels = 0;
    sampleRate = 0;
    length = cursor = 0;
    firstPts = 0;
    lengthKnown = false;
    anchorPts = -1;
    searchLimit = -1;
    dataSize = 0;
    sectors = VcdSectorLayout{};
    isTransportStream = false;
    packetSize = 188;
    firstSync = startOffset = 0;
    streamPosition = -1;
    clipId = -1;
    clipPes.clear();
    clipQueue.clear();
    clipQueuedBytes = 0;
    clipFrameBuffer.clear();
    clipNeedsFraming = clipFramingSynced = false;
    ptsAxis.reset();
    lpcmMarks.clear();
    lpcmCountBytes = false;
}

// Rewinds to startOffset and forgets everything buffered, but keeps the stream, the chosen track,
// the length and the LPCM marks. That is why seek can use it for frame 0 and openAudio for each
// decoder attempt.
void MpegTsReader::resetPayloadState() {
    esBuffer.clear();
    esConsumed = 0;
    readPosition = startOffset;
    pcm.clear();
    pcmReadIndex = 0;
    skipFrames = 0;
    endOfData = temporarilyUnavailable = givenUp = false;
    axisRatio = 0.0;
    payloadsWithoutFrame = 0;
    pending.clear();
    pendingPts = -1;
    pendingValid = false;
    std::fill(std::begin(seenIds), std::end(seenIds), false);
    packsSeen = false;
    lpcmBytes = 0;
    // At the start of the data no sample byte has gone by, so the byte count of 0 is exact again,
    // even after a seek by time stamps had cleared this flag.
    lpcmCounted = true;
    lpcmDropBytes = 0;
}

// All or nothing: true means that `count` bytes arrived. temporarilyUnavailable is cleared first
// and so describes this read alone; callers look at it right after a failure to tell late data
// from the end.
bool MpegTsReader::readAt(int64_t offset, uint8_t* destination, size_t count) {
    temporarilyUnavailable = false;
    if (!stream || offset < 0) return false;
    const int64_t end = offset + static_cast<int64_t>(count);
    // With an unknown size dataSize is the largest int64_t, so this bound doesn't stop a live
    // stream.
    if (end > dataSize || end < offset) return false;
    if (searchLimit >= 0 && end > searchLimit) return false;
    // Here ReadMpegBytes moves the stream itself, so the remembered position no longer holds and
    // is forgotten.
    if (sectors.present) {
        streamPosition = -1;
        return ReadMpegBytes(stream.get(), sectors, offset, destination, count) == count;
    }
    // Consecutive reads need no seek. A streamPosition of -1 can't equal a valid offset, so it
    // forces one.
    if (offset != streamPosition) stream->seek(offset);
    const size_t got = stream->read(destination, count);
    if (got == count) {
        streamPosition = end;
        return true;
    }
    streamPosition = -1;
    temporarilyUnavailable = stream->source && stream->source->isTemporarilyUnavailable();
    return false;
}

// Must be called before the caller sets endOfData: the flag still being clear is what lets the
// message through, once for each time the end is met.
void MpegTsReader::logLiveEnd(const char* where) {
    // Logged when the end is met, again after a seek or jump has moved away from it. A look ahead bounded by
    // searchLimit stops at its bound, not at the stream's end.
    if (dataSize == kUnknownSize && !endOfData && searchLimit < 0) {
        platform::Log("MpegTs: KONEC DAT u ziveho toku (%s), pozice %lld, ceka na data %d", where,
                      static_cast<long long>(readPosition), 0);
    }
}

bool MpegTsReader::readPayload(std::vector<uint8_t>& payload, int64_t* pts) {
    return isTransportStream ? readTransportPayload(payload, pts) : readProgramPayload(payload, pts);
}

// Looks for two 0x47 bytes one packet apart and puts readPosition on the first. The caller has
// already stepped over the bad packet, so the search goes back to one byte past its start: for a
// bad packet at 1880 with 188-byte packets readPosition is 2068 and the search begins at 1881.
bool MpegTsReader::resyncTransport() {
    int64_t from = std::max(readPosition - packetSize + 1, startOffset);
    std::vector<uint8_t> block;
    for (;;) {
        int64_t want = 65536;
        if (dataSize != kUnknownSize) want = std::min<int64_t>(want, dataSize - from);
        // A pair needs more than one packet of data, so a shorter rest can't confirm a sync byte.
        if (want <= packetSize) break;
        block.resize(static_cast<size_t>(want));
        size_t got = 0;
        if (readAt(from, block.data(), block.size())) {
            got = block.size();
        } else {
            // A shorter read near the end of the data still counts.
            for (int64_t smaller = want / 2; smaller > packetSize && got == 0; smaller /= 2)
                if (readAt(from, block.data(), static_cast<size_t>(smaller))) got = static_cast<size_t>(smaller);
            if (got == 0) break;
        }
        for (size_t i = 0; i + static_cast<size_t>(packetSize) < got; ++i) {
            if (block[i] == 0x47 && block[i + packetSize] == 0x47) {
                readPosition = from + static_cast<int64_t>(i);
                return true;
            }
        }
        // The last packetSize bytes had no partner to compare with in this block, so the next
        // block begins with them.
        from += static_cast<int64_t>(got) - packetSize;
    }
    // Data that is merely late must not end the stream; the flag stays clear and a later call
    // searches again.
    if (!temporarilyUnavailable) {
        logLiveEnd("nextPsPayload");
        endOfData = true;
    }
    return false;
}

// Joins the packets of one PES unit. A unit is known to be complete only when the next one starts,
// so that next start is already read by then; it is kept in `pending` and opens the following
// call. *pts is -1 when no payload is returned.
bool MpegTsReader::readTransportPayload(std::vector<uint8_t>& payload, int64_t* pts) {
    payload.clear();
    *pts = -1;
    if (pendingValid) {
        payload.swap(pending);
        *pts = pendingPts;
        // These two describe the payload being returned, not the last packet read, so they travel
        // with the pending one.
        lastPayloadDts = pendingDts;
        lastPayloadPosition = pendingPosition;
        pending.clear();
        pendingValid = false;
    }
    std::vector<uint8_t> packet(static_cast<size_t>(packetSize));
    // Parks a half-joined payload when the data is late. The next call takes it back and goes on
    // appending, so a pause in the download doesn't cut a unit in two.
    auto keepAsPending = [&]() {
        if (!payload.empty()) {
            pending.swap(payload);
            pendingPts = *pts;
            pendingDts = lastPayloadDts;
            pendingPosition = lastPayloadPosition;
            pendingValid = true;
            payload.clear();
            *pts = -1;
        }
        return false;
    };
    for (;;) {
        // No further unit start will come to close the last payload, so what has been joined is
        // returned now and the next call reports the end.
        if (readPosition + packetSize > dataSize) {
            endOfData = true;
            return !payload.empty();
        }
        if (!readAt(readPosition, packet.data(), packet.size())) {
            if (temporarilyUnavailable) return keepAsPending();
            logLiveEnd("nextTsPayload/readAt");
            endOfData = true;
            return !payload.empty();
        }
        const int64_t packetOffset = readPosition;
        readPosition += packetSize;
        if (packet[0] != 0x47) {
            if (!resyncTransport() || !readAt(readPosition, packet.data(), packet.size())) {
                if (temporarilyUnavailable && !payload.empty()) return keepAsPending();
                return !payload.empty();
            }
            continue; // read the packet at the new position from the top
        }
        // The top bit marks a packet damaged in transmission; its PID can't be relied on either,
        // so it is dropped before the PID is read.
        if (packet[1] & 0x80) continue;
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        const bool isClip = clipId >= 0 && pid == clipId && clipId != selectedId;
        if (pid != selectedId && !isClip) continue;
        // Non-zero scrambling bits: the payload is encrypted and of no use to the decoder.
        if (packet[3] & 0xC0) continue;
        const int control = (packet[3] >> 4) & 3;
        // Bit 0 says that the packet has a payload, bit 1 that an adaptation field comes before
        // it.
        if (!(control & 1)) continue;
        size_t start = 4;
        // Byte 4 holds the length of the adaptation field after it: a value of 7 puts the payload
        // at byte 12. A value of 183 leaves no payload, which the check against 188 below catches.
        if (control & 2) {
            if (packet[4] > 183) continue;
            start = 5 + packet[4];
        }
        if (start >= 188) continue;
        const uint8_t* data = packet.data() + start;
        // A packet's stream data ends at byte 188 even if packetSize is larger, so extra bytes per
        // packet stay out of the payload.
        const size_t dataLength = 188 - start;
        const bool unitStart = (packet[1] & 0x40) != 0;
        // The clip track is collected on the side while the selected track is read; it neither
        // ends nor extends the payload being joined.
        if (isClip) {
            clipTransport(data, dataLength, unitStart);
            continue;
        }
        if (unitStart) {
            PesHeader h;
            if (!ParsePesHeader(data, dataLength, &h) || h.headerLength >= dataLength) continue;
            // The new unit closes the one in hand. lastPayloadDts and lastPayloadPosition are left
            // alone here because they still belong to the payload being returned.
            if (!payload.empty()) {
                pending.assign(data + h.headerLength, data + dataLength);
                pendingPts = ptsAxis.unwrap(h.pts);
                pendingDts = ptsAxis.unwrap(h.dts);
                pendingPosition = packetOffset;
                pendingValid = true;
                return true;
            }
            payload.assign(data + h.headerLength, data + dataLength);
            *pts = ptsAxis.unwrap(h.pts);
            lastPayloadDts = ptsAxis.unwrap(h.dts);
            lastPayloadPosition = packetOffset;
        } else if (!payload.empty() && payload.size() + dataLength <= kMaxPayload) {
            // Continuation packets count only after a unit start has been accepted. After a seek
            // into the middle of a unit its tail is passed over, since it has neither a header nor
            // a time stamp.
            payload.insert(payload.end(), data, data + dataLength);
        }
    }
}

// Finds the next believable start code from readPosition on. The bytes 00 00 01 also occur inside
// video data, so each hit must pass a check of its own kind before readPosition is moved to it.
bool MpegTsReader::resyncProgram() {
    // Until a pack header confirms the new place, ids met there are not noted in seenIds.
    packsSeen = false;
    int64_t from = readPosition;
    std::vector<uint8_t> block;
    for (;;) {
        int64_t want = 65536;
        if (dataSize != kUnknownSize) want = std::min<int64_t>(want, dataSize - from);
        if (want < 4) break;
        block.resize(static_cast<size_t>(want));
        size_t got = 0;
        if (readAt(from, block.data(), block.size())) {
            got = block.size();
        } else {
            for (int64_t smaller = want / 2; smaller >= 4 && got == 0; smaller /= 2)
                if (readAt(from, block.data(), static_cast<size_t>(smaller))) got = static_cast<size_t>(smaller);
            if (got == 0) break;
        }
        const int32_t selectedPes = selectedId >= 0 ? pesIdOf(selectedId) : -1;
        const int32_t clipPesId = clipId >= 0 ? pesIdOf(clipId) : -1;
        for (size_t i = 0; i + 4 <= got; ++i) {
            if (block[i] || block[i + 1] || block[i + 2] != 1) continue;
            const uint8_t x = block[i + 3];
            const uint8_t* b = block.data() + i;
            const size_t left = got - i;
            bool accept = false;
            // A pack header must show the marker bits of its version: 12 bytes with 0x2 in the top
            // half of byte 4 for MPEG-1, 14 bytes with 01 in the top two bits for MPEG-2.
            if (x == 0xBA && left >= 12) {
                if (b[4] >= 0x20 && b[4] <= 0x2F)
                    accept = (b[4] & 1) && (b[6] & 1) && (b[8] & 1) && (b[9] & 0x80) && (b[11] & 1);
                else if (b[4] >= 0x40 && b[4] <= 0x7F && left >= 14)
                    accept = (b[4] & 4) && (b[6] & 4) && (b[8] & 4) && (b[9] & 1) && (b[12] & 3) == 3;
            } else if (x == 0xB9 || x == 0xBB) {
                accept = true;
            } else if (x >= 0xBC && left >= 6) {
                const int64_t L = (b[4] << 8) | b[5];
                const int64_t at = from + static_cast<int64_t>(i);
                PesHeader h;
                // A PES packet is accepted only if its id is the selected one, the clip's or one
                // met before behind a pack header, its length is non-zero and fits in the data,
                // and its header parses and ends inside the packet.
                accept = (x == selectedPes || x == clipPesId || seenIds[x]) && L != 0 &&
                         (dataSize == kUnknownSize || at + L + 6 <= dataSize) &&
                         ParsePesHeader(b, std::min<size_t>(left, static_cast<size_t>(L) + 6), &h) &&
                         h.headerLength < static_cast<uint64_t>(L) + 6;
            }
            if (accept) {
                readPosition = from + static_cast<int64_t>(i);
                return true;
            }
        }
        if (got < 4) break;
        // An overlap of three bytes lets a start code split between two blocks be found whole in
        // the second.
        from += static_cast<int64_t>(got) - 3;
    }
    if (!temporarilyUnavailable) {
        logLiveEnd("appendPayload");
        endOfData = true;
    }
    return false;
}

// Returns the payload of one PES packet of the selected stream; packets aren't joined here, so
// `pending` plays no part. If a read fails because data is late, readPosition still points at the
// packet that could not be read and a later call tries it again.
bool MpegTsReader::readProgramPayload(std::vector<uint8_t>& payload, int64_t* pts) {
    payload.clear();
    *pts = -1;
    const int32_t selectedPes = selectedId >= 0 ? pesIdOf(selectedId) : -1;
    const int32_t clipPesId = clipId >= 0 && clipId != selectedId ? pesIdOf(clipId) : -1;
    auto end = [&]() {
        if (temporarilyUnavailable) return false;
        logLiveEnd("scan");
        endOfData = true;
        return false;
    };
    std::vector<uint8_t> packet;
    // Limits one call to 4,194,304 steps when the selected stream doesn't turn up.
    for (int guard = 0; guard < 1 << 22; ++guard) {
        uint8_t h[14];
        if (readPosition + 6 > dataSize || !readAt(readPosition, h, 6)) return end();
        if (h[0] || h[1] || h[2] != 1) {
            if (!resyncProgram()) return end();
            continue;
        }
        const uint8_t id = h[3];
        if (id == 0xBA) {
            packsSeen = true;
            // The MPEG-2 pack header has 14 bytes plus the stuffing count in the low three bits of
            // byte 13: 0xFB there gives 3, so 17 bytes in all. MPEG-1 has 12. For any other form
            // just the start code is stepped over and the resync finds the way on.
            if ((h[4] & 0xC0) != 0x40) {
                readPosition += (h[4] & 0xF0) == 0x20 ? 12 : 4;
            } else {
                if (!readAt(readPosition, h, 14)) return end();
                readPosition += 14 + (h[13] & 7);
            }
            continue;
        }
        // Codes below 0xBB carry no length field, so there is nothing to jump by except the start
        // code itself.
        if (id < 0xBB) {
            readPosition += 4;
            continue;
        }
        const int64_t L = (h[4] << 8) | h[5];
        // A zero length doesn't say where the packet ends. Only the 6 header bytes are skipped,
        // and the next start code is then searched for if none follows directly.
        if (L == 0) {
            readPosition += 6;
            continue;
        }
        if (id == 0xBB) {
            readPosition += L + 6;
            continue;
        }
        // Ids seen behind a pack header later serve resyncProgram as further landmarks beside the
        // selected stream.
        if (packsSeen) seenIds[id] = true;
        if (id != selectedPes) {
            if (id == clipPesId && clipPesId >= 0) {
                packet.resize(static_cast<size_t>(L + 6));
                if (readAt(readPosition, packet.data(), packet.size())) clipProgram(packet.data(), packet.size());
            }
            readPosition += L + 6;
            continue;
        }
        packet.resize(static_cast<size_t>(L + 6));
        if (!readAt(readPosition, packet.data(), packet.size())) return end();
        const int64_t packetOffset = readPosition;
        readPosition += L + 6;
        PesHeader ph;
        if (!ParsePesHeader(packet.data(), packet.size(), &ph) || ph.headerLength >= packet.size()) continue;
        size_t from = static_cast<size_t>(ph.headerLength);
        // Ids from 0xBD00 up name a substream of private stream 1, whose number is the first
        // payload byte: 0xBD80 takes packets that begin with 0x80. The bytes before the audio data
        // number 4 for 0x80 to 0x8F and 7 for 0xA0 to 0xA7.
        if (selectedId >= 0xBD00) {
            const size_t left = packet.size() - from;
            const int sub = selectedId - 0xBD00;
            if (left < 4 || packet[from] != sub) continue;
            size_t header = 0;
            if (sub >= 0x80 && sub <= 0x8F)
                header = 4;
            else if (sub >= 0xA0 && sub <= 0xA7)
                header = 7;
            else
                continue;
            if (header >= left) continue;
            if (header == 7 && left > 6) {
                lpcmHeader = packet[from + 5];
                lpcmHeaderSeen = true;
                // The time stamp belongs to the first access unit, which starts this many bytes into the data.
                const int64_t pointer = (packet[from + 2] << 8) | packet[from + 3];
                // The pointer counts from its own last byte, at offset 3, while the samples begin
                // at offset 7; hence the 4. A pointer of 4 gives a lead of 0, one of 10 gives 6.
                lpcmLeadBytes = std::max<int64_t>(0, pointer - 4);
            }
            from += header;
        }
        payload.assign(packet.begin() + static_cast<std::ptrdiff_t>(from),
                       packet.begin() + static_cast<std::ptrdiff_t>(std::min(packet.size(), from + kMaxPayload)));
        *pts = ptsAxis.unwrap(ph.pts);
        lastPayloadDts = ptsAxis.unwrap(ph.dts);
        lastPayloadPosition = packetOffset;
        return true;
    }
    return end();
}

// After a jump, compares the first time stamp that arrives with the start the source promised and
// corrects the frames still to be skipped. Up to 20 ms is left as it is, and more than 30 s is
// taken as a different axis and not corrected.
void MpegTsReader::lateAxisCheck(int64_t pts) {
    if (pts == -1) return;
    if (promisedStart >= 0) {
        const double t = PtsDifference(pts, effectiveAnchor()) / 90000.0;
        const double diff = t - promisedStart;
        const char* tail;
        if (channels == 0 || sampleRate == 0 || std::fabs(diff) <= 0.02) {
            tail = "dojezd se nemeni";
        } else if (std::fabs(diff) > 30) {
            tail = "rozdil je moc velky, dojezd se NEOPRAVUJE";
        } else if (diff < 0) {
            // The stream starts earlier than promised, so more must be skipped: -0.5 s at 48000 Hz
            // adds 24000 frames.
            skipFrames += static_cast<uint64_t>(0.5 - sampleRate * diff);
            tail = "dojezd zvuku se PRODLOUZIL o ten rozdil";
        } else {
            const uint64_t less = static_cast<uint64_t>(sampleRate * diff + 0.5);
            // The stream starts later than promised, so less is skipped, down to 0 because the sum
            // is unsigned.
            skipFrames = skipFrames > less ? skipFrames - less : 0;
            tail = "dojezd zvuku se ZKRATIL o ten rozdil";
        }
        platform::Log("MpegTs: OSA PO SKOKU (dodatecne) - zdroj slibil %.3f s (soucet #EXTINF), prvni znacka toku je "
                      "%.3f s, rozdil %+.3f s => %s; %s",
                      promisedStart, t, diff, std::fabs(diff) > 2 ? "POZOR, OSY SE NESHODUJI" : "osy sedi", tail);
        // One check per promise; later stamps must not shift skipFrames again.
        promisedStart = -1.0;
    }
    lastPts = pts;
}

// The reading for playback. Scans call readPayload directly, so a look ahead doesn't use up
// promisedStart or move lastPts.
bool MpegTsReader::readPayloadChecked(std::vector<uint8_t>& payload, int64_t* pts) {
    if (!readPayload(payload, pts)) return false;
    lateAxisCheck(*pts);
    return true;
}

// Payloads without a time stamp are passed over and the scan goes on; `visit` returns false to
// stop it.
void MpegTsReader::scanPts(int64_t offset, bool toEnd, const std::function<bool(int64_t, int64_t)>& visit) {
    scanPayloads(offset, toEnd, [&](const std::vector<uint8_t>&, int64_t pts, int64_t, int64_t position) {
        return pts == -1 || visit(pts, position);
    });
}

// Reads payloads from `offset` without disturbing playback: position, pending payload and end flag
// are saved, changed and put back. It runs to the end of the data or over 32 MiB, until `visit`
// returns false or no payload comes. A new field that readPayload changes may have to be saved
// here too.
void MpegTsReader::scanPayloads(
    int64_t offset, bool toEnd,
    const std::function<bool(const std::vector<uint8_t>&, int64_t, int64_t, int64_t)>& visit) {
    const int64_t savedRead = readPosition, savedPendingPts = pendingPts, savedPendingDts = pendingDts,
                  savedPendingPosition = pendingPosition, savedDts = lastPayloadDts, savedLast = lastPayloadPosition;
    const bool savedEnd = endOfData, savedValid = pendingValid;
    const int32_t savedClip = clipId;
    std::vector<uint8_t> savedPending = pending;
    // A look ahead: the clip audio of the video role is collected when the payloads are really read.
    clipId = -1;
    offset = std::max(offset, startOffset);
    if (isTransportStream) {
        // Rounds up to a packet boundary counted from firstSync: with firstSync 0 and 188-byte
        // packets, offset 200 gives k = 2 and position 376.
        const int64_t k = (std::max<int64_t>(offset - firstSync, 0) + packetSize - 1) / packetSize;
        readPosition = firstSync + k * packetSize;
    } else {
        readPosition = offset;
        // Program packets have no fixed grid, so anywhere but at the start the next start code
        // must be searched for.
        if (offset > startOffset) resyncProgram();
    }
    endOfData = false;
    // Without this, the payload left pending by playback would come out as the first one of the
    // scan.
    pendingValid = false;
    pending.clear();
    const int64_t limit = toEnd ? dataSize : readPosition + (32 << 20);
    std::vector<uint8_t> payload;
    while (readPosition < limit && !endOfData) {
        int64_t pts = -1;
        if (!readPayload(payload, &pts)) break;
        if (!visit(payload, pts, pts == -1 ? -1 : lastPayloadDts, lastPayloadPosition)) break;
    }
    clipId = savedClip;
    readPosition = savedRead;
    endOfData = savedEnd;
    pendingValid = savedValid;
    pending.swap(savedPending);
    pendingPts = savedPendingPts;
    pendingDts = savedPendingDts;
    lastPayloadDts = savedDts;
    pendingPosition = savedPendingPosition;
    lastPayloadPosition = savedLast;
}

// With `last` false the scan stops at the first stamp; with `last` true every stamp overwrites the
// one before, up to the end of the data. If there is none the result is -1 and *payloadOffset is
// untouched.
int64_t MpegTsReader::findPts(int64_t offset, bool last, int64_t* payloadOffset) {
    int64_t result = -1;
    scanPts(offset, last, [&](int64_t pts, int64_t position) {
        result = pts;
        if (payloadOffset) *payloadOffset = position;
        return last;
    });
    return result;
}

// Tries the last 4, then 16, then 64 MiB, so that the long scan is made only if the short one
// finds no stamp. It stops early once a window reaches the start, as a larger one would read the
// same data.
int64_t MpegTsReader::findLastPts() {
    if (dataSize == kUnknownSize) return -1;
    for (int64_t window : {int64_t{4} << 20, int64_t{16} << 20, int64_t{64} << 20}) {
        const int64_t from = std::max(dataSize - window, startOffset);
        const int64_t pts = findPts(from, true, nullptr);
        if (pts != -1 || from == startOffset) return pts;
    }
    return -1;
}

// Length in frames from the first and last stamps: a span of 900000 ticks at 48000 Hz is 480000
// frames. Without a last stamp or a sample rate lengthKnown stays false, and seek then refuses to
// go by time stamps.
void MpegTsReader::computeLength() {
    length = 0;
    lengthKnown = false;
    const int64_t first = findPts(startOffset, false, nullptr);
    if (first != -1) firstPts = first;
    const int64_t last = findLastPts();
    if (last == -1 || sampleRate == 0) return;
    const int64_t span = PtsSpan(firstPts, last);
    // 7776000000 ticks are 24 hours. A last stamp that lies before the first wraps to a span above
    // this and is turned down here.
    if (span > 7776000000LL) return;
    length = static_cast<uint64_t>(sampleRate) * static_cast<uint64_t>(span) / 90000;
    lengthKnown = true;
}

// Bisects the file by byte offset for the last stamp found at or before `target`, sets
// readPosition to its payload and returns the stamp; if there is none, that is startOffset and
// firstPts. It relies on stamps rising with the offset.
int64_t MpegTsReader::seekToPts(int64_t target) {
    int64_t lo = startOffset, hi = dataSize, best = startOffset, result = firstPts;
    for (int round = 0; round < 48; ++round) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t at = 0;
        const int64_t p = findPts(mid, false, &at);
        // No stamp in the range scanned after `mid`, so the search goes on in the lower half.
        if (p == -1) {
            hi = mid;
            continue;
        }
        if (p <= target) {
            best = at;
            // Continues behind the payload found rather than behind `mid`, as every offset between
            // them leads to the same payload.
            lo = at + 1;
            result = p;
        } else {
            hi = mid;
        }
        // `lo` may have passed `hi` when the payload found lies beyond it; the difference is then
        // negative and ends the search too.
        if (hi - lo < 4096) break;
    }
    // Rounds down to a packet boundary, since startOffset need not be one: from firstSync 0, a
    // position of 400 becomes 376.
    if (isTransportStream)
        best = best < firstSync ? firstSync : firstSync + (best - firstSync) / packetSize * packetSize;
    readPosition = best;
    endOfData = false;
    // A payload kept from before the jump would otherwise be returned first, with its old time
    // stamp.
    pending.clear();
    pendingValid = false;
    return result;
}

// Returns the first video time stamp in about the first 2 MiB, or -1. The tables are read on the
// way just to give up early: if the program map lists no video, there is no point in searching on.
int64_t MpegTsReader::firstVideoPts() {
    if (!isTransportStream || packetSize == 0) return -1;
    const int64_t savedStream = streamPosition;
    int pmtPid = -1;
    bool pmtSeen = false;
    int64_t result = -1;
    std::vector<uint8_t> packet(static_cast<size_t>(packetSize));
    for (int64_t at = firstSync; at + packetSize <= startOffset + (2 << 20); at += packetSize) {
        if (!readAt(at, packet.data(), packet.size())) break;
        const uint8_t* b = packet.data();
        if (b[0] != 0x47 || !(b[1] & 0x40)) continue;
        const int pid = ((b[1] & 0x1F) << 8) | b[2];
        const int control = (b[3] >> 4) & 3;
        if (pid == 0x1FFF || !(control & 1)) continue;
        size_t start = 4;
        if (control & 2) {
            if (b[4] > 183) continue;
            start = 5 + b[4];
        }
        // 14 bytes are needed to hold a PES header up to the end of its time stamp: 9 fixed bytes
        // and 5 for the stamp.
        if (start + 14 > 188) continue;
        const uint8_t* p = b + start;
        const size_t n = 188 - start;
        if (pid == 0) {
            // The first payload byte says how many bytes to skip before the table begins.
            const size_t s = 1 + p[0];
            // The section length counts 5 header bytes, 4 per program and 4 of checksum, so a
            // first entry exists from 13 up. Its PID is the one taken.
            if (s + 12 <= n && p[s] == 0 && (((p[s + 1] & 0x0F) << 8) | p[s + 2]) > 12)
                pmtPid = ((p[s + 10] & 0x1F) << 8) | p[s + 11];
            continue;
        }
        if (pid == pmtPid && !pmtSeen) {
            const size_t s = 1 + p[0];
            if (s < n && p[s] == 2) {
                pmtSeen = true;
                if (s + 12 > n) break;
                const size_t sectionEnd = s + 3 + (((p[s + 1] & 0x0F) << 8) | p[s + 2]);
                if (sectionEnd > n) break;
                bool video = false;
                size_t i = s + 12 + (((p[s + 10] & 0x0F) << 8) | p[s + 11]);
                // The last 4 bytes of the section are its checksum, not an entry. Each entry takes
                // 5 bytes plus its own descriptors.
                while (i + 5 <= sectionEnd - 4) {
                    video = video || IsMpegVideoStreamType(p[i]);
                    i += 5 + (((p[i + 3] & 0x0F) << 8) | p[i + 4]);
                }
                if (!video) break;
            }
            continue;
        }
        // A video PES start with an MPEG-2 header whose flags announce a time stamp, which then
        // stands at byte 9.
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xE0 && p[3] <= 0xEF && (p[6] & 0xC0) == 0x80 &&
            (p[7] & 0x80)) {
            result = ptsAxis.unwrap(ReadPts(p + 9));
            break;
        }
    }
    // readAt has moved the stream; position and record are put back together, so that the next
    // consecutive read may still leave out its seek. With no known position there is nothing to
    // restore.
    streamPosition = savedStream;
    if (stream && savedStream >= 0) stream->seek(savedStream);
    return result;
}

// For a transport stream that starts partway into the title, decides which stamp counts as time
// zero and where the audio stands against it. An anchor already set is recomputed from firstPts;
// otherwise the first video stamp is used, and without video the anchor is left alone. A start
// time that isn't positive changes nothing.
void MpegTsReader::anchorToSource() {
    if (!stream || !stream->source) return;
    const double s = stream->source->streamStartTime();
    if (!(s > 0) || !isTransportStream) return;
    const double g = stream->source->firstSegmentTime();
    // Moves the stamp forward to the target if the stream began with the whole segment instead of
    // at the target; a gap of up to 5 ms is ignored.
    auto adjust = [&](int64_t p, double* shift) {
        *shift = 0;
        if (!(g >= 0 && s > g + 0.005)) return p;
        // The stream's own clock is the title's time (modulo the wrap), not the continuous axis.
        const double c = static_cast<double>(p % kWrap) / 90000.0;
        const double d = std::fabs(c - s), e = std::fabs(c - g);
        // With target 100 s, segment start 96 s and a first stamp of 96.02 s, d is 3.98 and e is
        // 0.02, so the anchor moves by 4 s, or 360000 ticks. If the stamp is a second or more from
        // the segment start, it isn't taken as title time.
        if (d > e && e < 1) {
            *shift = s - g;
            return p + static_cast<int64_t>((s - g) * 90000 + 0.5);
        }
        platform::Log("MpegTs: prvni znacka toku je %.3f s v ose znacek; cil %.3f s, hranice segmentu %.3f s => %s", c,
                      s, g,
                      d < 1 ? "tok zacina na cili (server strihl), kotva beze zmeny"
                            : "znacky nejsou cas filmu, kotva zustava na prvni znacce");
        return p;
    };
    if (anchorPts != -1) {
        if (firstPts == 0) {
            platform::Log("MpegTs: pakety - tok od %.3f s filmu, nula casu = prvni znacka ctene stopy", s);
            return;
        }
        double shift = 0;
        anchorPts = adjust(firstPts, &shift);
        platform::Log("MpegTs: pakety - tok od %.3f s filmu, nula casu = %s", s,
                      shift > 0 ? "cil (tok zacina CELYM segmentem, ne strihem na cil)" : "prvni znacka ctene stopy");
        return;
    }
    if (sampleRate == 0 || firstPts == 0) return;
    const int64_t v = firstVideoPts();
    if (v == -1) {
        if (g >= 0 && s > g + 0.005) {
            // Without video the segment start is the only reference: from 96 s to a target of 100
            // s at 48000 Hz, 192000 frames are skipped.
            skipFrames = static_cast<uint64_t>(sampleRate * (s - g) + 0.5);
            cursor = 0;
            platform::Log("MpegTs: zvuk - tok bez obrazu od %.3f s filmu, segment zacina na %.3f s: preskoci se %.3f s "
                          "k cili",
                          s, g, s - g);
        }
        return;
    }
    double shift = 0;
    const int64_t z = adjust(v, &shift);
    if (shift > 0)
        platform::Log(
            "MpegTs: tok zacina CELYM segmentem (%.3f s), ne strihem na cil (%.3f s): nula casu je cil, %.3f s "
            "pred nim se preskoci",
            s - shift, s, shift);
    const double f = PtsDifference(firstPts, z) / 90000.0;
    // Audio more than 60 s away from the supposed zero doesn't fit this anchor, so anchorPts stays
    // unset.
    if (std::fabs(f) > 60) {
        platform::Log("MpegTs: zvuk - prvni znacka zvuku je %+.1f s od nuly casu, to neni tenhle tok; kotva zustava "
                      "prvni znacka zvuku",
                      f);
        return;
    }
    anchorPts = z;
    // Audio before zero is skipped; audio after zero makes the cursor start later, as there are no
    // frames for the gap. At 48000 Hz, -0.25 s skips 12000 frames and +0.25 s starts the cursor at
    // 12000.
    if (f < 0) {
        skipFrames = static_cast<uint64_t>(0.5 - sampleRate * f);
        cursor = 0;
    } else {
        cursor = static_cast<uint64_t>(sampleRate * f + 0.5);
    }
    platform::Log(
        "MpegTs: zvuk - tok od %.3f s filmu, nula casu = prvni znacka obrazu; zvuk zacina %+.3f s od ni => %s", s, f,
        f < 0 ? "zvuk pred obrazem se preskoci" : "kurzor zacina az u prvniho zvuku");
}

// trackId is an index into `streams`; a negative one leaves the choice to PickPreferredAudioTrack.
// If the wanted track can't be set up the others are tried, so success doesn't mean that the
// wanted track plays: selectedIndex tells which one does. On failure everything is closed again.
bool MpegTsReader::openAudio(const std::string& filePath, int32_t trackId) {
    close();
    path = filePath;
    stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    MpegPacketisation p;
    bool ok = DetectMpegPacketisation(stream.get(), &p);
    if (ok) {
        dataSize = p.dataSize;
        isTransportStream = p.isTransportStream;
        firstSync = p.firstSync;
        packetSize = p.packetSize;
        startOffset = p.startOffset;
        sectors = p.sectors;
        streams = ClassifyMpegAudioStreams(stream.get(), p);
        // Detection and classification have read from the stream, so its position is no longer
        // known.
        streamPosition = -1;
        ok = !streams.empty();
    }
    if (ok) {
        if (trackId < 0) {
            std::vector<AudioTrackInfo> infos;
            for (size_t i = 0; i < streams.size(); ++i)
                infos.push_back({static_cast<int>(i), streams[i].codec, streams[i].language, "", streams[i].channels,
                                 streams[i].sampleRate, streams[i].decodable});
            trackId = PickPreferredAudioTrack(infos);
        }
        // The wanted track comes first, then those that were probed, then the rest: with three
        // streams, trackId 1 and only stream 2 probed, the order is 1, 2, 0.
        std::vector<int32_t> order;
        if (trackId >= 0 && trackId < static_cast<int32_t>(streams.size())) order.push_back(trackId);
        for (int pass = 0; pass < 2; ++pass)
            for (int32_t i = 0; i < static_cast<int32_t>(streams.size()); ++i)
                if (i != trackId && streams[i].probed == (pass == 0)) order.push_back(i);
        ok = false;
        for (int32_t i : order) {
            if (!streams[i].decodable) continue;
            selectedIndex = i;
            selectedId = streams[i].id;
            channels = 0;
            sampleRate = static_cast<uint32_t>(std::max(streams[i].sampleRate, 0));
            // Runs for every attempt: it sets readPosition to the startOffset just found and
            // throws away what a failed attempt had buffered.
            resetPayloadState();
            if (setUpDecoder()) {
                ok = true;
                break;
            }
        }
        if (!ok) selectedIndex = selectedId = -1;
    }
    if (ok) {
        anchorToSource();
        stream->source->setReadHint(8);
        ok = core::DataSourceInit(&base, &kMpegTsReaderVtable) == core::Result::Success;
    }
    if (!ok) close();
    return ok;
}

// Any delivered frame makes the result Success, even if fewer came than asked for; why it stopped
// is reported only by a call that delivers nothing. With `out` null the frames are consumed
// without being copied.
core::Result MpegTsReader::read(float* out, uint64_t frameCount, uint64_t* framesRead) {
    if (framesRead) *framesRead = 0;
    if (!stream || channels == 0) return core::Result::InvalidOperation;
    if (givenUp) return core::Result::AtEnd;
    uint64_t delivered = 0;
    const size_t ch = static_cast<size_t>(channels);
    while (delivered < frameCount) {
        const uint64_t frames = pcm.size() / ch;
        if (pcmReadIndex >= frames) {
            io::ByteSource* source = stream->source.get();
            // If the source is waiting for data and has none at readPosition, stops before the
            // decoder is asked, so that the caller gets Busy and may try again.
            if (source->isTemporarilyUnavailable() && source->availableAt(static_cast<uint64_t>(readPosition)) == 0) {
                temporarilyUnavailable = true;
                break;
            }
            if (!decodeNextFrame()) break;
            continue;
        }
        const uint64_t available = frames - pcmReadIndex;
        // Frames to skip are decoded and dropped, and count neither as delivered nor in the
        // cursor. With 3000 to skip and blocks of 1024, two blocks go whole, the third loses 952
        // and its last 72 are played.
        if (skipFrames > 0) {
            const uint64_t drop = std::min(skipFrames, available);
            pcmReadIndex += drop;
            skipFrames -= drop;
            continue;
        }
        const uint64_t take = std::min(available, frameCount - delivered);
        if (out) std::memcpy(out + delivered * ch, pcm.data() + pcmReadIndex * ch, take * ch * sizeof(float));
        pcmReadIndex += take;
        delivered += take;
    }
    cursor += delivered;
    if (framesRead) *framesRead = delivered;
    if (delivered > 0) return core::Result::Success;
    if (temporarilyUnavailable) return core::Result::Busy;
    // A source that gave up (a network failure) ends the data with an error, not as the end of the stream.
    if (stream->source->failed()) {
        audio::core::NoteReadFailure(stream->source->lastError());
        return core::Result::IoError;
    }
    return core::Result::AtEnd;
}

// Takes one of four ways: liveSeek for an unknown size, a plain rewind for frame 0, the byte count
// for LPCM, and otherwise a search by time stamps followed by skipping to the exact frame. The
// last way needs a known length.
core::Result MpegTsReader::seek(uint64_t frame) {
    if (!stream || channels == 0 || sampleRate == 0) return core::Result::InvalidOperation;
    if (dataSize == kUnknownSize) return liveSeek(frame) ? core::Result::Success : core::Result::InvalidOperation;
    // What the decoders hold belongs to the old position and would be heard after the jump.
    if (!resetDecoders()) return core::Result::InvalidOperation;
    if (frame == 0) {
        resetPayloadState();
        cursor = 0;
        return core::Result::Success;
    }
    if (isLpcm && lpcmCountBytes && seekLpcmByCount(frame)) return core::Result::Success;
    // From here on time stamps give the position, so lpcmBytes no longer tells how many sample
    // bytes lie before it.
    lpcmCounted = false;
    if (!lengthKnown) return core::Result::InvalidOperation;
    const uint64_t f = length != 0 && length < frame ? length : frame;
    const int64_t a = correctedAnchorValid ? correctedAnchor : firstPts;
    // Frame 480000 at 48000 Hz lies 900000 ticks after the anchor.
    const int64_t t = a + static_cast<int64_t>(f * 90000 / sampleRate);
    esBuffer.clear();
    esConsumed = 0;
    pcm.clear();
    pcmReadIndex = 0;
    skipFrames = 0;
    endOfData = false;
    payloadsWithoutFrame = 0;
    givenUp = false;
    // LATM carries its configuration in band, every few frames: start half a second early so that the
    // decoder has it before the target. A Layer III frame may take its data from up to 511 bytes back, several
    // small frames of a variable bit-rate stream: a tenth of a second more fills that reservoir.
    const int64_t runUp = mfOpen && isLatm ? 3600 + 45000 : isMpegAudio ? 3600 + 9000 : 3600;
    // The run-up must not reach back past the anchor or below 0. For Layer III and a target 900000
    // ticks after the anchor, it looks for the stamp at 887400.
    const int64_t r = seekToPts(std::max<int64_t>(std::max(a, t - runUp), 0));
    // Counted in frames from the anchor, rounded: a time in 90 kHz ticks is rarely a whole frame, and truncating
    // both the target's time and the distance back to frames landed one frame early.
    const int64_t landed = static_cast<int64_t>(std::llround(static_cast<double>(r - a) * sampleRate / 90000.0));
    // Landing 887400 ticks after the anchor is frame 473280, so 6720 frames are skipped to reach
    // 480000. A landing at or after the target skips nothing. If `landed` is negative, the
    // unsigned subtraction wraps and still gives the right sum.
    skipFrames = r<t&& static_cast<int64_t>(f)> landed ? f - static_cast<uint64_t>(landed) : 0;
    lpcmAlignAfterSeek = isLpcm;
    mpegLeadIn = isMpegAudio;
    cursor = f;
    return core::Result::Success;
}

// Marks are added only further on in the file, so both position and byte count stay in rising
// order, as the binary search in seekLpcmByCount needs. Walking over a stretch already marked adds
// nothing.
void MpegTsReader::markLpcmPayload(int64_t position, uint64_t bytesBefore) {
    // One mark per 64 KiB of file keeps the walk after a seek short and the list small.
    if (lpcmMarks.empty() || position >= lpcmMarks.back().position + 65536)
        lpcmMarks.push_back({position, bytesBefore});
}

// Places the reading on the byte of `frame`: from the last mark before it, the payloads are walked (read, not
// decoded) until the one that holds it. A walk longer than 64 MiB of file is not made: false, and the time stamps
// place the seek instead.
bool MpegTsReader::seekLpcmByCount(uint64_t frame) {
    const uint64_t ch = static_cast<uint64_t>(channels > 0 ? channels : 2);
    // Samples wider than 16 bits are packed in groups of two frames, so a group is the smallest
    // piece that can be sought. For stereo a unit is 4 bytes at 16 bits, 12 at 24 and 10
    // otherwise.
    const uint64_t unit = lpcmBits == 16 ? 2 * ch : lpcmBits == 24 ? 6 * ch : 5 * ch;
    const uint64_t framesPerUnit = lpcmBits == 16 ? 1 : 2;
    // Stereo at 24 bits, frame 1001: 500 whole units of 12 bytes give byte 6000, and the odd frame
    // left over goes to skipFrames below.
    const uint64_t target = frame / framesPerUnit * unit;
    LpcmMark from{startOffset, 0};
    // Finds the first mark beyond the target; the one before it is the start of the walk. With
    // none before, the walk starts at startOffset with 0 bytes counted.
    const auto after = std::upper_bound(lpcmMarks.begin(), lpcmMarks.end(), target,
                                        [](uint64_t bytes, const LpcmMark& m) { return bytes < m.bytesBefore; });
    if (after != lpcmMarks.begin()) from = *std::prev(after);
    const int32_t savedClip = clipId;
    clipId = -1; // the clip audio of the video role is collected when payloads are really read
    readPosition = from.position;
    endOfData = false;
    pending.clear();
    pendingValid = false;
    uint64_t before = from.bytesBefore;
    bool found = false;
    std::vector<uint8_t> payload;
    while (readPosition < from.position + (int64_t{64} << 20)) {
        int64_t pts = -1;
        if (!readProgramPayload(payload, &pts)) break;
        if (before + payload.size() > target) {
            found = true;
            break;
        }
        // The walk leaves marks too, so a later seek into this stretch has less to read.
        markLpcmPayload(lastPayloadPosition, before);
        before += payload.size();
    }
    clipId = savedClip;
    if (!found) return false;
    // Goes back to the packet that holds the target, as its payload was only measured here and has
    // to be read again for decoding.
    readPosition = lastPayloadPosition;
    endOfData = false;
    pending.clear();
    pendingValid = false;
    esBuffer.clear();
    esConsumed = 0;
    pcm.clear();
    pcmReadIndex = 0;
    payloadsWithoutFrame = 0;
    givenUp = false;
    lpcmBytes = before;
    lpcmCounted = true;
    // Bytes of that payload that lie before the target unit: with target 6000 and 4028 bytes
    // before the payload, 1972 are dropped.
    lpcmDropBytes = target - before;
    lpcmAlignAfterSeek = false;
    skipFrames = frame % framesPerUnit;
    cursor = frame;
    return true;
}

} // namespace audio
