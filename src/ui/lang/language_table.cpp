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
    // Top bar, player pane and its option popups.
    {"Nahrávat %d kanálů, %s", "Recording %d channels, %s"},
    {"do složky: %s", "to folder: %s"},
    {"(nenastavená!)", "(not set!)"},
    {"Není armovaný ani jeden kanál — nahraje se prázdno.", "No channel is armed — the recording will be empty."},
    {"Volné místo: %s — vydrží %s", "Free space: %s — lasts %s"},
    {"Volné místo: %s", "Free space: %s"},
    {"Po %s se každý kanál rozdělí do dalšího souboru \"… (2).wav\".",
     "After %s each channel continues in another file \"… (2).wav\"."},
    {"Kliknutim prejdes na tuto skladbu v playlistu", "Click to go to this track in the playlist"},
    {"POZOR: vstupní zařízení přestalo dodávat zvuk.\nV nahrávce chybí úsek — podrobnosti v okně Nahrávání.",
     "WARNING: the input device stopped delivering sound.\nA part of the recording is missing — details in the "
     "Recording window."},
    {"POZOR: zápis na disk selhal (plný disk?).\nČást nahrávky se neuložila — podrobnosti v okně Nahrávání.",
     "WARNING: writing to disk failed (disk full?).\nPart of the recording was not saved — details in the Recording "
     "window."},
    {"POZOR: disk nestíhá, část zvuku se zahodila.\nNahrávka není úplná — podrobnosti v okně Nahrávání.",
     "WARNING: the disk cannot keep up, some sound was dropped.\nThe recording is incomplete — details in the "
     "Recording window."},
    {"POZOR: při poslední nahrávce došlo k poruše.\nNahrávka není úplná — podrobnosti v okně Nahrávání.",
     "WARNING: the last recording had a fault.\nThe recording is incomplete — details in the Recording window."},
    {"Nahrávání běží (%02d:%02d)\n(klikem zastavíte; pravým tlačítkem otevřete nastavení nahrávání)",
     "Recording (%02d:%02d)\n(click to stop; right-click opens the recording settings)"},
    {"Nahrávání ze vstupů\n(klikem spustíte; pravým tlačítkem otevřete nastavení nahrávání)",
     "Recording from the inputs\n(click to start; right-click opens the recording settings)"},
    {"Kliknutim prejdes na tuto skladbu", "Click to go to this track"},
    {"Nápověda", "Help"},
    {"Nastavení", "Settings"},
    {"Spustit nahrávání?", "Start recording?"},
    {"Zastavit nahrávání?", "Stop recording?"},
    {"Nahrává se %02d:%02d. Zastavit a dokončit soubory?", "Recording %02d:%02d. Stop and finish the files?"},
    {"Ano, spustit", "Yes, start"},
    {"Ano, zastavit", "Yes, stop"},
    {"Zrušit", "Cancel"},
    {"Ukončit Ulvo? Nahrává se!", "Quit Ulvo? Recording is running!"},
    {"Nahrávka se před ukončením regulérně dokončí\na soubory se uzavřou.",
     "The recording is finished properly before quitting\nand the files are closed."},
    {"U síťové složky to může chvíli trvat.", "With a network folder this may take a while."},
    {"Dokončit a ukončit", "Finish and quit"},
    {"Pokračovat v nahrávání", "Keep recording"},
    {"Ukončit Ulvo? Hraje se!", "Quit Ulvo? A track is playing!"},
    {"Právě hraje skladba - opravdu chcete Ulvo ukončit?", "A track is playing - do you really want to quit Ulvo?"},
    {"Ukončit", "Quit"},
    {"Pokračovat v přehrávání", "Keep playing"},
    {"obrázek · zbývá %s", "picture · %s left"},
    {"Radio: pripojuji...", "Radio: connecting..."},
    {"Radio: vypadek spojeni, obnovuji (%d.)", "Radio: connection lost, reconnecting (%d.)"},
    {"(nacitam...)", "(loading...)"},
    {"Zamek pretoceni: %s\n(klikem %s - chrani waveformu i seek listu\nproti nechtenemu posunu pozice pri hrani)",
     "Seek lock: %s\n(click to %s - protects the waveform and the seek bar\nfrom moving the position by accident while "
     "playing)"},
    {"ZAPNUTO", "ON"},
    {"vypnuto", "off"},
    {"odemknete", "unlock"},
    {"zamknete", "lock"},
    {"Hlasitost: ticho", "Volume: silence"},
    {"Hlasitost: %.1f dB", "Volume: %.1f dB"},
    {"\n(pravym tlacitkem dalsi volby)", "\n(right-click for more options)"},
    {"Predchozi", "Previous"},
    {"Pauza", "Pause"},
    {"Prehrat", "Play"},
    {"Dalsi", "Next"},
    {"Zpět o 5 s (totéž co Ctrl+šipka vlevo)", "Back 5 s (same as Ctrl+Left arrow)"},
    {"Vpřed o 5 s (totéž co Ctrl+šipka vpravo)", "Forward 5 s (same as Ctrl+Right arrow)"},
    {"Opakovat jednu skladbu", "Repeat one track"},
    {"Opakovat celý playlist", "Repeat the whole playlist"},
    {"Opakovat", "Repeat"},
    {"Nahodne", "Shuffle"},
    {"%s\n(klikem prepnete rezim)", "%s\n(click to switch the mode)"},
    {"Prolinani mezi skladbami: %s\n(pravym tlacitkem nastavite delku a tvar)",
     "Crossfade between tracks: %s\n(right-click to set its length and shape)"},
    {"zapnuto", "on"},
    {"zobrazen", "shown"},
    {"skryt", "hidden"},
    {"skryjete", "hide it"},
    {"zobrazite", "show it"},
    {"Sampler: %s\n(klikem %s; 9 padu z numericke klavesnice funguje vzdy; zkratka Ctrl+Shift+S)",
     "Sampler: %s\n(click to %s; the 9 pads on the numeric keypad always work; shortcut Ctrl+Shift+S)"},
    {"Playlist: %s\n(klikem %s; zkratka Ctrl+Shift+P)", "Playlist: %s\n(click to %s; shortcut Ctrl+Shift+P)"},
    {"[Měření]", "[Measurement]"},
    {"Po dohrani: dalsi skladba, prehravani pokracuje", "After the track: next track, playback continues"},
    {"Po dohrani: dalsi skladba, ceka na rucni spusteni", "After the track: next track, waits to be started"},
    {"Po dohrani: stejna skladba od zacatku, ceka na rucni spusteni",
     "After the track: same track from the start, waits to be started"},
    {"Tvar krivky", "Curve shape"},
    {"Prolinani mezi skladbami", "Crossfade between tracks"},
    {"Delka", "Length"},
    {"Prolinat i obraz##xfvid", "Crossfade the picture too##xfvid"},
    {"Zapnuto: pri prolinani se PROLNE i obraz - posledni snimek\ndobihajici skladby sjede a novy najede stejnou "
     "krivkou\njako zvuk. Kdyz novy obraz jeste neni (film ze site se\notevira), stary jen sjede. Vypnuto: obraz "
     "strihne.",
     "On: a crossfade also CROSSFADES the picture - the last frame\nof the ending track fades out and the new one "
     "fades in with\nthe same curve as the sound. When the new picture is not there\nyet (a film from the network is "
     "opening), the old one only fades out. Off: the picture cuts."},
    {"Prolinat i pri rucnim prepnuti skladby", "Crossfade on manual track switches too"},
    {"Vypnuto: Dalsi/Predchozi/poklikani prepne okamzite (bez\nprolinani) - prolina jen prirozene dohrani "
     "skladby.\nZapnuto: prolina i pri rucnim prepnuti.",
     "Off: Next/Previous/double-click switch at once (without\na crossfade) - only a track ending by itself "
     "crossfades.\nOn: manual switches crossfade too."},
    {"Detekce ticha na zacatku", "Silence detection at the start"},
    {"Preskocit ticho na zacatku##silskip", "Skip silence at the start##silskip"},
    {"Po spusteni skladby preskoci uvodni tichou pasaz a hraje\nhned od prvniho zvuku. Plati i pro prolinani do "
     "dalsi\nskladby a pro previnuti na zacatek (Predchozi). Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> "
     "Obecne) obarvi\nikonu Predchozi svetle modre.",
     "When a track starts, its silent opening is skipped and it plays\nfrom the first sound. Also applies to "
     "crossfades into the next\ntrack and to rewinding to the start (Previous). On +\ncoloured buttons (Settings -> "
     "General) colours\nthe Previous icon light blue."},
    {"Prah##silskip", "Threshold##silskip"},
    {"Spolecny prah pro zacatek i konec (viz i tlacitko Dalsi):\nco je pod touto urovni (dBFS), povazuje se za ticho. "
     "-60 dB\n= i slaby sum se bere jako zvuk, -20 dB = za zvuk se bere\naz vyrazny signal.",
     "One threshold for the start and the end (see the Next button too):\nanything below this level (dBFS) counts as "
     "silence. -60 dB\n= even faint noise counts as sound, -20 dB = only a strong\nsignal counts as sound."},
    {"Fade-in pri spusteni", "Fade-in on start"},
    {"Zapnout##playfadein", "Enable##playfadein"},
    {"Stisk Play (obnoveni z pauzy i cerstve spusteni) nerozjede\nhlasitost hned na plno, ale plynule ji nabiha od "
     "ticha -\nz jakekoli pozice (i po seeku, ne jen od zacatku souboru).\nNeplati pro Dalsi/Predchozi ani automaticky "
     "prechod na\ndalsi skladbu po dohrani (ty maji vlastni prolinani).\nZapnute + barevne rozliseni tlacitek "
     "(Nastaveni -> Obecne)\nprida na ikonu Predchozi diagonalni \"rampu\" (stoupajici,\nsvetle modrou - stejny odstin "
     "jako detekce ticha).",
     "Play (resuming from pause or a fresh start) does not start\nat full volume but fades in from silence -\nfrom any "
     "position (also after a seek, not only from the start).\nDoes not apply to Next/Previous or the automatic move "
     "to\nthe next track (they have their own crossfade).\nOn + coloured buttons (Settings -> General)\nadds a "
     "diagonal \"ramp\" to the Previous icon (rising,\nlight blue - the same shade as silence detection)."},
    {"Delka##playfadein", "Length##playfadein"},
    {"Vyber v playlistu", "Selection in the playlist"},
    {"Výběr následuje aktivní skladbu##followactive", "Selection follows the active track##followactive"},
    {"Kdyz se zmeni aktivni skladba (auto-posun po dohrani, cue po\ndohrani, rucni Dalsi/Predchozi, spusteni jine "
     "skladby), modry\nvyber (ramecek) skoci na ni a playlist se na ni odscrolluje.\nRucne vybranou jinou skladbu "
     "(browsing pri hrani) to nechá byt,\ndokud se aktivni skladba reálne nezmeni. GLOBALNI - plati pro\nVSECHNY "
     "playlisty.",
     "When the active track changes (automatic move after the end, cue after\nthe end, manual Next/Previous, starting "
     "another track), the blue\nselection (frame) jumps to it and the playlist scrolls to it.\nAnother track selected "
     "by hand (browsing while playing) is left alone\nuntil the active track really changes. GLOBAL - applies to\nALL "
     "playlists."},
    {"Prolinani uvnitr skladby (skok kurzorem)", "Crossfade within a track (cursor jump)"},
    {"Zapnout##seekxf", "Enable##seekxf"},
    {"Skok na jinou pozici hrajici skladby (klik/tazeni ve\nwaveformu nebo na seek liste) se prolne - stary "
     "usek\ndozni, novy nastoupi. Vypnuto = okamzity strih. Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> "
     "Obecne) obarvi\nikonu Play zelene.",
     "A jump to another position of the playing track (click/drag in\nthe waveform or on the seek bar) crossfades - "
     "the old part\nfades out, the new one comes in. Off = instant cut. On +\ncoloured buttons (Settings -> General) "
     "colours\nthe Play icon green."},
    {"Delka##seekxf", "Length##seekxf"},
    {"Prolinat i obraz##seekxfvid", "Crossfade the picture too##seekxfvid"},
    {"Zapnuto: pri skoku se PROLNE i obraz - posledni snimek pred\nskokem sjede a novy najede stejne dlouho a stejnym "
     "tvarem\nkrivky jako zvuk. Vypnuto: obraz strihne okamzite.",
     "On: a jump also CROSSFADES the picture - the last frame before\nthe jump fades out and the new one fades in for "
     "as long and with\nthe same curve as the sound. Off: the picture cuts at once."},
    {"Zastaveni", "Stopping"},
    {"Fadeout pri rucnim zastaveni - cely playlist", "Fade-out on manual stop - whole playlist"},
    {"Stop nezastavi okamzite, ale plynule stahne hlasitost do\nticha a pak previne na zacatek. Plati pro VSECHNY "
     "skladby\nplaylistu se stejnou delkou i tvarem (viz nize). Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> "
     "Obecne) zmeni ikonu\nStop z plne vyplnene na diagonalni \"rampu\".",
     "Stop does not stop at once but fades the volume down to\nsilence and then rewinds to the start. Applies to ALL "
     "tracks\nof the playlist with the same length and shape (see below). On +\ncoloured buttons (Settings -> General) "
     "changes the Stop\nicon from fully filled to a diagonal \"ramp\"."},
    {"Fadeout pri rucnim zastaveni - podle skladeb", "Fade-out on manual stop - per track"},
    {"Stop pouzije fadeout NASTAVENY U SKLADBY (delku i tvar z\njejiho vlastniho konce) a spusti ho tam, kde jste "
     "Stop\nzmackl - neskace na vlastni konec skladby.\n\nKdyz jsou zapnute obe volby, u skladby s vlastnim "
     "fadeoutem\nvyhrava tahle; u skladby BEZ vlastniho fadeoutu se pouzije\nfadeout celeho playlistu.",
     "Stop uses the fade-out SET ON THE TRACK (length and shape of\nits own end) and starts it where you pressed "
     "Stop\n- it does not jump to the track's own end.\n\nWith both options on, a track with its own fade-out\nuses "
     "this one; a track WITHOUT its own fade-out uses\nthe whole playlist's fade-out."},
    {"Delka##stopfade", "Length##stopfade"},
    {"Druhy stisk Stop behem fadeoutu zastavi natvrdo", "A second Stop during the fade-out stops at once"},
    {"Zapnuto: dalsi stisk Stop, dokud fadeout jeste dobiha,\nprerusi ho a zastavi okamzite. Vypnuto (vychozi): "
     "dalsi\nstisk behem fadeoutu se ignoruje, fadeout dobehne beze\nzmeny.",
     "On: another Stop while the fade-out is still running\ninterrupts it and stops at once. Off (default): "
     "another\npress during the fade-out is ignored, the fade-out runs to\nits end."},
    {"Po stisknuti preskocit na dalsi skladbu", "Skip to the next track after pressing"},
    {"Stop zastavi a rovnou nacte dalsi skladbu (nacueovanou,\npripravenou k prehrani, ale nehrajici). Vypnuto "
     "(vychozi)\n= Stop jen zastavi a zustane na aktualni skladbe. Barevne\nrozliseni tlacitek (Nastaveni -> Obecne): "
     "vypnuto =\ncervena, zapnuto = zluta ikona Stop.",
     "Stop stops and loads the next track at once (cued,\nready to play, but not playing). Off (default)\n= Stop only "
     "stops and stays on the current track. Coloured\nbuttons (Settings -> General): off =\nred, on = yellow Stop "
     "icon."},
    {"Detekce ticha na konci", "Silence detection at the end"},
    {"Ukoncit pri tichu na konci##tailskip", "End at the closing silence##tailskip"},
    {"Kdyz uz do konce skladby zbyva jen ticho, povazuje se za\ndohranou hned (dalsi skladba / zastaveni dle rezimu) "
     "-\nneceka se, az tichy dojezd souboru dohraje. Zapnute +\nbarevne rozliseni tlacitek (Nastaveni -> Obecne) "
     "obarvi\nikonu Dalsi svetle modre.",
     "When only silence is left until the end of the track, it counts\nas finished at once (next track / stop by the "
     "mode) -\nwithout waiting for the silent tail of the file. On +\ncoloured buttons (Settings -> General) "
     "colours\nthe Next icon light blue."},
    {"Cas od konce##tail", "Time from the end##tail"},
    {"Ticho na konci se hleda jen v poslednich X sekundach\nskladby (zaroven strop, kolik se ho nejvys preskoci).",
     "The closing silence is searched only in the last X seconds\nof the track (also the most that is ever skipped)."},
    {"Prah##silskip2", "Threshold##silskip2"},
    {"Spolecny prah pro zacatek i konec (viz i tlacitko\nPredchozi): co je pod touto urovni (dBFS), povazuje se "
     "za\nticho. -60 dB = i slaby sum se bere jako zvuk, -20 dB =\nza zvuk se bere az vyrazny signal.",
     "One threshold for the start and the end (see the\nPrevious button too): anything below this level (dBFS) counts "
     "as\nsilence. -60 dB = even faint noise counts as sound, -20 dB =\nonly a strong signal counts as sound."},
    {"Fadeout na konci skladby", "Fade-out at the end of the track"},
    {"Zapnout##endfade", "Enable##endfade"},
    {"Poslednich par sekund pred koncem skladby plynule stahne\nhlasitost do ticha. Cas se pocita od EFEKTIVNIHO konce "
     "-\nod rucniho konce skladby, nebo (kdyz je zapnuta detekce\nticha na konci vyse) od zacatku zaverecneho ticha, "
     "jinak\nod prirozeneho konce souboru. Neuplatni se, kdyz prechod\nna dalsi skladbu resi prolinani (to ma vlastni "
     "obalku).\nZapnute + barevne rozliseni tlacitek (Nastaveni -> Obecne)\nprida na ikonu Dalsi diagonalni \"rampu\" "
     "fadeoutu.",
     "The last few seconds before the end of the track fade the\nvolume down to silence. The time counts from the "
     "EFFECTIVE end -\nthe track's manual end, or (with silence detection\nat the end on, above) the start of the "
     "closing silence, otherwise\nthe natural end of the file. Not applied when the move\nto the next track is a "
     "crossfade (that has its own envelope).\nOn + coloured buttons (Settings -> General)\nadds a diagonal fade-out "
     "\"ramp\" to the Next icon."},
    {"Delka##endfade", "Length##endfade"},
    {"Nahodne poradi", "Random order"},
    {"Neopakovat jiz prehrane skladby", "Do not repeat tracks already played"},
    {"Nahodny vyber tahne jen ze skladeb, ktere v tomhle kole\njeste nepadly. Az se vsechny (krome prave "
     "hrajici)\nvystridaji, kolo se uzavre a zacne znovu. Vypnuto\n(vychozi): kazdy vyber je zcela nahodny, stejna "
     "skladba\nmuze padnout i vickrat po sobe.",
     "The random choice draws only from tracks that have not come up\nin this round yet. When all (except the playing "
     "one) have\nhad their turn, the round closes and starts again. Off\n(default): every choice is fully random, the "
     "same track\nmay come up several times in a row."},
    {"Ovladat hlasitost vsech playlistu spolecne", "Control the volume of all playlists together"},
    {"Zapnuto: tazeni, kolecko i klavesova zkratka hlasitosti\ntady nastavi stejnou hlasitost VSEM playlistum "
     "najednou.\nVypnuto (vychozi): kazdy playlist ma hlasitost nezavislou.",
     "On: dragging, the wheel and the volume shortcut\nhere set the same volume on ALL playlists at once.\nOff "
     "(default): every playlist has its own volume."},
    {"Start odsud (%s)", "Start here (%s)"},
    {"Zrusit start", "Remove start"},
    {"Konec zde (%s)", "End here (%s)"},
    {"Zrusit konec", "Remove end"},
    {"Strma (scratch)", "Steep (scratch)"},
    // Areas drawn by parts still to come.
    {"Horní lišta", "Top bar"},
    {"Přehrávač", "Player"},
    {"Sampler", "Sampler"},
    {"Záložky playlistů", "Playlist tabs"},
    {"Seznam skladeb", "Track list"},
    // Tray icon menu and its setting.
    {"Zobrazit Ulvo", "Show Ulvo"},
    {"Skrýt do oznamovací oblasti", "Hide to the notification area"},
    {"Zavřít — vypnout Ulvo", "Close — quit Ulvo"},
    {"Oznamovací oblast není k dispozici.", "The notification area is not available."},
};

} // namespace

const LanguagePair* LanguageTable(int& count) {
    count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

} // namespace ui
