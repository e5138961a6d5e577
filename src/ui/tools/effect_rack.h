#pragma once

#include <string>

// The effect rack window: the insert processing of one audio path (a playlist's engine, an input strip or a bus of
// the audio mix), named by an integer rack id, with its built-in effects before and after the plug-ins and the
// plug-ins between them. The user adds, orders, switches, moves between phases and removes effects, orders,
// bypasses and removes plug-ins, and opens the editors.
//
// Rack ids: negative none; 0..999 the engine of playlist N; 1000 + N (N 0..63) input strip N of the mix; 2000 + N
// (N 0..2) bus N (Master, A, B). Anything else resolves to nothing.
//
// Threads: UI thread only. Every change of a chain goes through the chain's own operations, which keep the audio
// thread from waiting (additions, bypass changes and removals fade there). The target never owns the chains.
class Player;
struct AppUiState;
namespace audio {
class AudioMix;
class EffectChain;
} // namespace audio
namespace vst {
class PluginChain;
}

namespace ui {

constexpr int kRackInputBase = 1000;
constexpr int kRackBusBase = 2000;

// The two chains of a rack and its title; all empty when the id does not resolve.
struct EffectRackTarget {
    audio::EffectChain* effects = nullptr;
    vst::PluginChain* plugins = nullptr;
    std::string title;
};

// The rack shown by the window: fxRackInput >= 0 gives 1000 + it, else fxRackBus >= 0 gives 2000 + it, else
// fxRackPlaylist (which may be -1).
int CurrentEffectRackId(const AppUiState& ui);
// The chains and title of a rack id. A strip's or bus's rack is created on first use.
EffectRackTarget ResolveEffectRack(Player& player, audio::AudioMix* mix, int rackId);
EffectRackTarget CurrentEffectRack(Player& player, const AppUiState& ui, audio::AudioMix* mix);

// The process's audio mix for the racks of strips and buses; null until start-up stores it.
void SetMixFxRack(audio::AudioMix* mix);
audio::AudioMix* GetMixFxRack();

// One frame of the window for the current rack id. An id that does not resolve clears the three rack selectors and
// draws nothing.
void DrawEffectRack(Player& player, AppUiState& ui, audio::AudioMix* mix);

// The built-in effects of one phase: at most one click of each kind is recorded into the out-parameters (-1 when
// nothing was clicked); only the on/off checkbox changes the chain here.
void DrawEffectPhaseList(audio::EffectChain& chain, AppUiState& ui, int phase, int& toggle, int& removal, int& openSlot,
                         int& moveFrom, int& moveTo);

// The clicks of one frame of the window, carried out after all its sections are drawn.
struct EffectRackRequests {
    int pluginEditor = -1;
    int pluginMoveFrom = -1, pluginMoveTo = -1;
    int pluginRemoval = -1;
    int openSlot = -1;
    int moveFrom = -1, moveTo = -1;
    int phaseToggle = -1;
    int removal = -1;
};
// Carries the requests out in their fixed order (plug-in editor, plug-in move, plug-in removal, open effect, effect
// move with the editors' slots kept on their effects, phase toggle, effect removal closing editors at or after it).
void ApplyEffectRackRequests(const EffectRackTarget& rack, AppUiState& ui, int rackId,
                             const EffectRackRequests& requests);

// Creates the built-in effect of a type id with its defaults and appends it after the plug-ins; on success opens
// its editor on the new slot. The slot, or -1 (the effect is dropped) when the type is unknown or the chain refused.
int AddBuiltinEffectToRack(const EffectRackTarget& rack, AppUiState& ui, int rackId, const char* typeId);

// The translated display name of a built-in effect type; any other type id unchanged.
std::string EffectDisplayName(const std::string& typeId);

// The phase an effect slot will have: its pending phase when one is set, else its phase.
int EffectivePhase(const audio::EffectChain& chain, int slot);

} // namespace ui
