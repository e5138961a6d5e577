/*
 * Tests dragging files onto a window over the X11 drag-and-drop protocol, both with drags started
 * by platform::DragFilesOut and with protocol messages the test builds by hand. The receiving
 * window runs in a child process that reports through a state file, so checks poll that file until
 * it shows the expected result. Client points are turned into screen points using the window
 * origin measured once at set-up, so the window must stay where it is during a test. Tests that
 * need a held button or a key fake them from a second thread while the drag call blocks.
 */
#include "platform/file_transfer.h"
#include "platform/build_paths.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// X11 last: its macros (None, Bool, Status) must not reach the headers above.
#include "platform/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

// The drop record of the child's window as it wrote it last.
struct DropRecord {
    // Zero means that no record has been read yet; set-up waits for a positive value before a test
    // may start.
    long pass = 0;
    int dragOver = 0, x = 0, y = 0, pending = 0, dropY = 0;
    std::vector<std::string> paths;
};

// A player window in another process (see drop_child), found on the display,
// with a pointer that the test places over it.
class FileDrop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(x.open());
        statePath = (dir / "state").string();
        std::string program = ULVO_DROP_TARGET_CHILD;
        // posix_spawn takes non-const argument strings, hence the mutable local copy of the
        // program path. The child gets the state file's path as its only argument.
        char* argv[] = {program.data(), statePath.data(), nullptr};
        ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
        window = desktop.waitForWindow("ulvo-drop-target", 15000);
        ASSERT_NE(window, 0u) << "the drop target window did not appear";
        Window unused;
        XTranslateCoordinates(x.display(), window, DefaultRootWindow(x.display()), 0, 0, &windowX, &windowY, &unused);
        ASSERT_TRUE(testsupport::WaitFor([&] { return read().pass > 0; }, 10000));
    }

    // Runs after a skipped or failed set-up too, so both the child and its window may still be
    // zero here.
    void TearDown() override {
        if (child <= 0) return;
        if (window) desktop.requestClose(window);
        int status = 0;
        // The successful waitpid also reaps the child. If it has not ended within five seconds it
        // is killed, and the blocking waitpid then collects it so that no zombie stays behind.
        if (!testsupport::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 5000)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }

    // A missing or empty file gives the default record with pass 0. The first line holds seven
    // numbers, the last being the count of paths, which follow one to a line; a file cut short
    // gives fewer paths than the count.
    DropRecord read() const {
        DropRecord r;
        std::ifstream in(statePath);
        std::string line;
        if (!std::getline(in, line)) return r;
        std::istringstream head(line);
        size_t count = 0;
        head >> r.pass >> r.dragOver >> r.x >> r.y >> r.pending >> r.dropY >> count;
        while (r.paths.size() < count && std::getline(in, line))
            r.paths.push_back(line);
        return r;
    }
    // The record after the child has run at least two more passes, so that
    // everything sent before the call has been seen.
    DropRecord settled() const {
        // One more pass is not enough: if the file says 7, pass 8 may have begun before the
        // message arrived, while pass 9 began after it. On a timeout the last record read is
        // returned, and the caller's checks have to catch it.
        const long from = read().pass;
        DropRecord r;
        testsupport::WaitFor([&] { return (r = read()).pass >= from + 2; });
        return r;
    }

    void pointTo(int clientX, int clientY) {
        XWarpPointer(x.display(), None, DefaultRootWindow(x.display()), 0, 0, 0, 0, windowX + clientX,
                     windowY + clientY);
        // Waits until the server has handled the move, so that a drag started next finds the
        // pointer in its new place.
        XSync(x.display(), False);
    }

    std::string touch(const std::string& name) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "x";
        return path;
    }

    // A drag that the test sends itself, message by message.
    void send(const char* type, long l1, long l2 = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = x.atom(type);
        e.xclient.format = 32;
        // The source window, to which the target addresses its XdndStatus answers; hoverAt waits
        // for them there.
        e.xclient.data.l[0] = static_cast<long>(x.window());
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        XSendEvent(x.display(), window, False, NoEventMask, &e);
        XFlush(x.display());
    }
    void enter(const std::vector<const char*>& types) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = x.atom("XdndEnter");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(x.window());
        // The protocol version goes in the top byte, and bit 0 says that there are more than three
        // types: four types give 0x05000001, three give 0x05000000.
        e.xclient.data.l[1] = (5L << 24) | (types.size() > 3 ? 1 : 0);
        std::vector<Atom> atoms;
        for (const char* t : types)
            atoms.push_back(x.atom(t));
        for (size_t i = 0; i < atoms.size() && i < 3; ++i)
            e.xclient.data.l[2 + i] = static_cast<long>(atoms[i]);
        // Set before the message is sent, so the list is in place when the target handles the
        // enter. Format 32 data is passed to Xlib as an array of longs, which is what Atom is.
        XChangeProperty(x.display(), x.window(), x.atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XSendEvent(x.display(), window, False, NoEventMask, &e);
        XFlush(x.display());
    }
    // Moves the hovering drag to a client point and waits for the window's answer.
    bool hoverAt(int clientX, int clientY) {
        // Root coordinates packed as x in the high 16 bits and y in the low 16: root point (130,
        // 170) becomes 130 * 65536 + 170. A negative y would overwrite the x bits. The real
        // pointer does not move.
        send("XdndPosition", 0, (static_cast<long>(windowX + clientX) << 16) | (windowY + clientY));
        XEvent status;
        const Atom statusType = x.atom("XdndStatus");
        // Any XdndStatus counts, whether it accepts or refuses the drag, so a true result only
        // says that the window answered.
        return x.waitFor(
            [&](const XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == statusType; }, status,
            std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }

    testsupport::TempDir dir{"ulvo-drop"};
    testsupport::X11Display desktop;
    platform::X11Selection x;
    std::string statePath;
    pid_t child = 0;
    unsigned long window = 0;
    int windowX = 0, windowY = 0;
};

TEST_F(FileDrop, DraggedFilesLandWhereThePointerIsAndANewDropReplacesAnUntakenOne) {
    // The names hold a space, a non-ASCII letter and a '#', which have to be escaped in a URI list
    // and restored by the receiver.
    const std::string a = touch("první skladba.wav"), b = touch("b #2.mp3"), c = touch("c.flac");
    const std::string missing = (dir / "gone.wav").string();

    pointTo(60, 150);
    platform::DragFilesOut({missing}); // nothing that exists: no drag at all
    EXPECT_EQ(settled().pending, 0);

    platform::DragFilesOut({a, missing, b});
    DropRecord r;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (r = read()).pending == 1; }));
    EXPECT_EQ(r.paths, (std::vector<std::string>{a, b})) << "in order, the missing file left out";
    EXPECT_EQ(r.dropY, 150);
    EXPECT_EQ(r.x, 60);
    EXPECT_EQ(r.dragOver, 0) << "the drag is over";

    pointTo(200, 40);
    platform::DragFilesOut({c});
    // Waits for the path and not for pending, which is still 1 from the first drop that nobody
    // took.
    ASSERT_TRUE(testsupport::WaitFor([&] { return (r = read()).paths == std::vector<std::string>{c}; }));
    EXPECT_EQ(r.pending, 1);
    EXPECT_EQ(r.dropY, 40);
}

TEST_F(FileDrop, OnlyAFileDragHoveringShowsAsDragOverWithThePointer) {
    enter({"text/uri-list"});
    ASSERT_TRUE(hoverAt(30, 70));
    DropRecord r = settled();
    EXPECT_EQ(r.dragOver, 1);
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 70);
    ASSERT_TRUE(hoverAt(35, 90));
    r = settled();
    EXPECT_EQ(r.y, 90) << "the position follows the pointer";
    send("XdndLeave", 0);
    EXPECT_EQ(settled().dragOver, 0);

    enter({"text/plain", "UTF8_STRING"}); // text, not files
    ASSERT_TRUE(hoverAt(30, 70));
    EXPECT_EQ(settled().dragOver, 0);
    send("XdndLeave", 0);

    // More than three types: the list sits on the source window.
    enter({"text/plain", "UTF8_STRING", "STRING", "text/uri-list"});
    // The file type is fourth, so the enter message does not carry it; the window can learn of it
    // only from the XdndTypeList property.
    ASSERT_TRUE(hoverAt(10, 20));
    EXPECT_EQ(settled().dragOver, 1);
    send("XdndLeave", 0);
    r = settled();
    EXPECT_EQ(r.dragOver, 0);
    EXPECT_EQ(r.pending, 0) << "a drag that leaves drops nothing";
}

// The user's hand on the pointer and the keyboard, through the display's test
// extension, acting on a thread of its own while the drag runs.
class Hand {
public:
    // A separate connection, because the hand is used from a second thread. It is null when the
    // display cannot be opened, so ok() must be checked before the other methods are called.
    Hand() : display_(XOpenDisplay(nullptr)) {}
    ~Hand() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    void button(unsigned int number, bool down) {
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        // Returns once the server has processed the faked event, so later steps can count on it.
        XSync(display_, False);
    }
    void key(KeySym symbol, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

TEST_F(FileDrop, ADragFollowsTheHeldButtonAndDropsWhereItIsReleased) {
    Hand hand;
    if (!hand.ok()) GTEST_SKIP() << "the display has no test extension";
    const std::string a = touch("a.wav");
    hand.moveTo(windowX + 50, windowY + 50);
    hand.button(1, true);
    // DragFilesOut returns only when the drag is over, so the moves and the release must come from
    // another thread. Each wait makes sure the window has seen one point before the pointer goes
    // on.
    std::thread user([&] {
        // Over the window at the press, then on to another point, then let go.
        DropRecord r;
        testsupport::WaitFor([&] { return (r = read()).dragOver == 1 && r.y == 50; });
        hand.moveTo(windowX + 120, windowY + 220);
        testsupport::WaitFor([&] { return (r = read()).dragOver == 1 && r.y == 220; });
        hand.button(1, false);
    });
    platform::DragFilesOut({a});
    user.join();
    DropRecord r;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (r = read()).pending == 1; }));
    EXPECT_EQ(r.paths, std::vector<std::string>{a});
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.dropY, 220) << "dropped where the button was released";
    EXPECT_EQ(r.dragOver, 0);
}

TEST_F(FileDrop, EscapeOrTheRightButtonCancelsADrag) {
    Hand hand;
    if (!hand.ok()) GTEST_SKIP() << "the display has no test extension";
    const std::string a = touch("a.wav");
    struct Case {
        const char* name;
        std::function<void(bool)> cancel; // presses (true) or releases (false) what cancels
    } cases[] = {
        {"Escape", [&](bool down) { hand.key(XK_Escape, down); }},
        {"right button", [&](bool down) { hand.button(3, down); }},
    };
    for (const Case& c : cases) {
        hand.moveTo(windowX + 80, windowY + 80);
        hand.button(1, true);
        // Written by the test's thread and read by the helper thread, hence atomic.
        std::atomic<bool> returned{false};
        std::thread user([&] {
            testsupport::WaitFor([&] { return read().dragOver == 1; });
            c.cancel(true);
            // Should the cancel go unheard, letting go ends the drag with a
            // drop, which fails the test instead of hanging it.
            if (!testsupport::WaitFor([&] { return returned.load(); }, 3000)) hand.button(1, false);
        });
        platform::DragFilesOut({a});
        // Must be set before the join, or the helper would wait its full three seconds and then
        // release the button.
        returned = true;
        user.join();
        // The key or button is let go only after the drag has ended, and the left button after it,
        // so that the next case starts with nothing held.
        c.cancel(false);
        hand.button(1, false);
        // A drop that must not happen cannot be waited for, so the check comes after two further
        // passes of the child.
        const DropRecord r = settled();
        EXPECT_EQ(r.dragOver, 0) << c.name << ": the window hears that the drag left";
        EXPECT_EQ(r.pending, 0) << c.name << ": nothing dropped";
    }
}

} // namespace
