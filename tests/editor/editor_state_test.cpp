#include "editor/editor_state.h"
#include "editor/skin_file.h"
#include "support/cut_text.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace {

std::string Skins() {
    return ui::SkinsFolder();
}

void WriteSkin(const std::string& path, const std::string& name, int elements) {
    ui::SkinDocument doc;
    doc.name = name;
    for (int i = 0; i < elements; ++i)
        doc.addElement(ui::kSkinRect, 10.0f * i, 0);
    ASSERT_TRUE(Velloq::SaveSkinFile(path, doc));
}

ui::SkinDocument ReadSkin(const std::string& path) {
    ui::SkinDocument doc;
    EXPECT_TRUE(ui::LoadSkinFile(path, doc, nullptr)) << path;
    return doc;
}

class EditorProgram : public ::testing::Test {
protected:
    testsupport::ScopedAppFolders folders;
    Velloq::EditorState state;
};

// Which argument opens: the last .json (any case); others are ignored; a
// missing file gives the starter document and is where "Ulozit" writes.
TEST_F(EditorProgram, StartUpArguments) {
    WriteSkin(Skins() + "/a.json", "a", 1);
    WriteSkin(Skins() + "/b.JSON", "b", 2);
    struct Case {
        std::vector<std::string> args;
        std::string name, path, status;
    };
    const std::string missing = Skins() + "/missing.json";
    const Case cases[] = {
        {{}, "novy", Skins() + "/editor.json", "Novy skin"},
        {{"x.txt"}, "novy", Skins() + "/editor.json", "Novy skin"},
        {{Skins() + "/b.JSON"}, "b", Skins() + "/b.JSON", "Nacteno: " + Skins() + "/b.JSON"},
        {{Skins() + "/b.JSON", "--x", Skins() + "/a.json"},
         "a",
         Skins() + "/a.json",
         "Nacteno: " + Skins() + "/a.json"},
        {{missing}, "novy", missing, "Novy (soubor nenacten: soubor nejde precist: " + missing + ")"},
    };
    for (const Case& c : cases) {
        Velloq::EditorState s;
        Velloq::InitEditor(s, c.args);
        EXPECT_EQ(s.document.name, c.name);
        EXPECT_EQ(s.documentPath, c.path);
        EXPECT_EQ(s.status, c.status);
        EXPECT_STREQ(s.nameBuffer, c.name.c_str());
        EXPECT_FALSE(Velloq::IsDirty(s));
    }
    // A damaged skin is not overwritten by the starter document.
    const std::string damaged = Skins() + "/damaged.json";
    testsupport::WriteFile(damaged, "{\"elements\": [");
    Velloq::EditorState d;
    Velloq::InitEditor(d, {damaged});
    EXPECT_EQ(d.status.rfind("Novy (soubor nenacten: JSON parse: ", 0), 0u) << d.status;
    EXPECT_TRUE(Velloq::SaveDocument(d));
    EXPECT_EQ(testsupport::ReadFile(damaged), "{\"elements\": [");
    EXPECT_EQ(d.documentPath, Skins() + "/novy.json");

    Velloq::EditorState s;
    Velloq::InitEditor(s, {missing});
    EXPECT_EQ(s.document.elements.size(), 2u);
    ASSERT_TRUE(Velloq::SaveDocument(s));
    EXPECT_EQ(ReadSkin(missing).elements.size(), 2u);
}

// "Novy" leaves the previous file alone: the new document has no path and
// saving it goes to its own name in the skins folder.
TEST_F(EditorProgram, NewDocumentNeverOverwritesThePreviousSkin) {
    const std::string previous = Skins() + "/previous.json";
    WriteSkin(previous, "previous", 3);
    Velloq::InitEditor(state, {previous});
    Velloq::NewDocument(state);
    EXPECT_TRUE(state.documentPath.empty());
    EXPECT_EQ(state.status, "Novy skin");
    EXPECT_EQ(state.selected, -1);
    std::snprintf(state.nameBuffer, sizeof state.nameBuffer, "  cerny/panel  ");
    ASSERT_TRUE(Velloq::SaveDocument(state));
    EXPECT_EQ(ReadSkin(previous).elements.size(), 3u);
    EXPECT_EQ(state.documentPath, Skins() + "/cerny_panel.json");
    EXPECT_EQ(ReadSkin(state.documentPath).name, "cerny_panel");
    EXPECT_EQ(state.status, "Ulozeno jako: " + state.documentPath);

    // "Nacist" of a document without a file is a failure, not a silent load.
    Velloq::NewDocument(state);
    EXPECT_FALSE(Velloq::ReloadDocument(state));
    EXPECT_EQ(state.status.rfind("Nacteni selhalo: ", 0), 0u);
}

TEST_F(EditorProgram, SaveAsNamesAndFailures) {
    Velloq::InitEditor(state, {});
    std::snprintf(state.nameBuffer, sizeof state.nameBuffer, "   ");
    ASSERT_TRUE(Velloq::SaveDocumentAs(state));
    EXPECT_EQ(state.documentPath, Skins() + "/skin.json");
    EXPECT_EQ(state.document.name, "skin");

    // A folder in the way: the save fails and the path stays.
    std::filesystem::create_directory(Skins() + "/blocked.json");
    std::snprintf(state.nameBuffer, sizeof state.nameBuffer, "blocked");
    EXPECT_FALSE(Velloq::SaveDocumentAs(state));
    EXPECT_EQ(state.status, "Ulozeni selhalo: " + Skins() + "/blocked.json");
    EXPECT_EQ(state.documentPath, Skins() + "/skin.json");
    EXPECT_TRUE(Velloq::IsDirty(state));
}

// Replacing a document with unsaved changes asks first; each answer does
// what it says, and nothing is lost on Cancel.
TEST_F(EditorProgram, UnsavedChangesAreConfirmed) {
    const std::string first = Skins() + "/first.json", second = Skins() + "/second.json";
    WriteSkin(first, "first", 1);
    WriteSkin(second, "second", 2);
    Velloq::InitEditor(state, {first});

    // Without changes nothing asks.
    Velloq::RequestOpen(state, second);
    EXPECT_EQ(state.document.name, "second");
    Velloq::RequestOpen(state, first);
    ASSERT_EQ(state.document.name, "first");

    struct Step {
        const char* what;
        std::function<void()> request;
        Velloq::UnsavedAnswer answer;
        std::string nameAfter;
        size_t firstFileElements;
    };
    const Step steps[] = {
        {"open, cancelled", [&] { Velloq::RequestOpen(state, second); }, Velloq::UnsavedAnswer::Cancel, "first", 1},
        {"new, cancelled", [&] { Velloq::RequestNew(state); }, Velloq::UnsavedAnswer::Cancel, "first", 1},
        {"reload, cancelled", [&] { Velloq::RequestReload(state); }, Velloq::UnsavedAnswer::Cancel, "first", 1},
        {"open, saved first", [&] { Velloq::RequestOpen(state, second); }, Velloq::UnsavedAnswer::Save, "second", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (state.document.name != "first") Velloq::OpenDocument(state, first);
        state.document.addElement(ui::kSkinText, 5, 5); // an unsaved change
        ASSERT_TRUE(Velloq::IsDirty(state));
        const size_t elements = state.document.elements.size();
        step.request();
        EXPECT_NE(state.pending, Velloq::PendingReplace::None);
        EXPECT_EQ(state.document.name, "first"); // nothing replaced before the answer
        EXPECT_EQ(state.document.elements.size(), elements);
        Velloq::AnswerUnsavedChanges(state, step.answer);
        EXPECT_EQ(state.pending, Velloq::PendingReplace::None);
        EXPECT_EQ(state.document.name, step.nameAfter);
        EXPECT_EQ(ReadSkin(first).elements.size(), step.firstFileElements);
        if (step.answer == Velloq::UnsavedAnswer::Cancel) state.document.elements.pop_back();
    }

    // Discarding drops the change; closing asks the same way.
    Velloq::OpenDocument(state, first);
    state.document.elements.clear();
    Velloq::RequestOpen(state, second);
    Velloq::AnswerUnsavedChanges(state, Velloq::UnsavedAnswer::Discard);
    EXPECT_EQ(state.document.name, "second");
    EXPECT_EQ(ReadSkin(first).elements.size(), 2u);

    state.document.name = "renamed";
    EXPECT_FALSE(Velloq::RequestClose(state));
    EXPECT_EQ(state.pending, Velloq::PendingReplace::Close);
    Velloq::AnswerUnsavedChanges(state, Velloq::UnsavedAnswer::Cancel);
    EXPECT_FALSE(state.closeConfirmed);
    EXPECT_FALSE(Velloq::RequestClose(state));
    Velloq::AnswerUnsavedChanges(state, Velloq::UnsavedAnswer::Discard);
    EXPECT_TRUE(Velloq::RequestClose(state));
}

// Picking a picture: copied in, never over a different file of the same name,
// linked as it is when it is already there, and a failed copy is a failure.
TEST_F(EditorProgram, PictureIsCopiedWithoutOverwriting) {
    Velloq::InitEditor(state, {});
    const int32_t image = state.document.addElement(ui::kSkinImage, 0, 0);
    testsupport::TempDir elsewhere;
    testsupport::WriteFile(elsewhere / "logo.png", "new picture");
    testsupport::WriteFile(elsewhere / "same.png", "same bytes");
    testsupport::WriteFile(Skins() + "/logo.png", "old picture");
    testsupport::WriteFile(Skins() + "/same.png", "same bytes");
    testsupport::WriteFile(Skins() + "/inside.png", "inside");

    struct Case {
        std::string source;
        bool ok;
        std::string image, status;
    };
    const Case cases[] = {
        {(elsewhere / "logo.png").string(), true, "logo-2.png", "Obrazek: logo-2.png"},
        {(elsewhere / "logo.png").string(), true, "logo-2.png", "Obrazek (uz ve slozce): logo-2.png"},
        {(elsewhere / "same.png").string(), true, "same.png", "Obrazek (uz ve slozce): same.png"},
        {Skins() + "/inside.png", true, "inside.png", "Obrazek (uz ve slozce): inside.png"},
        {(elsewhere / "missing.png").string(), false, "inside.png", "Kopirovani obrazku selhalo: missing.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Velloq::LinkElementPicture(state, image, c.source), c.ok);
        EXPECT_EQ(state.document.elements[static_cast<size_t>(image)].image, c.image);
        EXPECT_EQ(state.status, c.status);
    }
    EXPECT_EQ(testsupport::ReadFile(Skins() + "/logo.png"), "old picture");
    EXPECT_EQ(testsupport::ReadFile(Skins() + "/logo-2.png"), "new picture");
    EXPECT_FALSE(std::filesystem::exists(Skins() + "/missing.png"));
}

// Pictures of known shapes, traced from a seed.
TEST(TraceRegion, KnownShapes) {
    struct Picture {
        int w, h;
        std::vector<uint8_t> px;
        void set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    };
    auto make = [](int w, int h) {
        Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.set(x, y, 0, 0, 0);
        return p;
    };
    int x = 0, y = 0, w = 0, h = 0;

    Picture plain = make(30, 20);
    ASSERT_TRUE(Velloq::TraceRegion(plain.px.data(), 30, 20, 7, 9, 0, x, y, w, h));
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 30, 20}));

    Picture chess = make(8, 8);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            if ((i + j) % 2) chess.set(i, j, 255, 255, 255);
    ASSERT_TRUE(Velloq::TraceRegion(chess.px.data(), 8, 8, 3, 4, 0, x, y, w, h));
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({3, 4, 1, 1}));

    // An L of red on black, with one red pixel differing only in alpha.
    Picture ell = make(40, 40);
    for (int j = 5; j < 30; ++j)
        ell.set(10, j, 255, 0, 0);
    for (int i = 10; i < 25; ++i)
        ell.set(i, 29, 255, 0, 0, i == 24 ? 7 : 255);
    ASSERT_TRUE(Velloq::TraceRegion(ell.px.data(), 40, 40, 10, 5, 0, x, y, w, h));
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({10, 5, 15, 25}));

    // Distance to the seed's colour: blue (510) never joins; (100, 0, 0) at 155.
    Picture pair = make(3, 1);
    pair.set(0, 0, 255, 0, 0);
    pair.set(1, 0, 100, 0, 0);
    pair.set(2, 0, 0, 0, 255);
    for (auto [tolerance, width] : {std::pair{154, 1}, std::pair{155, 2}, std::pair{509, 2}, std::pair{-5, 1}}) {
        ASSERT_TRUE(Velloq::TraceRegion(pair.px.data(), 3, 1, 0, 0, tolerance, x, y, w, h));
        EXPECT_EQ(w, width) << tolerance;
    }

    EXPECT_FALSE(Velloq::TraceRegion(pair.px.data(), 3, 1, 3, 0, 10, x, y, w, h));
    EXPECT_FALSE(Velloq::TraceRegion(pair.px.data(), 3, 1, 0, -1, 10, x, y, w, h));
    EXPECT_FALSE(Velloq::TraceRegion(nullptr, 3, 1, 0, 0, 10, x, y, w, h));
    EXPECT_FALSE(Velloq::TraceRegion(pair.px.data(), 0, 1, 0, 0, 10, x, y, w, h));
}

// The canvas driven by a synthetic mouse through whole editor frames.
class EditorCanvas : public ::testing::Test {
protected:
    EditorCanvas() {
        ImGui::GetIO().KeyMap[ImGuiKey_Delete] = kDelete;
        Velloq::InitEditor(state, {});
        state.document.elements.clear();
        frame();
    }
    void frame() {
        imgui.frame([&] { Velloq::DrawEditorFrame(state); });
    }
    // Mouse at skin pixel (x, y).
    void at(float x, float y, bool down) {
        ImGui::GetIO().MousePos = ImVec2(state.canvasOrigin.x + x, state.canvasOrigin.y + y);
        ImGui::GetIO().MouseDown[0] = down;
        frame();
    }
    void drag(float x0, float y0, float x1, float y1) {
        at(x0, y0, false);
        at(x0, y0, true);
        at((x0 + x1) / 2, (y0 + y1) / 2, true);
        at(x1, y1, true);
        at(x1, y1, false);
    }
    ImVec4 box(int i) {
        const ui::SkinElement& e = state.document.elements.at(static_cast<size_t>(i));
        return ImVec4(e.x, e.y, e.w, e.h);
    }

    static constexpr int kDelete = 46;
    testsupport::ScopedAppFolders folders;
    testsupport::HeadlessImGui imgui{1100, 640};
    Velloq::EditorState state;
};

TEST_F(EditorCanvas, SelectMoveResizeAndDraw) {
    state.document.addElement(ui::kSkinRect, 0, 0);    // 140 x 70
    state.document.addElement(ui::kSkinRect, 100, 40); // on top where they overlap
    drag(120, 50, 130, 55);
    EXPECT_EQ(state.selected, 1);
    EXPECT_EQ(box(1).x, 110.0f);
    EXPECT_EQ(box(1).y, 45.0f);

    drag(10, 10, 10, 10);
    EXPECT_EQ(state.selected, 0);
    drag(136, 66, 146, 86); // the corner handle resizes
    EXPECT_EQ(box(0).z, 150.0f);
    EXPECT_EQ(box(0).w, 90.0f);
    EXPECT_EQ(box(0).x, 0.0f);
    drag(150, 90, -50, -50); // past the top-left corner: 4 x 4
    EXPECT_EQ(box(0).z, 4.0f);
    EXPECT_EQ(box(0).w, 4.0f);

    // Rubber bands on empty canvas: too small adds nothing and deselects;
    // one dragged up and left lands at its top-left corner.
    drag(400, 300, 405, 350);
    EXPECT_EQ(state.document.elements.size(), 2u);
    EXPECT_EQ(state.selected, -1);
    drag(500, 400, 450, 380);
    ASSERT_EQ(state.document.elements.size(), 3u);
    EXPECT_EQ(state.selected, 2);
    EXPECT_EQ(box(2).x, 450.0f);
    EXPECT_EQ(box(2).y, 380.0f);
    EXPECT_EQ(box(2).z, 50.0f);
    EXPECT_EQ(box(2).w, 20.0f);
    EXPECT_EQ(state.document.elements[2].type, ui::kSkinRect);
}

TEST_F(EditorCanvas, DeleteKeyUnlessTypingAndTemplateTracing) {
    state.document.addElement(ui::kSkinRect, 0, 0);
    drag(10, 10, 10, 10);
    ASSERT_EQ(state.selected, 0);
    ImGui::GetIO().WantTextInput = false;
    ImGui::GetIO().KeysDown[kDelete] = true;
    frame();
    ImGui::GetIO().KeysDown[kDelete] = false;
    frame();
    EXPECT_TRUE(state.document.elements.empty());
    EXPECT_EQ(state.selected, -1);

    // A template of a dark picture with a lighter 20 x 10 block: a press on
    // the block (no element there) traces it; a press on an element selects it.
    Velloq::TemplatePicture& t = state.tmpl;
    t.width = 200;
    t.height = 100;
    t.pixels.assign(200 * 100 * 4, 20);
    for (int y = 30; y < 40; ++y)
        for (int x = 50; x < 70; ++x) {
            uint8_t* p = &t.pixels[(static_cast<size_t>(y) * 200 + x) * 4];
            p[0] = 200, p[1] = 100, p[2] = 50;
        }
    static int fakeTexture = 0;
    t.texture = &fakeTexture; // drawn only into the headless draw list
    drag(55, 35, 55, 35);
    ASSERT_EQ(state.document.elements.size(), 1u);
    EXPECT_EQ(state.selected, 0);
    EXPECT_EQ(box(0).x, 50.0f);
    EXPECT_EQ(box(0).y, 30.0f);
    EXPECT_EQ(box(0).z, 20.0f);
    EXPECT_EQ(box(0).w, 10.0f);
    EXPECT_EQ(state.document.elements[0].color, 200u | 100u << 8 | 50u << 16 | 0xFFu << 24);
    drag(60, 36, 60, 36);
    EXPECT_EQ(state.document.elements.size(), 1u); // the element is selected, not traced again
    t.texture = nullptr;
}

} // namespace

namespace {

// The question shows as a modal dialog; Escape answers Cancel.
TEST_F(EditorCanvas, UnsavedChangesDialogCancelsOnEscape) {
    state.document.addElement(ui::kSkinText, 0, 0);
    Velloq::RequestNew(state);
    ASSERT_EQ(state.pending, Velloq::PendingReplace::New);
    frame();
    frame();
    EXPECT_EQ(state.pending, Velloq::PendingReplace::New); // still asking
    ImGui::GetIO().KeysDown[testsupport::HeadlessImGui::kEscape] = true;
    frame();
    ImGui::GetIO().KeysDown[testsupport::HeadlessImGui::kEscape] = false;
    frame();
    EXPECT_EQ(state.pending, Velloq::PendingReplace::None);
    EXPECT_EQ(state.document.elements.size(), 1u);
}

} // namespace

namespace {

// The property panel's controls, found by their ImGui ids inside the "props" child.
class PropertyPanel : public EditorCanvas {
protected:
    // element: the id scope of the selected element's fields (-1 for none).
    ImGuiID idOf(const char* label, int element) {
        ImGuiWindow* host = ImGui::FindWindowByName("editorhost");
        if (!host) return 0;
        const ImGuiID child = ImHashStr("props", 0, host->ID);
        char name[128];
        ImFormatString(name, sizeof name, "editorhost/props_%08X", child);
        ImGuiWindow* props = ImGui::FindWindowByName(name);
        if (!props) return 0;
        const ImGuiID scope = element >= 0 ? ImHashData(&element, sizeof element, props->ID) : props->ID;
        return ImHashStr(label, 0, scope);
    }
    // Hovers down the panel until the control is under the mouse.
    ImVec2 locate(const char* label, int element) {
        const ImGuiID target = idOf(label, element);
        for (float x : {1100.0f - 250.0f, 1100.0f - 100.0f, 1100.0f - 40.0f})
            for (float y = 60; y < 640; y += 3) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame();
                if (GImGui->HoveredId == target) return ImVec2(x, y);
            }
        ADD_FAILURE() << "not found: " << label;
        return ImVec2(-100, -100);
    }
    void clickScreen(ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
};

// The text field holds the selected element's text: typing changes that
// element only, and coming back to it shows its current text.
TEST_F(PropertyPanel, TextFieldFollowsTheSelection) {
    for (const char* text : {"nula", "jedna", "dva"}) {
        const int32_t i = state.document.addElement(ui::kSkinButton, 0, 50.0f * state.document.elements.size());
        state.document.elements[static_cast<size_t>(i)].text = text;
    }
    state.document.elements[1].text = std::string(300, 'x'); // longer than the field
    state.selected = 2;
    frame();
    EXPECT_STREQ(state.textBuffer, "dva");
    clickScreen(locate("text / popisek", 2));
    ImGui::GetIO().AddInputCharactersUTF8("!");
    frame();
    frame();
    EXPECT_EQ(state.document.elements[2].text, "dva!");
    EXPECT_EQ(state.document.elements[0].text, "nula");

    state.selected = 1;
    frame();
    EXPECT_EQ(std::string(state.textBuffer), std::string(255, 'x'));
    EXPECT_EQ(state.document.elements[1].text.size(), 300u); // unchanged until edited
    state.selected = 2;
    frame();
    EXPECT_STREQ(state.textBuffer, "dva!");

    // "Kulate": half of the smaller side.
    clickScreen(locate("Kulate", 2));
    EXPECT_EQ(state.document.elements[2].rounding, 22.0f);
    // "Smazat prvek" removes the selected element and clears the selection.
    clickScreen(locate("Smazat prvek", -1));
    EXPECT_EQ(state.document.elements.size(), 2u);
    EXPECT_EQ(state.selected, -1);
    EXPECT_EQ(state.panelIndex, -2);
}

} // namespace

namespace {

// At the default width of 1100 px every toolbar item lies inside the window,
// with the interface font and a long status text.
TEST(EditorToolbar, FitsTheWindowAt1100Pixels) {
    testsupport::HeadlessImGui imgui(1100, 640);
    Velloq::EditorState state;
    Velloq::InitEditor(state, {});
    state.status = "Ulozeno: /home/uzivatel/.config/ulvo/skins/muj-novy-skin.json";
    imgui.frame([&] { Velloq::DrawEditorFrame(state); });
    imgui.frame([&] { Velloq::DrawEditorFrame(state); });
    ImGuiWindow* host = ImGui::FindWindowByName("editorhost");
    ASSERT_NE(host, nullptr);
    EXPECT_LE(host->ContentSizeIdeal.x, host->Size.x - 2.0f * ImGui::GetStyle().WindowPadding.x + 1.0f)
        << "the toolbar reaches " << host->ContentSizeIdeal.x << " px in a window of " << host->Size.x;
}

// At the default width of 1100 px the property panel shows every field, label and button whole, for the element
// types with the most rows.
TEST(EditorPropertyPanel, FitsTheWindowAt1100Pixels) {
    testsupport::HeadlessImGui imgui(1100, 640);
    Velloq::EditorState state;
    Velloq::InitEditor(state, {});
    state.document.addElement(ui::kSkinButton, 10, 10);
    state.document.addElement(ui::kSkinImage, 10, 80);
    const testsupport::WindowFilter panel = [](const ImGuiWindow& w) {
        return std::strstr(w.Name, "/props_") != nullptr;
    };
    for (int32_t element : {0, 1}) {
        state.selected = element;
        imgui.frame([&] { Velloq::DrawEditorFrame(state); });
        imgui.frame([&] { Velloq::DrawEditorFrame(state); });
        for (const std::string& fault : testsupport::CutOffContent(panel))
            ADD_FAILURE() << "element " << element << ": " << fault;
    }
}

} // namespace
