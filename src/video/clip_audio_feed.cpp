/*
 * Packets enter through push and wait in packets_ until pump decodes them one at a time into pcm_
 * and hands the samples to the clip. service and wantsData first flush the clip's pending frames
 * and then pump, so decoding goes no faster than the clip takes it. Seeks drop the queue and reset
 * the decoder. Every change of the queue is followed by tally, which keeps the memory count in
 * step.
 */
#include "video/clip_audio_feed.h"

#include "audio/engine/clip_audio.h"
#include "media/containers/matroska_reader.h"
#include "platform/log.h"
#include "platform/process_monitor.h"

namespace video {

ClipAudioFeed::ClipAudioFeed() = default;

ClipAudioFeed::~ClipAudioFeed() {
    detach();
}

bool ClipAudioFeed::attach(audio::ClipAudio* clip, const std::string& codecId, int channels, int sampleRate,
                           const std::vector<uint8_t>& codecPrivate, int bitsPerSample) {
    detach();
    if (!clip) return true;
    auto decoder = std::make_unique<audio::MatroskaReader>();
    // Built aside and stored only once it accepts the codec, so a refusal leaves the feed
    // detached.
    if (!decoder->openFeed(codecId, channels, sampleRate, codecPrivate, bitsPerSample)) return false;
    decoder_ = std::move(decoder);
    clip_ = clip;
    return true;
}

void ClipAudioFeed::tally() {
    const auto held = static_cast<int64_t>(queuedBytes_);
    // Reports only the difference: with 1000 bytes tallied and 600 held, it adds -400.
    if (held != tallied_) platform::AddMemoryUsage(platform::MemoryCounter::ClipAudio, held - tallied_);
    tallied_ = held;
}

void ClipAudioFeed::dropQueue() {
    packets_.clear();
    queuedBytes_ = 0;
}

void ClipAudioFeed::detach() {
    clip_ = nullptr;
    decoder_.reset();
    dropQueue();
    pcm_ = {};
    failedInRow_ = 0;
    tally();
}

bool ClipAudioFeed::needsMore() const {
    return isAttached() && queuedBytes_ < kQueueLimitBytes;
}

void ClipAudioFeed::push(std::vector<uint8_t> packet) {
    if (!isAttached() || packet.empty()) return;
    queuedBytes_ += packet.size();
    packets_.push_back(std::move(packet));
    tally();
}

void ClipAudioFeed::pump() {
    if (!isAttached()) return;
    while (!packets_.empty() && !clip_->hasPendingFrames()) {
        std::vector<uint8_t>& packet = packets_.front();
        pcm_.clear();
        if (decoder_->decodeFedPacket(packet.data(), packet.size(), pcm_) && !pcm_.empty()) {
            const uint32_t channels = decoder_->audio.channels ? decoder_->audio.channels : 2;
            const double rate = decoder_->audio.sampleRate ? decoder_->audio.sampleRate : 48000.0;
            // The clip counts frames, not samples: 2048 floats in 2 channels are 1024 frames.
            clip_->push(pcm_.data(), pcm_.size() / channels, channels, rate);
            failedInRow_ = 0;
        } else {
            ++failedInRow_;
        }
        // packet refers to the queue's front, so its size has to be read before pop_front destroys
        // it.
        queuedBytes_ -= std::min<uint64_t>(queuedBytes_, packet.size());
        packets_.pop_front();
    }
    tally();
}

void ClipAudioFeed::service() {
    if (!isAttached()) return;
    clip_->flushPending();
    pump();
    if (failedInRow_ >= kGiveUpPackets) {
        platform::Log("clip audio: z %u paketu se nepodarilo dekodovat nic - zvuk klipu vypinam, obraz pobezi dal",
                      failedInRow_);
        // The clip has to be told before detach, which clears clip_.
        clip_->setEndOfData(true);
        detach();
    }
}

bool ClipAudioFeed::wantsData() {
    if (!clip_) return false;
    clip_->flushPending();
    pump();
    return clip_->bufferedFrames() < clip_->capacityFrames() / 2;
}

void ClipAudioFeed::reposition(double t) {
    dropQueue();
    if (decoder_) decoder_->resetFeed();
    if (clip_) clip_->reset(t);
    tally();
}

void ClipAudioFeed::resetForSeek(double target, double landed) {
    dropQueue();
    if (decoder_) decoder_->resetFeed();
    if (clip_) clip_->resetForSeek(target, landed);
    tally();
}

void ClipAudioFeed::alignToPicture(double t) {
    if (clip_) clip_->alignToPicture(t);
}

void ClipAudioFeed::setEnded(bool ended) {
    if (clip_) clip_->setEndOfData(ended);
}

} // namespace video
