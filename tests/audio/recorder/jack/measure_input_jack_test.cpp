#include "audio/engine/asio_bus.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/measure/service/measurement_service.h"
#include "audio/recorder/jack/tone_source.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// The helper script SlowHelper slows down, named while the program is one thread.
[[maybe_unused]] const bool kSlowHelperNamedForMeasuring = jacktest::SlowHelper::Install();

// The measurement input on the inputs of a multichannel driver, alone and inside the measurement service.
TEST(MeasureInputJackTest, MeasuresAChosenInputAndFeedsTheService) {
    jacktest::JackServer server("meas", rectest::kChannels);
    ASSERT_TRUE(server.start());
    audio::AsioBusRegistry registry;
    const std::string device = "ASIO: " + server.name();
    {
        audio::MeasureInput input(nullptr, &registry);
        ASSERT_TRUE(input.start(device));
        EXPECT_EQ(input.channels(), rectest::kChannels);
        EXPECT_EQ(input.sampleRate(), 48000.0);
        EXPECT_EQ(input.deviceName(), "JACK: " + server.name()); // as the device list shows it
        rectest::ToneSource tones;
        ASSERT_TRUE(tones.open(server.name(), registry.find(server.name())->clientName()));
        input.setChannel(2);
        // A half-scale sine: -9.03 dBFS unweighted, -6.02 dB peak.
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return std::fabs(input.splMeter().snapshot().v[audio::SplLevels::ZSlow] + 9.03f) < 0.3f; }, 10000));
        EXPECT_NEAR(input.splMeter().snapshot().v[audio::SplLevels::FsPeak], -6.02f, 0.2f);
        EXPECT_NEAR(input.takePeak(0), 0.5f, 0.02f);
        EXPECT_EQ(input.takePeak(64), 0.0f);
        input.stop();
        EXPECT_TRUE(input.deviceName().empty());
        EXPECT_EQ(input.sampleRate(), 0.0);
        input.stop();
        EXPECT_EQ(registry.users(server.name()), 0);
    }

    audio::MeasurementService service(nullptr, &registry);
    MeasurementSettings s;
    s.source = 1;
    s.inputDevice = device;
    s.inputChannel = 0;
    s.calibOffsetDb = 100.0f;
    service.applySettings(s);
    ASSERT_TRUE(service.isActive());
    EXPECT_EQ(service.statusText(), "meri se: JACK: " + server.name());
    rectest::ToneSource tones;
    ASSERT_TRUE(tones.open(server.name(), registry.find(server.name())->clientName()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return service.metricValue(8) > 80.0; }, 10000)); // Leq 1 after a second
    const double slowA = service.metricValue(3);
    const audio::SplLevels raw = service.input().splMeter().snapshot();
    EXPECT_NEAR(slowA, raw.v[audio::SplLevels::ASlow] + 100.0, 0.5);
    EXPECT_NEAR(service.metricValue(14), -6.02, 0.2); // full-scale peak without calibration

    // Only the calibration changes: the input keeps running and its Leq history stays.
    s.calibOffsetDb = 90.0f;
    service.applySettings(s);
    EXPECT_GT(service.input().splMeter().snapshot().v[audio::SplLevels::ZLeq1], -50.0f);
    EXPECT_NEAR(service.metricValue(14), -6.02, 0.2);
    service.stop();
    EXPECT_FALSE(service.isActive());
}

// The program's way: a driver's inputs that are not open yet open beside the frame while the helper takes its time.
// Applying the choice and every frame (the service's tick) return at once; the measurement runs once the client
// does; a driver that cannot be opened ends as the input that could not be opened; another choice while it opens
// gives the opening up and leaves no client behind.
TEST(MeasureInputJackTest, AChosenDriverOpensBesideTheFrame) {
    using Clock = std::chrono::steady_clock;
    jacktest::JackServer server("meas-bg", rectest::kChannels);
    ASSERT_TRUE(server.start());
    testsupport::TempDir dir("ulvo-meas-bg");
    audio::AsioBusRegistry registry;
    audio::MeasurementService service(nullptr, &registry);
    service.input().setOpenInBackground(true);
    double slowest = 0.0;
    auto timed = [&](auto&& call) {
        const auto t0 = Clock::now();
        call();
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
    };
    double wall = 1.0e9;
    auto framesUntil = [&](auto pred) {
        return testsupport::WaitFor(
            [&] {
                timed([&] { service.tickAt(wall, wall); });
                wall += 0.05;
                return pred();
            },
            15000);
    };
    auto choose = [&](int source, const std::string& device) {
        MeasurementSettings s;
        s.source = source;
        s.inputDevice = device;
        s.inputChannel = 0;
        timed([&] { service.applySettings(s); });
    };

    const std::string device = "ASIO: " + server.name();
    {
        jacktest::SlowHelper slow(1.5);
        choose(1, device);
        EXPECT_TRUE(service.input().opening());
        EXPECT_FALSE(service.isActive());
        ASSERT_TRUE(framesUntil([&] { return service.isActive(); }));
    }
    EXPECT_FALSE(service.input().opening());
    EXPECT_EQ(service.statusText(), "meri se: JACK: " + server.name());
    EXPECT_EQ(service.input().channels(), rectest::kChannels);
    EXPECT_EQ(registry.users(server.name()), 1);
    rectest::ToneSource tones;
    ASSERT_TRUE(tones.open(server.name(), registry.find(server.name())->clientName()));
    EXPECT_TRUE(framesUntil([&] { return std::fabs(service.input().takePeak(0) - 0.5f) < 0.02f; }));

    // A driver that does not run: the opening ends with the input not running, said as before.
    choose(1, "ASIO: " + server.name() + "-absent");
    EXPECT_EQ(registry.users(server.name()), 0);
    ASSERT_TRUE(framesUntil([&] { return !service.input().opening(); }));
    EXPECT_FALSE(service.isActive());
    EXPECT_EQ(service.statusText(), "vstup se nepodarilo otevrit");

    // Measuring switched off while the driver opens: nothing is left holding the driver.
    {
        jacktest::SlowHelper slow(1.0);
        choose(1, device);
        EXPECT_TRUE(service.input().opening());
        choose(0, "");
        EXPECT_FALSE(service.input().opening());
        // The player's frame takes over the openings that ended.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                registry.settleOpenings();
                return !registry.opening(server.name());
            },
            15000));
    }
    EXPECT_EQ(registry.find(server.name()), nullptr);
    EXPECT_LT(slowest, 0.5);
}

} // namespace
