// The test media cache: a hit must give the very bytes the tool made, anything that may differ must run the tool, and
// processes sharing the cache must never see a partial entry.
#include "support/media_cache.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::PlainCommandWords;
using testsupport::ReadFile;
using testsupport::RunThroughMediaCache;
using testsupport::TempDir;
using testsupport::WriteFile;

// Points the cache at a folder of the case's own for the life of the object.
class MediaCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv(testsupport::kMediaCacheVariable)) old_ = old;
        setenv(testsupport::kMediaCacheVariable, cache_.str().c_str(), 1);
    }
    void TearDown() override {
        if (old_)
            setenv(testsupport::kMediaCacheVariable, old_->c_str(), 1);
        else
            unsetenv(testsupport::kMediaCacheVariable);
    }

    // Runs the command line through the cache as RunCommand does; counts the runs of the tool.
    int runLine(const std::string& line) {
        auto run = [&] {
            ++toolRuns_;
            const int status = std::system(line.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        const auto words = PlainCommandWords(line);
        return words ? RunThroughMediaCache(*words, run) : run();
    }

    TempDir cache_{"ulvo-media-cache"};
    std::optional<std::string> old_;
    int toolRuns_ = 0;
};

std::string Tone(const TempDir& dir, const std::string& name, int frequency) {
    return "sox -n -r 8000 -c 1 -b 16 '" + (dir / name).string() + "' synth 0.2 sine " + std::to_string(frequency) +
           " >/dev/null 2>&1";
}

// The same command in another case's folder is a hit: the file has the tool's bytes and the tool did not run. The copy
// is the case's own: damaging it leaves the next hit whole.
TEST_F(MediaCacheTest, AHitGivesTheToolsBytesAsACopyOfItsOwn) {
    TempDir first, second, third;
    ASSERT_EQ(runLine(Tone(first, "tone.wav", 440)), 0);
    ASSERT_EQ(toolRuns_, 1);
    const std::string made = ReadFile(first / "tone.wav");
    ASSERT_GT(made.size(), 1000u);

    ASSERT_EQ(runLine(Tone(second, "tone.wav", 440)), 0);
    EXPECT_EQ(toolRuns_, 1);
    EXPECT_EQ(ReadFile(second / "tone.wav"), made);

    {
        std::fstream damage(second / "tone.wav", std::ios::in | std::ios::out | std::ios::binary);
        damage.seekp(100);
        damage.write("damaged", 7);
    }
    ASSERT_EQ(runLine(Tone(third, "tone.wav", 440)), 0);
    EXPECT_EQ(toolRuns_, 1);
    EXPECT_EQ(ReadFile(third / "tone.wav"), made);
    // Nothing of the cache's own work is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(third.path()), {}), 1);

    // Another frequency or another name is another command.
    ASSERT_EQ(runLine(Tone(third, "tone.wav", 441)), 0);
    ASSERT_EQ(runLine(Tone(third, "other.wav", 440)), 0);
    EXPECT_EQ(toolRuns_, 3);
}

// The contents of the files a command reads are part of the key, whatever the files' names and folders.
TEST_F(MediaCacheTest, AnInputWithOtherContentsIsAMiss) {
    TempDir a, b, c;
    auto convert = [](const TempDir& dir) {
        return "sox '" + (dir / "in.wav").string() + "' '" + (dir / "out.wav").string() + "' vol 0.5";
    };
    ASSERT_EQ(runLine(Tone(a, "in.wav", 300)), 0);
    ASSERT_EQ(runLine(Tone(b, "in.wav", 300)), 0);
    ASSERT_EQ(runLine(Tone(c, "in.wav", 301)), 0);
    ASSERT_EQ(toolRuns_, 2);
    ASSERT_EQ(runLine(convert(a)), 0);
    ASSERT_EQ(runLine(convert(b)), 0);
    EXPECT_EQ(toolRuns_, 3);
    EXPECT_EQ(ReadFile(b / "out.wav"), ReadFile(a / "out.wav"));

    ASSERT_EQ(runLine(convert(c)), 0);
    EXPECT_EQ(toolRuns_, 4);
    EXPECT_NE(ReadFile(c / "out.wav"), ReadFile(a / "out.wav"));

    // An input changed in place after its first use.
    std::string input = ReadFile(b / "in.wav");
    input[input.size() - 1] ^= 0x55;
    WriteFile(b / "in.wav", input);
    std::filesystem::remove(b / "out.wav");
    ASSERT_EQ(runLine(convert(b)), 0);
    EXPECT_EQ(toolRuns_, 5);
    EXPECT_NE(ReadFile(b / "out.wav"), ReadFile(a / "out.wav"));
}

// Command lines the shell would read as more than one plain command, or with effects a copy cannot give.
TEST(MediaCacheWords, OnlyPlainCommandsAreSplit) {
    const auto words = PlainCommandWords("ffmpeg -i '/tmp/a b.wav' -af \"volume=0.5*2\" x'y'\"z\" '' /tmp/o.wav "
                                         ">/dev/null 2>&1 2> /dev/null");
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::string>{"ffmpeg", "-i", "/tmp/a b.wav", "-af", "volume=0.5*2", "xyz", "",
                                                "/tmp/o.wav"}));

    for (const char* line : {"sox -n /tmp/a.wav | cat",
                             "sox -n /tmp/a.wav; rm /tmp/a.wav",
                             "sox -n /tmp/a.wav && true",
                             "sox -n /tmp/a.wav &",
                             "sox -n $HOME/a.wav",
                             "sox -n \"$HOME/a.wav\"",
                             "sox -n $(pwd)/a.wav",
                             "sox -n `pwd`/a.wav",
                             "sox /tmp/*.wav /tmp/all.wav",
                             "sox -n /tmp/a?.wav",
                             "sox -n ~/a.wav",
                             "sox -n /tmp/a.wav >/tmp/log",
                             "sox -n /tmp/a.wav 2>>/dev/null",
                             "sox -n /tmp/a.wav >&2",
                             "sox < /tmp/in",
                             "sox -n 'open",
                             "sox -n \"open",
                             "sox -n /tmp/a\\ b.wav",
                             "sox -n /tmp/{a,b}.wav",
                             "sox -n /tmp/a.wav # comment",
                             "sox -n\n/tmp/a.wav"})
        EXPECT_FALSE(PlainCommandWords(line)) << line;
}

// Runs whose result the cache could not give back whole, or whose inputs it cannot see, run the tool every time. The
// tool is stood in for by run(), which makes what a real tool would.
TEST_F(MediaCacheTest, RunsTheCacheCannotReproduceAlwaysRunTheTool) {
    TempDir dir, work;
    // A working folder of the case's own, as the cases of this program share theirs.
    const std::filesystem::path oldWork = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{oldWork};
    const std::string out = (dir / "out.wav").string();
    WriteFile(work / "input.wav", "in the working folder");
    WriteFile(dir / "parts.ffconcat", "file part.wav\n");
    WriteFile(dir / "list.m3u8", "#EXTM3U\npart.ts\n");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::function<int()> run;
    };
    const auto makes = [](std::vector<std::string> files, int status = 0) {
        return [files, status] {
            for (const std::string& f : files)
                WriteFile(f, "made by the tool " + f);
            return status;
        };
    };
    const std::vector<Case> cases = {
        {"another program", {"cp", "/etc/hostname", out}, makes({out})},
        {"exit status 1", {"sox", "-n", out}, makes({out}, 1)},
        {"a file the words do not name", {"sox", "-n", out}, makes({out, (dir / "segment0.ts").string()})},
        {"a file in the working folder", {"sox", "-n", out}, makes({out, "made.wav"})},
        {"a sequence pattern",
         {"ffmpeg", "-i", "x", (dir / "frame%03d.png").string()},
         makes({(dir / "frame001.png").string()})},
        {"a relative path", {"ffmpeg", "-i", "x", "sub/out.wav"}, makes({out})},
        {"a path inside a word", {"ffmpeg", "-i", "amovie=" + out, out}, makes({out})},
        {"an address", {"ffmpeg", "-i", "http://127.0.0.1:1/a.wav", out}, makes({out})},
        {"a bare word naming a file", {"ffmpeg", "-i", "input.wav", out}, makes({out})},
        {"a list of further files",
         {"ffmpeg", "-f", "concat", "-i", (dir / "parts.ffconcat").string(), out},
         makes({out})},
        {"a playlist", {"ffmpeg", "-i", (dir / "list.m3u8").string(), out}, makes({out})},
        {"a folder that does not exist", {"sox", "-n", (dir / "none" / "out.wav").string()}, makes({})},
        {"a device", {"sox", "-n", "/dev/null"}, makes({})},
        {"nothing made", {"sox", "-n", out}, makes({})},
        {"a path with ..", {"sox", "-n", (dir / ".." / dir.path().filename() / "out.wav").string()}, makes({out})},
    };
    for (const Case& c : cases) {
        int runs = 0;
        for (int round = 0; round < 2; ++round) {
            std::filesystem::remove(out);
            RunThroughMediaCache(c.words, [&] {
                ++runs;
                return c.run();
            });
        }
        EXPECT_EQ(runs, 2) << c.name;
        // What a case made besides its output; the lists stay.
        for (const char* made : {"segment0.ts", "frame001.png"})
            std::filesystem::remove(dir / made);
        std::filesystem::remove(work / "made.wav");
    }

    // Without a cache folder nothing is kept: with no variable, or with a file in the folder's place.
    const std::string file = (work / "not-a-folder").string();
    WriteFile(file, "");
    for (const char* value : {static_cast<const char*>(nullptr), file.c_str()}) {
        if (value)
            setenv(testsupport::kMediaCacheVariable, value, 1);
        else
            unsetenv(testsupport::kMediaCacheVariable);
        int runs = 0;
        for (int round = 0; round < 2; ++round)
            RunThroughMediaCache({"sox", "-n", out}, [&] {
                ++runs;
                return makes({out})();
            });
        EXPECT_EQ(runs, 2) << (value ? value : "no variable");
    }
    EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
    EXPECT_EQ(ReadFile(file), "");
}

// Processes that miss on the same command at once run the tool once: the others wait for it and get its bytes.
TEST_F(MediaCacheTest, ProcessesMissingTogetherRunTheToolOnce) {
    constexpr int kProcesses = 4;
    TempDir shared("ulvo-media-cache-together");
    const std::string runs = (shared / "runs").string();
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int id = 0; id < kProcesses; ++id) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        close(start[1]);
        char byte;
        // Every process leaves the gate at the same moment: when the parent closes it.
        while (read(start[0], &byte, 1) > 0) {
        }
        bool ok = false;
        {
            TempDir dir("ulvo-media-cache-together-" + std::to_string(id));
            const std::string out = (dir / "tone.raw").string();
            const int status = RunThroughMediaCache({"sox", "-n", out}, [&] {
                std::ofstream(runs, std::ios::app) << id << "\n";
                // Long enough that without waiting for each other every process would be in here at once.
                usleep(1500 * 1000);
                WriteFile(out, std::string(100000, 'A' + id));
                return 0;
            });
            const std::string got = ReadFile(out);
            ok = status == 0 && got.size() == 100000 && got.find_first_not_of(got[0]) == std::string::npos;
        }
        _exit(ok ? 0 : 1);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
    const std::string log = ReadFile(runs);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // The lock files go with the run that held them.
    for (const auto& e : std::filesystem::directory_iterator(cache_.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".lock-", 0), std::string::npos) << e.path();
}

// Processes that make the same file at once, while another keeps emptying the cache as a new run does, each end with
// one whole version of the file: never a mix of two writers, never a short copy.
TEST_F(MediaCacheTest, ProcessesSharingTheCacheNeverSeeAPartialEntry) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 25;
    constexpr size_t kSize = 2 << 20;
    // The emptier: what a new run's set-up does, over and over until the writers are done.
    const pid_t emptier = fork();
    ASSERT_GE(emptier, 0);
    if (emptier == 0) {
        for (;;) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(cache_.path(), ec))
                std::filesystem::remove_all(e.path(), ec);
            usleep(3000);
        }
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{emptier};
    std::vector<pid_t> children;
    for (int id = 0; id < kWriters; ++id) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        int failures = 0;
        {
            // Scoped so that the folder goes before _exit, which runs no destructors.
            TempDir dir("ulvo-media-cache-writer");
            const std::string out = (dir / "big.raw").string();
            for (int round = 0; round < kRounds; ++round) {
                std::error_code ec;
                std::filesystem::remove(out, ec);
                const int status = RunThroughMediaCache({"sox", "-n", out}, [&] {
                    WriteFile(out, std::string(kSize, static_cast<char>('A' + id)));
                    return 0;
                });
                const std::string got = ReadFile(out);
                const bool whole = got.size() == kSize && got.find_first_not_of(got[0]) == std::string::npos &&
                                   got[0] >= 'A' && got[0] < 'A' + kWriters;
                if (status != 0 || !whole) ++failures;
            }
        }
        _exit(failures == 0 ? 0 : 1);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
    // No writer's work is left behind half-done.
    for (const auto& e : std::filesystem::directory_iterator(cache_.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".writing-", 0), std::string::npos) << e.path();
}

} // namespace
