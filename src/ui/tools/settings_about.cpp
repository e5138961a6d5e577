// The sections "Vývojář" (the log as a file on the clipboard, the local copies
// of network files, missing translations) and "O aplikaci" (icon, version,
// what the program does, the licence texts).

#include "ui/tools/settings_about.h"

#include "audio/sampler/sample_cache.h"
#include "platform/file_transfer.h"
#include "platform/files.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/system_info.h"
#include "platform/texture_cache.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <imgui.h>
#include <initializer_list>

#ifndef ULVO_VERSION
// Draws the developer and about sections and does the slow file work behind them without holding
// up a frame. A button starts a worker through std::async and parks its future in g_about; the
// next drawing of the developer section polls the futures in TakeResults and turns finished ones
// into status texts and a size. The workers hand their results back through the futures alone and
// leave g_about to the interface thread. A valid future means that job is under way or its result
// not yet taken, and a second start of it is refused. The licence texts are read at the first
// opening of their viewer and kept in the same state.
#define ULVO_VERSION "1.0.0"
#endif

namespace ui {

namespace {

constexpr const char* kContactAddress = "podpora@ulvo.example";

// Function-local state, one set per process.
// The file work of the section (the log snapshot, the copies measured and cleared) runs on a worker of its own; the
// section shows its result once it is there.
struct AboutState {
    std::string logStatus;
    // Any negative value makes the section start a measurement and show the placeholder; a
    // measured 0.0 is a real result and is displayed.
    double copiesMb = -1.0; // not measured yet
    std::string clearStatus;
    std::future<LogSnapshot> snapshot;
    // Kept beside the future because the status text is put together later, when the result is
    // taken. It is a bare pointer, so the name has to outlive the job; the callers pass string
    // literals.
    const char* snapshotName = "";
    std::future<double> measured;                       // MB
    std::future<std::pair<uint32_t, uint64_t>> cleared; // copies removed, bytes freed
    // Caches for the two text viewers; an empty string means not loaded yet.
    std::string licence, notices;
};
AboutState g_about;
platform::ImageTextureCache g_iconCache;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // The text is limited to 255 bytes plus the terminator; vsnprintf cuts anything longer instead
    // of writing past the buffer.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Does nothing while a measurement is under way, so the section may call it on each frame until a
// size is known. The figure is in units of 1048576 bytes: 5242880 bytes give 5.0.
void MeasureCopies() {
    if (g_about.measured.valid()) return;
    g_about.measured = std::async(
        std::launch::async, [] { return static_cast<double>(SampleCache::instance().folderBytes()) / 1048576.0; });
}

template <typename T> bool Done(std::future<T>& work) {
    // The valid() test has to come first, because waiting on an empty future is undefined. A zero
    // wait just asks for the state. The jobs are started with launch::async; a deferred one would
    // never report ready here.
    return work.valid() && work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Takes the results the worker has finished.
void TakeResults() {
    // get() leaves the future empty, which both keeps the result from being taken twice and lets
    // the buttons start the next snapshot. The clipboard is filled here and not in the worker,
    // since that belongs on the interface thread.
    if (Done(g_about.snapshot)) g_about.logStatus = OfferLogSnapshot(g_about.snapshot.get(), g_about.snapshotName);
    if (Done(g_about.cleared)) {
        const auto [removed, freed] = g_about.cleared.get();
        // The translated text serves as the format, so each translation has to keep %d and %.1f in
        // this order.
        g_about.clearStatus = Format(Translate("Smazáno %d kopií (%.1f MB)"), static_cast<int>(removed),
                                     static_cast<double>(freed) / 1048576.0);
        // The size shown is out of date after a clear. The old figure stays on screen until the
        // new measurement is taken.
        MeasureCopies();
    }
    if (Done(g_about.measured)) g_about.copiesMb = g_about.measured.get();
}

// A click while a snapshot is still being made is dropped. This also protects snapshotName, which
// must keep naming the file of the running job, and avoids assigning over a running future, which
// would block until it ended.
void StartLogSnapshot(long long bytes, const char* name) {
    if (g_about.snapshot.valid()) return;
    g_about.snapshotName = name;
    g_about.snapshot = std::async(std::launch::async, [bytes, name] { return WriteLogSnapshot(bytes, name); });
}

} // namespace

LogSnapshot WriteLogSnapshot(long long bytes, const char* name) {
    LogSnapshot snapshot;
    const std::string text = platform::ReadLogTail(bytes);
    // An empty log and a failed read look the same here and give the same status text; no file is
    // written for either.
    if (text.empty()) {
        snapshot.failure = Translate("Log se nepodařilo přečíst.");
        return snapshot;
    }
    const std::string log = platform::LogFilePath();
    const size_t cut = log.find_last_of("\\/");
    // Keeps the folder with its trailing separator: for "/a/b/x.log" the cut is 4 and the target
    // becomes "/a/b/" plus name. Both kinds of slash are accepted. A path without a separator
    // gives the bare name, relative to the working directory.
    const std::string target = (cut == std::string::npos ? std::string() : log.substr(0, cut + 1)) + name;
    if (!platform::WriteFileBytes(target, "otisk logu", false, text)) {
        snapshot.failure = Translate("Otisk logu se nepodařilo zapsat.");
        return snapshot;
    }
    // The path and size are filled in after the write has succeeded, so a snapshot with a failure
    // text carries an empty path.
    snapshot.path = target;
    snapshot.bytes = text.size();
    return snapshot;
}

std::string OfferLogSnapshot(const LogSnapshot& snapshot, const char* name) {
    // A failure from the worker is passed on as the status text before the path is used, because
    // the path is empty then.
    if (!snapshot.failure.empty()) return snapshot.failure;
    if (!platform::CopyFilesToClipboard({snapshot.path})) return Translate("Schránku se nepodařilo naplnit.");
    // Sizes are in units of 1024 bytes, so a full tail of 122880 bytes reads as 120 kB.
    return Format(Translate("Ve schránce je soubor %s (%.0f kB)."), name, static_cast<double>(snapshot.bytes) / 1024.0);
}

void OpenTextViewer(const char* popupId, std::string& cache, const char* resourceName) {
    if (cache.empty()) cache = platform::LoadResourceText(resourceName);
    // The popup is opened by id, and ImGui hashes ids with the current id stack. This call and
    // DrawTextViewer therefore have to run at the same stack level, as they do in
    // DrawAboutSection.
    ImGui::OpenPopup(popupId);
}

void DrawTextViewer(AppUiState& ui, const char* popupId, const char* title, const std::string& text) {
    // The size is applied when the popup appears, so a resize by the user holds while it stays
    // open. NoSavedSettings below keeps it out of the ImGui settings file.
    ImGui::SetNextWindowSize(ImVec2(640.0f * ui.controlScale, 460.0f * ui.controlScale), ImGuiCond_Appearing);
    // False means the popup is closed; EndPopup must not be called then, hence the early return.
    if (!ImGui::BeginPopupModal(popupId, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar))
        return;
    ImGui::TextUnformatted(title);
    ImGui::Separator();
    // The negative height leaves one row of controls free at the bottom for the buttons.
    ImGui::BeginChild("##text", ImVec2(0.0f, -ImGui::GetFrameHeightWithSpacing()), true,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    ImGui::EndChild();
    if (ImGui::Button(Translate("Zavřít")) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
        ImGui::CloseCurrentPopup();
    if (settings::ButtonBeside(Translate("Kopírovat vše"))) ImGui::SetClipboardText(text.c_str());
    ImGui::EndPopup();
}

namespace settings {

// Clears the status texts, the measured size and the loaded licence texts, so the next drawing
// measures again and the next opening of a viewer reads its resource again.
void ResetDeveloperSectionState() {
    // Work under way goes on on its worker (waiting for it here would hold the window); its result is taken when the
    // section is drawn again.
    AboutState fresh;
    // The futures have to be moved out before g_about is overwritten: destroying or replacing a
    // future from std::async waits for its job. The name goes along because the status text of a
    // running snapshot needs it.
    fresh.snapshot = std::move(g_about.snapshot);
    fresh.snapshotName = g_about.snapshotName;
    fresh.measured = std::move(g_about.measured);
    fresh.cleared = std::move(g_about.cleared);
    g_about = std::move(fresh);
}

void DrawDeveloperSection(AppUiState& ui) {
    // Runs before anything is drawn, so a result that has arrived shows in this same frame.
    // Results wait in their futures while the section is not being drawn.
    TakeResults();
    Heading("Log aplikace");
    Dimmed("Vloží log do schránky JAKO SOUBOR — do zprávy nebo mailu se");
    Dimmed("pak vloží rovnou příloha. Nic se nikam neodesílá. Log je");
    ImGui::TextDisabled("%s %s", Translate("v"), platform::LogFilePath().c_str());
    ImGui::Spacing();
    // 122880 bytes are 120 * 1024; the 0 passed by the other button stands for the whole log. The
    // two use different file names, so one snapshot does not overwrite the other.
    if (ImGui::Button(Translate("Zkopírovat konec logu"))) StartLogSnapshot(122880, "ulvo-log-konec.txt");
    Tip("Posledních ~120 kB logu jako soubor do schránky.");
    if (ButtonBeside(Translate("Zkopírovat celý log"))) StartLogSnapshot(0, "ulvo-log-cely.txt");
    Tip("Celý log jako soubor — může mít i přes megabajt.");
    if (!g_about.logStatus.empty()) ImGui::TextDisabled("%s", g_about.logStatus.c_str());

    ImGui::Spacing();
    ImGui::Separator();
    Heading("Keš waveformy");
    Dimmed("Smaže napočítaný tvar waveformy pro všechny skladby (paměť");
    Dimmed("i soubor na disku). Znovu se dopočítá postupně na pozadí, jak");
    Dimmed("budou skladby potřeba (přehrávaná hned, ostatní později).");
    ImGui::Spacing();
    // Raises a request in the shared state; nothing is cleared here.
    if (ImGui::Button(Translate("Vymazat cache waveformy"))) ui.clearWaveformCacheRequested = true;

    ImGui::Spacing();
    ImGui::Separator();
    Heading("Místní kopie souborů ze sítě");
    Dimmed("Dlouhé samply a hudba ze síťových disků se kopírují na místní");
    Dimmed("disk a hrají se z kopie (filmy ne, ty se streamují). Smazáním");
    Dimmed("se nic neztratí — zdroje zůstanou; kopie se udělají znovu.");
    // Starts the first measurement when the section is opened, and again after a reset. Until the
    // result arrives this runs each frame and returns at once.
    if (g_about.copiesMb < 0.0) MeasureCopies();
    ImGui::Spacing();
    if (g_about.copiesMb >= 0.0) {
        ImGui::Text(Translate("Zabráno: %.1f MB"), g_about.copiesMb);
    } else {
        ImGui::TextUnformatted(Translate("Zabráno: …"));
    }
    // The button comes first in the condition so that it is drawn during a clear as well; with the
    // future tested first it would vanish from the window until the job ended.
    if (ImGui::Button(Translate("Vyčistit cache síťových kopií")) && !g_about.cleared.valid()) {
        // The lambda captures nothing, so resetting the section state while it runs cannot leave
        // it with a dangling reference.
        g_about.cleared = std::async(std::launch::async, [] {
            uint64_t freed = 0;
            const uint32_t removed = SampleCache::instance().clear(&freed);
            return std::pair<uint32_t, uint64_t>{removed, freed};
        });
    }
    if (ButtonBeside(Translate("Zjistit velikost"))) MeasureCopies();
    if (!g_about.clearStatus.empty()) ImGui::TextDisabled("%s", g_about.clearStatus.c_str());

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextDisabled(Translate("Chybějící anglické překlady od přepnutí jazyka: %d"), TranslationMissCount());
}

void DrawAboutSection(AppUiState& ui) {
    // Filled by the call below as it requires; the layout uses a fixed 56 x 56 square whatever
    // they hold.
    int width = 0, height = 0;
    const ImTextureID icon =
        g_iconCache.getResource(platform::CurrentShareGroup(), platform::kIconResource, 56, width, height);
    if (icon) {
        ImGui::Image(icon, ImVec2(56.0f, 56.0f));
    } else {
        // Without an icon texture a rounded square with two letters takes its place. The text is
        // centred by taking half its size from the middle: 30 px wide, it starts 13 px from the
        // left edge.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 a = ImGui::GetCursorScreenPos();
        draw->AddRectFilled(a, ImVec2(a.x + 56.0f, a.y + 56.0f), IM_COL32(92, 184, 77, 255), 8.0f);
        ImFont* font = ImGui::GetFont();
        const ImVec2 size = SizedTextSize(font, 24.0f, "Ul");
        DrawSizedText(draw, font, 24.0f, ImVec2(a.x + 28.0f - size.x * 0.5f, a.y + 28.0f - size.y * 0.5f),
                      IM_COL32(20, 20, 20, 255), "Ul");
        // Draw list calls do not move the layout cursor, so this reserves the square's space;
        // otherwise the text group would be placed over it.
        ImGui::Dummy(ImVec2(56.0f, 56.0f));
    }
    ImGui::SameLine(0.0f, 16.0f);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::TextUnformatted("Ulvo");
    ImGui::TextDisabled("%s %s", Translate("Verze"), ULVO_VERSION);
    // Static, so the date is fetched once, at the first drawing, and not per frame. An empty text
    // hides the line.
    static const std::string built = platform::BuildDateText();
    if (!built.empty()) ImGui::TextDisabled(Translate("Sestaveno %s"), built.c_str());
    ImGui::Checkbox(Translate("Ukazovat čas sestavení v titulcích oken"), &ui.showBuildTime);
    Tip("Do titulku hlavního okna i vedlejších oken přidá čas, kdy byl program sestaven. Hodí se při zkoušení nové "
        "verze: hned je vidět, jestli běží ta, kterou jsi právě nainstaloval.");
    // The separator is part of the displayed text only; a click copies the plain address.
    const std::string contact = std::string("  •  ") + kContactAddress;
    SameLineIfFits(ImGui::CalcTextSize(contact.c_str()).x - ImGui::GetStyle().ItemSpacing.x);
    ImGui::TextDisabled("%s", contact.c_str());
    Tip("Kliknutím zkopírujete adresu do schránky.");
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) ImGui::SetClipboardText(kContactAddress);
    ImGui::EndGroup();

    ImGui::Separator();
    ImGui::TextUnformatted(Translate("Přehrávač a rekordér pro živé akce."));
    Dimmed("Vlastní zvuková knihovna, Dear ImGui, SDL2 a OpenGL, Linux x64.");
    ImGui::Spacing();
    // Takes the untranslated texts and translates them while drawing, so the lists follow a
    // language switch. The text goes through "%s", so a percent sign in it is not read as a
    // format.
    auto bullets = [](std::initializer_list<const char*> lines) {
        for (const char* line : lines) {
            ImGui::Bullet();
            ImGui::TextWrapped("%s", Translate(line));
        }
    };
    Heading("Přehrávání");
    bullets({"Více playlistů, každý na vlastní výstup", "Výstup na JACK, routing na konkrétní kanály",
             "Prolínání mezi skladbami i uvnitř, fade-in/out, detekce ticha",
             "Ruční start/konec skladby, režimy po dohrání, paralelní playlisty",
             "Internetové rádio, waveforma se zoomem, sampler s bankami",
             "Okno s obrazem (film v playlistu), titulky"});
    ImGui::Spacing();
    Heading("Efekty a nahrávání");
    bullets({"Vestavěné efekty: ekvalizéry a normalizér, per playlist",
             "VST3 insert pluginy + prohlížeč pluginů s katalogem", "Vícekanálové nahrávání vstupů do WAV",
             "Full-duplex JACK: přehrávání i nahrávání na jednom serveru", "Měření hlasitosti (SPL / LUFS)",
             "Měření přes Smaart API"});
    ImGui::Spacing();
    ImGui::Separator();
    Heading("Dekodéry zvuku");
    Dimmed("Vlastní kód, psaný podle veřejných norem:");
    bullets({"AC-3 (Dolby Digital) — ATSC A/52, až 5.1",
             "Vlastní čtečky kontejnerů: MKV/WebM, MP4/MOV, AVI, ASF/WMV, CAF, MPEG-TS/PS, FLV"});
    Dimmed("Přes knihovny: MP3 (mpg123), FLAC, WAV/AIFF (libsndfile), Ogg Vorbis, Opus.");
    Dimmed("Přes systémový dekodér (knihovny FFmpeg, libavcodec): AAC, ALAC, WMA, E-AC-3.");
    ImGui::Spacing();
    ImGui::TextWrapped("%s", Translate("DTS přehraje systémový dekodér jen v souborech AVI a MP4/MOV. Surový "
                                       "soubor .dts a stopu DTS v MKV nebo MPEG-TS program pozná a pojmenuje, ale "
                                       "přehraje je až externí FFmpeg, pokud si ho nastavíte."));
    Dimmed("Obraz: H.264, HEVC, MPEG-1/2/4, VC-1, VP8, VP9, AV1 přes systémový dekodér (libavcodec); vlastní dekodéry "
           "WMV1, MSMPEG4v3, FLV1, MS Video 1, TSCC2 a VC-1 (když systémový nestačí).");
    Dimmed("Záloha pro cokoli ostatního: externí FFmpeg (volitelný, s Ulvem se nešíří — Nastavení -> Přehrávání).");
    ImGui::Spacing();
    ImGui::Separator();
    Heading("Licence");
    if (ImGui::Button(Translate("Licenční ujednání (EULA)")))
        OpenTextViewer("##eula", g_about.licence, platform::kLicenceResource);
    if (ButtonBeside(Translate("Software třetích stran")))
        OpenTextViewer("##tpn", g_about.notices, platform::kNoticesResource);
    // Both viewers are called each frame and return at once while their popup is closed. The ids
    // have to match those given to OpenTextViewer above.
    DrawTextViewer(ui, "##eula", Translate("Licenční ujednání (EULA)"), g_about.licence);
    DrawTextViewer(ui, "##tpn", Translate("Software třetích stran"), g_about.notices);
}

} // namespace settings

} // namespace ui
