// Keyboard shortcuts typed into the running player: each chord does its own action and nothing else, and the keys
// typed at once after a chord that opens a text field go into that field, not to the show.

#include "clickthrough.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace clickthrough {
namespace {

using nlohmann::json;

// L alone switches the loop region of the playing track; Ctrl+Shift+L opens the lighting window and leaves the loop
// region as it was.
TEST_F(ClickThrough, CtrlShiftLOpensTheLightingWindowAndLeavesTheLoopRegion) {
    // The track has a loop region, switched off.
    writeState("{\"version\": 1, \"selected\": 0, \"playlists\": [{\"name\": \"Sal\", \"tracks\": [{\"path\": " +
               json(tone("prvni.wav")).dump() +
               ", \"loopStart\": 20.0, \"loopEnd\": 25.0, \"loopEnabled\": false}]}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(key("space"));
    // Playing: the top bar shows the time left of the 30 s track (" / -0:29" and on).
    bool playing = false;
    for (int i = 0; i < 400 && !playing; ++i) {
        for (const Text& t : screen().texts)
            playing = playing || (t.in("hlavni") && t.text.rfind("/ -0:2", 0) == 0);
        if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(playing) << screen().describe();
    ASSERT_TRUE(key("l"));
    ASSERT_TRUE(key("l", {"ctrl", "shift"}));
    const std::optional<Window> lighting = waitWindow("Ulvo — Osvětlovač");
    ASSERT_TRUE(lighting) << screen().describe();
    // The lighting window closed first, with the window manager's close button; then closing the main window while
    // the track plays asks first (a Space typed here could reach the lighting window as it opens instead of
    // pausing), and the question is answered.
    ASSERT_TRUE(x11_->requestClose(lighting->xid));
    ASSERT_TRUE(waitWindowGone("Ulvo — Osvětlovač"));
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main && x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 1u) << state().dump();
    EXPECT_EQ(tracks[0].value("loopEnabled", false), true) << "the chord switched the loop region back off";
}

// A chord that opens a text field, then " vx" and Return in the same burst (a macro pad, a fast typist): the keys
// wait for the field and go into it in order. None of them reaches the show: Space does not pause the playing
// playlist, V opens no video window, Return plays nothing.
struct FieldBurst {
    const char* name;
    std::string chord; // as xdotool writes it
    bool detached;     // started again with the playlist area stored in a window of its own
    enum What { PlaylistName, FileName, Search } what;
};

void PrintTo(const FieldBurst& c, std::ostream* os) {
    *os << c.name;
}

class ShowPlaying : public ClickThrough {
protected:
    // The playing track's time left as the top bar shows it ("/ -1:57"), in seconds; -1 when none shows.
    int secondsLeft() {
        for (const Text& t : screen().texts) {
            int minutes = 0, seconds = 0;
            if (t.in("hlavni") && std::sscanf(t.text.c_str(), "/ -%d:%d", &minutes, &seconds) == 2)
                return minutes * 60 + seconds;
        }
        return -1;
    }
    // The windows listed besides the main one, the popup and the detached playlist.
    std::string otherWindows() {
        std::string names;
        for (const Window& w : screen().windows)
            if (w.name != "hlavni" && w.name != "popup" && w.name != "playlist") names += w.title + "; ";
        return names;
    }
};

class TypedIntoANewField : public ShowPlaying, public ::testing::WithParamInterface<FieldBurst> {};

TEST_P(TypedIntoANewField, KeysTypedAtOnceGoIntoTheFieldAndTheShowGoesOn) {
    const FieldBurst& c = GetParam();
    const std::string first = tone("prvni.wav", 120);
    std::string extra;
    if (c.detached)
        extra = "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                "\"playlist\": {\"x\": 100, \"y\": 420, \"w\": 900, \"h\": 300}}";
    // Of these two only the first holds " vx": a search for "vx" would show both.
    playlistState({{"Sal", {first, tone("hrana vx.wav"), tone("avx.wav")}}}, extra);
    ASSERT_TRUE(start());
    const std::string rows = c.detached ? "playlist" : "hlavni";
    ASSERT_TRUE(waitText("avx.wav", rows)) << screen().describe();
    // The keys go to whichever of the program's windows has the keyboard, as the user's would.
    const std::optional<Window> main = waitWindow("hlavni"), area = waitWindow(rows);
    ASSERT_TRUE(main && area) << screen().describe();
    ASSERT_TRUE(Poll([&] { return activeWindow() == main->xid || activeWindow() == area->xid; }, 10000))
        << "none of the program's windows has the keyboard";
    ASSERT_TRUE(key("space"));
    // Playing: the time left of the 2-minute track counts down (before its length is read it shows 0:00).
    ASSERT_TRUE(Poll([&] { return secondsLeft() > 0 && secondsLeft() < 120; }, 10000))
        << "the playlist did not start:\n"
        << screen().describe();
    const int leftBefore = secondsLeft();
    // The file that plays keeps its name: the file renamed is the next one, its row clicked first.
    if (c.what == FieldBurst::FileName) ASSERT_TRUE(clickText("hrana vx.wav", rows)) << screen().describe();

    ASSERT_TRUE(keyBurst({c.chord, "space", "v", "x", "Return"}));

    switch (c.what) {
    case FieldBurst::PlaylistName:
        // The name is checked in the stored state at the end (the tab draws no leading space).
        EXPECT_TRUE(waitText("vx", rows)) << screen().describe();
        break;
    case FieldBurst::FileName:
        // The rename dialog starts with the file's name chosen whole: what was typed replaces it.
        EXPECT_TRUE(Poll([&] { return std::filesystem::exists(media() / " vx"); }, 10000))
            << "the file was not renamed to \" vx\"; the folder holds: " << [&] {
                   std::string names;
                   for (const auto& e : std::filesystem::directory_iterator(media().path()))
                       names += "\"" + e.path().filename().string() + "\" ";
                   return names;
               }();
        EXPECT_TRUE(waitWindowGone("popup")) << screen().describe();
        break;
    case FieldBurst::Search:
        // " vx" finds one row; "vx" would find two.
        EXPECT_TRUE(waitTextGone("avx.wav", rows)) << screen().describe();
        EXPECT_TRUE(waitText("hrana vx.wav", rows)) << screen().describe();
        EXPECT_TRUE(textStays("hrana vx.wav", rows, 1000));
        EXPECT_TRUE(screen().find("avx.wav", rows).empty()) << "the search is not \" vx\"";
        break;
    }

    // The show goes on: the time left still runs, on from where it was (Return did not start the track again).
    const int left = secondsLeft();
    EXPECT_TRUE(Poll([&] { return secondsLeft() >= 0 && secondsLeft() != left; }, 8000))
        << "the playlist stopped with " << left << " s left";
    EXPECT_LT(secondsLeft(), leftBefore);
    EXPECT_EQ(otherWindows(), "") << "V opened a window";

    // Closing the main window while the track plays asks first; the question is answered.
    ASSERT_TRUE(x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    if (c.what == FieldBurst::PlaylistName) {
        EXPECT_EQ(state()["playlists"][0].value("name", "?"), " vx");
    }
}

INSTANTIATE_TEST_SUITE_P(Bursts, TypedIntoANewField,
                         ::testing::Values(FieldBurst{"RenamePlaylistF3", "F3", false, FieldBurst::PlaylistName},
                                           FieldBurst{"RenameFileShiftF2", "shift+F2", false, FieldBurst::FileName},
                                           FieldBurst{"SearchCtrlF", "ctrl+f", false, FieldBurst::Search},
                                           FieldBurst{"RenamePlaylistF3Detached", "F3", true,
                                                      FieldBurst::PlaylistName}),
                         [](const ::testing::TestParamInfo<FieldBurst>& info) { return std::string(info.param.name); });

// The rename field of a playlist that lives in a window of its own, opened while another of the program's windows
// has the keyboard (F3 typed in the main window; the tab menu, a window of its own that hands the keyboard back to
// the main window as it closes): the playlist's window comes in front with the keyboard, so that " vx" typed slowly
// afterwards (each key after the keys held for the new field have long gone on) goes into the field and not to the
// main window, where Space would pause the show.
struct DetachedRename {
    const char* name;
    enum Opener { F3InTheMainWindow, TabMenu } opener;
};

void PrintTo(const DetachedRename& c, std::ostream* os) {
    *os << c.name;
}

class RenameInTheDetachedPlaylist : public ShowPlaying, public ::testing::WithParamInterface<DetachedRename> {};

TEST_P(RenameInTheDetachedPlaylist, TheFieldTakesTheKeyboardFromTheWindowItWasAskedFrom) {
    const std::string first = tone("prvni.wav", 120);
    playlistState({{"Sal", {first, tone("druha.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                  "\"playlist\": {\"x\": 100, \"y\": 420, \"w\": 900, \"h\": 300}}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitText("druha.wav", "playlist")) << screen().describe();
    const std::optional<Window> main = waitWindow("hlavni"), area = waitWindow("playlist");
    ASSERT_TRUE(main && area) << screen().describe();
    ASSERT_TRUE(raiseWindow("hlavni"));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(Poll([&] { return secondsLeft() > 0 && secondsLeft() < 120; }, 10000))
        << "the playlist did not start:\n"
        << screen().describe();
    ASSERT_EQ(activeWindow(), main->xid) << "the main window lost the keyboard before F3";
    const int leftBefore = secondsLeft();

    if (GetParam().opener == DetachedRename::F3InTheMainWindow) {
        ASSERT_TRUE(key("F3"));
    } else {
        ASSERT_TRUE(clickText("Sal", "playlist", 3));
        ASSERT_TRUE(waitText("Přejmenovat", "popup")) << screen().describe();
        ASSERT_TRUE(clickText("Přejmenovat", "popup"));
        ASSERT_TRUE(waitWindowGone("popup")) << screen().describe();
    }
    ASSERT_TRUE(Poll([&] { return activeWindow() == area->xid; }, 10000))
        << "the playlist window with the rename field did not get the keyboard; the active window is " << activeWindow()
        << " (main " << main->xid << ", playlist " << area->xid << ")";
    // A user looking for each key: every one comes after the keys held for the new field have gone on.
    for (const char* k : {"space", "v", "x", "Return"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        ASSERT_TRUE(key(k));
    }
    EXPECT_TRUE(waitText("vx", "playlist")) << screen().describe();

    // The show goes on: the time left still runs down (Space did not pause it, Return did not start it again).
    const int left = secondsLeft();
    EXPECT_TRUE(Poll([&] { return secondsLeft() >= 0 && secondsLeft() != left; }, 8000))
        << "the playlist stopped with " << left << " s left";
    EXPECT_LT(secondsLeft(), leftBefore);
    EXPECT_EQ(otherWindows(), "") << "V opened a window";

    ASSERT_TRUE(x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0].value("name", "?"), " vx");
}

INSTANTIATE_TEST_SUITE_P(SlowlyTyped, RenameInTheDetachedPlaylist,
                         ::testing::Values(DetachedRename{"F3InTheMainWindow", DetachedRename::F3InTheMainWindow},
                                           DetachedRename{"TabMenu", DetachedRename::TabMenu}),
                         [](const ::testing::TestParamInfo<DetachedRename>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace clickthrough
