// Every member of StateSnapshot, named one by one: the structured binding below stops compiling when the record
// gains or loses a member, so a new setting cannot be added without being listed here. Once listed, the test fails
// until the fixture sets it away from its default and the document writes it and reads it back.

#include "app/sampler_services.h"
#include "app/state_io.h"
#include "state/display_style_records.h"
#include "state/dmx_record.h"
#include "state/midi_dj_settings.h"
#include "state/recorder_measurement_records.h"
#include "state/sampler_json.h"
#include "state/ui_state_binding.h"
#include "state/window_shortcut_settings.h"
#include "state_test_support.h"
#include "ui/state/app_ui_state.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

// Both macros end in a comma, so an expanded list can be followed directly by the next
// hand-written name. The second turns the names into strings and keeps them in the same order.
#define ULVO_LIST_NAME(name, ...) name,
#define ULVO_LIST_TEXT(name, ...) #name,
// The order of the five lists must match the order in which StateSnapshot declares them, because
// the binding below assigns names purely by position.
#define ULVO_SNAPSHOT_MACRO_MEMBERS(X)                                                                                 \
    ULVO_STATE_BOOL_SETTINGS(X)                                                                                        \
    ULVO_STATE_INT_SETTINGS(X)                                                                                         \
    ULVO_STATE_FLOAT_SETTINGS(X)                                                                                       \
    ULVO_STATE_STRING_SETTINGS(X)                                                                                      \
    ULVO_STATE_COLOR_SETTINGS(X)

// The members, in declaration order, as references.
auto Members(StateSnapshot& s) {
    // The number of names must equal the number of members, but the names themselves are not
    // checked against the record. Two swapped names would still compile and only put the wrong
    // label on a failure, so keep to the declaration order.
    auto& [selected, ULVO_SNAPSHOT_MACRO_MEMBERS(ULVO_LIST_NAME) playlistTabOrder, vstScanFolders, palette,
           savedPalettes, tabColorPresets, defaultOutput, windowGeom, shortcuts, videoPicture, videoCropPct,
           djStemModels, djTracks, midi, sampler, recording, measurement, lighting, waveform, subtitleStyle, dmx] = s;
    // The tuple holds references, so arrays keep their type and length and nothing is copied. It
    // must not outlive the snapshot passed in.
    return std::forward_as_tuple(selected, ULVO_SNAPSHOT_MACRO_MEMBERS(ULVO_LIST_NAME) playlistTabOrder, vstScanFolders,
                                 palette, savedPalettes, tabColorPresets, defaultOutput, windowGeom, shortcuts,
                                 videoPicture, videoCropPct, djStemModels, djTracks, midi, sampler, recording,
                                 measurement, lighting, waveform, subtitleStyle, dmx);
}

// The labels for the tuple above, matched by index, so a member has to be inserted at the same
// position in both.
const char* const kMemberNames[] = {"selected",
                                    ULVO_SNAPSHOT_MACRO_MEMBERS(ULVO_LIST_TEXT) "playlistTabOrder",
                                    "vstScanFolders",
                                    "palette",
                                    "savedPalettes",
                                    "tabColorPresets",
                                    "defaultOutput",
                                    "windowGeom",
                                    "shortcuts",
                                    "videoPicture",
                                    "videoCropPct",
                                    "djStemModels",
                                    "djTracks",
                                    "midi",
                                    "sampler",
                                    "recording",
                                    "measurement",
                                    "lighting",
                                    "waveform",
                                    "subtitleStyle",
                                    "dmx"};
// Guards the count only, so that no index can run past either list. A wrong order would not be
// noticed here.
static_assert(std::size(kMemberNames) == std::tuple_size_v<decltype(Members(std::declval<StateSnapshot&>()))>);

#undef ULVO_SNAPSHOT_MACRO_MEMBERS
#undef ULVO_LIST_TEXT
#undef ULVO_LIST_NAME

// Records without a comparison are compared through their own writers; a member of a new record type needs an
// overload here before this file compiles.
json Shown(const ui::Palette& v) {
    return WritePaletteJson(v);
}
json Shown(const ui::SavedPalette& v) {
    // A brace list that starts with plain text becomes a JSON array, so the parts are compared one
    // by one in this order.
    return json{v.name, WritePaletteJson(v.palette)};
}
json Shown(const ui::TabColorPreset& v) {
    return json{v.name, v.color[0], v.color[1], v.color[2]};
}
json Shown(const OutputSelection& v) {
    // The id is copied by its length, so a zero byte inside it does not cut it short. The
    // resulting JSON is only compared and never turned into text, so the bytes need not be valid
    // UTF-8.
    return json{v.kind, std::string(v.deviceId.data(), v.deviceId.size()), v.deviceName, v.asioDriver, v.startChannel,
                v.mono};
}
json Shown(const WindowGeometry& v) {
    return WriteWindowGeometryJson(v);
}
json Shown(const ShortcutTable& v) {
    return WriteShortcutsJson(v);
}
json Shown(const VideoPictureSettings& v) {
    return json{v.fit, v.zoomX, v.zoomY, v.keepAspect};
}
json Shown(const DjTrackInfo& v) {
    // The writer takes a whole table, so the track is wrapped in a table with one entry. The key
    // is the same on both sides, which leaves only the track's own data to differ.
    return WriteDjTracksJson({{"", v}});
}
json Shown(const MidiSettings& v) {
    return WriteMidiSettingsJson(v);
}
json Shown(const SamplerSettings& v) {
    return WriteSamplerSettingsJson(v);
}
json Shown(const RecordingSettings& v) {
    return WriteRecordingJson(v);
}
json Shown(const MeasurementSettings& v) {
    return WriteMeasurementJson(v);
}
json Shown(const LightingSettings& v) {
    return WriteLightingJson(v);
}
json Shown(const WaveformStyle& v) {
    return WriteWaveformJson(v);
}
json Shown(const SubtitleStyle& v) {
    return WriteSubtitleStyleJson(v);
}
json Shown(const DmxSettings& v) {
    return WriteDmxJson(v);
}

// These recognise vectors and maps with the standard allocator and ordering. Any other container
// falls through to Shown and needs an overload there.
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
template <typename T> struct IsMap : std::false_type {};
template <typename K, typename V> struct IsMap<std::map<K, V>> : std::true_type {};

// The branch is chosen at compile time, so Shown is only required for types that reach the last
// one. Containers call Same again for their elements, which handles a vector of records or a map
// of them. The Shown overloads have to stay above this function to be found.
template <typename T> bool Same(const T& a, const T& b) {
    if constexpr (std::is_array_v<T>) {
        for (size_t i = 0; i < std::extent_v<T>; ++i)
            if (!Same(a[i], b[i])) return false;
        return true;
    } else if constexpr (IsVector<T>::value) {
        // Comparing the sizes first keeps the index within both vectors.
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!Same(a[i], b[i])) return false;
        return true;
    } else if constexpr (IsMap<T>::value) {
        if (a.size() != b.size()) return false;
        // Both maps iterate in key order, so equal maps line up pair by pair. With keys a, b
        // against a, c the second pair ends the comparison. The equal sizes ensure that ib does
        // not run past its end.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia->first != ib->first || !Same(ia->second, ib->second)) return false;
        return true;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        // Floats are compared exactly, without a tolerance, so a value must come back as the very
        // same number.
        return a == b;
    } else {
        return Shown(a) == Shown(b);
    }
}

// All three values must have the same type, and arrays arrive by reference with their length
// intact. The first check is what gives the second its meaning: a member left at its default would
// come back equal even if it were never stored.
template <typename T> void CheckMember(const char* name, const T& defaults, const T& before, const T& after) {
    EXPECT_FALSE(Same(before, defaults)) << name
                                         << ": the fixture leaves it at its default (or the snapshot does not take it)";
    EXPECT_TRUE(Same(after, before)) << name << ": not written, or not read back, as it was set";
}

// Saves the interface state as the program does and gives the snapshot that was written (the save first takes over
// the switches the interface keeps outside their records).
StateSnapshot Save(Player& player, AppUiState& ui, const std::string& path) {
    EXPECT_TRUE(SaveAppState(player, ui, path));
    StateSnapshot s;
    // Filled after the save, so that it includes what the save changed in the interface state. The
    // sampler part is then set separately from the player and the state.
    FillStateSnapshot(ui, s);
    SamplerSettingsForSave(player, ui, s.sampler);
    return s;
}

TEST(StateSnapshotMembers, EachIsSetByTheFixtureAndComesBackThroughTheDocument) {
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    auto player = statetest::MakePlayer();
    AppUiState untouched;
    // The player is still empty at this point. The playlists are added only after these defaults
    // have been captured.
    StateSnapshot defaults = Save(*player, untouched, path);
    AppUiState fixture;
    statetest::FillFixture(fixture);
    statetest::FillPlaylists(*player);
    // Overwrites the file of default values, so the load below reads the fixture.
    StateSnapshot before = Save(*player, fixture, path);

    auto loadedPlayer = statetest::MakePlayer();
    AppUiState loaded;
    ASSERT_EQ(LoadStateIntoApp(*loadedPlayer, loaded, path), 2);
    // Goes to a second file, which is not loaded again. What counts is the snapshot returned after
    // the load.
    StateSnapshot after = Save(*loadedPlayer, loaded, (dir / "again.json").string());

    // The three tuples refer to the snapshots above and have the same layout, so one index selects
    // the same member in each.
    auto d = Members(defaults);
    auto b = Members(before);
    auto a = Members(after);
    // Expands to one CheckMember call per member, in declaration order. The checks inside do not
    // stop the test, so a single run reports every member that fails.
    [&]<size_t... I>(std::index_sequence<I...>) {
        (CheckMember(kMemberNames[I], std::get<I>(d), std::get<I>(b), std::get<I>(a)), ...);
    }
    (std::make_index_sequence<std::size(kMemberNames)>());
}

} // namespace
