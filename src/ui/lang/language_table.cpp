#include "ui/lang/translate.h"

namespace ui {

namespace {

// Czech text as the code passes it, English text. Identifier suffixes after
// "##" or "###" are repeated unchanged; placeholders are kept in order.
const LanguagePair kTable[] = {
    // Telling rows of other windows.
    {"Skutečný výstup", "Actual output"},
    {"Zvukový výstup přestal odebírat data.", "The audio output stopped consuming data."},
    {"Nahrává se %02d:%02d.", "Recording %02d:%02d."},
    {"disk nestíhal, zahozeno %llu snímků", "the disk could not keep up, %llu frames dropped"},
    {"Zrušit##radio", "Cancel##radio"},
    {"Vyber plugin ze shellu###vstpick", "Select plugin from shell###vstpick"},
    {"SKOK", "BEAT JUMP"},
    {"CÍL", "TGT"},
    {"Stop", "Stop"},
    {"3 s", "3 s"},
    // Settings window: language.
    {"Chybějící anglické překlady od přepnutí jazyka: %d",
     "Missing English translations since the language switch: %d"},
    // Main window frame.
    {"Chyba", "Error"},
    {"Audio se nepodařilo inicializovat.", "Audio could not be initialised."},
    {"Minimalizovat", "Minimise"},
    {"Ukončit režim celého okna", "Leave full-window mode"},
    {"Otevřít Nastavení", "Open Settings"},
    {"Zavřít Ulvo", "Close Ulvo"},
    {"Původní", "Original"},
    {"Záře", "Glow"},
    {"Skin přehrávače", "Player skin"},
    {"nahrávám efekty…", "loading effects…"},
    {"Vytvoř nebo vyber playlist dole.", "Create or select a playlist below."},
    {"Vyber playlist v okně Playlisty.", "Select a playlist in the Playlists window."},
    {"Vytvoř playlist.", "Create a playlist."},
    {"Okno přehrávače není aktivní", "The player window is not active"},
    {"Nefungují klávesové zkratky", "Keyboard shortcuts do not work"},
    // Shared widgets.
    {"Tvar fade-out", "Fade-out shape"},
    {"Tvar fade-in", "Fade-in shape"},
    {"Linearni", "Linear"},
    {"Pomaly nabeh", "Slow start"},
    {"Rychly nabeh", "Fast start"},
    {"Hladka (S)", "Smooth (S)"},
    {"Strma (S)", "Steep (S)"},
    {"Konstantni hlasitost", "Constant power"},
    // Areas drawn by parts still to come.
    {"Horní lišta", "Top bar"},
    {"Přehrávač", "Player"},
    {"Sampler", "Sampler"},
    {"Záložky playlistů", "Playlist tabs"},
    {"Seznam skladeb", "Track list"},
};

} // namespace

const LanguagePair* LanguageTable(int& count) {
    count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

} // namespace ui
