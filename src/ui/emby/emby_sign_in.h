#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Signing in to the media server (Emby): the sign-in thread body that the
// Settings window starts, applying a sign-in to the browser, signing out, and
// the two queries the menus and the Settings window ask.
//
// Threads: EmbyLoginThread runs on its own thread and writes only the saved
// sign-in and the attempt's fields (texts first, the status last); everything
// else runs on the UI thread.
namespace ui {

// What the Settings window hands to the sign-in thread (owned by the thread).
struct EmbyLoginRequest {
    std::string server, userName, password;
};

// The sign-in result fields the Settings window keeps. status: 0 idle,
// 1 running (set by the window before it starts the thread), 2 succeeded,
// 3 failed. The texts are read only after status 2 or 3 was seen.
struct EmbyLoginAttempt {
    std::atomic<int32_t> status{0};
    std::string message, accessToken, userId, userName;
};

// Signs in by name and password with a fresh client and, on success, saves the sign-in for the next start before it
// reports; never touches the browser.
void EmbyLoginThread(EmbyLoginRequest request, EmbyLoginAttempt& attempt);
// Signs the browser in with a token (from the Settings window or the saved
// sign-in); an address that does not normalise, an empty token or user id
// signs out instead.
void EmbyApplyLogin(const std::string& server, const std::string& userName, const std::string& userId,
                    const std::string& token);
// Back to the signed-out state: lists, live TV, the play session (without any
// report), the stream cache. Posters and the jobs of the playback glue stay.
void EmbySignOut();
bool IsEmbySignedIn();
// "Emby 4.8.0.80 (Sklep)" once the server described itself, else empty.
std::string EmbyServerInfoText();

} // namespace ui
