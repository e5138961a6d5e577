/*
 * Checks the small interface helpers against fixed expectations, from text shortening and number
 * formats to buttons, popups, tooltips and fade curves. Pure functions are called directly, while
 * anything that measures text or draws runs inside a frame of a headless ImGui, because it needs a
 * current context and font. Input is written into ImGuiIO before a frame, and the outcome is read
 * afterwards from return values, the vertex buffer or the tooltip window. Tooltip style and
 * language are set through free functions instead of being passed to the widgets, so tests that
 * depend on them set them first.
 */
#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/main/text_format.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"

#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

TEST(Widgets, EllipsizeToWidth) {
    testsupport::HeadlessImGui imgui;
    imgui.frame([] {
        const float dots = ImGui::CalcTextSize("...").x;
        // Many of these letters take two bytes in UTF-8, so a cut made by bytes alone could split
        // one.
        const std::string text = "Příliš žluťoučký kůň úpěl ďábelské ódy";
        // A width too small even for the dots gives an empty string, not a clipped ellipsis. One
        // pixel more than the dots leaves no room for a letter, so the dots stand alone.
        EXPECT_EQ(ui::EllipsizeToWidth(text, 0), "");
        EXPECT_EQ(ui::EllipsizeToWidth(text, dots - 1), "");
        EXPECT_EQ(ui::EllipsizeToWidth(text, dots + 1), "...");
        EXPECT_EQ(ui::EllipsizeToWidth(text, 10000), text);
        const float limit = ImGui::CalcTextSize(text.c_str()).x * 0.5f;
        std::string cut = ui::EllipsizeToWidth(text, limit);
        // Has to hold before the next line, where size() - 3 would wrap around for a shorter
        // string and substr would throw.
        ASSERT_GT(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "...");
        EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, limit);
        // The longest fit: one more character would not fit.
        std::string prefix = cut.substr(0, cut.size() - 3);
        EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0);
        // Finds the end of the next whole character by stepping over continuation bytes, which
        // look like 10xxxxxx. With the prefix "P" next starts at 2, finds the second byte of "ř"
        // there and moves on to 3.
        size_t next = prefix.size() + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        EXPECT_GT(ImGui::CalcTextSize((text.substr(0, next) + "...").c_str()).x, limit);
    });
}

TEST(Widgets, TextFormatters) {
    // The decimals depend on size and unit: 99.5 GB keeps one, 150 GB and 5 MB have none, and a
    // terabyte shows two. 1023 bytes already round up to 1 kB.
    struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = {{1023, "1 kB"},
                 {150ull << 30, "150 GB"},
                 {(199ull << 30) / 2, "99.5 GB"},
                 {1ull << 40, "1.00 TB"},
                 {5ull << 20, "5 MB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(ui::FormatByteSize(c.bytes), c.text);
    // Spans are cut down, not rounded: 59.9 s stays 59 s and 3599 s stays 59 min. 7322 s is 2 h, 2
    // min and 2 s, of which the seconds are dropped. A negative span is unknown and shows as a
    // question mark.
    struct {
        double seconds;
        const char* text;
    } spans[] = {{59.9, "59 s"}, {3599, "59 min"}, {3600, "1:00 h"}, {-1, "?"}, {7322, "2:02 h"}};
    for (const auto& c : spans)
        EXPECT_EQ(ui::FormatTimeSpan(c.seconds), c.text);
    // A zero divisor gives -1 instead of infinity, a value FormatTimeSpan above shows as "?".
    EXPECT_EQ(ui::SafeRatio(10, 0), -1.0);
    EXPECT_DOUBLE_EQ(ui::SafeRatio(10, 4), 2.5);
}

TEST(Widgets, ScaleColourClampsAndIsOpaque) {
    // 200 * 1.5 is 300 and stops at 255. The input alpha of 10 is ignored, and a factor of zero
    // still leaves an opaque black.
    EXPECT_EQ(ui::ScaleColour(IM_COL32(100, 200, 50, 10), 1.5f), IM_COL32(150, 255, 75, 255));
    EXPECT_EQ(ui::ScaleColour(IM_COL32(100, 200, 50, 10), 0.0f), IM_COL32(0, 0, 0, 255));
}

TEST(Widgets, GlyphsOutOfRangeDrawNothing) {
    testsupport::HeadlessImGui imgui;
    imgui.frame([] {
        ImGui::Begin("glyfy");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The vertex count tells whether something was drawn without needing a renderer.
        const int before = dl->VtxBuffer.Size;
        ui::DrawGlyph(dl, 8, ImVec2(0, 0), 16, IM_COL32_WHITE);
        // Glyph 3 is valid here; it is the size of zero that must suppress it. The neighbouring
        // calls use numbers just outside 0 to 7.
        ui::DrawGlyph(dl, 3, ImVec2(0, 0), 0, IM_COL32_WHITE);
        ui::DrawGlyph(dl, -1, ImVec2(0, 0), 16, IM_COL32_WHITE);
        EXPECT_EQ(dl->VtxBuffer.Size, before);
        for (int g = 0; g < 8; ++g) {
            const int start = dl->VtxBuffer.Size;
            ui::DrawGlyph(dl, g, ImVec2(10, 10), 16, IM_COL32_WHITE);
            EXPECT_GT(dl->VtxBuffer.Size, start) << "glyph " << g;
        }
        ImGui::End();
    });
}

// Where the tooltip window lands, or null when none was shown this frame.
ImGuiWindow* TooltipWindow() {
    // The name ImGui itself gives its first tooltip window, so this relies on its internals.
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    // ImGui keeps a window's object after it stops being shown, so finding it is not enough. The
    // context owns the returned pointer.
    return w && w->Active ? w : nullptr;
}

// Keyboard choice of the confirm/cancel pair in a freshly shown dialog.
TEST(Widgets, YesNoButtonsKeyboard) {
    testsupport::HeadlessImGui imgui;
    ImGuiIO& io = ImGui::GetIO();
    // Indices into KeysDown; the KeyMap entries below tell ImGui which index plays which key.
    const int left = 37, right = 39, enter = 13, tab = 9;
    io.KeyMap[ImGuiKey_LeftArrow] = left;
    io.KeyMap[ImGuiKey_RightArrow] = right;
    io.KeyMap[ImGuiKey_Enter] = enter;
    io.KeyMap[ImGuiKey_Tab] = tab;
    // Holds the keys down for one frame and returns the answer: 0 for none yet, 1 for the first
    // button, 2 for the second, and -1 when the dialog was not drawn. The release reaches ImGui
    // with the next frame, so the same key passed twice in a row would look held instead of
    // pressed again.
    auto frame = [&](std::initializer_list<int> keys, bool show = true) {
        for (int k : keys)
            io.KeysDown[k] = true;
        int result = -1;
        imgui.frame([&] {
            if (!show) return;
            ImGui::Begin("dotaz");
            result = ui::YesNoButtons("Ano", "Ne", 80, 80);
            ImGui::End();
        });
        for (int k : keys)
            io.KeysDown[k] = false;
        return result;
    };
    EXPECT_EQ(frame({}), 0);
    EXPECT_EQ(frame({enter}), 2); // the second is chosen at first
    frame({left});
    EXPECT_EQ(frame({enter}), 1);
    // Tab moves the choice to the other button, here from the first back to the second.
    frame({tab});
    EXPECT_EQ(frame({enter}), 2);
    frame({left, right}); // both: neither alone, nothing switches without Tab
    EXPECT_EQ(frame({enter}), 2);
    // Chooses the first button, so that the answer 2 after the dialog returns can only come from
    // the reset.
    frame({left});
    frame({}, false); // the dialog goes away and comes back: the choice resets
    frame({}, false);
    EXPECT_EQ(frame({enter}), 2);
    EXPECT_EQ(frame({testsupport::HeadlessImGui::kEscape}), 2);
}

// In a window walked with the keyboard (the popup's menus and dialogs) the answer is the one the dialog shows chosen:
// keyboard navigation never highlights one of the two buttons, so Space (or Enter) cannot press the other one.
TEST(Widgets, YesNoButtonsAreNotPressedThroughKeyboardNavigation) {
    testsupport::HeadlessImGui imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    const int right = 39, down = 40, space = 32, enter = 13;
    io.KeyMap[ImGuiKey_RightArrow] = right;
    io.KeyMap[ImGuiKey_DownArrow] = down;
    io.KeyMap[ImGuiKey_Space] = space;
    io.KeyMap[ImGuiKey_Enter] = enter;
    auto frame = [&](std::initializer_list<int> keys) {
        for (int k : keys)
            io.KeysDown[k] = true;
        int result = -1;
        imgui.frame([&] {
            ImGui::Begin("dotaz");
            result = ui::YesNoButtons("Ano", "Ne", 80, 80);
            ImGui::End();
        });
        for (int k : keys)
            io.KeysDown[k] = false;
        return result;
    };
    // Gives the window time to appear and take the focus before any key arrives.
    frame({});
    frame({});
    // Right keeps the second chosen and would take the navigation to it; Down chooses the first.
    EXPECT_EQ(frame({right}), 0);
    frame({});
    EXPECT_EQ(frame({down}), 0);
    frame({});
    // Space would press whatever item navigation has highlighted; no answer means that neither
    // button is.
    EXPECT_EQ(frame({space}), 0) << "Space pressed a button";
    frame({});
    // Enter follows the dialog's own choice, which Down set to the first button.
    EXPECT_EQ(frame({enter}), 1);
}

// A tooltip of an entry highlighted with the keyboard shows beside that entry, not where the pointer was left.
TEST(Widgets, TooltipOfAnEntryWalkedToWithTheKeysSitsBesideIt) {
    testsupport::HeadlessImGui imgui(800, 600);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    const int down = 40;
    io.KeyMap[ImGuiKey_DownArrow] = down;
    io.KeyMap[ImGuiKey_Space] = 32; // keyboard navigation needs it
    io.MousePos = ImVec2(700, 500); // away from the menu
    ui::SetTooltipStyle(true, 1.0f, 420.0f);
    ImRect tipped;
    // One frame of the menu with Down held or not. While the keys lead, ImGui counts the
    // highlighted entry as hovered, so the same hover test that serves the mouse shows the
    // tooltip.
    auto frame = [&](bool press) {
        io.KeysDown[down] = press;
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(100, 100));
            ImGui::Begin("menu", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            for (const char* entry : {"Prvni", "Druha", "Treti"}) {
                ImGui::Selectable(entry);
                if (ImGui::IsItemHovered()) {
                    ui::Tooltip("%s", entry);
                    // Keeps the rectangle of the entry that showed the tooltip, to compare with
                    // the tooltip's place after the frames are over.
                    tipped = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                }
            }
            ImGui::End();
        });
        io.KeysDown[down] = false;
    };
    // Two idle frames, two separate presses with a release between them, then idle frames in which
    // the tooltip's size and place settle.
    for (bool press : {false, false, true, false, true, false, false})
        frame(press);
    const ImGuiWindow* tip = TooltipWindow();
    ASSERT_NE(tip, nullptr) << "no tooltip for the highlighted entry";
    // Measured from the entry's lower left corner, 16 right and 4 down, and floored because ImGui
    // puts windows on whole pixels.
    EXPECT_EQ(tip->Pos.x, std::floor(tipped.Min.x + 16.0f));
    EXPECT_EQ(tip->Pos.y, std::floor(tipped.Max.y + 4.0f));
}

TEST(Widgets, AnchoredPopupLeavesTheRequest) {
    AppUiState state;
    int calls = 0;
    // Without an OS window the client coordinates are taken as screen coordinates.
    auto content = [&] { ++calls; };
    // The coordinates are rounded to whole pixels, so 10.4 becomes 10, 20.6 becomes 21 and the
    // bottom 45.5 becomes 46.
    ui::OpenAnchoredPopup(state, ImVec2(10.4f, 20.6f), ImVec2(110, 45.5f), content, true);
    EXPECT_EQ(state.popupAnchorX, 10.0f);
    EXPECT_EQ(state.popupAnchorY, 21.0f);
    EXPECT_EQ(state.popupAnchorBottomY, 46.0f);
    EXPECT_TRUE(state.popupRequestClosesOnDeactivate);
    ASSERT_TRUE(state.popupRequest);
    state.popupRequest();
    // Exactly one call, the one made here: opening only stores the content and does not run it.
    EXPECT_EQ(calls, 1);
    // This lambda is a temporary, gone by the time popupRequest runs, so the request has to hold
    // its own copy.
    ui::OpenAnchoredPopup(
        state, ImVec2(0, 0), ImVec2(1, 1), [&] { calls += 10; }, false);
    state.popupRequest();
    EXPECT_EQ(calls, 11); // the later content replaced the earlier one
    EXPECT_FALSE(state.popupRequestClosesOnDeactivate);
}

TEST(Widgets, TooltipPlacementAndSwitch) {
    testsupport::HeadlessImGui imgui(800, 600);
    ImGuiIO& io = ImGui::GetIO();
    struct Case {
        const char* name;
        bool enabled;
        ImVec2 mouse;
        bool inPopup;
        const char* text;
    } cases[] = {
        {"off", false, ImVec2(100, 100), false, "tip"},
        {"beside the mouse", true, ImVec2(100, 100), false, "tip"},
        {"flips left at the right edge", true, ImVec2(790, 100), false, "tip"},
        {"pinned to the bottom when too tall", true, ImVec2(100, 300), false, nullptr},
        {"inside the popup the first place stays", true, ImVec2(100, 300), true, nullptr},
    };
    // Forty lines, standing in for the cases whose text is null, are taller than the 290 pixels
    // left below a tooltip that starts at 310.
    std::string tall;
    for (int i = 0; i < 40; ++i)
        tall += "řádek\n";
    for (const Case& c : cases) {
        ui::SetTooltipStyle(c.enabled, 1.0f, 420.0f);
        ui::SetTooltipInPopup(c.inPopup);
        io.MousePos = c.mouse;
        const char* text = c.text ? c.text : tall.c_str();
        ImVec2 pos, size;
        bool shown = false;
        for (int frame = 0; frame < 3; ++frame) // the tooltip's size settles after its first frame
            imgui.frame([&] {
                ui::Tooltip("%s", text);
                if (ImGuiWindow* w = TooltipWindow()) {
                    shown = true;
                    pos = w->Pos;
                    size = w->Size;
                }
            });
        // Cleared before the checks, so the flag does not outlast its case.
        ui::SetTooltipInPopup(false);
        EXPECT_EQ(shown, c.enabled) << c.name;
        if (!c.enabled) continue;
        const std::string name = c.name;
        if (name == "beside the mouse") {
            // 16 right of the pointer and 10 below it, the normal place that the other cases
            // depart from.
            EXPECT_EQ(pos.x, 116.0f);
            EXPECT_EQ(pos.y, 110.0f);
        } else if (name == "flips left at the right edge") {
            // The whole tooltip ends up left of the pointer at 790, where to the right only 10
            // pixels remain.
            EXPECT_LT(pos.x + size.x, 790.0f);
        } else if (name == "pinned to the bottom when too tall") {
            EXPECT_GT(size.y, 600.0f - 310.0f);
            // Moved up until its lower edge meets the bottom of the display, but never above the
            // top.
            EXPECT_EQ(pos.y, std::max(0.0f, std::floor(600.0f - size.y)));
        } else {
            // Inside the popup the tooltip stays 10 below the pointer at 300, even though the tall
            // text reaches past the display.
            EXPECT_EQ(pos.y, 310.0f);
        }
    }
    ui::SetTooltipStyle(true, 1.0f, 420.0f);
}

// The icon's colour follows the look: lit buttons without a fill colour get
// glyphOn, filled ones keep glyph even when lit (Graphite), a faded Graphite
// button draws its icon dim.
TEST(Widgets, IconButtonIconColour) {
    testsupport::HeadlessImGui imgui;
    struct Case {
        const char* name;
        bool graphite, on;
        ImU32 fill;
        float alpha;
        int expected; // 0 glyph, 1 glyphOn, 2 textDim
    } cases[] = {
        {"graphite lit with a fill colour", true, true, IM_COL32(200, 50, 50, 255), 1.0f, 0},
        {"graphite lit", true, true, 0, 1.0f, 1},
        {"graphite off", true, false, 0, 1.0f, 0},
        {"graphite faded", true, false, 0, 0.5f, 2},
        {"classic lit", false, true, 0, 1.0f, 1},
        {"classic lit with a fill colour", false, true, IM_COL32(200, 50, 50, 255), 1.0f, 1},
        {"classic off", false, false, 0, 1.0f, 0},
    };
    for (const Case& c : cases) {
        imgui.frame([&] {
            // The look applies while this object lives, so the theme colours below are read inside
            // the same scope as the button.
            ui::GraphiteStyleScope scope(c.graphite);
            ImGui::Begin("ikony");
            ImGui::PushStyleVar(ImGuiStyleVar_Alpha, c.alpha);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            ui::IconButton("##stop", 3, ImVec2(40, 30), c.on, ui::kIconAlone, c.fill);
            ImGui::PopStyleVar();
            const ui::ThemeColors& t = *ui::GetThemeColors();
            const ImU32 expected = c.expected == 0 ? t.glyph : c.expected == 1 ? t.glyphOn : t.textDim;
            ASSERT_GT(dl->VtxBuffer.Size, 4);
            // The last vertex belongs to the icon, which goes on top of the button's background,
            // so its colour is the icon's.
            EXPECT_EQ(dl->VtxBuffer[dl->VtxBuffer.Size - 1].col, expected) << c.name;
            ImGui::End();
        });
    }
}

// The expected values fit simple curves: shape 1 gives f squared, shape 2 gives 1 - (1 - f)
// squared, and shape 3 at 0.25 gives 3/16 - 2/64 = 0.15625. Shape 5 is already halfway at a third.
// Input outside 0 to 1 gives the end values 0 and 1.
TEST(Widgets, FadeShapes) {
    struct {
        int shape;
        float f, value;
    } cases[] = {{0, 0.25f, 0.25f}, {1, 0.5f, 0.25f},    {2, 0.5f, 0.75f}, {3, 0.25f, 0.15625f},
                 {4, 0.5f, 0.5f},   {5, 1.0f / 3, 0.5f}, {5, -1, 0},       {3, 2, 1}};
    for (const auto& c : cases)
        EXPECT_NEAR(ui::FadeShapeValue(c.shape, c.f), c.value, 1e-5) << c.shape << " " << c.f;
}

// The picker reports the clicked row, the current shape otherwise, and all
// its texts have English equals.
TEST(Widgets, FadeShapePickerChoiceAndTexts) {
    testsupport::HeadlessImGui imgui;
    // Drawn once in the other language, so that any text without a translation raises the miss
    // count checked below.
    ui::SetLanguage(1);
    ImGuiIO& io = ImGui::GetIO();
    int chosen = -1;
    auto frame = [&] {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("tvary", nullptr, ImGuiWindowFlags_NoTitleBar);
            ui::FadeShapePicker(2, true, &chosen);
            ImGui::End();
        });
    };
    frame();
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(ui::TranslationMissCount(), 0);
    ui::SetLanguage(0);
    // Rows are 26 pixels high plus item spacing, below the heading.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float firstRow = style.WindowPadding.y + ImGui::GetFontSize() + style.ItemSpacing.y;
    // The middle of row 4, counted from zero: four rows with their spacing down from the first,
    // plus half of 26.
    io.MousePos = ImVec2(60, firstRow + 4 * (26 + style.ItemSpacing.y) + 13);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    // The choice arrives in the frame of the release.
    EXPECT_EQ(chosen, 4);
    frame();
    // The click is not remembered: the caller passes shape 2 again and gets it back, so it has to
    // store the choice itself.
    EXPECT_EQ(chosen, 2);
}

} // namespace
