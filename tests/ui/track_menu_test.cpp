// The track menu: each entry on a row of files and pictures through the clicks a user makes (what it leaves for the
// window, what it changes, whether the menu closes); the decoding entries on real files: the audio streams of a film
// with several (listed by the background probe, chosen while the film plays), the external decoder switch, and the
// subtitle files beside a film.
#include "audio/decode/decoder_settings.h"
#include "audio/decode/ffmpeg_reader.h"
#include "audio/decode/media_gen.h"
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "media/containers/track_lists.h"
#include "platform/drawn_text.h"
#include "platform/key_codes.h"
#include "player_fixture.h"
#include "support/headless_imgui.h"
#include "support/http_test_server.h"
#include "support/imgui_reach.h"
#include "support/sound_driver.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/lang/translate.h"
#include "ui/main/picture_transitions.h"
#include "ui/main/track_menu.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

namespace {

using testsupport::IdScope;

class TrackMenuTest : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    void SetUp() override {
        audio::RegisterProgramDecoderBackends(); // the Matroska reader
        ui::SetLanguage(0);
        audio::SetFfmpegFallbackEnabled(false);
    }
    void TearDown() override {
        audio::SetFfmpegPath("");
        ui::SetLanguage(0);
    }

    // A file row that was never played.
    void addRow(const std::string& path) {
        PlaylistTrack t;
        t.path = path;
        t.title = "film";
        pl.appendTrack(t);
    }
    void frame(int row) {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(500, 680));
            ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ui::DrawTrackMenu(&pl, state, row, player);
            ImGui::End();
        });
    }
    // As a user would, waits until the menu no longer says it is looking at the file: when the answer comes, the
    // entries below that line move up, and a click under way would end on another entry.
    bool reach(int row, const char* window, const std::string& label, bool click,
               const std::vector<IdScope>& scopes = {}, ImVec2* where = nullptr) {
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                frame(row);
                return !ui::TrackMenuShowsLookup();
            },
            20000));
        return testsupport::ReachItem([&] { frame(row); }, window, label, click, scopes, where);
    }

    testsupport::TempDir dir{"ulvo-track-menu"};
    testsupport::HeadlessImGui imgui;
    Player player;
    Playlist& pl = uitest::AddPulledPlaylist(player, "Kino");
    AppUiState state;
};

// Every entry that acts on its own, clicked on the second row (a file): what it changes or leaves for the window, and
// whether the menu closes (entries that open a dialog put it in the menu's place instead).
TEST_F(TrackMenuTest, EachEntryActsOnItsRow) {
    for (const char* name : {"01 a.wav", "10 b.wav"})
        ASSERT_TRUE(
            testmedia::Ffmpeg("-f lavfi -i \"sine=frequency=440:duration=1\" \"" + (dir / name).string() + "\""));
    // The file manager's calls find no session bus, and an xdg-open that does nothing: nothing shows outside the test.
    struct Environment {
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::string busText = bus ? bus : "";
        ~Environment() {
            setenv("PATH", path.c_str(), 1);
            if (bus)
                setenv("DBUS_SESSION_BUS_ADDRESS", busText.c_str(), 1);
            else
                unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    } restored;
    testsupport::WriteFile(dir / "xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (dir.str() + ":" + restored.path).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    Playlist& other = uitest::AddPulledPlaylist(player, "Druhý");
    struct Case {
        std::string label;
        const char* submenu; // the submenu holding the entry, or none
        std::vector<IdScope> scopes;
        std::function<void()> check;
        bool closes;                 // false: the menu stays, or a dialog takes its place
        int row = 1;                 // the row the menu is opened on
        const char* typed = nullptr; // typed into the clicked field
    };
    const std::string file = (dir / "10 b.wav").string();
    const Case cases[] = {
        {ui::Translate("Načíst soubor"), nullptr, {}, [&] { EXPECT_EQ(pl.current, 1); }, true},
        {ui::Translate("Otevřít okno s obrazem"),
         nullptr,
         {},
         [&] {
             EXPECT_EQ(state.togglePictureWindow, 0);
             EXPECT_TRUE(state.pictureWindowOpenOnly);
         },
         true},
        {ui::Translate("Otevřít umístění souboru"), nullptr, {}, [] {}, true},
        {ui::Translate("Vlastnosti souboru"), nullptr, {}, [] {}, true},
        {ui::Translate("Přejmenovat soubor..."), nullptr, {}, [&] { EXPECT_TRUE(state.popupRequest); }, false},
        {ui::Translate("Sjednotit číslování názvů..."), nullptr, {}, [&] { EXPECT_TRUE(state.popupRequest); }, false},
        {std::string(ui::Translate("Kopírovat soubor")) + "##copyfiles",
         nullptr,
         {},
         [&] { EXPECT_EQ(state.clipboardCopyPaths, std::vector<std::string>{file}); },
         true},
        {std::string(ui::Translate("Start, konec a fady...")) + "##bulk",
         nullptr,
         {},
         [&] { EXPECT_TRUE(state.popupRequest); },
         false},
        {ui::Translate("Označit jako nepřehranou"), nullptr, {}, [&] { EXPECT_FALSE(pl.tracks[1].played); }, true},
        {ui::Translate("Obnovit seznam souborů"), nullptr, {}, [&] { EXPECT_EQ(state.refreshFilesRequest, 0); }, true},
        {ui::Translate("Sjednotit číslování názvů (celý playlist)..."),
         nullptr,
         {},
         [&] { EXPECT_TRUE(state.popupRequest); },
         false},
        {"Druhý",
         "Kopírovat vybrané do playlistu",
         {1},
         [&] {
             ASSERT_EQ(other.count(), 1);
             EXPECT_EQ(other.tracks[0].path, file);
         },
         true},
        {ui::Translate("Odstranit"), nullptr, {}, [&] { EXPECT_TRUE(state.popupRequest); }, false},
        // The pictures' fields, on a picture with both pictures selected.
        {"",
         nullptr,
         {std::string(ui::Translate("Doba zobrazení (s)"))},
         [&] {
             EXPECT_DOUBLE_EQ(pl.getImageSeconds(2), 12.0);
             EXPECT_DOUBLE_EQ(pl.getImageSeconds(3), 12.0);
         },
         false,
         2,
         "12"},
        {"",
         nullptr,
         {std::string(ui::Translate("Doba zobrazení (s)"))},
         [&] { EXPECT_DOUBLE_EQ(pl.getImageSeconds(2), 3600.0); },
         false,
         2,
         "9999"}, // at most an hour
        {"",
         nullptr,
         {std::string(ui::Translate("Doba prolnutí (s)"))},
         [&] {
             EXPECT_EQ(pl.getImageTransitionMs(2), 2500);
             EXPECT_EQ(pl.getImageTransitionMs(3), 2500);
             EXPECT_EQ(pl.getImageTransition(3), 5) << "the clicked picture's type goes with the length";
         },
         false,
         2,
         "2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pl.stop();
        while (pl.count() > 0)
            pl.removeTrack(0);
        addRow((dir / "01 a.wav").string());
        addRow(file);
        addRow((dir / "obraz.png").string());
        addRow((dir / "obraz.jpg").string());
        pl.setImageTransition(2, 5, 1000);
        if (c.row == 2) pl.selection = {2, 3};
        pl.tracks[1].played = true;
        while (other.count() > 0)
            other.removeTrack(0);
        state = AppUiState();
        if (c.submenu) {
            ASSERT_TRUE(reach(c.row, "popup", ui::Translate(c.submenu), false));
        }
        ASSERT_TRUE(reach(c.row, c.submenu ? "##Menu_00" : "popup", c.label, true, c.scopes));
        if (c.typed) {
            ImGui::GetIO().AddInputCharactersUTF8(c.typed);
            frame(c.row);
            frame(c.row);
        }
        c.check();
        EXPECT_EQ(state.popupCloseRequested, c.closes);
    }
}

// A film with two sine tones of different pitch and a DTS stream this build does not decode (no FFmpeg fallback).
// The picture window entry shows the key the user bound to that action, named as the shortcut settings name it.
TEST_F(TrackMenuTest, ThePictureWindowEntryShowsTheBoundKey) {
    addRow((dir / "film.mkv").string());
    namespace k = platform::key;
    const struct {
        KeyShortcut binding;
        const char* shown;
    } cases[] = {
        {{k::V, false, false, false}, "V"},
        {{k::Keypad5, true, false, false}, "Ctrl+Keypad5"},
        {{k::Delete, false, true, true}, "Shift+Alt+Delete"},
    };
    for (const auto& c : cases) {
        state.shortcuts.videoWindow.primary = c.binding;
        imgui.begin();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(500, 680));
        ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ui::DrawTrackMenu(&pl, state, 0, player);
        ImGui::End();
        ImGui::Render();
        std::string shown;
        for (const platform::DrawnText& t : platform::ReadDrawnText(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts))
            shown += "[" + t.text + "]";
        EXPECT_NE(shown.find(std::string("[") + c.shown + "]"), std::string::npos) << shown;
    }
}

TEST_F(TrackMenuTest, AudioStreamsAreListedAndTheChoiceReopensThePlayingFileInPlace) {
    const std::string film = (dir / "film.mkv").string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=3\" "
                                  "-f lavfi -i \"sine=frequency=880:sample_rate=48000:duration=3\" " +
                                  testmedia::ToneInput("stereo", 2, 48000, 3) +
                                  "-map 0:a -map 1:a -map 2:a -c:a:0 flac -c:a:1 flac -c:a:2 dca -strict -2 "
                                  "-metadata:s:a:0 language=cze -metadata:s:a:1 language=eng "
                                  "-metadata:s:a:1 title=Komentář -metadata:s:a:2 language=ger \"" +
                                  film + "\""));
    addRow(film);
    addRow((dir / "other.mkv").string());

    // The third entry's place, learnt on another row: the first two entries are the same on every file row.
    ImVec2 slot;
    ASSERT_TRUE(reach(1, "popup", "Otevřít okno s obrazem", false, {}, &slot));
    slot.y += ImGui::GetTextLineHeightWithSpacing();
    // The film was never probed: its first frame shows that the probe runs, without waiting for it.
    ImGui::GetIO().MousePos = slot;
    frame(0);
    EXPECT_EQ(GImGui->HoveredId, testsupport::ItemId("popup", "Zvuková stopa — zjišťuje se…"));
    std::vector<audio::AudioTrackInfo> probed;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            frame(0);
            return audio::RequestAudioTracks(film, probed);
        },
        10000));

    ASSERT_TRUE(reach(0, "popup", "Zvuková stopa", false));
    const std::string labels[] = {"1. FLAC, cze, 1 ch", "2. FLAC, eng - Komentář, 1 ch",
                                  "3. DTS, ger, 2 ch (neumíme přehrát)"};
    for (int id = 0; id < 3; ++id)
        EXPECT_TRUE(reach(0, "##Menu_00", labels[id], false, {id})) << labels[id];

    pl.playTrack(0, false, false);
    for (int i = 0; i < 15; ++i)
        uitest::PumpPlayer(player);
    ASSERT_TRUE(pl.isPlaying());
    const double before = pl.position();
    ASSERT_GT(before, 0.2);

    // The stream that cannot be decoded is shown but cannot be chosen.
    ASSERT_TRUE(reach(0, "##Menu_00", labels[2], true, {2}));
    EXPECT_EQ(pl.tracks[0].audioTrack, -1);

    ASSERT_TRUE(reach(0, "##Menu_00", labels[1], true, {1}));
    EXPECT_EQ(pl.tracks[0].audioTrack, 1);
    EXPECT_EQ(audio::AudioTrackChoice(film), 1);
    EXPECT_TRUE(pl.isPlaying());
    EXPECT_NEAR(pl.position(), before, 0.05);
    // The reopened file decodes from the position in the background; playback goes on from there.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        uitest::PumpPlayer(player);
        return pl.position() > before + 0.05;
    }));
    EXPECT_TRUE(pl.isPlaying());

    ASSERT_TRUE(reach(0, "popup", "Zvuková stopa", false));
    ASSERT_TRUE(reach(0, "##Menu_00", "Výchozí (první použitelná)", true));
    EXPECT_EQ(pl.tracks[0].audioTrack, -1);
    EXPECT_EQ(audio::AudioTrackChoice(film), -1);

    // The same film added by its address offers the same choice.
    testsupport::HttpTestServer server;
    testsupport::HttpScript served;
    served.body = testsupport::ReadFile(film);
    served.honourRange = served.acceptRanges = true;
    server.route("/film.mkv", served);
    const int streamRow = pl.addStream(server.url("/film.mkv"), "film", 0.0, false, "URL", "");
    ASSERT_GE(streamRow, 0);
    ASSERT_TRUE(reach(streamRow, "popup", "Zvuková stopa", false));
    EXPECT_TRUE(reach(streamRow, "##Menu_00", labels[1], false, {1}));
}

// The switch is offered while an ffmpeg program is there, or while it is set (so it can be cleared when ffmpeg has
// gone); each click turns it over for the file.
TEST_F(TrackMenuTest, ExternalDecoderSwitchNeedsFfmpegOrTheFlag) {
    if (audio::FfmpegExecutable().empty()) GTEST_SKIP() << "needs ffmpeg on the search path";
    const std::string film = (dir / "film.mkv").string();
    const std::string missing = (dir / "no-ffmpeg").string();
    addRow(film);
    const struct Case {
        const char* name;
        std::string ffmpegPath;
        bool flag;
        bool offered;
    } cases[] = {
        {"ffmpeg found, flag clear", "", false, true},
        {"ffmpeg found, flag set", "", true, true},
        {"ffmpeg missing, flag set", missing, true, true},
        {"ffmpeg missing, flag clear", missing, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::SetFfmpegPath(c.ffmpegPath);
        pl.setTrackForceExternalDecoder(0, c.flag);
        EXPECT_EQ(reach(0, "popup", "Vynutit externí ffmpeg dekodér", true), c.offered);
        const bool expected = c.offered ? !c.flag : c.flag;
        EXPECT_EQ(pl.tracks[0].forceExternalDecoder, expected);
        EXPECT_EQ(audio::IsExternalDecoderForced(film), expected);
    }
}

// Looked at in English: every text of the submenu has a translation.
TEST_F(TrackMenuTest, SubtitleFilesBesideAFilmAreOfferedAndTheChoiceIsStored) {
    ui::SetLanguage(1);
    const std::string film = (dir / "film.mkv").string(), srt = (dir / "film.cs.srt").string();
    testsupport::WriteFile(film, "not really a film");
    testsupport::WriteFile(srt, "1\n00:00:01,000 --> 00:00:02,000\nAhoj\n\n");
    addRow(film);

    const std::string menu = ui::Translate("Titulky");
    ASSERT_TRUE(testsupport::WaitFor([&] { return reach(0, "popup", menu, false); }, 10000));
    const struct Choice {
        std::string label;
        std::vector<IdScope> scopes;
        std::string stored;
    } choices[] = {
        {"cs (srt)", {srt}, srt},
        {ui::Translate("Vypnuto"), {}, "off"},
        {ui::Translate("Automaticky (podle jazyka)"), {}, ""},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(reach(0, "popup", menu, false));
        ASSERT_TRUE(reach(0, "##Menu_00", c.label, true, c.scopes));
        EXPECT_EQ(pl.getSubtitleSel(0), c.stored);
    }
    EXPECT_EQ(ui::TranslationMissCount(), 0);
}

// The transition pickers of two selected pictures: a type chosen from its
// category's submenu goes to both with the clicked picture's length; a type
// toggled in the random set flips that type in each picture's own set, so
// sets that differed still differ. Types that never make a transition are
// not offered; the cut is, the stinger is not.
TEST_F(TrackMenuTest, TransitionPickersSetTheTypeAndTheRandomSetOfTheSelectedPictures) {
    addRow((dir / "first.png").string());
    addRow((dir / "second.jpg").string());
    addRow((dir / "tone.wav").string());
    pl.setImageTransition(0, 1, 1500);
    pl.setImageTransition(1, 1, 700);
    pl.selection = {0, 1};
    const int wiped = 5, category = ui::TransitionCategory(wiped);
    const std::string pickerMenu = ui::Translate("Přechod na další obrázek");
    const std::string categoryName = ui::TransitionCategoryName(category);
    // The background answers about the row (its audio streams, the subtitle files beside it) add and drop lines of the
    // menu; the clicks below go to places found a frame earlier, so the menu must hold still first.
    float lastHeight = -1.0f;
    int still = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            frame(0);
            const float height = ImGui::FindWindowByName("popup")->ContentSize.y;
            still = height == lastHeight ? still + 1 : 0;
            lastHeight = height;
            return still >= 20;
        },
        10000));

    ASSERT_TRUE(reach(0, "popup", pickerMenu, false));
    ASSERT_TRUE(reach(0, "##Menu_00", categoryName, false, {category}));
    ASSERT_TRUE(reach(0, "##Menu_01", ui::TransitionName(wiped), true, {wiped}));
    EXPECT_EQ(pl.getImageTransition(0), wiped);
    EXPECT_EQ(pl.getImageTransition(1), wiped);
    EXPECT_EQ(pl.getImageTransitionMs(1), 1500) << "the clicked picture's length goes with the type";
    EXPECT_EQ(pl.getImageTransition(2), 1) << "the sound file is not a target";

    // What the type menus offer: every type of its category but 17, 27 and 28.
    for (int type : {0, 17, 27, 28, 44}) {
        const int c = ui::TransitionCategory(type);
        ASSERT_TRUE(reach(0, "popup", pickerMenu, false));
        ASSERT_TRUE(reach(0, "##Menu_00", ui::TransitionCategoryName(c), false, {c}));
        const bool offered = type != 17 && type != 27 && type != 28;
        EXPECT_EQ(reach(0, "##Menu_01", ui::TransitionName(type), false, {type}), offered) << type;
    }

    const uint64_t bit = uint64_t{1} << wiped;
    pl.setImageRandomMask(0, ui::kChoosableTransitions);
    pl.setImageRandomMask(1, bit | 2);
    ASSERT_TRUE(reach(0, "popup", pickerMenu, false));
    ASSERT_TRUE(reach(0, "##Menu_00", ui::Translate("Náhodný výběr přechodů"), false));
    ASSERT_TRUE(reach(0, "##Menu_01", categoryName, false, {category}));
    ASSERT_TRUE(reach(0, "##Menu_02", ui::TransitionName(wiped), true, {wiped}));
    EXPECT_EQ(pl.getImageRandomMask(0), ui::kChoosableTransitions & ~bit);
    EXPECT_EQ(pl.getImageRandomMask(1), uint64_t{2});
    EXPECT_EQ(ui::TranslationMissCount(), 0);
}

} // namespace
