// The sampler pulled by a multichannel driver (a JACK dummy server): its pads heard on the chosen channel pair or
// mono channel, moved between channels, and the driver given back when the sampler leaves it.

#include "audio/engine/engine_media.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/engine/player.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

OutputSelection DriverRoute(const std::string& server, int startChannel, bool mono) {
    OutputSelection sel;
    sel.kind = 2;
    sel.asioDriver = server;
    sel.startChannel = startChannel;
    sel.mono = mono;
    return sel;
}

TEST(SamplerJack, PadsPlayOnTheChosenChannels) {
    jacktest::JackServer server("sampler");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    testsupport::TempDir dir("ulvo-sampler-jack");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "default.raw").string().c_str(), 1);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    const std::string loop = enginetest::MakeDc(dir, "loop.wav", 0.5, 0.5);
    {
        audio::Sampler sampler;
        ASSERT_TRUE(sampler.setOutput(DriverRoute(server.name(), 2, false), player, &player.asioRegistry));
        EXPECT_EQ(sampler.engineChannels(), 2u);
        EXPECT_EQ(sampler.engineSampleRate(), 48000u);
        EXPECT_EQ(player.asioRegistry.users(server.name()), 1);
        audio::AsioBus* bus = player.asioRegistry.find(server.name());
        ASSERT_NE(bus, nullptr);
        jacktest::Recorder rec;
        ASSERT_TRUE(rec.open(server.name()));
        ASSERT_TRUE(rec.listenTo(bus->clientName()));

        ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, 0, loop));
        sampler.setPadLoop(0, true);
        sampler.triggerPad(0);
        auto heard = [&](const std::vector<float>& expected) {
            return testsupport::WaitFor(
                [&] {
                    for (int i = 0; i < 8; ++i)
                        if (rec.last(i) != expected[static_cast<size_t>(i)]) return false;
                    return true;
                },
                10000);
        };
        EXPECT_TRUE(heard({0, 0, 0.5f, 0.5f, 0, 0, 0, 0}));

        // Moved to mono channel 6: the pair's average there, the loaded pad reloaded and started again.
        ASSERT_TRUE(sampler.setOutput(DriverRoute(server.name(), 5, true), player, &player.asioRegistry));
        EXPECT_EQ(player.asioRegistry.users(server.name()), 1);
        EXPECT_TRUE(samplertest::SettlePads(sampler));
        EXPECT_TRUE(sampler.loaded(0));
        // The driver was given back and taken again: a new client of the server.
        bus = player.asioRegistry.find(server.name());
        ASSERT_NE(bus, nullptr);
        ASSERT_TRUE(rec.listenTo(bus->clientName()));
        sampler.triggerPad(0);
        EXPECT_TRUE(heard({0, 0, 0, 0, 0, 0.5f, 0, 0}));
    }
    // The sampler gone, the driver is given back.
    EXPECT_EQ(player.asioRegistry.users(server.name()), 0);

    // A driver that does not run: the default device plays, and the chosen output stays chosen (not connected).
    audio::Sampler fallback;
    EXPECT_FALSE(fallback.setOutput(DriverRoute("no-such-server", 0, false), player, &player.asioRegistry));
    EXPECT_EQ(fallback.output().kind, 2);
    EXPECT_EQ(fallback.output().asioDriver, "no-such-server");
    EXPECT_TRUE(fallback.outputFallback());
    EXPECT_TRUE(fallback.engineReady());
    EXPECT_FALSE(fallback.reconnectOutput(player)); // still not running
    unsetenv("SDL_DISKAUDIOFILE");
}

} // namespace
