// The chapters of the built-in help (Czech; the English rows are in the translation table).
#include "ui/tools/help_window.h"

namespace ui {

namespace {

// Every string is both the text on screen and the key handed to Translate, so changing even one
// letter here needs the same change in its translation row. Each array element becomes one wrapped
// paragraph with a gap below it. The last line relies on HelpChapterIndex, a static that survives
// closing the window but starts again at the first chapter when the program restarts.
const char* const kChapter1[] = {
    "Ulvo je přehrávač zvuku a videa pro ty, kdo dělají zvuk na akcích: divadlo, koncerty, plesy, konference.",
    "Hraje z playlistů v záložkách, každý playlist může mít vlastní výstup a hrát i souběžně s ostatními.",
    "Vlevo vyber kapitolu, tlačítky dole listuj dál a zpět; nápovědu otevře tlačítko „?“ v horní liště.",
    "Okno nápovědy může zůstat otevřené vedle přehrávače; pamatuje si, na které kapitole jsi skončil.",
};
// The step numbers are typed into the first three strings, not generated. Reordering or inserting
// a step therefore means editing the strings and their translation rows as well. The paragraphs
// after them are unnumbered remarks and can move freely.
const char* const kChapter2[] = {
    "1. Vytvoř playlist: klikni na „+“ vedle záložek playlistů.",
    "2. Přetáhni do seznamu skladeb soubory nebo složky z průzkumníka souborů.",
    "3. Dvojklikem na skladbu ji spustíš; mezerník přehrává a pozastavuje.",
    "Přehraje běžné zvukové formáty (WAV, FLAC, MP3, OGG, AAC, M4A a další) i video soubory.",
    "Méně obvyklé formáty přehraje přes FFmpeg, pokud je v Nastavení nastavená jeho cesta.",
    "Obrázky (JPG, PNG) se v playlistu chovají jako položky s dobou zobrazení.",
    "Internetové rádio přidáš z nabídky záložky playlistu přes „Přidat internetové rádio...“.",
};
// The first line promises four bands "as the picture shows", and MainWindowSketch draws exactly
// four: top bar, player, playlist tabs, track list. If the main window gains or loses a band, the
// sketch, this count and the paragraphs below have to change together. The sampler bar is
// described as optional and is not in the sketch.
const char* const kChapter3[] = {
    "Hlavní okno má čtyři pásy, jak ukazuje obrázek.",
    "Horní lišta ukazuje hodiny, název hrající skladby a vpravo tlačítka nastavení, nápovědy a nahrávání.",
    "Přehrávač ukazuje čas skladby, tlačítka ovládání, hlasitost a vlnovku.",
    "Pod přehrávačem může být lišta sampleru s pady.",
    "Záložky playlistů přepínají, který playlist vidíš dole.",
    "Seznam skladeb ukazuje skladby vybraného playlistu s délkou, formátem a značkami.",
    "Tažením úchytu nad záložkami dolů se seznam skladeb oddělí do vlastního okna; tím jde i zpět.",
    "Při zavření se přehrávač může schovat do oznamovací oblasti (podle Nastavení).",
    "Okno pro osvětlovače (Ctrl+Shift+L) ukazuje velkým písmem čas, skladbu a vlnovku na druhém monitoru.",
};
// Shown under TransportPicture, whose caption names the same buttons in its own words: repeat,
// shuffle, the traffic light and crossfade. A renamed control has to be changed in both places,
// because neither text is derived from the other.
const char* const kChapter4[] = {
    "Tlačítka přehrávače ovládají vybraný playlist.",
    "Opakovat hraje playlist dokola, Náhodně vybírá další skladbu náhodně.",
    "Semafor určuje, co se stane po dohrání skladby: pokračovat, zastavit, nebo zůstat na skladbě.",
    "Prolínání plynule přechází z jedné skladby do další.",
    "Pravé tlačítko myši na tlačítku nebo skladbě otevře nabídku s dalšími volbami.",
    "Hlasitost playlistu nastavíš posuvníkem v přehrávači nebo klávesami + a - na numerické klávesnici.",
    "Zámek posunu brání tomu, aby náhodné kliknutí do vlnovky přeskočilo jinam.",
};
// The last paragraph describes parallel playlists, which other code treats separately.
// LightingPlaylist, for instance, skips them when it picks what to show, so the lighting window
// follows the main programme and not a background bed.
const char* const kChapter5[] = {
    "Každá záložka je jeden playlist; dvojklik nebo F3 ji přejmenuje.",
    "Pravé tlačítko na záložce otevře nabídku playlistu: výstup, efekty, import a export, barva záložky.",
    "Každý playlist si pamatuje své nastavení: opakování, náhodné pořadí, semafor, prolínání a hlasitost.",
    "Záložky přesuneš tažením myší.",
    "Skladby seřadíš podle názvu, délky nebo souboru z nabídky playlistu.",
    "Playlist jde uložit a načíst jako soubor M3U, i zabalený se soubory do jedné složky.",
    "Souběžný playlist hraje nezávisle na ostatních, například podkres pod hlavním programem.",
};
// The key names are literal text and are not looked up from the shortcut settings. They describe
// fixed wording such as "F4" or "Shift+F2" even after a user has assigned other keys, so a changed
// default has to be edited here by hand.
const char* const kChapter6[] = {
    "Klik vybere skladbu, Ctrl+klik přidá další, Shift+klik vybere rozsah, Ctrl+A vybere vše.",
    "Pravé tlačítko na skladbě otevře nabídku skladby.",
    "Shift+F2 přejmenuje soubor skladby na disku.",
    "Přečíslování doplní nebo přepíše čísla na začátku názvů vybraných souborů.",
    "Delete odebere vybrané skladby z playlistu; soubory na disku zůstanou.",
    "Přehrané skladby se zobrazí jinou barvou; jak dlouho musí skladba hrát, nastavíš v Nastavení.",
    "Značku přehrání zrušíš v nabídce skladby.",
    "F4 znovu projde soubory playlistu a oznámí chybějící a změněné.",
    "Ctrl+C zkopíruje soubory vybraných skladeb do schránky.",
};
const char* const kChapter7[] = {
    "Ctrl+F otevře pole hledání nad seznamem skladeb.",
    "Hledá se bez ohledu na velikost písmen a diakritiku.",
    "Šipky přecházejí mezi nalezenými skladbami, Enter nalezenou skladbu načte.",
    "Esc pole hledání zavře.",
};
// These gestures partly hold for the lighting window too: there the wheel also zooms around the
// point under the mouse and the middle button pans. The right button differs, since
// DrawLightingWindow opens its crop settings with it instead of the start and end menu described
// here.
const char* const kChapter8[] = {
    "Vlnovka ukazuje průběh skladby ve třech pásmech: basy, středy a výšky.",
    "Kliknutím do vlnovky přeskočíš na dané místo (pokud není zamčený posun).",
    "Kolečko myši vlnovku přiblíží nebo oddálí kolem místa pod myší.",
    "Prostředním tlačítkem přiblíženou vlnovku posuneš.",
    "Pravé tlačítko otevře nabídku, kde nastavíš vlastní začátek a konec skladby na místo kliknutí.",
    "Tažením s klávesou Alt vyznačíš úsek, který se bude opakovat (loop); klávesa L ho zapne a vypne.",
    "Trojúhelníky u značek mění délku fade-in a fade-out.",
    "Když kurzor vlnovky předbíhá zvuk, srovnáš ho ruční korekcí zpoždění v Nastavení -> Waveform.",
};
// "Six shapes in the picture" must agree with FadeShapesPicture, which loops over shapes 0 to 5.
// The choice between plain marks and a hard trim is the one LightingRegionOf reads from
// trackStartMode: with a start at 30 s in a 200 s track, the hard mode begins the waveform at
// 0.15, the other only draws a mark there.
const char* const kChapter9[] = {
    "Dialog začátku, konce a fadů otevřeš z nabídky skladby; nastaví jen zaškrtnuté položky.",
    "Nastavení platí pro všechny vybrané skladby najednou.",
    "Vlastní začátek přeskočí úvod skladby, vlastní konec ji ukončí dřív.",
    "V Nastavení -> Přehrávání zvolíš, jestli jsou začátek a konec jen značky, nebo tvrdý ořez skladby.",
    "Fade-in zesiluje začátek, fade-out zeslabuje konec skladby.",
    "Tvar křivky fadu vybereš ze šesti tvarů na obrázku.",
    "Konstantní hlasitost drží při prolínání stejnou celkovou hlasitost.",
    "U videa se fady týkají zvuku i obrazu.",
    "Ticho na začátku a konci skladby může přehrávač přeskočit (Nastavení -> Přehrávání).",
};
// The second paragraph points at the picture, so this chapter makes sense only while its row in
// kChapters keeps illustration 4. The meaning of each mark is written in TrackMarksPicture and not
// repeated in these strings.
const char* const kChapter10[] = {
    "Za názvem skladby se ukazují malé značky toho, co má skladba nastavené.",
    "Obrázek ukazuje, co která značka znamená.",
    "Velikost značek nastavíš v Nastavení -> Vzhled.",
    "Značky se ukládají s playlistem.",
};
// The settings path in the fourth paragraph is plain text, not built from the settings window.
// Renaming that section means editing this string and its translation row, and also chapters 9,
// 13, 16 and 24, which quote the same section.
const char* const kChapter11[] = {
    "Každý playlist může hrát do jiného zvukového zařízení; vybereš ho v nabídce záložky.",
    "U vícekanálové karty zvolíš první výstupní kanál a jestli hrát stereo, nebo mono.",
    "Zmizí-li zařízení, playlist přejde na výchozí výstup a zapíše to do logu.",
    "Výchozí výstup pro nové playlisty se nastavuje v Nastavení -> Přehrávání.",
    "Změna výstupu hrajícího playlistu se nejdřív potvrzuje.",
};
// The paragraphs lead from adding an image, through its display time, to transitions and the
// random choice among them. Nothing numbers them on screen, so the array order alone carries that
// sequence.
const char* const kChapter12[] = {
    "Obrázky přidáš do playlistu stejně jako zvukové soubory.",
    "Obrázek se ukáže v okně s obrazem a zůstane tam nastavenou dobu.",
    "Dobu zobrazení změníš v nabídce skladby.",
    "Mezi obrázky se přechází přechodem: prolnutím, posunem, stíráním a dalšími.",
    "Délku přechodu nastavíš v milisekundách.",
    "Náhodný přechod vybírá pokaždé jiný z povolených přechodů.",
    "Které přechody smí náhoda použít, zaškrtneš v nabídce skladby.",
};
const char* const kChapter13[] = {
    "Video se přehrává v okně s obrazem; klávesa V ho ukáže nebo schová.",
    "Okno s obrazem přesuň na projektor nebo druhý monitor a dvojklikem ho zvětši na celou plochu.",
    "Obraz se vejde do okna se zachováním poměru stran.",
    "Tvar obrazu a oříznutí okrajů nastavíš v nabídce skladby.",
    "Titulky ze souboru nebo ze stejnojmenného souboru SRT se zapínají klávesou Ctrl+T.",
    "Vzhled titulků (písmo, velikost, stín, rámeček) je v Nastavení -> Přehrávání.",
    "U videa s více zvukovými stopami vybereš stopu v nabídce skladby.",
    "Video ze sítě se předem načítá, aby při přehrávání nezamrzlo.",
    "Kontrolní okno ukazuje obraz v malém i vedle přehrávače.",
};
// The number of pads appears twice, as "nine pads" in the first paragraph and as keys 1 to 9 in
// the third. Both have to change if the pad count does.
const char* const kChapter14[] = {
    "Sampler má devět padů, na které nahraješ krátké zvuky: jingly, efekty, potlesk.",
    "Lištu sampleru ukáže Ctrl+Shift+S nebo ikona sampleru v přehrávači.",
    "Klik na pad ho spustí; klávesy 1 až 9 na numerické klávesnici spouštějí pady 1 až 9.",
    "Tečka na numerické klávesnici zastaví všechny pady.",
    "Zvuk do prázdného padu nahraješ kliknutím nebo přetažením souboru.",
    "Pravé tlačítko na padu otevře okno nastavení padu.",
    "V nastavení padu změníš název, hlasitost a skupinu.",
    "Režim gate hraje jen, dokud držíš tlačítko nebo klávesu.",
    "Retrigger určuje, jestli další stisk hraje znovu od začátku, nebo zastaví.",
    "Na vlnovce padu nastavíš ořez začátku a konce, fady a úsek smyčky.",
    "Smyčka se opakuje s plynulým prolnutím v místě spoje.",
    "Pady ve stejné skupině se navzájem utínají (choke group), jako hi-hat na bicích.",
    "Sady padů (banky) přepínáš, ukládáš a načítáš v liště sampleru.",
};
// With fifteen paragraphs this is the longest chapter. No length limit applies, because the text
// sits in the HelpContent child window, which scrolls when its contents are taller than the pane.
// The quotation marks are typographic ones; a straight double quote would end the literal unless
// escaped.
const char* const kChapter15[] = {
    "Každý playlist má vlastní řetězec efektů; otevřeš ho značkou na záložce nebo v nabídce „Efekty a pluginy...“.",
    "Vestavěné efekty jsou grafický ekvalizér, parametrický ekvalizér, srovnání hlasitosti a normalizér Vyx.",
    "Každý efekt jde vypnout (bypass), aniž by zmizel z řetězce.",
    "Grafický ekvalizér má pevná pásma s posuvníky.",
    "Parametrický ekvalizér má body, které táhneš v grafu: frekvence, zisk a šířka pásma.",
    "Srovnání hlasitosti drží skladby na stejné hlasitosti podle měření LUFS.",
    "Normalizér Vyx ukazuje měřiče, historii hlasitosti a spektrum.",
    "Dvojklik na posuvník nebo knoflík vrátí výchozí hodnotu.",
    "Pluginy VST2 a VST3 přidáš z prohlížeče pluginů nebo přímo ze souboru.",
    "Složky s pluginy nastavíš v Nastavení -> Pluginy; prohlížeč je projde.",
    "Soubor VST3 s více pluginy nabídne výběr, který z nich chceš.",
    "Vlastní okno pluginu otevřeš tlačítkem u pluginu v řetězci.",
    "Pořadí určuje, jestli vestavěný efekt běží před pluginy, nebo za nimi.",
    "Plugin, který spadne, se vypne a přehrávání pokračuje.",
    "Řetězce efektů mají i vstupy a sběrnice mixu.",
};
const char* const kChapter16[] = {
    "Prohlížeč Emby ukazuje filmy a seriály z mediálního serveru.",
    "Adresu serveru a přihlášení zadáš v okně prohlížeče.",
    "Knihovny a položky procházíš vlevo, vyhledávání je nahoře.",
    "Vybranou položku přidáš do playlistu jako síťové video.",
    "Maximální rozlišení a upřednostnění HEVC nastavíš v Nastavení -> Přehrávání.",
    "Server převádí video průběžně; přehrávač si ho načítá napřed.",
};
// This array has three paragraphs, not four: the second is two adjacent literals that the compiler
// joins into one. The missing comma is needed, since a comma there would split the sentence into
// two paragraphs and neither half would match the joined translation key. The space before the
// closing quote keeps the words apart.
const char* const kChapter17[] = {
    "Adresu videa nebo živého vysílání (http, https, HLS) přidáš z nabídky záložky přes „Přidat adresu“.",
    "Seznam IPTV kanálů (soubor M3U nebo jeho adresa) načteš přes „Import IPTV“; vybereš skupinu kanálů a přidáš je do "
    "playlistu.",
    "Živé kanály nemají délku a hrají, dokud je nezastavíš.",
};
const char* const kChapter18[] = {
    "Nahrávání zapne tlačítko nahrávání v horní liště; pravé tlačítko otevře okno nahrávání.",
    "V okně nahrávání vybereš vstupní zařízení a zapneš (armuješ) kanály, které se mají nahrávat.",
    "Každý kanál se nahraje do vlastního monofonního souboru WAV, 24 bitů nebo 32 bitů float.",
    "Soubory jdou do složky pojmenované podle času začátku uvnitř složky z Nastavení -> Nahrávání.",
    "Titulek okna ukazuje volné místo na disku; chyby nahrávání ukáže okno nahrávání.",
};
const char* const kChapter19[] = {
    "Měření (Ctrl+Shift+M) ukazuje hladinu zvuku z mikrofonu nebo ze Smaartu.",
    "Měří SPL s váhovými filtry A a C, Leq, špičky a hlukovou dávku.",
    "Hlasitost podle ITU-R BS.1770 se ukazuje v LUFS.",
    "Vstup, kalibraci a zobrazované hodnoty nastavíš v Nastavení -> Měření.",
};
// The text speaks of 25 palette colours while PalettePicture shows six swatches as a sample, so
// the two numbers are not meant to match. The figure here is typed in and does not follow the
// palette's real size.
const char* const kChapter20[] = {
    "Vzhled přehrávače určuje paleta 25 barev v Nastavení -> Téma.",
    "Vyber jedno z vestavěných témat, nebo barvy uprav po jedné.",
    "Některé barvy textu mohou být automatické podle jasu pozadí.",
    "„Vybrat barvu myší“ ukáže v hlavním okně, kterou barvou palety je co nakreslené; kliknutím ji vybereš k úpravě.",
    "Vlastní palety jde uložit pod jménem a později znovu použít.",
    "Barvy záložek playlistů mají vlastní předvolby.",
};
const char* const kChapter21[] = {
    "Skin mění vzhled přehrávače: rozložení, obrázky a tlačítka.",
    "Skiny jsou soubory JSON ve složce skins v nastavení přehrávače.",
    "Skin vybereš v Nastavení -> Téma.",
    "V režimu celého okna zabírá skin celé hlavní okno; Esc ho ukončí.",
    "Editor skinů spustíš z Nastavení -> Téma.",
};
// The fifth paragraph holds for the lighting window because DrawLightingWindow calls
// ProcessShortcutsAndSamplerKeys itself each frame. A tool window gets the shortcuts through such
// a call, so a new one needs it for this sentence to cover it.
const char* const kChapter22[] = {
    "Mezerník přehrává a pozastavuje vybraný playlist.",
    "Šipky vlevo a vpravo přepínají playlisty.",
    "Hvězdička na numerické klávesnici načte skladbu pod kurzorem, lomítko skočí na hrající skladbu.",
    "Nula na numerické klávesnici zastaví hlavní playlist.",
    "Zkratky fungují i v oknech nástrojů, třeba v okně pro osvětlovače.",
    "Každou zkratku změníš v Nastavení -> Klávesové zkratky; každá akce má dvě místa.",
};
// The second to fourth paragraphs name the settings sections by their visible labels. Other
// chapters send the reader to the same labels after "Nastavení ->", so a renamed section has to be
// followed through all of these strings.
const char* const kChapter23[] = {
    "Nastavení se otevře ozubeným kolem v horní liště.",
    "Obecné, Vzhled, Téma a Playlist mění chování a vzhled přehrávače.",
    "Waveform nastavuje barvy a pásma vlnovky, Osvětlovač vzhled okna pro osvětlovače.",
    "Přehrávání, Nahrávání, Měření a Pluginy nastavují zvuk, video a nástroje.",
    "Změny platí hned a ukládají se samy; nastavení jde i exportovat a importovat.",
    "„Obnovit výchozí nastavení“ v sekci Obecné vrátí nastavení do výchozího stavu, playlisty zůstanou.",
};
// The 400 MB limit for network files is repeated in the message DrawLightingWindow shows when a
// waveform has failed. Both are literal text, so a different limit must be entered in both, along
// with the translation rows.
const char* const kChapter24[] = {
    "Před akcí si playlist projdi klávesou F4, ať víš, že žádný soubor nechybí.",
    "Soubory ze sítě si sampler kopíruje na místní disk, aby hrály i při výpadku sítě.",
    "Když zvuk nehraje, zkontroluj výstup playlistu v nabídce záložky.",
    "Nepřehratelný formát zkus přehrát přes FFmpeg (Nastavení -> Přehrávání).",
    "Když vlnovka chybí, počítá se ještě na pozadí; u síťových souborů nad 400 MB se nepočítá.",
    "Poškozený soubor se stavem přehrávač odloží a začne s výchozím nastavením.",
    "Při potížích pošli log; v Nastavení -> Vývojář ho zkopíruješ do schránky.",
    "Prioritu procesu můžeš zvýšit v Nastavení -> Přehrávání, když zvuk na slabém počítači praská.",
};

// Position is the chapter's identity: row i is drawn as number i + 1 and HelpChapterIndex stores
// the same i, so inserting a row renumbers all that follow. The middle value is the kind passed to
// DrawHelpIllustration, drawn above the paragraphs; kind 1 serves two chapters. Each span takes
// its length from the array type, so adding a paragraph needs no count here, but a new kChapterN
// array stays invisible until it gets a row.
const HelpChapter kChapters[] = {
    {"Vítej", 0, kChapter1},
    {"Rychlý start", 1, kChapter2},
    {"Co je kde v okně", 1, kChapter3},
    {"Ovládání", 2, kChapter4},
    {"Playlisty", 0, kChapter5},
    {"Skladby", 0, kChapter6},
    {"Hledání", 0, kChapter7},
    {"Vlnovka", 3, kChapter8},
    {"Začátek, konec a fady", 5, kChapter9},
    {"Značky u skladeb", 4, kChapter10},
    {"Zvukový výstup", 0, kChapter11},
    {"Obrázky v playlistu", 0, kChapter12},
    {"Obraz u videa", 0, kChapter13},
    {"Sampler (pady)", 0, kChapter14},
    {"Efekty a pluginy", 0, kChapter15},
    {"Emby (filmy a seriály)", 0, kChapter16},
    {"Video ze sítě a IPTV", 0, kChapter17},
    {"Nahrávání zvuku", 0, kChapter18},
    {"Měření hlasitosti", 0, kChapter19},
    {"Barvy a paleta", 6, kChapter20},
    {"Skiny", 0, kChapter21},
    {"Klávesnice", 0, kChapter22},
    {"Přehled nastavení", 0, kChapter23},
    {"Tipy a potíže", 0, kChapter24},
};

} // namespace

// Returns a view, not a copy. The table, the paragraph arrays and the literals all have static
// storage, so the span and references to its elements stay valid for the whole run. The sidebar,
// the step buttons and the counter take the chapter count from its size.
std::span<const HelpChapter> HelpChapters() {
    return kChapters;
}

} // namespace ui
