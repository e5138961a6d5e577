// Plug-in editor windows under the test display: ZamVerb's editor opened and closed twenty times in both formats,
// closed by the user and at shutdown, always telling the plug-in before its window goes; and what a plug-in that
// fails or throws while opening leaves behind.

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/crash_guard.h"
#include "platform/editor_host_window.h"
#include "plugins/plugin_chain.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/tools/vst_editor_windows.h"
#include "support/sound_driver.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

class VstEditors : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    static void SetUpTestSuite() { folders_ = new testsupport::ScopedAppFolders(); }
    static void TearDownTestSuite() {
        delete folders_;
        folders_ = nullptr;
    }
    VstEditors() {
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        chain().configure(48000.0, 2, 512);
    }
    ~VstEditors() override { ui::CloseAllVstEditors(&player); }
    vst::PluginChain& chain() { return player.playlists[0]->engine.plugins(); }
    // Frames of the program's loop until pred holds (or 5 s passed).
    template <typename Pred> bool tickUntil(Pred pred) {
        return testsupport::WaitFor([&] {
            ui::UpdateVstEditors(player);
            return pred();
        });
    }

    static testsupport::ScopedAppFolders* folders_;
    testsupport::X11Display display;
    Player player;
};
testsupport::ScopedAppFolders* VstEditors::folders_ = nullptr;

TEST_F(VstEditors, ZamVerbOpensAndClosesTwentyTimesInBothFormats) {
    ASSERT_TRUE(display.ok()) << "needs an X display";
    for (const char* path : {"/usr/lib/vst3/ZamVerb.vst3", "/usr/lib/vst/ZamVerb-vst.so"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(chain().loadNow(path, ""), 0);
        vst::PluginInstance& plugin = *chain().slots()[0].plugin;
        ASSERT_TRUE(plugin.hasEditor());
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            ui::OpenVstEditor(&plugin);
            ui::OpenVstEditor(&plugin); // already open: the same window comes forward
            ASSERT_EQ(ui::OpenVstEditorCount(), 1);
            EXPECT_TRUE(plugin.isEditorOpen());
            const unsigned long window = ui::VstEditorWindowOf(&plugin);
            ASSERT_NE(window, 0u);
            ASSERT_EQ(display.waitForWindow(plugin.name(), 5000), window);
            // The window takes the size the editor asked for, and the editor paints when the frames idle it.
            int w = 0, h = 0;
            ASSERT_TRUE(tickUntil([&] { return platform::EditorHostWindowSize(window, w, h) && w > 100 && h > 100; }));
            if (round < 2) {
                ASSERT_TRUE(tickUntil([&] {
                    int gw = 0, gh = 0;
                    return testsupport::CountColours(display.grab(window, gw, gh)) > 4;
                }));
            }
            if (round % 2 == 0) {
                // The user closes the window: the plug-in lets go of it, then it goes.
                ASSERT_TRUE(display.requestClose(window));
                ASSERT_TRUE(tickUntil([&] { return ui::OpenVstEditorCount() == 0; }));
            } else {
                ui::CloseAllVstEditors(&player);
            }
            EXPECT_FALSE(plugin.isEditorOpen());
            EXPECT_EQ(display.waitForWindow(plugin.name(), 50), 0u) << "a window was left";
        }
        // A plug-in removed while its editor is open: its chain destroyed it (it closed its own editor), and the
        // next frame takes the window away without calling it.
        ui::OpenVstEditor(&plugin);
        ASSERT_EQ(ui::OpenVstEditorCount(), 1);
        chain().remove(0);
        ui::UpdateVstEditors(player);
        EXPECT_EQ(ui::OpenVstEditorCount(), 0);
        EXPECT_EQ(display.waitForWindow("ZamVerb", 50), 0u);
    }
}

TEST_F(VstEditors, ShutdownWithEditorsOpenClosesThemBeforeThePlayerGoes) {
    ASSERT_TRUE(display.ok()) << "needs an X display";
    ASSERT_EQ(chain().loadNow("/usr/lib/vst3/ZamVerb.vst3", ""), 0);
    ASSERT_EQ(chain().loadNow("/usr/lib/vst/ZamVerb-vst.so", ""), 1);
    vst::PluginInstance* plugins[2] = {chain().slots()[0].plugin.get(), chain().slots()[1].plugin.get()};
    for (vst::PluginInstance* p : plugins)
        ui::OpenVstEditor(p);
    ASSERT_EQ(ui::OpenVstEditorCount(), 2);
    ASSERT_TRUE(tickUntil([&] {
        int w = 0, h = 0;
        return platform::EditorHostWindowSize(ui::VstEditorWindowOf(plugins[1]), w, h) && w > 100;
    }));
    // The program's shutdown order: the editors, then (later) the chains with their plug-ins.
    ui::CloseAllVstEditors(&player);
    EXPECT_EQ(ui::OpenVstEditorCount(), 0);
    for (vst::PluginInstance* p : plugins)
        EXPECT_FALSE(p->isEditorOpen());
    player.playlists.clear();
    EXPECT_EQ(display.waitForWindow("ZamVerb", 50), 0u);
}

// A stand-in plug-in that records what the host did to it.
class FakeEditorPlugin : public vst::PluginInstance {
public:
    enum class Open { Succeeds, Refuses, Throws };
    explicit FakeEditorPlugin(Open open) : open_(open) {}

    bool isLoaded() const override { return true; }
    void prepare(double, int, int) override {}
    void process(float**, float**, int, int) override {}
    bool hasEditor() const override { return true; }
    bool openEditor(vst::NativeWindow parent, int& width, int& height) override {
        if (open_ == Open::Throws) throw std::runtime_error("editor exploded");
        if (open_ == Open::Refuses) return false;
        parent_ = parent;
        width = 0; // an editor of no size gets a window of the least size
        height = 0;
        return editorOpen_ = true;
    }
    void closeEditor() override {
        int w = 0, h = 0;
        windowAliveAtClose = platform::EditorHostWindowSize(parent_, w, h);
        editorOpen_ = false;
        ++closes;
    }
    void idleEditor() override {}
    bool isEditorOpen() const override { return editorOpen_; }
    bool takePendingResize(int&, int&) override { return false; }
    std::vector<uint8_t> getState() override { return {}; }
    void setState(const std::vector<uint8_t>&) override {}
    std::string name() const override { return "Ulvo fake editor"; }
    std::string path() const override { return "/fake.so"; }
    int latencySamples() const override { return 0; }
    std::string classId() const override { return {}; }
    const char* formatName() const override { return "VST2"; }

    bool windowAliveAtClose = false;
    int closes = 0;

private:
    Open open_;
    vst::NativeWindow parent_ = 0;
    bool editorOpen_ = false;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(VstEditors, PluginIsToldBeforeItsWindowGoesAndFailuresLeaveNothingListed) {
    ASSERT_TRUE(display.ok()) << "needs an X display";
    FakeEditorPlugin good(FakeEditorPlugin::Open::Succeeds);
    ui::OpenVstEditor(&good);
    ASSERT_EQ(ui::OpenVstEditorCount(), 1);
    ASSERT_NE(display.waitForWindow(good.name(), 5000), 0u);
    ui::CloseAllVstEditors(); // without a player every listed plug-in counts as alive
    EXPECT_EQ(good.closes, 1);
    EXPECT_TRUE(good.windowAliveAtClose);
    EXPECT_EQ(display.waitForWindow(good.name(), 50), 0u);

    FakeEditorPlugin refuses(FakeEditorPlugin::Open::Refuses);
    ui::OpenVstEditor(&refuses);
    EXPECT_EQ(ui::OpenVstEditorCount(), 0);
    EXPECT_EQ(display.waitForWindow(refuses.name(), 50), 0u);

    FakeEditorPlugin throws(FakeEditorPlugin::Open::Throws);
    ui::OpenVstEditor(&throws);
    EXPECT_EQ(ui::OpenVstEditorCount(), 0);
    EXPECT_EQ(display.waitForWindow(throws.name(), 50), 0u); // kept, but hidden
    const std::string crashes = ReadAll(platform::CrashLogPath());
    EXPECT_NE(crashes.find("OpenVstEditor"), std::string::npos);
    EXPECT_NE(crashes.find("plugin spadl pri otevirani editoru: Ulvo fake editor"), std::string::npos);
}

} // namespace
