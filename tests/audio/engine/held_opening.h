#pragma once

// Background opening held at a gate: tests shut it, make a playlist call that needs a file opened, see the call return
// while the opening waits inside its worker, and open it again.

#include "audio/engine/playlist.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace enginetest {

// Openings pass through here: while the gate is shut each one waits inside (on its worker) until it opens. An opening
// asked on the test's own thread (the interface) is counted and never held, so that a regression fails instead of
// hanging.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = false;
    int held = 0;        // openings waiting inside now
    int onInterface = 0; // openings run on the interface thread
    std::thread::id interface = std::this_thread::get_id();

    void set(bool closed) {
        std::lock_guard<std::mutex> lock(mutex);
        shut = closed;
        changed.notify_all();
    }
    int holding() {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    int interfaceOpenings() {
        std::lock_guard<std::mutex> lock(mutex);
        return onInterface;
    }
    // The gate itself: waits while it is shut, unless called on the interface thread (counted instead).
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() == interface) {
            ++onInterface;
        } else {
            ++held;
            changed.notify_all();
            changed.wait(lock, [&] { return !shut; });
            --held;
        }
    }
    OpenedTrack open(const std::string& path, uint32_t channels) {
        pass();
        return OpenTrackFile(path, channels);
    }
};

// Background opening through the gate for one test; the process-wide settings come back afterwards, and the gate is
// opened so that no worker stays held.
struct GatedOpening {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    const bool wasBackground = Playlist::BackgroundOpening();
    GatedOpening() {
        Playlist::SetBackgroundOpening(true);
        Playlist::SetOpenTimeLimit(60.0);
        TrackOpenWorker::SetNoAnswerLimit(0); // an opening held at the gate gives no answer on purpose
        std::shared_ptr<Gate> g = gate;
        Playlist::SetTrackOpener([g](const std::string& path, uint32_t channels) { return g->open(path, channels); });
    }
    ~GatedOpening() {
        gate->set(false);
        Playlist::SetBackgroundOpening(wasBackground);
        Playlist::SetOpenTimeLimit(10.0);
        TrackOpenWorker::SetNoAnswerLimit(TrackOpenWorker::kNoAnswerMs);
        Playlist::SetTrackOpener({});
    }
};

} // namespace enginetest
