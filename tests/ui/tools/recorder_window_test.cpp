// The recorder window without a running device: what it shows and offers from the stored channel list, and the
// small formatters of its REC line and level bars. The recording itself is tested on a JACK server (jack/).

#include "audio/recorder/recorder.h"
#include "control_driver.h"
#include "frame_text.h"
#include "platform/text_convert.h"
#include "support/cut_text.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/recorder_window.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(RecorderWindow, WithoutADeviceItListsTheStoredChannelsAndCannotRecord) {
    testsupport::HeadlessImGui gui(440, 520);
    audio::Recorder recorder(nullptr, nullptr);
    AppUiState ui;
    ui.recorderWindowOpen = true;
    ui.recording.channels.resize(6);
    ui.recording.channels[1].name = "Zpěv";

    std::string text = uitest::FrameText(gui, "##rechost", [&] { ui::DrawRecorderWindowContent(ui, recorder); });
    EXPECT_TRUE(uitest::Shows(text, "Není nastavená cílová složka.")) << text;
    EXPECT_TRUE(uitest::Shows(text, "Zařízení: (výchozí)"));
    EXPECT_TRUE(uitest::Shows(text, "Zařízení neběží (otevři panel se správným vstupem)."));
    EXPECT_TRUE(uitest::Shows(text, "(vyber složku a spusť správný vstup)"));
    EXPECT_TRUE(uitest::Shows(text, " 6")) << text;
    EXPECT_FALSE(uitest::Shows(text, " 7"));
    EXPECT_EQ(ui.recording.channels.size(), 6u);

    // No stored channels either: the window says what to do.
    ui.recording.channels.clear();
    ui.recording.folder = "/tmp/nahravky";
    ui.recording.device = "Pult";
    text = uitest::FrameText(gui, "##rechost", [&] { ui::DrawRecorderWindowContent(ui, recorder); });
    EXPECT_TRUE(uitest::Shows(text, "Složka: /tmp/nahravky")) << text;
    EXPECT_TRUE(uitest::Shows(text, "Zařízení: Pult"));
    EXPECT_TRUE(uitest::Shows(text, "Žádné kanály — spusť vstupní zařízení."));
    EXPECT_FALSE(recorder.recording());
}

// A stored name longer than the field holds is kept as it is until the user edits it; an edit never leaves half a
// character behind.
TEST(RecorderWindow, ALongChannelNameIsCutOnACharacterOnlyWhenEdited) {
    audio::Recorder recorder(nullptr, nullptr);
    AppUiState ui;
    ui.recording.channels.resize(2);
    std::string longName;
    for (int i = 0; i < 35; ++i)
        longName += "ž"; // 70 bytes
    ui.recording.channels[0].name = longName;
    uitest::ControlDriver d([&] { ui::DrawRecorderWindow(ui, recorder); }, 440, 520);
    EXPECT_EQ(ui.recording.channels[0].name, longName);
    d.click("name0");
    ImGui::GetIO().AddInputCharactersUTF8("x");
    d.frame();
    d.frame();
    const std::string& edited = ui.recording.channels[0].name;
    EXPECT_TRUE(platform::IsWellFormedUtf8(edited)) << edited;
    EXPECT_LE(edited.size(), 63u);
    EXPECT_NE(edited.find('x'), std::string::npos);
    EXPECT_EQ(edited.size(), 63u); // 31 whole characters and the typed one
}

// At the window's default size (440 x 520), in Czech and in English, the window shows everything whole down to its
// "Zavřít" button: without a folder (its two-line note), and with a folder, a refusal to record and many channels.
TEST(RecorderWindow, EverythingShowsWholeAtTheDefaultSize) {
    audio::Recorder recorder(nullptr, nullptr);
    AppUiState ui;
    ui.recording.channels.resize(16);
    uitest::ControlDriver d([&] { ui::DrawRecorderWindow(ui, recorder); }, 440, 520);
    for (const int language : {0, 1}) {
        ui::SetLanguage(language);
        for (const bool withFolder : {false, true}) {
            SCOPED_TRACE(std::string(language ? "English" : "Czech") + (withFolder ? ", folder set" : ", no folder"));
            ui.recording.folder = withFolder ? "/home/zvukar/Nahrávky" : "";
            ui.recordingError = withFolder ? "Nepodařilo se založit WAV soubor (práva/disk?)." : "";
            d.frame();
            d.frame();
            for (const std::string& fault : testsupport::CutOffContent(testsupport::WindowNamed("##rechost")))
                ADD_FAILURE() << fault;
            ASSERT_TRUE(d.has("close"));
            EXPECT_LE(d.rect("close").y1, 520.0f - ImGui::GetStyle().WindowPadding.y + 0.5f);
        }
    }
    ui::SetLanguage(0);
}

TEST(RecorderWindow, RecordTimeAndLevelColours) {
    struct Case {
        double seconds;
        const char* text;
    } const times[] = {{0.0, "00:00"}, {59.999, "00:59"}, {61.0 * 60 + 5.7, "61:05"}, {-3.0, "00:00"}};
    for (const Case& c : times)
        EXPECT_EQ(ui::FormatRecordTime(c.seconds), c.text) << c.seconds;
    const ImVec4 red(0.95f, 0.3f, 0.3f, 1.0f), yellow(0.95f, 0.8f, 0.3f, 1.0f), green(0.3f, 0.8f, 0.4f, 1.0f);
    struct Level {
        float peak;
        ImVec4 colour;
    } const levels[] = {{0.0f, green}, {0.7f, green}, {0.71f, yellow}, {0.99f, yellow}, {0.995f, red}, {1.2f, red}};
    for (const Level& l : levels) {
        const ImVec4 c = ui::RecorderLevelColour(l.peak);
        EXPECT_TRUE(c.x == l.colour.x && c.y == l.colour.y && c.z == l.colour.z) << l.peak;
    }
}

} // namespace
