// The plug-in requests of the effect windows: the browser over a catalogue scanned from a folder of real plug-ins
// (groups, filter, adding to a rack), the plug-in file dialog with the shell picker for a module of several classes,
// and what the frame body makes of each request.

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/build_paths.h"
#include "platform/file_dialogs.h"
#include "platform/gui_window.h"
#include "platform/message_box.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_chain.h"
#include "support/sound_driver.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/control_driver.h"
#include "ui/tools/vst_browser.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kShell = std::string(ULVO_TEST_VST_DIR) + "/test_shell.vst3";

class PluginRequests : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    PluginRequests() {
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        player.playlists[0]->engine.plugins().configure(48000.0, 2, 512);
        ctx = std::make_unique<FrameContext>(mainWindow, player, ui);
        platform::SetMessageBoxHandlerForTesting(
            [this](platform::MessageBoxKind, const std::string& title, const std::string& text) {
                boxes.push_back(title + ": " + text);
            });
        platform::SetFileDialogBackendForTesting([this](const platform::FileDialogRequest&) {
            std::vector<std::string> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            return answer;
        });
    }
    ~PluginRequests() override {
        platform::SetFileDialogBackendForTesting(nullptr);
        platform::SetMessageBoxHandlerForTesting(nullptr);
        vst::PluginCatalog::instance().stopScan();
        vst::PluginCatalog::instance().resetForTesting();
    }
    vst::PluginChain& chain() { return player.playlists[0]->engine.plugins(); }

    // A folder with three Zam plug-ins (two formats) and the test shell, scanned into the catalogue.
    void scanFolder() {
        const fs::path folder = folders.root() / "plugins";
        fs::create_directories(folder);
        fs::create_directory_symlink("/usr/lib/vst3/ZamVerb.vst3", folder / "ZamVerb.vst3");
        fs::create_directory_symlink("/usr/lib/vst3/ZamComp.vst3", folder / "ZamComp.vst3");
        fs::create_symlink("/usr/lib/vst/ZamVerb-vst.so", folder / "ZamVerb-vst.so");
        fs::copy_file(kShell, folder / "test_shell.vst3");
        vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
        catalog.resetForTesting();
        catalog.setCachePath((folders.root() / "vst_index.json").string());
        catalog.setScanFolders({folder.string()});
        catalog.startScan(true);
        ASSERT_TRUE(testsupport::WaitFor([&] { return !catalog.scanRunning.load(); }, 30000));
        entries = catalog.entries();
    }

    testsupport::ScopedAppFolders folders;
    platform::GuiWindow mainWindow; // never created: no window system is needed
    Player player;
    AppUiState ui;
    std::unique_ptr<FrameContext> ctx;
    std::vector<std::string> boxes;
    std::vector<std::vector<std::string>> answers;
    std::vector<vst::PluginInfo> entries;
};

TEST_F(PluginRequests, BrowserListsTheScannedCatalogueByGroupAndFilterAndAddsToARack) {
    scanFolder();
    ASSERT_EQ(entries.size(), 6u); // three classes of the shell, ZamComp, ZamVerb twice
    ui.vstBrowserOpen = true;
    ui.vstBrowserRack = 0;
    uitest::ControlDriver driver([&] { ui::DrawVstBrowserWindow(ui); });
    auto listed = [&] {
        driver.frame();
        std::multiset<std::string> names;
        for (const auto& [name, rect] : driver.rects())
            if (name.rfind("row:", 0) == 0) {
                const vst::PluginInfo& e = entries[std::stoi(name.substr(4))];
                names.insert(e.name + " " + e.format);
            }
        return names;
    };
    using Names = std::multiset<std::string>;
    struct Case {
        const char* group;
        const char* filter;
        Names names;
    };
    const Case cases[] = {
        {"",
         "",
         {"Shell Chorus VST3", "Shell Echo VST3", "Shell Flanger VST3", "ZamComp VST3", "ZamVerb VST3",
          "ZamVerb VST2"}},
        {"@cat:Reverb|Stereo", "", {"ZamVerb VST3"}}, // the part of "Fx|Reverb|Stereo" after its first "|"
        {"@vendor:Damien Zammit", "", {"ZamComp VST3", "ZamVerb VST3", "ZamVerb VST2"}},
        {"@vendor:damien zammit", "", {}}, // vendors compare exactly
        {"@fmt:VST2", "", {"ZamVerb VST2"}},
        {"@inst", "", {}},
        {"", "ZÁMV", {"ZamVerb VST3", "ZamVerb VST2"}}, // case and accents never matter
        {"", "damien", {"ZamComp VST3", "ZamVerb VST3", "ZamVerb VST2"}},
        {"@fmt:VST3", "shell", {"Shell Chorus VST3", "Shell Echo VST3", "Shell Flanger VST3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " / " + c.filter);
        ui.vstBrowserGroup = c.group;
        std::snprintf(ui.vstBrowserFilter, sizeof ui.vstBrowserFilter, "%s", c.filter);
        EXPECT_EQ(listed(), c.names);
    }
    // The sidebar offers the subcategories and the vendors found, each once.
    ui.vstBrowserGroup.clear();
    ui.vstBrowserFilter[0] = '\0';
    driver.frame();
    EXPECT_TRUE(driver.has("group:@cat:Dynamics|Mono"));
    EXPECT_TRUE(driver.has("group:@vendor:Damien Zammit"));
    EXPECT_FALSE(driver.has("group:@cat:"));

    // Choose ZamVerb VST3, switch to a group that hides it: "Přidat" still adds it.
    int verb3 = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (entries[i].name == "ZamVerb" && entries[i].format == "VST3") verb3 = i;
    driver.click("row:" + std::to_string(verb3));
    EXPECT_EQ(ui.vstBrowserSelected, verb3);
    ui.vstBrowserGroup = "@fmt:VST2";
    driver.frame();
    driver.click("add");
    ASSERT_TRUE(ui.vstAddRequest);
    EXPECT_EQ(ui.vstAddRack, 0);
    EXPECT_EQ(ui.vstAddClass, entries[verb3].uid);
    CarryOutRequests(*ctx);
    EXPECT_FALSE(ui.vstAddRequest);
    EXPECT_TRUE(ui.vstAddPath.empty());
    ASSERT_EQ(chain().slots().size(), 1u);
    EXPECT_STREQ(chain().slots()[0].plugin->formatName(), "VST3");
    EXPECT_EQ(chain().slots()[0].plugin->name(), "ZamVerb");
    EXPECT_TRUE(ui.vstBrowserOpen);

    // A double click adds and closes the browser.
    int verb2 = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (entries[i].name == "ZamVerb" && entries[i].format == "VST2") verb2 = i;
    driver.frame();
    driver.doubleClick(driver.rect("row:" + std::to_string(verb2)).centre());
    EXPECT_FALSE(ui.vstBrowserOpen);
    CarryOutRequests(*ctx);
    ASSERT_EQ(chain().slots().size(), 2u);
    EXPECT_STREQ(chain().slots()[1].plugin->formatName(), "VST2");
    EXPECT_TRUE(boxes.empty());

    // A catalogue entry that no longer loads says so.
    ui.vstAddRequest = true;
    ui.vstAddRack = 0;
    ui.vstAddPath = (folders.root() / "gone.so").string();
    CarryOutRequests(*ctx);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VST pluginy: Plugin z katalogu se nepodařilo načíst.");
}

TEST_F(PluginRequests, ShellPickerChoosesOneClassOfAModuleWithSeveral) {
    ui.addPluginFileRack = 0;
    answers = {{kShell}};
    CarryOutRequests(*ctx);
    EXPECT_EQ(ui.addPluginFileRack, -1);
    ASSERT_EQ(ui.vstShellClasses.size(), 3u); // the audio-effect classes, not the controller
    EXPECT_EQ(ui.vstShellRack, 0);
    EXPECT_EQ(ui.vstShellPath, kShell);
    EXPECT_TRUE(chain().slots().empty());

    std::strcpy(ui.vstShellFilter, "CHOR");
    uitest::ControlDriver driver([&] { ui::DrawVstShellPicker(ui); });
    std::vector<std::string> rows;
    for (const auto& [name, rect] : driver.rects())
        if (name.rfind("class:", 0) == 0) rows.push_back(name.substr(6));
    ASSERT_EQ(rows, std::vector<std::string>{"0000000200000000000000000000005A"});
    driver.click("class:" + rows[0]);
    EXPECT_EQ(ui.vstShellChosen, rows[0]);
    EXPECT_TRUE(ui.vstShellClasses.empty());
    // The test shell's classes cannot be made: the chosen one is tried and the failure said.
    CarryOutRequests(*ctx);
    EXPECT_TRUE(ui.vstShellChosen.empty());
    EXPECT_TRUE(ui.vstShellPath.empty());
    EXPECT_EQ(ui.vstShellRack, -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VST pluginy: Vybraný plugin ze shellu se nepodařilo načíst.");

    // "Zrušit" ends the choice without one.
    ui.addPluginFileRack = 0;
    answers = {{kShell}};
    CarryOutRequests(*ctx);
    ASSERT_EQ(ui.vstShellClasses.size(), 3u);
    driver.frame();
    driver.click("shellCancel");
    EXPECT_TRUE(ui.vstShellClasses.empty());
    EXPECT_TRUE(ui.vstShellChosen.empty());
    CarryOutRequests(*ctx);
    EXPECT_EQ(boxes.size(), 1u);

    // A module of one class loads at once; a file that is no plug-in says so.
    ui.addPluginFileRack = 0;
    answers = {{"/usr/lib/vst3/ZamVerb.vst3"}};
    CarryOutRequests(*ctx);
    EXPECT_TRUE(ui.vstShellClasses.empty());
    ASSERT_EQ(chain().slots().size(), 1u);
    ui.addPluginFileRack = 0;
    answers = {{"/etc/hostname"}};
    CarryOutRequests(*ctx);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "VST pluginy: Plugin se nepodařilo načíst (není to VST2/VST3 efekt?).");
}

} // namespace
