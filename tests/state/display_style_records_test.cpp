/*
 * Checks how lighting, waveform and subtitle styles are read from JSON into existing structs and
 * written back. Each test reads hand-made text with odd values and compares single members, then
 * writes a struct, reads that into a fresh one and checks that the values survive. A reader
 * changes only what the document validly names, so members set earlier, by the test or by a
 * previous read, show through.
 */
#include "state/display_style_records.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

TEST(LightingRecord, ReaderChecksAndRoundTrip) {
    LightingSettings l;
    // Set beforehand to a value of its own, so that a three-element colour can be seen to keep it.
    l.wave.bassColor[3] = 0.4f;
    ReadLightingJson(testsupport::ParseJson(R"({"currentTrackColor":[2,-1,0.5],"timeColor":[1,true,0],
        "waveBassColor":[0.2,0.3,0.4],"waveCursorWidth":9,"showClock":false,"timeFontSize":"big"})"),
                     l);
    EXPECT_EQ(l.currentTrackColor[0], 1.0f);
    EXPECT_EQ(l.currentTrackColor[1], 0.0f);
    EXPECT_EQ(l.currentTrackColor[2], 0.5f);
    EXPECT_EQ(l.timeColor[1], 1.0f) << "an element that is not a number leaves the colour";
    EXPECT_FLOAT_EQ(l.wave.bassColor[0], 0.2f);
    EXPECT_FLOAT_EQ(l.wave.bassColor[3], 0.4f) << "three elements keep the fourth component";
    EXPECT_EQ(l.wave.cursorWidth, 2.0f);
    EXPECT_FALSE(l.showClock);
    EXPECT_EQ(l.timeFontSize, 41.0f);
    // Font sizes beyond the controls and the cursor's place are read as they are.
    ReadLightingJson(
        testsupport::ParseJson(R"({"currentTrackFontSize":1e9,"clockFontSize":4,"waveCursorPosition":1.5})"), l);
    EXPECT_EQ(l.currentTrackFontSize, 1e9f);
    EXPECT_EQ(l.clockFontSize, 4.0f);
    EXPECT_EQ(l.waveCursorPosition, 1.5f);

    l.nextTrackFontSize = 22;
    l.wave.trebleEnabled = false;
    l.waveSpanSeconds = 12.5f;
    const json written = WriteLightingJson(l);
    // A key that the writer left out would be absent from both documents compared below, so its
    // presence is checked here.
    EXPECT_TRUE(written.contains("waveTrebleEnabled"));
    LightingSettings back;
    ReadLightingJson(written, back);
    EXPECT_EQ(WriteLightingJson(back), written);
}

TEST(WaveformRecord, UnclampedColoursAndWidthCheck) {
    WaveformStyle w;
    // Colour values stay as read here, so 2 remains 2, while the lighting reader above turns it
    // into 1.
    ReadWaveformJson(testsupport::ParseJson(R"({"bassHz":300,"midHz":5000,"bassColor":[2,0,0],
        "cursorColor":[0.1,0.2,0.3,0.4],"cursorWidth":0.5,"midEnabled":false})"),
                     w);
    EXPECT_EQ(w.bassHz, 300.0f);
    EXPECT_EQ(w.midHz, 5000.0f);
    // Frequencies as read, a negative one (no band filter) aside.
    ReadWaveformJson(testsupport::ParseJson(R"({"bassHz":50,"midHz":-5})"), w);
    EXPECT_EQ(w.bassHz, 50.0f);
    EXPECT_EQ(w.midHz, 5000.0f);
    EXPECT_EQ(w.bassColor[0], 2.0f);
    EXPECT_EQ(w.bassColor[3], 1.0f);
    EXPECT_EQ(w.cursorColor[0], 1.0f) << "four elements are not an RGB colour";
    EXPECT_EQ(w.cursorWidth, 2.0f);
    EXPECT_FALSE(w.midEnabled);
    WaveformStyle back;
    ReadWaveformJson(WriteWaveformJson(w), back);
    EXPECT_EQ(WriteWaveformJson(back), WriteWaveformJson(w));
}

TEST(SubtitleStyleRecord, OlderBottomPctAndPackedColours) {
    const struct {
        const char* text;
        float margin;
    } cases[] = {{R"({"bottomPct":10})", 10.0f},
                 {R"({"bottomPct":10,"marginPct":3})", 3.0f},
                 {"{}", 6.0f},
                 {R"({"marginPct":55})", 55.0f}}; // as read
    // marginPct wins when both keys are present, bottomPct counts only without it, and with
    // neither the default of 6 stays.
    for (const auto& c : cases) {
        SubtitleStyle s;
        ReadSubtitleStyleJson(testsupport::ParseJson(c.text), s);
        EXPECT_EQ(s.marginPct, c.margin) << c.text;
    }
    SubtitleStyle s;
    // The top bit is set, which makes the value 2164195328, too large for a signed 32-bit integer.
    s.color = 0x80FF0000u;
    s.fontFile = "DejaVuSans.ttf";
    s.box = true;
    const json written = WriteSubtitleStyleJson(s);
    EXPECT_FALSE(written.contains("bottomPct"));
    EXPECT_EQ(written["color"].get<uint32_t>(), 0x80FF0000u);
    SubtitleStyle back;
    ReadSubtitleStyleJson(written, back);
    EXPECT_EQ(back.color, s.color);
    EXPECT_EQ(back.fontFile, "DejaVuSans.ttf");
    EXPECT_TRUE(back.box);
}

} // namespace
