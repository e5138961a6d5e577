// The skin binding registry: the maps themselves, and the default bindings on
// real playlists, which must act on the playlist selected when they are
// called, not the one selected when they were registered.

#include "audio/measure/service/measurement_service.h"
#include "audio/measure/service/smaart_fixture.h"
#include "player_fixture.h"
#include "support/wait.h"
#include "ui/skin/binding_registry.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(BindingRegistry, MapsAreSeparateAndMissingNamesGiveTheDefault) {
    ui::BindingRegistry registry;
    int calls = 0;
    float argument = 0.0f;
    registry.addAction("a", [&](float v) {
        ++calls;
        argument = v;
    });
    registry.addDouble("a", [] { return 2.5; });
    registry.addString("t", [] { return std::string("first"); });
    registry.addString("t", [] { return std::string("second"); }); // replaces
    registry.addBool("f", [] { return true; });

    bool found = true;
    EXPECT_EQ(registry.getDouble("a", -1.0, &found), 2.5);
    EXPECT_TRUE(found);
    EXPECT_EQ(registry.getString("t", "x", &found), "second");
    EXPECT_TRUE(registry.getBool("f", false, &found));
    EXPECT_TRUE(registry.invokeAction("a", 0.75f));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(argument, 0.75f);

    // A name of another map is not found, and nothing is called.
    EXPECT_EQ(registry.getDouble("t", -1.0, &found), -1.0);
    EXPECT_FALSE(found);
    EXPECT_EQ(registry.getString("a", "x", &found), "x");
    EXPECT_FALSE(found);
    EXPECT_TRUE(registry.getBool("nic", true, &found));
    EXPECT_FALSE(found);
    EXPECT_FALSE(registry.invokeAction("f", 1.0f));
    EXPECT_EQ(registry.getDouble("nic", 3.0), 3.0); // no out-flag given
}

class DefaultBindings : public ::testing::Test, public uitest::PlayerFixture {
protected:
    DefaultBindings() : PlayerFixture(2) {
        ui::SkinContext context;
        context.player = player.get();
        context.ui = &ui;
        ui::BuildDefaultBindings(registry, context); // the context object may go away
    }
    ui::BindingRegistry registry;
};

// Every default binding reads and acts on the playlist selected at call time:
// the registry is built with playlist 0 selected, then playlist 1 is.
TEST_F(DefaultBindings, EveryBindingFollowsTheSelectionAtCallTime) {
    start(0);
    pl(1).playTrack(2, false, false); // non-parallel: playlist 0 stops at the next tick
    pl(0).parallel = true;
    start(0);
    pl(0).engine.setVolume(0.3f);
    pl(1).engine.setVolume(0.6f);
    pl(1).seek(3.0);
    pump();
    ui.selected = 1;

    EXPECT_NEAR(registry.getDouble("time.current", -1), pl(1).position(), 1e-9);
    EXPECT_NEAR(registry.getDouble("time.length", -1), 8.0, 0.01);
    EXPECT_NEAR(registry.getDouble("time.remaining", -1), 8.0 - pl(1).position(), 1e-6);
    EXPECT_FLOAT_EQ(registry.getDouble("volume", -1), 0.6f);
    EXPECT_EQ(registry.getString("track.title", "x"), "t2.wav");
    EXPECT_TRUE(registry.getBool("transport.isPlaying", false));

    struct Action {
        const char* name;
        float argument;
        std::function<bool(Playlist&)> happened;
    } actions[] = {
        {"volume.set", 1.7f, [](Playlist& p) { return p.engine.volume() == 1.0f; }},
        {"transport.seek", 0.5f, [](Playlist& p) { return std::abs(p.position() - 4.0) < 0.05; }},
        {"transport.next", 0.0f, [](Playlist& p) { return p.current == 3; }},
        {"transport.prev", 0.0f, [](Playlist& p) { return p.current == 2; }},
        {"transport.toggle", 0.0f, [](Playlist& p) { return !p.isPlaying(); }},
        {"transport.stop", 0.0f, [](Playlist& p) { return !p.active; }},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.name);
        EXPECT_TRUE(registry.invokeAction(a.name, a.argument));
        pump();
        EXPECT_TRUE(a.happened(pl(1)));
    }
    EXPECT_FLOAT_EQ(pl(0).engine.volume(), 0.3f);
    EXPECT_TRUE(pl(0).isPlaying());
}

TEST_F(DefaultBindings, SeekFractionIsKeptWithinTheTrack) {
    start(0);
    struct Case {
        float fraction;
        double position;
    } cases[] = {{1.5f, 8.0}, {-0.2f, 0.0}, {0.25f, 2.0}};
    for (const Case& c : cases) {
        registry.invokeAction("transport.seek", c.fraction);
        EXPECT_NEAR(pl(0).position(), c.position, 0.05) << c.fraction;
    }
    pl(0).seek(7.9);
    pump();
    pump();
    EXPECT_GE(registry.getDouble("time.remaining", -1), 0.0);
}

TEST_F(DefaultBindings, WithoutSelectionReadersGiveZeroAndActionsDoNothing) {
    start(0);
    ui.selected = -1;
    for (const char* name : {"time.current", "time.length", "time.remaining", "volume", "spl.value"}) {
        bool found = false;
        EXPECT_EQ(registry.getDouble(name, -1.0, &found), 0.0) << name;
        EXPECT_TRUE(found);
    }
    EXPECT_FALSE(registry.getBool("transport.isPlaying", true));
    EXPECT_EQ(registry.getString("track.title", "x"), "");
    for (const char* name : {"transport.toggle", "transport.stop", "transport.next", "transport.seek", "volume.set"})
        EXPECT_TRUE(registry.invokeAction(name, 0.0f)) << name;
    pump();
    EXPECT_TRUE(pl(0).isPlaying());
    EXPECT_EQ(pl(0).current, 0);
    bool found = true;
    EXPECT_EQ(registry.getDouble("volume.set", 9.0, &found), 9.0);
    EXPECT_FALSE(found);
}

// A skin's sound-level text reads the metric the measurement field shows, from the running measurement; a metric
// the source does not deliver reads as no value, not as a level of 0 dB.
TEST_F(DefaultBindings, SoundLevelReadsTheShownMetricOfTheMeasurement) {
    smaarttest::FakeSmaart fake(smaarttest::Reply(), [](testsupport::WsPeer& peer) {
        while (peer.sendText(R"({"metrics":[{"SPL A Fast":91.5}]})"))
            peer.stayQuiet(50);
    });
    audio::MeasurementService service(nullptr, nullptr);
    MeasurementSettings settings;
    settings.source = 2;
    settings.smaartPort = fake.port();
    service.applySettings(settings);
    ui::BindingRegistry measured;
    ui::BuildDefaultBindings(measured, ui::SkinContext{player.get(), &service, nullptr, &ui});

    ui.measurement.mainMetric = 0; // "SPL A Fast"
    EXPECT_TRUE(testsupport::WaitFor([&] { return measured.getDouble("spl.value", -1.0) == 91.5; }, 15000));
    ui.measurement.mainMetric = 3; // not sent
    EXPECT_TRUE(std::isnan(measured.getDouble("spl.value", -1.0)));
    settings.source = 0;
    service.applySettings(settings);
}

TEST_F(DefaultBindings, WindowActionsLeaveRequests) {
    struct Case {
        const char* name;
        bool AppUiState::*request;
    } cases[] = {{"app.openSettings", &AppUiState::settingsOpenRequested},
                 {"window.minimize", &AppUiState::minimizeMainRequested},
                 {"window.close", &AppUiState::closeMainRequested},
                 {"window.exitFull", &AppUiState::exitFullWindowRequested}};
    for (const Case& c : cases) {
        EXPECT_FALSE(ui.*c.request);
        EXPECT_TRUE(registry.invokeAction(c.name, 0.0f));
        EXPECT_TRUE(ui.*c.request) << c.name;
    }
}

} // namespace
