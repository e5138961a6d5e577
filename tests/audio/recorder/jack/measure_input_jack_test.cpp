#include "audio/engine/asio_bus.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/measure/service/measurement_service.h"
#include "audio/recorder/jack/tone_source.h"
#include "support/wait.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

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
        EXPECT_EQ(input.deviceName(), device);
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
    EXPECT_EQ(service.statusText(), "meri se: " + device);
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

} // namespace
