// The colour eyedropper on the display: the user's clicks and keys come from
// XTest while the eyedropper's loop runs (through its render callback).
#include <functional>
#include <gtest/gtest.h>

#include "platform/eyedropper.h"
#include "platform/gui_window.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// X11 last: its macros (None, Bool) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A plain window of one colour at (x, y), mapped and drawn.
class ColourPatch {
public:
    ColourPatch(int x, int y, unsigned long rgb) : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb; // a 24-bit TrueColor visual takes 0xRRGGBB as the pixel
        attributes.override_redirect = True;
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, 60, 60, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XSelectInput(dpy_, window_, ExposureMask);
        XMapRaised(dpy_, window_);
        XEvent event;
        XWindowEvent(dpy_, window_, ExposureMask, &event); // drawn once it is exposed
        XSync(dpy_, False);
    }
    ~ColourPatch() {
        if (!dpy_) return;
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
    }

private:
    Display* dpy_;
    Window window_ = 0;
};

// The colour of one pixel of the screen as 0xRRGGBB (a 24-bit TrueColor screen).
unsigned long ScreenPixel(int x, int y) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return ~0ul;
    unsigned long pixel = ~0ul;
    if (XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap)) {
        pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return pixel;
}

struct Case {
    const char* name;
    std::function<void(testsupport::X11Display&)> user; // what the user does once the eyedropper runs
    bool picked;
};

TEST(Eyedropper, LeftClickPicksThePixelEscapeAndRightClickCancel) {
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    ColourPatch patch(300, 200, 0xC8285A); // 200, 40, 90
    const Case cases[] = {
        {"left click on the patch", [](testsupport::X11Display& d) { d.click(330, 230); }, true},
        {"another key first, then a left click",
         [](testsupport::X11Display& d) {
             d.pressKey("a");
             d.click(330, 230);
         },
         true},
        {"Escape", [](testsupport::X11Display& d) { d.pressKey("Escape"); }, false},
        {"right click", [](testsupport::X11Display& d) { d.click(330, 230, 3); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float r = -1, g = -1, b = -1;
        int renders = 0;
        const bool picked = platform::PickScreenColor(r, g, b, [&] {
            if (renders++ == 0) c.user(x11);
        });
        EXPECT_EQ(picked, c.picked);
        EXPECT_GE(renders, 1) << "the program's windows keep drawing";
        if (c.picked) {
            EXPECT_NEAR(r, 200 / 255.0f, 0.002f);
            EXPECT_NEAR(g, 40 / 255.0f, 0.002f);
            EXPECT_NEAR(b, 90 / 255.0f, 0.002f);
        } else {
            EXPECT_EQ(r, -1.0f) << "outputs are left alone";
        }
    }
}

TEST(Eyedropper, ASwatchOfThePixelUnderThePointerFollowsItUntilThePick) {
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    constexpr unsigned long kColour = 0x2A7FD4;
    ColourPatch patch(500, 400, kColour); // 500..559, 400..459
    // The pointer near the patch's lower right corner: the swatch (48 pixels from 16 pixels right and below the
    // pointer) lies outside the patch, so what it shows can only be its own drawing.
    constexpr int px = 550, py = 450;
    constexpr int inside = 16 + 24, frame = 16; // the swatch's middle, its frame's top-left pixel
    x11.movePointer(100, 100);
    const unsigned long before = ScreenPixel(px + inside, py + inside);
    ASSERT_NE(before, kColour);

    int renders = 0;
    unsigned long shown = ~0ul, edge = ~0ul;
    float r = -1, g = -1, b = -1;
    const bool picked = platform::PickScreenColor(r, g, b, [&] {
        if (renders++ == 0) {
            x11.movePointer(px, py);
            return;
        }
        shown = ScreenPixel(px + inside, py + inside);
        if (shown == kColour || renders > 400) {
            edge = ScreenPixel(px + frame, py + frame);
            x11.click(px, py);
        }
    });
    ASSERT_TRUE(picked);
    EXPECT_EQ(shown, kColour) << "the swatch shows the colour under the pointer";
    EXPECT_EQ(edge, 0u) << "in a black frame";
    // The swatch stays off the pointer's pixel: the pick is the patch, not the swatch.
    EXPECT_NEAR(r, 0x2A / 255.0f, 0.002f);
    EXPECT_NEAR(g, 0x7F / 255.0f, 0.002f);
    EXPECT_NEAR(b, 0xD4 / 255.0f, 0.002f);
    EXPECT_EQ(ScreenPixel(px + inside, py + inside), before) << "the swatch goes away with the eyedropper";
}

// The picker of the case below, run in a process of its own (this test binary started again, with
// ULVO_TEST_EYEDROPPER_MARK naming a file to make once the pick waits for the user): the window system started as the
// program starts it, then a pick. Ends with 0 when the pick gave up without a colour.
TEST(Eyedropper, PickerOfTheCaseBelow) {
    const char* mark = std::getenv("ULVO_TEST_EYEDROPPER_MARK");
    if (mark == nullptr) GTEST_SKIP() << "run by the case below in a process of its own";
    if (!platform::InitWindowSystem()) _exit(2);
    float r = -1, g = -1, b = -1;
    bool marked = false;
    const bool picked = platform::PickScreenColor(r, g, b, [&] {
        if (!marked) std::ofstream(mark) << "waiting\n";
        marked = true;
    });
    _exit(picked ? 3 : 0);
}

// The X server ends (a desktop session that crashed, or one that was stopped) while the user picks a colour: the pick
// ends without a colour instead of waiting for a click that can no longer come, and without a crash, so the program
// goes on to its own shutdown.
TEST(Eyedropper, TheDisplayEndingDuringAPickEndsThePick) {
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "the server crashed" : "the server was stopped");
        testsupport::PrivateDisplay display{false};
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        testsupport::ScopedAppFolders folders; // the picker's log goes there
        testsupport::TempDir dir("ulvo-eyedropper-loss");
        const std::string mark = (dir / "waiting").string();
        const pid_t pid = testsupport::StartOwnCase("Eyedropper.PickerOfTheCaseBelow", "ULVO_TEST_EYEDROPPER_MARK", mark);
        ASSERT_GT(pid, 0);
        testsupport::ChildReaper reaper{pid};
        ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(mark); }, 30000))
            << "the pick did not start";
        ASSERT_TRUE(display.endServer(crash));
        int status = 0;
        ASSERT_TRUE(testsupport::WaitForChild(pid, 20000, status)) << "the pick went on for 20 s after its display ended";
        reaper.done = true;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the pick did not end without a colour";
    }
}

} // namespace
