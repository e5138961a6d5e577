#pragma once

#include <X11/Xlib.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A connection of its own to the X display with one unmapped window, for the
// selection protocols behind the file clipboard and dragging files out. Its
// X errors (a requestor window that vanished, say) are ignored instead of
// ending the process. One thread uses one object; objects on different
// threads are independent.
namespace platform {

class X11Selection {
public:
    X11Selection() = default;
    ~X11Selection();
    X11Selection(const X11Selection&) = delete;
    X11Selection& operator=(const X11Selection&) = delete;

    // Opens $DISPLAY and creates the window; false without a display.
    bool open();
    Display* display() const { return display_; }
    Window window() const { return window_; }
    Atom atom(const char* name) const;

    // The server's current time (a zero-length property change on the window);
    // CurrentTime when no answer comes within a second.
    Time serverTime();

    // Waits until an event for which match holds is queued, takes it into
    // event and answers true; false at the deadline. Other events stay queued.
    bool waitFor(const std::function<bool(const XEvent&)>& match, XEvent& event,
                 std::chrono::steady_clock::time_point deadline);

    // Answers one selection request with a file list: "TARGETS", "TIMESTAMP",
    // "text/uri-list" and "x-special/gnome-copied-files"; anything else, or
    // null lists, is refused.
    void answer(const XSelectionRequestEvent& request, const std::string* uriList, const std::string* gnomeList,
                Time ownedSince);

    // The targets the owner of selection offers; false when it does not answer.
    bool targets(Atom selection, std::vector<Atom>& out, int timeoutMs = 1000);
    // The selection's contents converted to target (also when the owner sends
    // them in pieces); false when it refuses or does not answer in time.
    bool convert(Atom selection, Atom target, std::string& out, int timeoutMs = 1000);

private:
    bool requestAndWait(Atom selection, Atom target, int timeoutMs, XEvent& notify);
    bool readProperty(Atom property, std::string& bytes, Atom& type, int& format, bool remove);

    Display* display_ = nullptr;
    Window window_ = 0;
};

} // namespace platform
