/*
 * Forwards questions about multichannel drivers to one shared set of callbacks; an absent callback
 * yields an empty answer instead of a call. DriverChannelChoices turns the channel count into rows
 * and hands the picked route back through its last argument, leaving it to the caller to apply it.
 * The naming functions build on DriverDisplayName, so a driver reads the same in routes and input
 * lists.
 */
#include "ui/main/output_drivers.h"

#include "audio/engine/player.h"
#include "ui/lang/translate.h"
#include "ui/main/text_format.h"

#include <imgui.h>

namespace ui {

namespace {

// The prefix under which the settings keep a driver's input entry.
constexpr const char* kStoredDriverPrefix = "ASIO: ";

} // namespace

OutputDriverServices& GetOutputDriverServices() {
    static OutputDriverServices services;
    return services;
}

std::vector<OutputDriverEntry> ListOutputDrivers(Player& player) {
    const OutputDriverServices& services = GetOutputDriverServices();
    // Calling an empty std::function would throw std::bad_function_call, hence the test first.
    return services.listDrivers ? services.listDrivers(player) : std::vector<OutputDriverEntry>{};
}

int OutputDriverChannels(Player& player, const std::string& driver) {
    const OutputDriverServices& services = GetOutputDriverServices();
    return services.outputChannels ? services.outputChannels(player, driver) : 0;
}

void RefreshOutputDrivers(Player& player) {
    const OutputDriverServices& services = GetOutputDriverServices();
    if (services.refreshDrivers) services.refreshDrivers(player);
}

bool DriverChannelChoices(Player& player, const std::string& driver, const OutputSelection& current,
                          OutputSelection& chosen) {
    const int k = OutputDriverChannels(player, driver);
    // Pending is -1, so it has to be tested before the k <= 0 branch, which would otherwise report
    // it as a failure.
    if (k == kDriverChannelsPending) {
        ImGui::TextDisabled("%s", Translate("   (zjišťuji počet kanálů…)"));
        return false;
    }
    if (k <= 0) {
        ImGui::TextDisabled("%s", Translate("   (počet kanálů nezjištěn)"));
        return false;
    }
    const bool onDriver = current.kind == 2 && current.asioDriver == driver;
    bool picked = false;
    auto pick = [&](int startChannel, bool mono) {
        chosen = OutputSelection{};
        chosen.kind = 2;
        chosen.asioDriver = driver;
        chosen.startChannel = startChannel;
        chosen.mono = mono;
        picked = true;
    };
    // Pairs overlap: 4 channels give 1/2, 2/3 and 3/4, and a single channel gives none. Labels
    // count from 1 but startChannel from 0, so the row Out 3 / Out 4 stores 2.
    for (int i = 1; i < k; ++i) {
        const std::string label = FormatText("   Out %d / Out %d##pair%d", i, i + 1, i);
        if (ImGui::Selectable(label.c_str(), onDriver && !current.mono && current.startChannel == i - 1))
            pick(i - 1, false);
    }
    for (int i = 1; i <= k; ++i) {
        // ImGui hides the part from ## on but uses it for the row's identity; it is added after
        // translation so that no translated text can alter it.
        const std::string label = FormatText(Translate("   Out %d (mono)"), i) + FormatText("##mono%d", i);
        if (ImGui::Selectable(label.c_str(), onDriver && current.mono && current.startChannel == i - 1))
            pick(i - 1, true);
    }
    return picked;
}

std::string DriverDisplayName(const std::string& driver) {
    return "JACK: " + driver;
}

std::string RouteDisplayName(const Player& player, const OutputSelection& route) {
    switch (route.kind) {
    case 1: {
        const std::string name = player.deviceNameOf(route);
        return name.empty() ? std::string(Translate("Výchozí zařízení")) : name;
    }
    case 2:
        return DriverDisplayName(route.asioDriver);
    case 3:
        return "Audio mix";
    default:
        return Translate("Výchozí zařízení");
    }
}

std::string NotConnectedRouteText(const Player& player, const OutputSelection& route) {
    return RouteDisplayName(player, route) + " (" + Translate("nepřipojeno") + ")";
}

std::string InputDeviceLabel(const std::string& entry) {
    const std::string prefix = kStoredDriverPrefix;
    // The size test leaves a bare prefix with no name behind it unchanged; "ASIO: Studio" becomes
    // "JACK: Studio".
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0)
        return DriverDisplayName(entry.substr(prefix.size()));
    return entry;
}

} // namespace ui
