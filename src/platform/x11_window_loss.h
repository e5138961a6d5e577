#pragma once

#include <type_traits>

// Windows and the display connection taken away from outside the program:
// another client destroying one of its windows, the X server closing the
// connection (as xkill does, which takes every window of the program with
// it), or the X server itself ending (a desktop session that crashed or
// restarted). Xlib's default handlers would end the process for either (an
// error naming a window that is gone; a broken connection). Here errors about
// windows that are gone are logged and ignored, so that a destroyed window
// can be treated as closed, and a lost connection, on any of the process's
// connections, is noted instead of ending the process, so that the program
// ends through its own shutdown with its state saved. After the loss nothing
// may talk to that connection again (no X, GL or SDL window call). The window
// system installs this for its display; UI thread, except where a function
// says otherwise (DisplayConnectionLost may be read by any thread).
namespace platform {

// Watches the display (an Xlib Display*): catches SIGPIPE once (left at its
// default, a write to the closed connection would end the process before the
// loss is seen), and puts the handlers in front again
// when another library replaced them (the handler that was there before
// still gets every other error). Called at the window system's start and at
// every pump of its events.
void WatchForLostWindows(void* display);

// Before the window system opens its connection: the first connection the process opens from now on (the window
// system's own, which it opens before any other) is watched as soon as it is open, as WatchForLostWindows does, so
// that a connection closed while the window system starts (its hidden window and GL context made) is seen and the
// start can be left (UnlessConnectionLost) instead of going on over the empty answers. WatchForLostWindows then names
// the display once the window system has it. False takes the wish back once the window system's start has opened
// its connections (another library's connection opened later is not the window system's). UI thread.
void WatchNextConnectionOpened(bool watch);

// Forgets the display and what was noted about it (the window system ends;
// a new display may come at the same address, with the same window ids).
void StopWatchingForLostWindows();

// Notes that the X window with this id was destroyed from outside: every
// later error that names it is ignored.
void NoteWindowGone(unsigned long window);

// True when NoteWindowGone named the window, and for every window once the
// connection was lost.
bool WindowGone(unsigned long window);

// Before the window system lets go of a window that is gone: SDL hides a
// window before destroying it and waits for the server's unmap notice, which
// never comes for a window that no longer exists. The notice is queued for it.
void QueueUnmapNoticeForGoneWindow(void* display, unsigned long window);

// True once the watched display's connection was lost.
bool DisplayConnectionLost();

// Puts the handler of broken connections back in front of one another library installed when it opened its own
// connection (GTK does at its start); any thread.
void TakeConnectionErrorsFirst();

// True once this connection (any Xlib Display* of the process) was found broken; any thread.
bool XConnectionLost(void* display);

// Runs work (any callable without arguments) and leaves it at once when the watched connection is found closed
// while it runs: the libraries that make windows and GL contexts and make them current (SDL, GLX) take the empty
// answers of a closed connection for real ones and crash on them, and the server may close it at any moment. What
// the work made up to there is left to the end of the process. False when the connection was lost before or during
// the work. The work must not call into the window system while it holds anything that needs destroying (a string,
// a lock): those calls may be left without returning. UI thread.
template <class Work> bool UnlessConnectionLost(Work&& work);

namespace detail {
bool RunUnlessConnectionLost(void (*run)(void*), void* work);
} // namespace detail

template <class Work> bool UnlessConnectionLost(Work&& work) {
    using Callable = std::remove_reference_t<Work>;
    return detail::RunUnlessConnectionLost([](void* w) { (*static_cast<Callable*>(w))(); },
                                           const_cast<void*>(static_cast<const void*>(&work)));
}

} // namespace platform
