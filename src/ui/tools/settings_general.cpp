// The sections "Obecné", "Vzhled" and "Playlist": switches and sizes that the
// main window, the player pane and the track table read on their next frame.

#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <imgui.h>

namespace ui::settings {

namespace {

// Draws three settings sections in immediate mode: each control edits a field of AppUiState in
// place, so a change holds from the moment it is made and there is no apply step. Checkboxes
// mostly go through CheckboxTip, and the font sizes and scales through SizeSlider, which takes its
// range, default and tip from a SizeRow. Bigger jobs, such as exporting, importing or restoring
// the defaults, are not done here; their buttons raise a flag in the same state. The language is
// the exception: it is stored and also switched at once.
void CheckboxTip(const char* label, bool* value, const char* tip) {
    ImGui::Checkbox(Translate(label), value);
    if (tip) Tip(tip);
}

// One row of the appearance table: a slider with its double-click default.
struct SizeRow {
    const char* label;
    // A pointer to member and not to a value, so a row can sit in a static table and be joined
    // with the state object at drawing time.
    float AppUiState::*field;
    float lo, hi;
    const char* format;
    // Has to lie within lo..hi. Where it equals lo, as for the control scale (1.0 in 1.0..2.0),
    // the setting can only enlarge.
    float reset;
    // An ImGui id, different for each slider in these sections; a new row needs one of its own,
    // since equal ids at one level would share their state.
    const char* skipId;
    // Null for a row without a tip.
    const char* tip;
};

void SizeSlider(AppUiState& ui, const SizeRow& row) {
    // Joins the row with the live state: for the row of controlScale this passes &ui.controlScale,
    // so the slider writes straight into the field.
    SliderWithReset(row.label, &(ui.*row.field), row.lo, row.hi, row.format, row.reset, row.skipId);
    if (row.tip) Tip(row.tip);
}

} // namespace

// The controls are grouped by what they affect: buttons, tips, window title and tray, language,
// window behaviour, and at the end the actions on the settings as a whole. A control that depends
// on another is drawn after it, so a switch takes effect on its dependants in the same frame.
void DrawGeneralSection(AppUiState& ui) {
    CheckboxTip("Barevně rozlišit tlačítka (po dohrání, Play, Stop, Předchozí/Další)", &ui.colorEndOfTrackButton,
                "Tlačítko \"co po dohrání\" má barvu svého režimu (zelená = pokračovat,\ntmavě žlutá = počkat na "
                "další, červená = zůstat). Stop barvou ukazuje,\nzda zastavení skočí na další skladbu, a tvarem, zda "
                "ruční stop\nstahuje hlasitost. Play/Pauza je vždy zelené, Předchozí/Další\nzmodrají, když je zapnutá "
                "detekce ticha. Vypnuto = šedá tlačítka.");
    // Writes just the visibility of the icon; the sampler itself is not touched from here.
    CheckboxTip("Ikona samplera v přehrávači", &ui.samplerButtonVisible,
                "Ze dvou ikon vpravo v ovládání (sampler a playlist) první\nukazuje a skrývá lištu sampleru. Pady na "
                "numerické klávesnici\ni Ctrl+Shift+S fungují i bez ní. Ikonu playlistu skrýt nejde —\nskrytý playlist "
                "by pak šel vrátit jen přes Ctrl+Shift+P.");
    ImGui::Separator();
    ImGui::Checkbox(Translate("Kontextová nápověda (bubliny při najetí myší)"), &ui.tipsEnabled);
    Dimmed("Bubliny u ovládacích prvků. Vypnuto = nezobrazují se vůbec.");
    // The two sliders are left out while tips are off, but their values stay in the state and
    // return with the switch.
    if (ui.tipsEnabled) {
        ImGui::Indent();
        // The width holds for the next item alone, which is why it is set again before the second
        // slider.
        ImGui::SetNextItemWidth(220.0f);
        // AlwaysClamp also limits values typed in after Ctrl+click; without it a typed 0 would
        // pass the lower end of 0.35 and make the bubbles invisible.
        ImGui::SliderFloat(Translate("Průhlednost bubliny"), &ui.tipAlpha, 0.35f, 1.0f, "%.2f",
                           ImGuiSliderFlags_AlwaysClamp);
        ImGui::SetNextItemWidth(220.0f);
        // Clamped for typed values as well, so the wrapping width stays within 200 to 1200 px.
        ImGui::SliderFloat(Translate("Šířka bubliny"), &ui.tipMaxWidth, 200.0f, 1200.0f, "%.0f px",
                           ImGuiSliderFlags_AlwaysClamp);
        Dimmed("Užší bublina se spíš vejde vedle prvku a nezakryje ho; text se zalomí.");
        ImGui::Unindent();
    }
    ImGui::Separator();
    CheckboxTip("Zobrazovat vytížení (CPU / RAM)", &ui.showCpuRam,
                "Vytížení procesoru a paměti tohoto procesu v titulku\nhlavního okna (vedle názvu \"Ulvo\"). Vypnuto "
                "=\ntitulek zůstane holý, jen s názvem appky.");
    CheckboxTip("Šipky převíjení (±5 s) v ovládání", &ui.showSeekButtons,
                "Dvojice ◀◀ / ▶▶ vedle Předchozí/Další posune pozici ve skladbě\no 5 s (jako Ctrl+šipka), na rozdíl od "
                "Předchozí/Další, které\nskáčou na jinou skladbu. U rádia, živých streamů a skladeb\nse zámkem "
                "převíjení jsou šedé.");
    // This switch and the two after it change whether the icons are shown. The modes behind the
    // icons are separate values that this section leaves alone, so hiding an icon does not turn
    // its function off.
    CheckboxTip("Ikony Opakovat a Náhodně", &ui.showLoopShuffleButtons,
                "Dvojice Opakovat / Náhodně v ovládání. Vypnuto = ikony se\nnekreslí; opakování i náhodné pořadí dál "
                "platí podle\nposledního nastavení.");
    CheckboxTip("Ikona \"Co po dohrání skladby\"", &ui.showEndOfTrackButton,
                "Přepínač režimu po dohrání (zelená = pokračovat, žlutá =\npočkat, červená = zůstat). Vypnuto = ikona "
                "se nekreslí;\nrežim zůstává, jak byl naposledy nastaven.");
    CheckboxTip("Ikona Prolínání", &ui.showCrossfadeButton,
                "Zapínač prolínání mezi skladbami. Vypnuto = ikona se\nnekreslí; prolínání dál běží podle posledního "
                "nastavení.");
    CheckboxTip("Ikona v oznamovací oblasti (tray)", &ui.trayIcon,
                "Ikona programu vedle hodin; její bublina ukazuje, co hraje.\nLevý klik vrátí okno (další ho skryje), "
                "pravý otevře nabídku\nzobrazit, skrýt a ukončit.");
    // Hiding to the tray makes sense only with a tray icon to bring the window back. The checkbox
    // is greyed and not cleared, so its value survives turning the icon off and on. EndDisabled
    // has to be reached in both cases, because BeginDisabled(false) opens a scope too.
    ImGui::BeginDisabled(!ui.trayIcon);
    CheckboxTip("Při minimalizaci schovat okno do trayu", &ui.trayMinimize,
                "Minimalizované okno zmizí i z panelu úloh a zůstane jen ikona\nv oznamovací oblasti (oddělený "
                "playlist se schová s ním).\nPřehrávání, nahrávání i měření běží dál, jen se nekreslí.\nVypnuto = "
                "běžná minimalizace.");
    ImGui::EndDisabled();

    GroupGap();
    Heading("Jazyk");
    // An output of LanguageList: the number of entries in the array it returns. With 0 both loops
    // are skipped and the combo shows "?".
    int count = 0;
    const LanguageInfo* languages = LanguageList(count);
    // Shown when no entry in the list has the id of the current language.
    const char* current = "?";
    for (int i = 0; i < count; ++i)
        if (languages[i].id == CurrentLanguage()) current = languages[i].name;
    // The label starts with ## and so serves as an id without visible text; the heading above
    // names the control. EndCombo belongs inside the branch, because it may be called only when
    // BeginCombo returned true.
    if (ImGui::BeginCombo("##uilanguage", current)) {
        for (int i = 0; i < count; ++i) {
            const bool selected = languages[i].id == CurrentLanguage();
            if (ImGui::Selectable(languages[i].name, selected)) {
                // Two steps are needed: the field keeps the choice in the settings state, and
                // SetLanguage switches the running program. With the first alone the interface
                // would stay in the old language. Text already drawn in this frame changes with
                // the next one.
                ui.uiLanguage = languages[i].id;
                SetLanguage(languages[i].id);
            }
            // Puts the focus on the current language when the list opens, so keyboard navigation
            // starts there and a long list scrolls to it.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    GroupGap();
    GroupGap();
    CheckboxTip("Hláška \"Okno přehrávače není aktivní\"", &ui.inactiveOverlay,
                "Když má fokus jiný program, přes přehrávač se kreslí červená\ncedule \"Okno přehrávače není aktivní – "
                "Nefungují klávesové\nzkratky\", protože mezerník, šipky a další zkratky k němu\nnedojdou. Vypnuto = "
                "žádná cedule. Nastavení se ukládá.");
    // Stored with the window geometry and not among the plain switches, but edited in place in the
    // same way.
    CheckboxTip("Přehrávač vždy navrchu", &ui.windowGeom.mainAlwaysOnTop,
                "Hlavní okno přehrávače zůstane nad ostatními programy,\ni když má fokus jiná aplikace. Okno s "
                "obrazem má vlastní\nvolbu v kontextovém menu. Nastavení se ukládá.");
    GroupGap();
    // Sets the request and returns, so no file is touched in the middle of drawing this window.
    // The button never sets the flag back to false; that is left to the code that serves the
    // request. The import button works the same way.
    if (ImGui::Button(Translate("Exportovat nastavení…"))) ui.exportSettingsRequested = true;
    Tip("Uloží aktuální nastavení appky (vzhled, klávesové\nzkratky, měření...) do souboru — pro zálohu nebo\npřenos "
        "na jiný počítač.");
    if (ButtonBeside(Translate("Importovat nastavení…"))) ui.importSettingsRequested = true;
    Tip("Načte nastavení appky z dříve exportovaného souboru\na rovnou je použije. Playlisty, skladby ani sampler\nse "
        "tímto NENAČTOU — mají vlastní export/import.");
    GroupGap();
    // Raises a flag and changes no setting itself, so the rest of this frame is still drawn with
    // the current values.
    if (ImGui::Button(Translate("Obnovit výchozí nastavení"))) ui.restoreDefaultsPending = true;
    Tip("Vrátí VŠECHNO nastavení appky (vzhled, klávesové zkratky,\nměření, nahrávání, playlist, přehrávání, "
        "pluginy...) na\ntovární výchozí hodnoty — jako po nové instalaci. Playlisty,\nskladby a sampler nejsou "
        "nastavení a zůstanou beze změny.");
}

void DrawAppearanceSection(AppUiState& ui) {
    Heading("Přehrávač a playlist");
    // Built once and shared by all frames, which works because the rows hold member pointers and
    // literals and nothing tied to one state object. The remaining sliders of the section build
    // their row in the call.
    static const SizeRow kPlayer[] = {
        {"Velikost ovládacích prvků", &AppUiState::controlScale, 1.0f, 2.0f, "%.2f x", 1.0f, "##controlScaleDblSkip",
         "Zvětší tlačítka přehrávání (transport). S nimi roste i nejmenší\npovolená velikost okna, aby se neměly kam "
         "překrývat.\nVelikost PÍSMA se nastavuje zvlášť níže."},
        {"Velikost písma záložek", &AppUiState::tabFontSize, 12.0f, 48.0f, "%.0f px", 19.0f, "##tabFontSizeDblSkip",
         nullptr},
        {"Velikost písma skladeb", &AppUiState::trackFontSize, 12.0f, 48.0f, "%.0f px", 21.0f, "##trackFontSizeDblSkip",
         nullptr},
        {"Velikost značek za názvem", &AppUiState::trackMarkScale, 0.3f, 1.5f, "%.2f x", 0.7f,
         "##trackMarkScaleDblSkip",
         "Značky za názvem skladby (vlastní start, konec, smyčka, fade-in,\nfade-out) jsou násobkem velikosti písma "
         "řádku; 1,00 = vysoké jako text."},
    };
    // Table order is the order on screen.
    for (const SizeRow& row : kPlayer)
        SizeSlider(ui, row);
    GroupGap();
    Heading("Nad vlnovkou");
    Heading("Velký čas a název nad vlnovkou");
    // The row is a temporary that lives until the call returns; SizeSlider reads it during the
    // call and keeps no reference to it. The sliders below rely on the same.
    SizeSlider(ui,
               {"Velikost písma času", &AppUiState::topTimeFontSize, 12.0f, 72.0f, "%.0f px", 26.0f,
                "##topTimeFontSizeDblSkip",
                "Velký čas vlevo nad vlnovkou. Setiny sekundy se drží\npoměrem k němu (0,62x), takže rostou s ním."});
    SizeSlider(ui, {"Velikost písma názvu", &AppUiState::topTitleFontSize, 12.0f, 72.0f, "%.0f px", 26.0f,
                    "##topTitleFontSizeDblSkip",
                    "Název hrající skladby vedle času, nezávisle na čase. Dlouhý\nnázev velkým písmem vyplní lištu a "
                    "roluje, proto často sedí\nmenší velikost než u času."});
    ImGui::Spacing();
    ImGui::Checkbox(Translate("Zobrazovat aktuální čas (hodiny)"), &ui.showTopClock);
    Tip("Denní čas (HH:MM) v horní liště mezi názvem skladby a ikonami\nREC / nápověda / nastavení; s přehráváním "
        "nesouvisí.");
    // Read after the checkbox has been drawn, so the three clock settings grey out or come alive
    // in the frame of the click. They are disabled and not hidden, which keeps the layout below
    // from jumping, and their values are kept.
    ImGui::BeginDisabled(!ui.showTopClock);
    ImGui::Checkbox(Translate("Zobrazovat i vteřiny"), &ui.showTopClockSeconds);
    SizeSlider(ui, {"Velikost písma hodin", &AppUiState::topClockFontSize, 10.0f, 48.0f, "%.0f px", 18.0f,
                    "##topClockFontSizeDblSkip", nullptr});
    ColorRgb("Barva hodin", ui.topClockColor);
    ImGui::EndDisabled();
    ImGui::Spacing();
    Heading("Vybrané skladby paralelních playlistů");
    SizeSlider(ui, {"Velikost písma paralelních skladeb", &AppUiState::parallelNamesFontSize, 10.0f, 36.0f, "%.0f px",
                    17.0f, "##parallelNamesFontSizeDblSkip",
                    "Malý řádek pod velkým názvem s vybranou (připravenou nebo\nhrající) skladbou každého playlistu se "
                    "zapnutým paralelním\npřehráváním; vidět je vždy."});
    // Outside the disabled block above, so this colour can be edited whether the clock is shown or
    // not.
    ColorRgb("Barva paralelních skladeb", ui.parallelNamesColor);
    ImGui::Spacing();
    GroupGap();
    Heading("Okna a nabídky");
    // Sets the font of the very window the slider is in, so the lower end of 14 px also keeps this
    // control readable enough to set the size back.
    SizeSlider(ui, {"Velikost písma v Nastavení", &AppUiState::settingsFontSize, 14.0f, 32.0f, "%.0f px", 19.0f,
                    "##settingsFontSizeDblSkip",
                    "Písmo tohohle okna. Mění se hned, jak jezdcem hýbeš —\ns písmem rostou i řádky a tlačítka, takže "
                    "se popisky\nnezačnou z prvků přetékat."});
    SizeSlider(ui,
               {"Velikost písma v nabídkách", &AppUiState::menuFontSize, 14.0f, 32.0f, "%.0f px", 19.0f,
                "##menuFontSizeDblSkip",
                "Vyskakovací nabídky (pravý klik na skladbu, tlačítka\npřehrávače, záložky playlistů). Okno nabídky "
                "se samo\nnaškáluje na nový obsah."});
    SizeSlider(ui, {"Velikost písma v potvrzovacích dialozích", &AppUiState::dialogFontSize, 14.0f, 32.0f, "%.0f px",
                    19.0f, "##dialogFontSizeDblSkip",
                    "Dotazy hlavního okna typu \"Spustit nahrávání?\" nebo\n\"Ukončit Ulvo? Hraje se!\". Okno dialogu "
                    "se samo\nnaškáluje na nový obsah."});
    GroupGap();
    Heading("Sampler");
    // The default 1.0 is also the lower end, so the pads can be made higher than their text needs
    // but not lower.
    SizeSlider(ui, {"Vyšší pady sampleru", &AppUiState::samplerPadScale, 1.0f, 2.5f, "%.2f x", 1.0f,
                    "##samplerPadScaleDblSkip",
                    "Vyšší pady, než vyžaduje samo písmo. Zvětšení ovládacích prvků\n(sekce Playlist) pady NEMĚNÍ — "
                    "drží se jen tohohle jezdce."});
    // Independent of the height slider above: the two write separate fields, and resetting one
    // leaves the other as it was.
    SizeSlider(ui, {"Velikost písma na padech", &AppUiState::samplerPadFontSize, 10.0f, 34.0f, "%.0f px", 17.0f,
                    "##samplerPadFontSizeDblSkip",
                    "Velikost názvu samplu na padech. Číslo klávesy a štítek\nskupiny zůstávají malé — jsou to jen "
                    "indikátory. Pady se\nu většího písma samy zvýší."});
}

// The column, length and name switches change how tracks are displayed, and the marker is a text
// edited in place. The threshold at the end differs, as it decides when a track counts as played.
void DrawPlaylistSection(AppUiState& ui) {
    InputString("Znak pro paralelní přehrávání", ui.parallelTabMarker, 16);
    Tip("Předpona před názvem záložky playlistu, který má\nzapnuté \"Paralelní přehrávání\" (viz kontextové "
        "menu\nzáložky). Prázdné = žádná předpona.");
    CheckboxTip("Sloupec formátu souboru (MP3/WAV/...)", &ui.showFormatColumn,
                "V tabulce skladeb zobrazí sloupec s formátem souboru\n(prípona - MP3/WAV/FLAC/OGG/OPUS/...) mezi "
                "názvem a délkou.");
    CheckboxTip("Sloupec datového toku (bitrate)", &ui.showBitrateColumn,
                "Sloupec s datovým tokem v kb/s mezi formátem a délkou. Je to\nprůměr (velikost souboru / délka), "
                "který u VBR sedí lépe než\nčíslo z hlavičky. U čerstvě přidaných skladeb se doplní se\nzpožděním, "
                "až k nim dojde čtení metadat na pozadí.");
    CheckboxTip("Délky s hodinami (h:mm:ss)", &ui.lengthsWithHours,
                "Vypnuto (výchozí): délky jako \"m:ss\", minuty přetékají\n(desetihodinový záznam = \"600:00\"). "
                "Zapnuto: \"h:mm:ss\"\n(\"10:00:00\"). Platí pro sloupec délky, souhrn playlistu\ni délku výběru.");
    CheckboxTip("Zobrazovat název souboru místo metadat", &ui.showFileNamesInPlaylist,
                "Vypnuto (výchozí): interpret/název z tagů ID3 nebo Vorbis,\nu skladeb bez tagů název souboru. "
                "Zapnuto: vždy název\nsouboru na disku. Platí pro tabulku i velký název nad vlnovkou.");
    // In seconds, from 3 to 120, with a double click returning to 20. The lower end above zero
    // keeps a track from counting as played the moment it starts. It calls the slider directly
    // instead of going through a SizeRow, so its tip follows as a separate call.
    SliderWithReset("Práh pro označení skladby jako přehrané", &ui.playedThresholdSeconds, 3.0f, 120.0f, "%.0f s",
                    20.0f, "##playedThresholdDblSkip");
    Tip("Když přehrávání skladby dojde k tomuto času, označí se jako\npřehraná (název v tabulce zešedne). Kratší "
        "skladba se počítá\njako přehraná, když dohraje. Ovlivňuje i součty přehráno/zbývá\nnad tabulkou.");
}

} // namespace ui::settings
