// The root settings of the state document, each read at start from a document that holds a value other than its
// default, against the same document without it: the program then shows or does something else. What is compared
// is what a user or the configured component gets after whole passes of the program: the main window's pixels
// (read back from the X server), its title, the tooltip style handed to the interface, the decoder settings, the
// playlists' switches, the font size the settings window and a menu draw with, the main thread's priority, the
// media-server connection and its stream choices, the route of a playlist made afterwards and the plug-in scan's
// folders. Keys that cannot change anything are rows without a check, with the reason; keys whose effect needs a
// user's gesture or a playing track are rows naming the test that shows it.
#include "app/frame_body.h"
#include "app/later_services.h"
#include "app/plugin_services.h"
#include "app/sampler_services.h"
#include "app/state_io.h"
#include "app/window_frames.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/media_gen.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "net/emby/emby_login_store.h"
#include "net/emby/emby_playback_info.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "plugins/plugin_catalog.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/emby/emby_browser_state.h"
#include "ui/emby/emby_sign_in.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/playlist_tabs.h"
#include "ui/main/widgets.h"
#include "ui/skin/skin_document.h"
#include "ui/skin/skin_player.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/style.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

constexpr const char* kServer = "http://127.0.0.1:9";

// What one start of the program gives, part by part.
struct Observed {
    std::string pixels;    // a digest of the main window's pixels
    std::string title;     // the main window's title without digits (the load figures move)
    std::string tooltips;  // the tooltip style the interface was given
    std::string decoders;  // the decoder settings
    std::string playlists; // the playlists' switches set by the passes
    std::string priority;  // the main thread's nice value and whether the system refused a change
    std::string emby;      // signed in, the sign-in's log line, the stream caps and the HEVC choice
    std::string newOutput; // the route a playlist made after the start gets
    std::string plugins;   // the folders the plug-in scan goes through
    std::string font;      // the font size another window (the settings window, a menu) drew with
};

// None: the key cannot change anything (see the row's comment). Elsewhere: the effect needs a user's gesture or a
// playing track; the row's comment names the test that shows it.
enum class Part {
    Pixels,
    Title,
    Tooltips,
    Decoders,
    Playlists,
    Priority,
    Emby,
    NewOutput,
    Plugins,
    Font,
    None,
    Elsewhere
};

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
    case Part::Priority:
        return o.priority;
    case Part::Emby:
        return o.emby;
    case Part::NewOutput:
        return o.newOutput;
    case Part::Plugins:
        return o.plugins;
    case Part::Font:
        return o.font;
    case Part::None:
    case Part::Elsewhere:
        break;
    }
    static const std::string none;
    return none;
}

// What a start may arrange around the document.
struct Scene {
    bool inBackground = false;                             // another program's window is in front
    std::function<void(Player&, AppUiState&)> afterLoad{}; // asks for something right after the load
    // A window besides the main one whose font counts, when it is open after the passes.
    std::function<platform::GuiWindow*(FrameContext&)> window{};
};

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
        DestroySampler();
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
        baseline = testsupport::ParseJson(in);
        // The clock without seconds, so that two starts in a row show the same (but for a new minute).
        baseline["showTopClockSeconds"] = false;
        // A sign-in saved for a media server on a closed local port: a start with that server's address signs in.
        ASSERT_TRUE(net::SaveEmbyLogin("klic-zarizeni", "uzivatel1", kServer));
        platform::OpenLog("tests");
        // A skin of one labelled button.
        testsupport::WriteFile(skinPath(), R"({"name": "klic", "elements": [
                                   {"type": "button", "x": 20, "y": 10, "w": 220, "h": 50, "text": "SKIN"}]})");
    }
    void TearDown() override {
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
        audio::SetFfmpegFallbackEnabled(false);
        audio::SetFfmpegPath("");
        audio::SetPreferredAudioLangs("");
        WaveformCache::instance().stop();
        platform::CloseLog();
    }
    std::string documentPath() const { return (folders.root() / "state.json").string(); }
    static std::string skinPath() { return ui::SkinsFolder() + "/klic.json"; }
    std::string logText() const { return testsupport::ReadFile(platform::LogFilePath()); }

    // A start of the program on the document (with a new main window: the tab bar keeps the order of its tabs),
    // passes until it settles, and what they gave.
    Observed start(const json& document, const Scene& scene = Scene()) {
        std::ofstream(documentPath(), std::ios::trunc) << document.dump();
        const size_t logBefore = logText().size();
        ui::ResetMainWindowParts();
        CreateSampler();
        ui::GetMainWindowParts().sampler = [] { return RunningSampler(); };
        if (scene.inBackground) ui::GetMainWindowParts().isForeground = [] { return false; };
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
        ui::InstallSkinParts(ui::GetMainWindowParts(), ui::SkinContext{&player, nullptr, nullptr, &ui});
        // What the start-up does with the loaded settings besides the windows.
        ApplyLanguageAndPriority(ui);
        SignInToMediaServer(ui);
        StartPluginCatalog(ui.vstScanFolders);
        vst::PluginCatalog::instance().stopScan();
        StartWaveformCache(ui);
        if (scene.afterLoad) scene.afterLoad(player, ui);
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
        // The font size the other window drew its last pass with.
        if (platform::GuiWindow* other = scene.window ? scene.window(ctx) : nullptr) {
            ImGuiContext* current = ImGui::GetCurrentContext();
            ImGui::SetCurrentContext(other->imguiContext);
            o.font = std::to_string(ImGui::GetFontSize());
            ImGui::SetCurrentContext(current);
        }
        // The log lines the start wrote, from their text on (the time before it differs).
        const std::string log = logText().substr(logBefore);
        const auto logged = [&log](const char* text) {
            const size_t at = log.find(text);
            return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
        };
        o.priority =
            std::to_string(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()))) + " " + logged("priorita procesu");
        const std::optional<std::string> hevcBlock = net::EmbyHevcStatusText();
        o.emby = std::to_string(ui::IsEmbySignedIn()) + "|" + logged("emby: prihlaseni") + "|" +
                 std::to_string(ui::EmbyBrowserState().maxBitrateKbps) + "|" + std::to_string(net::EmbyMaxHeight()) +
                 "|" + hevcBlock.value_or("hevc");
        for (const std::string& folder : vst::PluginCatalog::instance().scanFolders())
            o.plugins += folder + ";";
        // A playlist made now, as the tab bar's button makes it.
        if (Playlist* made = ui::NewPlaylist(player, ui))
            o.newOutput = std::to_string(made->output.kind) + " " + made->output.deviceName;
        DestroyToolWindows(ctx);
        // Back to how the process was before the start.
        ui::EmbySignOut();
        net::ResetEmbyPlaybackSwitchesForTesting();
        platform::SetProcessPriorityRaised(false);
        ui::SetLanguage(0);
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

// The first playlist's first track loaded into the player pane, as "Načíst soubor" does.
void LoadFirstTrack(Player& player, AppUiState&) {
    player.playlist(0)->loadTrack(0);
}

struct KeyCase {
    const char* key;
    const char* value;                       // JSON, other than the default
    Part changes;                            // the part that must differ; None and Elsewhere: see the row's comment
    std::function<void(json&)> context = {}; // what both documents hold besides the key
    Scene scene = {};                        // what both starts arrange around the document
};

TEST_F(SettingsKeys, EachKeyChangesWhatTheProgramShowsOrDoes) {
    const std::string ffmpeg = (*dir_ / "one.flac").string(); // an existing file stands in for the program
    const std::string skin = skinPath();
    const auto withSkin = [&skin](json& d) {
        d["useSkinPlayer"] = true;
        d["activeSkinPath"] = skin;
    };
    const auto withSampler = [](json& d) { d["sampler"]["visible"] = true; };
    const auto withServer = [](json& d) { d["embyServerUrl"] = kServer; };
    const KeyCase cases[] = {
        // Player pane and track table.
        // The shown track's own start: a mark on the whole waveform, or the start of a cut waveform.
        {"trackStartMode",
         "1",
         Part::Pixels,
         [](json& d) { d["playlists"][0]["tracks"][0]["startOffset"] = 1.5; },
         {false, LoadFirstTrack}},
        {"colorEndOfTrackButton", "false", Part::Pixels},
        {"showSeekButtons", "false", Part::Pixels},
        {"showLoopShuffleButtons", "false", Part::Pixels},
        {"showEndOfTrackButton", "false", Part::Pixels},
        {"showCrossfadeButton", "false", Part::Pixels},
        {"allowStayOnTrack", "false", Part::Playlists},
        // Acts when the volume is moved: PlayerPaneTest.VolumeFader, Shortcuts.VolumeStepsOnTheFader.
        {"linkAllVolumes", "true", Part::Elsewhere},
        {"followActiveTrack", "true", Part::Playlists},
        {"showFileNamesInPlaylist", "true", Part::Pixels},
        {"showFormatColumn", "false", Part::Pixels},
        {"showBitrateColumn", "false", Part::Pixels},
        {"lengthsWithHours", "true", Part::Pixels},
        // The passes hand it to the playlists' tick, which marks a playing track: Transport.PlayedAfterTheThreshold.
        {"playedThresholdSeconds", "0.0", Part::Elsewhere},
        {"playlistTabOrder", "[1, 0]", Part::Pixels},
        {"parallelTabMarker", "\"%\"", Part::Pixels},
        // Sizes.
        {"controlScale", "1.6", Part::Pixels},
        {"samplerPadScale", "2.5", Part::Pixels, withSampler},
        {"topTimeFontSize", "40", Part::Pixels},
        {"topTitleFontSize", "40", Part::Pixels},
        // The settings window, opened in both starts: the size of its text.
        {"settingsFontSize",
         "30",
         Part::Font,
         {},
         {false, [](Player&, AppUiState& ui) { ui.settingsOpenRequested = true; },
          [](FrameContext& ctx) { return ctx.settingsWindow.get(); }}},
        // A playlist tab's menu, opened in both starts: the size of its text.
        {"menuFontSize",
         "30",
         Part::Font,
         {},
         {false,
          [](Player& player, AppUiState& ui) {
              Player* owner = &player;
              AppUiState* state = &ui;
              ui::OpenAnchoredPopup(
                  ui, ImVec2(300, 150), ImVec2(300, 150),
                  [owner, state] { ui::DrawPlaylistTabMenu(*owner->playlist(0), 0, *state, *owner); }, false);
          },
          [](FrameContext& ctx) { return ctx.popupWindow.get(); }}},
        // The confirmations in the top bar: the recorder's stop question is asked in both starts.
        {"dialogFontSize", "30", Part::Pixels, {}, {false, [](Player&, AppUiState& ui) { ui.recordConfirm = 2; }}},
        {"waveH", "120", Part::Pixels},
        {"tabFontSize", "30", Part::Pixels},
        {"trackFontSize", "30", Part::Pixels},
        {"samplerPadFontSize", "34", Part::Pixels, withSampler},
        {"trackMarkScale", "1.5", Part::Pixels},
        // Top bar, clock and parallel names.
        {"showTopClock", "false", Part::Pixels},
        {"showTopClockSeconds", "true", Part::Pixels}, // against the starts' document, which has no seconds
        {"topClockFontSize", "44", Part::Pixels},
        {"topClockColor", "[0.2, 0.9, 0.3]", Part::Pixels},
        {"parallelNamesFontSize", "30", Part::Pixels},
        {"parallelNamesColor", "[1, 0, 0]", Part::Pixels},
        // Interface, tooltips and diagnostics.
        {"uiLanguage", "1", Part::Pixels},
        {"tipsEnabled", "false", Part::Tooltips},
        {"tipAlpha", "0.5", Part::Tooltips},
        {"tipMaxWidth", "800", Part::Tooltips},
        {"showCpuRam", "false", Part::Title},
        // The program has no video mix, DJ or measurement window that would show these figures.
        {"showCpuRamVideoMix", "true", Part::None},
        {"showCpuRamDj", "true", Part::None},
        {"showCpuRamMeasure", "true", Part::None},
        {"showBuildTime", "true", Part::Title},
        {"inactiveOverlay", "false", Part::Pixels, {}, {true, {}}},
        {"experimentalBorders", "false", Part::Pixels},
        {"borderColor", "[0.1, 0.5, 1.0]", Part::Pixels},
        {"altTransportIcons", "true", Part::Pixels},
        {"playerSkin", "1", Part::Pixels},
        {"playerSkin", "2", Part::Pixels},
        // The loaded track's cursor on the waveform moves.
        {"displayLatencyOffsetMs", "-200", Part::Pixels, {}, {false, LoadFirstTrack}},
        {"displayLatencyOffsetMs", "300", Part::Pixels, {}, {false, LoadFirstTrack}},
        // Written as 0 on every save and never read back: nothing reads it.
        {"themeId", "3", Part::None},
        // Skins.
        {"useSkinPlayer", "true", Part::Pixels, [&skin](json& d) { d["activeSkinPath"] = skin; }},
        {"activeSkinPath", nullptr, Part::Pixels, [](json& d) { d["useSkinPlayer"] = true; }},
        {"skinFullWindow", "true", Part::Pixels, withSkin},
        // Process, decoding and plug-ins.
        {"raiseProcessPriority", "true", Part::Priority},
        {"preferredAudioLangs", "\"cze,eng\"", Part::Decoders},
        {"ffmpegFallback", "true", Part::Decoders},
        {"ffmpegPath", nullptr, Part::Decoders},
        {"vstScanFolders", nullptr, Part::Plugins},
        // Media server: the saved sign-in belongs to kServer.
        {"embyServerUrl", "\"http://127.0.0.1:9\"", Part::Emby},
        {"embyUserName", "\"Jana\"", Part::Emby, withServer}, // the sign-in's log line counts its bytes
        // Replaced at every start by the identifier of the saved sign-in, which is the one used.
        {"embyUserId", "\"jiny\"", Part::None},
        {"embyMaxBitrateKbps", "8000", Part::Emby},
        {"embyMaxHeight", "720", Part::Emby},
        {"embyPreferHevc", "true", Part::Emby},
        // Colours, palettes and output.
        {"palette", "{\"panelBg\": [0.5, 0.1, 0.1]}", Part::Pixels},
        // Offered for choosing in the settings window's theme section: SettingsSections.Theme.
        {"savedPalettes", "[{\"name\": \"Klub\", \"colors\": {\"text\": [1, 0, 0]}}]", Part::Elsewhere},
        {"tabColorPresets", "[{\"name\": \"Modra\", \"color\": [0, 0, 1]}]", Part::Pixels,
         [](json& d) { d["playlists"][0]["tabColorIdx"] = 0; }},
        // A device that is not listed leaves a new playlist on the default device; a JACK server's route is taken as
        // it is named.
        {"defaultOutput", "{\"kind\": \"asio\", \"asioDriver\": \"Pult\", \"asioChannel\": 2}", Part::NewOutput},
    };
    // A start of the document without the key, reused while the minute shown by the clock stays.
    Observed shared;
    long long sharedMinute = -1;
    for (const KeyCase& c : cases) {
        const std::string value = c.value ? c.value
                                          : json(std::string(c.key) == "activeSkinPath"   ? skin
                                                 : std::string(c.key) == "vstScanFolders" ? dir_->str()
                                                                                          : ffmpeg)
                                                .dump();
        SCOPED_TRACE(std::string(c.key) + " = " + value);
        json without = baseline;
        if (c.context) c.context(without);
        json document = without;
        // Every save writes the key; the tab order only when there is one.
        EXPECT_TRUE(document.contains(c.key) || std::string(c.key) == "playlistTabOrder");
        document[c.key] = testsupport::ParseJson(std::string(c.key) == "vstScanFolders" ? "[" + value + "]" : value);
        if (c.changes == Part::None || c.changes == Part::Elsewhere) continue;
        const bool plain = !c.context && !c.scene.inBackground && !c.scene.afterLoad;
        // The clock in the top bar shows the minute: the changed start is compared with a start of the unchanged
        // document within the same minute.
        bool steady = false;
        for (int attempt = 0; attempt < 4 && !steady; ++attempt) {
            const long long minute = Minute();
            Observed base = shared;
            if (!plain || sharedMinute != minute) {
                base = start(without, c.scene);
                if (plain) {
                    shared = base;
                    sharedMinute = minute;
                }
            }
            const Observed changed = start(document, c.scene);
            if (Minute() != minute) {
                sharedMinute = -1;
                continue;
            }
            steady = true;
            EXPECT_NE(PartOf(changed, c.changes), PartOf(base, c.changes));
        }
        EXPECT_TRUE(steady) << "every start ran into a new minute";
    }
}

} // namespace
