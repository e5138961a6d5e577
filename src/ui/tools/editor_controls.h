#pragma once

#include <functional>
#include <string>

// Pieces shared by the effect editors and the effect rack: the double-click reset with its latch, the host-window
// flags, the bypass checkbox and the phase text of a slot, and the control probe through which tests find the
// controls of a headless frame. UI thread only, inside an ImGui window.
namespace audio {
class EffectChain;
}

namespace ui {

// Double-click reset with latch, for the control drawn last: a left double-click on it sets value to def and sets
// the latch (kept in the window's state storage under latchKey, scoped by the id stack); while the press that made
// the double click lasts and the control is dragged, the value is held at def; releasing the button clears the
// latch. True when the value was set.
bool DoubleClickReset(const char* latchKey, float& value, float def);
// A right click on the control drawn last sets value to def. True when it did.
bool RightClickReset(float& value, float def);

// Flags of a tool window's host window: no title bar, resize, move, scroll bars, collapse, bring-to-front on focus
// or keyboard-navigation focus.
int HostWindowFlags();
// Begins the host window over the whole main viewport; the caller ends it with ImGui::End().
bool BeginHostWindow(const char* id, int extraFlags = 0);

// Checkbox "Zapnuto" showing a slot's bypass; a change calls setBypass.
void SlotBypassCheckbox(audio::EffectChain& chain, int slot);
// The dimmed "v řetězci: před VST pluginy" / "v řetězci: za VST pluginy" of the slot's effective phase.
void SlotPhaseText(const audio::EffectChain& chain, int slot);
// Tooltip of the on/off checkboxes of effects and plug-ins.
void OnOffTooltip(bool on);

// The control probe: while a recorder is installed (tests), ProbeItem hands it the name and the screen rectangle
// of the item drawn last; with the map of drawn texts on (platform/drawn_text.h) the item is listed there as "##name".
// Costs one test of a null function otherwise.
using ControlRecorder = std::function<void(const std::string& name, float x0, float y0, float x1, float y1)>;
void SetControlRecorder(ControlRecorder recorder);
void ProbeItem(const char* name);
void ProbeRect(const char* name, float x0, float y0, float x1, float y1);

} // namespace ui
