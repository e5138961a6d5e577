// The video role of the Matroska reader (packets, seek, keyframe times), the
// side collections of subtitle cues and clip audio, and the subtitle reader.
#include "audio/decode/open_byte_source.h"
#include "media/containers/matroska_reader.h"
#include "platform/log.h"

#include <algorithm>

namespace audio {

// Starts from a closed reader and ends in one again when the track number is below 1, the stream
// cannot be opened or the header cannot be read. On success it turns videoMode on, which
// selectClipAudioTrack and selectSubtitleTrack both require.
bool MatroskaReader::openVideo(const std::string& filePath, int32_t videoTrack) {
    close();
    if (videoTrack <= 0) return false;
    videoTrackNumber = videoTrack;
    path = filePath;
    stream = io::OpenByteStream(path, nullptr);
    if (!stream || !readHeader(-1, false)) {
        close();
        return false;
    }
    videoMode = true;
    // Type 17 is Matroska's subtitle track type. Every text subtitle track gets its own store of
    // cues, so cues that keepCue met before the user picked a track can still be given out later.
    for (const MatroskaTrackEntry& e : entries)
        if (e.type == 17 && IsMatroskaTextSubtitleCodec(e.codecId)) heldCues.push_back({e.number, {}, {}});
    return true;
}

bool MatroskaReader::readPacket(std::vector<uint8_t>& packet) {
    busy = false;
    return readBlock(packet);
}

bool MatroskaReader::seekVideo(double seconds, double* landed) {
    if (landed) *landed = 0.0;
    if (!stream) return false;
    double time = 0.0;
    const int64_t position = seekToTime(std::max(seconds, 0.0), &time);
    // A position of 0 or less means the seek failed. The read position and the queues below are
    // replaced only once this test has passed.
    if (position <= 0) return false;
    nextReadPos = position;
    blockKeyframe = false;
    clusterTime = blockTime = time;
    // Packets queued before the jump belong to the old place and would otherwise be handed out
    // after it. The head index and the discard counts describe that queue, so they must be reset
    // together with it.
    packetQueue.clear();
    queuedDiscardFrames = packetDiscardFrames = 0;
    packetQueueHead = 0;
    clipPackets.clear();
    clipPendingBytes = 0;
    atEnd = false;
    // The engine drops the cues it had not handed out at a seek: the chosen track's cues are given again, and those
    // read again after a seek back are not.
    requeueHeldCues();
    if (landed) *landed = time;
    return true;
}

// The times come from the seek index once loadCues has succeeded. Without an open stream or a
// loaded index the list is empty.
std::vector<double> MatroskaReader::keyframeTimes() {
    std::vector<double> times;
    if (!stream || !loadCues()) return times;
    for (const TimePos& e : seekIndex)
        times.push_back(e.time);
    return times;
}

std::vector<MatroskaAudioTrackInfo> MatroskaReader::audioTrackList() const {
    std::vector<MatroskaAudioTrackInfo> list;
    for (const MatroskaAudioTrackRecord& r : audioTracks)
        list.push_back(r.info);
    return list;
}

// In video mode the old choice and its waiting packets are dropped before the new number is looked
// at. A refused number therefore leaves no clip track selected, and passing 0 switches clip audio
// off while returning false.
bool MatroskaReader::selectClipAudioTrack(int32_t number) {
    if (!videoMode) return false;
    clipTrackNumber = -1;
    clipStrippedHeader.clear();
    clipPackets.clear();
    clipPendingBytes = clipDroppedBytes = 0;
    if (number <= 0) return false;
    for (const MatroskaAudioTrackRecord& r : audioTracks) {
        if (r.info.number != number) continue;
        if (r.unsupportedEncoding) return false;
        clipTrackNumber = number;
        clipStrippedHeader = r.strippedHeader;
        return true;
    }
    return false;
}

// Both outputs are optional, and neither is written unless the selected track is found.
bool MatroskaReader::clipAudioTrack(MatroskaAudioTrackInfo* info, std::vector<uint8_t>* codecPrivate) const {
    if (clipTrackNumber <= 0) return false;
    for (const MatroskaAudioTrackRecord& r : audioTracks) {
        if (r.info.number != clipTrackNumber) continue;
        if (info) *info = r.info;
        if (codecPrivate) *codecPrivate = r.codecPrivate;
        return true;
    }
    return false;
}

// The waiting packets replace whatever was in the output; they are not appended. The explicit
// clear gives the moved-from vector a known empty state, and the byte count has to fall to 0 along
// with it.
bool MatroskaReader::takeClipAudioPackets(std::vector<MatroskaClipPacket>& out) {
    if (clipPackets.empty()) return false;
    out = std::move(clipPackets);
    clipPackets.clear();
    clipPendingBytes = 0;
    return true;
}

// Numbers below 1 are stored as -1, which matches no held track, so the requeue then leaves the
// cue list empty. A positive number is accepted without checking that such a track exists.
bool MatroskaReader::selectSubtitleTrack(int32_t number) {
    if (!videoMode) return false;
    cueTrackNumber = number >= 1 ? number : -1;
    requeueHeldCues();
    return cueTrackNumber > 0;
}

// Rebuilds the outgoing list from what is held for the chosen track, in the order read and up to
// kCueLimit. Clearing first keeps cues of the previously chosen track from being handed out.
void MatroskaReader::requeueHeldCues() {
    cues.clear();
    for (const HeldCues& h : heldCues)
        if (h.track == cueTrackNumber)
            cues.assign(h.all.begin(), h.all.begin() + static_cast<std::ptrdiff_t>(std::min(h.all.size(), kCueLimit)));
}

bool MatroskaReader::collectsCuesOf(int32_t number) const {
    // This guard is needed because cueTrackNumber is -1 when nothing is chosen, and a number of -1
    // would otherwise match it below.
    if (number < 1) return false;
    if (number == cueTrackNumber) return true;
    for (const HeldCues& h : heldCues)
        if (h.track == number) return true;
    return false;
}

void MatroskaReader::keepCue(int32_t number, SubtitleCue cue) {
    for (HeldCues& h : heldCues) {
        if (h.track != number) continue;
        if (h.all.size() >= kHeldCueLimit) return;
        // The start is rounded to whole microseconds, so 1.5 s becomes 1500000, and is paired with
        // a hash of the text. A cue read again after a seek back yields the same pair, the insert
        // fails, and it is neither held nor queued twice.
        const int64_t start = static_cast<int64_t>(cue.start * 1e6 + 0.5);
        if (!h.seen.insert({start, std::hash<std::string>{}(cue.text)}).second) return;
        h.all.push_back(cue);
        break;
    }
    if (number == cueTrackNumber && cues.size() < kCueLimit) cues.push_back(std::move(cue));
}

bool MatroskaReader::takeSubtitleCues(std::vector<SubtitleCue>& out) {
    if (cues.empty()) return false;
    out = std::move(cues);
    cues.clear();
    return true;
}

// Reads one track with a reader of its own. With a callback each cue goes there and the returned
// list stays empty; without one the cues are collected. The seeked flag becomes true only if the
// jump worked, which tells the caller that earlier cues may be absent.
std::vector<SubtitleCue> ReadMatroskaSubtitles(const std::string& path, int32_t n,
                                               const std::function<bool(const SubtitleCue&)>& callback,
                                               double startSeconds, bool* seeked) {
    if (seeked) *seeked = false;
    std::vector<SubtitleCue> result;
    bool listed = false;
    for (const MatroskaSubtitleTrackInfo& t : ListMatroskaSubtitleTracks(path))
        if (t.number == n && t.supported) listed = true;
    if (!listed) {
        platform::Log("titulky: stopa %d neni v seznamu podporovanych (graficke titulky neumime) - nic se necte", n);
        return result;
    }
    auto reader = std::make_unique<MatroskaReader>();
    reader->subtitleTrackNumber = n;
    reader->path = path;
    reader->stream = io::OpenByteStream(path, nullptr);
    if (!reader->stream || !reader->readHeader(-1, false)) {
        platform::Log("titulky: stopa %d se nepodarilo otevrit ke cteni paketu", n);
        return result;
    }
    bool afterSeek = false;
    if (startSeconds > 0) {
        double landed = 0.0;
        const int64_t position = reader->seekToTime(startSeconds, &landed);
        // A failed jump is not an error: the position is left alone and every cue from the start
        // is read.
        if (position <= 0) {
            platform::Log("titulky: skok na %.1f s se nepovedl (nejspis bez rejstriku Cues) - ctu od zacatku",
                          startSeconds);
        } else {
            reader->nextReadPos = position;
            reader->clusterTime = reader->blockTime = landed;
            afterSeek = true;
            if (seeked) *seeked = true;
        }
    }
    int frames = 0;
    double first = -1.0, last = -1.0;
    bool stopped = false;
    std::vector<uint8_t> frame;
    while (reader->readBlock(frame)) {
        ++frames;
        if (first < 0) first = reader->blockTime;
        last = reader->blockTime;
        // A negative duration means none is known, so the cue ends where it starts: a block at
        // 12.0 s with duration 2.5 ends at 14.5, with -1 at 12.0.
        SubtitleCue cue{reader->blockTime,
                        reader->blockDuration >= 0 ? reader->blockTime + reader->blockDuration : reader->blockTime,
                        std::string(frame.begin(), frame.end())};
        if (callback) {
            if (!callback(cue)) {
                stopped = true;
                break;
            }
        } else {
            result.push_back(std::move(cue));
        }
    }
    platform::Log("titulky: stopa %d, %s, precteno %d paketu, casy %.1f az %.1f s, nasbirano %d, %s", n,
                  afterSeek ? "po skoku" : "od zacatku", frames, first, last, static_cast<int>(result.size()),
                  stopped ? "odberatel cteni ukoncil" : "dosly pakety (konec stopy)");
    return result;
}

} // namespace audio
