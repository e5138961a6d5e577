/*
 * Carries one ticket through repeated acquire calls for a driver that is still opening, and lets
 * abandon give that opening up.
 */
#include "audio/engine/pending_bus.h"

#include "audio/engine/asio_bus.h"

namespace audio {

AsioBus* PendingBus::acquire(AsioBusRegistry& registry, const std::string& listedName, const std::string& driver) {
    bool failed = false;
    AsioBus* bus = registry.acquireNow(driver, ticket_, &failed);
    // Null without a failure means still opening; only then are the names and the ticket kept.
    opening_ = bus == nullptr && !failed;
    listedName_ = opening_ ? listedName : std::string();
    driver_ = opening_ ? driver : std::string();
    if (!opening_) ticket_ = 0;
    return bus;
}

void PendingBus::abandon(AsioBusRegistry* registry) {
    if (opening_ && registry != nullptr) registry->abandon(driver_, ticket_);
    opening_ = false;
    ticket_ = 0;
    listedName_.clear();
    driver_.clear();
}

} // namespace audio
