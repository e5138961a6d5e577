#pragma once

// A playlist on an engine pulled without a device, driven the way the program drives it: the audio side delivers a
// block, then the per-frame tick runs. What the engine delivered is kept (left channel) for checks on the output.

#include "audio/engine/playlist.h"
#include "platform/log.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace enginetest {

// Log lines of the playlists, read back from the log file of a temporary data folder.
class LogCapture {
public:
    LogCapture() { platform::OpenLog("tests"); }
    ~LogCapture() { platform::CloseLog(); }
    std::string text() const { return testsupport::ReadFile(platform::LogFilePath()); }
    int count(const std::string& needle) const {
        const std::string t = text();
        int n = 0;
        for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1))
            ++n;
        return n;
    }

private:
    testsupport::ScopedAppFolders folders_;
};

struct PlaylistRig {
    static constexpr uint32_t kRate = 48000;

    Playlist pl{"Test"};
    std::vector<float> heard;    // left channel of every delivered frame
    double playedAfter = 1000.0; // the tick's played threshold, seconds

    // Opens the engine. Crossfades are timed by a clock that follows the frames delivered, so that they last as
    // long in the output as they are meant to, however fast the test pulls.
    bool open() {
        const auto origin = AudioEngine::Clock::now();
        pl.engine.setClockForTesting([this, origin] {
            return origin + std::chrono::microseconds(static_cast<int64_t>(heard.size() * 1000000 / kRate));
        });
        return pl.engine.openWithoutDevice(kRate, 2);
    }

    // One frame of the program. Files decode in the background; a real device would play silence meanwhile, the
    // rig waits so that every block carries sound. A streamed file is waited for only until its first data: after
    // that its job thread keeps ahead of a device, not of a rig pulling as fast as it can, so a block may still come
    // short of data (a device would play silence in it too). False for such a block.
    bool pump(uint64_t frames = 1024) {
        if (pl.engine.deckLoaded()) pl.engine.waitUntilDecoded(5000);
        std::vector<float> buf(frames * 2);
        const uint64_t starvedBefore = starvedBlocks();
        pl.engine.read(buf.data(), frames);
        const bool fed = starvedBlocks() == starvedBefore;
        for (uint64_t f = 0; f < frames; ++f)
            heard.push_back(buf[f * 2]);
        pl.tick(playedAfter);
        return fed;
    }

    // Pumps until `done` holds (true) or about `maxSeconds` of audio went by (false). Only blocks that played a loaded
    // deck's data count: an opening on a worker, or a stream's job thread filling it, takes wall time, which a loaded
    // machine stretches while the rig pulls silence as fast as it can, so meanwhile the rig goes on until a wall-clock
    // deadline instead.
    bool pumpUntil(const std::function<bool()>& done, double maxSeconds = 5.0, uint64_t frames = 1024) {
        const auto wallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (uint64_t n = 0; n < static_cast<uint64_t>(maxSeconds * kRate);) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() > wallEnd) break;
            const bool loaded = pl.engine.deckLoaded();
            if (pump(frames) && loaded) n += frames;
        }
        return done();
    }

    // Blocks the decks played short of data so far (both decks' sounds as they are now).
    uint64_t starvedBlocks() { return pl.engine.deck(0).starvedBlocks() + pl.engine.deck(1).starvedBlocks(); }

    void pumpSeconds(double seconds, uint64_t frames = 1024) {
        for (uint64_t n = 0; n < static_cast<uint64_t>(seconds * kRate); n += frames)
            pump(frames);
    }
};

} // namespace enginetest
