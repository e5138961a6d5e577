#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The player's icon in the panel's notification area: a StatusNotifierItem
// on the session bus, registered with the StatusNotifierWatcher. It shows
// the program's icon and a tooltip (the program and the playing track); a
// click asks to show or hide the windows, a right click asks for the menu,
// which the program draws itself in its popup window. When the session has
// no bus or no notification-area host (no watcher), add fails and the tray
// options report themselves unavailable; nothing else changes.
//
// Threads: add, setTooltip, remove and poll on the UI thread. A small thread
// answers the bus (the host's questions and clicks); clicks reach the owner
// window's flags (trayShowRequested, trayMenuRequested) in poll, and a
// restarted watcher sets its taskbarCreated, so the icon is added again.
namespace platform {

class GuiWindow;

class TrayIcon {
public:
    TrayIcon();
    ~TrayIcon(); // removes the icon
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows the icon for owner with the tooltip (cut to 127 characters).
    // When it is already shown for owner only the tooltip is updated. False
    // for a null owner, without a session bus or without a watcher.
    bool add(GuiWindow* owner, const std::string& tooltip);
    // Changes the tooltip when the icon is shown and the text differs.
    void setTooltip(const std::string& tooltip);
    void remove();
    bool added() const { return added_; }
    const std::string& tooltip() const { return tooltip_; }

    // Hands the clicks that arrived to the owner window. Once per pass.
    void poll();

    // The service name the icon is registered under (empty when not added).
    std::string serviceName() const;

private:
    struct Bus;
    void serve();

    std::unique_ptr<Bus> bus_;
    GuiWindow* owner_ = nullptr;
    bool added_ = false;
    std::string tooltip_;
    mutable std::mutex mutex_; // guards sharedTooltip_ (read by the bus thread)
    std::string sharedTooltip_;
    std::atomic<bool> activated_{false}, menuAsked_{false}, watcherRestarted_{false}, stop_{false};
    std::thread thread_;
};

// What a click on the icon does with the main window: 0 show and restore it
// (it is hidden to the tray, not visible or minimised), 2 hide it to the
// tray (it is in front), else 1 bring it to the front.
int TrayClickAction(bool hiddenInTray, bool visible, bool minimized, bool inFront);

// A tooltip cut to at most 127 characters (UTF-8 characters, not bytes).
std::string CutTooltip(const std::string& text);

} // namespace platform
