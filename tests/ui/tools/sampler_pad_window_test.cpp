// The sampler pad settings window: its edit arithmetic as tables, and its controls and waveform edits driven headless
// against a real sampler read without a device, each checked in the pad's record.

#include "audio/engine/engine_media.h"
#include "audio/engine/waveform_cache.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "control_driver.h"
#include "platform/key_codes.h"
#include "support/sound_driver.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/sampler_pad_window.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

TEST(SamplerPadEdits, TrimClicksMoveTheNearerMarker) {
    struct Case {
        double start, end, length;
        float fraction;
        double wantStart, wantEnd;
    } const cases[] = {
        {2.0, 8.0, 10.0, 0.5f, 5.0, 8.0},     // exactly midway: the start moves
        {2.0, 8.0, 10.0, 0.7f, 2.0, 7.0},     // nearer the end
        {2.0, 8.0, 10.0, 0.99995f, 2.0, 0.0}, // within 1 ms of the file end: the file end (0)
        {0.0, 10.0, 10.0, 0.0f, 0.0, 0.0},    // start stays at 0, end is the file end
        {9.99, 10.0, 10.0, 0.9995f, 9.995, 0.0},
    };
    for (const Case& c : cases) {
        const ui::SamplerRegion r = ui::SamplerTrimAtClick(c.start, c.end, c.length, c.fraction);
        EXPECT_NEAR(r.start, c.wantStart, 1e-4) << c.fraction;
        EXPECT_NEAR(r.end, c.wantEnd, 1e-4) << c.fraction;
    }
}

TEST(SamplerPadEdits, EnteredTimesStayWithinTheFile) {
    EXPECT_DOUBLE_EQ(ui::SamplerStartFromEntry(12.0, 10.0), 9.98);
    EXPECT_DOUBLE_EQ(ui::SamplerStartFromEntry(3.0, 10.0), 3.0);
    EXPECT_DOUBLE_EQ(ui::SamplerStartFromEntry(1.0, 0.01), 0.0);
    // End counted from the file start, or back from the file end.
    EXPECT_DOUBLE_EQ(ui::SamplerEndFromEntry(0.0, 10.0, 0.0, true), 0.0);
    EXPECT_DOUBLE_EQ(ui::SamplerEndFromEntry(2.5, 10.0, 0.0, true), 7.5);
    EXPECT_DOUBLE_EQ(ui::SamplerEndFromEntry(6.0, 10.0, 0.0, false), 6.0);
    EXPECT_DOUBLE_EQ(ui::SamplerEndFromEntry(2.0, 10.0, 3.0, false), 3.02);
    EXPECT_DOUBLE_EQ(ui::SamplerEndFromEntry(9.9995, 10.0, 0.0, false), 0.0);
    EXPECT_DOUBLE_EQ(ui::SamplerEndFromEntry(12.0, 10.0, 0.0, true), 0.0); // more than the file: the file end
    // Loop regions are at least 50 ms long.
    const ui::SamplerRegion loop = ui::SamplerLoopFromEntry(1.0, 1.02, 10.0);
    EXPECT_DOUBLE_EQ(loop.start, 1.0);
    EXPECT_NEAR(loop.end, 1.05, 1e-12);
    EXPECT_DOUBLE_EQ(ui::SamplerLoopFromEntry(9.99, 12.0, 10.0).end, 10.0);
    EXPECT_NEAR(ui::SamplerLoopCrossfadeUsed(5000.0f, 1.0), 0.9, 1e-12);
    EXPECT_NEAR(ui::SamplerLoopCrossfadeUsed(150.0f, 1.0), 0.15, 1e-6);
}

TEST(SamplerPadEdits, WheelZoomStaysAroundTheMouseAndWithinTheFile) {
    float a = 0.0f, b = 1.0f;
    ui::SamplerZoomView(a, b, 0.5f, 1.0f);
    EXPECT_NEAR(a, 0.09f, 1e-6);
    EXPECT_NEAR(b, 0.91f, 1e-6);
    ui::SamplerZoomView(a, b, 0.5f, 1.0f);
    EXPECT_NEAR((a + b) / 2, 0.5f, 1e-6); // the point under the mouse stays put
    for (int i = 0; i < 200; ++i)
        ui::SamplerZoomView(a, b, 0.9f, 1.0f);
    EXPECT_NEAR(b - a, 0.0008f, 1e-6);
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(b, 1.0f);
    // Zooming out at the right edge keeps the view inside the file.
    for (int i = 0; i < 200; ++i)
        ui::SamplerZoomView(a, b, 1.0f, -1.0f);
    EXPECT_FLOAT_EQ(a, 0.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    a = 0.9f, b = 0.95f;
    ui::SamplerZoomView(a, b, 0.0f, -3.0f);
    EXPECT_LE(b, 1.0f);
    EXPECT_NEAR(b - a, 0.05f / 0.82f, 1e-5);
}

class SamplerPadWindow : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    SamplerPadWindow() : dir_("ulvo-padwin") {
        EXPECT_TRUE(sampler_.openWithoutOutput(48000, 2));
        path_ = enginetest::MakeDc(dir_, "zvonek.wav", 10.0, 0.3);
        EXPECT_TRUE(samplertest::LoadPadAndSettle(sampler_, 4, path_));
        // A flat envelope so the waveform area takes clicks as it does in the program.
        audio::WaveformEnvelope envelope;
        WaveformCache::instance().storeForTesting(path_, envelope);
        ui_.samplerPadSettingsOpen = true;
        ui_.samplerPadSettingsPad = 4;
    }

    void body() { ui::DrawSamplerSettingsWindow(sampler_, ui_); }
    ImVec2 waveAt(uitest::ControlDriver& d, float fraction) const {
        const uitest::ControlRect r = d.rect("sampwave");
        return ImVec2(r.x0 + fraction * (r.x1 - r.x0), r.y0 + 60);
    }

    testsupport::TempDir dir_;
    audio::Sampler sampler_;
    std::string path_;
    AppUiState ui_;
};

TEST_F(SamplerPadWindow, ControlsWriteThePadsRecord) {
    uitest::ControlDriver d([&] { body(); }, 900, 1000);
    ASSERT_TRUE(d.has("gain"));
    // Volume: dragged to the left end of the slider, then to the right end, never beyond 0..1.
    const uitest::ControlRect g = d.rect("gain");
    d.drag(g.centre(), ImVec2(g.x0 - 200, g.centre().y));
    EXPECT_FLOAT_EQ(sampler_.pad(4).gain, 0.0f);
    d.drag(ImVec2(g.x0 + 2, g.centre().y), ImVec2(g.x1 + 300, g.centre().y));
    EXPECT_FLOAT_EQ(sampler_.pad(4).gain, 1.0f);

    d.click("gate");
    EXPECT_TRUE(sampler_.pad(4).gate);
    d.click("chip5");
    EXPECT_EQ(sampler_.pad(4).group, 5);
    d.click("chip-1");
    EXPECT_EQ(sampler_.pad(4).group, -1);

    // The name field: typed text becomes the pad's label.
    d.click("name");
    ImGui::GetIO().AddInputCharactersUTF8("Gong");
    d.frame();
    EXPECT_EQ(sampler_.pad(4).label, "Gong");

    // "Odebrat zvuk" empties the pad with default settings and closes the window.
    ASSERT_TRUE(d.has("retrigger"));
    d.click("remove");
    EXPECT_FALSE(sampler_.loaded(4));
    EXPECT_TRUE(sampler_.pad(4).path.empty());
    EXPECT_FALSE(sampler_.pad(4).gate);
    EXPECT_FALSE(ui_.samplerPadSettingsOpen);
}

TEST_F(SamplerPadWindow, WaveformClicksTrimAndAltDragMarksTheLoop) {
    uitest::ControlDriver d([&] { body(); }, 900, 1000);
    ASSERT_TRUE(d.has("sampwave"));
    // A click at 30 % moves the start (nearer than the file end), at 80 % the end.
    d.click(waveAt(d, 0.3f));
    EXPECT_NEAR(sampler_.pad(4).startSec, 3.0, 0.05);
    EXPECT_EQ(sampler_.pad(4).endSec, 0.0);
    d.click(waveAt(d, 0.8f));
    EXPECT_NEAR(sampler_.pad(4).startSec, 3.0, 0.05);
    EXPECT_NEAR(sampler_.pad(4).endSec, 8.0, 0.05);

    // Alt-drag from 40 % to 60 %: a loop region of 4..6 s that is switched on.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyAlt = true;
    d.drag(waveAt(d, 0.4f), waveAt(d, 0.6f));
    io.KeyAlt = false;
    d.frame();
    EXPECT_TRUE(sampler_.pad(4).loopRegion);
    EXPECT_NEAR(sampler_.pad(4).loopStartSec, 4.0, 0.05);
    EXPECT_NEAR(sampler_.pad(4).loopEndSec, 6.0, 0.05);

    // Key L switches the stored region off and on again; the region stays.
    const int scancode = platform::key::ToSdlScancode(platform::key::L);
    for (bool expected : {false, true}) {
        io.KeysDown[scancode] = true;
        d.frame();
        io.KeysDown[scancode] = false;
        d.frame();
        EXPECT_EQ(sampler_.pad(4).loopRegion, expected);
        EXPECT_NEAR(sampler_.pad(4).loopStartSec, 4.0, 0.05);
    }
    // Ctrl+Shift+L is the lighting window's chord: the region stays on.
    io.KeyCtrl = io.KeyShift = true;
    io.KeysDown[scancode] = true;
    d.frame();
    io.KeysDown[scancode] = false;
    io.KeyCtrl = io.KeyShift = false;
    d.frame();
    EXPECT_TRUE(sampler_.pad(4).loopRegion);

    // The wheel zooms in around the mouse; the view never leaves the file.
    d.wheel(waveAt(d, 0.5f), 3.0f);
    float a = 0.0f, b = 0.0f;
    ui::SamplerPadWindowView(&a, &b);
    EXPECT_LT(b - a, 0.999f);
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(b, 1.0f);
}

// With the sections open the window is taller than its place: the wheel over the waveform still zooms, in and out,
// and leaves the window where it is.
TEST_F(SamplerPadWindow, WheelOverTheWaveformZoomsWhileTheWindowCouldScroll) {
    uitest::ControlDriver d([&] { body(); }, 900, 520);
    for (const char* section : {"sec_range", "sec_fades", "sec_loop"})
        d.click(section);
    d.frame();
    const float top = d.rect("sampwave").y0;
    float a = 0.0f, b = 0.0f;
    d.wheel(waveAt(d, 0.5f), 3.0f);
    ui::SamplerPadWindowView(&a, &b);
    const float zoomedIn = b - a;
    EXPECT_LT(zoomedIn, 0.999f);
    d.wheel(waveAt(d, 0.5f), -1.0f);
    d.frame();
    ui::SamplerPadWindowView(&a, &b);
    EXPECT_GT(b - a, zoomedIn * 1.2f);
    EXPECT_EQ(d.rect("sampwave").y0, top);
}

TEST_F(SamplerPadWindow, CombosAndTheFadeFieldsWriteThePadsRecord) {
    uitest::ControlDriver d([&] { body(); }, 900, 1000);
    // Second press: "Vypnout dojezdem (fade out)" is mode 1, "Nedělat nic" mode 3.
    const int modes[4] = {2, 1, 0, 3};
    for (int item : {1, 3, 2}) {
        d.click("retrigger");
        d.frame(); // the list settles in its place
        ASSERT_TRUE(d.has("retrigger" + std::to_string(item)));
        d.click("retrigger" + std::to_string(item));
        EXPECT_EQ(sampler_.pad(4).retrigger, modes[item]);
    }

    // Loop: the whole region; the marked region is offered only once one is stored.
    d.click("loop");
    d.frame();
    EXPECT_FALSE(d.has("loop2"));
    d.click("loop1");
    EXPECT_TRUE(sampler_.pad(4).loop);
    sampler_.setPadLoopRegion(4, 2.0, 3.0, false);
    d.click("loop");
    d.frame();
    d.click("loop2");
    EXPECT_TRUE(sampler_.pad(4).loopRegion);
    // "Vypnutá" switches both forms off and keeps the region on offer.
    d.click("loop");
    d.frame();
    d.click("loop0");
    EXPECT_FALSE(sampler_.pad(4).loop);
    EXPECT_FALSE(sampler_.pad(4).loopRegion);
    EXPECT_DOUBLE_EQ(sampler_.pad(4).loopStartSec, 2.0);
    EXPECT_DOUBLE_EQ(sampler_.pad(4).loopEndSec, 3.0);
    d.click("loop");
    d.frame();
    EXPECT_TRUE(d.has("loop2"));
    d.click("loop0");

    // The fade section's step buttons: twice "+" on the fade-in, once "-" on the fade-out at 0 (stays 0).
    d.click("sec_fades");
    ASSERT_TRUE(d.has("fadein"));
    const float h = ImGui::GetFrameHeight();
    const uitest::ControlRect fi = d.rect("fadein");
    d.click(ImVec2(fi.x1 - h / 2, fi.centre().y));
    d.click(ImVec2(fi.x1 - h / 2, fi.centre().y));
    EXPECT_NEAR(sampler_.pad(4).fadeInMs, 200.0f, 0.01f);
    const uitest::ControlRect fo = d.rect("fadeout");
    d.click(ImVec2(fo.x1 - h - ImGui::GetStyle().ItemInnerSpacing.x - h / 2, fo.centre().y));
    EXPECT_EQ(sampler_.pad(4).fadeOutMs, 0.0f);
    // With a section open the window asks for no height.
    EXPECT_EQ(ui_.samplerPadSettingsHeight, 0.0f);
}

TEST_F(SamplerPadWindow, FadeHandleDragSetsTheFadeTimes) {
    sampler_.setPadFadeTimes(4, 500.0f, 0.0f);
    uitest::ControlDriver d([&] { body(); }, 900, 1000);
    // The fade-in handle sits 0.5 s (5 %) after the start mark, in the top band of the area.
    const uitest::ControlRect r = d.rect("sampwave");
    const float w = r.x1 - r.x0;
    d.drag(ImVec2(r.x0 + 0.05f * w, r.y0 + 4), ImVec2(r.x0 + 0.2f * w, r.y0 + 4));
    EXPECT_NEAR(sampler_.pad(4).fadeInMs, 2000.0f, 60.0f);
    EXPECT_EQ(sampler_.pad(4).fadeOutMs, 0.0f);
}

TEST_F(SamplerPadWindow, AnEmptyPadOffersOnlyLoadingAndClosing) {
    sampler_.resetPad(4);
    uitest::ControlDriver d([&] { body(); }, 900, 600);
    EXPECT_FALSE(d.has("gain"));
    EXPECT_FALSE(d.has("sampwave"));
    EXPECT_EQ(ui_.samplerPadSettingsHeight, 0.0f);
    d.click("load");
    EXPECT_EQ(ui_.loadSampleIntoPad, 4);
    d.click("close");
    EXPECT_FALSE(ui_.samplerPadSettingsOpen);
    // An index outside the pads offers only closing.
    ui_.samplerPadSettingsPad = 9;
    d.frame();
    EXPECT_FALSE(d.has("load"));
    EXPECT_TRUE(d.has("close"));
}

} // namespace
