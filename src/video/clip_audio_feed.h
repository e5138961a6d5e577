#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace audio {
class ClipAudio;
struct MatroskaReader;
} // namespace audio

namespace video {

// Feeds one audio track of a film into a clip audio: the compressed packets a
// video source collects while reading the picture are queued, decoded by a
// Matroska reader in feed mode and pushed as PCM; seeks reposition the clip.
// A track that decodes to nothing for 200 packets in a row is given up and the clip marked ended, while the picture plays on.
// The compressed packets queued for decoding are counted in the process's
// "zvuk klipu" memory tally, and taken off again as they are decoded, dropped
// or the feed detaches.
// Used by the thread that calls its source; the clip audio is not owned.
class ClipAudioFeed {
public:
    ClipAudioFeed();
    ~ClipAudioFeed();
    ClipAudioFeed(const ClipAudioFeed&) = delete;
    ClipAudioFeed& operator=(const ClipAudioFeed&) = delete;

    // Detaches first; a null clip gives true. False when the codec cannot be fed.
    bool attach(audio::ClipAudio* clip, const std::string& codecId, int channels, int sampleRate,
                const std::vector<uint8_t>& codecPrivate, int bitsPerSample);
    void detach();
    bool isAttached() const { return clip_ != nullptr && decoder_ != nullptr; }
    // Attached and fewer than 4 MiB of packets waiting.
    bool needsMore() const;
    void push(std::vector<uint8_t> packet);
    void pump();
    void service();
    // The clip holds less than half of its ring.
    bool wantsData();
    void reposition(double t);
    void resetForSeek(double target, double landed);
    void alignToPicture(double t);
    void setEnded(bool ended);

    static constexpr uint64_t kQueueLimitBytes = 0x400000;
    static constexpr uint32_t kGiveUpPackets = 200;

private:
    void dropQueue();
    // Brings the memory tally to the bytes queued now.
    void tally();

    audio::ClipAudio* clip_ = nullptr;
    std::unique_ptr<audio::MatroskaReader> decoder_;
    std::deque<std::vector<uint8_t>> packets_;
    uint64_t queuedBytes_ = 0;
    std::vector<float> pcm_;
    uint32_t failedInRow_ = 0;
    uint64_t ringCapacity_ = 0;
    int64_t tallied_ = 0; // bytes this feed has added to the memory tally
};

} // namespace video
