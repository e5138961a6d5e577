/*
 * Plays the picture side of a film on one reader thread, while the owner polls takeFrame with its
 * clock. The reader opens container and decoder, then loops: take over a posted seek, apply a
 * subtitle choice, or read a packet, decode it, fix its times and queue the pictures in a bounded
 * queue. takeFrame hands out the picture due at the clock and turns a clock too far from the shown
 * picture into a seek request. State shared by both sides is guarded by mutex_, and a generation
 * number tells pictures of the current seek from older ones. open() starts by closing the previous
 * film.
 */
#include "video/video_stream.h"

#include "audio/decode/decoder_settings.h"
#include "audio/decode/format_sniff.h"
#include "media/containers/matroska_reader.h"
#include "net/url_redact.h"
#include "platform/log.h"
#include "platform/process_monitor.h"
#include "platform/threads.h"
#include "video/container_sources.h"
#include "video/decoder_selection.h"
#include "video/ffmpeg_fallback.h"
#include "video/picture/frame_buffers.h"
#include "video/prefetch_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace video {

namespace {

uint64_t SteadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t TickMs() {
    return SteadyNs() / 1000000;
}

// A stamp of 0 means "never set" and gives 0 seconds instead of the whole age of the clock.
double SecondsSince(uint64_t ns) {
    return ns == 0 ? 0.0 : static_cast<double>(SteadyNs() - ns) / 1e9;
}

// Has no guard for an unset stamp, unlike SecondsSince, so a caller whose stamp may be 0 tests it
// first, as readerLoop does with seekRequestTime_.
double MsSince(uint64_t ns) {
    return static_cast<double>(SteadyNs() - ns) / 1e6;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Folds the case of the text and not of the prefix, so the prefix has to be given in lower case. A
// text shorter than the prefix does not match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || LowerAscii(text[i]) != prefix[i]) return false;
    return true;
}

// Counts capacity rather than size, because the reserved memory is what a queued picture really
// holds.
uint64_t PictureBytes(const VideoFrame& f) {
    return f.rgba.capacity() + f.nv12.capacity();
}

} // namespace

// What only the reader thread touches.
struct VideoStream::Reader {
    // Pictures already timed and accepted that found no room in the queue. The reader moves these
    // out before it reads another packet, so they stay few and in order.
    std::vector<VideoFrame> pending;
    std::vector<VideoFrame> decoded;
    std::vector<uint8_t> packet;
    // Number of the seek the reader last took over. moveToQueue stamps it on the pictures, and
    // takeFrame compares it with seekGeneration_ to recognise stale ones.
    int32_t generation = 0;
    // Set once the decoder has been emptied at the end of the film, so it is drained a single
    // time; a seek clears it.
    bool drained = false;
    // After a seek, packets with an earlier time than this are skipped undecoded; -1 means nothing
    // is being skipped.
    double expectedKeyframe = -1.0;
    int skippedPackets = 0;
    bool catchUpActive = false;
    uint64_t catchUpStart = 0;
    // Pictures decoded since the current catch-up began. Zero after 0.7 s is the sign that
    // discarding does not help.
    uint64_t catchUpFrames = 0;
    bool catchUpGaveUp = false;
    // How often the run-up target was moved after the running clock since the last seek;
    // queueDecoded stops at 4.
    int catchUpMoves = 0;
    // The container landed more than 0.5 s before the anchor. The first picture decoded there is
    // then shown as a stopgap instead of being dropped.
    bool landedFar = false;
    bool startUpSeek = false; // the seek request came while an HLS session had shown nothing yet
};

// The query and fragment are cut off before the extension is compared, so a name ending in
// "film.M3U8?x=1" still counts as HLS. Whatever does not start with http or https counts as a
// local file.
const char* VideoStream::SourceKind(const std::string& path) {
    if (!StartsWithNoCase(path, "http://") && !StartsWithNoCase(path, "https://")) return "mistni soubor";
    const std::string base = path.substr(0, path.find_first_of("?#"));
    if (base.size() >= 5) {
        const char* ext = ".m3u8";
        bool hls = true;
        for (size_t i = 0; i < 5; ++i)
            if (LowerAscii(base[base.size() - 5 + i]) != ext[i]) hls = false;
        if (hls) return "HLS transkod (previji se znovuotevrenim)";
    }
    return "sit HTTP";
}

// Shares a budget of 32 MiB among the pictures, kept between 6 and 48. A 1920x1080 nv12 picture of
// 3110400 bytes gives 10; the same size in rgba, 8294400 bytes, would give 4 and is raised to 6,
// so large pictures may exceed the budget. An unknown size also gives 6.
size_t VideoStream::CapacityForPictureBytes(uint64_t bytes) {
    if (bytes == 0) return 6;
    const uint64_t n = 33554432ull / bytes;
    return static_cast<size_t>(std::clamp<uint64_t>(n, 6, 48));
}

VideoStream::VideoStream() = default;

VideoStream::~VideoStream() {
    close();
    if (abandoned_.load()) {
        // The hung reader still uses the engine's fields: the owner should not have destroyed it. Leave what the
        // thread can reach rather than free it under its feet.
        (void)source_.release();
        (void)decoder_.release();
        // Destroying a std::thread that is still joinable ends the process, so the hung thread is
        // detached first.
        if (readerThread_.joinable()) readerThread_.detach();
    }
}

// The caller holds mutex_. The text and its start time are what close() logs when the reader does
// not end, so set the phase before a call that may block. The pointer is kept as it is, hence
// string literals.
void VideoStream::setPhase(const char* phase) {
    phase_ = phase;
    phaseSince_ = TickMs();
}

bool VideoStream::isOpening() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opening_;
}
VideoOpenStatus VideoStream::openStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openStatus_;
}
std::string VideoStream::codecName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusDetail_;
}
std::string VideoStream::codecDisplayName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codecDisplayName_;
}
std::string VideoStream::decoderServedBy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decoderServedBy_;
}
// prefetch_ is a plain pointer into the object source_ owns. close() clears it under this mutex
// before the source goes, which is why it is tested here under the lock.
bool VideoStream::waitingForData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prefetch_ && prefetch_->waitingForData();
}
void VideoStream::setWindowInputs(bool hlsSession, bool seekSnapped) {
    std::lock_guard<std::mutex> lock(mutex_);
    hlsSession_ = hlsSession;
    seekSnapped_ = seekSnapped;
}
// Posts the choice for the reader, which applies it in applyRequests. The returned value is
// therefore the state before this request. -2 is reserved for "no request", and a second call
// before the reader wakes replaces the first.
bool VideoStream::requestSubtitleTrack(int track) {
    if (abandoned_.load()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    subtitleRequest_ = track;
    wakeReader_.notify_all();
    return subtitleTrackActive_;
}
bool VideoStream::subtitleTrackActive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subtitleTrackActive_;
}
bool VideoStream::takeSubtitleCues(std::vector<SubtitleCue>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subtitleCues_.empty()) return false;
    out = std::move(subtitleCues_);
    // A moved-from vector has no promised content, so it is emptied explicitly before the reader
    // appends again.
    subtitleCues_.clear();
    return true;
}
std::vector<AudioTrack> VideoStream::audioTracks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioTracks_;
}
int VideoStream::width() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
}
int VideoStream::height() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return height_;
}
double VideoStream::duration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return duration_;
}
double VideoStream::frameDuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameDuration_;
}
double VideoStream::audioStartOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioStartOffset_;
}
// The end of the stream alone is not enough: decoded pictures may still wait in the queue or with
// the reader (pendingFrames_), and a seek that is posted or under way can bring new ones.
bool VideoStream::atEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readerThread_.joinable() && endOfStream_.load() && frameQueue_.empty() && pendingFrames_ == 0 &&
           seekRequest_ < 0 && !seekPending_;
}

size_t VideoStream::queuedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameQueue_.size();
}
uint64_t VideoStream::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queuedBytes_;
}
// True also when the film ended, a stop was requested or no reader exists, so the caller must
// still check whether a picture came. False means the time ran out.
bool VideoStream::waitForPicture(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return pictureQueued_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return !frameQueue_.empty() || endOfStream_.load() || stopRequested_.load() || !readerThread_.joinable();
    });
}
size_t VideoStream::queueCapacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queueCapacity_;
}

// A keyframe exactly at t counts as before it: with keyframes at 0, 4 and 8, t = 4 gives 4 here
// and 8 from keyframeAfter. The index has to be in ascending order for the binary search. -1
// stands for no index, a negative t or nothing before t.
double VideoStream::keyframeBefore(double t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keyframeIndex_.empty() || t < 0) return -1.0;
    auto it = std::upper_bound(keyframeIndex_.begin(), keyframeIndex_.end(), t);
    return it == keyframeIndex_.begin() ? -1.0 : *(it - 1);
}

// Strictly later than t; -1 when t is at or past the last keyframe.
double VideoStream::keyframeAfter(double t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keyframeIndex_.empty() || t < 0) return -1.0;
    auto it = std::upper_bound(keyframeIndex_.begin(), keyframeIndex_.end(), t);
    return it == keyframeIndex_.end() ? -1.0 : *it;
}

// The caller holds mutex_. Sums the queue anew after pictures have left it, which spares tracking
// each removal.
void VideoStream::recountBytes() {
    uint64_t bytes = 0;
    for (const VideoFrame& f : frameQueue_)
        bytes += PictureBytes(f);
    setQueuedBytes(bytes);
}

// The shared memory counter gets the difference to the previous value: going from 10 MB to 4 MB
// adds -6 MB. Changes of queuedBytes_ have to pass through here, or the counter drifts away from
// the queue. The caller holds mutex_.
void VideoStream::setQueuedBytes(uint64_t bytes) {
    platform::AddMemoryUsage(platform::MemoryCounter::VideoFrames,
                             static_cast<int64_t>(bytes) - static_cast<int64_t>(queuedBytes_));
    queuedBytes_ = bytes;
}

// Called while no reader runs: by open() before the thread starts and by close() after it has
// ended. Many of these fields are used by the reader without the lock, so a reset during its run
// would race with it. seekGeneration_ is left alone and keeps counting across films.
void VideoStream::resetReaderState() {
    stopRequested_.store(false);
    endOfStream_.store(false);
    seekRequest_ = -1.0;
    seekDuringStartUp_ = false;
    displayedPts_ = -1.0;
    displayedBeforeSeek_ = -1.0;
    requestedTarget_ = -1.0;
    seekPending_ = seekImpossible_ = seekHold_ = false;
    anchor_ = firstFrameAtTarget_ = runUpTarget_ = -1.0;
    audioFollows_ = true;
    audioResyncRequest_.store(-1.0);
    lastResyncTime_ = -1.0;
    runUpFrom_ = runUpTo_ = -1.0;
    runUpStart_ = 0;
    audioClock_ = -1.0;
    lastTakeClock_ = -1.0;
    lastTakeTime_ = 0;
    lag_ = 0.0;
    containerTimed_ = packetOrderTimes_ = false;
    nextSyntheticTime_ = 0.0;
    timeOffset_ = 0.0;
    timesMonotonic_ = true;
    lastContainerTime_ = -1.0;
    reanchorSynthetic_ = false;
    packetTimeRing_.clear();
    ringDropLogged_ = false;
    pendingFrames_ = 0;
    seekRequestTime_ = 0;
    // Larger than real lags, so the first picture shown counts as an improvement in takeFrame.
    minLag_ = 1e9;
    minLagTime_ = 0;
    audioFollowTime.store(-1.0);
}

// True means that the opening has begun, not that it succeeded; isOpening() and openStatus() tell
// the outcome. An empty path closes the old film and returns false. After a reader had to be
// abandoned the object refuses to open again.
bool VideoStream::open(const std::string& path, int audioTrackId) {
    close();
    if (abandoned_.load()) return false;
    if (path.empty()) {
        path_.clear();
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    audioTrackId_ = audioTrackId;
    audioStartOffset_ = 0.0;
    openStatus_ = VideoOpenStatus::Opening;
    statusDetail_.clear();
    opening_ = true;
    width_ = height_ = 0;
    frameDuration_ = 0.0;
    duration_ = 0.0;
    keyframeIndex_.clear();
    letterbox_.reset();
    codecDisplayName_.clear();
    decoderServedBy_.clear();
    subtitleCues_.clear();
    subtitleRequest_ = -2;
    subtitleTrackActive_ = false;
    audioTracks_.clear();
    resetReaderState();
    openTime_ = SteadyNs();
    // The thread starts while mutex_ is held and its first act is to lock it, so it cannot see the
    // state above half prepared.
    readerThread_ = std::thread([this] { readerLoop(); });
    return true;
}

// Runs on the reader thread. Source and decoder are built in local variables without the lock,
// because opening may take long and the getters must stay responsive; they are then installed
// together under the lock. On false the status and its detail are set and the reader thread ends.
bool VideoStream::openOnWorker() {
    const auto began = SteadyNs();
    const std::string safePath = net::RedactUrlForLog(path_);
    platform::Log("obraz: openOnWorker start - %s", safePath.c_str());
    const bool forced = audio::IsExternalDecoderForced(path_);
    VideoTrackInfo info;
    VideoOpenStatus status = VideoOpenStatus::NoTrack;
    std::unique_ptr<VideoPacketSource> source;
    std::unique_ptr<VideoDecoder> decoder;
    if (!forced) {
        source = OpenVideoPacketSource(path_, info, status);
        platform::Log("obraz: kontejner %s", source ? "otevren, zakladam dekoder" : "bez obrazove stopy");
        // Checked before the decoder is created, so a header claiming an enormous picture never
        // reaches the decoder's allocations.
        if (source && !PictureSizeAllowed(info.width, info.height)) {
            platform::Log("obraz: rozmer obrazu %dx%d z kontejneru je mimo mez (%lld na stranu, %lld bodu), "
                          "film odmitnut",
                          static_cast<int>(info.width), static_cast<int>(info.height),
                          static_cast<long long>(kMaxPictureSide), static_cast<long long>(kMaxPicturePixels));
            status = VideoOpenStatus::OpenFailed;
            source.reset();
        }
        if (source) {
            decoder = CreateVideoDecoder(info.codecKind, static_cast<uint32_t>(std::max(info.width, 0)),
                                         static_cast<uint32_t>(std::max(info.height, 0)), info.codecPrivate);
            if (!decoder) {
                status = VideoOpenStatus::DecoderMissing;
                source.reset();
            }
        }
    }
    // ffmpeg is tried when it is forced for this path, or when the container opened but no decoder
    // exists for its codec. A file refused for its size or without a picture track keeps its own
    // status.
    if (forced || (status == VideoOpenStatus::DecoderMissing && audio::FfmpegFallbackEnabled())) {
        VideoTrackInfo fallbackInfo = info;
        VideoOpenStatus fallbackStatus = VideoOpenStatus::NoTrack;
        auto fallback = OpenFfmpegFallback(path_, fallbackInfo, fallbackStatus);
        if (fallback) {
            auto fallbackDecoder = CreateVideoDecoder(CodecKind::Ffmpeg, static_cast<uint32_t>(fallbackInfo.width),
                                                      static_cast<uint32_t>(fallbackInfo.height), {});
            if (fallbackDecoder) {
                source = std::move(fallback);
                decoder = std::move(fallbackDecoder);
                info = fallbackInfo;
                status = VideoOpenStatus::Opening;
                platform::Log("obraz: pouzita ffmpeg zaloha (%s)",
                              forced ? "rucne vynucena" : "automaticky, nativni chybel");
            }
        } else if (forced) {
            // With ffmpeg forced its failure is the answer. In the automatic case the status stays
            // DecoderMissing, so the message names the codec that was lacking.
            status = fallbackStatus;
            info.codecKind = CodecKind::Ffmpeg;
            info.codecName = "ffmpeg";
        }
    }
    const double openMs = MsSince(began);
    if (openMs > 500)
        platform::Log("obraz: otevreni trvalo %.0f ms (%s)", openMs, source && decoder ? "otevreno" : "obraz neni");
    double startOffset = 0.0;
    if (source && audio::IsMatroskaFile(path_)) {
        startOffset = audio::MatroskaAudioStartTime(path_, audioTrackId_);
        if (startOffset > 0)
            platform::Log("obraz: zvukova stopa %d zacina az v %.3f s, obraz se o to posune", audioTrackId_,
                          startOffset);
    }
    std::vector<double> keyframes;
    if (source) {
        const auto k0 = SteadyNs();
        // Read here, outside the lock and before the source is wrapped, since building the index
        // may take a while. An empty list is allowed: seekTo then works from where the source
        // landed.
        keyframes = source->keyframeTimes();
        const double ms = MsSince(k0);
        if (keyframes.empty()) {
            platform::Log("obraz: rejstrik klicovych snimku neni (%.0f ms) - previjeni zustava presne", ms);
        } else {
            const double spacing =
                keyframes.size() > 1 ? (keyframes.back() - keyframes.front()) / (keyframes.size() - 1) : 0.0;
            platform::Log("obraz: rejstrik klicovych snimku - %d bodu, prumerny rozestup %.1f s (%.0f ms)",
                          static_cast<int>(keyframes.size()), spacing, ms);
        }
    }
    if (source && decoder) {
        auto wrapper = std::make_unique<PrefetchPacketSource>(std::move(source));
        // source_ keeps the wrapper under its base type, so this pointer preserves access to
        // statistics() after ownership has moved.
        PrefetchPacketSource* prefetch = wrapper.get();
        std::vector<AudioTrack> tracks = wrapper->audioTracks();
        const double filmDuration = wrapper->duration();
        const int w = decoder->width(), h = decoder->height();
        // Everything is published in one locked step: close() finds either no source to interrupt
        // or a complete one.
        std::lock_guard<std::mutex> lock(mutex_);
        audioStartOffset_ = startOffset;
        source_ = std::move(wrapper);
        prefetch_ = prefetch;
        audioTracks_ = std::move(tracks);
        decoderServedBy_ = decoder->servedBy();
        decoder_ = std::move(decoder);
        codecDisplayName_ = CodecDisplayName(info.codecKind);
        width_ = w;
        height_ = h;
        displayAspectX_ = info.displayAspectX;
        displayAspectY_ = info.displayAspectY;
        frameDuration_ = info.frameDuration;
        frameDeltas_.clear();
        lastFramePts_ = -1.0;
        measuredFrameDuration_ = 0.0;
        frameDurationLogged_ = false;
        duration_ = filmDuration;
        keyframeIndex_ = std::move(keyframes);
        // Times from the container are used as they are when it has presentation times, or when no
        // frame duration is known to count with. Otherwise timeFrames corrects them, and for H.264
        // and VC-1 it assigns the packet times in order instead.
        if (info.hasPresentationTimes || info.frameDuration <= 0) {
            containerTimed_ = packetOrderTimes_ = false;
        } else {
            containerTimed_ = true;
            if (info.codecKind == CodecKind::H264) {
                packetOrderTimes_ = true;
                platform::Log("obraz: AVI s H.264 - casy snimku podle poradi paketu (casy z dekoderu jsou u "
                              "B-snimku zprehazene)");
            } else if (info.codecKind == CodecKind::Wmv3 || info.codecKind == CodecKind::Vc1) {
                // The decoder would place a B picture between its anchors by its fraction: half a frame's time
                // apart, which a clock stepping by whole frames passes over or not as the threads happen to run.
                packetOrderTimes_ = true;
                platform::Log("obraz: VC-1 bez casu zobrazeni - casy snimku podle poradi paketu (B-snimky nesou "
                              "casy poradi dekodovani)");
            }
        }
        openStatus_ = VideoOpenStatus::Opening;
        statusDetail_.clear();
        opening_ = false;
        return true;
    }
    // Torn down before the lock is taken, so a slow close of the container does not block the
    // getters.
    decoder.reset();
    source.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    openStatus_ = status;
    if (status == VideoOpenStatus::DecoderMissing)
        statusDetail_ = CodecDisplayName(info.codecKind);
    else
        statusDetail_ = info.codecName;
    opening_ = false;
    return false;
}

// The order matters: stop and join the reader, clear the shared state, destroy the decoder, then
// the source. Decoder and source are used by the reader without the lock, so they may go only
// after the join. Once the stream is abandoned the call does nothing.
void VideoStream::close() {
    if (abandoned_.load()) return;
    if (readerThread_.joinable()) {
        platform::MarkStep("close obrazu: join vlakna (s prerusenim cteni)");
        stopRequested_.store(true);
        VideoPacketSource* source = nullptr;
        {
            // Taking the mutex between setting the stop flag and notifying closes a gap: the
            // reader either sees the flag in its wait condition or is already asleep when the
            // notification comes.
            std::lock_guard<std::mutex> lock(mutex_);
            source = source_.get();
            wakeReader_.notify_all();
            pictureQueued_.notify_all();
        }
        // The reader installs the source under the mutex; interrupt also what it installs meanwhile.
        auto interruptSource = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            if (source_) source_->interrupt();
            wakeReader_.notify_all();
        };
        (void)source;
        if (!platform::JoinWithTimeout(readerThread_, 2000, interruptSource)) {
            std::lock_guard<std::mutex> lock(mutex_);
            platform::Log("obraz: ctecka uvizla ve fazi '%s' (%llu ms) - %s", phase_,
                          static_cast<unsigned long long>(phaseSince_ ? TickMs() - phaseSince_ : 0),
                          net::RedactUrlForLog(path_).c_str());
            // The thread still runs and uses the source and decoder, so neither is destroyed. The
            // flag turns later calls of open() and close() away, and the cleared prefetch_ keeps
            // waitingForData and logStats off the stuck source.
            abandoned_.store(true);
            prefetch_ = nullptr;
            return;
        }
    }
    platform::MarkStep("close obrazu: uklid fronty");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        prefetch_ = nullptr;
        frameQueue_.clear();
        setQueuedBytes(0);
        openStatus_ = VideoOpenStatus::NoTrack;
        statusDetail_.clear();
        opening_ = false;
        width_ = height_ = 0;
        frameDuration_ = 0.0;
        codecDisplayName_.clear();
    }
    platform::MarkStep("close obrazu: ruseni dekoderu");
    decoder_.reset();
    platform::MarkStep("close obrazu: zavreni kontejneru (u site muze viset)");
    if (source_) {
        // When the prefetching cannot be stopped, the source is deliberately leaked, because
        // destroying it would pull memory from under work still in progress.
        if (source_->shutdownSource()) {
            source_.reset();
        } else {
            (void)source_.release();
            abandoned_.store(true);
            platform::Log("obraz: prednacitani se nepodarilo slozit - zdroj nechavam viset");
        }
    }
    platform::MarkStep("close obrazu: hotovo");
    std::lock_guard<std::mutex> lock(mutex_);
    path_.clear();
    resetReaderState();
}

// Tells the decoder which pictures it may discard, those before t; -1 lifts the limit. Called on
// the reader thread, which is the one using the decoder.
void VideoStream::setDecoderThreshold(double t) {
    if (decoder_) decoder_->setDiscardBefore(t);
}

// Each pass does one piece of work and then returns to the wait, so a stop or a seek is noticed
// after at most one packet. A seek goes first, then pictures left over from the last packet, then
// reading.
void VideoStream::readerLoop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setPhase("otevirani kontejneru");
    }
    if (!openOnWorker()) return;
    Reader r;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The generation keeps counting across films, so the reader starts from the current value.
        // Starting from 0 would make takeFrame treat the first pictures as stale.
        r.generation = seekGeneration_;
    }
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        setPhase("cekani (fronta plna / pauza)");
        wakeReader_.wait(lock, [&] {
            if (stopRequested_.load() || seekRequest_ >= 0 || subtitleRequest_ != -2) return true;
            // A full queue puts the reader to sleep even if it still holds pictures; takeFrame
            // wakes it after taking one.
            if (frameQueue_.size() >= queueCapacity_) return false;
            // At the end of the film with nothing left to queue the reader sleeps until a seek, a
            // subtitle request or a stop.
            return !(endOfStream_.load() && r.pending.empty());
        });
        if (stopRequested_.load()) return;
        setPhase("pozadavky a fronta");
        double target = -1.0;
        double waitedMs = -1.0;
        if (seekRequest_ >= 0) {
            target = seekRequest_;
            seekRequest_ = -1.0;
            const bool startUp = seekDuringStartUp_;
            seekDuringStartUp_ = false;
            // Taken in the same locked step as the target, so pictures stamped from now on belong
            // to this seek. Of several seeks posted meanwhile only the last target remains.
            r.generation = seekGeneration_;
            // A seek during an HLS start keeps the queued pictures for now; seekTo clears them
            // once the container has really moved, so a failed seek does not lose them.
            if (!startUp) {
                frameQueue_.clear();
                setQueuedBytes(0);
            }
            r.startUpSeek = startUp;
            if (seekRequestTime_) waitedMs = MsSince(seekRequestTime_);
        }
        lock.unlock();
        if (target >= 0)
            platform::Log("obraz: vlakno prevzalo skok na %.2f s (zadost lezela %.0f ms)", target, waitedMs);
        applyRequests();
        if (target < 0 && !r.pending.empty()) {
            std::lock_guard<std::mutex> relock(mutex_);
            moveToQueue(r);
            continue;
        }
        if (target >= 0) {
            seekTo(r, target);
            continue;
        }
        readAndDecode(r);
    }
}

// The request is copied and cleared under the lock, while the source is called without it, as it
// may block. A request arriving during that call stays posted for the next pass.
void VideoStream::applyRequests() {
    int request;
    bool needTracks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request = subtitleRequest_;
        subtitleRequest_ = -2;
        needTracks = audioTracks_.empty();
    }
    if (request != -2) {
        const bool active = source_->selectSubtitleTrack(request);
        // The track's cues read before it was chosen are handed over at once.
        std::vector<SubtitleCue> cues;
        if (active && request >= 0) source_->takeSubtitleCues(cues);
        std::lock_guard<std::mutex> lock(mutex_);
        subtitleTrackActive_ = active;
        if (!active || request < 0) subtitleCues_.clear();
        subtitleCues_.insert(subtitleCues_.end(), std::make_move_iterator(cues.begin()),
                             std::make_move_iterator(cues.end()));
    }
    // The track list may be empty right after opening, so the source is asked again on each pass
    // until it has one.
    if (needTracks) {
        auto tracks = source_->audioTracks();
        std::lock_guard<std::mutex> lock(mutex_);
        audioTracks_ = std::move(tracks);
    }
}

// Picks the position to land on, moves the container, and sets the anchor, the time of the first
// picture wanted. Then it resets the decoder and the timing so that pictures before the anchor are
// only a run-up. If the container cannot move, playback goes on from the old place.
void VideoStream::seekTo(Reader& r, double t) {
    const bool startUp = r.startUpSeek;
    r.startUpSeek = false;
    r.pending.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingFrames_ = 0;
    }
    r.drained = false;
    bool snapped;
    double previous;
    double d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapped = seekSnapped_;
        previous = displayedBeforeSeek_;
        // The sound may follow the picture after a forward jump or a first seek, not after a jump
        // back; takeFrame reads this before it sets audioFollowTime.
        audioFollows_ = previous < 0 || t >= previous;
        d = measuredFrameDuration_ > 0 ? measuredFrameDuration_ : (frameDuration_ > 0 ? frameDuration_ : 0.04);
    }
    // Half a frame, at least 2 ms. At 0.04 s per frame that is 20 ms, so a target of 9.985 s takes
    // the keyframe at 10.000 s.
    const double tolerance = std::max(0.5 * d, 0.002);
    // A target just before a keyframe is taken as that keyframe; a target whose run-up from the keyframe before it
    // would take longer than waiting for the next one (within 1.5 s) lands on the next one.
    auto landsOnNext = [&](double kb, double ka) {
        if (ka >= 0 && ka - t <= tolerance) {
            platform::Log("obraz: cil %.4f s lezi %.2f ms pred klicovym snimkem %.4f s - bere se ten (hodiny zvuku "
                          "jsou float)",
                          t, (ka - t) * 1000, ka);
            return true;
        }
        if (snapped || kb < 0 || ka <= t || ka - t > 1.5) return false;
        double speed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            speed = runUpSpeed_ > 0.5 ? runUpSpeed_ : 1.5;
        }
        // Film seconds to decode divided by the measured speed. For t = 9, keyframes 0 and 10 and
        // a speed of 3, the run-up takes 3 s against 1 s of waiting, so it lands on 10. At a speed
        // of 10 it takes 0.9 s and the target stays.
        const double estimate = (t - kb) / speed;
        if (ka - t >= estimate) return false;
        platform::Log("obraz: cil %.2f s je %.2f s za klicovym snimkem (dojezd ~%.1f s), pristava se radeji na "
                      "dalsim v %.2f s (o %.2f s dal)",
                      t, t - kb, estimate, ka, ka - t);
        return true;
    };
    bool indexed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        indexed = !keyframeIndex_.empty();
    }
    if (indexed && landsOnNext(keyframeBefore(t), keyframeAfter(t))) t = keyframeAfter(t);
    source_->setSeekSnappedToKeyframe(snapped);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setPhase("previjeni kontejneru");
    }
    double landed = 0.0;
    const auto s0 = SteadyNs();
    bool ok = source_->seek(t, &landed);
    if (ok && !indexed) {
        // A source without an index found the keyframe at or before the target (where it landed) and the one
        // after it by looking into its data: the same rules, and a second seek when the next one is taken.
        const double ka = source_->keyframeAfterSeek();
        double again = 0.0;
        if (ka > t && landsOnNext(landed, ka) && source_->seek(ka, &again)) {
            t = ka;
            landed = again;
        }
    }
    const double seekMs = MsSince(s0);
    if (seekMs > 150)
        platform::Log("obraz: previnuti kontejneru na %.2f s trvalo %.0f ms (dosedlo na %.2f s)", t, seekMs, landed);
    if (!ok) {
        bool hls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hls = hlsSession_;
        }
        platform::Log("obraz: SKOK NA %.2f s SE NEPROVEDL - %s (zdroj: %s); zustavam na %.2f s a jedu dal odsud, zvuk "
                      "se NEprekotvuje",
                      t,
                      hls ? "cil neni ve stazenych datech (znovuotevrit adresu umi jen previnuti obsluhou)"
                          : "zdroj previjeni neumi",
                      SourceKind(path_), previous);
        std::lock_guard<std::mutex> lock(mutex_);
        seekPending_ = false;
        // With HLS the hold lasts until the next request, as another target may be reachable.
        // seekImpossible_ stays set until the film is closed or reopened and makes takeFrame hand
        // out pictures without posting further seeks.
        if (hls)
            seekHold_ = true;
        else
            seekImpossible_ = true;
        displayedPts_ = previous;
        return;
    }
    double anchor = t;
    if (snapped) {
        // A forward jump must not end where the picture already was. With 10 s shown, a target of
        // 12 s and a landing at 9.8 s, the snapping is turned off and the seek repeated, so the
        // anchor becomes 12 s. If that fails, the landing is accepted.
        if (t > previous + 0.1 && landed <= previous + 0.1) {
            source_->setSeekSnappedToKeyframe(false);
            double again = 0.0;
            if (source_->seek(t, &again)) {
                landed = again;
                anchor = t;
            } else {
                anchor = landed;
            }
        } else {
            const double kb = keyframeBefore(t);
            // The container may land ahead of the keyframe itself. Landing at 7.5 s with an
            // indexed keyframe at 8 s and a target of 9 s anchors at 8 s.
            anchor = (kb > landed && kb <= t + 0.001) ? kb : landed;
        }
    }
    anchor_ = anchor;
    firstFrameAtTarget_ = -1.0;
    lastResyncTime_ = -1.0;
    // The decoder still holds pictures and references of the old position, and the queued packet
    // times belong to them, so both are dropped together.
    decoder_->flush();
    packetTimeRing_.clear();
    runUpTarget_ = anchor;
    nextSyntheticTime_ = landed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        subtitleCues_.clear();
        displayedPts_ = landed;
        seekHold_ = false;
        if (startUp) {
            frameQueue_.clear();
            setQueuedBytes(0);
        }
    }
    reanchorSynthetic_ = true;
    lastContainerTime_ = -1.0;
    r.catchUpMoves = 0;
    const double kb = keyframeBefore(t);
    // Packets between the landing and this keyframe depend on pictures that were not read, so
    // readAndDecode skips them.
    r.expectedKeyframe = (kb >= 0 && kb <= t + 0.001) ? kb : -1.0;
    r.skippedPackets = 0;
    r.landedFar = anchor > landed + 0.5;
    runUpFrom_ = landed;
    runUpTo_ = anchor;
    runUpStart_ = SteadyNs();
    // After a far landing the decoder first runs without a limit, so that one picture comes out
    // quickly. With packet-order times there is no limit at all, as the decoder's own times are
    // not the ones the pictures will carry.
    setDecoderThreshold((r.landedFar || packetOrderTimes_) ? -1.0 : anchor);
    endOfStream_.store(false);
}

// Lets the decoder discard while the picture trails the clock. It starts above 0.5 s of lag and
// ends below 0.1 s, and the gap between the two keeps it from flickering on and off. If 0.7 s pass
// without one picture it gives up and stays off until the lag falls below 0.5 s.
void VideoStream::catchUpStep(Reader& r) {
    double c, lag;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c = audioClock_;
        lag = lag_;
    }
    const double threshold = packetOrderTimes_ ? -1.0 : c;
    if (r.catchUpActive) {
        if (lag < 0.1) {
            r.catchUpActive = false;
            setDecoderThreshold(-1.0);
        } else if (r.catchUpFrames == 0 && SecondsSince(r.catchUpStart) > 0.7) {
            r.catchUpActive = false;
            setDecoderThreshold(-1.0);
            r.catchUpGaveUp = true;
            platform::Log("obraz: dohaneni zahazovanim nevydalo za %.1f s ani jeden snimek (zdroj je o %.1f s za "
                          "hodinami a nedozene to) - VYPINA se, obraz jede dal odsud; radsi pozadu nez zamrzly",
                          0.7, lag);
        } else {
            // The limit moves along with the clock on each packet; a fixed one would soon lie in
            // the past and discard nothing.
            setDecoderThreshold(threshold);
        }
        return;
    }
    if (r.catchUpGaveUp) {
        if (lag < 0.5) r.catchUpGaveUp = false;
        return;
    }
    if (lag > 0.5 && c >= 0) {
        r.catchUpActive = true;
        r.catchUpStart = SteadyNs();
        r.catchUpFrames = 0;
        platform::Log("obraz: zaostava o %.2f s, dohani se zahazovanim nereferencnich snimku", lag);
        setDecoderThreshold(threshold);
    }
}

// Handles one packet, or the end of the film. Reading and decoding run without the lock; it is
// taken briefly for the phase, the cues and the counters.
void VideoStream::readAndDecode(Reader& r) {
    r.decoded.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setPhase("cteni paketu");
    }
    const auto t0 = SteadyNs();
    const bool ok = source_->readPacket(r.packet);
    const double readMs = MsSince(t0);
    std::vector<SubtitleCue> cues;
    const bool haveCues = source_->takeSubtitleCues(cues);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps the list bounded when nobody collects the cues: once 8192 are stored, further ones
        // are dropped.
        if (haveCues && subtitleCues_.size() < 8192)
            subtitleCues_.insert(subtitleCues_.end(), std::make_move_iterator(cues.begin()),
                                 std::make_move_iterator(cues.end()));
        ++stats_.packets;
        stats_.readMs += readMs;
        stats_.readMaxMs = std::max(stats_.readMaxMs, readMs);
    }
    if (ok) {
        const double p = source_->lastPacketTime();
        const bool key = source_->lastPacketIsKeyframe();
        if (r.expectedKeyframe >= 0) {
            // The millisecond absorbs rounding between index and packet times. A packet without a
            // time also ends the skipping, since it cannot be compared.
            if (p >= 0 && p < r.expectedKeyframe - 0.001) {
                ++r.skippedPackets;
                return;
            }
            if (r.skippedPackets > 0)
                platform::Log("obraz: po skoku se preskocilo %d paketu mezi zacatkem clusteru (%.2f s) a klicovym "
                              "snimkem %.2f s - nedaly se dekodovat, chybely jim reference%s",
                              r.skippedPackets, p, r.expectedKeyframe,
                              p > r.expectedKeyframe + 1 ? " (POZOR: rejstrik ustrelil)" : "");
            r.expectedKeyframe = -1.0;
        }
        // Not during a run-up: that sets the decoder's limit to its target, and the catch-up would
        // overwrite it with the clock.
        if (runUpTarget_ < 0) catchUpStep(r);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            setPhase("dekodovani");
        }
        bool pushed = false;
        if (packetOrderTimes_ && r.packet.size() >= 8) {
            packetTimeRing_.push_back(p);
            pushed = true;
        }
        const auto d0 = SteadyNs();
        const bool decodedOk = decoder_->decode(r.packet.data(), r.packet.size(), p, key, r.decoded);
        const double decodeMs = MsSince(d0);
        // A refused packet yields no picture, so its own time is taken back. Left in place it
        // would give the following pictures times that are too early.
        if (!decodedOk && pushed && !packetTimeRing_.empty()) packetTimeRing_.pop_back();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stats_.decodes;
            stats_.decodeMs += decodeMs;
            stats_.decodeMaxMs = std::max(stats_.decodeMaxMs, decodeMs);
        }
        if (r.catchUpActive) r.catchUpFrames += r.decoded.size();
        if (r.decoded.empty()) return;
    } else {
        // An empty prefetch store is not the end of the film; the loop simply tries again.
        if (source_->waitingForData()) return;
        // The decoder may hold pictures back for reordering. The first pass at the end brings them
        // out and queues them, and a later pass that finds nothing marks the end of the stream.
        if (!r.drained) {
            r.drained = true;
            decoder_->drain(r.decoded);
        }
        if (r.decoded.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            endOfStream_.store(true);
            pictureQueued_.notify_all();
            // A seek the reader has taken over and that found only the end (a damaged film whose times jump past
            // its last picture) will never hand out a picture: it no longer holds the end back.
            if (seekRequest_ < 0 && r.pending.empty() && frameQueue_.empty()) seekPending_ = false;
            return;
        }
    }
    // The final times must be set before queueing, because queueDecoded compares them with the
    // seek target.
    timeFrames(r, r.decoded);
    queueDecoded(r, r.decoded);
}

// Learns the real frame duration from gaps between shown times, since the declared one may be
// wrong. It takes the median of at least 8 gaps and settles once per opened film. The caller holds
// mutex_.
void VideoStream::measureFrameDuration(double x) {
    if (x < 0) return;
    const double previous = lastFramePts_;
    lastFramePts_ = x;
    if (previous < 0 || measuredFrameDuration_ > 0) return;
    const double delta = x - previous;
    // Gaps under 1/240 s, over 1 s or running backwards come from jumps or faulty times and would
    // spoil the median.
    if (delta < 1.0 / 240 || delta > 1.0) return;
    frameDeltas_.push_back(delta);
    if (frameDeltas_.size() < 8) return;
    std::vector<double> sorted = frameDeltas_;
    std::sort(sorted.begin(), sorted.end());
    const double m = sorted[sorted.size() / 2];
    double s = 0;
    // The smallest gap that has a neighbour at most 20 % larger, so that a single odd short gap is
    // not taken for the frame rate.
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
        if (sorted[i + 1] <= sorted[i] * 1.2) {
            s = sorted[i];
            break;
        }
    const double f = frameDuration_;
    double result = m;
    if (f > 0) {
        const double ratio = m / f;
        const double rr = std::round(ratio);
        // The median is a whole multiple of the declared duration. If short gaps match the
        // declared value, that one is kept; otherwise it waits for 48 gaps. Then, with 0.02 s
        // declared, a median of 0.04 s is believed, while 0.06 s keeps 0.02 s.
        if (rr >= 2 && rr <= 8 && std::fabs(ratio - rr) < 0.1) {
            if (s > 0 && std::fabs(s - f) < 0.25 * f) {
                result = f;
            } else if (frameDeltas_.size() < 48) {
                return;
            } else {
                result = rr >= 3 ? f : m;
            }
        }
    }
    measuredFrameDuration_ = result;
    if (f <= 0) {
        frameDuration_ = result;
    } else if (std::fabs(result - f) > 0.25 * result && !frameDurationLogged_) {
        frameDurationLogged_ = true;
        platform::Log(
            "video: kontejner hlasi %.1f ms na snimek, ZMERENO %.1f ms (%.2f sn./s) - bere se zmerena hodnota",
            f * 1000, result * 1000, 1 / result);
        frameDuration_ = result;
    }
}

// Gives the pictures their final times in one of three ways: packet times in order, container
// times checked and completed by counting, or the decoder's times left as they are.
void VideoStream::timeFrames(Reader&, std::vector<VideoFrame>& frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gaps are not measured during a run-up, where the decoder may be discarding pictures and the
    // gaps would come out too long.
    if (runUpTarget_ < 0 && !packetOrderTimes_)
        for (const VideoFrame& f : frames)
            measureFrameDuration(f.pts);
    if (packetOrderTimes_) {
        const double d = frameDuration_ > 0 ? frameDuration_ : 0.04;
        for (VideoFrame& f : frames) {
            if (packetTimeRing_.empty()) {
                f.pts = nextSyntheticTime_;
            } else {
                int dropped = 0;
                // If the decoder's time is more than 5 frames ahead of the oldest packet time,
                // some packets gave no picture and their times are dropped. With d = 0.04, a
                // picture at 1.30 and stored times 1.00, 1.04, 1.08, 1.12, the first three go and
                // 1.12 is used. One entry always remains.
                if (f.pts >= 0 && packetTimeRing_.size() > 1)
                    while (packetTimeRing_.size() > 1 && f.pts > packetTimeRing_.front() + 5 * d) {
                        packetTimeRing_.pop_front();
                        ++dropped;
                    }
                if (dropped > 0 && !ringDropLogged_) {
                    ringDropLogged_ = true;
                    platform::Log("obraz: dekoder vydal mene snimku, nez dostal paketu (o %d) - casy snimku dorovnany "
                                  "podle dekoderu",
                                  dropped);
                }
                // Packets come in decoding order and pictures in display order, so the oldest
                // unused time goes to the next picture: times 0, 0.04, 0.08 of packets I, P, B
                // become those of pictures I, B, P.
                f.pts = packetTimeRing_.front();
                packetTimeRing_.pop_front();
            }
            nextSyntheticTime_ = f.pts + d;
        }
        reanchorSynthetic_ = false;
        return;
    }
    if (!containerTimed_) return;
    const double d = measuredFrameDuration_ > 0 ? measuredFrameDuration_ : frameDuration_;
    if (timesMonotonic_) {
        double last = lastContainerTime_;
        bool backwards = false;
        for (const VideoFrame& f : frames) {
            if (last >= 0 && f.pts >= 0 && f.pts < last - 0.000001) backwards = true;
            if (f.pts >= 0) last = f.pts;
        }
        if (backwards) {
            // Times that run backwards are not display times. From here until the film is reopened
            // the pictures are counted on by d, without looking at their own times.
            timesMonotonic_ = false;
            timeOffset_ = 0;
        } else if (!frames.empty()) {
            lastContainerTime_ = frames.back().pts;
        }
    }
    // After a seek the counting starts from the first picture's own time where it has one, since
    // the container's landing may lie elsewhere.
    if (reanchorSynthetic_ && !frames.empty()) {
        if (frames.front().pts >= 0) nextSyntheticTime_ = frames.front().pts;
        reanchorSynthetic_ = false;
    }
    for (VideoFrame& f : frames) {
        double base = nextSyntheticTime_;
        if (timesMonotonic_) {
            if (f.pts > base + d / 2) {
                base = f.pts;
                // The first gap of more than half a frame shifts the later output by one frame,
                // provided the duration has been measured. The offset goes into the output and not
                // into nextSyntheticTime_, so it does not add up.
                if (timeOffset_ == 0 && base > 0 && measuredFrameDuration_ > 0) timeOffset_ = d;
            } else if (f.pts >= 0) {
                base = f.pts;
            }
        }
        f.pts = base + timeOffset_;
        nextSyntheticTime_ = base + d;
    }
}

// Decides for each picture whether it is dropped as run-up, shown as a stopgap or accepted as the
// target. It then fills the queue and lets completeSeek see whether the seek is done.
void VideoStream::queueDecoded(Reader& r, std::vector<VideoFrame>& frames) {
    for (VideoFrame& f : frames) {
        const double p = f.pts;
        double T = runUpTarget_;
        // With the target at 100 s and a picture at 70 s the run-up would take too long, so it is
        // cancelled and playback goes on from there. seekHold_ then keeps takeFrame from posting
        // the same seek again.
        if (T >= 0 && p >= 0 && T - p > 20) {
            platform::Log("obraz: dojezd na %.2f s je nedosazitelny - dekoder je v %.2f s, tedy o %.1f s pred cilem; "
                          "dojezd se RUSI, obraz jede dal odsud (zvuk se NEprekotvuje)",
                          T, p, T - p);
            runUpTarget_ = T = -1.0;
            setDecoderThreshold(-1.0);
            anchor_ = firstFrameAtTarget_ = runUpFrom_ = -1.0;
            r.landedFar = false;
            r.catchUpActive = false;
            std::lock_guard<std::mutex> lock(mutex_);
            seekHold_ = true;
        } else if (r.landedFar && T >= 0) {
            r.landedFar = false;
            // The stopgap picture is out, so the decoder may now discard up to the target.
            setDecoderThreshold(packetOrderTimes_ ? -1.0 : T);
            if (p < T - 0.001) {
                f.catchUp = true;
                r.pending.push_back(std::move(f));
                continue;
            }
        }
        if (T >= 0 && p >= 0) {
            if (p < T - 0.001) continue; // the run-up to the target
            double clock;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clock = audioClock_;
            }
            // The clock ran on during the run-up. Reaching 10 s with the clock at 11 s moves the
            // target to 11.25 s, and this picture is shown as a stopgap. The limit of 4 moves
            // keeps a slow decoder from chasing the clock forever.
            if (r.catchUpMoves < 4 && clock >= 0 && clock - p > 0.35) {
                ++r.catchUpMoves;
                runUpTarget_ = clock + 0.25;
                setDecoderThreshold(packetOrderTimes_ ? -1.0 : runUpTarget_);
                f.catchUp = true;
                r.pending.push_back(std::move(f));
                continue;
            }
        }
        if (T >= 0 && firstFrameAtTarget_ < 0 && p >= 0) firstFrameAtTarget_ = p;
        r.pending.push_back(std::move(f));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        moveToQueue(r);
    }
    // Called after the lock is released, because completeSeek takes the mutex itself and has to
    // see the queue just filled.
    completeSeek(r);
}

// The caller holds mutex_. Moves pictures until the queue is full and leaves the rest, in order,
// for a later pass. pendingFrames_ mirrors that rest for atEnd(), which may not touch the reader's
// own state.
void VideoStream::moveToQueue(Reader& r) {
    if (r.pending.empty()) return;
    queueCapacity_ = CapacityForPictureBytes(PictureBytes(r.pending.front()));
    size_t moved = 0;
    while (moved < r.pending.size() && frameQueue_.size() < queueCapacity_) {
        VideoFrame& f = r.pending[moved++];
        f.seekGeneration = r.generation;
        // Counted before the move, which takes the buffers away and would leave nothing to count.
        setQueuedBytes(queuedBytes_ + PictureBytes(f));
        frameQueue_.push_back(std::move(f));
    }
    r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(moved));
    pendingFrames_ = r.pending.size();
    if (moved > 0) pictureQueued_.notify_all();
}

// Ends the run-up once a picture other than a stopgap is ready, and passes on a wish to move the
// sound to the picture.
void VideoStream::completeSeek(Reader& r) {
    double resync = -1.0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        double h = -1.0;
        for (const VideoFrame& f : frameQueue_)
            if (!f.catchUp) {
                h = f.pts;
                break;
            }
        if (h < 0) h = firstFrameAtTarget_;
        if (h >= 0 && runUpTarget_ >= 0) {
            // The first picture lies more than 0.5 s past the anchor, so the sound is moved
            // forward to it instead of playing over a missing stretch.
            if (anchor_ >= 0 && h > anchor_ + 0.5) {
                platform::Log("obraz: prvni snimek po skoku je %.2f s, kotva byla %.2f s - zvuk se prekotvuje o %.2f s "
                              "dopredu",
                              h, anchor_, h - anchor_);
                resync = h;
            }
            if (runUpFrom_ >= 0 && runUpFrom_ < runUpTo_) {
                const double took = SecondsSince(runUpStart_);
                if (took > 0.15) {
                    const double speed = (runUpTo_ - runUpFrom_) / took;
                    // Averages the new speed with the old one for the estimate in seekTo: 6 s of
                    // film in 2 s is 3, and with an old value of 1.5 the result is 2.25. Very
                    // short run-ups and extreme values are left out as unreliable.
                    if (speed > 0.2 && speed < 50) runUpSpeed_ = 0.5 * speed + 0.5 * runUpSpeed_;
                }
                runUpFrom_ = -1.0;
            }
            anchor_ = firstFrameAtTarget_ = runUpTarget_ = -1.0;
            setDecoderThreshold(-1.0);
            r.catchUpActive = false;
            r.catchUpGaveUp = false;
        }
    }
    // The exchange takes takeFrame's request exactly once, and it outranks the position found
    // above. A repeat within 10 ms of the last one is ignored.
    const double requested = audioResyncRequest_.exchange(-1.0);
    if (requested >= 0) resync = requested;
    if (resync >= 0 && std::fabs(resync - lastResyncTime_) > 0.01) {
        lastResyncTime_ = resync;
        platform::Log("zvuk se ladi na obraz: hodiny na %.2f s", resync);
        source_->resyncClipAudio(resync);
    }
}

// First decides whether the clock still fits the shown picture. If not, it posts a seek and
// returns false; otherwise it throws out stale pictures and moves the newest one due into out.
// False also means that the queue is empty, nothing is due yet or no reader exists.
bool VideoStream::takeFrame(double clock, VideoFrame& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!readerThread_.joinable()) return false;
    audioClock_ = clock;
    const uint64_t now = SteadyNs();
    // A clock that moved on much further than the time since the previous call jumped: the sound was moved, which
    // is a seek however early after the opening it comes, never the sound running ahead of a slow start.
    const bool clockJumped = lastTakeTime_ != 0 && clock - lastTakeClock_ > SecondsSince(lastTakeTime_) + 0.5;
    lastTakeClock_ = clock;
    lastTakeTime_ = now;
    const double sinceSeek = seekRequestTime_ ? SecondsSince(seekRequestTime_) : 0.0;
    // The smallest lag since the seek was last reduced, or the seek posted, less than 3 s ago, so
    // the picture is still catching up and a new seek would only throw that work away.
    const bool improving = minLagTime_ != 0 && SecondsSince(minLagTime_) < 3.0;
    bool hold = false;
    // Only a requested target can hold the hand-out: without one (no seek yet) the distance to -1 means nothing, and
    // a jump back to the film's first seconds would wait up to 3 s for its seek.
    if ((seekPending_ || improving || seekHold_) && requestedTarget_ >= 0) {
        // The clock is close to the target or has run on from it in real time: with a target of
        // 100 s and 5 s since the request, a clock of 105.2 s still belongs to the same seek.
        const bool near = std::fabs(clock - requestedTarget_) <= 2.0 ||
                          (clock > requestedTarget_ && std::fabs(clock - requestedTarget_ - sinceSeek) <= 0.5);
        hold = near;
    }
    const double sinceOpen = openTime_ ? SecondsSince(openTime_) : -1.0;
    const double d = displayedPts_;
    // Pictures are handed out without a seek during a normal start in the first 8 s, when the
    // clock is within 2 s of the shown picture, when the source cannot seek, or while an earlier
    // seek is held.
    const bool handOut =
        (!clockJumped && sinceOpen >= 0 && sinceOpen < 8 && std::max(d, 0.0) <= clock && clock <= sinceOpen + 2) ||
        (d >= 0 ? std::fabs(clock - d) <= 2.0 : clock <= 2.0) || seekImpossible_ || hold;
    if (!handOut) {
        const bool startUp = hlsSession_ && d < 0;
        platform::Log("obraz: zadost o skok na %.2f s (zobrazeno bylo %.2f s, zdroj: %s)%s", clock, d,
                      SourceKind(path_), startUp ? " - pri rozjezdu, takze frontu ani kotvu nezahazuji" : "");
        seekRequest_ = clock;
        seekDuringStartUp_ = startUp;
        requestedTarget_ = clock;
        ++seekGeneration_;
        seekPending_ = true;
        seekHold_ = false;
        seekRequestTime_ = now;
        minLag_ = 1e9;
        minLagTime_ = now;
        lag_ = 0;
        ++stats_.seeks;
        if (!startUp) {
            frameQueue_.clear();
            setQueuedBytes(0);
            displayedBeforeSeek_ = d;
            // The target is taken as shown, so the next calls compare the clock with it and do not
            // post the same seek again.
            displayedPts_ = clock;
        } else {
            displayedBeforeSeek_ = d;
        }
        endOfStream_.store(false);
        // Unlocked first, so the woken reader does not run straight into a held mutex.
        lock.unlock();
        wakeReader_.notify_all();
        return false;
    }
    // Stale pictures of an earlier position.
    while (!frameQueue_.empty()) {
        const VideoFrame& f = frameQueue_.front();
        // A picture from before the seek is still welcome if it lies within 5 s of the requested
        // target; it bridges the time until new ones arrive.
        if (f.seekGeneration == seekGeneration_ || (requestedTarget_ >= 0 && std::fabs(f.pts - requestedTarget_) <= 5))
            break;
        RecycleFrameBuffers(frameQueue_.front());
        frameQueue_.pop_front();
        ++stats_.dropped;
    }
    recountBytes();
    if (frameQueue_.empty()) {
        ++stats_.hungry;
        return false;
    }
    const double fd = frameDuration_ > 0 ? frameDuration_ : 0.04;
    long index = -1;
    const VideoFrame& front = frameQueue_.front();
    // The first picture of a new seek goes out at once whatever its time, so the viewer sees the
    // jump. At the very start a picture up to 1 s ahead of the clock is accepted too.
    if (seekPending_ && front.seekGeneration == seekGeneration_) {
        index = 0;
    } else if (d < 0 && !seekPending_ && front.pts > clock && front.pts <= clock + 1) {
        index = 0;
    } else {
        // Finds the last picture due within half a frame. With fd = 0.04, a clock of 1.00 and
        // pictures at 0.96, 1.00 and 1.04, the limit is 1.02: the second is shown and the first
        // counts as dropped.
        for (size_t i = 0; i < frameQueue_.size(); ++i) {
            if (frameQueue_[i].pts <= clock + fd / 2)
                index = static_cast<long>(i);
            else
                break;
        }
    }
    if (index < 0) return false;
    // Moved, not copied: the picture leaves the queue right below.
    out = std::move(frameQueue_[static_cast<size_t>(index)]);
    out.displayAspectX = displayAspectX_;
    out.displayAspectY = displayAspectY_;
    stats_.dropped += static_cast<uint64_t>(index);
    ++stats_.shown;
    if (clock - out.pts > 2 * fd) ++stats_.late;
    // Only the skipped pictures give their buffers back; those of the shown one now belong to the
    // caller.
    for (long i = 0; i < index; ++i)
        RecycleFrameBuffers(frameQueue_[static_cast<size_t>(i)]);
    frameQueue_.erase(frameQueue_.begin(), frameQueue_.begin() + index + 1);
    recountBytes();
    displayedPts_ = out.pts;
    const double lag = clock - out.pts;
    // The lag has to shrink by more than 50 ms to count as progress, so jitter does not prolong
    // the hold.
    if (lag < minLag_ - 0.05) {
        minLag_ = lag;
        minLagTime_ = now;
    }
    lag_ = lag;
    // Stopgap pictures and those of an older seek do not complete it. If the picture is more than
    // 0.3 s ahead of the clock, the sound is asked to move to it; the reader picks that up in
    // completeSeek.
    if (seekPending_ && out.seekGeneration == seekGeneration_ && !out.catchUp) {
        platform::Log("video: dojezd po seeku %.0f ms (snimek %.2f s, cil %.2f s), obraz pozadu o %.2f s - dohani se "
                      "(zdroj: %s)",
                      sinceSeek * 1000, out.pts, clock, std::max(clock - out.pts, 0.0), SourceKind(path_));
        if (out.pts > clock + 0.3) {
            audioResyncRequest_.store(out.pts);
            if (audioFollows_) audioFollowTime.store(out.pts);
        }
        minLag_ = 1e9;
        minLagTime_ = now;
        seekPending_ = false;
    }
    const bool analyse = !letterbox_.haveStable();
    lock.unlock();
    wakeReader_.notify_all();
    // Runs after unlocking, since out already belongs to the caller and the analysis need not hold
    // up the reader. It stops once a stable result exists.
    if (analyse) letterbox_.analyseFrame(out);
    return true;
}

void VideoStream::logStats() {
    Stats s;
    size_t queued;
    PrefetchPacketSource* prefetch;
    double fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = stats_;
        queued = frameQueue_.size();
        prefetch = prefetch_;
        fd = frameDuration_;
    }
    PrefetchStats p;
    bool present = false;
    if (prefetch) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Asked again under the lock, because close() may have cleared it since the copy was
        // taken. The copy is never dereferenced.
        if (prefetch_) {
            p = prefetch_->statistics();
            present = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Starts the counters anew, so each log line covers just the time since the previous call.
        stats_ = Stats{};
    }
    if (s.shown == 0 && s.packets == 0) return;
    platform::Log("video: %llu snimku, skoku %llu, hlad %llu, pozde %llu, zahozeno %llu, fronta %d | cteni %llu paketu "
                  "prum %.1f ms max %.0f ms | dekod prum %.1f ms max %.0f ms | zasoba %s prazdna %llux, cekani max "
                  "%.0f ms, nejvic %zu kB",
                  static_cast<unsigned long long>(s.shown), static_cast<unsigned long long>(s.seeks),
                  static_cast<unsigned long long>(s.hungry), static_cast<unsigned long long>(s.late),
                  static_cast<unsigned long long>(s.dropped), static_cast<int>(queued),
                  static_cast<unsigned long long>(s.packets), s.packets ? s.readMs / s.packets : 0.0, s.readMaxMs,
                  s.decodes ? s.decodeMs / s.decodes : 0.0, s.decodeMaxMs, present ? "ANO" : "NE",
                  static_cast<unsigned long long>(p.emptyWaits), p.longestWaitMs,
                  static_cast<size_t>(p.peakQueuedBytes / 1024));
    if (p.seeksKeptQueue != 0)
        platform::Log("video: marny skok zasobu NEZAHODIL %llux, usetreno %llu kB",
                      static_cast<unsigned long long>(p.seeksKeptQueue),
                      static_cast<unsigned long long>(p.bytesKeptBySeeks / 1024));
    if (s.decodes > 0 && fd > 0) {
        const double average = s.decodeMs / s.decodes, budget = fd * 1000;
        // Compares the average decode time with the time one picture is shown: at 0.04 s per frame
        // the budget is 40 ms and the warning comes above 36 ms.
        if (average > 0.9 * budget)
            platform::Log(
                "video: POZOR, dekoder stiha jen %.1f ms/snimek pri rozpoctu %.1f ms (%.0f %% rezervy) - obraz "
                "pojede za zvukem; pomuze hardwarove dekodovani nebo prevod barev na karte",
                average, budget, (1 - average / budget) * 100);
    }
}

} // namespace video
