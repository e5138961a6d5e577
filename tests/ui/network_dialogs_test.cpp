// The add-radio, add-address and IPTV import dialogs of the track table, driven frame by frame with clicks on their
// buttons; the radio checks and the directory search talk to loopback servers.

#include "net/net_workers.h"
#include "platform/threads.h"
#include "support/http_test_server.h"
#include "support/wait.h"
#include "track_table_harness.h"
#include "ui/lang/translate.h"
#include "ui/main/iptv_import.h"
#include "ui/main/network_dialogs.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <string>

namespace {

// Holds one playlist, at index 0, which every dialog here is opened for. The dialogs keep part of
// their state outside the harness, in objects reached through functions of the ui namespace, so it
// outlives a test and has to be cleared around each one.
class NetworkDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ui::CloseRadioDialog(h.ui);
        // A server address left by an earlier test would point at a loopback server that no longer
        // runs.
        ui::RadioDialog().directoryServers.clear();
        h.ui.selected = 0;
    }
    // The loader is shared by the whole program. Without this, the stub of one test would also
    // answer the tests that load a list over HTTP.
    void TearDown() override { ui::SetIptvListLoader({}); }

    void frame() { h.frame(pl); }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // Clicks the item with this label in the first window whose name contains `window`; false when not found.
    bool clickIn(const std::string& window, const char* label) {
        // Finds the item by sweeping the mouse over the window in steps of 12 by 3 pixels, one
        // frame per point, until ImGui reports the wanted id as hovered. An item smaller than a
        // step can be missed. The label must be the full one, with any part after ##, because the
        // id is hashed from it.
        for (ImGuiWindow* w : GImGui->Windows) {
            // ImGui keeps windows in its list after they stop being drawn, so a dialog closed
            // earlier could still match by name.
            if (!(w->Active || w->WasActive) || std::string(w->Name).find(window) == std::string::npos) continue;
            // The hash starts from this window's own id, so an item inside a child window is found
            // only by searching for the child's name, as with "##radiodir" below.
            const ImGuiID id = w->GetID(label);
            for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3)
                for (float x = w->Pos.x + 6; x < w->Pos.x + w->Size.x; x += 12) {
                    ImGui::GetIO().MousePos = ImVec2(x, y);
                    frame();
                    if (GImGui->HoveredId != id) continue;
                    // Press and release need a frame each: ImGui notices a click from the change
                    // between frames, and a button normally acts on the release.
                    ImGui::GetIO().MouseDown[0] = true;
                    frame();
                    ImGui::GetIO().MouseDown[0] = false;
                    frame();
                    return true;
                }
        }
        return false;
    }
    // Runs a frame before each look at the condition, because the dialogs take over the answers of
    // their background work while frames are drawn.
    bool waitFrames(const std::function<bool()>& done, int ms = 10000) {
        return testsupport::WaitFor(
            [&] {
                frame();
                return done();
            },
            ms);
    }

    testsupport::TrackTableHarness h;
    // Declared after the harness because it refers to a playlist the harness creates; members are
    // initialised in this order.
    Playlist& pl = h.addPlaylist("Radio");
};

TEST_F(NetworkDialogs, AnInvalidAddressIsRefusedBeforeAndAfterTheCheck) {
    ui::OpenRadioDialog(h.ui, 0);
    // Nothing is typed, so the address being refused is the empty one.
    frames(3);
    const std::string title = ui::Translate("Přidat internetové rádio");
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    const std::string refused =
        ui::Translate("Tohle není použitelná adresa. Musí začínat http:// nebo https:// a nesmí obsahovat mezery.");
    EXPECT_EQ(h.ui.radioMessage, refused);
    // A refusal counts as a finished check although no job was started, so the second click below
    // goes through the path taken after a check and has to refuse the address again.
    EXPECT_TRUE(h.ui.radioChecked);
    EXPECT_FALSE(ui::RadioDialog().probeJob.running());
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    EXPECT_EQ(h.ui.radioMessage, refused);
    EXPECT_EQ(pl.count(), 0);
    // Still 0, the playlist the dialog was opened for; -1 means that it is closed.
    EXPECT_EQ(h.ui.radioDialogPlaylist, 0);
    ASSERT_TRUE(clickIn(title, ui::Translate("Zrušit##radio")));
    EXPECT_EQ(h.ui.radioDialogPlaylist, -1);
}

TEST_F(NetworkDialogs, APlaylistAddressOffersItsStreamsAndAddsTheChosenOne) {
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.headers.emplace_back("Content-Type", "audio/x-mpegurl");
    // The entries are relative, so they have to be resolved against the list's own address:
    // high.mp3 in /radio/list.m3u becomes /radio/high.mp3.
    list.body = "#EXTM3U\n#EXTINF:-1,High quality\nhigh.mp3\n#EXTINF:-1,Low quality\nlow.mp3\n";
    server.route("/radio/list.m3u", list);
    ui::OpenRadioDialog(h.ui, 0);
    const std::string url = server.url("/radio/list.m3u");
    // Written before the first frame, since an ImGui text field that has the keyboard edits its
    // own copy of the text and would not take over a change made to the buffer.
    std::strcpy(h.ui.radioUrlInput, url.c_str());
    frames(2);
    const std::string title = ui::Translate("Přidat internetové rádio");
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    ASSERT_TRUE(waitFrames([] { return !ui::RadioDialog().streamList.empty(); }));
    EXPECT_TRUE(h.ui.radioChecked);
    // The first stream is chosen in advance, so the next click adds "High quality" without a
    // choice being made.
    EXPECT_EQ(ui::RadioDialog().selectedStream, 0);
    EXPECT_EQ(pl.count(), 0); // a check never adds by itself
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    ASSERT_EQ(pl.count(), 1);
    EXPECT_TRUE(pl.tracks[0].radio);
    EXPECT_EQ(pl.tracks[0].path, server.url("/radio/high.mp3"));
    EXPECT_EQ(pl.tracks[0].title, "High quality");
    EXPECT_EQ(h.ui.radioDialogPlaylist, -1);
    EXPECT_TRUE(ui::RadioDialog().streamList.empty());
}

// The answer of a check belongs to the address that was checked: an edit of the address drops it (the streams, the
// message, "Přidat i tak"), and the next "Přidat" checks the address as it is now. An HLS media playlist is then one
// station, added by the typed address.
TEST_F(NetworkDialogs, AnAddressEditedAfterItsCheckIsCheckedAnew) {
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.headers.emplace_back("Content-Type", "audio/x-mpegurl");
    list.body = "#EXTM3U\n#EXTINF:-1,High quality\nhigh.mp3\n";
    server.route("/radio/list.m3u", list);
    // Both answers are M3U text with one #EXTINF entry. The content type and the #EXT-X tags mark
    // this one as HLS, whose entries are pieces of one broadcast and not stations to choose from.
    testsupport::HttpScript hls;
    hls.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
    hls.body = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:6.0,\nseg000.ts\n";
    server.route("/hls/radio.m3u8", hls);
    ui::OpenRadioDialog(h.ui, 0);
    frames(2);
    const std::string title = ui::Translate("Přidat internetové rádio");
    ImGui::GetIO().AddInputCharactersUTF8(server.url("/radio/list.m3u").c_str());
    frame();
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    ASSERT_TRUE(waitFrames([] { return !ui::RadioDialog().streamList.empty(); }));
    ASSERT_TRUE(h.ui.radioChecked);

    // Another address typed over the checked one ends the check.
    const std::string station = server.url("/hls/radio.m3u8");
    ASSERT_TRUE(clickIn(title, "##radiourl"));
    // Selects the whole old address, so that the typed one replaces it instead of being inserted
    // into it.
    h.key(pl, platform::key::A, true);
    ImGui::GetIO().AddInputCharactersUTF8(station.c_str());
    frames(2);
    EXPECT_EQ(std::string(h.ui.radioUrlInput), station);
    EXPECT_FALSE(h.ui.radioChecked);
    EXPECT_TRUE(ui::RadioDialog().streamList.empty());
    EXPECT_EQ(ui::RadioDialog().selectedStream, -1);
    EXPECT_TRUE(h.ui.radioMessage.empty());

    // Counted before the click, so that the comparison below shows exactly one new request for the
    // edited address.
    const size_t asked = server.requestsFor("/hls/radio.m3u8").size();
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    EXPECT_EQ(pl.count(), 0) << "the edited address is checked first, not added";
    ASSERT_TRUE(waitFrames([&] { return h.ui.radioChecked; }));
    EXPECT_EQ(server.requestsFor("/hls/radio.m3u8").size(), asked + 1);
    EXPECT_TRUE(ui::RadioDialog().streamList.empty()) << "one station, not its segments";
    EXPECT_TRUE(h.ui.radioMessage.empty()) << h.ui.radioMessage;
    // The check found no list of streams, so this button adds the address exactly as typed.
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat i tak")));
    ASSERT_EQ(pl.count(), 1);
    EXPECT_TRUE(pl.tracks[0].radio);
    EXPECT_EQ(pl.tracks[0].path, station);
    EXPECT_EQ(h.ui.radioDialogPlaylist, -1);
}

TEST_F(NetworkDialogs, TheDirectorySearchListsStationsAndChoosingOneFillsTheFields) {
    testsupport::HttpTestServer directory;
    testsupport::HttpScript answer;
    // The answer lists the station with 3 votes before the one with 9; the dialog is expected to
    // show the one with more votes first.
    answer.body =
        R"([{"name":"Rock One","url_resolved":"http://rock.example/one","votes":3,"codec":"MP3","bitrate":128},
                      {"name":"Rock Two","url_resolved":"http://rock.example/two","votes":9}])";
    directory.route("/json/stations/search", answer);
    ui::RadioDialog().directoryServers = {directory.url("")};
    ui::OpenRadioDialog(h.ui, 0);
    frames(2);
    const std::string title = ui::Translate("Přidat internetové rádio");
    // All search fields are empty, so the search is refused before any request leaves.
    ASSERT_TRUE(clickIn(title, ui::Translate("Hledat")));
    EXPECT_EQ(ui::RadioDialog().statusText, ui::Translate("Vyplň aspoň název, zemi nebo žánr."));
    EXPECT_TRUE(directory.requests().empty());

    // Enter in the search field searches, and the dialog stays open for the answer.
    std::strcpy(h.ui.radioSearchName, "rock");
    // The click gives the field the keyboard, which Enter needs. The text was written before it,
    // while the field was not being edited.
    ASSERT_TRUE(clickIn(title, "##radiosearch"));
    h.key(pl, platform::key::Enter);
    EXPECT_EQ(h.ui.radioDialogPlaylist, 0);
    ASSERT_TRUE(waitFrames([] { return ui::RadioDialog().stations.size() == 2; }));
    EXPECT_EQ(ui::RadioDialog().stations[0].name, "Rock Two");
    ASSERT_EQ(directory.requests().size(), 1u);
    EXPECT_NE(directory.requests()[0].target.find("&name=rock"), std::string::npos);
    // The number at the end is the row after sorting: Rock Two with 9 votes is row 0, so Rock One
    // is row 1.
    const std::string label = "Rock One   —   MP3 128 kb/s##dir1";
    ASSERT_TRUE(clickIn("##radiodir", label.c_str()));
    EXPECT_STREQ(h.ui.radioUrlInput, "http://rock.example/one");
    EXPECT_STREQ(h.ui.radioNameInput, "Rock One");
    // Choosing a station only fills in the fields; its address still has to go through the check.
    EXPECT_FALSE(h.ui.radioChecked);
}

TEST_F(NetworkDialogs, TheAddressDialogAddsLiveStreamsAsTelevisionAndRefusesBadAddresses) {
    ui::OpenStreamDialog(h.ui, 0);
    std::strcpy(h.ui.streamUrlInput, "not an address");
    frames(2);
    const std::string title = ui::Translate("Přidat video z adresy");
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    EXPECT_EQ(pl.count(), 0);
    EXPECT_EQ(h.ui.streamDialogPlaylist, 0);
    EXPECT_FALSE(h.ui.streamMessage.empty());
    std::strcpy(h.ui.streamUrlInput, "http://tv.example/live.ts");
    std::strcpy(h.ui.streamNameInput, "News");
    h.ui.streamLiveInput = true;
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat")));
    // Unlike a radio address, this one is added by the click itself, with no wait for a network
    // check.
    ASSERT_EQ(pl.count(), 1);
    EXPECT_TRUE(pl.tracks[0].stream);
    EXPECT_TRUE(pl.tracks[0].streamLive);
    EXPECT_EQ(pl.tracks[0].streamSource, "TV");
    EXPECT_EQ(h.ui.streamDialogPlaylist, -1);
}

TEST_F(NetworkDialogs, TheIptvImportLoadsAListFiltersItsGroupAndAddsTheChannels) {
    // Stands in for reading a file or address: one known name gives 801 channels in two groups,
    // and any other name gives an error.
    ui::SetIptvListLoader([](const std::string& source) {
        ui::IptvImportList list;
        if (source != "channels.m3u") {
            list.error = "soubor nejde otevrit";
            return list;
        }
        for (int i = 0; i < 800; ++i)
            list.channels.push_back(
                {"http://tv.example/" + std::to_string(i), "Sport " + std::to_string(i), "Sport", 0});
        list.channels.push_back({"http://tv.example/film", "Film", "Movies", 5400});
        list.groups = {"Sport", "Movies"};
        list.skipped = 3;
        list.ok = true;
        return list;
    });
    ui::OpenIptvDialog(h.ui, 0);
    frames(2);
    const std::string title = ui::Translate("Importovat seznam kanálů IPTV");
    ASSERT_TRUE(clickIn(title, ui::Translate("Načíst seznam")));
    EXPECT_EQ(h.ui.iptvMessage, ui::Translate("Zadej soubor nebo adresu seznamu."));
    std::strcpy(h.ui.iptvImportSource, "missing.m3u");
    ASSERT_TRUE(clickIn(title, ui::Translate("Načíst seznam")));
    // The refused empty source has already set a message, so the wait also asks that the load has
    // ended.
    ASSERT_TRUE(waitFrames([&] { return !h.ui.iptvMessage.empty() && !ui::IptvIsLoading(); }));
    EXPECT_EQ(h.ui.iptvMessage, "soubor nejde otevrit");

    // Enter in the source field loads the list, and the dialog stays open to show it.
    std::strcpy(h.ui.iptvImportSource, "channels.m3u");
    ASSERT_TRUE(clickIn(title, "##iptvsrc"));
    h.key(pl, platform::key::Enter);
    EXPECT_EQ(h.ui.iptvDialogPlaylist, 0);
    ASSERT_TRUE(waitFrames([] { return ui::IptvLoadedList().ok; }));
    // Group numbers are one higher than the position in the list of groups: 2 is "Movies" with its
    // single film, 1 is "Sport" with 800 channels.
    h.ui.iptvGroupIndex = 2;
    frame();
    EXPECT_EQ(ui::IptvCountInGroup(h.ui), 1);
    h.ui.iptvGroupIndex = 1;
    frame();
    EXPECT_EQ(ui::IptvCountInGroup(h.ui), 800);
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat do playlistu##iptv")));
    ASSERT_EQ(pl.count(), 800);
    // The stub gave the sport channels a duration of 0, which makes them live.
    EXPECT_TRUE(pl.tracks[0].streamLive);
    EXPECT_EQ(pl.tracks[0].streamSource, "IPTV");
    EXPECT_EQ(pl.tracks[799].title, "Sport 799");
    EXPECT_TRUE(h.ui.scrollTracksToEnd);
    EXPECT_EQ(h.ui.iptvDialogPlaylist, -1);
    EXPECT_FALSE(ui::IptvLoadedList().ok); // the import was reset on closing
}

} // namespace

namespace {

// The real list loader over a list served on 127.0.0.1: the dialog offers its groups and adds only the chosen one,
// live channels as live streams and a channel with a duration with its length; a failed load says why.
TEST_F(NetworkDialogs, AnIptvListServedOverHttpAddsTheChosenGroup) {
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.headers.emplace_back("Content-Type", "audio/x-mpegurl");
    // Four entries in two groups. The last one has an rtmp address and is skipped, which leaves
    // two usable channels in "Sport".
    list.body = "#EXTM3U\n"
                "#EXTINF:-1 group-title=\"Zpravy\",CT24\nhttp://tv.example/ct24\n"
                "#EXTINF:-1 group-title=\"Sport\",Sport 1\nhttp://tv.example/sport1\n"
                "#EXTINF:215.5 group-title=\"Sport\",Sestrih\nhttp://tv.example/sestrih.mp4\n"
                "#EXTINF:-1 group-title=\"Sport\",Bez adresy\nrtmp://tv.example/x\n";
    server.route("/iptv.m3u", list);
    testsupport::HttpScript missing;
    missing.status = 404;
    server.route("/chybi.m3u", missing);

    ui::OpenIptvDialog(h.ui, 0);
    frames(2);
    const std::string title = ui::Translate("Importovat seznam kanálů IPTV");
    // The dialog opens with the keyboard in its field: the address is typed straight into it.
    ImGui::GetIO().AddInputCharactersUTF8(server.url("/iptv.m3u").c_str());
    // Lets the field take in the typed characters before the mouse moves on to the button.
    frame();
    ASSERT_TRUE(clickIn(title, ui::Translate("Načíst seznam")));
    EXPECT_EQ(std::string(h.ui.iptvImportSource), server.url("/iptv.m3u"));
    ASSERT_TRUE(waitFrames([] { return ui::IptvLoadedList().ok; }));
    const ui::IptvImportList& loaded = ui::IptvLoadedList();
    ASSERT_EQ(loaded.groups, (std::vector<std::string>{"Zpravy", "Sport"}));
    EXPECT_EQ(loaded.skipped, 1) << "the entry without an http address";

    // A load that fails tells why; loading the list again clears the message.
    std::snprintf(h.ui.iptvImportSource, sizeof h.ui.iptvImportSource, "%s", server.url("/chybi.m3u").c_str());
    ASSERT_TRUE(clickIn(title, ui::Translate("Načíst seznam")));
    ASSERT_TRUE(waitFrames([&] { return !ui::IptvIsLoading() && !h.ui.iptvMessage.empty(); }));
    std::snprintf(h.ui.iptvImportSource, sizeof h.ui.iptvImportSource, "%s", server.url("/iptv.m3u").c_str());
    ASSERT_TRUE(clickIn(title, ui::Translate("Načíst seznam")));
    ASSERT_TRUE(waitFrames([] { return ui::IptvLoadedList().ok; }));
    EXPECT_TRUE(h.ui.iptvMessage.empty());

    h.ui.iptvGroupIndex = 2; // "Sport"
    frame();
    ASSERT_TRUE(clickIn(title, ui::Translate("Přidat do playlistu##iptv")));
    // Three entries name the group, but the one with the rtmp address was dropped on loading, and
    // CT24 belongs to the other group.
    ASSERT_EQ(pl.count(), 2);
    EXPECT_EQ(pl.tracks[0].title, "Sport 1");
    EXPECT_TRUE(pl.tracks[0].streamLive);
    EXPECT_EQ(pl.tracks[0].streamSource, "IPTV");
    EXPECT_EQ(pl.tracks[1].title, "Sestrih");
    EXPECT_FALSE(pl.tracks[1].streamLive);
    EXPECT_DOUBLE_EQ(pl.tracks[1].length, 215.5);
    EXPECT_EQ(h.ui.iptvDialogPlaylist, -1);
}

// A list load still waiting for its server when the program ends is cancelled and joined at once: it ends as a
// cancelled load instead of holding the exit for its limits, and no thread is left behind.
TEST_F(NetworkDialogs, AnIptvLoadLeftWaitingIsCancelledAndJoinedAtExit) {
    testsupport::HttpTestServer server;
    testsupport::HttpScript silent;
    // Twice the 15 seconds allowed for the stop below, so a stop that sat out the answer would
    // fail the test.
    silent.headerDelayMs = 30000;
    silent.body = "#EXTM3U\n#EXTINF:-1,CT24\nhttp://tv.example/ct24\n";
    server.route("/iptv.m3u", silent);
    // The count covers the whole program, so only its change during this test says anything.
    const unsigned abandonedBefore = platform::AbandonedThreadCount();

    ASSERT_TRUE(ui::IptvStartLoad(h.ui, server.url("/iptv.m3u")));
    // Waits until the request has reached the server; stopping earlier might catch the load before
    // it waits for an answer.
    ASSERT_TRUE(testsupport::WaitFor([&] { return server.requestsFor("/iptv.m3u").size() == 1; }, 20000));
    const auto start = std::chrono::steady_clock::now();
    net::StopNetWorkers();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "the stop waited for the answer instead of cancelling";
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore);
    EXPECT_FALSE(ui::IptvIsLoading());
    // No frames are drawn in this test, so the result of the ended load is collected by hand
    // before the message is read.
    ui::IptvPollLoad(h.ui);
    EXPECT_EQ(h.ui.iptvMessage, "zruseno");
    EXPECT_FALSE(ui::IptvLoadedList().ok);
}

} // namespace
