#include "audio/decode/radio_stream.h"
#include "hears_sound.h"
#include "icecast_fixture.h"
#include "net/radio/radio_resolver.h"
#include "support/wait.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using radiotest::HearsSound;

class IcecastRadioTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(icecast.start(error)) << error;
    }
    IcecastFixture icecast;
};

TEST_F(IcecastRadioTest, AnMp3MountPlaysWithItsTitlesAndSurvivesASourceRestart) {
    ASSERT_TRUE(icecast.startSource("/radio.mp3"));
    ASSERT_TRUE(icecast.setTitle("/radio.mp3", "First Artist - First Song"));

    const auto resolved = net::ResolveRadioAddress(icecast.url("/radio.mp3"));
    EXPECT_EQ(resolved.kind, net::RadioAddressKind::Stream);
    EXPECT_EQ(resolved.stationName, "Loopback Radio");

    RadioStream stream;
    ASSERT_TRUE(stream.open(icecast.url("/radio.mp3"))) << stream.lastError();
    EXPECT_EQ(stream.sampleRate(), 44100u);
    EXPECT_TRUE(HearsSound(stream));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "First Artist - First Song"; }, 10000))
        << stream.currentTitle();

    // The source goes away (the server drops its listeners) and comes back.
    icecast.stopSource("/radio.mp3");
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.reconnecting.load(); }, 15000));
    ASSERT_TRUE(icecast.startSource("/radio.mp3"));
    ASSERT_TRUE(icecast.setTitle("/radio.mp3", "Second Artist - Second Song"));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !stream.reconnecting.load(); }, 20000));
    const uint64_t before = stream.bytesReceived();
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.bytesReceived() > before + 16000; }, 10000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "Second Artist - Second Song"; }, 10000))
        << stream.currentTitle();
    EXPECT_TRUE(HearsSound(stream));
}

TEST_F(IcecastRadioTest, AnOggVorbisMountPlaysWithTheTitleOfItsComments) {
    ASSERT_TRUE(icecast.startSource("/radio.ogg", "-metadata\x1f"
                                                  "artist=Ogg Band\x1f-metadata\x1ftitle=Ogg Tune"));
    RadioStream stream;
    ASSERT_TRUE(stream.open(icecast.url("/radio.ogg"))) << stream.lastError();
    EXPECT_EQ(stream.channels(), 2u);
    EXPECT_TRUE(HearsSound(stream));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "Ogg Band - Ogg Tune"; }, 10000))
        << stream.currentTitle();
}

TEST_F(IcecastRadioTest, AMountWithoutASourceIsRefusedAtOnce) {
    RadioStream stream;
    EXPECT_FALSE(stream.open(icecast.url("/nothing.mp3")));
    EXPECT_EQ(stream.lastError(), "server odpovedel chybou 404");
}

} // namespace
