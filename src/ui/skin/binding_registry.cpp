/*
 * Connects text keys to functions that act on the running player or read from it. The add methods
 * fill the maps; getDouble, getString and getBool share one lookup, Read, while invokeAction looks
 * its function up itself and calls it. BuildDefaultBindings fills a registry with lambdas that
 * carry a copy of the SkinContext and, where they need a playlist, ask currentPlaylist for it at
 * call time. The window actions only raise a flag in the AppUiState.
 */
#include "ui/skin/binding_registry.h"

#include "audio/engine/player.h"
#include "audio/measure/service/measurement_service.h"
#include "ui/main/track_display.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>

namespace ui {

void BindingRegistry::addAction(const std::string& name, Action action) {
    actions_[name] = std::move(action);
}
void BindingRegistry::addDouble(const std::string& name, NumberReader reader) {
    numbers_[name] = std::move(reader);
}
void BindingRegistry::addString(const std::string& name, TextReader reader) {
    texts_[name] = std::move(reader);
}
void BindingRegistry::addBool(const std::string& name, FlagReader reader) {
    flags_[name] = std::move(reader);
}

namespace {

// An entry that holds an empty std::function counts as not found, because calling it would throw
// std::bad_function_call. Value is deduced from fallback, which must therefore have the type that
// the readers of the map return.
template <typename Map, typename Value>
Value Read(const Map& map, const std::string& name, Value fallback, bool* found) {
    auto it = map.find(name);
    const bool have = it != map.end() && it->second;
    if (found) *found = have;
    return have ? it->second() : fallback;
}

// The level of the metric the measurement field shows; 0 without the service or the state, NaN while the source
// delivers nothing.
double MainMetricValue(const SkinContext& context) {
    if (!context.measurement || !context.ui) return 0.0;
    return context.measurement->metricValue(context.ui->measurement.mainMetric);
}

} // namespace

double BindingRegistry::getDouble(const std::string& name, double fallback, bool* found) const {
    return Read(numbers_, name, fallback, found);
}

std::string BindingRegistry::getString(const std::string& name, const std::string& fallback, bool* found) const {
    return Read(texts_, name, fallback, found);
}

bool BindingRegistry::getBool(const std::string& name, bool fallback, bool* found) const {
    return Read(flags_, name, fallback, found);
}

std::vector<std::string> BindingRegistry::actionNames() const {
    std::vector<std::string> names;
    for (const auto& entry : actions_)
        names.push_back(entry.first);
    // An unordered_map yields its entries in no fixed order; sorting gives callers a stable list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> BindingRegistry::valueNames() const {
    std::vector<std::string> names;
    for (const auto& entry : numbers_)
        names.push_back(entry.first);
    for (const auto& entry : texts_)
        names.push_back(entry.first);
    for (const auto& entry : flags_)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

// True means that the function was called, not that it had an effect: "transport.next" without a
// selected playlist does nothing and still answers true. The stored function runs in place, so an
// action must not replace its own entry while it runs.
bool BindingRegistry::invokeAction(const std::string& name, float argument) const {
    auto it = actions_.find(name);
    if (it == actions_.end() || !it->second) return false;
    it->second(argument);
    return true;
}

Playlist* SkinContext::currentPlaylist() const {
    if (!player || !ui) return nullptr;
    return player->playlist(ui->selected);
}

std::string SkinContext::currentTrackTitle() const {
    Playlist* playlist = currentPlaylist();
    // good() has to accept the current index before it is used as a subscript of tracks.
    if (!playlist || !playlist->good(playlist->current)) return {};
    const PlaylistTrack& track = playlist->tracks[playlist->current];
    return ui ? TrackDisplayName(track, *ui) : track.displayName();
}

void BuildDefaultBindings(BindingRegistry& registry, const SkinContext& context) {
    const SkinContext c = context;
    // Each binding looks the selected playlist up when it is called.
    auto onPlaylist = [c](auto body) {
        // Makes an Action of a body that takes a playlist; without a selected playlist the call
        // does nothing.
        return [c, body](float argument) {
            if (Playlist* playlist = c.currentPlaylist()) body(*playlist, argument);
        };
    };
    // Takes a pointer to a bool member, so one lambda serves all the window requests. It only sets
    // the flag and ignores the argument.
    auto request = [c](bool AppUiState::*member) {
        return [c, member](float) {
            if (c.ui) c.ui->*member = true;
        };
    };
    // Makes a reader that answers 0.0 without a selected playlist. The registry still reports such
    // a value as found, since the reader exists.
    auto number = [c](auto read) {
        return [c, read]() -> double {
            Playlist* playlist = c.currentPlaylist();
            return playlist ? read(*playlist) : 0.0;
        };
    };

    registry.addAction("transport.toggle", onPlaylist([](Playlist& p, float) { p.togglePlayPause(); }));
    registry.addAction("transport.stop",
                       onPlaylist([](Playlist& p, float) { p.stop("akce transport.stop (skin/MIDI)"); }));
    registry.addAction("transport.next", onPlaylist([](Playlist& p, float) { p.next(); }));
    registry.addAction("transport.prev", onPlaylist([](Playlist& p, float) { p.previous(); }));
    // The argument is a fraction of the track, not a time: with a length of 200, 0.25 seeks to 50,
    // 1.5 to 200 and -0.1 to 0. Without a positive length there is nothing to take a fraction of.
    registry.addAction("transport.seek", onPlaylist([](Playlist& p, float fraction) {
                           const double length = p.length();
                           if (length <= 0.0) return;
                           p.seek(std::min(std::max(0.0, fraction * length), length));
                       }));
    // A gain outside 0..1 is clamped: 1.7 sets 1.0.
    registry.addAction("volume.set",
                       onPlaylist([](Playlist& p, float gain) { p.engine.setVolume(std::clamp(gain, 0.0f, 1.0f)); }));
    registry.addAction("app.openSettings", request(&AppUiState::settingsOpenRequested));
    registry.addAction("window.minimize", request(&AppUiState::minimizeMainRequested));
    registry.addAction("window.close", request(&AppUiState::closeMainRequested));
    registry.addAction("window.exitFull", request(&AppUiState::exitFullWindowRequested));

    registry.addDouble("time.current", number([](Playlist& p) { return p.position(); }));
    registry.addDouble("time.length", number([](Playlist& p) { return p.length(); }));
    // A position at or past the end gives 0 instead of a negative time: 201 of 200 reads as 0, 150
    // as 50.
    registry.addDouble("time.remaining", number([](Playlist& p) {
                           const double position = p.position(), length = p.length();
                           return position < length ? length - position : 0.0;
                       }));
    registry.addDouble("volume", number([](Playlist& p) { return static_cast<double>(p.engine.volume()); }));
    // Registered without the number wrapper, as the level needs no selected playlist. A NaN from
    // the source reaches the caller unchanged.
    registry.addDouble("spl.value", [c] { return MainMetricValue(c); });
    registry.addBool("transport.isPlaying", [c] {
        Playlist* playlist = c.currentPlaylist();
        return playlist && playlist->isPlaying();
    });
    registry.addString("track.title", [c] { return c.currentTrackTitle(); });
}

} // namespace ui
