// Every section of the settings window driven with the mouse and the keyboard
// in a headless ImGui context: each control changes its AppUiState member
// within its range, and the change survives a save of state.json and a load
// into a fresh interface state (a restart).

#include "app/state_io.h"
#include "platform/drawn_text.h"
#include "platform/system_info.h"
#include "player_fixture.h"
#include "settings_harness.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/skin/skin_document.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_theme.h"
#include "ui/tools/settings_window.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using settingstest::IdPath;
using settingstest::SectionHarness;

// What one control does to the state: the value it edits (bools as 0 or 1),
// the range that value must stay in, and how the user works it (CtrlType:
// Ctrl+click on a slider or drag field and a number typed in, mostly one
// past the range).
struct Control {
    // Shown in the SCOPED_TRACE and the restart message, so a failure in the shared loop tells
    // which table row it belongs to. The rows fill this struct by position: a field inserted in
    // the middle shifts the values in every row that goes past it, so new fields belong at the
    // end.
    const char* name = nullptr;
    IdPath path = {};
    // Has to read from the state it is handed, not from a captured one: run() calls it on the
    // edited state and again on the loaded one, and compares the two results.
    std::function<double(const AppUiState&)> value = {};
    // Both ends are allowed values, since a number typed past the range may land exactly on one.
    // For text fields the value is the result of a comparison, so the range is just 0 to 1 and the
    // real check is that it changed.
    double lo = 0, hi = 0;
    enum Kind { Click, ClickAt, Drag, Type, CtrlType } kind = Click;
    float offset = 0;      // x offset of the click or drag
    std::string text = {}; // typed text
    // Empty when the control is found without help. Otherwise it is the path of another control on
    // the same line, handed to the harness together with path.
    IdPath rowOf = {};     // for controls on the line of another
    bool stored = true;    // false: a request or a one-run switch, not saved
    bool changes = true;   // false: a step that prepares the next control
};

// googletest builds a new fixture for every test, so each one starts with its own player, ui and
// temporary folder. Within one test the same ui is kept, including across several run() calls and
// harnesses.
class SettingsSections : public ::testing::Test, public uitest::PlayerFixture {
protected:
    // The reset takes no argument, so it acts on state outside the fixture, which would otherwise
    // carry over from an earlier test in the same process.
    SettingsSections() : uitest::PlayerFixture(1, 1, 1.0), dir("ulvo-settings") { ui::ResetSettingsWindowState(); }

    // Works every control in order, checks each change, then saves and loads.
    void run(const std::function<void(AppUiState&)>& draw, const std::vector<Control>& controls) {
        // One harness serves the whole list and draws into the fixture's ui, so every control
        // starts from what the ones before it left behind. The order of a table is therefore part
        // of the test.
        SectionHarness h([&] { draw(ui); });
        for (const Control& c : controls) {
            SCOPED_TRACE(c.name);
            // Read just before the input, so the comparison below covers this one step and not the
            // sum of all steps so far.
            const double before = c.value(ui);
            // An earlier control may have shifted the layout, by adding a row for example.
            // Positions remembered from then would send the click to the wrong place, so they are
            // dropped before the next lookup.
            h.forget();
            const ImVec2 at = h.locate(c.path, c.rowOf);
            switch (c.kind) {
            case Control::Click:
                h.click(at);
                break;
            case Control::ClickAt:
                h.click(ImVec2(at.x + c.offset, at.y));
                break;
            case Control::Drag:
                h.drag(at, c.offset);
                break;
            // The two typing kinds hand over the path instead of the point, so the harness finds
            // the field itself.
            case Control::Type:
                h.type(c.path, c.text, c.rowOf);
                break;
            case Control::CtrlType:
                h.ctrlType(c.path, c.text, c.rowOf);
                break;
            }
            // No extra frame is drawn here: the edit has to be in ui by the time the harness call
            // returns.
            const double after = c.value(ui);
            // A typed step also has to start away from the value it ends on. The tip width is
            // first clicked to some other value, so that 5000, held at 1200, still counts as a
            // change; with 1200 already set the row would fail.
            if (c.changes) {
                EXPECT_NE(after, before);
            }
            EXPECT_GE(after, c.lo);
            EXPECT_LE(after, c.hi);
        }
        const std::string path = (dir.path() / "state.json").string();
        // ASSERT leaves run() when the save fails, as there would be nothing to compare, but the
        // test that called run() carries on with its next statement. A second run() in one test
        // writes to the same file name.
        ASSERT_TRUE(SaveAppState(*player, ui, path));
        // Nothing is shared with the edited objects except the file, so a member missing from the
        // saved state shows up with its default value here.
        Player restarted;
        AppUiState loaded;
        LoadStateIntoApp(restarted, loaded, path);
        // A second pass after all the edits, because several rows can work the same member. The
        // tip opacity is clicked and later typed, and what must come back is the last value, which
        // is why the loaded state is compared with ui and not with the value seen after each step.
        for (const Control& c : controls)
            if (c.stored) {
                // Compared without a tolerance: a float has to come back from the file as exactly
                // the same number.
                EXPECT_EQ(c.value(loaded), c.value(ui)) << c.name << " after a restart";
            }
    }

    testsupport::TempDir dir;
};

// Turns a pointer to a direct member of AppUiState into a reader, with bools as 0 or 1. It keeps
// the pointer, not a value, so the same reader works on any state object. Going from float to
// double loses nothing. Members of nested structs cannot be named this way and get lambdas of
// their own in the tests.
template <typename T> std::function<double(const AppUiState&)> F(T AppUiState::*field) {
    return [field](const AppUiState& s) { return static_cast<double>(s.*field); };
}

TEST_F(SettingsSections, General) {
    using C = Control;
    // The typed opacity has 0.35f as its lower end because the member is a float: 0.35f widened to
    // double is about 0.34999999, just under the double 0.35, so a value held at the lower end
    // would fail against 0.35. The two tray rows join the copies differently: with || the copy in
    // the window geometry is enough to give 1, with && it is enough to give 0, so such a result
    // reads right after a load even when the other copy was not filled.
    run(ui::settings::DrawGeneralSection,
        {
            {"tip opacity", {"Průhlednost bubliny"}, F(&AppUiState::tipAlpha), 0.35, 1.0, C::ClickAt, 60},
            {"tip width", {"Šířka bubliny"}, F(&AppUiState::tipMaxWidth), 200, 1200, C::ClickAt, 150},
            {"tip opacity typed", {"Průhlednost bubliny"}, F(&AppUiState::tipAlpha), 0.35f, 1.0, C::CtrlType, 0, "0"},
            {"tip width typed", {"Šířka bubliny"}, F(&AppUiState::tipMaxWidth), 200, 1200, C::CtrlType, 0, "5000"},
            {"colour-coded buttons",
             {"Barevně rozlišit tlačítka (po dohrání, Play, Stop, Předchozí/Další)"},
             F(&AppUiState::colorEndOfTrackButton),
             0,
             1},
            {"sampler icon",
             {"Ikona samplera v přehrávači"},
             [](const AppUiState& s) { return double(s.samplerSettings.buttonVisible && s.samplerButtonVisible); },
             0,
             1},
            {"cpu/ram", {"Zobrazovat vytížení (CPU / RAM)"}, F(&AppUiState::showCpuRam), 0, 1},
            {"seek arrows", {"Šipky převíjení (±5 s) v ovládání"}, F(&AppUiState::showSeekButtons), 0, 1},
            {"loop/shuffle", {"Ikony Opakovat a Náhodně"}, F(&AppUiState::showLoopShuffleButtons), 0, 1},
            {"end-of-track icon", {"Ikona \"Co po dohrání skladby\""}, F(&AppUiState::showEndOfTrackButton), 0, 1},
            {"crossfade icon", {"Ikona Prolínání"}, F(&AppUiState::showCrossfadeButton), 0, 1},
            // Stored inside the window geometry; start-up copies them out of it.
            {"tray icon",
             {"Ikona v oznamovací oblasti (tray)"},
             [](const AppUiState& s) { return double(s.trayIcon || s.windowGeom.trayIcon); },
             0,
             1},
            {"tray minimise",
             {"Při minimalizaci schovat okno do trayu"},
             [](const AppUiState& s) { return double(s.trayMinimize && s.windowGeom.trayMinimize); },
             0,
             1},
            {"inactive notice", {"Hláška \"Okno přehrávače není aktivní\""}, F(&AppUiState::inactiveOverlay), 0, 1},
            {"always on top",
             {"Přehrávač vždy navrchu"},
             [](const AppUiState& s) { return double(s.windowGeom.mainAlwaysOnTop); },
             0,
             1},
            {"tooltips", {"Kontextová nápověda (bubliny při najetí myší)"}, F(&AppUiState::tipsEnabled), 0, 1},
            {"export request",
             {"Exportovat nastavení…"},
             F(&AppUiState::exportSettingsRequested),
             0,
             1,
             C::Click,
             0,
             "",
             {},
             false},
            {"import request",
             {"Importovat nastavení…"},
             F(&AppUiState::importSettingsRequested),
             0,
             1,
             C::Click,
             0,
             "",
             {"Exportovat nastavení…"},
             false},
            {"restore defaults",
             {"Obnovit výchozí nastavení"},
             F(&AppUiState::restoreDefaultsPending),
             0,
             1,
             C::Click,
             0,
             "",
             {},
             false},
        });
}

TEST_F(SettingsSections, Appearance) {
    using C = Control;
    // The label serves as row name and as path. The press lands 400 pixels to the right of the
    // located point, and the value it gives is not spelled out, just that it differs from the old
    // one and lies in the range.
    auto slider = [](const char* label, float AppUiState::*field, double lo, double hi) {
        return Control{label, {label}, F(field), lo, hi, C::ClickAt, 400};
    };
    // Offset is 0 because typing needs no point; it is there to reach the text field that follows
    // it in the struct.
    auto typed = [](const char* label, float AppUiState::*field, double lo, double hi, const char* text) {
        return Control{label, {label}, F(field), lo, hi, C::CtrlType, 0, text};
    };
    // The typed rows come last on purpose: their fields were moved by a slider click before, so
    // landing on an end is still a change. For the settings font "0" should give 14, for the menu
    // font "100" should give 32, and for the mark scale "-1" should give 0.3. The seconds switch
    // and the clock size are worked before the switch of the clock itself.
    run(ui::settings::DrawAppearanceSection,
        {
            slider("Velikost ovládacích prvků", &AppUiState::controlScale, 1, 2),
            slider("Velikost písma záložek", &AppUiState::tabFontSize, 12, 48),
            slider("Velikost písma skladeb", &AppUiState::trackFontSize, 12, 48),
            slider("Velikost značek za názvem", &AppUiState::trackMarkScale, 0.3, 1.5),
            slider("Velikost písma času", &AppUiState::topTimeFontSize, 12, 72),
            slider("Velikost písma názvu", &AppUiState::topTitleFontSize, 12, 72),
            {"clock seconds", {"Zobrazovat i vteřiny"}, F(&AppUiState::showTopClockSeconds), 0, 1},
            slider("Velikost písma hodin", &AppUiState::topClockFontSize, 10, 48),
            {"clock", {"Zobrazovat aktuální čas (hodiny)"}, F(&AppUiState::showTopClock), 0, 1},
            slider("Velikost písma paralelních skladeb", &AppUiState::parallelNamesFontSize, 10, 36),
            slider("Velikost písma v Nastavení", &AppUiState::settingsFontSize, 14, 32),
            slider("Velikost písma v nabídkách", &AppUiState::menuFontSize, 14, 32),
            slider("Velikost písma v potvrzovacích dialozích", &AppUiState::dialogFontSize, 14, 32),
            slider("Vyšší pady sampleru", &AppUiState::samplerPadScale, 1, 2.5),
            slider("Velikost písma na padech", &AppUiState::samplerPadFontSize, 10, 34),
            // Numbers typed past the ends are taken at the nearer end.
            typed("Velikost písma v Nastavení", &AppUiState::settingsFontSize, 14, 32, "0"),
            typed("Velikost písma v nabídkách", &AppUiState::menuFontSize, 14, 32, "100"),
            typed("Velikost značek za názvem", &AppUiState::trackMarkScale, 0.3, 1.5, "-1"),
            typed("Velikost písma času", &AppUiState::topTimeFontSize, 12, 72, "1"),
            typed("Vyšší pady sampleru", &AppUiState::samplerPadScale, 1, 2.5, "9"),
        });
}

TEST_F(SettingsSections, Playlist) {
    using C = Control;
    // The marker row reads 0 until the stored text equals "P>" and 1 afterwards, so it would fail
    // if the field held that text from the start. The same pattern is used for the other text
    // fields in these tests.
    run(ui::settings::DrawPlaylistSection,
        {
            {"parallel marker",
             {"Znak pro paralelní přehrávání"},
             [](const AppUiState& s) { return double(s.parallelTabMarker == "P>"); },
             0,
             1,
             C::Type,
             0,
             "P>"},
            {"format column", {"Sloupec formátu souboru (MP3/WAV/...)"}, F(&AppUiState::showFormatColumn), 0, 1},
            {"bitrate column", {"Sloupec datového toku (bitrate)"}, F(&AppUiState::showBitrateColumn), 0, 1},
            {"lengths with hours", {"Délky s hodinami (h:mm:ss)"}, F(&AppUiState::lengthsWithHours), 0, 1},
            {"file names", {"Zobrazovat název souboru místo metadat"}, F(&AppUiState::showFileNamesInPlaylist), 0, 1},
            {"played threshold",
             {"Práh pro označení skladby jako přehrané"},
             F(&AppUiState::playedThresholdSeconds),
             3,
             120,
             C::ClickAt,
             500},
        });
}

TEST_F(SettingsSections, Waveform) {
    using C = Control;
    // The parameter is auto so that one helper takes both the float and the bool members of
    // WaveformStyle.
    auto wave = [](auto member) {
        return [member](const AppUiState& s) { return static_cast<double>(s.waveform.*member); };
    };
    // Wrapped in a lambda because this section also needs the player, while run() passes just the
    // state. The crossovers are clicked first and typed afterwards, so "5000" and "10" both start
    // from somewhere inside the ranges.
    run([this](AppUiState& s) { ui::settings::DrawWaveformSection(*player, s); },
        {
            {"display latency",
             {"Ruční korekce##dispLat"},
             F(&AppUiState::displayLatencyOffsetMs),
             -200,
             500,
             C::ClickAt,
             500},
            {"bass/mid", {"Bas / střed (Hz)"}, wave(&WaveformStyle::bassHz), 60, 1000, C::ClickAt, 500},
            {"mid/treble", {"Střed / výšky (Hz)"}, wave(&WaveformStyle::midHz), 1000, 10000, C::ClickAt, 500},
            {"bass band", {"##bassEnabled"}, wave(&WaveformStyle::bassEnabled), 0, 1},
            {"treble band", {"##trebleEnabled"}, wave(&WaveformStyle::trebleEnabled), 0, 1},
            {"cursor width", {"Tloušťka ukazatele"}, wave(&WaveformStyle::cursorWidth), 1, 6, C::ClickAt, 500},
            // Typed past their ranges, which meet at 1000 Hz: the lower crossover never passes the upper one.
            {"bass/mid typed", {"Bas / střed (Hz)"}, wave(&WaveformStyle::bassHz), 60, 1000, C::CtrlType, 0, "5000"},
            {"mid/treble typed",
             {"Střed / výšky (Hz)"},
             wave(&WaveformStyle::midHz),
             1000,
             10000,
             C::CtrlType,
             0,
             "10"},
            {"latency typed",
             {"Ruční korekce##dispLat"},
             F(&AppUiState::displayLatencyOffsetMs),
             -200,
             500,
             C::CtrlType,
             0,
             "-9999"},
            {"cursor width typed",
             {"Tloušťka ukazatele"},
             wave(&WaveformStyle::cursorWidth),
             1,
             6,
             C::CtrlType,
             0,
             "0"},
        });
    // Not a strict comparison: 5000 is held at 1000 for the lower crossover and 10 is raised to
    // 1000 for the upper one, so after the run the two can be equal.
    EXPECT_LE(ui.waveform.bassHz, ui.waveform.midHz);
    // The reset button puts colours and crossovers back, the latency stays.
    SectionHarness h([&] { ui::settings::DrawWaveformSection(*player, ui); });
    // Taken before the button is pressed. The run typed -9999, which the range stops at -200, so
    // the kept value is one the user entered.
    const float latency = ui.displayLatencyOffsetMs;
    h.click({"Výchozí nastavení waveformy"});
    // The run left values away from these: both crossovers at the 1000 Hz limit and the cursor
    // width at 1. Finding 250, 4000 and 2 therefore shows that the button wrote them. A change of
    // the defaults in WaveformStyle has to be followed here.
    EXPECT_EQ(ui.waveform.bassHz, 250.0f);
    EXPECT_EQ(ui.waveform.midHz, 4000.0f);
    EXPECT_TRUE(ui.waveform.bassEnabled);
    EXPECT_EQ(ui.waveform.cursorWidth, 2.0f);
    EXPECT_EQ(ui.displayLatencyOffsetMs, latency);
}

TEST_F(SettingsSections, Lighting) {
    using C = Control;
    auto light = [](auto member) {
        return [member](const AppUiState& s) { return static_cast<double>(s.lighting.*member); };
    };
    // Four sliders show the same label and differ in the part after ##, which ImGui uses for the
    // id but does not display. The band switch and the cursor width lie under the id "lightwave",
    // so their paths start with it. They sit in the nested wave struct, one level deeper than the
    // light helper reaches.
    run(ui::settings::DrawLightingSection,
        {
            {"current size",
             {"Velikost písma##lightCurrent"},
             light(&LightingSettings::currentTrackFontSize),
             16,
             96,
             C::ClickAt,
             500},
            {"time size",
             {"Velikost písma##lightTime"},
             light(&LightingSettings::timeFontSize),
             16,
             96,
             C::ClickAt,
             500},
            {"next size",
             {"Velikost písma##lightNext"},
             light(&LightingSettings::nextTrackFontSize),
             12,
             64,
             C::ClickAt,
             500},
            {"clock size",
             {"Velikost písma##lightClock"},
             light(&LightingSettings::clockFontSize),
             10,
             48,
             C::ClickAt,
             500},
            {"clock", {"Zobrazovat aktuální čas (hodiny)"}, light(&LightingSettings::showClock), 0, 1},
            {"mid band",
             {"lightwave", "##midEnabled"},
             [](const AppUiState& s) { return double(s.lighting.wave.midEnabled); },
             0,
             1},
            {"cursor width",
             {"lightwave", "Tloušťka ukazatele"},
             [](const AppUiState& s) { return double(s.lighting.wave.cursorWidth); },
             1,
             6,
             C::ClickAt,
             500},
            {"current size typed",
             {"Velikost písma##lightCurrent"},
             light(&LightingSettings::currentTrackFontSize),
             16,
             96,
             C::CtrlType,
             0,
             "1000"},
        });
}

TEST_F(SettingsSections, Measurement) {
    using C = Control;
    auto m = [](auto member) {
        return [member](const AppUiState& s) { return static_cast<double>(s.measurement.*member); };
    };
    // The source decides which fields the test works: the calibration fields are driven with 1,
    // the port further down with 2. It has to be set before the first frame is drawn.
    ui.measurement.source = 1;
    // The second argument is null throughout this test, so the edits have to reach the state
    // without that object. The drags leave the values between the ends; the typed rows then aim
    // past them, with 500 for a limit of 140, -999 for -60 and -5 for 0.
    run([](AppUiState& s) { ui::settings::DrawMeasurementSection(s, nullptr); },
        {
            {"reference",
             {"Referenční hladina kalibrátoru"},
             m(&MeasurementSettings::calibRefDb),
             40,
             140,
             C::Drag,
             40},
            {"offset", {"Kalibrační offset"}, m(&MeasurementSettings::calibOffsetDb), -60, 160, C::Drag, 60},
            {"green", {"Zelená od"}, m(&MeasurementSettings::thrGreen), 0, 140, C::Drag, -40},
            {"yellow", {"Žlutá od"}, m(&MeasurementSettings::thrYellow), 0, 140, C::Drag, 40},
            {"red", {"Červená od"}, m(&MeasurementSettings::thrRed), 0, 140, C::Drag, 200},
            {"reference typed",
             {"Referenční hladina kalibrátoru"},
             m(&MeasurementSettings::calibRefDb),
             40,
             140,
             C::CtrlType,
             0,
             "500"},
            {"offset typed",
             {"Kalibrační offset"},
             m(&MeasurementSettings::calibOffsetDb),
             -60,
             160,
             C::CtrlType,
             0,
             "-999"},
            {"green typed", {"Zelená od"}, m(&MeasurementSettings::thrGreen), 0, 140, C::CtrlType, 0, "-5"},
        });
    // The run does not look at this flag. It is separate from the stored values: the page raises
    // it so that the edited numbers are also put to use.
    EXPECT_TRUE(ui.applyMeasurementSettings) << "the calibration fields are handed to the service";

    // The Smaart port is kept within 1..65535 as it is typed.
    ui.measurement.source = 2;
    // A new harness for the page with the other source. It draws the same ui, so the calibration
    // edits from above are still in place.
    SectionHarness h([&] { ui::settings::DrawMeasurementSection(ui, nullptr); });
    // One value below the range, one above and one inside, typed into the same field one after
    // another. The last also shows that new text replaces the old: 8000 could not come out if the
    // digits were added to what the field held.
    const struct {
        const char* typed;
        int stored;
    } ports[] = {{"0", 1}, {"70000", 65535}, {"8000", 8000}};
    for (const auto& p : ports) {
        h.type({"Port"}, p.typed);
        EXPECT_EQ(ui.measurement.smaartPort, p.stored) << p.typed;
    }
}

TEST_F(SettingsSections, Playback) {
    using C = Control;
    auto sub = [](auto member) {
        return [member](const AppUiState& s) { return static_cast<double>(s.subtitleStyle.*member); };
    };
    // The language button is found by the line of the code field, and its value is the exact list
    // it writes, order included. Rows that hold text compare with the typed string, so a dropped
    // or altered character gives 0 and fails the change check.
    run([this](AppUiState& s) { ui::settings::DrawPlaybackSection(*player, s); },
        {
            {"hard cut", {"Tvrdý ořez (start–konec = nová skladba)"}, F(&AppUiState::trackStartMode), 0, 1},
            {"audio languages",
             {"čeština"},
             [](const AppUiState& s) { return double(s.preferredAudioLangs == "cze,cs,ces,cz"); },
             0,
             1,
             C::Click,
             0,
             "",
             {"kódy jazyků"}},
            {"gpu decoding", {"Obraz dekóduje grafická karta"}, F(&AppUiState::videoGpuDecode), 0, 1},
            {"subtitles", {"Zobrazovat titulky"}, F(&AppUiState::subtitlesOn), 0, 1},
            {"subtitle languages",
             {"jazyk titulků"},
             [](const AppUiState& s) { return double(s.subtitleLangs == "eng"); },
             0,
             1,
             C::Type,
             0,
             "eng"},
            {"subtitle offset", {"posun titulků (s)"}, F(&AppUiState::subtitleOffsetSec), -30, 30, C::ClickAt, 200},
            {"subtitle height", {"velikost (% výšky obrazu)"}, sub(&SubtitleStyle::heightPct), 2, 15, C::ClickAt, 200},
            {"subtitle margin", {"odstup od okraje (%)"}, sub(&SubtitleStyle::marginPct), 0, 40, C::ClickAt, 200},
            {"outline", {"obrys"}, sub(&SubtitleStyle::outline), 0, 1},
            {"shadow", {"vržený stín"}, sub(&SubtitleStyle::shadow), 0, 1},
            {"band", {"pruh pod textem"}, sub(&SubtitleStyle::box), 0, 1},
            {"tearing guard",
             {"Pojistka proti trhání přes celou obrazovku (MPO)"},
             F(&AppUiState::videoFullscreenMpoInset),
             0,
             1},
            {"ffmpeg fallback", {"Použít FFmpeg na formáty, které neumíme"}, F(&AppUiState::ffmpegFallback), 0, 1},
            {"emby server",
             {"Adresa serveru##emby"},
             [](const AppUiState& s) { return double(s.embyServerUrl == "http://127.0.0.1:8096"); },
             0,
             1,
             C::Type,
             0,
             "http://127.0.0.1:8096"},
            {"emby user",
             {"Uživatel##emby"},
             [](const AppUiState& s) { return double(s.embyUserName == "pult"); },
             0,
             1,
             C::Type,
             0,
             "pult"},
            {"hevc", {"Žádat od Emby HEVC (H.265) místo H.264"}, F(&AppUiState::embyPreferHevc), 0, 1},
            {"priority", {"Vyšší priorita procesu"}, F(&AppUiState::raiseProcessPriority), 0, 1},
            {"stay on track", {"Nabízet i volbu zůstat na aktuální skladbě"}, F(&AppUiState::allowStayOnTrack), 0, 1},
        });
    // Two members belong to this switch: raiseProcessPriority is the saved choice, and this one
    // asks for it to be applied. The table covers just the first.
    EXPECT_TRUE(ui.applyProcessPriority) << "the priority switch asks the frame body";

    // The offset buttons keep the value within -30..30.
    SectionHarness h([&] { ui::settings::DrawPlaybackSection(*player, ui); });
    // Written directly, so the button is pressed exactly at the lower end. Without a limit the
    // step of 0.1 would give -30.1, far outside the few rounding steps that EXPECT_FLOAT_EQ
    // allows.
    ui.subtitleOffsetSec = -30.0f;
    h.click({"-0,1 s##subofs"}, {"posun titulků (s)"});
    EXPECT_FLOAT_EQ(ui.subtitleOffsetSec, -30.0f);
    // The zero is assigned and not reached by steps, so it is compared exactly.
    h.click({"nula##subofs"}, {"posun titulků (s)"});
    EXPECT_EQ(ui.subtitleOffsetSec, 0.0f);
}

TEST_F(SettingsSections, RecordingAndPlugins) {
    using C = Control;
    run([](AppUiState& s) { ui::settings::DrawRecordingSection(s, nullptr); },
        {
            {"confirm toggle",
             {"Ptát se před zapnutím a vypnutím nahrávání"},
             [](const AppUiState& s) { return double(s.recording.confirmToggle); },
             0,
             1},
            {"folder request",
             {"Vybrat složku..."},
             F(&AppUiState::pickRecordingFolder),
             0,
             1,
             C::Click,
             0,
             "",
             {},
             false},
            {"recorder window",
             {"Otevřít panel Nahrávání"},
             F(&AppUiState::recorderWindowRaiseRequested),
             0,
             1,
             C::Click,
             0,
             "",
             {},
             false},
        });
    // The value is the number of folders and both ends are 2, so one press must add exactly two
    // entries. The first run() has ended by now; this one has its own harness and overwrites the
    // saved file, with the recording changes still in ui.
    run(ui::settings::DrawPluginsSection, {
                                              {"standard folders",
                                               {"Přidat standardní"},
                                               [](const AppUiState& s) { return double(s.vstScanFolders.size()); },
                                               2,
                                               2,
                                               C::Click,
                                               0,
                                               "",
                                               {"Přidat složku..."}},
                                          });
    // The VST3 and the VST2 system folders; a second press adds nothing, and only an exact entry counts as
    // present; "x" removes a folder again.
    SectionHarness h([&] { ui::settings::DrawPluginsSection(ui); });
    // The order counts as well, since the vectors are compared element by element: VST3 first,
    // then VST2.
    EXPECT_EQ(ui.vstScanFolders, (std::vector<std::string>{"/usr/lib/vst3", "/usr/lib/vst"}));
    h.click({"Přidat standardní"}, {"Přidat složku..."});
    EXPECT_EQ(ui.vstScanFolders.size(), 2u);
    // Differs from the standard VST3 folder by the closing slash alone. As entries are matched as
    // plain text it does not count as that folder, so the press adds both standard ones and the
    // list grows from one entry to three.
    ui.vstScanFolders = {"/usr/lib/vst3/"};
    h.forget(); // the buttons moved up a row
    h.click({"Přidat standardní"}, {"Přidat složku..."});
    EXPECT_EQ(ui.vstScanFolders, (std::vector<std::string>{"/usr/lib/vst3/", "/usr/lib/vst3", "/usr/lib/vst"}));
    // The list has three rows now instead of one, so remembered positions are out of date again.
    h.forget();
    // Rows are identified by their index, so "#0" is the entry with the closing slash. Once it is
    // gone, the two standard folders move up and keep their order.
    h.click({"#0", "x"});
    EXPECT_EQ(ui.vstScanFolders, (std::vector<std::string>{"/usr/lib/vst3", "/usr/lib/vst"}));
}

TEST_F(SettingsSections, Theme) {
    using C = Control;
    // The name typed into "##palname" is not read from AppUiState by its row, so that row returns
    // a constant 0 and skips both the change check and the restart check. It must stay directly
    // before "save palette", which uses the name. The number of tab colours has a wide range, as
    // the list may already hold some; what counts is that it changed.
    run(ui::settings::DrawThemeSection,
        {
            {"glow skin", {"Záře"}, F(&AppUiState::playerSkin), 0, 2, C::Click, 0, "", {"Původní"}},
            {"add tab colour",
             {"Přidat barvu"},
             [](const AppUiState& s) { return double(s.tabColorPresets.size()); },
             1,
             100},
            {"palette name",
             {"##palname"},
             [](const AppUiState&) { return 0.0; },
             0,
             0,
             C::Type,
             0,
             "Klub",
             {},
             false,
             false},
            {"save palette",
             {"Uložit jako novou"},
             [](const AppUiState& s) { return double(s.savedPalettes.size()); },
             1,
             1,
             C::Click,
             0,
             "",
             {"##palname"}},
            {"borders", {"Orámování (experimentální)"}, F(&AppUiState::experimentalBorders), 0, 1},
            {"alternative icons", {"Alternativní ikony přehrávání"}, F(&AppUiState::altTransportIcons), 0, 1},
            {"skin player", {"Použít skin jako přehrávač"}, F(&AppUiState::useSkinPlayer), 0, 1},
        });
    // ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(ui.savedPalettes.size(), 1u);
    EXPECT_EQ(ui.savedPalettes[0].name, "Klub");
}

TEST_F(SettingsSections, About) {
    run(ui::settings::DrawAboutSection,
        {{"build time", {"Ukazovat čas sestavení v titulcích oken"}, F(&AppUiState::showBuildTime), 0, 1}});
}

// The page names the day the program's file was built, as "Sestaveno 5. 3. 09:07".
TEST_F(SettingsSections, AboutShowsTheBuildDate) {
    const std::string date = platform::BuildDateText();
    // With an empty date the search below would look for a label without one and could not tell a
    // missing date from a shown one.
    ASSERT_FALSE(date.empty());
    // This test needs the drawn text of a single frame and no input, so it opens its own ImGui
    // frame and window and does without the section harness.
    testsupport::HeadlessImGui imgui;
    imgui.begin();
    // A fixed place and a generous size, so that the page does not depend on a size ImGui would
    // pick for a new window.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 800));
    ImGui::Begin("##about");
    ui::settings::DrawAboutSection(ui);
    ImGui::End();
    // Has to come before the text is read, as ImGui makes its draw data available in Render().
    ImGui::Render();
    std::string shown;
    // Each piece of drawn text is put in brackets, so the search further down matches one whole
    // piece and not a fragment or two neighbours run together.
    for (const platform::DrawnText& t : platform::ReadDrawnText(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts))
        shown += "[" + t.text + "]";
    EXPECT_NE(shown.find("[Sestaveno " + date + "]"), std::string::npos) << shown;
}

// A double click returns a slider to its default and holds it there while the
// button stays down, even when the mouse moves.
TEST_F(SettingsSections, DoubleClickResetsAndHoldsTheDefault) {
    // Well away from the default of 21, so the reset is visible.
    ui.trackFontSize = 40.0f;
    SectionHarness h([&] { ui::settings::DrawAppearanceSection(ui); });
    const ImVec2 at = h.locate({"Velikost písma skladeb"});
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 inside(at.x + 300, at.y);
    // The mouse is set by hand, with one frame for every change of the button, because ImGui finds
    // presses and releases by comparing frames. A ready-made click would also release the button,
    // and here the second press has to stay down. The pointer does not move between the two
    // presses, so they count as a double click.
    io.MousePos = inside;
    h.frame();
    io.MouseDown[0] = true;
    h.frame();
    io.MouseDown[0] = false;
    h.frame();
    io.MouseDown[0] = true; // the second press of the double click, held and dragged
    h.frame();
    EXPECT_EQ(ui.trackFontSize, 21.0f);
    // With an ordinary press, moving 200 pixels along the slider would drag the value with it. Two
    // frames follow, so a change that comes one frame late is caught too.
    io.MousePos = ImVec2(inside.x + 200, inside.y);
    h.frame();
    h.frame();
    EXPECT_EQ(ui.trackFontSize, 21.0f);
    // The release is checked on its own: letting go must not take the value from the pointer's
    // position either.
    io.MouseDown[0] = false;
    h.frame();
    EXPECT_EQ(ui.trackFontSize, 21.0f);
}

} // namespace

namespace {

// The eyedropper is the frame body's: "kapátko" leaves a request naming the
// colour, and the picked colour goes into that palette colour or tab preset.
TEST_F(SettingsSections, EyedropperRequestsAndStoresIntoItsTarget) {
    SectionHarness h([&] { ui::settings::DrawThemeSection(ui); });
    // The button has its id under entry #3 but is looked for on the line of entry #2's colour
    // button, so the row path and the button path name different entries.
    h.click({"paletteColors", "#3", "kapátko"}, {"paletteColors", "#2", "Okraje a oddělovače", "##ColorButton"});
    EXPECT_EQ(ui.paletteEyedropper, 1);
    EXPECT_EQ(ui.paletteEyedropperTarget, 3);

    // Three different channel values, so a mixed-up order would be noticed: the green of the
    // accent must be 0.5 and the third number of the preset 0.75.
    const float rgb[3] = {0.25f, 0.5f, 0.75f};
    ui::StorePickedColor(ui, 3, rgb);
    EXPECT_EQ(ui.palette.accent.g, 0.5f);
    // Targets from kEyedropperTabPreset on stand for tab presets, with the index added to it;
    // smaller numbers name palette colours, as 3 names the accent. The check needs at least two
    // presets in the initial state.
    ui::StorePickedColor(ui, ui::kEyedropperTabPreset + 1, rgb);
    EXPECT_EQ(ui.tabColorPresets[1].color[2], 0.75f);
    // Copied before the two calls with targets that should reach no colour: a preset index of 99,
    // and 25 as a palette colour. The red of the window background then stands as the sample for
    // an unchanged palette.
    const ui::Palette before = ui.palette;
    ui::StorePickedColor(ui, ui::kEyedropperTabPreset + 99, rgb);
    ui::StorePickedColor(ui, 25, rgb);
    EXPECT_EQ(ui.palette.windowBg.r, before.windowBg.r);
}

} // namespace

namespace {

// "najít" takes the ffmpeg program found on the search path, and empties the
// field on a machine without one.
TEST_F(SettingsSections, FindFfmpegOnTheSearchPath) {
    // Copied into a string at once, because a later setenv may invalidate the pointer that getenv
    // returned.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    const std::filesystem::path program = dir.path() / "ffmpeg";
    {
        // The block closes the file before anyone could run it: the text is flushed, and Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\necho 'ffmpeg version test'\n";
    }
    // Includes the execute permission, which a newly written file lacks and a program needs.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SectionHarness h([&] { ui::settings::DrawPlaybackSection(*player, ui); });

    // The lookup runs on a thread of its own: its answer comes in a later frame.
    auto answered = [&](const std::string& path) {
        // Every try draws a frame first, because the page takes over the thread's answer while
        // drawing. Waiting without frames would never see the field change.
        return testsupport::WaitFor([&] {
            h.frame();
            return ui.ffmpegPath == path;
        });
    };
    // The path holds nothing but the temporary folder, so an ffmpeg installed on the machine
    // cannot be found instead. It has to be set before the click that starts the lookup.
    setenv("PATH", dir.path().string().c_str(), 1);
    h.click({"najít"}, {"Cesta k ffmpeg"});
    // EXPECT and not ASSERT, so that a failure still reaches the last line, where the search path
    // is put back.
    EXPECT_TRUE(answered(program.string())) << ui.ffmpegPath;

    // An existing folder with nothing in it. The field still holds the program's path from the
    // first half, so an empty result is a real change.
    const std::filesystem::path empty = dir.path() / "empty";
    std::filesystem::create_directory(empty);
    setenv("PATH", empty.string().c_str(), 1);
    h.click({"najít"}, {"Cesta k ffmpeg"});
    EXPECT_TRUE(answered("")) << ui.ffmpegPath;
    // The environment belongs to the whole process, and later tests need the original search path.
    setenv("PATH", oldPath.c_str(), 1);
}

} // namespace

namespace {

// The active skin is chosen from the skins folder's files; "(žádný)" clears it.
TEST_F(SettingsSections, ActiveSkinIsChosenFromTheSkinsFolder) {
    // Declared before the first call of SkinsFolder() and kept to the end of the test, so that the
    // files are written and looked up under the same folders.
    testsupport::ScopedAppFolders folders;
    testsupport::WriteFile(ui::SkinsFolder() + "/b.json", "{\"elements\": []}");
    testsupport::WriteFile(ui::SkinsFolder() + "/a.json", "{\"elements\": []}");
    testsupport::WriteFile(ui::SkinsFolder() + "/notes.txt", "");
    // This state lies outside the fixture as well. It is reset after the files are written and
    // before the first frame, so nothing kept from an earlier test stands in for the folder's
    // present contents.
    ui::settings::ResetThemeSectionState();
    SectionHarness h([&] { ui::settings::DrawThemeSection(ui); });
    // Found once and used for both choices, as the combo stays where it is.
    const ImVec2 combo = h.locate({"Aktivní skin"});
    // Opens the list and picks an entry: the list drops down below the combo.
    auto choose = [&](const char* entry) {
        h.click(combo);
        // The pointer goes down in steps of 4 pixels, from 8 up to 116 below the combo, which is
        // less than the height of a text line, so it rests on every entry within that stretch
        // before the entry is looked up. A longer list would need a larger limit.
        for (float y = combo.y + 8; y < combo.y + 120; y += 4)
            h.hover(ImVec2(combo.x, y));
        // The open list is a window of its own, which ImGui names "##Combo_00", so the path starts
        // there and not in the page.
        h.click(h.locate({"@##Combo_00", entry}));
    };
    choose("b.json");
    EXPECT_EQ(ui.activeSkinPath, ui::SkinsFolder() + "/b.json");
    // Chosen second, when a skin is set; otherwise an empty path would prove nothing.
    choose("(žádný)");
    EXPECT_EQ(ui.activeSkinPath, "");
}

// Whether the skin editor lies beside the program is asked off the interface
// thread: while the answer is out (a share that stopped answering) the page
// keeps drawing, says nothing yet and keeps the button off; each answer shows
// on a later frame.
TEST_F(SettingsSections, SkinEditorIsLookedForOffTheInterfaceThread) {
    // Shared by the test and the thread that does the look. The mutex guards open and present;
    // onOwnThread is atomic because it is written before the lock is taken.
    struct Look {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        bool present = false;
        std::atomic<bool> onOwnThread{true};
    };
    // Held by shared pointer and copied into the hook, so a look still running when the test ends
    // does not use a destroyed object.
    auto look = std::make_shared<Look>();
    // The test's own thread is the one that draws the page, so its id stands for the interface
    // thread.
    const std::thread::id interfaceThread = std::this_thread::get_id();
    ui::settings::SetSkinEditorLookForTesting([look, interfaceThread](const std::string&) {
        if (std::this_thread::get_id() == interfaceThread) look->onOwnThread = false;
        std::unique_lock<std::mutex> lock(look->mutex);
        // Holds the answer back until open is set. Looks that start later find it already set and
        // pass straight through, so one opening is enough for all of them.
        look->released.wait(lock, [&] { return look->open; });
        // A default-made fingerprint means that no file was found; the other just has to differ
        // from it.
        return look->present ? FileFingerprint{1, 0} : FileFingerprint{};
    });
    // Does its work in the destructor, so a look that is still waiting is let go however the test
    // ends. It is declared before the harness and therefore destroyed after it, when no further
    // frame can start a look through the hook.
    struct Release {
        std::shared_ptr<Look> look;
        ~Release() {
            {
                std::lock_guard<std::mutex> lock(look->mutex);
                look->open = true;
            }
            look->released.notify_all();
            ui::settings::SetSkinEditorLookForTesting(nullptr);
        }
    } release{look};
    // After the hook is in place and before the first frame, so that the page starts a new look
    // through the hook and does not keep an earlier answer.
    ui::settings::ResetThemeSectionState();
    SectionHarness h([&] { ui::settings::DrawThemeSection(ui); });
    auto shown = [&] {
        // One new frame per call, so the text is always that of the present state and repeated
        // calls also move the page forward.
        h.frame();
        ImGui::Render();
        std::string text;
        for (const platform::DrawnText& t : platform::ReadDrawnText(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts))
            text += "[" + t.text + "]";
        return text;
    };
    const char* missing = "(velloq nenalezen ve složce aplikace)";
    const ImVec2 button = h.locate({"Otevřít editor skinů"});
    // The look is held for all five frames. Had it been made on this thread, it would wait for a
    // release that comes further down, and the frame would never return.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(shown().find(missing), std::string::npos);
    // The click goes to where the button is drawn, and the request must stay unset as long as no
    // answer has come.
    h.click(button);
    EXPECT_FALSE(ui.velloqLaunchRequested) << "the button works before the editor was found";

    {
        // Set under the mutex, so that the change cannot fall between the waiting thread's check
        // and its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(look->mutex);
        look->open = true;
    }
    look->released.notify_all();
    // present is still false, so the first answer is that there is no editor, and only now may the
    // message appear.
    EXPECT_TRUE(testsupport::WaitFor([&] { return shown().find(missing) != std::string::npos; }));

    {
        // No wake-up is needed, since the gate stays open. The page has to look again by itself to
        // see the new value, which is why the wait below gets a limit of its own.
        std::lock_guard<std::mutex> lock(look->mutex);
        look->present = true;
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return shown().find(missing) == std::string::npos; }, 15000));
    h.click(button);
    EXPECT_TRUE(ui.velloqLaunchRequested);
    // Checked at the end so that it covers the looks made up to here: one made on the interface
    // thread would have cleared the flag for good.
    EXPECT_TRUE(look->onOwnThread);
}

} // namespace
