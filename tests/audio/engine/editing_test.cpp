// Playlist editing with index remapping, renaming files safely, missing and changed files, and the UTF-8 helpers.

#include "audio/engine/file_look_worker.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "engine_media.h"
#include "playlist_fixture.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A playlist of n items named "0" … "n-1" (paths only; nothing is opened).
void Fill(Playlist& pl, int n) {
    for (int i = 0; i < n; ++i)
        pl.addFile("/music/" + std::to_string(i) + ".wav");
}

std::vector<std::string> Names(const Playlist& pl) {
    std::vector<std::string> out;
    for (const auto& t : pl.tracks)
        out.push_back(t.title.substr(0, t.title.find('.')));
    return out;
}

TEST(Editing, InsertShiftsCurrentAndCursor) {
    Playlist pl("E");
    pl.insertFile(0, "/a.wav");
    EXPECT_EQ(pl.current, 0); // into an empty playlist
    Fill(pl, 4);
    pl.current = 2;
    pl.cursor = 3;
    pl.selection = {1};
    pl.insertFile(0, "/b.wav");
    EXPECT_EQ(pl.current, 3);
    EXPECT_EQ(pl.cursor, 4);
    EXPECT_TRUE(pl.selection.empty());
    EXPECT_EQ(pl.tracks[0].title, "b.wav");
    pl.insertFile(99, "/c.wav"); // clamped to the end: nothing moves
    EXPECT_EQ(pl.current, 3);
    EXPECT_EQ(pl.tracks.back().path, "/c.wav");
    PlaylistTrack copy = pl.tracks[1];
    copy.played = true;
    pl.insertTrack(1, copy);
    EXPECT_FALSE(pl.tracks[1].played);
    EXPECT_EQ(pl.current, 4);
}

TEST(Editing, MoveTrackRemapsCurrentAndCursor) {
    struct Case {
        int from, to, current, cursor, wantCurrent, wantCursor;
    } cases[] = {
        {1, 4, 1, 3, 4, 2},  // the moved item keeps being current; the cursor between moves up
        {4, 1, 2, 4, 3, 1},  // moving up pushes items between one place down
        {0, 99, 5, 0, 4, 5}, // the target is clamped to the last index
        {3, 3, 3, 1, 3, 1},  // no move
        {-1, 2, 1, 1, 1, 1}, // bad source
    };
    for (const Case& c : cases) {
        Playlist pl("M");
        Fill(pl, 6);
        pl.current = c.current;
        pl.cursor = c.cursor;
        pl.moveTrack(c.from, c.to);
        EXPECT_EQ(pl.current, c.wantCurrent) << c.from << "->" << c.to;
        EXPECT_EQ(pl.cursor, c.wantCursor) << c.from << "->" << c.to;
    }
    Playlist pl("M");
    Fill(pl, 4);
    pl.moveTrack(0, 2);
    EXPECT_EQ(Names(pl), (std::vector<std::string>{"1", "2", "0", "3"}));
}

TEST(Editing, RemoveTrack) {
    Playlist pl("R");
    Fill(pl, 4);
    pl.current = 2;
    pl.cursor = 3;
    const uint64_t before = TrackRemovalCount.load();
    pl.removeTrack(0);
    EXPECT_EQ(pl.current, 1);
    EXPECT_EQ(pl.cursor, 2);
    EXPECT_EQ(TrackRemovalCount.load(), before + 1);
    pl.playing = true;
    pl.removeTrack(1); // the current item: the following one becomes current, playback stops
    EXPECT_EQ(pl.current, 1);
    EXPECT_FALSE(pl.playing);
    pl.removeTrack(1); // current past the end becomes the last index
    EXPECT_EQ(pl.current, 0);
    pl.removeTrack(0);
    EXPECT_EQ(pl.current, -1);
    pl.removeTrack(0); // bad index
    EXPECT_EQ(TrackRemovalCount.load(), before + 4);
}

// Items waiting to start (the pending switch) or to finish opening follow their item through every
// edit, and a removed one is dropped instead of starting whatever slid into its place.
TEST(Editing, PendingItemsFollowTheirItem) {
    enum Edit { Insert, Remove, Move, MoveSelectionDown, Reorder };
    struct Case {
        Edit edit;
        int a, b;  // insert at a / remove a / move a to b
        int want;  // where item 3 (pending) is afterwards, -1 gone
    } cases[] = {
        {Insert, 1, 0, 4}, {Insert, 5, 0, 3}, {Remove, 0, 0, 2}, {Remove, 3, 0, -1}, {Remove, 5, 0, 3},
        {Move, 3, 0, 0},   {Move, 0, 5, 2},   {MoveSelectionDown, 3, 0, 4},          {Reorder, 0, 0, 2},
    };
    for (const Case& c : cases) {
        Playlist pl("P");
        Fill(pl, 6);
        pl.current = 0;
        pl.pendingSwitch = 3;
        pl.asyncIndex = 3;
        pl.cueIndex = 3;
        switch (c.edit) {
        case Insert: pl.insertFile(c.a, "/x.wav"); break;
        case Remove: pl.removeTrack(c.a); break;
        case Move: pl.moveTrack(c.a, c.b); break;
        case MoveSelectionDown:
            pl.selection = {c.a};
            pl.moveSelection(1);
            break;
        case Reorder: pl.reorder({5, 4, 3, 2, 1, 0}); break;
        }
        EXPECT_EQ(pl.pendingSwitch, c.want) << "edit " << c.edit << " " << c.a;
        EXPECT_EQ(pl.asyncIndex, c.want) << "edit " << c.edit << " " << c.a;
        EXPECT_EQ(pl.cueIndex, c.want) << "edit " << c.edit << " " << c.a;
        if (c.want >= 0) {
            EXPECT_EQ(Names(pl)[c.want], "3");
        }
    }
}

TEST(Editing, MoveSelection) {
    {
        Playlist pl("S");
        Fill(pl, 10);
        pl.selection = {0, 1};
        EXPECT_FALSE(pl.moveSelection(-1)); // already at the top
    }
    {
        Playlist pl("S");
        Fill(pl, 10);
        pl.selection = {5, 2};
        pl.cursor = 5;
        pl.current = 5;
        EXPECT_TRUE(pl.moveSelection(-1)); // a block with a gap is gathered at 1
        EXPECT_EQ(Names(pl), (std::vector<std::string>{"0", "2", "5", "1", "3", "4", "6", "7", "8", "9"}));
        EXPECT_EQ(pl.selection, (std::vector<int>{1, 2}));
        EXPECT_EQ(pl.current, 2);
        EXPECT_EQ(pl.cursor, 2);
        EXPECT_EQ(pl.anchor, 1);
    }
    {
        Playlist pl("S");
        Fill(pl, 5);
        pl.cursor = 1;
        pl.current = 2;
        EXPECT_TRUE(pl.moveSelection(1)); // the cursor item moves alone
        EXPECT_EQ(Names(pl), (std::vector<std::string>{"0", "2", "1", "3", "4"}));
        EXPECT_TRUE(pl.selection.empty());
        EXPECT_EQ(pl.cursor, 2);
        EXPECT_EQ(pl.current, 1);
    }
    {
        Playlist pl("S");
        Fill(pl, 3);
        pl.selection = {0, 1, 2};
        EXPECT_FALSE(pl.moveSelection(1)); // the whole list
        EXPECT_FALSE(pl.moveSelection(0));
    }
}

TEST(Editing, Reorder) {
    Playlist pl("O");
    Fill(pl, 4);
    pl.current = 0;
    pl.cursor = 3;
    pl.selection = {3, 1};
    pl.reorder({3, 0, 1, 2});
    EXPECT_EQ(Names(pl), (std::vector<std::string>{"3", "0", "1", "2"}));
    EXPECT_EQ(pl.current, 1);
    EXPECT_EQ(pl.cursor, 0);
    EXPECT_EQ(pl.selection, (std::vector<int>{0, 2}));
    for (const std::vector<int>& bad :
         {std::vector<int>{0, 0, 1, 2}, std::vector<int>{0, 1, 2}, std::vector<int>{0, 1, 2, 4}}) {
        pl.reorder(bad);
        EXPECT_EQ(Names(pl), (std::vector<std::string>{"3", "0", "1", "2"}));
    }
}

TEST(Editing, AddRadioAndStreamCleanTheirFields) {
    Playlist pl("N");
    EXPECT_EQ(pl.addRadio("ftp://x", "t"), -1);
    EXPECT_EQ(pl.addRadio("http://", "t"), -1);
    std::string cut(1999, 'b');
    cut += "\xC5\xA1rest\x01";
    EXPECT_EQ(pl.addRadio("http://radio.example/live", cut), 0);
    EXPECT_EQ(pl.tracks[0].title, std::string(1999, 'b'));
    EXPECT_TRUE(pl.tracks[0].radio);
    EXPECT_EQ(pl.current, 0);
    const int s = pl.addStream("https://media.example/a", "", -5.0, false, "x_y-z!9", std::string(65, 'a'));
    ASSERT_EQ(s, 1);
    EXPECT_EQ(pl.tracks[1].streamSource, "xy-z9");
    EXPECT_EQ(pl.tracks[1].streamItemId, "");
    EXPECT_EQ(pl.tracks[1].length, 0.0);
    EXPECT_EQ(pl.tracks[1].title, "https://media.example/a");
    const int t = pl.addStream("https://media.example/b", "B\tC", 12.5, false, "ABCDEFGHIJKL", "id_1-x");
    EXPECT_EQ(pl.tracks[t].streamSource, "ABCDEFGH");
    EXPECT_EQ(pl.tracks[t].streamItemId, "id_1-x");
    EXPECT_EQ(pl.tracks[t].title, "B C");
    EXPECT_EQ(pl.tracks[t].length, 12.5);
    EXPECT_EQ(pl.tracks[t].titleText(), "[ABCDEFGH] B C");
    // A four-byte character across byte 2000 goes whole, leaving no replacement character behind.
    const int emoji = pl.addRadio("http://radio.example/emoji", std::string(1997, 'c') + "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(pl.tracks[emoji].title, std::string(1997, 'c'));
    // Stray bytes at the cut are replaced, not dropped with it: the first replacement character still fits.
    const int stray = pl.addRadio("http://radio.example/stray", std::string(1997, 'd') + "\xBF\xBF\xBF\xBF");
    EXPECT_EQ(pl.tracks[stray].title, std::string(1997, 'd') + "\xEF\xBF\xBD");
    PlaylistTrack bare;
    bare.stream = true;
    bare.path = "http://h/x";
    EXPECT_EQ(bare.titleText(), "[STREAM] http://h/x");
}

TEST(Utf8, SanitizeAndTruncate) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // an encoded surrogate
        {"\xC5\xA1", "\xC5\xA1"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // runs past the end
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SanitizeUtf8(c.in), c.out);
    EXPECT_EQ(TruncateUtf8("a\xC5\xA1z", 2), "a");
    EXPECT_EQ(TruncateUtf8("a\xC5\xA1z", 3), "a\xC5\xA1");
    EXPECT_EQ(TruncateUtf8("abc", 10), "abc");
}

class FileEditing : public ::testing::Test {
protected:
    std::string make(const std::string& name, const std::string& bytes = "x") {
        const std::string p = (dir / name).string();
        testsupport::WriteFile(p, bytes);
        return p;
    }
    testsupport::TempDir dir{"ulvo-edit"};
};

TEST_F(FileEditing, RenameStaysInItsFolderAndNeverReplaces) {
    const std::string song = make("song.wav", "song");
    const std::string other = make("other.wav", "other");
    Playlist pl("F");
    pl.addFile(song);
    struct Case {
        const char* name;
        bool ok;
    } refused[] = {{"", false},  {"../escape.wav", false}, {"sub/x.wav", false}, {"..", false},
                   {".", false}, {"a\\b.wav", false},      {"other.wav", false}};
    for (const Case& c : refused) {
        EXPECT_FALSE(pl.renameTrackFile(0, c.name)) << c.name;
        EXPECT_EQ(pl.tracks[0].path, song);
    }
    EXPECT_EQ(testsupport::ReadFile(other), "other"); // the existing file was not replaced
    EXPECT_EQ(testsupport::ReadFile(song), "song");
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.wav"));

    EXPECT_TRUE(pl.renameTrackFile(0, "song.wav")); // the same name: nothing happens
    EXPECT_TRUE(pl.renameTrackFile(0, "renamed.wav"));
    EXPECT_EQ(pl.tracks[0].path, (dir / "renamed.wav").string());
    EXPECT_EQ(pl.tracks[0].title, "renamed.wav");
    EXPECT_EQ(testsupport::ReadFile(dir / "renamed.wav"), "song");
    EXPECT_FALSE(std::filesystem::exists(song));

    pl.tracks[0].title = "My title"; // a title of its own is kept
    EXPECT_TRUE(pl.renameTrackFile(0, "again.wav"));
    EXPECT_EQ(pl.tracks[0].title, "My title");
    EXPECT_FALSE(pl.renameTrackFile(3, "x.wav"));
    pl.addRadio("http://radio.example/", "r");
    EXPECT_FALSE(pl.renameTrackFile(1, "x.wav"));
}

// The file the engine holds for playing is in use: it keeps its name (the renaming dialogs say so).
TEST_F(FileEditing, TheFileOpenForPlayingIsNotRenamed) {
    const std::string song = enginetest::MakeDc(dir, "song.wav", 1.0, 0.5);
    enginetest::PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.addFile(song);
    ASSERT_TRUE(rig.pl.engine.load(song));
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.pl.engine.deckLoaded(); }, 10000));
    EXPECT_FALSE(rig.pl.renameTrackFile(0, "renamed.wav"));
    EXPECT_EQ(rig.pl.tracks[0].path, song);
    EXPECT_TRUE(std::filesystem::exists(song));
    EXPECT_FALSE(std::filesystem::exists(dir / "renamed.wav"));
}

// The current item's file renamed: the waveform shown is the one of the file under its new name, not a blank strip.
TEST_F(FileEditing, TheCurrentItemsWaveformFollowsItsRenamedFile) {
    const std::string song = enginetest::MakeDc(dir, "song.wav", 2.0, 0.5);
    WaveformCache& cache = WaveformCache::instance();
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    cache.start();
    Playlist pl("F");
    pl.addFile(song);
    pl.current = 0;
    cache.requestNow(song);
    ASSERT_TRUE(testsupport::WaitFor([&] { return pl.currentWaveform() != nullptr; }, 30000));
    ASSERT_TRUE(pl.renameTrackFile(0, "renamed.wav"));
    EXPECT_TRUE(testsupport::WaitFor([&] { return pl.currentWaveform() != nullptr; }, 30000))
        << "no waveform for the renamed file";
    cache.stop();
}

TEST_F(FileEditing, MissingAndChangedFiles) {
    const std::string a = make("a.wav", "aaaa");
    const std::string b = make("b.wav", "bbbb");
    Playlist pl("F");
    pl.addFile(a);
    pl.addFile((dir / "gone.wav").string());
    pl.addFile(b);
    pl.addRadio("http://radio.example/", "r");
    // The paths the refresh lists, looked at by the window's worker.
    FileLookWorker worker;
    auto look = [&pl, &worker] {
        FileLooks looks;
        worker.start(pl.refreshPaths());
        EXPECT_TRUE(testsupport::WaitFor([&] { return worker.take(&looks); }, 20000));
        return looks;
    };
    EXPECT_EQ(pl.missingAmong(look()), (std::vector<int>{1}));

    EXPECT_EQ(pl.queueNetworkRefresh(), 0);
    EXPECT_TRUE(pl.applyFingerprints(look()).empty()); // first look only stores the fingerprints
    EXPECT_FALSE(pl.tracks[0].fingerprint.empty());
    testsupport::WriteFile(b, "bbbbbbbb");
    EXPECT_EQ(pl.applyFingerprints(look()), (std::vector<int>{2}));
    EXPECT_TRUE(pl.applyFingerprints(look()).empty());
}

// The refresh in steps: the answers of the worker's look decide, and taking them looks at no file itself (here the
// answers contradict the disk on purpose: a file the disk lacks is reported there and changed, one the disk has is
// reported gone). Items the look did not cover (added meanwhile) are neither missing nor changed.
TEST_F(FileEditing, RefreshTakesTheWorkersAnswersWithoutLookingAtFiles) {
    const std::string here = make("here.wav", "hhhh");
    const std::string absent = (dir / "absent.wav").string();
    const std::string later = (dir / "later.wav").string();
    Playlist pl("R");
    pl.addFile(here);
    pl.addFile(absent);
    pl.addRadio("http://radio.example/", "r");
    EXPECT_EQ(pl.refreshPaths(), (std::vector<std::string>{here, absent}));
    pl.addFile(later);

    const FileFingerprint first{10, 1000}, second{12, 2000};
    FileLooks looks{{here, FileFingerprint{}}, {absent, first}};
    EXPECT_EQ(pl.missingAmong(looks), (std::vector<int>{0}));
    EXPECT_TRUE(pl.applyFingerprints(looks).empty()); // the first answer is only stored
    EXPECT_EQ(pl.tracks[1].fingerprint, first);
    EXPECT_TRUE(pl.tracks[0].fingerprint.empty());
    looks[absent] = second;
    EXPECT_EQ(pl.applyFingerprints(looks), (std::vector<int>{1}));
    EXPECT_EQ(pl.tracks[1].fingerprint, second);
    EXPECT_TRUE(pl.tracks[3].fingerprint.empty());
}

// A look that hangs (a dead disk) holds only the worker: asking returns at once, nothing is there to take until the
// look ends, and a newer request's answers replace an older one's.
TEST(FileLookWorker, AHangingLookHoldsOnlyTheWorker) {
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto looked = std::make_shared<std::atomic<int>>(0);
    const std::thread::id asking = std::this_thread::get_id();
    auto wrongThread = std::make_shared<std::atomic<bool>>(false);
    FileLookWorker worker([open, looked, asking, wrongThread](const std::string& path) {
        if (std::this_thread::get_id() == asking) wrongThread->store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!open->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++*looked;
        return FileFingerprint{path.size(), 1};
    });
    const auto start = std::chrono::steady_clock::now();
    worker.start({"/dead/a.wav"});
    const uint64_t newest = worker.start({"/dead/bb.wav", "/dead/ccc.wav"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    FileLooks looks;
    EXPECT_FALSE(worker.take(&looks));
    EXPECT_TRUE(worker.waiting());
    open->store(true);
    uint64_t job = 0;
    ASSERT_TRUE(testsupport::WaitFor([&] { return worker.take(&looks, &job); }, 20000));
    EXPECT_EQ(job, newest);
    EXPECT_EQ(looks.size(), 2u);
    EXPECT_EQ(looks["/dead/ccc.wav"].size, 13u);
    EXPECT_FALSE(worker.waiting());
    EXPECT_FALSE(worker.take(&looks));
    EXPECT_FALSE(wrongThread->load());
}

} // namespace

namespace {

TEST(Bookkeeping, LengthMeasuredWhilePlayingStaysUntilTheFileChanges) {
    Playlist pl("B");
    pl.addFile("/m/a.mp3");
    TrackMetadata r;
    r.path = "/m/a.mp3";
    r.length = 12.5; // counted from the file's size
    r.fingerprint = {100, 5};
    pl.applyMetadata(r);
    // Played meanwhile: the decoder's own length.
    pl.tracks[0].length = 12.47;
    pl.tracks[0].lengthDecoded = true;
    pl.applyMetadata(r); // read again (a refresh): the same file
    EXPECT_EQ(pl.tracks[0].length, 12.47);
    r.fingerprint = {200, 6};
    r.length = 20.0;
    pl.applyMetadata(r); // the file was replaced
    EXPECT_EQ(pl.tracks[0].length, 20.0);
    EXPECT_FALSE(pl.tracks[0].lengthDecoded);
}

TEST(Bookkeeping, MetadataAndAnalysisResults) {
    Playlist pl("B");
    pl.addFile("/m/a.wav");
    pl.addFile("/m/b.wav");
    pl.addFile("/m/a.wav");
    TrackMetadata r;
    r.path = "/m/a.wav";
    r.title = "Song";
    r.length = 12.5;
    r.fingerprint = {100, 5};
    pl.applyMetadata(r);
    for (int i : {0, 2}) {
        EXPECT_EQ(pl.tracks[i].title, "Song");
        EXPECT_EQ(pl.tracks[i].length, 12.5);
        EXPECT_EQ(pl.tracks[i].availability, 1);
    }
    EXPECT_EQ(pl.tracks[1].availability, 0);
    r.title.clear();
    r.fingerprint = {};
    pl.applyMetadata(r); // unreadable now: marked missing, the title stays
    EXPECT_EQ(pl.tracks[0].title, "Song");
    EXPECT_EQ(pl.tracks[0].availability, 2);

    TrackAnalysis a;
    a.path = "/m/b.wav";
    a.threshold = std::pow(10.0f, -40.0f / 20.0f);
    a.window = 30.0f;
    a.leadingSilenceEnd = 1.25;
    a.trailingSilence = 2.0;
    pl.skipSilenceDb = -50.0f; // settings changed since the request: ignored
    pl.applyAnalysis(a);
    EXPECT_EQ(pl.tracks[1].leadingSilenceEnd, -1.0);
    pl.skipSilenceDb = -40.0f;
    pl.applyAnalysis(a);
    EXPECT_EQ(pl.tracks[1].leadingSilenceEnd, 1.25);
    EXPECT_EQ(pl.tracks[1].trailingSilence, 2.0);
    pl.skipLeadingSilence = true;
    EXPECT_EQ(pl.effectiveStart(1), 1.25);
    pl.setStartOffset(1, 0.5);
    EXPECT_EQ(pl.effectiveStart(1), 0.5); // a cue-in point wins
}

// Results arrive by the thousand when a large library opens: applied together they leave every item as applying
// them one by one does (later results of a file over earlier ones), and take one pass over the list, not one per
// result (a library of 100,000 items with a result for each took the window minutes).
TEST(Bookkeeping, ManyResultsAtOnceActAsOneByOne) {
    constexpr int kItems = 100000;
    auto fill = [](Playlist& pl) {
        for (int i = 0; i < kItems; ++i)
            pl.addFile("/lib/" + std::to_string(i % (kItems - 10)) + ".mp3"); // ten files twice
    };
    std::vector<TrackMetadata> results;
    for (int i = 0; i < kItems; ++i) {
        TrackMetadata& r = results.emplace_back();
        r.path = "/lib/" + std::to_string((i * 7919) % kItems) + ".mp3";
        r.title = i % 3 ? "T" + std::to_string(i) : std::string();
        r.length = i;
        r.fingerprint = {static_cast<uint64_t>(i % 5 ? 100 : 0), 5};
    }
    // A file read twice: the second result wins where it says something, the first stays where it does not.
    results.push_back(results[3]);
    results.back().title = "again";
    results.back().length = 0;
    results.back().fingerprint = {200, 6};

    Playlist batch("B"), single("S");
    fill(batch);
    fill(single);
    const auto start = std::chrono::steady_clock::now();
    batch.applyMetadata(results);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0) << "a pass over the list for each result";
    for (size_t k = 0; k < 200; ++k)
        single.applyMetadata(results[k]);
    single.applyMetadata(results.back());
    std::vector<TrackMetadata> rest(results.begin() + 200, results.end() - 1);
    single.applyMetadata(rest);
    single.applyMetadata(results.back()); // applying a result again changes nothing more
    for (int i = 0; i < single.count(); ++i) {
        const PlaylistTrack &a = batch.tracks[i], &b = single.tracks[i];
        ASSERT_TRUE(a.title == b.title && a.length == b.length && a.availability == b.availability &&
                    a.fingerprint == b.fingerprint)
            << "item " << i << " " << a.path;
    }
    const int again = [&] {
        for (int i = 0; i < batch.count(); ++i)
            if (batch.tracks[i].path == results[3].path) return i;
        return -1;
    }();
    ASSERT_GE(again, 0);
    EXPECT_EQ(batch.tracks[again].title, "again");
    EXPECT_EQ(batch.tracks[again].length, results[3].length);
}

TEST(Bookkeeping, AccessorsClampAndDefault) {
    Playlist pl("A");
    pl.addFile("/m/a.png");
    pl.setImageTransition(0, 7, 20000);
    EXPECT_EQ(pl.getImageTransitionMs(0), 10000);
    pl.setImageSeconds(0, 0.1);
    EXPECT_EQ(pl.getImageSeconds(0), 0.5);
    pl.setImageRandomMask(0, ~0ull);
    EXPECT_EQ(pl.getImageRandomMask(0), 0x1FFFE7FDFFFFull);
    EXPECT_EQ(pl.getImageSeconds(5), 5.0);
    EXPECT_EQ(pl.getAudioTrack(-1), -1);
    EXPECT_TRUE(pl.isImageItem(0));
    pl.setStartOffset(0, -3.0);
    EXPECT_EQ(pl.getStartOffset(0), -1.0);
    EXPECT_EQ(ReceiverName(), "Ulvo");
    SetReceiverName("Stage");
    EXPECT_EQ(ReceiverName(), "Stage");
    SetReceiverName("");
}

TEST(Bookkeeping, ElapsedAndRemaining) {
    Playlist pl("T");
    for (int i = 0; i < 4; ++i)
        pl.addFile("/m/" + std::to_string(i) + ".wav");
    for (int i = 0; i < 4; ++i)
        pl.tracks[i].length = 10.0 * (i + 1);
    pl.addRadio("http://radio.example/", "r");
    pl.tracks[4].length = 99.0; // radio never counts
    pl.current = 1;
    pl.tracks[0].played = false; // before the current item, not played: not counted
    pl.tracks[3].played = true;  // after it, played: counted
    EXPECT_EQ(pl.totalDuration(), 100.0);
    EXPECT_EQ(pl.elapsedSeconds(), 40.0);
    EXPECT_EQ(pl.remainingSeconds(), 60.0);
    pl.selection = {3, 3, 4, 9};
    EXPECT_EQ(pl.selectedDuration(), 80.0);
}

} // namespace
