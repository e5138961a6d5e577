/*
 * Reads playlists from JSON into a test player and checks how settings, output route, tracks,
 * effects and plug-ins come out, then writes some of them back. Most cases mix good and bad values
 * in one text, so they also show that a bad value costs only itself and not the whole playlist.
 * The writer is called with its last argument both true and false, because an export leaves out
 * what belongs to one machine.
 */
#include "audio/effects/builtin_effects.h"
#include "audio/engine/playlist.h"
#include "state/json_readers.h"
#include "state/playlist_record.h"
#include "state_test_support.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The text has to describe a playlist that ReadPlaylistJson accepts, because the returned pointer
// is dereferenced at once. The player is passed in by the caller and has to stay alive while the
// result is used.
Playlist& Read(Player& player, const char* text) {
    return *ReadPlaylistJson(player, testsupport::ParseJson(text), true);
}

TEST(PlaylistRecord, SettingsOutOfRangeAreReplaced) {
    auto player = statetest::MakePlayer();
    Playlist& p = Read(*player, R"({"endOfTrackAction": 3, "crossfadeCurve": 7, "stopFadeoutShape": 7,
        "skipSilenceDb": -90, "tailSilenceWindowSec": 0.5, "endFadeoutSeconds": 30, "playFadeInSeconds": 0.05,
        "stopFadeoutSeconds": 30.01, "crossfadeSeconds": 500, "seekCrossfadeCurve": -1, "volume": -2,
        "tabColorIdx": 99, "loop": 1, "shuffle": true})");
    EXPECT_EQ(p.name, "Playlist");
    // Choices outside their range fall back to a fixed value instead of the nearest limit:
    // crossfadeCurve 7 becomes 1, and stopFadeoutShape 7 becomes 0.
    EXPECT_EQ(p.endOfTrackAction, 0);
    EXPECT_EQ(p.crossfadeCurve, 1);
    EXPECT_EQ(p.stopFadeoutShape, 0);
    EXPECT_EQ(p.skipSilenceDb, -40.0f);
    EXPECT_EQ(p.tailSilenceWindowSec, 30.0f);
    // A value of exactly 30 is still accepted here, while 30.01 for stopFadeoutSeconds below falls
    // back to 1.5.
    EXPECT_EQ(p.endFadeoutSeconds, 30.0f);
    EXPECT_EQ(p.playFadeInSeconds, 1.5f);
    EXPECT_EQ(p.stopFadeoutSeconds, 1.5f);
    EXPECT_EQ(p.crossfadeSeconds, 500.0f);
    EXPECT_EQ(p.seekCrossfadeCurve, 1);
    // Volume is limited instead of reset: -2 becomes 0.
    EXPECT_EQ(p.engine.volume(), 0.0f);
    EXPECT_EQ(p.tabColorIdx, 99);
    // The number 1 does not count as a boolean, so loop stays off, while the real true for shuffle
    // is taken.
    EXPECT_FALSE(p.loop);
    EXPECT_TRUE(p.shuffle);
    EXPECT_EQ(p.current, -1);
}

TEST(PlaylistRecord, RoutesComeFromTheOutputOrTheDeviceName) {
    // Each row gives a JSON text and the route it must produce. An output counts only when its
    // kind is "asio" in lower case and its name is not empty; otherwise the device name decides,
    // and an empty device name gives kind 0. For kind 1 a device of -1 means that no device in the
    // player's list has that name.
    struct Case {
        const char* text;
        int kind;
        int device; // index into the player's list for kind 1
    } cases[] = {
        {R"({"output": {"kind": "asio", "name": "Focusrite", "startChannel": -3}})", 2, -1},
        {R"({"output": {"kind": "ASIO", "name": "Focusrite"}, "device": "Reproduktory"})", 1, 0},
        {R"({"output": {"kind": "asio", "name": ""}, "device": "Sluchatka USB"})", 1, 1},
        {R"({"output": null, "device": ""})", 0, -1},
        {R"({"device": "Odpojene zarizeni"})", 1, -1}, // absent now: kept by its name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto player = statetest::MakePlayer();
        Playlist& p = Read(*player, c.text);
        // Reading only notes the route and leaves it pending, whichever kind it turned out to be.
        EXPECT_TRUE(p.routePending);
        EXPECT_EQ(p.output.kind, c.kind);
        if (c.kind == 2) {
            EXPECT_EQ(p.output.asioDriver, "Focusrite");
            EXPECT_EQ(p.output.startChannel, 0);
        }
        if (c.kind == 1 && c.device >= 0) {
            // The stored text holds a device name, but the playlist must end up with the id of the
            // matching device in the player's list.
            EXPECT_EQ(p.output.deviceId, player->outputDevices[static_cast<size_t>(c.device)].id);
        }
        if (c.kind == 1 && c.device < 0) {
            EXPECT_EQ(p.output.deviceName, "Odpojene zarizeni");
            EXPECT_EQ(PlaylistDeviceName(*player, p), "Odpojene zarizeni");
        }
    }
}

TEST(PlaylistRecord, TracksAreReadByKindAndUnusableOnesSkipped) {
    auto player = statetest::MakePlayer();
    Playlist& p = Read(*player, R"({"current": 6, "tracks": [
        "/a.mp3", 42, {"path": ""}, {"title": "no path"},
        {"path": "ftp://x/y", "stream": true},
        {"path": "http://r.example/live", "radio": true, "played": true},
        {"path": "https://s.example/v", "stream": true, "played": true, "startOffset": 10, "subtitleSel": "1"},
        {"path": "/b.flac", "startOffset": 10, "endOffset": "x", "loopStart": 10, "fadeInSec": -2, "fadeInShape": 2,
         "fadeOutShape": 4, "audioTrack": 1.5, "imageRandomMask": -1, "played": true},
        {"path": "/c.png", "imageSeconds": 0.1, "imageTransitionMs": 20000, "imageRandomMask": 18446744073709551615,
         "loopStart": 5, "loopEnd": 2},
        {"path": "/d.flac", "startOffset": 900000, "endOffset": 1e300, "fadeOutSec": 1e300}
    ]})");
    // Four of the ten entries are dropped: the number, the empty path, the entry without a path
    // and the ftp stream. The six left are renumbered, so tracks[1] is the radio entry.
    ASSERT_EQ(p.count(), 6);
    // Index 6 lies past the last kept track, 5, so the first track becomes current.
    EXPECT_EQ(p.current, 0);
    EXPECT_TRUE(p.tracks[1].radio);
    EXPECT_TRUE(p.tracks[1].played);
    EXPECT_TRUE(p.tracks[2].stream);
    // The stored startOffset of 10 is not taken for a stream, while the same value is kept for the
    // file /b.flac.
    EXPECT_EQ(p.tracks[2].startOffset, -1.0);
    EXPECT_TRUE(p.tracks[2].played);
    EXPECT_EQ(p.tracks[2].subtitleSel, "1");
    const PlaylistTrack& b = p.tracks[3];
    EXPECT_EQ(b.startOffset, 10.0);
    EXPECT_EQ(b.endOffset, -1.0);
    // A loopStart without a loopEnd is not kept. Compare /c.png below, where both are present and
    // stay even though the end lies before the start.
    EXPECT_EQ(b.loopStart, -1.0);
    EXPECT_EQ(b.fadeInSec, 0.0);
    EXPECT_EQ(b.fadeInShape, 2);
    EXPECT_EQ(b.fadeOutShape, 3); // no fadeOutSec: the shape is not read
    // 1.5 is not a whole number, so the track choice stays at -1.
    EXPECT_EQ(b.audioTrack, -1);
    // A mask of -1 and the largest unsigned 64-bit number, used for /c.png, must both end up as
    // this same value.
    EXPECT_EQ(b.imageRandomMask, 0x1FFFE7FDFFFFull);
    EXPECT_TRUE(b.played);
    const PlaylistTrack& c = p.tracks[4];
    // Image times are moved to the nearest limit: 0.1 seconds rises to 0.5, and a transition of
    // 20000 ms drops to 10000.
    EXPECT_EQ(c.imageSeconds, 0.5);
    EXPECT_EQ(c.imageTransition, 1);
    EXPECT_EQ(c.imageTransitionMs, 10000);
    EXPECT_EQ(c.imageRandomMask, 0x1FFFE7FDFFFFull);
    EXPECT_EQ(c.loopStart, 5.0); // stored as read
    EXPECT_EQ(c.loopEnd, 2.0);
    // Times have no upper bound short of one no frame count can hold.
    const PlaylistTrack& d = p.tracks[5];
    EXPECT_EQ(d.startOffset, 900000.0);
    EXPECT_EQ(d.endOffset, kLongestStoredSeconds);
    EXPECT_EQ(d.fadeOutSec, kLongestStoredSeconds);
}

TEST(PlaylistRecord, EmbyStreamsAreStoredWithoutCredentials) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("E", true);
    p->addStream("http://u:pw@srv:8096/Videos/1/stream?api_key=K&StartTimeTicks=100&MediaSourceId=m",
                 "http://srv:8096/x?api_key=K", 60.0, false, "EMBY", "id1");
    p->addStream("http://other/s?api_key=K", "Jiny", 10.0, false, "emby", "");
    const json written = WritePlaylistJson(*player, *p, false);
    // The user name and password, api_key and StartTimeTicks are removed; MediaSourceId stays in
    // the query.
    EXPECT_EQ(written["tracks"][0]["path"], "http://srv:8096/Videos/1/stream?MediaSourceId=m");
    // A title can be a URL too, so it loses its key in the same way.
    EXPECT_EQ(written["tracks"][0]["title"], "http://srv:8096/x");
    EXPECT_EQ(written["tracks"][1]["path"], "http://other/s?api_key=K");

    // An older file may still hold a token: it is dropped on reading too, and
    // the entry asks for a fresh session.
    Playlist& back = Read(*player, R"({"tracks": [{"path": "http://srv/v?api_key=K&a=1", "stream": true,
        "streamSource": "EMBY"}, {"path": "http://srv/v?api_key=K", "stream": true, "streamSource": "emby"}]})");
    EXPECT_EQ(back.tracks[0].path, "http://srv/v?a=1");
    EXPECT_TRUE(back.tracks[0].needsFreshUrl);
    // The source name is matched with its letter case: an entry marked "emby" keeps its path and
    // asks for no fresh URL.
    EXPECT_EQ(back.tracks[1].path, "http://srv/v?api_key=K");
    EXPECT_FALSE(back.tracks[1].needsFreshUrl);
}

TEST(PlaylistRecord, ExportsLeaveOutTheMachinesDecoderSwitch) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("D", true);
    p->addFile("/a.mkv");
    p->setTrackForceExternalDecoder(0, true);
    // With true as the last argument the switch is stored; with false, as for an export, the key
    // is missing altogether.
    EXPECT_TRUE(WritePlaylistJson(*player, *p, true)["tracks"][0]["forceExternalDecoder"]);
    EXPECT_FALSE(WritePlaylistJson(*player, *p, false)["tracks"][0].contains("forceExternalDecoder"));
    EXPECT_FALSE(WritePlaylistJson(*player, *p, false).contains("builtinEffects"));
    EXPECT_FALSE(WritePlaylistJson(*player, *p, false).contains("vstPlugins"));
}

TEST(PlaylistRecord, EffectsAndPluginListsSurviveAndUnusableEntriesAreSkipped) {
    auto player = statetest::MakePlayer();
    Playlist& p = Read(*player, R"({"builtinEffects": [
        {"type": "peq6", "slot": "PRE", "bypass": true}, 5, {"type": "unknown"},
        {"type": "norm1", "slot": "pre", "refMode": 4, "ceilingDb": 3, "targetLufs": -70},
        {"type": "vyxnorm1", "slot": "pre", "vyxMode": 3, "vyxCeilingDb": -2.5}],
        "vstPlugins": [{"path": "/vst/a.so", "state": "AAEC"}, 7]})");
    const auto& slots = p.engine.effects().slots();
    // The number 5 and the unknown type leave no gap, so the other three effects take slots 0 to 2
    // in their stored order.
    ASSERT_EQ(slots.size(), 3u);
    // "PRE" in capitals does not match "pre", so this effect gets phase 1; the two stored with
    // "pre" get phase 0.
    EXPECT_EQ(slots[0]->phase.load(), 1);
    EXPECT_TRUE(slots[0]->bypass.load());
    auto* norm = dynamic_cast<audio::NormalizerEffect*>(slots[1]->effect.get());
    // The cast gives null for any other effect type, so the test has to stop here before norm is
    // used.
    ASSERT_NE(norm, nullptr);
    EXPECT_EQ(slots[1]->phase.load(), 0);
    EXPECT_EQ(norm->normalizer().refMode(), 2);
    // Beyond what the controls allow: their limits.
    EXPECT_EQ(norm->limiter().ceilingDb(), 0.0f);
    EXPECT_EQ(norm->normalizer().targetLufs(), -60.0f);
    // The Vyx normaliser is created and takes its values as stored.
    auto* vyx = dynamic_cast<audio::VyxNormalizerEffect*>(slots[2]->effect.get());
    ASSERT_NE(vyx, nullptr);
    EXPECT_EQ(slots[2]->phase.load(), 0);
    EXPECT_EQ(vyx->params().mode, 3);
    EXPECT_EQ(vyx->params().ceilingDb, -2.5f);
    const json written = WritePlaylistJson(*player, p, true);
    ASSERT_EQ(written["builtinEffects"].size(), 3u);
    EXPECT_EQ(written["builtinEffects"][1]["slot"], "pre");
    // Written back with every key of its table, the stored ones unchanged.
    EXPECT_EQ(written["builtinEffects"][2], testsupport::ParseJson(R"({"type": "vyxnorm1", "slot": "pre", "bypass": false,
        "vyxTargetLufs": -14.0, "vyxUpMs": 300.0, "vyxDownMs": 80.0, "vyxCustomMs": 1000.0, "vyxCeilingDb": -2.5,
        "vyxInputGainDb": 0.0, "vyxNormalize": true, "vyxMode": 3, "vyxCompOn": false, "vyxCompThresh": -20.0,
        "vyxCompRatio": 3.0, "vyxCompAttack": 10.0, "vyxCompRelease": 150.0, "vyxOutputVol": 1.0})"));
    // Plug-ins come back as load requests (nothing is loaded while reading) and are written back as such.
    EXPECT_EQ(written["vstPlugins"], testsupport::ParseJson(R"([{"path": "/vst/a.so", "bypass": false, "state": "AAEC"}])"));
}

} // namespace
