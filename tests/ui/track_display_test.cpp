// The track helpers: search folding, cell texts, address checks and the rows an action applies to.

#include "audio/engine/playlist.h"
#include "platform/key_codes.h"
#include "support/headless_imgui.h"
#include "ui/main/text_format.h"
#include "ui/main/track_display.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

// Checks the helpers that turn playlist rows into text and pick the rows an action works on, by
// comparing them with literal expected results. File builds a track from a bare path, so the tests
// run on invented paths. The text and address tests loop over tables of cases and stream the input
// into the failure message, so a failing entry names itself. TargetRowsTest gives each of its
// tests a fresh playlist of files, radio and streams, whose row numbers the tests rely on. The
// last test drives shortcuts through headless ImGui frames, because a key press only exists
// relative to the frame before it.
PlaylistTrack File(const std::string& path) {
    PlaylistTrack t;
    t.path = path;
    t.title = FileNameFromPath(path);
    return t;
}

TEST(TrackDisplay, FoldForSearch) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Žluťoučký KŮŇ", "zlutoucky kun"},
        {"Příliš ĎÁBELSKÉ ódy", "prilis dabelske ody"},
        {"Straße", "strasse"},
        {"ÆON æon", "aeon aeon"},
        {"Ĳssel ĳ", "ijssel ij"},
        {"Œuvre", "oeuvre"},
        {"Þór Ðað", "por dad"},
        {"3×4÷2", "3*4/2"},
        {"ПРИВЕТ мир", "ПРИВЕТ мир"}, // beyond Latin Extended-A: byte for byte, capitals kept
        {"ΑΒΓ", "ΑΒΓ"},
        {"ab\xC3", "ab"},     // a two-byte sequence cut by the end ends the result
        {"x\x80y", "x\x80y"}, // a stray continuation byte passes through
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FoldForSearch(c.in), c.out) << c.in;
}

// The four titles fold to "kun", "pes", "kun v lese" and "kocka", so the term "kun" matches rows 0
// and 2 only.
TEST(TrackDisplay, SearchMatchesWithoutAccentsAndStopsAtTheEnds) {
    Playlist pl("S");
    for (const char* title : {"Kůň", "Pes", "kun v lese", "Kočka"}) {
        PlaylistTrack t = File(std::string("/m/") + title + ".mp3");
        // File has put "Kůň.mp3" and the like into the title; the plain title replaces it, so that
        // title and file name differ.
        t.title = title;
        pl.appendTrack(t);
    }
    AppUiState ui;
    // The helpers below receive the term already folded and compare it with the track's text.
    const std::string typed = ui::FoldForSearch("KŮŇ");
    EXPECT_EQ(typed, "kun");
    EXPECT_TRUE(ui::TrackMatchesSearch(pl, ui, 0, typed));
    EXPECT_FALSE(ui::TrackMatchesSearch(pl, ui, 1, typed));
    // An empty term matches a row that "kun" does not; a row past the end is no match and must not
    // be read.
    EXPECT_TRUE(ui::TrackMatchesSearch(pl, ui, 1, ""));
    EXPECT_FALSE(ui::TrackMatchesSearch(pl, ui, 9, typed));

    // The last argument is the direction, and the start row itself is tested first: row 0 answers
    // for itself, while from row 1 the search walks on to row 2.
    EXPECT_EQ(ui::FindNextMatch(pl, ui, typed, 0, 1), 0);
    EXPECT_EQ(ui::FindNextMatch(pl, ui, typed, 1, 1), 2);
    EXPECT_EQ(ui::FindNextMatch(pl, ui, typed, 3, 1), -1); // no wrap-around
    EXPECT_EQ(ui::FindNextMatch(pl, ui, typed, 3, -1), 2);
    EXPECT_EQ(ui::FindNextMatch(pl, ui, typed, 1, -1), 0);
    // "koc" would match row 3, but a start row outside the list ends the search at once instead of
    // being moved to the nearest row.
    EXPECT_EQ(ui::FindNextMatch(pl, ui, "koc", -1, 1), -1);

    // With file names shown, the search looks at the file name.
    ui.showFileNamesInPlaylist = true;
    // The title is still "Pes", so a match can only come from the file name.
    pl.tracks[1].path = "/m/kun.mp3";
    EXPECT_TRUE(ui::TrackMatchesSearch(pl, ui, 1, typed));
}

TEST(TrackDisplay, DisplayNames) {
    AppUiState ui;
    PlaylistTrack song = File("/hudba/01 Song.flac");
    song.title = "Song";
    song.artist = "Band";
    PlaylistTrack radio;
    radio.path = "http://radio.example/stream";
    radio.radio = true;
    radio.title = "Rádio";
    EXPECT_EQ(ui::TrackDisplayName(song, ui), "Band - Song");
    EXPECT_EQ(ui::TrackDisplayName(radio, ui), "[RADIO] Rádio");
    ui.showFileNamesInPlaylist = true;
    EXPECT_EQ(ui::TrackDisplayName(song, ui), "01 Song.flac");
    EXPECT_EQ(ui::TrackDisplayName(radio, ui), "[RADIO] Rádio"); // network items keep their label

    // Control characters in a file name or a tag show as a mark on the one line; the file keeps its name.
    PlaylistTrack odd = File("/m/nl\nname\r\t.wav");
    odd.title = "Dva\nřádky\x7f";
    // Line feed and carriage return each become ↵, while the tab becomes □; the title is ignored
    // here because file names are shown.
    EXPECT_EQ(ui::TrackDisplayName(odd, ui), "nl↵name↵□.wav");
    EXPECT_EQ(odd.path, "/m/nl\nname\r\t.wav");
    ui.showFileNamesInPlaylist = false;
    EXPECT_EQ(ui::TrackDisplayName(odd, ui), "Dva↵řádky□");
    // Accented letters are made of several bytes above 0x7F, and none of these may be taken for a
    // control character.
    EXPECT_EQ(ui::OneLineText("Sál hlavní"), "Sál hlavní");

    // Both kinds of slash separate folders, whatever the platform; a path ending in one has no
    // file name.
    EXPECT_EQ(ui::FileNameFromPath("C:\\Music\\a.mp3"), "a.mp3");
    EXPECT_EQ(ui::FileNameFromPath("/x/y/"), "");
    EXPECT_EQ(ui::FileNameFromPath("plain"), "plain");
    EXPECT_EQ(ui::FileNameFromPath(""), "");
}

TEST(TrackDisplay, TimeTexts) {
    // FormatDuration rounds to whole seconds, so 59.5 becomes "1:00", while FormatTimeMs keeps
    // "0:59.500". Without hours the minutes run on past 59: 3725.4 s is 62 minutes and 5 seconds.
    // Negative times show as zero.
    struct {
        double seconds;
        const char* withHours;
        const char* minSec;
        const char* ms;
    } cases[] = {
        {3725.4, "1:02:05", "62:05", "62:05.400"},
        {-3.0, "0:00:00", "0:00", "0:00.000"},
        {59.5, "0:01:00", "1:00", "0:59.500"},
        {59.9996, "0:01:00", "1:00", "1:00.000"}, // 1000 ms carry into the seconds
        {1.0625, "0:00:01", "0:01", "0:01.063"},  // half a millisecond rounds up
        {36000.0, "10:00:00", "600:00", "600:00.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::FormatDuration(c.seconds, true), c.withHours) << c.seconds;
        EXPECT_EQ(ui::FormatDuration(c.seconds, false), c.minSec) << c.seconds;
        EXPECT_EQ(ui::FormatTimeMs(c.seconds), c.ms) << c.seconds;
    }
}

TEST(TrackDisplay, FormatAndBitrateTexts) {
    PlaylistTrack radio;
    radio.radio = true;
    radio.path = "http://r.example/live.mp3";
    radio.bitrateKbps = 128;
    PlaylistTrack emby;
    emby.stream = true;
    emby.streamSource = "EMBY";
    emby.path = "https://e.example/v.mkv";
    // Same address without a source name: the text falls back to "STREAM", and the .mkv ending is
    // not used.
    PlaylistTrack stream = emby;
    stream.streamSource.clear();

    // A dot counts only inside the file name and with something after it, so the dot in "My.Music"
    // gives no format. The radio's .mp3 ending loses to its radio flag.
    struct {
        PlaylistTrack track;
        const char* format;
    } formats[] = {
        {File("/m/song.flac"), "FLAC"},
        {File("/m/x.Mp3"), "MP3"},
        {File("C:\\My.Music\\song"), "?"},
        {File("/m/ends.in."), "?"},
        {File("/m/noext"), "?"},
        {radio, "RADIO"},
        {emby, "EMBY"},
        {stream, "STREAM"},
    };
    for (const auto& c : formats)
        EXPECT_EQ(ui::TrackFormatText(c.track), c.format) << c.track.path;

    // WAV rows show the sample rate in place of the bitrate, with needless zeros dropped: 22050
    // gives "22.05k" and 96000 gives "96k". With no rate the text stays empty, even when a bitrate
    // is known.
    auto wav = [](uint32_t rate, uint32_t kbps) {
        PlaylistTrack t = File("/m/a.wav");
        t.sampleRate = rate;
        t.bitrateKbps = kbps;
        return t;
    };
    PlaylistTrack mp3 = File("/m/a.mp3");
    mp3.bitrateKbps = 320;
    // The mp3 has a sample rate too, which must not displace its bitrate.
    mp3.sampleRate = 44100;
    struct {
        PlaylistTrack track;
        const char* text;
        bool isRate;
    } bitrates[] = {
        {wav(44100, 1411), "44.1k", true},
        {wav(96000, 0), "96k", true},
        {wav(22050, 0), "22.05k", true},
        {wav(0, 1411), "", false},
        {mp3, "320", false},
        {File("/m/a.ogg"), "", false},
        {radio, "128", false},
    };
    for (const auto& c : bitrates) {
        bool isRate = true; // the function starts it false
        EXPECT_EQ(ui::TrackBitrateText(c.track, isRate), c.text) << c.track.path << " " << c.track.sampleRate;
        EXPECT_EQ(isRate, c.isRate) << c.track.path << " " << c.track.sampleRate;
    }
}

TEST(TrackDisplay, AddressCheck) {
    struct {
        std::string url;
        bool valid;
    } cases[] = {
        {"http://a", true},
        {"HTTPS://Example.com/x?y#z", true},
        {"https://example.com/čeština", true},
        {"http://", false},
        {"https://", false},
        {"http:///path", false},
        {"https://?q", false},
        {"ftp://example.com/", false},
        {"http://exa mple.com", false},
        {"http://example.com/\tx", false},
        {"http://example.com/\x7f", false},
        {"http://example.com/\xC3", false},             // cut short by the end
        {"http://example.com/\xC0\x80", false},         // overlong lead byte
        {"http://example.com/\xED\xA0\x80", false},     // surrogate half
        {"http://example.com/\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"http://x.cz/" + std::string(2000 - 12, 'a'), true},
        {"http://x.cz/" + std::string(2001 - 12, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::IsValidHttpUrl(c.url), c.valid) << c.url.substr(0, 60) << " (" << c.url.size() << " bytes)";
}

TEST(TrackDisplay, UrlQueryValues) {
    PlaylistTrack t;
    // The fragment ends the query: the value of AudioStreamIndex stops at the #, and the & behind
    // it starts no new pair.
    t.path = "https://e.example/videos/1/master.m3u8?MediaSourceId=abc&AudioStreamIndex=2#t&Later=1";
    EXPECT_EQ(ui::UrlQueryValue(t, "AudioStreamIndex"), "2");
    EXPECT_EQ(ui::UrlQueryValue(t, "MediaSourceId"), "abc");
    EXPECT_EQ(ui::UrlQueryValue(t, "mediasourceid"), "");
    EXPECT_EQ(ui::UrlQueryValue(t, "Later"), ""); // after the fragment
    EXPECT_EQ(ui::UrlQueryValue(t, "Media"), ""); // a name is matched whole
    EXPECT_EQ(ui::UrlQueryValue(t, nullptr), "");
    EXPECT_EQ(ui::UrlQueryValue(t, ""), "");
    t.path = "https://e.example/a?x=%20y&&empty=&x=2";
    EXPECT_EQ(ui::UrlQueryValue(t, "x"), "%20y"); // first match, undecoded
    // A name with an empty value gives the same result as a missing name, so callers cannot tell
    // them apart.
    EXPECT_EQ(ui::UrlQueryValue(t, "empty"), "");
    t.path = "https://e.example/no-query";
    EXPECT_EQ(ui::UrlQueryValue(t, "x"), "");

    // -1 means no usable index. The largest accepted value is 4096, trailing letters spoil the
    // whole number instead of being cut off, and "000000" is refused although "0" is accepted.
    struct {
        const char* value;
        int index;
    } indices[] = {{"0", 0},       {"2", 2},     {"4096", 4096}, {"4097", -1}, {"12a", -1},
                   {"000000", -1}, {"5000", -1}, {"", -1},       {"-1", -1}};
    for (const auto& c : indices) {
        t.path = std::string("https://e.example/master.m3u8?AudioStreamIndex=") + c.value;
        EXPECT_EQ(ui::UrlAudioStreamIndex(t), c.index) << c.value;
    }
}

// A playlist of named files plus a radio item and a live stream.
class TargetRowsTest : public ::testing::Test {
protected:
    // Rows 0 to 3 are the files a to d, 4 is the radio, 5 the live stream and 6 the stream that is
    // not live. The tests address rows by these numbers and count seven of them.
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d"})
            pl.appendTrack(File(std::string("/m/") + name + ".mp3"));
        PlaylistTrack radio;
        radio.radio = true;
        radio.path = "http://r.example/";
        pl.appendTrack(radio);
        PlaylistTrack live;
        live.stream = live.streamLive = true;
        live.path = "http://tv.example/live";
        pl.appendTrack(live);
        PlaylistTrack vod;
        vod.stream = true;
        vod.path = "http://tv.example/film";
        pl.appendTrack(vod);
    }
    Playlist pl{"T"};
    Playlist other{"O"};
};

TEST_F(TargetRowsTest, SelectionOrClickedRow) {
    EXPECT_EQ(ui::TargetRows(pl, 2), std::vector<int>{2});
    pl.selection = {3};
    EXPECT_EQ(ui::TargetRows(pl, 2), std::vector<int>{2}); // a single selected row does not count
    pl.selection = {3, 0, 1};
    EXPECT_EQ(ui::TargetRows(pl, 2), (std::vector<int>{3, 0, 1})); // stored order, clicked row not included

    // The radio, the live stream and row 99, which does not exist, drop out; rows 6 and 1 remain
    // in selection order.
    pl.selection = {6, 4, 1, 5, 99};
    EXPECT_EQ(ui::TargetFilePaths(pl, 0), (std::vector<std::string>{"http://tv.example/film", "/m/b.mp3"}));
    pl.selection.clear();
    EXPECT_TRUE(ui::TargetFilePaths(pl, 4).empty());
}

TEST_F(TargetRowsTest, CopyToAnotherPlaylist) {
    other.appendTrack(File("/o/x.mp3"));
    other.appendTrack(File("/o/y.mp3"));
    // The selection is stored out of order to show that copying sorts it, unlike TargetRows.
    pl.selection = {2, 0, 1};
    pl.tracks[0].played = true;
    // A dragged row outside the selection copies only that row.
    ui::CopyTracksToPlaylist(&pl, &other, 3, 1);
    ASSERT_EQ(other.count(), 3);
    EXPECT_EQ(other.tracks[1].path, "/m/d.mp3");
    // A row inside a selection of two or more copies the selection, ascending, in order.
    ui::CopyTracksToPlaylist(&pl, &other, 2, 0);
    ASSERT_EQ(other.count(), 6);
    EXPECT_EQ(other.tracks[0].path, "/m/a.mp3");
    EXPECT_EQ(other.tracks[1].path, "/m/b.mp3");
    EXPECT_EQ(other.tracks[2].path, "/m/c.mp3");
    EXPECT_FALSE(other.tracks[0].played); // a copy starts unplayed
    // A target position of -1 appends, so the selection's last row, c, ends up at the back.
    ui::CopyTracksToPlaylist(&pl, &other, 0, -1);
    EXPECT_EQ(other.count(), 9);
    EXPECT_EQ(other.tracks.back().path, "/m/c.mp3");
    EXPECT_EQ(pl.count(), 7); // the source keeps its tracks
    // Copying onto itself, from null or to null leaves both playlists as they were.
    ui::CopyTracksToPlaylist(&pl, &pl, 0, -1);
    ui::CopyTracksToPlaylist(nullptr, &other, 0, -1);
    ui::CopyTracksToPlaylist(&pl, nullptr, 0, -1);
    EXPECT_EQ(pl.count(), 7);
    EXPECT_EQ(other.count(), 9);
}

TEST_F(TargetRowsTest, RemoveSelectionHighestFirst) {
    // Rows 0 to 2 lie before the current track d, so removing them must shift the current index
    // from 3 to 0.
    pl.current = 3;
    pl.selection = {0, 2, 1};
    ui::RemoveTargetTracks(pl, 5); // the clicked row is not part of it
    ASSERT_EQ(pl.count(), 4);
    EXPECT_EQ(pl.tracks[0].path, "/m/d.mp3");
    EXPECT_EQ(pl.current, 0); // the current track kept its item
    // Only d goes this time: had the old selection survived the first removal, three rows would
    // have been taken.
    ui::RemoveTargetTracks(pl, 0);
    EXPECT_EQ(pl.count(), 3);
    EXPECT_EQ(pl.tracks[0].radio, true);
    ui::RemoveTargetTracks(pl, 17);
    EXPECT_EQ(pl.count(), 3);
}

TEST_F(TargetRowsTest, LoadAtOnceOrAskFirst) {
    AppUiState ui;
    pl.tracks[1].path = "/m/picture.png"; // pictures load without a sound device
    ui::RequestLoadTrack(pl, ui, 1);
    EXPECT_EQ(pl.current, 1);
    EXPECT_EQ(ui.loadConfirmTrack, -1);
    pl.active = true; // started: ask first
    pl.tracks[2].path = "/m/other.png";
    ui::RequestLoadTrack(pl, ui, 2);
    EXPECT_EQ(pl.current, 1);
    EXPECT_EQ(ui.loadConfirmTrack, 2);
    // Reset so that the next check shows row 40 raising no question, rather than the earlier one
    // being still there.
    ui.loadConfirmTrack = -1;
    ui::RequestLoadTrack(pl, ui, 40);
    EXPECT_EQ(ui.loadConfirmTrack, -1);
}

TEST(TrackDisplay, ShortcutPressedNeedsExactModifiersAndNoTextInput) {
    testsupport::HeadlessImGui imgui;
    ImGuiIO& io = ImGui::GetIO();
    KeyShortcut shiftF2;
    shiftF2.key = platform::key::F2;
    shiftF2.shift = true;
    const int f2 = platform::key::ToSdlScancode(platform::key::F2);
    // The scancode indexes io.KeysDown below, so a negative one has to stop the test here.
    ASSERT_GE(f2, 0);
    struct {
        bool ctrl, shift, alt, held; // held: pressed in an earlier frame already
        bool expected;
    } cases[] = {
        {false, true, false, false, true}, {false, false, false, false, false}, {true, true, false, false, false},
        {false, true, true, false, false}, {false, true, false, true, false}, // key repeat does not count
    };
    for (const auto& c : cases) {
        io.KeyCtrl = c.ctrl;
        io.KeyShift = c.shift;
        io.KeyAlt = c.alt;
        io.KeysDown[f2] = true;
        // One extra frame with the key down turns the next frame's state from a fresh press into a
        // hold.
        if (c.held) imgui.frame([] {});
        bool pressed = false;
        imgui.frame([&] { pressed = ui::ShortcutPressed(io, shiftF2); });
        EXPECT_EQ(pressed, c.expected) << c.ctrl << c.shift << c.alt << c.held;
        io.KeysDown[f2] = false;
        // A frame with the key up lets ImGui forget the press; otherwise the next case would start
        // as a hold.
        imgui.frame([] {});
    }
    KeyShortcut unbound;
    // Shift+F2 is freshly pressed here, so the two refusals come from the missing key and from the
    // text field alone.
    io.KeyShift = true;
    io.KeysDown[f2] = true;
    imgui.frame([&] {
        EXPECT_FALSE(ui::ShortcutPressed(io, unbound));
        // Set inside the frame, because ImGui works this flag out anew at the start of each frame.
        io.WantTextInput = true; // a text field has the keyboard
        EXPECT_FALSE(ui::ShortcutPressed(io, shiftF2));
    });
}

} // namespace
