#pragma once

#include <string>
#include <vector>

// The program's plug-in services on the UI thread: the count of waiting plug-in loads, the plug-in catalogue's
// start-up and shutdown, the plug-in folders, and the plug-in editor windows (the per-frame loading of saved
// plug-ins is Player::servicePluginLoads).
class Player;
struct AppUiState;
struct FrameContext;

// Plug-in loads waiting or running over every playlist's chain and the mix's racks (the main window's title counts
// them).
int PendingPluginLoads(const Player& player);

// Start-up, after the state was read: an empty folder list receives the default plug-in folders (kept in the state
// like folders the user added); then the catalogue's cache path (vst_index.json in the settings folder), its folders,
// the cached catalogue and an incremental scan on its own thread.
void StartPluginCatalog(std::vector<std::string>& storedFolders);
// The user changed the plug-in folders (settings or browser): stores them in the catalogue, retries the saved
// plug-ins that were refused for lying outside the old folders (playlists and the mix's racks), and starts a scan (full
// from the settings' button).
void ApplyPluginFolders(Player& player, const std::vector<std::string>& folders, bool fullScan);
// Shutdown, before the player goes away: closes the editor windows (each plug-in is told first) and stops the scan
// (3 s at most).
void StopPluginServices(Player* player = nullptr);
// The same in two steps: the editor windows go with the other services of the windows, the scan is stopped after
// the other workers.
void ClosePluginEditors(Player* player);
void StopPluginCatalogScan();

// The plug-in requests the effect windows left (taken and reset before acting): a plug-in file chosen for a rack
// (a .vst3 module with two or more classes goes to the shell picker, anything else loads at once), the class chosen
// in the shell picker, the browser's add request, and the editor to open; then the editors' per-frame service.
// A failed load shows a warning box titled "VST pluginy".
void CarryOutPluginRequests(FrameContext& ctx);
