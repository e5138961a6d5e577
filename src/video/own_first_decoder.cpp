/*
 * Feeds packets to one decoder and copies those it accepts, until it fails on one and refuses the
 * stream. The same decode call then builds the second decoder, replays the copies into it and
 * passes on the refused packet. After that the first decoder is freed and the second takes the
 * packets alone.
 */
#include "video/own_first_decoder.h"

#include "platform/log.h"

#include <algorithm>

namespace video {

OwnFirstDecoder::OwnFirstDecoder(std::unique_ptr<VideoDecoder> own, FallbackFactory fallback, size_t replayLimitBytes)
    : own_(std::move(own)), makeFallback_(std::move(fallback)), replayLimit_(replayLimitBytes) {}

bool OwnFirstDecoder::switchOver(double pts) {
    // Set before the factory runs, so the switch is tried only once: if no decoder comes back,
    // later packets fail in decode, while own_ stays and still answers for the size.
    switched_ = true;
    fallback_ = makeFallback_ ? makeFallback_() : nullptr;
    if (!fallback_) return false;
    // The pictures before the refused one were shown already: they are decoded again for their references and
    // dropped, also when a decoder with threads hands them out later (their times lie before the refused one's).
    fallback_->setDiscardBefore(std::max(discardBefore_, pts));
    if (replayComplete_) {
        std::vector<VideoFrame> dropped;
        for (size_t i = 0; i < keptCount_; ++i) {
            const Kept& k = sinceKey_[i];
            fallback_->decode(k.bytes.data(), k.bytes.size(), k.pts, k.keyframe, dropped);
            dropped.clear();
        }
    }
    sinceKey_.clear();
    keptCount_ = 0;
    sinceKey_.shrink_to_fit();
    own_.reset();
    return true;
}

bool OwnFirstDecoder::decode(const uint8_t* data, size_t size, double pts, bool keyframe,
                             std::vector<VideoFrame>& out) {
    if (!switched_) {
        const bool ok = own_->decode(data, size, pts, keyframe, out);
        if (ok || !own_->refusesStream()) {
            if (ok && data && size > 0) {
                if (keyframe) {
                    // The storage kept for reuse stays within twice the replay limit.
                    size_t storage = 0;
                    for (const Kept& k : sinceKey_)
                        storage += k.bytes.capacity();
                    // With the default limit of 64 MiB, entries holding more than 128 MiB are
                    // freed at a key frame; otherwise their storage is reused.
                    if (storage > 2 * replayLimit_) sinceKey_.clear();
                    keptCount_ = 0;
                    keptBytes_ = 0;
                    replayComplete_ = true;
                }
                if (replayComplete_ && keptBytes_ + size <= replayLimit_) {
                    if (keptCount_ == sinceKey_.size()) sinceKey_.emplace_back();
                    Kept& k = sinceKey_[keptCount_++];
                    k.bytes.assign(data, data + size);
                    k.pts = pts;
                    k.keyframe = keyframe;
                    keptBytes_ += size;
                } else {
                    // A packet past the limit would leave a gap in the replay, so the copies are
                    // dropped and nothing more is kept until a key frame.
                    replayComplete_ = false;
                    sinceKey_.clear();
                    keptCount_ = 0;
                    keptBytes_ = 0;
                }
            }
            return ok;
        }
        platform::Log("obraz: vlastni dekoder tento proud neumi, dekoduje libavcodec (cas %.2f s)", pts);
        if (!switchOver(pts)) return false;
    }
    return fallback_ ? fallback_->decode(data, size, pts, keyframe, out) : false;
}

void OwnFirstDecoder::flush() {
    // Packets from before a flush must not be replayed ahead of those after it; keeping starts
    // again at the next key frame.
    sinceKey_.clear();
    keptCount_ = 0;
    keptBytes_ = 0;
    replayComplete_ = false;
    if (own_) own_->flush();
    if (fallback_) fallback_->flush();
}

void OwnFirstDecoder::drain(std::vector<VideoFrame>& out) {
    if (own_) own_->drain(out);
    if (fallback_) fallback_->drain(out);
}

void OwnFirstDecoder::setDiscardBefore(double t) {
    // Stored for a decoder made later: switchOver takes the later of this and the refused packet's
    // time, so 12.0 here and a refusal at 10.0 give 12.0.
    discardBefore_ = t;
    if (own_) own_->setDiscardBefore(t);
    if (fallback_) fallback_->setDiscardBefore(t);
}

int OwnFirstDecoder::width() const {
    return own_ ? own_->width() : (fallback_ ? fallback_->width() : 0);
}

int OwnFirstDecoder::height() const {
    return own_ ? own_->height() : (fallback_ ? fallback_->height() : 0);
}

} // namespace video
