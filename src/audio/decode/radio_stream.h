#pragma once

#include "audio/core/data_source.h"
#include "net/radio/radio_connection.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

// One internet-radio station played as an endless data source. A net::RadioConnection's network thread receives the
// station (ICY titles, a byte window of the compressed bytes, reconnects after dropouts, for as long as the stream is
// not stopped). A decoder thread turns the window into float PCM in a four-second ring: AAC (ADTS, by content type
// or by its frames), Ogg Vorbis, MP3 frame by frame (also when the content type says nothing), or FLAC and WAV
// through the sound library's decoder. A station none of these takes (Ogg Opus, Ogg FLAC, ...) does not open: its
// opener may hand the address itself to the external FFmpeg.
//
// Threads: open and close on one owner thread (the engine's opener), never at once; dataSource's reads on the audio
// thread, which never waits (a lock-free ring; missing samples are silence, the end comes only after a stop);
// requestStop, currentTitle, lastError and the atomics from any thread. Held through a shared pointer; the last
// reference should be dropped off the UI thread, because the destructor joins both threads (network and decoder).
// Failures: open returns false (the reason in lastError, Czech); during playback nothing fails.
class RadioStream {
    // First, so that the public state below can refer into it.
    net::RadioConnection connection_;

public:
    RadioStream();
    ~RadioStream();
    RadioStream(const RadioStream&) = delete;
    RadioStream& operator=(const RadioStream&) = delete;

    // Connects (up to 12 s), chooses the decoder (reads bounded by 6 s) and pre-fills up to 250 ms (at most 1 s).
    // Any answer counts as connected; an error page fails as bytes no decoder takes.
    bool open(const std::string& url);
    // Stops and joins both threads and frees the decoding side; repeatable.
    void close();
    // The data source to play (32-bit float, the stream's channels and rate), null unless open succeeded.
    audio::core::DataSource* dataSource();
    // Any thread, joins nothing: ends waits and the open request at once.
    void requestStop();

    // True once the stream stopped for good (a stop request, or the first connection failed).
    bool stopped() const { return connection_.stopped(); }
    std::string currentTitle() const { return connection_.currentTitle(); }
    std::string lastError() const { return connection_.lastError(); }
    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // Takes only the decoded frames that are there (no silence padding), for tools that write the stream out.
    uint64_t readAvailable(float* out, uint64_t frames);
    // Compressed bytes received since opening (tests and diagnostics).
    uint64_t bytesReceived() const { return connection_.bytesReceived(); }

    // The connection's state.
    std::atomic<int32_t>& connectionState = connection_.connectionState; // 0 connecting, 1 connected, 2 first failed
    std::atomic<bool>& reconnecting = connection_.reconnecting;
    std::atomic<int32_t>& reconnectAttempt = connection_.reconnectAttempt;

    // Data-source entries (internal, public for the callbacks).
    audio::core::Result readPcm(float* out, uint64_t frames, uint64_t* framesRead);
    uint64_t framesOut() const { return framesOut_.load(std::memory_order_relaxed); }

    struct Source {
        audio::core::DataSource base; // must stay first
        RadioStream* owner = nullptr;
    };

private:
    void decoderLoop();
    uint64_t readSource(float* out, uint64_t frames, bool& failed);
    bool chooseDecoder();

    std::thread decoderThread_;

    // Decoding.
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
};
