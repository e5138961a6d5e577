// The audio role of the Matroska reader: open, close, reads and seeks as a
// data source of the sound library.
#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/open_byte_source.h"
#include "media/containers/matroska_reader.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

core::Result OnRead(core::DataSource* source, void* framesOut, uint64_t frameCount, uint64_t* framesRead) {
    auto* r = reinterpret_cast<MatroskaReader*>(source);
    std::lock_guard<std::mutex> guard(r->lock);
    if (framesRead) *framesRead = 0;
    if (!r->isOpen() || r->audio.channels == 0) return core::Result::InvalidOperation;
    r->busy = false;
    if (r->gaveUp) return core::Result::AtEnd;
    const core::Result result = ReaderFillRequest(
        r->audio, static_cast<float*>(framesOut), frameCount, framesRead,
        [](void* p) { return static_cast<MatroskaReader*>(p)->decodeNextPacket(); }, r, r->startOffset());
    if (result == core::Result::AtEnd && r->busy) return core::Result::Busy;
    return result;
}

} // namespace

const core::DataSourceVtable kMatroskaReaderVtable = {OnRead,
                                                      ReaderCallbacks<MatroskaReader>::OnSeek,
                                                      ReaderCallbacks<MatroskaReader>::OnGetDataFormat,
                                                      ReaderCallbacks<MatroskaReader>::OnGetCursor,
                                                      ReaderCallbacks<MatroskaReader>::OnGetLength,
                                                      nullptr,
                                                      0};

MatroskaReader::MatroskaReader() = default;

MatroskaReader::~MatroskaReader() {
    close();
}

bool MatroskaReader::openAudio(const std::string& filePath, int32_t audioTrackIndex) {
    close();
    path = filePath;
    stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    if (!readHeader(audioTrackIndex, true)) {
        close();
        return false;
    }
    if (core::DataSourceInit(&base, &kMatroskaReaderVtable) != core::Result::Success) {
        close();
        return false;
    }
    readHint = 8;
    stream->source->setReadHint(readHint);
    return true;
}

void MatroskaReader::close() {
    core::DataSourceUninit(&base);
    resetDecoders();
    stream.reset();
    trackNumber = audioIndex = videoTrackNumber = subtitleTrackNumber = -1;
    codecId.clear();
    strippedHeader.clear();
    seekIndex.clear();
    entries.clear();
    audio.reset();
    packetQueue.clear();
    queuedDiscardFrames = packetDiscardFrames = 0;
    packetQueueHead = 0;
    audioTracks.clear();
    clipPackets.clear();
    cues.clear();
    heldCues.clear();
    clipStrippedHeader.clear();
    cueTrackNumber = clipTrackNumber = -1;
    clipPendingBytes = clipDroppedBytes = 0;
    bitDepth = 0;
    durationSeconds = 0.0;
    startFrames = 0;
    firstClusterPos = segmentDataStart = segmentEnd = nextReadPos = 0;
    clusterTime = blockTime = 0.0;
    expectedFrame = clusterEnd = -1;
    timeGap = packetStartsBlock = packetLost = blockFailed = passingOverBlock = resyncInCluster = false;
    passedOverBytes = 0;
    pendingSilence = 0;
    heldSamples.clear();
    timecodeScale = 1000000.0;
    readHint = -1;
    pendingSeekTime = audioStart = blockDuration = vorbisLead = -1.0;
    seekIndexBuilt = cuesTried = cuesFound = atEnd = busy = blockKeyframe = videoMode = reopening = false;
    feedMode = decodedAny = cutNoted = false;
    feedMp3Buffer.clear();
}

void MatroskaReader::takeSilence() {
    const uint64_t n = std::min<uint64_t>(pendingSilence, 8192);
    audio.samples.assign(static_cast<size_t>(n) * audio.channels, 0.0f);
    audio.readIndex = 0;
    pendingSilence -= n;
}

bool MatroskaReader::decodeNextPacket() {
    if (pendingSilence > 0) {
        takeSilence();
        return true;
    }
    if (!heldSamples.empty()) {
        audio.samples.swap(heldSamples);
        heldSamples.clear();
        audio.readIndex = 0;
        return true;
    }
    std::vector<uint8_t> packet;
    while (!gaveUp) {
        if (!readBlock(packet)) {
            // The track ended with nothing decoded since it was opened or sought, its packets refused: that is
            // damage (which its player reports as a track that could not be decoded), not an empty track.
            if (atEnd && failedPackets > 0 && expectedFrame < 0) {
                gaveUp = true;
                core::NoteLostDamagedFrames(0);
            }
            return false;
        }
        if (packetStartsBlock) passingOverBlock = behindTheTimeline();
        if (passingOverBlock) continue;
        // The run-up to a seek target counts from the first packet read, except for Vorbis: its first
        // packet only primes the decoder and the sound of the next one starts at that one's time.
        const bool countFromThisPacket = !vorbis;
        if (pendingSeekTime >= 0 && countFromThisPacket) applyPendingSeek();
        if (decodePacket(packet.data(), packet.size())) {
            failedPackets = 0;
            blockFailed = false;
            if (packetDiscardFrames > 0 && audio.channels > 0) {
                // The encoder's padding at the end of the track.
                const size_t frames = audio.samples.size() / audio.channels;
                audio.samples.resize((frames - std::min<size_t>(frames, packetDiscardFrames)) * audio.channels);
                packetDiscardFrames = 0;
                if (audio.samples.empty()) continue;
            }
            if (pendingSeekTime >= 0) applyPendingSeek();
            keepTimeline();
            return true;
        }
        timeGap = true;
        // A packet refused after the track has played is damage: what it held is lost.
        if (expectedFrame >= 0) packetLost = true;
        // A damaged flag byte can split one block into hundreds of laces that cannot decode: the run of failures
        // counts blocks, so that one damaged block does not end the track.
        if (packetStartsBlock || !blockFailed) ++failedPackets;
        blockFailed = true;
        if (failedPackets > 31) {
            gaveUp = true;
            platform::Log("matroska: %u paketu za sebou nejde dekodovat (%s) - stopu vzdavam, misto abych cetl cely "
                          "soubor",
                          failedPackets, codecId.c_str());
            // After sound has played, the rest of the track is lost to damage (its length, where the file states it).
            // Before any sound, the damage is noted without a length: the decoder counts what the file states.
            core::NoteLostDamagedFrames(expectedFrame >= 0 && audio.length > static_cast<uint64_t>(expectedFrame)
                                            ? audio.length - static_cast<uint64_t>(expectedFrame)
                                            : 0);
            return false;
        }
    }
    return false;
}

void MatroskaReader::keepTimeline() {
    const uint32_t ch = audio.channels, rate = audio.sampleRate;
    if (ch == 0 || rate == 0) return;
    const int64_t frames = static_cast<int64_t>(audio.samples.size() / ch);
    // Only a block's first packet has a time of its own.
    const int64_t start = packetStartsBlock ? static_cast<int64_t>(SpanToFrames(blockTime, rate, true)) : -1;
    if (start < 0) {
        if (expectedFrame >= 0) expectedFrame += frames;
        return;
    }
    if (timeGap && expectedFrame >= 0) {
        // Decoders put out their sound a little off the block times (a transform's overlap): less than this is no
        // loss, unless a packet was refused (then only the rounding of block times to their scale is no loss). Nor
        // is a time beyond the track's length, which damage may have put in a block.
        int64_t gap = start - expectedFrame;
        bool follows = false;
        if (resyncInCluster && gap > 0 && audio.length > 0 && segmentEnd > firstClusterPos) {
            // Play went on at a block whose cluster time is the one read before the damage. A loss of more time
            // than the bytes passed over hold (twice their share of the file, and a tenth of a second) is not what
            // the damage took: the block belongs to another cluster, whose header was cut away or lies elsewhere
            // (a chunk repeated). Its sound follows on.
            const double bytesPerFrame =
                static_cast<double>(segmentEnd - firstClusterPos) / static_cast<double>(audio.length);
            const double most = 2.0 * static_cast<double>(passedOverBytes) / bytesPerFrame + rate / 10.0;
            if (static_cast<double>(gap) > most) {
                platform::Log("matroska: blok po poskozeni hlasi %.2f s, cekalo se %.2f s - jeho cas patri jinemu "
                              "clusteru, hraje se navazne",
                              blockTime, static_cast<double>(expectedFrame) / rate);
                gap = 0;
                follows = true;
            }
        }
        const int64_t room =
            audio.length > 0 ? static_cast<int64_t>(audio.length) - expectedFrame : static_cast<int64_t>(rate) * 600;
        const int64_t least = static_cast<int64_t>(packetLost ? rate / 250 : rate / 25);
        if (packetLost && !(gap > least)) core::NoteLostDamagedFrames(0); // lost, but its time is not missing
        if (gap > least && gap <= std::min<int64_t>(room, kMostSilenceSeconds * rate)) {
            pendingSilence = static_cast<uint64_t>(gap);
            heldSamples.swap(audio.samples);
            takeSilence();
            core::NoteLostDamagedFrames(static_cast<uint64_t>(gap));
            platform::Log("matroska: %.2f s zvuku ztraceno poskozenim pred %.2f s - hraje se jako ticho",
                          static_cast<double>(gap) / rate, blockTime);
        }
        if (follows) {
            // Continues the timeline where it was.
            timeGap = packetLost = resyncInCluster = false;
            passedOverBytes = 0;
            expectedFrame += frames;
            return;
        }
    }
    timeGap = false;
    packetLost = false;
    resyncInCluster = false;
    passedOverBytes = 0;
    expectedFrame = start + frames;
}

bool MatroskaReader::behindTheTimeline() const {
    // After damage, a block whose time lies before the sound already played was met before: a chunk of the file
    // repeated by damage, or what a resynchronisation found of it. It is passed over, so that nothing plays twice
    // and the timeline goes on where it was.
    // Only a time read from a cluster's header tells: a block found inside a cluster after damage may carry the
    // time of a cluster before it.
    if (!timeGap || resyncInCluster || expectedFrame < 0 || pendingSeekTime >= 0 || audio.sampleRate == 0)
        return false;
    const int64_t start = static_cast<int64_t>(SpanToFrames(std::max(blockTime, 0.0), audio.sampleRate, true));
    return start + static_cast<int64_t>(audio.sampleRate / 25) < expectedFrame;
}

void MatroskaReader::applyPendingSeek() {
    // Rounded: the difference of two times in seconds is rarely an exact frame count.
    if (pendingSeekTime - blockTime > 0)
        audio.skip += SpanToFrames(pendingSeekTime - blockTime, audio.sampleRate, true);
    pendingSeekTime = -1.0;
}

core::Result MatroskaReader::repositionTo(uint64_t frame) {
    if (!stream) return core::Result::InvalidOperation;
    struct HintGuard {
        MatroskaReader* r;
        ~HintGuard() {
            if (r->readHint >= 0 && r->stream) r->stream->source->setReadHint(r->readHint);
        }
    } guard{this};
    if (readHint >= 0) stream->source->setReadHint(-1);
    double t = audio.sampleRate ? static_cast<double>(frame) / audio.sampleRate : 0.0;
    if (vorbis) {
        // Continuous reading starts with the second packet's sound, so frame 0 is at that packet's time.
        if (vorbisLead < 0) {
            const double lead = blockTimeAt(1) - blockTimeAt(0);
            vorbisLead = lead > 0 && lead < 0.1 ? lead : 0.0;
        }
        t += vorbisLead;
    }
    double landed = 0.0;
    const int64_t position = seekToTime(t - 1.0, &landed);
    resetDecoders();
    audio.clearBuffer();
    packetQueue.clear();
    queuedDiscardFrames = packetDiscardFrames = 0;
    packetQueueHead = 0;
    atEnd = false;
    nextReadPos = firstClusterPos;
    expectedFrame = clusterEnd = -1;
    timeGap = passingOverBlock = resyncInCluster = false;
    passedOverBytes = 0;
    pendingSilence = 0;
    heldSamples.clear();
    audio.skip = 0;
    failedPackets = 0;
    blockFailed = packetLost = false;
    gaveUp = false;

    std::unique_ptr<io::ByteStream> fresh = io::OpenByteStream(path, nullptr);
    if (!fresh) return core::Result::Error;
    if (readHint >= 0) fresh->source->setReadHint(-1);
    stream = std::move(fresh);
    const int32_t previous = audioIndex;
    const uint32_t keepChannels = audio.channels, keepRate = audio.sampleRate;
    trackNumber = audioIndex = -1;
    reopening = true;
    const bool ok = readHeader(previous, true);
    reopening = false;
    if (!ok) {
        // Nothing decodable any more: keep the format the sound library knows.
        audio.channels = keepChannels;
        audio.sampleRate = keepRate;
        gaveUp = true;
        return core::Result::Error;
    }
    nextReadPos = position;
    clusterTime = blockTime = landed;
    pendingSeekTime = t;
    return core::Result::Success;
}

double MatroskaAudioStartTime(const std::string& path, int32_t audioTrackIndex) {
    auto reader = std::make_unique<MatroskaReader>();
    reader->path = path;
    reader->stream = io::OpenByteStream(path, nullptr);
    if (!reader->stream || !reader->readHeader(audioTrackIndex, false)) return 0.0;
    return reader->audioStartTime();
}

std::vector<std::vector<uint8_t>> ReadMatroskaPackets(const std::string& path, int32_t audioTrackIndex,
                                                      size_t maxCount) {
    std::vector<std::vector<uint8_t>> packets;
    auto reader = std::make_unique<MatroskaReader>();
    reader->path = path;
    reader->stream = io::OpenByteStream(path, nullptr);
    if (!reader->stream || !reader->readHeader(audioTrackIndex, false)) return packets;
    std::vector<uint8_t> packet;
    while ((maxCount == 0 || packets.size() < maxCount) && reader->readBlock(packet))
        packets.push_back(packet);
    return packets;
}

} // namespace audio
