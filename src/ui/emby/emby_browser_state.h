#pragma once

#include "net/emby/emby_client.h"
#include "net/emby/emby_item.h"
#include "net/emby/emby_replies.h"

#include <cstdint>
#include <deque>
#include <imgui.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The whole state of the media-server (Emby) browser and its playback glue:
// one process-wide record, ui::Stav, reached through EmbyBrowserState().
//
// Threads: every field belongs to the UI thread. Each exchange with the
// server runs as a job on a net::EmbyAsync slot: the UI thread makes a fresh
// result record, keeps one owner in the result slot and gives the other to
// the job together with a copy of the signed-in client; the job fills only
// its record. A later frame sees the slot's job done (poll) and takes the
// result over. Starting a new job on a slot orphans the older one, whose
// record is never looked at. Jobs never throw into the UI: the runner drops
// exceptions and the record stays "not ok".
namespace ui {

// The steady clock in seconds behind every timer of the Emby glue.
double MonotonicSeconds();

// Kinds of browsing level.
enum UrovenKind : int32_t {
    kUrovenLibrary = 1,
    kUrovenResume = 2,
    kUrovenSearch = 3,
    kUrovenSeasons = 4,
    kUrovenEpisodes = 5,
    kUrovenLiveTv = 6,
};

// One browsing level; title is its breadcrumb text.
struct Uroven {
    int32_t kind = kUrovenLibrary;
    std::string parentId, seriesId, seasonId, includeItemTypes, title, searchTerm;
};

// Job results.
struct InfoVysledek {
    bool ok = false;
    net::EmbySystemInfo info;
};
struct KnihovnyVysledek {
    bool ok = false;
    std::vector<net::EmbyView> views;
    std::string error;
};
struct KanalyVysledek {
    bool ok = false;
    std::vector<net::EmbyChannel> channels;
    std::map<std::string, std::string> programmes; // channel id -> programme airing now
    std::string error;
};
struct StrankaVysledek {
    bool ok = false;
    net::EmbyItemList page;
    std::string error;
};
struct DetailVerziVysledek {
    std::string itemId;
    bool ok = false;
    std::vector<net::EmbyMediaSource> versions;
    std::string preferredMediaSourceId;
};
struct PlakatVysledek {
    std::string key;
    bool ok = false;
    std::vector<uint8_t> pixels; // RGBA8, rows top to bottom
    int32_t width = 0, height = 0;
};
// The stream address of a live channel (adding channels to playlists).
struct PlaybackVysledek {
    bool ok = false;
    net::EmbyPlaybackInfo info;
    net::EmbyChannel channel;
    std::string error;
    int32_t maxBitrateKbps = 0;
    int64_t stopCount = 0;
    int32_t playlistIndex = -1;
};
// The playback information of an item just added to a playlist.
struct PolozkaVysledek {
    net::EmbyItem item;
    net::EmbyPlaybackInfo info;
    bool ok = false;
    std::string error;
    int32_t maxBitrateKbps = 0;
    int32_t playlistIndex = -1, rowIndex = -1;
    std::string url;
    bool play = false;
    int32_t audioStreamIndex = -1;
    int64_t stopCount = 0;
    bool versionsOnly = false;
};
// A fresh play session for a row whose address went stale.
struct ObnovaVysledek {
    net::EmbyPlaybackInfo info;
    bool ok = false;
    std::string error;
    int32_t playlistIndex = -1, rowIndex = -1;
    std::string itemId, playSessionId, mediaSourceId;
    int32_t maxBitrateKbps = 0;
};

// A playing row's stream switch: what was asked and, once the job ended, the server's answer.
struct PrepnutiVysledek {
    net::EmbyPlaybackInfo info;
    bool ok = false;
    int32_t playlistIndex = -1, row = -1;
    std::string itemId, oldPath, mediaSourceId, versionId;
    int32_t capKbps = 0, audioStreamIndex = -1;
    std::string noAnswerText, noAddressText, noOpenText; // shown when the switch fails at each step
    std::string doneLog, doneMessage;                    // logged and shown when it succeeded
};

// One cached poster: a texture of the current share group, or a failure that
// is not asked for again.
struct Plakat {
    ImTextureID texture = nullptr;
    int32_t width = 0, height = 0;
    bool failed = false;
};

// One queued playback report.
enum HlaseniKind : int32_t {
    kHlaseniPlaying = 0,
    kHlaseniProgress = 1,
    kHlaseniStopped = 2,
    kHlaseniStopTranscoding = 3
};
struct Hlaseni {
    int32_t kind = kHlaseniPlaying;
    net::EmbyPlaybackReport report;
};

// A start position still to be applied to a row.
struct ResumePending {
    bool active = false;
    uint32_t playlistIndex = 0xFFFFFFFFu;
    int32_t rowIndex = -1;
    std::string rowItemId;
    double startSeconds = 0.0;
    double deadline = 0.0;
    bool rowWasCurrent = false;
};

// The play session reported to the server.
struct PlaySession {
    bool active = false;
    int32_t playlistIndex = -1;
    std::string itemId, mediaSourceId, playSessionId;
    bool lastPaused = false;
    double lastProgressTime = 0.0;
    double lastPositionSeconds = 0.0;
    std::string lastEndedSessionKey; // item id + "/" + PlaySessionId
    net::EmbyAsync reportJob;
    std::deque<Hlaseni> reports; // oldest first, at most 8
};

struct Stav {
    net::EmbyClient client;
    bool signedIn = false;
    std::string serverText;
    net::EmbyAsync infoJob;
    std::shared_ptr<InfoVysledek> infoResult;
    std::vector<net::EmbyView> libraries;
    bool librariesLoaded = false, librariesLoading = false;
    std::string librariesError;
    net::EmbyAsync librariesJob;
    std::shared_ptr<KnihovnyVysledek> librariesResult;
    std::vector<Uroven> levels;
    std::vector<net::EmbyItem> items;
    int32_t totalRecordCount = 0;
    bool listLoading = false;
    std::string listError;
    int32_t selectedItem = -1;
    net::EmbyAsync listJob;
    std::shared_ptr<StrankaVysledek> listResult;
    // Live TV.
    std::vector<net::EmbyChannel> channels;
    std::map<std::string, std::string> programmes;
    bool channelsLoading = false, channelsLoaded = false;
    std::string channelsError;
    int32_t selectedChannel = -1;
    net::EmbyAsync channelsJob;
    std::shared_ptr<KanalyVysledek> channelsResult;
    net::EmbyAsync channelUrlJob;
    std::shared_ptr<PlaybackVysledek> channelUrlResult;
    bool channelPlay = true;
    std::string channelMessage;
    char searchText[128] = {};
    std::string detailMessage;
    // Posters (emby_posters.h); posterDevice is the share group the textures belong to.
    std::map<std::string, Plakat> posters;
    uint64_t posterDevice = 0;
    net::EmbyAsync posterJob;
    std::shared_ptr<PlakatVysledek> posterResult;
    // Versions of the item shown in the detail.
    net::EmbyAsync versionsJob;
    std::shared_ptr<DetailVerziVysledek> versionsResult;
    std::string detailItemId;
    std::vector<net::EmbyMediaSource> detailVersions;
    std::string selectedVersionId;
    std::string posterKeyInFlight;
    ResumePending resumePending;
    PlaySession session;
    net::EmbyAsync addJob;
    std::shared_ptr<PolozkaVysledek> addResult;
    net::EmbyAsync renewJob;
    std::shared_ptr<ObnovaVysledek> renewResult;
    net::EmbyAsync switchJob;
    std::shared_ptr<PrepnutiVysledek> switchResult;
    std::string lastRenewedItemId;
    std::string directSwitchedItemId;
    double lastRenewalTime = -1e9;
    int32_t maxBitrateKbps = 0;
};

// The single instance (built on first use).
Stav& EmbyBrowserState();

// Job starters.
void NactiInfo(Stav& s);
void NactiKnihovny(Stav& s);
void NactiKanaly(Stav& s);
void NactiSeznam(Stav& s, bool append);
// The versions request of the item detail for a playable item.
void NactiVerze(Stav& s, const std::string& itemId);

// Level operations (each clears detailMessage and starts a new list).
void OtevriHledani(Stav& s, const std::string& term);
void OtevriKnihovnu(Stav& s, const net::EmbyView& view);
void OtevriPolozku(Stav& s, const net::EmbyItem& item);
void OtevriRozkoukane(Stav& s);
void ZpetOUroven(Stav& s);

// The libraries the browser shows: no collection type, or films, series,
// collections, music videos, playlists and live TV.
bool JePodporovanaKnihovna(const std::string& collectionType);

// Takeover of the browser's own finished jobs: info, libraries, page and
// channels (PrevzitSeznamy), then the versions (PrevzitVerze); the playback
// jobs are taken over by PrevzitVysledky, which runs the two around the
// channel address.
void PrevzitSeznamy(Stav& s);
void PrevzitVerze(Stav& s);
void PrevzitJobyProhlizece(Stav& s);

} // namespace ui
