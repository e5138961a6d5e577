#include "player_ui_fixture.h"
#include "ui/main/player_pane.h"
#include "ui/main/player_pane_popups.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

using uitest::PlayerUi;

// An id as the popup content makes it: a label, or a label pushed before a
// child id (the curve and shape rows).
struct ItemId {
    const char* label;
    const char* child = nullptr;
    ImGuiID get() const {
        if (!child) return ImGui::GetID(ui::Translate(label));
        ImGui::PushID(label);
        const ImGuiID id = ImGui::GetID(child);
        ImGui::PopID();
        return id;
    }
};

class PopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        p = &env.addPlaylist("A");
        ImGui::GetIO().DeltaTime = 0.02f;
    }

    // Where the content draws the item: the mouse walks down the left side of
    // the window until the item is the hovered one.
    ImVec2 find(const std::function<void()>& content, ItemId item) {
        ImGuiID id = 0;
        env.frame([&] { id = item.get(); });
        ImGuiIO& io = ImGui::GetIO();
        for (float y = 2; y < 700; y += 3) {
            io.MousePos = ImVec2(20, y);
            env.frame(content);
            if (ImGui::GetCurrentContext()->HoveredId == id) return io.MousePos;
        }
        ADD_FAILURE() << "no item " << item.label;
        return ImVec2(-1, -1);
    }
    void settle() {
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        for (int i = 0; i < 20; ++i) // past the double-click time
            env.frame([] {});
    }

    PlayerUi env;
    Playlist* p = nullptr;
};

// Every checkbox of every popup flips its member, and flips it back.
TEST_F(PopupTest, CheckboxesFlipTheirSettings) {
    AppUiState& state = env.state;
    auto crossfade = [this] { ui::DrawCrossfadePopup(p); };
    auto start = [this] { ui::DrawStartPopup(p); };
    auto play = [this] { ui::DrawPlayPopup(p, env.state); };
    auto stop = [this] { ui::DrawStopPopup(p); };
    auto end = [this] { ui::DrawEndPopup(p); };
    auto shuffle = [this] { ui::DrawShufflePopup(p); };
    auto volume = [this] { ui::DrawCommonVolumePopup(env.state); };
    struct {
        std::function<void()> content;
        const char* label;
        bool* member;
    } cases[] = {
        {crossfade, "Prolinat i obraz##xfvid", &p->crossfadeVideo},
        {crossfade, "Prolinat i pri rucnim prepnuti skladby", &p->crossfadeOnManualSwitch},
        {start, "Preskocit ticho na zacatku##silskip", &p->skipLeadingSilence},
        {start, "Zapnout##playfadein", &p->playFadeIn},
        {play, "Výběr následuje aktivní skladbu##followactive", &state.followActiveTrack},
        {play, "Zapnout##seekxf", &p->seekCrossfade},
        {play, "Prolinat i obraz##seekxfvid", &p->seekCrossfadeVideo},
        {stop, "Fadeout pri rucnim zastaveni - cely playlist", &p->stopFadeout},
        {stop, "Fadeout pri rucnim zastaveni - podle skladeb", &p->stopFadeoutPerTrack},
        {stop, "Druhy stisk Stop behem fadeoutu zastavi natvrdo", &p->stopHardOnSecondPress},
        {stop, "Po stisknuti preskocit na dalsi skladbu", &p->stopSkipToNext},
        {end, "Ukoncit pri tichu na konci##tailskip", &p->skipTrailingSilence},
        {end, "Zapnout##endfade", &p->endFadeout},
        {shuffle, "Neopakovat jiz prehrane skladby", &p->shuffleNoRepeat},
        {volume, "Ovladat hlasitost vsech playlistu spolecne", &state.linkAllVolumes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool before = *c.member;
        const ImVec2 at = find(c.content, {c.label});
        env.click(at, c.content);
        EXPECT_NE(*c.member, before);
        settle();
        env.click(at, c.content);
        EXPECT_EQ(*c.member, before);
        settle();
    }
}

// Sliders drag within their range, a double click resets them to the value a
// new playlist has and holds it for the rest of the press, and a stored value
// outside the range is left alone. Both threshold sliders edit one value.
TEST_F(PopupTest, SlidersDragAndReset) {
    auto crossfade = [this] { ui::DrawCrossfadePopup(p); };
    auto start = [this] { ui::DrawStartPopup(p); };
    auto play = [this] { ui::DrawPlayPopup(p, env.state); };
    auto stop = [this] { ui::DrawStopPopup(p); };
    auto end = [this] { ui::DrawEndPopup(p); };
    struct {
        std::function<void()> content;
        const char* label;
        float* member;
        float min, max, reset;
    } cases[] = {
        {crossfade, "Delka", &p->crossfadeSeconds, 0.5f, 10, 3},
        {start, "Prah##silskip", &p->skipSilenceDb, -60, -20, -40},
        {start, "Delka##playfadein", &p->playFadeInSeconds, 0.2f, 10, 1.5f},
        {play, "Delka##seekxf", &p->seekCrossfadeSeconds, 0.2f, 5, 1},
        {stop, "Delka##stopfade", &p->stopFadeoutSeconds, 0.2f, 10, 1.5f},
        {end, "Cas od konce##tail", &p->tailSilenceWindowSec, 5, 120, 30},
        {end, "Prah##silskip2", &p->skipSilenceDb, -60, -20, -40},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(*c.member, c.reset); // a new playlist's value
        const ImVec2 at = find(c.content, {c.label});
        env.click(at, c.content);
        EXPECT_NE(*c.member, c.reset);
        EXPECT_GE(*c.member, c.min);
        EXPECT_LE(*c.member, c.max);
        settle();

        const float beyond = c.max + (c.max - c.min); // typed in or stored beyond the range
        *c.member = beyond;
        env.frame(c.content);
        EXPECT_EQ(*c.member, beyond);

        io.MousePos = at;
        env.frame(c.content);
        io.MouseDown[0] = true;
        env.frame(c.content);
        io.MouseDown[0] = false;
        env.frame(c.content);
        io.MouseDown[0] = true;
        env.frame(c.content);
        EXPECT_EQ(*c.member, c.reset);
        io.MousePos.x += 60;
        env.frame(c.content);
        env.frame(c.content);
        EXPECT_EQ(*c.member, c.reset);
        io.MouseDown[0] = false;
        env.frame(c.content);
        settle();
    }
}

// The curve rows store their curve; the stop popup offers the fade-out
// shape only while the whole-playlist fade-out is on.
TEST_F(PopupTest, CurvesAndShapes) {
    auto crossfade = [this] { ui::DrawCrossfadePopup(p); };
    auto play = [this] { ui::DrawPlayPopup(p, env.state); };
    env.click(find(crossfade, {"Strma (scratch)", "##opt"}), crossfade);
    EXPECT_EQ(p->crossfadeCurve, 3);
    EXPECT_EQ(p->seekCrossfadeCurve, 1);
    settle();
    env.click(find(play, {"Linearni", "##opt"}), play);
    EXPECT_EQ(p->seekCrossfadeCurve, 0);
    EXPECT_EQ(p->crossfadeCurve, 3);
    settle();

    auto stop = [this] { ui::DrawStopPopup(p); };
    float heightOff = 0, heightOn = 0;
    env.frame([&] {
        stop();
        heightOff = ImGui::GetCursorPosY();
    });
    p->stopFadeout = true;
    env.frame([&] {
        stop();
        heightOn = ImGui::GetCursorPosY();
    });
    EXPECT_GT(heightOn - heightOff, 6 * 26.0f); // the six shape rows
    env.click(find(stop, {"Rychly nabeh", "##fopt"}), stop);
    EXPECT_EQ(p->stopFadeoutShape, 2);
}

TEST_F(PopupTest, TrackFadeShape) {
    for (const bool fadeOut : {false, true}) {
        SCOPED_TRACE(fadeOut);
        auto content = [this, fadeOut] { ui::DrawTrackFadeShapePopup(p, 1, fadeOut); };
        env.click(find(content, {"Konstantni hlasitost", "##fopt"}), content);
        EXPECT_EQ(fadeOut ? p->tracks[1].fadeOutShape : p->tracks[1].fadeInShape, 5);
        EXPECT_EQ(fadeOut ? p->tracks[1].fadeInShape : p->tracks[1].fadeOutShape, fadeOut ? 5 : 3);
        EXPECT_EQ(p->tracks[0].fadeInShape, 3);
        settle();
    }
    // An index past the list changes nothing.
    auto stale = [this] { ui::DrawTrackFadeShapePopup(p, 7, false); };
    env.click(find(stale, {"Pomaly nabeh", "##fopt"}), stale);
    for (const PlaylistTrack& t : p->tracks)
        EXPECT_NE(t.fadeInShape, 1);
}

// The cue-mark menu sets and removes the start and end of a track at the
// clicked time; without a length nothing can be set.
TEST_F(PopupTest, CueMarks) {
    auto menu = [this](double length) { return [this, length] { ui::DrawCueMarkMenu(p, 1, length, 0.5); }; };
    const ImVec2 setStart = find(menu(12), {"Start odsud (0:06)", ""});
    env.click(setStart, menu(12));
    EXPECT_EQ(p->tracks[1].startOffset, 6.0);
    settle();
    const ImVec2 setEnd = find(menu(20), {"Konec zde (0:10)", ""});
    env.click(setEnd, menu(20));
    EXPECT_EQ(p->tracks[1].endOffset, 10.0);
    settle();
    env.click(find(menu(12), {"Zrusit start", ""}), menu(12));
    EXPECT_EQ(p->tracks[1].startOffset, -1.0);
    settle();
    env.click(find(menu(12), {"Zrusit konec", ""}), menu(12));
    EXPECT_EQ(p->tracks[1].endOffset, -1.0);
    settle();
    env.click(setStart, menu(0));
    env.click(setEnd, menu(0));
    EXPECT_EQ(p->tracks[1].startOffset, -1.0);
    EXPECT_EQ(p->tracks[1].endOffset, -1.0);
    EXPECT_EQ(p->tracks[0].startOffset, -1.0);
}

// Right-clicking a control of the pane hands its popup to the popup window;
// the content edits the playlist it was opened for, and draws nothing once
// that playlist has been removed.
TEST_F(PopupTest, RightClicksOpenPopupsThatOutliveNoPlaylist) {
    Playlist* other = &env.addPlaylist("B");
    env.state.selected = 1;
    auto pane = [this] { ui::DrawPlayerPane(env.player->playlist(env.state.selected), *env.player, env.state); };
    for (const char* id : {"prev", "playpause", "stop", "next", "shuffle", "crossfade"}) {
        SCOPED_TRACE(id);
        env.state.popupRequest = nullptr;
        env.frame(pane);
        const auto* button = ui::LastPlayerPaneLayout().find(id);
        ASSERT_NE(button, nullptr);
        env.click(PlayerUi::Centre(button->min, button->max), pane, 1);
        EXPECT_TRUE(static_cast<bool>(env.state.popupRequest));
        EXPECT_TRUE(env.state.popupRequestClosesOnDeactivate);
    }
    env.state.popupRequest = nullptr;
    env.frame(pane);
    const ui::PlayerPaneLayout& l = ui::LastPlayerPaneLayout();
    env.click(PlayerUi::Centre(l.volumeMin, l.volumeMax), pane, 1);
    ASSERT_TRUE(static_cast<bool>(env.state.popupRequest));
    settle();

    // The stop popup of B edits B.
    env.state.popupRequest = nullptr;
    env.frame(pane);
    const auto* stopButton = ui::LastPlayerPaneLayout().find("stop");
    env.click(PlayerUi::Centre(stopButton->min, stopButton->max), pane, 1);
    std::function<void()> content = env.state.popupRequest;
    ASSERT_TRUE(static_cast<bool>(content));
    settle();
    env.click(find(content, {"Po stisknuti preskocit na dalsi skladbu"}), content);
    EXPECT_TRUE(other->stopSkipToNext);
    EXPECT_FALSE(p->stopSkipToNext);

    env.player->removePlaylist(1);
    float before = 0, after = 0;
    env.frame([&] {
        before = ImGui::GetCursorPosY();
        content();
        after = ImGui::GetCursorPosY();
    });
    EXPECT_EQ(after, before);
}

} // namespace
