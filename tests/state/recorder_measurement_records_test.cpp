/*
 * Reads small JSON documents into recording and measurement settings and checks which values are
 * taken, clamped or refused. The readers fill an object the caller passes in, so what it held
 * before the read can matter. Both records are also written, read into a fresh object and written
 * again, and the two documents must be equal.
 */
#include "state/recorder_measurement_records.h"
#include "support/parse_json.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

TEST(RecordingRecord, ReaderChecksAndChannelList) {
    RecordingSettings r;
    // The armed "old" channel shows that an array replaces the list: three channels follow, not
    // four.
    r.channels = {{true, "old"}};
    ReadRecordingJson(testsupport::ParseJson(R"({"device":"Mic","format":7,"confirmToggle":false,
        "channels":[{"armed":true,"name":"Kick"},5,{"name":"Snare"}]})"),
                      r);
    EXPECT_EQ(r.device, "Mic");
    // 7 is refused and ends as 0, while the 1 in the second read is taken.
    EXPECT_EQ(r.format, 0);
    EXPECT_FALSE(r.confirmToggle);
    ASSERT_EQ(r.channels.size(), 3u);
    EXPECT_TRUE(r.channels[0].armed);
    EXPECT_EQ(r.channels[0].name, "Kick");
    // The 5 still takes a place, unarmed and without a name, so "Snare" stays at index 2 and
    // channels do not shift.
    EXPECT_FALSE(r.channels[1].armed);
    EXPECT_EQ(r.channels[1].name, "");
    EXPECT_FALSE(r.channels[2].armed);
    EXPECT_EQ(r.channels[2].name, "Snare");

    // Wrong kinds keep what was there; a channels member that is no array keeps the list.
    ReadRecordingJson(testsupport::ParseJson(R"({"device":5,"format":1,"channels":{}})"), r);
    EXPECT_EQ(r.device, "Mic");
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.channels.size(), 3u);

    const json written = WriteRecordingJson(r);
    EXPECT_EQ(written["channels"][0], (json{{"armed", true}, {"name", "Kick"}}));
    RecordingSettings back;
    ReadRecordingJson(written, back);
    EXPECT_EQ(WriteRecordingJson(back), written);
}

TEST(MeasurementRecord, ReaderChecks) {
    const struct {
        const char* doc;
        std::function<bool(const MeasurementSettings&)> holds;
        const char* what;
    } cases[] = {
        {R"({"calibRefDb":20})", [](const MeasurementSettings& m) { return m.calibRefDb == 94.0f; }, "calibRefDb"},
        {R"({"calibRefDb":120})", [](const MeasurementSettings& m) { return m.calibRefDb == 120.0f; }, "calibRefDb ok"},
        {R"({"smaartPort":0})", [](const MeasurementSettings& m) { return m.smaartPort == 26000; }, "port 0"},
        {R"({"smaartPort":70000})", [](const MeasurementSettings& m) { return m.smaartPort == 26000; }, "port high"},
        {R"({"colorTarget":2})", [](const MeasurementSettings& m) { return m.colorTarget == 0; }, "colorTarget"},
        {R"({"mainMetric":40})", [](const MeasurementSettings& m) { return m.mainMetric == 40; }, "mainMetric"},
        {R"({"calibOffsetDb":-100,"thrRed":150})",
         [](const MeasurementSettings& m) { return m.calibOffsetDb == -100.0f && m.thrRed == 150.0f; },
         "offset and thresholds as read"},
        {R"({"source":3})", [](const MeasurementSettings& m) { return m.source == 0; }, "source"},
        {R"({"fieldBg":[2,-1,0.5]})",
         [](const MeasurementSettings& m) {
             // Numbers are clamped to 0..1 one by one, but a wrong kind or a wrong count refuses
             // the whole colour. In the boolean case a partial read would leave 1.0 in the first
             // component instead of 77/255.
             return m.fieldBg[0] == 1.0f && m.fieldBg[1] == 0.0f && m.fieldBg[2] == 0.5f;
         },
         "clamped colour"},
        {R"({"unitsColor":[1,true,0]})", [](const MeasurementSettings& m) { return m.unitsColor[0] == 77.0f / 255.0f; },
         "colour with a boolean"},
        {R"({"unitsColor":[1,1,1,1]})", [](const MeasurementSettings& m) { return m.unitsColor[0] == 77.0f / 255.0f; },
         "four elements"},
    };
    for (const auto& c : cases) {
        // A new object for each case, so a refused value shows as the default and nothing carries
        // over.
        MeasurementSettings m;
        ReadMeasurementJson(testsupport::ParseJson(c.doc), m);
        EXPECT_TRUE(c.holds(m)) << c.what;
    }
}

TEST(MeasurementRecord, WritesEveryKeyAndReadsItBack) {
    MeasurementSettings m;
    // The values must be ones the reader accepts, or the last comparison fails: a source of 3
    // would come back as 0.
    m.source = 1;
    m.inputDevice = "ASIO: Stage";
    m.inputChannel = 3;
    m.thrRed = 99.5f;
    const json written = WriteMeasurementJson(m);
    // The names are spelled out because a key renamed in both reader and writer would still pass
    // the round trip.
    for (const char* key :
         {"source", "inputDevice", "inputChannel", "calibOffsetDb", "calibRefDb", "smaartHost", "smaartPort",
          "thrGreen", "thrYellow", "thrRed", "mainMetric", "colorTarget", "fieldBg", "unitsColor"})
        EXPECT_TRUE(written.contains(key)) << key;
    MeasurementSettings back;
    ReadMeasurementJson(written, back);
    EXPECT_EQ(WriteMeasurementJson(back), written);
}

} // namespace
