#pragma once

#include "audio/core/device.h"
#include "audio/engine/asio_bus.h"
#include "audio/engine/driver_watch.h"
#include "audio/engine/output_selection.h"
#include "audio/engine/playlist.h"
#include "audio/engine/route_watch.h"
#include "plugins/plugin_load_service.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace audio {
class AudioMix;
}
namespace vst {
class PluginChain;
}

// One playback device of the player's device list.
struct OutputDeviceInfo {
    std::string name;
    std::array<char, 256> id{}; // compared byte for byte
    bool isDefault = false;
};

// The application's audio object: the sound system's context, the list of playback devices and the playlists,
// each with its own engine and route.
//
// Threading: UI thread only; audio threads never touch Player, Playlist or PlaylistTrack. The exceptions are
// routeWatch's worker, which uses the context alone (ProbeRoute) and is stopped before the context closes, and
// driverWatch's, which touches none of them. Failures: a context that cannot be started leaves audioReady false
// (playlists can still be made and edited; every output then fails).
class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    audio::core::Context context;
    bool audioReady = false;
    std::vector<OutputDeviceInfo> outputDevices;
    // The multichannel drivers shared by the playlists, the mix's console and the inputs; outlives the playlists.
    audio::AsioBusRegistry asioRegistry;
    std::vector<std::unique_ptr<Playlist>> playlists;
    audio::AudioMix* mix = nullptr; // set by the process entry once the mix exists
    // Looks for the devices and drivers of routes in fallback (playlists and the sampler ask, keyed by themselves).
    // Its check reads the device list, scans for driver servers and opens an unlisted device briefly; ended by
    // closeAudio. Tests may give it a stand-in check.
    audio::RouteWatch routeWatch;
    // The running drivers and their channel counts for the interface's lists, found on its own worker (started by the
    // first question). Tests may give it a stand-in scan.
    audio::DriverWatch driverWatch;
    // Driver routes of playlists open on threads of their own and are taken over by a later tick (the program: its
    // interface never waits on a driver's helper process); false: applyOutput opens them before it returns.
    bool openDriversInBackground = false;

    bool isAudioReady() const { return audioReady; }
    // Something is heard or about to be: the quit asks first, the crash guard and the finish wait let it play on.
    bool anyPlaying() const;
    int playlistCount() const { return static_cast<int>(playlists.size()); }
    Playlist* playlist(int index) const;
    int indexOfPlaylist(const Playlist* playlist) const;
    Playlist* createPlaylist(const std::string& name, bool deferRoute);
    void removePlaylist(int index);

    // Devices.
    void refreshOutputDevices();
    int findOutputDevice(const char* id) const; // 256 bytes
    void closeAudio();

    // Routes. A device route names its device: deviceRoute builds one from a stored name (the listed device's
    // identifier, or the identifier the name gives when it is not listed now). resolveOutput fills a device route's
    // identifier and name from the list; a device that is not listed keeps its route (its owner falls back).
    OutputSelection deviceRoute(const std::string& name) const;
    // The display name of a device route: the listed device with its identifier, else the name it was stored under.
    std::string deviceNameOf(const OutputSelection& selection) const;
    // Whether the route's device or driver can be opened now: the driver is among the running servers (kind 2), or
    // the device is listed, by identifier or by name (then the check carries the listed identifier), or opens when
    // tried briefly (kind 1). Reads the device list into the check. Any thread but the interface's: it is
    // routeWatch's check.
    static audio::RouteCheck ProbeRoute(audio::core::Context& context, const OutputSelection& route);
    OutputSelection resolveOutput(const OutputSelection& selection);
    bool setPlaylistOutput(Playlist* playlist, const OutputSelection& selection, bool defer);
    bool setPlaylistDevice(Playlist* playlist, int deviceIndex, bool defer);
    bool applyPendingOutput();

    // Once per frame: the device list the route checks read is taken over, driver routes that were opening are taken
    // over, playlists whose driver went away fall back to the default device (unless it runs again), playlists in
    // fallback ask for or take back their routes, every playlist ticks, then only one non-parallel playlist keeps
    // playing. Routes are served for the playing playlists first, and an output found there again is taken back in
    // the same frame by every playlist routed to it.
    void tick(double playedAfterSeconds);

    // Once per frame (after the first frame is drawn): hands over at most one finished plug-in load and starts at
    // most one new one across the chains of every playlist's engine, then the extra chains (null entries are
    // skipped), then the chains of the mix's racks. True when a load was handed over or started in this call.
    bool servicePluginLoads(vst::PluginChain* const* extraChains = nullptr, int extraCount = 0);
    // The plug-in load started last and when (the slow-load log line names it).
    vst::PluginLoadService pluginLoads;
    // The chains gathered in the current frame; kept between frames so that, once grown, gathering allocates nothing.
    std::vector<vst::PluginChain*> chainScratch;
};
