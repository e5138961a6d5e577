#pragma once

#include <cstdint>
#include <string>

namespace audio {

class AsioBus;
class AsioBusRegistry;

// An input's wait for a driver it opens without waiting (AsioBusRegistry::acquireNow), kept under the name its list
// shows ("JACK: server"): asked again under that name it goes on waiting; given up, a client opened for nobody is
// closed again. UI thread only, as the registry.
class PendingBus {
public:
    // acquireNow for the driver: the bus (opening() false), or null while it opens (opening() true) or when the
    // opening failed (opening() false).
    AsioBus* acquire(AsioBusRegistry& registry, const std::string& listedName, const std::string& driver);
    // Waits no more (nothing when not opening).
    void abandon(AsioBusRegistry* registry);
    bool opening() const { return opening_; }
    const std::string& listedName() const { return listedName_; }

private:
    bool opening_ = false;
    uint64_t ticket_ = 0;
    std::string listedName_;
    std::string driver_;
};

} // namespace audio
