// The main video window's helpers without a display: whose picture it shows, the picture fade, the server quality
// rows and the quality request.
#include "audio/engine/fade_curves.h"
#include "ui/player_fixture.h"
#include "ui/video/main_video_window.h"

#include <gtest/gtest.h>

namespace {

TEST(MainVideoWindow, QualityRowsOfferedByTheFilmsWidth) {
    struct Case {
        int height, width;
        bool offered;
    };
    const Case cases[] = {{2160, 3840, true},  {1080, 3840, true},  {2160, 1920, false}, {1080, 1920, true},
                          {2160, 1280, false}, {1080, 1280, false}, {720, 1280, true},   {480, 1280, true},
                          {720, 1024, false},  {0, 640, true},      {2160, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(ui::QualityRowOffered(c.height, c.width), c.offered) << c.height << " for " << c.width;
}

// The quality rows are judged by the version the address plays (its MediaSourceId), not by the stream's own width:
// a 4K film transcoded to 720p still offers its 4K rows.
TEST(MainVideoWindow, QualityRowsAreJudgedByTheVersionThatPlays) {
    auto version = [](const char* id, int width) {
        net::EmbyMediaSource v;
        v.id = id;
        v.width = width;
        return v;
    };
    const std::vector<net::EmbyMediaSource> two = {version("a", 0), version("uhd", 3840), version("hd", 1280)};
    struct Case {
        std::vector<net::EmbyMediaSource> versions;
        const char* mediaSourceId;
        int width;
    } cases[] = {
        {two, "uhd", 3840},                      // the version that plays
        {two, "hd", 1280},                       //
        {two, "a", 0},                           // it does not know its width
        {two, "", 3840},                         // none named: the first that knows its width
        {two, "gone", 0},                        // none matches among several
        {{version("only", 1920)}, "gone", 1920}, // the only version
        {{}, "uhd", 0},                          // nothing known
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::QualitySourceWidth(c.versions, c.mediaSourceId), c.width) << c.mediaSourceId;
    EXPECT_TRUE(ui::QualityRowOffered(2160, ui::QualitySourceWidth(two, "uhd")));
}

TEST(MainVideoWindow, ChoosingAutomaticQualityIsARequestOfItsOwn) {
    AppUiState ui;
    EXPECT_EQ(ui.embyQualityRequestKbps, kNoEmbyQualityRequest);
    ui::RequestEmbyQuality(ui, -1, 0);
    EXPECT_EQ(ui.embyQualityRequestKbps, -1);
    EXPECT_EQ(ui.embyQualityRequestHeight, 0);
}

TEST(MainVideoWindow, OwnerRowAndPictureFade) {
    uitest::PlayerFixture f(3, 2, 8.0);
    Player& player = *f.player;
    Playlist outside("not listed");
    EXPECT_EQ(ui::ResolveVideoOwner(player, nullptr), nullptr);
    EXPECT_EQ(ui::ResolveVideoOwner(player, &outside), nullptr);
    // A wanted playlist that does not play gives way to the one that plays.
    EXPECT_EQ(ui::ResolveVideoOwner(player, &f.pl(0)), &f.pl(0));
    f.start(1);
    EXPECT_EQ(ui::ResolveVideoOwner(player, &f.pl(0)), &f.pl(1));
    f.pl(0).parallel = true;
    EXPECT_EQ(ui::ResolveVideoOwner(player, &f.pl(0)), &f.pl(0));
    const ui::VideoWindowRow row = ui::ResolveVideoRow(player, &f.pl(2));
    EXPECT_EQ(row.owner, &f.pl(1));
    EXPECT_EQ(row.row, 0);
    EXPECT_EQ(ui::ResolveVideoRow(player, nullptr).owner, nullptr);
    // The row's subtitle choice is written through the row.
    ui::SetVideoRowSubtitleSel(row, "off");
    EXPECT_EQ(ui::VideoRowSubtitleSel(row), "off");
    ui::SetVideoRowSubtitleSel({&f.pl(1), 99}, "t1");
    EXPECT_EQ(ui::VideoRowSubtitleSel({&f.pl(1), 99}), "");

    // The picture fades with the sound only when the row asks for it.
    Playlist& p = f.pl(1);
    PlaylistTrack& t = p.tracks[0];
    t.fadeInSec = 2.0;
    t.fadeOutSec = 1.0;
    EXPECT_FLOAT_EQ(ui::PictureFadeAt(&p, 1.0), 1.0f);
    t.videoFadeFollowsAudio = true;
    EXPECT_FLOAT_EQ(ui::PictureFadeAt(&p, 1.0), audio::FadeCurve(t.fadeInShape, 0.5f));
    EXPECT_FLOAT_EQ(ui::PictureFadeAt(&p, 4.0), 1.0f);
    EXPECT_FLOAT_EQ(ui::PictureFadeAt(&p, p.length() - 0.25), audio::FadeCurve(t.fadeOutShape, 0.25f));
    EXPECT_FLOAT_EQ(ui::PictureFadeAt(nullptr, 1.0), 1.0f);
    // No crossfade running: no crossfade in the picture.
    EXPECT_LT(ui::VideoCrossfadeProgress(p), 0.0f);
    // Releasing slot 2 does nothing; -1 forgets the display frame.
    ui::MainVideoWindow().frameCounter = 5;
    ui::ReleaseVideoTextures(2);
    EXPECT_EQ(ui::MainVideoWindow().frameCounter, 5u);
    ui::ReleaseVideoTextures(-1);
    EXPECT_EQ(ui::MainVideoWindow().frameCounter, 0u);
}

} // namespace
