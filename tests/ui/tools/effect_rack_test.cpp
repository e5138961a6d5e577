// The effect rack: rack ids and their resolution, and the rack's actions applied to a playlist's chains, heard
// through the playlist's engine pulled without a device.

#include "audio/effects/builtin_effects.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/build_paths.h"
#include "plugins/plugin_chain.h"
#include "support/headless_imgui.h"
#include "support/sound_driver.h"
#include "support/temp_dir.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/effect_rack.h"
#include "ui/tools/vst_editor_windows.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises the effect rack in three layers: how selectors turn into a rack id and an id into a
// pair of chains, how requests change those chains and the open editors, and whether plug-ins in
// mix racks are found. The playlist tests share a fixture that plays a constant signal, so one
// sample read after each action shows which effects ran and in what order. An action goes through
// the rack target into the playlist's chains, and the next pulled block of audio carries it out.
TEST(RackIds, SelectorsAndIdsResolveToTheirChains) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ui::SetLanguage(0);
    Player player;
    player.playlists.push_back(std::make_unique<Playlist>("Sál"));
    player.playlists.push_back(std::make_unique<Playlist>("Foyer"));
    audio::AudioMix mix;
    mix.configure(48000.0, 512);

    AppUiState ui;
    EXPECT_EQ(ui::CurrentEffectRackId(ui), -1);
    // The selectors are set one after another without clearing the earlier ones, so each check
    // also shows which one wins. Input 5 becomes 1000 + 5 and bus 2 becomes 2000 + 2, while a
    // playlist's id is its plain index.
    ui.fxRackPlaylist = 1;
    EXPECT_EQ(ui::CurrentEffectRackId(ui), 1);
    ui.fxRackBus = 2;
    EXPECT_EQ(ui::CurrentEffectRackId(ui), 2002);
    ui.fxRackInput = 5;
    EXPECT_EQ(ui::CurrentEffectRackId(ui), 1005); // the input strip wins over the bus, the bus over the playlist

    struct Case {
        int id;
        bool withMix;
        const char* title; // null: does not resolve
    };
    // The ids sit on both sides of each range's edge. With two playlists, 1 resolves and 2 does
    // not; strip 1063 is the last, shown as "vstup 64" because titles count from one, and 1064 is
    // past it; bus 2002 resolves and 2003 does not. Ids 1000 and 2001 come again without a mix,
    // where a valid number must still give an empty target.
    const Case cases[] = {
        {-1, true, nullptr},        {0, true, "Sál"},
        {1, false, "Foyer"},        {2, true, nullptr},
        {999, true, nullptr},       {1000, true, "vstup 1"},
        {1063, true, "vstup 64"},   {1064, true, nullptr},
        {1000, false, nullptr},     {2000, true, "sběrnice Master"},
        {2002, true, "sběrnice B"}, {2003, true, nullptr},
        {2500, true, nullptr},      {2001, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ui::EffectRackTarget t = ui::ResolveEffectRack(player, c.withMix ? &mix : nullptr, c.id);
        if (c.title == nullptr) {
            EXPECT_EQ(t.effects, nullptr);
            EXPECT_EQ(t.plugins, nullptr);
            EXPECT_TRUE(t.title.empty());
            continue;
        }
        ASSERT_NE(t.effects, nullptr);
        ASSERT_NE(t.plugins, nullptr);
        EXPECT_EQ(t.title, c.title);
    }
    // The racks are the ones the audio runs through.
    EXPECT_EQ(ui::ResolveEffectRack(player, &mix, 0).effects, &player.playlists[0]->engine.effects());
    // This check has to come before id 1003 is resolved, because resolving is what creates the
    // strip's rack.
    EXPECT_EQ(mix.stripRack(3), nullptr); // made on first use
    const ui::EffectRackTarget strip = ui::ResolveEffectRack(player, &mix, 1003);
    const ui::EffectRackTarget bus = ui::ResolveEffectRack(player, &mix, 2001);
    ASSERT_NE(mix.stripRack(3), nullptr);
    EXPECT_EQ(strip.plugins, &mix.stripRack(3)->plugins);
    EXPECT_EQ(bus.effects, &mix.busRack(1)->effects);

    // A rack that went away (its playlist was closed) clears the selection and draws nothing.
    testsupport::HeadlessImGui gui;
    AppUiState gone;
    // Only two playlists exist, so index 7 stands for one that has been closed.
    gone.fxRackPlaylist = 7;
    gui.frame([&] { ui::DrawEffectRack(player, gone, &mix); });
    EXPECT_EQ(gone.fxRackPlaylist, -1);
    EXPECT_EQ(gone.fxRackInput, -1);
    EXPECT_EQ(gone.fxRackBus, -1);
}

// A playlist playing a constant 0.5 through its rack. The equaliser's preamp doubles it; the normaliser (its
// loudness part off) limits it to -12 dBFS (0.251): which comes first decides what is heard.
class RackActions : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    // The target is resolved once and kept, so it relies on the playlist staying in the player for
    // the whole test. Waiting for the decode keeps level() from reading audio that is not there
    // yet. Each level() call uses up 0.2 s of the 20 s file, which leaves room for about a hundred
    // calls.
    RackActions() : dir_("ulvo-rack") {
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        engine().openWithoutDevice(48000, 2);
        EXPECT_TRUE(engine().load(enginetest::MakeDc(dir_, "dc.wav", 20.0, 0.5)));
        EXPECT_TRUE(engine().waitUntilDecoded(5000));
        engine().startWithFadeIn(0.02, 0);
        rack = ui::ResolveEffectRack(player, nullptr, 0);
    }
    AudioEngine& engine() { return player.playlists[0]->engine; }

    // The level after 200 ms of audio (fades, glides and the limiter have settled).
    float level() {
        std::vector<float> block(9600 * 2);
        engine().read(block.data(), 9600);
        // Runs on the same thread as the read and after it, so no block is being processed while
        // removed effects are cleared away.
        rack.effects->collectGarbage();
        return block.back();
    }
    std::vector<std::string> order() const {
        std::vector<std::string> types;
        // Slots that are empty or on their way out are skipped, so the result can be shorter than
        // slots() and its positions need not match slot indices.
        for (const auto& slot : rack.effects->slots())
            if (slot->effect && !slot->removing.load()) types.push_back(slot->effect->typeId());
        return types;
    }
    // The index is a raw one into slots(), and a wrong effect type throws std::bad_cast, which
    // fails the test.
    template <typename T> T& effectAt(int slot) { return dynamic_cast<T&>(*rack.effects->slots()[slot]->effect); }

    testsupport::TempDir dir_;
    Player player;
    AppUiState ui;
    ui::EffectRackTarget rack;
};

TEST_F(RackActions, ActionsApplyInOrderAndEditorsFollowTheirEffects) {
    struct Step {
        const char* what;
        std::function<void()> act;
        float level;
        std::vector<std::string> order;
        int eqSlot, normSlot; // the editors' slots afterwards (-1 closed)
    };
    // Each call starts from fresh requests, so only the fields the step fills in can act.
    auto requests = [&](auto fill) {
        ui::EffectRackRequests r;
        fill(r);
        ui::ApplyEffectRackRequests(rack, ui, 0, r);
    };
    // The steps build on each other, so their order matters. With the equaliser first, 0.5 doubles
    // to 1.0 and is limited to 0.251; with the normaliser first, 0.5 is limited to 0.251 and then
    // doubled to 0.502. The phase step brings back 0.251 while the listed order stays the same, so
    // the level alone shows that the equaliser now runs earlier.
    const Step steps[] = {
        {"add the equaliser",
         [&] {
             ASSERT_EQ(ui::AddBuiltinEffectToRack(rack, ui, 0, "eq31"), 0);
             // 6.0206 dB is 20 * log10(2), a gain of exactly two for practical purposes.
             effectAt<audio::Eq31Effect>(0).core().setPreampDb(6.0206f);
         },
         1.0f,
         {"eq31"},
         0,
         -1},
        {"add the normaliser after it",
         [&] {
             ASSERT_EQ(ui::AddBuiltinEffectToRack(rack, ui, 0, "norm1"), 1);
             auto& norm = effectAt<audio::NormalizerEffect>(1);
             norm.normalizer().setEnabled(false);
             norm.limiter().setCeilingDb(-12.0f);
         },
         0.251f,
         {"eq31", "norm1"},
         0,
         1},
        {"move the normaliser first",
         [&] { requests([](auto& r) { r.moveFrom = 1, r.moveTo = 0; }); },
         0.502f,
         {"norm1", "eq31"},
         1,
         0},
        {"the equaliser before the plug-ins",
         [&] { requests([](auto& r) { r.phaseToggle = 1; }); },
         0.251f,
         {"norm1", "eq31"},
         1,
         0},
        {"bypass the normaliser", [&] { rack.effects->setBypass(0, true); }, 1.0f, {"norm1", "eq31"}, 1, 0},
        {"switch it on again, remove the equaliser",
         [&] {
             rack.effects->setBypass(0, false);
             requests([](auto& r) { r.removal = 1; });
         },
         0.251f,
         {"norm1"},
         -1,
         0},
        {"open the normaliser", [&] { requests([](auto& r) { r.openSlot = 0; }); }, 0.251f, {"norm1"}, -1, 0},
        {"add a parametric EQ and remove the normaliser before it",
         [&] {
             ASSERT_GE(ui::AddBuiltinEffectToRack(rack, ui, 0, "peq6"), 1);
             requests([](auto& r) { r.removal = 0; });
         },
         0.5f,
         {"peq6"},
         -1,
         -1},
    };
    // The empty rack must pass the signal unchanged, or the levels below would prove nothing.
    EXPECT_NEAR(level(), 0.5f, 1e-4);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Reading the level comes first because it pulls the audio that lets the step take effect.
        EXPECT_NEAR(level(), step.level, 0.04f); // the limiter holds DC a little under its ceiling
        EXPECT_EQ(order(), step.order);
        EXPECT_EQ(ui.eqEditorSlot, step.eqSlot);
        EXPECT_EQ(ui.eqEditorRack, step.eqSlot >= 0 ? 0 : -1);
        EXPECT_EQ(ui.normEditorSlot, step.normSlot);
    }
}

TEST_F(RackActions, PluginRowsMoveBypassRemoveAndOpen) {
    const std::string gain = std::string(ULVO_TEST_VST_DIR) + "/test_gain.so";
    ASSERT_EQ(rack.plugins->loadNow(gain, ""), 0);
    ASSERT_EQ(rack.plugins->loadNow(gain, ""), 1);
    // Both slots hold the same plug-in file, so only the instance addresses can tell them apart
    // after a move.
    const vst::PluginInstance* first = rack.plugins->slots()[0].plugin.get();
    const vst::PluginInstance* second = rack.plugins->slots()[1].plugin.get();
    EXPECT_NEAR(level(), 0.5f, 1e-4); // the test plug-in passes its input through at its defaults

    ui::EffectRackRequests r;
    r.pluginMoveFrom = 1;
    r.pluginMoveTo = 0;
    // The move and the editor request travel together. Slot 1 is stored as given, and after the
    // move it holds the first instance.
    r.pluginEditor = 1;
    ui::ApplyEffectRackRequests(rack, ui, 0, r);
    EXPECT_EQ(rack.plugins->slots()[0].plugin.get(), second);
    EXPECT_EQ(rack.plugins->slots()[1].plugin.get(), first);
    EXPECT_EQ(ui.pluginEditorRack, 0);
    EXPECT_EQ(ui.pluginEditorSlot, 1);

    rack.plugins->setBypass(0, true);
    EXPECT_TRUE(rack.plugins->slots()[0].bypass);
    ui::EffectRackRequests removal;
    removal.pluginRemoval = 0;
    ui::ApplyEffectRackRequests(rack, ui, 0, removal);
    ASSERT_EQ(rack.plugins->slots().size(), 1u);
    EXPECT_EQ(rack.plugins->slots()[0].plugin.get(), first);
    EXPECT_NEAR(level(), 0.5f, 1e-4);
}

// The editor windows look for their plug-ins in every chain: the playlists' and the mix's strips and buses.
TEST(RackHosting, PluginsOfMixRacksCountAsHosted) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    audio::AudioMix mix;
    mix.configure(48000.0, 512);
    // IsPluginHosted receives only the player, so the mix has to be registered here for its racks
    // to be searched.
    ui::SetMixFxRack(&mix);
    const std::string gain = std::string(ULVO_TEST_VST_DIR) + "/test_gain.so";
    // The last strip and the last bus, so a search that stops short of either end is noticed.
    for (int rackId : {1063, 2002}) {
        SCOPED_TRACE(rackId);
        const ui::EffectRackTarget rack = ui::ResolveEffectRack(player, &mix, rackId);
        ASSERT_EQ(rack.plugins->loadNow(gain, ""), 0);
        const vst::PluginInstance* plugin = rack.plugins->slots()[0].plugin.get();
        EXPECT_TRUE(ui::IsPluginHosted(player, plugin));
        rack.plugins->remove(0);
        EXPECT_FALSE(ui::IsPluginHosted(player, plugin));
    }
    // The mix is local to this test, so the registered pointer is cleared before it is destroyed.
    ui::SetMixFxRack(nullptr);
}

TEST_F(RackActions, AddingTheSameEffectTwiceGivesTwoSlotsEachWithItsEditor) {
    EXPECT_EQ(ui::AddBuiltinEffectToRack(rack, ui, 0, "vyxnorm1"), 0);
    EXPECT_EQ(ui::AddBuiltinEffectToRack(rack, ui, 0, "vyxnorm1"), 1);
    EXPECT_EQ(ui.normEditorSlot, 1);
    ui::EffectRackRequests open;
    open.openSlot = 0;
    ui::ApplyEffectRackRequests(rack, ui, 0, open);
    EXPECT_EQ(ui.normEditorSlot, 0);
    EXPECT_EQ(ui.eqEditorRack, -1);
    // An unknown type adds nothing and opens nothing.
    EXPECT_EQ(ui::AddBuiltinEffectToRack(rack, ui, 0, "reverb9"), -1);
    EXPECT_EQ(rack.effects->slots().size(), 2u);
    // A toggle while an earlier one is pending flips relative to the pending phase.
    ui::EffectRackRequests toggle;
    // No audio is pulled between the two toggles, so the first is still pending when the second
    // arrives. The phase goes from 1 to 0 and back to 1; a flip based on the phase in use would
    // ask for 0 twice.
    toggle.phaseToggle = 0;
    ui::ApplyEffectRackRequests(rack, ui, 0, toggle);
    EXPECT_EQ(ui::EffectivePhase(*rack.effects, 0), 0);
    ui::ApplyEffectRackRequests(rack, ui, 0, toggle);
    EXPECT_EQ(ui::EffectivePhase(*rack.effects, 0), 1);
}

} // namespace
