// Sequential sources (live HTTP, HLS), the video role and the clip-audio
// collection of the MPEG-TS/PS reader.
#include "audio/decode/open_byte_source.h"
#include "audio/decode/stream_probe.h"
#include "media/containers/mpeg_ts_reader.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace audio {

namespace {
// A dataSize of this value marks a sequential source. The seeks branch on it, because such a
// source cannot be searched by position.
constexpr int64_t kLiveUnknownSize = std::numeric_limits<int64_t>::max();
// Limit for all packets waiting in clipQueue, 4 MiB; a packet that would pass it is not queued.
constexpr uint64_t kClipQueueLimit = 4 << 20;
// Limit for a single collected packet, 1 MiB.
constexpr size_t kClipPesLimit = 1 << 20;
} // namespace

// Takes the lock that readVideoPayload and the seeks hold while they work, so the call can wait
// until they are done.
bool MpegTsReader::dataTemporarilyUnavailable() {
    std::lock_guard<std::mutex> guard(lock);
    return temporarilyUnavailable;
}

// Tells a seek that was refused before anything changed from one that failed on the way. After the
// first kind the caller can read on from the old place; the seeks clear the flag when they start.
bool MpegTsReader::seekLeftReaderIntact() {
    std::lock_guard<std::mutex> guard(lock);
    return seekRefusedIntact;
}

// Finds the time of the last stamp in the data already downloaded, relative to the anchor. It
// borrows the reader's own search, so searchLimit, lastPts and promisedStart are saved and put
// back, and reading continues as if nothing had happened. False means nothing is buffered or no
// stamp was found.
bool MpegTsReader::bufferedEndTime(double* seconds) {
    *seconds = 0.0;
    if (!stream || !stream->source) return false;
    const int64_t a = stream->source->availableAt(static_cast<uint64_t>(readPosition));
    if (a <= 0) return false;
    const int64_t end = std::min(dataSize, readPosition + a);
    if (end <= readPosition) return false;
    const int64_t savedLast = lastPts;
    const double savedPromise = promisedStart;
    promisedStart = -1.0;
    int64_t p = -1;
    // The last 256 KiB usually suffice to try first; 4 MiB are searched if they hold no stamp.
    // Once a window begins at readPosition, a larger one would cover the same bytes, so the loop
    // ends.
    for (int64_t window : {int64_t{256} << 10, int64_t{4} << 20}) {
        const int64_t savedLimit = searchLimit;
        // Holds the search to the downloaded bytes.
        searchLimit = end;
        const int64_t from = std::max(end - window, readPosition);
        p = findPts(from, true, nullptr);
        searchLimit = savedLimit;
        if (p != -1 || from == readPosition) break;
    }
    // The search moved the source's read position; give it back to the reader.
    uint8_t byte = 0;
    readAt(readPosition, &byte, 1);
    promisedStart = savedPromise;
    lastPts = savedLast;
    streamPosition = -1;
    if (p == -1) return false;
    // Stamps count 90000 ticks a second, so a distance of 450000 is 5 s. A stamp before the anchor
    // counts as 0.
    const int64_t d = PtsDifference(p, effectiveAnchor());
    *seconds = d > 0 ? d / 90000.0 : 0.0;
    return true;
}

// Forgets all that was read ahead, the waiting payload and the stamps as well as the sample and
// clip buffers. readPosition is left alone, so the caller has to set it.
void MpegTsReader::clearReadingState() {
    endOfData = false;
    pending.clear();
    pendingValid = false;
    pendingPts = -1;
    lastPts = -1;
    resetVideoDecodeState();
}

// Reads ahead from the new position to the first time stamp, waiting about 30 ms for data to
// arrive. Then readPosition goes back and the state is cleared, so normal reading meets the same
// payloads again. The result is written only when a stamp was found.
bool MpegTsReader::measureFirstPtsAfterJump(double segmentStart, double* seconds) {
    const auto started = std::chrono::steady_clock::now();
    const int64_t savedRead = readPosition;
    const int64_t anchor = effectiveAnchor();
    int payloads = 0;
    bool found = false;
    std::vector<uint8_t> payload;
    for (;;) {
        // A negative answer is taken as no limit, and 0 as nothing there yet, which leads to a
        // short sleep and another try.
        const int64_t a = stream->source->availableAt(static_cast<uint64_t>(readPosition));
        const bool unlimited = a < 0;
        if (a != 0) {
            // Reading stops at the end of the downloaded part, so the time limit below stays in
            // control of the waiting.
            searchLimit = unlimited ? -1 : readPosition + a;
            while (payloads < 100 && !found) {
                int64_t pts = -1;
                if (!readPayloadChecked(payload, &pts)) break;
                ++payloads;
                if (pts != -1) {
                    *seconds = PtsDifference(pts, anchor) / 90000.0;
                    found = true;
                }
            }
            searchLimit = -1;
            // The reads may have stopped at searchLimit, which is not the end of the stream. The
            // flag must be cleared or the next round would have nothing to read.
            endOfData = false;
            if (found || payloads >= 100 || unlimited) break;
        }
        // Checked after an attempt, so data that is already there gets read at least once.
        if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(30)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    readPosition = savedRead;
    streamPosition = -1;
    clearReadingState();
    if (!found && payloads >= 100)
        platform::Log("MpegTs: ZNACKA PO SKOKU CHYBI - v %d payloadech za skokem nebyla ani jedna casova znacka "
                      "(playlist slibil %.3f s)",
                      100, segmentStart);
    return found;
}

// Jumps by asking the source itself for a time. The source is asked first: if it refuses, nothing
// has changed and seekRefusedIntact says so. After that the positions, the buffers and the
// decoders are all renewed, since leftovers of the old place would mix with the new data. landed
// is in the stream's own time where that could be measured.
bool MpegTsReader::seekInSource(double x, double* landed) {
    if (landed) *landed = 0.0;
    seekRefusedIntact = false;
    if (!stream || dataSize != kLiveUnknownSize) {
        seekRefusedIntact = true;
        return false;
    }
    // axisRatio is stream time over the source's time, learned from an earlier jump. With a ratio
    // of 1.1, a target of 110 s is asked for as 100 s.
    double y = axisRatio > 0 ? x / axisRatio : x;
    if (y != x)
        platform::Log("MpegTs: cil skoku %.2f s opraven na %.2f s podle zmereneho pomeru os (%.4f)", x, y, axisRatio);
    double f = 0.0;
    uint64_t bytePosition = 0;
    if (!stream->source->seekToTime(y, &f, &bytePosition)) {
        seekRefusedIntact = true;
        platform::Log(
            "MpegTs: skok VE ZDROJI na %.2f s SE NEPROVEDL - zdroj skok na cas odmitl (zivy playlist, cil za "
            "koncem seznamu, nebo uz zastaveny ci chybny zdroj); stav se NEMENI a adresa se musi znovuotevrit",
            x);
        return false;
    }
    stream->seek(static_cast<int64_t>(bytePosition));
    readPosition = static_cast<int64_t>(bytePosition);
    streamPosition = -1;
    clearReadingState();
    skipFrames = 0;
    promisedStart = -1.0;
    if (!resetDecoders()) {
        platform::Log("MpegTs: po skoku ve zdroji se nepodarilo znovu postavit AAC dekoder - adresa se musi "
                      "znovuotevrit");
        return false;
    }
    double q = 0.0;
    const bool measured = measureFirstPtsAfterJump(f, &q);
    // A stamp read from the stream outranks the source's promise. Without one, the promise is
    // reported and kept in promisedStart until a stamp can settle it.
    const double e = measured ? q : f;
    promisedStart = measured ? -1.0 : f;
    // A ratio is learned only past 30 s and from a difference of at least 10 s, as a small fixed
    // offset near the start would look like a large one. A promise of 100 s measured as 112 s
    // gives 1.12; ratios outside 0.5 to 2 are not used.
    if (measured && f > 30 && e > 0 && std::fabs(e - f) >= 10) {
        const double r = e / f;
        if (r > 0.5 && r < 2) {
            axisRatio = r;
            platform::Log("MpegTs: pomer os zmeren na %.4f (slibeno %.1f s, tok %.1f s) - dalsi skok se timhle opravi",
                          r, f, e);
        }
    }
    if (landed) *landed = e;
    platform::Log("MpegTs: OSA PO SKOKU - zdroj slibil %.3f s (soucet #EXTINF), prvni znacka toku je %.3f s, rozdil "
                  "%+.3f s => %s",
                  f, e, e - f,
                  !measured              ? "NEZMERENO hned, dorovna se z prvni znacky"
                  : std::fabs(e - f) > 2 ? "OSY SE NESHODUJI, ridi se znacka toku"
                                         : "osy sedi");
    platform::Log("MpegTs: skok VE ZDROJI na %.2f s dosedl na %.3f s (hranice segmentu, %s), dojezd zvuku %.3f s, tok "
                  "pokracuje od %lld B; relace zustava otevrena",
                  x, e, measured ? "zmereno ze znacky toku" : "slibeno playlistem", x - e,
                  static_cast<long long>(bytePosition));
    return true;
}

// The audio seek on a sequential source. Only a source with a playlist skips
// inside its downloaded data; any other seek is a jump in the source.
bool MpegTsReader::liveSeek(uint64_t n) {
    const double e = static_cast<double>(n) / sampleRate;
    // Skipping works forwards only; a target at or behind the cursor goes to the source.
    if (n > cursor) {
        const double p = stream->source ? stream->source->playlistSeconds() : -1.0;
        const bool withinTwelve = n - cursor <= static_cast<uint64_t>(sampleRate * 12.0);
        // A negative p means there is no playlist. The skip must be at most 12 s and end 1 s
        // before the playlist's end.
        if (withinTwelve && p >= 0 && e <= p - 1) {
            double m = 0.0;
            const bool measured = bufferedEndTime(&m);
            // The playlist may promise more than the stream holds, so the end measured from the
            // stamps must also lie at least 1 s beyond the target.
            if (measured && e <= m - 1) {
                // Added to, not replaced, because an earlier skip may not be worked off yet. The
                // decoders keep their state, as the data runs on without a break.
                skipFrames += n - cursor;
                cursor = n;
                return true;
            }
            platform::Log("MpegTs: preskoceni ve stazene zasobe na %.2f s se NEUDELA - playlist ma %.2f s, ale tok jen "
                          "%.2f s (%s, rezerva %.1f s); jde se pres skok VE ZDROJI",
                          e, p, measured ? m : 0.0,
                          measured ? "zmereno ze znacky na konci zasoby" : "konec zasoby se NEZMERIL", 1.0);
        }
    }
    double landed = 0.0;
    if (!seekInSource(e, &landed)) return false;
    // The source lands where it can, and the rest is skipped as decoded frames: a target of 25 s
    // and a landing at 20 s give 240000 frames at 48000 Hz. A landing past the target skips
    // nothing.
    skipFrames = e > landed ? static_cast<uint64_t>(sampleRate * (e - landed)) : 0;
    cursor = n;
    return true;
}

// Empties the elementary-stream buffer, the decoded samples and the collected clip audio, and
// lifts a give-up. clearReadingState uses it for audio jumps too. The choice of clip stream is
// kept, but its framing must find a frame start again, since the bytes after a jump do not
// continue those before it.
void MpegTsReader::resetVideoDecodeState() {
    esBuffer.clear();
    esConsumed = 0;
    pcmReadIndex = 0;
    pcm.clear();
    payloadsWithoutFrame = 0;
    givenUp = false;
    clipPes.clear();
    clipQueue.clear();
    clipQueuedBytes = 0;
    clipFrameBuffer.clear();
    clipFramingSynced = false;
}

// Moves the reader to the last key picture at or before x, with isStart deciding which payloads
// begin one. It needs a source of known size. If none is found, readPosition returns to its old
// value; keyAfter stays -1 when no later key picture was seen.
bool MpegTsReader::seekToKeyPicture(double x, const std::function<bool(const std::vector<uint8_t>&)>& isStart,
                                    double* landed, double* keyAfter) {
    std::lock_guard<std::mutex> guard(lock);
    *landed = 0.0;
    *keyAfter = -1.0;
    seekRefusedIntact = false;
    if (!stream || dataSize == kLiveUnknownSize) return false;
    const int64_t anchor = effectiveAnchor();
    const int64_t target = anchor + static_cast<int64_t>(std::max(0.0, x) * 90000 + 0.5);
    const int64_t savedRead = readPosition;
    // Windows reaching further back each time; each is walked only up to where the one before began (no key
    // picture lies between there and the target). The first also looks 2 s on, for the key picture after the
    // target; pictures are stored in decoding order, so the walk ends at the first time stamp beyond that.
    int64_t bestPts = -1, bestPosition = -1, afterPts = -1;
    int64_t until = -1;
    // For a target of 40 s the windows aim at 38, 34, 26, 10 and 0 s.
    for (double back : {2.0, 6.0, 14.0, 30.0, 62.0}) {
        seekToPts(anchor + static_cast<int64_t>(std::max(0.0, x - back) * 90000 + 0.5));
        const int64_t from = readPosition;
        // The search came out no earlier than the last window, so there is nothing new to walk. At
        // the start of the data it ends; otherwise the next step goes further back.
        if (until != -1 && from >= until) {
            if (from <= startOffset) break;
            continue;
        }
        scanPayloads(from, true, [&](const std::vector<uint8_t>& bytes, int64_t pts, int64_t, int64_t position) {
            if (until != -1 && position >= until) return false;
            // Without a stamp the payload cannot be placed before or after the target.
            if (pts == -1) return true;
            const int64_t d = PtsDifference(pts, target);
            if (d > 2 * 90000) return false;
            if (!isStart(bytes)) return true;
            if (d <= 0) {
                // Keeps the latest key picture up to the target; between equal stamps, the later
                // payload wins.
                if (bestPts == -1 || PtsDifference(pts, bestPts) >= 0) {
                    bestPts = pts;
                    bestPosition = position;
                }
            } else if (until == -1 && (afterPts == -1 || PtsDifference(pts, afterPts) < 0)) {
                // The smallest stamp past the target is kept, since the first one met in decoding
                // order need not be the first one shown.
                afterPts = pts;
            }
            return true;
        });
        if (bestPts != -1 || from <= startOffset) break;
        until = from;
    }
    if (bestPts == -1) {
        readPosition = savedRead;
        return false;
    }
    readPosition = bestPosition;
    endOfData = false;
    // A payload read ahead belongs to the place the scan ended at and would otherwise come out
    // before the key picture.
    pending.clear();
    pendingValid = false;
    resetVideoDecodeState();
    const int64_t d = PtsDifference(bestPts, anchor);
    *landed = d > 0 ? d / 90000.0 : 0.0;
    if (afterPts != -1) *keyAfter = std::max(0.0, PtsDifference(afterPts, anchor) / 90000.0);
    return true;
}

// With a known size this is a search by time stamp. A sequential source can only be read forwards
// through its downloaded data, so the checks that can refuse come first and leave the reader where
// it was. Once the walk over payloads has begun, a failure leaves the reader moved, and
// seekRefusedIntact stays false.
bool MpegTsReader::seekInBuffer(double x, double* landed) {
    std::lock_guard<std::mutex> guard(lock);
    if (landed) *landed = 0.0;
    seekRefusedIntact = false;
    if (!stream) {
        seekRefusedIntact = true;
        return false;
    }
    const int64_t anchor = effectiveAnchor();
    if (dataSize != kLiveUnknownSize) {
        // Aims 2 s before x, but not before the anchor; landed reports the stamp really reached.
        const int64_t target = anchor + static_cast<int64_t>(std::max(0.0, x - 2) * 90000 + 0.5);
        const int64_t r = seekToPts(target);
        if (r == -1) return false;
        const int64_t d = PtsDifference(r, anchor);
        if (landed) *landed = d > 0 ? d / 90000.0 : 0.0;
        resetVideoDecodeState();
        return true;
    }
    // A sequential source cannot go back by reading, so this request moves nothing and the reader
    // carries on from where it stands.
    if (x <= 0) {
        if (lastPts != -1 && PtsDifference(lastPts, anchor) > 90000)
            platform::Log("MpegTs: skok na zacatek (%.2f s) u SEKVENCNIHO toku NIC NEDELA - ctenar stoji v %.2f s a "
                          "pokracuje odtud (na zacatek se dostane jen skok VE ZDROJI)",
                          x, PtsDifference(lastPts, anchor) / 90000.0);
        return true;
    }
    const double p = stream->source->playlistSeconds();
    double m = 0.0;
    // The costly measurement is made only when there is a playlist.
    const bool measured = p >= 0 && bufferedEndTime(&m);
    // The target must lie at least 1 s inside both the playlist and the measured data, so that the
    // walk below does not run dry.
    if (p < 0 || x > p - 1 || !measured || x > m - 1) {
        seekRefusedIntact = true;
        platform::Log("MpegTs: preskoceni ve stazenych datech na %.2f s NEJDE - playlist ma %.2f s, tok ma %.2f s (%s, "
                      "rezerva %.1f s); zkusi se skok VE ZDROJI",
                      x, p, m, measured ? "zmereno ze znacky na konci zasoby" : "konec zasoby se NEZMERIL", 1.0);
        return false;
    }
    if (lastPts != -1) {
        const int64_t d = PtsDifference(lastPts, anchor);
        const double g = d > 0 ? d / 90000.0 : 0.0;
        // The target must be at least half a second ahead: a reader at 10.0 s refuses anything
        // below 10.5 s.
        if (x < g + 0.5) {
            seekRefusedIntact = true;
            platform::Log("MpegTs: preskoceni na %.2f s NEJDE - ctenar uz stoji v %.2f s a v sekvencnim toku se zpet "
                          "nedostane; zkusi se skok VE ZDROJI",
                          x, g);
            return false;
        }
    }
    const double t = std::max(0.0, x - 2);
    std::vector<uint8_t> payload;
    for (int count = 0; count < 100000; ++count) {
        // Noted before the read, which changes both values.
        const bool fromPending = pendingValid;
        const int64_t startedAt = readPosition;
        int64_t pts = -1;
        if (!readPayloadChecked(payload, &pts)) {
            platform::Log(
                "MpegTs: preskoceni na %.2f s skoncilo na KONCI DAT po %d payloadech; zkusi se skok VE ZDROJI", x,
                count);
            return false;
        }
        if (pts == -1) continue;
        const int64_t d = PtsDifference(pts, anchor);
        const double o = d > 0 ? d / 90000.0 : 0.0;
        if (o >= t) {
            // Steps back so that the payload which reached the time is read again as the first
            // one. startedAt marks its beginning only if no payload was already waiting when the
            // read started.
            if (!fromPending) readPosition = startedAt;
            pending.clear();
            pendingValid = false;
            endOfData = false;
            if (landed) *landed = o;
            resetVideoDecodeState();
            return true;
        }
    }
    platform::Log(
        "MpegTs: preskoceni na %.2f s vycerpalo strop %d payloadu, aniz doslo k cili; zkusi se skok VE ZDROJI", x,
        100000);
    return false;
}

// Opens the file for its pictures. Time zero is still taken from an audio track, the preferred
// decodable one, so that picture and sound times count from the same point; without one the first
// video stamp serves. A selectedIndex of -1 marks this role, and selectClipAudioStream requires
// it.
bool MpegTsReader::openVideo(const std::string& filePath, int32_t videoStreamId) {
    close();
    path = filePath;
    stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    MpegPacketisation p;
    if (!DetectMpegPacketisation(stream.get(), &p)) {
        close();
        return false;
    }
    dataSize = p.dataSize;
    isTransportStream = p.isTransportStream;
    firstSync = p.firstSync;
    packetSize = p.packetSize;
    startOffset = p.startOffset;
    sectors = p.sectors;
    streams = ClassifyMpegAudioStreams(stream.get(), p);
    streamPosition = -1;
    std::vector<AudioTrackInfo> infos;
    for (size_t i = 0; i < streams.size(); ++i)
        infos.push_back({static_cast<int>(i), streams[i].codec, streams[i].language, "", streams[i].channels,
                         streams[i].sampleRate, streams[i].decodable});
    int preferred = PickPreferredAudioTrack(infos);
    // If the preferred track cannot be decoded, the first decodable one is taken instead.
    if (preferred < 0 || preferred >= static_cast<int>(streams.size()) || !streams[preferred].decodable) {
        preferred = -1;
        for (size_t i = 0; i < streams.size() && preferred < 0; ++i)
            if (streams[i].decodable) preferred = static_cast<int>(i);
    }
    anchorPts = -1;
    if (preferred >= 0) {
        // Selected just long enough to find its first stamp; the video stream takes its place
        // below. The payload state is reset at each change, as it belongs to the stream selected
        // before.
        selectedId = streams[preferred].id;
        resetPayloadState();
        anchorPts = findPts(startOffset, false, nullptr);
    }
    selectedId = videoStreamId;
    selectedIndex = -1;
    resetPayloadState();
    const int64_t first = findPts(startOffset, false, nullptr);
    // A stream without stamps counts from 0, so the anchor below gets a usable value in any case.
    firstPts = first == -1 ? 0 : first;
    if (anchorPts == -1) anchorPts = firstPts;
    anchorToSource();
    resetPayloadState();
    stream->source->setReadHint(8);
    return true;
}

bool MpegTsReader::readVideoPayload(std::vector<uint8_t>& payload, int64_t* pts) {
    std::lock_guard<std::mutex> guard(lock);
    return readPayloadChecked(payload, pts);
}

double MpegTsReader::duration() {
    if (anchorPts == -1) return 0.0;
    const int64_t last = findLastPts();
    if (last == -1) return 0.0;
    const int64_t span = PtsSpan(anchorPts, last);
    // 7776000000 ticks are 24 hours; a longer span is taken for broken stamps and reported as
    // unknown, 0.
    return span > 7776000000LL ? 0.0 : span / 90000.0;
}

namespace {

// Pictures whose data starts in the bytes: MPEG-1/2 picture headers, or H.264 slices of a picture's first macroblock
// (the first_mb_in_slice code of 0 is a single 1 bit). -1 for other codecs.
int CountPictureStarts(const std::vector<uint8_t>& b, int32_t streamType) {
    const bool mpeg = streamType == 0 || streamType == 1 || streamType == 2;
    if (!mpeg && streamType != 0x1B) return -1;
    int count = 0;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const uint8_t code = b[i + 3];
        // The mask 0x9F removes the two reference bits of the H.264 unit header: 0x65 becomes 5, a
        // slice of an IDR picture, and 0x41 becomes 1, a slice of another picture.
        if (mpeg ? code == 0x00 : ((code & 0x9F) == 1 || (code & 0x9F) == 5) && (b[i + 4] & 0x80)) ++count;
    }
    return count;
}

} // namespace

// Estimates the length in two ways and keeps the larger: from the earliest to the latest time
// shown, and from the decoding times plus the pictures counted after the last stamp. The second
// covers files whose last pictures carry no stamp. 0 means unknown.
double MpegTsReader::pictureSpanSeconds(int32_t streamType) {
    if (dataSize == kLiveUnknownSize) return 0.0;
    // Pictures are stored in decoding order, so neither the first nor the last time stamp of the file need be the
    // first or last shown: a few dozen at each end are looked at. Times are kept relative to the first one seen, so a
    // wrap of the 33-bit clock inside the film does no harm.
    constexpr size_t kLooked = 64;
    int64_t origin = -1, firstDecode = 0;
    std::vector<int64_t> head, tail;
    scanPayloads(startOffset, false, [&](const std::vector<uint8_t>&, int64_t pts, int64_t dts, int64_t) {
        if (pts == -1) return true;
        if (origin == -1) {
            origin = pts;
            // Without a decoding stamp the picture's own time stands in for it, which relative to
            // origin is 0.
            firstDecode = dts == -1 ? 0 : PtsDifference(dts, origin);
        }
        head.push_back(PtsDifference(pts, origin));
        return head.size() < kLooked;
    });
    if (origin == -1) return 0.0;
    // From the tail: the decoding time of the last stamped picture and the pictures that start after it.
    bool counted = true;
    int64_t lastDecode = 0, afterStamp = 0;
    // Larger windows are read until 64 stamps are found. Each one starts afresh, because it covers
    // the smaller one again.
    for (int64_t window : {int64_t{1} << 20, int64_t{4} << 20, int64_t{16} << 20}) {
        const int64_t from = std::max(dataSize - window, startOffset);
        tail.clear();
        counted = true;
        lastDecode = afterStamp = 0;
        scanPayloads(from, true, [&](const std::vector<uint8_t>& bytes, int64_t pts, int64_t dts, int64_t) {
            const int starts = CountPictureStarts(bytes, streamType);
            if (starts < 0) counted = false;
            if (pts == -1) {
                afterStamp += std::max(starts, 0);
                return true;
            }
            tail.push_back(PtsDifference(pts, origin));
            // Keeps the list short during the scan: above 256 entries the oldest 64 go, and at
            // least the 64 needed later remain.
            if (tail.size() > 4 * kLooked) tail.erase(tail.begin(), tail.begin() + kLooked);
            lastDecode = dts == -1 ? tail.back() : PtsDifference(dts, origin);
            // The stamp belongs to the first picture that starts in this payload.
            afterStamp = starts - 1;
            return true;
        });
        if (tail.size() >= kLooked || from == startOffset) break;
    }
    // After this the list may be sorted, but the cut has to come first, while it is still in file
    // order.
    if (tail.size() > kLooked) tail.erase(tail.begin(), tail.end() - kLooked);
    const int64_t first = *std::min_element(head.begin(), head.end());
    const int64_t last = tail.empty() ? first : std::max(first, *std::max_element(tail.begin(), tail.end()));
    int64_t step = 0;
    // The smallest gap between neighbouring times is taken as one picture, 3600 ticks at 25
    // pictures a second. The two ends are sorted apart, so the unread middle of the file does not
    // count as a gap.
    for (std::vector<int64_t>* times : {&head, &tail}) {
        std::sort(times->begin(), times->end());
        for (size_t i = 1; i < times->size(); ++i) {
            const int64_t d = (*times)[i] - (*times)[i - 1];
            if (d > 0 && (step == 0 || d < step)) step = d;
        }
    }
    // A picture lasts at most a few seconds; a larger step means the times are too sparse to tell.
    if (step > 5 * 90000) step = 0;
    // The last picture lasts a step too: 25 stamps 3600 apart span 86400 ticks, and with the step
    // they make 90000, one second.
    int64_t span = last - first + step;
    // Decoding times run one picture apart, so the last picture's is the last stamped one's plus the pictures after
    // it; the count of pictures is that span over the first's.
    if (counted && !tail.empty() && step > 0)
        span = std::max(span, lastDecode + std::max<int64_t>(afterStamp, 0) * step - firstDecode + step);
    return span <= 0 || span > 7776000000LL ? 0.0 : span / 90000.0;
}

// Chooses the audio stream collected alongside the video; a negative id ends the collection. It
// works only on a reader opened for video. Packets and part frames of the former stream are thrown
// away first, so they cannot mix with the new one.
bool MpegTsReader::selectClipAudioStream(int32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    if (selectedIndex >= 0 || selectedId < 0) {
        clipId = -1;
        return false;
    }
    clipPes.clear();
    clipQueue.clear();
    clipQueuedBytes = 0;
    clipFrameBuffer.clear();
    clipFramingSynced = false;
    clipNeedsFraming = false;
    if (id < 0) {
        clipId = -1;
        return true;
    }
    bool known = false;
    for (const MpegTsStreamInfo& s : streams)
        known = known || s.id == id;
    if (!known || id == selectedId) return false;
    clipId = id;
    // For sub-streams 0x80 to 0x8F the payloads are cut without regard to frames, so clipFrames
    // has to put the frames together again.
    clipNeedsFraming = id >= 0xBD80 && id <= 0xBD8F;
    return true;
}

// Hands over the whole queue at once and frees its allowance, so packets are accepted again. When
// nothing waits, out is left as it was.
bool MpegTsReader::takeClipAudioPackets(std::vector<std::vector<uint8_t>>& out) {
    std::lock_guard<std::mutex> guard(lock);
    if (clipQueue.empty()) return false;
    out = std::move(clipQueue);
    clipQueue.clear();
    clipQueuedBytes = 0;
    return true;
}

// A full queue refuses the new packet and keeps the older ones, so the waiting bytes stay within
// the limit if nobody collects them.
void MpegTsReader::clipQueuePacket(const uint8_t* bytes, size_t n) {
    if (n < 1 || clipQueuedBytes + n > kClipQueueLimit) return;
    clipQueue.emplace_back(bytes, bytes + n);
    clipQueuedBytes += n;
}

// Joins transport payloads into one packet. Its end shows only when the next unit starts, so that
// is when it is queued, and the newest one is still held back.
void MpegTsReader::clipTransport(const uint8_t* payload, size_t n, bool unitStart) {
    if (unitStart) {
        if (!clipPes.empty()) clipQueuePacket(clipPes.data(), clipPes.size());
        clipPes.clear();
        PesHeader h;
        if (ParsePesHeader(payload, n, &h) && h.headerLength < n) clipPes.assign(payload + h.headerLength, payload + n);
    } else if (!clipPes.empty() && clipPes.size() + n <= kClipPesLimit) {
        // Reached only when a packet has been opened, so pieces that arrive before the first unit
        // start are ignored.
        clipPes.insert(clipPes.end(), payload, payload + n);
    }
}

// Takes one program stream packet, strips its headers and passes the rest on, either through
// clipFrames or straight to the queue.
void MpegTsReader::clipProgram(const uint8_t* packet, size_t n) {
    PesHeader h;
    if (!ParsePesHeader(packet, n, &h) || h.headerLength >= n) return;
    const uint8_t* payload = packet + h.headerLength;
    size_t length = n - static_cast<size_t>(h.headerLength);
    int firstAccessUnit = 0;
    // The low byte of such an id is the sub-stream number, and the first payload byte must match
    // it: 0xBD81 accepts only packets beginning with 0x81.
    if (clipId >= 0xBD00) {
        const int sub = clipId - 0xBD00;
        if (length < 4 || payload[0] != sub) return;
        // The sub-stream's own header is 4 bytes for 0x80 to 0x8F and 7 for 0xA0 to 0xA7. Other
        // numbers are ignored, as is a packet with nothing after its header.
        const size_t header = sub >= 0x80 && sub <= 0x8F ? 4 : sub >= 0xA0 && sub <= 0xA7 ? 7 : 0;
        if (header == 0 || header >= length) return;
        firstAccessUnit = (payload[2] << 8) | payload[3];
        payload += header;
        length -= header;
    }
    if (clipNeedsFraming)
        clipFrames(payload, length, firstAccessUnit);
    else
        clipQueuePacket(payload, std::min(length, kClipPesLimit));
}

// Cuts a run of payloads into whole frames. The first start comes from the packet's pointer u;
// from then on each frame's size leads to the next, and the pointer is not needed until the
// framing is lost.
void MpegTsReader::clipFrames(const uint8_t* payload, size_t length, int u) {
    if (!clipFramingSynced) {
        // The pointer counts from 1, so 5 means that four bytes belong to an earlier frame. 0
        // names no start, and the payload is passed over.
        if (u < 1 || static_cast<size_t>(u) > length) return;
        clipFramingSynced = true;
        clipFrameBuffer.clear();
        payload += u - 1;
        length -= static_cast<size_t>(u - 1);
    }
    // More than 64 KiB without completing a frame means the framing has gone wrong; it starts
    // again at a later packet's pointer.
    if (clipFrameBuffer.size() + length > 65536) {
        clipFrameBuffer.clear();
        clipFramingSynced = false;
        return;
    }
    clipFrameBuffer.insert(clipFrameBuffer.end(), payload, payload + length);
    // Sub-streams 0x80 to 0x87 are treated as AC-3, and 0x88 to 0x8F as DTS.
    const bool isAc3Clip = clipId - 0xBD00 < 0x88;
    size_t at = 0;
    while (clipFrameBuffer.size() - at >= (isAc3Clip ? 8u : 24u)) {
        int32_t frameSize = 0;
        CodecProbeInfo info;
        bool eac3Flag = false;
        const bool ok =
            isAc3Clip
                ? ProbeAc3Frame(clipFrameBuffer.data() + at, clipFrameBuffer.size() - at, &eac3Flag, &info, &frameSize)
                : ProbeDtsFrame(clipFrameBuffer.data() + at, clipFrameBuffer.size() - at, &info, &frameSize);
        // The bytes where a frame should begin are not one, so the rest of the buffer cannot be
        // divided either.
        if (!ok || frameSize <= 0) {
            clipFrameBuffer.clear();
            clipFramingSynced = false;
            return;
        }
        // The frame goes on in the next payload, and its beginning stays in the buffer.
        if (clipFrameBuffer.size() - at < static_cast<size_t>(frameSize)) break;
        clipQueuePacket(clipFrameBuffer.data() + at, static_cast<size_t>(frameSize));
        at += static_cast<size_t>(frameSize);
    }
    // Removed once after the loop, so the remaining bytes are moved a single time however many
    // frames were cut.
    clipFrameBuffer.erase(clipFrameBuffer.begin(), clipFrameBuffer.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace audio
