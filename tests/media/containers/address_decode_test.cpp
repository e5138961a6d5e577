// Addresses decode through the byte sources: the sound library's decoder (as
// the player and the track probe open them) and the ulvo-decode tool, from a
// loopback server with and without range requests.

#include "container_media.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

namespace {

using audio::core::Result;

TEST(AddressDecoding, AnAddressDecodesAndAFailedOneIsAskedOnce) {
    testsupport::TempDir dir("address");
    const std::string wav = (dir / "tone.wav").string();
    const std::string mp3 = (dir / "tone.mp3").string();
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 1.0) + "-c:a pcm_s16le \"" + wav + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(containertest::ToneInput(2, 44100, 1.0) + "-c:a libmp3lame \"" + mp3 + "\""));
    testsupport::HttpTestServer server;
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
    audio::RegisterProgramDecoderBackends();

    struct Case {
        const char* path;
        bool decodes;
    } cases[] = {{"/ranged.wav", true}, {"/plain.mp3", true}, {"/missing.mp3", false}};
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
            EXPECT_EQ(server.requestsFor(c.path).size() - before, 1u); // asked once, not once per back-end
            continue;
        }
        ASSERT_EQ(r, Result::Success);
        const auto all = testmedia::ReadAllFrames(decoder.dataSource(), 2);
        EXPECT_NEAR(static_cast<double>(all.size() / 2), 44100.0, 2500.0);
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
            EXPECT_NEAR(static_cast<double>(containertest::DecodeWithProgram(out).frames()), 44100.0, 2500.0);
        }
    }
#endif
}

} // namespace
