/*
 * Fetches sound levels on a background thread and hands them to the caller through a mutex-guarded
 * Session. start creates a Session and a thread running ThreadLoop, which repeats RunSession until
 * a stop is requested. RunSession asks over a control socket which stream to open, checks the
 * answer with ReadReply, then feeds each message of a second socket through ReadMetrics into the
 * Session. status copies that state out, while stop only raises a flag and parks the thread in
 * leaving_ for a later join.
 */
#include "audio/measure/service/smaart_client.h"

#include "platform/http/web_socket.h"
#include "platform/log.h"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

namespace audio {

namespace {

// 4 MiB (4 × 1024 × 1024), the size limit handed to both receive calls.
constexpr size_t kMaxMessage = 4194304;
// Sent once per control connection, so the sequence number can stay fixed: the next message
// received is taken as the answer without comparing numbers.
const char* kRequest = R"({"sequenceNumber":1,"action":"get","target":"activeCalibratedInputs"})";

int64_t TickMs() {
    return platform::NowMicros() / 1000;
}

// Shared by all sessions and atomic, since the thread of a stopped session may still be finishing
// while a new one is already logging.
std::atomic<uint32_t> g_rejections{0};
std::atomic<int64_t> g_lastLoggedMs{0};

// A missing member or one of another type gives an empty string, so the optional names cannot
// cause a rejection.
std::string TextMember(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

bool SmaartClient::UsableEndpoint(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path[0] != '/') return false;
    // The path becomes part of the HTTP request that opens the WebSocket, where a space or line
    // break would end it early. The unsigned type matters: as signed char, bytes from 128 up could
    // be negative and be refused as control characters.
    for (unsigned char c : path)
        if (c <= 32 || c == 127) return false;
    return true;
}

bool SmaartClient::LogRejection(const char* target, const std::string& reason, const std::string& message) {
    // Unlogged rejections are counted too, so a jump in the printed number shows how many were
    // passed over.
    const uint32_t number = g_rejections.fetch_add(1) + 1;
    const int64_t now = TickMs();
    // The sixth rejection 10 s after the fifth is dropped; one that comes 60000 ms or more after
    // the last logged one goes through.
    if (number > 5 && now - g_lastLoggedMs.load() <= 59999) return false;
    g_lastLoggedMs.store(now);
    // Only the first 160 bytes are shown, with control characters as dots so that the message
    // cannot break up the log line; the size printed is that of the whole message.
    std::string shown = message.substr(0, 160);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '.';
    platform::Log("smaart: %s - zprava #%u odmitnuta (%s), %u B: %s%s", target, number, reason.c_str(),
                  static_cast<unsigned>(message.size()), shown.c_str(), message.size() > 160 ? "..." : "");
    return true;
}

// Walks from response to the first device and its first active channel, checking type and
// emptiness before each step, because operator[] on a const JSON array does no bounds check. reply
// is filled only after the last check, so a rejected message leaves it as it was.
bool SmaartClient::ReadReply(const std::string& text, SmaartReply& reply, std::string& reason) {
    try {
        const nlohmann::json doc = nlohmann::json::parse(text);
        auto response = doc.is_object() ? doc.find("response") : doc.end();
        if (!doc.is_object() || response == doc.end() || !response->is_object()) {
            reason = "chybi objekt response";
            return false;
        }
        auto devices = response->find("devices");
        if (devices == response->end() || !devices->is_array() || devices->empty()) {
            reason = "response.devices neni neprazdne pole";
            return false;
        }
        const nlohmann::json& device = (*devices)[0];
        if (!device.is_object()) {
            reason = "devices[0] neni objekt";
            return false;
        }
        auto channels = device.find("activeCalibratedChannels");
        if (channels == device.end() || !channels->is_array() || channels->empty()) {
            reason = "activeCalibratedChannels neni neprazdne pole";
            return false;
        }
        const nlohmann::json& channel = (*channels)[0];
        if (!channel.is_object()) {
            reason = "activeCalibratedChannels[0] neni objekt";
            return false;
        }
        auto endpoint = channel.find("streamEndpoint");
        if (endpoint == channel.end() || !endpoint->is_string()) {
            reason = "chybi streamEndpoint";
            return false;
        }
        if (!UsableEndpoint(endpoint->get<std::string>())) {
            reason = "streamEndpoint neni pouzitelna cesta (lomitko, ridici znaky, delka)";
            return false;
        }
        reply.deviceName = TextMember(device, "deviceName");
        reply.channelName = TextMember(channel, "channelName");
        reply.streamEndpoint = endpoint->get<std::string>();
        reply.thresholdsIncomplete = false;
        auto thresholds = response->find("colorThresholds");
        // Missing thresholds are fine; only an object that is present is examined. A redAboveLevel
        // sent as the text "95" sets the flag, yet the reply is still accepted.
        if (thresholds != response->end() && thresholds->is_array() && !thresholds->empty() &&
            (*thresholds)[0].is_object()) {
            const nlohmann::json& t = (*thresholds)[0];
            for (const char* key : {"greenAboveLevel", "yellowAboveLevel", "redAboveLevel"}) {
                auto it = t.find(key);
                if (it == t.end() || !it->is_number()) reply.thresholdsIncomplete = true;
            }
        }
        return true;
    } catch (const std::exception& e) {
        // Malformed JSON arrives here as a parse exception. The fallback text keeps the reason
        // from being empty.
        reason = e.what()[0] != '\0' ? e.what() : "neznama vyjimka";
        return false;
    }
}

// Flattens the list of objects into one map: [{"A":71},{"A":72,"u":"dB"}] gives the single entry A
// = 72. On success channelName is overwritten even when the message has none, so the caller has to
// check for an empty string.
bool SmaartClient::ReadMetrics(const std::string& text, std::map<std::string, double>& metrics,
                               std::string& channelName, std::string& reason) {
    metrics.clear();
    try {
        const nlohmann::json doc = nlohmann::json::parse(text);
        auto list = doc.is_object() ? doc.find("metrics") : doc.end();
        if (!doc.is_object() || list == doc.end() || !list->is_array()) {
            reason = "chybi pole metrics";
            return false;
        }
        for (const nlohmann::json& element : *list) {
            if (!element.is_object()) continue;
            for (auto it = element.begin(); it != element.end(); ++it)
                if (it.value().is_number()) metrics[it.key()] = it.value().get<double>();
        }
        if (metrics.empty()) {
            reason = "zadna ciselna metrika";
            return false;
        }
        channelName = TextMember(doc, "channelName");
        return true;
    } catch (const std::exception& e) {
        // An exception partway through could leave some members behind, and a failed read must
        // return none.
        metrics.clear();
        reason = e.what()[0] != '\0' ? e.what() : "neznama vyjimka";
        return false;
    }
}

// stop moves the current thread into leaving_, so the waiting join covers it as well. Destroying a
// std::thread that is still joinable would terminate the program.
SmaartClient::~SmaartClient() {
    stop();
    joinLeaving(true);
}

// stop comes first because assigning to a joinable thread_ would terminate the program. Host and
// port are set before the thread exists and need no lock; the lambda holds its own shared_ptr,
// which keeps the Session alive after the client has moved on to another.
void SmaartClient::start(const std::string& host, int port) {
    stop();
    host_ = host;
    port_ = port;
    auto session = std::make_shared<Session>();
    session->host = host;
    session->port = port;
    thread_ = std::thread([session] { ThreadLoop(session); });
    session_ = std::move(session);
}

// session_ is kept, so status still returns the last texts after a stop. A second call finds
// thread_ already moved out and parks nothing twice.
void SmaartClient::stop() {
    joinLeaving(false);
    if (!session_) return;
    session_->stopRequested = true;
    session_->connected = false;
    // The thread may be inside a connect or a receive: it ends by itself, and is joined once it has.
    if (thread_.joinable()) leaving_.push_back({std::move(thread_), session_});
}

void SmaartClient::joinLeaving(bool wait) {
    for (auto it = leaving_.begin(); it != leaving_.end();) {
        // ended is the last thing a thread sets, so joining one that has set it hardly waits.
        if (wait || it->session->ended.load()) {
            if (it->thread.joinable()) it->thread.join();
            it = leaving_.erase(it);
        } else {
            ++it;
        }
    }
}

// Stays true during the pause between attempts, so it means that the client is trying, not that it
// is connected.
bool SmaartClient::running() const {
    return session_ && !session_->stopRequested.load() && !session_->ended.load();
}

// stopRequested is tested too, because the thread may still set connected to true just after stop
// has cleared it.
bool SmaartClient::connected() const {
    return session_ && !session_->stopRequested.load() && session_->connected.load();
}

SmaartStatus SmaartClient::status() const {
    SmaartStatus s;
    if (!session_) return s;
    std::lock_guard<std::mutex> lock(session_->mutex);
    s.metrics = session_->metrics;
    s.deviceName = session_->deviceName;
    s.channelName = session_->channelName;
    s.statusText = session_->statusText;
    // Zero stands for no data yet. Metrics survive a reconnect within a session, so this age is
    // what tells old values from current ones: last data at 5000 ms read at 7500 ms gives 2.5.
    s.secondsSinceMetrics =
        session_->lastMetricsMs == 0 ? 1e9 : static_cast<double>(TickMs() - session_->lastMetricsMs) / 1000.0;
    return s;
}

// Takes the mutex itself, so it must not be called with that mutex held: std::mutex cannot be
// locked twice by one thread.
void SmaartClient::SetStatus(Session& session, const char* text) {
    std::lock_guard<std::mutex> lock(session.mutex);
    session.statusText = text;
}

void SmaartClient::ThreadLoop(const std::shared_ptr<Session>& session) {
    for (;;) {
        if (session->stopRequested.load()) break;
        // An exception leaving the thread function would terminate the program, so it is logged
        // and treated as a failed attempt.
        try {
            RunSession(*session);
        } catch (const std::exception& e) {
            platform::Log("smaart: neosetrena vyjimka na spojovacim vlakne (%s) - pokus se opakuje", e.what());
            SetStatus(*session, "vnitrni chyba (viz ulvo.log)");
        } catch (...) {
            platform::Log("smaart: neosetrena vyjimka na spojovacim vlakne (%s) - pokus se opakuje", "neznamy typ");
            SetStatus(*session, "vnitrni chyba (viz ulvo.log)");
        }
        // RunSession has several ways out, and clearing the flag here covers them all.
        session->connected = false;
        // 20 rounds of 100 ms make the 2 s pause; sleeping 10 ms at a time lets a stop end it
        // quickly.
        for (int i = 0; i < 20 && !session->stopRequested.load(); ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < until && !session->stopRequested.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    session->ended = true;
}

void SmaartClient::RunSession(Session& session) {
    SetStatus(session, "pripojuji se...");
    const platform::WebSocket::Timeouts timeouts;
    const char* agent = "Ulvo SmaartClient/1.0";
    // A stop breaks off the call in progress, so that stop and start never keep the interface waiting on the
    // network; what a broken-off call leaves is not reported.
    platform::WebSocket control;
    // The socket keeps a pointer to the flag, which stays valid because ThreadLoop's shared_ptr
    // outlives this call.
    control.setAbortFlag(&session.stopRequested);
    if (!control.open(session.host, session.port, "/api/v4/", agent, timeouts)) {
        if (session.stopRequested.load()) return;
        SetStatus(session, "nelze se pripojit (bezi Smaart/Sound Meter Live?)");
        return;
    }
    if (!control.sendText(kRequest)) {
        if (session.stopRequested.load()) return;
        SetStatus(session, "chyba odeslani dotazu");
        return;
    }
    std::string message;
    if (control.receive(message, nullptr, kMaxMessage) != platform::WebSocket::Receive::Message) {
        if (session.stopRequested.load()) return;
        SetStatus(session, "zadna odpoved na dotaz");
        return;
    }
    SmaartReply reply;
    std::string reason;
    if (!ReadReply(message, reply, reason)) {
        LogRejection("activeCalibratedInputs", reason, message);
        SetStatus(session, "neplatna odpoved (activeCalibratedInputs)");
        return;
    }
    if (reply.thresholdsIncomplete)
        LogRejection("activeCalibratedInputs", "colorThresholds nema vsechny tri hodnoty ciselne", message);

    platform::WebSocket data;
    data.setAbortFlag(&session.stopRequested);
    if (!data.open(session.host, session.port, reply.streamEndpoint, agent, timeouts)) {
        if (session.stopRequested.load()) return;
        SetStatus(session, "stream se nepodarilo otevrit");
        return;
    }
    {
        // Names and status change under one lock, so status never pairs the new text with the
        // previous names.
        std::lock_guard<std::mutex> lock(session.mutex);
        session.deviceName = reply.deviceName;
        session.channelName = reply.channelName;
        session.statusText = "pripojeno";
    }
    session.connected = true;
    while (!session.stopRequested.load()) {
        // A failed receive ends the connection and leads to a new attempt, whereas an unreadable
        // message below is only logged and skipped.
        if (data.receive(message, nullptr, kMaxMessage) != platform::WebSocket::Receive::Message) {
            if (!session.stopRequested.load()) SetStatus(session, "spojeni preruseno");
            break;
        }
        std::map<std::string, double> metrics;
        std::string channel;
        if (!ReadMetrics(message, metrics, channel, reason)) {
            LogRejection("stream", reason, message);
            continue;
        }
        std::lock_guard<std::mutex> lock(session.mutex);
        // The whole map is replaced, so a metric absent from the newest message disappears instead
        // of lingering with an old value.
        session.metrics.swap(metrics);
        if (!channel.empty()) session.channelName = channel;
        // At least 1, because 0 is reserved for no data yet.
        session.lastMetricsMs = std::max<int64_t>(1, TickMs());
    }
    // 1000 is the WebSocket code for a normal closure.
    data.close(1000);
    control.close(1000);
}

} // namespace audio
