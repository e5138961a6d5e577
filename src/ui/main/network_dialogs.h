#pragma once

#include "net/radio/radio_directory.h"
#include "net/radio/radio_resolver.h"

#include <string>
#include <vector>

struct AppUiState;
class Player;

// The three modal dialogs of the track table that add network entries to a playlist: "Přidat internetové rádio"
// (an address checked on the network first, with a search in the internet-radio directory), "Přidat video z adresy"
// and "Importovat seznam kanálů IPTV". Each is open while its playlist member of AppUiState is 0 or more (set by the
// playlist tab menu); DrawNetworkDialogs draws them every frame after the table. The network work runs on workers
// of its own (the radio resolver, the directory search, the IPTV loader); the dialogs poll them once per frame.
//
// Threads: UI thread only.
namespace ui {

// The radio dialog's state kept by the track table, one copy for the program.
struct RadioStreamChoice {
    std::string url;
    std::string title;
    std::string detail;
};
struct RadioDialogState {
    net::RadioResolver probeJob;               // the address check
    std::vector<RadioStreamChoice> streamList; // stream candidates of the last check
    int selectedStream = -1;
    net::RadioDirSearcher searchJob; // the directory search
    std::vector<net::RadioDirStation> stations;
    std::string statusText;                    // the search status line
    std::vector<std::string> directoryServers; // empty = the directory's own servers (tests use their own)
};
RadioDialogState& RadioDialog();

void DrawNetworkDialogs(AppUiState& ui, Player& player);
// Drops the check, the search and their lists and closes the radio dialog; the input fields keep their text.
void CloseRadioDialog(AppUiState& ui);
// Takes a finished address check into the dialog (stream name, stream list or the explanation).
void ApplyRadioProbeResult(AppUiState& ui, const net::RadioResolveResult& result);
// What the playlist tab menu does when it opens each dialog for a playlist.
void OpenRadioDialog(AppUiState& ui, int playlist);
void OpenStreamDialog(AppUiState& ui, int playlist);
void OpenIptvDialog(AppUiState& ui, int playlist);

} // namespace ui
