// The subtitles of a video window: the overlay's layout, the window's subtitle state choosing and loading a
// source, following the row's choice, and retrying a server that is not ready yet.
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/subtitle_overlay.h"
#include "ui/video/video_subtitles.h"
#include "video/film_walker.h"
#include "video/subtitle_loading.h"
#include "video/subtitle_sources.h"
#include "video/video_stream.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The last cues: one whose end equals its start (shown until the next cue starts) and one given twice.
const char* kSrt = "1\n00:00:01,000 --> 00:00:02,500\nAhoj\n\n2\n00:00:03,000 --> 00:00:04,000\nSvete\n\n"
                   "3\n00:00:05,000 --> 00:00:05,000\nRovny\n\n4\n00:00:07,000 --> 00:00:08,000\nDvojity\n\n"
                   "5\n00:00:07,000 --> 00:00:08,000\nDvojity\n";

TEST(SubtitleOverlay, LayoutTable) {
    struct Case {
        const char* name;
        float height, width;
        std::string text;
        float heightPct, marginPct;
        bool atTop;
        size_t lines;
        float size, lineHeight, top; // top relative to the picture's y
    };
    const Case cases[] = {
        {"defaults on 1080", 1080, 1920, "a\nb", 5.5f, 6.0f, false, 2, 59.4f, 68.31f, 878.58f},
        {"minimum size", 100, 200, "a", 5.5f, 6.0f, false, 1, 10.0f, 11.5f, 82.5f},
        {"lines squeezed", 30, 200, "1\n2\n3\n4\n5\n6", 5.5f, 6.0f, false, 6, 5.0f / 1.15f, 5.0f, 0.0f},
        {"size capped", 1000, 1000, "a", 40.0f, 6.0f, false, 1, 250.0f, 287.5f, 652.5f},
        {"seven lines, blanks skipped", 1000, 1000, "1\n\n2\n3\n4\n5\n6\n7", 5.5f, 0.0f, false, 6, 55.0f, 63.25f,
         620.5f},
        {"at the top edge", 500, 500, "a", 5.5f, 0.0f, true, 1, 27.5f, 31.625f, 0.0f},
        {"block kept inside", 200, 500, "a\nb", 5.5f, -50.0f, false, 2, 11.0f, 12.65f, 174.7f},
        {"tiny picture", 8, 500, "a", 5.5f, 6.0f, false, 0, 0, 0, 0},
        {"empty text", 500, 500, "", 5.5f, 6.0f, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubtitleStyle style;
        style.heightPct = c.heightPct;
        style.marginPct = c.marginPct;
        style.atTop = c.atTop;
        const ui::SubtitleLayout layout = ui::LayoutSubtitles(100, c.height, c.width, c.text, style);
        ASSERT_EQ(layout.lines.size(), c.lines);
        if (c.lines == 0) continue;
        EXPECT_NEAR(layout.size, c.size, 0.01);
        EXPECT_NEAR(layout.lineHeight, c.lineHeight, 0.01);
        EXPECT_NEAR(layout.top - 100, c.top, 0.01);
    }
    SubtitleStyle style;
    EXPECT_EQ(ui::LayoutSubtitles(0, 1000, 1000, "1\n\n2\n3\n4\n5\n6\n7", style).lines.back(), "6");
}

class WindowSubtitles : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetLanguage(0);
        std::ofstream(dir / "Film.mkv") << "x";
        std::ofstream(dir / "Film.cze.srt") << kSrt;
        std::ofstream(dir / "Film.eng.srt") << "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
        film = (dir / "Film.mkv").string();
    }
    // Ticks until pred holds. The sources are looked for on a worker that also probes the film for subtitle
    // streams; on a busy machine that takes seconds, so the limit only catches a search that never ends.
    bool tickUntil(const std::function<bool()>& pred, const std::string& selection = "", double time = 1.5,
                   const std::string& path = "") {
        return testsupport::WaitFor(
            [&] {
                subtitles.tick(path.empty() ? film : path, "cze,ces,cs,cz", true, selection, time, nullptr);
                return pred();
            },
            30000);
    }
    testsupport::TempDir dir{"ulvo-window-subs"};
    std::string film;
    ui::VideoSubtitles subtitles;
};

TEST_F(WindowSubtitles, ChoosesBySideFileLanguageFollowsTheRowsChoiceAndCanBeSwitchedOff) {
    ASSERT_TRUE(tickUntil([&] { return subtitles.done(); }));
    ASSERT_EQ(subtitles.sources().size(), 2u);
    EXPECT_EQ(subtitles.sources()[static_cast<size_t>(subtitles.chosen())].language, "cze");
    EXPECT_EQ(subtitles.track().textAt(1.5), "Ahoj");
    EXPECT_EQ(subtitles.track().textAt(6.5), "Rovny");
    EXPECT_EQ(subtitles.track().textAt(7.5), "Dvojity");
    // The row's choice: the English file by its key.
    const std::string english = (dir / "Film.eng.srt").string();
    ASSERT_TRUE(tickUntil([&] { return subtitles.done() && subtitles.track().textAt(1.5) == "Hello"; }, english));
    // Off: nothing chosen, nothing shown.
    subtitles.tick(film, "cze", true, "off", 1.5, nullptr);
    EXPECT_EQ(subtitles.chosen(), -1);
    EXPECT_EQ(subtitles.track().textAt(1.5), "");
    // Back to automatic: by language again.
    ASSERT_TRUE(tickUntil([&] { return subtitles.track().textAt(1.5) == "Ahoj"; }, ""));
    // Subtitles switched off forget the film.
    subtitles.tick(film, "cze", false, "", 1.5, nullptr);
    EXPECT_TRUE(subtitles.sources().empty());
}

TEST_F(WindowSubtitles, AServerThatIsNotReadyIsAskedAgainWithGrowingDelays) {
    video::ClearDownloadedSubtitles();
    testsupport::HttpTestServer server;
    testsupport::HttpScript script;
    script.body = kSrt;
    script.failRequests = {1, 2};
    script.failStatus = 503;
    server.route("/sub.srt", script);
    const std::string stream = "http://127.0.0.1:" + std::to_string(server.port()) + "/Videos/1/stream?MediaSourceId=m";
    video::SubtitleSource source;
    source.name = "Czech";
    source.language = "cze";
    source.url = server.url("/sub.srt");
    source.id = "emby:1/m/3";
    video::SetServerSubtitleSources(stream, {source});
    subtitles.timing.retryDelays[0] = 0.05;
    subtitles.timing.retryDelays[1] = 0.1;
    ASSERT_TRUE(tickUntil([&] { return subtitles.done(); }, "", 1.5, stream));
    EXPECT_EQ(subtitles.retryCount(), 2);
    EXPECT_EQ(server.requestsFor("/sub.srt").size(), 3u);
    EXPECT_EQ(subtitles.track().textAt(3.5), "Svete");
    video::ClearServerSubtitleSources();
    video::ClearDownloadedSubtitles();
}

// A text subtitle track inside a Matroska film, taken by the window from the engine that reads the film for the
// picture: every cue from the film's start reaches the window, although the engine's read-ahead has passed the first
// cues before the track was chosen (a small film is read whole at once; a large one past its first seconds).
struct ContainedSubtitleFilm {
    const char* name;
    const char* picture; // ffmpeg's picture input
    const char* codec;
};

class ContainedSubtitles : public ::testing::TestWithParam<ContainedSubtitleFilm> {};

TEST_P(ContainedSubtitles, EveryCueFromTheStartComesFromTheEngine) {
    ui::SetLanguage(0);
    testsupport::TempDir dir{"ulvo-contained-subs"};
    const std::string srt = (dir / "cues.srt").string();
    std::ofstream(srt) << "1\n00:00:02,000 --> 00:00:04,000\nPrvni\n\n2\n00:00:06,000 --> 00:00:08,000\nDruhy\n\n"
                          "3\n00:00:10,000 --> 00:00:11,500\nTreti\n";
    const std::string film = (dir / "film.mkv").string();
    const std::string command = std::string("ffmpeg -nostdin -v error -y ") + GetParam().picture + " -i \"" + srt +
                                "\" -map 0 -map 1 " + GetParam().codec + " -c:s srt -metadata:s:s:0 language=cze \"" +
                                film + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);

    video::VideoStream engine;
    ASSERT_TRUE(engine.open(film, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    // The engine reads ahead until its picture queue is full before the window asks for subtitles.
    ASSERT_TRUE(testsupport::WaitFor([&] { return engine.queuedFrames() >= engine.queueCapacity(); }, 30000));

    ui::VideoSubtitles subtitles;
    subtitles.timing.videoConfirmSeconds = 600; // only the engine's cues count here, never a pass over the file
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            subtitles.tick(film, "cze,ces,cs,cz", true, "", 2.0, &engine);
            return subtitles.track().textAt(2.0) == "Prvni";
        },
        30000))
        << "chosen " << subtitles.chosen() << ", loading " << subtitles.loading();
    // The later cues come as the engine reads on.
    video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& f) {
        subtitles.tick(film, "cze,ces,cs,cz", true, "", f.pts, &engine);
        return true;
    });
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            subtitles.tick(film, "cze,ces,cs,cz", true, "", 10.5, &engine);
            return subtitles.track().textAt(10.5) == "Treti";
        },
        30000));
    EXPECT_EQ(subtitles.track().textAt(7.0), "Druhy");
    EXPECT_EQ(subtitles.track().textAt(2.0), "Prvni");
    subtitles.shutdown();
    engine.close();
}

INSTANTIATE_TEST_SUITE_P(
    Films, ContainedSubtitles,
    ::testing::Values(ContainedSubtitleFilm{"SmallerThanTheReadAhead",
                                            "-f lavfi -i testsrc2=size=320x240:rate=25:duration=12",
                                            "-c:v mpeg4 -q:v 4 -g 25"},
                      // About 16 MB, twice the read-ahead: it stops after some seconds of the film.
                      ContainedSubtitleFilm{"LargerThanTheReadAhead",
                                            "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=12",
                                            "-c:v mpeg4 -q:v 1 -g 25"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubtitleLanguagesSetting, FallsBackToAudioLanguagesThenTheInterfaceLanguage) {
    ui::SetLanguage(0);
    EXPECT_EQ(ui::SubtitleLanguages("slk", "eng"), "slk");
    EXPECT_EQ(ui::SubtitleLanguages("", "eng"), "eng");
    EXPECT_EQ(ui::SubtitleLanguages("", ""), "cze,ces,cs,cz");
    ui::SetLanguage(1);
    EXPECT_EQ(ui::SubtitleLanguages("", ""), "eng,en");
    ui::SetLanguage(0);
}

} // namespace
