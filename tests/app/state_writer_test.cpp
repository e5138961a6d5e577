// The autosave's background writer: the interface thread builds the document
// and goes on while the disk is slow; the saves that need the file wait for
// it, and the file always ends as the newest state.

#include "app/frame_body.h"
#include "app/main_loop.h"
#include "app/state_io.h"
#include "app/state_writer.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "state/state_document.h"
#include "state/ui_state_binding.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"
#include "ui/state/app_ui_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The name of the first playlist in a state document: what tells the saves apart.
std::string FirstPlaylist(const std::string& text) {
    const auto root = testsupport::ParseJsonOrDiscarded(text);
    if (!root.is_object() || !root.contains("playlists") || root["playlists"].empty()) return "?";
    return root["playlists"][0].value("name", "?");
}

// A write step that notes the document of every write as it starts and holds
// the writes while its gate is shut, then writes the file for real. A write
// held for half a minute goes on and is marked, so that a save that waited
// for it fails the test instead of hanging it.
class GatedWrites {
public:
    explicit GatedWrites(bool open) : open_(open) {}

    StateFileWriter::WriteStep step() {
        return [this](const std::string& path, const std::string& text) {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.push_back(FirstPlaylist(text));
            changed_.notify_all();
            if (!changed_.wait_for(lock, 30s, [this] { return open_; })) heldTooLong_ = true;
            lock.unlock();
            return WriteStateText(path, text);
        };
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (at most a minute) until count writes have started.
    bool waitStarted(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return started_.size() >= count; });
    }
    std::vector<std::string> started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    bool heldTooLong() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heldTooLong_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    bool heldTooLong_ = false;
    std::vector<std::string> started_;
};

class AutosaveWriter : public ::testing::Test {
protected:
    AutosaveWriter() {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        player = std::make_unique<Player>();
        player->createPlaylist("start", true);
        ctx = std::make_unique<FrameContext>(mainWindow, *player, ui);
    }
    // Gives the first playlist a new name, so that the next save is told apart from the earlier ones.
    void change(const std::string& name) { player->playlist(0)->name = name; }
    std::string onDisk() const { return FirstPlaylist(testsupport::ReadFile(path)); }
    // The writer's state file: the test's.
    StateFileWriter::Locate at() const {
        return [file = path] { return file; };
    }

    testsupport::TempDir dir{"ulvo-autosave"};
    const std::string path = (dir / "state.json").string();
    platform::GuiWindow mainWindow; // never created
    std::unique_ptr<Player> player;
    AppUiState ui;
    std::unique_ptr<FrameContext> ctx;
};

// A disk that holds the first autosave's write holds neither the interface
// thread nor the later autosaves: they replace each other while they wait,
// and only the newest is written after the held one. Stopping the writer
// writes what still waits and joins its thread.
TEST_F(AutosaveWriter, ASlowDiskHoldsNeitherTheAutosaveNorTheNewestState) {
    GatedWrites disk(false);
    // Even finding the file (it forms the settings folder) is the writer's.
    const long interfaceThread = gettid();
    std::atomic<int> locatedHere{0};
    StateFileWriter writer(
        [&, file = path] {
            if (gettid() == interfaceThread) ++locatedHere;
            return file;
        },
        disk.step());
    ctx->stateWriter = &writer;

    change("prvni");
    AutosaveAppState(*player, ui, writer, ctx.get());
    ASSERT_TRUE(disk.waitStarted(1));
    change("druhy");
    AutosaveAppState(*player, ui, writer, ctx.get());
    change("treti");
    AutosaveAppState(*player, ui, writer, ctx.get());
    // All three returned while the first write is still held.
    EXPECT_EQ(disk.started(), std::vector<std::string>{"prvni"});
    EXPECT_FALSE(std::filesystem::exists(path));

    disk.open();
    writer.stop();
    EXPECT_EQ(disk.started(), (std::vector<std::string>{"prvni", "treti"}));
    EXPECT_EQ(onDisk(), "treti");
    EXPECT_EQ(locatedHere, 0);
    EXPECT_FALSE(disk.heldTooLong());
}

// The exit save runs while an autosave is being written and a newer one
// waits: it starts only after the running write (never two writes on one
// file at once), the waiting autosave is dropped, and the file ends with the
// state at exit, byte for byte what a save without the writer gives.
TEST_F(AutosaveWriter, TheExitSaveWaitsForTheRunningWriteAndLeavesTheStateAtExit) {
    GatedWrites disk(false);
    StateFileWriter writer(at(), disk.step());
    ctx->stateWriter = &writer;
    MainLoopCalls calls;
    calls.save = [&] { SaveAppState(*player, ui, path, ctx.get()); };

    change("autosave");
    AutosaveAppState(*player, ui, writer, ctx.get());
    ASSERT_TRUE(disk.waitStarted(1));
    change("novejsi autosave");
    AutosaveAppState(*player, ui, writer, ctx.get());
    change("konec");

    std::atomic<bool> exitSaved{false};
    std::thread interfaceThread([&] {
        RunExitSave(MainLoopEnd::Closed, calls);
        exitSaved = true;
    });
    // Not a timing check: no write may start while the held one runs, however long we look.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(disk.started(), std::vector<std::string>{"autosave"});
    EXPECT_FALSE(exitSaved);
    disk.open();
    interfaceThread.join();

    EXPECT_EQ(disk.started(), (std::vector<std::string>{"autosave", "konec"}));
    EXPECT_EQ(onDisk(), "konec");
    writer.stop();
    EXPECT_EQ(disk.started().size(), 2u);
    EXPECT_EQ(onDisk(), "konec");
    EXPECT_FALSE(disk.heldTooLong());

    const std::string withWriter = testsupport::ReadFile(path);
    ctx->stateWriter = nullptr;
    ASSERT_TRUE(SaveAppState(*player, ui, path, ctx.get()));
    EXPECT_EQ(testsupport::ReadFile(path), withWriter);
}

// The thread's processor time in milliseconds: what the work itself costs, whatever else the machine runs.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A library of 60,000 tracks (a document of about 10 MB): the autosave's part on the interface thread copies records
// and makes no text, so it costs that thread a fraction of making the document's text once (measured in the thread's
// own processor time); after one track changed, it copies only that track's part and costs next to nothing. The
// writer's file is byte for byte what a save made at once gives.
TEST_F(AutosaveWriter, ALargeLibraryLeavesTheInterfaceThreadFree) {
    std::vector<PlaylistTrack> tracks(60000);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string n = std::to_string(i);
        tracks[i].path = "/srv/hudba/sbirka/Interpret " + n + "/Album " + n + " (reedice)/" + n +
                         " Skladba s jeste delsim dlouhym nazvem.flac";
        tracks[i].title = "Skladba " + n;
        tracks[i].length = 200.0 + static_cast<double>(i % 100);
        tracks[i].startOffset = i % 3 ? -1.0 : 1.5;
    }
    Playlist& library = *player->createPlaylist("Knihovna", true);
    library.tracks = std::move(tracks);
    StateFileWriter writer(at());
    ctx->stateWriter = &writer;

    StateSnapshot snapshot;
    FillStateSnapshot(ui, snapshot);
    double start = ThreadCpuMs();
    const size_t documentBytes = StateDocumentText(*player, snapshot).size();
    const double textMs = ThreadCpuMs() - start;
    ASSERT_GT(documentBytes, 9000000u);

    start = ThreadCpuMs();
    AutosaveAppState(*player, ui, writer, ctx.get());
    const double firstMs = ThreadCpuMs() - start;
    writer.waitUntilIdle();
    library.tracks[30000].played = true;
    start = ThreadCpuMs();
    AutosaveAppState(*player, ui, writer, ctx.get());
    const double laterMs = ThreadCpuMs() - start;
    EXPECT_LT(firstMs, textMs / 4) << "the document's text " << textMs << " ms";
    EXPECT_LT(laterMs, textMs / 20) << "the document's text " << textMs << " ms";

    writer.stop();
    const std::string written = testsupport::ReadFile(path);
    EXPECT_NE(written.find("\"played\": true"), std::string::npos);
    ctx->stateWriter = nullptr;
    ASSERT_TRUE(SaveAppState(*player, ui, path, ctx.get()));
    EXPECT_EQ(testsupport::ReadFile(path), written);
}

// A background write that fails logs the same line as a failed save always
// did, from the writer's thread; the old file stays and the next autosave and
// the next waiting save write the file again.
TEST_F(AutosaveWriter, AFailedWriteIsLoggedByTheWriterAndTheNextSaveWorks) {
    testsupport::ScopedAppFolders folders;
    platform::OpenLog("tests");
    // The state file is in a folder that is gone until the writer is told otherwise.
    std::atomic<bool> folderGone{false};
    StateFileWriter writer([&] { return folderGone ? (dir / "chybi" / "state.json").string() : path; });
    ctx->stateWriter = &writer;

    change("stary");
    ASSERT_TRUE(SaveAppState(*player, ui, path, ctx.get()));
    change("nepovedeny");
    folderGone = true;
    AutosaveAppState(*player, ui, writer, ctx.get());
    writer.waitUntilIdle();
    const std::string log = testsupport::ReadFile(platform::LogFilePath());
    const std::string line = "ulozeni stavu: SaveState() vratilo false - stav se NEULOZIL (duvod vys, WriteFileUtf8)";
    const size_t found = log.find(line);
    ASSERT_NE(found, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', found) + 1; // npos + 1 is 0: the first line
    const size_t tid = log.find("[t", lineStart);
    ASSERT_LT(tid, found);
    EXPECT_NE(std::stol(log.substr(tid + 2)), static_cast<long>(gettid())) << "logged on the interface thread";
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_EQ(onDisk(), "stary");

    change("dalsi autosave");
    folderGone = false;
    AutosaveAppState(*player, ui, writer, ctx.get());
    writer.waitUntilIdle();
    EXPECT_EQ(onDisk(), "dalsi autosave");
    change("export");
    EXPECT_TRUE(SaveAppState(*player, ui, path, ctx.get()));
    EXPECT_EQ(onDisk(), "export");
    writer.stop();
    platform::CloseLog();
}

} // namespace
