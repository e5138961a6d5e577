// The placement rule of a video picture in its window, the per-film settings keys and the zoom keys.
#include "support/headless_imgui.h"
#include "ui/video/picture_fit.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

video::PictureSettings Settings(int fit, bool keepAspect, float zx = 1, float zy = 1) {
    video::PictureSettings s;
    s.fit = fit;
    s.keepAspect = keepAspect;
    s.zoomX = zx;
    s.zoomY = zy;
    return s;
}

TEST(PictureFit, PlacementTable) {
    struct Case {
        const char* name;
        float W, H, aspect;
        int pictureWidth;
        video::PictureSettings s;
        float left, top, w, h;
        bool overflow;
    };
    const float r169 = 16.0f / 9.0f;
    const Case cases[] = {
        // Without the film's aspect the picture fills the area, whatever fit says.
        {"stretch", 1000, 1000, r169, 1920, Settings(0, false), 0, 0, 1000, 1000, false},
        {"stretch ignores fit 3", 800, 600, r169, 1920, Settings(3, false), 0, 0, 800, 600, false},
        // Fit 0: the whole picture with bars.
        {"fit wide picture in square", 1000, 1000, 2.0f, 0, Settings(0, true), 0, 250, 1000, 500, false},
        {"fit narrow picture", 1000, 500, 1.0f, 0, Settings(0, true), 250, 0, 500, 500, false},
        {"unknown fit reads as 0", 1000, 1000, 2.0f, 0, Settings(7, true), 0, 250, 1000, 500, false},
        {"aspect 0 counts as 1", 1000, 500, 0.0f, 0, Settings(0, true), 250, 0, 500, 500, false},
        // Fit 1: the area filled, edges cut off.
        {"fill", 1000, 1000, 2.0f, 0, Settings(1, true), -500, 0, 2000, 1000, true},
        // Fit 2 with the aspect kept: stretched anyway.
        {"fit 2", 640, 480, r169, 0, Settings(2, true), 0, 0, 640, 480, false},
        // Fit 3: one picture pixel per screen pixel.
        {"pixel for pixel", 1920, 1080, r169, 1280, Settings(3, true), 320, 180, 1280, 720, false},
        {"pixel for pixel zoomed", 1920, 1080, r169, 1280, Settings(3, true, 2), -320, 180, 2560, 720, true},
        {"pixel for pixel unknown width", 1920, 1080, r169, 0, Settings(3, true), 0, 0, 1920, 1080, false},
        // Zoom on top of the fit; out-of-range zooms are limited, zero and negative ones count as 1.
        {"zoom down", 1000, 1000, 1.0f, 0, Settings(0, true, 0.5f, 0.25f), 250, 375, 500, 250, false},
        {"zoom limited", 100, 100, 1.0f, 0, Settings(0, false, 10, 0.01f), -150, 45, 400, 10, true},
        {"zoom 0 and negative", 100, 100, 1.0f, 0, Settings(0, false, 0, -3), 0, 0, 100, 100, false},
        {"zoom NaN", 100, 100, 1.0f, 0, Settings(0, false, NAN, 1), 0, 0, 100, 100, false},
        // Half a pixel of slack before overflow is reported.
        {"slack", 100, 100, 1.0f, 0, Settings(0, false, 1.004f, 1), -0.2f, 0, 100.4f, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::PictureRect r =
            ui::FitPictureRect(ImVec2(10, 20), ImVec2(c.W, c.H), c.aspect, c.pictureWidth, 0, c.s);
        EXPECT_NEAR(r.left, 10 + c.left, 0.01);
        EXPECT_NEAR(r.top, 20 + c.top, 0.01);
        EXPECT_NEAR(r.right - r.left, c.w, 0.01);
        EXPECT_NEAR(r.bottom - r.top, c.h, 0.01);
        EXPECT_EQ(r.overflow, c.overflow);
    }
}

TEST(PictureFit, FilmKeysAndStoredSettings) {
    EXPECT_EQ(ui::FilmSettingsKey("/films/a.mkv?x"), "/films/a.mkv?x");
    EXPECT_EQ(ui::FilmSettingsKey("https://srv/Videos/1/stream?api_key=a&PlaySessionId=1"),
              "https://srv/Videos/1/stream");
    EXPECT_EQ(ui::FilmSettingsKey("https://srv/Videos/1/stream?api_key=b&PlaySessionId=2"),
              "https://srv/Videos/1/stream");
    EXPECT_EQ(ui::FilmSettingsKey("HTTP://srv/a?b"), "HTTP://srv/a?b");

    AppUiState ui;
    ui.videoFit = 3;
    ui.videoKeepAspect = true;
    ui::StorePictureSettings(ui, "", Settings(1, false));
    EXPECT_TRUE(ui.videoPicture.empty());
    EXPECT_EQ(ui::LookupPictureSettings(ui, "").fit, 3);
    ui::StorePictureSettings(ui, "/a.mkv", Settings(1, false, 2));
    EXPECT_EQ(ui::LookupPictureSettings(ui, "/a.mkv").fit, 1);
    EXPECT_FLOAT_EQ(ui::LookupPictureSettings(ui, "/a.mkv").zoomX, 2.0f);
    // Films without their own entry follow the defaults.
    ui.videoFit = 0;
    EXPECT_EQ(ui::LookupPictureSettings(ui, "/b.mkv").fit, 0);
    EXPECT_TRUE(ui::LookupPictureSettings(ui, "/b.mkv").keepAspect);
}

TEST(PictureFit, AltArrowsStepTheZoomWithinItsRange) {
    testsupport::HeadlessImGui imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_LeftArrow] = 1;
    io.KeyMap[ImGuiKey_RightArrow] = 2;
    io.KeyMap[ImGuiKey_UpArrow] = 3;
    io.KeyMap[ImGuiKey_DownArrow] = 4;
    auto press = [&](int key, bool alt, video::PictureSettings& s) {
        bool changed = false;
        io.KeyAlt = alt;
        io.KeysDown[key] = true;
        imgui.frame([&] { changed = ui::HandleZoomKeys(s); });
        io.KeysDown[key] = false;
        imgui.frame([] {});
        io.KeyAlt = false;
        return changed;
    };
    video::PictureSettings s;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(press(2, true, s));
    EXPECT_FLOAT_EQ(s.zoomX, 1.2f);
    EXPECT_FLOAT_EQ(s.zoomY, 1.0f);
    EXPECT_TRUE(press(3, true, s));
    EXPECT_FLOAT_EQ(s.zoomY, 1.01f);
    // A step of one axis leaves the other as it was dragged.
    video::PictureSettings dragged;
    dragged.zoomX = 1.234f;
    EXPECT_TRUE(press(3, true, dragged));
    EXPECT_FLOAT_EQ(dragged.zoomX, 1.234f);
    EXPECT_FLOAT_EQ(dragged.zoomY, 1.01f);
    video::PictureSettings low;
    low.zoomX = 0.1f;
    EXPECT_TRUE(press(1, true, low));
    EXPECT_FLOAT_EQ(low.zoomX, 0.1f);
    // Without Alt the arrows belong to someone else.
    EXPECT_FALSE(press(2, false, s));
    EXPECT_FLOAT_EQ(s.zoomX, 1.2f);
}

} // namespace
