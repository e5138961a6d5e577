#include "audio/measure/service/smaart_client.h"

#include "platform/http/web_socket.h"
#include "platform/log.h"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

namespace audio {

namespace {

constexpr size_t kMaxMessage = 4194304;
const char* kRequest = R"({"sequenceNumber":1,"action":"get","target":"activeCalibratedInputs"})";

int64_t TickMs() {
    return platform::NowMicros() / 1000;
}

std::atomic<uint32_t> g_rejections{0};
std::atomic<int64_t> g_lastLoggedMs{0};

std::string TextMember(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

bool SmaartClient::UsableEndpoint(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path[0] != '/') return false;
    for (unsigned char c : path)
        if (c <= 32 || c == 127) return false;
    return true;
}

bool SmaartClient::LogRejection(const char* target, const std::string& reason, const std::string& message) {
    const uint32_t number = g_rejections.fetch_add(1) + 1;
    const int64_t now = TickMs();
    if (number > 5 && now - g_lastLoggedMs.load() <= 59999) return false;
    g_lastLoggedMs.store(now);
    std::string shown = message.substr(0, 160);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '.';
    platform::Log("smaart: %s - zprava #%u odmitnuta (%s), %u B: %s%s", target, number, reason.c_str(),
                  static_cast<unsigned>(message.size()), shown.c_str(), message.size() > 160 ? "..." : "");
    return true;
}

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
        reason = e.what()[0] != '\0' ? e.what() : "neznama vyjimka";
        return false;
    }
}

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
        metrics.clear();
        reason = e.what()[0] != '\0' ? e.what() : "neznama vyjimka";
        return false;
    }
}

void SmaartClient::start(const std::string& host, int port) {
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
    connected_ = false;
    host_ = host;
    port_ = port;
    stopRequested_ = false;
    running_ = true;
    thread_ = std::thread([this] { threadLoop(); });
}

void SmaartClient::stop() {
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
    connected_ = false;
}

SmaartStatus SmaartClient::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    SmaartStatus s;
    s.metrics = metrics_;
    s.deviceName = deviceName_;
    s.channelName = channelName_;
    s.statusText = statusText_;
    s.secondsSinceMetrics = lastMetricsMs_ == 0 ? 1e9 : static_cast<double>(TickMs() - lastMetricsMs_) / 1000.0;
    return s;
}

void SmaartClient::setStatus(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusText_ = text;
}

void SmaartClient::threadLoop() {
    for (;;) {
        if (stopRequested_.load()) {
            running_ = false;
            return;
        }
        try {
            runSession();
        } catch (const std::exception& e) {
            platform::Log("smaart: neosetrena vyjimka na spojovacim vlakne (%s) - pokus se opakuje", e.what());
            setStatus("vnitrni chyba (viz ulvo.log)");
        } catch (...) {
            platform::Log("smaart: neosetrena vyjimka na spojovacim vlakne (%s) - pokus se opakuje", "neznamy typ");
            setStatus("vnitrni chyba (viz ulvo.log)");
        }
        connected_ = false;
        for (int i = 0; i < 20 && !stopRequested_.load(); ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < until && !stopRequested_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void SmaartClient::runSession() {
    setStatus("pripojuji se...");
    const platform::WebSocket::Timeouts timeouts;
    const char* agent = "Ulvo SmaartClient/1.0";
    // A stop breaks off the call in progress, so that stop and start never keep the interface waiting on the
    // network; what a broken-off call leaves is not reported.
    platform::WebSocket control;
    control.setAbortFlag(&stopRequested_);
    if (!control.open(host_, port_, "/api/v4/", agent, timeouts)) {
        if (stopRequested_.load()) return;
        setStatus("nelze se pripojit (bezi Smaart/Sound Meter Live?)");
        return;
    }
    if (!control.sendText(kRequest)) {
        if (stopRequested_.load()) return;
        setStatus("chyba odeslani dotazu");
        return;
    }
    std::string message;
    if (control.receive(message, nullptr, kMaxMessage) != platform::WebSocket::Receive::Message) {
        if (stopRequested_.load()) return;
        setStatus("zadna odpoved na dotaz");
        return;
    }
    SmaartReply reply;
    std::string reason;
    if (!ReadReply(message, reply, reason)) {
        LogRejection("activeCalibratedInputs", reason, message);
        setStatus("neplatna odpoved (activeCalibratedInputs)");
        return;
    }
    if (reply.thresholdsIncomplete)
        LogRejection("activeCalibratedInputs", "colorThresholds nema vsechny tri hodnoty ciselne", message);

    platform::WebSocket data;
    data.setAbortFlag(&stopRequested_);
    if (!data.open(host_, port_, reply.streamEndpoint, agent, timeouts)) {
        if (stopRequested_.load()) return;
        setStatus("stream se nepodarilo otevrit");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deviceName_ = reply.deviceName;
        channelName_ = reply.channelName;
        statusText_ = "pripojeno";
    }
    connected_ = true;
    while (!stopRequested_.load()) {
        if (data.receive(message, nullptr, kMaxMessage) != platform::WebSocket::Receive::Message) {
            if (!stopRequested_.load()) setStatus("spojeni preruseno");
            break;
        }
        std::map<std::string, double> metrics;
        std::string channel;
        if (!ReadMetrics(message, metrics, channel, reason)) {
            LogRejection("stream", reason, message);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        metrics_.swap(metrics);
        if (!channel.empty()) channelName_ = channel;
        lastMetricsMs_ = std::max<int64_t>(1, TickMs());
    }
    data.close(1000);
    control.close(1000);
}

} // namespace audio
