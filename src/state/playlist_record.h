#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

class Player;
class Playlist;
struct PlaylistTrack;
namespace audio {
class EffectChain;
}

// One playlist as a JSON object: name, route, volume and play modes,
// crossfade, silence, fade and stop settings, tracks, plug-in list and
// built-in effects. Used by state.json (one element of "playlists") and by
// the playlist export. UI thread only.

// Creates a playlist at the end of the player's list and fills it from
// `value` (which need not be an object: then every key takes its default).
// Never fails: missing or mistyped keys fall back, out-of-range values are
// replaced, unusable tracks are skipped. The stored route is requested as a
// deferred route; deferDefaultRoute also defers the default route given at
// creation. Reports a read of 300 ms or more to the log. stopRequested, when
// given, is asked every thousand tracks: once it answers true the rest of the
// tracks are left out (the caller throws such a reading away).
Playlist* ReadPlaylistJson(Player& player, const nlohmann::json& value, bool deferDefaultRoute,
                           const std::function<bool()>& stopRequested = {});

// The JSON object of a playlist. forState adds the per-track external-decoder
// switch, which belongs to this machine and is left out of exports. Emby
// stream addresses and titles are stored without credentials.
// Without tracks, "tracks" is an empty array (the state document fills it in from its kept track parts).
nlohmann::json WritePlaylistJson(const Player& player, const Playlist& playlist, bool forState, bool withTracks = true);
// One track as its JSON object in a playlist's "tracks".
nlohmann::json WriteTrack(const PlaylistTrack& track, bool forState);

// "builtinEffects" of a playlist object: each usable element becomes an
// effect at the end of the chain; unknown types and non-objects are skipped.
void ReadBuiltinEffectsJson(const nlohmann::json& value, audio::EffectChain& chain);
// The chain's effects in slot order, skipping slots that are being removed;
// a pending move to the other phase counts as done.
nlohmann::json WriteBuiltinEffectsJson(const audio::EffectChain& chain);
