// The section "Přehrávání": how media are opened and shown (own start and end,
// audio languages, video decoding, subtitles, the FFmpeg fallback), the media
// server's stream options, the process priority, the end-of-track option and
// the output new playlists get.

#include "ui/tools/settings_playback.h"

#include "audio/decode/decoder_settings.h"
#include "audio/engine/player.h"
#include "net/emby/emby_login_store.h"
#include "net/emby/emby_playback_info.h"
#include "net/emby/emby_urls.h"
#include "net/url_redact.h"
#include "platform/fonts.h"
#include "platform/log.h"
#include "ui/emby/emby_sign_in.h"
#include "ui/lang/translate.h"
#include "ui/main/output_drivers.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/text_format.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/ffmpeg_install.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <algorithm>
#include <cstring>
#include <imgui.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ui {

namespace {

// The FFmpeg project's download page.
constexpr const char* kFfmpegDownloadPage = "https://ffmpeg.org/download.html";

// Function-local state of the section, one set per process.
struct PlaybackSectionState {
    // Tells "not listed yet" from a system that lists no fonts, so an empty result is not asked
    // for again every frame.
    bool fontsListed = false;
    std::vector<platform::InstalledFont> fonts;
    // The line shown under the FFmpeg buttons. Both the version query and a finished installation
    // write to it; the later one wins.
    std::string ffmpegTest;
    // The media-server sign-in: the password typed (never stored; kept until a sign-in succeeds) and the normalised
    // server address of the last attempt.
    std::string embyPassword;
    // Kept apart from ui.embyServerUrl because that field stays editable while an attempt runs.
    std::string embyAttemptServer;
    // The running "najít" lookup and "zkusit" query, and the installation whose end was taken into the status line.
    std::shared_ptr<FfmpegQuery> ffmpegFind, ffmpegQuery;
    // Compared by pointer, so one ended run is taken once and a later installation, being another
    // object, is taken again. Holding it also keeps its address from being reused.
    std::shared_ptr<FfmpegInstallRun> ffmpegRunTaken;
};
PlaybackSectionState g_state;
// The attempt the sign-in thread fills; it outlives every reset of the section's state, as the thread may still run.
// Its message also carries the local checks' verdict (status 3 without a thread).
EmbyLoginAttempt g_embyLogin;

// Overwrites the characters at their present length first, because clear() on its own only resets
// the length and leaves them in the buffer.
void ZeroPassword() {
    g_state.embyPassword.assign(g_state.embyPassword.size(), '\0');
    g_state.embyPassword.clear();
}

// What was typed, checked before the server is asked: an empty text when the attempt may go, else the reason.
// *server receives the normalised address.
std::string EmbySignInProblem(const AppUiState& ui, std::string* server) {
    *server = net::NormalizeEmbyServerUrl(ui.embyServerUrl);
    // An empty result is how the normalisation reports an address it cannot use. The user name is
    // checked after it, so one problem is shown at a time.
    if (server->empty())
        return Translate("Adresa serveru musí začínat http:// nebo https://\na obsahovat port (Emby obvykle 8096).");
    if (ui.embyUserName.empty()) return Translate("Zadejte jméno uživatele serveru Emby.");
    return {};
}

// The sign-in controls below the address and user fields: the password, then the signed-in line with its sign-out
// button, or the sign-in button with the state of the last attempt. A successful attempt is saved and applied to the
// browser here, on the UI thread.
void EmbySignInControls(AppUiState& ui) {
    using namespace settings;
    // The attempt's status drives this function: 0 idle, 1 running, 2 succeeded and waiting to be
    // taken, 3 failed or refused with a message. Values 2 and 3 may be set while a frame is being
    // drawn, so the status is read atomically.
    EmbyLoginAttempt& attempt = g_embyLogin;
    ImGui::SetNextItemWidth(ui.controlScale * 200.0f);
    InputString("Heslo##emby", g_state.embyPassword, 128, ImGuiInputTextFlags_Password);
    Tip("Heslo se nikam neukládá — použije se jednou při přihlášení\na po něm se z paměti smaže. Uložený zůstane jen "
        "přístupový\nklíč serveru, zašifrovaný pro váš uživatelský účet.");
    // The acquire load makes the strings written before the status visible here. They may be read
    // only after a finished status was seen, not while it is 1.
    int32_t status = attempt.status.load(std::memory_order_acquire);
    // Takes the finished attempt exactly once: the result is copied into ui, handed on, cleared,
    // and the status goes back to 0. Without that last step it would be applied again every frame.
    if (status == 2) {
        const std::string& server = g_state.embyAttemptServer; // the sign-in thread has saved the sign-in
        ui.embyServerUrl = server;
        ui.embyUserId = attempt.userId;
        // An attempt that brought no name keeps the one the user typed.
        if (!attempt.userName.empty()) ui.embyUserName = attempt.userName;
        // Must come before the token is wiped a few lines below, as this call hands it on.
        EmbyApplyLogin(ui.embyServerUrl, ui.embyUserName, ui.embyUserId, attempt.accessToken);
        platform::Log("emby: prihlaseni k %s uspesne", net::RedactUrlForLog(server).c_str());
        attempt.accessToken.assign(attempt.accessToken.size(), '\0');
        attempt.accessToken.clear();
        attempt.userId.clear();
        attempt.userName.clear();
        // Reached on success only, so after a failed attempt the password is still in the field
        // for another try.
        ZeroPassword();
        // Stored last, after the strings are cleared, so that an idle status means the attempt can
        // be used again.
        attempt.status.store(0, std::memory_order_release);
        // The local copy follows, so the signed-in line can appear in this same frame.
        status = 0;
    }
    // Returning here also hides the sign-in button. That keeps a second thread from being started
    // on the one shared attempt.
    if (status == 1) {
        Dimmed("Přihlašování k serveru Emby…");
        return;
    }
    if (IsEmbySignedIn()) {
        const std::string info = EmbyServerInfoText();
        const char* line = Translate("Přihlášen jako %s na serveru %s%s%s");
        // Formatted once as a whole just to measure it. Without server info the last two arguments
        // are empty and no dash is shown.
        const std::string whole = FormatText(line, ui.embyUserName.c_str(), ui.embyServerUrl.c_str(),
                                             info.empty() ? "" : " — ", info.c_str());
        // Wrapping breaks after a dot as well: the server's version ("Emby 4.8.0.80") would be torn in two. When the
        // line does not fit, the server's name and version go on a line of their own.
        if (info.empty() || ImGui::CalcTextSize(whole.c_str()).x <= ImGui::GetContentRegionAvail().x) {
            ImGui::TextWrapped("%s", whole.c_str());
        } else {
            // The same format with its last two parts left empty, so a translation needs a single
            // text for both layouts.
            ImGui::TextWrapped(line, ui.embyUserName.c_str(), ui.embyServerUrl.c_str(), "", "");
            ImGui::TextUnformatted(("— " + info).c_str());
        }
        // The saved sign-in is deleted as well as the live one ended; otherwise it would remain
        // stored. Address and user name stay in their fields for the next sign-in, and an old
        // message is dropped so that it does not come back.
        if (ImGui::SmallButton(Translate("odhlásit##emby"))) {
            net::DeleteSavedEmbyLogin();
            EmbySignOut();
            ui.embyUserId.clear();
            attempt.message.clear();
            platform::Log("emby: odhlaseni");
        }
        Dimmed("Knihovna a živá TV: pravý klik na záložku playlistu → Emby.");
        return;
    }
    // Local checks run first. A refusal takes the same way as a failure from the thread, status 3
    // with a message, so one piece of code below shows both.
    if (ImGui::Button(Translate("Přihlásit k Emby"))) {
        std::string server;
        const std::string problem = EmbySignInProblem(ui, &server);
        if (!problem.empty()) {
            attempt.message = problem;
            attempt.status.store(3, std::memory_order_release);
        } else {
            g_state.embyAttemptServer = server;
            // Cleared before the thread starts, because from then on the message belongs to the
            // thread until it stores a final status.
            attempt.message.clear();
            // Stored before the thread exists. The other way round, a quick thread could store its
            // result first and have it overwritten by 1, and the sign-in would look as if it ran
            // for ever.
            attempt.status.store(1, std::memory_order_release);
            // The request carries its own copies, so the thread does not read fields that the UI
            // thread keeps editing.
            EmbyLoginRequest request{server, ui.embyUserName, g_state.embyPassword};
            // The thread is detached so that the UI never waits for the server. The captured
            // reference names a namespace-scope object, not a local of this call, so it stays
            // valid after the function returns.
            std::thread([request = std::move(request), &attempt]() mutable {
                EmbyLoginThread(std::move(request), attempt);
            }).detach();
        }
    }
    Tip("Přihlásí se na server jménem a heslem. Přihlášení vydrží\ni restart Ulvou (server vydá klíč zařízení).");
    // Read again instead of using the local status, so a refusal stored by the button just above
    // shows in the same frame.
    if (attempt.status.load(std::memory_order_acquire) == 3 && !attempt.message.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", attempt.message.c_str());
        ImGui::PopStyleColor();
    }
}

// Draws the media settings from top to bottom. Most controls write straight to ui. The audio
// languages and the FFmpeg settings are also passed on to the audio module by a call at each
// change, since writing ui alone would not reach it.
void MediaOptions(AppUiState& ui) {
    using namespace settings;
    Heading("Ruční start a konec skladby");
    Dimmed("Chování skladeb, které mají nastavený vlastní start/konec");
    Dimmed("(kontextové menu skladby nebo pravý klik na waveformu).");
    ImGui::Spacing();
    // Any stored value other than 1 counts as cue points, so exactly one of the two buttons is
    // always ticked.
    if (ImGui::RadioButton(Translate("Cue body (lze seekovat i mimo start–konec)"), ui.trackStartMode != 1))
        ui.trackStartMode = 0;
    Tip("Skladba se spustí od startu a považuje za dohranou na konci,\nale seek lišta i waveforma ukazují celou "
        "skladbu — dá se\npřetočit i mimo. Start = tyrkysová značka, konec = oranžová.");
    if (ImGui::RadioButton(Translate("Tvrdý ořez (start–konec = nová skladba)"), ui.trackStartMode == 1))
        ui.trackStartMode = 1;
    Tip("Část před startem a za koncem je nepřístupná — seek lišta i\nwaveforma jsou omezené na rozsah start–konec "
        "(jako oříznutí).");
    ImGui::Spacing();
    Dimmed("Ruční start/konec má přednost před detekcí ticha.");
    ImGui::Spacing();
    ImGui::Separator();

    Heading("Preferovaný jazyk zvuku");
    Dimmed("U filmů s víc zvukovými stopami (dabing) se vybere první stopa,");
    Dimmed("která odpovídá. Prázdné = brát první použitelnou, jako dřív.");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(260.0f);
    if (InputString("kódy jazyků", ui.preferredAudioLangs, 128)) audio::SetPreferredAudioLangs(ui.preferredAudioLangs);
    Tip("Kódy oddělené čárkou, na pořadí záleží — vyhraje první kód,\nkterému stopa odpovídá (např. \"cze,cs,ces\" pro "
        "češtinu nebo\n\"cze,slo,eng\" pro češtinu, jinak slovenštinu, jinak angličtinu).\nHledá se v jazyce stopy i "
        "v jejím názvu (\"CZ dabing\");\nstopy, které nejdou přehrát, se přeskočí.");
    // A button changes the string without the input field reporting an edit, so it has to pass the
    // new list on itself.
    if (SmallButtonBeside(Translate("čeština"))) {
        ui.preferredAudioLangs = "cze,cs,ces,cz";
        audio::SetPreferredAudioLangs(ui.preferredAudioLangs);
    }
    if (SmallButtonBeside(Translate("vypnout"))) {
        ui.preferredAudioLangs.clear();
        audio::SetPreferredAudioLangs(ui.preferredAudioLangs);
    }
    ImGui::Spacing();
    Dimmed("Ruční volba stopy v menu skladby má vždy přednost.");
    Dimmed("Změna platí pro skladby načtené potom.");
    ImGui::Separator();

    Heading("Obraz ve videu");
    ImGui::Checkbox(Translate("Obraz dekóduje grafická karta"), &ui.videoGpuDecode);
    Tip("Když to karta nebo ovladač nezvládne, program se sám vrátí\nk výpočtu na procesoru — vypínat se to kvůli "
        "tomu nemusí.\nZměna platí pro film otevřený potom.");
    Dimmed("Která cesta se právě používá, je v logu (jedna věta při otevření).");
    ImGui::Separator();

    Heading("Titulky ve videu");
    ImGui::Checkbox(Translate("Zobrazovat titulky"), &ui.subtitlesOn);
    Tip("Hledají se ve filmu (titulková stopa kontejneru) i v souborech\n.srt/.ass vedle filmu. Ruční volba je pravým "
        "klikem do obrazu.");
    ImGui::SetNextItemWidth(260.0f);
    InputString("jazyk titulků", ui.subtitleLangs, 128);
    Tip("Stejný zápis jako u zvuku (\"cze,cs,ces\"). Prázdné = vzít\nprvní použitelné titulky, které se najdou.");
    if (SmallButtonBeside(Translate("čeština##subs"))) ui.subtitleLangs = "cze,cs,ces,cz";
    ImGui::SetNextItemWidth(260.0f);
    SliderWithReset("posun titulků (s)", &ui.subtitleOffsetSec, -30.0f, 30.0f, "%+.2f s", 0.0f, "##subOfsDblSkip");
    Tip("Kladné = titulky se zobrazí POZDĚJI (když předbíhají řeč),\nnegativní = DŘÍV (když se opožďují). 0 = jak "
        "jsou v souboru.\nPlatí pro všechny filmy, dokud to nevrátíš na nulu.");
    // Added directly to the value and thus not bound by the slider's limits; the clamp after the
    // buttons brings it back. From 29.95 a step gives 30.05, which becomes 30.
    if (SmallButtonBeside(Translate("-0,1 s##subofs"))) ui.subtitleOffsetSec -= 0.1f;
    if (SmallButtonBeside(Translate("+0,1 s##subofs"))) ui.subtitleOffsetSec += 0.1f;
    if (SmallButtonBeside(Translate("nula##subofs"))) ui.subtitleOffsetSec = 0.0f;
    // Runs every frame, so a value that came from elsewhere outside the range is corrected as soon
    // as the section is drawn.
    ui.subtitleOffsetSec = std::clamp(ui.subtitleOffsetSec, -30.0f, 30.0f);

    ImGui::Spacing();
    Dimmed("Vzhled titulků");
    SubtitleStyle& st = ui.subtitleStyle;
    // The fonts are listed when the section is first drawn and kept, as asking the system every
    // frame would be wasteful. A font installed later shows up after the section's state is reset.
    if (!g_state.fontsListed) {
        g_state.fontsListed = true;
        g_state.fonts = platform::ListInstalledFonts();
    }
    // The combo stores the regular face's full path; a bare file name (written elsewhere) names that file too.
    const auto chosen = [&st](const platform::InstalledFont& f) {
        // An empty choice means the application's font and must match no family. A family without
        // a regular file cannot be chosen by path.
        if (st.fontFile.empty() || f.regularFile.empty()) return false;
        // The slash in front makes a bare name match a whole file name: "Sans.ttf" matches
        // "/fonts/Sans.ttf" but not "/fonts/OpenSans.ttf".
        return f.regularFile == st.fontFile ||
               (st.fontFile.find('/') == std::string::npos && f.regularFile.ends_with("/" + st.fontFile));
    };
    const char* appFont = Translate("Písmo aplikace");
    // Stays when no listed font matches, so a stored file that is not in the list is previewed as
    // the application's font although the setting itself is kept.
    const char* preview = appFont;
    for (const platform::InstalledFont& f : g_state.fonts)
        if (chosen(f)) preview = f.name.c_str();
    ImGui::SetNextItemWidth(260.0f);
    FitNextItemToLabel(Translate("písmo titulků"));
    if (ImGui::BeginCombo(Translate("písmo titulků"), preview)) {
        if (ImGui::Selectable(appFont, st.fontFile.empty())) {
            // The two files are cleared and set as a pair; a leftover bold file would belong to
            // another family than the regular one.
            st.fontFile.clear();
            st.fontFileBold.clear();
        }
        for (size_t i = 0; i < g_state.fonts.size(); ++i) {
            const platform::InstalledFont& f = g_state.fonts[i];
            // Two entries may carry the same family name. The index keeps their ImGui IDs apart,
            // so a click reaches the right one.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(f.name.c_str(), chosen(f))) {
                st.fontFile = f.regularFile;
                // May be empty when the family has no bold face, which is the case the tip at the
                // bold checkbox explains.
                st.fontFileBold = f.boldFile;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    Tip("Rodina písma ze systému. Písmo se nahraje až při prvním\nzobrazení titulku, takže se změna projeví o snímek "
        "později.\nKdyž soubor písma chybí, použije se písmo aplikace.");
    // The width the checkbox will need: its square, the inner gap and the label. It is worked out
    // beforehand because the item can only join the line before it is drawn.
    SameLineIfFits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                   ImGui::CalcTextSize(Translate("tučné písmo"), nullptr, true).x);
    ImGui::Checkbox(Translate("tučné písmo"), &st.bold);
    if (!st.fontFile.empty() && st.fontFileBold.empty()) Tip("Tahle rodina tučný řez nemá — volba se u ní neprojeví.");
    ImGui::SetNextItemWidth(260.0f);
    SliderWithReset("velikost (% výšky obrazu)", &st.heightPct, 2.0f, 15.0f, "%.1f", 5.5f, "##subHeightDblSkip");
    ImGui::SetNextItemWidth(260.0f);
    SliderWithReset("odstup od okraje (%)", &st.marginPct, 0.0f, 40.0f, "%.1f", 6.0f, "##subMarginDblSkip");
    ImGui::TextUnformatted(Translate("umístění:"));
    ImGui::SameLine();
    if (ImGui::RadioButton(Translate("dole"), !st.atTop)) st.atTop = false;
    ImGui::SameLine();
    if (ImGui::RadioButton(Translate("nahoře"), st.atTop)) st.atTop = true;
    Tip("Nahoře se titulky hodí, když je v dolní části obrazu\nvypálený text (zprávy, karaoke).");
    EditPackedColor("barva titulků", st.color);
    ImGui::Checkbox(Translate("obrys"), &st.outline);
    // The width and colour are hidden while the outline is off, but their values are kept and
    // return when it is switched on again. The shadow and the box work the same way.
    if (st.outline) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(120.0f);
        SliderWithReset("šířka obrysu (%)", &st.outlinePct, 1.0f, 12.0f, "%.1f", 4.5f, "##subOutlineDblSkip");
        EditPackedColor("barva obrysu", st.outlineColor);
    }
    ImGui::Checkbox(Translate("vržený stín"), &st.shadow);
    if (st.shadow) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(120.0f);
        SliderWithReset("posun stínu (%)", &st.shadowPct, 1.0f, 20.0f, "%.1f", 6.0f, "##subShadowDblSkip");
        EditPackedColor("barva stínu", st.shadowColor);
    }
    ImGui::Checkbox(Translate("pruh pod textem"), &st.box);
    if (st.box) EditPackedColor("barva pruhu", st.boxColor);
    Dimmed("Velikost, odstup i obrys jsou v procentech, takže titulky vypadají");
    Dimmed("stejně ve velkém i v kontrolním okně.");
    ImGui::Spacing();
    ImGui::Checkbox(Translate("Pojistka proti trhání přes celou obrazovku (MPO)"), &ui.videoFullscreenMpoInset);
    Tip("Okno s obrazem přes celou obrazovku bude o 1 px nižší, takže ho\nkompozitor nepovýší na overlay rovinu (MPO) "
        "— právě tam vzniká\nvodorovný šev při panorámování. Cena: 1px linka u spodní hrany.");
    ImGui::Spacing();
    ImGui::Separator();

    Heading("Záložní dekodér (externí FFmpeg)");
    // The checkbox writes the setting in ui, and the call hands it to the audio module in the same
    // frame.
    if (ImGui::Checkbox(Translate("Použít FFmpeg na formáty, které neumíme"), &ui.ffmpegFallback))
        audio::SetFfmpegFallbackEnabled(ui.ffmpegFallback);
    Tip("Vestavěné dekodéry mají VŽDY přednost. FFmpeg se zavolá teprve\ntehdy, když soubor neotevře žádný z nich — je "
        "v řadě poslední.\nBěží jako samostatný proces, takže vadný soubor nemůže shodit\nUlvo. FFmpeg se s programem "
        "nešíří: nainstalujte si ho sám.");
    ImGui::SetNextItemWidth(ui.controlScale * 360.0f);
    if (InputString("Cesta k ffmpeg", ui.ffmpegPath, 512)) audio::SetFfmpegPath(ui.ffmpegPath);
    Tip("Prázdné = najít samo (program ffmpeg v PATH).");
    // The search runs in the background and its answer is collected by a later frame. A second
    // click replaces the pointer, and the earlier answer is then no longer read here.
    if (SmallButtonBeside(Translate("najít"))) g_state.ffmpegFind = FindFfmpegInBackground();
    // The acquire load of done comes before the text is read, so the text is complete. Dropping
    // the pointer afterwards makes the answer count once; otherwise it would overwrite the path
    // every frame, even while the user types.
    if (g_state.ffmpegFind && g_state.ffmpegFind->done.load(std::memory_order_acquire)) {
        ui.ffmpegPath = g_state.ffmpegFind->text;
        audio::SetFfmpegPath(ui.ffmpegPath);
        g_state.ffmpegFind.reset();
    }
    // Only a request is raised here. The file dialog is not opened from within this section, and
    // the same goes for the download button.
    if (SmallButtonBeside(Translate("procházet..."))) ui.pickFfmpegRequested = true;
    Tip("Vybrat program ffmpeg na disku.");
    if (SmallButtonBeside(Translate("stáhnout..."))) ui.runFfmpegDownloadRequested = true;
    Tip("Nainstaluje FFmpeg z balíčků systému (balíček ffmpeg);\no heslo správce požádá systém. Otevře se okno s "
        "průběhem.");
    // Asks the program at the path as it stands now; editing the field later does not change a
    // query under way.
    if (SmallButtonBeside(Translate("zkusit"))) g_state.ffmpegQuery = QueryFfmpegVersionInBackground(ui.ffmpegPath);
    if (g_state.ffmpegQuery && g_state.ffmpegQuery->done.load(std::memory_order_acquire)) {
        g_state.ffmpegTest = g_state.ffmpegQuery->text;
        g_state.ffmpegQuery.reset();
    }
    // An installation that ended reads the status line again, once.
    if (const std::shared_ptr<FfmpegInstallRun> run = CurrentFfmpegInstall();
        run && run != g_state.ffmpegRunTaken && run->state.load(std::memory_order_acquire) == FfmpegInstallRun::Ended) {
        // The version text is shared with the installation run, so it is copied under the run's
        // mutex. The lock is held just for these two assignments.
        std::lock_guard<std::mutex> lock(run->mutex);
        g_state.ffmpegTest = run->version;
        g_state.ffmpegRunTaken = run;
    }
    // The answer is a whole line of ffmpeg's own (its version and build), longer than the window is wide.
    if (!g_state.ffmpegTest.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", g_state.ffmpegTest.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::TextDisabled("%s%s", Translate("Stáhnout: "), kFfmpegDownloadPage);
    Tip("Oficiální stránka odkazuje i na balíčky linuxových distribucí\n(v Debianu balíček ffmpeg). Binárky FFmpeg "
        "nejsou součástí\ninstalace Ulvou.");
}

// Draws the address and user fields, then the sign-in controls, then the stream quality and the
// codec preference. The quality can be set without being signed in, as nothing below depends on
// it.
void EmbyOptions(AppUiState& ui) {
    using namespace settings;
    Heading("Emby (server s filmy a seriály)");
    Tip("Ulvo se přihlásí k vašemu serveru Emby a v okně Emby (pravý klik\nna záložku playlistu) nabídne knihovnu "
        "filmů, seriálů a živou TV.\nPřehrává se přímo ze serveru; průběh se mu hlásí (rozkoukané).");
    ImGui::SetNextItemWidth(ui.controlScale * 360.0f);
    InputString("Adresa serveru##emby", ui.embyServerUrl, 512);
    Tip("Adresa, na které běží Emby Server (obvykle port 8096).\nStačí zkopírovat adresu z prohlížeče — koncové /emby "
        "se ořízne.");
    ImGui::SetNextItemWidth(ui.controlScale * 200.0f);
    InputString("Uživatel##emby", ui.embyUserName, 128);
    EmbySignInControls(ui);

    int count = 0;
    const EmbyQualityEntry* list = EmbyQualityList(count);
    // Negative when no step has the stored bitrate. The preview then reads as a custom value, and
    // list must not be indexed with it.
    const int shown = EmbyQualityPreview(ui.embyMaxBitrateKbps, ui.embyMaxHeight);
    ImGui::SetNextItemWidth(ui.controlScale * 360.0f);
    FitNextItemToLabel(Translate("Kvalita streamu z Emby"));
    if (ImGui::BeginCombo(Translate("Kvalita streamu z Emby"),
                          shown >= 0 ? Translate(list[shown].label) : Translate("vlastní##embyq"))) {
        for (int i = 0; i < count; ++i) {
            ImGui::PushID(i);
            // Stricter than the preview, which falls back to the bitrate alone: with the right
            // bitrate but another height the preview shows a step while no row is ticked.
            const bool selected = list[i].kbps == ui.embyMaxBitrateKbps && list[i].height == ui.embyMaxHeight;
            if (ImGui::Selectable(Translate(list[i].label), selected)) {
                // The first pair is the lasting setting, the request pair below asks for a switch
                // right now. Both are written even when the ticked row is chosen again.
                ui.embyMaxBitrateKbps = list[i].kbps;
                ui.embyMaxHeight = list[i].height;
                // A film playing from the server switches to the new quality in the next frame.
                ui.embyQualityRequestKbps = list[i].kbps;
                ui.embyQualityRequestHeight = list[i].height;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    Tip("Streamovaný film posílá server přes HLS a převede ho na nižší\ndatový tok, když je nad zvoleným (šetří síť); "
        "streamovaným\nfilmem zatím nejde převíjet. Přímé přehrávání posílá původní\nsoubor v plné kvalitě i s "
        "převíjením. Živá TV se řídí stejnou volbou.");
    // The net module keeps its own copy of the preference, so a change has to be passed on as well
    // as stored.
    if (ImGui::Checkbox(Translate("Žádat od Emby HEVC (H.265) místo H.264"), &ui.embyPreferHevc))
        net::SetEmbyPreferHevc(ui.embyPreferHevc);
    Tip("HEVC má při stejné kvalitě asi poloviční datový tok, takže se úsek\nstáhne dřív a čekání po převinutí je "
        "kratší; kvalita ani strop\ndatového toku se nemění. Když ho program neotevře, vrátí se sám\nk H.264 do konce "
        "běhu, jen první pokus se může na chvíli\nprojevit na obraze. Vyzkoušejte to před akcí a při rozpadlém\nobrazu "
        "to tady vypněte.");
    // The note appears only while HEVC is wanted and the net module gives a reason why it does not
    // apply; no reason means no note.
    if (ui.embyPreferHevc)
        if (const std::optional<std::string> reason = net::EmbyHevcStatusText()) {
            ImGui::SameLine();
            ImGui::TextDisabled("(%s: %s)", Translate("neplatí"), reason->c_str());
        }
}

// kind 1 of the stored output is a playback device, kind 2 a multichannel driver (a running JACK server).
void DefaultOutputChoice(Player& player, AppUiState& ui) {
    using namespace settings;
    Heading("Výchozí výstupní zařízení pro nové playlisty");
    Tip("Nově vytvořený playlist (tlačítko \"+\" u záložek) dostane\ntohle zařízení. Existující playlisty si drží svůj "
        "vlastní\nvýstup nezávisle (pravý klik na záložku -> Výstupní zařízení).");
    // Taken every frame: servers that start or end show at once, in the preview too.
    const std::vector<OutputDriverEntry> drivers = ListOutputDrivers(player);
    // A reference, so each choice below changes the stored default at once. There is no confirming
    // step and no apply flag.
    OutputSelection& out = ui.defaultOutput;
    const bool driver = out.kind == 2;
    // A chosen device that is absent stays the choice (new playlists get it and go to it when it appears); the
    // default device it plays on meanwhile is the one shown and ticked.
    const int found = out.kind == 1 ? player.findOutputDevice(out.deviceId.data()) : -1;
    // The fallback name remains both when the system default is chosen and when the chosen device
    // is not present. A driver is shown by its stored name without checking that it is in the
    // list.
    std::string preview = Translate("Výchozí zařízení systému");
    if (driver)
        preview = DriverDisplayName(out.asioDriver);
    else if (found >= 0)
        preview = player.outputDevices[static_cast<size_t>(found)].name;
    // Shared by the ungrouped devices and the families. The index counts in player.outputDevices,
    // not within a group, so it is also a unique ImGui ID across the whole popup.
    auto deviceItem = [&](int index) {
        const OutputDeviceInfo& device = player.outputDevices[static_cast<size_t>(index)];
        ImGui::PushID(index);
        if (ImGui::Selectable(device.name.c_str(), !driver && index == found)) {
            // The kind, id and name are written together. The id is what the device is looked up
            // by above; the driver's name is left as it was.
            out.kind = 1;
            out.deviceId = device.id;
            out.deviceName = device.name;
        }
        ImGui::PopID();
    };
    FitNextItemToLabel("##defaultOutputCombo");
    if (ImGui::BeginCombo("##defaultOutputCombo", preview.c_str())) {
        // Refreshed only in the frame in which the popup opens, not in every frame it stays open.
        // The drivers list was taken before this call, so a driver found by it appears in the next
        // frame.
        if (ImGui::IsWindowAppearing()) RefreshOutputDrivers(player);
        if (ImGui::Selectable(Translate("Výchozí zařízení systému"), !driver && found < 0)) {
            // Clears the id and name too, so no earlier device remains behind a kind that does not
            // use one.
            out.kind = 0;
            out.deviceId.fill('\0');
            out.deviceName.clear();
        }
        ImGui::Separator();
        std::vector<int> ungrouped;
        std::map<std::string, std::vector<int>> families;
        // The map sorts families by name, so the order in which they are to be drawn is kept
        // separately in this list.
        std::vector<std::string> familyOrder;
        GroupOutputDevices(player.outputDevices, ungrouped, families, familyOrder);
        for (int index : ungrouped)
            deviceItem(index);
        for (const std::string& family : familyOrder) {
            ImGui::Separator();
            ImGui::TextDisabled("%s", family.c_str());
            for (int index : families[family])
                deviceItem(index);
        }
        if (!drivers.empty()) {
            ImGui::Separator();
            ImGui::TextDisabled("JACK");
            for (size_t i = 0; i < drivers.size(); ++i) {
                const std::string& name = drivers[i].name;
                // The offset keeps driver IDs away from the device indices used as IDs in the same
                // popup; device 0 and driver 0 would otherwise share one.
                ImGui::PushID(1000 + static_cast<int>(i));
                // The start channel and mono are set below the list.
                if (ImGui::Selectable(name.c_str(), driver && out.asioDriver == name)) {
                    // The start channel and mono are not reset here, so switching between drivers
                    // keeps them.
                    out.kind = 2;
                    out.asioDriver = name;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndCombo();
    }
    if (out.kind == 2) {
        ImGui::Indent();
        // Stored from 0 and shown from 1: a stored 2 is edited as 3. Anything typed below 1
        // becomes 0, the first channel.
        int shownChannel = out.startChannel + 1;
        ImGui::SetNextItemWidth(120.0f);
        if (ImGui::InputInt(Translate("Počáteční výstupní kanál"), &shownChannel, 1, 100))
            out.startChannel = shownChannel < 1 ? 0 : shownChannel - 1;
        ImGui::Checkbox(Translate("Mono"), &out.mono);
        ImGui::Unindent();
    }
}

} // namespace

// Returns a pointer into the net module's own table and its length in count. Nothing is copied, so
// the caller must neither free nor change it, and must stay below count.
const EmbyQualityEntry* EmbyQualityList(int& count) {
    const std::span<const net::EmbyQualityStep> steps = net::EmbyQualitySteps();
    count = static_cast<int>(steps.size());
    return steps.data();
}

// Finds the step to show for a stored setting in two passes. An exact match of bitrate and height
// wins; failing that, the first step with the same bitrate. If 4000 kbps at 720 is stored and the
// table has 4000 only at 1080, that step is returned. The result is -1 when the bitrate is not in
// the table.
int EmbyQualityPreview(int kbps, int height) {
    int count = 0;
    const EmbyQualityEntry* list = EmbyQualityList(count);
    for (int i = 0; i < count; ++i)
        if (list[i].kbps == kbps && list[i].height == height) return i;
    // A separate pass is needed: testing the bitrate alone in the first loop could return an
    // earlier step before the exact one is reached.
    for (int i = 0; i < count; ++i)
        if (list[i].kbps == kbps) return i;
    return -1;
}

namespace settings {

void ResetPlaybackSectionState() {
    // Must come before the state is replaced, because the assignment below would let go of the
    // password's characters without overwriting them.
    ZeroPassword();
    // Also drops the font list, so it is read again, and the pointers to FFmpeg queries, whose
    // answers are then not taken. The sign-in attempt is outside this struct for the reason given
    // at its declaration.
    g_state = PlaybackSectionState{};
    // A verdict is forgotten; an attempt still running keeps its state for its thread.
    int32_t failed = 3;
    // Changes the status only if it is 3 at that very moment. A separate test and store could
    // overwrite a value set by the thread in between. The message is cleared just in that case,
    // since during a running attempt the thread may be writing it.
    if (g_embyLogin.status.compare_exchange_strong(failed, 0, std::memory_order_acq_rel)) g_embyLogin.message.clear();
}

// Draws the whole section in a fixed order: media, the Emby server, process priority, the
// end-of-track option and the default output. Call it every frame while the section is visible,
// because background answers (sign-in, FFmpeg search and version) are collected only while it is
// drawn.
void DrawPlaybackSection(Player& player, AppUiState& ui) {
    MediaOptions(ui);
    GroupGap();
    EmbyOptions(ui);
    ImGui::Spacing();
    ImGui::Separator();
    Heading("Přednost přehrávání v systému");
    ImGui::Spacing();
    // The setting and the request to apply it are separate: the flag is raised only on a change,
    // so the priority is not set again every frame.
    if (ImGui::Checkbox(Translate("Vyšší priorita procesu"), &ui.raiseProcessPriority)) ui.applyProcessPriority = true;
    Tip("Zapnuto = program si řekne systému o přednost před ostatními\nprogramy (nižší hodnota nice, a kde to systém "
        "dovolí, plánování\nv reálném čase pro zvuk). Pomůže, když zvuk trhá kvůli jinému\nprogramu (kopírování, "
        "antivir, kompilace). Vlákna na pozadí\n(waveforma, metadata, ticho, sken pluginů) mají vždy nižší\nprioritu.");
    ImGui::Spacing();
    ImGui::Separator();
    Heading("Co po dohrání skladby");
    ImGui::Spacing();
    // Only stores the permission; the playlists' own end-of-track modes are not touched here.
    ImGui::Checkbox(Translate("Nabízet i volbu zůstat na aktuální skladbě"), &ui.allowStayOnTrack);
    Tip("Ikona \"co po dohrání\" v přehrávači cyklí mezi režimy.\nZapnuto = tři volby (pokračovat dál, počkat na "
        "další,\nzůstat na aktuální skladbě). Vypnuto = jen první dvě;\nplaylisty, které zrovna byly na třetí, se "
        "vrátí na první.");
    ImGui::Spacing();
    ImGui::Separator();
    // Comes last and is the one part that needs the player, for its list of devices and drivers.
    DefaultOutputChoice(player, ui);
}

} // namespace settings

} // namespace ui
