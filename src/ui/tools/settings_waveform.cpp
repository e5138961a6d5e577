// The sections "Waveform" and "Osvětlovač": the player's waveform (display
// latency, band crossovers, colours) and the look of the lighting window.

#include "ui/tools/settings_waveform.h"

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <imgui.h>

namespace ui {

namespace {

// Channels run from 0 to 1. There is no alpha, since the cursor colour they are copied into is
// edited as plain RGB.
struct WaveformQuickColor {
    const char* name;
    float rgb[3];
};

// The names serve as ImGui button IDs as well as tooltips, so they must differ from one another.
const WaveformQuickColor kCursorColors[] = {
    {"bílá", {1.0f, 1.0f, 1.0f}},     {"žlutá", {1.0f, 0.83f, 0.15f}}, {"oranžová", {0.92f, 0.59f, 0.16f}},
    {"fialová", {0.8f, 0.45f, 1.0f}}, {"černá", {0.0f, 0.0f, 0.0f}},
};

// The checkbox comes with an ID that starts with "##" and so shows no text; the visible label
// belongs to the colour field beside it. The switch and the colour, alpha included, are separate
// values, so hiding a band and showing it again loses nothing.
void BandRow(const char* checkId, bool* enabled, const char* tip, const char* label, float color[4]) {
    ImGui::Checkbox(checkId, enabled);
    settings::Tip(tip);
    ImGui::SameLine();
    settings::ColorRgba(label, color);
}

} // namespace

// Works directly on the caller's colours, for the player's waveform as well as the lighting
// window's. The IDs inside are fixed, so a caller that could meet them twice in one ImGui window
// has to wrap the call in PushID, as DrawLightingSection does.
void EditWaveformColors(WaveformColors& colors) {
    using namespace settings;
    Heading("Barvy pásem vlnovky");
    Dimmed("Barvy tří kmitočtových pásem vlnovky a svislého ukazatele\npozice. Hraniční kmitočty pásem jsou výše. "
           "Průhlednost (alfa)\nřídí sílu pásma v prolnutí barev; zaškrtávátko vlevo pásmo\núplně skryje, beze změny "
           "nastavené barvy/průhlednosti.");
    ImGui::Spacing();
    BandRow("##bassEnabled", &colors.bassEnabled, "Zobrazovat pásmo basů ve vlnovce.", "Bas", colors.bassColor);
    BandRow("##midEnabled", &colors.midEnabled, "Zobrazovat střední pásmo ve vlnovce.", "Střed", colors.midColor);
    BandRow("##trebleEnabled", &colors.trebleEnabled, "Zobrazovat pásmo výšek ve vlnovce.", "Výšky",
            colors.trebleColor);
    ImGui::Spacing();
    Heading("Ukazatel pozice");
    ColorRgb("Barva ukazatele", colors.cursorColor);
    Dimmed("Rychlá volba:");
    for (const WaveformQuickColor& quick : kCursorColors) {
        ImGui::SameLine();
        // The alpha of 1 is only for drawing the swatch; a click copies the three colour channels
        // and leaves the cursor width alone.
        const ImVec4 c(quick.rgb[0], quick.rgb[1], quick.rgb[2], 1.0f);
        if (ImGui::ColorButton(quick.name, c,
                               ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoDragDrop |
                                   ImGuiColorEditFlags_NoTooltip,
                               ImVec2(22, 22)))
            std::copy(quick.rgb, quick.rgb + 3, colors.cursorColor);
        Tip(quick.name);
    }
    SliderWithReset("Tloušťka ukazatele", &colors.cursorWidth, 1.0f, 6.0f, "%.1f px", 2.0f, "##cursorwidthdblskip");
    Tip("Svislá čára ukazující, kde se právě hraje. Kreslí se\ns tmavým obrysem, aby byla vidět i na světlé vlnovce.");
}

double DisplayedOutputLatency(Player& player, int selected) {
    for (auto& playlist : player.playlists)
        if (playlist->isPlaying()) return playlist->engine.outputLatency();
    // Reached only when nothing plays. A selection without a playlist gives a null pointer here
    // and ends in the 0 below.
    if (Playlist* playlist = player.playlist(selected)) return playlist->engine.outputLatency();
    return 0.0;
}

// Goes through the playlists twice over: first an ordinary request for every file with a path,
// then an urgent one for the track on screen. That track is usually among the first requests too;
// the second call is there for its priority.
void RequestAllWaveforms(Player& player, int selected) {
    WaveformCache& cache = WaveformCache::instance();
    for (const auto& playlist : player.playlists)
        for (const PlaylistTrack& track : playlist->tracks)
            if (track.isFileItem() && !track.path.empty()) cache.request(track.path);
    const Playlist* shown = player.playlist(selected);
    // The checks run from left to right and each protects the next: a playlist must exist, its
    // current index must be good before it is used on tracks, and the item must be a file with a
    // path. An empty playlist therefore makes no urgent request.
    if (shown && shown->good(shown->current) && shown->tracks[shown->current].isFileItem() &&
        !shown->tracks[shown->current].path.empty())
        cache.requestNow(shown->tracks[shown->current].path);
}

namespace settings {

void DrawWaveformSection(Player& player, AppUiState& ui) {
    Heading("Zarovnání vlnovky se zvukem");
    // The translated text is itself the format string, so every translation has to keep exactly
    // one floating-point placeholder such as %.1f for the latency.
    ImGui::TextDisabled(Translate("Automaticky se kompenzuje %.1f ms (vyrovnávací paměť\nzvukové karty + zapojené "
                                  "efekty a VST pluginy)."),
                        DisplayedOutputLatency(player, ui.selected) * 1000.0);
    // A signed correction in milliseconds, kept apart from the measured latency shown above, which
    // does not change when the slider moves.
    SliderWithReset("Ruční korekce##dispLat", &ui.displayLatencyOffsetMs, -200.0f, 500.0f, "%.0f ms", 0.0f,
                    "##dispLatDblSkip");
    Tip("Na zbytek cesty, který systém nenahlásí: DAC, USB,\nBluetooth (i 150-250 ms!), HDMI nebo externí "
        "pult.\nKladné vlnovku zpozdí (pomůže, když předbíhá zvuk),\nzáporné ji uspíší. Dolaďte sluchem podle "
        "ostrého\núderu ve skladbě. Mění se jen vykreslení vlnovky —\nkurzor, číselný čas, přehrávání ani přetáčení "
        "to\nneovlivní.");
    GroupGap();
    Heading("Hraniční frekvence pásem");
    ImGui::Spacing();
    // The ranges meet at 1000 Hz, so the lower crossover never exceeds the upper one.
    SliderWithReset("Bas / střed (Hz)", &ui.waveform.bassHz, 60.0f, 1000.0f, "%.0f Hz", 250.0f, "##bassCutoffDblSkip");
    SliderWithReset("Střed / výšky (Hz)", &ui.waveform.midHz, 1000.0f, 10000.0f, "%.0f Hz", 4000.0f,
                    "##midCutoffDblSkip");
    GroupGap();
    EditWaveformColors(ui.waveform);
    ImGui::Spacing();
    if (ImGui::Button(Translate("Výchozí nastavení waveformy"))) {
        // ui.waveform is more than its colours: the cast assigns only the WaveformColors part of
        // it, with the band switches and the cursor. The crossovers lie outside that part and need
        // the two lines below. The manual latency correction is not reset.
        static_cast<WaveformColors&>(ui.waveform) = WaveformColors{};
        // These two numbers repeat the ones given to the crossover sliders above; change them in
        // both places, or the button and the sliders will disagree about the default.
        ui.waveform.bassHz = 250.0f;
        ui.waveform.midHz = 4000.0f;
    }
}

void DrawLightingSection(AppUiState& ui) {
    // A reference, so each control below changes the stored settings immediately.
    LightingSettings& l = ui.lighting;
    ImGui::TextWrapped("%s", Translate("Vzhled samostatného okna pro osvětlovače (Ctrl+Shift+L) —\nvelikost a barva "
                                       "každého prvku zvlášť."));
    GroupGap();
    Heading("Pozadí okna");
    ColorRgb("Barva pozadí##lightBg", l.bgColor);
    GroupGap();
    Heading("Hrající skladba");
    SliderWithReset("Velikost písma##lightCurrent", &l.currentTrackFontSize, 16.0f, 96.0f, "%.0f px", 51.0f,
                    "##lightCurrentDblSkip");
    // The part after "##" is not displayed but counts towards the ImGui ID. It keeps the colour
    // fields labelled "Barva" apart, here and further down.
    ColorRgb("Barva##lightCurrent", l.currentTrackColor);
    ImGui::Spacing();
    Heading("Časy (od začátku / do konce)");
    SliderWithReset("Velikost písma##lightTime", &l.timeFontSize, 16.0f, 96.0f, "%.0f px", 41.0f, "##lightTimeDblSkip");
    ColorRgb("Barva##lightTime", l.timeColor);
    Tip("Poslední minuta do konce skladby se vždy zbarví červeně\nbez ohledu na tohle nastavení (bezpečnostní "
        "upozornění).");
    ImGui::Spacing();
    Heading("Následující skladba");
    SliderWithReset("Velikost písma##lightNext", &l.nextTrackFontSize, 12.0f, 64.0f, "%.0f px", 31.0f,
                    "##lightNextDblSkip");
    ColorRgb("Barva##lightNext", l.nextTrackColor);
    GroupGap();
    ImGui::Checkbox(Translate("Zobrazovat aktuální čas (hodiny)"), &l.showClock);
    Tip("Denní čas (HH:MM) v pravém horním rohu okna pro\nosvětlovače. S přehráváním nesouvisí.");
    // Size and colour are greyed out while the clock is hidden, but their values are kept for when
    // it returns.
    ImGui::BeginDisabled(!l.showClock);
    SliderWithReset("Velikost písma##lightClock", &l.clockFontSize, 10.0f, 48.0f, "%.0f px", 20.0f,
                    "##lightClockDblSkip");
    ColorRgb("Barva##lightClock", l.clockColor);
    ImGui::EndDisabled();
    GroupGap();
    // Puts the shared colour editor and the reset button, whose text is the same as in
    // DrawWaveformSection, into an ID scope of their own. The matching PopID must stay after the
    // button.
    ImGui::PushID("lightwave");
    EditWaveformColors(l.wave);
    ImGui::Spacing();
    // A whole assignment is enough here: l.wave consists of colours, switches and cursor only,
    // with no crossovers to restore. Font sizes and the other colours of the window stay as they
    // are.
    if (ImGui::Button(Translate("Výchozí nastavení waveformy"))) l.wave = WaveformColors{};
    ImGui::PopID();
    GroupGap();
    ImGui::TextWrapped("%s", Translate("Vlnovku v tomhle okně lze přiblížit kolečkem myši a posunout\ntažením "
                                       "stisknutým kolečkem — jen pohled, do vlnovky se\nnedá kliknout. Při přehrávání "
                                       "se přiblížený výřez sám\nposouvá, aby přehrávací kurzor zůstal vidět. "
                                       "Pravým\nklikem na vlnovku jde nastavit, jak velký úsek (v\nsekundách) "
                                       "zobrazovat a kam má kurzor při rolování mířit."));
}

} // namespace settings

} // namespace ui
