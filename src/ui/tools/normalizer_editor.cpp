/*
 * Draws the editor of one loudness effect each frame and writes a changed control straight into
 * that effect. DrawNormalizerEditor turns the rack and slot numbers held in AppUiState into an
 * effect, then picks the editor by the effect's dynamic type. No effect pointer is kept between
 * frames: the numbers are resolved again on each call, and when they no longer lead to a fitting
 * effect both become -1, so later calls return at once. Presets and sliders share the effect's
 * setters, and the widgets show a preset by reading the values back.
 */
#include "ui/tools/normalizer_editor.h"

#include "audio/effects/builtin_effects.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/editor_controls.h"
#include "ui/tools/effect_rack.h"
#include "ui/tools/vyx_editor.h"

#include <cstdio>
#include <imgui.h>

namespace ui {
namespace {

// The last number is an index into the measuring-window combo: 1 is the 3 s window, 2 the whole
// track. Only the -9 LUFS preset uses the short window and the higher -0.3 ceiling.
const NormalizerPreset kPresets[] = {
    {"Vysílání (EBU R128, -23 LUFS)", -23.0f, -1.0f, 2}, {"Podcast / mluvené slovo (-16 LUFS)", -16.0f, -1.0f, 2},
    {"Streamování (-14 LUFS)", -14.0f, -1.0f, 2},        {"Živé pouštění (-9 LUFS)", -9.0f, -0.3f, 1},
    {"Hudba na pozadí (-27 LUFS)", -27.0f, -1.0f, 2},
};

// Either field below zero is enough to stop the drawing; both are cleared so that no half-valid
// pair remains.
void CloseNormEditor(AppUiState& ui) {
    ui.normEditorRack = ui.normEditorSlot = -1;
}

void Loudness(char (&buffer)[32], float lufs) {
    if (lufs <= -70.0f)
        std::snprintf(buffer, sizeof buffer, "  —  ");
    else
        std::snprintf(buffer, sizeof buffer, "%+.1f", lufs);
}

// A slider with its double-click reset; the setter receives a changed value.
template <typename Set>
void ResettableSlider(const char* label, const char* probe, float value, float min, float max, const char* format,
                      bool logarithmic, const char* latch, float def, const char* tip, Set set) {
    // The slider edits the by-value parameter, so the effect is untouched until set runs.
    // AlwaysClamp also holds numbers typed with Ctrl+click inside min and max.
    bool changed = ImGui::SliderFloat(Translate(label), &value, min, max, format,
                                      ImGuiSliderFlags_AlwaysClamp | (logarithmic ? ImGuiSliderFlags_Logarithmic : 0));
    ProbeItem(probe);
    if (tip && ImGui::IsItemHovered()) Tooltip("%s", Translate(tip));
    // The |= still calls the reset check on a frame in which the slider has moved. Each slider
    // passes its own latch name.
    changed |= DoubleClickReset(latch, value, def);
    if (changed) set(value);
}

void DrawLoudnessNormalizer(const EffectRackTarget& rack, int slot, audio::NormalizerEffect& effect) {
    audio::LoudnessNormalizer& n = effect.normalizer();
    audio::TruePeakLimiter& limiter = effect.limiter();
    // The result is not used: the body is submitted on every call, and the End at the bottom
    // closes the window.
    BeginHostWindow("##normeditorhost");
    ImGui::TextDisabled("%s", rack.title.c_str());
    ImGui::Separator();
    SlotBypassCheckbox(*rack.effects, slot);
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    SlotPhaseText(*rack.effects, slot);
    ImGui::SameLine();
    if (ImGui::Button(Translate("Předvolby"))) ImGui::OpenPopup("normpresets");
    // EndPopup may run only when BeginPopup returned true. A chosen preset is applied here, before
    // the sliders below read the effect, so they show the new values in the same frame.
    if (ImGui::BeginPopup("normpresets")) {
        for (const NormalizerPreset& preset : kPresets)
            if (ImGui::MenuItem(Translate(preset.label))) ApplyNormalizerPreset(effect, preset);
        ImGui::EndPopup();
    }
    ImGui::Separator();

    ImGui::TextUnformatted(Translate("Měřená hlasitost skladby (LUFS):"));
    // Four separate buffers, because all four texts are used together in one Text call below.
    char m[32], s[32], i[32], c[32];
    Loudness(m, n.meter().momentary());
    Loudness(s, n.meter().shortTerm());
    Loudness(i, n.meter().integrated());
    Loudness(c, n.windowLoudness());
    ImGui::Text("   400 ms %s      3 s %s      %s %s      %s %s", m, s, Translate("celá skladba"), i,
                Translate("vlastní okno"), c);
    ImGui::Text(Translate("Zesílení: %+.1f dB    Limiter stahuje: %.1f dB    Vyrovnávač: %.1f dB"), n.gainDb(),
                limiter.gainReductionDb(), n.levelerDb());
    ImGui::Separator();

    ResettableSlider("Cílová hlasitost (LUFS)", "targetLufs", n.targetLufs(), -60.0f, 0.0f, "%.1f", false,
                     "##targetlufsdblskip", -14.0f,
                     "Na tuhle hlasitost se srovnávají všechny skladby.\nNižší číslo = tišeji. Předvolby nahoře nabízí "
                     "normy.",
                     [&](float v) { n.setTargetLufs(v); });
    // The position in this list is the refMode value itself, 0 to 3. Reordering it would break the
    // presets' numbers and the test for 3 below.
    const char* modes[] = {Translate("400 ms (nejrychlejší)"), Translate("3 s"),
                           Translate("celá skladba (nejstabilnější)"), Translate("vlastní okno")};
    int mode = n.refMode();
    if (ImGui::Combo(Translate("Posuzovat podle"), &mode, modes, 4)) n.setRefMode(mode);
    ProbeItem("refMode");
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Z jak dlouhého úseku se hlasitost počítá.\nCelá skladba drží nejstabilnější úroveň "
                                "(doporučeno),\nkrátké úseky reagují rychleji, ale mohou dýchat."));
    // The mode is read again after the combo, so choosing the own window can bring up its length
    // slider in the same frame. On the logarithmic scale from 10 to 10000 ms each of the three
    // decades gets about a third of the width.
    if (n.refMode() == 3)
        ResettableSlider("Délka vlastního okna (ms)", "windowMs", n.windowMs(), 10.0f, 10000.0f, "%.0f", true,
                         "##windowmsdblskip", 1000.0f, nullptr, [&](float v) { n.setWindowMs(v); });
    // Raising and lowering have separate times; a double click returns them to 300 ms up and 80 ms
    // down.
    ResettableSlider("Rychlost zesilování (ms)", "upMs", n.upMs(), 10.0f, 4000.0f, "%.0f", true, "##upmsdblskip",
                     300.0f, "Jak rychle se tichá pasáž vytáhne nahoru.\nPomalejší = méně slyšitelné dýchání.",
                     [&](float v) { n.setUpMs(v); });
    ResettableSlider("Rychlost ubírání (ms)", "downMs", n.downMs(), 5.0f, 2000.0f, "%.0f", true, "##downmsdblskip",
                     80.0f, "Jak rychle se ubere hlasité pasáži.\nRychlé ubírání chrání před přebuzením.",
                     [&](float v) { n.setDownMs(v); });
    ImGui::Separator();

    bool limiterOn = effect.limiterOn();
    if (ImGui::Checkbox(Translate("Limiter na výstupu (hlídá špičky)"), &limiterOn)) effect.setLimiterOn(limiterOn);
    ProbeItem("limiterOn");
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Drží skutečné (mezivzorkové) špičky pod stropem, aby\npo zesílení nic nepřebudilo. "
                                "Doporučeno nechat zapnuté."));
    // Asks the effect, not the local copy the checkbox edited. While the slider is hidden, a
    // preset can still change the ceiling.
    if (effect.limiterOn())
        ResettableSlider("Strop limiteru (dBFS)", "ceiling", limiter.ceilingDb(), -6.0f, 0.0f, "%.1f", false,
                         "##ceildblskip", -0.3f,
                         "-1 dBFS je bezpečná volba, když se zvuk bude ještě\npřekódovávat (MP3/AAC umí špičku o kus "
                         "zvednout).",
                         [&](float v) { limiter.setCeilingDb(v); });
    ImGui::Separator();

    bool leveler = n.levelerOn();
    if (ImGui::Checkbox(Translate("Vyrovnávač dynamiky"), &leveler)) n.setLevelerOn(leveler);
    ProbeItem("levelerOn");
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Zmenšuje rozdíly mezi tichými a hlasitými místy uvnitř\nskladby. Celkovou hlasitost "
                                "nemění."));
    // As with the limiter, the switch is read back from the effect, so the rows follow the
    // checkbox above.
    if (n.levelerOn()) {
        ResettableSlider("Práh vyrovnávače (dB)", "levThresh", n.levThreshDb(), -40.0f, 0.0f, "%.1f", false,
                         "##levthreshdblskip", -20.0f, nullptr, [&](float v) { n.setLevThreshDb(v); });
        ResettableSlider("Míra vyrovnání", "levRatio", n.levRatio(), 1.0f, 8.0f, "%.1f : 1", false, "##levratiodblskip",
                         3.0f, nullptr, [&](float v) { n.setLevRatio(v); });
        ResettableSlider("Nástup vyrovnávače (ms)", "levAttack", n.levAttackMs(), 1.0f, 100.0f, "%.1f", false,
                         "##levatkdblskip", 10.0f, nullptr, [&](float v) { n.setLevAttackMs(v); });
        ResettableSlider("Uvolnění vyrovnávače (ms)", "levRelease", n.levReleaseMs(), 10.0f, 1000.0f, "%.0f", false,
                         "##levreldblskip", 150.0f, nullptr, [&](float v) { n.setLevReleaseMs(v); });
    }
    ImGui::End();
}

} // namespace

const NormalizerPreset* NormalizerPresets(int& count) {
    // Derived from the array, so a new preset row needs no second edit. The returned pointer
    // refers to static storage and stays valid.
    count = static_cast<int>(sizeof kPresets / sizeof kPresets[0]);
    return kPresets;
}

// Changes three values only. The own window's length, both speeds and the leveller keep their
// settings, so a preset is not a full reset.
void ApplyNormalizerPreset(audio::NormalizerEffect& effect, const NormalizerPreset& preset) {
    effect.normalizer().setTargetLufs(preset.targetLufs);
    effect.normalizer().setRefMode(preset.refMode);
    effect.limiter().setCeilingDb(preset.ceilingDb);
}

void DrawNormalizerEditor(Player& player, AppUiState& ui, audio::AudioMix* mix) {
    if (ui.normEditorRack < 0 || ui.normEditorSlot < 0) return;
    const EffectRackTarget rack = ResolveEffectRack(player, mix, ui.normEditorRack);
    // The rack number may outlive its rack; both pointers are needed before the slot can be looked
    // up.
    if (rack.effects == nullptr || rack.plugins == nullptr) {
        CloseNormEditor(ui);
        return;
    }
    ProcessShortcutsAndSamplerKeys(player, ui);
    const int slot = ui.normEditorSlot;
    const auto& slots = rack.effects->slots();
    // The order matters: the upper bound is tested before indexing, and the slot's effect before
    // it is used. A slot marked as being removed counts as gone although it is still in the list.
    if (slot >= static_cast<int>(slots.size()) || !slots[slot]->effect || slots[slot]->removing.load()) {
        CloseNormEditor(ui);
        return;
    }
    audio::BuiltinEffect* effect = slots[slot]->effect.get();
    if (auto* vyx = dynamic_cast<audio::VyxNormalizerEffect*>(effect)) {
        DrawVyxNormalizerEditor(rack, *slots[slot], slot, *vyx, ui);
    } else if (auto* norm = dynamic_cast<audio::NormalizerEffect*>(effect)) {
        DrawLoudnessNormalizer(rack, slot, *norm);
    } else {
        // The editor remembers a position, not an effect, so the slot may now hold another kind of
        // effect; then it closes.
        CloseNormEditor(ui);
    }
}

} // namespace ui
