#pragma once

// The click-through suite: the real `ulvo` (or `velloq`) on an X server of the test's own with a real window
// manager (openbox), driven by the user's own kind of input (XTest pointer and keys, xdotool for typed text), its
// results checked the way a user sees them: a window or dialog is on the screen (and still there a while later), a
// text shows, a file or a setting changed.
//
// Where to click comes from the program itself: the session starts it with ULVO_DRAWN_TEXT, so it keeps a file
// listing every visible window and every line of text it drew, with screen rectangles (platform/drawn_text.h).
// clickText("Odstranit") waits until that text is on the screen and has stayed in its place a moment, then moves
// the pointer onto it and clicks. Texts are matched whole; a window is named as the program names it ("hlavni" the main
// window, "popup" the menu and dialog window, "playlist" the detached playlist, "nastaveni" the settings) or by its
// whole title ("Ulvo — Nahrávání"); an empty window name matches any window. A control without a text of its own
// is found by the name the program notes it under ("##detach_handle", platform::NoteDrawnItem).
//
// Adding a case: a TEST_F on ClickThrough in a file of this folder named after the area it clicks through
// (track_menu_test.cpp, tab_menu_test.cpp, ...). Make what the program is to find (tone files with tone(), a
// state.json with writeState() or playlistState()), call start(), reach the entry as a user would (right-click a
// row, hover a submenu, click), then wait for what the user would see with the wait* helpers. Never sleep a fixed
// time to let the program catch up: every wait has a deadline and polls. The cases of one process take one X server
// and window manager in turn, each case starting its own program on it; CTest runs the cases in a dozen shards side
// by side (run one case with clickthrough_tests --gtest_filter=...). Keep one a few seconds long.

#include "support/temp_dir.h"
#include "support/x11_window.h"
#include "x_server.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <tuple>
#include <vector>

namespace clickthrough {

// Polls pred every 25 ms (the map is a file the program rewrites) until it holds or ms have passed.
template <typename Pred> bool Poll(Pred pred, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return pred();
}

// A line of text the program drew, in screen pixels, with the window it is in.
struct Text {
    std::string window; // the program's name for the window
    std::string title;  // the window's title
    unsigned long xid = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
    // In the window named or titled so (any window when empty).
    bool in(const std::string& w) const { return w.empty() || window == w || title == w; }
};

// A window as the map lists it: visible, with its client rectangle on the screen.
struct Window {
    std::string name;
    unsigned long xid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
};

// A rectangle in a window's pixels; x1, y1 past the last pixel.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// One reading of the map file.
struct Screen {
    std::vector<Window> windows;
    std::vector<Text> texts;
    // The texts equal to text (in window, when given), in drawing order.
    std::vector<Text> find(const std::string& text, const std::string& window = "") const;
    const Window* window(const std::string& name) const;
    std::string describe() const; // every text, for failure messages
};
Screen ReadScreen(const std::filesystem::path& map);

class ClickThrough : public ::testing::Test {
protected:
    ClickThrough();
    ~ClickThrough() override;
    void SetUp() override;
    void TearDown() override;

    // Before start(): the media folder of the test, a tone file in it (sox; stereo, 48 kHz; tags such as
    // "TITLE=Jaro" for formats that carry them), the stored state.
    const testsupport::TempDir& media() const { return media_; }
    std::string tone(const std::string& name, double seconds = 30.0, int frequency = 440,
                     const std::vector<std::string>& tags = {});
    // A file made by ffmpeg in the media folder: the arguments give its inputs and options, the path comes last.
    std::string ffmpeg(const std::string& name, const std::vector<std::string>& arguments);
    // A film in the media folder (ffmpeg; H.264 and AAC in the container the name's extension says): a still
    // picture of one colour (ffmpeg's colour name or 0xRRGGBB) of width x height pixels, with a tone.
    std::string film(const std::string& name, double seconds = 30.0, const std::string& colour = "0x3070c0",
                     int width = 320, int height = 240);
    // The stored state the program starts with. One that names no plug-in folders scans an empty folder of the
    // case's own, unless the case asked for the standard folders (standardPluginFolders) before.
    void writeState(const std::string& json);
    void standardPluginFolders() { standardPluginFolders_ = true; }
    // A state with one playlist per entry of names, each holding the given tracks.
    void playlistState(const std::vector<std::pair<std::string, std::vector<std::string>>>& playlists,
                       const std::string& extraMembers = "");
    // SDL's disk driver as the program's sound card: its output goes nowhere, its input plays a file of the test's
    // own, one sine per entry of tones ({amplitude, hertz}) on its own channel, 48 kHz, for the given seconds.
    void diskSoundCard(const std::vector<std::pair<double, double>>& tones, double seconds = 40.0);
    // An environment variable for the program (besides the folders, the sound driver and the map file).
    void programEnv(const std::string& name, const std::string& value) { env_[name] = value; }

    // Starts ulvo (velloq with editor set) and waits until its main window shows text. False (with a failure
    // recorded) when it did not.
    bool start(bool editor = false);
    bool running();
    // Closes the main window as the window manager's close button does and waits for the end. Exit status, -1
    // when it did not end within the limit.
    int quit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The map now.
    Screen screen() const;
    // Waits until text shows (in window); the newest drawn match. A failure is recorded when it never does.
    std::optional<Text> waitText(const std::string& text, const std::string& window = "", int ms = 10000);
    // The same for a text that begins so (texts drawn close together on one line are listed as one).
    std::optional<Text> waitTextStarting(const std::string& prefix, const std::string& window = "", int ms = 10000);
    // Waits until the text shows exactly count times in window.
    bool waitTextCount(const std::string& text, const std::string& window, size_t count, int ms = 10000);
    // Waits until no text equal to text shows in window.
    bool waitTextGone(const std::string& text, const std::string& window = "", int ms = 10000);
    // Waits until the window is listed (shown and drawn), or until it is not any more.
    std::optional<Window> waitWindow(const std::string& name, int ms = 10000);
    bool waitWindowGone(const std::string& name, int ms = 10000);
    // A dialog as the user needs it: its text shows in the popup window, and the window and the text are still
    // there ms later.
    bool dialogStays(const std::string& text, int ms = 2000);
    // A text the user has to read and answer (a confirmation inside a window): it shows in window and stays there,
    // with the window viewable, for ms.
    bool textStays(const std::string& text, const std::string& window, int ms = 2000);
    // True when the window's X window is mapped and viewable now (what the user sees, not what the map says).
    bool viewable(unsigned long xid);
    // Keeps checking for ms that the window stays listed and viewable; false at the first look it is not.
    bool staysOpen(const std::string& name, int ms = 2000);

    // Where the window shows a colour: the box of its pixels within tolerance of (r, g, b), none when no pixel is.
    std::optional<Box> colourBox(unsigned long xid, int r, int g, int b, int tolerance = 24);
    // Waits until the X server has the window (its client area) at x, y, width x height, and has kept it there for
    // holdMs; the height may be one pixel short (a full-screen window may leave the screen's last row).
    bool waitGeometry(unsigned long xid, int x, int y, int width, int height, int ms = 8000, int holdMs = 0);
    std::string geometryText(unsigned long xid); // "WxH at X,Y", for failure messages
    // The window manager's state of the window (_NET_WM_STATE as xprop prints it).
    std::string wmState(unsigned long xid);

    // The user's input. button: 1 left, 3 right; modifiers ("ctrl", "shift", "alt") are held through the click.
    bool clickAt(int x, int y, int button = 1, const std::vector<std::string>& modifiers = {});
    // The text is what a user sees at its place: no other window lies over it, or none does any more within ms (a
    // failure is recorded otherwise).
    bool uncovered(const Text& t, int ms = 0);
    // Finds the text, waits until it stays in its place, points at it and clicks (failing when it is covered).
    bool clickText(const std::string& text, const std::string& window = "", int button = 1,
                   const std::vector<std::string>& modifiers = {});
    // Points at the text (opens a submenu under it) and waits until the text after shows in the same window.
    bool hoverText(const std::string& text, const std::string& window, const std::string& after);
    bool pointAt(int x, int y);
    // Waits until the sampler pad labelled so (number 1 to 9) has its sound loaded, as the user finds out by pointing
    // at it: its tip names the keypad key that plays it. Until then the pad is empty: a press plays nothing and a
    // right click asks for a sound. The pointer stays on the pad.
    bool padLoaded(const std::string& label, int number);
    // Brings the window to the front with the keyboard, as choosing it in the task bar does.
    bool bringForward(unsigned long xid);
    // A drag with the left button as a hand makes it: pressed at the start, moved there in steps, let go.
    bool drag(int fromX, int fromY, int toX, int toY, int steps = 20);
    // Waits until the text shows and has stayed in one place for a moment; where it is then.
    std::optional<Text> steadyText(const std::string& text, const std::string& window = "");
    // A row's own control among the like-named ones of other rows: the text (or noted item) drawn on the line of
    // the steady anchor text, in the anchor's window; a failure is recorded when there is none.
    std::optional<Text> inRow(const std::string& anchor, const std::string& text, const std::string& window = "");
    bool clickInRow(const std::string& anchor, const std::string& text, const std::string& window = "");
    // A key (keysym name such as "Escape", "Return", "F2"), with modifiers held ("ctrl", "shift", "alt").
    bool key(const std::string& keysym, const std::vector<std::string>& modifiers = {});
    // Types text into whichever window has the keyboard.
    bool type(const std::string& text);
    // Keys sent in one burst into whichever window has the keyboard, as a macro pad or a fast typist sends them
    // (xdotool key --delay 0): keysym names, chords as xdotool writes them ("shift+F2", "ctrl+f").
    bool keyBurst(const std::vector<std::string>& keys);
    // The X window that has the keyboard, as the window manager says (0 when none).
    unsigned long activeWindow();
    // Waits until the X window is on top of every other window the X server shows and has the keyboard: where a
    // window or dialog the user just asked for has to be.
    bool waitInFront(unsigned long xid, int ms = 10000);
    // Brings the window to the front as a user does when another covers it: a click on its title bar, then a wait
    // until it has the keyboard.
    bool raiseWindow(const std::string& name);
    // Answers the desktop's file chooser the program opened (GTK's, titled with the desktop's own word for opening
    // or saving) as a user who knows the path does: once it has the keyboard, Ctrl+L, the path typed over its
    // location field, Return (again, and the path typed again, while the chooser stays). True when the chooser came,
    // took the path and went.
    bool answerFileDialog(const std::string& path);
    // The desktop's file chooser the program opened, once it shows (waits up to ms); 0 when none came.
    unsigned long waitForFileDialog(int ms = 15000);
    // Waits for the program's message box with this title and answers it with Return, as a user who read it does.
    bool answerMessageBox(const std::string& title);
    // The settings window, opened (or brought forward) with the gear of the main window's top bar.
    bool openSettings();
    // Clicks the section in the settings sidebar until its content shows (a click that comes while the new window
    // is still being mapped can be lost: a user clicks again).
    bool chooseSection(const std::string& label, const std::string& content);
    // Turns the wheel over the window's content (down, or up) until text shows there.
    bool scrollTo(const std::string& text, const std::string& window, bool up = false);

    // What the program left: its log and its stored state.
    std::string log() const;
    std::filesystem::path statePath() const { return folders_->configFolder() / "state.json"; }
    // The stored state as JSON (null when missing or unreadable).
    nlohmann::json state() const;
    // Waits until the stored state satisfies check (the program saves every 10 s and when it ends).
    bool waitState(const std::function<bool(const nlohmann::json&)>& check, int ms = 25000);
    // Opens the context menu of the text (a track row, a playlist tab) in the main window with a right click and
    // waits until the menu shows entry.
    bool openMenu(const std::string& text, const std::string& entry);
    // Opens the context menu of a window that draws its menus inside itself (a video window), brought to the front,
    // with a right click in its middle, until the menu shows entry; then, with chooseInMenu, clicks the entry (pointing
    // at the submenu first when one is given).
    bool windowMenu(const std::string& window, const std::string& entry);
    bool chooseInMenu(const std::string& window, const std::string& entry, const std::string& submenu = "");
    // Chooses the entry of the menu the popup window shows with the keyboard alone, as a user who keeps the hands
    // off the mouse: once the menu is in front with the keyboard, Down once for each entry down to this one and then
    // the choosing key ("Return", "KP_Enter", "space"), typed at once as a quick hand does. The entries are counted
    // on the map: the lines of the popup above this one that start where it starts, less those named in passedOver
    // (disabled entries and lines that are no entries, which the arrow keys pass over).
    bool walkMenuTo(const std::string& entry, const std::string& choose = "Return",
                    const std::vector<std::string>& passedOver = {});

    testsupport::PrivateDisplay* display_ = nullptr; // shared with the other cases of the process
    std::unique_ptr<testsupport::ScopedAppFolders> folders_;
    std::unique_ptr<testsupport::X11Display> x11_;
    testsupport::TempDir media_{"ulvo-click"};

private:
    // The X window is where and as large as the map says it was drawn.
    bool drawnWhereItIs(const Screen& s, unsigned long xid);
    // Since when the text has been drawn where it is now, as far as the readings of the map tell (see screen()).
    std::chrono::system_clock::time_point placedSince(const Text& t) const;
    std::filesystem::path mapPath_;
    // Every text of the latest reading of the map, by window, place and text, with the moment it was first known
    // there; the reading's file (the program replaces the file at every change) and when it was read.
    using Placement = std::tuple<unsigned long, int, int, int, int, std::string>;
    struct MapFile {
        unsigned long long inode = 0, size = 0;
        long long modifiedNs = 0;
        bool operator==(const MapFile&) const = default;
    };
    mutable std::map<Placement, std::chrono::system_clock::time_point> placedSince_;
    mutable std::optional<MapFile> lastMap_;
    mutable std::chrono::system_clock::time_point lastRead_{};
    std::unique_ptr<XServer> server_; // a connection of the harness's own
    std::map<std::string, std::string> env_;
    bool standardPluginFolders_ = false;
    pid_t pid_ = -1;
    int pidfd_ = -1; // the program as a process descriptor, readable once it has ended (-1 without one)
    bool exited_ = false;
    int exitStatus_ = -1;
    void stop();
};

} // namespace clickthrough
