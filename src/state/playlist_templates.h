#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Playlist;

// Playlist templates: named sets of a playlist's playback settings (repeat and shuffle modes, crossfades, fades,
// silence skipping, the end-of-track action) that the user saves from one playlist and applies to a new one. They
// live in playlist_templates.json in the data folder, apart from state.json. Names need not be unique; lookups take
// the first template whose name matches byte for byte.
//
// UI thread only. Loading never fails (an unusable file gives an empty list); a save reports failure by its result
// and leaves the previous file in place. A file that exists but cannot be used is never overwritten: the save first
// sets it aside as "playlist_templates.json.bad-<date>-<time>".

// The playback settings a template carries, by their key in the file (the same key as in the playlist record), with
// the defaults of a new playlist.
#define ULVO_TEMPLATE_BOOL_SETTINGS(X)                                                                                 \
    X(loop, false)                                                                                                     \
    X(loopOne, false)                                                                                                  \
    X(shuffle, false)                                                                                                  \
    X(shuffleNoRepeat, false)                                                                                          \
    X(followActiveTrack, false)                                                                                        \
    X(stopSkipToNext, false)                                                                                           \
    X(seekLocked, false)                                                                                               \
    X(crossfade, false)                                                                                                \
    X(crossfadeOnManualSwitch, false)                                                                                  \
    X(seekCrossfade, false)                                                                                            \
    X(playFadeIn, false)                                                                                               \
    X(endFadeout, false)                                                                                               \
    X(stopFadeout, false)                                                                                              \
    X(stopFadeoutPerTrack, false)                                                                                      \
    X(stopHardOnSecondPress, false)                                                                                    \
    X(skipLeadingSilence, false)                                                                                       \
    X(skipTrailingSilence, false)

// Integers with their highest valid choice (0..max); a stored value outside becomes the default.
#define ULVO_TEMPLATE_INT_SETTINGS(X)                                                                                  \
    X(endOfTrackAction, 0, 2)                                                                                          \
    X(crossfadeCurve, 1, 3)                                                                                            \
    X(seekCrossfadeCurve, 1, 3)                                                                                        \
    X(stopFadeoutShape, 0, 6)

// Seconds and decibels, read as stored.
#define ULVO_TEMPLATE_FLOAT_SETTINGS(X)                                                                                \
    X(crossfadeSeconds, 3.0f)                                                                                          \
    X(seekCrossfadeSeconds, 1.0f)                                                                                      \
    X(playFadeInSeconds, 1.5f)                                                                                         \
    X(endFadeoutSeconds, 3.0f)                                                                                         \
    X(stopFadeoutSeconds, 1.5f)                                                                                        \
    X(skipSilenceDb, -40.0f)                                                                                           \
    X(tailSilenceWindowSec, 30.0f)

struct PlaylistTemplate {
    std::string name; // UTF-8; a template without a name is not kept
#define ULVO_X(key, value) bool key = value;
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(key, value, max) int32_t key = value;
    ULVO_TEMPLATE_INT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(key, value) float key = value;
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X

    // A template with that name and the playlist's settings.
    static PlaylistTemplate fromPlaylist(const Playlist& playlist, const std::string& name);
    // Copies the settings into the playlist; its name, tracks, output, volume and everything else stay.
    void applyTo(Playlist& playlist) const;

    bool operator==(const PlaylistTemplate&) const = default;
};

// $XDG_DATA_HOME/ulvo/playlist_templates.json (the data folder is created when missing).
std::string PlaylistTemplatesPath();
// The templates in file order; empty when the file is missing, unreadable, empty, not JSON or of the wrong shape.
// Elements that are no objects or have no name are skipped; a setting of the wrong type takes its default.
std::vector<PlaylistTemplate> LoadPlaylistTemplates(const std::string& path);
// Writes the whole list through the safe writer. A file already at path that is not a usable templates document
// is set aside first (logged); when that fails nothing is written and the result is false.
bool SavePlaylistTemplates(const std::vector<PlaylistTemplate>& templates, const std::string& path);
// Replaces the first template of the same name (true) or appends it (false).
bool UpdatePlaylistTemplate(std::vector<PlaylistTemplate>& templates, const PlaylistTemplate& item);
// Removes the first template of that name; true when one was removed.
bool DeletePlaylistTemplate(std::vector<PlaylistTemplate>& templates, const PlaylistTemplate& item);
