#pragma once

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
// groups the playback devices by family and offers the channels of the
// multichannel drivers. UI thread only.
namespace ui {

void DrawPlaylistTabMenu(Playlist& playlist, int index, AppUiState& ui, Player& player);

// One multichannel driver as its list gives it.
struct OutputDriverEntry {
    std::string name;
    std::string classId;
};

// Services the menu asks other subsystems for; defaults answer "none": no
// drivers, no channels, not signed in to the media server.
struct PlaylistTabMenuServices {
    std::function<std::vector<OutputDriverEntry>()> listDrivers;
    std::function<int(Player&, const std::string& driver)> outputChannels;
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

// Texts of the driver rows: "ASIO: <driver>", with "  (Out N+)" or
// "  (Out N mono)" when the route plays on that driver, then "...".
std::string DriverMenuRow(const std::string& driver, int routeKind, const std::string& routeDriver, int startChannel,
                          bool mono);
// The channel choices of a driver with n outputs: the pairs "Out c / Out c+1"
// for c = 1..n-1, or (mono) the single "Out c" for c = 1..n.
std::vector<std::string> DriverChannelLabels(int outputs, bool mono);
// The text of a chosen driver route, at most 79 bytes: "ASIO: <driver> (Out N+)" or "(Out N mono)".
std::string DriverRouteLabel(const std::string& driver, int channel, bool mono);

// The width a menu list needs for these texts: the widest text, the window
// padding on both sides and one frame height.
float MenuListWidth(const std::vector<std::string>& texts);

} // namespace ui
