// ulvo-play: plays files as one playlist through Player, Playlist and AudioEngine on a sound device, driving the
// per-frame tick from its own loop like the program's frame body does, and exits when the playlist ends.
//
//   ulvo-play [--device NAME] [--route SPEC] [--crossfade SECONDS] [--curve N] [--fade-in S] [--fade-out S]
//             [--shuffle] [--loop] [--plugin PATH]... FILE...
//
// --route plays through a route instead of a device:
//   device:NAME                         the playback device NAME
//   driver:SERVER:FIRST_CHANNEL[:mono]  output channels FIRST_CHANNEL and the next (1-based) of the JACK server
//                                       SERVER, or only FIRST_CHANNEL with :mono
//   mix:STRIP                           player strip STRIP (1..16) of the audio mix, which is heard on the default
//                                       device (or on --device NAME)
// A route that cannot be opened ends the run with an error instead of playing elsewhere.
//
// An http(s) address plays like a playlist's address item; an internet-radio station's address (ICY headers, or audio
// without an end) like a radio item, printing its titles as they change ("title: ..."), until a signal stops it.
//
// Each --plugin loads a VST3 bundle (.vst3) or a VST2 plug-in (.so) into the playlist's plug-in chain, in the order
// given, so a chain can be heard without the interface.
//
// With SDL_AUDIODRIVER=disk the sound lands in a file (SDL_DISKAUDIOFILE, or the device name taken as a path).
// SIGINT or SIGTERM stops the playlist and ends the tool normally (exit status 0); the same signal again ends it at
// once.

#include "audio/engine/audio_mix.h"
#include "audio/engine/mix_outputs.h"
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "net/hls_registry.h"
#include "net/http_open.h"
#include "net/radio/radio_resolver.h"
#include "platform/secret_redact.h"
#include "platform/stop_signals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ulvo-play [--device NAME] [--route SPEC] [--crossfade SECONDS] [--curve N] "
                         "[--fade-in S] [--fade-out S] [--shuffle] [--loop] [--plugin PATH]... FILE...\n"
                         "  SPEC: device:NAME | driver:SERVER:FIRST_CHANNEL[:mono] | mix:STRIP\n");
    return 2;
}

bool ParseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// A parsed --route: the selection and, for the mix, the player strip (1..16).
struct Route {
    OutputSelection selection;
    int mixStrip = 0;
};

bool ParseRoute(const std::string& spec, Route* route) {
    auto rest = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        return spec.compare(0, n, prefix) == 0 ? spec.substr(n) : std::string();
    };
    if (spec.rfind("device:", 0) == 0) {
        const std::string name = rest("device:");
        if (name.empty() || name.size() >= route->selection.deviceId.size()) return false;
        route->selection.kind = 1;
        std::memcpy(route->selection.deviceId.data(), name.data(), name.size());
        return true;
    }
    if (spec.rfind("driver:", 0) == 0) {
        std::string text = rest("driver:");
        bool mono = false;
        if (text.size() > 5 && text.compare(text.size() - 5, 5, ":mono") == 0) {
            mono = true;
            text.resize(text.size() - 5);
        }
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        double channel = 0.0;
        if (!ParseNumber(text.c_str() + colon + 1, &channel) || channel < 1.0 || channel != static_cast<int>(channel))
            return false;
        route->selection.kind = 2;
        route->selection.asioDriver = text.substr(0, colon);
        route->selection.startChannel = static_cast<int>(channel) - 1;
        route->selection.mono = mono;
        return true;
    }
    if (spec.rfind("mix:", 0) == 0) {
        double strip = 0.0;
        if (!ParseNumber(rest("mix:").c_str(), &strip) || strip < 1.0 || strip > audio::AudioMix::kPlayerStrips ||
            strip != static_cast<int>(strip))
            return false;
        route->selection.kind = 3;
        route->mixStrip = static_cast<int>(strip);
        return true;
    }
    return false;
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    std::string device;
    Route route;
    bool routed = false;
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
        } else if (a == "--route") {
            if (i + 1 >= argc) return Usage();
            if (!ParseRoute(argv[++i], &route)) {
                std::fprintf(stderr, "ulvo-play: bad route %s\n", argv[i]);
                return Usage();
            }
            routed = true;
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

    // The program's own container readers open what the sound library cannot.
    audio::RegisterProgramDecoderBackends();
    const net::ParkedHlsSessionsReleaser hlsSessions; // goes after the player
    // The mix outlives the player (whose playlists leave it when they go); its outputs go before the player.
    audio::AudioMix mix;
    Player player;
    if (!player.isAudioReady()) {
        std::fprintf(stderr, "ulvo-play: no sound system\n");
        return 1;
    }
    // Where the mix is heard exists only for a mix route.
    audio::MixOutput mixMain;
    audio::MixAsioConsole console(&mix);
    std::unique_ptr<audio::MixOutputs> mixOutputs;
    audio::MixOutputConfig mixConfig;
    Playlist* pl = player.createPlaylist("Playlist 1", true);
    if (routed && route.selection.kind == 3) {
        mix.configure(48000.0, 2048);
        player.mix = &mix;
        mixConfig.deviceNames[0] = device;
        mixOutputs = std::make_unique<audio::MixOutputs>(&mix, &mixMain, &console, &player, &player.asioRegistry);
        // The strips before the chosen one are held for the moment of routing, so that the playlist gets its strip.
        std::vector<int> holders(route.mixStrip - 1);
        for (int& h : holders)
            mix.acquirePlayerStrip(&h);
        const bool ok = pl->applyOutput(player, route.selection);
        for (int& h : holders)
            mix.releasePlayerStrip(&h);
        if (!ok) {
            std::fprintf(stderr, "ulvo-play: cannot route to the mix\n");
            return 1;
        }
        mixOutputs->tick(mixConfig, mix.hasActiveStrip(), false, NowSeconds());
        if (!mixOutputs->isActive()) {
            std::fprintf(stderr, "ulvo-play: the mix cannot be heard: %s\n", mixOutputs->state().status.c_str());
            return 1;
        }
    } else if (routed) {
        if (!pl->applyOutput(player, route.selection)) {
            std::fprintf(stderr, "ulvo-play: cannot open the route\n");
            return 1;
        }
    } else {
        bool opened;
        if (device.empty()) {
            opened = pl->setOutputDevice(player, nullptr, true);
        } else {
            const audio::core::DeviceId id = audio::core::DeviceId::FromName(device);
            opened = pl->setOutputDevice(player, &id, false);
        }
        if (!opened) {
            std::fprintf(stderr, "ulvo-play: cannot open the device\n");
            return 1;
        }
    }
    // The chain is configured for the device now, so each plug-in is prepared for its rate and channels.
    for (const std::string& path : plugins)
        if (pl->engine.plugins().loadNow(path, "") < 0) {
            std::fprintf(stderr, "ulvo-play: cannot load the plug-in %s\n", path.c_str());
            return 1;
        }
    for (const std::string& f : files) {
        if (!net::IsValidHttpUrl(f))
            pl->addFile(f);
        else if (!net::IsHlsUrl(f) && net::LooksLikeRadioStation(f))
            pl->addRadio(f, "");
        else
            pl->addStream(f, "", 0.0, false, "URL", "");
    }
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
    std::string shownTitle;
    while ((pl->playing || pl->pendingSwitch >= 0) && platform::StopSignalReceived() == 0) {
        if (pl->current != shown && pl->isPlaying()) {
            shown = pl->current;
            ++played;
            std::printf("%d: %s (%.1f s)\n", shown + 1, platform::RedactSecrets(pl->tracks[shown].path).c_str(),
                        pl->length());
            std::fflush(stdout);
            // A shuffled order never runs past its end; without --loop the run ends once every item had its turn:
            // the last one cues the next item instead of continuing.
            if (shuffle && !loop && played >= pl->count()) pl->endOfTrackAction = 1;
        }
        if (pl->engine.radioActive()) {
            const std::string title = pl->engine.radioTitle();
            if (title != shownTitle) {
                shownTitle = title;
                std::printf("title: %s\n", title.c_str());
                std::fflush(stdout);
            }
        }
        player.tick(30.0);
        if (mixOutputs) mixOutputs->tick(mixConfig, mix.hasActiveStrip(), false, NowSeconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // Let the device play out its buffer before the engine closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The failures are taken before the playlist (and pl with it) goes.
    std::vector<std::pair<std::string, std::string>> failures;
    for (const PlaylistTrack& t : pl->tracks)
        if (!t.failure.empty()) failures.emplace_back(t.path, t.failure);
    player.removePlaylist(0);
    pl = nullptr;
    if (mixOutputs) mixOutputs->reset(false);
    if (platform::StopSignalReceived() != 0) return 0;
    // Every item that failed says why (the server, the connection, the format) before a failing exit.
    for (const auto& [path, failure] : failures)
        std::fprintf(stderr, "ulvo-play: %s: %s\n", platform::RedactSecrets(path).c_str(),
                     platform::RedactSecrets(failure).c_str());
    if (played == 0) std::fprintf(stderr, "ulvo-play: nothing played\n");
    return played > 0 ? 0 : 1;
}
