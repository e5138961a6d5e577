#pragma once

#include "audio/engine/asio_bus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace audio {

// Keeps the list of running multichannel drivers (JACK servers here) and their channel counts up to date on a worker
// thread of its own, so that the interface's output and input lists follow servers that start and end without ever
// scanning for servers or opening one to count its ports themselves.
//
// The worker starts with the first call of take, drivers, rescan or channels. It scans every `period`, and at once
// after rescan. A driver's channel counts are found when asked for (channels), by opening the driver briefly on the
// worker; they are forgotten when the driver leaves the list, so a server started again under the same name is
// counted again. A driver that could not be opened (a server too busy to let a client in) is tried again when asked
// `retryAfter` after that.
//
// Threading: take, rescan, channels, setScan and stop on one thread (the interface's); the scan and the probe run on
// the worker. The interface only ever waits for a list to be copied. stop (and the destructor) ends the worker: a scan
// or probe still running is waited for up to kStopWaitMs, then the thread is given up (detached, counted and logged
// by platform::JoinWithTimeout) and touches nothing of this object any more. After stop the lists stay as they were.
class DriverWatch {
public:
    // The running drivers by name; may take a while. Worker thread only.
    using Scan = std::function<std::vector<std::string>()>;
    // Opens the named driver briefly: false when it cannot be opened. Worker thread only.
    using Probe = std::function<bool(const std::string& name, int& inputs, int& outputs)>;
    static constexpr unsigned kStopWaitMs = 5000;

    DriverWatch(Scan scan, Probe probe, std::chrono::milliseconds period = std::chrono::milliseconds(1000),
                std::chrono::milliseconds retryAfter = std::chrono::milliseconds(2000));
    ~DriverWatch();
    DriverWatch(const DriverWatch&) = delete;
    DriverWatch& operator=(const DriverWatch&) = delete;

    // The drivers of the newest scan, in the scan's order, when that list is not the one `seen` stands for; `seen`
    // then stands for it. A `seen` of 0 gets the first scan's list, even an empty one. False before the first scan is
    // in and while nothing changed.
    bool take(uint64_t& seen, std::vector<std::string>& out);
    // The drivers of the newest scan; empty before the first scan is in.
    std::vector<std::string> drivers();
    // Asks for a scan now rather than at the end of the period (a list is being opened).
    void rescan();
    // The channel counts of a driver: true when known, with outputs and inputs 0 for a driver that could not be
    // opened or is not in the list; false while they are being found, which the first call asks for (and a call
    // `retryAfter` after a failed opening asks again).
    bool channels(const std::string& name, AsioChannelCounts& out);
    // Replaces the scan for the scans started from now on.
    void setScan(Scan scan);
    void stop();

private:
    void startWorker();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

} // namespace audio
