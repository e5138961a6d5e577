// Addresses decode through the byte sources: the sound library's decoder (as
// the player and the track probe open them) and the ulvo-decode tool, from a
// loopback server with and without range requests.

#include "audio/core/resource_manager.h"
#include "audio/core/vfs.h"
#include "audio/decode/opus_reader.h"
#include "container_media.h"
#include "net/hls_registry.h"
#include "net/hls_session.h"
#include "platform/build_paths.h"
#include "support/emby_test_server.h"
#include "support/http_test_server.h"
#include "support/network_failures.h"
#include "support/wait.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

using audio::core::Result;

TEST(AddressDecoding, AnAddressDecodesAndAFailedOneIsAskedOnce) {
    testsupport::TempDir dir("address");
    const std::string wav = (dir / "tone.wav").string();
    const std::string mp3 = (dir / "tone.mp3").string();
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 1.0) + "-c:a pcm_s16le \"" + wav + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 1.0) + "-c:a libmp3lame \"" + mp3 + "\""));
    const std::string mp4 = (dir / "tone.mp4").string();
    const std::string flv = (dir / "tone.flv").string();
    // MP3 in MP4 and FLV: codecs the readers decode themselves (AAC, which the system decoder reads, has its own
    // test below).
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 1.0) + "-c:a libmp3lame \"" + mp4 + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 1.0) + "-c:a libmp3lame \"" + flv + "\""));
    const std::string opus = (dir / "tone.opus").string();
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 48000, 1.0) + "-c:a libopus \"" + opus + "\""));
    testsupport::HttpTestServer server;
    // Containers of the program's own readers, read through the byte sources with ranges; under names that do not
    // say the format, their content takes them to their readers.
    for (const auto& [route, file] :
         {std::pair{"/ranged.mp4", mp4}, {"/ranged.flv", flv}, {"/clip.bin", flv}, {"/clipnoext", flv},
          {"/mp4noext", mp4}, {"/opusnoext", opus}}) {
        testsupport::HttpScript script;
        script.body = testsupport::ReadFile(file);
        script.honourRange = true;
        script.acceptRanges = true;
        server.route(route, script);
    }
    testsupport::HttpScript ranged;
    ranged.body = testsupport::ReadFile(wav);
    ranged.honourRange = true;
    ranged.acceptRanges = true;
    testsupport::HttpScript plain;
    plain.body = testsupport::ReadFile(mp3);
    testsupport::HttpScript missing;
    missing.status = 404;
    server.route("/ranged.wav", ranged);
    server.route("/plain.mp3", plain);
    server.route("/missing.mp3", missing);
    server.route("/missing.m4a", missing);
    server.route("/missing.mkv", missing);
    server.route("/missing", missing);
    audio::RegisterProgramDecoderBackends();

    struct Case {
        const char* path;
        bool decodes;
        size_t asked = 0; // requests for an address that fails
    } cases[] = {{"/ranged.wav", true},       {"/plain.mp3", true},      {"/missing.mp3", false, 2},
                 {"/ranged.mp4", true},       {"/ranged.flv", true},     {"/missing.m4a", false, 3},
                 {"/missing.mkv", false, 2},  {"/missing", false, 2},    {"/clip.bin", true},
                 {"/clipnoext", true},        {"/mp4noext", true},       {"/opusnoext", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string address = server.url(c.path);
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
        audio::core::Decoder decoder;
        const size_t before = server.requestsFor(c.path).size();
        const Result r = audio::OpenDecoderForPath(decoder, address.c_str(), config);
        if (!c.decodes) {
            EXPECT_NE(r, Result::Success);
            EXPECT_EQ(server.requestsFor(c.path).size() - before, c.asked);
            continue;
        }
        ASSERT_EQ(r, Result::Success);
        const auto all = testmedia::ReadAllFrames(decoder.dataSource(), 2);
        uint32_t rate = 0;
        decoder.getDataFormat(nullptr, nullptr, &rate);
        EXPECT_NEAR(static_cast<double>(all.size() / 2), rate, 2500.0);
        float peak = 0;
        for (float v : all)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.2f);
        EXPECT_LT(peak, 1.0f);
    }

#ifdef ULVO_DECODE_PATH
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ulvo-decode ") + c.path);
        const std::string out = (dir / "out.wav").string();
        const int status = testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + server.url(c.path) +
                                                   "\" \"" + out + "\" > /dev/null 2>&1");
        EXPECT_EQ(status == 0, c.decodes);
        if (c.decodes) {
            const auto decoded = containertest::DecodeWithProgram(out);
            EXPECT_NEAR(static_cast<double>(decoded.frames()), decoded.rate, 2500.0);
        }
    }
#endif
}

// Decodes frames until the decoder stops; the last result that was not Success (Busy is waited out).
Result DecodeToTheEnd(audio::core::Decoder& decoder, uint64_t* frames) {
    std::vector<float> buffer(4096 * 8);
    *frames = 0;
    for (;;) {
        uint64_t got = 0;
        const Result r = decoder.readFrames(buffer.data(), 4096, &got);
        *frames += got;
        if (r == Result::Busy) continue;
        if (r != Result::Success) return r;
    }
}

// A connection that breaks off in the middle of the file and cannot be taken up again must end decoding with an
// error and the source's text, not as a shorter file that decoded fine.
TEST(AddressDecoding, ANetworkFailureMidFileIsAnErrorNotAnEnd) {
    testsupport::TempDir dir("address-fail");
    const std::string wav = (dir / "tone.wav").string();
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 4.0) + "-c:a pcm_s16le \"" + wav + "\""));
    // Every answer from the start of the file breaks off half-way (the content sniff reads only the start); the file
    // is gone when a source comes back for the rest (a range after the start), and for every request once `gone` is
    // set.
    const std::string body = testsupport::ReadFile(wav);
    auto breakOff = [&body](testsupport::HttpTestServer& server, const std::atomic<bool>& gone) {
        server.setHandler([&body, &gone](const testsupport::HttpTestServer::Request& request) {
            testsupport::HttpScript s;
            const std::string range = request.header("Range");
            if (gone || (!range.empty() && range.rfind("bytes=0-", 0) != 0)) {
                s.status = 404;
                return std::optional<testsupport::HttpScript>(s);
            }
            s.body = body;
            s.honourRange = s.acceptRanges = request.path == "/ranged.wav";
            s.dropAfter = static_cast<int64_t>(body.size() / 2);
            return std::optional<testsupport::HttpScript>(s);
        });
    };
    testsupport::HttpTestServer server;
    std::atomic<bool> gone{false};
    breakOff(server, gone);
    audio::RegisterProgramDecoderBackends();

    for (const char* path : {"/ranged.wav", "/plain.wav"}) {
        SCOPED_TRACE(path);
        const std::string address = server.url(path);
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
        audio::core::Decoder decoder;
        gone = false;
        ASSERT_EQ(audio::OpenDecoderForPath(decoder, address.c_str(), config), Result::Success);
        gone = true;
        audio::core::ClearReadFailure();
        uint64_t frames = 0;
        EXPECT_EQ(DecodeToTheEnd(decoder, &frames), Result::IoError);
        EXPECT_LT(frames, 44100u * 4);
        EXPECT_EQ(audio::core::LastReadFailure(), "HTTP 404 Not Found");
        decoder.uninit();
    }

    // A stream of the playlist's deck: its end says that the source failed, and why.
    {
        testsupport::HttpTestServer deck;
        std::atomic<bool> deckGone{false};
        breakOff(deck, deckGone);
        const std::string address = deck.url("/ranged.wav");
        audio::core::ResourceManager manager;
        ASSERT_EQ(manager.init(audio::core::ResourceManagerConfigInit()), Result::Success);
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
        audio::core::Decoder decoder;
        ASSERT_EQ(audio::OpenDecoderForPath(decoder, address.c_str(), config), Result::Success);
        deckGone = true;
        audio::core::ResourceDataSource stream;
        ASSERT_EQ(stream.initStream(&manager, decoder), Result::Success);
        std::vector<float> buffer(4096 * 2);
        Result r = Result::Success;
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                uint64_t got = 0;
                r = audio::core::DataSourceRead(&stream.base, buffer.data(), 4096, &got);
                return r != Result::Success && r != Result::Busy;
            },
            20000));
        EXPECT_EQ(r, Result::AtEnd);
        std::string why;
        EXPECT_EQ(stream.readFailure(&why), Result::IoError);
        EXPECT_EQ(why, "HTTP 404 Not Found");
        stream.uninit();
        manager.uninit();
    }

#ifdef ULVO_DECODE_PATH
    // The tool first asks once whether the address is a radio station (that answer breaks off too); the decoding
    // then reads half the file and finds it gone when it comes back for the rest.
    testsupport::HttpTestServer again;
    const std::atomic<bool> never{false};
    breakOff(again, never);
    const std::string out = (dir / "out.wav").string();
    const std::string err = (dir / "err.txt").string();
    const int status = testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + again.url("/ranged.wav") +
                                               "\" \"" + out + "\" > /dev/null 2> \"" + err + "\"");
    EXPECT_NE(status, 0);
    EXPECT_NE(testsupport::ReadFile(err).find("server odpovedel 404 (Not Found)"), std::string::npos)
        << testsupport::ReadFile(err);
#endif
}

// An MP3 from a server without ranges starts playing from its first bytes: nothing waits for the file's end (where
// an ID3v1 tag may sit). The server sends the first half slowly and then holds back the rest; the first sound must
// come meanwhile and match the local file. Sent whole, the file with its ID3v1 tag decodes like the local one to
// its end, from a server with ranges too.
TEST(AddressDecoding, AnMp3WithoutRangesPlaysBeforeItsEndArrives) {
    testsupport::TempDir dir("address-mp3");
    const std::string mp3 = (dir / "tone.mp3").string();
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 20.0) +
                                      "-c:a libmp3lame -b:a 128k -write_id3v1 1 -metadata title=Tone \"" + mp3 + "\""));
    const std::string bytes = testsupport::ReadFile(mp3);
    ASSERT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
    testsupport::HttpTestServer server;
    auto slowServer = std::make_unique<testsupport::HttpTestServer>();
    testsupport::HttpScript slow;
    slow.body = bytes;
    slow.chunkBytes = 8192;
    slow.chunkDelayMs = 40;
    slow.stallAfter = static_cast<int64_t>(bytes.size() / 2);
    slowServer->route("/slow.mp3", slow);
    testsupport::HttpScript plain;
    plain.body = bytes;
    server.route("/plain.mp3", plain);
    testsupport::HttpScript ranged = plain;
    ranged.honourRange = true;
    ranged.acceptRanges = true;
    server.route("/ranged.mp3", ranged);
    audio::RegisterProgramDecoderBackends();
    const containertest::Pcm local = containertest::DecodeWithProgram(mp3);
    ASSERT_TRUE(local.ok);
    ASSERT_GT(local.frames(), 44100u * 19);

    const audio::core::DecoderConfig config =
        audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
    {
        const std::string address = slowServer->url("/slow.mp3");
        audio::core::Decoder decoder;
        std::vector<float> first(4096 * 2);
        uint64_t got = 0;
        std::atomic<bool> done{false};
        std::thread player([&] {
            if (audio::OpenDecoderForPath(decoder, address.c_str(), config) == Result::Success)
                decoder.readFrames(first.data(), 4096, &got);
            done = true;
        });
        // The second half never comes: the first sound cannot have waited for it.
        EXPECT_TRUE(testsupport::WaitFor([&] { return done.load(); }, 15000));
        slowServer.reset(); // a decoder that waits for the end gets a closed connection instead
        player.join();
        ASSERT_EQ(got, 4096u);
        float worst = 0;
        for (size_t i = 0; i < first.size(); ++i)
            worst = std::max(worst, std::fabs(first[i] - local.samples[i]));
        EXPECT_LT(worst, 1e-5f);
        decoder.uninit();
    }
    for (const char* path : {"/plain.mp3", "/ranged.mp3"}) {
        SCOPED_TRACE(path);
        audio::core::Decoder decoder;
        ASSERT_EQ(audio::OpenDecoderForPath(decoder, server.url(path).c_str(), config), Result::Success);
        std::vector<float> all;
        std::vector<float> chunk(4096 * 2);
        Result r = Result::Success;
        for (;;) {
            uint64_t got = 0;
            r = decoder.readFrames(chunk.data(), 4096, &got);
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
            if (r != Result::Success || got == 0) break;
        }
        EXPECT_EQ(r, Result::AtEnd);
        ASSERT_EQ(all.size(), local.samples.size());
        float worst = 0;
        for (size_t i = 0; i < all.size(); ++i)
            worst = std::max(worst, std::fabs(all[i] - local.samples[i]));
        EXPECT_LT(worst, 1e-5f);
        // A seek back to the start after the end lands on the first samples again.
        ASSERT_EQ(decoder.seekToFrame(0), Result::Success);
        uint64_t got = 0;
        ASSERT_EQ(decoder.readFrames(chunk.data(), 4096, &got), Result::Success);
        EXPECT_EQ(
            std::vector<float>(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2)),
            std::vector<float>(local.samples.begin(), local.samples.begin() + static_cast<std::ptrdiff_t>(got * 2)));
    }
}

#ifdef ULVO_DECODE_PATH
// The tool says what failed before it exits non-zero: each kind of network failure with its own text, the token of
// the address nowhere in what it prints.
TEST(AddressDecoding, TheToolNamesEachNetworkFailure) {
    testsupport::TempDir dir("address-failures");
    const std::string wav = (dir / "tone.wav").string();
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 4.0) + "-c:a pcm_s16le \"" + wav + "\""));
    testsupport::HttpTestServer server;
    testsupport::PlainTextListener plain;
    for (const testsupport::NetworkFailureCase& c :
         testsupport::RouteNetworkFailures(server, plain, testsupport::ReadFile(wav))) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir / "out.wav").string();
        const std::string err = (dir / "err.txt").string();
        const std::string all = (dir / "all.txt").string();
        // A short stall limit (the stalled case) and short pauses between reconnects (the cut case).
        const int status = testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + c.address + "\" \"" + out +
                                                   "\" --stall-ms 400 > \"" + all + "\" 2> \"" + err + "\"");
        EXPECT_NE(status, 0);
        const std::string text = testsupport::ReadFile(err);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find(testsupport::kFailureToken), std::string::npos) << text;
        EXPECT_EQ(testsupport::ReadFile(all).find(testsupport::kFailureToken), std::string::npos);
    }
}
#endif

// An HLS playlist made by ffmpeg decodes through the MPEG-TS reader over the HLS reader, in the decoder and in the
// tool; --duration ends a live playlist that never ends by itself.
TEST(AddressDecoding, HlsPlaylistsDecodeLikeFiles) {
    testsupport::TempDir dir("address-hls");
    ASSERT_TRUE(
        containertest::Ffmpeg(containertest::ToneInput(2, 44100, 6.0) +
                              "-c:a mp2 -b:a 192k -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename \"" +
                              (dir / "seg%d.ts").string() + "\" \"" + (dir / "index.m3u8").string() + "\""));
    // What the server's handler reads is declared before the server, which stops first.
    std::vector<std::string> segments;
    std::atomic<int> fetches{0};
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.body = testsupport::ReadFile(dir / "index.m3u8");
    server.route("/vod/index.m3u8", list);
    for (int i = 0; std::filesystem::exists(dir / ("seg" + std::to_string(i) + ".ts")); ++i) {
        testsupport::HttpScript seg;
        seg.body = testsupport::ReadFile(dir / ("seg" + std::to_string(i) + ".ts"));
        server.route("/vod/seg" + std::to_string(i) + ".ts", seg);
        server.route("/live/seg" + std::to_string(i) + ".ts", seg);
        segments.push_back("seg" + std::to_string(i) + ".ts");
    }
    ASSERT_GE(segments.size(), 3u);
    // A live window that never ends: the segments again and again under growing sequence numbers.
    server.setHandler(
        [&](const testsupport::HttpTestServer::Request& request) -> std::optional<testsupport::HttpScript> {
            if (request.path != "/live/index.m3u8") return std::nullopt;
            const int first = fetches++;
            std::string text =
                "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
            for (int i = first; i < first + 3; ++i)
                text += "#EXTINF:2.0,\n" + segments[static_cast<size_t>(i) % segments.size()] + "\n";
            testsupport::HttpScript script;
            script.body = text;
            return script;
        });
    audio::RegisterProgramDecoderBackends();

    const std::string vod = server.url("/vod/index.m3u8");
    const audio::core::DecoderConfig config =
        audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
    audio::core::Decoder decoder;
    ASSERT_EQ(audio::OpenDecoderForPath(decoder, vod.c_str(), config), Result::Success);
    uint64_t frames = 0;
    EXPECT_EQ(DecodeToTheEnd(decoder, &frames), Result::AtEnd);
    EXPECT_NEAR(static_cast<double>(frames), 6.0 * 44100, 0.1 * 44100);
    decoder.uninit();
    net::HlsReleaseAllParkedSessions();

#ifdef ULVO_DECODE_PATH
    const std::string out = (dir / "out.wav").string();
    EXPECT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + vod + "\" \"" + out + "\" > /dev/null"),
              0);
    EXPECT_NEAR(static_cast<double>(containertest::DecodeWithProgram(out).frames()), 6.0 * 44100, 0.1 * 44100);
    EXPECT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + server.url("/live/index.m3u8") + "\" \"" +
                                      out + "\" --duration 5 > /dev/null"),
              0);
    EXPECT_EQ(containertest::DecodeWithProgram(out).frames(), 5u * 44100);
#endif
}

// An HLS stream whose segments are larger than the ring a session starts with: the readers that open it read into the
// stream (the MPEG-TS reader looks through its first 2 MiB) and go back to its first byte, which the ring keeps for
// them; it opens and plays to its end. The ring is shrunk here so that segments just larger than that look outgrow it
// as a film's segments of tens of MB outgrow the program's ring.
TEST(AddressDecoding, HlsWithSegmentsLargerThanTheRingOpensAndPlays) {
    testsupport::TempDir dir("address-hls-big");
    ASSERT_TRUE(containertest::Ffmpeg(
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=10 " + containertest::ToneInput(2, 48000, 10.0) +
        "-vf noise=alls=60:allf=t -c:v mpeg2video -b:v 4M -minrate 4M -maxrate 4M -bufsize 2M "
        "-c:a mp2 -b:a 192k -f hls -hls_time 5 -hls_list_size 0 -hls_segment_filename \"" +
        (dir / "seg%d.ts").string() + "\" \"" + (dir / "index.m3u8").string() + "\""));
    net::HlsRingSizes sizes;
    sizes.ringBytes = 65536;
    sizes.aheadBytes = 49152;
    sizes.behindBytes = 16384;
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.body = testsupport::ReadFile(dir / "index.m3u8");
    server.route("/big/index.m3u8", list);
    int segments = 0;
    for (; std::filesystem::exists(dir / ("seg" + std::to_string(segments) + ".ts")); ++segments) {
        testsupport::HttpScript seg;
        seg.body = testsupport::ReadFile(dir / ("seg" + std::to_string(segments) + ".ts"));
        ASSERT_GT(seg.body.size(), sizes.ringBytes);
        server.route("/big/seg" + std::to_string(segments) + ".ts", seg);
    }
    ASSERT_GE(segments, 2);
    audio::RegisterProgramDecoderBackends();
    net::SetHlsRingSizesForTesting(sizes);

    const std::string url = server.url("/big/index.m3u8");
    const audio::core::DecoderConfig config =
        audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
    audio::core::Decoder decoder;
    EXPECT_EQ(audio::OpenDecoderForPath(decoder, url.c_str(), config), Result::Success);
    uint64_t frames = 0;
    if (decoder.isInitialised()) {
        EXPECT_EQ(DecodeToTheEnd(decoder, &frames), Result::AtEnd);
        decoder.uninit();
    }
    EXPECT_NEAR(static_cast<double>(frames), 10.0 * 48000, 0.1 * 48000);
    net::HlsReleaseAllParkedSessions();
    net::SetHlsRingSizesForTesting(net::HlsRingSizes{});
    EXPECT_EQ(server.requestsFor("/big/index.m3u8").size(), 1u) << "the opener and the decoder share one session";
}

} // namespace

namespace {

// The largest difference between two decodings of the same audio, or 1 when their shapes differ.
float Difference(const containertest::Pcm& a, const containertest::Pcm& b) {
    if (!a.ok || !b.ok || a.channels != b.channels || a.rate != b.rate || a.samples.size() != b.samples.size())
        return 1.0f;
    float worst = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        worst = std::max(worst, std::fabs(a.samples[i] - b.samples[i]));
    return worst;
}

// 4096 frames read at `forth`, then 4096 frames read at `back`, through the program's decoder.
containertest::Pcm SeekForthAndBack(const std::string& path, uint64_t forth, uint64_t back) {
    using namespace audio::core;
    containertest::Pcm pcm;
    DecoderConfig config = DecoderConfigInit(SampleFormat::F32, 0, 0);
    audio::ConfigureDecoderBackends(config, path.c_str());
    Decoder decoder;
    if (decoder.initFile(path.c_str(), &config) != Result::Success) return pcm;
    SampleFormat format;
    decoder.getDataFormat(&format, &pcm.channels, &pcm.rate);
    std::vector<float> chunk(4096 * pcm.channels);
    for (const uint64_t frame : {forth, back}) {
        uint64_t got = 0;
        if (decoder.seekToFrame(frame) != Result::Success ||
            decoder.readFrames(chunk.data(), 4096, &got) != Result::Success)
            return pcm;
        pcm.samples.insert(pcm.samples.end(), chunk.begin(),
                           chunk.begin() + static_cast<std::ptrdiff_t>(got * pcm.channels));
    }
    pcm.ok = true;
    return pcm;
}

} // namespace

// What the system decoder reads (AAC in MP4 with H.264 video, as a media server's direct play serves it; AAC in
// ADTS) and the program's Ogg Vorbis, Ogg Opus and CAF readers play from an address like the local file: the same
// samples from the start and after a seek, through a server with ranges (the media server stand-in, token in the
// address) and one without, and through ulvo-decode.
TEST(AddressDecoding, EachFormatPlaysFromAnAddressLikeTheLocalFile) {
    testsupport::TempDir dir("address-system");
    const std::string film = (dir / "film.mp4").string();
    const std::string aac = (dir / "tone.aac").string();
    const std::string ogg = (dir / "tone.ogg").string();
    const std::string opus = (dir / "tone.opus").string();
    const std::string opusInOgg = (dir / "opus.ogg").string();
    const std::string caf = (dir / "tone.caf").string();
    // MP4 under a Matroska name: its content takes it to the MP4 reader, at an address as on disk.
    const std::string mp4AsMkv = (dir / "ac3mp4.mkv").string();
    ASSERT_TRUE(containertest::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:d=3 " +
                                      containertest::ToneInput(2, 48000, 3.0) +
                                      "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \"" + film + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 3.0) + "-c:a aac \"" + aac + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 3.0) + "-c:a libvorbis \"" + ogg + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 48000, 3.0) + "-c:a libopus \"" + opus + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(1, 48000, 3.0) + "-c:a libopus \"" + opusInOgg + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 3.0) + "-c:a pcm_s16le \"" + caf + "\""));
    ASSERT_TRUE(
        containertest::Ffmpeg(containertest::ToneInput(2, 48000, 3.0) + "-c:a ac3 -f mp4 \"" + mp4AsMkv + "\""));

    testsupport::EmbyTestServer emby;
    testsupport::HttpScript ranged;
    ranged.body = testsupport::ReadFile(film);
    ranged.honourRange = true;
    ranged.acceptRanges = true;
    emby.answer("/Videos/f1/stream.mp4", ranged);
    testsupport::HttpTestServer server;
    testsupport::HttpScript plainFilm;
    plainFilm.body = ranged.body;
    server.route("/plain/film.mp4", plainFilm);
    // Each of the other files from a server with ranges and from one without.
    for (const std::string& file : {aac, ogg, opus, opusInOgg, caf, mp4AsMkv}) {
        const std::string name = std::filesystem::path(file).filename().string();
        testsupport::HttpScript withRanges = ranged;
        withRanges.body = testsupport::ReadFile(file);
        server.route("/ranged/" + name, withRanges);
        testsupport::HttpScript without;
        without.body = withRanges.body;
        server.route("/plain/" + name, without);
    }

    struct Case {
        std::string address, local;
    } cases[] = {
        {emby.baseUrl() + "/emby/Videos/f1/stream.mp4?static=true&MediaSourceId=f1&api_key=" +
             testsupport::EmbyTestServer::kTokenEncoded,
         film},
        {server.url("/plain/film.mp4"), film},
        {server.url("/ranged/tone.aac"), aac},
        {server.url("/plain/tone.aac"), aac},
        {server.url("/ranged/tone.ogg"), ogg},
        {server.url("/plain/tone.ogg"), ogg},
        {server.url("/ranged/tone.opus"), opus},
        {server.url("/plain/tone.opus"), opus},
        {server.url("/ranged/opus.ogg"), opusInOgg},
        {server.url("/plain/opus.ogg"), opusInOgg},
        {server.url("/ranged/tone.caf"), caf},
        {server.url("/plain/tone.caf"), caf},
        {server.url("/ranged/ac3mp4.mkv"), mp4AsMkv},
        {server.url("/plain/ac3mp4.mkv"), mp4AsMkv},
    };
    audio::RegisterProgramDecoderBackends();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const containertest::Pcm local = containertest::DecodeWithProgram(c.local);
        ASSERT_TRUE(local.ok);
        ASSERT_GT(local.frames(), local.rate * 2);
        const std::string route = c.address.substr(c.address.find('/', c.address.find("//") + 2));
        const size_t asked = server.requestsFor(route).size();
        const containertest::Pcm remote = containertest::DecodeWithProgram(c.address);
        EXPECT_EQ(remote.backend, local.backend);
        // An Ogg address is opened once: the reader that finds no Opus in it hands the open address on.
        if (c.local == ogg) {
            EXPECT_EQ(server.requestsFor(route).size() - asked, 1u);
        }
        EXPECT_LT(Difference(remote, local), 1e-5f) << remote.frames() << " vs " << local.frames();
        // The playlist's length probe reads an Opus address like the file (a small one from a server without ranges
        // too).
        if (c.local == opus) {
            EXPECT_NEAR(audio::OpusFileDuration(c.address), 3.0, 0.01);
        }
        // A seek lands on the same samples (for Opus far enough in to look for the page instead of decoding there),
        // and so does a seek back after it.
        const uint64_t at = local.rate * 5 / 2;
        EXPECT_LT(Difference(containertest::DecodeWithProgram(c.address, at, 4096),
                             containertest::DecodeWithProgram(c.local, at, 4096)),
                  1e-5f);
        EXPECT_LT(
            Difference(SeekForthAndBack(c.address, at, local.rate / 2), SeekForthAndBack(c.local, at, local.rate / 2)),
            1e-5f);
#ifdef ULVO_DECODE_PATH
        const std::string out = (dir / "out.wav").string();
        const std::string said = (dir / "said.txt").string();
        EXPECT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + c.address + "\" \"" + out +
                                          "\" > \"" + said + "\" 2>&1"),
                  0)
            << testsupport::ReadFile(said);
        EXPECT_EQ(testsupport::ReadFile(said).find(testsupport::EmbyTestServer::kTokenEncoded), std::string::npos);
        const containertest::Pcm tool = containertest::DecodeWithProgram(out);
        EXPECT_EQ(tool.frames(), local.frames());
#endif
    }
}
