// The frame diff on a scrolled track list, without a window: the scroll is found and checked, the parts asked for
// are the rows that came into view and little else, the parts under the list's opaque background start at it, and
// the opaque rows drawn over that background are known to hide it.
// The pixels themselves are compared with whole frames in the window test (gui/unchanged_frames_test.cpp).

#include "platform/frame_diff.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

using platform::FrameDiff;
constexpr int kWidth = 700, kHeight = 800;

// Whether an opaque triangle in the font atlas's white texel, drawn after the cover's end, holds the point (away
// from its edges) inside its clip rectangle.
bool PaintedOpaquelyAfter(const ImDrawData& data, const FrameDiff::Cover& cover, float px, float py) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int n = cover.list; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (int c = n == cover.list ? cover.command : 0; c < list.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list.CmdBuffer[c];
            const ImVec4& clip = cmd.ClipRect;
            if (cmd.UserCallback || px < clip.x || px > clip.z || py < clip.y || py > clip.w) continue;
            const unsigned int from = n == cover.list && c == cover.command ? cover.end : 0;
            for (unsigned int k = from; k + 2 < cmd.ElemCount; k += 3) {
                const ImDrawVert* v[3];
                bool opaque = true;
                for (int i = 0; i < 3; ++i) {
                    v[i] = &list.VtxBuffer[static_cast<int>(cmd.VtxOffset +
                                                            list.IdxBuffer[static_cast<int>(cmd.IdxOffset + k) + i])];
                    opaque = opaque && (v[i]->col >> IM_COL32_A_SHIFT) == 0xFF && v[i]->uv.x == white.x &&
                             v[i]->uv.y == white.y;
                }
                if (!opaque) continue;
                auto side = [&](const ImVec2& a, const ImVec2& b) {
                    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
                };
                const float s0 = side(v[0]->pos, v[1]->pos), s1 = side(v[1]->pos, v[2]->pos),
                            s2 = side(v[2]->pos, v[0]->pos);
                if ((s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0)) return true;
            }
        }
    }
    return false;
}

class ScrolledListDiff : public ::testing::Test {
protected:
    ScrolledListDiff() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60;
        // Glyphs between pixels, as the player's own fonts have them.
        ImFontConfig font;
        font.GlyphOffset = ImVec2(0.3f, 0.37f);
        io.Fonts->AddFontDefault(&font);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7)));
        // Opaque backgrounds, as the player's skins have them.
        ImGuiStyle& style = ImGui::GetStyle();
        style.Colors[ImGuiCol_WindowBg] = ImVec4(0.06f, 0.06f, 0.08f, 1);
        style.Colors[ImGuiCol_ChildBg] = ImVec4(0.06f, 0.06f, 0.08f, 1);
        style.Colors[ImGuiCol_TableRowBgAlt] = ImVec4(0.1f, 0.1f, 0.1f, 1);
        style.ChildRounding = 4;
        diff_.opaqueTexel(io.Fonts->TexID, io.Fonts->TexUvWhitePixel);
    }
    ~ScrolledListDiff() override { ImGui::DestroyContext(context_); }

    // One frame of a list of 2,000 tracks in a bordered child that reaches from above to below y = 512 (where a
    // float's fraction changes), asked to scroll to `scroll`; ImGui applies a scroll in the frame after it is set.
    struct Frame {
        bool parts = false, moved = false;
        FrameDiff::Move move;
        std::vector<platform::PixelRect> rects;
    };
    Frame frame(float scroll) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("0:12 / 3:45");
        trackList(scroll);
        ImGui::End();
        ImGui::Render();
        Frame f;
        const bool found = scrolls_.find(*ImGui::GetCurrentContext(), f.move);
        diff_.watchMoves(scrolls_.any());
        f.parts = diff_.update(*ImGui::GetDrawData(), kWidth, kHeight, f.rects, found ? &f.move : nullptr, &f.moved);
        return f;
    }

    // The list of 2,000 tracks, at (12, 330) of the window, asked to scroll to `scroll`.
    static void trackList(float scroll) {
        ImGui::SetCursorPos(ImVec2(12, 330));
        ImGui::BeginChild("list", ImVec2(660, 330), true);
        constexpr ImGuiTableFlags kTable = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                                           ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuter |
                                           ImGuiTableFlags_BordersInnerH;
        if (ImGui::BeginTable("tracks", 3, kTable)) {
            ImGui::SetScrollY(scroll);
            ImGuiListClipper clipper;
            clipper.Begin(2000);
            while (clipper.Step())
                for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    ImGui::Text("%d", r + 1);
                    ImGui::TableSetColumnIndex(1);
                    ImGui::Text("Skladba %d.mp3", r);
                    ImGui::TableSetColumnIndex(2);
                    ImGui::Text("%d:%02d", r / 60, r % 60);
                }
            ImGui::EndTable();
        }
        ImGui::EndChild();
    }

    ImGuiContext* context_ = nullptr;
    FrameDiff diff_;
    platform::ScrollWatch scrolls_;
};

TEST_F(ScrolledListDiff, AScrollAsksForTheRowsThatCameInAndLittleElse) {
    struct Case {
        float from, to;
    };
    // Down and up, by a little, by a wheel click, by an odd amount and by most of what the list shows.
    const Case cases[] = {{0, 40}, {400, 485}, {485, 400}, {1000, 1037}, {3000, 3211}, {3211, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scroll from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        for (int i = 0; i < 3; ++i)
            frame(c.from);
        frame(c.to); // sets the scroll, still shows the old one
        const Frame f = frame(c.to);
        ASSERT_TRUE(f.parts);
        ASSERT_TRUE(f.moved) << "the scroll was not found";
        const float dy = f.move.dy;
        EXPECT_FLOAT_EQ(dy, c.from - c.to);
        const ImVec4& r = f.move.region;
        // The rows that stayed in view, away from the rows that came in (with the row that was cut at that edge)
        // and from the scroll bar: already on the screen, moved, down to the row now cut at the other edge (the
        // list cuts its background there by the rectangle's corners). A row line, a column line, a frame's side or
        // a background's edge found again nowhere would be drawn right through them.
        const float row = ImGui::GetFrameHeight(), margin = row; // lines and scroll bar ends near the rows that came in
        const float edge = 8; // the list's rounded frame along the edge the rows leave by
        const float stayTop = r.y + (dy > 0 ? dy + row + margin : edge);
        const float stayBottom = r.w - (dy > 0 ? edge : row - dy + margin);
        ASSERT_GT(stayBottom, stayTop);
        const platform::PixelRect stayed{static_cast<int>(r.x) + 4, static_cast<int>(stayTop),
                                         static_cast<int>(r.z) - 24, static_cast<int>(stayBottom)};
        for (const platform::PixelRect& p : f.rects)
            EXPECT_FALSE(p.x0 < stayed.x1 && stayed.x0 < p.x1 && p.y0 < stayed.y1 && stayed.y0 < p.y1)
                << "part " << p.x0 << "," << p.y0 << " " << p.x1 << "," << p.y1 << " is in rows that stayed "
                << stayed.x0 << "," << stayed.y0 << " " << stayed.x1 << "," << stayed.y1;
        // The rows that came in lie under the list's opaque background, but for a pixel or two at its rounded
        // frame: they need no clearing nor what lies under the background. (A part reaches a pixel or two past the
        // region, over the list's frame.)
        const platform::PixelRect inRegion{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.z),
                                           static_cast<int>(r.w)};
        auto within = [&](const platform::PixelRect& p) {
            return platform::PixelRect{std::max(p.x0, inRegion.x0), std::max(p.y0, inRegion.y0),
                                       std::min(p.x1, inRegion.x1), std::min(p.y1, inRegion.y1)};
        };
        long rowsIn = 0, rowsCovered = 0;
        for (const platform::PixelRect& p : f.rects) {
            const platform::PixelRect rows = within(p);
            if (rows.y1 - rows.y0 < 8 || rows.x1 - rows.x0 < (r.z - r.x) / 2) continue;
            rowsIn += rows.area();
            FrameDiff::Cover cover;
            platform::PixelRect covered;
            if (!diff_.coverOf(p, cover, covered)) continue;
            EXPECT_TRUE(covered.x0 >= p.x0 && covered.x1 <= p.x1 && covered.y0 >= p.y0 && covered.y1 <= p.y1);
            const platform::PixelRect coveredRows = within(covered);
            if (coveredRows.x1 > coveredRows.x0 && coveredRows.y1 > coveredRows.y0) rowsCovered += coveredRows.area();
            // Drawn from the cover on, the opaque rows hide the cover's colour: every pixel said to be hidden lies
            // inside an opaque triangle drawn after the cover, within its clip rectangle.
            std::vector<platform::PixelRect> hidden;
            diff_.opaqueRectsIn(covered, cover, 0, hidden);
            long hiddenArea = 0;
            for (const platform::PixelRect& h : hidden) {
                EXPECT_TRUE(h.x0 >= covered.x0 && h.x1 <= covered.x1 && h.y0 >= covered.y0 && h.y1 <= covered.y1);
                hiddenArea += h.area();
                for (int y = h.y0; y < h.y1; y = y + 5 < h.y1 - 1 ? y + 5 : (y == h.y1 - 1 ? h.y1 : h.y1 - 1))
                    for (int x = h.x0; x < h.x1; x = x + 37 < h.x1 - 1 ? x + 37 : (x == h.x1 - 1 ? h.x1 : h.x1 - 1))
                        ASSERT_TRUE(PaintedOpaquelyAfter(*ImGui::GetDrawData(), cover, x + 0.5f, y + 0.5f))
                            << "pixel " << x << "," << y << " of " << h.x0 << "," << h.y0 << " " << h.x1 << "," << h.y1;
            }
            // Every other row is opaque.
            EXPECT_GE(hiddenArea * 100, covered.area() * 35) << "of " << covered.area() << " pixels covered";
        }
        EXPECT_GT(rowsIn, 0);
        EXPECT_GE(rowsCovered * 100, rowsIn * 97) << "of " << rowsIn << " pixels of rows";
        // Nothing moved: nothing to draw.
        const Frame still = frame(c.to);
        EXPECT_TRUE(still.parts);
        EXPECT_FALSE(still.moved);
        EXPECT_TRUE(still.rects.empty());
    }
}

// Runs of triangles taken over from the frame before stand for looking at every triangle again: frame after frame
// the parts, covers and opaque rectangles found are the same, while a waveform's columns, a time text, a cursor, a
// shape's corner and a fan's outline change at the start, in the middle and at the end of the draw lists, commands
// come and go with clip rectangles, a window opens and closes and the list scrolls.
TEST_F(ScrolledListDiff, RunsTakenOverFromTheFrameBeforeFindWhatLookingAgainFinds) {
    FrameDiff again;
    again.reuseRuns(false);
    again.opaqueTexel(ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel);
    uint32_t seed = 20261214;
    auto random = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    std::vector<float> heights(400);
    for (float& h : heights)
        h = static_cast<float>(random(50));
    int clock = 0, cursor = 0, clips = 1, corner = 0, outline = 0, tail = 0;
    float scroll = 0;
    bool second = false, tallChild = false, tip = false;
    int moves = 0, movesUnderTip = 0;
    auto same = [](const platform::PixelRect& a, const platform::PixelRect& b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    };
    for (int frame = 0; frame < 160; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // A third of the frames scroll the list a few rows: what stays in view moves.
        if (random(3) == 0)
            scroll =
                std::clamp(scroll + (random(2) ? 7.0f : -7.0f) * static_cast<float>(1 + random(20)), 0.0f, 3000.0f);
        // Most frames change one or two things; a few change nothing.
        for (int changes = static_cast<int>(random(3)); changes-- > 0;) {
            switch (random(12)) {
            case 0: { // columns of the waveform, a few or many
                const uint32_t from = random(400), count = 1 + random(random(2) ? 3 : 120);
                for (uint32_t i = from; i < std::min<uint32_t>(400, from + count); ++i)
                    heights[i] = static_cast<float>(random(50));
                break;
            }
            case 1:
                ++clock;
                break;
            case 2:
                cursor = static_cast<int>(random(400));
                break;
            case 3:
                clips = static_cast<int>(random(4));
                break;
            case 4:
                corner = static_cast<int>(random(3));
                break;
            case 5:
                outline = static_cast<int>(random(4));
                break;
            case 6:
                ++tail;
                break;
            case 7:
                second = !second;
                break;
            case 8:
                tallChild = !tallChild;
                break;
            case 9:
                scroll = static_cast<float>(random(3000));
                break;
            case 10: // a window that stays over the list
                tip = !tip;
                break;
            default:
                break;
            }
        }
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::Text("%d:%02d / 3:45", clock / 60, clock % 60);
        ImGui::SetCursorPos(ImVec2(12, 40));
        ImGui::BeginChild("wave", ImVec2(660, tallChild ? 200 : 180), true);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        for (int i = 0; i < 400; ++i) {
            const float x = at.x + static_cast<float>(i), h = heights[static_cast<size_t>(i)];
            dl->AddRectFilled(ImVec2(x, at.y + 60 - h), ImVec2(x + 1, at.y + 60), IM_COL32(40, 160, 220, 255));
            dl->AddRectFilled(ImVec2(x, at.y + 61), ImVec2(x + 1, at.y + 61 + h * 0.5f), IM_COL32(220, 160, 40, 255));
            if (i == 150)
                for (int c = 0; c < clips; ++c) { // commands of their own
                    dl->PushClipRect(ImVec2(at.x + 420, at.y + 10.0f * c), ImVec2(at.x + 640, at.y + 10.0f * c + 30));
                    dl->AddRectFilled(ImVec2(at.x + 400, at.y), ImVec2(at.x + 650, at.y + 100),
                                      IM_COL32(90, 90, 30 * c, 255));
                    dl->PopClipRect();
                }
        }
        const float cx = at.x + static_cast<float>(cursor);
        dl->AddLine(ImVec2(cx, at.y), ImVec2(cx, at.y + 120), IM_COL32(255, 255, 255, 255), 2);
        // A shape even downwards whose second half moves, with and without soft edges.
        for (int soft = 0; soft < 2; ++soft) {
            const ImDrawListFlags flags = dl->Flags;
            if (!soft) dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
            const float x = at.x + 420 + 60.0f * soft;
            dl->AddQuadFilled(ImVec2(x, at.y + 40), ImVec2(x + 40, at.y + 40), ImVec2(x + 40, at.y + 140),
                              ImVec2(x, at.y + 120 + 10.0f * corner), IM_COL32(200, 60, 60, 255));
            dl->Flags = flags;
        }
        // Fans whose outline changes at one corner, late with soft edges and early without.
        for (int soft = 1; soft >= 0; --soft) {
            ImVec2 fan[8];
            for (int i = 0; i < 8; ++i) {
                const float a = static_cast<float>(i) * 0.785398f;
                const float r = i == (soft ? 5 : 1) ? 30.0f + 6.0f * static_cast<float>(outline) : 30.0f;
                fan[i] = ImVec2(at.x + 600 - 100.0f * (1 - soft) + r * std::cos(a), at.y + 80 + r * std::sin(a));
            }
            const ImDrawListFlags flags = dl->Flags;
            if (!soft) dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
            dl->AddConvexPolyFilled(fan, 8, IM_COL32(60, 200, 60, 255));
            dl->Flags = flags;
        }
        // A fan written rim first and centre last (the centre among the vertices that end the list): its triangles
        // after the changed corner go on a fill that began before them.
        {
            const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
            const ImU32 colour = IM_COL32(200, 200, 60, 255);
            dl->PrimReserve(3 * 7, 9);
            const unsigned int first = dl->_VtxCurrentIdx;
            for (int i = 0; i < 8; ++i) {
                const float a = static_cast<float>(i) * 0.785398f;
                const float r = i == 1 ? 20.0f + 4.0f * static_cast<float>(outline) : 20.0f;
                dl->PrimWriteVtx(ImVec2(at.x + 380 + r * std::cos(a), at.y + 150 + r * std::sin(a)), uv, colour);
            }
            dl->PrimWriteVtx(ImVec2(at.x + 380, at.y + 150), uv, colour);
            for (unsigned int i = 0; i < 7; ++i) {
                dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + 8));
                dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + i));
                dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + i + 1));
            }
        }
        ImGui::EndChild();
        trackList(scroll);
        ImGui::Text("Konec %d", tail);
        ImGui::End();
        if (tip) {
            ImGui::SetNextWindowPos(ImVec2(200, 440));
            ImGui::SetNextWindowSize(ImVec2(180, 70));
            ImGui::Begin("tip", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::TextUnformatted("Poznámka k playlistu");
            ImGui::End();
        }
        if (second) {
            ImGui::SetNextWindowPos(ImVec2(100, 700));
            ImGui::SetNextWindowSize(ImVec2(300, 80));
            ImGui::Begin("meter", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::Text("%d dB", -clock);
            ImGui::End();
        }
        ImGui::Render();
        const ImDrawData& data = *ImGui::GetDrawData();

        FrameDiff::Move move;
        const bool found = scrolls_.find(*ImGui::GetCurrentContext(), move);
        diff_.watchMoves(scrolls_.any());
        again.watchMoves(scrolls_.any());
        std::vector<platform::PixelRect> taken, looked;
        bool takenMoved = false, lookedMoved = false;
        const bool takenParts = diff_.update(data, kWidth, kHeight, taken, found ? &move : nullptr, &takenMoved);
        const bool lookedParts = again.update(data, kWidth, kHeight, looked, found ? &move : nullptr, &lookedMoved);
        ASSERT_TRUE(diff_.holdsTheSameAs(again));
        ASSERT_EQ(takenParts, lookedParts);
        ASSERT_EQ(takenMoved, lookedMoved);
        moves += takenMoved ? 1 : 0;
        movesUnderTip += takenMoved && tip ? 1 : 0;
        ASSERT_EQ(taken.size(), looked.size());
        for (size_t i = 0; i < taken.size(); ++i)
            ASSERT_TRUE(same(taken[i], looked[i])) << "part " << i;

        // What is known of this frame's fills, over the parts and over fixed places.
        std::vector<platform::PixelRect> places = taken;
        for (const platform::PixelRect& p :
             {platform::PixelRect{0, 0, kWidth, kHeight}, platform::PixelRect{12, 40, 672, 240},
              platform::PixelRect{12, 330, 672, 660}, platform::PixelRect{400, 40, 700, 200},
              platform::PixelRect{600, 108, 640, 148}, platform::PixelRect{500, 108, 540, 148}})
            places.push_back(p);
        for (const platform::PixelRect& p : places) {
            FrameDiff::Cover takenCover, lookedCover;
            platform::PixelRect takenCovered, lookedCovered;
            const bool takenFound = diff_.coverOf(p, takenCover, takenCovered);
            ASSERT_EQ(takenFound, again.coverOf(p, lookedCover, lookedCovered));
            if (takenFound) {
                EXPECT_TRUE(same(takenCovered, lookedCovered));
                EXPECT_EQ(takenCover.list, lookedCover.list);
                EXPECT_EQ(takenCover.command, lookedCover.command);
                EXPECT_EQ(takenCover.end, lookedCover.end);
                EXPECT_EQ(takenCover.colour, lookedCover.colour);
            }
            for (const FrameDiff::Cover& from : {FrameDiff::Cover{}, takenCover}) {
                std::vector<platform::PixelRect> takenHidden, lookedHidden;
                diff_.opaqueRectsIn(p, from, 0, takenHidden);
                again.opaqueRectsIn(p, from, 0, lookedHidden);
                ASSERT_EQ(takenHidden.size(), lookedHidden.size());
                for (size_t i = 0; i < takenHidden.size(); ++i)
                    ASSERT_TRUE(same(takenHidden[i], lookedHidden[i]));
            }
        }
    }
    // The scene scrolled by moves, some of them under the window that stays over the list.
    EXPECT_GE(moves, 20);
    EXPECT_GE(movesUnderTip, 5);
}

} // namespace

namespace {

// What a frame drawn in parts copies to the window: every pixel that changed, in few copies, without copying
// much that did not.
TEST(JoinForShowing, FewCopiesCoverEveryChangedPixel) {
    using platform::PixelRect;
    struct Case {
        const char* name;
        std::vector<PixelRect> rects;
        size_t copies;
    };
    const Case cases[] = {
        {"rows inside a moved list, its border and a header line",
         {{18, 587, 1082, 682}, {16, 307, 1070, 682}, {15, 587, 18, 682}, {15, 301, 1085, 307}},
         1},
        {"a scroll bar's thumb beside the list", {{16, 307, 1070, 682}, {1072, 379, 1082, 391}}, 1},
        {"a clock far from the list stays apart", {{16, 307, 1070, 682}, {900, 20, 960, 36}}, 2},
        {"two far corners stay apart", {{0, 0, 10, 10}, {500, 500, 510, 510}}, 2},
        {"empty rectangles are left out", {{5, 5, 5, 50}, {0, 0, 10, 10}}, 1},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PixelRect> shown = platform::JoinForShowing(c.rects, 8192);
        EXPECT_EQ(shown.size(), c.copies);
        long changed = 0, copied = 0;
        for (const PixelRect& r : c.rects) {
            changed += r.area();
            if (r.area() <= 0) continue;
            bool inside = false;
            for (const PixelRect& s : shown)
                inside = inside || (s.x0 <= r.x0 && s.y0 <= r.y0 && r.x1 <= s.x1 && r.y1 <= s.y1);
            EXPECT_TRUE(inside) << "a changed rectangle is not shown whole";
        }
        for (const PixelRect& s : shown)
            copied += s.area();
        EXPECT_LE(copied, changed + 8192 * static_cast<long>(c.rects.size()));
    }
}

} // namespace
