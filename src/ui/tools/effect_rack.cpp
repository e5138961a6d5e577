/*
 * Draws the window that edits one rack, a chain of built-in effects plus a chain of plug-ins,
 * owned by a playlist, a mixer input strip or a bus. Each frame the selectors in AppUiState become
 * one integer rack id, which is resolved to chain pointers and a title. Bypass changes and added
 * effects take effect while drawing; moves, removals, phase changes and editor openings are
 * collected as slot numbers and carried out after the window has ended. Effect editors are tied to
 * a rack id and slot number in AppUiState, so reordering or removing effects must update those
 * pairs as well.
 */
#include "ui/tools/effect_rack.h"

#include "audio/effects/builtin_effects.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/drawn_text.h"
#include "plugins/plugin_chain.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/imgui_compat.h"
#include "ui/tools/editor_controls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <vector>

namespace ui {
namespace {

// Not owned here. The rack functions below take the mix as a parameter and do not read this
// pointer, so setting it does not change what they resolve.
audio::AudioMix* g_mix = nullptr;

bool IsNormaliserType(const std::string& type) {
    return type == audio::NormalizerEffect::kTypeId || type == audio::VyxNormalizerEffect::kTypeId;
}

// The menu of built-in effects: type id, Czech label, tooltip lines (null for none).
struct BuiltinMenuItem {
    const char* typeId;
    const char* label;
    const char* tip;
    const char* tip2;
};
// A type id here must be one that CreateBuiltinEffect accepts, otherwise choosing the entry adds
// nothing. The labels also serve as the names shown in the rack rows.
const BuiltinMenuItem kBuiltinMenu[] = {
    {"eq31", "Grafický ekvalizér (31 pásem)", nullptr, nullptr},
    {"peq6", "Parametrický ekvalizér (6 pásem)",
     "Šest pásem, u každého kmitočet, zesílení, Q a typ\n(zvon, police, propust, zádrž). Na cílené zásahy —\nubrat "
     "hloubky, vyzvednout řeč, srazit sykavky.",
     nullptr},
    {"norm1", "Srovnání hlasitosti (LUFS)", "Vestavěné srovnání hlasitosti Ulvou.", nullptr},
    {"vyxnorm1", "Vyx Normalizer 1.0", "Srovnání hlasitosti podle EBU R128 s glue kompresorem\na true-peak limiterem",
     "Umí mono a stereo; u víc kanálů\nsignál propustí bez zásahu. Vlastní ovládání se dodělává."},
};

// With all three at -1 CurrentEffectRackId returns -1, which ResolveEffectRack answers with an
// empty target.
void ClearSelectors(AppUiState& ui) {
    ui.fxRackPlaylist = ui.fxRackInput = ui.fxRackBus = -1;
}

// An editor showing this rack keeps its effect when slots move: the moved slot goes along, the slots it jumped over
// shift by one toward where it came from.
void FollowMove(int& editorRack, int& editorSlot, int rackId, int from, int to) {
    if (editorRack != rackId || editorSlot < 0) return;
    int& k = editorSlot;
    // Moving 1 to 3 turns an editor on 2 into 1 and one on 1 into 3; moving 3 to 1 turns 2 into 3.
    // Slots outside the moved range keep their number.
    if (k == from)
        k = to;
    else if (from < k && k <= to)
        k = k - 1;
    else if (to <= k && k < from)
        k = k + 1;
}

// Closes the editor of the removed slot and of any later one, whose number can no longer be relied
// on. Removing slot 1 closes an editor on 2 and leaves one on 0 open.
void CloseAtOrAfter(int& editorRack, int& editorSlot, int rackId, int slot) {
    if (editorRack == rackId && editorSlot >= slot) editorRack = editorSlot = -1;
}

// Small button at a fixed distance from the content region's right edge (the first of a group) or after the last.
bool RowButton(const char* label, const char* tip) {
    const bool clicked = ImGui::SmallButton(label);
    if (tip && ImGui::IsItemHovered()) Tooltip("%s", Translate(tip));
    return clicked;
}

// The row buttons of an effect start 240 px before the right edge, or further left when larger fonts make them
// wider than that (the last button would be cut off otherwise).
float RowButtonsWidth(int phase) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // These labels repeat the buttons drawn by DrawEffectPhaseList. A button added or renamed
    // there must be changed here too, or the row starts at the wrong place.
    const char* labels[] = {"^", "v", Translate("Otevřít"),
                            Translate(phase == 0 ? "přesunout za VST" : "přesunout před VST"), "x"};
    // Each button takes its text, the frame padding on both sides and one item spacing. A sum of
    // 210 still gives 240, a sum of 300 gives 300.
    float width = 0.0f;
    for (const char* label : labels)
        width += ImGui::CalcTextSize(label, nullptr, true).x + style.FramePadding.x * 2.0f + style.ItemSpacing.x;
    return std::max(240.0f, width);
}

} // namespace

// An input strip wins over a bus, and a bus over a playlist. Input 2 becomes kRackInputBase + 2,
// from which ResolveEffectRack subtracts the base again; a playlist index is used as it is, so a
// negative result means that nothing is selected.
int CurrentEffectRackId(const AppUiState& ui) {
    if (ui.fxRackInput >= 0) return kRackInputBase + ui.fxRackInput;
    if (ui.fxRackBus >= 0) return kRackBusBase + ui.fxRackBus;
    return ui.fxRackPlaylist;
}

// Failure is reported by null chain pointers in the returned target, so callers test those before
// use. Bus ids are tested before input ids, which requires kRackBusBase to lie above
// kRackInputBase.
EffectRackTarget ResolveEffectRack(Player& player, audio::AudioMix* mix, int rackId) {
    EffectRackTarget target;
    if (rackId < 0) return target;
    char title[64];
    if (rackId >= kRackBusBase) {
        const int bus = rackId - kRackBusBase;
        if (mix == nullptr || bus >= audio::AudioMix::kBuses) return target;
        audio::MixFxRack* rack = mix->busRackOrCreate(bus);
        std::snprintf(title, sizeof title, Translate("sběrnice %s"), audio::MixBusName(bus));
        target.effects = &rack->effects;
        target.plugins = &rack->plugins;
        target.title = title;
        return target;
    }
    if (rackId >= kRackInputBase) {
        const int strip = rackId - kRackInputBase;
        if (mix == nullptr || strip >= audio::AudioMix::kInputStrips) return target;
        audio::MixFxRack* rack = mix->stripRackOrCreate(strip);
        // Strips count from 0 but are shown from 1, so strip 0 is titled as input 1.
        std::snprintf(title, sizeof title, "%s %d", Translate("vstup"), strip + 1);
        target.effects = &rack->effects;
        target.plugins = &rack->plugins;
        target.title = title;
        return target;
    }
    Playlist* playlist = player.playlist(rackId);
    if (playlist == nullptr) return target;
    target.effects = &playlist->engine.effects();
    target.plugins = &playlist->engine.plugins();
    target.title = playlist->name;
    return target;
}

EffectRackTarget CurrentEffectRack(Player& player, const AppUiState& ui, audio::AudioMix* mix) {
    return ResolveEffectRack(player, mix, CurrentEffectRackId(ui));
}

void SetMixFxRack(audio::AudioMix* mix) {
    g_mix = mix;
}

audio::AudioMix* GetMixFxRack() {
    return g_mix;
}

// A pending phase of 0 or more overrides the current one, so an effect in phase 0 with 1 pending
// is already listed after the plug-ins. A slot out of range counts as phase 1.
int EffectivePhase(const audio::EffectChain& chain, int slot) {
    if (slot < 0 || slot >= static_cast<int>(chain.slots().size())) return 1;
    const auto& s = *chain.slots()[slot];
    const int pending = s.pendingPhase.load();
    return pending >= 0 ? pending : s.phase.load();
}

std::string EffectDisplayName(const std::string& typeId) {
    for (const BuiltinMenuItem& item : kBuiltinMenu)
        if (typeId == item.typeId) return Translate(item.label);
    return typeId;
}

// Returns the new slot, or -1 with the editor fields untouched. On success the matching editor is
// pointed at the slot: both normaliser types use the normEditor pair, other types the eqEditor
// pair.
int AddBuiltinEffectToRack(const EffectRackTarget& rack, AppUiState& ui, int rackId, const char* typeId) {
    if (rack.effects == nullptr || typeId == nullptr) return -1;
    std::unique_ptr<audio::BuiltinEffect> effect = audio::CreateBuiltinEffect(typeId);
    if (!effect) return -1;
    const int slot = rack.effects->add(std::move(effect), 1);
    if (slot < 0) return -1;
    if (IsNormaliserType(typeId)) {
        ui.normEditorRack = rackId;
        ui.normEditorSlot = slot;
    } else {
        ui.eqEditorRack = rackId;
        ui.eqEditorSlot = slot;
    }
    return slot;
}

void DrawEffectPhaseList(audio::EffectChain& chain, AppUiState&, int phase, int& toggle, int& removal, int& openSlot,
                         int& moveFrom, int& moveTo) {
    // Cleared first, so the caller can read them even when no row is drawn. What they receive are
    // slot numbers of the chain, not row numbers of this list.
    toggle = removal = openSlot = moveFrom = moveTo = -1;
    // Static only to reuse its memory between frames; the contents are rebuilt on each call.
    static std::vector<int> listed;
    listed.clear();
    const auto& slots = chain.slots();
    for (int s = 0; s < static_cast<int>(slots.size()); ++s)
        if (slots[s]->effect && !slots[s]->removing.load() && EffectivePhase(chain, s) == phase) listed.push_back(s);
    const int count = static_cast<int>(listed.size());
    for (int k = 0; k < count; ++k) {
        const int s = listed[k];
        // The offset keeps these rows apart from the plug-in rows of the same window, which push
        // their plain index and also have buttons such as "x". It holds while there are no more
        // than 1000 plug-in slots.
        ImGui::PushID(s + 1000);
        bool on = !slots[s]->bypass.load();
        if (ImGui::Checkbox("##fxon", &on)) chain.setBypass(s, !on);
        platform::NoteDrawnItem("##fxon");
        OnOffTooltip(on);
        ImGui::SameLine();
        ImGui::TextUnformatted(EffectDisplayName(slots[s]->effect->typeId()).c_str());
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - RowButtonsWidth(phase));
        // The target is the previous row of this list, not s - 1, because slots of the other phase
        // may lie between. If slots 0 and 2 are in this phase and 1 is not, moving 2 up asks for 2
        // to 0. RowButton stands before the k > 0 test so that the first row draws its button too.
        if (RowButton("^##fxup", "Posunout dřív v řetězci") && k > 0) {
            moveFrom = s;
            moveTo = listed[k - 1];
        }
        ImGui::SameLine();
        if (RowButton("v##fxdn", "Posunout později v řetězci") && k + 1 < count) {
            moveFrom = s;
            moveTo = listed[k + 1];
        }
        ImGui::SameLine();
        if (RowButton(Translate("Otevřít"), "Otevřít ovládání efektu")) openSlot = s;
        ImGui::SameLine();
        if (RowButton(Translate(phase == 0 ? "přesunout za VST" : "přesunout před VST"),
                      phase == 0 ? "Přesunout ZA VST pluginy" : "Přesunout PŘED VST pluginy"))
            toggle = s;
        ImGui::SameLine();
        if (RowButton("x", "Odebrat efekt")) removal = s;
        ImGui::PopID();
    }
    if (count == 0) ImGui::TextDisabled("%s", Translate("(žádné)"));
}

void ApplyEffectRackRequests(const EffectRackTarget& rack, AppUiState& ui, int rackId, const EffectRackRequests& r) {
    if (rack.effects == nullptr || rack.plugins == nullptr) return;
    audio::EffectChain& effects = *rack.effects;
    vst::PluginChain& plugins = *rack.plugins;
    if (r.pluginEditor >= 0) {
        ui.pluginEditorRack = rackId;
        ui.pluginEditorSlot = r.pluginEditor;
    }
    if (r.pluginMoveFrom >= 0 && r.pluginMoveTo >= 0) plugins.move(r.pluginMoveFrom, r.pluginMoveTo);
    if (r.pluginRemoval >= 0) plugins.remove(r.pluginRemoval);
    // Opening comes before the move, while the slot number still matches the drawn chain;
    // FollowMove then carries the newly opened editor along.
    if (r.openSlot >= 0) {
        const auto& slots = effects.slots();
        std::string type;
        if (r.openSlot < static_cast<int>(slots.size()) && slots[r.openSlot]->effect)
            type = slots[r.openSlot]->effect->typeId();
        if (IsNormaliserType(type)) {
            ui.normEditorRack = rackId;
            ui.normEditorSlot = r.openSlot;
        } else {
            ui.eqEditorRack = rackId;
            ui.eqEditorSlot = r.openSlot;
        }
    }
    if (r.moveFrom >= 0 && r.moveTo >= 0) {
        effects.move(r.moveFrom, r.moveTo);
        FollowMove(ui.eqEditorRack, ui.eqEditorSlot, rackId, r.moveFrom, r.moveTo);
        FollowMove(ui.normEditorRack, ui.normEditorSlot, rackId, r.moveFrom, r.moveTo);
    }
    // Toggling starts from the effective phase, so a second click while a change is pending asks
    // for the old phase again: current 0 with 1 pending requests 0.
    if (r.phaseToggle >= 0) effects.setPhase(r.phaseToggle, EffectivePhase(effects, r.phaseToggle) == 0 ? 1 : 0);
    if (r.removal >= 0) {
        effects.remove(r.removal);
        CloseAtOrAfter(ui.eqEditorRack, ui.eqEditorSlot, rackId, r.removal);
        CloseAtOrAfter(ui.normEditorRack, ui.normEditorSlot, rackId, r.removal);
    }
}

void DrawEffectRack(Player& player, AppUiState& ui, audio::AudioMix* mix) {
    const int rackId = CurrentEffectRackId(ui);
    const EffectRackTarget rack = ResolveEffectRack(player, mix, rackId);
    // This return comes before BeginHostWindow, so no ImGui::End is owed on this path.
    if (rack.effects == nullptr || rack.plugins == nullptr) {
        ClearSelectors(ui);
        return;
    }
    ProcessShortcutsAndSamplerKeys(player, ui);
    BeginHostWindow("##effectrackhost");
    ImGui::TextDisabled("%s", rack.title.c_str());
    ImGui::Separator();

    if (ImGui::Button(Translate("Přidat vestavěný efekt"))) ImGui::OpenPopup("addbuiltin");
    if (ImGui::BeginPopup("addbuiltin")) {
        for (const BuiltinMenuItem& item : kBuiltinMenu) {
            // Runs before the phase lists below read the chain, so no slot list is being walked
            // while an effect is added.
            if (ImGui::MenuItem(Translate(item.label))) AddBuiltinEffectToRack(rack, ui, rackId, item.typeId);
            if (item.tip && ImGui::IsItemHovered()) {
                if (item.tip2)
                    Tooltip("%s\n%s", Translate(item.tip), Translate(item.tip2));
                else
                    Tooltip("%s", Translate(item.tip));
            }
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(Translate("Přidat plugin..."))) {
        ui.vstBrowserOpen = true;
        ui.vstBrowserRack = rackId;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(Translate("Ze souboru..."))) ui.addPluginFileRack = rackId;
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Sekce jsou v pořadí, jak signál protéká (shora dolů).\nCelý řetězec běží PŘED fade "
                                "vrstvou — fadein/fadeout ani\nprolínání do ticha efekty neovlivní, takže proti "
                                "nim\nnepracují."));

    EffectRackRequests r;
    // Each section needs its own set, since DrawEffectPhaseList resets its outputs to -1 and a
    // shared set would lose a click made in the first section.
    int toggle0 = -1, removal0 = -1, open0 = -1, from0 = -1, to0 = -1;
    SeparatorText(Translate("Před VST pluginy"));
    DrawEffectPhaseList(*rack.effects, ui, 0, toggle0, removal0, open0, from0, to0);

    SeparatorText(Translate("VST pluginy"));
    const auto& slots = rack.plugins->slots();
    const int slotCount = static_cast<int>(slots.size());
    for (int i = 0; i < slotCount; ++i) {
        const vst::PluginInstance* plugin = slots[i].plugin.get();
        // An empty slot is skipped but keeps its number: with slot 0 empty, the first row shown is
        // number 2.
        if (plugin == nullptr) continue;
        ImGui::PushID(i);
        bool on = !slots[i].bypass;
        if (ImGui::Checkbox("##on", &on)) rack.plugins->setBypass(i, !on);
        platform::NoteDrawnItem("##on");
        OnOffTooltip(on);
        ImGui::SameLine();
        ImGui::Text("%d. %s", i + 1, plugin->name().c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("[%s]", plugin->formatName());
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 160.0f);
        if (ImGui::SmallButton("^") && i > 0) {
            r.pluginMoveFrom = i;
            r.pluginMoveTo = i - 1;
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("v") && i + 1 < slotCount) {
            r.pluginMoveFrom = i;
            r.pluginMoveTo = i + 1;
        }
        ImGui::SameLine();
        if (plugin->hasEditor()) {
            if (ImGui::SmallButton("Editor")) r.pluginEditor = i;
        } else {
            ImGui::TextDisabled("%s", Translate("(bez GUI)"));
        }
        ImGui::SameLine();
        if (RowButton("x", "Odebrat plugin")) r.pluginRemoval = i;
        ImGui::PopID();
    }
    if (slotCount == 0) ImGui::TextDisabled("%s", Translate("Žádné pluginy. Přidej .so / .vst3 tlačítkem nahoře."));

    int toggle1 = -1, removal1 = -1, open1 = -1, from1 = -1, to1 = -1;
    SeparatorText(Translate("Za VST pluginy"));
    DrawEffectPhaseList(*rack.effects, ui, 1, toggle1, removal1, open1, from1, to1);
    ImGui::End();

    // A request from the section before the plug-ins takes precedence over one from the section
    // after them.
    r.openSlot = open0 >= 0 ? open0 : open1;
    r.moveFrom = from0 >= 0 ? from0 : from1;
    // Chosen by from0 like the line above, so that both ends of a move come from the same section.
    r.moveTo = from0 >= 0 ? to0 : to1;
    r.phaseToggle = toggle0 >= 0 ? toggle0 : toggle1;
    r.removal = removal0 >= 0 ? removal0 : removal1;
    // Applied only now, since moving or removing slots inside the loops above would change the
    // lists they are walking.
    ApplyEffectRackRequests(rack, ui, rackId, r);
}

} // namespace ui
