/*
 * Builds the factory defaults of the interface state: the key bindings and the two values taken
 * from the theme code, while the remaining members start from their header initialisers.
 */
#include "ui/state/app_ui_state.h"

#include "platform/key_codes.h"

namespace {

// Fills the primary binding only; secondary keeps key -1, none. The flags go by position, so
// Bind(k::F2, false, true) gives Shift+F2.
ShortcutAction Bind(int key, bool ctrl = false, bool shift = false, bool alt = false) {
    ShortcutAction a;
    a.primary = KeyShortcut{key, ctrl, shift, alt};
    return a;
}

} // namespace

// Actions not assigned here, such as stop, next and loop, start without a key.
ShortcutTable::ShortcutTable() {
    namespace k = platform::key;
    loadTrack = Bind(k::KeypadMultiply);
    deleteTrack = Bind(k::Delete);
    playPause = Bind(k::Space);
    volumeUp = Bind(k::KeypadAdd);
    volumeDown = Bind(k::KeypadSubtract);
    selectAllTracks = Bind(k::A, true);
    nextPlaylist = Bind(k::RightArrow);
    prevPlaylist = Bind(k::LeftArrow);
    jumpToPlaying = Bind(k::KeypadDivide);
    renamePlaylist = Bind(k::F3);
    renameTrackFile = Bind(k::F2, false, true);
    refreshFileList = Bind(k::F4);
    searchPlaylist = Bind(k::F, true);
    samplerStopAll = Bind(k::KeypadDecimal);
    stopSoloPlaylist = Bind(k::Keypad0);
    toggleSampler = Bind(k::S, true, true);
    lightingWindow = Bind(k::L, true, true);
    videoWindow = Bind(k::V);
    togglePlaylist = Bind(k::P, true, true);
    toggleSubtitles = Bind(k::T, true);
    measureWindow = Bind(k::M, true, true);
    djWindow = Bind(k::D, true, true);
    outputWindows = Bind(k::V, true, true);
    spareAction = Bind(k::K, true, true);
}

// front() needs at least one built-in theme; the first one's palette is the default.
AppUiState::AppUiState()
    : palette(ui::BuiltinThemes().front().palette), tabColorPresets(ui::DefaultTabColorPresets()) {}

AppUiState::~AppUiState() = default;
// Copies share the raw Playlist and ImFont pointers; the record owns neither.
AppUiState::AppUiState(const AppUiState&) = default;
AppUiState::AppUiState(AppUiState&&) noexcept = default;
AppUiState& AppUiState::operator=(const AppUiState&) = default;
AppUiState& AppUiState::operator=(AppUiState&&) noexcept = default;
