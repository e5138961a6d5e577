/*
 * Holds the Czech and English texts of the interface as one constant array of pairs and hands it
 * out through LanguageTable. The Czech text is the key, so it has to equal what the code passes,
 * down to line breaks and identifier suffixes: "Zrušit" and "Zrušit##radio" are two separate rows.
 * Long texts are split into neighbouring literals that the compiler joins, so a line break in the
 * shown text exists only where "\n" is written. Several texts serve as printf formats, which is
 * why a translation must keep the number, types and order of the placeholders; a changed one would
 * make the call misread its arguments.
 */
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
    // Track table, its menu and dialogs.
    {"Přejmenováno %d souborů.", "Renamed %d files."},
    {"Přejmenováno %d souborů, %d se nepovedlo (%s).", "Renamed %d files, %d failed (%s)."},
    {"Sjednotit číslování názvů souborů", "Unify the numbering of file names"},
    {"Žádný z vybraných souborů nezačíná číslem — není co sjednocovat.",
     "None of the chosen files starts with a number — nothing to unify."},
    {"Zavřít", "Close"},
    {"Čísla se doplní nulami na %d míst (podle nejvyššího čísla).",
     "Numbers are padded with zeros to %d digits (by the largest number)."},
    {"vybráno %d z %d ke změně", "%d of %d to change selected"},
    {"Nynější název", "Current name"},
    {"Nový název", "New name"},
    {"Vybrat vše", "Select all"},
    {"%s — takový soubor už tu je", "%s — such a file already exists"},
    {"už je správně", "already correct"},
    {"nezačíná číslem, nemění se", "does not start with a number, unchanged"},
    {"Právě přehrávaný soubor přejmenovat nejde (je otevřený).",
     "The file playing now cannot be renamed (it is open)."},
    {"Přejmenovat vybrané", "Rename selected"},
    {"min : s , setiny", "min : s , hundredths"},
    {"Tvar", "Shape"},
    {"Hromadné nastavení: %d vybraných skladeb", "Bulk settings: %d selected tracks"},
    {"Nastaví se jen zaškrtnuté položky.", "Only the ticked items are set."},
    {"Start skladby", "Track start"},
    {"Na aktuální pozici", "At the current position"},
    {"Konec skladby", "Track end"},
    {"od začátku", "from the start"},
    {"od konce skladby", "from the end of the track"},
    {"Nula = vlastní konec se zruší (skladba dohraje celá).",
     "Zero = the custom end is removed (the track plays to its end)."},
    {"Délka skladby není známá — konec od konce nelze spočítat.",
     "The track length is unknown — the end from the end cannot be computed."},
    {"Čas je delší než skladba — konec se neuplatní.", "The time is longer than the track — the end will not apply."},
    {"Konec bude na ", "The end will be at "},
    {"U každé skladby vlastní: její délka - zadaný čas.", "Per track: its length minus the given time."},
    {"%d skladeb bez známé délky se vynechá.", "%d tracks without a known length will be skipped."},
    {"Fade-in (nabíhání)", "Fade-in"},
    {"Fade-out (dojezd)", "Fade-out"},
    {"I obrazový fade (stejná délka jako zvukový)", "Picture fade too (same length as the sound)"},
    {"Když má položka zvukový náběh/doběh, obraz na začátku najede z černé a na konci sjede do černé po stejnou dobu. "
     "Platí pro video.",
     "When the item has a sound fade-in/fade-out, the picture fades in from black at the start and out to black at the "
     "end for the same time. Applies to video."},
    {"Projeví se jen se zaškrtnutým zvukovým fadem výše.", "Takes effect only with a sound fade ticked above."},
    {"Použít", "Apply"},
    {"Zrušit start", "Remove start"},
    {"Zrušit konec", "Remove end"},
    {"Zrušit fady", "Remove fades"},
    {"Odstranit skladbu \"%s\" z playlistu \"%s\"?", "Remove track \"%s\" from playlist \"%s\"?"},
    {"Odstranit skladbu \"%s\" z playlistu?", "Remove track \"%s\" from the playlist?"},
    {"Odstranit %d vybraných skladeb z playlistu \"%s\"?", "Remove %d selected tracks from playlist \"%s\"?"},
    {"Odstranit %d vybraných skladeb z playlistu?", "Remove %d selected tracks from the playlist?"},
    {"Odstranit skladbu?", "Remove track?"},
    {"Ano, odstranit", "Yes, remove"},
    {"Načíst jinou skladbu?", "Load another track?"},
    {"Playlist \"%s\" právě hraje \"%s\".", "Playlist \"%s\" is playing \"%s\"."},
    {"Playlist \"%s\" má pozastavenou skladbu \"%s\".", "Playlist \"%s\" has \"%s\" paused."},
    {"Načtením skladby \"%s\" se přehrávání ZASTAVÍ.", "Loading \"%s\" will STOP the playback."},
    {"Načtením skladby \"%s\" se pozastavená skladba ZAHODÍ.", "Loading \"%s\" will DISCARD the paused track."},
    {"Ano, načíst (zastaví hraní)", "Yes, load (stops playback)"},
    {"Ano, načíst (zahodí pauzu)", "Yes, load (discards the pause)"},
    {"Zadej název souboru.", "Enter a file name."},
    {"Přejmenování se nepovedlo (název je obsazený,\nneplatný, nebo je soubor uzamčený).",
     "Renaming failed (the name is taken,\ninvalid, or the file is locked)."},
    {"Nový název souboru (včetně přípony)", "New file name (with extension)"},
    {"Přejmenovat", "Rename"},
    {"Přidat na začátek", "Add at the start"},
    {"Přidat na konec", "Add at the end"},
    {"Doba zobrazení (s)", "Display time (s)"},
    {"Jak dlouho obrázek zůstane zobrazený, než playlist\npřejde na další položku. Platí pro vybrané obrázky.",
     "How long the picture stays shown before the playlist\nmoves to the next item. Applies to the selected pictures."},
    {"Doba prolnutí (s)", "Transition time (s)"},
    {"Jak dlouho trvá prolnutí do DALŠÍHO obrázku.\n0 = tvrdý střih. Platí pro vybrané obrázky.",
     "How long the transition into the NEXT picture takes.\n0 = hard cut. Applies to the selected pictures."},
    {"Přechod na další obrázek", "Transition to the next picture"},
    {"Kterou prolínačkou přejde TENTO obrázek do dalšího\nobrázku (setření, přísun, zoom, žaluzie…). Náhodný režim "
     "losuje\npři každém střídání z podnabídky Náhodný výběr přechodů;\nprázdný výběr se bere jako prolnutí. Platí pro "
     "vybrané.",
     "Which transition takes THIS picture to the next\npicture (wipe, slide, zoom, blinds…). Random mode draws\nat "
     "each change from the Random transition choice submenu;\nan empty choice counts as a dissolve. Applies to the "
     "selected."},
    {"Náhodný (z výběru níže)", "Random (from the choice below)"},
    {"Náhodný výběr přechodů", "Random transition choice"},
    {"Všechny", "All"},
    {"Žádný", "None"},
    {"Načíst soubor", "Load file"},
    {"Načte skladbu do přehrávače a zobrazí její waveform,\nale nespustí přehrávání. Když playlist hraje nebo je "
     "na\npauze, zeptá se na potvrzení — načtením by se rozehraná\nskladba zahodila.",
     "Loads the track into the player and shows its waveform,\nbut does not start playback. When the playlist plays or "
     "is\npaused, it asks for confirmation — loading would discard\nthe track in progress."},
    {"Otevřít okno s obrazem", "Open the picture window"},
    {"Otevře samostatné okno s obrazem pro tenhle playlist.\nFilm hraje jako zvuk i bez něj — obraz se začne "
     "dekódovat\nteprve tímhle. Okno zavřeš křížkem nebo touž zkratkou.\nNačtenou skladbu to nemění.",
     "Opens a separate picture window for this playlist.\nA film plays as sound without it — the picture is "
     "decoded\nonly from now on. Close the window with its cross or the same shortcut.\nThe loaded track does not "
     "change."},
    {"Verze filmu (Emby)", "Film version (Emby)"},
    {"Zvuková stopa (Emby)", "Audio track (Emby)"},
    {"Zvuková stopa", "Audio track"},
    {"Který jazyk (stopu) přehrávat u souborů s víc zvukovými\nstopami. U PRÁVĚ HRAJÍCÍ skladby se stopa přepne HNED "
     "a\npokračuje se ze stejného místa — soubor se kvůli tomu\notevře znovu, takže je krátce (pod 10 ms) "
     "ticho.\nVolba má přednost před preferovaným jazykem v Nastavení.",
     "Which language (track) to play in files with several audio\ntracks. For the track PLAYING NOW the track switches "
     "AT ONCE and\ncontinues from the same place — the file is opened\nagain for it, so there is a short (under 10 ms) "
     "silence.\nThe choice overrides the preferred language in Settings."},
    {"Vynutit externí ffmpeg dekodér", "Force the external ffmpeg decoder"},
    {"Pro tuhle skladbu vždy použít externí ffmpeg (zvuk i obraz) — i když nativní dekodér soubor přehraje, jen s "
     "chybami.",
     "Always use the external ffmpeg for this track (sound and picture) — even when the native decoder plays the file, "
     "only with errors."},
    {"Titulky", "Subtitles"},
    {"Otevřít umístění souboru", "Open file location"},
    {"Otevře složku se souborem v Průzkumníku Windows\na soubor v ní rovnou označí.",
     "Opens the folder of the file in the file manager\nand selects the file in it."},
    {"Vlastnosti souboru", "File properties"},
    {"Otevře systémový dialog Vlastnosti souboru\n(velikost, umístění, datum, oprávnění...).",
     "Opens the system File properties dialog\n(size, location, date, permissions...)."},
    {"Přejmenovat soubor...", "Rename file..."},
    {"Přejmenuje soubor skladby PŘÍMO NA DISKU (ne jen\nzobrazovaný název) - beze změny umístění/přípony na výběr.",
     "Renames the track's file DIRECTLY ON DISK (not just\nthe shown name) - without changing the location; the "
     "extension is up to you."},
    {"Sjednotit číslování názvů...", "Unify name numbering..."},
    {"Čísla na začátku názvů souborů doplní nulami na stejnou\nšířku (1, 2, 10, 1033 -> 0001, 0002, 0010, 1033), takže "
     "se\nsoubory řadí správně. Před přejmenováním ukáže seznam se\nzaškrtávátky. Platí na vybrané skladby.",
     "Pads the numbers at the start of file names with zeros to the same\nwidth (1, 2, 10, 1033 -> 0001, 0002, 0010, "
     "1033), so the\nfiles sort correctly. Before renaming it shows a list with\ntick boxes. Applies to the selected "
     "tracks."},
    {"Kopírovat soubor", "Copy file"},
    {"Kopírovat soubory (", "Copy files ("},
    {"Zkopíruje soubory na schránku. V Průzkumníku nebo na\nploše je pak vlož (Ctrl+V) — vytvoří se kopie souborů.",
     "Copies the files to the clipboard. Paste them in the file manager or on\nthe desktop (Ctrl+V) — copies of the "
     "files are made."},
    {"Start, konec a fady...", "Start, end and fades..."},
    {"Jeden dialog pro vlastní začátek, konec a fady (délka i tvar\nkřivky) — nastaví se jen zaškrtnuté položky, a to "
     "VŠEM\nvybraným skladbám najednou. Zrušit start/konec/fady jde\ntlačítky uvnitř.",
     "One dialog for a custom start, end and fades (length and curve\nshape) — only the ticked items are set, for "
     "ALL\nselected tracks at once. Start/end/fades can be removed\nwith the buttons inside."},
    {"Označit jako nepřehranou", "Mark as not played"},
    {"Zruší příznak \"přehráno\" (viz Nastavení -> Playlist,\npráh pro označení jako přehrané) - název zase zbělá "
     "a\nskladba se přičte do zbývajícího času playlistu. Aktivní\nvýběr (Ctrl+A) se zruší na CELÉM výběru najednou.",
     "Clears the \"played\" mark (see Settings -> Playlist,\nthe threshold for marking as played) - the name turns "
     "white again and\nthe track counts into the playlist's remaining time. An active\nselection (Ctrl+A) is cleared "
     "on the WHOLE selection at once."},
    {"Obnovit seznam souborů", "Refresh the file list"},
    {"Zkontroluje, jestli soubory skladeb pořád existují na\ndisku. Pokud některé zmizely ze zdrojové složky "
     "(smazání/\npřesun), upozorní dialogem se seznamem a nabídne jejich\nodstranění z playlistu.",
     "Checks whether the tracks' files still exist on\ndisk. When some have gone from their folder (deleted/\nmoved), "
     "a dialog lists them and offers to remove\nthem from the playlist."},
    {"Sjednotit číslování názvů (celý playlist)...", "Unify name numbering (whole playlist)..."},
    {"Čísla na začátku názvů souborů doplní nulami na stejnou\nšířku podle nejvyššího čísla v playlistu, aby se "
     "soubory\nřadily 1, 2, 10, 100. Nejdřív ukáže náhled se zaškrtávátky.",
     "Pads the numbers at the start of file names with zeros to the same\nwidth by the largest number in the playlist, "
     "so the files\nsort 1, 2, 10, 100. First shows a preview with tick boxes."},
    {"Kopírovat vybrané do playlistu", "Copy selected to playlist"},
    {"Odstranit", "Remove"},
    {"Seřadit skladby", "Sort tracks"},
    {"Vzestupně", "Ascending"},
    {"Sestupně", "Descending"},
    {"Náhodně", "Randomly"},
    {"Hledat v playlistu... (Esc zruší)", "Search the playlist... (Esc cancels)"},
    {"(%d skladeb)   Celkem %s   odehráno %s   zbývá %s", "(%d tracks)   Total %s   played %s   remaining %s"},
    {"   vybráno %d: %s", "   selected %d: %s"},
    {"Start od: ", "Start from: "},
    {"Konec: ", "End: "},
    {"opakování úseku (loop)", "section repeat (loop)"},
    {"Skladba", "Track"},
    {"Formát", "Format"},
    {"Bitrate", "Bitrate"},
    {"Délka", "Length"},
    {"Vzorkovací frekvence %u Hz", "Sample rate %u Hz"},
    {"Datový tok %d kb/s", "Bitrate %d kb/s"},
    {"Soubor teď nejde přečíst (smazaný, nebo je\nnedostupné úložiště). Přehrávání ho přeskočí;\novládat a upravovat "
     "ho můžeš dál. Až bude\nznovu dostupný, označení samo zmizí.",
     "The file cannot be read now (deleted, or the storage\nis unavailable). Playback skips it;\nyou can still control "
     "and edit it. Once it is\navailable again, the mark goes away by itself."},
    {"Podle názvu", "By title"},
    {"Podle názvu souboru", "By file name"},
    {"Podle délky", "By length"},
    {"Podle velikosti", "By size"},
    {"Podle přípony", "By extension"},
    {"Podle čísla tracku", "By track number"},
    // Playlist tabs, their menu and the frame body's requests.
    {"Vrátit playlist do výchozího nastavení?", "Reset the playlist to its defaults?"},
    {"Vrátí VŠECHNA nastavení playlistu \"%s\" (%d skladeb) na\nvýchozí - prolínání, detekci ticha, fade při "
     "Play/Stop/\nkonci skladby, loop/shuffle, co po dohrání, barvu záložky,\nparalelní přehrávání, výstupní zařízení "
     "a VST pluginy.\nZruší i fade, cue body a loop oblast u všech skladeb.\nNázev a skladby zůstanou. Akci nelze vzít "
     "zpět.",
     "Puts ALL settings of the playlist \"%s\" (%d tracks) back to\ntheir defaults - crossfade, silence detection, "
     "fades on Play/Stop/\ntrack end, loop/shuffle, what happens after a track, tab colour,\nparallel playback, output "
     "device and VST plugins.\nAlso clears the fades, cue points and loop regions of all tracks.\nThe name and the "
     "tracks stay. This cannot be undone."},
    {"Ano, vrátit výchozí", "Yes, reset"},
    {"Přepnout výstupní zařízení?", "Switch the output device?"},
    {"Playlist \"%s\" bude hrát na: %s", "Playlist \"%s\" will play on: %s"},
    {"Ano, přepnout", "Yes, switch"},
    {"Seznam obnoven — všechny soubory jsou na svém místě.", "List refreshed — all files are in place."},
    {"Tyto soubory se na disku ZMĚNILY (%d) — jejich waveforma\ni metadata byly znovu načteny:",
     "These files CHANGED on disk (%d) — their waveform\nand metadata were read again:"},
    {"Tyto soubory byly smazány nebo přesunuty ze zdrojové\nsložky (%d) a v playlistu \"%s\" už nejsou dostupné:",
     "These files were deleted or moved from their source\nfolder (%d) and are no longer available in playlist "
     "\"%s\":"},
    {"Skladby ze síťových disků (%d) se dokontrolují na pozadí —\nprogram kvůli nim nečeká. Změněným se waveforma i "
     "délka\nobnoví samy, jak výsledky dorazí.",
     "Tracks on network drives (%d) are checked in the background —\nthe program does not wait for them. Changed ones "
     "get their\nwaveform and length refreshed as the results arrive."},
    {"Odstranit z playlistu", "Remove from playlist"},
    {"Ponechat", "Keep"},
    {"Importovat playlist ze souboru…", "Import playlist from file…"},
    {"Nový playlist ze šablony", "New playlist from template"},
    {"(žádné šablony — ulož ji z menu záložky)", "(no templates — save one from the tab menu)"},
    {"Signálový řetězec je aktivní: %d vestavěných efektů, %d pluginů.\nKlik = otevřít Efekty a pluginy.",
     "The signal chain is active: %d built-in effects, %d plugins.\nClick = open Effects and plugins."},
    {"Řetězec je celý bypassnutý: %d vestavěných efektů, %d pluginů.\nZvuk zatím nemění. Klik = otevřít Efekty a "
     "pluginy.",
     "The whole chain is bypassed: %d built-in effects, %d plugins.\nIt does not change the sound yet. Click = open "
     "Effects and plugins."},
    {"Hledat v aktuálním playlistu (Ctrl+F)", "Search the current playlist (Ctrl+F)"},
    {"Posunout záložky vlevo", "Scroll tabs left"},
    {"Posunout záložky vpravo", "Scroll tabs right"},
    {"Nový playlist (pravý klik = ze šablony)", "New playlist (right click = from template)"},
    {"< Zpět", "< Back"},
    {"ASIO: %s", "ASIO: %s"},
    {"Stereo (2 kanály)", "Stereo (2 channels)"},
    {"Mono (1 kanál)", "Mono (1 channel)"},
    {"Nepodařilo se zjistit počet kanálů\n(ovladač nedostupný nebo zaneprázdněný).",
     "The number of channels could not be found\n(driver unavailable or busy)."},
    {"Výchozí zařízení", "Default device"},
    {"Výstupní zařízení", "Output device"},
    {"Barva záložky", "Tab colour"},
    {"Bez barvy", "No colour"},
    {"(žádné předvolby - přidej v Nastavení -> Vzhled)", "(no presets - add some in Settings -> Appearance)"},
    {"Načíst soubory...", "Load files..."},
    {"Přidat video z adresy...", "Add video from address..."},
    {"Přidá do playlistu adresu videa nebo toku (http nebo https):\nsoubor MKV/MP4 ze serveru, MPEG-TS nebo HLS. Obraz "
     "se otevře\nv okně s obrazem jako u souboru na disku.",
     "Adds a video or stream address (http or https) to the playlist:\nan MKV/MP4 file on a server, MPEG-TS or HLS. "
     "The picture opens\nin the picture window as for a file on disk."},
    {"Importovat seznam kanálů IPTV (M3U)...", "Import IPTV channel list (M3U)..."},
    {"Načte seznam kanálů M3U (soubor na disku nebo adresa od\nposkytovatele či z TVHeadendu) a přidá kanály do "
     "playlistu\njako živé toky. Skupiny ze seznamu jdou vybrat zvlášť.",
     "Reads an M3U channel list (a file on disk or an address from\nthe provider or TVHeadend) and adds the channels "
     "to the playlist\nas live streams. Groups of the list can be chosen separately."},
    {"Přidat internetové rádio...", "Add internet radio..."},
    {"Přidá do playlistu adresu streamu (http nebo https) jako\nsamostatný řádek. Název skladby se pak bere z "
     "metadat\nstanice. U živého zdroje nejde převíjet ani prolínat.",
     "Adds a stream address (http or https) to the playlist as\na row of its own. The track name then comes from the "
     "station's\nmetadata. A live source cannot be seeked or crossfaded."},
    {"Emby (filmy a seriály)…", "Emby (movies and series)…"},
    {"Uložit jako šablonu", "Save as template"},
    {"Exportovat playlist…", "Export playlist…"},
    {"Exportovat playlist se soubory…", "Export playlist with files…"},
    {"Přenos na jiný počítač: balíček pojmenuješ a Ulvo k němu\nudělá složku téhož jména i se soubory skladeb. "
     "Playlist\npak najde svoje skladby i bez stejné cesty jako tady.",
     "Moving to another computer: name the package and Ulvo makes\na folder of the same name with the track files. The "
     "playlist\nthen finds its tracks even without the same path as here."},
    {"Vrátit playlist do výchozího nastavení", "Reset playlist to defaults"},
    {"Zavřít playlist", "Close playlist"},
    {"Paralelní přehrávání", "Parallel playback"},
    {"Hraje bez ohledu na ostatní playlisty", "Plays regardless of the other playlists"},
    {"Efekty a pluginy...", "Effects and plugins..."},
    {"Playlisty", "Playlists"},
    {"Není nastavená cílová složka (Nastavení -> Nahrávání).", "No target folder is set (Settings -> Recording)."},
    {"Nahrávání zatím není k dispozici.", "Recording is not available yet."},
    {"Zobrazena metrika", "Displayed metric"},
    {"Zdroj mereni a prahy barev: Nastaveni -> Mereni",
     "Measurement source and colour thresholds: Settings -> Measurement"},
    {"Nahrávání už běží.", "Recording is already running."},
    {"Není vybraný žádný kanál k nahrávání.", "No channel is chosen for recording."},
    {"Vstupní zařízení se nepodařilo otevřít.", "The input device could not be opened."},
    {"Nepodařilo se vytvořit složku nahrávky.", "The recording folder could not be created."},
    {"Nepodařilo se založit WAV soubor (práva/disk?).", "A WAV file could not be created (permissions/disk?)."},
    {"Žádný vybraný kanál není v rozsahu zařízení.", "None of the chosen channels is within the device's range."},
    {"Skript get-ffmpeg.sh není vedle Ulvou — stáhni FFmpeg ručně a vyber cestu tlačítkem „procházet…“.",
     "The script get-ffmpeg.sh is not next to Ulvo — download FFmpeg yourself and choose its path with “browse…”."},
    {"Stahování FFmpeg se nepodařilo spustit.", "The FFmpeg download could not be started."},
    // Outputs of the audio mix and multichannel drivers (errors shown as they come from the audio side).
    {"ASIO ovladač nenalezen v registru.", "Multichannel driver not found."},
    {"ASIO ovladač není otevřený.", "The multichannel driver is not open."},
    {"ASIO ovladač nehlásí žádné kanály.", "The multichannel driver reports no channels."},
    {"ASIO start() selhal.", "The multichannel driver did not start."},
    {"Příliš mnoho běžících ASIO busů (max 4).", "Too many multichannel drivers running (at most 4)."},
    {"Audio mix nebo zvukový kontext není připravený.", "The audio mix or the sound system is not ready."},
    {"Hlavní výstup", "Main output"},
    {"Vybrané zařízení není dostupné.", "The selected device is not available."},
    {"Více zařízení má stejný název.", "Several devices have the same name."},
    {"Pro A a B vyber odlišná zařízení než pro hlavní výstup.",
     "Choose devices for A and B that differ from the main output."},
    {" — samostatný výstup není aktivní: ", " — separate output is not active: "},
    // Tray icon menu and its setting.
    {"Zobrazit Ulvo", "Show Ulvo"},
    {"Skrýt do oznamovací oblasti", "Hide to the notification area"},
    {"Zavřít — vypnout Ulvo", "Close — quit Ulvo"},
    {"Oznamovací oblast není k dispozici.", "The notification area is not available."},
    // Settings window: its frame and sections.
    {"Dekodéry zvuku", "Audio decoders"},
    {"Vlastní kód, psaný podle veřejných specifikací:", "Own code, written from public specifications:"},
    {"AC-3 (Dolby Digital) — ATSC A/52, až 5.1", "AC-3 (Dolby Digital) — ATSC A/52, up to 5.1"},
    {"Vlastní čtečky kontejnerů: MKV/WebM, MP4/MOV, AVI, CAF, MPEG-TS/PS, FLV",
     "Own container readers: MKV/WebM, MP4/MOV, AVI, CAF, MPEG-TS/PS, FLV"},
    {"Přes knihovny: MP3 (mpg123), FLAC, WAV/AIFF (libsndfile), Ogg Vorbis, Opus.",
     "Through libraries: MP3 (mpg123), FLAC, WAV/AIFF (libsndfile), Ogg Vorbis, Opus."},
    {"Vestavěný dekodér E-AC-3 a DTS v programu není. Stopa se pozná a pojmenuje, ale přehraje ji až externí FFmpeg, "
     "pokud si ho nastavíte.",
     "The program has no built-in E-AC-3 and DTS decoder. Such a track is recognised and named, but only an external "
     "FFmpeg plays it, if you set one up."},
    {"Záloha pro cokoli ostatního: externí FFmpeg (volitelný, s Ulvem se nešíří — Nastavení -> Přehrávání).",
     "The fallback for anything else: an external FFmpeg (optional, not shipped with Ulvo — Settings -> Playback)."},
    {"4K – 200 Mb/s", "4K – 200 Mb/s"},
    {"4K – 160 Mb/s", "4K – 160 Mb/s"},
    {"4K – 140 Mb/s", "4K – 140 Mb/s"},
    {"4K – 120 Mb/s", "4K – 120 Mb/s"},
    {"4K – 100 Mb/s", "4K – 100 Mb/s"},
    {"4K – 80 Mb/s", "4K – 80 Mb/s"},
    {"4K – 60 Mb/s", "4K – 60 Mb/s"},
    {"4K – 40 Mb/s", "4K – 40 Mb/s"},
    {"1080p – 60 Mb/s", "1080p – 60 Mb/s"},
    {"1080p – 50 Mb/s", "1080p – 50 Mb/s"},
    {"1080p – 40 Mb/s", "1080p – 40 Mb/s"},
    {"1080p – 30 Mb/s", "1080p – 30 Mb/s"},
    {"1080p – 25 Mb/s", "1080p – 25 Mb/s"},
    {"1080p – 20 Mb/s", "1080p – 20 Mb/s"},
    {"1080p – 15 Mb/s", "1080p – 15 Mb/s"},
    {"1080p – 12 Mb/s", "1080p – 12 Mb/s"},
    {"1080p – 10 Mb/s", "1080p – 10 Mb/s"},
    {"1080p – 8 Mb/s", "1080p – 8 Mb/s"},
    {"1080p – 6 Mb/s", "1080p – 6 Mb/s"},
    {"1080p – 5 Mb/s", "1080p – 5 Mb/s"},
    {"1080p – 4 Mb/s", "1080p – 4 Mb/s"},
    {"720p – 10 Mb/s", "720p – 10 Mb/s"},
    {"720p – 8 Mb/s", "720p – 8 Mb/s"},
    {"720p – 6 Mb/s", "720p – 6 Mb/s"},
    {"720p – 5 Mb/s", "720p – 5 Mb/s"},
    {"720p – 4 Mb/s", "720p – 4 Mb/s"},
    {"720p – 3 Mb/s", "720p – 3 Mb/s"},
    {"720p – 2 Mb/s", "720p – 2 Mb/s"},
    {"720p – 1,5 Mb/s", "720p – 1.5 Mb/s"},
    {"720p – 1 Mb/s", "720p – 1 Mb/s"},
    {"480p – 4 Mb/s", "480p – 4 Mb/s"},
    {"480p – 3 Mb/s", "480p – 3 Mb/s"},
    {"480p – 2,5 Mb/s", "480p – 2.5 Mb/s"},
    {"480p – 2 Mb/s", "480p – 2 Mb/s"},
    {"480p – 1,5 Mb/s", "480p – 1.5 Mb/s"},
    {"480p – 1 Mb/s", "480p – 1 Mb/s"},
    {"480p – 720 kb/s", "480p – 720 kb/s"},
    {"480p – 420 kb/s", "480p – 420 kb/s"},
    {"360p", "360p"},
    {"240p", "240p"},
    {"144p", "144p"},
    {"Log se nepodařilo přečíst.", "The log could not be read."},
    {"Otisk logu se nepodařilo zapsat.", "The log snapshot could not be written."},
    {"Schránku se nepodařilo naplnit.", "The clipboard could not be filled."},
    {"Ve schránce je soubor %s (%.0f kB).", "The clipboard holds the file %s (%.0f kB)."},
    {"Kopírovat vše", "Copy all"},
    {"Log aplikace", "Application log"},
    {"Vloží log do schránky JAKO SOUBOR — do zprávy nebo mailu se",
     "Puts the log on the clipboard AS A FILE — pasting into a message or an e-mail"},
    {"pak vloží rovnou příloha. Nic se nikam neodesílá. Log je",
     "then adds it as an attachment. Nothing is sent anywhere. The log is"},
    {"v", "at"},
    {"Zkopírovat konec logu", "Copy the end of the log"},
    {"Posledních ~120 kB logu jako soubor do schránky.", "The last ~120 kB of the log as a file on the clipboard."},
    {"Zkopírovat celý log", "Copy the whole log"},
    {"Celý log jako soubor — může mít i přes megabajt.", "The whole log as a file — it may be over a megabyte."},
    {"Místní kopie souborů ze sítě", "Local copies of network files"},
    {"Dlouhé samply a hudba ze síťových disků se kopírují na místní",
     "Long samples and music from network drives are copied to the local"},
    {"disk a hrají se z kopie (filmy ne, ty se streamují). Smazáním",
     "disk and played from the copy (not films, they are streamed). Deleting"},
    {"se nic neztratí — zdroje zůstanou; kopie se udělají znovu.",
     "loses nothing — the sources stay; the copies are made again."},
    {"Zabráno: %.1f MB", "In use: %.1f MB"},
    {"Vyčistit cache síťových kopií", "Clear the cache of network copies"},
    {"Smazáno %d kopií (%.1f MB)", "Deleted %d copies (%.1f MB)"},
    {"Zjistit velikost", "Measure the size"},
    {"Verze", "Version"},
    {"Sestaveno %s", "Built %s"},
    {"Ukazovat čas sestavení v titulcích oken", "Show the build time in window titles"},
    {"Do titulku hlavního okna i vedlejších oken přidá čas, kdy byl program sestaven. Hodí se při zkoušení nové verze: "
     "hned je vidět, jestli běží ta, kterou jsi právě nainstaloval.",
     "Adds the time the program was built to the titles of the main and the other windows. Useful when trying a new "
     "version: you see at once whether the one you just installed is running."},
    {"Kliknutím zkopírujete adresu do schránky.", "Click to copy the address to the clipboard."},
    {"Přehrávač a rekordér pro živé akce.", "A player and recorder for live events."},
    {"Vlastní zvuková knihovna, Dear ImGui, SDL2 a OpenGL, Linux x64.",
     "Own audio library, Dear ImGui, SDL2 and OpenGL, Linux x64."},
    {"Přehrávání", "Playback"},
    {"Více playlistů, každý na vlastní výstup", "Several playlists, each on its own output"},
    {"Výstup na JACK, routing na konkrétní kanály", "Output to JACK, routing to particular channels"},
    {"Prolínání mezi skladbami i uvnitř, fade-in/out, detekce ticha",
     "Crossfades between and within tracks, fade-in/out, silence detection"},
    {"Ruční start/konec skladby, režimy po dohrání, paralelní playlisty",
     "Manual track start/end, end-of-track modes, parallel playlists"},
    {"Internetové rádio, waveforma se zoomem, sampler s bankami",
     "Internet radio, zoomable waveform, sampler with banks"},
    {"Okno s obrazem (film v playlistu), titulky", "Picture window (film in a playlist), subtitles"},
    {"Efekty a nahrávání", "Effects and recording"},
    {"Vestavěné efekty: ekvalizéry a normalizér, per playlist",
     "Built-in effects: equalisers and normaliser, per playlist"},
    {"VST3 insert pluginy + prohlížeč pluginů s katalogem", "VST3 insert plugins + plugin browser with a catalogue"},
    {"Vícekanálové nahrávání vstupů do WAV", "Multichannel recording of inputs to WAV"},
    {"Měření hlasitosti (SPL / LUFS)", "Loudness measurement (SPL / LUFS)"},
    {"Měření přes Smaart API", "Measurement through the Smaart API"},
    {"Licence", "Licences"},
    {"Licenční ujednání (EULA)", "Licence agreement (EULA)"},
    {"Software třetích stran", "Third-party software"},
    {"Barevně rozlišit tlačítka (po dohrání, Play, Stop, Předchozí/Další)",
     "Colour-code the buttons (end of track, Play, Stop, Previous/Next)"},
    {"Tlačítko \"co po dohrání\" má barvu svého režimu (zelená = pokračovat,\ntmavě žlutá = počkat na další, červená = "
     "zůstat). Stop barvou ukazuje,\nzda zastavení skočí na další skladbu, a tvarem, zda ruční stop\nstahuje "
     "hlasitost. Play/Pauza je vždy zelené, Předchozí/Další\nzmodrají, když je zapnutá detekce ticha. Vypnuto = šedá "
     "tlačítka.",
     "The \"after the track\" button takes the colour of its mode (green = continue,\ndark yellow = wait for the next, "
     "red = stay). Stop shows by its colour\nwhether stopping skips to the next track, and by its shape whether a "
     "manual\nstop fades out. Play/Pause is always green, Previous/Next\nturn blue when silence detection is on. Off = "
     "grey buttons."},
    {"Ikona samplera v přehrávači", "Sampler icon in the player"},
    {"Ze dvou ikon vpravo v ovládání (sampler a playlist) první\nukazuje a skrývá lištu sampleru. Pady na numerické "
     "klávesnici\ni Ctrl+Shift+S fungují i bez ní. Ikonu playlistu skrýt nejde —\nskrytý playlist by pak šel vrátit "
     "jen přes Ctrl+Shift+P.",
     "Of the two icons at the right of the controls (sampler and playlist), the first\nshows and hides the sampler "
     "strip. The pads on the numeric keypad\nand Ctrl+Shift+S work without it. The playlist icon cannot be hidden —\na "
     "hidden playlist could then only come back with Ctrl+Shift+P."},
    {"Kontextová nápověda (bubliny při najetí myší)", "Context help (tooltips on mouse hover)"},
    {"Bubliny u ovládacích prvků. Vypnuto = nezobrazují se vůbec.",
     "Tooltips at the controls. Off = they are not shown at all."},
    {"Průhlednost bubliny", "Tooltip opacity"},
    {"Šířka bubliny", "Tooltip width"},
    {"Užší bublina se spíš vejde vedle prvku a nezakryje ho; text se zalomí.",
     "A narrower tooltip fits beside a control more easily and does not cover it; the text wraps."},
    {"Zobrazovat vytížení (CPU / RAM)", "Show the load (CPU / RAM)"},
    {"Vytížení procesoru a paměti tohoto procesu v titulku\nhlavního okna (vedle názvu \"Ulvo\"). Vypnuto =\ntitulek "
     "zůstane holý, jen s názvem appky.",
     "The processor and memory use of this process in the title\nof the main window (beside the name \"Ulvo\"). Off "
     "=\nthe title stays bare, with the app's name only."},
    {"Šipky převíjení (±5 s) v ovládání", "Seek arrows (±5 s) in the controls"},
    {"Dvojice ◀◀ / ▶▶ vedle Předchozí/Další posune pozici ve skladbě\no 5 s (jako Ctrl+šipka), na rozdíl od "
     "Předchozí/Další, které\nskáčou na jinou skladbu. U rádia, živých streamů a skladeb\nse zámkem převíjení jsou "
     "šedé.",
     "The pair ◀◀ / ▶▶ beside Previous/Next moves the position in the track\nby 5 s (like Ctrl+arrow), unlike "
     "Previous/Next, which\njump to another track. For radio, live streams and tracks\nwith a seek lock they are "
     "greyed out."},
    {"Ikony Opakovat a Náhodně", "Repeat and Shuffle icons"},
    {"Dvojice Opakovat / Náhodně v ovládání. Vypnuto = ikony se\nnekreslí; opakování i náhodné pořadí dál platí "
     "podle\nposledního nastavení.",
     "The Repeat / Shuffle pair in the controls. Off = the icons are\nnot drawn; repeat and shuffle still follow\nthe "
     "last setting."},
    {"Ikona \"Co po dohrání skladby\"", "\"After the track\" icon"},
    {"Přepínač režimu po dohrání (zelená = pokračovat, žlutá =\npočkat, červená = zůstat). Vypnuto = ikona se "
     "nekreslí;\nrežim zůstává, jak byl naposledy nastaven.",
     "The end-of-track mode switch (green = continue, yellow =\nwait, red = stay). Off = the icon is not drawn;\nthe "
     "mode stays as it was last set."},
    {"Ikona Prolínání", "Crossfade icon"},
    {"Zapínač prolínání mezi skladbami. Vypnuto = ikona se\nnekreslí; prolínání dál běží podle posledního nastavení.",
     "The switch of crossfades between tracks. Off = the icon is\nnot drawn; crossfading follows the last setting."},
    {"Ikona v oznamovací oblasti (tray)", "Icon in the notification area (tray)"},
    {"Ikona programu vedle hodin; její bublina ukazuje, co hraje.\nLevý klik vrátí okno (další ho skryje), pravý "
     "otevře nabídku\nzobrazit, skrýt a ukončit.",
     "The program's icon beside the clock; its tooltip shows what plays.\nA left click brings the window back (the "
     "next hides it), a right click opens\nthe menu show, hide and quit."},
    {"Při minimalizaci schovat okno do trayu", "Hide the window to the tray when minimised"},
    {"Minimalizované okno zmizí i z panelu úloh a zůstane jen ikona\nv oznamovací oblasti (oddělený playlist se schová "
     "s ním).\nPřehrávání, nahrávání i měření běží dál, jen se nekreslí.\nVypnuto = běžná minimalizace.",
     "A minimised window leaves the taskbar too and only the icon\nin the notification area stays (the detached "
     "playlist hides with it).\nPlayback, recording and measurement go on; only drawing stops.\nOff = normal "
     "minimising."},
    {"Jazyk", "Language"},
    {"Hláška \"Okno přehrávače není aktivní\"", "Notice \"The player window is not active\""},
    {"Když má fokus jiný program, přes přehrávač se kreslí červená\ncedule \"Okno přehrávače není aktivní – Nefungují "
     "klávesové\nzkratky\", protože mezerník, šipky a další zkratky k němu\nnedojdou. Vypnuto = žádná cedule. "
     "Nastavení se ukládá.",
     "While another program has the focus, a red sign\n\"The player window is not active – Keyboard shortcuts do "
     "not\nwork\" is drawn over the player, because the space bar, arrows and other\nshortcuts do not reach it. Off = "
     "no sign. The setting is saved."},
    {"Přehrávač vždy navrchu", "Player always on top"},
    {"Hlavní okno přehrávače zůstane nad ostatními programy,\ni když má fokus jiná aplikace. Okno s obrazem má "
     "vlastní\nvolbu v kontextovém menu. Nastavení se ukládá.",
     "The main player window stays above other programs,\neven when another application has the focus. The picture "
     "window has its own\noption in its context menu. The setting is saved."},
    {"Exportovat nastavení…", "Export settings…"},
    {"Uloží aktuální nastavení appky (vzhled, klávesové\nzkratky, měření...) do souboru — pro zálohu nebo\npřenos na "
     "jiný počítač.",
     "Saves the app's current settings (look, keyboard\nshortcuts, measurement...) to a file — as a backup or\nto move "
     "them to another computer."},
    {"Importovat nastavení…", "Import settings…"},
    {"Načte nastavení appky z dříve exportovaného souboru\na rovnou je použije. Playlisty, skladby ani sampler\nse "
     "tímto NENAČTOU — mají vlastní export/import.",
     "Loads the app's settings from a file exported earlier\nand applies them at once. Playlists, tracks and the "
     "sampler\nare NOT loaded by this — they have their own export/import."},
    {"Obnovit výchozí nastavení", "Restore default settings"},
    {"Vrátí VŠECHNO nastavení appky (vzhled, klávesové zkratky,\nměření, nahrávání, playlist, přehrávání, pluginy...) "
     "na\ntovární výchozí hodnoty — jako po nové instalaci. Playlisty,\nskladby a sampler nejsou nastavení a zůstanou "
     "beze změny.",
     "Returns ALL of the app's settings (look, keyboard shortcuts,\nmeasurement, recording, playlist, playback, "
     "plugins...) to\nthe factory defaults — as after a new installation. Playlists,\ntracks and the sampler are not "
     "settings and stay unchanged."},
    {"Přehrávač a playlist", "Player and playlist"},
    {"Velikost ovládacích prvků", "Size of the controls"},
    {"Zvětší tlačítka přehrávání (transport). S nimi roste i nejmenší\npovolená velikost okna, aby se neměly kam "
     "překrývat.\nVelikost PÍSMA se nastavuje zvlášť níže.",
     "Enlarges the transport buttons. The smallest allowed window size\ngrows with them, so that they cannot "
     "overlap.\nThe FONT size is set separately below."},
    {"Velikost písma záložek", "Tab font size"},
    {"Velikost písma skladeb", "Track font size"},
    {"Velikost značek za názvem", "Size of the marks after the name"},
    {"Značky za názvem skladby (vlastní start, konec, smyčka, fade-in,\nfade-out) jsou násobkem velikosti písma řádku; "
     "1,00 = vysoké jako text.",
     "The marks after a track's name (own start, end, loop, fade-in,\nfade-out) are a multiple of the row's font size; "
     "1.00 = as high as the text."},
    {"Nad vlnovkou", "Above the waveform"},
    {"Velký čas a název nad vlnovkou", "Big time and name above the waveform"},
    {"Velikost písma času", "Time font size"},
    {"Velký čas vlevo nad vlnovkou. Setiny sekundy se drží\npoměrem k němu (0,62x), takže rostou s ním.",
     "The big time at the left above the waveform. The hundredths keep\na ratio to it (0.62x), so they grow with it."},
    {"Velikost písma názvu", "Name font size"},
    {"Název hrající skladby vedle času, nezávisle na čase. Dlouhý\nnázev velkým písmem vyplní lištu a roluje, proto "
     "často sedí\nmenší velikost než u času.",
     "The playing track's name beside the time, independent of the time. A long\nname in a large font fills the bar "
     "and scrolls, so a smaller size than the\ntime's often suits."},
    {"Zobrazovat aktuální čas (hodiny)", "Show the current time (clock)"},
    {"Denní čas (HH:MM) v horní liště mezi názvem skladby a ikonami\nREC / nápověda / nastavení; s přehráváním "
     "nesouvisí.",
     "The time of day (HH:MM) in the top bar between the track's name and the\nREC / help / settings icons; unrelated "
     "to playback."},
    {"Zobrazovat i vteřiny", "Show the seconds too"},
    {"Velikost písma hodin", "Clock font size"},
    {"Barva hodin", "Clock colour"},
    {"Vybrané skladby paralelních playlistů", "Selected tracks of parallel playlists"},
    {"Velikost písma paralelních skladeb", "Parallel tracks font size"},
    {"Malý řádek pod velkým názvem s vybranou (připravenou nebo\nhrající) skladbou každého playlistu se zapnutým "
     "paralelním\npřehráváním; vidět je vždy.",
     "The small line under the big name with the selected (cued or\nplaying) track of every playlist with parallel "
     "playback\non; it is always visible."},
    {"Barva paralelních skladeb", "Parallel tracks colour"},
    {"Okna a nabídky", "Windows and menus"},
    {"Velikost písma v Nastavení", "Font size in Settings"},
    {"Písmo tohohle okna. Mění se hned, jak jezdcem hýbeš —\ns písmem rostou i řádky a tlačítka, takže se "
     "popisky\nnezačnou z prvků přetékat.",
     "The font of this window. It changes as you move the slider —\nrows and buttons grow with the font, so the "
     "labels\ndo not overflow the controls."},
    {"Velikost písma v nabídkách", "Font size in menus"},
    {"Vyskakovací nabídky (pravý klik na skladbu, tlačítka\npřehrávače, záložky playlistů). Okno nabídky se "
     "samo\nnaškáluje na nový obsah.",
     "Popup menus (right click on a track, player\nbuttons, playlist tabs). The menu window scales\nitself to the new "
     "content."},
    {"Velikost písma v potvrzovacích dialozích", "Font size in confirmation dialogs"},
    {"Dotazy hlavního okna typu \"Spustit nahrávání?\" nebo\n\"Ukončit Ulvo? Hraje se!\". Okno dialogu se "
     "samo\nnaškáluje na nový obsah.",
     "Questions of the main window such as \"Start recording?\" or\n\"Quit Ulvo? Something is playing!\". The dialog "
     "window scales\nitself to the new content."},
    {"Vyšší pady sampleru", "Taller sampler pads"},
    {"Vyšší pady, než vyžaduje samo písmo. Zvětšení ovládacích prvků\n(sekce Playlist) pady NEMĚNÍ — drží se jen "
     "tohohle jezdce.",
     "Taller pads than the font alone needs. The size of the controls\n(Playlist section) does NOT change the pads — "
     "only this slider does."},
    {"Velikost písma na padech", "Pad font size"},
    {"Velikost názvu samplu na padech. Číslo klávesy a štítek\nskupiny zůstávají malé — jsou to jen indikátory. Pady "
     "se\nu většího písma samy zvýší.",
     "The size of the sample's name on the pads. The key number and the\ngroup label stay small — they are just "
     "indicators. The pads\ngrow by themselves with a larger font."},
    {"Znak pro paralelní přehrávání", "Mark for parallel playback"},
    {"Předpona před názvem záložky playlistu, který má\nzapnuté \"Paralelní přehrávání\" (viz kontextové "
     "menu\nzáložky). Prázdné = žádná předpona.",
     "A prefix before the tab name of a playlist that has\n\"Parallel playback\" on (see the tab's context\nmenu). "
     "Empty = no prefix."},
    {"Sloupec formátu souboru (MP3/WAV/...)", "File format column (MP3/WAV/...)"},
    {"V tabulce skladeb zobrazí sloupec s formátem souboru\n(prípona - MP3/WAV/FLAC/OGG/OPUS/...) mezi názvem a "
     "délkou.",
     "Shows a column with the file format in the track table\n(the extension - MP3/WAV/FLAC/OGG/OPUS/...) between name "
     "and length."},
    {"Sloupec datového toku (bitrate)", "Data rate column (bitrate)"},
    {"Sloupec s datovým tokem v kb/s mezi formátem a délkou. Je to\nprůměr (velikost souboru / délka), který u VBR "
     "sedí lépe než\nčíslo z hlavičky. U čerstvě přidaných skladeb se doplní se\nzpožděním, až k nim dojde čtení "
     "metadat na pozadí.",
     "A column with the data rate in kb/s between format and length. It is an\naverage (file size / length), which "
     "suits VBR better than\nthe header's number. For freshly added tracks it is filled in\nwith a delay, once the "
     "background metadata reading gets to them."},
    {"Délky s hodinami (h:mm:ss)", "Lengths with hours (h:mm:ss)"},
    {"Vypnuto (výchozí): délky jako \"m:ss\", minuty přetékají\n(desetihodinový záznam = \"600:00\"). Zapnuto: "
     "\"h:mm:ss\"\n(\"10:00:00\"). Platí pro sloupec délky, souhrn playlistu\ni délku výběru.",
     "Off (default): lengths as \"m:ss\", the minutes overflow\n(a ten-hour recording = \"600:00\"). On: "
     "\"h:mm:ss\"\n(\"10:00:00\"). Applies to the length column, the playlist summary\nand the length of the "
     "selection."},
    {"Zobrazovat název souboru místo metadat", "Show the file name instead of metadata"},
    {"Vypnuto (výchozí): interpret/název z tagů ID3 nebo Vorbis,\nu skladeb bez tagů název souboru. Zapnuto: vždy "
     "název\nsouboru na disku. Platí pro tabulku i velký název nad vlnovkou.",
     "Off (default): artist/title from ID3 or Vorbis tags,\nthe file name for untagged tracks. On: always the name "
     "of\nthe file on disk. Applies to the table and the big name above the waveform."},
    {"Práh pro označení skladby jako přehrané", "Threshold for marking a track as played"},
    {"Když přehrávání skladby dojde k tomuto času, označí se jako\npřehraná (název v tabulce zešedne). Kratší skladba "
     "se počítá\njako přehraná, když dohraje. Ovlivňuje i součty přehráno/zbývá\nnad tabulkou.",
     "When playback of a track reaches this time, it is marked as\nplayed (its name greys out in the table). A shorter "
     "track counts\nas played when it ends. It also affects the played/remaining totals\nabove the table."},
    {"Signál na vstupech (klikni na kanál pro výběr):", "Signal on the inputs (click a channel to select it):"},
    {"Kalibrace (dBFS -> dB SPL)", "Calibration (dBFS -> dB SPL)"},
    {"Referenční hladina kalibrátoru", "Calibrator reference level"},
    {"Hladina, kterou kalibrátor vydává (dle jeho štítku),\ntypicky 94 dB nebo 114 dB @ 1 kHz.",
     "The level the calibrator produces (see its label),\ntypically 94 dB or 114 dB @ 1 kHz."},
    {"Změřeno teď: %.1f dBFS   ->   %.1f dB SPL", "Measured now: %.1f dBFS   ->   %.1f dB SPL"},
    {"Změřeno teď: —  (nejdřív spusť měření)", "Measured now: —  (start the measurement first)"},
    {"Zrušit kalibraci", "Cancel the calibration"},
    {"měřím… %.1f s", "measuring… %.1f s"},
    {"usazuji tón…", "settling the tone…"},
    {"průměr %.1f dBFS, rozptyl %.2f dB (%d vzorků)", "mean %.1f dBFS, spread %.2f dB (%d samples)"},
    {"Kalibrovat podle signálu (5 s)", "Calibrate from the signal (5 s)"},
    {"měří 5 s a nastaví offset tak, aby SPL Slow = reference",
     "measures for 5 s and sets the offset so that SPL Slow = reference"},
    {"spusť měření a pusť na mikrofon kalibrátor", "start the measurement and put the calibrator on the microphone"},
    {"Zkalibrováno: průměr %.1f dBFS, rozptyl %.2f dB (%d vzorků)",
     "Calibrated: mean %.1f dBFS, spread %.2f dB (%d samples)"},
    {"Nestabilní signál: rozptyl %.2f dB (dovoleno %.2f) — offset NEZMĚNĚN, zkontroluj nasazení kalibrátoru a zkus "
     "znovu",
     "Unstable signal: spread %.2f dB (allowed %.2f) — offset NOT CHANGED, check how the calibrator sits and try "
     "again"},
    {"Kalibrace přerušena — offset nezměněn.", "Calibration aborted — offset unchanged."},
    {"Kalibrační offset", "Calibration offset"},
    {"dBFS -> dB SPL: hodnota přičtená k digitální úrovni.\nVyplní ji tlačítko Kalibrovat, nebo ji zadej ručně.\n0 = "
     "zobrazují se hodnoty v dBFS.",
     "dBFS -> dB SPL: the value added to the digital level.\nThe Calibrate button fills it in, or enter it by hand.\n0 "
     "= values are shown in dBFS."},
    {"Měření hlasitosti (pole metru v přehrávači)", "Loudness measurement (the meter field in the player)"},
    {"Vypnuto", "Off"},
    {"Přímé měření (vstup zvukové karty)", "Direct measurement (sound card input)"},
    {"Smaart API", "Smaart API"},
    {"Zdroj", "Source"},
    {"Host", "Host"},
    {"Port", "Port"},
    {"Připojit", "Connect"},
    {"(výchozí port Smaart API: 26000)", "(default port of the Smaart API: 26000)"},
    {"(výchozí zařízení)", "(default device)"},
    {"Vstupní zařízení", "Input device"},
    {"Obnovit", "Refresh"},
    {"Kanál %d", "Channel %d"},
    {"Měřený kanál", "Measured channel"},
    {"Stav:", "Status:"},
    {"Barevné prahy velké hodnoty (jako Smaart SPL metr)",
     "Colour thresholds of the big value (like the Smaart SPL meter)"},
    {"Pod zelenou = šedá; zelená/žlutá/červená od uvedené úrovně výš.",
     "Below green = grey; green/yellow/red from the given level up."},
    {"Zelená od", "Green from"},
    {"Žlutá od", "Yellow from"},
    {"Červená od", "Red from"},
    {"pozadí polička", "field background"},
    {"naměřená hodnota", "measured value"},
    {"Prahy barví", "Thresholds colour"},
    {"Pozadí polička = dosavadní styl Smaart SPL metru (číslo bílé,\npodklad se zbarví). Naměřená hodnota = podklad "
     "drží vybranou\nbarvu a barví se samo číslo.",
     "Field background = the usual Smaart SPL meter style (the number white,\nthe background coloured). Measured value "
     "= the background keeps the chosen\ncolour and the number itself is coloured."},
    {"Barva pozadí polička", "Field background colour"},
    {"Uplatní se, až budou prahy barvit naměřenou hodnotu —\njinak pozadí barví samy prahy.",
     "Applies when the thresholds colour the measured value —\notherwise the thresholds colour the background "
     "themselves."},
    {"Barva jednotek", "Units colour"},
    {"Popisek metriky a jednotky pod hodnotou (např. \"SPL Slow  dB\").\nPlatí v obou režimech barvení.",
     "The metric's label and unit under the value (e.g. \"SPL Slow  dB\").\nApplies in both colouring modes."},
    {"Výběr zobrazených metrik: pravý klik na pole metru v přehrávači.",
     "Choosing the metrics shown: right click on the meter field in the player."},
    {"Automaticky (podle rychlosti linky)", "Automatic (by the line speed)"},
    {"Originál (přímé přehrávání, jde převíjet)", "Original (direct play, seekable)"},
    {"Ruční start a konec skladby", "Manual track start and end"},
    {"Chování skladeb, které mají nastavený vlastní start/konec",
     "How tracks behave that have their own start/end set"},
    {"(kontextové menu skladby nebo pravý klik na waveformu).",
     "(the track's context menu or a right click on the waveform)."},
    {"Cue body (lze seekovat i mimo start–konec)", "Cue points (seeking outside start–end is possible)"},
    {"Skladba se spustí od startu a považuje za dohranou na konci,\nale seek lišta i waveforma ukazují celou skladbu — "
     "dá se\npřetočit i mimo. Start = tyrkysová značka, konec = oranžová.",
     "The track starts at the start and counts as finished at the end,\nbut the seek bar and the waveform show the "
     "whole track — you can\nseek outside too. Start = turquoise mark, end = orange."},
    {"Tvrdý ořez (start–konec = nová skladba)", "Hard cut (start–end = a new track)"},
    {"Část před startem a za koncem je nepřístupná — seek lišta i\nwaveforma jsou omezené na rozsah start–konec (jako "
     "oříznutí).",
     "The part before the start and after the end cannot be reached — the seek bar and\nthe waveform are limited to "
     "the start–end range (like a cut)."},
    {"Ruční start/konec má přednost před detekcí ticha.",
     "A manual start/end takes precedence over silence detection."},
    {"Preferovaný jazyk zvuku", "Preferred audio language"},
    {"U filmů s víc zvukovými stopami (dabing) se vybere první stopa,",
     "For films with several audio tracks (dubbing) the first track is chosen"},
    {"která odpovídá. Prázdné = brát první použitelnou, jako dřív.",
     "that matches. Empty = take the first usable one, as before."},
    {"kódy jazyků", "language codes"},
    {"Kódy oddělené čárkou, na pořadí záleží — vyhraje první kód,\nkterému stopa odpovídá (např. \"cze,cs,ces\" pro "
     "češtinu nebo\n\"cze,slo,eng\" pro češtinu, jinak slovenštinu, jinak angličtinu).\nHledá se v jazyce stopy i v "
     "jejím názvu (\"CZ dabing\");\nstopy, které nejdou přehrát, se přeskočí.",
     "Codes separated by commas, the order matters — the first code\na track matches wins (e.g. \"cze,cs,ces\" for "
     "Czech or\n\"cze,slo,eng\" for Czech, else Slovak, else English).\nThe track's language and its name are both "
     "searched (\"CZ dabing\");\ntracks that cannot be played are skipped."},
    {"čeština", "Czech"},
    {"vypnout", "off"},
    {"Ruční volba stopy v menu skladby má vždy přednost.",
     "A manual track choice in the track's menu always takes precedence."},
    {"Změna platí pro skladby načtené potom.", "The change applies to tracks loaded afterwards."},
    {"Obraz ve videu", "Video picture"},
    {"Obraz dekóduje grafická karta", "The graphics card decodes the picture"},
    {"Když to karta nebo ovladač nezvládne, program se sám vrátí\nk výpočtu na procesoru — vypínat se to kvůli tomu "
     "nemusí.\nZměna platí pro film otevřený potom.",
     "When the card or its driver cannot do it, the program returns by itself\nto decoding on the processor — there is "
     "no need to switch this off for that.\nThe change applies to the film opened afterwards."},
    {"Která cesta se právě používá, je v logu (jedna věta při otevření).",
     "The log says which path is in use (one line when a film opens)."},
    {"Titulky ve videu", "Subtitles in video"},
    {"Zobrazovat titulky", "Show subtitles"},
    {"Hledají se ve filmu (titulková stopa kontejneru) i v souborech\n.srt/.ass vedle filmu. Ruční volba je pravým "
     "klikem do obrazu.",
     "They are looked for in the film (the container's subtitle track) and in\n.srt/.ass files beside the film. A "
     "manual choice is a right click into the picture."},
    {"jazyk titulků", "subtitle language"},
    {"Stejný zápis jako u zvuku (\"cze,cs,ces\"). Prázdné = vzít\nprvní použitelné titulky, které se najdou.",
     "The same form as for audio (\"cze,cs,ces\"). Empty = take\nthe first usable subtitles found."},
    {"čeština##subs", "Czech##subs"},
    {"posun titulků (s)", "subtitle offset (s)"},
    {"Kladné = titulky se zobrazí POZDĚJI (když předbíhají řeč),\nnegativní = DŘÍV (když se opožďují). 0 = jak jsou v "
     "souboru.\nPlatí pro všechny filmy, dokud to nevrátíš na nulu.",
     "Positive = subtitles appear LATER (when they run ahead of speech),\nnegative = EARLIER (when they lag). 0 = as "
     "in the file.\nApplies to every film until you set it back to zero."},
    {"-0,1 s##subofs", "-0.1 s##subofs"},
    {"+0,1 s##subofs", "+0.1 s##subofs"},
    {"nula##subofs", "zero##subofs"},
    {"Vzhled titulků", "Subtitle look"},
    {"Písmo aplikace", "Application font"},
    {"písmo titulků", "subtitle font"},
    {"Rodina písma ze systému. Písmo se nahraje až při prvním\nzobrazení titulku, takže se změna projeví o snímek "
     "později.\nKdyž soubor písma chybí, použije se písmo aplikace.",
     "A font family of the system. The font is loaded when a subtitle is first\nshown, so the change shows a frame "
     "later.\nWhen the font file is missing, the application's font is used."},
    {"tučné písmo", "bold font"},
    {"Tahle rodina tučný řez nemá — volba se u ní neprojeví.",
     "This family has no bold face — the option has no effect with it."},
    {"velikost (% výšky obrazu)", "size (% of the picture height)"},
    {"odstup od okraje (%)", "distance from the edge (%)"},
    {"umístění:", "position:"},
    {"dole", "bottom"},
    {"nahoře", "top"},
    {"Nahoře se titulky hodí, když je v dolní části obrazu\nvypálený text (zprávy, karaoke).",
     "Subtitles at the top suit pictures with text burnt into\nthe lower part (news, karaoke)."},
    {"barva titulků", "subtitle colour"},
    {"obrys", "outline"},
    {"šířka obrysu (%)", "outline width (%)"},
    {"barva obrysu", "outline colour"},
    {"vržený stín", "drop shadow"},
    {"posun stínu (%)", "shadow offset (%)"},
    {"barva stínu", "shadow colour"},
    {"pruh pod textem", "band under the text"},
    {"barva pruhu", "band colour"},
    {"Velikost, odstup i obrys jsou v procentech, takže titulky vypadají",
     "Size, distance and outline are percentages, so subtitles look"},
    {"stejně ve velkém i v kontrolním okně.", "the same in the big and in the control window."},
    {"Pojistka proti trhání přes celou obrazovku", "Full-screen tearing guard"},
    {"Okno s obrazem přes celou obrazovku bude o 1 px nižší, takže ho\nkompozitor nepřevezme jako samostatnou rovinu — "
     "právě tam vzniká\nvodorovný šev při panorámování. Cena: 1px linka u spodní hrany.",
     "The full-screen picture window is 1 px shorter, so the\ncompositor does not take it over as a plane of its own — "
     "that is where\nthe horizontal seam during pans comes from. Cost: a 1 px line at the bottom edge."},
    {"Záložní dekodér (externí FFmpeg)", "Fallback decoder (external FFmpeg)"},
    {"Použít FFmpeg na formáty, které neumíme", "Use FFmpeg for formats we cannot decode"},
    {"Vestavěné dekodéry mají VŽDY přednost. FFmpeg se zavolá teprve\ntehdy, když soubor neotevře žádný z nich — je v "
     "řadě poslední.\nBěží jako samostatný proces, takže vadný soubor nemůže shodit\nUlvo. FFmpeg se s programem "
     "nešíří: nainstalujte si ho sám.",
     "The built-in decoders ALWAYS come first. FFmpeg is called only\nwhen none of them opens a file — it is the last "
     "in line.\nIt runs as a separate process, so a broken file cannot bring down\nUlvo. FFmpeg is not shipped with "
     "the program: install it yourself."},
    {"Cesta k ffmpeg", "Path to ffmpeg"},
    {"Prázdné = najít samo (program ffmpeg v PATH).",
     "Empty = find it automatically (the ffmpeg program on the PATH)."},
    {"najít", "find"},
    {"procházet...", "browse..."},
    {"Vybrat program ffmpeg na disku.", "Choose the ffmpeg program on disk."},
    {"zkusit", "test"},
    {"Instalace: balíček ffmpeg z distribuce (sudo apt install ffmpeg).",
     "Installation: the distribution's ffmpeg package (sudo apt install ffmpeg)."},
    {"FFmpeg není součástí instalace Ulvou; distribuce ho nabízí\njako běžný balíček.",
     "FFmpeg is not part of the Ulvo installation; the distribution offers it\nas an ordinary package."},
    {"Emby (server s filmy a seriály)", "Emby (a server with films and series)"},
    {"Ulvo se přihlásí k vašemu serveru Emby a v okně Emby (pravý klik\nna záložku playlistu) nabídne knihovnu filmů, "
     "seriálů a živou TV.\nPřehrává se přímo ze serveru; průběh se mu hlásí (rozkoukané).",
     "Ulvo signs in to your Emby server and in the Emby window (right click\non a playlist tab) offers the library of "
     "films, series and live TV.\nIt plays straight from the server and reports the progress to it (resume)."},
    {"Adresa serveru##emby", "Server address##emby"},
    {"Adresa, na které běží Emby Server (obvykle port 8096).\nStačí zkopírovat adresu z prohlížeče — koncové /emby se "
     "ořízne.",
     "The address where Emby Server runs (usually port 8096).\nCopying the address from the browser is enough — a "
     "trailing /emby is cut off."},
    {"Uživatel##emby", "User##emby"},
    {"Kvalita streamu z Emby", "Emby stream quality"},
    {"vlastní##embyq", "custom##embyq"},
    {"Streamovaný film posílá server přes HLS a převede ho na nižší\ndatový tok, když je nad zvoleným (šetří síť); "
     "streamovaným\nfilmem zatím nejde převíjet. Přímé přehrávání posílá původní\nsoubor v plné kvalitě i s "
     "převíjením. Živá TV se řídí stejnou volbou.",
     "A streamed film is sent over HLS and converted to a lower\ndata rate when it is above the chosen one (saves the "
     "network); a streamed\nfilm cannot be sought yet. Direct play sends the original\nfile in full quality with "
     "seeking. Live TV follows the same choice."},
    {"Žádat od Emby HEVC (H.265) místo H.264", "Ask Emby for HEVC (H.265) instead of H.264"},
    {"HEVC má při stejné kvalitě asi poloviční datový tok, takže se úsek\nstáhne dřív a čekání po převinutí je kratší. "
     "Když ho program\nneotevře, vrátí se sám k H.264 do konce běhu. Vyzkoušejte to\npřed akcí a při rozpadlém obrazu "
     "to tady vypněte.",
     "HEVC has about half the data rate at the same quality, so a segment\ndownloads sooner and the wait after a seek "
     "is shorter. When the program\ncannot open it, it returns to H.264 by itself for the rest of the run. Try "
     "it\nbefore an event and switch it off here when the picture breaks up."},
    {"neplatí", "not in effect"},
    {"Výchozí výstupní zařízení pro nové playlisty", "Default output device for new playlists"},
    {"Nově vytvořený playlist (tlačítko \"+\" u záložek) dostane\ntohle zařízení. Existující playlisty si drží svůj "
     "vlastní\nvýstup nezávisle (pravý klik na záložku -> Výstupní zařízení).",
     "A newly created playlist (the \"+\" button by the tabs) gets\nthis device. Existing playlists keep their "
     "own\noutput independently (right click on a tab -> Output device)."},
    {"Výchozí zařízení systému", "System default device"},
    {"Počáteční výstupní kanál", "First output channel"},
    {"Mono", "Mono"},
    {"Přednost přehrávání v systému", "Playback priority in the system"},
    {"Vyšší priorita procesu", "Higher process priority"},
    {"Zapnuto = program si řekne systému o přednost před ostatními\nprogramy (nižší hodnota nice, a kde to systém "
     "dovolí, plánování\nv reálném čase pro zvuk). Pomůže, když zvuk trhá kvůli jinému\nprogramu (kopírování, antivir, "
     "kompilace). Vlákna na pozadí\n(waveforma, metadata, ticho, sken pluginů) mají vždy nižší\nprioritu.",
     "On = the program asks the system for priority over other\nprograms (a lower nice value and, where the system "
     "permits, real-time\nscheduling for audio). Helps when sound breaks up because of another\nprogram (copying, "
     "antivirus, compiling). Background threads\n(waveform, metadata, silence, plugin scan) always have a "
     "lower\npriority."},
    {"Co po dohrání skladby", "What after the track ends"},
    {"Nabízet i volbu zůstat na aktuální skladbě", "Also offer staying on the current track"},
    {"Ikona \"co po dohrání\" v přehrávači cyklí mezi režimy.\nZapnuto = tři volby (pokračovat dál, počkat na "
     "další,\nzůstat na aktuální skladbě). Vypnuto = jen první dvě;\nplaylisty, které zrovna byly na třetí, se vrátí "
     "na první.",
     "The \"after the track\" icon in the player cycles through modes.\nOn = three choices (continue, wait for the "
     "next,\nstay on the current track). Off = only the first two;\nplaylists that were on the third return to the "
     "first."},
    {"Nahrávání ze vstupů (např. digitální pult)", "Recording from inputs (e.g. a digital console)"},
    {"Vstupy se zaznamenají jako samostatné mono WAV soubory", "Inputs are recorded as separate mono WAV files"},
    {"(jeden na kanál) do podsložky s datem a časem.", "(one per channel) into a subfolder named by date and time."},
    {"(výchozí vstup)", "(default input)"},
    {"Cílová složka", "Target folder"},
    {"(nenastavena)", "(not set)"},
    {"Vybrat složku...", "Choose folder..."},
    {"WAV 24-bit PCM", "WAV 24-bit PCM"},
    {"WAV 32-bit float", "WAV 32-bit float"},
    {"24-bit = standard pro záznam; 32-bit float = bez rizika clipu.",
     "24-bit = the recording standard; 32-bit float = no risk of clipping."},
    {"Ptát se před zapnutím a vypnutím nahrávání", "Ask before starting and stopping a recording"},
    {"Levý klik na červenou ikonu v liště nahrávání spouští a zastavuje\nzáznam. S touto volbou se nejdřív zeptá: při "
     "startu ukáže počet\nkanálů, formát, volné místo a na jak dlouho vystačí, při stopu\nnahraný čas. Vypnuto = klik "
     "jedná hned (rychlejší, ale omylem\nspuštěný záznam zaplní disk a omylem zastavený přijde o konec koncertu).",
     "A left click on the red icon in the recording bar starts and stops\nthe recording. With this option it asks "
     "first: on start it shows the number\nof channels, the format, the free space and how long it lasts, on stop\nthe "
     "recorded time. Off = the click acts at once (faster, but an accidental\nstart fills the disk and an accidental "
     "stop loses the end of a concert)."},
    {"Výběr kanálů (arm), jejich názvy a samotné REC/STOP",
     "The choice of channels (arm), their names and REC/STOP itself"},
    {"jsou v panelu Nahrávání (pravý klik na ikonu v liště).",
     "are in the Recording panel (right click on the icon in the bar)."},
    {"Otevřít panel Nahrávání", "Open the Recording panel"},
    {"Katalog VST pluginů (prohlížeč u přidávání do racku)",
     "VST plugin catalogue (the browser when adding to a rack)"},
    {"Naskenované složky se prohledají na .vst3", "The scanned folders are searched for .vst3"},
    {"(shelly jako Waves se rozbalí na jednotlivé pluginy).",
     "(shells such as Waves are unpacked into single plugins)."},
    {"V katalogu: %d pluginů", "In the catalogue: %d plugins"},
    {"Skenované složky:", "Scanned folders:"},
    {"(žádná složka — přidej alespoň jednu)", "(no folder — add at least one)"},
    {"Přidat složku...", "Add folder..."},
    {"Přidat standardní VST3", "Add the standard VST3"},
    {"Skenuji...", "Scanning..."},
    {"Skenovat", "Scan"},
    {"První sken chvíli trvá (načítá pluginy); pak se kešuje\na další skeny jsou skoro okamžité.",
     "The first scan takes a while (it loads the plugins); then it is cached\nand further scans are almost instant."},
    {"Stiskni...", "Press..."},
    {"Klikem nastavíš novou zkratku pro tento slot.", "Click to set a new shortcut for this slot."},
    {"Vypnout tento slot.", "Switch this slot off."},
    {"Konflikt klávesové zkratky", "Keyboard shortcut conflict"},
    {"Klávesa \"%s\" je už použita pro funkci \"%s\".", "The key \"%s\" is already used for the function \"%s\"."},
    {"Přesunout ji sem a odebrat z původní funkce?", "Move it here and remove it from the original function?"},
    {"Ano, presunout", "Yes, move"},
    {"Zrusit", "Cancel"},
    {"Načte skladbu pod kurzorem myši v tabulce playlistu, ale\nnespustí přehrávání (jako \"Načíst soubor\" v jejím "
     "menu).",
     "Loads the track under the mouse cursor in the playlist table but\ndoes not start playback (like \"Load file\" in "
     "its menu)."},
    {"Odstraní skladbu pod kurzorem myši v tabulce playlistu\n(jako tlačítko \"x\" nebo \"Odstranit\" v jejím menu).",
     "Removes the track under the mouse cursor in the playlist table\n(like the \"x\" button or \"Remove\" in its "
     "menu)."},
    {"Vč. případného fadeoutu (Nastavení -> Přehrávání).", "Including a fade-out, if set (Settings -> Playback)."},
    {"Označí všechny skladby zobrazeného playlistu (mazání z jeho\nkontextového menu nebo zkratka výše je pak odstraní "
     "najednou).",
     "Selects all tracks of the shown playlist (deleting from its\ncontext menu or the shortcut above then removes "
     "them all at once)."},
    {"Přepne na další záložku playlistu (za poslední\npokračuje první).",
     "Switches to the next playlist tab (after the last\nthe first follows)."},
    {"Přepne na předchozí záložku playlistu (před první\npokračuje poslední).",
     "Switches to the previous playlist tab (before the first\nthe last follows)."},
    {"Přepne na playlist a skladbu, která hraje (solo, ne paralelní),\njako klik na velký název vedle času.",
     "Switches to the playlist and the track that plays (solo, not parallel),\nlike a click on the big name beside the "
     "time."},
    {"Přesune playlisty do vlastního okna nebo zpět,\njako tažení úchytu nad tabulkou skladeb.",
     "Moves the playlists into a window of their own or back,\nlike dragging the handle above the track table."},
    {"Přepne výběr skladby pod kurzorem a posune kurzor o řádek níž\n(jako Insert ve správcích souborů). Výběr jde i "
     "Ctrl+klikem,\nShift+klikem a Shift+šipkou.",
     "Toggles the selection of the track under the cursor and moves the cursor a row down\n(like Insert in file "
     "managers). Selecting also works with Ctrl+click,\nShift+click and Shift+arrow."},
    {"Přejmenuje vybranou záložku playlistu přímo v ní,\njako dvojklik na záložku.",
     "Renames the selected playlist tab in place,\nlike a double click on the tab."},
    {"Přejmenuje soubor skladby pod myší na disku (nejen zobrazený\nnázev), jako \"Přejmenovat soubor...\" v jejím "
     "menu.",
     "Renames the file of the track under the mouse on disk (not only the shown\nname), like \"Rename file...\" in its "
     "menu."},
    {"Zkontroluje soubory skladeb na disku: chybějící nabídne\nodebrat, změněným znovu načte waveformu a "
     "metadata;\nobojí ukáže v dialogu se seznamem.",
     "Checks the tracks' files on disk: offers to remove missing ones,\nreloads the waveform and metadata of changed "
     "ones;\nshows both in a dialog with a list."},
    {"Otevře hledání v aktuálním playlistu (lupa u záložek); tabulka\npak ukáže jen skladby, jejichž název obsahuje "
     "text. Esc hledání zavře.",
     "Opens the search in the current playlist (the magnifier by the tabs); the table\nthen shows only tracks whose "
     "name contains the text. Esc closes the search."},
    {"Nouzové vypnutí všech hrajících samplů, hned, bez dozvuků\na bez ohledu na skupiny; funguje i se skrytým "
     "samplerem.\nVýchozí \",\" vedle nuly na numerické klávesnici.",
     "Emergency stop of all playing samples, at once, without tails\nand regardless of groups; works with the sampler "
     "hidden too.\nDefault \",\" beside zero on the numeric keypad."},
    {"Zastaví hudbu: hrající solo playlist, i když je vybraný jiný;\nparalelních playlistů a samplů se nedotkne; "
     "zastaví s fadeoutem\nplaylistu. Výchozí Num0.",
     "Stops the music: the playing solo playlist, even when another is selected;\nparallel playlists and samples are "
     "not touched; stops with the playlist's\nfade-out. Default Num0."},
    {"Zobrazí (a dalším stiskem skryje) lištu sampleru mezi\npřehrávačem a playlistem; pady na numerické klávesnici "
     "hrají\ni se skrytou lištou. Výchozí Ctrl+Shift+S.",
     "Shows (and with the next press hides) the sampler strip between\nthe player and the playlist; the pads on the "
     "numeric keypad play\nwith the strip hidden too. Default Ctrl+Shift+S."},
    {"Otevře (a dalším stiskem zavře) okno pro osvětlovače: velký\nnázev hrající skladby, uplynulý a zbývající čas, "
     "waveforma\ns kurzorem, další skladba. Poprvé se otevře na druhém\nmonitoru. Výchozí Ctrl+Shift+L.",
     "Opens (and with the next press closes) the lighting operators' window: the big\nname of the playing track, "
     "elapsed and remaining time, the waveform\nwith the cursor, the next track. It first opens on the "
     "second\nmonitor. Default Ctrl+Shift+L."},
    {"Otevře (a dalším stiskem zavře) okno s obrazem videa; dokud\nnení otevřené, video se vůbec nedekóduje. Výchozí "
     "samotné V,\nkteré se nebere při psaní do pole (hledání, přejmenování).",
     "Opens (and with the next press closes) the video picture window; until\nit is open, the video is not decoded at "
     "all. Default a plain V,\nwhich is not taken while typing into a field (search, rename)."},
    {"Zobrazí (a dalším stiskem skryje) tabulku playlistu pod\npřehrávačem. Výchozí Ctrl+Shift+P.",
     "Shows (and with the next press hides) the playlist table under\nthe player. Default Ctrl+Shift+P."},
    {"Zapne a vypne titulky ve videu, stejně jako přepínač v\n\"Přehrávání\". Funguje i s kurzorem v okně s obrazem. "
     "Výchozí Ctrl+T.",
     "Switches subtitles in video on and off, the same as the switch in\n\"Playback\". Works with the cursor in the "
     "picture window too. Default Ctrl+T."},
    {"Odstranit skladbu", "Remove track"},
    {"Předchozí", "Previous"},
    {"Přehrát / pauza", "Play / pause"},
    {"Další", "Next"},
    {"Hlasitost +5 %", "Volume +5 %"},
    {"Hlasitost -5 %", "Volume -5 %"},
    {"Vybrat všechny skladby", "Select all tracks"},
    {"Další playlist", "Next playlist"},
    {"Předchozí playlist", "Previous playlist"},
    {"Přejít na hrající skladbu", "Go to the playing track"},
    {"Oddělit / připojit playlist", "Detach / attach the playlist"},
    {"Přepnout výběr skladby", "Toggle track selection"},
    {"Přejmenovat playlist", "Rename playlist"},
    {"Přejmenovat soubor skladby", "Rename the track's file"},
    {"Hledat v playlistu", "Search in the playlist"},
    {"Vypnout všechny samply", "Stop all samples"},
    {"Zastavit hudbu (solo playlist)", "Stop the music (solo playlist)"},
    {"Zobrazit / skrýt sampler", "Show / hide the sampler"},
    {"Okno pro osvětlovače", "Lighting operators' window"},
    {"Okno s obrazem (video)", "Picture window (video)"},
    {"Zobrazit / skrýt playlist", "Show / hide the playlist"},
    {"Titulky ve videu (zapnout / vypnout)", "Subtitles in video (on / off)"},
    {"Každá funkce má 2 nezávislé zkratky (hlavní + alternativní) —",
     "Every function has 2 independent shortcuts (main + alternative) —"},
    {"kterákoli z nich funkci spustí. Klik na tlačítko nastaví nový",
     "either of them triggers the function. A click on the button sets a new"},
    {"stisk, \"x\" ten slot vypne. Stejnou klávesu nelze mít na dvou",
     "key press, \"x\" switches that slot off. One key cannot be on two"},
    {"funkcích současně — appka na to upozorní a nabídne přesun.",
     "functions at once — the app warns about it and offers to move it."},
    {"Funkce", "Function"},
    {"Zkratka 1 (hlavní)", "Shortcut 1 (main)"},
    {"Zkratka 2 (alternativní)", "Shortcut 2 (alternative)"},
    {"Předchozí/Přehrát-pauza/Stop/Další/Opakovat/Náhodně/Hlasitost",
     "Previous/Play-pause/Stop/Next/Repeat/Shuffle/Volume"},
    {"platí pro AKTUÁLNĚ VYBRANÝ playlist (přehrávač).", "apply to the CURRENTLY SELECTED playlist (player)."},
    {"Sipky Up/Down navigujuji vyber v playlistu", "Up/Down arrows move the selection in the playlist"},
    {"Kdyz je mys nad prehravacem (kdekoli MIMO waveformu), sipky\nUp/Down posunuji vyber radku v playlistu (jako v "
     "seznamu\nsouboru) - Enter pak spusti vybranou skladbu. Nad waveformou\nsipky nedelaji nic (nekolidujou s jejim "
     "ovladanim).",
     "When the mouse is over the player (anywhere OUTSIDE the waveform), the\nUp/Down arrows move the row selection in "
     "the playlist (as in a file\nlist) - Enter then starts the selected track. Over the waveform\nthe arrows do "
     "nothing (they do not clash with its controls)."},
    {"Pevné (nenastavitelné) zkratky", "Fixed (not configurable) shortcuts"},
    {"Enter — spustit vybranou skladbu v tabulce playlistu", "Enter — start the selected track in the playlist table"},
    {"Dvojklik na skladbu — spustit ji", "Double click on a track — start it"},
    {"Sipky Up/Down v playlistu — viz prepinac vyse", "Up/Down arrows in the playlist — see the switch above"},
    {"Světle šedá", "Light grey"},
    {"Bílá", "White"},
    {"Tmavě šedá", "Dark grey"},
    {"Záře: panely, pady sampleru a seznam dostanou svítící akcentní rám. Barva se bere z palety.",
     "Glow: panels, sampler pads and the list get a glowing accent frame. The colour comes from the palette."},
    {"Graphite: tmavé karty, tyrkysový akcent a matné ovládání. Původní paleta zůstane uložená; ostatní okna se "
     "nemění.",
     "Graphite: dark cards, a turquoise accent and matt controls. The original palette stays saved; other windows do "
     "not change."},
    {"Uložená paleta", "Saved palette"},
    {"Vestavěné palety (značková Vyx, klasická tmavá a světlá na slunečný\nden) a pod nimi tvoje uložené. Výběr načte "
     "barvy do živé palety,\ndál je můžeš upravovat a uložit pod vlastním názvem.",
     "The built-in palettes (the Vyx brand one, classic dark and light for a sunny\nday) and your saved ones below "
     "them. A choice loads the colours into the live palette;\nyou can edit them further and save them under a name of "
     "your own."},
    {"Zatím se odvozuje z palety (podle světlosti pozadí).\nVybráním barvy se zafixuje; tlačítkem \"auto\" vedle "
     "se\nvrátí zpět k odvozování.",
     "Derived from the palette for now (by the background's lightness).\nChoosing a colour fixes it; the \"auto\" "
     "button beside it\nreturns it to being derived."},
    {"kapátko", "eyedropper"},
    {"Nabere skutečnou barvu libovolného bodu na obrazovce\n(i mimo Ulvo - jiná aplikace, obrázek...). Klikem "
     "vybereš,\nEsc nebo pravým tlačítkem zrušíš.",
     "Takes the real colour of any point on the screen\n(outside Ulvo too - another application, a picture...). A "
     "click picks,\nEsc or the right button cancels."},
    {"Vrátit barvu k odvozování z palety.", "Return the colour to being derived from the palette."},
    {"Předvolby barev záložek playlistu", "Playlist tab colour presets"},
    {"Nabídka \"Barva záložky\" v kontextovém menu\nzáložky playlistu. Uprav, přidej nebo smaž podle\npotřeby - POZOR: "
     "smazání/přeuspořádání barvy, kterou\nuž nějaký playlist používá, mu ji nahradí tou, co je\nteď na jejím místě v "
     "seznamu.",
     "The \"Tab colour\" menu in the context menu\nof a playlist tab. Edit, add or delete as\nneeded - CAUTION: "
     "deleting/reordering a colour that\na playlist already uses replaces it with the one that is\nnow in its place in "
     "the list."},
    {"Smazat", "Delete"},
    {"Přidat barvu", "Add colour"},
    {"Nová barva", "New colour"},
    {"Obnovit výchozí předvolby", "Restore default presets"},
    {"Název palety…", "Palette name…"},
    {"Uložit jako novou", "Save as new"},
    {"Přepsat vybranou", "Overwrite selected"},
    {"Smazat vybranou", "Delete selected"},
    {"Obnovit tovární barvy", "Restore factory colours"},
    {"Vzhled rozhraní", "Interface look"},
    {"Experimentální volby vzhledu — mění se v celé aplikaci",
     "Experimental look options — they change the whole application"},
    {"(všechna okna a panely).", "(all windows and panels)."},
    {"Orámování (experimentální)", "Borders (experimental)"},
    {"Zvýrazní rámečky oken, panelů a ovládacích prvků\ntenkou linkou zvolené barvy. Výchozí téma má rámečky\ntmavé "
     "(splývají s pozadím). Projeví se hned ve všech\notevřených oknech. Persistuje se mezi spuštěními.",
     "Highlights the frames of windows, panels and controls\nwith a thin line of the chosen colour. The default theme "
     "has dark\nframes (they blend with the background). Takes effect at once in all\nopen windows. Kept between "
     "runs."},
    {"Barva orámování", "Border colour"},
    {"Klik na barevný vzorek otevře výběr barvy.", "A click on the colour swatch opens the colour picker."},
    {"Paleta:", "Palette:"},
    {"Alternativní ikony přehrávání", "Alternative playback icons"},
    {"Alternativní vzhled ikon Play a Pause.\nPersistuje se mezi spuštěními.",
     "An alternative look of the Play and Pause icons.\nKept between runs."},
    {"Skiny (experimentální)", "Skins (experimental)"},
    {"Vizuální editor skinů — navrhni vlastní vzhled z prvků.",
     "Visual skin editor — design your own look from elements."},
    {"Otevřít editor skinů", "Open the skin editor"},
    {"Spustí samostatný editor skinů (velloq) ze složky\naplikace. Naklikaný skin ulož a vyzkoušej v náhledu.",
     "Starts the separate skin editor (velloq) from the application's\nfolder. Save the skin you made and try it in "
     "the preview."},
    {"(velloq nenalezen ve složce aplikace)", "(velloq not found in the application's folder)"},
    {"Použít skin jako přehrávač", "Use a skin as the player"},
    {"Když je zapnuté a níže je vybraný platný skin, plocha\npřehrávače se vykreslí podle skinu (tlačítka ovládají "
     "reálné\npřehrávání, text ukazuje živý stav). Seznam skladeb pod ním\nzůstává. Projeví se hned. Prázdný výběr = "
     "normální vzhled.",
     "When on and a valid skin is chosen below, the player's area\nis drawn by the skin (the buttons control "
     "real\nplayback, the text shows the live state). The track list below it\nstays. Takes effect at once. An empty "
     "choice = the normal look."},
    {"Aktivní skin:", "Active skin:"},
    {"(žádný)", "(none)"},
    {"Skin přes celé okno (bez rámu)", "Skin over the whole window (no frame)"},
    {"Okno ztratí rám a dostane tvar skinu (podle průhlednosti jeho obrázku);\nplaylist se přesune do vlastního okna. "
     "Bez titulkové lišty se z režimu\nodchází klávesou Esc, pravým klikem (nabídka) nebo tlačítky skinu.",
     "The window loses its frame and takes the skin's shape (from its picture's transparency);\nthe playlist moves to "
     "a window of its own. Without a title bar the mode\nis left with Esc, a right click (menu) or the skin's "
     "buttons."},
    {"Barvy", "Colours"},
    {"Uprav barvy pozadí a prvků. Změny jsou vidět hned ve všech oknech.",
     "Edit the colours of the background and elements. Changes show at once in all windows."},
    {"Ukončit výběr barvy myší", "End picking a colour with the mouse"},
    {"Vybrat barvu myší", "Pick a colour with the mouse"},
    {"Zapne kapátko: v okně přehrávače najeď myší na prvek a on\nukáže, KTERÁ barva palety ho řídí. Klikem se barva "
     "níže\nzvýrazní (klik přitom nespustí funkci prvku). Ukončí Esc\nnebo stejné tlačítko.",
     "Switches the eyedropper on: in the player window move the mouse over an element and it\nshows WHICH palette "
     "colour controls it. A click highlights that colour\nbelow (the click does not trigger the element's function). "
     "Ended by Esc\nor the same button."},
    {"(najeď myší na prvek přehrávače; Esc ukončí)", "(move the mouse over a player element; Esc ends)"},
    {"bílá", "white"},
    {"žlutá", "yellow"},
    {"oranžová", "orange"},
    {"fialová", "purple"},
    {"černá", "black"},
    {"Barvy pásem vlnovky", "Waveform band colours"},
    {"Barvy tří kmitočtových pásem vlnovky a svislého ukazatele\npozice. Hraniční kmitočty pásem jsou výše. "
     "Průhlednost (alfa)\nřídí sílu pásma v prolnutí barev; zaškrtávátko vlevo pásmo\núplně skryje, beze změny "
     "nastavené barvy/průhlednosti.",
     "The colours of the waveform's three frequency bands and of the vertical\nposition marker. The band crossovers "
     "are above. The opacity (alpha)\nsets the band's strength in the colour blend; the check box at the left "
     "hides\nthe band completely, without changing its colour/opacity."},
    {"Zobrazovat pásmo basů ve vlnovce.", "Show the bass band in the waveform."},
    {"Bas", "Bass"},
    {"Zobrazovat střední pásmo ve vlnovce.", "Show the middle band in the waveform."},
    {"Střed", "Mid"},
    {"Zobrazovat pásmo výšek ve vlnovce.", "Show the treble band in the waveform."},
    {"Výšky", "Treble"},
    {"Ukazatel pozice", "Position marker"},
    {"Barva ukazatele", "Marker colour"},
    {"Rychlá volba:", "Quick choice:"},
    {"Tloušťka ukazatele", "Marker width"},
    {"Svislá čára ukazující, kde se právě hraje. Kreslí se\ns tmavým obrysem, aby byla vidět i na světlé vlnovce.",
     "The vertical line showing where playback is. It is drawn\nwith a dark outline, so it is visible on a light "
     "waveform too."},
    {"Zarovnání vlnovky se zvukem", "Aligning the waveform with the sound"},
    {"Automaticky se kompenzuje %.1f ms (vyrovnávací paměť\nzvukové karty + zapojené efekty a VST pluginy).",
     "%.1f ms are compensated automatically (the sound card's\nbuffer + the effects and VST plugins in use)."},
    {"Ruční korekce##dispLat", "Manual correction##dispLat"},
    {"Na zbytek cesty, který systém nenahlásí: DAC, USB,\nBluetooth (i 150-250 ms!), HDMI nebo externí pult.\nKladné "
     "vlnovku zpozdí (pomůže, když předbíhá zvuk),\nzáporné ji uspíší. Dolaďte sluchem podle ostrého\núderu ve "
     "skladbě. Mění se jen vykreslení vlnovky —\nkurzor, číselný čas, přehrávání ani přetáčení to\nneovlivní.",
     "For the rest of the path the system does not report: DAC, USB,\nBluetooth (even 150-250 ms!), HDMI or an "
     "external console.\nPositive delays the waveform (helps when it runs ahead of the sound),\nnegative advances it. "
     "Fine-tune by ear on a sharp\nbeat in a track. Only the drawing of the waveform changes —\nthe cursor, the "
     "numeric time, playback and seeking are\nnot affected."},
    {"Hraniční frekvence pásem", "Band crossover frequencies"},
    {"Bas / střed (Hz)", "Bass / mid (Hz)"},
    {"Střed / výšky (Hz)", "Mid / treble (Hz)"},
    {"Výchozí nastavení waveformy", "Default waveform settings"},
    {"Vzhled samostatného okna pro osvětlovače (Ctrl+Shift+L) —\nvelikost a barva každého prvku zvlášť.",
     "The look of the separate window for lighting operators (Ctrl+Shift+L) —\nsize and colour of each element "
     "separately."},
    {"Barva pozadí##lightBg", "Background colour##lightBg"},
    {"Hrající skladba", "Playing track"},
    {"Velikost písma##lightCurrent", "Font size##lightCurrent"},
    {"Barva##lightCurrent", "Colour##lightCurrent"},
    {"Časy (od začátku / do konce)", "Times (from the start / to the end)"},
    {"Velikost písma##lightTime", "Font size##lightTime"},
    {"Barva##lightTime", "Colour##lightTime"},
    {"Poslední minuta do konce skladby se vždy zbarví červeně\nbez ohledu na tohle nastavení (bezpečnostní "
     "upozornění).",
     "The last minute before the track's end always turns red\nregardless of this setting (a safety warning)."},
    {"Následující skladba", "Next track"},
    {"Velikost písma##lightNext", "Font size##lightNext"},
    {"Barva##lightNext", "Colour##lightNext"},
    {"Denní čas (HH:MM) v pravém horním rohu okna pro\nosvětlovače. S přehráváním nesouvisí.",
     "The time of day (HH:MM) in the top right corner of the lighting\noperators' window. Unrelated to playback."},
    {"Velikost písma##lightClock", "Font size##lightClock"},
    {"Barva##lightClock", "Colour##lightClock"},
    {"Vlnovku v tomhle okně lze přiblížit kolečkem myši a posunout\ntažením stisknutým kolečkem — jen pohled, do "
     "vlnovky se\nnedá kliknout. Při přehrávání se přiblížený výřez sám\nposouvá, aby přehrávací kurzor zůstal vidět. "
     "Pravým\nklikem na vlnovku jde nastavit, jak velký úsek (v\nsekundách) zobrazovat a kam má kurzor při rolování "
     "mířit.",
     "The waveform in this window can be zoomed with the mouse wheel and moved\nby dragging with the wheel pressed — a "
     "view only, the waveform cannot\nbe clicked. During playback the zoomed section moves by\nitself so the playback "
     "cursor stays visible. A right\nclick on the waveform sets how long a stretch (in\nseconds) to show and where the "
     "cursor aims while scrolling."},
    {"Obecné", "General"},
    {"Vzhled", "Appearance"},
    {"Téma", "Theme"},
    {"Playlist", "Playlist"},
    {"Waveform", "Waveform"},
    {"Měření", "Measurement"},
    {"Klávesové zkratky", "Keyboard shortcuts"},
    {"Nahrávání", "Recording"},
    {"Pluginy", "Plugins"},
    {"Osvětlovač", "Lighting"},
    {"Vývojář", "Developer"},
    {"O aplikaci", "About"},
    {"Obnovit výchozí nastavení?", "Restore default settings?"},
    {"Vrátí VŠECHNO nastavení appky na tovární výchozí\nhodnoty - jako po nové instalaci (vzhled, barvy,\nvelikosti "
     "písma, klávesové zkratky, měření, nahrávání,\nplaylist, přehrávání, pluginy...). Vlastní uložené\npalety i "
     "předvolby barev záložek se ztratí stejně\njako na čerstvé instalaci.\n\nPlaylisty, skladby a sampler "
     "(pady/skupiny) NEJSOU\nnastavení a zůstanou beze změny. Akci nelze vzít zpět.",
     "Returns ALL of the app's settings to the factory\ndefaults - as after a new installation (look, colours,\nfont "
     "sizes, keyboard shortcuts, measurement, recording,\nplaylist, playback, plugins...). Your own saved\npalettes "
     "and tab colour presets are lost just as\non a fresh installation.\n\nPlaylists, tracks and the sampler "
     "(pads/groups) are NOT\nsettings and stay unchanged. The action cannot be undone."},
    {"Ano, obnovit výchozí", "Yes, restore defaults"},
};

} // namespace

// Gives read access to the whole table without copying it. The rows stand grouped by the part of
// the interface they belong to and are not sorted by text, so a reader cannot use a binary search
// on them as they are. No closing row marks the end, which makes count the only bound: valid
// indices run from 0 to count - 1.
const LanguagePair* LanguageTable(int& count) {
    // Computed from the array itself, so a row added or removed above needs no change here. If a
    // row took 16 bytes, three rows would take 48 and 48 / 16 gives 3. This works only where
    // kTable is visible as an array; on the returned pointer, sizeof would give the size of a
    // pointer.
    count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    // The array has static storage, so the pointer stays valid for the whole run and the caller
    // has nothing to free.
    return kTable;
}

} // namespace ui
