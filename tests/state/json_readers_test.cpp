/*
 * Checks how loosely typed JSON members turn into settings: number, text and flag conversion,
 * range limits, colour triples and output device names. The two tables wrap a raw value in a small
 * object, parse it and read it back, so parser and reader are tested together. Unusable input has
 * to give the caller's default or leave the caller's array alone. The device test instead looks
 * names up in the list held by the player from statetest.
 */
#include "audio/engine/playlist.h"
#include "state/json_readers.h"
#include "state_test_support.h"
#include "support/parse_json.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// One member value through all six readers, with the defaults 7, 7u, 7.5f,
// 7.5, "d" and false (-1 in a column means "the default").
TEST(JsonReaders, ConversionTable) {
    // 4294967297 is 2^32 + 1, so both integer readers keep the low 32 bits and give 1, while -3
    // wraps to 2^32 - 3 for unsigned. Fractions are cut toward zero, but -3.99 falls back to 7 as
    // unsigned. Booleans convert for int, unsigned and float, not for double.
    struct Case {
        const char* value;
        int i;
        unsigned u;
        float f;
        double d;
        const char* s;
        bool b;
    } cases[] = {
        {"true", 1, 1u, 1.0f, 7.5, "d", true},
        {"false", 0, 0u, 0.0f, 7.5, "d", false},
        {"3", 3, 3u, 3.0f, 3.0, "d", false},
        {"-3", -3, 4294967293u, -3.0f, -3.0, "d", false},
        {"4294967297", 1, 1u, 4294967297.0f, 4294967297.0, "d", false},
        {"3.99", 3, 3u, 3.99f, 3.99, "d", false},
        {"-3.99", -3, 7u, -3.99f, -3.99, "d", false},
        {"1e30", 7, 7u, 1e30f, 1e30, "d", false},
        {"-1e300", 7, 7u, 7.5f, -1e300, "d", false}, // beyond a float: no float value
        {"\"5\"", 7, 7u, 7.5f, 7.5, "5", false},
        {"null", 7, 7u, 7.5f, 7.5, "d", false},
        {"[1]", 7, 7u, 7.5f, 7.5, "d", false},
        {"{}", 7, 7u, 7.5f, 7.5, "d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const json o = testsupport::ParseJson(std::string("{\"k\": ") + c.value + "}");
        EXPECT_EQ(JsonGetInt(o, "k", 7), c.i);
        EXPECT_EQ(JsonGetUInt(o, "k", 7u), c.u);
        EXPECT_FLOAT_EQ(JsonGetFloat(o, "k", 7.5f), c.f);
        EXPECT_DOUBLE_EQ(JsonGetDouble(o, "k", 7.5), c.d);
        EXPECT_EQ(JsonGetString(o, "k", "d"), c.s);
        EXPECT_EQ(JsonGetBool(o, "k", false), c.b);
    }
    // Not an object, or no such key: the default.
    for (const json& v : {json::array({1}), json{{"other", 1}}, json(3)}) {
        EXPECT_EQ(JsonGetInt(v, "k", 7), 7);
        EXPECT_EQ(JsonGetString(v, "k", "d"), "d");
    }
}

TEST(JsonReaders, RangeRules) {
    // Outside the range the last argument is returned, not the nearest limit: 0.2 gives 1.0 here,
    // while ClampFloat below moves 0.2 up to 8.
    EXPECT_EQ(FloatInRangeOr(0.2f, 0.35f, 1.0f, 1.0f), 1.0f);
    EXPECT_EQ(FloatInRangeOr(0.35f, 0.35f, 1.0f, 1.0f), 0.35f);
    EXPECT_EQ(FloatInRangeOr(NAN, 0.0f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(ClampInt(-5, 200, 200000), 200);
    EXPECT_EQ(ClampInt(300000, 200, 200000), 200000);
    EXPECT_EQ(ClampFloat(0.2f, 8.0f, 40.0f), 8.0f);
    EXPECT_EQ(ClampFloat(NAN, 8.0f, 40.0f), 8.0f);
    // The second argument is the highest valid choice, inclusive: 2 is kept, 3 and -1 become 0.
    EXPECT_EQ(ChoiceOr(3, 2, 0), 0);
    EXPECT_EQ(ChoiceOr(-1, 2, 0), 0);
    EXPECT_EQ(ChoiceOr(2, 2, 0), 2);
}

TEST(JsonReaders, ColourArrays) {
    struct Case {
        const char* value;
        bool taken;
        float rgb[3];
    } cases[] = {
        {"[1, 0, true]", true, {1, 0, 1}},
        {"[2, -1, 0.5]", true, {2, -1, 0.5f}}, // not clamped
        {"[1, 0, 0, 1]", false, {9, 9, 9}},
        {"{\"r\": 1}", false, {9, 9, 9}},
        {"[1, \"x\", 0]", false, {9, 9, 9}},
        {"[1, null, 0]", false, {9, 9, 9}},
        {"[1, [0], 0]", false, {9, 9, 9}},
        {"[1e308, 0, 0]", false, {9, 9, 9}},
        {"[0, 9223372036854775808, 0]", true, {0, 9223372036854775808.0f, 0}}, // no limit but a float's
        {"[0, 2e6, -2e6]", true, {0, 2e6f, -2e6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The nines show whether anything was written: "[1, \"x\", 0]" must leave even the first
        // element at 9, so a partly valid array may not be stored halfway.
        float rgb[3] = {9, 9, 9};
        EXPECT_EQ(ReadColorArray(testsupport::ParseJson(std::string("{\"c\": ") + c.value + "}"), "c", rgb), c.taken);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rgb[i], c.rgb[i]);
    }
}

TEST(JsonReaders, DeviceNamesMatchExactly) {
    auto player = statetest::MakePlayer();
    EXPECT_EQ(FindOutputDeviceByName(*player, "Sluchatka USB"), 1);
    EXPECT_EQ(FindOutputDeviceByName(*player, "sluchatka usb"), -1);
    EXPECT_EQ(FindOutputDeviceByName(*player, ""), -1);
    Playlist p("x");
    EXPECT_EQ(PlaylistDeviceName(*player, p), "");
    p.output.kind = 1;
    p.output.deviceId = player->outputDevices[0].id;
    EXPECT_EQ(PlaylistDeviceName(*player, p), "Reproduktory");
    // The id no longer leads to a listed device, so the result depends on deviceName alone.
    p.output.deviceId.fill(0);
    EXPECT_EQ(PlaylistDeviceName(*player, p), "");
    p.output.deviceName = "Pult USB"; // absent now: the name it was chosen under
    EXPECT_EQ(PlaylistDeviceName(*player, p), "Pult USB");
}

} // namespace
