#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

// A snapshot of the client's state. secondsSinceMetrics is 1e9 while no data message was accepted yet.
struct SmaartStatus {
    std::map<std::string, double> metrics;
    std::string deviceName;
    std::string channelName;
    std::string statusText;
    double secondsSinceMetrics = 1e9;
};

// What the control connection's answer names: the active calibrated input and its data stream.
struct SmaartReply {
    std::string deviceName;
    std::string channelName;
    std::string streamEndpoint;
    bool thresholdsIncomplete = false; // colour thresholds present but not all three numeric (logged, accepted)
};

// Takes sound-level values from the Smaart measurement software over its WebSocket API (version 4): a connection
// thread asks the control endpoint "/api/v4/" for the active calibrated input, opens that input's data stream and
// keeps the latest numeric metrics, the device and channel names and a status text (Czech, no diacritics). Any failure
// ends the attempt with a status text; a new attempt follows about 2 s later, until stop.
//
// Threading: start, stop and status run on the UI thread; the connection thread owns the sockets. Each start begins a
// session of its own (its stop flag, metrics, names, status text and time of the last data, guarded by the session's
// mutex). stop and start never wait for the network: a stopped session's thread breaks off its call and ends by itself
// (a connect in progress can take up to about a second to notice), writing only into its own session; it is joined
// once it has ended, at the latest by the destructor.
class SmaartClient {
public:
    SmaartClient() = default;
    ~SmaartClient();
    SmaartClient(const SmaartClient&) = delete;
    SmaartClient& operator=(const SmaartClient&) = delete;

    void start(const std::string& host, int port);
    void stop();
    SmaartStatus status() const;
    bool running() const;
    bool connected() const;
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Reads the control reply; false with the rejection reason.
    static bool ReadReply(const std::string& text, SmaartReply& reply, std::string& reason);
    // Reads a data message: every numeric member of the objects in "metrics" (a later one overwrites); channelName is
    // set when the message carries a non-empty one. False with the reason when no number was found.
    static bool ReadMetrics(const std::string& text, std::map<std::string, double>& metrics, std::string& channelName,
                            std::string& reason);
    // The stream path is usable: not empty, at most 1024 bytes, starts with "/", no byte 0..32 or 127.
    static bool UsableEndpoint(const std::string& path);
    // Logs a rejected message: the first five always, then at most one a minute. Returns whether it was logged.
    static bool LogRejection(const char* target, const std::string& reason, const std::string& message);

private:
    struct Session {
        std::string host;
        int port = 0;
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> connected{false};
        std::atomic<bool> ended{false};
        mutable std::mutex mutex;
        std::map<std::string, double> metrics;
        std::string deviceName;
        std::string channelName;
        std::string statusText;
        int64_t lastMetricsMs = 0;
    };
    struct Leaving {
        std::thread thread;
        std::shared_ptr<Session> session;
    };

    static void ThreadLoop(const std::shared_ptr<Session>& session);
    static void RunSession(Session& session);
    static void SetStatus(Session& session, const char* text);
    // Joins the threads of stopped sessions that have ended (all of them when `wait`).
    void joinLeaving(bool wait);

    std::string host_;
    int port_ = 26000;
    std::shared_ptr<Session> session_;
    std::thread thread_;
    std::vector<Leaving> leaving_;
};

} // namespace audio
