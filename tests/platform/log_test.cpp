/*
 * Drives the log through its public calls and checks what lands in ulvo.log and in ulvo.log.1, the
 * older part that rotation leaves behind. The log is state of the whole process, so the tests open
 * it, write, and read the files back through the fixture. Rotation tests write lines of known
 * length, so that file sizes and message offsets show when a rename was tried. The frame timing
 * tests reset their own shared counters first. The full-disk test writes in a forked child and
 * judges the files in the parent.
 */
#include "log_test_support.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/pattern.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr int64_t kMiB = 1048576;

// Joins the log fixture, which supplies the folders, both paths and messages(), the texts without
// their time and thread prefix, with helpers for filling and searching the log.
class LogTest : public ::testing::Test, public platformtest::LogFixture {
protected:
    // Runs after a failed ASSERT as well, so a log left open by one test does not reach into the
    // next.
    void TearDown() override { platform::CloseLog(); }

    // Counts whole messages equal to the given one, in the current ulvo.log only; lines already
    // moved to the older part are not seen.
    int count(const std::string& message) const {
        const auto all = messages();
        return static_cast<int>(std::count(all.begin(), all.end(), message));
    }

    // Writes lines of `payload` bytes of text until the file has grown by
    // `bytes` (measured by what the lines add to the log).
    static void WriteLines(int64_t bytes, size_t payload = 1000) {
        // The text alone reaches the wanted size, as the division is rounded up by one line: 1 MiB
        // gives 1048576 / 1000 + 1 = 1049 lines, or 1049000 bytes. Prefixes and line feeds come on
        // top, about 35 KB, so the limit is surely passed but not passed twice.
        const std::string text(payload, 'x');
        // Each line carries a prefix of at most about 40 bytes.
        const int64_t lines = bytes / static_cast<int64_t>(payload) + 1;
        for (int64_t i = 0; i < lines; ++i)
            platform::Log("%s", text.c_str());
    }

    static std::string ExecutablePath() {
        // readlink writes no closing zero, so the string is built from the returned length; a
        // failure (-1) gives an empty path.
        char buffer[4096];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
        return std::string(buffer, static_cast<size_t>(length > 0 ? length : 0));
    }

    // Byte positions of each match, in rising order. The search resumes one byte after a match, so
    // overlapping matches would count too.
    static std::vector<size_t> Offsets(const std::string& text, const std::string& needle) {
        std::vector<size_t> offsets;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            offsets.push_back(at);
        }
        return offsets;
    }
};

TEST_F(LogTest, LinesCarryTimeThreadAndTextBetweenBanners) {
    platform::Log("pred otevrenim: %d", 1); // dropped: the log is not open yet
    platform::OpenLog("Ulvo 1.0.0 | ImGui 1.92.9b");
    EXPECT_EQ(platform::LogFilePath(), logPath());
    platform::Log("test: %s %d", "radek", 42);
    pid_t workerTid = 0;
    std::thread worker([&] {
        // Written by the worker and read only after join(), so the plain variable needs no lock.
        workerTid = gettid();
        platform::Log("test: z jineho vlakna");
    });
    worker.join();
    // The cut to 1023 bytes applies to the text alone; the time and thread prefix is not counted
    // in it.
    platform::Log("%s", std::string(3000, 'y').c_str());
    platform::CloseLog();
    platform::Log("po zavreni"); // dropped

    const std::string text = logText();
    const testsupport::Pattern linePattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[t(\d+)\] (.*)$)");
    std::vector<std::pair<long, std::string>> lines;
    size_t start = 0;
    // Walks the raw text instead of calling messages(), so that a missing final line feed or a
    // malformed prefix fails here.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
        const std::string line = text.substr(start, end - start);
        testsupport::Groups match;
        ASSERT_TRUE(linePattern.Matches(line, match)) << line;
        lines.emplace_back(std::stol(match[1]), match[2]);
        start = end + 1;
    }
    // Two banners and three texts; the calls before OpenLog and after CloseLog left nothing, not
    // even once the log was open.
    ASSERT_EQ(lines.size(), 5u);
    const long mainTid = gettid();
    EXPECT_EQ(lines[0].second, "===== start: Ulvo 1.0.0 | ImGui 1.92.9b | " + ExecutablePath() + " =====");
    EXPECT_EQ(lines[1], std::make_pair(mainTid, std::string("test: radek 42")));
    EXPECT_EQ(lines[2], std::make_pair(static_cast<long>(workerTid), std::string("test: z jineho vlakna")));
    EXPECT_EQ(lines[3].second, std::string(1023, 'y')) << "a long text is cut to 1023 bytes";
    EXPECT_EQ(lines[4].second, "===== konec =====");

    // The log opens again after a close and appends.
    platform::OpenLog("Ulvo 1.0.0");
    platform::Log("test: znovu");
    platform::CloseLog();
    const auto all = messages();
    // The five lines from before plus start banner, text and end banner: reopening keeps the
    // earlier content.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[5].rfind("===== start: Ulvo 1.0.0 | ", 0), 0u);
    EXPECT_EQ(all[6], "test: znovu");
    EXPECT_EQ(all[7], "===== konec =====");
}

// The limit is tested from both sides: a file of 1048576 bytes is left alone by the check at
// start, one of 1048577 is moved.
TEST_F(LogTest, ExistingLogRotatesAtStartOnlyAboveOneMiB) {
    fs::create_directories(folders.dataFolder());
    const std::string exact = std::string(static_cast<size_t>(kMiB - 1), 'a') + "\n";

    // Exactly 1 MiB stays at start; the start banner itself then passes the
    // limit and moves the file while running.
    WriteFile(logPath(), exact);
    platform::OpenLog("Ulvo 1.0.0");
    platform::CloseLog();
    std::string older = ReadFile(olderPath());
    // The older part is the old content plus the banner, which shows that the move came after the
    // banner was written.
    ASSERT_GT(older.size(), exact.size());
    EXPECT_EQ(older.substr(0, exact.size()), exact);
    EXPECT_NE(older.find("===== start: Ulvo 1.0.0 | ", exact.size()), std::string::npos);
    EXPECT_EQ(messages().front(), "===== pokracovani (predchozi cast je v ulvo.log.1) =====");

    // One byte more is moved before the banner is written.
    fs::remove(olderPath());
    WriteFile(logPath(), "b" + exact);
    platform::OpenLog("Ulvo 1.0.0");
    platform::CloseLog();
    // Equality matters here: the older part must hold no banner, and the new file starts with a
    // plain start banner, not with the line that announces a continuation.
    EXPECT_EQ(ReadFile(olderPath()), "b" + exact);
    const auto all = messages();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rfind("===== start: Ulvo 1.0.0 | ", 0), 0u);
    EXPECT_EQ(all[1], "===== konec =====");
}

TEST_F(LogTest, RotatesWhileRunningPastOneMiBAndReplacesTheOlderPart) {
    fs::create_directories(folders.dataFolder());
    WriteFile(olderPath(), "stara generace\n");
    platform::OpenLog("Ulvo 1.0.0");
    platform::Log("test: prvni cast");
    WriteLines(kMiB);
    platform::Log("test: druha cast");

    const std::string older = ReadFile(olderPath());
    EXPECT_EQ(older.find("stara generace"), std::string::npos) << "the previous generation is replaced";
    EXPECT_NE(older.find("test: prvni cast"), std::string::npos);
    EXPECT_GT(static_cast<int64_t>(older.size()), kMiB);
    // A line is written whole before the file moves, so the older part may pass the limit by one
    // line at most, roughly 1035 bytes here.
    EXPECT_LT(static_cast<int64_t>(older.size()), kMiB + 1100);
    const auto current = messages();
    ASSERT_GE(current.size(), 2u);
    EXPECT_EQ(current[0], "===== pokracovani (predchozi cast je v ulvo.log.1) =====");
    // The last text is in the new file, so writing goes on there after the move.
    EXPECT_EQ(current.back(), "test: druha cast");
}

TEST_F(LogTest, FailedRotationKeepsTheOlderPartAndBacksOff) {
    // A non-empty folder in the place of ulvo.log.1 makes every rename fail,
    // also for root.
    fs::create_directories(fs::path(olderPath()) / "obsah");
    WriteFile(fs::path(olderPath()) / "obsah" / "soubor", "zustava");
    const std::string failed = "!! rotace logu se nepovedla (drzi ho jiny proces?) - log roste dal";
    platform::OpenLog("Ulvo 1.0.0");

    WriteLines(kMiB);
    // The 1049 lines run some 35 KB past the limit, yet only one failure is noted: a failed
    // attempt must not be repeated for each following line.
    EXPECT_EQ(count(failed), 1);
    EXPECT_EQ(ReadFile(fs::path(olderPath()) / "obsah" / "soubor"), "zustava");

    // The next attempt waits for 2 MiB more, then 3 MiB more.
    WriteLines(2 * kMiB);
    WriteLines(3 * kMiB);
    // The failure message is written where the attempt took place, so its offsets measure the
    // spacing. Attempts fall near 1, 3 and 6 MiB of file size, as the gaps are 1, 2 and 3 MiB.
    const std::string text = logText();
    const auto offsets = Offsets(text, failed);
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_NEAR(static_cast<double>(offsets[0]), static_cast<double>(kMiB), 1100.0);
    // Each attempt can come up to one line late, and the failure message itself adds about 100
    // bytes, hence the wider tolerance than for the first one.
    EXPECT_NEAR(static_cast<double>(offsets[1] - offsets[0]), static_cast<double>(2 * kMiB), 1200.0);
    EXPECT_NEAR(static_cast<double>(offsets[2] - offsets[1]), static_cast<double>(3 * kMiB), 1200.0);
    EXPECT_EQ(ReadFile(fs::path(olderPath()) / "obsah" / "soubor"), "zustava");

    // Once the way is free, the next attempt (4 MiB later) succeeds and the
    // spacing is 1 MiB again.
    fs::remove_all(olderPath());
    // Written at about 6.2 MiB, before the attempt due near 10 MiB, so it must travel to the older
    // part with the rest.
    platform::Log("test: posledni radek pred rotaci");
    WriteLines(4 * kMiB);
    ASSERT_TRUE(fs::is_regular_file(olderPath()));
    EXPECT_NE(ReadFile(olderPath()).find("test: posledni radek pred rotaci"), std::string::npos);
    EXPECT_EQ(messages().front(), "===== pokracovani (predchozi cast je v ulvo.log.1) =====");
    platform::Log("test: po prvni uspesne rotaci");
    WriteLines(kMiB);
    // The marker went into the new file after the first successful move. Finding it in the older
    // part proves a second move, which 1 MiB of further text could not have caused had the spacing
    // stayed at 4 MiB.
    EXPECT_NE(ReadFile(olderPath()).find("test: po prvni uspesne rotaci"), std::string::npos);
    EXPECT_EQ(messages().front(), "===== pokracovani (predchozi cast je v ulvo.log.1) =====");
}

// A rename that fails while ulvo.log.1 is an ordinary file (as when another
// program holds the log): the older part must survive untouched.
TEST_F(LogTest, FailedRenameNeverDeletesTheOlderPart) {
    fs::create_directories(folders.dataFolder());
    WriteFile(olderPath(), "predchozi cast\n");
    // Stands in for rename() and fails in the same manner, by errno and -1, without touching
    // either file.
    platform::SetRenameFunctionForTesting([](const char*, const char*) {
        errno = EBUSY;
        return -1;
    });
    platform::OpenLog("Ulvo 1.0.0");
    WriteLines(kMiB);
    // The replacement holds for the whole process, so it is taken out before later tests rotate
    // their own logs.
    platform::SetRenameFunctionForTesting(nullptr);
    EXPECT_EQ(count("!! rotace logu se nepovedla (drzi ho jiny proces?) - log roste dal"), 1);
    EXPECT_EQ(ReadFile(olderPath()), "predchozi cast\n");
}

TEST_F(LogTest, FailedRotationAtStartIsReportedAndTheLogGoesOn) {
    fs::create_directories(fs::path(olderPath()) / "obsah");
    // One byte above the limit, so the move is tried at start; the folder in the place of the
    // older part makes it fail.
    WriteFile(logPath(), std::string(static_cast<size_t>(kMiB), 'a') + "\n");
    platform::OpenLog("Ulvo 1.0.0");
    platform::CloseLog();
    const std::string text = logText();
    ASSERT_GT(text.size(), static_cast<size_t>(kMiB));
    // Skips exactly the old content, kMiB letters and a line feed, so the tail begins with the
    // first line of this run.
    const auto tail = Messages(text.substr(static_cast<size_t>(kMiB) + 1));
    ASSERT_EQ(tail.size(), 4u);
    // The start banner comes first even though the attempt failed, and both failure messages
    // follow it.
    EXPECT_EQ(tail[0].rfind("===== start: Ulvo 1.0.0 | ", 0), 0u);
    EXPECT_EQ(tail[1], "!! rotace logu se nepovedla (drzi ho jiny proces?) - log roste dal");
    EXPECT_EQ(tail[2], "!! rotace logu pri startu se nepovedla - log pokracuje a roste dal");
    EXPECT_EQ(tail[3], "===== konec =====");
    EXPECT_TRUE(fs::is_directory(fs::path(olderPath()) / "obsah"));
}

TEST_F(LogTest, SlowOperationLines) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::LogIfSlow("nacteni stavu", "state.json", 49.9, 50.0);
    platform::LogIfSlow("nacteni stavu", "state.json", 50.0, 50.0);
    platform::LogIfSlow(nullptr, "", 120.4, 100.0);
    platform::LogMainLoopStall(19.9, 20.0, "");
    platform::LogMainLoopStall(250.0, 20.0, "kresleni 240.0 ms");
    platform::CloseLog();
    const auto all = messages();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1], "POMALE: nacteni stavu 50 ms - state.json");
    EXPECT_EQ(all[2], "POMALE: ? 120 ms - ");
    EXPECT_EQ(all[3], "POMALE: zadrhnuti hlavni smycky 250 ms - kresleni 240.0 ms");
}

TEST_F(LogTest, MainLoopSummaryEveryTenSeconds) {
    platform::OpenLog("Ulvo 1.0.0");
    // Times are passed in microseconds, so the ten-second window can be tested without waiting.
    const int64_t t0 = 5000000;
    platform::LogMainLoopStallAt(19.9, 20.0, "", t0);
    platform::LogMainLoopStallAt(25.0, 20.0, "a", t0 + 1000000);
    platform::LogMainLoopStallAt(250.0, 20.0, "b", t0 + 2000000);
    // One microsecond short of ten seconds: no summary yet. Passes of 25 and 30 ms count in it but
    // get no line of their own, unlike those of 250 ms.
    platform::LogMainLoopStallAt(30.0, 20.0, "c", t0 + 9999999);
    platform::LogMainLoopStallAt(250.0, 20.0, "d", t0 + 10000000); // equal worst: the first one stays
    // The next window holds no slow pass and ends silently.
    platform::LogMainLoopStallAt(5.0, 20.0, "", t0 + 15000000);
    platform::LogMainLoopStallAt(5.0, 20.0, "", t0 + 20000000);
    platform::CloseLog();
    const auto all = messages();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1], "POMALE: zadrhnuti hlavni smycky 250 ms - b");
    EXPECT_EQ(all[2], "POMALE: zadrhnuti hlavni smycky 250 ms - d");
    // The pass that closes the window belongs to it, which makes five. The average covers only the
    // slow ones: (25 + 250 + 30 + 250) / 4 = 138.75, printed as 139; the 19.9 ms pass is left out.
    EXPECT_EQ(all[3], "POMALE: hlavni smycka za 10 s: 4 z 5 pruchodu nad 20 ms (prumer 139 ms, nejhorsi 250 ms) - b");
}

TEST_F(LogTest, TraceScopesNestAndTime) {
    platform::OpenLog("Ulvo 1.0.0");
    {
        platform::LogScope outer("nacteni");
        {
            // Destroyed before the outer scope, so its closing line comes first; the sleep lies
            // inside both, which is why both must show at least 3 ms.
            platform::LogScope inner(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    platform::CloseLog();
    const auto all = messages();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[1], "> nacteni");
    EXPECT_EQ(all[2], "> ?");
    testsupport::Groups match;
    ASSERT_TRUE(testsupport::Pattern(R"(< \? \((\d+) ms\))").Matches(all[3], match)) << all[3];
    EXPECT_GE(std::stoi(match[1]), 3);
    ASSERT_TRUE(testsupport::Pattern(R"(< nacteni \((\d+) ms\))").Matches(all[4], match)) << all[4];
    EXPECT_GE(std::stoi(match[1]), 3);
}

TEST_F(LogTest, TailSnapshotStartsAtALineStart) {
    platform::OpenLog("Ulvo 1.0.0");
    for (int i = 0; i < 50; ++i)
        platform::Log("test: radek %02d", i);
    // A last line longer than 100 bytes but shorter than 800, so the two limits below end inside
    // it and before it.
    platform::Log("%s", std::string(500, 'z').c_str());

    const std::string whole = logText();
    // The first number is the size of the whole file; the second, added by each check, is what was
    // really copied after the cut. A limit of 0 copies everything.
    const std::string header = "----- ulvo.log: " + logPath() + " -----\n----- soubor " + std::to_string(whole.size()) +
                               " B, zkopirovano poslednich ";
    const std::string all = platform::ReadLogTail(0);
    EXPECT_EQ(all, header + std::to_string(whole.size()) + " B -----\n" + whole);

    // The last 100 bytes hold only the final line feed: header only.
    EXPECT_EQ(platform::ReadLogTail(100), header + "0 B -----\n");

    // 800 bytes reach back into the numbered lines: cut to a whole line.
    const std::string tail = platform::ReadLogTail(800);
    ASSERT_EQ(tail.rfind(header, 0), 0u);
    // The 9 is the length of the searched text, line feed included, so the body starts right after
    // the header.
    const std::string body = tail.substr(tail.find(" B -----\n", header.size()) + 9);
    EXPECT_LT(body.size(), 800u);
    EXPECT_EQ(whole.substr(whole.size() - body.size()), body);
    // The byte before the body is a line feed, which proves that no part of a cut line was kept.
    EXPECT_EQ(whole[whole.size() - body.size() - 1], '\n');
    EXPECT_NE(tail.find("zkopirovano poslednich " + std::to_string(body.size()) + " B"), std::string::npos);
}

TEST_F(LogTest, LogSinkPassesLinesOnlyWhenInstalled) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::LogToSink("pisma: bez prijemce");
    platform::SetLogSink(&platform::LogCallback);
    // The percent sign must arrive unchanged: the text is data for the sink, not a format string.
    platform::LogToSink("pisma: 100% nacteno");
    platform::SetLogSink(nullptr);
    platform::CloseLog();
    const auto all = messages();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], "pisma: 100% nacteno");
}

TEST(FrameTiming, ReportOrdersByTotalAndCountsFontUploads) {
    platform::ResetFrameTiming();
    EXPECT_EQ(platform::FrameTimingReport(3), "zadna mericka faze (cas byl mimo kresleni oken)");

    {
        // The outer time includes the inner one, at least 2 + 1 ms, so it has the larger total and
        // must be listed first.
        platform::TimingScope outer("vnejsi");
        {
            platform::TimingScope inner("vnitrni");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        platform::TimingScope none(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        outer.stop();
        outer.stop(); // counted once
    }
    const testsupport::Pattern two(R"(vnejsi (\d+\.\d) ms \+ vnitrni (\d+\.\d) ms)");
    testsupport::Groups match;
    const std::string report = platform::FrameTimingReport(2);
    ASSERT_TRUE(two.Matches(report, match)) << report;
    EXPECT_GE(std::stod(match[1]), 3.0);
    EXPECT_LT(std::stod(match[1]), 100.0) << "stop() a second time must not add again";
    EXPECT_TRUE(testsupport::Pattern(R"(vnejsi \d+\.\d ms)").Matches(platform::FrameTimingReport(0)));

    // True counts as an exchange, false as an addition. Pixels are reported in thousands, 262144 +
    // 1000 giving 263, and the call with a negative number still counts as an addition.
    platform::CountFontTextureUpload(true, 512 * 512);
    platform::CountFontTextureUpload(false, 1000);
    platform::CountFontTextureUpload(false, -5);
    const std::string withFonts = platform::FrameTimingReport(1);
    const std::string fontPart = " | textura pisma: 1x vymena, 2x doplneni, 263 tis. pixelu";
    // Guards the subtraction below, which would wrap around if the report were shorter than the
    // expected ending.
    ASSERT_GT(withFonts.size(), fontPart.size());
    EXPECT_EQ(withFonts.substr(withFonts.size() - fontPart.size()), fontPart);

    platform::ResetFrameTiming();
    platform::CountFontTextureUpload(false, 0);
    // With no phase measured the font part stands alone, and the text about missing timers does
    // not appear. An upload of 0 pixels still counts.
    EXPECT_EQ(platform::FrameTimingReport(3), " | textura pisma: 0x vymena, 1x doplneni, 0 tis. pixelu");
}

TEST(FrameTiming, OnlyThirtyTwoNamesAreKept) {
    // Static, so the pointers given to TimingScope stay valid after the loop and after the test.
    static char names[33][8];
    platform::ResetFrameTiming();
    for (int i = 0; i < 33; ++i) {
        snprintf(names[i], sizeof names[i], "n%02d", i);
        platform::TimingScope scope(names[i]);
        // The 33rd name gets the longest time: it would head the report if kept, so its absence
        // shows that it was dropped and did not push out another.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 32 ? 20 : 1));
    }
    const std::string report = platform::FrameTimingReport(40);
    // 32 entries are joined by 31 plus signs; asking for 40 rules out that the report's own limit
    // did the cutting.
    EXPECT_EQ(std::count(report.begin(), report.end(), '+'), 31);
    EXPECT_EQ(report.find("n32"), std::string::npos);
    platform::ResetFrameTiming();
}

TEST(ProcessQueries, ElevatedMeansRoot) {
    EXPECT_EQ(platform::IsRunningElevated(), geteuid() == 0);
}

} // namespace

namespace {

// A full disk, made with the file-size limit in a child process: writes past
// the limit fail (partly, mid-line), and raising the limit is space returning.
TEST_F(LogTest, FullDiskCountsLostLinesAndResumesOnAFreshLine) {
    // The limit applies to a whole process, so a child takes it and the test runner can go on
    // writing its own files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, a write past the limit returns an
        // error that the log can handle.
        signal(SIGXFSZ, SIG_IGN);
        platform::OpenLog("Ulvo test");
        struct stat info {};
        stat(logPath().c_str(), &info);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit tight = limit;
        // Only the soft limit is lowered, as it can be raised again up to the hard one without
        // special rights. A line takes some 85 bytes, so about eleven fit.
        tight.rlim_cur = static_cast<rlim_t>(info.st_size) + 1000; // room for some of the lines, then a cut
        setrlimit(RLIMIT_FSIZE, &tight);
        for (int i = 0; i < 50; ++i)
            platform::Log("radek %02d %s", i, std::string(40, 'z').c_str());
        setrlimit(RLIMIT_FSIZE, &limit);
        platform::Log("misto je zpet");
        platform::CloseLog();
        // Leaves without the exit handlers and buffered output inherited from the test runner,
        // which would otherwise run or appear twice.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    const testsupport::Pattern linePattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[t\d+\] .*$)");
    const testsupport::Pattern lossPattern(R"(^!! log: (\d+) radku se nepodarilo zapsat \(plny disk\?\)$)");
    const std::string text = logText();
    // Lost starts at -1, so a missing loss report cannot pass for a report of zero lines.
    int landed = 0, lost = -1, lossLines = 0;
    bool sawCut = false;
    std::string afterLoss;
    const auto all = messages();
    size_t start = 0;
    // Raw lines and messages() are walked in step by the same index: the raw line shows whether
    // the prefix is whole, the message gives the text.
    for (size_t i = 0; i < all.size(); ++i) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // A cut line is the only one allowed to lack its end; it never carries a later line's text.
        if (!linePattern.Matches(line)) {
            EXPECT_FALSE(sawCut) << "second broken line: " << line;
            EXPECT_EQ(line.find("misto je zpet"), std::string::npos) << line;
            sawCut = true;
            continue;
        }
        testsupport::Groups m;
        if (lossPattern.Matches(all[i], m)) {
            lost = std::stoi(m[1]);
            ++lossLines;
            if (i + 1 < all.size()) afterLoss = all[i + 1];
            continue;
        }
        // A line cut inside its text still has a whole prefix, so the length decides: "radek " 6,
        // number and space 3, filling 40. Only complete lines count as landed.
        if (all[i].rfind("radek ", 0) == 0 && all[i].size() == 6 + 3 + 40) ++landed;
    }
    EXPECT_EQ(lossLines, 1);
    EXPECT_GT(landed, 0);
    EXPECT_TRUE(sawCut) << "the limit should have cut a line in the middle";
    // Each of the 50 lines is either complete or reported lost, so the one that was cut must be
    // counted among the lost.
    EXPECT_EQ(landed + lost, 50) << "landed " << landed << ", reported lost " << lost;
    // The loss report goes in before the first line that fits again, at the place of the gap.
    EXPECT_EQ(afterLoss, "misto je zpet");
    EXPECT_EQ(count("===== konec ====="), 1);
}

} // namespace
