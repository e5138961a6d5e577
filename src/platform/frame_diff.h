#pragma once

#include <cstdint>
#include <imgui.h>
#include <utility>
#include <vector>

namespace platform {

// A rectangle of a window's framebuffer in pixels, top-left origin, max exclusive.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    long area() const { return static_cast<long>(x1 - x0) * (y1 - y0); }
};

// The rectangles to copy to the window for a frame drawn in parts: each copy is a round trip to the display
// server, so rectangles inside another are left out and two are copied as one where their union adds at most
// `slack` pixels that did not change (copying those again shows the same picture).
std::vector<PixelRect> JoinForShowing(std::vector<PixelRect> rects, long slack);

// Finds the parts of a window's picture that one frame of ImGui draw data
// changes against the frame before, so that a software GL driver draws only
// those again: a playing player changes its time texts and its cursor, not
// the rest of the window. The frames are compared triangle by triangle
// (positions, texture coordinates, colours, clip rectangle and texture) as
// multisets; each triangle that is in one frame and not in the other marks
// its visible box, and the boxes are merged into a few rectangles with a
// pixel of margin for anti-aliased edges.
//
// Pure bookkeeping over the draw data; one instance per window, UI thread.
class FrameDiff {
public:
    // Takes this frame's draw data for a framebuffer of fbWidth x fbHeight
    // pixels. False when the whole picture must be drawn: no earlier frame, a
    // new size, a draw callback, the same triangles in another order, or
    // changes that cover most of the window. True with the rectangles to draw
    // again otherwise (empty when nothing visible changed).
    //
    // With a move, the caller is about to move the pixels of move->region (whole pixels, in ImGui coordinates)
    // by move->dy rows in the picture already shown, the way a scrolled list's content moves: the triangles that
    // moved with it then count as unchanged, and the rectangles cover what the moved picture still lacks (the
    // rows that came into view, anything that moved differently or stayed put over the region). The move is
    // checked triangle by triangle, so a wrong guess costs drawing, never a wrong picture. *moved tells whether
    // the rectangles assume the move (only when true is returned); the region must then be shown whole.
    struct Move {
        ImVec4 region; // x0, y0, x1, y1
        float dy = 0;  // the content's displacement, down positive
    };
    bool update(const ImDrawData& data, int fbWidth, int fbHeight, std::vector<PixelRect>& rects,
                const Move* move = nullptr, bool* moved = nullptr);
    // Whether the frames may bring moves (the window shows a list that can scroll): only then are the shapes
    // that look the same after a move (backgrounds, vertical lines) looked for, which costs time every frame.
    void watchMoves(bool on) { watchMoves_ = on; }
    // The texture point that samples opaque white (ImGui's white pixel in its font atlas): a fill in an opaque
    // colour at that point hides everything drawn under it.
    void opaqueTexel(ImTextureID texture, ImVec2 uv) {
        opaqueTexture_ = texture;
        opaqueUv_ = uv;
    }
    // The last fill of the frame given to update() that paints opaquely every pixel of `covered`, most of `part`,
    // when the frame was looked at for moves (watchMoves): once it is drawn, those pixels hold its colour whatever
    // was there. The fill ends just before element `end` of command `command` of draw list `list`.
    struct Cover {
        int list = -1; // none
        int command = 0;
        unsigned int end = 0;
        ImU32 colour = 0;
    };
    bool coverOf(const PixelRect& part, Cover& cover, PixelRect& covered) const;
    // The pixels of `part` that an opaque upright rectangle of that frame paints for certain, among the fills drawn
    // from `from` on (every fill when from.list < 0): what was drawn under them before does not show. Appended to
    // `out`, one rectangle a fill; only fills of at least `least` pixels inside the part are given.
    void opaqueRectsIn(const PixelRect& part, const Cover& from, long least, std::vector<PixelRect>& out);
    // Forgets the earlier frame: the next update asks for the whole picture.
    void reset() { havePrevious_ = false; }
    // Whether the runs of triangles at the start and end of a draw list that are drawn as the frame before drew
    // them are taken over from that frame instead of looked at again, and the draw lists that lie wholly beside a
    // moved region passed over when the triangles are looked at for the move: a playing player's waveform is
    // thousands of fills that stay as they are while its cursor and times move or a list beside it scrolls. On
    // unless a test compares the two.
    void reuseRuns(bool on) { reuseRuns_ = on; }
    // Whether two diffs hold the same triangles and fills of the last frame they were given (for tests).
    bool holdsTheSameAs(const FrameDiff& other) const;

    // Rectangles are merged while there are more than this many.
    static constexpr size_t kMaxRects = 8, kMaxMovedRects = 16;
    // Beyond this many boxes, the parts are one rectangle around them all.
    static constexpr size_t kMaxRectsToPair = 64;

private:
    struct Triangle {
        uint64_t hash;                            // of the vertices, clip rectangle and texture, as drawn
        uint64_t key;                             // what it is matched by against the other frame
        float x0, y0, x1, y1;                     // its box, clipped
        float cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0; // half of a shape even downwards: what it paints
        float ey0 = 0, ey1 = 0;                   // and the rows between which it paints every row alike
        uint64_t sides = 0; // half of an upright rectangle: its vertices but for their heights, 0 otherwise
        bool cutAbove = false, cutBelow = false; // what its clip rectangle cuts off
        bool cutOutside = false;                 // or cuts only above or below the region moved with this frame
        bool steady = false;                     // part of a large fill in one colour that stays over the moved region
        bool pairFirst = false;  // the first half of a shape even downwards (the second half is looked at with it)
        bool startsFill = false; // the first triangle of its fill
        int fill = -1;           // the fill in one colour it belongs to
        int command = 0;         // where it is in its draw list
        unsigned int element = 0;
        // Its clip rectangle cuts nothing off above or below.
        bool whole() const { return !cutAbove && !cutBelow; }
        // Collected from the same vertices the same way, wherever it is and whatever its fill's number.
        bool collectedAlike(const Triangle& o) const {
            return hash == o.hash && x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && cx0 == o.cx0 &&
                   cy0 == o.cy0 && cx1 == o.cx1 && cy1 == o.cy1 && ey0 == o.ey0 && ey1 == o.ey1 && sides == o.sides &&
                   cutAbove == o.cutAbove && cutBelow == o.cutBelow && pairFirst == o.pairFirst &&
                   startsFill == o.startsFill && (fill < 0) == (o.fill < 0);
        }
    };
    // Triangles in one colour that fan out from one corner (how a convex shape such as a rounded window
    // background is filled): the outline's corners, in order, and the clip rectangle.
    struct Fill {
        size_t first = 0, count = 0;
        ImVec4 clip;
        ImVec4 box; // of its corners
        int list = 0, command = 0;
        unsigned int element = 0;
        bool opaque = false; // in one opaque colour at the opaque texture point
        ImU32 colour = 0;
    };
    struct Fills {
        std::vector<Fill> fills;
        std::vector<ImVec2> corners;
        void clear() {
            fills.clear();
            corners.clear();
        }
        // A large fill over the region that stays where it is, drawn as it was: the only pixels of the region it
        // paints differently after the move are near its top and bottom, within `bands` (two boxes).
        bool steady(const Fill& fill, const ImVec4& region, float dy, ImVec4 bands[2]) const;
    };
    // What a draw list of a frame reaches and how its triangles were keyed: the box around its triangles (as
    // clipped) and its fills, how many of its triangles its clip rectangles cut, and whether each of them is keyed by
    // its hash and not marked steady (the frame had no move, or the list lay beside the moved region).
    struct ListLook {
        ImVec4 box{1, 1, 0, 0}; // none
        bool anywhere = false;  // a coordinate that is not a number: the box says nothing
        size_t cut = 0;
        bool plain = true;
        // Whether anything of the list can lie in the region or on its edges.
        bool reaches(const ImVec4& r) const {
            return anywhere || (box.z >= box.x && box.w >= box.y && box.z >= r.x && box.x <= r.z && box.w >= r.y &&
                                box.y <= r.w);
        }
    };
    // The look of the triangles [first, end) and fills [firstFill, fillEnd) of this frame.
    ListLook lookOf(size_t first, size_t end, size_t firstFill, size_t fillEnd) const;
    // Whether list n of a frame can be passed over when its triangles are keyed for `region`: they are keyed by their
    // hashes, none steady, and none lies in the region.
    bool passOver(const ListLook& look, const ImVec4& region) const {
        return reuseRuns_ && look.plain && !look.reaches(region);
    }
    std::vector<ListLook> previousLooks_, currentLooks_;
    // Per list of this frame: taken over whole from the frame before as that frame keyed it.
    std::vector<char> keptWhole_;
    // Such a list's triangles are held apart, in parked_, not among the frame's own, while the frames have the same
    // lists: a waveform's thousands of triangles that stay as they are would otherwise be copied from one frame's
    // to the next's every frame. Per list of this frame and of the frame before (while this one is collected): its
    // triangles are parked.
    std::vector<char> parkedNow_, previousParked_;
    bool parking_ = false; // lists kept whole in this frame may be parked
    // Per list: the triangles of the list kept whole, with their fills counted from the list's first fill.
    std::vector<std::vector<Triangle>> parked_;
    // Puts the parked triangles of list n of the frame before back among its own (previous_ while collecting).
    void unpark(size_t n);
    // Appends the fills of list n of the frame before that its first `count` triangles, t, reach (their fill
    // numbers plus fillBase are the frame before's).
    void appendFillsOf(int n, const Triangle* t, size_t count, long fillBase);
    // Whether the frame given to update() last draws the triangles of the one before in the same order.
    bool sameOrder() const;
    // The triangles of list n of the frame given to update() last (after: true) or of the one before it, wherever
    // they are held, and what to add to their fill numbers.
    const Triangle* trianglesOf(size_t n, bool after, size_t& count, long& fillBase) const;
    enum class Place { Inside, Outside, Across };
    // `after`: t is of the frame after the move.
    static Place PlaceOf(const Triangle& t, const ImVec4& region, bool after);
    // Half of a rectangle even downwards and at least half as tall as the region.
    static bool Tall(const Triangle& t, const ImVec4& region);
    // The rows near the ends of the tall rectangles over the region that the move leaves painted wrongly.
    static void AddTallBands(const std::vector<Triangle>& triangles, size_t first, size_t end, const Move& move,
                             std::vector<ImVec4>& bands);
    // Keys for a frame with a move: by the hash (inside the region: the key already there, or the hash when
    // `fromHash`, marked), or unique.
    static void KeyByPlace(std::vector<Triangle>& triangles, size_t first, size_t end, const Move& move, bool after,
                           uint64_t acrossSeed, bool fromHash = false);
    // Marks the triangles of a frame's fills that stay over the moved region steady, and adds the bands they paint
    // anew; the lists passed over keep their marks.
    void markSteady(std::vector<Triangle>& triangles, const std::vector<size_t>& starts, const Fills& fills,
                    const std::vector<size_t>& fillStarts, const std::vector<ListLook>& looks, const Move& move,
                    std::vector<ImVec4>* bands);
    // Keys a frame's triangles for a move (after: the frame given now, else the one before), passing over the lists
    // that cannot change.
    void keyForMove(std::vector<Triangle>& triangles, const std::vector<size_t>& starts, const Fills& fills,
                    const std::vector<size_t>& fillStarts, std::vector<ListLook>& looks, const Move& move, bool after);
    std::vector<char> steadyFills_; // markSteady's own
    void collect(const ImDrawData& data, bool& callbacks, const Move* move);
    // Collecting a draw list: the command and element next, and what the triangles before leave to follow.
    struct Walk {
        int command = 0;
        unsigned int element = 0;
        ImVec4 plain;
        ImVec2 plainEven;
        int plainLeft = 0;           // triangles still to come of a plain rectangle found
        float rectTop = 0;           // and if it is a rectangle, the height of its top
        ImDrawIdx apex = 0, rim = 0; // of the fill being followed, if any
        bool filling = false;
    };
    // Collects the triangles of list n from where the walk stands up to element `element` of command `command`
    // (a command past the last: to the end). False at a draw callback.
    bool collectUpTo(const ImDrawList& list, int n, Walk& walk, int command, unsigned int element, const Move* move);
    // Collects list n taking over from the frame before the runs at its start and end it drew alike.
    bool collectReusing(const ImDrawList& list, int n, const Move* move);
    // The triangles of the frame before from `first` to the end of its list n, renumbered for this frame.
    void takeOver(int n, size_t first, int commandShift, const ImDrawList& list, const Move* move);
    // Appends the frame before's fills [first, end) with their corners up to cornerEnd (short of the last fill's end
    // when the run cuts it); the index of the first in this frame's fills.
    size_t appendFills(size_t first, size_t end, size_t cornerEnd);
    // What of triangles taken over depends on the move looked at with the frame (none: nullptr), set for this one.
    static void LookAgainAtMove(std::vector<Triangle>& triangles, size_t first, const ImDrawList& list,
                                const Move* move);
    // A draw list as the frame before drew it, to compare with.
    struct CommandCopy {
        ImVec4 clip;
        ImTextureID texture{};
        unsigned int idxOffset = 0, vtxOffset = 0, count = 0;
    };
    struct ListCopy {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<CommandCopy> commands;
        size_t sameVertices = 0, sameIndices = 0; // how many at the start this frame left as they were
    };
    std::vector<ListCopy> lastLists_;
    bool reuseRuns_ = true;
    bool lastReusable_ = false; // the frame before was collected whole or in runs, its lists copied
    bool lastWatch_ = false;
    ImTextureID lastOpaqueTexture_{};
    ImVec2 lastOpaqueUv_{-1, -1};
    // Per list of this frame: how many triangles at its start and end were taken over (they match the frame before).
    std::vector<std::pair<size_t, size_t>> takenOver_;
    std::vector<size_t> previousFillStarts_, currentFillStarts_;
    // The opaque upright rectangles among the fills of the frame given to update(), in pixels, for opaqueRectsIn.
    struct OpaqueRect {
        PixelRect pixels;
        int list = 0, command = 0;
        unsigned int element = 0;
    };
    void findOpaqueRects(long least);
    std::vector<OpaqueRect> opaqueRects_;
    bool opaqueRectsFound_ = false;
    long opaqueRectsLeast_ = 0; // the smallest looked for

    // Both frames in drawing order, with where each draw list's triangles begin; most of two frames in a row is
    // the same run of triangles, so only what lies between the equal beginning and end of a list is sorted.
    std::vector<Triangle> previous_, current_;
    struct Keyed { // a triangle of the middles: its key and where it is in its frame
        uint64_t key;
        size_t at;
    };
    std::vector<Keyed> was_, now_, sortScratch_;
    // Sorts by key, alike keys kept in the order they come in (drawing order).
    static void SortByKey(std::vector<Keyed>& keyed, std::vector<Keyed>& scratch);
    std::vector<size_t> previousStarts_, currentStarts_;
    Fills previousFills_, currentFills_;
    std::vector<ImVec4> bands_;
    ImTextureID opaqueTexture_{};
    ImVec2 opaqueUv_{-1, -1};
    bool watchMoves_ = false;
    bool havePrevious_ = false;
    bool unscaled_ = false; // the frame's coordinates are its pixels
    int width_ = 0, height_ = 0;
};

// Follows the windows of an ImGui context that can scroll, frame by frame, and finds the move FrameDiff checks: a
// window whose content moved since the last frame while the rows it shows stayed where they were.
//
// UI thread, one instance per window.
class ScrollWatch {
public:
    // After ImGui::Render(): the largest such window, its visible rows across its whole width (a list's row lines
    // and highlights reach past the clip rectangle of its text) and how far its content moved. False when none.
    bool find(ImGuiContext& context, FrameDiff::Move& move);
    // Whether the last frame had a window that can scroll.
    bool any() const { return !seen_.empty(); }
    void clear() { seen_.clear(); }

private:
    struct Seen {
        unsigned int id;
        float originY; // where its content starts
        ImVec4 clip;   // what of it is visible
    };
    std::vector<Seen> seen_, now_;
};

} // namespace platform
