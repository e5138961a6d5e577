// The effect rack window clicked through in the running player: its menu of built-in effects, the buttons of each
// effect and plug-in row, the plug-in browser, the plug-in file dialog and the shell picker, the editors they open,
// and what the user then sees and what is stored with the playlist.

#include "clickthrough.h"
#include "platform/build_paths.h"

#include <filesystem>

namespace clickthrough {
namespace {

using nlohmann::json;

const std::string kRack = "Ulvo — Efekty: Sal";
const std::string kEq = "Ulvo — Ekvalizér: Sal";
const std::string kNorm = "Ulvo — Srovnání hlasitosti: Sal";
const std::string kBrowser = "Ulvo — Pluginy";
const char* const kZamVerb = "/usr/lib/vst/ZamVerb-vst.so";

// A built-in effect as the rack names it, the editor window it opens, a text only that editor shows, and the first
// line of its menu item's tooltip (none for the graphic EQ).
struct BuiltIn {
    const char* type;
    const char* label;
    const std::string& window;
    const char* editorText;
    const char* tip;
};
const BuiltIn kBuiltIns[] = {
    {"eq31", "Grafický ekvalizér (31 pásem)", kEq, "1k2", nullptr},
    {"peq6", "Parametrický ekvalizér (6 pásem)", kEq, "kmitočet", "Šest pásem, u každého kmitočet, zesílení, Q a typ"},
    {"norm1", "Srovnání hlasitosti (LUFS)", kNorm, "Předvolby", "Vestavěné srovnání hlasitosti Ulvou."},
    {"vyxnorm1", "Vyx Normalizer 1.0", kNorm, "Presety", "Srovnání hlasitosti podle EBU R128 s glue kompresorem"},
};

class EffectRack : public ClickThrough {
protected:
    // The playlist "Sal" with one track and the given built-in effects (a JSON array). Plug-ins are scanned from a
    // folder of the test's own: our gain plug-in (no editor of its own), our VST3 shell of three classes (of
    // which only "Shell Flanger" can be made) and ZamVerb (with an editor).
    void rackState(const std::string& effects = "[]") {
        pluginFolder_ = media() / "vst";
        std::filesystem::create_directories(pluginFolder_);
        std::filesystem::copy_file(ulvo_test_gain_plugin, pluginFolder_ / "test_gain.so");
        std::filesystem::copy_file(ulvo_test_shell_plugin, pluginFolder_ / "test_shell.vst3");
        std::filesystem::copy_file(kZamVerb, pluginFolder_ / "ZamVerb-vst.so");
        writeState(R"({"version": 1, "selected": 0, "vstScanFolders": [")" + pluginFolder_.string() +
                   R"("], "playlists": [{"name": "Sal", "tracks": [{"path": ")" + tone("prvni.wav", 5) +
                   R"("}], "builtinEffects": )" + effects + "}]}");
    }
    std::string plugin(const std::string& name) const { return (pluginFolder_ / name).string(); }

    // The rack of "Sal" from the tab's menu.
    bool openRack() {
        return openMenu("Sal", "Efekty a pluginy...") && clickText("Efekty a pluginy...", "popup") &&
               waitWindow(kRack).has_value() && waitText("Přidat vestavěný efekt", kRack).has_value();
    }

    // An editor window as the user meets it: it shows its text, is still there a moment later, and goes with the
    // window manager's close button, after which the rack is in front again.
    void editorShowsAndCloses(const std::string& title, const std::string& text) {
        SCOPED_TRACE(title + " showing " + text);
        const std::optional<Window> editor = waitWindow(title);
        ASSERT_TRUE(editor) << screen().describe();
        EXPECT_TRUE(waitText(text, title));
        EXPECT_TRUE(staysOpen(title, 1000)) << "the editor went by itself";
        ASSERT_TRUE(x11_->requestClose(editor->xid));
        EXPECT_TRUE(waitWindowGone(title));
        const std::optional<Text> rack = steadyText("Přidat vestavěný efekt", kRack);
        ASSERT_TRUE(rack);
        EXPECT_TRUE(Poll([&] { return x11_->windowAt(rack->cx(), rack->cy()) == rack->xid; }, 5000))
            << "the rack is hidden behind another window once the editor is closed";
    }

    // The plug-in browser, opened from the rack, once the scan of the test's folder has listed its five plug-ins.
    bool openBrowser() {
        return clickText("Přidat plugin...", kRack) && waitWindow(kBrowser) &&
               waitTextStarting("5 pluginů v katalogu", kBrowser, 20000);
    }

    // The plug-in file dialog, opened from the rack: the typed path is chosen.
    bool choosePluginFile(const std::string& path) {
        return clickText("Ze souboru...", kRack) && answerFileDialog(path);
    }

    // The warning that a plug-in did not load: shown in front with the keyboard, and gone with Enter.
    void dismissMessage() { EXPECT_TRUE(answerMessageBox("VST pluginy")); }

    json stored(const char* key) {
        const json s = state();
        return s.is_object() ? s["playlists"][0].value(key, json::array()) : json();
    }
    std::filesystem::path pluginFolder_;
};

TEST_F(EffectRack, ABuiltInEffectChosenFromItsMenuJoinsThePlaylistsChain) {
    rackState();
    ASSERT_TRUE(start());
    ASSERT_TRUE(openRack());
    // Every kind from "Přidat vestavěný efekt" opens its editor on the new effect and joins the chain after the
    // plug-ins.
    for (const BuiltIn& b : kBuiltIns) {
        SCOPED_TRACE(b.label);
        ASSERT_TRUE(clickText("Přidat vestavěný efekt", kRack));
        if (b.tip) {
            EXPECT_TRUE(hoverText(b.label, kRack, b.tip)) << "the item explains nothing";
        }
        ASSERT_TRUE(clickText(b.label, kRack));
        editorShowsAndCloses(b.window, b.editorText);
        EXPECT_TRUE(waitText(b.label, kRack)) << "no slot in the chain";
    }
    // The section before the plug-ins stays empty.
    EXPECT_TRUE(waitTextCount("(žádné)", kRack, 1)) << screen().describe();
    // The "(?)" explains the order of the sections.
    const std::optional<Text> help = steadyText("(?)", kRack);
    ASSERT_TRUE(help);
    ASSERT_TRUE(pointAt(help->cx(), help->cy()));
    EXPECT_TRUE(waitText("Sekce jsou v pořadí, jak signál protéká (shora dolů).", kRack));
    EXPECT_EQ(quit(), 0);
    const json effects = stored("builtinEffects");
    ASSERT_EQ(effects.size(), std::size(kBuiltIns)) << effects.dump();
    for (size_t i = 0; i < std::size(kBuiltIns); ++i) {
        EXPECT_EQ(effects[i]["type"], kBuiltIns[i].type) << effects.dump();
        EXPECT_EQ(effects[i]["slot"], "post") << effects.dump();
    }
}

// The buttons of the effect rows: on/off, earlier and later in the chain, to the other side of the plug-ins, the
// editor, removal. The rack is opened from the tab's "FX" badge.
TEST_F(EffectRack, EffectRowsSwitchMoveOpenAndRemoveTheirEffects) {
    rackState(R"([{"type": "eq31", "slot": "pre"}, {"type": "peq6"}, {"type": "norm1"}, {"type": "vyxnorm1"}])");
    ASSERT_TRUE(start());
    ASSERT_TRUE(clickText("FX", "hlavni"));
    ASSERT_TRUE(waitWindow(kRack)) << "the FX badge opened no rack; on screen:\n" << screen().describe();
    const char* eq31 = kBuiltIns[0].label;
    const char* peq6 = kBuiltIns[1].label;
    const char* norm1 = kBuiltIns[2].label;
    const char* vyx = kBuiltIns[3].label;
    const auto above = [&](const char* a, const char* b) {
        return Poll(
            [&] {
                const Screen s = screen();
                const auto ta = s.find(a, kRack), tb = s.find(b, kRack);
                return ta.size() == 1 && tb.size() == 1 && ta[0].y1 <= tb[0].y0;
            },
            5000);
    };

    // Off: the checkbox of the parametric EQ's row.
    ASSERT_TRUE(clickInRow(peq6, "##fxon", kRack));
    // Later: the parametric EQ goes below the loudness effect; earlier: the Vyx normaliser goes above the EQ.
    ASSERT_TRUE(clickInRow(peq6, "v", kRack));
    EXPECT_TRUE(above(norm1, peq6)) << screen().describe();
    ASSERT_TRUE(clickInRow(vyx, "^", kRack));
    EXPECT_TRUE(above(vyx, peq6)) << screen().describe();
    EXPECT_TRUE(above(norm1, vyx)) << screen().describe();
    // Across the plug-ins both ways: the graphic EQ goes after them, the loudness effect before them.
    ASSERT_TRUE(clickInRow(eq31, "přesunout za VST", kRack));
    EXPECT_TRUE(waitTextCount("(žádné)", kRack, 1)) << "the section before the plug-ins is not empty";
    ASSERT_TRUE(clickInRow(norm1, "přesunout před VST", kRack));
    EXPECT_TRUE(waitTextGone("(žádné)", kRack));
    EXPECT_TRUE(inRow(norm1, "přesunout za VST", kRack));
    // Each row's "Otevřít" opens the editor of its own effect.
    ASSERT_TRUE(clickInRow(vyx, "Otevřít", kRack));
    editorShowsAndCloses(kNorm, "Presety");
    ASSERT_TRUE(clickInRow(peq6, "Otevřít", kRack));
    editorShowsAndCloses(kEq, "kmitočet");
    // An open editor follows its effect: across the plug-ins (its phase line says so at once), past a neighbour
    // moved over it, and it closes when its effect is removed. The user moves the editor aside first.
    ASSERT_TRUE(clickInRow(eq31, "Otevřít", kRack));
    const std::optional<Window> editor = waitWindow(kEq);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitText("1k2", kEq));
    ASSERT_TRUE(x11_->move(editor->xid, 640, 0));
    const auto editorSays = [&](const std::string& part) {
        return Poll(
            [&] {
                for (const Text& t : screen().texts)
                    if (t.in(kEq) && t.text.find(part) != std::string::npos) return true;
                return false;
            },
            5000);
    };
    EXPECT_TRUE(editorSays("v řetězci: za VST pluginy")) << screen().describe();
    ASSERT_TRUE(clickInRow(eq31, "přesunout před VST", kRack));
    EXPECT_TRUE(editorSays("v řetězci: před VST pluginy")) << screen().describe();
    ASSERT_TRUE(clickInRow(norm1, "^", kRack));
    EXPECT_TRUE(above(norm1, eq31)) << screen().describe();
    EXPECT_TRUE(staysOpen(kEq, 500));
    EXPECT_TRUE(waitText("1k2", kEq)) << "the editor left its effect";
    ASSERT_TRUE(clickInRow(eq31, "x", kRack));
    EXPECT_TRUE(waitTextGone(eq31, kRack));
    EXPECT_TRUE(waitWindowGone(kEq)) << "the editor of a removed effect stayed";

    EXPECT_EQ(quit(), 0);
    const json effects = stored("builtinEffects");
    ASSERT_EQ(effects.size(), 3u) << effects.dump();
    EXPECT_EQ(effects[0]["type"], "norm1");
    EXPECT_EQ(effects[0]["slot"], "pre");
    EXPECT_EQ(effects[1]["type"], "vyxnorm1");
    EXPECT_EQ(effects[1]["slot"], "post");
    EXPECT_EQ(effects[1]["bypass"], false);
    EXPECT_EQ(effects[2]["type"], "peq6");
    EXPECT_EQ(effects[2]["bypass"], true) << effects.dump();
}

// The editors' own entries: the normaliser's presets and switch, the Vyx normaliser's two preset menus, the
// equalisers' "Vyrovnat na 0 dB"; what they set is seen in the editor and stored with the effect.
TEST_F(EffectRack, EditorPresetsSwitchesAndFlatteningAreStoredWithTheirEffects) {
    rackState(R"([{"type": "norm1"}, {"type": "vyxnorm1"}, {"type": "eq31", "preampDb": 3, "gains": [6, 6, 6]},
                  {"type": "peq6", "outputDb": 5, "bands": [{"type": 1, "freq": 80, "gainDb": 9}]}])");
    ASSERT_TRUE(start());
    ASSERT_TRUE(openRack());
    const auto close = [&](const std::string& title) {
        const std::optional<Window> w = waitWindow(title);
        ASSERT_TRUE(w);
        ASSERT_TRUE(x11_->requestClose(w->xid));
        EXPECT_TRUE(waitWindowGone(title));
    };

    // The loudness effect: off, and a preset from "Předvolby" (whose measuring window shows).
    ASSERT_TRUE(clickInRow(kBuiltIns[2].label, "Otevřít", kRack));
    ASSERT_TRUE(clickText("Zapnuto", kNorm));
    ASSERT_TRUE(clickText("Předvolby", kNorm));
    ASSERT_TRUE(clickText("Živé pouštění (-9 LUFS)", kNorm));
    EXPECT_TRUE(waitText("3 s", kNorm)) << "the preset's measuring window is not shown";
    close(kNorm);

    // The Vyx normaliser: the canvas's PRESET, then a category of "Presety"; the target shows on the canvas.
    ASSERT_TRUE(clickInRow(kBuiltIns[3].label, "Otevřít", kRack));
    // Under its history graph "now" marks the right end, where the curves enter.
    const std::optional<Text> now = waitText("now", kNorm), past = waitText("-60s", kNorm);
    ASSERT_TRUE(now && past) << screen().describe();
    EXPECT_GT(now->x0, past->x1);
    // Its logo (left of the title, placed by the canvas's centred "LRA" captions) opens the about panel, which lies
    // over the whole canvas: its notices are drawn after the graph they cover. A click anywhere closes it.
    const std::optional<Text> lraIn = waitText("LRA IN", kNorm), lraOut = waitText("LRA OUT", kNorm);
    ASSERT_TRUE(lraIn && lraOut);
    const double scale = (lraOut->cx() - lraIn->cx()) / 524.0;
    ASSERT_TRUE(clickAt(lraIn->cx() + static_cast<int>((30 - 50) * scale),
                        lraIn->cy() + static_cast<int>((23 - 367.5) * scale)));
    const std::string notice = "VST je ochranná známka Steinberg Media Technologies GmbH.";
    ASSERT_TRUE(waitText(notice, kNorm)) << screen().describe();
    const Screen shown = screen();
    const auto drawnAt = [&](const std::string& text) {
        for (size_t i = 0; i < shown.texts.size(); ++i)
            if (shown.texts[i].text == text && shown.texts[i].in(kNorm)) return static_cast<int>(i);
        return -1;
    };
    EXPECT_GT(drawnAt(notice), drawnAt("LOUDNESS")) << shown.describe();
    ASSERT_TRUE(clickAt(now->cx(), now->cy()));
    EXPECT_TRUE(waitTextGone(notice, kNorm));
    ASSERT_TRUE(clickText("PRESET", kNorm));
    ASSERT_TRUE(clickText("Podcast  (-16)", kNorm));
    EXPECT_TRUE(waitText("-16.0 LUFS", kNorm));
    ASSERT_TRUE(clickText("Presety", kNorm));
    ASSERT_TRUE(hoverText("Vysílání a TV", kNorm, "ATSC A/85  (-24)"));
    ASSERT_TRUE(clickText("ATSC A/85  (-24)", kNorm));
    EXPECT_TRUE(waitText("-24.0 LUFS", kNorm));
    // Its canvas: a mode sets its speeds (the DOWN and WINDOW knobs show them), COMP and NORMALIZE switch, "?"
    // opens the help.
    ASSERT_TRUE(clickText("Short", kNorm));
    EXPECT_TRUE(waitText("250", kNorm));
    EXPECT_TRUE(waitText("3000", kNorm));
    ASSERT_TRUE(clickText("COMP", kNorm));
    ASSERT_TRUE(clickText("NORMALIZE", kNorm));
    ASSERT_TRUE(clickText("?", kNorm));
    const std::optional<Window> help = waitWindow("Ulvo — Nápověda");
    ASSERT_TRUE(help) << "no help window";
    ASSERT_TRUE(x11_->requestClose(help->xid));
    EXPECT_TRUE(waitWindowGone("Ulvo — Nápověda"));
    close(kNorm);

    // Both equalisers flattened: the preamp fader's tooltip and the output slider show it.
    ASSERT_TRUE(clickInRow(kBuiltIns[0].label, "Otevřít", kRack));
    const auto preamp = [&](const char* value) {
        const std::optional<Text> fader = steadyText("##preamp", kEq);
        return fader && pointAt(fader->cx(), fader->cy()) &&
               waitTextStarting(std::string("Preamp ") + value + " dB", kEq).has_value();
    };
    EXPECT_TRUE(preamp("+3.0"));
    ASSERT_TRUE(clickText("Vyrovnat na 0 dB", kEq));
    EXPECT_TRUE(preamp("+0.0"));
    close(kEq);
    ASSERT_TRUE(clickInRow(kBuiltIns[1].label, "Otevřít", kRack));
    EXPECT_TRUE(waitTextStarting("výstup +5.0 dB", kEq));
    ASSERT_TRUE(clickText("Vyrovnat na 0 dB", kEq));
    EXPECT_TRUE(waitTextStarting("výstup +0.0 dB", kEq));
    // At the window's first size the band table goes on below its bottom edge (the wheel serves Q, not scrolling):
    // the scroll bar brings the last band's row up, and its switch turns the band off.
    const std::optional<Window> eqWindow = waitWindow(kEq);
    ASSERT_TRUE(eqWindow);
    const auto lastBandShown = [&] {
        const std::vector<Text> row = screen().find("##on5", kEq);
        return row.size() == 1 && row[0].y1 <= eqWindow->y + eqWindow->height;
    };
    EXPECT_FALSE(lastBandShown()) << "the window is tall enough for the whole table: " << screen().describe();
    const int barX = eqWindow->x + eqWindow->width - 6;
    ASSERT_TRUE(drag(barX, eqWindow->y + 12, barX, eqWindow->y + eqWindow->height + 100));
    ASSERT_TRUE(Poll(lastBandShown, 5000)) << "the scroll bar did not reach the last band: " << screen().describe();
    ASSERT_TRUE(clickText("##on5", kEq));
    close(kEq);

    EXPECT_EQ(quit(), 0);
    const json effects = stored("builtinEffects");
    ASSERT_EQ(effects.size(), 4u) << effects.dump();
    const json &norm = effects[0], &vyx = effects[1], &eq = effects[2], &peq = effects[3];
    EXPECT_EQ(norm["bypass"], true);
    EXPECT_EQ(norm["targetLufs"], -9.0) << norm.dump();
    EXPECT_EQ(norm["refMode"], 1);
    EXPECT_NEAR(norm["ceilingDb"].get<double>(), -0.3, 1e-6);
    EXPECT_EQ(vyx["vyxTargetLufs"], -24.0) << vyx.dump();
    EXPECT_EQ(vyx["vyxCeilingDb"], -2.0);
    EXPECT_EQ(vyx["vyxDownMs"], 250.0);
    EXPECT_EQ(vyx["vyxMode"], 1);
    EXPECT_EQ(vyx["vyxUpMs"], 1000.0) << "the mode's speeds";
    EXPECT_EQ(vyx["vyxCompOn"], true);
    EXPECT_EQ(vyx["vyxNormalize"], false);
    EXPECT_EQ(eq["preampDb"], 0.0) << eq.dump();
    EXPECT_EQ(eq["gains"][0], 0.0) << eq.dump();
    EXPECT_EQ(peq["outputDb"], 0.0) << peq.dump();
    EXPECT_EQ(peq["bands"][0]["gainDb"], 0.0) << peq.dump();
    EXPECT_EQ(peq["bands"][5]["on"], false) << peq.dump();
}

// Plug-ins from the browser: its groups and filter, "Přidat", a double click, "Přidat a zavřít" and "Zavřít"; then
// the rows' buttons: the editor window, on/off, order, removal.
TEST_F(EffectRack, PluginsFromTheBrowserAreEditedSwitchedMovedAndRemoved) {
    rackState();
    ASSERT_TRUE(start());
    ASSERT_TRUE(openRack());
    EXPECT_TRUE(waitText("Žádné pluginy. Přidej .so / .vst3 tlačítkem nahoře.", kRack));
    ASSERT_TRUE(openBrowser());
    const std::string gain = "Test gain  [VST2]  — Ulvo tests", verb = "ZamVerb  [VST2]  — Damien Zammit";
    // The groups: VST3 lists the shell's classes only, instruments none, effects all; a vendor its own.
    ASSERT_TRUE(clickText("VST3", kBrowser));
    EXPECT_TRUE(waitTextGone(gain, kBrowser)) << screen().describe();
    EXPECT_TRUE(waitText("Shell Echo  [VST3]", kBrowser));
    ASSERT_TRUE(clickText("Nástroje", kBrowser));
    EXPECT_TRUE(waitText("Nic neodpovídá filtru.", kBrowser));
    ASSERT_TRUE(clickText("Efekty", kBrowser));
    EXPECT_TRUE(waitText(gain, kBrowser));
    ASSERT_TRUE(clickText("Ulvo tests", kBrowser));
    EXPECT_TRUE(waitTextGone(verb, kBrowser)) << screen().describe();
    ASSERT_TRUE(clickText(gain, kBrowser));
    ASSERT_TRUE(clickText("Přidat", kBrowser));
    EXPECT_TRUE(waitText("1. Test gain", kRack));
    EXPECT_TRUE(inRow("1. Test gain", "(bez GUI)", kRack)) << "the gain plug-in has no editor";
    // The filter finds ZamVerb among all; a double click adds it and closes the browser.
    ASSERT_TRUE(clickText("Vše", kBrowser));
    ASSERT_TRUE(clickText("Filtr názvu / výrobce...", kBrowser));
    ASSERT_TRUE(type("zam"));
    EXPECT_TRUE(waitTextGone(gain, kBrowser)) << screen().describe();
    const std::optional<Text> row = steadyText(verb, kBrowser);
    ASSERT_TRUE(row && uncovered(*row));
    // A machine too busy to draw the frames between the two clicks in time sees two single clicks; a hand then
    // double-clicks once more.
    bool added = false;
    for (int attempt = 0; attempt < 2 && !added; ++attempt) {
        ASSERT_TRUE(clickAt(row->cx(), row->cy()) && clickAt(row->cx(), row->cy()));
        added = waitWindowGone(kBrowser, 5000);
    }
    EXPECT_TRUE(added) << "a double click left the browser open";
    EXPECT_TRUE(waitText("2. ZamVerb", kRack));

    // The editor: its own window, which the window manager closes, and which opens again after.
    unsigned long editor = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(clickInRow("2. ZamVerb", "Editor", kRack));
        editor = x11_->waitForWindow("ZamVerb", 10000);
        ASSERT_NE(editor, 0u) << "no editor window";
        EXPECT_FALSE(Poll([&] { return !viewable(editor); }, 1000)) << "the editor went by itself";
        if (round == 0) {
            ASSERT_TRUE(x11_->requestClose(editor));
            EXPECT_TRUE(Poll([&] { return !viewable(editor); }, 5000)) << "the editor stayed";
        }
    }
    // Asked for again while it lies under the rack, the open editor comes to the front; no second one opens.
    const std::optional<Window> rack = waitWindow(kRack);
    ASSERT_TRUE(rack);
    ASSERT_TRUE(x11_->move(editor, rack->x, rack->y));
    int ex = 0, ey = 0, ew = 0, eh = 0;
    // Its middle lies on the rack (the window manager puts the frame where asked).
    const auto onRack = [&] {
        return x11_->geometry(editor, ex, ey, ew, eh) && ex + ew / 2 > rack->x && ex + ew / 2 < rack->x + rack->width &&
               ey + eh / 2 > rack->y && ey + eh / 2 < rack->y + rack->height;
    };
    ASSERT_TRUE(Poll(onRack, 5000));
    // A click on the rack (on a heading, which does nothing) brings it over the editor.
    ASSERT_TRUE(clickText("Za VST pluginy", kRack));
    ASSERT_TRUE(Poll([&] { return x11_->windowAt(ex + ew / 2, ey + eh / 2) == rack->xid; }, 5000));
    ASSERT_TRUE(clickInRow("2. ZamVerb", "Editor", kRack));
    EXPECT_TRUE(Poll([&] { return x11_->windowAt(ex + ew / 2, ey + eh / 2) == editor; }, 5000))
        << "the editor stayed behind the rack";
    EXPECT_TRUE(viewable(editor));
    EXPECT_EQ(x11_->waitForWindow("ZamVerb", 1000), editor);
    ASSERT_TRUE(x11_->move(editor, rack->x + rack->width + 20, 0));
    // Earlier and later in the chain, off, and removed while its editor is open (which takes the editor along).
    ASSERT_TRUE(clickInRow("2. ZamVerb", "^", kRack));
    EXPECT_TRUE(waitText("1. ZamVerb", kRack));
    EXPECT_TRUE(waitText("2. Test gain", kRack));
    ASSERT_TRUE(clickInRow("1. ZamVerb", "v", kRack));
    EXPECT_TRUE(waitText("2. ZamVerb", kRack));
    EXPECT_TRUE(waitText("1. Test gain", kRack));
    ASSERT_TRUE(clickInRow("1. Test gain", "##on", kRack));
    ASSERT_TRUE(clickInRow("2. ZamVerb", "x", kRack));
    EXPECT_TRUE(waitTextGone("2. ZamVerb", kRack));
    EXPECT_TRUE(Poll([&] { return !viewable(editor); }, 5000)) << "the editor stayed";

    // "Zavřít" closes the browser and adds nothing; a plug-in that cannot be made is reported over the browser;
    // "Přidat a zavřít" adds and closes.
    ASSERT_TRUE(openBrowser());
    ASSERT_TRUE(clickText("Zavřít", kBrowser));
    EXPECT_TRUE(waitWindowGone(kBrowser));
    ASSERT_TRUE(openBrowser());
    // The browser keeps the filter typed before.
    EXPECT_TRUE(waitTextGone(gain, kBrowser));
    const auto filter = [&](const char* text) {
        return clickText("##filter", kBrowser) && key("a", {"ctrl"}) && type(text);
    };
    ASSERT_TRUE(filter("echo"));
    ASSERT_TRUE(clickText("Shell Echo  [VST3]", kBrowser));
    ASSERT_TRUE(clickText("Přidat", kBrowser));
    dismissMessage();
    ASSERT_TRUE(filter("zam"));
    ASSERT_TRUE(clickText(verb, kBrowser));
    ASSERT_TRUE(clickText("Přidat a zavřít", kBrowser));
    EXPECT_TRUE(waitWindowGone(kBrowser));
    EXPECT_TRUE(waitText("2. ZamVerb", kRack));

    EXPECT_EQ(quit(), 0);
    const json plugins = stored("vstPlugins");
    ASSERT_EQ(plugins.size(), 2u) << plugins.dump();
    EXPECT_EQ(plugins[0]["path"], plugin("test_gain.so"));
    EXPECT_EQ(plugins[0]["bypass"], true);
    EXPECT_EQ(plugins[1]["path"], plugin("ZamVerb-vst.so"));
    EXPECT_EQ(plugins[1]["bypass"], false);
}

// "Ze souboru...": a plug-in file typed into the file dialog joins the rack; a VST3 file of several plug-ins asks
// which one in the main window, whose list follows the typed filter; "Zrušit" adds nothing.
TEST_F(EffectRack, PluginFilesChosenInTheFileDialogJoinTheRack) {
    rackState();
    ASSERT_TRUE(start());
    ASSERT_TRUE(openRack());
    ASSERT_TRUE(choosePluginFile(plugin("test_gain.so")));
    EXPECT_TRUE(waitText("1. Test gain", kRack));

    // A class of the shell that cannot be made is reported and nothing joins; the one that can joins the rack.
    ASSERT_TRUE(choosePluginFile(plugin("test_shell.vst3")));
    ASSERT_TRUE(waitText("3 pluginů v souboru. Vyber jeden:", "hlavni"));
    // The main window, which shows the choice, has the keyboard, and the choice's filter takes the typing.
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main);
    const unsigned long mainXid = main->xid;
    EXPECT_TRUE(Poll([&] { return x11_->activeWindow() == mainXid; }, 5000)) << "the choice has no keyboard";
    ASSERT_TRUE(type("echo"));
    EXPECT_TRUE(waitTextGone("Shell Flanger", "hlavni")) << "the typed filter went elsewhere";
    ASSERT_TRUE(clickText("Shell Echo", "hlavni"));
    dismissMessage();
    EXPECT_TRUE(waitTextGone("3 pluginů v souboru. Vyber jeden:", "hlavni"));
    ASSERT_TRUE(choosePluginFile(plugin("test_shell.vst3")));
    ASSERT_TRUE(clickText("Shell Flanger", "hlavni"));
    EXPECT_TRUE(waitTextGone("3 pluginů v souboru. Vyber jeden:", "hlavni"));
    EXPECT_TRUE(waitText("2. Shell Flanger", kRack));
    EXPECT_TRUE(inRow("2. Shell Flanger", "[VST3]", kRack));

    // "Zrušit" chooses nothing.
    ASSERT_TRUE(choosePluginFile(plugin("test_shell.vst3")));
    ASSERT_TRUE(clickText("Zrušit", "hlavni"));
    EXPECT_TRUE(waitTextGone("3 pluginů v souboru. Vyber jeden:", "hlavni"));
    EXPECT_TRUE(waitText("2. Shell Flanger", kRack));
    EXPECT_TRUE(screen().find("3. Shell Flanger", kRack).empty());

    EXPECT_EQ(quit(), 0);
    const json plugins = stored("vstPlugins");
    ASSERT_EQ(plugins.size(), 2u) << plugins.dump();
    EXPECT_EQ(plugins[0]["path"], plugin("test_gain.so"));
    EXPECT_EQ(plugins[1]["path"], plugin("test_shell.vst3"));
    EXPECT_EQ(plugins[1]["vst3Class"], "0000000400000000000000000000005A") << plugins.dump();
}

} // namespace
} // namespace clickthrough
