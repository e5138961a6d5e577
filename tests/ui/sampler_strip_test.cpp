// The sampler strip and the sampler keys driven headless: mouse clicks on the drawn pads, group squares and the
// emergency stop, and keypad presses, against a real sampler whose engine is read without a device. Pads play
// constant-value files, so the output says exactly which pads sound.

#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "platform/key_codes.h"
#include "support/headless_imgui.h"
#include "support/sound_driver.h"
#include "ui/main/sampler_strip.h"
#include "ui/main/track_drag_drop.h"
#include "ui/state/app_ui_state.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <vector>

namespace {

namespace k = platform::key;

// Each test loads pads, draws at least one frame so that the strip records its layout, then sets
// mouse or key state in ImGui and draws again so that the strip acts on it. The effects are read
// from three places: the sampler's pad state, the request fields in the UI state, and the audio
// that run() pulls. Layout positions mean nothing before the first frame, and input changes
// nothing until a frame is drawn. The last test needs no window and calls the naming, column and
// colour helpers directly.
constexpr uint32_t kRate = 48000;

// The sound driver is a base class, so it is in place before the sampler and player members are
// built and goes away after them.
class SamplerStrip : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    SamplerStrip() : dir_("ulvo-strip") {
        EXPECT_TRUE(sampler_.openWithoutOutput(kRate, 2));
        settings_.banks.resize(1);
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        ui_.samplerVisible = true;
    }

    // Writes a file holding one constant value into the temporary folder and returns its path.
    std::string dc(const std::string& name, double seconds, double value) {
        return enginetest::MakeDc(dir_, name, seconds, value);
    }
    // A failed ASSERT here leaves only load(), not the test that called it. The file name comes
    // from the pad number, so a second load of the same pad reuses the name.
    void load(int pad, double value, double seconds = 2.0) {
        ASSERT_TRUE(
            samplertest::LoadPadAndSettle(sampler_, pad, dc("p" + std::to_string(pad) + ".wav", seconds, value)));
    }

    // Keys are handled before the strip is drawn, so a frame already shows what they did. A drag
    // source is drawn above the strip and so pushes the pads down.
    void frame() {
        gui_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("##host");
            ui::HandleSamplerKeys(sampler_, ui_);
            if (dragSource_) dragSource_();
            ui::DrawSamplerStrip(sampler_, player_, ui_, settings_);
            ImGui::End();
        });
        // The wheel is a movement, not a held state: one notch must count for one frame only.
        ImGui::GetIO().MouseWheel = 0.0f;
    }
    // Hover, press and release each get their own frame, since ImGui sees a click only as a change
    // between frames. The point lies 12 left of and 4 below the centre, away from the knob at a
    // pad's right side. Callers with small targets shift the rectangle to cancel this.
    void click(ImVec2 min, ImVec2 max, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((min.x + max.x) / 2 - 12, (min.y + max.y) / 2 + 4);
        frame();
        io.MouseDown[button] = true;
        frame();
        io.MouseDown[button] = false;
        frame();
    }
    void clickPad(int p, int button = 0) {
        const auto& l = ui::LastSamplerStripLayout();
        click(l.padMin[p], l.padMax[p], button);
    }
    // Left channel of `ms` of output in 5 ms blocks with the program's pass between.
    std::vector<float> run(double ms) {
        std::vector<float> left;
        std::vector<float> block(240 * 2);
        // 240 frames at 48000 Hz are 5 ms, so run(100) reads 20 blocks, 4800 left samples. A
        // length that is no multiple of 5 rounds up: 12 gives three blocks.
        for (int n = 0; n < ms / 5; ++n) {
            sampler_.read(block.data(), 240);
            for (int i = 0; i < 240; ++i)
                left.push_back(block[i * 2]);
            sampler_.update();
        }
        return left;
    }
    // The key stays down across later frames until it is called again with false.
    void key(int code, bool down) {
        ImGui::GetIO().KeysDown[k::ToSdlScancode(code)] = down;
        frame();
    }

    // Declared first, so the ImGui context exists when the constructor body sets the mouse
    // position, and outlasts the other members.
    testsupport::HeadlessImGui gui_{1000, 600};
    testsupport::TempDir dir_;
    audio::Sampler sampler_;
    Player player_;
    AppUiState ui_;
    SamplerSettings settings_;
    // May stay empty. A test's lambda refers to its local variables, so no frame may be drawn
    // after they are gone.
    std::function<void()> dragSource_;
};

TEST_F(SamplerStrip, ClickedPadsPlayAndAGroupLetsOnlyOnePadSound) {
    load(0, 0.25);
    load(1, 0.5);
    load(4, 0.125);
    sampler_.setPadGroup(0, 3);
    sampler_.setPadGroup(1, 3);
    frame();
    frame();
    // Without the Graphite look the grid is the keypad: 7 8 9 over 4 5 6 over 1 2 3.
    const auto& l = ui::LastSamplerStripLayout();
    EXPECT_EQ(l.columns, 3);
    EXPECT_LT(l.padMin[6].y, l.padMin[3].y);
    EXPECT_LT(l.padMin[3].y, l.padMin[0].y);
    EXPECT_LT(l.padMin[0].x, l.padMin[1].x);

    clickPad(4);
    clickPad(0);
    EXPECT_TRUE(sampler_.isPadPlaying(4));
    EXPECT_TRUE(sampler_.isPadPlaying(0));
    // Constant files add up: 0.125 from pad 4 and 0.25 from pad 0 give 0.375.
    std::vector<float> out = run(100);
    EXPECT_NEAR(out.back(), 0.375f, 1e-4);

    // Pad 2 of the same group cuts pad 1 (a stop at once by default); pad 5 has no group and plays on.
    clickPad(1);
    // 0.125 + 0.5 = 0.625; had pad 0 still sounded, it would be 0.875. Only 300 ms of the 2 s
    // files have been played, so no pad has ended by itself.
    out = run(200);
    EXPECT_FALSE(sampler_.isPadPlaying(0));
    EXPECT_TRUE(sampler_.isPadPlaying(1));
    EXPECT_NEAR(out.back(), 0.625f, 1e-4);
    EXPECT_EQ(sampler_.playingPadInGroup(3), 1);
}

TEST_F(SamplerStrip, EmergencyStopSilencesEveryPadAtOnce) {
    for (int p = 0; p < 9; ++p)
        load(p, 0.05);
    sampler_.setPadGroup(2, 0);
    sampler_.setPadFadeTimes(3, 0.0f, 2000.0f); // a long fade-out is skipped too
    frame();
    for (int p = 0; p < 9; ++p)
        sampler_.triggerPad(p);
    // Nine pads at 0.05 make 0.45 at full level. This shows there is something to silence.
    EXPECT_GT(run(50).back(), 0.3f);
    const auto& l = ui::LastSamplerStripLayout();
    // The shifts cancel those in click(): +12 in x, and -8 on the lower edge alone moves the
    // middle up by 4, so the press lands in the centre of the button.
    click(ImVec2(l.stopAllMin.x + 12, l.stopAllMin.y), ImVec2(l.stopAllMax.x + 12, l.stopAllMax.y - 8));
    // 60 ms is far shorter than pad 3's fade-out, so an exact zero at the end proves that the fade
    // was not waited for.
    const std::vector<float> out = run(60);
    for (int p = 0; p < 9; ++p)
        EXPECT_FALSE(sampler_.isPadPlaying(p)) << p;
    EXPECT_EQ(out.back(), 0.0f);
}

TEST_F(SamplerStrip, RightClicksAskForAFileOrOpenThePadSettings) {
    load(2, 0.1);
    frame();
    // Pad 5 is empty, so the right click asks for a file; pad 2 below is loaded and gets its
    // settings instead.
    clickPad(5, 1);
    EXPECT_EQ(ui_.loadSampleIntoPad, 5);
    EXPECT_FALSE(ui_.samplerPadSettingsOpen);
    clickPad(2, 1);
    EXPECT_TRUE(ui_.samplerPadSettingsOpen);
    EXPECT_TRUE(ui_.samplerPadSettingsRaise);
    EXPECT_EQ(ui_.samplerPadSettingsPad, 2);
    EXPECT_FALSE(sampler_.isPadPlaying(2));

    // A group square hands the group editor to the popup window; an editor for no group only closes the popup.
    const auto& l = ui::LastSamplerStripLayout();
    EXPECT_FALSE(ui_.popupRequest);
    click(ImVec2(l.groupMin[2].x + 12, l.groupMin[2].y - 4), ImVec2(l.groupMax[2].x + 12, l.groupMax[2].y - 4), 1);
    EXPECT_TRUE(ui_.popupRequest);
    // Draws the editor without the strip, as a popup window would. Index 8 is past the last group.
    gui_.frame([&] {
        ImGui::Begin("popup");
        ui::DrawSamplerGroupEditor(sampler_, ui_, 8);
        ImGui::End();
    });
    EXPECT_TRUE(ui_.popupCloseRequested);
}

// A track row dragged from the playlist onto a pad becomes that pad's sample.
TEST_F(SamplerStrip, ATrackDroppedOnAPadLoadsIt) {
    const std::string track = dc("skladba.wav", 1.0, 0.4);
    // Filled in while the row is drawn, so it is valid only after the first frame.
    ImVec2 sourceAt;
    dragSource_ = [&] {
        ImGui::Button("track row", ImVec2(200, 20));
        sourceAt = ImGui::GetItemRectMin();
        if (ImGui::BeginDragDropSource()) {
            const ui::TrackDragPayload payload = ui::MakeTrackDragPayload(3, track);
            // ImGui copies the payload, so the local variable may go out of scope before the drop.
            ImGui::SetDragDropPayload(ui::kTrackDragPayloadType, &payload, sizeof payload);
            ImGui::EndDragDropSource();
        }
    };
    frame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(sourceAt.x + 20, sourceAt.y + 10);
    frame();
    io.MouseDown[0] = true;
    frame();
    const auto& l = ui::LastSamplerStripLayout();
    const ImVec2 target((l.padMin[7].x + l.padMax[7].x) / 2 - 30, (l.padMin[7].y + l.padMax[7].y) / 2);
    // Moves in six steps with a frame each, so that ImGui sees a drag rather than a jump; at i = 6
    // the pointer is exactly on the target.
    for (int i = 1; i <= 6; ++i) {
        io.MousePos = ImVec2(sourceAt.x + 20 + (target.x - sourceAt.x - 20) * i / 6,
                             sourceAt.y + 10 + (target.y - sourceAt.y - 10) * i / 6);
        frame();
    }
    io.MouseDown[0] = false;
    frame();
    frame();
    // The drop only starts the load, so it must settle before the pad is looked at.
    EXPECT_TRUE(samplertest::SettlePads(sampler_));
    EXPECT_TRUE(sampler_.loaded(7));
    EXPECT_EQ(sampler_.pad(7).path, track);
    EXPECT_FALSE(sampler_.loaded(6));
}

TEST_F(SamplerStrip, TheWheelOverTheKnobChangesTheGainWithinRange) {
    load(4, 0.1);
    sampler_.setPadGain(4, 0.95f);
    frame();
    const auto& l = ui::LastSamplerStripLayout();
    const float h = l.padMax[4].y - l.padMin[4].y;
    // Finds the knob from the pad height and must match how the strip places it. A height of 50
    // gives 17, capped to 13, so the pointer goes 20 in from the right edge; a height of 30 gives
    // 10.2 and 17.2.
    const float c = std::min(0.34f * h, 13.0f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(l.padMax[4].x - c - 7, (l.padMin[4].y + l.padMax[4].y) / 2);
    frame();
    // Two notches up from 0.95 must stop at 1.0.
    for (int i = 0; i < 2; ++i) {
        io.MouseWheel = 1.0f;
        frame();
    }
    EXPECT_FLOAT_EQ(sampler_.pad(4).gain, 1.0f);
    // With Shift a notch is a fine step of 0.01.
    io.KeyShift = true;
    io.MouseWheel = -1.0f;
    frame();
    io.KeyShift = false;
    EXPECT_NEAR(sampler_.pad(4).gain, 0.99f, 1e-5);
    // A click on the knob does not play the pad.
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FALSE(sampler_.isPadPlaying(4));
}

// Keypad keys: press plays (whatever modifier is held), release ends only gated pads, the stop-all binding needs its
// exact modifiers.
TEST_F(SamplerStrip, KeypadKeysPlayReleaseAndStopAsTheTableSays) {
    for (int p = 0; p < 9; ++p)
        load(p, 0.01);
    sampler_.setPadGate(4, true);
    frame();
    struct Case {
        int key;
        int pad;
        bool gated;
    };
    const Case cases[] = {
        {k::Keypad1, 0, false}, {k::Keypad2, 1, false}, {k::Keypad3, 2, false},
        {k::Keypad4, 3, false}, {k::Keypad5, 4, true},  {k::Keypad6, 5, false},
        {k::Keypad7, 6, false}, {k::Keypad8, 7, false}, {k::Keypad9, 8, false},
    };
    for (const Case& c : cases) {
        key(c.key, true);
        EXPECT_TRUE(sampler_.isPadPlaying(c.pad)) << c.pad;
        key(c.key, false);
        // Gives the gated pad time to end. All nine rounds take 180 ms, so the 2 s files cannot
        // run out and pass for a release.
        run(20);
        EXPECT_EQ(sampler_.isPadPlaying(c.pad), !c.gated) << c.pad;
    }
    // The number row does not play pads; a pad's key does with Ctrl, Shift or Alt held.
    sampler_.stopAll();
    key(k::Num1, true);
    key(k::Num1, false);
    EXPECT_FALSE(sampler_.isPadPlaying(0));
    for (bool* modifier : {&ImGui::GetIO().KeyCtrl, &ImGui::GetIO().KeyShift, &ImGui::GetIO().KeyAlt}) {
        *modifier = true;
        key(k::Keypad1, true);
        key(k::Keypad1, false);
        *modifier = false;
        EXPECT_TRUE(sampler_.isPadPlaying(0));
        // Silences the pad so that the next modifier has to start it anew.
        sampler_.stopAll();
    }

    // Stop-all: the default binding is the keypad decimal key without modifiers; with Ctrl held it does not fire.
    sampler_.triggerPad(0);
    sampler_.triggerPad(8);
    ImGui::GetIO().KeyCtrl = true;
    key(k::KeypadDecimal, true);
    key(k::KeypadDecimal, false);
    ImGui::GetIO().KeyCtrl = false;
    EXPECT_TRUE(sampler_.isPadPlaying(0));
    key(k::KeypadDecimal, true);
    key(k::KeypadDecimal, false);
    EXPECT_FALSE(sampler_.isPadPlaying(0));
    EXPECT_FALSE(sampler_.isPadPlaying(8));
}

TEST_F(SamplerStrip, RemovingTheFirstOfThreeBanksMakesTheNextOneLive) {
    settings_.banks.resize(3);
    settings_.banks[1].pads[0].path = dc("b1.wav", 1.0, 0.2);
    settings_.banks[1].name = "Soutěž";
    load(0, 0.3);
    settings_.activeBank = 0;
    // The bank behind moves into index 0, so the active index stays the same while the sampler has
    // to take over other pads.
    ui::SamplerRemoveBank(sampler_, settings_, 0);
    ASSERT_EQ(settings_.banks.size(), 2u);
    EXPECT_EQ(settings_.activeBank, 0);
    EXPECT_EQ(settings_.banks[0].name, "Soutěž");
    EXPECT_EQ(sampler_.pad(0).path, settings_.banks[0].pads[0].path);
    // The last bank stays.
    ui::SamplerRemoveBank(sampler_, settings_, 0);
    // The call before went from two banks to one; this one is refused.
    ui::SamplerRemoveBank(sampler_, settings_, 0);
    EXPECT_EQ(settings_.banks.size(), 1u);
}

TEST(SamplerStripPieces, ColumnsNamesAndContrast) {
    // 9 × max(6 × 17 + 48, 136) + 48 = 1398.
    EXPECT_EQ(ui::SamplerPadColumns(1398.0f, 17.0f), 9);
    EXPECT_EQ(ui::SamplerPadColumns(1397.0f, 17.0f), 3);
    // 6 × 10 + 48 = 108 is under the minimum of 136, so the minimum decides.
    EXPECT_EQ(ui::SamplerPadColumns(1272.0f, 10.0f), 9); // 9 × 136 + 48
    EXPECT_EQ(ui::SamplerPadColumns(1271.0f, 10.0f), 3);

    // The label wins over the file name, and the file name over the text for an empty pad.
    SamplerPad pad;
    EXPECT_EQ(ui::SamplerPadDisplayName(pad), "prázdný");
    pad.path = "/zvuky/fanfara.wav";
    EXPECT_EQ(ui::SamplerPadDisplayName(pad), "fanfara.wav");
    pad.label = "Fanfára";
    EXPECT_EQ(ui::SamplerPadDisplayName(pad), "Fanfára");
    SamplerBank bank;
    // Indexes count from 0, shown numbers from 1; groups and output channels below do the same.
    EXPECT_EQ(ui::SamplerBankDisplayName(bank, 2), "Banka 3");
    audio::Sampler sampler;
    EXPECT_EQ(ui::SamplerGroupDisplayName(sampler, -1), "Bez skupiny");
    EXPECT_EQ(ui::SamplerGroupDisplayName(sampler, 8), "Bez skupiny");
    EXPECT_EQ(ui::SamplerGroupDisplayName(sampler, 2), "Skupina 3");
    sampler.setGroupName(2, "Zvonky");
    EXPECT_EQ(ui::SamplerGroupDisplayName(sampler, 2), "Zvonky");

    Player player;
    OutputSelection out;
    out.kind = 2;
    out.asioDriver = "pult";
    out.startChannel = 2;
    EXPECT_EQ(ui::SamplerOutputLabel(out, player), "JACK: pult / Out 3+");
    out.mono = true;
    EXPECT_EQ(ui::SamplerOutputLabel(out, player), "JACK: pult / Out 3 mono");
    out.kind = 1;
    out.deviceId[0] = 'x';
    EXPECT_EQ(ui::SamplerOutputLabel(out, player), "Výchozí zařízení");

    // Light colours get dark text and the other way round; amount 0 keeps the colour.
    EXPECT_EQ(ui::ContrastTextColor(IM_COL32(255, 255, 255, 255), 1.0f), IM_COL32(18, 18, 18, 255));
    EXPECT_EQ(ui::ContrastTextColor(IM_COL32(0, 0, 0, 255), 1.0f), IM_COL32(242, 242, 242, 255));
    // Only red, green and blue are kept: the alpha of 128 becomes 255.
    EXPECT_EQ(ui::ContrastTextColor(IM_COL32(214, 78, 78, 128), 0.0f), IM_COL32(214, 78, 78, 255));
    // An amount above 1 counts as 1.
    EXPECT_EQ(ui::ContrastTextColor(IM_COL32(0, 0, 0, 255), 7.0f), ui::ContrastTextColor(IM_COL32(0, 0, 0, 255), 1.0f));
    EXPECT_EQ(ui::SamplerGroupColour(0), IM_COL32(214, 78, 78, 255));
    EXPECT_EQ(ui::SamplerGroupColour(-1), IM_COL32(96, 100, 108, 255));
}

} // namespace
