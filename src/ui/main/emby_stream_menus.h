#pragma once

#include "audio/engine/playlist.h"
#include "ui/state/app_ui_state.h"

// The version and audio-stream submenus of a media-server row, offered where
// the row is shown (its context menu, the video window's menu). What is
// offered comes from what was learnt when the row's address was written; a
// choice is left as a request (embyVersionRequest*, embyAudioRequest*) that
// the media-server frame tick carries out, reopening a playing film at its
// position. UI thread, inside an open menu or popup.
namespace ui {

// The hover texts of the two submenus (Czech, translated when shown).
struct EmbyStreamMenuTips {
    const char* versions;
    const char* audio;
};

// Draws "Verze filmu (Emby)" when the row's address has two or more known
// versions, and "Zvuková stopa (Emby)" when it is a transcoded film (not live,
// a master.m3u8 address) with two or more known audio streams; nothing when
// neither applies. playlistIndex is the row's playlist among the player's
// (-1 when unknown). True when an item was chosen.
bool DrawEmbyStreamMenus(const Playlist& playlist, int playlistIndex, int row, AppUiState& ui,
                         const EmbyStreamMenuTips& tips);

} // namespace ui
