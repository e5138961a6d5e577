// The root settings of the state document, each read at start from a document that holds a value other than its
// default, against the same document without it: the program then shows or does something else. What is compared
// is what a user or the configured component gets after whole passes of the program: the main window's pixels
// (read back from the X server), its title, the tooltip style handed to the interface, the decoder settings and the
// playlists' switches. Keys that cannot change anything in this build are rows without a check, with the reason.
#include "app/frame_body.h"
#include "app/state_io.h"
#include "app/window_frames.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/media_gen.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/style.h"
#include "ui/state/app_ui_state.h"

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

// What one start of the program gives, part by part.
struct Observed {
    std::string pixels;    // a digest of the main window's pixels
    std::string title;     // the main window's title without digits (the load figures move)
    std::string tooltips;  // the tooltip style the interface was given
    std::string decoders;  // the decoder settings
    std::string playlists; // the playlists' switches set by the passes
};

enum class Part { Pixels, Title, Tooltips, Decoders, Playlists, None };

const std::string& PartOf(const Observed& o, Part part) {
    switch (part) {
    case Part::Pixels:
        return o.pixels;
    case Part::Title:
        return o.title;
    case Part::Tooltips:
        return o.tooltips;
    case Part::Decoders:
        return o.decoders;
    case Part::Playlists:
        return o.playlists;
    case Part::None:
        break;
    }
    static const std::string none;
    return none;
}

class SettingsKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = new testsupport::TempDir("ulvo-settings-keys");
        // Tagged with titles other than their file names.
        for (const char* name : {"one", "two"})
            ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=5\" -metadata "
                                          "title=Skladba_" +
                                          std::string(name) + " \"" + (*dir_ / (std::string(name) + ".flac")).string() +
                                          "\""));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        ASSERT_TRUE(x11.ok());
        // The document every start reads: two playlists, the second playing in parallel, with a track each.
        Player player;
        AppUiState ui;
        Playlist* music = player.createPlaylist("Hudba", true);
        Playlist* side = player.createPlaylist("Vedle", true);
        ASSERT_TRUE(music && side);
        music->addFile((*dir_ / "one.flac").string());
        music->addFile((*dir_ / "two.flac").string());
        side->addFile((*dir_ / "two.flac").string());
        music->tracks[0].fadeInSec = 1.0; // a mark after the name
        side->parallel = true;
        side->current = 0;
        side->cursor = 0;
        side->selection = {0};
        ASSERT_TRUE(SaveAppState(player, ui, documentPath()));
        std::ifstream in(documentPath());
        baseline = json::parse(in);
        // The clock without seconds, so that two starts in a row show the same (but for a new minute).
        baseline["showTopClockSeconds"] = false;
    }
    void TearDown() override {
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
        audio::SetFfmpegFallbackEnabled(false);
        audio::SetFfmpegPath("");
        audio::SetPreferredAudioLangs("");
    }
    std::string documentPath() const { return (folders.root() / "state.json").string(); }

    // A start of the program on the document (with a new main window: the tab bar keeps the order of its tabs),
    // passes until it settles, and what they gave.
    Observed start(const json& document) {
        std::ofstream(documentPath(), std::ios::trunc) << document.dump();
        platform::GuiWindow window;
        struct Destroy {
            platform::GuiWindow& w;
            ~Destroy() { w.destroy(); }
        } destroy{window};
        EXPECT_TRUE(window.create("Ulvo", 1100, 700, true));
        window.makeCurrent();
        ImGui::StyleColorsDark();
        ui::ApplyDefaultPalette();
        Player player;
        AppUiState ui;
        ui.largeBoldFont = ui::LoadFonts(false);
        const unsigned long xwindow = x11.waitForWindow("Ulvo", 10000, true);
        EXPECT_NE(xwindow, 0u);
        EXPECT_GT(LoadStateIntoApp(player, ui, documentPath()), 0);
        FrameContext ctx(window, player, ui);
        ctx.popupPrecreated = true;
        ctx.drawMainWindowFrame = [&ctx] { DrawMainWindowFrame(ctx); };
        // Passes until the window holds still for a while: the tags, lengths and waveforms arrive from the
        // background readers at their own pace.
        int width = 0, height = 0;
        std::vector<uint8_t> rgb, last;
        for (int pass = 0, still = 0; pass < 400 && still < 8; ++pass) {
            platform::PumpWindowEvents();
            RunFrame(ctx);
            if (pass < 3) continue;
            rgb = x11.grab(xwindow, width, height);
            still = rgb == last ? still + 1 : 0;
            last = rgb;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Observed o;
        o.pixels = std::to_string(width) + "x" + std::to_string(height) + ":" +
                   std::to_string(std::hash<std::string>()(std::string(rgb.begin(), rgb.end())));
        for (char c : ui::LastMainWindowLayout().title)
            if (c < '0' || c > '9') o.title += c;
        const ui::TooltipSettings& tips = ui::GetTooltipSettings();
        std::ostringstream t;
        t << tips.enabled << " " << tips.alpha << " " << tips.maxWidth;
        o.tooltips = t.str();
        o.decoders = std::to_string(audio::FfmpegFallbackEnabled()) + "|" + audio::FfmpegPath() + "|" +
                     audio::PreferredAudioLangs();
        for (const auto& p : player.playlists)
            o.playlists += std::to_string(p->followActiveTrack) + std::to_string(p->stayOnTrackAllowed) + " ";
        return o;
    }

    static testsupport::TempDir* dir_;
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    json baseline;
};

testsupport::TempDir* SettingsKeys::dir_ = nullptr;

long long Minute() {
    return static_cast<long long>(std::time(nullptr)) / 60;
}

struct KeyCase {
    const char* key;
    const char* value; // JSON, other than the default
    Part changes;      // the part that must differ; None: the key cannot change anything (see the row's comment)
};

TEST_F(SettingsKeys, EachKeyChangesWhatTheProgramShowsOrDoes) {
    const std::string ffmpeg = (*dir_ / "one.flac").string(); // an existing file stands in for the program
    const KeyCase cases[] = {
        // Player pane and track table.
        {"colorEndOfTrackButton", "false", Part::Pixels},
        {"showSeekButtons", "false", Part::Pixels},
        {"showLoopShuffleButtons", "false", Part::Pixels},
        {"showEndOfTrackButton", "false", Part::Pixels},
        {"showCrossfadeButton", "false", Part::Pixels},
        {"allowStayOnTrack", "false", Part::Playlists},
        {"followActiveTrack", "true", Part::Playlists},
        {"showFileNamesInPlaylist", "true", Part::Pixels},
        {"showFormatColumn", "false", Part::Pixels},
        {"showBitrateColumn", "false", Part::Pixels},
        {"lengthsWithHours", "true", Part::Pixels},
        {"playlistTabOrder", "[1, 0]", Part::Pixels},
        {"parallelTabMarker", "\"%\"", Part::Pixels},
        // Sizes.
        {"controlScale", "1.6", Part::Pixels},
        {"topTimeFontSize", "40", Part::Pixels},
        {"topTitleFontSize", "40", Part::Pixels},
        {"waveH", "120", Part::Pixels},
        {"tabFontSize", "30", Part::Pixels},
        {"trackFontSize", "30", Part::Pixels},
        {"trackMarkScale", "1.5", Part::Pixels},
        // Top bar, clock and parallel names.
        {"showTopClock", "false", Part::Pixels},
        {"showTopClockSeconds", "true", Part::Pixels}, // against the starts' document, which has no seconds
        {"topClockFontSize", "44", Part::Pixels},
        {"topClockColor", "[0.2, 0.9, 0.3]", Part::Pixels},
        {"parallelNamesFontSize", "30", Part::Pixels},
        {"parallelNamesColor", "[1, 0, 0]", Part::Pixels},
        // Interface, tooltips and diagnostics.
        {"tipsEnabled", "false", Part::Tooltips},
        {"tipAlpha", "0.5", Part::Tooltips},
        {"tipMaxWidth", "800", Part::Tooltips},
        {"showCpuRam", "false", Part::Title},
        {"showBuildTime", "true", Part::Title},
        {"experimentalBorders", "false", Part::Pixels},
        {"borderColor", "[0.1, 0.5, 1.0]", Part::Pixels},
        {"altTransportIcons", "true", Part::Pixels},
        {"playerSkin", "1", Part::Pixels},
        {"playerSkin", "2", Part::Pixels},
        // Written as 0 on every save and never read back: nothing reads it.
        {"themeId", "3", Part::None},
        // The video mix, DJ and measurement windows that would show these figures are not part of this program.
        {"showCpuRamVideoMix", "true", Part::None},
        {"showCpuRamDj", "true", Part::None},
        {"showCpuRamMeasure", "true", Part::None},
        // Process, decoding.
        {"preferredAudioLangs", "\"cze,eng\"", Part::Decoders},
        {"ffmpegFallback", "true", Part::Decoders},
        {"ffmpegPath", nullptr, Part::Decoders},
        // Colours.
        {"palette", "{\"panelBg\": [0.5, 0.1, 0.1]}", Part::Pixels},
    };
    Observed base;
    long long baseMinute = -1;
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : ffmpeg));
        json document = baseline;
        // Every save writes the key; the tab order only when there is one.
        EXPECT_TRUE(document.contains(c.key) || std::string(c.key) == "playlistTabOrder");
        document[c.key] = c.value ? json::parse(c.value) : json(ffmpeg);
        if (c.changes == Part::None) continue;
        // The clock in the top bar shows the minute: the changed start is compared with a start of the unchanged
        // document within the same minute.
        bool steady = false;
        for (int attempt = 0; attempt < 4 && !steady; ++attempt) {
            if (baseMinute != Minute()) {
                baseMinute = Minute();
                base = start(baseline);
            }
            const Observed changed = start(document);
            if (Minute() != baseMinute) continue;
            steady = true;
            EXPECT_NE(PartOf(changed, c.changes), PartOf(base, c.changes));
        }
        EXPECT_TRUE(steady) << "every start ran into a new minute";
    }
}

} // namespace
