/*
 * Owns the sound context, the device list and the playlists, and moves them all forward once per
 * frame. Routes come in from the interface, are matched against the device list by resolveOutput,
 * and are then applied at once or left pending for applyPendingOutput. The tick hands finished
 * background results to the playlists, serves their routes, ticks them and lets a newly started
 * playlist stop the others. ProbeRoute is the part that runs on the route watch's worker, so that
 * worker has to end before the context closes.
 */
#include "audio/engine/player.h"

#include "audio/core/multichannel_driver.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/meta_loader.h"
#include "audio/engine/track_analysis.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>

// The route check reaches the context through this, so the Player must stay at one address while
// the worker can run. When the context fails to start, audioReady stays false and the device list
// stays empty.
Player::Player()
    : routeWatch([this](const OutputSelection& route) { return ProbeRoute(context, route); }),
      driverWatch(audio::core::ListDriverServers, audio::AsioBus::probeChannels) {
    if (context.init() == audio::core::Result::Success) {
        audioReady = true;
        refreshOutputDevices();
    }
}

Player::~Player() {
    // A playlist's destructor gives up its route opening and detaches its output, so the playlists
    // go while the driver registry and the context still exist.
    playlists.clear();
    asioRegistry.closeAll(); // the driver buses go before the sound system's context
    closeAudio();
}

bool Player::anyPlaying() const {
    for (const auto& p : playlists)
        if (p->isPlayingOrStarting()) return true;
    return false;
}

// An index out of range gives null, which removePlaylist relies on as its range check.
Playlist* Player::playlist(int index) const {
    return index >= 0 && index < playlistCount() ? playlists[index].get() : nullptr;
}

int Player::indexOfPlaylist(const Playlist* p) const {
    for (int i = 0; i < playlistCount(); ++i)
        if (playlists[i].get() == p) return i;
    return -1;
}

// The list holds pointers to the playlists, so the returned address stays valid when the list
// grows, until removePlaylist erases that entry. With deferRoute the default route is only
// requested here.
Playlist* Player::createPlaylist(const std::string& name, bool deferRoute) {
    auto p = std::make_unique<Playlist>(name);
    Playlist* raw = p.get();
    playlists.push_back(std::move(p));
    if (deferRoute)
        raw->requestOutput(*this, OutputSelection{});
    else
        raw->setOutputDevice(*this, nullptr, true);
    return raw;
}

void Player::removePlaylist(int index) {
    Playlist* p = playlist(index);
    if (p == nullptr) return;
    p->stop();
    p->abandonRouteOpening();
    // The watch is keyed by address, for the playlist and for its engine. Both keys are dropped
    // before the erase, or a new object at the same address could be taken for the old asker.
    routeWatch.forget(p);
    routeWatch.forget(&p->engine);
    playlists.erase(playlists.begin() + index);
}

namespace {
std::vector<OutputDeviceInfo> ToOutputDevices(const std::vector<audio::core::DeviceInfo>& listed) {
    std::vector<OutputDeviceInfo> devices;
    for (const auto& d : listed) {
        OutputDeviceInfo info;
        info.name = d.name;
        std::memcpy(info.id.data(), d.id.bytes, info.id.size());
        info.isDefault = d.isDefault;
        devices.push_back(std::move(info));
    }
    return devices;
}
} // namespace

void Player::refreshOutputDevices() {
    // Cleared first, so a failed listing leaves an empty list and not the devices of an earlier
    // one.
    outputDevices.clear();
    if (!audioReady) return;
    std::vector<audio::core::DeviceInfo> playback;
    if (context.getDevices(&playback, nullptr) != audio::core::Result::Success) return;
    outputDevices = ToOutputDevices(playback);
}

// Compares the whole identifier, so id must point to all 256 bytes; a shorter string would be read
// past its end. Null gives -1.
int Player::findOutputDevice(const char* id) const {
    if (id == nullptr) return -1;
    for (int i = 0; i < static_cast<int>(outputDevices.size()); ++i)
        if (std::memcmp(outputDevices[i].id.data(), id, outputDevices[i].id.size()) == 0) return i;
    return -1;
}

void Player::closeAudio() {
    // The checks use the context: they end first.
    routeWatch.stop();
    // The flag keeps a second call, such as the destructor's after an explicit close, from closing
    // the context twice.
    if (audioReady) {
        context.uninit();
        audioReady = false;
    }
    outputDevices.clear();
    outputDevices.shrink_to_fit();
}

// An empty name gives the default route, kind 0. Of several listed devices with the same name, the
// first one is taken.
OutputSelection Player::deviceRoute(const std::string& name) const {
    OutputSelection sel;
    if (name.empty()) return sel;
    sel.kind = 1;
    sel.deviceName = name;
    for (const OutputDeviceInfo& d : outputDevices)
        if (d.name == name) {
            sel.deviceId = d.id;
            return sel;
        }
    const audio::core::DeviceId id = audio::core::DeviceId::FromName(name);
    std::memcpy(sel.deviceId.data(), id.bytes, sel.deviceId.size());
    return sel;
}

std::string Player::deviceNameOf(const OutputSelection& selection) const {
    if (selection.kind != 1) return std::string();
    const int index = findOutputDevice(selection.deviceId.data());
    if (index >= 0) return outputDevices[static_cast<size_t>(index)].name;
    return selection.deviceName;
}

namespace {
// The factor 2 matches the two channels ProbeRoute asks for, and the two must change together: 480
// frames clear 480 x 2 x 4 = 3840 bytes.
void SilentCallback(audio::core::Device*, float* output, const float*, uint32_t frames) {
    if (output) std::memset(output, 0, frames * 2 * sizeof(float));
}
} // namespace

audio::RouteCheck Player::ProbeRoute(audio::core::Context& context, const OutputSelection& route) {
    audio::RouteCheck check;
    check.route = route;
    if (route.kind == 2) {
        const std::vector<std::string> servers = audio::core::ListDriverServers();
        check.available =
            !route.asioDriver.empty() && std::find(servers.begin(), servers.end(), route.asioDriver) != servers.end();
        return check;
    }
    if (route.kind != 1 || !context.isInitialised()) return check;
    // A failed listing does not end the check: the brief opening further down can still find the
    // device available.
    check.listed = context.getDevices(&check.devices, nullptr) == audio::core::Result::Success;
    for (const audio::core::DeviceInfo& d : check.devices)
        if (std::memcmp(d.id.bytes, route.deviceId.data(), route.deviceId.size()) == 0) {
            check.available = true;
            return check;
        }
    if (!route.deviceName.empty())
        for (const audio::core::DeviceInfo& d : check.devices)
            if (d.name == route.deviceName) {
                // The device is there under another identifier. Only the check's copy of the route
                // takes it over; the route passed in stays as it was.
                std::memcpy(check.route.deviceId.data(), d.id.bytes, check.route.deviceId.size());
                check.available = true;
                return check;
            }
    // Not listed (some systems list only their default): open it briefly to see whether it is there.
    audio::core::DeviceId id;
    std::memcpy(id.bytes, route.deviceId.data(), sizeof id.bytes);
    audio::core::DeviceConfig config;
    config.id = &id;
    config.channels = 2;
    config.dataCallback = &SilentCallback;
    audio::core::Device probe;
    check.available = probe.init(&context, config) == audio::core::Result::Success;
    probe.uninit();
    return check;
}

// The identifier is tried before the name, so it wins when the two point to different devices, and
// the name is then refreshed from the list. Only without an identifier match does the name supply
// a new identifier. A route matching neither is returned unchanged.
OutputSelection Player::resolveOutput(const OutputSelection& selection) {
    OutputSelection sel = selection;
    if (sel.kind != 1) return sel;
    const int index = findOutputDevice(sel.deviceId.data());
    if (index >= 0) {
        sel.deviceName = outputDevices[static_cast<size_t>(index)].name;
        return sel;
    }
    if (!sel.deviceName.empty())
        for (const OutputDeviceInfo& d : outputDevices)
            if (d.name == sel.deviceName) {
                sel.deviceId = d.id;
                return sel;
            }
    platform::Log("vystup: zvolene zarizeni '%s' v systemu neni - hraje se na vychozim, dokud se neobjevi",
                  sel.deviceName.c_str());
    return sel;
}

// With defer, true means only that the request was recorded; without it, the result is that of
// applying the route.
bool Player::setPlaylistOutput(Playlist* p, const OutputSelection& selection, bool defer) {
    if (p == nullptr) return false;
    const OutputSelection resolved = resolveOutput(selection);
    if (defer) {
        p->requestOutput(*this, resolved);
        return true;
    }
    return p->applyOutput(*this, resolved);
}

// An index outside the list, such as -1, selects the default device.
bool Player::setPlaylistDevice(Playlist* p, int deviceIndex, bool defer) {
    if (p == nullptr) return false;
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(outputDevices.size())) {
        if (defer) {
            p->requestOutput(*this, OutputSelection{});
            return true;
        }
        return p->setOutputDevice(*this, nullptr, true);
    }
    OutputSelection sel;
    sel.kind = 1;
    sel.deviceId = outputDevices[deviceIndex].id;
    sel.deviceName = outputDevices[deviceIndex].name;
    if (defer) {
        p->requestOutput(*this, sel);
        return true;
    }
    return p->applyOutput(*this, sel);
}

// Handles one waiting playlist per call and returns true for it, so several waiting routes need
// several calls; false means none was waiting.
bool Player::applyPendingOutput() {
    for (auto& p : playlists)
        if (p->routePending) {
            p->applyPendingOutput();
            return true;
        }
    return false;
}

void Player::tick(double playedAfterSeconds) {
    // Finished background results reach every playlist as records; nothing of a playlist is locked.
    std::vector<TrackMetadata> metadata;
    // The results are taken once and the same batch is offered to every playlist, since one path
    // can be a row in several of them.
    for (const library::MetaResult& r : library::MetaLoader::instance().takeResults()) {
        TrackMetadata& m = metadata.emplace_back();
        m.path = r.path;
        m.title = r.title;
        m.artist = r.artist;
        m.length = r.durationSeconds;
        // Negative values become 0 before the cast; -1 would otherwise turn into 4294967295.
        m.trackNumber = r.trackNumber > 0 ? static_cast<uint32_t>(r.trackNumber) : 0;
        m.bitrateKbps = r.bitrateKbps > 0 ? static_cast<uint32_t>(r.bitrateKbps) : 0;
        m.sampleRate = r.sampleRate;
        m.fingerprint = FileFingerprint{r.fileSize, r.lastWriteTime};
        m.streamLength = r.streamLength;
    }
    for (auto& p : playlists)
        p->applyMetadata(metadata);
    std::vector<TrackAnalysis> analyses;
    for (const TrackAnalysisResult& r : TrackAnalyzer::instance().takeResults()) {
        TrackAnalysis& a = analyses.emplace_back();
        a.path = r.path;
        a.threshold = r.threshold;
        a.window = r.windowSeconds;
        a.leadingSilenceEnd = r.leadingSilenceSeconds;
        a.trailingSilence = r.trailingSilenceSeconds;
    }
    for (auto& p : playlists)
        p->applyAnalysis(analyses);
    asioRegistry.settleOpenings();
    // Routes are served for the playlists that play first: what is heard gets an output that comes back before what
    // is not.
    std::vector<Playlist*> routeOrder;
    routeOrder.reserve(playlists.size());
    // Two passes keep the list's order within each group: with only the second of three playlists
    // playing, the order is second, first, third.
    for (const bool playingOnes : {true, false})
        for (auto& p : playlists)
            if (p->isPlayingOrStarting() == playingOnes) routeOrder.push_back(p.get());
    for (Playlist* p : routeOrder)
        p->finishRouteOpening();
    // The outputs a look found there again in this frame: every playlist routed to one takes it back in this frame.
    std::vector<OutputSelection> back;
    // Each step finishes for all playlists before the next begins, so an output added to back on
    // behalf of a later playlist is still seen by an earlier one in takeRouteBack.
    for (Playlist* p : routeOrder)
        p->recoverLostRoute(back);
    for (Playlist* p : routeOrder)
        p->reconnectRoute(back);
    for (Playlist* p : routeOrder)
        p->takeRouteBack(back);
    for (auto& p : playlists)
        p->tick(playedAfterSeconds);
    for (auto& p : playlists) {
        // startedPlaying is true only on the first look after a start, and it is asked before
        // parallel so that its memory stays current for parallel playlists too. Otherwise
        // switching parallel off during playback would count as a new start and stop the others.
        // This runs after the ticks, so items they started are noticed in the same frame.
        if (p->startedPlaying() && !p->parallel) {
            for (auto& other : playlists)
                if (other.get() != p.get() && !other->parallel) other->stop();
        }
    }
}

bool Player::servicePluginLoads(vst::PluginChain* const* extraChains, int extraCount) {
    // The chains are borrowed pointers, gathered anew in each call because playlists can come and
    // go between frames. Clearing keeps the capacity.
    chainScratch.clear();
    chainScratch.reserve(playlists.size() + static_cast<size_t>(extraCount > 0 ? extraCount : 0));
    for (auto& p : playlists)
        chainScratch.push_back(&p->engine.plugins());
    // Null extraChains ends the loop at once whatever the count, and a negative count adds
    // nothing.
    for (int i = 0; extraChains != nullptr && i < extraCount; ++i)
        if (extraChains[i] != nullptr) chainScratch.push_back(extraChains[i]);
    if (mix != nullptr) mix->appendRackChains(chainScratch);
    return pluginLoads.service(chainScratch);
}
