/*
 * Checks that lighting-console settings read from JSON are forced into their bounds and that the
 * written form is complete. The first test reads a document full of extreme and mistyped values,
 * then offers wrong kinds that must change nothing; the second writes a nearly default struct and
 * reads it back. Whole states are compared through their written JSON.
 */
#include "state/dmx_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

TEST(DmxRecord, BoundsLevelsNamesAndScenesAreBroughtBack) {
    DmxSettings d;
    d.channels[3] = 77;
    json scenes = json::array();
    // With the number put in front below this makes 301 elements, more than the reader keeps. The
    // skipped number takes no place, so scene 255 is still S255.
    for (int i = 0; i < 300; ++i)
        scenes.push_back(json{{"name", "S" + std::to_string(i)}, {"channels", json::array({i % 256})}});
    scenes.insert(scenes.begin(), 5); // not an object: skipped
    ReadDmxJson(json{{"universe", 70000},
                     {"refreshHz", 0},
                     {"priority", -4},
                     {"transport", 9},
                     {"fadeSeconds", 90},
                     {"visibleChannels", 0},
                     {"master", 999},
                     {"channels", json::array({300, -4, 12.9, "x"})},
                     {"channelNames", json::array({"a", 1, "c"})},
                     {"scenes", scenes}},
                d);
    EXPECT_EQ(d.universe, 63999);
    EXPECT_EQ(d.refreshHz, 1);
    EXPECT_EQ(d.priority, 0);
    EXPECT_EQ(d.transport, 2);
    EXPECT_EQ(d.fadeSeconds, 1.0f);
    EXPECT_EQ(d.visibleChannels, 1);
    EXPECT_EQ(d.master, 255);
    EXPECT_EQ(d.channels[0], 255);
    EXPECT_EQ(d.channels[1], 0);
    // Fractions are cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(d.channels[2], 12);
    EXPECT_EQ(d.channels[3], 77); // "x" leaves it
    ASSERT_EQ(d.channelNames.size(), kDmxChannels);
    EXPECT_EQ(d.channelNames[0], "a");
    // The number 1 gives an empty name but keeps its place, so c stays at index 2.
    EXPECT_EQ(d.channelNames[1], "");
    EXPECT_EQ(d.channelNames[2], "c");
    ASSERT_EQ(d.scenes.size(), kMaxDmxScenes);
    EXPECT_EQ(d.scenes[255].name, "S255");
    EXPECT_EQ(d.scenes[10].channels[0], 10);

    // Not an object, or members of the wrong kind: nothing changes.
    const json before = WriteDmxJson(d);
    ReadDmxJson(json::array({1, 2}), d);
    ReadDmxJson(json{{"universe", "5"}, {"channels", "x"}, {"scenes", json::object()}}, d);
    EXPECT_EQ(WriteDmxJson(d), before);
}

TEST(DmxRecord, WrittenFormHasEveryLevelNameAndScene) {
    DmxSettings d;
    d.scenes.push_back(DmxScene{"Pauza", {}});
    const json j = WriteDmxJson(d);
    EXPECT_EQ(j["channels"].size(), kDmxChannels);
    EXPECT_EQ(j["channelNames"].size(), kDmxChannels);
    EXPECT_EQ(j["scenes"][0]["channels"].size(), kDmxChannels);
    EXPECT_EQ(j["sourceName"], "Ulvo");
    DmxSettings back;
    // A value set before reading, so that the comparison also shows the reader replacing it.
    back.master = 3;
    ReadDmxJson(j, back);
    EXPECT_EQ(WriteDmxJson(back), j);
}

} // namespace
