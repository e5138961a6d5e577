/*
 * Moves the browser between signed out and signed in, with the network part split off onto a
 * thread of its own. EmbyLoginThread leaves the token, the ids and any error text in the attempt;
 * EmbyApplyLogin then takes such values on the UI thread, points the shared client at the server
 * and starts loading the server info and the libraries. EmbySignOut undoes this and is also where
 * EmbyApplyLogin ends up when its input is unusable. Both work on the one state object that
 * EmbyBrowserState returns.
 */
#include "ui/emby/emby_sign_in.h"

#include "net/emby/emby_login_store.h"
#include "net/emby/emby_stream_cache.h"
#include "net/emby/emby_urls.h"
#include "platform/log.h"
#include "ui/emby/emby_browser_state.h"
#include "ui/emby/emby_playback.h"

#include <utility>

namespace ui {

namespace {
const char* const kClientVersion = "1.0.0";
}

// Works on its own EmbyClient, not the one in the browser state, so nothing the UI thread is
// drawing from changes while the request runs.
void EmbyLoginThread(EmbyLoginRequest request, EmbyLoginAttempt& attempt) {
    net::EmbyClient client;
    client.setServerUrl(request.server);
    client.clientVersion = kClientVersion;
    const bool ok = client.authenticateByName(request.userName, request.password);
    if (ok) {
        // Saved here, off the interface thread (the file is written through to the disk), before the window hears
        // of the success; a sign-out deletes it only after that.
        if (!net::SaveEmbyLogin(client.accessToken, client.userId, request.server))
            platform::Log("emby: prihlaseni se nepodarilo ulozit");
        attempt.accessToken = client.accessToken;
        attempt.userId = client.userId;
        attempt.userName = client.userName;
        attempt.message.clear();
    } else {
        attempt.message = client.lastError;
    }
    // The release order publishes the strings written above: a thread that loads 2 or 3 with
    // acquire order also sees the finished texts. Storing the status any earlier would let the
    // window read strings that are still being written.
    attempt.status.store(ok ? 2 : 3, std::memory_order_release);
}

void EmbyApplyLogin(const std::string& server, const std::string& userName, const std::string& userId,
                    const std::string& token) {
    const std::string normalised = net::NormalizeEmbyServerUrl(server);
    if (normalised.empty() || token.empty() || userId.empty()) {
        // Signing out rather than just returning also drops an earlier sign-in, so the browser
        // does not stay on the old server after a bad address or an empty token.
        EmbySignOut();
        return;
    }
    Stav& s = EmbyBrowserState();
    s.client.setServerUrl(normalised);
    s.client.setLogin(token, userId);
    s.client.userName = userName;
    s.client.clientVersion = kClientVersion;
    s.signedIn = true;
    s.serverText.clear();
    s.libraries.clear();
    // The lists of the previous account are emptied and marked as not loaded before NactiKnihovny
    // asks the new server; both selections go to -1 because an old index would point into another
    // list.
    s.librariesLoaded = false;
    s.levels.clear();
    s.items.clear();
    s.selectedItem = -1;
    s.channelsLoaded = false;
    s.channels.clear();
    s.selectedChannel = -1;
    // Only the length of the user name goes to the log, not the name itself.
    platform::Log("emby: prihlaseni k %s (uzivatel %zu znaku)", normalised.c_str(), userName.size());
    NactiInfo(s);
    NactiKnihovny(s);
}

void EmbySignOut() {
    Stav& s = EmbyBrowserState();
    // Assigning a fresh client drops the address, the token and the user name in one step.
    s.client = net::EmbyClient();
    s.signedIn = false;
    s.serverText.clear();
    s.libraries.clear();
    s.librariesLoaded = false;
    s.librariesLoading = false;
    s.librariesError.clear();
    s.levels.clear();
    s.items.clear();
    s.selectedItem = -1;
    s.listLoading = false;
    s.listJob.reset();
    s.listResult.reset();
    // The whole live-TV group.
    s.channels.clear();
    s.programmes.clear();
    s.channelsLoading = false;
    s.channelsLoaded = false;
    s.channelsError.clear();
    s.selectedChannel = -1;
    s.channelsJob.reset();
    s.channelsResult.reset();
    s.channelUrlJob.reset();
    s.channelUrlResult.reset();
    s.switchJob.reset();
    s.switchResult.reset();
    s.channelPlay = true;
    s.channelMessage.clear();
    s.infoJob.reset();
    s.infoResult.reset();
    s.librariesJob.reset();
    s.librariesResult.reset();
    s.session.active = false;
    s.session.reports.clear();
    net::ClearEmbyStreamCache();
    // The sink's clear callback may be unset, so it is tested before the call.
    if (GetEmbySubtitleSink().clear) GetEmbySubtitleSink().clear();
}

bool IsEmbySignedIn() {
    return EmbyBrowserState().signedIn;
}

std::string EmbyServerInfoText() {
    return EmbyBrowserState().serverText;
}

} // namespace ui
