#pragma once

namespace platform {

// The GL program that draws ImGui's vertices by their colour alone, in place of the ImGui renderer's program,
// which multiplies the colour by a texel of the font atlas (see draw_batches.h). Made from the renderer's program
// when first used: the same attribute locations and projection. One per window, in its GL context, UI thread.
class PlainColourProgram {
public:
    // Switches from the program in use (the renderer's, or this one) to this one, with blending on or off.
    void use(bool blend);
    // Switches back to the program that was in use before use(), with blending on as the renderer has it.
    void restore();
    // Deletes the program; the window's context must be current.
    void release();

private:
    unsigned int program_ = 0;
    int madeFrom_ = 0, projection_ = -1, textured_ = 0, texturedProjection_ = -1;
    bool failed_ = false;
};

} // namespace platform
