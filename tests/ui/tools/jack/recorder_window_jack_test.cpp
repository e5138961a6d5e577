// The recorder window against the recorder on a JACK dummy server: the device's channels appear as rows, REC records
// the armed ones, STOP ends the take, a refused start and the faults of a take are shown to the operator. The window
// is drawn headless and pressed with the mouse; what it shows is read from ImGui's text log.

#include "app/audio_services.h"
#include "audio/core/device.h"
#include "audio/engine/asio_bus.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/engine/player.h"
#include "audio/recorder/recorder.h"
#include "support/imgui_reach.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/main/main_window.h"
#include "ui/main/top_bar.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/editor_controls.h"
#include "ui/tools/frame_text.h"
#include "ui/tools/recorder_window.h"
#include "ui/tools/settings_sections.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

class RecorderWindowJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new jacktest::JackServer("recwin", 4);
        ASSERT_TRUE(server_->start()) << "jackd did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    RecorderWindowJack() {
        ui_.recorderWindowOpen = true;
        ui_.recording.device = "ASIO: " + server_->name();
        ui_.recording.folder = dir_.str();
        ui::SetControlRecorder([this](const std::string& name, float x0, float y0, float x1, float y1) {
            rects_[name] = ImVec4(x0, y0, x1, y1);
        });
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
    }
    ~RecorderWindowJack() override {
        ui::SetControlRecorder(nullptr);
        recorder_.closeDevice();
    }

    std::string frame() {
        return uitest::FrameText(gui_, "##rechost", [&] { ui::DrawRecorderWindowContent(ui_, recorder_); });
    }
    // Hovers, presses and releases the named control of the last frame.
    void press(const std::string& name) {
        ASSERT_TRUE(rects_.count(name)) << name;
        const ImVec4 r = rects_[name];
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((r.x + r.z) / 2, (r.y + r.w) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    static jacktest::JackServer* server_;
    testsupport::HeadlessImGui gui_{440, 520};
    testsupport::TempDir dir_;
    audio::core::Context context_;
    audio::AsioBusRegistry registry_;
    audio::Recorder recorder_{&context_, &registry_};
    AppUiState ui_;
    std::map<std::string, ImVec4> rects_;
};
jacktest::JackServer* RecorderWindowJack::server_ = nullptr;

TEST_F(RecorderWindowJack, ArmRecordStopAndTheFaultsOfATake) {
    ASSERT_TRUE(recorder_.selectDevice(ui_.recording.device));
    ASSERT_EQ(recorder_.channels(), 4);
    std::string text = frame();
    EXPECT_TRUE(uitest::Shows(text, "Kanálů zařízení: 4, 48000 Hz")) << text;
    EXPECT_TRUE(uitest::Shows(text, "Zařízení: JACK: " + server_->name()));
    EXPECT_FALSE(uitest::Shows(text, "(vyber složku a spusť správný vstup)"));
    // The first frame made one unarmed, unnamed entry per input.
    ASSERT_EQ(ui_.recording.channels.size(), 4u);
    for (const RecordingChannel& c : ui_.recording.channels)
        EXPECT_FALSE(c.armed);
    ASSERT_TRUE(rects_.count("level3"));
    EXPECT_FALSE(rects_.count("level4"));

    // Nothing armed: the recorder refuses, and its reason is shown.
    press("rec");
    EXPECT_FALSE(recorder_.recording());
    ASSERT_FALSE(ui_.recordingError.empty());
    EXPECT_TRUE(uitest::Shows(frame(), ui_.recordingError));

    // Arm inputs 2 and 4, name input 2; an armed entry the device lacks (kept from a wider device) is left out and
    // the inputs the device has are recorded.
    ui_.recording.channels[1].armed = true;
    ui_.recording.channels[1].name = "Zpěv";
    ui_.recording.channels[3].armed = true;
    ui_.recording.channels.resize(6);
    ui_.recording.channels[5].armed = true;
    press("rec");
    ASSERT_TRUE(recorder_.recording());
    EXPECT_TRUE(ui_.recordingError.empty());
    ASSERT_EQ(recorder_.files().size(), 2u);
    EXPECT_EQ(std::filesystem::path(recorder_.files()[0]).filename(), "02 Zpěv.wav");
    ASSERT_TRUE(testsupport::WaitFor([&] { return recorder_.recordedSeconds() >= 1.0; }, 10000));
    text = frame();
    EXPECT_TRUE(uitest::Shows(text, "REC  00:01")) << text;
    EXPECT_TRUE(uitest::Shows(text, "Výběr kanálů nelze měnit během nahrávání."));

    // A stalled disk: the dropped frames are shown live, and after STOP as the cause of an incomplete take.
    recorder_.holdWriterForTest(true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return recorder_.droppedFrames() > 0; }, 10000));
    text = frame();
    EXPECT_TRUE(uitest::Shows(text, "! zahozeno ")) << text;
    recorder_.holdWriterForTest(false);
    press("stop");
    EXPECT_FALSE(recorder_.recording());
    text = frame();
    EXPECT_TRUE(uitest::Shows(text, "Poslední nahrávka NENÍ úplná:")) << text;
    EXPECT_TRUE(uitest::Shows(text, "disk nestíhal, zahozeno "));
    EXPECT_FALSE(uitest::Shows(text, "vstupní zařízení přestalo dodávat zvuk"));
    EXPECT_TRUE(std::filesystem::exists(recorder_.files()[1]));

    // "Zavřít" clears the open flag; the recording settings stay.
    press("close");
    EXPECT_FALSE(ui_.recorderWindowOpen);
    EXPECT_TRUE(ui_.recording.channels[1].armed);
}

// The frame body's side of the window: the input named in the settings runs while the window is open (and again
// after its name changes), and is closed with the window.
TEST_F(RecorderWindowJack, TheInputRunsWhileTheWindowIsOpen) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    StartAudioServices(player);
    audio::Recorder* recorder = ProcessRecorder();
    ASSERT_NE(recorder, nullptr);
    // A driver's inputs open on a thread of their own: the frames go on until they are there.
    int64_t nowMs = 0;
    auto framesUntil = [&](auto pred) {
        return testsupport::WaitFor(
            [&] {
                ServiceRecorderDevice(ui_, nowMs += 10);
                return pred();
            },
            15000);
    };
    ServiceRecorderDevice(ui_, nowMs);
    EXPECT_TRUE(recorder->opening());
    ASSERT_TRUE(framesUntil([&] { return recorder->deviceOpen(); }));
    EXPECT_EQ(recorder->channels(), 4);

    // A name that opens nothing leaves no input running; the right name opens it again.
    ui_.recording.device = "ASIO: neni-takovy-server";
    ASSERT_TRUE(framesUntil([&] { return !recorder->opening(); }));
    EXPECT_FALSE(recorder->deviceOpen());
    ui_.recording.device = "ASIO: " + server_->name();
    ASSERT_TRUE(framesUntil([&] { return recorder->deviceOpen(); }));

    ui_.recorderWindowOpen = false;
    ServiceRecorderDevice(ui_, nowMs += 10);
    EXPECT_FALSE(recorder->deviceOpen());
    CloseAudioServices();
}

// The main window reads the process's recorder as the program installs it (the top bar draws CurrentRecorderStatus):
// the record button's state, tooltip and warning, and the rate of the title's recording-time estimate follow a take,
// also after it ended with a fault.
TEST_F(RecorderWindowJack, TheTopBarAndTitleFollowTheProcessRecorder) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    StartAudioServices(player);
    InstallRecorderAndLoadsInMainWindow();
    ui::MainWindowParts& parts = ui::GetMainWindowParts();
    int rate = -1, loads = -1;
    parts.titleCounts(player, rate, loads);
    EXPECT_EQ(loads, 0);
    EXPECT_FALSE(CurrentRecorderStatus().recording);
    EXPECT_EQ(ui::RecordButtonTooltip(CurrentRecorderStatus()).rfind("Nahrávání ze vstupů", 0), 0u);

    ServiceRecorderDevice(ui_, 0);
    ui_.recording.channels.resize(2);
    ui_.recording.channels[1].armed = true;
    ASSERT_TRUE(StartRecording(ui_)) << ui_.recordingError;
    audio::Recorder* recorder = ProcessRecorder();
    ASSERT_TRUE(testsupport::WaitFor([&] { return recorder->recordedSeconds() >= 1.0; }, 10000));
    ui::RecorderStatus status = CurrentRecorderStatus();
    EXPECT_TRUE(status.recording);
    EXPECT_FALSE(status.warning);
    EXPECT_EQ(status.sampleRate, 48000);
    EXPECT_EQ(status.folder, recorder->folder());
    EXPECT_EQ(ui::RecordButtonTooltip(status).rfind("Nahrávání běží (00:0", 0), 0u) << ui::RecordButtonTooltip(status);
    parts.titleCounts(player, rate, loads);
    EXPECT_EQ(rate, 48000);

    // A stalled disk drops sound: the take ends incomplete, and the button keeps warning after STOP.
    recorder->holdWriterForTest(true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return recorder->droppedFrames() > 0; }, 10000));
    recorder->holdWriterForTest(false);
    StopRecording();
    status = CurrentRecorderStatus();
    EXPECT_FALSE(status.recording);
    EXPECT_TRUE(status.warning);
    EXPECT_GT(status.droppedBlocks, 0u);
    EXPECT_EQ(ui::RecordButtonTooltip(status).rfind("POZOR: disk nestíhá", 0), 0u);

    CloseAudioServices();
    EXPECT_FALSE(CurrentRecorderStatus().warning);
    ui::ResetMainWindowParts();
}

// The recorder's input list in the settings follows the JACK servers as the program's passes run: a server started
// meanwhile is offered without pressing "Obnovit", one that ended is no longer offered, and choosing a server keeps
// the name the settings have always stored for it. An entry counts as offered when the mouse finds it in the open list.
TEST_F(RecorderWindowJack, TheInputListFollowsServersThatStartAndEnd) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ui_.recording.device.clear();
    Player player;
    StartAudioServices(player);
    audio::Recorder* recorder = ProcessRecorder();
    ASSERT_NE(recorder, nullptr);
    auto pass = [&] {
        FollowRunningDrivers(player);
        uitest::FrameText(gui_, "##settingshost", [&] { ui::settings::DrawRecordingSection(ui_, recorder); });
    };
    auto offered = [&](const std::string& entry) { return testsupport::ReachItem(pass, "##Combo_00", entry, false); };
    ASSERT_TRUE(testsupport::ReachItem(pass, "##settingshost", "Vstupní zařízení", true));
    const std::string suite = "JACK: " + server_->name();
    ASSERT_TRUE(testsupport::WaitFor([&] { return offered(suite); }, 20000));
    EXPECT_FALSE(offered("ASIO: " + server_->name()));

    jacktest::JackServer late("late", 2);
    const std::string lateEntry = "JACK: " + late.name();
    EXPECT_FALSE(offered(lateEntry));
    ASSERT_TRUE(late.start());
    EXPECT_TRUE(testsupport::WaitFor([&] { return offered(lateEntry); }, 20000));
    late.stop();
    EXPECT_TRUE(testsupport::WaitFor([&] { return !offered(lateEntry); }, 20000));

    ASSERT_TRUE(testsupport::ReachItem(pass, "##Combo_00", suite, true));
    EXPECT_EQ(ui_.recording.device, "ASIO: " + server_->name());
    CloseAudioServices();
}

} // namespace
