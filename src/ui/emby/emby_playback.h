#pragma once

#include "net/emby/emby_item.h"
#include "net/emby/emby_replies.h"
#include "ui/emby/emby_browser_state.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The playback glue of the media-server (Emby) browser: items and live
// channels become playlist rows, the server learns what plays (start,
// progress, stop and the end of every transcode the player leaves behind),
// stale addresses are renewed, a transcode that cannot keep up is switched to
// the original file, and the user's quality, audio-stream and version
// requests are carried out. ui::EmbyFrameTick does all of it once per frame.
//
// An Emby row is a stream row with streamSource "EMBY" and a non-empty
// streamItemId; a transcoding row is an Emby row whose address is an HLS
// master playlist. Threads: everything here runs on the UI thread; only the
// job bodies run on net::EmbyAsync threads, each with its own client copy,
// writing only their result record; the stream switches too (PrepnoutTok),
// so that a slow server never holds up a frame.
class Player;
class Playlist;
struct AppUiState;

namespace ui {

// Adding items and channels.
bool PridatPolozku(Stav& s, Player& player, AppUiState& ui, const net::EmbyItem& item, bool play, double startSeconds);
void ZjistiAdresuKanalu(Stav& s, const net::EmbyChannel& channel, bool play, Player* player, AppUiState* ui);
void DokoncitPolozku(Stav& s, Player& player, AppUiState& ui, const PolozkaVysledek& result);
void PridatKanal(Stav& s, Player& player, AppUiState& ui, const PlaybackVysledek& result);
// Records the streams and versions of an address in the stream cache.
void ZapsatStopyToku(Stav& s, const std::string& address, const std::string& itemId, const std::string& mediaSourceId,
                     const std::vector<net::EmbyMediaStream>& streams, int32_t audioStreamIndex,
                     const std::vector<net::EmbyMediaSource>& versions);
std::vector<net::EmbyMediaSource> VerzeZPlaybackInfo(const net::EmbyPlaybackInfo& info);
// The subtitle sources the video window can offer for an Emby address: one per
// subtitle stream with an index, text subtitles with their download address;
// equal labels are told apart by " #" and the stream index.
std::vector<video::SubtitleSource> EmbySubtitleSources(const net::EmbyClient& client, const std::string& itemId,
                                                       const std::string& mediaSourceId,
                                                       const std::vector<net::EmbyMediaStream>& streams);
// Where the subtitle sources of Emby addresses go (the video windows' list of
// server subtitles): set receives every address written into a row with its
// sources (also an empty list), clear runs at sign-out. Either may be empty.
struct EmbySubtitleSink {
    std::function<void(const std::string& address, const std::vector<video::SubtitleSource>& sources)> set;
    std::function<void()> clear;
};
void SetEmbySubtitleSink(EmbySubtitleSink sink);
const EmbySubtitleSink& GetEmbySubtitleSink();
// The playable transcoding address of a PlaybackInfo source (absolute, no
// burnt-in subtitles, one segment ahead); empty without a transcodingUrl.
std::string PrehratelnaAdresaTranskodu(const net::EmbyClient& client, const net::EmbyPlaybackSource& source);

// Play sessions and reports.
struct HranaPolozka {
    bool found = false;
    bool awaitingFreshAddress = false;
    int32_t playlist = -1;
    std::string itemId, mediaSourceId, url;
    double positionSeconds = 0.0;
    bool paused = false;
};
constexpr size_t kMaxQueuedReports = 8;
constexpr double kProgressIntervalSeconds = 10.0;
HranaPolozka NajdiHranouPolozku(Player& player);
void HlasitPrehravani(Stav& s, Player& player);
void ZaraditHlaseni(Stav& s, int32_t kind, const std::string& itemId, const std::string& mediaSourceId,
                    double positionSeconds, bool paused);
void OdesliFrontu(Stav& s);
void UkoncitRelaci(Stav& s, const std::string& itemId, const std::string& playSessionId,
                   const std::string& mediaSourceId, const std::string& reason);
void UkoncitJinePolozky(Stav& s, Player& player, const net::EmbyItem& keep, const std::string& reason);
// At exit: posters released, one last Stopped report (1.5 s at most), queue dropped.
void EmbyShutdown();

// Renewal, watchdog and switching.
void OznacMrtveRelace(Stav& s, Player& player);
void ObnovMrtvouRelaci(Stav& s, Player& player);
void PouzijObnovu(Stav& s, Player& player, const ObnovaVysledek& result);
// Switches a playing transcode to the original file when the server transcodes slower than real time
// (net::HlsTranscodeSpeed below kSlowTranscodeSpeed) and no more than kSlowTranscodeAheadSeconds of media are
// buffered ahead of the playback position.
void HlidatTranskod(Stav& s, Player& player, AppUiState& ui);
void PrepnoutKvalitu(Stav& s, Player& player, AppUiState& ui);
void PrepnoutZvukovouStopu(Stav& s, Player& player, AppUiState& ui);
void PrepnoutVerzi(Stav& s, Player& player, AppUiState& ui);
// A playing row's stream switched (another cap, audio stream or version): asks the server on a job and returns
// at once; false when the row is not valid or a switch is still under way. The answer is carried out by
// DokoncitPrepnuti (from EmbyFrameTick): the stream reopened at the position it has then, doneLog logged and
// doneMessage shown; a failure shows the matching text, and a row that changed meanwhile is left alone.
bool PrepnoutTok(Stav& s, Player& player, Playlist& playlist, int32_t row, int32_t capKbps, int32_t audioStreamIndex,
                 const std::string& noAnswerText, const std::string& noAddressText, const std::string& noOpenText,
                 const std::string& versionId, const std::string& doneLog, const std::string& doneMessage);
bool DokoncitPrepnuti(Stav& s, Player& player, const PrepnutiVysledek& result);
constexpr double kSlowTranscodeSpeed = 0.95;
constexpr double kSlowTranscodeAheadSeconds = 5.0;
constexpr double kRenewalPauseSeconds = 10.0;

// The frame tick and the takeover of finished jobs.
void EmbyFrameTick(Player& player, AppUiState& ui);
void PrevzitVysledky(Stav& s, Player& player, AppUiState& ui);

// Whether a row takes part in the Emby glue.
bool JeEmbyRadek(const Playlist& playlist, int32_t row);

} // namespace ui
