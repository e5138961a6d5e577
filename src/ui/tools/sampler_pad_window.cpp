/*
 * Draws the settings of one sampler pad and holds the arithmetic behind its trim, loop and zoom
 * edits. In each frame the window checks the pad, takes the sample length once and draws the top
 * controls, the waveform and three collapsible sections, in that order. The pad's values stay in
 * audio::Sampler: the code reads them through pad(p), writes them through setters and reads again
 * where an earlier control may have changed them. g_win keeps what does not belong to the pad,
 * such as the visible part of the waveform and the name being typed. Pad positions are seconds,
 * fades are milliseconds and the waveform works in fractions of the length, so values are
 * converted on the way in and out.
 */
#include "ui/tools/sampler_pad_window.h"

#include "audio/engine/playlist_track.h"
#include "audio/engine/waveform_cache.h"
#include "audio/sampler/sampler.h"
#include "audio/sampler/sampler_records.h"
#include "platform/key_codes.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/sampler_strip.h"
#include "ui/main/text_format.h"
#include "ui/main/track_bulk_settings.h"
#include "ui/main/waveform_seek_area.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"
#include "ui/tools/editor_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <imgui_internal.h>
#include <string>

namespace ui {

namespace {

// Function-local state of the window, one set for the process.
struct PadWindowState {
    // Together with viewPath this tells which sound the view belongs to. -1 matches no valid pad,
    // so the first waveform drawn starts with the full view.
    int viewPad = -1;
    std::string viewPath;
    // Fractions of the sample length from 0 to 1, not seconds.
    float viewStart = 0.0f, viewEnd = 1.0f;
    bool panning = false;
    // Mouse position and view start when the pan began. The pan is computed from this pair, not
    // from frame to frame, so rounding does not add up.
    float panAnchorX = 0.0f, panAnchorStart = 0.0f;
    // Which curve the shape popup edits. It must outlive the frame of the right click, because the
    // popup stays open over later frames.
    bool fadeShapeOut = false;
    // Changes only how the end row shows and reads its time; the pad is not touched by switching
    // it.
    bool endFromSampleEnd = false;
    // Room for 95 bytes of UTF-8 and the terminator.
    char name[96] = {};
    int namePad = -1;
    // Whether the name field was active when last drawn; while it was, the buffer is not refilled
    // from the pad.
    bool nameWasActive = false;
};
// DrawSamplerPadNameField and SamplerPadWindowView are visible outside this file and work on the
// same instance.
PadWindowState g_win;

// A region longer than 1 ms counts as stored whether or not it is switched on. Bounds of 0 and 0
// mean there is none.
bool RegionStored(const SamplerPad& pad) {
    return pad.loopEndSec > pad.loopStartSec + 0.001;
}

// Minutes, seconds and hundredths of a time; with a label at the line start and the fields 90 px from it. True and
// *out when one of the three values was changed away from the shown time.
bool TimeRow(const char* label, const char* scope, double shown, double* out) {
    // Without a label the caller must have placed the cursor itself, as the end row does with its
    // Dummy.
    if (label) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::SameLine(90);
    }
    // Rounding to hundredths comes before the split, so a carry reaches the minutes: 59.996 s
    // becomes 6000 hundredths and shows as 1 min 0.00 s, not as 60 seconds.
    const long long h = std::llround(std::max(0.0, shown) * 100.0);
    // For 123.45 s, h is 12345, which gives 2 minutes, 123 - 120 = 3 seconds and 45 hundredths.
    const int m0 = static_cast<int>(h / 6000), s0 = static_cast<int>(h / 100 - 60 * (h / 6000)),
              c0 = static_cast<int>(h % 100);
    int m = m0, s = s0, c = c0;
    TimeInput(scope, m, s, c);
    // Comparing with the shown values keeps an untouched row from writing its rounded time back: a
    // stored 1.2345 s shows as 1.23 and stays 1.2345. *out is left alone in that case.
    if (m == m0 && s == s0 && c == c0) return false;
    *out = m * 60.0 + s + c / 100.0;
    return true;
}

// Shapes run from 0 to 6; a value outside that range falls back to 0.
int ClampShape(int shape) {
    return shape < 0 || shape > 6 ? 0 : shape;
}

// Shown when the index is out of range or the pad has no sound. The load button appears only for a
// valid index, since it passes p on as a request in ui.loadSampleIntoPad.
void DrawEmpty(AppUiState& ui, int p, bool validIndex) {
    ImGui::TextUnformatted(Translate("Pad je prázdný — načti na něj nejdřív zvuk."));
    if (validIndex) {
        if (ImGui::Button(Translate("Načíst zvuk…"))) ui.loadSampleIntoPad = p;
        ProbeItem("load");
        ImGui::SameLine(0, 16);
    }
    if (ImGui::Button(Translate("Zavřít"))) ui.samplerPadSettingsOpen = false;
    ProbeItem("close");
}

// Expects a loaded pad and its length in seconds. Each control edits a local copy of its value and
// calls the setter only when the widget reports a change.
void DrawTop(audio::Sampler& sampler, int p, double L) {
    const SamplerPad& pad = sampler.pad(p);
    ImGui::Text(Translate("Nastavení samplu — Pad %d  (Num%d)"), p + 1, p + 1);
    DrawSamplerPadNameField(sampler, p, 260);
    const std::string file = pad.path.empty() ? std::string(Translate("prázdný")) : FileNameFromPath(pad.path);
    ImGui::Text("%s   (%.2f s)", file.c_str(), L);
    if (sampler.streamed(p))
        ImGui::TextDisabled("%s", Translate("Streamuje se z disku (dlouhý sampl — šetří paměť)."));
    else
        ImGui::TextDisabled(Translate("V paměti: %.1f MB (krátký sampl — okamžitý retrigger)."),
                            sampler.padMemoryMiB(p));
    if (sampler.usingLocalCopy(p)) ImGui::TextDisabled("%s", Translate("Ze sítě — hraje se z místní kopie."));
    DrawSamplerGroupPicker(sampler, p);
    // A group number outside the range is treated as no group, so getGroup is called only with a
    // valid index.
    if (pad.group < 0 || pad.group >= kSamplerGroupCount) {
        ImGui::TextDisabled("%s", Translate("Bez skupiny: pad hraje paralelně, prolínání se neuplatní."));
    } else {
        const SamplerGroup& g = sampler.getGroup(pad.group);
        ImGui::TextDisabled(Translate("%s: prolínání %s (%.0f ms) — mění se u skupiny."),
                            SamplerGroupDisplayName(sampler, pad.group).c_str(),
                            Translate(g.crossfade ? "zapnuto" : "vypnuto"), g.crossfadeMs);
    }

    float gain = pad.gain;
    ImGui::SetNextItemWidth(240);
    if (ImGui::SliderFloat(Translate("Hlasitost"), &gain, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp))
        sampler.setPadGain(p, gain);
    ProbeItem("gain");

    const bool stored = RegionStored(pad);
    // The marked region takes precedence: a pad with both flags set is shown as looping the
    // region.
    const int shown = pad.loopRegion ? 2 : (pad.loop ? 1 : 0);
    const char* loopNames[3] = {Translate("Vypnutá"), Translate("Celý úsek"), Translate("Vyznačená oblast")};
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo(Translate("Smyčka (loop)"), loopNames[shown])) {
        // The third entry is offered only when there is a region to loop.
        for (int i = 0; i < (stored ? 3 : 2); ++i) {
            const bool chosen = ImGui::Selectable(loopNames[i], i == shown);
            ProbeItem(("loop" + std::to_string(i)).c_str());
            // Picking the entry already shown must not reach the setters.
            if (!chosen || i == shown) continue;
            if (i == 2) {
                sampler.setPadLoopRegion(p, pad.loopStartSec, pad.loopEndSec, true);
            } else if (i == 1) {
                sampler.setPadLoop(p, true);
            } else {
                // The flag and bounds are copied before setPadLoop runs, so the second call works
                // with the values from before it. Passing the old bounds with the region off,
                // instead of clearing them, lets the area be switched on again later.
                const bool region = pad.loopRegion;
                const double a = pad.loopStartSec, b = pad.loopEndSec;
                sampler.setPadLoop(p, false);
                if (region) sampler.setPadLoopRegion(p, a, b, false);
            }
        }
        ImGui::EndCombo();
    }
    ProbeItem("loop");
    if (ImGui::IsItemHovered()) {
        if (stored)
            Tooltip("%s", Translate("Opakuje se buď celý přehrávaný úsek, nebo jen vyznačená oblast\n(ALT-tažením na "
                                    "vlnovce; klávesa L ji zapne/vypne)."));
        else
            Tooltip("%s", Translate("Opakuje přehrávaný úsek dokola, dokud pad nezastavíš.\nALT-tažením na vlnovce "
                                    "vyznačíš jen část a smyčka se přepne na ni."));
    }
    ImGui::SameLine(0, 18);
    bool gate = pad.gate;
    if (ImGui::Checkbox(Translate("Podržení (gate)"), &gate)) sampler.setPadGate(p, gate);
    ProbeItem("gate");
    if (ImGui::IsItemHovered()) Tooltip(Translate("Hraje jen dokud držíš klávesu Num%d."), p + 1);
    DrawSamplerRetriggerCombo(sampler, p);
    ImGui::Separator();
}

// The widget reports edits through loop, fades and clickAt; they are applied below it in the order
// loop, fade times, fade shape, L key, trim click. Steps that need current values read the pad
// again, since an earlier one may have written it.
void DrawWaveform(audio::Sampler& sampler, AppUiState& ui, int p, double L) {
    const SamplerPad& pad = sampler.pad(p);
    const double E = SamplerEffectiveEnd(pad, L);
    WaveformCache& cache = WaveformCache::instance();
    WaveformCache::EnvelopePtr envelope = cache.get(pad.path);
    // The request is repeated in each frame that has no envelope. The area is drawn meanwhile with
    // a null envelope, so marks and edits do not wait for it.
    if (!envelope) cache.requestNow(pad.path);

    // The path is compared too, because a new sound on the same pad must also start with the full
    // view and without a running pan.
    if (p != g_win.viewPad || pad.path != g_win.viewPath) {
        g_win.viewPad = p;
        g_win.viewPath = pad.path;
        g_win.viewStart = 0.0f;
        g_win.viewEnd = 1.0f;
        g_win.panning = false;
    }
    g_win.viewStart = std::max(0.0f, g_win.viewStart);
    g_win.viewEnd = std::min(1.0f, g_win.viewEnd);
    // The smallest view is 0.0008 of the sample, which is 0.08 s of a 100 s sample.
    // SamplerZoomView uses the same limit.
    if (g_win.viewEnd < g_win.viewStart + 0.0008f) g_win.viewEnd = g_win.viewStart + 0.0008f;

    // Progress runs over the trimmed part but the cursor needs a fraction of the whole sample.
    // With a start of 2 s, an end of 6 s, a length of 10 s and progress 0.5, it is (2 + 0.5 * 4) /
    // 10 = 0.4.
    float played = 0.0f;
    if (sampler.isPadPlaying(p) && L > 0.0)
        played = static_cast<float>((pad.startSec + sampler.padProgress(p) * (E - pad.startSec)) / L);

    // Without a known length the divisions by L are skipped, the widget gets neither loop nor
    // fades, and the edits below are off.
    const bool haveLength = L > 0.0;
    WaveLoopEdit loop;
    WaveFadeEdit fades;
    if (haveLength) {
        loop.enabled = pad.loopRegion;
        loop.start = static_cast<float>(pad.loopStartSec / L);
        loop.end = static_cast<float>(pad.loopEndSec / L);
        fades.length = static_cast<float>(L);
        fades.fadeIn = pad.fadeInMs / 1000.0f;
        fades.fadeOut = pad.fadeOutMs / 1000.0f;
        fades.fadeInShape = pad.fadeInShape;
        fades.fadeOutShape = pad.fadeOutShape;
    }
    const float startMark = haveLength ? static_cast<float>(pad.startSec / L) : 0.0f;
    const float endMark = haveLength ? static_cast<float>(E / L) : 1.0f;
    const float width = ImGui::GetContentRegionAvail().x;
    float clickAt = 0.0f;
    const bool clicked =
        WaveformSeekArea("sampwave", envelope.get(), played, ImVec2(width, 96), &clickAt, ui.waveform, g_win.viewStart,
                         g_win.viewEnd, startMark, endMark, haveLength ? &loop : nullptr, nullptr,
                         haveLength ? &fades : nullptr, static_cast<float>(L), 0.0f);
    // ImGui's item rectangle and hover state belong to the item drawn last, so they are taken
    // before another widget follows.
    const ImVec2 areaMin = ImGui::GetItemRectMin(), areaMax = ImGui::GetItemRectMax();
    const float areaW = areaMax.x - areaMin.x;
    const bool areaHovered = ImGui::IsItemHovered();
    // The wheel over the waveform zooms; it must not scroll the window away from under the mouse first.
    ImGui::SetItemUsingMouseWheel();
    ProbeRect("sampwave", areaMin.x, areaMin.y, areaMax.x, areaMax.y);
    const ImGuiIO& io = ImGui::GetIO();

    if (haveLength && areaW > 1.0f) {
        // Releasing the button ends the pan even when the mouse has left the waveform.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle)) g_win.panning = false;
        // A pan starts only over the waveform and only when zoomed in, as the full view has
        // nowhere to move. Once started it goes on outside the area.
        if (areaHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle) &&
            g_win.viewEnd - g_win.viewStart < 0.999999f) {
            g_win.panning = true;
            g_win.panAnchorX = io.MousePos.x;
            g_win.panAnchorStart = g_win.viewStart;
        }
        if (g_win.panning) {
            const float w = g_win.viewEnd - g_win.viewStart;
            // The view moves against the mouse, so the waveform follows the hand. With a view of
            // 0.4 to 0.6, dragging 100 px right on a 500 px area shifts it by 0.2 * 0.2 = 0.04 to
            // a start of 0.36. The upper limit 1 - w keeps the width at the sample's end.
            g_win.viewStart =
                std::clamp(g_win.panAnchorStart - (io.MousePos.x - g_win.panAnchorX) / areaW * w, 0.0f, 1.0f - w);
            g_win.viewEnd = g_win.viewStart + w;
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
        if (areaHovered && io.MouseWheel != 0.0f) {
            // Where the mouse stands in the area, from 0 to 1; the zoom keeps that point of the
            // sample in place.
            const float a = std::clamp((io.MousePos.x - areaMin.x) / areaW, 0.0f, 1.0f);
            SamplerZoomView(g_win.viewStart, g_win.viewEnd, a, io.MouseWheel);
            // Zooming in mid-pan changes the start and the width, so the pan is anchored anew.
            // With the old anchor the next frame would jump back.
            if (g_win.panning) {
                g_win.panAnchorX = io.MousePos.x;
                g_win.panAnchorStart = g_win.viewStart;
            }
        }
    }
    // The fractions become seconds again. The region is switched on if the widget says so or if it
    // is longer than 10 ms.
    if (haveLength && loop.changed)
        sampler.setPadLoopRegion(p, L * loop.start, L * loop.end, loop.enabled || L * (loop.end - loop.start) > 0.01);
    if (haveLength && fades.changed) sampler.setPadFadeTimes(p, fades.fadeIn * 1000.0f, fades.fadeOut * 1000.0f);
    if (haveLength && fades.shapeMenu != 0) {
        // A shapeMenu of 2 means the fade-out curve, other nonzero values the fade-in curve.
        g_win.fadeShapeOut = fades.shapeMenu == 2;
        ImGui::OpenPopup("##sampfadeshape");
    }
    if (ImGui::BeginPopup("##sampfadeshape")) {
        const SamplerPad& now = sampler.pad(p);
        const int current = g_win.fadeShapeOut ? now.fadeOutShape : now.fadeInShape;
        int chosen = current;
        FadeShapePicker(current, g_win.fadeShapeOut, &chosen);
        if (chosen != current) {
            // The setter takes both shapes, so the one not being edited is passed through
            // unchanged.
            if (g_win.fadeShapeOut)
                sampler.setPadFadeShapes(p, now.fadeInShape, chosen);
            else
                sampler.setPadFadeShapes(p, chosen, now.fadeOutShape);
        }
        ImGui::EndPopup();
    }
    if (haveLength && !ShortcutsBlocked()) {
        // L alone, as in the player pane: a chord with L belongs to its shortcut.
        if (PlainKeyPressed(platform::key::ToSdlScancode(platform::key::L), false)) {
            const SamplerPad& now = sampler.pad(p);
            // Switching off passes the same bounds, so the next press can bring the region back.
            // Without a stored region the key does nothing.
            if (now.loopRegion)
                sampler.setPadLoopRegion(p, now.loopStartSec, now.loopEndSec, false);
            else if (RegionStored(now))
                sampler.setPadLoopRegion(p, now.loopStartSec, now.loopEndSec, true);
        }
    }
    if (haveLength && clicked) {
        const SamplerPad& now = sampler.pad(p);
        // The effective end is passed because an end stored as 0 would measure the click's
        // distance to the wrong place.
        const SamplerRegion r = SamplerTrimAtClick(now.startSec, SamplerEffectiveEnd(now, L), L, clickAt);
        sampler.setPadRegion(p, r.start, r.end);
    }
    // The envelope was fetched at the top of the frame, so one that is ready later shows up in a
    // following frame.
    if (!envelope) {
        if (cache.hasFailed(pad.path))
            ImGui::TextDisabled("%s", Translate("(vlnovka se pro tento síťový soubor nepočítá — je nad 400 MB)"));
        else
            ImGui::TextDisabled("%s", Translate("(waveforma se počítá na pozadí…)"));
    }

    if (ImGui::Button(Translate("Přehrát"))) sampler.triggerPad(p);
    ImGui::SameLine();
    if (ImGui::Button("Stop")) sampler.stopPad(p);
    ImGui::SameLine(0, 16);
    // A view this close to the full width counts as not zoomed and gets the hint in place of the
    // reset button.
    if (g_win.viewEnd - g_win.viewStart < 0.999f) {
        if (ImGui::SmallButton(Translate("Celá vlnovka"))) {
            g_win.viewStart = 0.0f;
            g_win.viewEnd = 1.0f;
        }
        ImGui::SameLine();
        ImGui::TextDisabled(Translate("výřez %s – %s"), FormatTimeMs(L * g_win.viewStart).c_str(),
                            FormatTimeMs(L * g_win.viewEnd).c_str());
    } else {
        ImGui::TextDisabled("%s", Translate("kolečkem myši nad vlnovkou přiblížíš"));
    }
    ImGui::TextDisabled("%s", Translate("Klik = posune bližší značku ořezu · Alt+tažení = smyčka · L = smyčka"));
    ImGui::TextDisabled("%s", Translate("zap/vyp · trojúhelníčky u značek = fady (pravý klik = tvar křivky)"));
}

// Returns whether the section is open, which the window needs for its height. The start and end
// rows each write the region with the other bound unchanged.
bool DrawRangeSection(audio::Sampler& sampler, int p, double L) {
    const SamplerPad& pad = sampler.pad(p);
    const double E = SamplerEffectiveEnd(pad, L);
    // ImGui takes the ID from the part after ###. The visible text changes with the times, and
    // without the fixed part each edit would give the header a new ID and lose its open state.
    const std::string header = FormatText(Translate("Začátek a konec  (%s – %s)"), FormatTimeMs(pad.startSec).c_str(),
                                          FormatTimeMs(E).c_str()) +
                               "###sampsec_range";
    const bool open = ImGui::CollapsingHeader(header.c_str());
    ProbeItem("sec_range");
    if (!open) return false;
    double t = 0.0;
    // The stored end is passed on, not the effective one, so an end of 0 goes on meaning the end
    // of the sample.
    if (TimeRow(Translate("Začátek"), "sampstart", pad.startSec, &t))
        sampler.setPadRegion(p, SamplerStartFromEntry(t, L), sampler.pad(p).endSec);
    ImGui::SameLine(0, 8);
    if (ImGui::SmallButton(Translate("Od začátku##sampstart0"))) sampler.setPadRegion(p, 0.0, sampler.pad(p).endSec);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Translate("Konec"));
    ImGui::SameLine(90);
    if (ImGui::RadioButton(Translate("od začátku##sampend"), !g_win.endFromSampleEnd)) g_win.endFromSampleEnd = false;
    ImGui::SameLine(0, 14);
    if (ImGui::RadioButton(Translate("od konce samplu"), g_win.endFromSampleEnd)) g_win.endFromSampleEnd = true;
    ImGui::Dummy(ImVec2(86, 0));
    ImGui::SameLine(0, 0);
    // Read again because the start may have been changed just above, and the end is limited
    // against it.
    const SamplerPad& now = sampler.pad(p);
    // With a 10 s sample ending at 7 s the row shows 7 s counted from the start or 3 s counted
    // from the end.
    const double shownEnd = g_win.endFromSampleEnd ? L - SamplerEffectiveEnd(now, L) : SamplerEffectiveEnd(now, L);
    if (TimeRow(nullptr, "sampend", shownEnd, &t))
        sampler.setPadRegion(p, now.startSec, SamplerEndFromEntry(t, L, now.startSec, g_win.endFromSampleEnd));
    ImGui::SameLine(0, 8);
    // An end of 0 stands for the sample's end, so 0 and 0 play all of it.
    if (ImGui::SmallButton(Translate("Celý sampl"))) sampler.setPadRegion(p, 0.0, 0.0);
    const SamplerPad& after = sampler.pad(p);
    const double e = SamplerEffectiveEnd(after, L);
    ImGui::TextDisabled(Translate("Přehrávaný úsek: %s – %s  (%.2f s)"), FormatTimeMs(after.startSec).c_str(),
                        FormatTimeMs(e).c_str(), e - after.startSec);
    return true;
}

// The fields show seconds while the pad keeps milliseconds. Returns whether the section is open.
bool DrawFadeSection(audio::Sampler& sampler, int p) {
    const SamplerPad& pad = sampler.pad(p);
    const std::string header = FormatText(Translate("Fady  (nabíhání %.2f s, dojezd %.2f s)"), pad.fadeInMs / 1000.0f,
                                          pad.fadeOutMs / 1000.0f) +
                               "###sampsec_fades";
    const bool open = ImGui::CollapsingHeader(header.c_str());
    ProbeItem("sec_fades");
    if (!open) return false;
    // Both times are edited as copies and written with one call, since the setter takes the pair.
    float fi = pad.fadeInMs / 1000.0f, fo = pad.fadeOutMs / 1000.0f;
    bool changed = false;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Translate("Fade-in (nabíhání)"));
    ImGui::SameLine(160);
    ImGui::SetNextItemWidth(std::max(110.0f, StepFieldWidth("00.00 s")));
    changed |= ImGui::InputFloat("##sampfi", &fi, 0.1f, 0.5f, "%.2f s");
    ProbeItem("fadein");
    ImGui::SameLine();
    int inShape = ClampShape(pad.fadeInShape);
    if (FadeShapeCombo("sampfishape", inShape)) sampler.setPadFadeShapes(p, ClampShape(inShape), pad.fadeOutShape);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Translate("Fade-out (dojezd)"));
    ImGui::SameLine(160);
    ImGui::SetNextItemWidth(std::max(110.0f, StepFieldWidth("00.00 s")));
    changed |= ImGui::InputFloat("##sampfo", &fo, 0.1f, 0.5f, "%.2f s");
    ProbeItem("fadeout");
    ImGui::SameLine();
    // The pad is read again because the fade-in combo may have just written its shape; the call
    // below must pass that new value along.
    int outShape = ClampShape(sampler.pad(p).fadeOutShape);
    if (FadeShapeCombo("sampfoshape", outShape))
        sampler.setPadFadeShapes(p, sampler.pad(p).fadeInShape, ClampShape(outShape));
    // A negative entry becomes 0, which means no fade.
    if (changed) sampler.setPadFadeTimes(p, std::max(0.0f, fi) * 1000.0f, std::max(0.0f, fo) * 1000.0f);
    if (ImGui::SmallButton(Translate("Zrušit fady"))) sampler.setPadFadeTimes(p, 0.0f, 0.0f);
    ImGui::SameLine();
    ImGui::TextDisabled("%s", Translate("Dojezd platí i při vypnutí padu (Stop, gate, druhý stisk)."));
    return true;
}

// Draws nothing and counts as closed when no region is stored or the length is unknown.
bool DrawLoopSection(audio::Sampler& sampler, int p, double L) {
    const SamplerPad& pad = sampler.pad(p);
    if (!RegionStored(pad) || L <= 0.0) return false;
    const std::string header =
        FormatText(Translate("Smyčka  (%s)"), Translate(pad.loopRegion ? "vyznačená oblast" : "vypnuto")) +
        "###sampsec_loop";
    const bool open = ImGui::CollapsingHeader(header.c_str());
    ProbeItem("sec_loop");
    if (!open) return false;
    ImGui::TextDisabled("%s", Translate("Oblast vyznačíš ALT-tažením na vlnovce (klávesa L ji zapne a vypne)."));
    // Both start at the stored bounds and TimeRow overwrites only the edited one, so the other
    // keeps its full precision.
    double a = pad.loopStartSec, b = pad.loopEndSec;
    bool changed = TimeRow(Translate("Oblast od"), "samploopa", pad.loopStartSec, &a);
    changed |= TimeRow(Translate("Oblast do"), "samploopb", pad.loopEndSec, &b);
    ImGui::SameLine(0, 8);
    // Takes over the trimmed part as the loop region, with the end resolved to a real time, and
    // switches it on.
    if (ImGui::SmallButton(Translate("= ořez")))
        sampler.setPadLoopRegion(p, pad.startSec, SamplerEffectiveEnd(pad, L), true);
    ImGui::SameLine();
    if (ImGui::SmallButton(Translate("Zrušit"))) sampler.setPadLoopRegion(p, 0.0, 0.0, false);
    // One edited bound is enough: the pair is brought into a valid order first and the region is
    // switched on.
    if (changed) {
        const SamplerRegion r = SamplerLoopFromEntry(a, b, L);
        sampler.setPadLoopRegion(p, r.start, r.end, true);
    }
    const SamplerPad& now = sampler.pad(p);
    bool xfade = now.loopXfade;
    float xms = now.loopXfadeMs;
    bool xchanged = ImGui::Checkbox(Translate("Plynulé prolnutí smyčky (crossfade)"), &xfade);
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Konec smyčky se plynule prolne s jejím začátkem\n(bez lupnutí). Vyžaduje o něco delší "
                                "oblast."));
    ImGui::SetNextItemWidth(200);
    xchanged |= ImGui::SliderFloat(Translate("Prolnutí smyčky (ms)"), &xms, 10.0f, 5000.0f, "%.0f",
                                   ImGuiSliderFlags_AlwaysClamp);
    if (xchanged) sampler.setPadLoopCrossfade(p, xfade, xms);
    const SamplerPad& later = sampler.pad(p);
    const double x = later.loopXfadeMs / 1000.0, r = later.loopEndSec - later.loopStartSec;
    // The requested crossfade may be longer than the region allows, so the text shows the length
    // from SamplerLoopCrossfadeUsed.
    const double used = SamplerLoopCrossfadeUsed(later.loopXfadeMs, r);
    // Half a millisecond of slack keeps a rounding difference from being reported as a shortened
    // crossfade.
    if (used < x - 0.0005)
        ImGui::TextDisabled(Translate("Prolnutí %.3f s z oblasti %.3f s — zkráceno, delší se do smyčky nevejde."), used,
                            r);
    else
        ImGui::TextDisabled(Translate("Prolnutí %.3f s z oblasti %.3f s."), used, r);
    int shape = ClampShape(later.loopXfadeShape);
    if (FadeShapeCombo("samploopxfshape", shape)) sampler.setPadLoopCrossfadeShape(p, ClampShape(shape));
    ImGui::SameLine();
    ImGui::TextUnformatted(Translate("Tvar prolnutí smyčky"));
    return true;
}

} // namespace

// Resolves the stored end to a time: 0, a negative value or one past the length gives the length.
// In a 10 s sample both 0 and 12 give 10, while 7 stays 7.
double SamplerEffectiveEnd(const SamplerPad& pad, double length) {
    return pad.endSec > 0.0 && pad.endSec <= length ? pad.endSec : length;
}

// Moves the trim mark nearer to the click; at equal distance it is the start. With a length of 10
// s and marks at 2 and 8, a click at 0.3 is 3 s, 1 s from the start and 5 s from the end, so the
// start becomes 3.
SamplerRegion SamplerTrimAtClick(double startSec, double effectiveEnd, double length, float fraction) {
    const double t = length * fraction;
    double start = startSec, end = effectiveEnd;
    if (std::fabs(t - startSec) <= std::fabs(t - effectiveEnd))
        start = t;
    else
        end = t;
    start = std::max(0.0, start);
    end = std::min(length, end);
    // If the marks meet or cross, the end goes 20 ms behind the start, but not past the sample.
    if (start >= end) end = std::min(length, start + 0.02);
    // An end within 1 ms of the length is stored as 0, the value for playing to the end. This
    // comes last, because the comparison above needs the real time.
    if (end >= length - 0.001) end = 0.0;
    return {start, end};
}

// Leaves at least 20 ms to play: 12 s entered for a 10 s sample gives 9.98. A sample of 20 ms or
// less can start only at 0.
double SamplerStartFromEntry(double entered, double length) {
    const double limit = length <= 0.02 ? 0.0 : length - 0.02;
    return std::clamp(entered, 0.0, limit);
}

// Turns a typed end into the stored form. Counted from the sample's end, 3 s of a 10 s sample
// gives 7, and 0 gives 0, which means to the end.
double SamplerEndFromEntry(double entered, double length, double startSec, bool fromSampleEnd) {
    double end = entered;
    if (fromSampleEnd) end = entered <= 0.0 ? 0.0 : std::max(0.0, length - entered);
    // Only a positive end is held 20 ms behind the start, as 0 has its own meaning. With a start
    // of 5 s, an entry of 3 s becomes 5.02.
    if (end > 0.0) end = std::max(end, startSec + 0.02);
    if (end >= length - 0.001) end = 0.0;
    return end;
}

// Limits the end to the length and gives the region at least 50 ms where the sample has room.
// Bounds of 4 and 3 in a 10 s sample become 4 and 4.05.
SamplerRegion SamplerLoopFromEntry(double a, double b, double length) {
    double end = std::min(length, b);
    if (!(end > a + 0.05)) end = std::min(a + 0.05, length);
    return {a, end};
}

// Zooms by one step around the anchor; only the wheel's sign counts, not its amount. From the full
// view with anchor 0.5, a step in gives the width 0.82 and the view 0.09 to 0.91.
void SamplerZoomView(float& viewStart, float& viewEnd, float anchor, float wheel) {
    if (wheel == 0.0f) return;
    const float a = std::clamp(anchor, 0.0f, 1.0f);
    const float w = viewEnd - viewStart;
    // The factors are reciprocal, so a step in and a step out cancel unless a limit was reached.
    const float factor = wheel > 0.0f ? 0.82f : 1.0f / 0.82f;
    const float n = std::clamp(w * factor, 0.0008f, 1.0f);
    // Solves for the start that leaves the anchored point where it was: start + a * n equals
    // viewStart + a * w.
    float start = viewStart + a * w - a * n;
    float end = start + n;
    // At an edge the whole view is shifted, not cut, so the new width is kept.
    if (start < 0.0f) {
        start = 0.0f;
        end = n;
    } else if (end > 1.0f) {
        start = 1.0f - n;
        end = 1.0f;
    }
    viewStart = start;
    viewEnd = end;
}

// A crossfade may take up at most 90 % of the region: 2000 ms asked of a 1 s region gives 0.9 s.
// The result is in seconds.
double SamplerLoopCrossfadeUsed(float crossfadeMs, double regionSec) {
    return std::min(crossfadeMs / 1000.0, 0.9 * regionSec);
}

// Reads out the visible range; either pointer may be null.
void SamplerPadWindowView(float* viewStart, float* viewEnd) {
    if (viewStart) *viewStart = g_win.viewStart;
    if (viewEnd) *viewEnd = g_win.viewEnd;
}

// Edits the pad's own name and writes it on every change while typing. Returns true in a frame
// with a change.
bool DrawSamplerPadNameField(audio::Sampler& sampler, int p, float width) {
    const SamplerPad& pad = sampler.pad(p);
    // The buffer follows the pad's label until the field becomes active; from then on the typed
    // text leads. A change of pad refills it in either case.
    if (g_win.namePad != p || !g_win.nameWasActive) {
        // Cutting at a UTF-8 boundary first keeps snprintf from splitting a multi-byte character
        // at the buffer's end.
        std::snprintf(g_win.name, sizeof g_win.name, "%s",
                      platform::TruncateUtf8(pad.label, sizeof g_win.name - 1).c_str());
        g_win.namePad = p;
    }
    const std::string hint = pad.path.empty() ? std::string(Translate("prázdný")) : FileNameFromPath(pad.path);
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::InputTextWithHint(Translate("Název padu"), hint.c_str(), g_win.name, sizeof g_win.name);
    ProbeItem("name");
    if (changed) sampler.setPadLabel(p, g_win.name);
    // Refers to the item drawn last, so it has to be taken before another widget is added.
    g_win.nameWasActive = ImGui::IsItemActive();
    if (ImGui::IsItemHovered() && !ImGui::IsItemActive())
        Tooltip(Translate("Vlastní název padu. Prázdné = název souboru (%s)."), hint.c_str());
    return changed;
}

// One small group button; a negative group is the choice of no group. It only reports the click,
// and the caller decides whether to change the pad.
bool SamplerGroupChip(int group, bool selected) {
    // The chips share the button name "chip", so the group number is what keeps their IDs apart.
    ImGui::PushID(group);
    const ImVec2 size(22, 18);
    const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + size.x, min.y + size.y);
    const bool clicked = ImGui::InvisibleButton("chip", size);
    const bool hovered = ImGui::IsItemHovered();
    ProbeItem(("chip" + std::to_string(group)).c_str());
    const ThemeColors& theme = *GetThemeColors();
    const ImU32 colour = group < 0 ? theme.textDim : SamplerGroupColour(group);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 border = hovered ? SamplerHighlightColour() : colour;
    ImU32 text;
    if (selected) {
        dl->AddRectFilled(min, max, colour, 4.0f);
        dl->AddRect(min, max, border, 4.0f, 0, 2.0f);
        text = ContrastTextColor(colour, 1.0f);
    } else {
        dl->AddRectFilled(min, max, theme.panelBg, 4.0f);
        dl->AddRect(min, max, border, 4.0f, 0, 1.0f);
        text = colour;
    }
    char label[16];
    // Groups count from 0 but are labelled from 1.
    if (group < 0)
        std::snprintf(label, sizeof label, "-");
    else
        std::snprintf(label, sizeof label, "%d", group + 1);
    const ImVec2 ts = ImGui::CalcTextSize(label);
    dl->AddText(ImVec2(min.x + (size.x - ts.x) * 0.5f, min.y + (size.y - ts.y) * 0.5f), text, label);
    ImGui::PopID();
    return clicked;
}

// Offers the choice of no group and one chip per group. Returns true when the pad's group was
// changed; a click on the selected chip does nothing.
bool DrawSamplerGroupPicker(audio::Sampler& sampler, int p) {
    ImGui::PushID("grouppick");
    const int current = sampler.pad(p).group;
    bool changed = false;
    const char* tip = "Ve skupině hraje vždy jen JEDEN pad (solo, jako skladby v\nplaylistu) — spuštění dalšího padu "
                      "skupiny předchozí ukončí,\nvolitelně prolnutím. Bez skupiny hraje pad samostatně a\nostatní "
                      "neruší.";
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Translate("Skupina:"));
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(tip));
    ImGui::SameLine(0, 6);
    if (SamplerGroupChip(-1, current < 0) && current >= 0) {
        sampler.setPadGroup(p, -1);
        changed = true;
    }
    for (int g = 0; g < kSamplerGroupCount; ++g) {
        ImGui::SameLine(0, 3);
        if (SamplerGroupChip(g, current == g) && current != g) {
            sampler.setPadGroup(p, g);
            changed = true;
        }
    }
    ImGui::SameLine(0, 8);
    // The group is read again, so the name already matches a chip clicked in this frame.
    ImGui::TextUnformatted(SamplerGroupDisplayName(sampler, sampler.pad(p).group).c_str());
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(tip));
    ImGui::PopID();
    return changed;
}

bool DrawSamplerRetriggerCombo(audio::Sampler& sampler, int p) {
    // Maps the rows of the list to the stored retrigger values: the first row is value 2, the
    // third is 0. The order must match names below.
    static constexpr int kModes[4] = {2, 1, 0, 3};
    const char* names[4] = {Translate("Vypnout okamžitě"), Translate("Vypnout dojezdem (fade out)"),
                            Translate("Spustit znovu od začátku"), Translate("Nedělat nic (nechat dohrát)")};
    // A stored value missing from the table is shown as the first row.
    int shown = 0;
    for (int i = 0; i < 4; ++i)
        if (kModes[i] == sampler.pad(p).retrigger) shown = i;
    bool changed = false;
    ImGui::SetNextItemWidth(240);
    if (ImGui::BeginCombo(Translate("Druhý stisk padu"), names[shown])) {
        for (int i = 0; i < 4; ++i) {
            const bool chosen = ImGui::Selectable(names[i], i == shown);
            ProbeItem(("retrigger" + std::to_string(i)).c_str());
            if (chosen && kModes[i] != sampler.pad(p).retrigger) {
                sampler.setPadRetrigger(p, kModes[i]);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    ProbeItem("retrigger");
    return changed;
}

void DrawSamplerSettingsWindow(audio::Sampler& sampler, AppUiState& ui) {
    // ImGui requires End for each Begin, whatever Begin returned, so each way out of this function
    // calls it.
    if (!BeginHostWindow("##samphost")) {
        ImGui::End();
        return;
    }
    const int p = ui.samplerPadSettingsPad;
    // The range is tested first, so loaded() is asked only about a valid index.
    if (p < 0 || p >= kSamplerPadCount || !sampler.loaded(p)) {
        DrawEmpty(ui, p, p >= 0 && p < kSamplerPadCount);
        ImGui::End();
        return;
    }
    const double L = sampler.padLength(p);
    DrawTop(sampler, p, L);
    DrawWaveform(sampler, ui, p, L);
    // The results are joined with |= and not ||, which would skip drawing the later sections once
    // one is open.
    bool anyOpen = DrawRangeSection(sampler, p, L);
    anyOpen |= DrawFadeSection(sampler, p);
    anyOpen |= DrawLoopSection(sampler, p, L);

    ImGui::Separator();
    if (ImGui::Button(Translate("Zavřít"))) ui.samplerPadSettingsOpen = false;
    ImGui::SameLine(0, 16);
    if (ImGui::Button(Translate("Načíst jiný zvuk…"))) ui.loadSampleIntoPad = p;
    ImGui::SameLine();
    const bool remove = ImGui::Button(Translate("Odebrat zvuk"));
    ProbeItem("remove");
    // The pad is reset only after everything that reads it in this frame has been drawn.
    if (remove) {
        sampler.resetPad(p);
        ui.samplerPadSettingsOpen = false;
    }
    // With all sections closed this is the height of the content plus the bottom padding; 0 marks
    // that a section is open. The empty-pad view returns earlier and leaves the value as it was.
    ui.samplerPadSettingsHeight = anyOpen ? 0.0f : ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::End();
}

} // namespace ui
