#include "audio/measure/service/measurement_service.h"
#include "audio/measure/service/smaart_fixture.h"
#include "support/wait.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using audio::MeasureHistory;
using audio::MeasurementService;

TEST(MeasureHistoryTest, RollingEquivalentLevels) {
    MeasureHistory h(93600);
    for (int i = 0; i < 30; ++i)
        h.push(i, 90.0f);
    for (int i = 30; i < 60; ++i)
        h.push(i, 80.0f);
    EXPECT_NEAR(h.newest().leq60, 10.0 * std::log10((30 * 1e9 + 30 * 1e8) / 60.0), 0.01);
    // Sixty more seconds at 80 dB push every 90 dB second out of the minute but not out of the quarter hour.
    for (int i = 60; i < 120; ++i)
        h.push(i, 80.0f);
    EXPECT_NEAR(h.newest().leq60, 80.0, 0.01);
    EXPECT_NEAR(h.newest().leq900, 10.0 * std::log10((30 * 1e9 + 90 * 1e8) / 120.0), 0.01);
    h.push(200, std::nanf(""));
    EXPECT_EQ(h.count(), 120u);
}

TEST(MeasureHistoryTest, RingKeepsTheNewestEntries) {
    MeasureHistory h(3); // raised to 8
    EXPECT_EQ(h.capacity(), 8);
    for (int i = 0; i < 20; ++i)
        h.push(i, static_cast<float>(i));
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h.at(0).time, 12.0);
    EXPECT_EQ(h.newest().time, 19.0);
}

TEST(MeasurementServiceTest, OffAndOutOfRange) {
    MeasurementService service(nullptr, nullptr);
    EXPECT_EQ(service.statusText(), "mereni vypnuto");
    EXPECT_FALSE(service.isActive());
    for (int i : {-1, 0, 3, 16})
        EXPECT_TRUE(std::isnan(service.metricValue(i))) << i;
    MeasurementSettings s;
    s.source = 1; // no sound system: the input cannot open
    service.applySettings(s);
    EXPECT_EQ(service.statusText(), "vstup se nepodarilo otevrit");
    EXPECT_TRUE(std::isnan(service.metricValue(3)));
}

// Values from the measurement software by name, NaN for what it does not send, and the history schedule: one entry
// at once, missed seconds of a short freeze caught up one per frame, a long freeze restarts the schedule.
TEST(MeasurementServiceTest, SmaartValuesAndHistorySchedule) {
    std::atomic<bool> quiet{false};
    smaarttest::FakeSmaart fake(smaarttest::Reply(), [&](testsupport::WsPeer& peer) {
        while (!quiet.load()) {
            if (!peer.sendText(R"({"metrics":[{"SPL A Fast":91.5,"LAeq 1":88.25}]})")) return;
            peer.stayQuiet(50);
        }
        peer.stayQuiet(10000);
    });
    MeasurementService service(nullptr, nullptr);
    MeasurementSettings s;
    s.source = 2;
    s.smaartPort = fake.port();
    service.applySettings(s);
    ASSERT_TRUE(testsupport::WaitFor([&] { return service.isActive(); }));
    EXPECT_EQ(service.statusText(), "Smaart: Mic Box / Meas 1");
    EXPECT_EQ(service.metricValue(0), 91.5);
    EXPECT_EQ(service.metricValue(6), 88.25);
    EXPECT_TRUE(std::isnan(service.metricValue(3)));

    const struct {
        double at;
        uint64_t entries;
    } steps[] = {{100.0, 1}, {100.5, 1}, {101.0, 2}, {104.2, 3}, {104.3, 4},
                 {104.4, 5}, {104.5, 5}, {112.0, 6}, {112.9, 6}, {113.0, 7}};
    for (const auto& step : steps) {
        service.tickAt(step.at, 1000.0 + step.at);
        EXPECT_EQ(service.history().count(), step.entries) << "at " << step.at;
    }
    EXPECT_EQ(service.history().newest().level, 91.5f);
    EXPECT_EQ(service.history().newest().time, 1113.0);

    // Applying the same host and port again does not reconnect.
    const int connections = fake.server().connections();
    service.applySettings(s);
    EXPECT_EQ(fake.server().connections(), connections);

    quiet = true;
    ASSERT_TRUE(testsupport::WaitFor([&] { return !service.isActive(); }, 6000));
    EXPECT_TRUE(std::isnan(service.metricValue(0)));
    EXPECT_EQ(service.statusText().rfind("Smaart: ", 0), 0u);

    s.source = 0;
    service.applySettings(s);
    EXPECT_FALSE(service.smaart().running());
    EXPECT_EQ(service.statusText(), "mereni vypnuto");
}

} // namespace
