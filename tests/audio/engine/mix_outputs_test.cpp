// Where the mix is heard, without devices: choosing devices by name, the checks of a console configuration, and the
// ring that feeds an auxiliary output from the main device's clock.

#include "audio/engine/asio_bus.h"
#include "audio/engine/mix_outputs.h"
#include "audio/engine/player.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using audio::MixOutputConfig;

// Builds a device list from name and default-flag pairs. The name also serves as the id, so two
// entries with the same name are identical in both.
std::vector<OutputDeviceInfo> Devices(std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<OutputDeviceInfo> out;
    for (const auto& [name, isDefault] : list) {
        OutputDeviceInfo d;
        d.name = name;
        // Copies at most size - 1 characters, so an over-long name never writes the last byte of
        // the id.
        std::strncpy(d.id.data(), name, d.id.size() - 1);
        d.isDefault = isDefault;
        out.push_back(d);
    }
    return out;
}

TEST(MixOutputDevices, NamesResolveToExactlyOneDevice) {
    // "Twin" appears twice so that a lookup by name has two matches and must be refused rather
    // than settled by the first one.
    const auto list = Devices({{"Speakers", true}, {"Desk", false}, {"Twin", false}, {"Twin", false}});
    struct Case {
        const char* what;
        // Order is main, A, B, while aux holds only A and B, so names[1] belongs to aux[0]. An
        // empty name stands for the default device: with main set to "Speakers" and A left empty,
        // both land on "Speakers" and A is switched off.
        std::array<std::string, 3> names;
        std::array<bool, 2> aux;
        bool ok;
        // Can be filled even when ok is true: a clash on A or B only drops that output and reports
        // it, while a main device that can't be resolved fails the whole call.
        std::string error;
        std::array<bool, 2> auxAfter; // what Resolve keeps switched on
    } cases[] = {
        {"defaults", {"", "", ""}, {false, false}, true, "", {false, false}},
        {"named main", {"Desk", "", ""}, {false, false}, true, "", {false, false}},
        {"missing main",
         {"Gone", "", ""},
         {false, false},
         false,
         "Hlavní výstup: Vybrané zařízení není dostupné.",
         {false, false}},
        {"ambiguous main",
         {"Twin", "", ""},
         {false, false},
         false,
         "Hlavní výstup: Více zařízení má stejný název.",
         {false, false}},
        {"A on its own device", {"", "Desk", ""}, {true, false}, true, "", {true, false}},
        {"A on the main device",
         {"Speakers", "", ""},
         {true, false},
         true,
         "A — samostatný výstup není aktivní: Pro A a B vyber odlišná zařízení než pro hlavní výstup.",
         {false, false}},
        {"B like A",
         {"", "Desk", "Desk"},
         {true, true},
         true,
         "B — samostatný výstup není aktivní: Pro A a B vyber odlišná zařízení než pro hlavní výstup.",
         {true, false}},
    };
    for (const Case& c : cases) {
        MixOutputConfig config;
        config.deviceNames = c.names;
        config.auxEnabled = c.aux;
        MixOutputConfig resolved;
        std::string error;
        EXPECT_EQ(audio::ResolveMixOutputConfig(config, list, resolved, error), c.ok) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // The resolved configuration is compared only after success; a refused one is judged by
        // its error text alone.
        if (c.ok) {
            EXPECT_EQ(resolved.auxEnabled, c.auxAfter) << c.what;
        }
    }
    // Without a device marked as default, an empty name means the sound system's default (no id).
    std::array<audio::core::DeviceId, 3> ids;
    std::array<const audio::core::DeviceId*, 3> ptrs;
    std::string error;
    ASSERT_TRUE(audio::ValidateMixOutputDevices(MixOutputConfig{}, Devices({{"Desk", false}}), ids, ptrs, error));
    EXPECT_EQ(ptrs[0], nullptr);
}

TEST(MixOutputDevices, SameOutputsIgnoresWhatPlaysOnTheMainDevice) {
    MixOutputConfig a, b;
    b.mainSource = 3;
    EXPECT_TRUE(a.sameOutputs(b));
    b.deviceNames[1] = "Desk"; // A is off: its name does not matter
    EXPECT_TRUE(a.sameOutputs(b));
    b.auxEnabled[0] = true;
    EXPECT_FALSE(a.sameOutputs(b));
    // Both copies have A and B off and differ only in what is set below, so each comparison
    // isolates one console rule.
    MixOutputConfig c = a, d = a;
    c.console.driver = d.console.driver = "desk";
    d.deviceNames[0] = "Other"; // devices do not matter on the console
    EXPECT_TRUE(c.sameOutputs(d));
    d.console.aChannel = 6;
    EXPECT_FALSE(c.sameOutputs(d));
}

TEST(MixConsoleConfigChecks, BadConfigurationsAreRefusedBeforeOpeningTheDriver) {
    audio::AudioMix mix;
    mix.configure(48000.0, 2048);
    audio::MixAsioConsole console(&mix);
    audio::AsioBusRegistry registry;
    struct Case {
        const char* what;
        audio::MixConsoleConfig config;
        bool configError;
        std::string error;
    };
    audio::MixConsoleConfig base;
    // Names a server expected not to exist, so the otherwise valid base configuration passes the
    // channel checks and fails only at the server lookup.
    base.driver = "ulvo-no-such-server";
    audio::MixConsoleConfig none = base, overlap = base, noDriver = base, monitorOverlap = base;
    none.enabled = {false, false, false, false};
    // Channels count from 0 here but from 1 in the messages: A at 1 takes the pair shown as 2-3
    // and shares channel 2 with Master on 1-2.
    overlap.aChannel = 1;
    noDriver.driver.clear();
    monitorOverlap.enabled[3] = true;
    // The monitor pair becomes 6-7 in the message and meets B, which is on 5-6 by default.
    monitorOverlap.monitorChannel = 5;
    const Case cases[] = {
        {"nothing on", none, true, "neni zapnuta zadna sbernice ani odposlech"},
        {"overlap", overlap, true, "Master (1-2) a A (2-3) maji spolecny kanal"},
        {"monitor overlap", monitorOverlap, true, "B (5-6) a odposlech (6-7) maji spolecny kanal"},
        {"no driver", noDriver, false, "sbernice potrebuji JACK server (pres zvukove zarizeni jde jen Master)"},
        {"driver missing", base, false, "JACK server nenalezen (neběží)."},
    };
    for (const Case& c : cases) {
        std::string error;
        // Starts as the opposite of the expected value, so a start() that leaves the flag
        // untouched fails the check.
        bool configError = !c.configError;
        EXPECT_FALSE(console.start(c.config, &registry, error, configError)) << c.what;
        EXPECT_EQ(configError, c.configError) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_FALSE(console.isRunning());
        // A failed start must leave no bus registered under the driver name.
        EXPECT_EQ(registry.find(base.driver), nullptr) << c.what;
    }
}

TEST(AuxOutputRing, PrimesThenFollowsTheWriterAndRecoversFromOverflow) {
    audio::AuxOutputRing ring;
    const uint32_t n = 512;
    const uint64_t target = 515 + 2050; // ceil(512 x 1.005) + 2050
    std::vector<float> in(2 * 256), out(2 * n);
    uint64_t written = 0;
    // Writes whole blocks of 256, so a request is rounded up: write(2565) delivers 2816 frames.
    // Each frame holds its index plus 1 in both channels, which keeps 0 free to mean silence.
    auto write = [&](uint64_t frames) {
        for (uint64_t done = 0; done < frames; done += 256, written += 256) {
            for (int i = 0; i < 256; ++i)
                in[2 * i] = in[2 * i + 1] = static_cast<float>(written + i + 1);
            ring.write(in.data(), 256);
        }
    };
    write(2048);
    ring.read(out.data(), n);
    EXPECT_EQ(out[0], 0.0f); // below the target fill: silence
    write(768);
    // 2048 + 768 = 2816 frames, now past the target of 2565, so the next read may begin playing.
    ASSERT_GE(written, target);
    ring.read(out.data(), n);
    // Primed: starts `target` frames behind the writer and plays the frames in order.
    EXPECT_NEAR(out[0], static_cast<float>(written - target + 1), 1.0f);
    // With 2816 written, the first sample is about 2816 - 2565 + 1 = 252, and later frames must
    // count upwards from there.
    EXPECT_GT(out[2 * (n - 1)], out[0]);
    // The silence given while the ring was still filling is not counted as an underrun.
    EXPECT_EQ(ring.underrunCount.load(), 0u);

    // The reader stops while the writer runs on: the overflow restarts the reader from the newest frames.
    write(audio::AuxOutputRing::kFrames);
    EXPECT_GT(ring.overflowCount.load(), 0u);
    ring.read(out.data(), n);
    EXPECT_EQ(out[0], 0.0f);
    // The restart drops the whole backlog: the reader stands level with the writer and has to wait
    // for the target fill again.
    EXPECT_EQ(ring.readPos.load(), ring.writePos.load());
    // Running dry mid-block counts an underrun and fills the rest with silence.
    write(target);
    ring.read(out.data(), n);
    ring.read(out.data(), n);
    ring.read(out.data(), n);
    ring.read(out.data(), n);
    ring.read(out.data(), n);
    ring.read(out.data(), n);
    EXPECT_GT(ring.underrunCount.load(), 0u);
    EXPECT_EQ(out[2 * (n - 1)], 0.0f);
}

} // namespace
