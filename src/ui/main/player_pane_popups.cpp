/*
 * Turns a playlist's fade, silence, stop and shuffle settings into ImGui controls that write
 * straight into its fields, so there is no pending copy to apply or discard. The playlist popups
 * return early on null, print a heading and hand field addresses to shared helpers: OptionCheckbox
 * for switches, ResetSlider for numbers, CurveChoice and FadeShapePicker for shapes. A tooltip
 * belongs to the item submitted just before it, so the order of calls inside a popup matters. Cue
 * marks and fade shapes of a single track go through the playlist's setter methods instead. The
 * only state kept here between frames is a slider's reset flag, held in ImGui's window storage.
 */
#include "ui/main/player_pane_popups.h"

#include "audio/engine/fade_curves.h"
#include "audio/engine/playlist.h"
#include "ui/lang/translate.h"
#include "ui/main/text_format.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"

#include <cmath>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

// Tests the item submitted last, so a call must directly follow the control it explains; an item
// drawn in between would take over the tooltip. After ResetSlider that is still the slider,
// because the reset code submits no item of its own.
void Hint(const char* czech) {
    // The text goes in as an argument of "%s" and not as the format itself, so a percent sign in a
    // translation is printed as it stands.
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(czech));
}

// A float slider over *value; a double click sets reset and holds it there
// while the button stays down (the flag lives under resetKey in the window's
// storage). Without clamping flags: the range bounds dragging only.
void ResetSlider(const char* label, float* value, float min, float max, const char* format, const char* resetKey,
                 float reset) {
    // The slider works on a copy and *value is written only when it reports a change, so merely
    // drawing the slider never alters a stored value, even one outside min..max.
    float v = *value;
    if (ImGui::SliderFloat(Translate(label), &v, min, max, format)) *value = v;
    // The key is hashed with the window's current ID stack, so two sliders in one popup need
    // different resetKey texts, or they would share one flag.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(resetKey);
    // This runs after the slider on purpose: the same press also moves the slider to the mouse
    // position, and the reset has to overwrite that. A double click on the crossfade length at its
    // right end would first give about 10.0 and then ends at 3.0.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        *value = reset;
        // The button is still down after the double click and the slider goes on following the
        // mouse, so the flag makes later frames repeat the reset until the button is released.
        storage->SetBool(key, true);
    }
    // Release clears the flag, so the next ordinary drag moves the value again. The active test
    // keeps the reset to the slider that is being held.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        storage->SetBool(key, false);
    else if (ImGui::IsItemActive() && storage->GetBool(key, false))
        *value = reset;
}

// The heading is plain text with a line below it, so a popup can call this again for a second
// section, as DrawPlayPopup does.
void Title(const char* czech) {
    ImGui::TextUnformatted(Translate(czech));
    ImGui::Separator();
}

// The position in kCurves is the number stored in *curve and handed to the gain function, so
// reordering the names would change what saved numbers mean. The names are passed on untranslated
// because CrossfadeCurveOption translates them itself.
void CurveChoice(int* curve) {
    ImGui::TextUnformatted(Translate("Tvar krivky"));
    static const char* kCurves[4] = {"Linearni", "Hladka (S)", "Konstantni hlasitost", "Strma (scratch)"};
    for (int i = 0; i < 4; ++i)
        CrossfadeCurveOption(kCurves[i], i, curve);
}

} // namespace

// The label is shown as given, so callers translate it first; a "##" suffix stays invisible and
// only keeps the ImGui IDs of equally named options apart. The popups ignore the result, since the
// checkbox has already flipped *value.
bool OptionCheckbox(const char* label, bool* value) {
    // One style variable and five colours are pushed here. The pops after the checkbox must match
    // these counts, or the style would leak into whatever is drawn next.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(158, 168, 184, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(51, 56, 64, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(74, 82, 92, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(84, 94, 107, 255));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, IM_COL32(89, 229, 115, 255));
    const bool clicked = ImGui::Checkbox(label, value);
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar();
    return clicked;
}

// Samples the outgoing gain at 21 points and joins them with 20 straight pieces. The incoming
// curve needs no function of its own: it is the outgoing one read backwards in time, so at t =
// 0.25 it takes the outgoing gain at 0.75.
void DrawCrossfadeCurvePreview(ImDrawList* dl, ImVec2 topLeft, ImVec2 size, int curve) {
    const ImVec2 bottomRight(topLeft.x + size.x, topLeft.y + size.y);
    dl->AddRectFilled(topLeft, bottomRight, IM_COL32(14, 15, 17, 255));
    dl->AddRect(topLeft, bottomRight, IM_COL32(70, 74, 80, 255), 0.0f, 0, 1.0f);
    // Maps time 0..1 to the box width and gain 0..1 to its height less one pixel at either edge,
    // which keeps the line off the frame. In a box 20 high, gain 0 lies 1 px above the bottom and
    // gain 1 lies 19 px above it, 1 px below the top.
    auto point = [&](float t, float gain) {
        return ImVec2(topLeft.x + t * size.x, bottomRight.y - 1.0f - gain * (size.y - 2.0f));
    };
    // Starts at 1 because each piece runs from the previous sample to this one; k = 1 covers t
    // from 0 to 0.05 and k = 20 ends exactly at 1.
    for (int k = 1; k <= 20; ++k) {
        const float t0 = static_cast<float>(k - 1) / 20.0f, t1 = static_cast<float>(k) / 20.0f;
        dl->AddLine(point(t0, audio::CrossfadeOutGain(curve, t0)), point(t1, audio::CrossfadeOutGain(curve, t1)),
                    IM_COL32(235, 150, 40, 230), 1.4f);
        dl->AddLine(point(t0, audio::CrossfadeOutGain(curve, 1.0f - t0)),
                    point(t1, audio::CrossfadeOutGain(curve, 1.0f - t1)), IM_COL32(120, 190, 235, 230), 1.4f);
    }
}

// Lays an empty selectable as the click area and then paints preview, name and tick over it
// through the draw list, which adds no further items. A null chosen gives a row that is never
// ticked and stores nothing.
void CrossfadeCurveOption(const char* label, int curve, int* chosen) {
    // The selectable has the same "##opt" name in every row, so the label on the ID stack is what
    // tells the rows apart. Being the untranslated label, it also stays the same in another
    // language.
    ImGui::PushID(label);
    // Taken before the click is handled, so the tick moves to a newly clicked row on the next
    // frame.
    const bool selected = chosen && *chosen == curve;
    if (ImGui::Selectable("##opt", selected, 0, ImVec2(190, 26)) && chosen) *chosen = curve;
    // Must be read right after the selectable, as it returns the rectangle of the last item; the
    // drawing below is placed relative to it.
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The 20 px preview is centred by starting 10 px above the row's middle. The name begins 52 px
    // from the left edge: 4 margin, 40 preview and 8 gap.
    DrawCrossfadeCurvePreview(dl, ImVec2(mn.x + 4, (mn.y + mx.y) * 0.5f - 10.0f), ImVec2(40, 20), curve);
    dl->AddText(ImVec2(mn.x + 4 + 40 + 8, mn.y + 5), ImGui::GetColorU32(ImGuiCol_Text), Translate(label));
    if (selected) {
        const ImU32 green = IM_COL32(120, 220, 130, 255);
        dl->AddLine(ImVec2(mx.x - 18, mn.y + 13), ImVec2(mx.x - 13, mn.y + 18), green, 2.0f);
        dl->AddLine(ImVec2(mx.x - 13, mn.y + 18), ImVec2(mx.x - 6, mn.y + 8), green, 2.0f);
    }
    ImGui::PopID();
}

// The length, curve and switches all belong to the change between tracks; jumps inside one track
// have their own set of fields in DrawPlayPopup.
void DrawCrossfadePopup(Playlist* p) {
    if (!p) return;
    Title("Prolinani mezi skladbami");
    ResetSlider("Delka", &p->crossfadeSeconds, 0.5f, 10.0f, "%.1f s", "##crossfadedblskip", 3.0f);
    ImGui::Spacing();
    CurveChoice(&p->crossfadeCurve);
    ImGui::Spacing();
    ImGui::Separator();
    OptionCheckbox(Translate("Prolinat i obraz##xfvid"), &p->crossfadeVideo);
    Hint("Zapnuto: pri prolinani se PROLNE i obraz - posledni snimek\ndobihajici skladby sjede a novy najede stejnou "
         "krivkou\njako zvuk. Kdyz novy obraz jeste neni (film ze site se\notevira), stary jen sjede. Vypnuto: obraz "
         "strihne.");
    OptionCheckbox(Translate("Prolinat i pri rucnim prepnuti skladby"), &p->crossfadeOnManualSwitch);
    Hint("Vypnuto: Dalsi/Predchozi/poklikani prepne okamzite (bez\nprolinani) - prolina jen prirozene dohrani "
         "skladby.\nZapnuto: prolina i pri rucnim prepnuti.");
}

void DrawStartPopup(Playlist* p) {
    if (!p) return;
    Title("Detekce ticha na zacatku");
    OptionCheckbox(Translate("Preskocit ticho na zacatku##silskip"), &p->skipLeadingSilence);
    Hint("Po spusteni skladby preskoci uvodni tichou pasaz a hraje\nhned od prvniho zvuku. Plati i pro prolinani do "
         "dalsi\nskladby a pro previnuti na zacatek (Predchozi). Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> "
         "Obecne) obarvi\nikonu Predchozi svetle modre.");
    // Edits the same skipSilenceDb as the slider in DrawEndPopup, so moving one moves the other.
    // Range, format and default have to stay equal in both places.
    ResetSlider("Prah##silskip", &p->skipSilenceDb, -60.0f, -20.0f, "%.0f dB", "##silskipdblskip", -40.0f);
    Hint("Spolecny prah pro zacatek i konec (viz i tlacitko Dalsi):\nco je pod touto urovni (dBFS), povazuje se za "
         "ticho. -60 dB\n= i slaby sum se bere jako zvuk, -20 dB = za zvuk se bere\naz vyrazny signal.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextUnformatted(Translate("Fade-in pri spusteni"));
    OptionCheckbox(Translate("Zapnout##playfadein"), &p->playFadeIn);
    Hint("Stisk Play (obnoveni z pauzy i cerstve spusteni) nerozjede\nhlasitost hned na plno, ale plynule ji nabiha "
         "od ticha -\nz jakekoli pozice (i po seeku, ne jen od zacatku souboru).\nNeplati pro Dalsi/Predchozi ani "
         "automaticky prechod na\ndalsi skladbu po dohrani (ty maji vlastni prolinani).\nZapnute + barevne rozliseni "
         "tlacitek (Nastaveni -> Obecne)\nprida na ikonu Predchozi diagonalni \"rampu\" (stoupajici,\nsvetle modrou - "
         "stejny odstin jako detekce ticha).");
    ResetSlider("Delka##playfadein", &p->playFadeInSeconds, 0.2f, 10.0f, "%.1f s", "##playfadeindblskip", 1.5f);
}

// Mixes two scopes: the follow option is written to the interface state and so is not tied to this
// playlist, while the seek crossfade below belongs to p alone.
void DrawPlayPopup(Playlist* p, AppUiState& ui) {
    if (!p) return;
    Title("Vyber v playlistu");
    OptionCheckbox(Translate("Výběr následuje aktivní skladbu##followactive"), &ui.followActiveTrack);
    Hint("Kdyz se zmeni aktivni skladba (auto-posun po dohrani, cue po\ndohrani, rucni Dalsi/Predchozi, spusteni jine "
         "skladby), modry\nvyber (ramecek) skoci na ni a playlist se na ni odscrolluje.\nRucne vybranou jinou skladbu "
         "(browsing pri hrani) to nechá byt,\ndokud se aktivni skladba reálne nezmeni. GLOBALNI - plati pro\nVSECHNY "
         "playlisty.");
    ImGui::Spacing();
    Title("Prolinani uvnitr skladby (skok kurzorem)");
    OptionCheckbox(Translate("Zapnout##seekxf"), &p->seekCrossfade);
    Hint("Skok na jinou pozici hrajici skladby (klik/tazeni ve\nwaveformu nebo na seek liste) se prolne - stary usek\n"
         "dozni, novy nastoupi. Vypnuto = okamzity strih. Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> Obecne) "
         "obarvi\nikonu Play zelene.");
    ResetSlider("Delka##seekxf", &p->seekCrossfadeSeconds, 0.2f, 5.0f, "%.1f s", "##seekxfdblskip", 1.0f);
    OptionCheckbox(Translate("Prolinat i obraz##seekxfvid"), &p->seekCrossfadeVideo);
    Hint("Zapnuto: pri skoku se PROLNE i obraz - posledni snimek pred\nskokem sjede a novy najede stejne dlouho a "
         "stejnym tvarem\nkrivky jako zvuk. Vypnuto: obraz strihne okamzite.");
    ImGui::Spacing();
    // This curve is separate from crossfadeCurve, so the two popups can hold different shapes
    // although they offer the same rows.
    CurveChoice(&p->seekCrossfadeCurve);
}

void DrawStopPopup(Playlist* p) {
    if (!p) return;
    Title("Zastaveni");
    OptionCheckbox(Translate("Fadeout pri rucnim zastaveni - cely playlist"), &p->stopFadeout);
    Hint("Stop nezastavi okamzite, ale plynule stahne hlasitost do\nticha a pak previne na zacatek. Plati pro VSECHNY "
         "skladby\nplaylistu se stejnou delkou i tvarem (viz nize). Zapnute +\nbarevne rozliseni tlacitek (Nastaveni "
         "-> Obecne) zmeni ikonu\nStop z plne vyplnene na diagonalni \"rampu\".");
    OptionCheckbox(Translate("Fadeout pri rucnim zastaveni - podle skladeb"), &p->stopFadeoutPerTrack);
    Hint("Stop pouzije fadeout NASTAVENY U SKLADBY (delku i tvar z\njejiho vlastniho konce) a spusti ho tam, kde jste "
         "Stop\nzmackl - neskace na vlastni konec skladby.\n\nKdyz jsou zapnute obe volby, u skladby s vlastnim "
         "fadeoutem\nvyhrava tahle; u skladby BEZ vlastniho fadeoutu se pouzije\nfadeout celeho playlistu.");
    ResetSlider("Delka##stopfade", &p->stopFadeoutSeconds, 0.2f, 10.0f, "%.1f s", "##stopfadedblskip", 1.5f);
    // The shape picker appears only while the whole-playlist fade is on, but the length slider
    // above stays visible either way.
    if (p->stopFadeout) {
        ImGui::Spacing();
        // The picker gets the current shape by value and reports through a copy, so the playlist's
        // field is written only when another shape was picked.
        int chosen = p->stopFadeoutShape;
        FadeShapePicker(p->stopFadeoutShape, true, &chosen);
        if (chosen != p->stopFadeoutShape) p->stopFadeoutShape = chosen;
    }
    OptionCheckbox(Translate("Druhy stisk Stop behem fadeoutu zastavi natvrdo"), &p->stopHardOnSecondPress);
    Hint("Zapnuto: dalsi stisk Stop, dokud fadeout jeste dobiha,\nprerusi ho a zastavi okamzite. Vypnuto (vychozi): "
         "dalsi\nstisk behem fadeoutu se ignoruje, fadeout dobehne beze\nzmeny.");
    ImGui::Spacing();
    OptionCheckbox(Translate("Po stisknuti preskocit na dalsi skladbu"), &p->stopSkipToNext);
    Hint("Stop zastavi a rovnou nacte dalsi skladbu (nacueovanou,\npripravenou k prehrani, ale nehrajici). Vypnuto "
         "(vychozi)\n= Stop jen zastavi a zustane na aktualni skladbe. Barevne\nrozliseni tlacitek (Nastaveni -> "
         "Obecne): vypnuto =\ncervena, zapnuto = zluta ikona Stop.");
}

void DrawEndPopup(Playlist* p) {
    if (!p) return;
    Title("Detekce ticha na konci");
    OptionCheckbox(Translate("Ukoncit pri tichu na konci##tailskip"), &p->skipTrailingSilence);
    Hint("Kdyz uz do konce skladby zbyva jen ticho, povazuje se za\ndohranou hned (dalsi skladba / zastaveni dle "
         "rezimu) -\nneceka se, az tichy dojezd souboru dohraje. Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> "
         "Obecne) obarvi\nikonu Dalsi svetle modre.");
    ResetSlider("Cas od konce##tail", &p->tailSilenceWindowSec, 5.0f, 120.0f, "%.0f s", "##taildblskip", 30.0f);
    Hint("Ticho na konci se hleda jen v poslednich X sekundach\nskladby (zaroven strop, kolik se ho nejvys "
         "preskoci).");
    ResetSlider("Prah##silskip2", &p->skipSilenceDb, -60.0f, -20.0f, "%.0f dB", "##silskip2dblskip", -40.0f);
    Hint("Spolecny prah pro zacatek i konec (viz i tlacitko\nPredchozi): co je pod touto urovni (dBFS), povazuje se "
         "za\nticho. -60 dB = i slaby sum se bere jako zvuk, -20 dB =\nza zvuk se bere az vyrazny signal.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextUnformatted(Translate("Fadeout na konci skladby"));
    OptionCheckbox(Translate("Zapnout##endfade"), &p->endFadeout);
    Hint("Poslednich par sekund pred koncem skladby plynule stahne\nhlasitost do ticha. Cas se pocita od EFEKTIVNIHO "
         "konce -\nod rucniho konce skladby, nebo (kdyz je zapnuta detekce\nticha na konci vyse) od zacatku "
         "zaverecneho ticha, jinak\nod prirozeneho konce souboru. Neuplatni se, kdyz prechod\nna dalsi skladbu resi "
         "prolinani (to ma vlastni obalku).\nZapnute + barevne rozliseni tlacitek (Nastaveni -> Obecne)\nprida na "
         "ikonu Dalsi diagonalni \"rampu\" fadeoutu.");
    ResetSlider("Delka##endfade", &p->endFadeoutSeconds, 0.2f, 15.0f, "%.1f s", "##endfadedblskip", 3.0f);
}

void DrawShufflePopup(Playlist* p) {
    if (!p) return;
    Title("Nahodne poradi");
    OptionCheckbox(Translate("Neopakovat jiz prehrane skladby"), &p->shuffleNoRepeat);
    Hint("Nahodny vyber tahne jen ze skladeb, ktere v tomhle kole\njeste nepadly. Az se vsechny (krome prave "
         "hrajici)\nvystridaji, kolo se uzavre a zacne znovu. Vypnuto\n(vychozi): kazdy vyber je zcela nahodny, "
         "stejna skladba\nmuze padnout i vickrat po sobe.");
}

void DrawCommonVolumePopup(AppUiState& ui) {
    OptionCheckbox(Translate("Ovladat hlasitost vsech playlistu spolecne"), &ui.linkAllVolumes);
    Hint("Zapnuto: tazeni, kolecko i klavesova zkratka hlasitosti\ntady nastavi stejnou hlasitost VSEM playlistum "
         "najednou.\nVypnuto (vychozi): kazdy playlist ma hlasitost nezavislou.");
}

// Reads the shape directly from the track but changes it through the playlist's setter, and only
// when the choice differs, so an open popup does not call the setter on every frame.
void DrawTrackFadeShapePopup(Playlist* p, int track, bool fadeOut) {
    if (!p) return;
    // Checked before the track list is indexed. With an invalid track the picker still draws,
    // showing shape 0, and the same flag then keeps a choice from being stored.
    const bool valid = p->good(track);
    const int current = valid ? (fadeOut ? p->tracks[static_cast<size_t>(track)].fadeOutShape
                                         : p->tracks[static_cast<size_t>(track)].fadeInShape)
                              : 0;
    int chosen = current;
    FadeShapePicker(current, fadeOut, &chosen);
    if (valid && chosen != current) (fadeOut ? p->setFadeOutShape(track, chosen) : p->setFadeInShape(track, chosen));
}

// Offers the clicked spot as the track's start or end. Setting and clearing are separate entries,
// and the clearing ones are usable only while a mark exists.
void DrawCueMarkMenu(Playlist* p, int track, double length, double fraction) {
    if (!p) return;
    // The fraction becomes seconds of the track: 0.25 of a 240 s track gives 60 s, which is both
    // shown in the labels and stored as the mark.
    const double t = fraction * length;
    // Without a known length the fraction has no meaning in seconds, and no marks are offered
    // while radio is active. The entries are then greyed out and cannot be clicked, but the menu
    // keeps its layout.
    const bool enabled = track >= 0 && length > 0 && !p->engine.radioActive();
    const bool valid = p->good(track);
    char label[48];
    std::snprintf(label, sizeof label, "%s",
                  FormatText(Translate("Start odsud (%s)"), FormatTimeMinSec(t).c_str()).c_str());
    if (ImGui::MenuItem(label, nullptr, false, enabled)) p->setStartOffset(track, t);
    // The order of the conditions matters: valid has to be true before the track is indexed. An
    // offset of 0 or more counts as a set mark, a negative one as none.
    if (ImGui::MenuItem(Translate("Zrusit start"), nullptr, false,
                        enabled && valid && p->tracks[static_cast<size_t>(track)].startOffset >= 0))
        p->clearStartOffset(track);
    ImGui::Separator();
    std::snprintf(label, sizeof label, "%s",
                  FormatText(Translate("Konec zde (%s)"), FormatTimeMinSec(t).c_str()).c_str());
    if (ImGui::MenuItem(label, nullptr, false, enabled)) p->setEndOffset(track, t);
    // The end mark is removed by storing -1.0, a negative value that the test above reads as no
    // mark; the start mark has a clearing method of its own.
    if (ImGui::MenuItem(Translate("Zrusit konec"), nullptr, false,
                        enabled && valid && p->tracks[static_cast<size_t>(track)].endOffset >= 0))
        p->setEndOffset(track, -1.0);
}

} // namespace ui
