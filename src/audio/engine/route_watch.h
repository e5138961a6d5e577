#pragma once

#include "audio/core/device.h"
#include "audio/engine/output_selection.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {

// What one look at a route found.
struct RouteCheck {
    OutputSelection route;  // the route asked about; a device found by its name carries the listed identifier
    bool available = false; // its device or driver can be opened now
    bool listed = false;    // the device list was read: `devices` holds it
    std::vector<core::DeviceInfo> devices;
    // A device the question's preparer opened (not started) for its owner to take over, and the route it belongs to.
    std::shared_ptr<core::Device> device;
    OutputSelection deviceRoute;
};

// Looks on its own worker thread whether routes whose device or driver is absent can be opened again, so that the
// interface thread never scans for drivers, reads the device list or opens a device on trial just to see.
//
// Owners (a playlist, the sampler) ask under a key of their own; one question per key is open at a time, and its
// answer waits until the owner takes it. Keys are only compared, never dereferenced: an owner that goes away calls
// forget, and an answer for a route the owner no longer wants is the owner's to ignore.
//
// Threading: ask, asking, answer, forget and setProbe on one thread (the interface's); the probe runs on
// the worker, started with the first question. The worker holds no lock the interface takes while it probes; the
// interface only ever waits for a queue to be copied. stop (and the destructor) ends the worker: a probe that is
// still running is waited for up to kStopWaitMs, then the thread is given up (detached, counted and logged by
// platform::JoinWithTimeout) and touches nothing of this object any more. After stop, questions are dropped.
class RouteWatch {
public:
    // Looks at one route; may take long (a device that hangs when opened). Runs on the worker thread only.
    using Probe = std::function<RouteCheck(const OutputSelection& route)>;
    // Runs on the worker after the probe, with its check: may open a device for the owner (RouteCheck::device), so
    // that the interface thread need not open it either. Must not touch the owner (it may be gone by then).
    using Preparer = std::function<void(RouteCheck& check)>;
    static constexpr unsigned kStopWaitMs = 5000;

    explicit RouteWatch(Probe probe);
    ~RouteWatch();
    RouteWatch(const RouteWatch&) = delete;
    RouteWatch& operator=(const RouteWatch&) = delete;

    // Replaces the check for the questions asked from now on (a question being looked at keeps the old one).
    void setProbe(Probe probe);
    // Asks about route under key unless a question of key is open or its answer is not taken yet. An answer that is
    // not taken (forgotten, or dropped at stop) closes a device its preparer opened, off the interface thread.
    void ask(const void* key, const OutputSelection& route, Preparer prepare = {});
    // A question of key is open or answered and not taken.
    bool asking(const void* key) const;
    // Takes the answer for key: true when there was one.
    bool answer(const void* key, RouteCheck& out);
    // Drops the question and answer of key; an answer still being found is thrown away.
    void forget(const void* key);
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

} // namespace audio
