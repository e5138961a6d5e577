// A plug-in editor's host window that cannot be made says why: the log line the caller writes carries a cause,
// never 0 ("chyba 0" told the user nothing), and a window that was made reports no error.

#include "platform/editor_host_window.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(EditorHostWindow, CreationReportsACauseOnlyWhenItFails) {
    // Without a display: in a fresh process (the connection is opened once per process and then kept).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsigned long error = 0;
            const platform::EditorHostWindow window = platform::CreateEditorHostWindow("x", 420, 320, &error);
            _exit(window != 0 ? 2 : error == 0 ? 3 : 0);
        },
        testing::ExitedWithCode(0), "")
        << "2: a window without a display, 3: a failure without a cause";

    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the success case needs a display";
    unsigned long error = 12345;
    const platform::EditorHostWindow window = platform::CreateEditorHostWindow("Editor", 420, 320, &error);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(error, 0u);
    int width = 0, height = 0;
    ASSERT_TRUE(platform::EditorHostWindowSize(window, width, height));
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, 320);
    platform::DestroyEditorHostWindow(window);
}

} // namespace
