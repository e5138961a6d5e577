/*
 * Shares one atomic flag between threads; relaxed ordering means reading it makes no other data
 * visible.
 */
#include "audio/engine/audio_busy.h"

#include <atomic>

namespace audio {

namespace {
std::atomic<bool> g_busy{false};
}

void SetAudioBusy(bool busy) {
    g_busy.store(busy, std::memory_order_relaxed);
}

bool AudioBusy() {
    return g_busy.load(std::memory_order_relaxed);
}

} // namespace audio
