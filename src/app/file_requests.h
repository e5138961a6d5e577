#pragma once

// Interface requests that bring files in through a dialog. Called by the
// frame body after every window of the pass is drawn; UI thread only.

struct FrameContext;
namespace platform {
class GuiWindow;
}

// Dialogs of the playlist requests sit above the detached playlist window when
// it holds the playlists; those of the settings above the settings window when
// it is open; everything else above the main window.
platform::GuiWindow* PlaylistDialogOwner(FrameContext& ctx);
platform::GuiWindow* SettingsDialogOwner(FrameContext& ctx);

// Carries out AppUiState::addFilesToPlaylist: resets the request first (so it
// runs once even when it fails), asks for media files with the file dialog
// (above the detached playlist window when the playlist is detached, else the
// main window) and appends them to that playlist in the order chosen; a chosen
// folder brings in its media files, subfolders after the folder's own files.
// Sets scrollTracksToEnd when files went into the selected playlist. Nothing
// happens for an index that names no playlist, on cancel, or when the
// playlist has gone while the dialog was open.
void CarryOutAddFilesRequest(FrameContext& ctx);

// Carries out AppUiState::loadSampleIntoPad: resets it, asks for a media file (above the pad settings window when it
// is open, else the main window) and loads the first chosen file into that pad of the running sampler. Nothing on
// cancel, for an index outside the pads or without a sampler.
void CarryOutLoadSampleRequest(FrameContext& ctx);
