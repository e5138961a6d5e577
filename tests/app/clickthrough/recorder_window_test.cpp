// The recorder window clicked through in the running player: reached from the settings window's recording section
// and from the record button's right click, on the screen beside the other windows, closed with its own button; its
// input, folder and format chosen in the settings, inputs armed and named, a recording started and stopped, and the
// files it left read back.

#include "audio/recorder/wav_files.h"
#include "clickthrough.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clickthrough {
namespace {

class RecorderWindow : public ClickThrough {};

TEST_F(RecorderWindow, OpensFromTheSettingsAndClosesWithItsButton) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings()) << screen().describe();
    ASSERT_TRUE(chooseSection("Nahrávání", "Otevřít panel Nahrávání")) << screen().describe();
    ASSERT_TRUE(clickText("Otevřít panel Nahrávání", "nastaveni"));
    const std::string title = "Ulvo — Nahrávání";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    EXPECT_TRUE(staysOpen(title, 1000));
    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
}

// Asked for again from the settings while it is open behind the main and settings windows, the recorder window
// comes to the front of them all with the keyboard; so it does when asked for the first time.
TEST_F(RecorderWindow, AskedForFromTheSettingsItComesInFrontWithTheKeyboard) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings()) << screen().describe();
    ASSERT_TRUE(chooseSection("Nahrávání", "Otevřít panel Nahrávání")) << screen().describe();
    ASSERT_TRUE(clickText("Otevřít panel Nahrávání", "nastaveni"));
    const std::string title = "Ulvo — Nahrávání";
    const std::optional<Window> recorder = waitWindow(title);
    ASSERT_TRUE(recorder) << screen().describe();
    EXPECT_TRUE(waitInFront(recorder->xid)) << "the new recorder window is not in front with the keyboard";

    ASSERT_TRUE(raiseWindow("hlavni"));
    ASSERT_TRUE(raiseWindow("nastaveni"));
    ASSERT_NE(x11_->topWindow(), recorder->xid);
    ASSERT_TRUE(clickText("Otevřít panel Nahrávání", "nastaveni"));
    EXPECT_TRUE(waitInFront(recorder->xid)) << "the open recorder window stayed behind";
    EXPECT_TRUE(staysOpen(title, 500));
}

// SDL's disk driver stands in for the sound card: its input reads a file of two channels, a loud 300 Hz tone on
// the first and a quieter 700 Hz tone on the second. The user opens the window from the record button, sees what is
// missing, sets input, folder (in the desktop's folder chooser), format and the confirmation in the settings,
// arms and names the second input, records and stops: one file, of that input only, named as typed, in the format
// chosen, in a folder of the start time under the chosen one; and the settings are kept.
TEST_F(RecorderWindow, RecordsTheArmedInputIntoTheChosenFolderInTheChosenFormat) {
    diskSoundCard({{0.5, 300.0}, {0.25, 700.0}});
    // The chooser's own settings stay in memory.
    programEnv("GSETTINGS_BACKEND", "memory");
    programEnv("NO_AT_BRIDGE", "1");
    const std::filesystem::path takes = media().path() / "nahravky";
    std::filesystem::create_directories(takes);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());

    // The record button's right click opens the window; without a folder it says so and REC waits.
    ASSERT_TRUE(clickText("##record_button", "hlavni", 3));
    const std::string title = "Ulvo — Nahrávání";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    EXPECT_TRUE(waitText("Není nastavená cílová složka.", title));
    EXPECT_TRUE(waitText("(vyber složku a spusť správný vstup)", title));
    ASSERT_TRUE(clickText("REC", title));
    EXPECT_TRUE(waitText("REC", title));
    EXPECT_TRUE(screen().find("STOP", title).empty()) << "REC started without a folder";

    ASSERT_TRUE(clickText("##settings_gear", "hlavni"));
    const std::optional<Window> settings = waitWindow("nastaveni");
    ASSERT_TRUE(settings) << screen().describe();
    const std::optional<Window> recorder = waitWindow(title);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(std::abs(settings->x - recorder->x) >= 16 || std::abs(settings->y - recorder->y) >= 16)
        << "the settings window opened right over the recorder window, at " << settings->x << "," << settings->y;
    ASSERT_TRUE(chooseSection("Nahrávání", "(nenastavena)")) << screen().describe();
    ASSERT_TRUE(clickText("Obnovit", "nastaveni"));
    ASSERT_TRUE(clickText("(výchozí vstup)", "nastaveni"));
    ASSERT_TRUE(clickText("System audio capture device", "nastaveni")) << screen().describe();
    EXPECT_TRUE(waitTextGone("(výchozí vstup)", "nastaveni"));
    ASSERT_TRUE(clickText("WAV 24-bit PCM", "nastaveni"));
    ASSERT_TRUE(clickText("WAV 32-bit float", "nastaveni"));
    EXPECT_TRUE(waitTextGone("WAV 24-bit PCM", "nastaveni"));
    ASSERT_TRUE(clickText("Ptát se před zapnutím a vypnutím nahrávání", "nastaveni"));
    ASSERT_TRUE(clickText("Vybrat složku...", "nastaveni"));
    ASSERT_TRUE(answerFileDialog(takes.string()));
    ASSERT_TRUE(waitText(takes.string(), "nastaveni")) << screen().describe();

    // The window follows: folder and device shown, REC pressed with nothing armed is refused in words.
    ASSERT_TRUE(raiseWindow(title));
    EXPECT_TRUE(waitText("Složka: " + takes.string(), title)) << screen().describe();
    EXPECT_TRUE(waitText("Kanálů zařízení: 2, 48000 Hz", title));
    EXPECT_TRUE(waitTextGone("(vyber složku a spusť správný vstup)", title));
    ASSERT_TRUE(clickText("REC", title));
    EXPECT_TRUE(waitText("Není vybraný žádný kanál k nahrávání.", title));
    ASSERT_TRUE(clickText("##arm1", title));
    ASSERT_TRUE(clickText("##name1", title));
    ASSERT_TRUE(type("Kick/A: "));
    ASSERT_TRUE(waitText("Kick/A:", title));
    ASSERT_TRUE(clickText("REC", title));
    ASSERT_TRUE(waitText("STOP", title)) << screen().describe();
    EXPECT_TRUE(waitTextGone("Není vybraný žádný kanál k nahrávání.", title));
    EXPECT_TRUE(waitText("Výběr kanálů nelze měnit během nahrávání.", title));
    ASSERT_TRUE(waitText("REC  00:02", title, 20000)) << screen().describe();
    ASSERT_TRUE(clickText("STOP", title));
    ASSERT_TRUE(waitText("REC", title));
    EXPECT_TRUE(waitTextGone("STOP", title));

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(takes))
        if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << "one armed input, one file";
    EXPECT_EQ(files[0].filename(), "02 Kick_A_.wav");
    EXPECT_EQ(files[0].parent_path().parent_path(), takes);
    const std::vector<uint8_t> wav = rectest::ReadBytes(files[0].string());
    ASSERT_GT(wav.size(), 56u + 48000u * 4u) << "less than a second recorded";
    EXPECT_EQ(rectest::Le16(wav, 20), 3) << "not 32-bit float";
    EXPECT_EQ(rectest::Le16(wav, 22), 1) << "not mono";
    EXPECT_EQ(rectest::Le32(wav, 24), 48000u);
    EXPECT_EQ(rectest::Le32(wav, 52), wav.size() - 56) << "the data size was not written at the stop";
    float peak = 0.0f;
    for (size_t at = 56; at + 4 <= wav.size(); at += 4) {
        float v = 0.0f;
        std::memcpy(&v, &wav[at], 4);
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_NEAR(peak, 0.25f, 0.02f) << "not the second input's tone";

    ASSERT_TRUE(clickText("##close", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_EQ(quit(), 0);
    const nlohmann::json recording = state()["recording"];
    EXPECT_EQ(recording["folder"], takes.string()) << recording.dump();
    EXPECT_EQ(recording["device"], "System audio capture device");
    EXPECT_EQ(recording["format"], 1);
    EXPECT_EQ(recording["confirmToggle"], false);
    ASSERT_GE(recording["channels"].size(), 2u);
    EXPECT_EQ(recording["channels"][0]["armed"], false);
    EXPECT_EQ(recording["channels"][1]["armed"], true);
    EXPECT_EQ(recording["channels"][1]["name"], "Kick/A: ");
}

} // namespace
} // namespace clickthrough
