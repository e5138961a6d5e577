// The sampler strip clicked through in the running player: the bank menu and the bank list, the group squares and
// their editor, the pads' left and right clicks with the file dialog, the pad settings window's fields and buttons,
// and the strip's hide button; each checked on the strip or in the window as the user sees it, and in the stored
// state.

#include "clickthrough.h"

#include <algorithm>
#include <filesystem>

namespace clickthrough {
namespace {

using nlohmann::json;

class SamplerStrip : public ClickThrough {
protected:
    // A state with the strip shown and the given pads (a JSON array of pad records) in its bank.
    void samplerState(const json& pads, const json& groups = json::array()) {
        json sampler{{"visible", true}, {"pads", pads}};
        if (!groups.empty()) sampler["groups"] = groups;
        playlistState({{"Sal", {tone("prvni.wav", 5)}}}, "\"sampler\": " + sampler.dump());
    }
    json storedSampler() { return state()["sampler"]; }

    // The text in the main window on the line of another text and right of it (a group square right of
    // "Skupiny:", a chip right of "Skupina:", a field left of its label when left is set).
    std::optional<Text> onLineOf(const std::string& anchor, const std::string& text, const std::string& window,
                                 bool left = false) {
        const std::optional<Text> a = steadyText(anchor, window);
        if (!a) return std::nullopt;
        std::optional<Text> best;
        for (const Text& t : screen().find(text, window)) {
            if (std::abs(t.cy() - a->cy()) > 6 || (left ? t.x1 > a->x0 : t.x0 < a->x1)) continue;
            if (!best || (left ? t.x0 > best->x0 : t.x0 < best->x0)) best = t;
        }
        if (!best) ADD_FAILURE() << "no '" << text << "' beside '" << anchor << "':\n" << screen().describe();
        return best;
    }
    // A list entry below the control that opened it (a combo's preview shows the same text).
    bool clickBelow(const Text& control, const std::string& entry, const std::string& window) {
        std::optional<Text> found;
        Poll(
            [&] {
                for (const Text& t : screen().find(entry, window))
                    if (t.y0 > control.y1 - 2 && t.xid == control.xid) found = t;
                return found.has_value();
            },
            5000);
        if (!found) ADD_FAILURE() << "no '" << entry << "' below the list:\n" << screen().describe();
        return found && clickAt(found->cx(), found->cy());
    }
    // The bank menu, from the small button beside the bank list.
    bool bankMenu(const std::string& entry) { return clickText("...", "hlavni") && waitText(entry, "hlavni"); }
    // Clicks away from a menu (on the player's header) so that it closes.
    bool clickAway() {
        const std::optional<Text> sampler = steadyText("Sampler", "hlavni");
        return sampler && clickAt(sampler->cx(), sampler->y0 - 30);
    }
};

TEST_F(SamplerStrip, TheBankMenuAddsABankThatIsStored) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}}, "\"sampler\": {\"visible\": true}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(clickText("...", "hlavni"));
    ASSERT_TRUE(clickText("Přidat banku", "hlavni"));
    EXPECT_TRUE(waitText("Banka 2", "hlavni")) << "the new bank is not the one shown";
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["sampler"]["banks"].size(), 2u) << state()["sampler"].dump().substr(0, 400);
}

// The bank's name typed into the menu's field, a second bank added (its pads empty), the first chosen again from the
// list (its pad back), the current bank removed, and the last one that cannot be.
TEST_F(SamplerStrip, TheBankMenuNamesSwitchesAndRemovesBanks) {
    samplerState(json::array({{{"path", tone("gong.wav", 3, 660)}, {"label", "Gong"}}}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(bankMenu("Název banky"));
    const std::optional<Text> field = onLineOf("Název banky", "Banka 1", "hlavni", true);
    ASSERT_TRUE(field);
    ASSERT_TRUE(clickAt(field->cx(), field->cy()));
    ASSERT_TRUE(type("Divadlo"));
    ASSERT_TRUE(clickAway());
    ASSERT_TRUE(waitTextGone("Název banky", "hlavni"));
    EXPECT_TRUE(waitText("Divadlo", "hlavni")) << "the list does not show the typed name";

    ASSERT_TRUE(bankMenu("Přidat banku"));
    ASSERT_TRUE(clickText("Přidat banku", "hlavni"));
    ASSERT_TRUE(waitText("Banka 2", "hlavni"));
    EXPECT_TRUE(waitTextGone("Gong", "hlavni")) << "the new bank's pads are not empty";

    const std::optional<Text> list = steadyText("Banka 2", "hlavni");
    ASSERT_TRUE(list);
    ASSERT_TRUE(clickAt(list->cx(), list->cy()));
    ASSERT_TRUE(clickBelow(*list, "Divadlo", "hlavni"));
    EXPECT_TRUE(waitText("Gong", "hlavni")) << "the chosen bank's pad is not back";

    ASSERT_TRUE(bankMenu("Odebrat banku"));
    ASSERT_TRUE(clickText("Odebrat banku", "hlavni"));
    EXPECT_TRUE(waitTextGone("Divadlo", "hlavni"));
    EXPECT_TRUE(waitText("Banka 1", "hlavni")) << "the other bank did not become the one shown";
    EXPECT_TRUE(waitTextGone("Gong", "hlavni"));

    // The last bank cannot go: the entry is greyed out and says why.
    ASSERT_TRUE(bankMenu("Odebrat banku"));
    ASSERT_TRUE(clickText("Odebrat banku", "hlavni"));
    EXPECT_TRUE(waitText("Poslední banku nelze odebrat.", "hlavni"));
    EXPECT_TRUE(waitText("Banka 1", "hlavni"));
    ASSERT_TRUE(clickAway());
    EXPECT_EQ(quit(), 0);
    const json sampler = storedSampler();
    ASSERT_EQ(sampler["banks"].size(), 1u) << sampler.dump().substr(0, 600);
    EXPECT_EQ(sampler["banks"][0].value("name", ""), "") << "the removed bank is the one that stayed";
}

// The bank exported to a file through the save dialog, exported with its files into a folder beside the package,
// and imported again through the open dialog: the imported bank is added and shown.
TEST_F(SamplerStrip, TheBankMenuExportsAndImportsThroughTheFileDialogs) {
    const std::string gong = tone("gong.wav", 3, 660);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"sampler\": {\"visible\": true, \"banks\": [{\"name\": \"Divadlo\", \"pads\": [{\"path\": " +
                      json(gong).dump() + ", \"label\": \"Gong\"}]}], \"activeBank\": 0, \"pads\": [{\"path\": " +
                      json(gong).dump() + ", \"label\": \"Gong\"}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitText("Divadlo", "hlavni"));
    const std::filesystem::path exported = media() / "divadlo.ulvobank";
    ASSERT_TRUE(bankMenu("Exportovat banku…"));
    ASSERT_TRUE(clickText("Exportovat banku…", "hlavni"));
    // The chooser offers the bank's name with the extension after it and selects the name: the user types the
    // path without the extension.
    ASSERT_TRUE(answerFileDialog((media() / "divadlo").string()));
    EXPECT_TRUE(Poll([&] { return std::filesystem::exists(exported); }, 5000)) << "no bank file written";

    // Packed: a folder named as the package holds the bank and, in "media", the pads' files.
    const std::filesystem::path package = media() / "balik" / "divadlo-se-zvuky";
    std::filesystem::create_directories(package.parent_path());
    ASSERT_TRUE(bankMenu("Exportovat banku se soubory…"));
    ASSERT_TRUE(clickText("Exportovat banku se soubory…", "hlavni"));
    ASSERT_TRUE(answerFileDialog(package.string()));
    EXPECT_TRUE(Poll([&] { return std::filesystem::exists(package / "divadlo-se-zvuky.ulvobank"); }, 5000))
        << "no packed bank written";
    EXPECT_TRUE(std::filesystem::exists(package / "media" / "gong.wav")) << "the pad's file was not packed";

    ASSERT_TRUE(bankMenu("Importovat banku…"));
    ASSERT_TRUE(clickText("Importovat banku…", "hlavni"));
    ASSERT_TRUE(answerFileDialog(exported.string()));
    EXPECT_TRUE(waitTextCount("Divadlo", "hlavni", 1));
    EXPECT_EQ(quit(), 0);
    const json sampler = storedSampler();
    ASSERT_EQ(sampler["banks"].size(), 2u) << sampler.dump().substr(0, 600);
    EXPECT_EQ(sampler["activeBank"], 1) << "the imported bank is not the one shown";
    EXPECT_EQ(sampler["banks"][1].value("name", ""), "Divadlo");
}

// A group square opens its editor in the popup window: a name typed there, crossfading switched on and its length
// typed, the group's pad started from the list (marked while it plays) and the group stopped.
TEST_F(SamplerStrip, AGroupSquareOpensItsEditorWhichNamesPlaysAndStopsTheGroup) {
    samplerState(json::array({{{"path", tone("gong.wav", 20, 660)}, {"label", "Gong"}, {"group", 2}}}));
    ASSERT_TRUE(start());
    const std::optional<Text> square = onLineOf("Skupiny:", "3", "hlavni");
    ASSERT_TRUE(square);
    ASSERT_TRUE(clickAt(square->cx(), square->cy()));
    ASSERT_TRUE(dialogStays("Skupina 3"));
    // The name field lies left of its label.
    const std::optional<Text> label = steadyText("Název", "popup");
    ASSERT_TRUE(label);
    ASSERT_TRUE(clickAt(label->x0 - 60, label->cy()));
    ASSERT_TRUE(type("Bubny"));
    EXPECT_TRUE(waitText("Bubny", "popup")) << "the editor's heading does not show the typed name";
    ASSERT_TRUE(clickText("Prolínat přechody (crossfade)", "popup"));
    // The crossfade's length: a Ctrl+click makes the slider a field that takes the typed milliseconds.
    const std::optional<Text> length = onLineOf("Délka prolnutí (ms)", "300", "popup", true);
    ASSERT_TRUE(length);
    ASSERT_TRUE(clickAt(length->cx(), length->cy(), 1, {"ctrl"}));
    ASSERT_TRUE(key("a", {"ctrl"}) && type("800") && key("Return"));
    EXPECT_TRUE(waitText("800", "popup"));

    ASSERT_TRUE(clickText("Num1  Gong", "popup"));
    EXPECT_TRUE(waitText("Num1  Gong  <", "popup")) << "the pad was not started from the group's list";
    ASSERT_TRUE(clickText("Zastavit skupinu", "popup"));
    EXPECT_TRUE(waitText("Num1  Gong", "popup")) << "the group did not stop";
    EXPECT_TRUE(waitTextGone("Num1  Gong  <", "popup"));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_EQ(quit(), 0);
    const json groups = storedSampler()["groups"];
    ASSERT_GT(groups.size(), 2u) << storedSampler().dump().substr(0, 600);
    EXPECT_EQ(groups[2].value("name", ""), "Bubny") << groups.dump();
    EXPECT_EQ(groups[2].value("crossfade", false), true) << groups.dump();
    EXPECT_EQ(groups[2].value("crossfadeMs", 0.0), 800.0) << groups.dump();
}

// A right click on an empty pad asks for a file, and the chosen file becomes the pad's sound; a left click plays a
// pad and the emergency stop ends it; the hide button hides the strip, which stays hidden.
TEST_F(SamplerStrip, PadsLoadFromTheDialogPlayStopAndTheStripHides) {
    const std::string bell = tone("bell.wav", 3, 880);
    samplerState(json::array({{{"path", tone("gong.wav", 20, 660)}, {"label", "Gong"}, {"group", 0}}}));
    ASSERT_TRUE(start());
    // The pads in the keypad's order (7 8 9, 4 5 6, 1 2 3): the last empty pad drawn is pad 3.
    const std::optional<Text> empty = steadyText("prázdný", "hlavni");
    ASSERT_TRUE(empty);
    EXPECT_EQ(screen().find("prázdný", "hlavni").size(), 8u) << screen().describe();
    ASSERT_TRUE(clickAt(empty->cx(), empty->cy(), 3));
    ASSERT_TRUE(answerFileDialog(bell));
    EXPECT_TRUE(waitText("bell.wav", "hlavni")) << "the chosen file is not on the pad";
    EXPECT_TRUE(waitTextCount("prázdný", "hlavni", 7));

    ASSERT_TRUE(clickText("Gong", "hlavni"));
    // The group's editor lists the pad as playing.
    const std::optional<Text> square = onLineOf("Skupiny:", "1", "hlavni");
    ASSERT_TRUE(square);
    ASSERT_TRUE(clickAt(square->cx(), square->cy()));
    EXPECT_TRUE(waitText("Num1  Gong  <", "popup")) << "a click on the pad did not start it";
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(clickText("Vypnout vše", "hlavni"));
    ASSERT_TRUE(clickAt(square->cx(), square->cy()));
    EXPECT_TRUE(waitText("Num1  Gong", "popup"));
    EXPECT_TRUE(waitTextGone("Num1  Gong  <", "popup")) << "the emergency stop left the pad playing";
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitWindowGone("popup"));

    ASSERT_TRUE(clickText("Skrýt", "hlavni"));
    EXPECT_TRUE(waitTextGone("Sampler", "hlavni")) << "the strip stayed";
    EXPECT_EQ(quit(), 0);
    const json sampler = storedSampler();
    EXPECT_EQ(sampler.value("visible", true), false);
    ASSERT_GT(sampler["pads"].size(), 2u) << sampler.dump().substr(0, 600);
    EXPECT_EQ(sampler["pads"][2].value("path", ""), bell) << "pad 3 does not hold the chosen file";
}

TEST_F(SamplerStrip, ALoadedPadsRightClickOpensItsSettingsWhichCloseWithTheirButton) {
    const std::string gong = tone("gong.wav", 3, 660);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"sampler\": {\"visible\": true, \"pads\": [{\"path\": \"" + gong + "\", \"label\": \"Gong\"}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(padLoaded("Gong", 1));
    ASSERT_TRUE(clickText("Gong", "hlavni", 3));
    const std::string title = "Ulvo — Nastavení samplu";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    EXPECT_TRUE(staysOpen(title, 1000));
    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
}

// The pad settings window's fields, each changing the live pad: its name (shown on the strip at once), its group
// chip, the loop and retrigger lists and the gate box; all of it stored.
TEST_F(SamplerStrip, ThePadSettingsWindowRenamesGroupsAndSetsThePad) {
    samplerState(json::array({{{"path", tone("gong.wav", 3, 660)}, {"label", "Gong"}}}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(padLoaded("Gong", 1));
    ASSERT_TRUE(clickText("Gong", "hlavni", 3));
    const std::string title = "Ulvo — Nastavení samplu";
    ASSERT_TRUE(waitText("Nastavení samplu — Pad 1  (Num1)", title));

    ASSERT_TRUE(clickText("Gong", title));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Zvon"));
    EXPECT_TRUE(waitText("Zvon", "hlavni")) << "the strip does not show the pad's new name";

    const std::optional<Text> chip = onLineOf("Skupina:", "3", title);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(clickAt(chip->cx(), chip->cy()));
    EXPECT_TRUE(waitText("Skupina 3: prolínání vypnuto (300 ms) — mění se u skupiny.", title));

    const std::optional<Text> loop = onLineOf("Smyčka (loop)", "Vypnutá", title, true);
    ASSERT_TRUE(loop);
    ASSERT_TRUE(clickAt(loop->cx(), loop->cy()));
    ASSERT_TRUE(clickBelow(*loop, "Celý úsek", title));
    EXPECT_TRUE(waitText("Celý úsek", title));

    ASSERT_TRUE(clickText("Podržení (gate)", title));

    const std::optional<Text> again = onLineOf("Druhý stisk padu", "Vypnout okamžitě", title, true);
    ASSERT_TRUE(again);
    ASSERT_TRUE(clickAt(again->cx(), again->cy()));
    ASSERT_TRUE(clickBelow(*again, "Spustit znovu od začátku", title));
    EXPECT_TRUE(waitText("Spustit znovu od začátku", title));
    EXPECT_TRUE(waitTextGone("Vypnout okamžitě", title));

    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_EQ(quit(), 0);
    const json pad = storedSampler()["pads"][0];
    EXPECT_EQ(pad.value("label", ""), "Zvon") << pad.dump();
    EXPECT_EQ(pad.value("group", -1), 2) << pad.dump();
    EXPECT_EQ(pad.value("loop", false), true) << pad.dump();
    EXPECT_EQ(pad.value("gate", false), true) << pad.dump();
    EXPECT_EQ(pad.value("retrigger", -1), 0) << pad.dump();
}

// The pad settings window's numbers: the volume typed into its slider, the start typed into the range section's
// seconds field and put back with its button, a fade-in typed into the fades section and cleared with its button,
// and a stored loop region chosen as the loop and cleared from the loop section.
TEST_F(SamplerStrip, ThePadSettingsWindowsSectionsTakeTypedTimesAndTheirButtonsResetThem) {
    // A loop region is stored (switched off): the loop list offers it and the loop section shows.
    samplerState(json::array(
        {{{"path", tone("gong.wav", 3, 660)}, {"label", "Gong"}, {"loopStartSec", 1.0}, {"loopEndSec", 2.0}}}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(padLoaded("Gong", 1));
    ASSERT_TRUE(clickText("Gong", "hlavni", 3));
    const std::string title = "Ulvo — Nastavení samplu";
    ASSERT_TRUE(waitText("Nastavení samplu — Pad 1  (Num1)", title));
    auto typeInto = [&](const Text& field, const std::string& text, const std::vector<std::string>& modifiers) {
        return clickAt(field.cx(), field.cy(), 1, modifiers) && key("a", {"ctrl"}) && type(text) && key("Return");
    };

    // A slider takes a typed value after a Ctrl+click.
    const std::optional<Text> volume = onLineOf("Hlasitost", "1.00", title, true);
    ASSERT_TRUE(volume);
    ASSERT_TRUE(typeInto(*volume, "0.5", {"ctrl"}));
    EXPECT_TRUE(waitText("0.50", title));

    // The range section's heading shows the played range (the window keeps its height: what lies lower is
    // scrolled to).
    ASSERT_TRUE(clickText("Začátek a konec  (0:00.000 – 0:03.000)", title));
    // The start's fields read minutes ":" seconds "," hundredths: the seconds field is the first "0" right of the
    // first colon on the start's line.
    const std::optional<Text> colon = onLineOf("Začátek", ":", title);
    ASSERT_TRUE(colon);
    std::optional<Text> seconds;
    for (const Text& t : screen().find("0", title))
        if (std::abs(t.cy() - colon->cy()) < 4 && t.x0 > colon->x1 && (!seconds || t.x0 < seconds->x0)) seconds = t;
    ASSERT_TRUE(seconds) << screen().describe();
    ASSERT_TRUE(typeInto(*seconds, "1", {}));
    EXPECT_TRUE(waitText("Začátek a konec  (0:01.000 – 0:03.000)", title)) << "the typed start was not taken";
    ASSERT_TRUE(clickText("Od začátku", title));
    ASSERT_TRUE(waitText("Začátek a konec  (0:00.000 – 0:03.000)", title));
    ASSERT_TRUE(clickText("Začátek a konec  (0:00.000 – 0:03.000)", title)); // closed again
    ASSERT_TRUE(waitTextGone("Od začátku", title));

    ASSERT_TRUE(clickText("Fady  (nabíhání 0.00 s, dojezd 0.00 s)", title));
    const std::optional<Text> fadeIn = onLineOf("Fade-in (nabíhání)", "0.00 s", title);
    ASSERT_TRUE(fadeIn);
    ASSERT_TRUE(typeInto(*fadeIn, "0.5", {}));
    EXPECT_TRUE(waitText("Fady  (nabíhání 0.50 s, dojezd 0.00 s)", title)) << "the typed fade-in was not taken";
    // Its button lies below the window's lower edge: the wheel over the section scrolls to it.
    pointAt(fadeIn->cx(), fadeIn->cy());
    ASSERT_TRUE(Poll(
        [&] {
            x11_->setButton(5, true);
            x11_->setButton(5, false);
            return !screen().find("Zrušit fady", title).empty();
        },
        5000))
        << screen().describe();
    ASSERT_TRUE(clickText("Zrušit fady", title));
    EXPECT_TRUE(waitText("Fady  (nabíhání 0.00 s, dojezd 0.00 s)", title));

    ASSERT_TRUE(clickText("Fady  (nabíhání 0.00 s, dojezd 0.00 s)", title)); // closed again

    // The stored region chosen as the loop, then cleared from the loop section.
    const std::optional<Text> loop = onLineOf("Smyčka (loop)", "Vypnutá", title, true);
    ASSERT_TRUE(loop);
    ASSERT_TRUE(clickAt(loop->cx(), loop->cy()));
    ASSERT_TRUE(clickBelow(*loop, "Vyznačená oblast", title));
    ASSERT_TRUE(waitText("Smyčka  (vyznačená oblast)", title)) << "the region did not become the loop";
    ASSERT_TRUE(clickText("Smyčka  (vyznačená oblast)", title));
    const std::optional<Text> from = steadyText("Oblast od", title);
    ASSERT_TRUE(from);
    pointAt(from->cx(), from->cy());
    ASSERT_TRUE(Poll(
        [&] {
            x11_->setButton(5, true);
            x11_->setButton(5, false);
            return !screen().find("Zrušit", title).empty();
        },
        5000))
        << screen().describe();
    ASSERT_TRUE(clickText("Zrušit", title));
    EXPECT_TRUE(waitTextGone("Smyčka  (vyznačená oblast)", title)) << "the cleared region's section stayed";
    EXPECT_TRUE(waitText("Vypnutá", title));

    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_EQ(quit(), 0);
    const json pad = storedSampler()["pads"][0];
    EXPECT_EQ(pad.value("gain", 1.0), 0.5) << pad.dump();
    EXPECT_EQ(pad.value("startSec", -1.0), 0.0) << pad.dump();
    EXPECT_EQ(pad.value("fadeInMs", -1.0), 0.0) << pad.dump();
    EXPECT_EQ(pad.value("loopRegion", true), false) << pad.dump();
    EXPECT_EQ(pad.value("loopEndSec", -1.0), 0.0) << pad.dump();
}

// The pad settings window's file buttons: another sound chosen in the file dialog replaces the pad's (its own name
// goes with the old sound), and removing the sound empties the pad and closes the window.
TEST_F(SamplerStrip, ThePadSettingsWindowLoadsAnotherSoundAndRemovesIt) {
    const std::string bell = tone("bell.wav", 3, 880);
    samplerState(json::array({{{"path", tone("gong.wav", 3, 660)}, {"label", "Gong"}}}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(padLoaded("Gong", 1));
    ASSERT_TRUE(clickText("Gong", "hlavni", 3));
    const std::string title = "Ulvo — Nastavení samplu";
    ASSERT_TRUE(waitText("Načíst jiný zvuk…", title));
    ASSERT_TRUE(clickText("Načíst jiný zvuk…", title));
    ASSERT_TRUE(answerFileDialog(bell));
    EXPECT_TRUE(waitText("bell.wav", "hlavni")) << "the strip does not show the new sound";
    EXPECT_TRUE(waitTextGone("Gong", "hlavni"));
    EXPECT_TRUE(waitText("bell.wav   (3.00 s)", title)) << "the window does not show the new sound";

    ASSERT_TRUE(clickText("Odebrat zvuk", title));
    EXPECT_TRUE(waitWindowGone(title)) << "the window stayed after its sound was removed";
    EXPECT_TRUE(waitTextCount("prázdný", "hlavni", 9));
    EXPECT_EQ(quit(), 0);
    const json pads = storedSampler()["pads"];
    EXPECT_TRUE(pads.empty() || pads[0].value("path", "").empty()) << pads.dump();
}

// The pad's waveform in its settings window, used with the mouse and a key: a click moves the nearer trim marker
// (the end here), the wheel zooms in around the pointer and "Celá vlnovka" shows the whole file again, and L switches
// the stored loop region on and off.
TEST_F(SamplerStrip, ThePadsWaveformTrimsZoomsAndTheLKeySwitchesTheLoopRegion) {
    samplerState(json::array(
        {{{"path", tone("gong.wav", 3, 660)}, {"label", "Gong"}, {"loopStartSec", 1.0}, {"loopEndSec", 2.0}}}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(padLoaded("Gong", 1));
    ASSERT_TRUE(clickText("Gong", "hlavni", 3));
    const std::string title = "Ulvo — Nastavení samplu";
    ASSERT_TRUE(waitText("Nastavení samplu — Pad 1  (Num1)", title));
    ASSERT_TRUE(waitTextGone("(waveforma se počítá na pozadí…)", title)) << "the waveform was not computed";
    ASSERT_TRUE(waitText("kolečkem myši nad vlnovkou přiblížíš", title));

    // The waveform lies between the retrigger list's line and the play button, across the window.
    const std::optional<Text> above = steadyText("Druhý stisk padu", title);
    const std::optional<Text> below = steadyText("Přehrát", title);
    ASSERT_TRUE(above && below);
    const Window* window = screen().window(above->window);
    ASSERT_NE(window, nullptr) << screen().describe();
    const int y = (above->y1 + below->y0) / 2;
    const int left = window->x + 20, right = window->x + window->width - 20;

    // Three quarters into a 3 s file: nearer the end marker, which moves there.
    ASSERT_TRUE(clickAt(left + (right - left) * 3 / 4, y));
    EXPECT_TRUE(waitTextStarting("Začátek a konec  (0:00.000 – 0:02.", title)) << "the end marker did not move";

    // The wheel up over the waveform zooms in; the button shows the whole file again.
    pointAt((left + right) / 2, y);
    ASSERT_TRUE(Poll(
        [&] {
            x11_->setButton(4, true);
            x11_->setButton(4, false);
            return !screen().find("Celá vlnovka", title).empty();
        },
        5000))
        << screen().describe();
    EXPECT_TRUE(waitTextStarting("výřez ", title));
    ASSERT_TRUE(clickText("Celá vlnovka", title));
    EXPECT_TRUE(waitText("kolečkem myši nad vlnovkou přiblížíš", title)) << "the whole file was not shown again";

    // L switches the stored region on as the loop, and off again once the user has seen it on (a second press
    // within 2 ms of the first one's release would reach the program as the key held down).
    ASSERT_TRUE(key("l"));
    EXPECT_TRUE(steadyText("Smyčka  (vyznačená oblast)", title)) << "L did not switch the loop region on";
    EXPECT_TRUE(waitText("Vyznačená oblast", title));
    ASSERT_TRUE(key("l"));
    EXPECT_TRUE(waitText("Smyčka  (vypnuto)", title)) << "L did not switch the loop region off";

    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_EQ(quit(), 0);
    const json pad = storedSampler()["pads"][0];
    EXPECT_GT(pad.value("endSec", 0.0), 2.0) << pad.dump();
    EXPECT_LT(pad.value("endSec", 0.0), 2.5) << pad.dump();
    EXPECT_EQ(pad.value("loopRegion", true), false) << pad.dump();
    EXPECT_EQ(pad.value("loopStartSec", 0.0), 1.0) << pad.dump();
}

} // namespace
} // namespace clickthrough
