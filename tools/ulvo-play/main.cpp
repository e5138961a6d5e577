// ulvo-play: plays files as one playlist through Player, Playlist and AudioEngine on a sound device, driving the
// per-frame tick from its own loop like the program's frame body does, and exits when the playlist ends.
//
//   ulvo-play [--device NAME] [--crossfade SECONDS] [--curve N] [--fade-in S] [--fade-out S] [--shuffle] [--loop]
//             [--plugin PATH]... FILE...
//
// Each --plugin loads a VST3 bundle (.vst3) or a VST2 plug-in (.so) into the playlist's plug-in chain, in the order
// given, so a chain can be heard without the interface.
//
// With SDL_AUDIODRIVER=disk the sound lands in a file (SDL_DISKAUDIOFILE, or the device name taken as a path).
// SIGINT or SIGTERM stops the playlist and ends the tool normally (exit status 0); the same signal again ends it at
// once.

#include "audio/engine/player.h"
#include "platform/stop_signals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ulvo-play [--device NAME] [--crossfade SECONDS] [--curve N] [--fade-in S] "
                         "[--fade-out S] [--shuffle] [--loop] [--plugin PATH]... FILE...\n");
    return 2;
}

bool ParseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    std::string device;
    double crossfade = 0.0, curve = 1.0, fadeIn = 0.0, fadeOut = 0.0;
    bool shuffle = false, loop = false;
    std::vector<std::string> files, plugins;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](double* out) {
            if (i + 1 >= argc || !ParseNumber(argv[++i], out)) {
                std::fprintf(stderr, "ulvo-play: %s needs a number\n", a.c_str());
                return false;
            }
            return true;
        };
        if (a == "--device") {
            if (i + 1 >= argc) return Usage();
            device = argv[++i];
        } else if (a == "--crossfade") {
            if (!number(&crossfade)) return 2;
        } else if (a == "--curve") {
            if (!number(&curve)) return 2;
        } else if (a == "--fade-in") {
            if (!number(&fadeIn)) return 2;
        } else if (a == "--fade-out") {
            if (!number(&fadeOut)) return 2;
        } else if (a == "--plugin") {
            if (i + 1 >= argc) return Usage();
            plugins.push_back(argv[++i]);
        } else if (a == "--shuffle") {
            shuffle = true;
        } else if (a == "--loop") {
            loop = true;
        } else if (a == "--help" || a == "-h") {
            return Usage();
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "ulvo-play: unknown option %s\n", a.c_str());
            return Usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return Usage();
    // Before the sound system starts, whose own handlers would otherwise take the signals.
    platform::InstallStopSignalHandlers();

    Player player;
    if (!player.isAudioReady()) {
        std::fprintf(stderr, "ulvo-play: no sound system\n");
        return 1;
    }
    Playlist* pl = player.createPlaylist("Playlist 1", true);
    bool routed;
    if (device.empty()) {
        routed = pl->setOutputDevice(player, nullptr, true);
    } else {
        const audio::core::DeviceId id = audio::core::DeviceId::FromName(device);
        routed = pl->setOutputDevice(player, &id, false);
    }
    if (!routed) {
        std::fprintf(stderr, "ulvo-play: cannot open the device\n");
        return 1;
    }
    // The chain is configured for the device now, so each plug-in is prepared for its rate and channels.
    for (const std::string& path : plugins)
        if (pl->engine.plugins().loadNow(path, "") < 0) {
            std::fprintf(stderr, "ulvo-play: cannot load the plug-in %s\n", path.c_str());
            return 1;
        }
    for (const std::string& f : files)
        pl->addFile(f);
    pl->crossfade = crossfade > 0.0;
    pl->crossfadeSeconds = static_cast<float>(crossfade);
    pl->crossfadeCurve = static_cast<int>(curve);
    pl->playFadeIn = fadeIn > 0.0;
    pl->playFadeInSeconds = static_cast<float>(fadeIn);
    pl->endFadeout = fadeOut > 0.0;
    pl->endFadeoutSeconds = static_cast<float>(fadeOut);
    pl->shuffle = shuffle;
    pl->shuffleNoRepeat = shuffle;
    pl->loop = loop;
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));

    pl->current = shuffle ? std::rand() % pl->count() : 0;
    pl->togglePlayPause(); // Play: the playlist's Play fade-in applies
    int shown = -1;
    int played = 0;
    while ((pl->playing || pl->pendingSwitch >= 0) && platform::StopSignalReceived() == 0) {
        if (pl->current != shown && pl->isPlaying()) {
            shown = pl->current;
            ++played;
            std::printf("%d: %s (%.1f s)\n", shown + 1, pl->tracks[shown].path.c_str(), pl->length());
            std::fflush(stdout);
            // A shuffled order never runs past its end; without --loop the run ends once every item had its turn:
            // the last one cues the next item instead of continuing.
            if (shuffle && !loop && played >= pl->count()) pl->endOfTrackAction = 1;
        }
        player.tick(30.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // Let the device play out its buffer before the engine closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    player.removePlaylist(0);
    if (platform::StopSignalReceived() != 0) return 0;
    return played > 0 ? 0 : 1;
}
