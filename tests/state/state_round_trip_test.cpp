/*
 * Saves settings and playlists to a state file, loads them into a fresh player and a fresh
 * AppUiState, and checks that they come back unchanged. FillFixture and FillPlaylists supply the
 * values and belong together, since the fixture's tab order refers to two playlists. The first
 * test compares field by field with the fixture. The second works on the JSON itself:
 * CollectLeaves flattens a document into paths, and Moved changes the members that still hold
 * their default. The last two tests cover the colour defaults and the end-of-track actions.
 */
#include "app/state_io.h"
#include "audio/effects/builtin_effects.h"
#include "audio/engine/playlist.h"
#include "platform/key_codes.h"
#include "state/dmx_record.h"
#include "state/playlist_record.h"
#include "state/recorder_measurement_records.h"
#include "state/ui_state_binding.h"
#include "state/window_shortcut_settings.h"
#include "state_test_support.h"
#include "support/parse_json.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using nlohmann::json;

namespace statetest {

// Every stored setting set away from its default, to a value each reader
// keeps, plus one playlist with every kind of route, setting and track.
void FillFixture(AppUiState& ui) {
// Each list entry passes a setting's name with its default, so negating the second argument gives
// the other value without naming any setting here. A switch added to the list is covered at once.
#define ULVO_X(name, value) ui.name = !(value);
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
    ui.selected = 1;
    // The integer settings are set by hand instead of through their list, because a value such as
    // default plus one could fall outside what a reader accepts.
    ui.trackStartMode = 1;
    ui.uiLanguage = 1;
    ui.playerSkin = 2;
    ui.embyMaxBitrateKbps = 8000;
    ui.embyMaxHeight = 1080;
    ui.videoFit = 3;
    ui.videoCropMode = 2;
    ui.djStemThreads = 6;
    ui.djTempoRangePct = 16;
    ui.djSkin = 1;
    ui.djXfCurve = 1;
// An eighth is added to each listed default, so every float setting starts out different from it.
// The assignments after the list then replace some of these sums with chosen values.
#define ULVO_X(name, value) ui.name = (value) + 0.125f;
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
    ui.trackMarkScale = 0.85f;
    // These are the digits of the float nearest to 0.85, so the stored value is the same as 0.85f.
    // It checks that a number written out at full length comes back as the identical float.
    ui.tipAlpha = 0.8500000238418579f;
    ui.djCueMix = 0.35f;
    ui.playedThresholdSeconds = 33.3f;
    ui.parallelTabMarker = "» ";
    ui.activeSkinPath = "/home/zvuk/skiny/tmavy.json";
    ui.preferredAudioLangs = "cze,cs,ces";
    ui.subtitleLangs = "cs,en";
    ui.embyServerUrl = "https://media.example.org:8920";
    ui.embyUserName = "Jiří Novák";
    ui.embyUserId = "a1b2-c3_d4";
    ui.ffmpegPath = "/opt/ffmpeg/bin/ffmpeg-neni-tu";
    ui.djMasterDevice = "Hlavni";
    ui.djCueDevice = "Sluchatka";
    // One component per colour is enough to make it differ, and a different index is used for each
    // of the three, so swapped components would show up in the comparison.
    ui.topClockColor[0] = 0.25f;
    ui.parallelNamesColor[1] = 0.5f;
    ui.borderColor[2] = 0.75f;
    // A swapped order of two tabs, which only makes sense with the two playlists that
    // FillPlaylists creates. A test that uses this fixture therefore has to fill the player as
    // well.
    ui.playlistTabOrder = {1, 0};
    ui.vstScanFolders = {"/usr/lib/vst3", "/home/zvuk/.vst3"};
    ui.palette.accent = ui::PaletteColor{0.1f, 0.2f, 0.3f};
    ui.palette.tabDefaultBg = ui::PaletteColor{0.4f, 0.5f, 0.6f};
    ui::SavedPalette saved;
    saved.name = "Noční";
    saved.palette.text = ui::PaletteColor{0.9f, 0.8f, 0.7f};
    ui.savedPalettes = {saved};
    ui::TabColorPreset preset;
    preset.name = "Fialová";
    preset.color[0] = 0.6f;
    preset.color[1] = 0.2f;
    preset.color[2] = 0.8f;
    ui.tabColorPresets = {preset};
    ui.defaultOutput.kind = 2;
    ui.defaultOutput.asioDriver = "Focusrite USB";
    ui.defaultOutput.startChannel = 4;
    ui.defaultOutput.mono = true;
    ui.windowGeom.main = WindowPlacement{10, 20, 900, 640};
    ui.windowGeom.emby = WindowPlacement{-300, 5, 400, 300};
    ui.windowGeom.mainAlwaysOnTop = true;
    // These switches are set on the interface state, not inside windowGeom. The save carries the
    // playlist switches over into the geometry record, and the round trip test looks for them
    // there.
    ui.playlistDetached = true;
    ui.playlistVisible = false;
    ui.trayIcon = true;
    ui.trayMinimize = false;
    ui.shortcuts.stop.secondary = KeyShortcut{platform::key::S, false, true, true};
    ui.shortcuts.djWindow.primary = KeyShortcut{platform::key::F9, true, false, false};
    ui.shortcuts.arrowsNavigatePlaylist = false;
    // The values are fit, zoomX, zoomY and keepAspect, in that order. The two zooms differ, so a
    // reader that mixed up the axes would be noticed. One key is a file path and the other a web
    // address.
    ui.videoPicture["/film/a.mkv"] = VideoPictureSettings{2, 1.5f, 0.75f, true};
    ui.videoPicture["https://tv.example.org/live"] = VideoPictureSettings{1, 1.0f, 2.0f, false};
    ui.videoCropPct[0] = 12.5f;
    ui.videoCropPct[3] = 45.0f;
    ui.djStemModels[0] = "/modely/a.onnx";
    ui.djStemModels[3] = "/modely/d.onnx";
    DjTrackInfo dj;
    dj.bpm = 128.0;
    dj.firstBeat = 0.5;
    dj.gridOffset = -0.01;
    dj.keyPc = 9;
    dj.keyMinor = true;
    dj.keyKnown = 1;
    // Only the third cue is set. The others keep the -1.0 that marks an empty slot, so the test
    // can tell whether a cue kept its position.
    dj.hotCues[2] = 61.25;
    dj.loopIn = 10.0;
    dj.loopOut = 18.0;
    dj.gainDb = -3.5f;
    ui.djTracks["/hudba/track.flac"] = dj;
    ui.midiProfiles.dj.input = "DDJ-400";
    ui.midiProfiles.dj.enabled = false;
    ui.midiProfiles.dj.map = {MidiBinding{"play", 0, 1, 11, 0, false}, MidiBinding{"cue", -1, 0, 12, 5, true}};
    ui.midiProfiles.dmx.preset = "apc";
    ui.midiProfiles.dmx.map = {MidiBinding{"scene1", 2, 0, 36, 0, false}};
    ui.defaultOutput.deviceName = "Sluchatka USB"; // the device picked before the driver
    {
        namespace k = platform::key;
        // The two arrays run in parallel: keys[i] becomes the primary shortcut of actions[i], so
        // F1 goes to loop and F6 to toggleSelectTrack. Both must hold six entries to match the
        // loop bound, and the distinct keys reveal any two actions that were swapped.
        const int keys[] = {k::F1, k::F2, k::F3, k::F4, k::F5, k::F6};
        ShortcutAction* actions[] = {&ui.shortcuts.loop,    &ui.shortcuts.next,
                                     &ui.shortcuts.prev,    &ui.shortcuts.shuffle,
                                     &ui.shortcuts.togglePlaylistDetach, &ui.shortcuts.toggleSelectTrack};
        for (int i = 0; i < 6; ++i)
            actions[i]->primary = KeyShortcut{keys[i], true, true, true};
    }
    // These two are flipped relative to what the record holds, so the function expects a freshly
    // constructed AppUiState. A second call on the same object would turn them back.
    ui.samplerVisible = !ui.samplerVisible;
    ui.samplerButtonVisible = !ui.samplerButtonVisible;
    ui.samplerSettings.masterGain = 0.5f;
    ui.samplerSettings.pads[0].path = "/s/a.wav";
    ui.samplerSettings.groups[3].name = "Znělky";
    ui.recording.device = "ASIO: Stage";
    ui.recording.folder = "/data/nahrávky";
    ui.recording.format = 1;
    ui.recording.confirmToggle = false;
    // The middle entry is off and has no name. If it were dropped on the way, "Vokál" would move
    // from index 2 to index 1 and the comparison would fail.
    ui.recording.channels = {{true, "Kick"}, {false, ""}, {true, "Vokál"}};
    ui.measurement.source = 2;
    ui.measurement.smaartHost = "10.0.0.5";
    ui.measurement.smaartPort = 26001;
    ui.measurement.calibOffsetDb = 101.25f;
    ui.measurement.mainMetric = 6;
    ui.measurement.colorTarget = 1;
    ui.measurement.fieldBg[1] = 0.5f;
    ui.dmx.transport = 2;
    ui.dmx.address = "10.0.0.20";
    ui.dmx.universe = 7;
    ui.dmx.priority = 150;
    ui.dmx.sourceName = "Sál";
    ui.dmx.serialPort = "/dev/ttyUSB0";
    ui.dmx.refreshHz = 30;
    ui.dmx.sacnCid = "5c1e9a2b-0000-4000-8000-000000000001";
    ui.dmx.autoStart = true;
    // Indices 0 and 511 are the first and last slots of a 512-channel DMX universe, so an
    // off-by-one at either end of the channel or name list would lose a value.
    ui.dmx.channels[0] = 255;
    ui.dmx.channels[511] = 17;
    ui.dmx.channelNames[0] = "Čelo";
    ui.dmx.channelNames[511] = "Kontra";
    ui.dmx.visibleChannels = 48;
    ui.dmx.master = 200;
    ui.dmx.blackout = true;
    ui.dmx.fadeSeconds = 2.5f;
    DmxScene scene;
    scene.name = "Přestávka";
    scene.channels[3] = 128;
    ui.dmx.scenes = {scene};
    ui.lighting.timeFontSize = 48.0f;
    ui.lighting.clockColor[1] = 0.25f;
    ui.lighting.waveCropEnabled = false;
    ui.waveform.bassHz = 180.0f;
    ui.subtitleStyle.atTop = true;
    ui.subtitleStyle.outlineColor = 0xFF102030u;
    ui.subtitleStyle.fontFile = "/pisma/titulky.ttf";
    // One bank, so that a loaded document is the same as the saved one.
    SamplerBank bank;
    bank.name = "Ples";
    bank.pads[0].path = "/s/a.wav";
    bank.groups[3].name = "Znělky";
    // The bank repeats the pad path and group name given to the live settings above, and
    // activeBank 0 points at it. Live pads and active bank therefore agree, and loading one into
    // the other changes nothing.
    ui.samplerSettings.banks = {bank};
    ui.samplerSettings.activeBank = 0;
}

void FillPlaylists(Player& player) {
    Playlist* a = player.createPlaylist("Ples – hlavní sál", true);
    a->output.kind = 1;
    // Needs a player with at least two output devices. The id of the second one is used, so
    // falling back to the first device would be visible.
    a->output.deviceId = player.outputDevices[1].id;
    a->engine.setVolume(0.5f);
    a->loop = a->shuffle = a->parallel = a->crossfade = a->seekLocked = a->stopSkipToNext = true;
    a->tabColorIdx = 3;
    a->endOfTrackAction = 2;
    a->crossfadeSeconds = 500.0f;
    a->crossfadeCurve = 3;
    a->skipSilenceDb = -62.5f;
    a->tailSilenceWindowSec = 600.0f;
    a->endFadeoutSeconds = 30.0f;
    a->stopFadeoutShape = 6;
    a->playFadeInSeconds = 0.1f;
    // Tracks are addressed by index from here on, so the order of the add calls matters: the audio
    // file becomes 0, the picture 1, the radio 2 and the stream 3.
    a->addFile("/hudba/úvod.flac");
    a->setStartOffset(0, 1.5);
    a->setEndOffset(0, 200.25);
    a->setTrackAudioTrack(0, 2);
    a->setTrackForceExternalDecoder(0, true);
    a->setSubtitleSel(0, "ext:cz.srt");
    a->setLoopRegion(0, 10.0, 20.0, true);
    // Written straight to the track, while the fade-out goes through its setter. The fade-in
    // length of 2.0 and fade-out length of 3.0 differ, as do their shapes 5 and 1, so the two ends
    // cannot be confused.
    a->tracks[0].fadeInSec = 2.0;
    a->setFadeInShape(0, 5);
    a->setFadeOutSeconds(0, 3.0);
    a->setFadeOutShape(0, 1);
    a->tracks[0].videoFadeFollowsAudio = true;
    a->setPlayed(0, true);
    a->addFile("/obrazy/plakát.png");
    a->setImageSeconds(1, 12.0);
    a->setImageTransition(1, 7, 900);
    a->setImageRandomMask(1, 0x5555);
    a->addRadio("http://radio.example.org/stream", "Rádio Příklad");
    a->addStream("https://tv.example.org/a.m3u8?x=1", "Záznam", 3600.0, false, "HLS", "item-7");
    a->setSubtitleSel(3, "0");
    // The radio and the stream are marked as played as well as the file, and the picture is left
    // unmarked, so the test sees both states of the mark.
    a->setPlayed(2, true);
    a->setPlayed(3, true);
    // Set after all four tracks exist, because index 2 is the radio and would point past the end
    // any earlier.
    a->current = 2;
    a->engine.effects().add(audio::Eq31Effect::create(), 0);
    // The static_cast relies on slot 0 holding the Eq31Effect added on the line above. Another
    // effect placed in front of it would make this cast undefined behaviour.
    static_cast<audio::Eq31Effect*>(a->engine.effects().slots()[0]->effect.get())->core().setBandGainDb(4, -6.0f);
    a->engine.plugins().enqueue({"/vst/a.vst3", "", true, {0, 1, 2}}); // "AAEC"

    // The second playlist takes the driver route, while the first uses a device id. Its tracks are
    // left empty, so a playlist without any tracks is covered too.
    Playlist* b = player.createPlaylist("Foyer", true);
    b->output.kind = 2;
    b->output.asioDriver = "Focusrite USB";
    b->output.startChannel = 2;
    b->output.mono = true;
}

} // namespace statetest

namespace {

using statetest::FillFixture;
using statetest::FillPlaylists;

TEST(StateRoundTrip, EveryStoredValueComesBackEqual) {
    auto player = statetest::MakePlayer();
    AppUiState before;
    FillFixture(before);
    FillPlaylists(*player);
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    // The save has to succeed before anything is loaded. It also updates `before` itself, which
    // the later comparisons of whole records depend on.
    ASSERT_TRUE(SaveAppState(*player, before, path));

    // A new player and a new settings object are used, so any value found in them after the load
    // can only have come from the file or from a default.
    auto loadedPlayer = statetest::MakePlayer();
    AppUiState after;
    // The result is the number of playlists loaded, here the two from FillPlaylists.
    ASSERT_EQ(LoadStateIntoApp(*loadedPlayer, after, path), 2);
    EXPECT_TRUE(after.stateFileDamagedNotice.empty());
    EXPECT_EQ(after.selected, 1);

// The trailing dots swallow the default that each list entry also carries, since only the name
// matters here. Streaming #name makes a failure say which setting was lost.
#define ULVO_X(name, ...) EXPECT_EQ(after.name, before.name) << #name;
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
    ULVO_STATE_INT_SETTINGS(ULVO_X)
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, ...)                                                                                              \
    for (int i = 0; i < 3; ++i)                                                                                        \
        EXPECT_EQ(after.name[i], before.name[i]) << #name << i;
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
    EXPECT_EQ(after.playlistTabOrder, before.playlistTabOrder);
    EXPECT_EQ(after.vstScanFolders, before.vstScanFolders);
    // Whole records are compared as the JSON their writers produce. This catches a value lost in
    // reading, but not one the writer leaves out on both sides, so selected fields are also
    // checked directly.
    EXPECT_EQ(WritePaletteJson(after.palette), WritePaletteJson(before.palette));
    ASSERT_EQ(after.savedPalettes.size(), 1u);
    EXPECT_EQ(after.savedPalettes[0].name, "Noční");
    EXPECT_EQ(WritePaletteJson(after.savedPalettes[0].palette), WritePaletteJson(before.savedPalettes[0].palette));
    ASSERT_EQ(after.tabColorPresets.size(), 1u);
    EXPECT_EQ(after.tabColorPresets[0].name, "Fialová");
    EXPECT_EQ(after.tabColorPresets[0].color[2], 0.8f);
    EXPECT_EQ(after.defaultOutput.kind, 2);
    EXPECT_EQ(after.defaultOutput.asioDriver, "Focusrite USB");
    EXPECT_EQ(after.defaultOutput.startChannel, 4);
    EXPECT_TRUE(after.defaultOutput.mono);
    EXPECT_EQ(WriteWindowGeometryJson(after.windowGeom), WriteWindowGeometryJson(before.windowGeom));
    // These two were set on the interface state outside windowGeom, so finding them here shows
    // that the save took them over.
    EXPECT_TRUE(after.windowGeom.playlistDetached);
    EXPECT_FALSE(after.windowGeom.playlistVisible);
    EXPECT_EQ(WriteShortcutsJson(after.shortcuts), WriteShortcutsJson(before.shortcuts));
    EXPECT_EQ(after.videoPicture.size(), 2u);
    // Indexing a map with a missing key inserts a default entry, so the size is checked first.
    // Afterwards a lost key would show up only as wrong values.
    EXPECT_EQ(after.videoPicture["/film/a.mkv"].fit, 2);
    EXPECT_EQ(after.videoPicture["/film/a.mkv"].zoomY, 0.75f);
    EXPECT_TRUE(after.videoPicture["/film/a.mkv"].keepAspect);
    EXPECT_FALSE(after.videoPicture["https://tv.example.org/live"].keepAspect);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(after.videoCropPct[i], before.videoCropPct[i]);
        EXPECT_EQ(after.djStemModels[i], before.djStemModels[i]);
    }
    // The count comes first and ends the test if it fails, because the lookup below would
    // otherwise create an empty track record and hide that the key was missing.
    ASSERT_EQ(after.djTracks.count("/hudba/track.flac"), 1u);
    const DjTrackInfo& dj = after.djTracks["/hudba/track.flac"];
    EXPECT_EQ(dj.bpm, 128.0);
    EXPECT_EQ(dj.gridOffset, -0.01);
    EXPECT_EQ(dj.keyPc, 9);
    EXPECT_TRUE(dj.keyMinor);
    EXPECT_EQ(dj.hotCues[2], 61.25);
    // An untouched cue must still read as empty, which shows that the cue at index 2 was not moved
    // to the front.
    EXPECT_EQ(dj.hotCues[0], -1.0);
    EXPECT_EQ(dj.loopOut, 18.0);
    EXPECT_EQ(dj.gainDb, -3.5f);
    EXPECT_EQ(WriteMidiSettingsJson(after.midiProfiles), WriteMidiSettingsJson(before.midiProfiles));
    // The sampler's bank and pads.
    EXPECT_EQ(after.samplerSettings.masterGain, 0.5f);
    ASSERT_EQ(after.samplerSettings.banks.size(), 1u);
    EXPECT_EQ(after.samplerSettings.banks[0].pads[0].path, "/s/a.wav");
    EXPECT_EQ(after.samplerSettings.pads[0].path, "/s/a.wav");
    EXPECT_EQ(after.samplerSettings.groups[3].name, "Znělky");
    EXPECT_EQ(WriteRecordingJson(after.recording), WriteRecordingJson(before.recording));
    EXPECT_EQ(WriteMeasurementJson(after.measurement), WriteMeasurementJson(before.measurement));
    EXPECT_EQ(WriteDmxJson(after.dmx), WriteDmxJson(before.dmx));
    EXPECT_EQ(after.dmx.scenes.at(0).name, "Přestávka");
    // Only the first and last names were set, yet the list has to come back at full length, so
    // that a channel number can still be used as an index.
    EXPECT_EQ(after.dmx.channelNames.size(), kDmxChannels);

    // The playlists, compared through their records and the parts no record shows.
    ASSERT_EQ(loadedPlayer->playlistCount(), 2);
    // The loop uses EXPECT, so both playlists are reported even when the first one differs. The
    // streamed index tells them apart.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(WritePlaylistJson(*loadedPlayer, *loadedPlayer->playlist(i), true),
                  WritePlaylistJson(*player, *player->playlist(i), true))
            << i;
    const Playlist& a = *loadedPlayer->playlist(0);
    // A loaded playlist only remembers its route and marks it as pending. The mark is not visible
    // in the JSON comparison above, so it is checked here.
    EXPECT_TRUE(a.routePending);
    EXPECT_EQ(a.output.kind, 1);
    EXPECT_EQ(a.output.deviceId, player->outputDevices[1].id);
    EXPECT_EQ(a.current, 2);
    ASSERT_EQ(a.count(), 4);
    EXPECT_EQ(a.tracks[0].fadeInShape, 5);
    EXPECT_TRUE(a.tracks[0].forceExternalDecoder);
    EXPECT_EQ(a.tracks[1].imageRandomMask, 0x5555u);
    EXPECT_EQ(a.tracks[2].title, "Rádio Příklad");
    EXPECT_EQ(a.tracks[3].streamItemId, "item-7");
    EXPECT_TRUE(a.tracks[2].played && a.tracks[3].played) << "the radio's and the stream's played marks";
    EXPECT_EQ(loadedPlayer->playlist(1)->output.asioDriver, "Focusrite USB");
}

// The document of a save, through the program's own save.
json SavedDocument(Player& player, AppUiState& ui) {
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns json.
    EXPECT_TRUE(SaveAppState(player, ui, path));
    return testsupport::ParseJson(testsupport::ReadFile(path));
}

// Every member of the document as a path ("dmx/universe"): objects are walked into, anything else is one value.
void CollectLeaves(const json& value, const std::string& path, std::map<std::string, json>& out) {
    // An empty object is recorded as a value of its own. Otherwise it would leave no trace in the
    // map, and its disappearance from a later document would go unnoticed.
    if (value.is_object() && !value.empty()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            CollectLeaves(it.value(), path.empty() ? it.key() : path + "/" + it.key(), out);
        return;
    }
    // Arrays are kept whole under one path, so a difference in any element makes the entire member
    // count as different.
    out[path] = value;
}

// A value of the same kind as `v` but different from it, for every member inside: booleans flip, integers grow by
// one, fractions move by an eighth towards the middle of 0..1, texts grow; arrays and objects change element by
// element. Null and empty containers stay as they are.
json Moved(const json& v) {
    if (v.is_boolean()) return !v.get<bool>();
    // This also matches unsigned numbers. The result is a signed integer, which still compares by
    // value with an unsigned one.
    if (v.is_number_integer()) return v.get<int64_t>() + 1;
    if (v.is_number_float()) {
        const double x = v.get<double>();
        // Values within 0..1 stay there: 1.0 becomes 0.875, 0.0 becomes 0.125 and 0.5 becomes
        // 0.625. Rounding to float first means that a float field can hold the result exactly, so
        // no difference arises from precision.
        return static_cast<double>(static_cast<float>(x > 0.5 ? x - 0.125 : x + 0.125));
    }
    if (v.is_string()) return v.get<std::string>() + "x";
    json out = v;
    if (v.is_array())
        for (auto& e : out)
            e = Moved(e);
    if (v.is_object())
        for (auto it = out.begin(); it != out.end(); ++it)
            it.value() = Moved(it.value());
    return out;
}

// Generated from what the writer writes, so that a key added to the document cannot go without a round trip. The
// fixture's hand-chosen values are completed by moving every member that still holds its default (Moved); after a
// load, every written member must differ from its default (else its reader dropped it or the fixture could not reach
// it), and a second save must give the same document back, member for member.
TEST(StateRoundTrip, EveryWrittenMemberDiffersFromItsDefaultAndComesBack) {
    auto defaultPlayer = statetest::MakePlayer();
    AppUiState defaults;
    // A save of an untouched player and state serves as the table of defaults. It comes from the
    // real writer, so no second list of defaults has to be maintained here.
    const json defaultDoc = SavedDocument(*defaultPlayer, defaults);

    auto player = statetest::MakePlayer();
    AppUiState fixture;
    FillFixture(fixture);
    FillPlaylists(*player);
    json doc = SavedDocument(*player, fixture);

    // Every single-value setting of the record lists is written.
#define ULVO_X(name, ...) EXPECT_TRUE(doc.contains(#name)) << #name;
    // The top-level key of each of these settings is its field name, which is why #name can be
    // used for the lookup.
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
    ULVO_STATE_INT_SETTINGS(ULVO_X)
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X

    // Members a document cannot move away from their default, each for its reason.
    const std::set<std::string> fixed = {
        "version",   // always 1
        "themeId",   // always written as 0, never restored at start-up
        "playlists", // compared below, as a whole
    };
    // The first test looks at the part before the first slash, so an entry covers everything
    // beneath it. Without a slash, find gives npos and substr returns the whole path. The second
    // test allows an entry to name a single nested member.
    auto isFixed = [&](const std::string& path) {
        return fixed.count(path.substr(0, path.find('/'))) || fixed.count(path);
    };
    std::map<std::string, json> leaves, defaultLeaves;
    CollectLeaves(doc, "", leaves);
    CollectLeaves(defaultDoc, "", defaultLeaves);
    for (const auto& [path, value] : leaves) {
        const auto d = defaultLeaves.find(path);
        // Three kinds of member are left alone: the fixed ones, those that exist only because the
        // fixture added an entry, and those the fixture has already changed.
        if (isFixed(path) || d == defaultLeaves.end() || d->second != value) continue;
        // The pointer splits at each slash just as CollectLeaves joined the keys, so a key that
        // gets this far must not contain a slash or a tilde itself. Changing doc is fine during
        // the loop, which runs over the separate map of leaves.
        doc[json::json_pointer("/" + path)] = Moved(value);
    }

    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    // The edited document is written directly, not through SaveAppState, so that the moved values
    // reach the readers without any interface state having held them.
    testsupport::WriteFile(path, doc.dump(2));
    auto loadedPlayer = statetest::MakePlayer();
    AppUiState loaded;
    ASSERT_EQ(LoadStateIntoApp(*loadedPlayer, loaded, path), 2);
    const json saved = SavedDocument(*loadedPlayer, loaded);
    std::map<std::string, json> savedLeaves;
    CollectLeaves(saved, "", savedLeaves);
    for (const auto& [member, value] : savedLeaves) {
        const auto d = defaultLeaves.find(member);
        // A member without a counterpart in the default document has nothing to be compared with
        // here. The comparison after the second load still covers it.
        if (isFixed(member) || d == defaultLeaves.end()) continue;
        EXPECT_NE(d->second, value) << member << " came back as its default";
    }

    // Load what was saved and save again: the same document.
    testsupport::WriteFile(path, saved.dump(2));
    auto againPlayer = statetest::MakePlayer();
    AppUiState again;
    ASSERT_EQ(LoadStateIntoApp(*againPlayer, again, path), 2);
    std::map<std::string, json> againLeaves;
    CollectLeaves(SavedDocument(*againPlayer, again), "", againLeaves);
    // Nothing is skipped in this pass, so it is also where the playlists are compared, as one
    // array. This loop finds lost or changed members, and the one after it finds members that were
    // added.
    for (const auto& [member, value] : savedLeaves) {
        const auto a = againLeaves.find(member);
        if (a == againLeaves.end()) {
            ADD_FAILURE() << member << " is not written after a load";
            continue;
        }
        EXPECT_EQ(a->second, value) << member;
    }
    for (const auto& [member, value] : againLeaves)
        EXPECT_TRUE(savedLeaves.count(member)) << member << " appears only after a load";
}

// The colours of a fresh settings record (also what "restore defaults" gives) are the stored defaults of their keys.
TEST(StateRoundTrip, AFreshRecordHoldsTheStoredColourDefaults) {
    StateSnapshot fresh;
    FillStateSnapshot(AppUiState{}, fresh);
    // Default-constructed and not filled from an AppUiState, so it shows the record's own initial
    // colours.
    const StateSnapshot listed;
#define ULVO_X(name, ...)                                                                                              \
    for (int i = 0; i < 3; ++i)                                                                                        \
        EXPECT_EQ(fresh.name[i], listed.name[i]) << #name << "[" << i << "]";
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
}

// Each end-of-track action, also the third one while it is not offered, comes back as stored.
TEST(StateRoundTrip, EveryEndOfTrackActionComesBack) {
    // Two settings of the switch times three actions give six cases. Each builds its own players
    // and its own folder, so no case sees the state of another.
    for (const bool offered : {true, false})
        for (int action = 0; action <= 2; ++action) {
            SCOPED_TRACE(testing::Message() << "action " << action << (offered ? "" : ", third choice off"));
            auto player = statetest::MakePlayer();
            AppUiState ui;
            ui.allowStayOnTrack = offered;
            // The action is assigned directly to the playlist, which also allows the combination
            // of action 2 with the third choice switched off.
            player->createPlaylist("A", true)->endOfTrackAction = action;
            testsupport::TempDir dir("ulvo-state");
            const std::string path = (dir / "state.json").string();
            ASSERT_TRUE(SaveAppState(*player, ui, path));
            auto loaded = statetest::MakePlayer();
            AppUiState after;
            // One playlist was saved, so one must be loaded. A failure here ends the whole test,
            // since the next line would otherwise read a playlist that does not exist.
            ASSERT_EQ(LoadStateIntoApp(*loaded, after, path), 1);
            EXPECT_EQ(loaded->playlist(0)->endOfTrackAction, action);
            EXPECT_EQ(after.allowStayOnTrack, offered);
        }
}

} // namespace
