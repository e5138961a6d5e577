/*
 * Feeds small JSON texts to the readers for MIDI profiles, DJ tracks and stem model paths, and
 * checks what they leave in objects that already hold values. The seeded values show which parts
 * of the old state a read replaces and which it leaves alone. Bad entries are expected to drop out
 * one by one while their valid neighbours stay. Track data is also written back to JSON.
 */
#include "state/midi_dj_settings.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(MidiSettings, MapEntriesAreCheckedAndRepeatedActionsMerged) {
    MidiProfile profile;
    profile.map = {MidiBinding{"old", 0, 0, 1, 0, false}};
    ReadMidiProfileJson(testsupport::ParseJson(R"({"input": "DDJ", "enabled": 0, "map": [
        {"action": "play", "num": 200}, {"action": "play", "num": 60, "ch": 16, "kind": 3, "mode": 9},
        {"num": 61}, {"action": ")" +
                                    std::string(65, 'a') + R"(", "num": 62}, 5,
        {"action": "cue", "num": 10, "kind": 1, "inv": true}, {"action": "play", "num": 70, "ch": 2}]})"),
                        profile);
    EXPECT_EQ(profile.input, "DDJ");
    EXPECT_TRUE(profile.enabled);
    ASSERT_EQ(profile.map.size(), 2u);
    // The last play entry overwrites the earlier accepted one in place: num 60 becomes 70, yet
    // play stays ahead of cue.
    EXPECT_EQ(profile.map[0].action, "play");
    EXPECT_EQ(profile.map[0].num, 70);
    EXPECT_EQ(profile.map[0].ch, 2);
    EXPECT_EQ(profile.map[0].kind, 0);
    EXPECT_EQ(profile.map[1].action, "cue");
    EXPECT_EQ(profile.map[1].kind, 1);
    EXPECT_TRUE(profile.map[1].inv);

    // A map that is not an array keeps the entries.
    ReadMidiProfileJson(testsupport::ParseJson(R"({"map": {}})"), profile);
    EXPECT_EQ(profile.map.size(), 2u);

    // At most 512 distinct actions are taken.
    json many = json::array();
    for (int i = 0; i < 600; ++i)
        many.push_back({{"action", "a" + std::to_string(i)}, {"num", 1}});
    ReadMidiProfileJson(json{{"map", many}}, profile);
    EXPECT_EQ(profile.map.size(), kMaxMidiBindings);
    EXPECT_EQ(profile.map.back().action, "a511");
}

TEST(DjSettings, TracksKeepTheirValidParts) {
    std::map<std::string, DjTrackInfo> tracks;
    tracks["/kept"].bpm = 100.0;
    ReadDjTracksJson(testsupport::ParseJson(R"({
        "/a": {"bpm": 128, "firstBeat": 0.5, "gridOffset": 0, "keyPc": 12, "hotCues": [1.5, -3, "x", 12],
               "loopIn": 5, "loopOut": 5, "gainDb": 41},
        "/b": {"bpm": 30, "keyPc": 4, "keyMinor": true, "gainDb": -2},
        "/c": {"bpm": 128, "firstBeat": 100000},
        "/d": 5})"),
                     tracks);
    // Checked before the lookups below, since operator[] would insert a missing key. The four are
    // /kept, /a, /b and /c; the plain number makes no entry for /d.
    EXPECT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks["/kept"].bpm, 100.0);
    const DjTrackInfo& a = tracks["/a"];
    EXPECT_EQ(a.bpm, 128.0);
    EXPECT_EQ(a.keyPc, -1);
    EXPECT_EQ(a.hotCues[0], 1.5);
    EXPECT_EQ(a.hotCues[1], -1.0);
    EXPECT_EQ(a.hotCues[2], -1.0);
    EXPECT_EQ(a.hotCues[3], 12.0);
    // A loop from 5 to 5 has no length, so loopIn stays at -1.
    EXPECT_EQ(a.loopIn, -1.0);
    EXPECT_EQ(a.gainDb, 0.0f);
    EXPECT_EQ(tracks["/b"].bpm, 0.0);
    EXPECT_EQ(tracks["/b"].keyKnown, 1);
    EXPECT_EQ(tracks["/c"].bpm, 0.0);

    const json out = WriteDjTracksJson(tracks);
    EXPECT_EQ(out["/a"]["hotCues"].size(), 8u);
    EXPECT_FALSE(out["/a"].contains("keyPc"));
    EXPECT_FALSE(out.contains("/c")); // nothing set
    EXPECT_TRUE(WriteDjTracksJson({{"/x", DjTrackInfo{}}}).is_null());
}

TEST(DjSettings, StemModelsFromTheArrayOrTheOlderPathList) {
    std::string models[4] = {"", "", "", "d"};
    ReadDjStemModelsJson(testsupport::ParseJson(R"({"djStemModelPath": "a.onnx;;b.onnx"})"), models);
    // The empty part between the two semicolons takes no slot, so b.onnx lands in models[1]; slots
    // past the end of the list keep their text.
    EXPECT_EQ(models[0], "a.onnx");
    EXPECT_EQ(models[1], "b.onnx");
    EXPECT_EQ(models[2], "");
    EXPECT_EQ(models[3], "d");
    ReadDjStemModelsJson(testsupport::ParseJson(R"({"djStemModels": [1, "x"], "djStemModelPath": "z"})"), models);
    // The array wins over the path list, so z is ignored. Its first element is a number and leaves
    // slot 0 as it was.
    EXPECT_EQ(models[0], "a.onnx");
    EXPECT_EQ(models[1], "x");
}

} // namespace
