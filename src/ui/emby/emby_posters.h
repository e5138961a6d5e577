#pragma once

#include "ui/emby/emby_browser_state.h"

#include <cstdint>
#include <string>

// Posters (the server's primary images) of the browser's item and channel
// details: fetched lazily one at a time by a background job, decoded to RGBA
// there, turned into textures on the UI thread and kept in a cache of at most
// 40 entries in ui::Stav. The "device" of a texture is the share group of the
// window contexts (platform::CurrentShareGroup); when it changes, every
// texture is dropped and the posters are fetched again. A poster that could
// not be fetched, decoded or made into a texture is remembered as failed and
// not asked for again while the entry lives.
//
// Threads: UI thread, with a window context current for the texture calls;
// the job only downloads and decodes into its own result.
namespace ui {

constexpr size_t kMaxPosters = 40;
constexpr int32_t kPosterWidth = 300;

// Starts the download of one poster (key = the Emby id of an item or channel).
void NactiPlakat(Stav& s, const std::string& key);
// Takes a finished download over into the cache; device is the share group
// the window renders with (0 = none).
void PrevezmiPlakat(Stav& s, uint64_t device);
// The drawn size of a poster fitted into a box (never enlarged).
void RozmerPlakatu(int32_t width, int32_t height, float maxWidth, float maxHeight, float& outWidth, float& outHeight);
// Draws the poster of key fitted into the box, or asks for it; true when
// something was drawn (the caller continues on the same line).
bool KresliPlakat(Stav& s, uint64_t device, const std::string& key, float maxWidth, float maxHeight);
// Releases every texture and forgets the poster job.
void UvolniPlakaty(Stav& s);
// UvolniPlakaty on the process-wide browser state; called before the Emby
// window is destroyed and at exit.
void EmbyReleaseTextures();

} // namespace ui
