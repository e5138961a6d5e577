#include "app/mix_services.h"

#include "audio/engine/audio_mix.h"
#include "audio/engine/mix_outputs.h"
#include "audio/engine/player.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/effect_rack.h"

#include <chrono>

namespace {

// Owned for the life of the process: playlists, the console driver's thread and the devices may use them until the
// process ends.
audio::AudioMix* gMix = nullptr;
audio::MixOutput* gMainOutput = nullptr;
audio::MixAsioConsole* gConsole = nullptr;
audio::MixOutputs* gOutputs = nullptr;

} // namespace

void StartAudioMix(Player& player) {
    if (gMix == nullptr) {
        gMix = new audio::AudioMix();
        gMix->configure(48000.0, 2048);
    }
    player.mix = gMix;
    // The effect and plug-in windows reach the racks of strips and buses through it.
    ui::SetMixFxRack(gMix);
}

void StartMixOutputs(Player& player) {
    if (gMix == nullptr || gOutputs != nullptr) return;
    gMainOutput = new audio::MixOutput();
    gConsole = new audio::MixAsioConsole(gMix);
    gOutputs = new audio::MixOutputs(gMix, gMainOutput, gConsole, &player, &player.asioRegistry);
}

void TickMixOutputs(Player&, AppUiState& ui) {
    const bool force = ui.mixOutputApplyRequested;
    ui.mixOutputApplyRequested = false;
    if (gMix == nullptr) return;
    gMix->collectGarbage();
    if (gOutputs == nullptr) return;
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    gOutputs->tick(ui.mixOutput, gMix->hasActiveStrip(), force, now);
    ui.mixOutputMessage = gOutputs->state().status;
    ui.mixOutputRunning = gOutputs->state().running;
    ui.mixOutputStatusLine = gOutputs->statusText();
}
