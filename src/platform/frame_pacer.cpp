#include "platform/frame_pacer.h"

#include <SDL.h>

namespace platform {

namespace {
constexpr int kQuickFramesForNoSync = 30;
} // namespace

void FramePacer::setRate(int hz) {
    int wanted = hz > 0 ? hz : 60;
    if (wanted == rateHz_) return;
    rateHz_ = wanted;
    nextMicros_ = 0;
}

int64_t FramePacer::delayAfterPresent(int64_t nowMicros) {
    const int64_t period = 1000000 / rateHz_;
    if (nextMicros_ == 0 || nowMicros - nextMicros_ > period) {
        nextMicros_ = nowMicros + period;
        return 0;
    }
    int64_t delay = nextMicros_ - nowMicros;
    nextMicros_ += period;
    return delay > 0 ? delay : 0;
}

void FramePacer::noteFrameInterval(int64_t micros) {
    if (!presentWaits_) return;
    const int64_t period = 1000000 / rateHz_;
    if (micros >= period * 3 / 4) {
        quickFrames_ = 0;
        return;
    }
    if (++quickFrames_ >= kQuickFramesForNoSync) presentWaits_ = false;
}

void FramePacer::reset() {
    nextMicros_ = 0;
    quickFrames_ = 0;
    presentWaits_ = true;
}

int IdleWaitMs(int64_t nowMicros, int64_t lastEventMicros, Activity activity, int msIntoSecond,
               int64_t lastWakeMicros) {
    constexpr int64_t kActiveAfterInputMicros = 1000000;
    if (activity == Activity::Pictures || nowMicros - lastEventMicros < kActiveAfterInputMicros) return 0;
    if (activity == Activity::Sound) {
        const int64_t left = lastWakeMicros + 1000000 / kSoundFramesPerSecond - nowMicros;
        // A loop that fell behind goes on at once; a wait is never longer than one frame.
        if (left <= 0 || nowMicros < lastWakeMicros) return 0;
        return static_cast<int>((left + 999) / 1000);
    }
    const int ms = msIntoSecond < 0 ? 0 : msIntoSecond % 1000;
    // 30 ms past the turn: a wait may end a little early, and a frame drawn
    // just before the turn would show the old second for a whole second.
    return 1000 - ms + 30;
}

int DisplayRefreshRate(int displayIndex) {
    if (displayIndex < 0 || !SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(displayIndex, &mode) != 0) return 0;
    return mode.refresh_rate;
}

} // namespace platform
