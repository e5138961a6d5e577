#pragma once

// A loopback stand-in for the measurement software's WebSocket API: the control endpoint answers the request for the
// active calibrated input, the stream endpoint sends scripted data messages.

#include "support/websocket_test_server.h"

#include <atomic>
#include <functional>
#include <string>

namespace smaarttest {

inline std::string Reply(const std::string& endpoint = "/stream/1", const std::string& extra = "") {
    return R"({"response":{"devices":[{"deviceName":"Mic Box","activeCalibratedChannels":[{"channelName":"Meas 1",)"
           R"("streamEndpoint":")" +
           endpoint + R"("}]}])" + extra + "}}";
}

// Serves the control reply; the stream handler gets the peer after the handshake.
class FakeSmaart {
public:
    FakeSmaart(std::string reply, std::function<void(testsupport::WsPeer&)> stream)
        : reply_(std::move(reply)), stream_(std::move(stream)), server_([this](testsupport::WsPeer& peer) {
              if (!peer.handshake()) return;
              if (peer.path() == "/api/v4/") {
                  request_ = peer.readMessage(3000).payload;
                  peer.sendText(reply_);
                  peer.readFrame(5000);
              } else {
                  streamOpened_ = true;
                  stream_(peer);
              }
          }) {}

    int port() const { return server_.port(); }
    std::string request() const { return request_; }
    bool streamOpened() const { return streamOpened_.load(); }
    const testsupport::WebSocketTestServer& server() const { return server_; }

private:
    std::string reply_;
    std::function<void(testsupport::WsPeer&)> stream_;
    std::string request_;
    std::atomic<bool> streamOpened_{false};
    testsupport::WebSocketTestServer server_;
};

} // namespace smaarttest
