// The track menu of an Emby row offers the versions and audio streams the stream cache knows, and a choice is left
// as a request for the Emby frame tick.
#include "audio/engine/player.h"
#include "net/emby/emby_stream_cache.h"
#include "support/headless_imgui.h"
#include "support/imgui_reach.h"
#include "ui/lang/translate.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/track_menu.h"
#include "ui/state/app_ui_state.h"

#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <vector>

namespace {

class EmbyTrackMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetLanguage(0);
        net::ClearEmbyStreamCache();
        player.playlists.push_back(std::make_unique<Playlist>("Kino"));
        pl().addStream(kAddress, "Film", 100.0, false, "EMBY", "film1");
        net::EmbyStreamCacheEntry entry;
        entry.itemId = "film1";
        entry.mediaSourceId = "ms1";
        for (const char* id : {"ms1", "ms2"}) {
            net::EmbyMediaSource v;
            v.id = id;
            v.name = std::string("Verze ") + id;
            entry.versions.push_back(v);
        }
        for (int i : {1, 2}) {
            net::EmbyMediaStream a;
            a.type = "Audio";
            a.index = i;
            a.language = i == 1 ? "cze" : "eng";
            entry.streams.push_back(a);
        }
        net::CacheEmbyStreams(kAddress, entry);
        // The same film transcoded: its audio stream can be chosen.
        pl().addStream(kTranscoded, "Film", 100.0, false, "EMBY", "film1");
        net::CacheEmbyStreams(kTranscoded, entry);
        ui::GetPlaylistTabMenuServices().mediaServerSignedIn = [this] { return signedIn; };
    }
    void TearDown() override {
        ui::GetPlaylistTabMenuServices().mediaServerSignedIn = nullptr;
        net::ClearEmbyStreamCache();
    }
    Playlist& pl() { return *player.playlists[0]; }
    void frame() {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(500, 700));
            ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ui::DrawTrackMenu(&pl(), state, row, player);
            ImGui::End();
        });
    }
    // scope: the PushID(int) the item is drawn in, -1 none.
    bool reach(const char* windowName, const std::string& label, bool click, int scope = -1) {
        std::vector<testsupport::IdScope> scopes;
        if (scope >= 0) scopes.push_back(scope);
        return testsupport::ReachItem([this] { frame(); }, windowName, label, click, scopes);
    }

    static constexpr const char* kAddress = "http://srv/emby/Videos/film1/stream.mkv?static=true&MediaSourceId=ms1";
    static constexpr const char* kTranscoded = "http://srv/emby/Videos/film1/master.m3u8?MediaSourceId=ms1";
    int row = 0; // the row the menu is drawn for
    testsupport::HeadlessImGui imgui;
    Player player;
    AppUiState state;
    bool signedIn = true;
};

TEST_F(EmbyTrackMenu, AVersionChosenIsRequestedForItsRow) {
    ASSERT_TRUE(reach("popup", ui::Translate("Verze filmu (Emby)"), false));
    ASSERT_TRUE(reach("##Menu_00", "Verze ms2", true, 1));
    EXPECT_EQ(state.embyVersionRequestId, "ms2");
    EXPECT_EQ(state.embyVersionRequestPlaylist, 0);
    EXPECT_EQ(state.embyVersionRequestRow, 0);
}

TEST_F(EmbyTrackMenu, AnAudioStreamChosenIsRequestedByItsServerIndex) {
    // The file as stored plays its own default stream: no choice is offered for it.
    EXPECT_FALSE(reach("popup", ui::Translate("Zvuková stopa (Emby)"), false));
    row = 1;
    ASSERT_TRUE(reach("popup", ui::Translate("Zvuková stopa (Emby)"), false));
    ASSERT_TRUE(reach("##Menu_00", "eng", true, 2));
    EXPECT_EQ(state.embyAudioRequestIndex, 2);
    EXPECT_EQ(state.embyAudioRequestPlaylist, 0);
    EXPECT_EQ(state.embyAudioRequestRow, 1);
    EXPECT_TRUE(state.popupCloseRequested);
}

TEST_F(EmbyTrackMenu, SignedOutTheEntriesAreNotOffered) {
    signedIn = false;
    EXPECT_FALSE(reach("popup", ui::Translate("Verze filmu (Emby)"), false));
}

} // namespace
