#pragma once

#include "video/letterbox.h"
#include "video/picture/video_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The video engine of one video window. It opens a film on a reader thread of its own, reads the video track's
// packets through the container's source wrapped in a prefetching source, decodes them ahead into a bounded queue,
// and hands the window the picture that belongs to the position of the film's sound (the audio clock is the master:
// the picture follows the sound; after a seek the sound may be moved to where the picture could land).
//
// How a window uses it (window thread only, unless an operation says "any"):
//   open(path, audioTrackId) once per film;
//   every drawn frame: isOpening / openStatus / codecName / waitingForData for status texts, setWindowInputs,
//   takeFrame(clock of the sound, frame), then audioFollowTime.exchange(-1): a value >= 0 asks the window to move
//   the sound there (the picture landed later than the sound could follow);
//   keyframeBefore to snap a seek target; requestSubtitleTrack / subtitleTrackActive / takeSubtitleCues for a
//   subtitle track inside the container; logStats now and then; close when the film changes.
// The destructor closes. An engine whose reader thread or source could not be stopped is abandoned
// (isAbandoned): it refuses new opens, and its owner must drop it without destroying it.
//
// Frames handed out are RGBA or NV12 in system memory (see VideoFrame); times are seconds on the film's time line.
// Failures are reported through openStatus and the log; nothing throws.
namespace video {

class PrefetchPacketSource;

class VideoStream {
public:
    VideoStream();
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Closes the previous film and starts the reader thread; false when abandoned or the path is empty.
    bool open(const std::string& path, int audioTrackId);
    // Stops the reader thread (within 2 s, else the engine is abandoned) and releases the film.
    void close();

    bool isOpening() const;               // any thread
    VideoOpenStatus openStatus() const;   // any thread
    std::string codecName() const;        // the codec named in a failure text; any thread
    std::string codecDisplayName() const; // display name of the open codec; empty when none; any thread
    std::string decoderServedBy() const;  // VideoDecoder::servedBy of the open decoder; empty when none; any thread
    bool waitingForData() const;          // a live stream waits for the server; any thread
    bool isAbandoned() const { return abandoned_.load(); }
    // The path of the film opened last; empty after close. Window thread.
    const std::string& path() const { return path_; }
    // The reader thread runs (a film is open). Window thread.
    bool readerRunning() const { return readerThread_.joinable(); }

    // The inputs the window writes before each takeFrame: the film plays as an HLS session whose seeks reopen it,
    // and the next seek target was already placed on a keyframe.
    void setWindowInputs(bool hlsSession, bool seekSnapped);

    // The picture for the audio clock (seconds on the film's time line); true when out holds one. A clock far from
    // the shown pictures posts a seek and answers false until the first picture at the new place is queued.
    bool takeFrame(double audioClock, VideoFrame& out);
    // Writes the statistics line (pictures, seeks, hunger, read and decode times) and starts counting anew.
    void logStats();

    // Read and reset to -1 by the window each frame: >= 0 asks it to move the sound to this time.
    std::atomic<double> audioFollowTime{-1.0};

    double keyframeBefore(double t) const; // -1 when none; any thread
    double keyframeAfter(double t) const;  // -1 when none; any thread

    bool requestSubtitleTrack(int track); // -1 stops; returns whether a track is active now
    bool subtitleTrackActive() const;
    bool takeSubtitleCues(std::vector<SubtitleCue>& out);

    std::vector<AudioTrack> audioTracks() const;
    int width() const;
    int height() const;
    double duration() const;
    double frameDuration() const;
    double audioStartOffset() const;

    LetterboxBars letterboxBars() const { return letterbox_.stableBars(); }
    bool hasLetterbox() const { return letterbox_.haveStable(); }
    bool analyseLumaPlane(const uint8_t* luma, uint32_t stride, uint32_t width, uint32_t height) {
        return letterbox_.analyseLumaPlane(luma, stride, width, height);
    }

    // The film has ended: the source is exhausted, the decoder drained and every picture handed out. Any thread.
    bool atEnd() const;

    // Pictures and system-memory bytes held by the frame queue now, and its capacity. Any thread.
    size_t queuedFrames() const;
    uint64_t queuedBytes() const;
    size_t queueCapacity() const;
    // Blocks until a picture is queued or the source and decoder are exhausted, at most `seconds`; whether one of them
    // holds. For a caller that walks a film as fast as it decodes (film_walker.h), so that it sleeps while the
    // picture is decoded instead of polling; a window never waits. Any thread but the reader's.
    bool waitForPicture(double seconds) const;

    // The "zdroj" of the log lines: local file, network HTTP, or an HLS transcode.
    static const char* SourceKind(const std::string& path);
    // Capacity of the frame queue for pictures of this many system-memory bytes (0: on the graphics card).
    static size_t CapacityForPictureBytes(uint64_t bytes);

private:
    struct Reader; // the reader thread's own state

    void readerLoop();
    bool openOnWorker();
    void applyRequests();
    void seekTo(Reader& r, double target);
    void readAndDecode(Reader& r);
    void catchUpStep(Reader& r);
    void timeFrames(Reader& r, std::vector<VideoFrame>& frames);
    void measureFrameDuration(double x);
    void queueDecoded(Reader& r, std::vector<VideoFrame>& frames);
    void moveToQueue(Reader& r); // under the mutex
    void completeSeek(Reader& r);
    void recountBytes();                 // under the mutex
    void setQueuedBytes(uint64_t bytes); // under the mutex; keeps the process's "obraz" memory counter
    void setPhase(const char* phase);    // under the mutex
    void resetReaderState();             // under the mutex
    void setDecoderThreshold(double t);

    // Thread and synchronisation.
    std::thread readerThread_;
    mutable std::mutex mutex_;
    std::condition_variable wakeReader_;
    mutable std::condition_variable pictureQueued_; // a picture queued, the end reached or the reader stopping
    std::atomic<bool> abandoned_{false};
    const char* phase_ = "mimo smycku";
    uint64_t phaseSince_ = 0;

    // Film and decoder.
    std::string path_;
    int audioTrackId_ = -1;
    double audioStartOffset_ = 0.0;
    int width_ = 0, height_ = 0;
    int displayAspectX_ = 0, displayAspectY_ = 0;
    LetterboxDetector letterbox_;
    double frameDuration_ = 0.0;
    std::vector<double> frameDeltas_;
    double lastFramePts_ = -1.0;
    double measuredFrameDuration_ = 0.0;
    bool frameDurationLogged_ = false;
    double duration_ = 0.0;
    std::vector<double> keyframeIndex_;
    std::string codecDisplayName_;
    std::string decoderServedBy_;
    VideoOpenStatus openStatus_ = VideoOpenStatus::NoTrack;
    std::string statusDetail_;
    bool opening_ = false;
    std::unique_ptr<VideoPacketSource> source_;
    PrefetchPacketSource* prefetch_ = nullptr;
    std::unique_ptr<VideoDecoder> decoder_;
    std::vector<AudioTrack> audioTracks_;
    std::vector<SubtitleCue> subtitleCues_;
    int subtitleRequest_ = -2;
    bool subtitleTrackActive_ = false;

    // Reader, seeking and timing.
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> endOfStream_{false};
    double seekRequest_ = -1.0;
    bool seekDuringStartUp_ = false;
    bool seekSnapped_ = false;
    bool hlsSession_ = false;
    int32_t seekGeneration_ = 0;
    double displayedPts_ = -1.0;
    double displayedBeforeSeek_ = -1.0;
    bool seekPending_ = false, seekImpossible_ = false, seekHold_ = false;
    double anchor_ = -1.0;
    double firstFrameAtTarget_ = -1.0;
    double runUpTarget_ = -1.0;
    bool audioFollows_ = true;
    std::atomic<double> audioResyncRequest_{-1.0};
    double lastResyncTime_ = -1.0;
    double runUpSpeed_ = 1.5;
    double runUpFrom_ = -1.0, runUpTo_ = -1.0;
    uint64_t runUpStart_ = 0;
    double audioClock_ = -1.0;
    double lastTakeClock_ = -1.0; // the clock of the previous takeFrame...
    uint64_t lastTakeTime_ = 0;   // ...and when it came
    double lag_ = 0.0;
    bool containerTimed_ = false;
    bool packetOrderTimes_ = false;
    double nextSyntheticTime_ = 0.0;
    double timeOffset_ = 0.0;
    bool timesMonotonic_ = true;
    double lastContainerTime_ = -1.0;
    bool reanchorSynthetic_ = false;
    std::deque<double> packetTimeRing_;
    bool ringDropLogged_ = false;

    // Frame queue and hand-out.
    std::deque<VideoFrame> frameQueue_;
    size_t pendingFrames_ = 0; // decoded pictures the reader holds back for lack of room
    size_t queueCapacity_ = 6;
    uint64_t queuedBytes_ = 0;
    double requestedTarget_ = -1.0;
    uint64_t seekRequestTime_ = 0;
    uint64_t openTime_ = 0;
    double minLag_ = 1e9;
    uint64_t minLagTime_ = 0;

    struct Stats {
        uint64_t shown = 0, seeks = 0, hungry = 0, late = 0, dropped = 0;
        uint64_t packets = 0, decodes = 0;
        double readMs = 0, readMaxMs = 0, decodeMs = 0, decodeMaxMs = 0;
    } stats_;
};

} // namespace video
