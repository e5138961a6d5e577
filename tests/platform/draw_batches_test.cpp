// The draws a frame is split into for the software GL driver: every triangle drawn once and in order, rectangles
// in aligned batches the driver can take as rectangles, and large fills by their colour alone. The pixels are
// compared with ImGui's own drawing in the window test (gui/unchanged_frames_test.cpp).

#include "platform/draw_batches.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <map>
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

// Which triangles paint each pixel, in drawing order: a pixel is painted by a triangle when its centre lies inside
// the triangle (edges included) and inside the draw's clip rectangle.
std::vector<std::vector<unsigned int>> PaintOrder(const ImDrawList& list, const ImVector<ImDrawCmd>& draws, int width,
                                                  int height) {
    std::vector<std::vector<unsigned int>> painted(static_cast<size_t>(width * height));
    auto edge = [](const ImVec2& a, const ImVec2& b, float x, float y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    for (const ImDrawCmd& d : draws) {
        if (d.UserCallback != nullptr) continue;
        const ImDrawIdx* idx = list.IdxBuffer.Data + d.IdxOffset;
        for (unsigned int k = 0; k + 2 < d.ElemCount; k += 3) {
            const ImVec2 a = list.VtxBuffer[idx[k]].pos, b = list.VtxBuffer[idx[k + 1]].pos,
                         c = list.VtxBuffer[idx[k + 2]].pos;
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
            const int x1 = std::min(width, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))) + 1);
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
            const int y1 = std::min(height, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))) + 1);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const float px = x + 0.5f, py = y + 0.5f;
                    if (px < d.ClipRect.x || px > d.ClipRect.z || py < d.ClipRect.y || py > d.ClipRect.w) continue;
                    const float e0 = edge(a, b, px, py), e1 = edge(b, c, px, py), e2 = edge(c, a, px, py);
                    if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))
                        painted[static_cast<size_t>(y * width + x)].push_back(d.IdxOffset + k);
                }
        }
    }
    return painted;
}

TEST_F(DrawBatchesTest, RegroupedDrawsPaintEveryPixelInTheFramesOrderWithFewerSwitches) {
    // A list's rows as a track table draws them: each row's opaque background, then its texts, at whole and at
    // half pixels; a translucent band over the texts of two rows and an opaque box over texts and under a later
    // row (each must stay between what it covers and what covers it); a picture and a fill that share a row of
    // pixels by half; a callback of the frame's own in the middle; and rows in a second clip rectangle touching
    // the first, as a frame's parts are.
    constexpr int kWidth = 520, kHeight = 320;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto rows = [&](float top, int count) {
        for (int r = 0; r < count; ++r) {
            const float y = top + 22.0f * static_cast<float>(r) + (r % 2 ? 0.5f : 0.0f);
            dl->AddRectFilled(ImVec2(10, y), ImVec2(400, y + 22),
                              r % 2 ? IM_COL32(30, 30, 40, 255) : IM_COL32(36, 36, 46, 255));
            dl->AddText(ImVec2(14, y + 3), IM_COL32_WHITE, "Skladba s dlouhym nazvem");
            dl->AddText(ImVec2(300, y + 4.5f), IM_COL32(200, 200, 200, 255), "3:25");
        }
    };
    dl->PushClipRect(ImVec2(0, 0), ImVec2(kWidth, 150));
    rows(4, 4);
    dl->AddRectFilled(ImVec2(12, 30), ImVec2(380, 70), IM_COL32(40, 120, 255, 110));
    // Over the texts of two rows and under the next row's background (a clip rectangle of its own keeps it a
    // draw of its own).
    dl->PushClipRect(ImVec2(280, 0), ImVec2(360, 150));
    dl->AddRectFilled(ImVec2(290, 60), ImVec2(350, 100), IM_COL32(200, 30, 40, 255));
    dl->PopClipRect();
    rows(92, 3);
    // A picture ending half-way down a row of pixels and a fill starting there: both may paint that row.
    dl->PushClipRect(ImVec2(405, 0), ImVec2(kWidth, 150));
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    dl->AddImage(atlas, ImVec2(410, 40), ImVec2(510, 52.5f), ImVec2(0, 0), ImVec2(0.5f, 0.5f));
    dl->AddRectFilled(ImVec2(410, 52.5f), ImVec2(510, 80), IM_COL32(90, 90, 20, 255));
    dl->PopClipRect();
    dl->PopClipRect();
    dl->AddCallback(&Textured, nullptr);
    dl->PushClipRect(ImVec2(0, 150), ImVec2(kWidth, kHeight));
    rows(146, 8);
    dl->PopClipRect();
    ImGui::End();
    ImGui::Render();
    const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[0];

    // The batcher's switches carry the style's data; the frame's callback carries none.
    int marker = 0;
    BatchStyle style = style_;
    style.data = &marker;
    auto batch = [&](bool grouped) {
        DrawBatcher batcher(style);
        ImVector<ImDrawCmd> out;
        if (grouped) batcher.beginGroup(out);
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            if (cmd.UserCallback != nullptr || cmd.ElemCount > 0) batcher.append(list, cmd, out);
        if (grouped) batcher.endGroup(list, out);
        batcher.finish(out);
        return out;
    };
    // The program each draw is made with, by its first index, and the switches.
    auto programs = [&](const ImVector<ImDrawCmd>& out, std::map<unsigned int, ImDrawCallback>& of) {
        ImDrawCallback program = &Textured;
        int switches = 0;
        for (const ImDrawCmd& d : out) {
            if (d.UserCallback != nullptr) {
                if (d.UserCallbackData == &marker) {
                    EXPECT_NE(d.UserCallback, program) << "a switch to the program already in use";
                    program = d.UserCallback;
                    ++switches;
                } else {
                    EXPECT_EQ(program, &Textured) << "the frame's callback finds another program than the renderer's";
                }
                continue;
            }
            of[d.IdxOffset] = program;
        }
        EXPECT_EQ(program, &Textured) << "the renderer's program is not back at the end";
        return switches;
    };
    const ImVector<ImDrawCmd> inOrder = batch(false), grouped = batch(true);
    std::map<unsigned int, ImDrawCallback> programInOrder, programGrouped;
    const int switchesInOrder = programs(inOrder, programInOrder);
    const int switchesGrouped = programs(grouped, programGrouped);
    EXPECT_EQ(programGrouped, programInOrder) << "a draw lost its program or a triangle its draw";
    EXPECT_GE(switchesInOrder, 20);
    EXPECT_LE(switchesGrouped, 10);

    // The frame's callback keeps its place: every draw before it in the frame is handed out before it.
    auto callbackAt = [](const ImVector<ImDrawCmd>& out) {
        for (int i = 0; i < out.Size; ++i)
            if (out[i].UserCallback == &Textured && out[i].UserCallbackData == nullptr) return i;
        return -1;
    };
    const int callback = callbackAt(grouped);
    ASSERT_GE(callback, 0);
    for (int i = 0; i < grouped.Size; ++i)
        if (grouped[i].UserCallback == nullptr) {
            EXPECT_EQ(i < callback, grouped[i].ClipRect.w <= 150.0f) << "a draw moved across the frame's callback";
        }

    const auto expected = PaintOrder(list, inOrder, kWidth, kHeight);
    const auto painted = PaintOrder(list, grouped, kWidth, kHeight);
    size_t differ = 0, first = 0, layered = 0;
    for (size_t i = 0; i < painted.size(); ++i) {
        if (painted[i] != expected[i] && differ++ == 0) first = i;
        layered += expected[i].size() > 1;
    }
    EXPECT_GT(layered, 10000u);
    EXPECT_EQ(differ, 0u) << "pixels painted in another order, the first at x " << first % kWidth << " y "
                          << first / kWidth;
}

// Colours composited over black at each pixel centre (edges included), each triangle in its vertex colour over
// what is there: the picture the indices paint, whatever the triangles are.
std::vector<ImVec4> Composite(const ImDrawList& list, const ImDrawIdx* idx, unsigned int count, int width, int height) {
    std::vector<ImVec4> picture(static_cast<size_t>(width * height), ImVec4(0, 0, 0, 1));
    auto edge = [](const ImVec2& a, const ImVec2& b, float x, float y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    for (unsigned int k = 0; k + 2 < count; k += 3) {
        const ImDrawVert &va = list.VtxBuffer[idx[k]], &vb = list.VtxBuffer[idx[k + 1]], &vc = list.VtxBuffer[idx[k + 2]];
        const ImVec2 a = va.pos, b = vb.pos, c = vc.pos;
        const ImVec4 colour = ImGui::ColorConvertU32ToFloat4(va.col);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                const float e0 = edge(a, b, px, py), e1 = edge(b, c, px, py), e2 = edge(c, a, px, py);
                if (!((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))) continue;
                ImVec4& p = picture[static_cast<size_t>(y * width + x)];
                p.x += (colour.x - p.x) * colour.w;
                p.y += (colour.y - p.y) * colour.w;
                p.z += (colour.z - p.z) * colour.w;
            }
    }
    return picture;
}

TEST_F(DrawBatchesTest, RowBackgroundsJoinIntoOneBoxARunWithTheSamePicture) {
    // A table's background channel: each row's background, then the line at its top; rows at whole and at half
    // pixels. What must break a run: a translucent box drawn between two rows that reaches into the lower one, a
    // row of another colour, a row one pixel below the one above, a row narrower than the others.
    constexpr int kWidth = 200, kHeight = 300;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 row = IM_COL32(30, 30, 40, 255), line = IM_COL32(60, 60, 70, 255);
    float y = 4.5f;
    auto addRow = [&](float left, float right, ImU32 colour, float height) {
        dl->AddRectFilled(ImVec2(left, y), ImVec2(right, y + height), colour);
        dl->AddLine(ImVec2(left, y), ImVec2(right, y), line);
        y += height;
    };
    for (int r = 0; r < 5; ++r) // one run of five
        addRow(10, 180, row, 17);
    dl->AddRectFilled(ImVec2(20, y - 5), ImVec2(60, y + 5), IM_COL32(200, 30, 40, 110));
    for (int r = 0; r < 3; ++r) // a run of three after the box that reaches into its first row
        addRow(10, 180, row, 17);
    addRow(10, 180, IM_COL32(36, 36, 46, 255), 17); // another colour
    y += 1.0f;
    addRow(10, 180, row, 17); // a gap above
    addRow(10, 180, row, 16.5f);
    addRow(10, 170, row, 17); // narrower
    ImGui::End();
    ImGui::Render();
    const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[0];
    ASSERT_EQ(list.CmdBuffer.Size, 1);
    const ImDrawCmd& cmd = list.CmdBuffer[0];
    const ImDrawIdx* original = list.IdxBuffer.Data + cmd.IdxOffset;
    std::vector<ImDrawIdx> joined(original, original + cmd.ElemCount);
    const unsigned int left = platform::JoinRowRectangles(joined.data(), cmd.ElemCount, list.VtxBuffer.Data);
    // Twelve rows: four joined into the first, two into the run after the box, one into the row after the gap.
    EXPECT_EQ(left, cmd.ElemCount - 7 * 6);
    const auto expected = Composite(list, original, cmd.ElemCount, kWidth, kHeight);
    const auto picture = Composite(list, joined.data(), left, kWidth, kHeight);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
        const ImVec4 &a = picture[i], &b = expected[i];
        if ((std::fabs(a.x - b.x) > 1e-6f || std::fabs(a.y - b.y) > 1e-6f || std::fabs(a.z - b.z) > 1e-6f) &&
            differ++ == 0)
            first = i;
    }
    EXPECT_EQ(differ, 0u) << "the first pixel that differs at x " << first % kWidth << " y " << first / kWidth;
    // Nothing else is moved or lost: without rows to join, the indices stay as they were.
    std::vector<ImDrawIdx> again(joined.begin(), joined.begin() + left);
    EXPECT_EQ(platform::JoinRowRectangles(again.data(), left, list.VtxBuffer.Data), left);
    EXPECT_EQ(again, std::vector<ImDrawIdx>(joined.begin(), joined.begin() + left));
}

} // namespace
