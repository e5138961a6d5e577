// Routing of a playlist's engine: its own device, a channel pair of a shared multichannel driver, or a player strip
// of the audio mix.

#include "audio/engine/asio_bus.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {
audio::RouteWatch::Preparer DevicePreparer(audio::core::Engine* target, audio::core::Context* context, bool orDefault);
} // namespace

std::string RouteLogName(const Player* player, const OutputSelection& route) {
    switch (route.kind) {
    case 1:
        return "zarizeni '" + (player != nullptr ? player->deviceNameOf(route) : route.deviceName) + "'";
    case 2:
        return "ovladac '" + route.asioDriver + "'";
    case 3:
        return "audio mix";
    default:
        return "vychozi zarizeni";
    }
}

bool Playlist::setOutputDevice(Player& player, const audio::core::DeviceId* id, bool asDefault) {
    OutputSelection sel;
    if (id != nullptr) std::copy(std::begin(id->bytes), std::end(id->bytes), sel.deviceId.begin());
    if (!asDefault && id != nullptr) sel.kind = 1;
    return applyOutput(player, sel, asioRegistry, nullptr);
}

bool Playlist::applyOutput(Player& player, const OutputSelection& selection) {
    return applyOutput(player, selection, &player.asioRegistry, player.mix);
}

bool Playlist::applyOutput(Player& player, const OutputSelection& requested, audio::AsioBusRegistry* registry,
                           audio::AudioMix* mix, std::shared_ptr<audio::core::Device> prepared) {
    const OutputSelection wanted = requested;
    OutputSelection sel = requested;
    routePending = false;
    routePlayer = &player;
    routeRegistry = registry;
    routeMix = mix;
    const bool inBackground = sel.kind == 2 && registry != nullptr && player.openDriversInBackground;
    // Another route replaces one still opening; a failed opening's fall-back is dropped whatever comes.
    if (routeFailing ||
        (routeOpening && !(inBackground && registry == routeOpeningRegistry && sel.asioDriver == routeOpeningDriver)))
        abandonRouteOpening();

    // What to reopen afterwards.
    int reopen = -1;
    if (engine.deckLoaded() && current >= 0)
        reopen = current;
    else if (good(radioPendingIndex) && tracks[radioPendingIndex].radio)
        reopen = radioPendingIndex;
    const double position = engine.deckLoaded() ? engine.position() : 0.0;
    const bool wasPlaying = playing;
    const float volume = engine.volume();

    // Routes that need no rebuilding: another channel pair of the same driver, or the same mix strip.
    // (The bus's own driver name counts, not `output`'s: a deferred request has already replaced `output`.)
    if (sel.kind == 2 && asioBus != nullptr && asioBus->driverName() == sel.asioDriver && !asioBus->lost()) {
        asioBus->addSource(&engine, sel.startChannel, sel.mono);
        engine.setRouteLatency(asioBus->outputLatencySeconds());
        output = sel;
        outputFallback = false;
        outputMissing = false;
        return true;
    }
    if (sel.kind == 3 && mix != nullptr && mix == routedMix && mix->findPlayerStrip(this) >= 0) {
        output = sel;
        outputFallback = false;
        outputMissing = false;
        return true;
    }

    // A driver that does not run yet opens on a thread of its own; the engine stays where it is meanwhile.
    audio::AsioBus* opened = nullptr;
    if (inBackground) {
        if (!routeOpening) {
            routeOpeningFromDefault = output.kind == 0 || outputFallback;
            routeTicket = 0;
        }
        bool failed = false;
        opened = registry->acquireNow(sel.asioDriver, routeTicket, &failed);
        if (opened == nullptr && !failed) {
            routeOpening = true;
            routeOpeningDriver = sel.asioDriver;
            routeOpeningRegistry = registry;
            output = wanted;
            return false;
        }
        const bool fromDefault = routeOpeningFromDefault;
        routeOpening = false;
        routeTicket = 0;
        if (opened == nullptr) return driverOpeningFailed(player, wanted, fromDefault);
    }

    // A chosen device opens on the route watch's worker (the default device there when it cannot be opened); the
    // engine plays on where it was until a later frame takes it over.
    if (sel.kind == 1 && !prepared && player.openDriversInBackground && player.isAudioReady()) {
        output = wanted;
        routeFailing = true;
        player.routeWatch.ask(&output, wanted, DevicePreparer(engine.deviceTarget(), &player.context, true));
        return false;
    }

    detachOutput();

    bool ok = false;
    if (sel.kind == 2) {
        audio::AsioBus* bus = opened;
        if (bus == nullptr && !inBackground && registry != nullptr) bus = registry->acquire(sel.asioDriver, nullptr);
        if (bus != nullptr) {
            if (engine.openWithoutDevice(static_cast<uint32_t>(bus->sampleRate()), 2)) {
                bus->addSource(&engine, sel.startChannel, sel.mono);
                engine.setRouteLatency(bus->outputLatencySeconds());
                asioBus = bus;
                asioRegistry = registry;
                ok = true;
            } else {
                registry->release(bus);
            }
        }
    } else if (sel.kind == 3) {
        const int strip = mix != nullptr ? mix->acquirePlayerStrip(this) : -1;
        if (strip >= 0) {
            if (engine.openWithoutDevice(static_cast<uint32_t>(mix->getSampleRate()), 2)) {
                mix->setStripGain(strip, 0.0f);
                mix->setStripMute(strip, false);
                mix->setStripCue(strip, false);
                mix->setStripDelay(strip, 0);
                mix->setStripBus(strip, 0, true);
                mix->setStripBus(strip, 1, false);
                mix->setStripBus(strip, 2, false);
                mix->setStripSource(strip, &engine);
                routedMix = mix;
                ok = true;
            } else {
                mix->releasePlayerStrip(this);
            }
        }
    } else if (player.isAudioReady()) {
        audio::core::DeviceId id;
        std::copy(sel.deviceId.begin(), sel.deviceId.end(), id.bytes);
        ok = engine.openDevice(&player.context, sel.kind == 1 ? &id : nullptr, std::move(prepared));
    }

    bool result = ok;
    if (!ok) {
        // Fallback: the default device; the route stays named and comes back when its device does.
        if (!player.isAudioReady()) {
            platform::Log("vystup: playlist '%s' nema zarizeni", name.c_str());
            output = wanted;
            outputFallback = wanted.kind != 0;
            return false;
        }
        if (!engine.openDevice(&player.context, nullptr)) {
            // Not even the default device: the playlist has no output until one opens (recoverLostRoute asks).
            if (wanted.kind == 0)
                platform::Log("vystup: playlist '%s' nema zarizeni - vychozi zarizeni nejde otevrit", name.c_str());
            else
                platform::Log("vystup: playlist '%s' nema zarizeni - %s ani vychozi zarizeni nejde otevrit",
                              name.c_str(), RouteLogName(&player, wanted).c_str());
            output = wanted;
            outputFallback = wanted.kind != 0;
            outputMissing = !engine.initialised();
            lastDeviceRecovery = std::chrono::steady_clock::now();
            return false;
        }
        if (wanted.kind != 0)
            platform::Log("vystup: playlist '%s' - zvoleny vystup neni pripojen, hraje vychozi zarizeni", name.c_str());
        result = false;
    }
    output = wanted;
    outputFallback = !ok && wanted.kind != 0;
    outputMissing = false;
    engine.setVolume(volume);
    // What was opened for the engine before may have been opened for another channel count.
    dropTwin();
    dropPrepared();
    preparedFor = -1;

    // Reopen what was there.
    if (good(reopen)) {
        PlaylistTrack& t = tracks[reopen];
        if (t.radio || t.receiver || t.stream || t.path.empty()) {
            current = reopen;
            if (wasPlaying && t.radio && !t.path.empty()) {
                platform::Log("vystup: prepnuto za hrani ziveho zdroje - otevira se znovu (%s)", t.path.c_str());
                if (engine.openRadio(t.path)) {
                    radioPendingIndex = reopen;
                    playing = true;
                }
            }
        } else if (BackgroundOpening() && engine.initialised() && engine.channels() != 0) {
            // The file opens on the worker; the tick puts it back at its position.
            reopenInBackground(reopen, position, wasPlaying);
        } else if (engine.load(t.path)) {
            current = reopen;
            applyLoopRegion();
            if (position > 0.0) engine.seek(position);
            if (wasPlaying) {
                engine.startWithFadeIn(0.02, 0);
                playing = true;
            }
        }
    }
    return result;
}

void Playlist::requestOutput(Player& player, const OutputSelection& selection, audio::AsioBusRegistry* registry,
                             audio::AudioMix* mix) {
    output = selection;
    routePlayer = &player;
    routeRegistry = registry;
    routeMix = mix;
    routePending = true;
}

void Playlist::requestOutput(Player& player, const OutputSelection& selection) {
    requestOutput(player, selection, &player.asioRegistry, player.mix);
}

bool Playlist::applyPendingOutput() {
    if (!routePending) return false;
    routePending = false;
    if (routePlayer == nullptr) return false;
    const OutputSelection copy = output;
    return applyOutput(*routePlayer, copy, routeRegistry, routeMix);
}

void Playlist::detachOutput() {
    if (asioBus != nullptr) {
        asioBus->removeSource(&engine);
        engine.setRouteLatency(0.0);
        if (asioRegistry != nullptr) asioRegistry->release(asioBus);
        asioBus = nullptr;
    }
    if (routedMix != nullptr) {
        audio::AudioMix* mix = routedMix;
        const int strip = mix->findPlayerStrip(this);
        if (strip >= 0) {
            mix->setStripSource(strip, nullptr);
            bool back = false;
            // The audio side fades the engine out and reports it; sources of other strips are discarded.
            for (int round = 0; round < 20 && !back; ++round) {
                while (audio::IAudioReadable* r = mix->takeRetired())
                    back = back || r == &engine;
                if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Not reported (the mix output stalled, never ran, or the ring was full): take it off by force, so that
            // the next block cannot read the engine once it is reopened or destroyed.
            if (!back) mix->dropSource(&engine);
            mix->releasePlayerStrip(this);
        }
        routedMix = nullptr;
    }
}

namespace {

// Opens the device of the route the check found there (else, with orDefault, the default device) for the engine
// `target` names, on the route watch's worker.
audio::RouteWatch::Preparer DevicePreparer(audio::core::Engine* target, audio::core::Context* context, bool orDefault) {
    return [target, context, orDefault](audio::RouteCheck& check) {
        if (check.route.kind == 1 && check.available) {
            audio::core::DeviceId id;
            std::copy(check.route.deviceId.begin(), check.route.deviceId.end(), id.bytes);
            check.device = AudioEngine::PrepareDevice(target, context, &id);
            if (check.device) {
                check.deviceRoute = check.route;
                return;
            }
        }
        if (!orDefault) return;
        check.device = AudioEngine::PrepareDevice(target, context, nullptr);
        check.deviceRoute = OutputSelection{};
    };
}

// For the engine of a playlist whose driver went away: the default device is opened on the route watch's worker unless
// the look found the server running again. Opening a device may take seconds: a server that is back by the end of it
// is still seen, and its route taken back instead.
audio::RouteWatch::Preparer LostDriverPreparer(audio::core::Engine* target, audio::core::Context* context) {
    return [target, context](audio::RouteCheck& check) {
        if (check.available) return;
        check.device = AudioEngine::PrepareDevice(target, context, nullptr);
        check.deviceRoute = OutputSelection{};
        check.available = Player::ProbeRoute(*context, check.route).available;
    };
}

// Whether `routes` holds one for the same device or driver as `route`.
bool Holds(const std::vector<OutputSelection>& routes, const OutputSelection& route) {
    return std::any_of(routes.begin(), routes.end(),
                       [&route](const OutputSelection& r) { return SameOutputDevice(r, route); });
}

void NoteBack(std::vector<OutputSelection>& back, const OutputSelection& route) {
    if (!Holds(back, route)) back.push_back(route);
}

// A device opened for an answer that is not used is closed off the interface thread.
void CloseAside(std::shared_ptr<audio::core::Device> device) {
    if (!device) return;
    try {
        std::thread([d = std::move(device)]() mutable { d.reset(); }).detach();
    } catch (const std::system_error&) {
    }
}

} // namespace

bool Playlist::recoverLostRoute(std::vector<OutputSelection>& back) {
    if (routePlayer == nullptr || routePending) return false;
    audio::RouteWatch& watch = routePlayer->routeWatch;
    const bool driverLost = asioBus != nullptr && asioBus->lost();
    // A lost driver whose route is being opened again stays until that opening ends (on failure the default device
    // takes over there).
    if (driverLost && (routeOpening || routeFailing)) return false;
    // A driver's output lead grows after a dropout: the shown position follows it.
    if (asioBus != nullptr && !driverLost) engine.setRouteLatency(asioBus->outputLatencySeconds());
    // A device that went away, or none that could be opened at all (outputMissing): both are asked for again.
    const bool deviceLost =
        !driverLost && (output.kind == 0 || output.kind == 1) && (engine.deviceLost() || outputMissing);
    // The question is asked under the engine's address: the route's return is asked under the playlist's own.
    const void* key = &engine;
    audio::RouteCheck check;
    if (watch.answer(key, check)) {
        // An answer for a route the playlist no longer has, or for a loss that is over, is dropped.
        if (!(driverLost || deviceLost) || !SameOutputDevice(recoveringFor, output)) {
            CloseAside(std::move(check.device));
            return false;
        }
        // The server runs again (this look found it, or another playlist's in this frame): the route is taken back
        // with the other playlists on it (takeRouteBack), never left for the default device.
        if (driverLost && (check.available || Holds(back, output))) {
            CloseAside(std::move(check.device));
            NoteBack(back, output);
            return false;
        }
        // Not even the default device opened on the worker: it is asked again a second later rather than opened here,
        // where it could hold the window.
        if (!check.device) return false;
        const SteadyTime now = std::chrono::steady_clock::now();
        const OutputSelection wanted = output;
        if (driverLost) {
            // The server is gone: opening it again cannot succeed, so the default device takes over.
            platform::Log("vystup: ovladac '%s' zmizel, playlist '%s' hraje na vychozim zarizeni",
                          output.asioDriver.c_str(), name.c_str());
            applyOutput(*routePlayer, OutputSelection{}, asioRegistry, routedMix, std::move(check.device));
            // The driver stays the playlist's route: it is taken back when the server runs again.
            output = wanted;
            outputFallback = true;
            noteRouteLost(now);
            return true;
        }
        // A chosen device that is no longer there is not tried again: the default device takes over.
        const OutputSelection again = check.device ? check.deviceRoute : OutputSelection{};
        if (outputMissing)
            platform::Log("vystup: playlist '%s' ma zase vystup (%s)", name.c_str(),
                          RouteLogName(routePlayer, again).c_str());
        else
            platform::Log("vystup: zarizeni playlistu '%s' zmizelo, otevira se %s", name.c_str(),
                          again.kind == 1 ? "znovu" : "vychozi");
        const bool back = applyOutput(*routePlayer, again, asioRegistry, routedMix, std::move(check.device));
        if (wanted.kind == 1 && (again.kind != 1 || !back)) {
            output = wanted;
            outputFallback = true;
            noteRouteLost(now);
        }
        return true;
    }
    if (!(driverLost || deviceLost) || watch.asking(key)) return false;
    // Another playlist found the driver running again in this frame: taken back below, nothing to ask.
    if (driverLost && Holds(back, output)) return false;
    const SteadyTime now = std::chrono::steady_clock::now();
    // One that could not be opened is asked for less often than one that just went away.
    if (deviceLost && now - lastDeviceRecovery < std::chrono::seconds(outputMissing ? 5 : 1)) return false;
    lastDeviceRecovery = now;
    // The device list is read and the device (or the default one) opened on the worker; for a lost driver, the
    // default device only when the server does not run again by then.
    recoveringFor = output;
    watch.ask(key, output,
              driverLost ? LostDriverPreparer(engine.deviceTarget(), &routePlayer->context)
                         : DevicePreparer(engine.deviceTarget(), &routePlayer->context, true));
    return false;
}

void Playlist::noteRouteLost(SteadyTime now) {
    // A route that goes away again right after it came back is looked for less often, so that a device that opens
    // but cannot play does not interrupt the default device every two seconds.
    const bool soonAgain = lastReconnect != SteadyTime{} && now - lastReconnect < std::chrono::seconds(10);
    reconnectDoublings = soonAgain ? std::min(reconnectDoublings + 1, 8) : 0;
    lastReconnectTry = now;
}

std::chrono::milliseconds Playlist::reconnectInterval() const {
    // A server is looked for often (the look only lists the running ones): a show's sound comes back within a
    // fraction of a second of the server's return.
    const std::chrono::milliseconds base(output.kind == 2 ? 250 : 2000);
    return std::min(base * (1 << reconnectDoublings), std::chrono::milliseconds(60000));
}

bool Playlist::reconnectRoute(std::vector<OutputSelection>& back) {
    if (!outputFallback || routePending || routeOpening || routeFailing || routePlayer == nullptr) return false;
    audio::RouteWatch& watch = routePlayer->routeWatch;
    const SteadyTime now = std::chrono::steady_clock::now();
    audio::RouteCheck check;
    if (watch.answer(this, check)) {
        // The next look is counted from this answer, however long the look took.
        lastReconnectTry = now;
        if (!check.available || !SameOutputDevice(check.route, output)) {
            CloseAside(std::move(check.device));
            return false;
        }
    } else {
        // Another playlist found the route there in this frame: a driver is taken back with it (takeRouteBack), a
        // device is asked about at once.
        const bool foundByOther = Holds(back, output);
        if (foundByOther && output.kind == 2) return false;
        if (watch.asking(this) || (!foundByOther && now - lastReconnectTry < reconnectInterval())) return false;
        lastReconnectTry = now;
        if (output.kind == 1 || output.kind == 2) {
            // A device is opened on the worker as well, once it is found there.
            if (output.kind == 1 && routePlayer->isAudioReady())
                watch.ask(this, output, DevicePreparer(engine.deviceTarget(), &routePlayer->context, false));
            else if (output.kind == 2)
                watch.ask(this, output);
            return false;
        }
        // A mix route needs no look: it is there when the mix is.
        if (output.kind != 3 || (routeMix == nullptr && routePlayer->mix == nullptr)) return false;
        check.route = output;
    }
    NoteBack(back, output);
    // A driver is taken back by every playlist routed to it together, the playing ones first (takeRouteBack).
    if (output.kind == 2) return false;
    // A device route comes back only with its device opened on the worker; one that did not open is looked for again.
    if (output.kind == 1 && !check.device) return false;
    platform::Log("vystup: zvoleny vystup playlistu '%s' je zase k dispozici - vraci se na nej", name.c_str());
    OutputSelection wanted = output;
    if (wanted.kind == 1) wanted.deviceId = check.route.deviceId;
    lastReconnect = now;
    return applyOutput(*routePlayer, wanted, routeRegistry != nullptr ? routeRegistry : &routePlayer->asioRegistry,
                       routeMix != nullptr ? routeMix : routePlayer->mix, std::move(check.device));
}

bool Playlist::takeRouteBack(const std::vector<OutputSelection>& back) {
    if (routePlayer == nullptr || routePending || routeOpening || routeFailing || output.kind != 2) return false;
    const bool driverLost = asioBus != nullptr && asioBus->lost();
    if (!(outputFallback || driverLost) || !Holds(back, output)) return false;
    // The looks still open for this route are answered already.
    routePlayer->routeWatch.forget(this);
    routePlayer->routeWatch.forget(&engine);
    platform::Log("vystup: zvoleny vystup playlistu '%s' je zase k dispozici - vraci se na nej", name.c_str());
    const SteadyTime now = std::chrono::steady_clock::now();
    lastReconnect = now;
    lastReconnectTry = now;
    const OutputSelection wanted = output;
    return applyOutput(*routePlayer, wanted, routeRegistry != nullptr ? routeRegistry : &routePlayer->asioRegistry,
                       routeMix != nullptr ? routeMix : routePlayer->mix);
}

bool Playlist::driverOpeningFailed(Player& player, const OutputSelection& wanted, bool fromDefault) {
    output = wanted;
    // The next look for the route is counted from here.
    lastReconnectTry = std::chrono::steady_clock::now();
    if (fromDefault && engine.hasDevice()) {
        platform::Log("vystup: playlist '%s' - zvoleny vystup neni pripojen, hraje vychozi zarizeni", name.c_str());
        outputFallback = true;
        return false;
    }
    // The default device opens on the route watch's worker; the engine plays on where it was until then.
    routeFailing = true;
    player.routeWatch.ask(&output, OutputSelection{}, DevicePreparer(engine.deviceTarget(), &player.context, true));
    return false;
}

bool Playlist::finishRouteOpening() {
    if (routePlayer == nullptr || routePending) return false;
    if (routeOpening) {
        const OutputSelection wanted = output;
        applyOutput(*routePlayer, wanted, routeOpeningRegistry, routeMix);
        return !routeOpening;
    }
    if (!routeFailing) return false;
    audio::RouteCheck check;
    if (!routePlayer->routeWatch.answer(&output, check)) return false;
    routeFailing = false;
    const OutputSelection wanted = output;
    lastReconnectTry = std::chrono::steady_clock::now();
    if (check.device && check.deviceRoute.kind == 1 && wanted.kind == 1) {
        // The chosen device opened.
        applyOutput(*routePlayer, wanted, routeRegistry, routeMix, std::move(check.device));
        return true;
    }
    outputFallback = true;
    if (!check.device) {
        // It plays on where it was (with nothing to play on, it has no output); the route is looked for again as any
        // absent one.
        platform::Log("vystup: playlist '%s' nema zarizeni - %s ani vychozi zarizeni nejde otevrit", name.c_str(),
                      RouteLogName(routePlayer, wanted).c_str());
        outputMissing = !engine.initialised();
        return false;
    }
    platform::Log("vystup: playlist '%s' - zvoleny vystup neni pripojen, hraje vychozi zarizeni", name.c_str());
    applyOutput(*routePlayer, OutputSelection{}, routeRegistry, routeMix, std::move(check.device));
    output = wanted;
    outputFallback = true;
    return true;
}

void Playlist::abandonRouteOpening() {
    if (routeOpening && routeOpeningRegistry != nullptr) routeOpeningRegistry->abandon(routeOpeningDriver, routeTicket);
    if (routeFailing && routePlayer != nullptr) routePlayer->routeWatch.forget(&output);
    routeOpening = false;
    routeFailing = false;
    routeTicket = 0;
}
