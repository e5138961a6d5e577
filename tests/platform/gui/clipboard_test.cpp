#include "platform/file_transfer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

// X11 last: its macros (None, Bool, Status) must not reach the headers above.
#include "platform/x11_selection.h"

#include <X11/Xatom.h>

namespace {

// An empty DISPLAY counts as no display, the same as an unset one.
bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Another program on the clipboard: it offers the given targets and sends the
// list whole or, like big copies from GTK programs, in pieces.
class ForeignOwner {
public:
    ForeignOwner(std::vector<std::string> targets, std::string data, size_t pieceSize = 0)
        : targets_(std::move(targets)), data_(std::move(data)), pieceSize_(pieceSize) {
        // Started in the body, not in the initialiser list: run() reads the flags, which are
        // declared after thread_ and so are initialised later.
        thread_ = std::thread([this] { run(); });
        // Returns once the claim is settled either way. The 15 seconds outlast the 10 that run()
        // allows itself, and a failed claim shows up as owning() being false.
        testsupport::WaitFor([this] { return owning_.load() || failed_.load(); }, 15000);
    }
    ~ForeignOwner() {
        stop_ = true;
        thread_.join();
    }
    // Tells whether the claim succeeded; it stays true after another program takes over, which
    // lostClipboard() reports.
    bool owning() const { return owning_; }
    bool lostClipboard() const { return lost_; }

private:
    void run() {
        platform::X11Selection x;
        // A display busy with the other tests' programs may refuse a connection or hand the clipboard to
        // someone else for a moment: try again, as a program started by a user would. Ten seconds, since on a
        // machine kept busy by other work a few round trips to the display can take seconds.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!x.open()) {
            // Checking stop_ here lets the destructor's join return without waiting out the ten
            // seconds.
            if (stop_ || std::chrono::steady_clock::now() >= giveUp) {
                failed_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Display* d = x.display();
        const Atom clipboard = x.atom("CLIPBOARD");
        for (;;) {
            // The server ignores a claim dated before the last change of owner, and
            // XSetSelectionOwner reports no failure, so each try asks for the time again and then
            // reads the owner back.
            XSetSelectionOwner(d, clipboard, x.window(), x.serverTime());
            if (XGetSelectionOwner(d, clipboard) == x.window() || std::chrono::steady_clock::now() >= giveUp) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Asked once more because the loop also ends when time runs out without ownership.
        owning_ = XGetSelectionOwner(d, clipboard) == x.window();
        if (!owning_) failed_ = true;
        // State of the one transfer in pieces that can be under way; None means there is none, and
        // a new request in pieces replaces it.
        Window pieceTo = None;
        Atom pieceProperty = None, pieceType = None;
        size_t sent = 0;
        while (!stop_) {
            XEvent e;
            // Takes whatever event comes, but for 20 ms at most, so that stop_ is noticed on a
            // quiet display.
            if (!x.waitFor([](const XEvent&) { return true; }, e,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
                continue;
            if (e.type == SelectionClear) lost_ = true;
            // Only deletions count: writing a piece raises a PropertyNotify too, with the state
            // PropertyNewValue, and answering that would overwrite a piece not yet read.
            if (e.type == PropertyNotify && e.xproperty.window == pieceTo && e.xproperty.atom == pieceProperty &&
                e.xproperty.state == PropertyDelete) {
                // With 10000 bytes and pieces of 4096, the deletions bring 4096, 4096, 1808 and
                // then 0 bytes. The empty piece tells the reader that the data is complete, so it
                // has to be written as well.
                const size_t n = std::min(pieceSize_, data_.size() - sent);
                XChangeProperty(d, pieceTo, pieceProperty, pieceType, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data_.data() + sent), static_cast<int>(n));
                sent += n;
                if (n == 0) {
                    XSelectInput(d, pieceTo, NoEventMask);
                    pieceTo = None;
                }
                XFlush(d);
            }
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = r.requestor;
            reply.selection = r.selection;
            reply.target = r.target;
            reply.time = r.time;
            // None means refused. It stays so for a target not on offer, and the reply is still
            // sent so that the reader need not wait for one.
            reply.property = None;
            if (r.target == x.atom("TARGETS")) {
                std::vector<Atom> atoms;
                for (const std::string& t : targets_)
                    atoms.push_back(x.atom(t.c_str()));
                // Xlib takes format 32 data as an array of long, which is the size of Atom, even
                // where long has 64 bits.
                XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.property = r.property;
            } else if (std::find_if(targets_.begin(), targets_.end(), [&](const std::string& t) {
                           return x.atom(t.c_str()) == r.target;
                       }) != targets_.end()) {
                if (pieceSize_ == 0) {
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data_.data()),
                                    static_cast<int>(data_.size()));
                } else {
                    // Announce the size; each deletion by the reader asks for the next piece.
                    XSelectInput(d, r.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(data_.size());
                    XChangeProperty(d, r.requestor, r.property, x.atom("INCR"), 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    // Nothing is sent yet: the reader's deletion of the size announcement brings
                    // the first piece.
                    pieceTo = r.requestor;
                    pieceProperty = r.property;
                    pieceType = r.target;
                    sent = 0;
                }
                reply.property = r.property;
            }
            // Sent after the property is written, so the data is in place when the reader hears of
            // it.
            XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(d);
        }
    }

    std::vector<std::string> targets_;
    std::string data_;
    size_t pieceSize_;
    std::thread thread_;
    // The test's thread sets stop_, run() sets the others. The targets, data and piece size are
    // only read once the thread runs.
    std::atomic<bool> stop_{false}, owning_{false}, failed_{false}, lost_{false};
};

class FileClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    }
    std::string touch(const std::string& name) {
        const std::string path = (dir / name).string();
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // its path is used.
        std::ofstream(path) << "x";
        return path;
    }
    testsupport::TempDir dir{"ulvo-clipboard"};
};

TEST_F(FileClipboard, CopiedFilesComeBackInOrderWithTheirNamesIntact) {
    const std::string a = touch("a b.wav"), b = touch("Dvořák – Largo.flac"), c = touch("100% #1.mp3");
    std::filesystem::create_directory(dir / "složka");
    const std::string folder = (dir / "složka").string();
    // Starts with b so that a sorted result would fail; gone.wav is never created.
    ASSERT_TRUE(platform::CopyFilesToClipboard({b, (dir / "gone.wav").string(), a, folder, c}));
    EXPECT_EQ(platform::ReadClipboardFiles(), (std::vector<std::string>{b, a, folder, c}))
        << "the missing file is left out";

    // File managers read the copy list: a copy, never a move.
    platform::X11Selection reader;
    ASSERT_TRUE(reader.open());
    std::string gnome;
    ASSERT_TRUE(reader.convert(reader.atom("CLIPBOARD"), reader.atom("x-special/gnome-copied-files"), gnome));
    EXPECT_EQ(gnome, platform::BuildGnomeCopiedFiles({b, a, folder, c}));
    // Checked against the literal text too, since the line above would also pass if the builder
    // itself wrote another verb.
    EXPECT_EQ(gnome.rfind("copy\n", 0), 0u);

    // A second copy replaces the first; a list without any existing file
    // fails and leaves the clipboard as it was.
    ASSERT_TRUE(platform::CopyFilesToClipboard({c}));
    EXPECT_FALSE(platform::CopyFilesToClipboard({(dir / "gone.wav").string(), ""}));
    EXPECT_FALSE(platform::CopyFilesToClipboard({}));
    EXPECT_EQ(platform::ReadClipboardFiles(), std::vector<std::string>{c});
}

TEST_F(FileClipboard, PastesWhatOtherProgramsPutThere) {
    // The test creates none of these files: pasting must return the paths as offered, whether or
    // not they exist.
    const std::vector<std::string> files = {"/srv/hudba/první.wav", "/srv/hudba/druhá skladba.mp3"};
    {
        // A file manager that offers only its own copy list.
        ForeignOwner manager({"TARGETS", "x-special/gnome-copied-files"}, platform::BuildGnomeCopiedFiles(files));
        ASSERT_TRUE(manager.owning());
        EXPECT_EQ(platform::ReadClipboardFiles(), files);
    }
    {
        // A long list sent in pieces, the way big copies travel.
        std::vector<std::string> many;
        // Each path has at least 117 bytes, so 3000 of them make over 351000, which takes more
        // than 80 pieces of 4096.
        for (int i = 0; i < 3000; ++i)
            many.push_back("/srv/archiv/" + std::string(90, 'k') + "/skladba " + std::to_string(i) + ".flac");
        const std::string list = platform::BuildUriList(many);
        ASSERT_GT(list.size(), 300000u);
        ForeignOwner program({"TARGETS", "text/uri-list"}, list, 4096);
        ASSERT_TRUE(program.owning());
        EXPECT_EQ(platform::ReadClipboardFiles(), many);
    }
    {
        // Text is not a file list.
        ForeignOwner editor({"TARGETS", "UTF8_STRING"}, "/srv/hudba/první.wav");
        ASSERT_TRUE(editor.owning());
        EXPECT_TRUE(platform::ReadClipboardFiles().empty());
    }
}

TEST_F(FileClipboard, AnotherProgramTakingTheClipboardEndsOurOfferAndCopyingTakesItBack) {
    const std::string a = touch("a.wav");
    ASSERT_TRUE(platform::CopyFilesToClipboard({a}));
    // Lives to the end of the test, so it is still listening when the clipboard is taken back.
    ForeignOwner other({"TARGETS", "text/uri-list"}, platform::BuildUriList({"/elsewhere/x.wav"}));
    ASSERT_TRUE(other.owning());
    EXPECT_EQ(platform::ReadClipboardFiles(), std::vector<std::string>{"/elsewhere/x.wav"});
    ASSERT_TRUE(platform::CopyFilesToClipboard({a}));
    // The owner's thread learns of the loss through an event, some time after the copy has
    // returned, hence the wait.
    EXPECT_TRUE(testsupport::WaitFor([&] { return other.lostClipboard(); }));
    EXPECT_EQ(platform::ReadClipboardFiles(), std::vector<std::string>{a});
}

} // namespace
