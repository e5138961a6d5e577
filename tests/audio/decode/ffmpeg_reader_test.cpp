#include "audio/decode/decoder_settings.h"
#include "audio/decode/ffmpeg_reader.h"
#include "media_gen.h"
#include "platform/log.h"
#include "platform/log_test_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using audio::FfmpegReader;
using audio::core::Result;

TEST(FfmpegReport, StreamRateChannelsAndDuration) {
    const std::string twoStreams =
        "Input #0, matroska,webm, from 'x.mkv':\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s\n"
        "  Stream #0:0: Video: h264, yuv420p, 1280x720\n"
        "  Stream #0:1(cze): Audio: aac (LC), 44100 Hz, 5.1(side), fltp\n"
        "  Stream #0:2(eng): Audio: mp3, 22050 Hz, mono, fltp, 64 kb/s\n";
    const std::string noDuration = "  Duration: N/A, bitrate: N/A\n  Stream #0:0: Audio: pcm_s16le, 8000 Hz, stereo\n";
    const std::string oddLayout = "  Duration: 00:00:01.00\n  Stream #0:0: Audio: aac, 48000 Hz, 2.1, fltp\n";
    struct Case {
        const char* name;
        const std::string& report;
        int wanted;
        bool ok;
        uint32_t rate, channels;
        double duration;
        int used;
    } cases[] = {
        {"first by default", twoStreams, -1, true, 44100, 6, 62.5, 0},
        {"second wanted", twoStreams, 1, true, 22050, 1, 62.5, 1},
        {"missing stream falls back to the first", twoStreams, 5, true, 44100, 6, 62.5, 0},
        {"unknown duration", noDuration, -1, true, 8000, 2, 0.0, 0},
        {"layout without a channel word", oddLayout, -1, false, 0, 0, 0, 0},
        {"no audio", "  Stream #0:0: Video: h264\n", -1, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t rate = 0, channels = 0;
        double duration = -1;
        int used = -1;
        ASSERT_EQ(audio::ParseFfmpegAudioInfo(c.report, c.wanted, &rate, &channels, &duration, &used), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_DOUBLE_EQ(duration, c.duration);
        EXPECT_EQ(used, c.used);
    }
}

TEST(FfmpegReport, CandidatesAndArguments) {
    EXPECT_TRUE(audio::IsFfmpegCandidate("/m/song.WMA"));
    EXPECT_TRUE(audio::IsFfmpegCandidate("http://h/live.m3u8?x=1")); // everything after the last dot counts
    EXPECT_TRUE(audio::IsFfmpegCandidate("/m/dir.d/noext"));
    for (const char* path : {"/m/notes.TXT", "/m/list.m3u", "/m/page.html", "/m/cover.jpg", "/m/noext", ""})
        EXPECT_FALSE(audio::IsFfmpegCandidate(path)) << path;

    // A path stays one argument whatever it holds, so it can never add options or outputs of its own.
    const std::string path = "/m/a\" -y \"/tmp/owned.wav b.mp3";
    const std::vector<std::string> args = audio::FfmpegDecodeArguments(path, 0, -1, 48000, 2);
    const std::vector<std::string> expected = {"-nostdin", "-v",  "error", "-i",  path, "-f",
                                               "f32le",    "-ar", "48000", "-ac", "2",  "-"};
    EXPECT_EQ(args, expected);
    // An address (it may carry a token) never goes on the command line: FFmpeg reads it from the private list.
    for (const char* address : {"http://127.0.0.1/a.mp3?api_key=TAJNE", "rtsp://user:TAJNE@127.0.0.1/live"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(audio::IsFfmpegAddress(address));
        const auto withList = audio::FfmpegDecodeArguments(address, 2.0, -1, 48000, 2, "/data/list.ffconcat");
        for (const std::string& a : withList)
            EXPECT_EQ(a.find("TAJNE"), std::string::npos) << a;
        const auto input = std::find(withList.begin(), withList.end(), "-i");
        ASSERT_NE(input, withList.end());
        EXPECT_EQ(*(input + 1), "/data/list.ffconcat");
        for (const std::string& a : audio::FfmpegDecodeArguments(address, 0, -1, 48000, 2))
            EXPECT_EQ(a.find("TAJNE"), std::string::npos) << a;
    }
    for (const char* local : {"/m/x.wav", "relative/x:y.wav", "C:/x.wav", "://x.wav"})
        EXPECT_FALSE(audio::IsFfmpegAddress(local)) << local;
    const std::vector<std::string> seeking = audio::FfmpegDecodeArguments("/x.wav", 1.5, 1, 44100, 1);
    const std::vector<std::string> expectedSeek = {"-nostdin", "-v",   "error", "-ss", "1.500000", "-i",
                                                   "/x.wav",   "-map", "0:a:1", "-f",  "f32le",    "-ar",
                                                   "44100",    "-ac",  "1",     "-"};
    EXPECT_EQ(seeking, expectedSeek);
}

// A path with quotes and spaces decodes to the file's samples, also after a seek, and creates nothing else.
TEST(FfmpegReaderTest, DecodesAndSeeksAPathWithQuotesAndSpaces) {
    testsupport::TempDir dir("ffmpeg-reader");
    const std::string plain = (dir / "tone.wav").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 8000, 1.0) + "-c:a pcm_f32le \"" + plain + "\""));
    const std::string crafted = (dir / "a\" -y \"injected.wav b.wav").string();
    std::filesystem::copy_file(plain, crafted);

    // The reference: the float samples of the WAV itself (what follows its data chunk header).
    const std::string bytes = testsupport::ReadFile(plain);
    const size_t data = bytes.find("data") + 8;
    std::vector<float> reference((bytes.size() - data) / 4);
    std::memcpy(reference.data(), bytes.data() + data, reference.size() * 4);

    FfmpegReader reader;
    ASSERT_TRUE(reader.open(crafted, -1)) << reader.error();
    EXPECT_EQ(reader.channels, 2u);
    EXPECT_EQ(reader.sampleRate, 8000u);
    EXPECT_EQ(reader.lengthFrames, 8000u);
    std::vector<float> all(9000 * 2);
    uint64_t got = 0;
    audio::core::DataSourceRead(&reader.base, all.data(), 9000, &got);
    ASSERT_EQ(got, 8000u);
    for (size_t i = 0; i < reference.size(); i += 101)
        ASSERT_NEAR(all[i], reference[i], 1e-6) << i;
    ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, 6000), Result::Success);
    std::vector<float> tail(100 * 2);
    ASSERT_EQ(audio::core::DataSourceRead(&reader.base, tail.data(), 100, &got), Result::Success);
    for (size_t i = 0; i < tail.size(); ++i)
        EXPECT_NEAR(tail[i], reference[6000 * 2 + i], 1e-4) << i;
    EXPECT_FALSE(std::filesystem::exists(dir / "injected.wav"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Every /proc/PID/cmdline of the machine's processes that holds `needle`.
std::vector<std::string> CommandLinesHolding(const std::string& needle) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = testsupport::ReadFile(entry.path() / "cmdline");
        if (cmdline.find(needle) != std::string::npos) found.push_back(name + ": " + cmdline);
    }
    return found;
}

// An address with a token, decoded by the external program: the token reaches the server, and no command line of
// any process and no log line while the file plays and seeks.
TEST(FfmpegReaderTest, AnAddressTokenStaysOffCommandLinesAndTheLog) {
    platformtest::LogFixture log;
    platform::OpenLog("Ulvo 1.0.0");
    testsupport::TempDir dir("ffmpeg-token");
    const std::string wav = (dir / "tone.wav").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 8000, 2.0) + "-c:a pcm_s16le \"" + wav + "\""));
    testsupport::HttpTestServer server;
    testsupport::HttpScript script;
    script.body = testsupport::ReadFile(wav);
    script.honourRange = script.acceptRanges = true;
    server.route("/song.wav", script);
    const std::string token = "Zk7QtokenQ93xv";
    const std::string address = server.url("/song.wav?api_key=" + token);

    FfmpegReader reader;
    ASSERT_TRUE(reader.open(address, -1)) << reader.error();
    EXPECT_EQ(reader.channels, 2u);
    EXPECT_EQ(reader.sampleRate, 8000u);
    EXPECT_TRUE(CommandLinesHolding(token).empty()) << CommandLinesHolding(token).front();
    std::vector<float> samples(4000 * 2);
    uint64_t got = 0;
    ASSERT_EQ(audio::core::DataSourceRead(&reader.base, samples.data(), 4000, &got), Result::Success);
    EXPECT_EQ(got, 4000u);
    ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, 12000), Result::Success);
    ASSERT_EQ(audio::core::DataSourceRead(&reader.base, samples.data(), 1000, &got), Result::Success);
    EXPECT_GT(got, 0u);
    EXPECT_TRUE(CommandLinesHolding(token).empty()) << CommandLinesHolding(token).front();
    // The server did see the token: the address went through whole.
    bool tokenArrived = false;
    for (const auto& request : server.requestsFor("/song.wav"))
        tokenArrived = tokenArrived || request.target.find(token) != std::string::npos;
    EXPECT_TRUE(tokenArrived);
    // The list that carried the address is the owner's alone, and goes with the reader.
    std::vector<std::filesystem::path> lists;
    for (const auto& entry : std::filesystem::directory_iterator(log.folders.dataFolder()))
        if (entry.path().extension() == ".ffconcat") lists.push_back(entry.path());
    ASSERT_EQ(lists.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(lists[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    reader.close();
    EXPECT_FALSE(std::filesystem::exists(lists[0]));
    platform::CloseLog();
    EXPECT_NE(log.logText().find("ffmpeg: zaloha otevrela"), std::string::npos) << log.logText();
    EXPECT_EQ(log.logText().find(token), std::string::npos) << log.logText();
}

TEST(FfmpegReaderTest, CancelEndsABlockedOpenAtOnce) {
    testsupport::TempDir dir("ffmpeg-cancel");
    const std::string fifo = (dir / "stalled.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FfmpegReader reader;
    auto opened = std::async(std::launch::async, [&] { return reader.open(fifo, -1); });
    // Once FFmpeg has the FIFO open for reading, a writer can open it; FFmpeg then blocks on the silent pipe.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(writer, 0);
    const auto cancelled = std::chrono::steady_clock::now();
    reader.cancel();
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_FALSE(opened.get());
    close(writer);
}

TEST(FfmpegReaderTest, MissingProgramIsAClearError) {
    testsupport::TempDir dir("ffmpeg-missing");
    const std::string wav = (dir / "tone.wav").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 8000, 0.2) + "\"" + wav + "\""));
    audio::SetFfmpegPath((dir / "no-such-ffmpeg").string());
    FfmpegReader reader;
    EXPECT_FALSE(reader.open(wav, -1));
    EXPECT_EQ(reader.error(), "ffmpeg nenalezen");
    // The lookup for a path runs on a thread of its own: not known at first, a no on a later call.
    EXPECT_EQ(audio::FfmpegAvailability(), std::nullopt);
    EXPECT_TRUE(testsupport::WaitFor([] { return audio::FfmpegAvailability() == std::optional<bool>(false); }, 5000));
    EXPECT_FALSE(audio::IsFfmpegAvailable());
    EXPECT_FALSE(testsupport::WaitFor([] { return audio::IsFfmpegAvailable(); }, 300));
    audio::SetFfmpegPath("");
    EXPECT_TRUE(reader.open(wav, -1)) << reader.error();
    // The lookup along the search path answers on a later call.
    EXPECT_TRUE(testsupport::WaitFor([] { return audio::IsFfmpegAvailable(); }, 5000));
}

} // namespace
