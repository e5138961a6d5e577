#pragma once

#include "audio/core/data_source.h"
#include "net/async_http.h"
#include "net/radio/icy_metadata.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {
class AacStreamDecoder;
class MpegStreamDecoder;
class VorbisStreamDecoder;
namespace core {
struct Decoder;
}
} // namespace audio

// One internet-radio station played as an endless data source. A network thread keeps one HTTP connection open
// (ICY metadata requested), refuses answers that are not 2xx, strips the ICY metadata and publishes the stream
// titles, feeds the compressed bytes into a byte window (at most 2 MiB unread, 256 KiB kept behind the reader for
// decoder seeks) and reconnects after a dropout with growing pauses (1, 2, 4, 8, then 15 s), for as long as the stream
// is not stopped. A decoder thread turns the window into float PCM in a four-second ring: AAC (ADTS, by content type
// or by its frames), Ogg Vorbis (titles from its comments), MP3 frame by frame (also when the content type says
// nothing), or FLAC and WAV through the sound library's decoder.
//
// Threads: open and close on one owner thread (the engine's opener), never at once; dataSource's reads on the audio
// thread, which never waits (a lock-free ring; missing samples are silence, the end comes only after a stop);
// requestStop, currentTitle, lastError and the atomics from any thread. Held through a shared pointer; the last
// reference should be dropped off the UI thread, because the destructor joins both threads.
// Failures: open returns false (the reason in lastError, Czech); during playback nothing fails.
class RadioStream {
public:
    RadioStream();
    ~RadioStream();
    RadioStream(const RadioStream&) = delete;
    RadioStream& operator=(const RadioStream&) = delete;

    // Connects (up to 12 s), chooses the decoder (reads bounded by 6 s) and pre-fills up to 250 ms (at most 1 s).
    // An answer that is not 2xx after redirects fails at once.
    bool open(const std::string& url);
    // Stops and joins both threads and frees the decoding side; repeatable.
    void close();
    // The data source to play (32-bit float, the stream's channels and rate), null unless open succeeded.
    audio::core::DataSource* dataSource();
    // Any thread, joins nothing: ends waits and the open request at once.
    void requestStop();

    // True once the stream stopped for good (a stop request, or the first connection failed).
    bool stopped() const { return stop_.load(); }
    std::string currentTitle() const;
    std::string lastError() const;
    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // Takes only the decoded frames that are there (no silence padding), for tools that write the stream out.
    uint64_t readAvailable(float* out, uint64_t frames);
    // Compressed bytes received since opening (tests and diagnostics).
    uint64_t bytesReceived() const;

    std::atomic<int32_t> connectionState{0}; // 0 connecting, 1 connected, 2 the first attempt failed
    std::atomic<bool> reconnecting{false};
    std::atomic<int32_t> reconnectAttempt{0};

    // Data-source entries and the decoders' byte access (internal, public for the callbacks).
    audio::core::Result readPcm(float* out, uint64_t frames, uint64_t* framesRead);
    uint64_t readBytes(void* destination, uint64_t count);
    audio::core::Result seekBytes(int64_t offset, int origin);
    uint64_t readPosition() const;
    uint64_t framesOut() const { return framesOut_.load(std::memory_order_relaxed); }

    struct Source {
        audio::core::DataSource base; // must stay first
        RadioStream* owner = nullptr;
    };

private:
    void networkLoop(std::string url);
    bool connect(const std::string& url, bool firstAttempt);
    void failConnect(bool firstAttempt, const std::string& reason);
    void setTitle(const std::string& title);
    void appendAudio(const std::vector<uint8_t>& audio);
    bool looksLikeAdts();
    bool startsWithOgg();
    bool sleepUnlessStopped(int milliseconds);
    bool waitForConnection(int seconds);
    void decoderLoop();
    uint64_t readSource(float* out, uint64_t frames, bool& failed);
    bool chooseDecoder();

    // Byte window.
    mutable std::mutex byteMutex_;
    std::condition_variable dataCond_;
    std::condition_variable spaceCond_;
    std::vector<uint8_t> bytes_;
    uint64_t windowStart_ = 0;
    uint64_t readPos_ = 0;
    uint64_t writePos_ = 0;
    bool timedReads_ = false;
    std::chrono::steady_clock::time_point readDeadline_{};

    // Threads and states.
    std::thread networkThread_;
    std::thread decoderThread_;
    std::atomic<bool> stop_{false};
    std::mutex stateMutex_;
    std::condition_variable stateCond_;
    net::ActiveRequestSlot active_;
    mutable std::mutex errorMutex_;
    std::string lastError_;

    // Decoding.
    // From the content type; every connection writes them, the opener reads them while choosing the decoder.
    std::atomic<int32_t> format_{0}; // 0 unknown, 1 WAV, 2 FLAC, 3 MP3, 4 Vorbis
    std::atomic<bool> isAac_{false};
    std::unique_ptr<audio::core::Decoder> decoder_;
    std::unique_ptr<audio::AacStreamDecoder> aacDecoder_;
    std::unique_ptr<audio::VorbisStreamDecoder> vorbisDecoder_;
    std::unique_ptr<audio::MpegStreamDecoder> mpegDecoder_;
    Source source_;
    bool dataSourceReady_ = false;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;

    // PCM ring: one writer (decoder thread), one reader (audio thread); counters in samples, never wrapped.
    std::vector<float> pcmRing_;
    std::atomic<uint64_t> pcmWritten_{0};
    std::atomic<uint64_t> pcmRead_{0};
    std::atomic<uint64_t> framesOut_{0};

    // ICY state of the current connection (network thread only).
    net::IcyMetadataSplitter icy_;

    mutable std::mutex titleMutex_;
    std::string title_;
};

// Pause before reconnect attempt n (1-based): 1000 ms doubling per attempt, at most 15000 ms.
int RadioReconnectDelayMs(int attempt);
