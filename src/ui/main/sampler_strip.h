#pragma once

#include <imgui.h>
#include <string>

class Player;
struct AppUiState;
struct OutputSelection;
struct SamplerBank;
struct SamplerGroup;
struct SamplerPad;
struct SamplerSettings;
namespace audio {
class Sampler;
}

// The sampler strip of the main window (header with bank, master level, output and hide; the eight choke groups
// with the emergency stop; the nine pads) and the keypad that plays the pads. The strip keeps no state of its own
// besides a few edit buffers: bank switches, file choices, exports and imports and the pad settings window are left
// as requests in AppUiState for the frame body. Colours are packed (red in the lowest byte). UI thread only, inside
// an ImGui window.
namespace ui {

// The strip for one frame (the caller draws it only while it is shown).
void DrawSamplerStrip(audio::Sampler& sampler, Player& player, AppUiState& ui, SamplerSettings& settings);
// Every frame, shown or not: keypad 1..9 press triggers and release releases pads 1..9; the stop-all shortcut stops
// every pad. Nothing while a text field takes the keyboard.
void HandleSamplerKeys(audio::Sampler& sampler, AppUiState& ui);

// 9 when the strip is wide enough for one row of nine pads at this pad font size, else 3.
int SamplerPadColumns(float width, float padFontSize);

// Pieces of the strip.
void DrawSamplerBankSelector(audio::Sampler& sampler, AppUiState& ui, SamplerSettings& settings);
void DrawSamplerPad(audio::Sampler& sampler, AppUiState& ui, int pad, ImVec2 size);
// Popup contents, drawn in the program's popup window.
void DrawSamplerOutputChoice(audio::Sampler& sampler, Player& player, AppUiState& ui);
void DrawSamplerGroupEditor(audio::Sampler& sampler, AppUiState& ui, int group);

// Display names, shared with the pad settings window.
std::string SamplerPadDisplayName(const SamplerPad& pad);
std::string SamplerGroupDisplayName(const audio::Sampler& sampler, int group);
std::string SamplerBankDisplayName(const SamplerBank& bank, int index);
// The sampler's output for its button; a chosen output that is absent is marked "nepřipojeno".
std::string SamplerOutputLabel(const OutputSelection& output, const Player& player, bool notConnected = false);

// The colour of choke group 0..7 (opaque); a grey for any other index.
ImU32 SamplerGroupColour(int group);
// Text colour on a background: towards 0.07 grey on a light colour (luminance 0.299 R + 0.587 G + 0.114 B above
// 0.55), else towards 0.95 grey, by amount 0..1; alpha 1.
ImU32 ContrastTextColor(ImU32 colour, float amount);
// White, or near black when the palette's window background is light.
ImU32 SamplerHighlightColour();

// Removes bank b (not the last one): the neighbour (b - 1, or 1 for bank 0) becomes live first, which stores the
// live pads into bank b and stops every pad; activeBank follows the banks that moved down.
void SamplerRemoveBank(audio::Sampler& sampler, SamplerSettings& settings, int b);

// Where the last frame of the strip put its controls (screen pixels), for the window tests.
struct SamplerStripLayout {
    ImVec2 padMin[9], padMax[9];
    ImVec2 groupMin[8], groupMax[8];
    ImVec2 stopAllMin, stopAllMax;
    ImVec2 bankMoreMin, bankMoreMax;
    int columns = 0;
};
const SamplerStripLayout& LastSamplerStripLayout();

} // namespace ui
