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
    // The damaged-state notice.
    {"Uložený stav byl poškozený###statenotice", "The saved state was damaged###statenotice"},
    {"Soubor se stavem přehrávače (state.json) nešel přečíst. Playlisty a nastavení začínají znovu od výchozích "
     "hodnot.",
     "The player's state file (state.json) could not be read. Playlists and settings start again from their "
     "defaults."},
    {"Poškozený soubor zůstal uložen jako:", "The damaged file was kept as:"},
    {"OK##statenotice", "OK##statenotice"},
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
    // Palette colours, themes and tab colours (settings window).
    {"Pozadí okna", "Window background"},
    {"Pozadí panelů", "Panel background"},
    {"Okraje a oddělovače", "Borders and separators"},
    {"Akcent", "Accent"},
    {"Akcent (světlý)", "Accent (bright)"},
    {"Akcent (ztlumený — rozbalený seznam)", "Accent (dimmed — open list)"},
    {"Tlačítka", "Buttons"},
    {"Tlačítka (pod myší)", "Buttons (hovered)"},
    {"Tlačítka (stisknutá)", "Buttons (pressed)"},
    {"Text", "Text"},
    {"Text (sekundární)", "Text (secondary)"},
    {"Ikony (glyfy)", "Icons (glyphs)"},
    {"Výstraha (červená)", "Warning (red)"},
    {"Řádek tabulky (playlist)", "Table row (playlist)"},
    {"Řádek tabulky (lichý — jen přehled zkratek)", "Table row (odd — shortcut overview only)"},
    {"Čáry v tabulce", "Table lines"},
    {"Titulková lišta okna (Windows 11+)", "Window title bar (Windows 11+)"},
    {"Text titulkové lišty (Windows 11+)", "Title bar text (Windows 11+)"},
    {"Skladba (nepřehraná)", "Track (not played)"},
    {"Skladba (přehraná)", "Track (played)"},
    {"Skladba (načtená)", "Track (loaded)"},
    {"Rámeček vybrané skladby", "Frame of the selected track"},
    {"Vybraný playlist (orámování)", "Selected playlist (frame)"},
    {"Vybraný playlist (název)", "Selected playlist (name)"},
    {"Záložka playlistu bez vlastní barvy", "Playlist tab without its own colour"},
    {"Vyx", "Vyx"},
    {"Klasická (tmavá)", "Classic (dark)"},
    {"Světlá (slunečný den)", "Light (sunny day)"},
    {"Červená", "Red"},
    {"Oranžová", "Orange"},
    {"Žlutá", "Yellow"},
    {"Zelená", "Green"},
    {"Azurová", "Cyan"},
    {"Modrá", "Blue"},
    {"Fialová", "Purple"},
    {"Růžová", "Pink"},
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
