#pragma once

// The export and import requests of the interface: playlists, sampler banks
// and the settings, plain or packed with their media. Each asks for a file in
// a dialog, calls the document functions (state/export_import.h), and on
// failure logs the error and shows it in a warning box; a packed export whose
// media could not all be copied is finished but says which files stayed
// behind. Exports write on a thread of their own, one at a time, and are
// reported by a later pass. Called by the frame body after every window of
// the pass is drawn; UI thread only.

struct FrameContext;

// Carries out exportPlaylist, exportPlaylistPacked, importPlaylistRequested,
// exportBankRequested, exportBankPackedRequested, importBankRequested,
// exportSettingsRequested and importSettingsRequested (each reset first, so a
// request runs once even when it fails). A bank import sets switchSamplerBank
// to the new bank, for the bank switch later in the same pass. A settings
// export saves the state first and refuses to export when that save failed.
void CarryOutDocumentRequests(FrameContext& ctx);

// At the end of the run: waits for an export still writing, so that it is not cut short.
void FinishDocumentExports();
