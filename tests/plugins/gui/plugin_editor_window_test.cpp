// Editors of real plug-ins in windows of their own, opened and closed repeatedly under the test display.
#include "platform/editor_host_window.h"
#include "plugins/plugin_chain.h"
#include "plugins/plugin_editor_window.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <gtest/gtest.h>

namespace {

// Frames of the program's loop until pred holds (or 5 s passed).
template <typename Pred> bool TickUntil(vst::PluginEditorWindows& windows, vst::PluginChain& chain, Pred pred) {
    return testsupport::WaitFor([&] {
        windows.tick({&chain});
        return pred();
    });
}

} // namespace

TEST(PluginEditorWindow, ZamVerbEditorOpensAndClosesTenTimesInBothFormats) {
    testsupport::X11Display display;
    ASSERT_TRUE(display.ok()) << "needs an X display";
    for (const char* path : {"/usr/lib/vst3/ZamVerb.vst3", "/usr/lib/vst/ZamVerb-vst.so"}) {
        SCOPED_TRACE(path);
        vst::PluginChain chain;
        chain.configure(48000.0, 2, 512);
        ASSERT_EQ(chain.loadNow(path, ""), 0);
        vst::PluginInstance& plugin = *chain.slots()[0].plugin;
        ASSERT_TRUE(plugin.hasEditor());
        vst::PluginEditorWindows windows;
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(windows.open(chain, 0));
            EXPECT_TRUE(windows.open(chain, 0)); // already open: the same window
            EXPECT_EQ(windows.count(), 1u);
            EXPECT_TRUE(plugin.isEditorOpen());
            const unsigned long shown = display.waitForWindow(plugin.name(), 5000);
            ASSERT_NE(shown, 0u);
            // The editor drew itself into the window at the size it asked for.
            int w = 0, h = 0;
            ASSERT_TRUE(TickUntil(windows, chain,
                                  [&] { return platform::EditorHostWindowSize(shown, w, h) && w > 100 && h > 100; }));
            // The editor paints only when its idle calls run (for VST3: the timers it registered with the host's
            // run loop), so a painted window shows that the frame loop drives it.
            ASSERT_TRUE(TickUntil(windows, chain, [&] {
                int gw = 0, gh = 0;
                return testsupport::CountColours(display.grab(shown, gw, gh)) > 4;
            }));
            if (round % 2 == 0) {
                // The user closes the window.
                ASSERT_TRUE(display.requestClose(shown));
                ASSERT_TRUE(TickUntil(windows, chain, [&] { return windows.count() == 0; }));
            } else {
                windows.closeAll();
            }
            EXPECT_FALSE(plugin.isEditorOpen());
        }
        // A plug-in removed while its editor is open closes its editor itself; the window follows.
        ASSERT_TRUE(windows.open(chain, 0));
        chain.remove(0);
        windows.tick({&chain});
        EXPECT_EQ(windows.count(), 0u);
    }
}
