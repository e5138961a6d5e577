/*
 * Draws the table in which the user rebinds keys, two slots per function, and writes the result
 * straight into the ShortcutTable of the UI state. The entry array is rebuilt on every draw and
 * points into that table. A click on a slot starts a capture, and a key pressed in a later frame,
 * with the modifiers held then, becomes its chord. If another slot already has that chord, nothing
 * is written yet: the conflict is parked and a modal popup, drawn after the table, decides. The
 * running capture and the parked conflict live in globals because both span several frames.
 */
#include "ui/tools/settings_shortcuts.h"

#include "platform/key_codes.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <algorithm>
#include <imgui.h>

namespace ui::settings {

namespace {

// The slot waiting for a key, as entry * 2 + slot, or -1 when none is; the second slot of entry 4
// is 9. One variable for the whole table means at most one capture at a time.
int g_captureSlot = -1;
ShortcutConflict g_conflict;
// The chord that waits for the popup's answer; it has meaning only while g_conflict.pending is
// true.
KeyShortcut g_conflictBinding;

// A modifier pressed on its own never ends a capture, and Escape cancels it.
bool IsCaptureKey(int code) {
    namespace k = platform::key;
    if (code == k::Escape) return false;
    // Relies on the modifier keys forming one unbroken run of codes from LeftCtrl to RightSuper;
    // any other key numbered inside that run could not be bound.
    return code < k::LeftCtrl || code > k::RightSuper;
}

// The first key of the table pressed in this frame (key repeat does not count), in key-number order; -1 none.
int FirstPressedKey() {
    const ImGuiIO& io = ImGui::GetIO();
    // The walk ends at the first code that is not a named key, so named keys must follow one
    // another without a gap from Tab on.
    for (int code = platform::key::Tab; platform::key::IsNamedKey(code); ++code) {
        if (!IsCaptureKey(code)) continue;
        const int scancode = platform::key::ToSdlScancode(code);
        // ImGui's key arrays are indexed by SDL scancode here, not by the table's own key number,
        // so a key without a scancode or with one beyond the array is skipped before the lookup.
        if (scancode < 0 || scancode >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) continue;
        // The duration is exactly zero only in the frame in which the key goes down, so a key
        // already held when the capture began is not taken.
        if (io.KeysDown[scancode] && io.KeysDownDuration[scancode] == 0.0f) return code;
    }
    return -1;
}

// Returns a reference into the ShortcutTable behind the entry, so assigning to it changes the
// user's binding at once.
KeyShortcut& Slot(ShortcutEntry& entry, int slot) {
    return slot == 0 ? entry.action->primary : entry.action->secondary;
}

// The modifiers have to match exactly: Ctrl+S and Ctrl+Shift+S are different chords and may belong
// to different functions.
bool SameChord(const KeyShortcut& a, const KeyShortcut& b) {
    return a.key == b.key && a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt;
}

// Draws slot s of entry e and, while that slot is capturing, looks for its key. count has to cover
// the whole entry array and not just the visible rows, since the conflict search runs over all of
// it.
void ShortcutSlotButton(ShortcutEntry* entries, int count, int e, int s) {
    // The same number serves as ImGui ID and as capture id. Without the pushed ID, the "x" buttons
    // and slots showing equal text would collide.
    const int id = e * 2 + s;
    ImGui::PushID(id);
    const bool capturing = g_captureSlot == id;
    KeyShortcut& binding = Slot(entries[e], s);
    const std::string text = capturing ? std::string(Translate("Stiskni...")) : ShortcutChordText(binding);
    // A click on the slot that is already capturing cancels the capture; a click on another slot
    // moves the capture there.
    if (ImGui::Button(text.c_str(), ImVec2(130.0f, 0.0f))) g_captureSlot = capturing ? -1 : id;
    if (ImGui::IsItemHovered() && !capturing) Tooltip("%s", Translate("Klikem nastavíš novou zkratku pro tento slot."));
    // capturing was read before the button, so a capture starts looking for keys one frame after
    // the click, and the second test drops a capture that this frame's click has just cancelled.
    if (capturing && g_captureSlot == id) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            g_captureSlot = -1;
        } else if (const int key = FirstPressedKey(); key >= 0) {
            const ImGuiIO& io = ImGui::GetIO();
            // The modifiers are taken as they stand when the main key goes down: holding Ctrl and
            // Shift and then pressing S gives S with ctrl and shift set and alt clear.
            const KeyShortcut wanted{key, io.KeyCtrl, io.KeyShift, io.KeyAlt};
            int otherEntry = -1, otherSlot = -1;
            for (int oe = 0; oe < count && otherEntry < 0; ++oe)
                for (int os = 0; os < 2; ++os) {
                    // Only the slot being set is skipped, so pressing its present chord again just
                    // stores it anew. The other slot of the same function is compared too and can
                    // be the conflict.
                    if (oe == e && os == s) continue;
                    if (SameChord(Slot(entries[oe], os), wanted)) {
                        otherEntry = oe;
                        otherSlot = os;
                        break;
                    }
                }
            if (otherEntry < 0) {
                binding = wanted;
            } else {
                // The binding stays untouched until the popup is answered. Indices are parked
                // rather than pointers because the entry array lasts for one draw only, and the
                // name is kept untranslated for the popup to translate.
                g_conflict = ShortcutConflict{true,
                                              e,
                                              s,
                                              otherEntry,
                                              otherSlot,
                                              ShortcutChordText(wanted),
                                              platform::TruncateUtf8(entries[otherEntry].name, 63)};
                g_conflictBinding = wanted;
            }
            // The capture ends in both cases; after a conflict the popup takes over.
            g_captureSlot = -1;
        }
    }
    ImGui::SameLine(0.0f, 4.0f);
    if (ImGui::SmallButton("x")) {
        // Only the key is cleared and the modifiers stay behind. That is enough: a negative key is
        // shown as "-" and never equals a captured chord, whose key is zero or more.
        binding.key = -1;
        if (g_captureSlot == id) g_captureSlot = -1;
    }
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Vypnout tento slot."));
    ImGui::PopID();
}

// tip may be null, and the row then has no help text. Both slots are drawn with the full count, so
// each can find conflicts in every entry.
void ShortcutTableRow(ShortcutEntry* entries, int count, int e, const char* tip) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextWrapped("%s", Translate(entries[e].name));
    if (tip) Tip(tip);
    ImGui::TableSetColumnIndex(1);
    ShortcutSlotButton(entries, count, e, 0);
    ImGui::TableSetColumnIndex(2);
    ShortcutSlotButton(entries, count, e, 1);
}

// Has to be called outside the table and any pushed ID, as it is in DrawShortcutsSection, and with
// entries in the same order as when the conflict was found, since g_conflict holds indices into
// them.
void DrawConflictPopup(ShortcutEntry* entries) {
    if (!g_conflict.pending) return;
    const char* title = Translate("Konflikt klávesové zkratky");
    // The popup is opened whenever a conflict is pending and it is not showing, so only an answer
    // gets rid of it. The title is also its ID and must be the same in all three calls.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const char* otherName = g_conflict.otherName.empty() ? "" : Translate(g_conflict.otherName.c_str());
    // The translation serves as the format string and has to keep two %s in this order, chord
    // first and function second.
    ImGui::TextWrapped(Translate("Klávesa \"%s\" je už použita pro funkci \"%s\"."), g_conflict.chord.c_str(),
                       otherName);
    ImGui::TextUnformatted(Translate("Přesunout ji sem a odebrat z původní funkce?"));
    ImGui::Spacing();
    // 0 means no answer yet and leaves the popup open, 1 moves the chord, and any other value
    // drops it with both slots unchanged.
    const int answer = YesNoButtons(Translate("Ano, presunout"), Translate("Zrušit"), 140.0f, 140.0f);
    if (answer == 1) {
        // The old slot is switched off and the new one gets the chord, so it is never on two
        // functions. The two are always different slots, because the search skips the one being
        // set; clearing the first cannot undo the second.
        Slot(entries[g_conflict.otherEntry], g_conflict.otherSlot).key = -1;
        Slot(entries[g_conflict.entry], g_conflict.slot) = g_conflictBinding;
    }
    if (answer != 0) {
        // Clearing pending along with closing keeps the next frame from opening the popup again.
        g_conflict = ShortcutConflict{};
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// entry is a position in the table of ShortcutEntries, so inserting or moving a line there means
// renumbering the tips.
struct RowTip {
    int entry;
    const char* tip;
};

const RowTip kRowTips[] = {
    {0, "Načte skladbu pod kurzorem myši v tabulce playlistu, ale\nnespustí přehrávání (jako \"Načíst soubor\" v "
        "jejím menu)."},
    {1, "Odstraní skladbu pod kurzorem myši v tabulce playlistu\n(jako tlačítko \"x\" nebo \"Odstranit\" v jejím "
        "menu)."},
    {4, "Vč. případného fadeoutu (Nastavení -> Přehrávání)."},
    {10, "Označí všechny skladby zobrazeného playlistu (mazání z jeho\nkontextového menu nebo zkratka výše je pak "
         "odstraní najednou)."},
    {11, "Přepne na další záložku playlistu (za poslední\npokračuje první)."},
    {12, "Přepne na předchozí záložku playlistu (před první\npokračuje poslední)."},
    {13, "Přepne na playlist a skladbu, která hraje (solo, ne paralelní),\njako klik na velký název vedle času."},
    {14, "Přesune playlisty do vlastního okna nebo zpět,\njako tažení úchytu nad tabulkou skladeb."},
    {15, "Přepne výběr skladby pod kurzorem a posune kurzor o řádek níž\n(jako Insert ve správcích souborů). Výběr "
         "jde i Ctrl+klikem,\nShift+klikem a Shift+šipkou."},
    {16, "Přejmenuje vybranou záložku playlistu přímo v ní,\njako dvojklik na záložku."},
    {17, "Přejmenuje soubor skladby pod myší na disku (nejen zobrazený\nnázev), jako \"Přejmenovat soubor...\" v "
         "jejím menu."},
    {18, "Zkontroluje soubory skladeb na disku: chybějící nabídne\nodebrat, změněným znovu načte waveformu a "
         "metadata;\nobojí ukáže v dialogu se seznamem."},
    {19, "Otevře hledání v aktuálním playlistu (lupa u záložek); tabulka\npak ukáže jen skladby, jejichž název "
         "obsahuje text. Esc hledání zavře."},
    {20, "Nouzové vypnutí všech hrajících samplů, hned, bez dozvuků\na bez ohledu na skupiny; funguje i se skrytým "
         "samplerem.\nVýchozí \",\" vedle nuly na numerické klávesnici."},
    {21, "Zastaví hudbu: hrající solo playlist, i když je vybraný jiný;\nparalelních playlistů a samplů se "
         "nedotkne; zastaví s fadeoutem\nplaylistu. Výchozí Num0."},
    {22, "Zobrazí (a dalším stiskem skryje) lištu sampleru mezi\npřehrávačem a playlistem; pady na numerické "
         "klávesnici hrají\ni se skrytou lištou. Výchozí Ctrl+Shift+S."},
    {23, "Otevře (a dalším stiskem zavře) okno pro osvětlovače: velký\nnázev hrající skladby, uplynulý a zbývající "
         "čas se setinami,\nwaveforma s kurzorem, další skladba. Poprvé se otevře na druhém\nmonitoru, pak si "
         "pamatuje, kam ho přetáhneš; dvojklik v něm\nho maximalizuje a zase vrátí. Výchozí Ctrl+Shift+L."},
    {24, "Otevře (a dalším stiskem zavře) okno s obrazem videa; dokud\nnení otevřené, video se vůbec nedekóduje. "
         "Výchozí samotné V,\nkteré se nebere při psaní do pole (hledání, přejmenování)."},
    {25, "Zobrazí (a dalším stiskem skryje) tabulku playlistu pod\npřehrávačem. Výchozí Ctrl+Shift+P."},
    {27, "Zapne a vypne titulky ve videu, stejně jako přepínač v\n\"Přehrávání\". Vypnuté titulky se nekreslí ani "
         "nehledají.\nFunguje i s kurzorem v okně s obrazem (jazyk titulků se tam\nvolí pravým klikem). Výchozí "
         "Ctrl+T."},
};

// Returns null for an entry without a tip, such as 3, and ShortcutTableRow then leaves the tip
// out.
const char* RowTipOf(int entry) {
    for (const RowTip& t : kRowTips)
        if (t.entry == entry) return t.tip;
    return nullptr;
}

} // namespace

// Fills e with pointers into s, so s must outlive e. The position of a line is its identity: the
// tips, the capture ids and the row loop in DrawShortcutsSection all count on it, so a new line in
// the middle shifts every one of them.
void ShortcutEntries(ShortcutTable& s, ShortcutEntry (&e)[kShortcutEntryCount]) {
    const ShortcutEntry table[kShortcutEntryCount] = {
        {"Načíst soubor", &s.loadTrack},
        {"Odstranit skladbu", &s.deleteTrack},
        {"Předchozí", &s.prev},
        {"Přehrát / pauza", &s.playPause},
        {"Stop", &s.stop},
        {"Další", &s.next},
        {"Opakovat", &s.loop},
        {"Náhodně", &s.shuffle},
        {"Hlasitost +5 %", &s.volumeUp},
        {"Hlasitost -5 %", &s.volumeDown},
        {"Vybrat všechny skladby", &s.selectAllTracks},
        {"Další playlist", &s.nextPlaylist},
        {"Předchozí playlist", &s.prevPlaylist},
        {"Přejít na hrající skladbu", &s.jumpToPlaying},
        {"Oddělit / připojit playlist", &s.togglePlaylistDetach},
        {"Přepnout výběr skladby", &s.toggleSelectTrack},
        {"Přejmenovat playlist", &s.renamePlaylist},
        {"Přejmenovat soubor skladby", &s.renameTrackFile},
        {"Obnovit seznam souborů", &s.refreshFileList},
        {"Hledat v playlistu", &s.searchPlaylist},
        {"Vypnout všechny samply", &s.samplerStopAll},
        {"Zastavit hudbu (solo playlist)", &s.stopSoloPlaylist},
        {"Zobrazit / skrýt sampler", &s.toggleSampler},
        {"Okno pro osvětlovače", &s.lightingWindow},
        {"Okno s obrazem (video)", &s.videoWindow},
        {"Zobrazit / skrýt playlist", &s.togglePlaylist},
        {"", &s.outputWindows},
        {"Titulky ve videu (zapnout / vypnout)", &s.toggleSubtitles},
        {"", &s.measureWindow},
    };
    for (int i = 0; i < kShortcutEntryCount; ++i)
        e[i] = table[i];
}

// The negative key is tested first because a switched-off slot may still hold modifiers. The order
// is fixed as Ctrl, Shift, Alt, so equal chords always give equal text.
std::string ShortcutChordText(const KeyShortcut& b) {
    if (b.key < 0) return "-";
    std::string text;
    if (b.ctrl) text += "Ctrl+";
    if (b.shift) text += "Shift+";
    if (b.alt) text += "Alt+";
    return text + platform::key::KeyName(b.key);
}

// The value packs both parts: 9 means entry 9 / 2 = 4 and slot 9 % 2 = 1. Test for -1 before
// unpacking it.
int ShortcutCaptureSlot() {
    return g_captureSlot;
}

// A reference to the live state and not a snapshot: its contents are reset once the popup is
// answered, so copy what has to last longer.
const ShortcutConflict& PendingShortcutConflict() {
    return g_conflict;
}

// Drops a running capture and an unanswered conflict without touching any binding.
// g_conflictBinding may keep its old value, as it is read only while a conflict is pending.
void ResetShortcutsSectionState() {
    g_captureSlot = -1;
    g_conflict = ShortcutConflict{};
}

void DrawShortcutsSection(AppUiState& ui) {
    ShortcutEntry entries[kShortcutEntryCount];
    ShortcutEntries(ui.shortcuts, entries);
    Dimmed("Každá funkce má 2 nezávislé zkratky (hlavní + alternativní) —");
    Dimmed("kterákoli z nich funkci spustí. Klik na tlačítko nastaví nový");
    Dimmed("stisk, \"x\" ten slot vypne. Stejnou klávesu nelze mít na dvou");
    Dimmed("funkcích současně — appka na to upozorní a nabídne přesun.");
    ImGui::Spacing();
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter;
    if (ImGui::BeginTable("shortcuts_tbl", 3, flags)) {
        ImGui::TableSetupColumn(Translate("Funkce"), ImGuiTableColumnFlags_WidthStretch);
        // A slot: its button and the small "x" beside it, and room for the column's whole header.
        const ImGuiStyle& style = ImGui::GetStyle();
        const char* first = Translate("Zkratka 1 (hlavní)");
        const char* second = Translate("Zkratka 2 (alternativní)");
        // The widest need wins. With a spacing of 8, an "x" 7 wide and a padding of 4, the buttons
        // need 130 + 8 + 7 + 8 + 1 = 154, which beats 150 unless a header is wider. The 130 has to
        // follow the button width in ShortcutSlotButton.
        const float slot = std::max(
            {150.0f, 130.0f + style.ItemSpacing.x + ImGui::CalcTextSize("x").x + 2 * style.FramePadding.x + 1.0f,
             ImGui::CalcTextSize(first).x, ImGui::CalcTextSize(second).x});
        ImGui::TableSetupColumn(first, ImGuiTableColumnFlags_WidthFixed, slot);
        ImGui::TableSetupColumn(second, ImGuiTableColumnFlags_WidthFixed, slot);
        ImGui::TableHeadersRow();
        // Entries 26 and 28 get no row, yet they stay in the array and the full count is passed
        // on, so a chord held by one of them still raises a conflict.
        for (int e = 0; e <= 27; ++e)
            if (e != 26) ShortcutTableRow(entries, kShortcutEntryCount, e, RowTipOf(e));
        ImGui::EndTable();
    }
    Dimmed("Předchozí/Přehrát-pauza/Stop/Další/Opakovat/Náhodně/Hlasitost");
    Dimmed("platí pro AKTUÁLNĚ VYBRANÝ playlist (přehrávač).");
    // Drawn after the slots, so a conflict found in this frame opens its popup in the same frame.
    DrawConflictPopup(entries);
    GroupGap();
    // Writes straight into the shortcut table of the UI state, but it is not one of the entries
    // and so takes no part in captures or conflicts.
    ImGui::Checkbox(Translate("Sipky Up/Down navigujuji vyber v playlistu"), &ui.shortcuts.arrowsNavigatePlaylist);
    Tip("Kdyz je mys nad prehravacem (kdekoli MIMO waveformu), sipky\nUp/Down posunuji vyber radku v playlistu (jako "
        "v seznamu\nsouboru) - Enter pak spusti vybranou skladbu. Nad waveformou\nsipky nedelaji nic (nekolidujou s "
        "jejim ovladanim).");
    GroupGap();
    Heading("Pevné (nenastavitelné) zkratky");
    // These texts go through "%s" so that a percent sign in a translation is not read as a format.
    ImGui::BulletText("%s", Translate("Enter — spustit vybranou skladbu v tabulce playlistu"));
    ImGui::BulletText("%s", Translate("Dvojklik na skladbu — spustit ji"));
    ImGui::BulletText("%s", Translate("Sipky Up/Down v playlistu — viz prepinac vyse"));
}

} // namespace ui::settings
