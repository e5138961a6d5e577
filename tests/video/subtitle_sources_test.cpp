// Subtitle sources of a film (container tracks, side files, the server's list), the automatic choice, loading and
// downloading cues, and the load queue that serves one request at a time.
#include "audio/decode/media_gen.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "video/subtitle_load_queue.h"
#include "video/subtitle_loading.h"
#include "video/subtitle_sources.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Two cues, 1.0 to 2.5 s and 3.0 to 4.0 s. Tests below count on exactly two, and on "Ahoj" first
// and a second start of 3.0. The text ends in a single line break, so anything appended must bring
// its own blank line, as the queue test does with "\n3\n".
const char* kSrt = "1\n00:00:01,000 --> 00:00:02,500\nAhoj\n\n2\n00:00:03,000 --> 00:00:04,000\nSvete\n";

// The delay goes into the script's header delay, which gives a test time to act while the request
// is still unanswered.
testsupport::HttpScript Answer(int status, const std::string& body, int delayMs = 0) {
    testsupport::HttpScript script;
    script.status = status;
    script.body = body;
    script.headerDelayMs = delayMs;
    return script;
}

// The temporary stream closes at the end of the statement, so the file is complete before the
// caller reads it. Binary mode keeps line breaks and the Windows-1250 bytes as given. A failed
// open is not reported here.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a source for the choice tests without touching the disk: the path is made up from the
// language, so two sources of the same language share it. Container sources get a nonzero track
// number, side files 0.
video::SubtitleSource Source(const char* language, bool inContainer, bool forced = false, bool supported = true) {
    video::SubtitleSource s;
    s.language = language;
    s.inContainer = inContainer;
    s.forced = forced;
    s.supported = supported;
    s.path = std::string("/f/") + language;
    s.trackId = inContainer ? 3 : 0;
    return s;
}

TEST(SubtitleSources, SideFilesBelongToTheFilmByTheStartOfTheirName) {
    struct Case {
        const char* file;
        bool matches;
        const char* language;
    };
    // What follows the film's name decides. A digit makes it another film's file ("Episode 10"
    // against "Episode 1"), while a separator or a letter still matches. Upper and lower case are
    // equal for the name, but the language keeps its case ("CZE").
    const Case cases[] = {
        {"Episode 1.srt", true, ""},
        {"Episode 1.cs.srt", true, "cs"},
        {"episode 1.CZE.srt", true, "CZE"},
        {"Episode 1_en-forced.srt", true, "en-forced"},
        {"Episode 1-cz.srt", true, "cz"},
        {"Episode 1x.srt", true, ""},
        {"Episode 1y.cze.srt", true, "y.cze"},
        {"Episode 1..srt", true, ""},
        {"Episode 1.en.forced.srt", true, "en.forced"},
        // Another episode's file: its language part "0.cs" would match "cs".
        {"Episode 10.cs.srt", false, ""},
        {"Episode.srt", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(video::SideFileMatches(c.file, "Episode 1"), c.matches);
        // The language is compared only for names that match, so the empty strings in the refused
        // rows are fillers.
        if (c.matches) {
            EXPECT_EQ(video::SideFileLanguage(c.file, "Episode 1"), c.language);
        }
    }
}

TEST(SubtitleSources, ListingASeriesFolderTakesOnlyTheFilmsOwnFiles) {
    testsupport::TempDir dir("ulvo-subs");
    for (const char* name : {"Episode 1.mkv", "Episode 1.srt", "Episode 1.cs.srt", "Episode 10.srt", "Episode 1.txt",
                             "Episode 1.srt.bak", "Episode 1.en.forced.ass", "Episode 1-cz.vtt"})
        Write(dir / name, kSrt);
    // A folder whose name would pass as a side file; only its being a folder keeps it out of the
    // list.
    std::filesystem::create_directory(dir / "Episode 1.x.srt");
    const std::vector<video::SubtitleSource> sources = video::FindSubtitleSources((dir / "Episode 1.mkv").string());
    std::vector<std::string> labels;
    for (const auto& s : sources) {
        EXPECT_FALSE(s.inContainer);
        EXPECT_EQ(video::SubtitleSourceKey(s), s.path);
        labels.push_back(s.name);
    }
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    std::sort(labels.begin(), labels.end());
    // A label is the language, then the extension in brackets, with "soubor" where the name gives
    // no language and a suffix for forced ones. Four of the eight files remain: the film, the
    // other episode, the .txt and the .bak are dropped.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"cs (srt)", "cz (vtt)", "en.forced (ass) [jen napisy]", "soubor (srt)"}));
    // A bare name has no folder to look in; a stream address looks only at the server's list.
    EXPECT_TRUE(video::FindSubtitleSources("Episode 1.mkv").empty());
    EXPECT_TRUE(video::FindSubtitleSources("https://srv/Videos/1/stream?MediaSourceId=a").empty());
}

TEST(SubtitleSources, TracksInsideAMatroskaFilm) {
    testsupport::TempDir dir("ulvo-subs");
    // Lies in the film's folder, but its name does not start with "film", so it does not count as
    // a side file and the single source found below is the track.
    Write(dir / "in.srt", kSrt);
    const std::string film = (dir / "film.mkv").string();
    // Input 0 is a generated picture and input 1 the subtitle file; both are mapped so that the
    // film holds the two. Five seconds of video outlast the last cue, which ends at 4 s.
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=5:duration=5 -i \"" + (dir / "in.srt").string() +
                                  "\" -map 0 -map 1 -c:v mpeg4 -c:s srt -metadata:s:s:0 language=cze \"" + film +
                                  "\""));
    const std::vector<video::SubtitleSource> sources = video::FindSubtitleSources(film);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_TRUE(sources[0].inContainer);
    EXPECT_EQ(sources[0].language, "cze");
    EXPECT_EQ(video::SubtitleSourceKey(sources[0]), "t" + std::to_string(sources[0].trackId));
    EXPECT_FALSE(video::SubtitleLoadsWhole(sources[0]));
    const std::vector<video::SubtitleCue> cues = video::LoadSubtitleSource(sources[0], {}, 0, nullptr, nullptr);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "Ahoj");
    EXPECT_NEAR(cues[1].start, 3.0, 0.01);
}

TEST(SubtitleSources, AutomaticChoiceByLanguage) {
    struct Case {
        const char* name;
        std::vector<video::SubtitleSource> sources;
        const char* languages;
        // Index into sources, or -1 when nothing may be chosen.
        int chosen;
    };
    // With "cze,eng", an English side file at 0 loses to a Czech track at 1: the order of
    // languages outranks the preference for side files. With " CS ,", blanks, case and the empty
    // last token do not matter; were "cs-cz" not matched, the fallback would take the side file at
    // 0.
    const Case cases[] = {
        {"side file before track of the same language", {Source("cze", true), Source("cze", false)}, "cze", 1},
        {"token order wins over source order", {Source("eng", false), Source("cze", true)}, "cze,eng", 1},
        {"short token is a whole word", {Source("cs", false, true), Source("cze", true)}, "cs", 1},
        {"cs matches cs-cz", {Source("en", false), Source("cs-cz", true)}, " CS ,", 1},
        {"fallback: first side file", {Source("de", true), Source("fr", false)}, "cze", 1},
        {"only forced: second pass", {Source("de", false, true), Source("cze", true, true)}, "cze", 1},
        {"unsupported never chosen", {Source("cze", false, false, false)}, "cze", -1},
        {"nothing", {}, "cze", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video::ChooseSubtitleSource(c.sources, c.languages), c.chosen);
    }
    // A three-letter token matches the start of a longer language name, whereas "cs" does not
    // match "cze".
    EXPECT_TRUE(video::LanguageMatches("czech", "cze"));
    EXPECT_FALSE(video::LanguageMatches("cze", "cs"));
    EXPECT_FALSE(video::LanguageMatches("", "cs"));
    std::vector<video::SubtitleSource> keyed = {Source("cze", false)};
    // A side file's key is its path, so this source's own key is "off". The lookup must still
    // answer -1, because "off" and the empty key stand for no source.
    keyed[0].path = "off";
    EXPECT_EQ(video::FindSubtitleSourceByKey(keyed, "off"), -1);
    EXPECT_EQ(video::FindSubtitleSourceByKey(keyed, ""), -1);
}

TEST(SubtitleSources, ServerListKeepsSixteenAddressesByTheirStreamKey) {
    // The list is shared by the whole process, so the test empties it before and after; entries
    // left by another test would change which address is dropped.
    video::ClearServerSubtitleSources();
    auto address = [](int i) {
        return "https://srv/Videos/" + std::to_string(i) + "/stream?MediaSourceId=m" + std::to_string(i) +
               "&PlaySessionId=x";
    };
    video::SubtitleSource server;
    server.name = "Czech";
    server.url = "https://srv/sub.srt";
    server.id = "emby:1/m1/3";
    // Seventeen addresses, 0 to 16, go into a list of sixteen, so storing the last one pushes out
    // address 0.
    for (int i = 0; i < 17; ++i)
        video::SetServerSubtitleSources(address(i), {server});
    EXPECT_TRUE(video::FindSubtitleSources(address(0)).empty()); // the oldest went
    // Another session of the same stream finds the same list.
    const std::string otherSession = "https://srv/Videos/5/stream?MediaSourceId=m5&PlaySessionId=y";
    ASSERT_EQ(video::FindSubtitleSources(otherSession).size(), 1u);
    // A server source with an id is keyed by that id, not by its url.
    EXPECT_EQ(video::SubtitleSourceKey(video::FindSubtitleSources(otherSession)[0]), "emby:1/m1/3");
    video::ClearServerSubtitleSources();
    EXPECT_TRUE(video::FindSubtitleSources(otherSession).empty());
}

TEST(SubtitleLoading, SideFilesBySizeEncodingAndFormat) {
    testsupport::TempDir dir("ulvo-subs");
    Write(dir / "ok.srt", kSrt);
    Write(dir / "empty.srt", "");
    Write(dir / "big.srt", std::string(video::kMaxSubtitleFileBytes + 1, 'x'));
    // The two bytes are not valid UTF-8: 0xE8 opens a three-byte sequence, but a line break
    // follows 0x9A.
    Write(dir / "cp1250.srt", "1\n00:00:01,000 --> 00:00:02,000\n\xe8\x9a\n"); // "čš" in Windows-1250
    // The content decides the format, not the extension: this .ass file holds SRT and still gives
    // two cues.
    Write(dir / "srt-content.ass", kSrt);
    EXPECT_EQ(video::LoadSubtitleFile((dir / "ok.srt").string()).size(), 2u);
    EXPECT_TRUE(video::LoadSubtitleFile((dir / "empty.srt").string()).empty());
    EXPECT_TRUE(video::LoadSubtitleFile((dir / "big.srt").string()).empty());
    EXPECT_TRUE(video::LoadSubtitleFile((dir / "missing.srt").string()).empty());
    const auto czech = video::LoadSubtitleFile((dir / "cp1250.srt").string());
    ASSERT_EQ(czech.size(), 1u);
    EXPECT_EQ(czech[0].text, "čš");
    EXPECT_EQ(video::LoadSubtitleFile((dir / "srt-content.ass").string()).size(), 2u);
}

TEST(SubtitleLoading, ServerDownloadsRetryOnlyWhereItMakesSenseAndAreKept) {
    video::ClearDownloadedSubtitles();
    testsupport::HttpTestServer server;
    server.route("/ok.srt", Answer(200, kSrt));
    server.route("/missing.srt", Answer(404, "no"));
    server.route("/busy.srt", Answer(503, "busy"));
    server.route("/empty.srt", Answer(200, ""));
    struct Case {
        const char* path;
        size_t cues;
        bool retry;
    };
    for (const Case& c : {Case{"/ok.srt", 2, false}, Case{"/missing.srt", 0, false}, Case{"/busy.srt", 0, true},
                          Case{"/empty.srt", 0, true}}) {
        SCOPED_TRACE(c.path);
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the check.
        bool retry = !c.retry;
        EXPECT_EQ(video::DownloadServerSubtitles(server.url(c.path), &retry, nullptr).size(), c.cues);
        EXPECT_EQ(retry, c.retry);
    }
    // The second ask of a downloaded address makes no request.
    EXPECT_EQ(video::DownloadServerSubtitles(server.url("/ok.srt"), nullptr, nullptr).size(), 2u);
    EXPECT_EQ(server.requestsFor("/ok.srt").size(), 1u);
    // A server source loads through the same path.
    video::SubtitleSource source;
    source.url = server.url("/ok.srt");
    bool retry = true;
    EXPECT_EQ(video::LoadSubtitleSource(source, {}, 0, &retry, nullptr).size(), 2u);
    EXPECT_FALSE(retry);
    video::ClearDownloadedSubtitles();
}

TEST(SubtitleLoadQueue, ServesOneRequestAtATimeAndDropsStaleOnes) {
    testsupport::TempDir dir("ulvo-subs");
    // Not a real Matroska file, so the side file is the only source the listing can give.
    Write(dir / "Film.mkv", "x");
    Write(dir / "Film.cs.srt", kSrt);
    testsupport::HttpTestServer server;
    server.route("/slow.srt", Answer(200, kSrt, 400));
    // A third cue tells this result from the slow one, which has two.
    server.route("/fast.srt", Answer(200, std::string(kSrt) + "\n3\n00:00:05,000 --> 00:00:06,000\nKonec\n"));
    video::ClearDownloadedSubtitles();

    // Declared after the folder and the server, so it is destroyed before them.
    video::SubtitleLoadQueue queue;
    queue.containerDelayMs = 50;
    const uint64_t listId = queue.requestSources((dir / "Film.mkv").string());
    std::vector<video::SubtitleSource> sources;
    uint64_t id = 0;
    ASSERT_TRUE(testsupport::WaitFor([&] { return queue.takeSources(sources, id); }));
    EXPECT_EQ(id, listId);
    ASSERT_EQ(sources.size(), 1u);

    // A slow download overtaken by a newer request: only the newer result comes out.
    video::SubtitleSource slow, fast;
    slow.url = server.url("/slow.srt");
    fast.url = server.url("/fast.srt");
    queue.requestLoad(slow, 0);
    // Waits until the server has seen the slow request, so the next one overtakes a download in
    // progress and not one still queued.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !server.requestsFor("/slow.srt").empty(); }));
    const uint64_t newest = queue.requestLoad(fast, -5);
    std::vector<video::SubtitleCue> cues;
    bool final = false, retry = true;
    double end = -1, start = -1;
    ASSERT_TRUE(testsupport::WaitFor([&] { return queue.takeCues(cues, id, final, end, start, retry); }));
    EXPECT_EQ(id, newest);
    EXPECT_TRUE(final);
    EXPECT_FALSE(retry);
    EXPECT_EQ(cues.size(), 3u);
    EXPECT_EQ(end, 0.0);
    // Waits past the slow answer's 400 ms, long enough for a stale result to show up if it were
    // let through.
    EXPECT_FALSE(testsupport::WaitFor([&] { return queue.takeCues(cues, id, final, end, start, retry); }, 600));

    // A container track waits before reading; a newer request in the meantime means it is never read.
    video::SubtitleSource track;
    track.inContainer = true;
    track.trackId = 1;
    track.path = "/nonexistent.mkv";
    // Long enough for the side file's request to arrive while the track is still waiting.
    queue.containerDelayMs = 2000;
    queue.requestLoad(track, 0);
    const uint64_t side = queue.requestLoad(sources[0], 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return queue.takeCues(cues, id, final, end, start, retry); }));
    // The id, not just the arrival of a result, shows that the track's request was dropped.
    EXPECT_EQ(id, side);
    EXPECT_EQ(cues.size(), 2u);
    queue.stop();
    EXPECT_FALSE(queue.abandoned());
    video::ClearDownloadedSubtitles();
}

// With no request made there is no work to wait for; the 100 ms bound catches a stop that sits out
// a time limit.
TEST(SubtitleLoadQueue, StoppingAQueueThatNeverWorkedReturnsAtOnce) {
    video::SubtitleLoadQueue queue;
    const auto started = std::chrono::steady_clock::now();
    queue.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_FALSE(queue.abandoned());
}

} // namespace
