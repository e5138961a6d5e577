/*
 * Helpers that effect editors call around their ImGui controls. The reset functions, OnOffTooltip
 * and ProbeItem work on ImGui's last-item state, so each has to be called right after its control,
 * before another item is submitted. Slot helpers read the chain anew on every call and change it
 * only through setBypass. The probe functions share one recorder, and installing an empty function
 * switches it off.
 */
#include "ui/tools/editor_controls.h"

#include "audio/effects/effect_chain.h"
#include "platform/drawn_text.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/tools/effect_rack.h"

#include <imgui.h>

namespace ui {
namespace {

ControlRecorder& Recorder() {
    static ControlRecorder recorder;
    return recorder;
}

} // namespace

bool DoubleClickReset(const char* latchKey, float& value, float def) {
    // The storage may move its entries when a new one is inserted, so the pointer is used within
    // this call and not kept.
    bool* latch = ImGui::GetStateStorage()->GetBoolRef(ImGui::GetID(latchKey), false);
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        value = def;
        *latch = true;
        return true;
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        *latch = false;
    } else if (ImGui::IsItemActive() && *latch) {
        // A held slider writes the mouse position into value again on each frame it is dragged,
        // which would undo the reset one frame after the double click.
        value = def;
        return true;
    }
    return false;
}

bool RightClickReset(float& value, float def) {
    if (!ImGui::IsItemHovered() || !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) return false;
    value = def;
    return true;
}

int HostWindowFlags() {
    return ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
           ImGuiWindowFlags_NoNavFocus;
}

bool BeginHostWindow(const char* id, int extraFlags) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    return ImGui::Begin(id, nullptr, HostWindowFlags() | extraFlags);
}

void OnOffTooltip(bool on) {
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(on ? "Zapnuto (klik = bypass)" : "Bypass (klik = zapnout)"));
}

void SlotBypassCheckbox(audio::EffectChain& chain, int slot) {
    if (slot < 0 || slot >= static_cast<int>(chain.slots().size())) return;
    bool on = !chain.slots()[slot]->bypass.load();
    // Checkbox has already flipped on when it returns true: for a bypassed slot on goes from false
    // to true, and setBypass receives false.
    if (ImGui::Checkbox(Translate("Zapnuto"), &on)) chain.setBypass(slot, !on);
    ProbeItem("Zapnuto");
}

void SlotPhaseText(const audio::EffectChain& chain, int slot) {
    ImGui::TextDisabled("%s", Translate(EffectivePhase(chain, slot) == 0 ? "v řetězci: před VST pluginy"
                                                                         : "v řetězci: za VST pluginy"));
}

void SetControlRecorder(ControlRecorder recorder) {
    Recorder() = std::move(recorder);
}

void ProbeItem(const char* name) {
    // The same name goes to the map of drawn items, so that a test driving the running program finds the control.
    if (platform::DrawnTextMapEnabled()) platform::NoteDrawnItem(("##" + std::string(name)).c_str());
    // Calling an empty std::function throws, so the test must come before the call.
    if (!Recorder()) return;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    Recorder()(name, a.x, a.y, b.x, b.y);
}

void ProbeRect(const char* name, float x0, float y0, float x1, float y1) {
    if (Recorder()) Recorder()(name, x0, y0, x1, y1);
}

} // namespace ui
