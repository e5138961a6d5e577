/*
 * Builds and sends the PlaybackInfo request that tells the server how a film may be delivered.
 * getPlaybackInfo derives the codec order from the HEVC switches, has BuildEmbyDeviceProfile make
 * the JSON body, repeats the main limits in the query and passes the reply to
 * ParseEmbyPlaybackInfo. The switches are independent atomics shared by the whole process, so a
 * change affects the next request, not one already built. Two of them, HEVC failed and transcode
 * too slow, are only ever set during a run and cleared by the test reset alone.
 */
#include "net/emby/emby_playback_info.h"

#include "net/emby/emby_client.h"
#include "net/emby/emby_urls.h"
#include "platform/json_text.h"
#include "platform/log.h"

#include <atomic>
#include <nlohmann/json.hpp>

namespace net {

namespace {

std::atomic<bool> g_preferHevc{false};
std::atomic<bool> g_hevcFailed{false};
// -1 not probed yet, 0 no HEVC decoder, 1 decoder present.
std::atomic<int32_t> g_hevcProbe{-1};
std::atomic<int32_t> g_maxHeight{0};
std::atomic<bool> g_transcodeTooSlow{false};

const char* const kSubtitleFormats[] = {"srt",
                                        "subrip",
                                        "ass",
                                        "ssa",
                                        "vtt",
                                        "webvtt",
                                        "mov_text",
                                        "text",
                                        "sub",
                                        "idx",
                                        "vobsub",
                                        "smi",
                                        "ttml",
                                        "microdvd",
                                        "pgs",
                                        "pgssub",
                                        "hdmv_pgs_subtitle",
                                        "dvdsub",
                                        "dvd_subtitle",
                                        "dvbsub",
                                        "dvb_subtitle",
                                        "xsub",
                                        "eia_608"};

// An index outside this range, such as -1, is left out of both body and query, so no audio track
// is named.
bool InAudioRange(int32_t index) {
    return index >= 0 && index <= 4096;
}

} // namespace

int32_t EmbyMaxWidthFor(int32_t height) {
    // Adding 8 before dividing by 9 rounds up: 720 gives 11528 / 9 = 1280, and 480 gives 7688 / 9
    // = 854 where the exact value is 853.3. The 64-bit product avoids overflow for large heights.
    return static_cast<int32_t>((16LL * height + 8) / 9);
}

std::string BuildEmbyDeviceProfile(int32_t maxKbps, const std::string& mediaSourceId, int32_t audioStreamIndex,
                                   bool hevcFirst) {
    if (maxKbps < 1 || g_transcodeTooSlow.load()) return "{}";
    // Widened before multiplying, because a 32-bit product would overflow above 2147483 kbps. 8000
    // kbps becomes 8000000.
    const int64_t bps = static_cast<int64_t>(maxKbps) * 1000;
    // Read once, so the height and the width computed from it belong together even if another
    // thread changes the switch meanwhile.
    const int32_t h = g_maxHeight.load();
    nlohmann::json profile = nlohmann::json::object();
    if (h > 0) profile["MaxStaticBitrate"] = bps;
    profile["MaxStreamingBitrate"] = bps;
    profile["MusicStreamingTranscodingBitrate"] = bps;
    nlohmann::json subtitles = nlohmann::json::array();
    for (const char* format : kSubtitleFormats)
        subtitles.push_back({{"Format", format}, {"Method", "External"}});
    profile["SubtitleProfiles"] = std::move(subtitles);
    // Both codecs are listed in either case; hevcFirst changes just their order, so H.264 remains
    // available to the server.
    nlohmann::json video = {{"AudioCodec", "aac,ac3,mp3"},
                            {"Container", "ts"},
                            {"Protocol", "hls"},
                            {"Type", "Video"},
                            {"VideoCodec", hevcFirst ? "hevc,h264" : "h264,hevc"}};
    if (h > 0) {
        video["MaxHeight"] = h;
        video["MaxWidth"] = EmbyMaxWidthFor(h);
    }
    nlohmann::json audio = {{"AudioCodec", "aac,mp3"}, {"Container", "ts"}, {"Protocol", "hls"}, {"Type", "Audio"}};
    profile["TranscodingProfiles"] = nlohmann::json::array({std::move(video), std::move(audio)});
    nlohmann::json body = nlohmann::json::object();
    if (InAudioRange(audioStreamIndex)) body["AudioStreamIndex"] = audioStreamIndex;
    body["DeviceProfile"] = std::move(profile);
    // An invalid or empty id is dropped, not sent, and the request then names no version.
    if (IsValidEmbyId(mediaSourceId)) body["MediaSourceId"] = mediaSourceId;
    body["SubtitleStreamIndex"] = -1;
    return JsonDump(body, -1);
}

// The checks run from the user's setting to the failure to the probe, and the first that applies
// supplies the reason. A failure in this run outranks a positive probe, and an unknown probe
// blocks HEVC too, so none is returned only with the setting on, no failure and probe 1.
std::optional<std::string> EmbyHevcStatusText() {
    if (!g_preferHevc.load()) return std::string("vypnuto v Nastaveni");
    if (g_hevcFailed.load()) return std::string("HEVC se v tomhle behu neotevrel - zpatky na H.264");
    const int32_t probe = g_hevcProbe.load();
    if (probe < 0) return std::string("jeste nevime, jestli tenhle stroj HEVC otevre");
    if (probe == 0) return std::string("tenhle stroj HEVC neotevre (chybi rozsireni HEVC)");
    return std::nullopt;
}

void SetEmbyPreferHevc(bool on) {
    g_preferHevc.store(on);
}

void MarkEmbyHevcFailed() {
    // exchange returns the previous value, so with several threads reporting the failure just one
    // writes the log line.
    if (!g_hevcFailed.exchange(true)) platform::Log("emby: HEVC se neotevrel - dalsi tok si vyzadam v H.264");
}

void SetEmbyHevcSupported(bool yes) {
    const int32_t value = yes ? 1 : 0;
    // The start value -1 differs from both answers, so the first probe result is logged whichever
    // it is.
    if (g_hevcProbe.exchange(value) != value)
        platform::Log("emby: HEVC dekoder na tomhle stroji %s", yes ? "JE" : "NENI");
}

void SetEmbyMaxHeight(int32_t h) {
    g_maxHeight.store(h > 0 ? h : 0);
}

int32_t EmbyMaxHeight() {
    return g_maxHeight.load();
}

void MarkEmbyTranscodeTooSlow(double speed) {
    // The first report wins: its speed is logged, and later ones change nothing.
    if (!g_transcodeTooSlow.exchange(true))
        platform::Log("emby: server prekodovava %.2fx realneho casu - dalsi filmy se rovnou otevrou z puvodniho "
                      "souboru (mereno; snizeni kvality nepomaha)",
                      speed);
}

void ResetEmbyPlaybackSwitchesForTesting() {
    g_preferHevc.store(false);
    g_hevcFailed.store(false);
    g_hevcProbe.store(-1);
    g_maxHeight.store(0);
    g_transcodeTooSlow.store(false);
}

bool EmbyClient::getPlaybackInfo(const std::string& itemId, EmbyPlaybackInfo& info, int32_t maxKbps,
                                 const std::string& mediaSourceId, int32_t audioStreamIndex) {
    // Cleared before any check, so an early failure does not leave the previous item's sources
    // with the caller.
    info = EmbyPlaybackInfo();
    if (!requireSignIn()) return false;
    // The id is joined into the path without escaping, so it has to be validated first.
    if (!IsValidEmbyId(itemId)) {
        lastError = "neplatne id polozky";
        return false;
    }
    // Evaluated once, so the log line and the codec order in the body agree even if a switch
    // changes in between.
    const std::optional<std::string> hevcBlock = EmbyHevcStatusText();
    if (maxKbps > 0)
        platform::Log("emby: transkod si zada %s (%s)", hevcBlock ? "h264,hevc" : "hevc,h264",
                      hevcBlock ? hevcBlock->c_str() : "HEVC zapnute");
    const std::string body = BuildEmbyDeviceProfile(maxKbps, mediaSourceId, audioStreamIndex, !hevcBlock);
    std::string path = "/Items/" + itemId + "/PlaybackInfo?UserId=" + userId;
    // With 0 or a negative value the query carries the user id alone, matching the "{}" body.
    if (maxKbps > 0) {
        path += "&SubtitleStreamIndex=-1&MaxStreamingBitrate=" + std::to_string(static_cast<int64_t>(maxKbps) * 1000);
        const int32_t h = g_maxHeight.load();
        if (h > 0) path += "&MaxHeight=" + std::to_string(h) + "&MaxWidth=" + std::to_string(EmbyMaxWidthFor(h));
        if (InAudioRange(audioStreamIndex)) path += "&AudioStreamIndex=" + std::to_string(audioStreamIndex);
        if (IsValidEmbyId(mediaSourceId)) path += "&MediaSourceId=" + mediaSourceId;
    }
    std::string answer;
    // No error text is set here when the request fails, unlike the id check above and the parse
    // check below.
    if (!request("POST", path, body, answer)) return false;
    if (!ParseEmbyPlaybackInfo(answer, info)) {
        lastError = "server Emby nevratil zadny zdroj k prehrani";
        return false;
    }
    return true;
}

} // namespace net
