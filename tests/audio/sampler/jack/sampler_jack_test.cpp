// The sampler pulled by a multichannel driver (a JACK dummy server): its pads heard on the chosen channel pair or
// mono channel, moved between channels, and the driver given back when the sampler leaves it; a driver chosen or
// coming back opened beside the frame as the program does it.

#include "audio/engine/engine_media.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/engine/player.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace {
// The helper script SlowHelper slows down, named while the program is one thread.
[[maybe_unused]] const bool kSlowHelperNamedForPads = jacktest::SlowHelper::Install();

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

// The program's way: a driver that does not run yet is opened beside the frame while the helper takes its time. The
// call and every frame (the player's tick and the sampler's passes) return at once, the pad plays on the default
// device meanwhile and on the chosen channels once the client runs; a driver that does not open leaves the sampler
// where it was with the choice kept and shown as not connected; one that starts later is taken over the same way.
TEST(SamplerJack, AChosenOrReturningDriverOpensBesideTheFrame) {
    using Clock = std::chrono::steady_clock;
    jacktest::JackServer server("sampler-bg");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    testsupport::TempDir dir("ulvo-sampler-jack-bg");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "default.raw").string().c_str(), 1);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    player.openDriversInBackground = true;
    const std::string loop = enginetest::MakeDc(dir, "loop.wav", 0.5, 0.5);
    double slowest = 0.0;
    auto timed = [&](auto&& call) {
        const auto t0 = Clock::now();
        call();
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
    };
    auto frame = [&](audio::Sampler& sampler) {
        timed([&] {
            player.tick(1000.0);
            sampler.reconnectOutput(player);
            sampler.update();
        });
    };
    auto framesUntil = [&](audio::Sampler& sampler, auto pred, int ms = 15000) {
        return testsupport::WaitFor(
            [&] {
                frame(sampler);
                return pred();
            },
            ms);
    };

    audio::Sampler sampler;
    ASSERT_TRUE(sampler.setOutput(OutputSelection{}, player, &player.asioRegistry));
    ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, 0, loop));
    sampler.setPadLoop(0, true);
    sampler.triggerPad(0);
    {
        jacktest::SlowHelper slow(1.5);
        timed([&] { sampler.setOutput(DriverRoute(server.name(), 2, false), player, &player.asioRegistry); });
        EXPECT_TRUE(sampler.outputOpening());
        EXPECT_TRUE(player.asioRegistry.opening(server.name()));
        EXPECT_EQ(sampler.output().kind, 2);
        EXPECT_EQ(sampler.output().asioDriver, server.name());
        EXPECT_TRUE(sampler.engineReady());
        EXPECT_TRUE(sampler.isPadPlaying(0));
        ASSERT_TRUE(framesUntil(sampler, [&] { return player.asioRegistry.users(server.name()) == 1; }));
    }
    EXPECT_FALSE(sampler.outputOpening());
    EXPECT_FALSE(sampler.outputFallback());
    EXPECT_EQ(sampler.engineChannels(), 2u);
    ASSERT_TRUE(framesUntil(sampler, [&] { return sampler.loaded(0); }));
    audio::AsioBus* bus = player.asioRegistry.find(server.name());
    ASSERT_NE(bus, nullptr);
    jacktest::Recorder rec;
    ASSERT_TRUE(rec.open(server.name()));
    ASSERT_TRUE(rec.listenTo(bus->clientName()));
    sampler.triggerPad(0);
    EXPECT_TRUE(framesUntil(
        sampler,
        [&] { return rec.last(2) == 0.5f && rec.last(3) == 0.5f && rec.last(0) == 0.0f && rec.last(4) == 0.0f; }))
        << rec.last(2) << " " << rec.last(3);

    // Drivers that do not run, chosen from another driver and from the default device: the sampler ends on the
    // default device with the choice kept and marked not connected.
    const std::string absent = server.name() + "-absent";
    for (const char* from : {"another driver", "the default device"}) {
        SCOPED_TRACE(from);
        timed([&] { sampler.setOutput(DriverRoute(absent, 4, false), player, &player.asioRegistry); });
        ASSERT_TRUE(framesUntil(sampler, [&] { return !sampler.outputOpening(); }));
        EXPECT_TRUE(sampler.outputFallback());
        EXPECT_EQ(sampler.output().asioDriver, absent);
        EXPECT_EQ(sampler.output().startChannel, 4);
        EXPECT_TRUE(sampler.engineReady());
        EXPECT_EQ(player.asioRegistry.users(server.name()), 0);
        ASSERT_TRUE(framesUntil(sampler, [&] { return sampler.loaded(0); }));
    }

    // Another choice while the driver opens gives the opening up; nothing is left holding the driver.
    {
        jacktest::SlowHelper slow(1.0);
        timed([&] { sampler.setOutput(DriverRoute(server.name(), 0, false), player, &player.asioRegistry); });
        EXPECT_TRUE(sampler.outputOpening());
        timed([&] { sampler.setOutput(OutputSelection{}, player, &player.asioRegistry); });
        EXPECT_FALSE(sampler.outputOpening());
        EXPECT_EQ(sampler.output().kind, 0);
        ASSERT_TRUE(framesUntil(sampler, [&] { return !player.asioRegistry.opening(server.name()); }));
    }
    frame(sampler);
    EXPECT_EQ(player.asioRegistry.find(server.name()), nullptr);
    EXPECT_FALSE(sampler.outputFallback());

    // A stored driver that is not running yet: once its server runs, the sampler goes there beside the frame.
    jacktest::JackServer later("sampler-later");
    timed([&] { sampler.setOutput(DriverRoute(later.name(), 6, false), player, &player.asioRegistry); });
    ASSERT_TRUE(framesUntil(sampler, [&] { return sampler.outputFallback() && !sampler.outputOpening(); }));
    ASSERT_TRUE(later.start());
    {
        jacktest::SlowHelper slow(1.5);
        ASSERT_TRUE(framesUntil(
            sampler, [&] { return !sampler.outputFallback() && player.asioRegistry.users(later.name()) == 1; }, 20000));
    }
    EXPECT_EQ(sampler.output().startChannel, 6);
    EXPECT_LT(slowest, 0.5);
    unsetenv("SDL_DISKAUDIOFILE");
}

} // namespace

// With no default device either (SDL's disk driver writing into a folder that does not exist) the sampler has nowhere
// else to play: a chosen driver whose client takes seconds to answer, as on a loaded machine, is waited for, and one
// whose server is not running yet keeps being asked for with the choice kept, and is taken once the server runs.
TEST(SamplerJack, WithoutADefaultDeviceTheChosenDriverIsWaitedForAndTakenOnceItRuns) {
    jacktest::JackServer server("sampler-slow");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    testsupport::TempDir dir("ulvo-sampler-jack-slow");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "none" / "default.raw").string().c_str(), 1);
    Player player;
    player.openDriversInBackground = true;
    const std::string loop = enginetest::MakeDc(dir, "loop.wav", 0.5, 0.5);
    auto framesUntil = [&](audio::Sampler& sampler, auto pred, int ms) {
        return testsupport::WaitFor(
            [&] {
                player.tick(1000.0);
                sampler.reconnectOutput(player);
                sampler.update();
                return pred();
            },
            ms);
    };
    {
        audio::Sampler sampler;
        // Seven seconds: longer than the five a caller that must go on gives the client.
        jacktest::SlowHelper slow(7.0);
        sampler.setOutput(DriverRoute(server.name(), 2, false), player, &player.asioRegistry);
        EXPECT_TRUE(sampler.outputOpening());
        ASSERT_TRUE(framesUntil(sampler, [&] { return player.asioRegistry.users(server.name()) == 1; }, 40000));
        EXPECT_FALSE(sampler.outputFallback());
        ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, 0, loop));
        sampler.setPadLoop(0, true);
        sampler.triggerPad(0);
        audio::AsioBus* bus = player.asioRegistry.find(server.name());
        ASSERT_NE(bus, nullptr);
        jacktest::Recorder rec;
        ASSERT_TRUE(rec.open(server.name()));
        ASSERT_TRUE(rec.listenTo(bus->clientName()));
        EXPECT_TRUE(framesUntil(sampler, [&] { return rec.last(2) == 0.5f && rec.last(3) == 0.5f; }, 10000))
            << rec.last(2) << " " << rec.last(3);
    }

    jacktest::JackServer later("sampler-slow-later");
    audio::Sampler sampler;
    sampler.setOutput(DriverRoute(later.name(), 4, false), player, &player.asioRegistry);
    ASSERT_TRUE(framesUntil(sampler, [&] { return !sampler.outputOpening(); }, 15000));
    EXPECT_FALSE(sampler.engineReady());
    EXPECT_TRUE(sampler.outputFallback());
    EXPECT_EQ(sampler.output().asioDriver, later.name());
    EXPECT_EQ(sampler.output().startChannel, 4);
    ASSERT_TRUE(later.start());
    EXPECT_TRUE(framesUntil(
        sampler, [&] { return !sampler.outputFallback() && player.asioRegistry.users(later.name()) == 1; }, 20000));
    EXPECT_TRUE(sampler.engineReady());
    unsetenv("SDL_DISKAUDIOFILE");
}

// A program that ends while a driver's client is still starting does not wait for the client's answer: the opening
// ends with the player, in the couple of seconds a helper that does not answer is given to quit.
TEST(SamplerJack, AnEndWhileTheClientStartsDoesNotWaitForIt) {
    jacktest::JackServer server("sampler-end");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    testsupport::TempDir dir("ulvo-sampler-jack-end");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "default.raw").string().c_str(), 1);
    auto player = std::make_unique<Player>();
    player->openDriversInBackground = true;
    auto sampler = std::make_unique<audio::Sampler>();
    jacktest::SlowHelper slow(20.0);
    sampler->setOutput(DriverRoute(server.name(), 0, false), *player, &player->asioRegistry);
    ASSERT_TRUE(sampler->outputOpening());
    const auto t0 = std::chrono::steady_clock::now();
    sampler.reset();
    player.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    unsetenv("SDL_DISKAUDIOFILE");
}
