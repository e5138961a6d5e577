#pragma once

#include "audio/engine/output_selection.h"

#include <functional>
#include <string>
#include <vector>

class Player;

// The multichannel drivers (running JACK servers) as the interface's lists offer them: the playlist tab menu's output
// submenu, the sampler's output choice and the default output of new playlists. The lists come from services the
// program installs at start-up over the player's driver watch, so that no list ever waits for a server: a list shows
// the drivers last found, and a channel count not known yet is asked for and shown on a later frame. Without
// installed services there are no drivers. UI thread only.
namespace ui {

// One multichannel driver as its list gives it.
struct OutputDriverEntry {
    std::string name;
    std::string classId;
};

// A channel count that is being found out: ask again on a later frame.
constexpr int kDriverChannelsPending = -1;

struct OutputDriverServices {
    // The running drivers as last found, in name order; never waits.
    std::function<std::vector<OutputDriverEntry>(Player&)> listDrivers;
    // The driver's output channels: the count, 0 when it cannot be opened, kDriverChannelsPending while the count is
    // being found out; never waits.
    std::function<int(Player&, const std::string& driver)> outputChannels;
    // A list is being opened: the drivers are looked for again now rather than at the next regular look.
    std::function<void(Player&)> refreshDrivers;
};
OutputDriverServices& GetOutputDriverServices();

// The services' answers; none installed: no drivers, no channels.
std::vector<OutputDriverEntry> ListOutputDrivers(Player& player);
int OutputDriverChannels(Player& player, const std::string& driver);
void RefreshOutputDrivers(Player& player);

// The channel choices of one driver as selectable rows: the pairs "   Out c / Out c+1", then the single channels
// "   Out c (mono)", the one `current` plays on ticked; "   (zjišťuji počet kanálů…)" while the count is being found
// out, "   (počet kanálů nezjištěn)" when the driver cannot be opened. True when a row was chosen: `chosen` is then the
// route to it (kind 2).
bool DriverChannelChoices(Player& player, const std::string& driver, const OutputSelection& current,
                          OutputSelection& chosen);

// What the interface calls a driver: "JACK: <name>".
std::string DriverDisplayName(const std::string& driver);
// What the interface calls a playlist's route: "Výchozí zařízení", a device by its listed (or remembered) name, a
// driver by its display name, "Audio mix".
std::string RouteDisplayName(const Player& player, const OutputSelection& route);
// The route of a playlist that cannot play on it, as the tab and the player pane show it: "<route> (nepřipojeno)".
std::string NotConnectedRouteText(const Player& player, const OutputSelection& route);
// The label of an entry of an input list: a driver's entry (kept as "ASIO: <name>" in the settings) by the driver's
// display name, any other entry as it is.
std::string InputDeviceLabel(const std::string& entry);

} // namespace ui
