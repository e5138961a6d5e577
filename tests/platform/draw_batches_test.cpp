// The draws a frame is split into for the software GL driver: every triangle drawn once and in order, rectangles
// in aligned batches the driver can take as rectangles, and large fills by their colour alone. The pixels are
// compared with ImGui's own drawing in the window test (gui/unchanged_frames_test.cpp).

#include "platform/draw_batches.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

using platform::BatchStyle;
using platform::DrawBatcher;

void Plain(const ImDrawList*, const ImDrawCmd*) {}
void Opaque(const ImDrawList*, const ImDrawCmd*) {}
void Textured(const ImDrawList*, const ImDrawCmd*) {}

class DrawBatchesTest : public ::testing::Test {
protected:
    DrawBatchesTest() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7)));
        style_.whiteTexture = io.Fonts->TexID;
        style_.whiteUv = io.Fonts->TexUvWhitePixel;
        style_.plainColour = &Plain;
        style_.opaqueColour = &Opaque;
        style_.textured = &Textured;
    }
    ~DrawBatchesTest() override { ImGui::DestroyContext(context_); }

    // One window's draw list: five lines of text, a large and a small opaque fill, a rounded translucent fill and
    // a line, in one command (one texture, one clip rectangle).
    const ImDrawList& frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(10, 10), ImVec2(700, 40), IM_COL32(30, 30, 40, 255));
        std::string lines;
        for (int i = 0; i < 5; ++i)
            lines += std::string(100, 'x') + "\n";
        dl->AddText(ImVec2(12, 14), IM_COL32_WHITE, lines.c_str());
        dl->AddRectFilled(ImVec2(10, 50), ImVec2(14, 54), IM_COL32(200, 30, 40, 255));
        dl->AddText(ImVec2(20, 50), IM_COL32_WHITE, "ab");
        dl->AddRectFilled(ImVec2(10, 100), ImVec2(300, 200), IM_COL32(40, 120, 255, 110), 6.0f);
        dl->AddLine(ImVec2(10, 250), ImVec2(300, 260), IM_COL32_WHITE, 1.5f);
        dl->AddText(ImVec2(20, 300), IM_COL32_WHITE, std::string(30, 'y').c_str());
        ImGui::End();
        ImGui::Render();
        const ImDrawData& data = *ImGui::GetDrawData();
        EXPECT_EQ(data.CmdListsCount, 1);
        const ImDrawList& list = *data.CmdLists[0];
        EXPECT_EQ(list.CmdBuffer.Size, 1);
        return list;
    }

    static bool Rectangles(const ImDrawList& list, const ImDrawCmd& cmd) {
        if (cmd.ElemCount % 6 != 0) return false;
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        for (unsigned int k = 0; k < cmd.ElemCount; k += 6)
            if (idx[k] != idx[k + 3] || idx[k + 2] != idx[k + 4]) return false;
        return true;
    }

    ImGuiContext* context_ = nullptr;
    BatchStyle style_;
};

TEST_F(DrawBatchesTest, EveryTriangleIsDrawnOnceInOrderUnderTheRightProgram) {
    struct Case {
        const char* name;
        bool plainColour, opaqueColour;
    };
    for (const Case& c : {Case{"with plain-colour draws", true, true}, Case{"blended plain-colour draws", true, false},
                          Case{"rectangles only", false, false}}) {
        SCOPED_TRACE(c.name);
        const ImDrawList& list = frame();
        const ImDrawCmd& cmd = list.CmdBuffer[0];
        BatchStyle style = style_;
        if (!c.plainColour) style.plainColour = nullptr;
        if (!c.opaqueColour) style.opaqueColour = nullptr;
        DrawBatcher batcher(style);
        ImVector<ImDrawCmd> out;
        batcher.append(list, cmd, out);
        batcher.finish(out);
        unsigned int next = cmd.IdxOffset;
        ImDrawCallback program = &Textured;
        int rectangleBatches = 0, plainDraws = 0, opaqueDraws = 0;
        for (const ImDrawCmd& d : out) {
            if (d.UserCallback != nullptr) {
                ASSERT_NE(d.UserCallback, program) << "a switch to the program already in use";
                program = d.UserCallback;
                continue;
            }
            const bool plain = program != &Textured;
            ASSERT_EQ(d.IdxOffset, next) << "a gap or a triangle drawn twice";
            ASSERT_GT(d.ElemCount, 0u);
            ASSERT_EQ(d.ElemCount % 3, 0u);
            EXPECT_EQ(d.TextureId, cmd.TextureId);
            EXPECT_EQ(d.ClipRect.x, cmd.ClipRect.x);
            EXPECT_EQ(d.ClipRect.w, cmd.ClipRect.w);
            next += d.ElemCount;
            // A plain-colour draw holds only the white texel.
            const ImDrawIdx* idx = list.IdxBuffer.Data + d.IdxOffset;
            for (unsigned int k = 0; plain && k < d.ElemCount; ++k) {
                const ImVec2 uv = list.VtxBuffer[idx[k]].uv;
                ASSERT_TRUE(uv.x == style_.whiteUv.x && uv.y == style_.whiteUv.y)
                    << "a glyph drawn without its texture";
            }
            // Unblended draws hold opaque colours only: a translucent one would hide what lies under it.
            for (unsigned int k = 0; program == &Opaque && k < d.ElemCount; ++k)
                ASSERT_EQ(list.VtxBuffer[idx[k]].col & IM_COL32_A_MASK, IM_COL32_A_MASK)
                    << "a translucent fill unblended";
            plainDraws += plain;
            opaqueDraws += program == &Opaque;
            if (Rectangles(list, d)) {
                ++rectangleBatches;
                EXPECT_LE(d.ElemCount, 6 * platform::kMostRectangles) << "a batch the driver would cut";
            }
        }
        EXPECT_EQ(next, cmd.IdxOffset + cmd.ElemCount) << "triangles left out";
        EXPECT_EQ(program, &Textured) << "the renderer's program is not back at the end";
        // 500 glyphs take three batches; the small fill and the two glyphs after it stay with the rest.
        EXPECT_GE(rectangleBatches, 4);
        // The large fill and the rounded fill with its smoothed edge, not the small fill; the large fill alone is
        // opaque.
        EXPECT_EQ(plainDraws, c.plainColour ? 2 : 0);
        EXPECT_EQ(opaqueDraws, c.opaqueColour ? 1 : 0);
        EXPECT_EQ(batcher.plainDraws(), static_cast<unsigned long>(plainDraws));
    }
}

TEST_F(DrawBatchesTest, SplitFrameIsRestoredAndCallbacksKeepTheirPlace) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(10, 10), ImVec2(300, 100), IM_COL32(30, 30, 40, 255));
    dl->AddCallback(&Textured, nullptr); // a callback of the frame's own, drawing on its own
    dl->AddRectFilled(ImVec2(10, 110), ImVec2(300, 200), IM_COL32(30, 30, 40, 255));
    ImGui::End();
    ImGui::Render();
    ImDrawData& data = *ImGui::GetDrawData();
    const ImVector<ImDrawCmd> before = data.CmdLists[0]->CmdBuffer;
    std::vector<ImVector<ImDrawCmd>> saved;
    EXPECT_GE(platform::SplitIntoBatches(data, style_, saved), 2u);
    // The frame's callback finds the renderer's program: a switch back comes before it.
    const ImVector<ImDrawCmd>& split = data.CmdLists[0]->CmdBuffer;
    int own = -1;
    for (int i = 0; i < split.Size; ++i)
        if (split[i].UserCallback == &Textured && split[i].UserCallbackData == nullptr && split[i].ElemCount == 0 &&
            i > 0 && split[i - 1].UserCallback == &Textured)
            own = i;
    EXPECT_GT(own, 0);
    platform::RestoreCommands(data, saved);
    ASSERT_EQ(data.CmdLists[0]->CmdBuffer.Size, before.Size);
    for (int i = 0; i < before.Size; ++i) {
        EXPECT_EQ(data.CmdLists[0]->CmdBuffer[i].IdxOffset, before[i].IdxOffset);
        EXPECT_EQ(data.CmdLists[0]->CmdBuffer[i].ElemCount, before[i].ElemCount);
    }
}

} // namespace
