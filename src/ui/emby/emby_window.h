#pragma once

#include "net/emby/emby_item.h"
#include "net/emby/emby_replies.h"
#include "ui/emby/emby_browser_state.h"

#include <cstdint>

// The "Emby" browser window: libraries, search, resumable items, series,
// seasons, episodes and live channels with posters, and the buttons that send
// items and channels to the playlist chosen in the main window. It keeps no
// state of its own (everything is in ui::Stav) and never waits for the
// server: every exchange is a job of the browser state or the playback glue.
// UI thread, inside an ImGui frame of the Emby window; device is the share
// group of the window's context (platform::CurrentShareGroup), used by the
// poster cache.
class Player;
struct AppUiState;

namespace ui {

void DrawEmbyWindow(Player& player, AppUiState& ui, uint64_t device);
void KresliLevyPanel(Stav& s, AppUiState& ui);
void KresliPravyPanel(Stav& s, Player& player, AppUiState& ui, uint64_t device);
void KresliSeznam(Stav& s, Player& player, AppUiState& ui, uint64_t device);
void KresliKanaly(Stav& s, Player& player, AppUiState& ui, uint64_t device);
void KresliDetailPolozky(Stav& s, Player& player, AppUiState& ui, uint64_t device, const net::EmbyItem& item);
void KresliDetailKanalu(Stav& s, Player& player, AppUiState& ui, uint64_t device, const net::EmbyChannel& channel);

} // namespace ui
