#pragma once

struct FrameContext;

// Throws the interface's windows away and creates a fresh main window,
// keeping all state: the main loop calls it after repeated failed passes.
// The popup, the detached playlist and the tool windows are destroyed and
// their open flags cleared (the frame body opens again what is still asked
// for); the video windows and the sampler pad window stay. The new main
// window gets the style, palette and fonts again, the live-render callback
// and the old window's place and size. False when the main window cannot be
// created (the loop then ends in finish mode). UI thread only.
bool RebuildInterface(FrameContext& ctx);
