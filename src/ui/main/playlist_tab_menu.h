#pragma once

#include "ui/main/output_drivers.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct AppUiState;
struct OutputDeviceInfo;
class Player;
class Playlist;

// The context menu of one playlist tab, drawn by the popup window every frame
// while it is open. Most entries only leave a request in AppUiState for the tab
// bar, the track table or the frame body and close the popup; parallel play,
// the tab colour act at once. It ends with the output-device submenu, which
// groups the playback devices by family and offers the channel pairs and
// single channels of the running multichannel drivers (JACK servers), which it
// follows while it is open. UI thread only.
namespace ui {

void DrawPlaylistTabMenu(Playlist& playlist, int index, AppUiState& ui, Player& player);

// Services the menu asks other subsystems for; the default answers "not
// signed in to the media server". The drivers of the output submenu come from
// the output driver services (output_drivers.h).
struct PlaylistTabMenuServices {
    std::function<bool()> mediaServerSignedIn;
};
PlaylistTabMenuServices& GetPlaylistTabMenuServices();

// The family of a playback device by its name (ASCII letters compared without
// case against a fixed table of patterns); empty when none matches.
std::string OutputDeviceFamily(const std::string& deviceName);

// Splits the device list (indices in list order) into the devices without a
// family and one list per family; familyOrder lists each family of the table
// that has a device, in table order. The three outputs are cleared first.
void GroupOutputDevices(const std::vector<OutputDeviceInfo>& devices, std::vector<int>& ungrouped,
                        std::map<std::string, std::vector<int>>& families, std::vector<std::string>& familyOrder);

// Texts of the driver rows: "JACK: <driver>", with "  (Out N+)" or
// "  (Out N mono)" when the route plays on that driver, then "...".
std::string DriverMenuRow(const std::string& driver, int routeKind, const std::string& routeDriver, int startChannel,
                          bool mono);
// The channel choices of a driver with n outputs: the pairs "Out c / Out c+1"
// for c = 1..n-1, or (mono) the single "Out c" for c = 1..n.
std::vector<std::string> DriverChannelLabels(int outputs, bool mono);
// The text of a chosen driver route, at most 79 bytes: "JACK: <driver> (Out N+)" or "(Out N mono)".
std::string DriverRouteLabel(const std::string& driver, int channel, bool mono);

// The width a menu list needs for these texts: the widest text, the window
// padding on both sides and one frame height.
float MenuListWidth(const std::vector<std::string>& texts);

} // namespace ui
