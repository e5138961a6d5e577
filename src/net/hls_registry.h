#pragma once

#include "net/http_open.h"
#include "net/m3u8_playlist.h"

#include <memory>
#include <string>

// The process-wide registry of HLS sessions: readers of one address share one
// session (the server is asked once), a second opening of an address waits
// for the first, a session without readers stays parked for 10 s with its
// data, and an address whose VOD session failed before its first byte is
// refused for 60 s without asking the server. IsHlsUrl and OpenHlsReader are
// declared in http_open.h.
//
// Every function is thread-safe. The registry mutex is taken before a
// session's mutex; session objects are released only after it is unlocked.
namespace net {

class HlsCtenar;
class HttpCancel;
class HlsRelace;

// Parking, refusal and ended play sessions.
constexpr int64_t kHlsParkingMs = 10000;
constexpr int64_t kHlsRefusalMs = 60000;
constexpr int64_t kHlsVariantBandwidthLimit = 20000000;
constexpr size_t kHlsEndedPlaySessions = 64;

// Query values of an address: the value of name= (raw, up to the next '&';
// empty when absent) and StartTimeTicks in seconds (-1 when absent).
std::string UrlQueryValue(const std::string& address, const std::string& name);
double StartTimeTicksSeconds(const std::string& address);

void HlsReleaseExpiredParkedSessions();
void HlsReleaseAllParkedSessions();
void HlsReleaseParkedSessions(bool all);

// Releases every parked session when it goes. A short-lived program declares it before its decoders and players,
// so that the download threads of the sessions they leave parked end before the program's statics do.
struct ParkedHlsSessionsReleaser {
    ParkedHlsSessionsReleaser() = default;
    ParkedHlsSessionsReleaser(const ParkedHlsSessionsReleaser&) = delete;
    ParkedHlsSessionsReleaser& operator=(const ParkedHlsSessionsReleaser&) = delete;
    ~ParkedHlsSessionsReleaser() { HlsReleaseAllParkedSessions(); }
};

void HlsMarkPlaySessionEnded(const std::string& id);
bool HlsIsPlaySessionEnded(const std::string& id);
bool HlsIsPlaySessionEndedForUrl(const std::string& address);
// Cancels every running session whose address carries PlaySessionId=id; the count.
int HlsCancelPlaySession(const std::string& id);

// Queries over the sessions of one address (see each session's fields).
double HlsPlaylistSeconds(const std::string& address);
bool HlsCanSeekInSource(const std::string& address);
double HlsStreamStartTime(const std::string& address);
// The length of the address's title by the segments of a finished (VOD) playlist, -1 when no session of it knows
// one (none open, a live playlist).
double HlsTitleSeconds(const std::string& address);
double HlsTranscodeSpeed(const std::string& address);

// The media playlist an address plays, as an opening fetches it: the address's own, or for a master playlist the
// one of the variant ChooseHlsVariant takes under kHlsVariantBandwidthLimit. Blocks for the fetches (each with the
// playlist fetch's limits) unless cancel is cancelled. On failure error holds the reason and logLine the log's line of
// it (empty where none is logged); masterLine describes the chosen variant of a master playlist. Logs nothing.
struct HlsMediaPlaylistFetch {
    HlsPlaylist playlist;
    std::string finalUrl;
    std::string error;
    std::string logLine;
    std::string masterLine;
};
HlsMediaPlaylistFetch FetchHlsMediaPlaylist(const std::string& address, std::shared_ptr<HttpCancel> cancel = nullptr);
bool HlsSessionLooksDead(const std::string& address);
// "hls: relaci N, ctenaru R ..." over the running sessions; empty without any.
std::string HlsStatusText();

bool HlsWasRefusedRecently(const std::string& address, int64_t* ms);
void HlsNoteRefusal(const std::string& address);
// Forgets every refusal and ended play session (tests).
void HlsResetRegistryForTesting();

// Used by the session and reader themselves.
void HlsForgetSession(const std::string& openUrl, HlsRelace* session);
void HlsDetachReader(HlsCtenar* reader);

} // namespace net
