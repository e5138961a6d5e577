#pragma once

#include <cstdint>

namespace platform {

// Paces a loop to a frame rate with sleeps, for when presenting does not wait
// for the vertical blank (software OpenGL, virtual machines, remote
// desktops, Xvfb): without it the main loop would draw as fast as the
// processor allows. Pure bookkeeping over a clock the caller reads; the
// caller sleeps for the returned time. One instance per pacing window, UI
// thread only.
class FramePacer {
public:
    // Frame rate in Hz; 0 or less means unknown and counts as 60.
    void setRate(int hz);
    int rate() const { return rateHz_; }

    // Called right after a frame was presented at nowMicros; returns the
    // microseconds to sleep before the next frame may begin (0: go on). A
    // loop that fell behind by more than a frame starts a new schedule
    // instead of rushing to catch up.
    int64_t delayAfterPresent(int64_t nowMicros);

    // Whether presenting really waits for the vertical blank, judged from
    // the unpaced frames: thirty frames in a row that came faster than
    // three quarters of a refresh period mean no vertical sync, and the
    // judgement then holds for the life of the pacer (a driver does not gain
    // vertical sync later). Feed the time between two presents.
    void noteFrameInterval(int64_t micros);
    // The swap interval was refused: no vertical sync, without waiting for the evidence.
    void noteSyncRefused() { presentWaits_ = false; }
    bool presentWaits() const { return presentWaits_; }

    void reset();

private:
    int rateHz_ = 60;
    int64_t nextMicros_ = 0;
    int quickFrames_ = 0;
    bool presentWaits_ = true;
};

// What keeps the main loop drawing by itself, without input.
enum class Activity {
    Idle,     // nothing moves: a frame a second, for clocks with seconds
    Sound,    // sound plays or records: times, cursors and meters move with the clock
    Pictures, // pictures move (a video window, the popup): every frame the display shows
};

// The frames a second drawn while only sound moves things: its times, cursors and meters follow the clock, not
// the frame count, and move as smoothly to the eye at this rate as at the display's.
constexpr int kSoundFramesPerSecond = 30;

// How long an idle loop may wait for input before drawing its next frame.
// The loop draws at full rate while pictures move and for a second after the
// last input event; while only sound moves things, kSoundFramesPerSecond
// frames a second counted from the end of the last wait (lastWakeMicros);
// otherwise once a second, just after each turn of the wall-clock second, so
// that clocks with seconds stay right. Returns 0 when it must not wait.
// msIntoSecond is the wall clock's millisecond.
int IdleWaitMs(int64_t nowMicros, int64_t lastEventMicros, Activity activity, int msIntoSecond, int64_t lastWakeMicros);

// The frame rate of the display that shows most of the window; 0 when unknown.
int DisplayRefreshRate(int displayIndex);

} // namespace platform
