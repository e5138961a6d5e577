#pragma once

#include <imgui.h>
#include <vector>

namespace platform {

// Splits ImGui draw commands into the draws a software GL driver rasterises fastest. The picture stays the same.
//
// - Text glyphs and filled boxes are upright rectangles, two triangles each. The software driver draws such a
//   pair as one rectangle (a fraction of the cost of two triangles) only when the draw hands it the pair six
//   indices apart from its first index, and a draw of more than about a thousand indices is cut into pieces whose
//   lengths break that alignment. So runs of rectangles become draws of at most kMostRectangles rectangles that
//   start at a rectangle, and the other triangles between runs become draws of their own.
// - Fills, rounded boxes and their smoothed edges take their colour from the font atlas's white texel. Sampling a
//   texture costs the software driver several times more per pixel than the colour itself, and colour times
//   white is the colour: so large runs of such triangles are drawn by a program that takes the vertex colour
//   alone. A callback command (BatchStyle::plainColour) switches to that program and another
//   (BatchStyle::textured) switches back.
// - An opaque colour blended over what is there gives that colour, bit for bit, but blending makes the driver read
//   and mix every pixel underneath. So runs of such fills in opaque colours only are drawn with blending off
//   (BatchStyle::opaqueColour): the row backgrounds of a list are most of what a scrolled frame draws.
//
// Pure bookkeeping over the draw data, no GL.
constexpr unsigned int kMostRectangles = 170;

struct BatchStyle {
    // The font atlas and the centre of its opaque white texel; null: no plain-colour draws.
    ImTextureID whiteTexture = nullptr;
    ImVec2 whiteUv;
    // Called by the renderer to switch programs (as an ImDrawCmd's UserCallback, with data as its
    // UserCallbackData): each sets its program and blending whatever was in use before. plainColour or textured
    // null: no plain-colour draws; opaqueColour null: opaque fills are drawn by plainColour, blended.
    ImDrawCallback plainColour = nullptr, opaqueColour = nullptr, textured = nullptr;
    void* data = nullptr;
};

// Hands out the draws of a sequence of commands in the renderer's order, remembering which program is in use.
class DrawBatcher {
public:
    explicit DrawBatcher(const BatchStyle& style) : style_(style) {}
    // Appends the draws for cmd (a command of list) to out.
    void append(const ImDrawList& list, const ImDrawCmd& cmd, ImVector<ImDrawCmd>& out);
    // Appends what switches back to the renderer's own program, if needed: the draws that follow out's last
    // are the renderer's own.
    void finish(ImVector<ImDrawCmd>& out);
    unsigned long plainDraws() const { return plainDraws_; }

    // The draws appended to out between beginGroup and endGroup, all taken from list, are put in the order that
    // switches programs least, where that changes no pixel: a draw moves ahead of another only when their
    // clipped bounds do not meet, so every pixel still gets its draws in the frame's order. A row's background
    // and the row's text alternate programs, but the next row's background shares no pixel with that text. A
    // callback of the frame's own keeps its place.
    void beginGroup(const ImVector<ImDrawCmd>& out);
    void endGroup(const ImDrawList& list, ImVector<ImDrawCmd>& out);

private:
    void appendRectangles(const ImDrawList& list, const ImDrawCmd& cmd, unsigned int from, unsigned int to,
                          ImVector<ImDrawCmd>& out);
    enum class Program { Textured, Plain, Opaque };
    void setProgram(Program program, const ImDrawCmd& cmd, ImVector<ImDrawCmd>& out);
    bool ours(const ImDrawCmd& cmd) const; // a switch of programs this batcher made
    BatchStyle style_;
    Program program_ = Program::Textured;
    unsigned long plainDraws_ = 0;
    // Where the group began in out, and the program in use there.
    int groupStart_ = -1;
    Program groupProgram_ = Program::Textured;
    struct Draw {
        ImDrawCmd cmd;
        Program program;
        ImVec4 box; // the pixels it may touch: its triangles' bounds within its clip rectangle
        bool done;
    };
    std::vector<Draw> draws_;
    std::vector<ImVec4> passed_;
    ImVector<ImDrawCmd> regrouped_;
};

// Joins upright rectangles of one colour that continue each other downwards (a list's row backgrounds, drawn one a
// row) into one rectangle a run: the same pixels in the same colour, one rectangle for the driver to set up where
// there was one a row. A rectangle joins the one above it only when nothing drawn between them reaches into its
// pixels, so every pixel still gets its draws in the frame's order. idx holds count indices (whole triangles) into
// vtx; it is rewritten in place, and the number of indices left is returned.
unsigned int JoinRowRectangles(ImDrawIdx* idx, unsigned int count, const ImDrawVert* vtx);

// Replaces every command of every list in data by its draws; the commands replaced are kept in saved, one vector
// per list, for RestoreCommands. Returns the number of plain-colour draws.
unsigned long SplitIntoBatches(ImDrawData& data, const BatchStyle& style, std::vector<ImVector<ImDrawCmd>>& saved);
void RestoreCommands(ImDrawData& data, std::vector<ImVector<ImDrawCmd>>& saved);

} // namespace platform
