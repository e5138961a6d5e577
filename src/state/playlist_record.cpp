/*
 * Builds a playlist in the player from its JSON record and writes one back: route, settings,
 * tracks, plug-ins and built-in effects. On reading, the playlist is created first and filled
 * through its own setters, and the current row is set last, when the number of rows is known. Each
 * stored track goes one of three ways, as a stream, a radio or a file, and only files take the
 * full set of per-track keys. Writing leaves out track values equal to their defaults, so the
 * defaults tested there and those of a new row have to agree. Addresses from the EMBY source are
 * redacted on both ways.
 */
#include "state/playlist_record.h"

#include "audio/effects/builtin_effects.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "net/emby/emby_urls.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "state/json_readers.h"
#include "state/plugin_list_record.h"
#include "state/stored_url.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The bits a stored random mask may carry. ReadFileTrackKeys clears the others, and WriteTrack
// leaves out a mask equal to this value.
constexpr uint64_t kImageMaskBits = 0x1FFFE7FDFFFFull;

// Seconds bounds are compared as 32-bit floats and are inclusive.
float SecondsInRange(float value, float lo, float hi, float fallback, const char* key) {
    // Limits and value are both floats widened to double, so a stored 0.1 meets the 0.1f limit
    // exactly and is accepted. A value outside is replaced by the fallback, not moved to the
    // nearer limit.
    return static_cast<float>(SaneNumber(value, lo, hi, fallback, key));
}

// Meant for a playlist just created: a missing member gets the fixed default written here, not the
// value the playlist holds.
void ReadSettings(const json& v, Playlist& p) {
    p.loop = JsonGetBool(v, "loop", false);
    p.loopOne = JsonGetBool(v, "loopOne", false);
    p.shuffle = JsonGetBool(v, "shuffle", false);
    p.shuffleNoRepeat = JsonGetBool(v, "shuffleNoRepeat", false);
    p.parallel = JsonGetBool(v, "parallel", false);
    p.tabColorIdx = JsonGetInt(v, "tabColorIdx", -1);
    // The middle argument of ChoiceOr is the highest choice allowed: 0, 1 and 2 pass here, while 3
    // or -1 gives 0.
    p.endOfTrackAction = ChoiceOr(JsonGetInt(v, "endOfTrackAction", 0), 2, 0);
    p.crossfade = JsonGetBool(v, "crossfade", false);
    p.crossfadeSeconds = JsonGetFloat(v, "crossfadeSeconds", 3.0f);
    // The fallback is 1, so a curve outside 0..3 does not become curve 0.
    p.crossfadeCurve = ChoiceOr(JsonGetInt(v, "crossfadeCurve", 1), 3, 1);
    p.crossfadeOnManualSwitch = JsonGetBool(v, "crossfadeOnManualSwitch", false);
    p.crossfadeVideo = JsonGetBool(v, "crossfadeVideo", false);
    p.seekCrossfade = JsonGetBool(v, "seekCrossfade", false);
    p.seekCrossfadeVideo = JsonGetBool(v, "seekCrossfadeVideo", false);
    p.seekCrossfadeSeconds = JsonGetFloat(v, "seekCrossfadeSeconds", 1.0f);
    p.seekCrossfadeCurve = ChoiceOr(JsonGetInt(v, "seekCrossfadeCurve", 1), 3, 1);
    p.skipLeadingSilence = JsonGetBool(v, "skipLeadingSilence", false);
    // A level of -90 gives -40, not -80, because values outside the range fall back.
    p.skipSilenceDb = SecondsInRange(JsonGetFloat(v, "skipSilenceDb", -40.0f), -80.0f, 0.0f, -40.0f, "skipSilenceDb");
    p.skipTrailingSilence = JsonGetBool(v, "skipTrailingSilence", false);
    p.tailSilenceWindowSec =
        SecondsInRange(JsonGetFloat(v, "tailSilenceWindowSec", 30.0f), 1.0f, 600.0f, 30.0f, "tailSilenceWindowSec");
    p.endFadeout = JsonGetBool(v, "endFadeout", false);
    // A stored length of 0 lies below 0.1 and so gives 3 seconds; the fade is switched off by
    // endFadeout, not by its length.
    p.endFadeoutSeconds =
        SecondsInRange(JsonGetFloat(v, "endFadeoutSeconds", 3.0f), 0.1f, 30.0f, 3.0f, "endFadeoutSeconds");
    p.stopFadeout = JsonGetBool(v, "stopFadeout", false);
    p.stopFadeoutSeconds =
        SecondsInRange(JsonGetFloat(v, "stopFadeoutSeconds", 1.5f), 0.1f, 30.0f, 1.5f, "stopFadeoutSeconds");
    p.stopFadeoutShape = ChoiceOr(JsonGetInt(v, "stopFadeoutShape", 0), 6, 0);
    p.stopFadeoutPerTrack = JsonGetBool(v, "stopFadeoutPerTrack", false);
    p.stopHardOnSecondPress = JsonGetBool(v, "stopHardOnSecondPress", false);
    p.stopSkipToNext = JsonGetBool(v, "stopSkipToNext", false);
    p.playFadeIn = JsonGetBool(v, "playFadeIn", false);
    p.playFadeInSeconds =
        SecondsInRange(JsonGetFloat(v, "playFadeInSeconds", 1.5f), 0.1f, 30.0f, 1.5f, "playFadeInSeconds");
    p.seekLocked = JsonGetBool(v, "seekLocked", false);
}

// The "output" object is used only for ASIO. For the other kinds the route comes from "device",
// which WritePlaylistJson writes whatever the kind is.
void ReadRoute(Player& player, const json& v, Playlist& p) {
    const json* output = JsonMember(v, "output");
    if (output && output->is_object() && JsonGetString(*output, "kind", std::string()) == "asio") {
        OutputSelection sel;
        // The same number as in the switch of WritePlaylistJson, where 2 is written as "asio"; the
        // two must change together.
        sel.kind = 2;
        sel.asioDriver = JsonGetString(*output, "name", std::string());
        // A negative channel becomes 0; there is no upper limit here, as the driver's channel
        // count is not looked at.
        sel.startChannel = std::max(0, JsonGetInt(*output, "startChannel", 0));
        sel.mono = JsonGetBool(*output, "mono", false);
        // An ASIO entry without a driver name cannot be routed and falls through to the device
        // name below.
        if (!sel.asioDriver.empty()) {
            player.setPlaylistOutput(&p, sel, true);
            return;
        }
    }
    // A device that is not listed now keeps the route: the playlist plays on the default device until it appears.
    const std::string device = JsonGetString(v, "device", std::string());
    // An empty name makes no call, so the playlist keeps the route it got when it was created.
    if (!device.empty()) player.setPlaylistOutput(&p, player.deviceRoute(device), true);
}

// Takes the null that JsonMember gives for a missing member. Unlike JsonGetInt and JsonGetFloat,
// it does not count booleans as numbers.
bool IsNumber(const json* v) {
    return v && v->is_number();
}
// 5 passes and 5.0 does not: a number written with a fraction is held as floating point and is not
// cut to an integer here.
bool IsInteger(const json* v) {
    return v && (v->is_number_integer());
}

// Applies the stored keys to row n, which must exist. Most keys act only when present with the
// right type, so the row otherwise keeps what addFile gave it.
void ReadFileTrackKeys(const json& o, Playlist& p, int n) {
    // Call it only after IsNumber, since get would throw on another type. It limits long times but
    // lets negative ones through to the setters.
    auto seconds = [](const json* v) { return CapStoredSeconds(v->get<double>()); };
    if (const json* v = JsonMember(o, "startOffset"); IsNumber(v)) p.setStartOffset(n, seconds(v));
    if (const json* v = JsonMember(o, "endOffset"); IsNumber(v)) p.setEndOffset(n, seconds(v));
    if (const json* v = JsonMember(o, "audioTrack"); IsInteger(v))
        p.setTrackAudioTrack(n, JsonGetInt(o, "audioTrack", -1));
    if (JsonGetBool(o, "forceExternalDecoder", false)) p.setTrackForceExternalDecoder(n, true);
    if (const json* v = JsonMember(o, "subtitleSel"); v && v->is_string()) p.setSubtitleSel(n, v->get<std::string>());
    if (const json* v = JsonMember(o, "imageSeconds"); IsNumber(v)) p.setImageSeconds(n, v->get<double>());
    const json* transition = JsonMember(o, "imageTransition");
    const json* transitionMs = JsonMember(o, "imageTransitionMs");
    // setImageTransition takes kind and duration together, so whichever of the two is missing is
    // filled in with the row's present value. With only the duration stored as 800, the kind stays
    // and 800 is set.
    const int ms = IsInteger(transitionMs) ? JsonGetInt(o, "imageTransitionMs", 500) : p.getImageTransitionMs(n);
    if (IsInteger(transition))
        p.setImageTransition(n, JsonGetInt(o, "imageTransition", 1), ms);
    else if (IsInteger(transitionMs))
        p.setImageTransition(n, p.getImageTransition(n), ms);
    // Only a non-negative integer is accepted, because a negative one converted to 64 unsigned
    // bits would turn on bits nobody stored.
    if (const json* v = JsonMember(o, "imageRandomMask"); v && v->is_number_unsigned())
        p.setImageRandomMask(n, v->get<uint64_t>() & kImageMaskBits);
    const json* loopStart = JsonMember(o, "loopStart");
    const json* loopEnd = JsonMember(o, "loopEnd");
    // A loop needs both ends; with one of them missing the row's loop is left alone.
    if (IsNumber(loopStart) && IsNumber(loopEnd))
        p.setLoopRegion(n, seconds(loopStart), seconds(loopEnd), JsonGetBool(o, "loopEnabled", false));
    if (const json* v = JsonMember(o, "fadeInSec"); IsNumber(v)) {
        // Set directly on the track, so the lower limit of zero has to be applied here.
        p.tracks[static_cast<size_t>(n)].fadeInSec = std::max(0.0, seconds(v));
        p.setFadeInShape(n, ChoiceOr(JsonGetInt(o, "fadeInShape", 0), 6, 0));
    }
    // The shape is read only along with a length, just as WriteTrack stores the two together.
    if (const json* v = JsonMember(o, "fadeOutSec"); IsNumber(v)) {
        p.setFadeOutSeconds(n, seconds(v));
        p.setFadeOutShape(n, ChoiceOr(JsonGetInt(o, "fadeOutShape", 0), 6, 0));
    }
    // Assigned in either case, so a missing key switches it off, whereas "played" below can only
    // switch its mark on.
    p.tracks[static_cast<size_t>(n)].videoFadeFollowsAudio = JsonGetBool(o, "videoFadeFollowsAudio", false);
    if (JsonGetBool(o, "played", false)) p.setPlayed(n, true);
}

void ReadTrack(const json& e, Playlist& p) {
    // An element that is a plain text is a file path with no settings of its own.
    if (e.is_string()) {
        p.addFile(e.get<std::string>());
        return;
    }
    if (!e.is_object()) return;
    const std::string path = ReadPathJson(e, "path", std::string());
    // Without a path there is nothing to add, so the element gives no row and the later rows move
    // up by one.
    if (path.empty()) return;
    // Tested before radio, so an element marked as both becomes a stream.
    if (JsonGetBool(e, "stream", false)) {
        const std::string source = JsonGetString(e, "streamSource", std::string());
        const bool emby = source == "EMBY";
        // A missing title falls back to the path, and a missing length to 0.
        const int n =
            p.addStream(emby ? RedactStoredUrl(path) : path, JsonGetString(e, "title", path),
                        CapStoredSeconds(JsonGetDouble(e, "length", 0.0)), JsonGetBool(e, "streamLive", false), source,
                        JsonGetString(e, "streamItemId", std::string()));
        // A negative index means that no row was added, so there is nothing to set the remaining
        // keys on.
        if (n < 0) return;
        // The stored address lost its sign-in: the media browser asks for a fresh session.
        if (emby) p.tracks[static_cast<size_t>(n)].needsFreshUrl = true;
        if (const json* v = JsonMember(e, "subtitleSel"); v && v->is_string())
            p.setSubtitleSel(n, v->get<std::string>());
        // Every row keeps its played mark, a stream's too.
        if (JsonGetBool(e, "played", false)) p.setPlayed(n, true);
        return;
    }
    if (JsonGetBool(e, "radio", false)) {
        const int n = p.addRadio(path, JsonGetString(e, "title", path));
        if (n >= 0 && JsonGetBool(e, "played", false)) p.setPlayed(n, true);
        return;
    }
    p.addFile(path);
    // The new file is taken to be the last row, so nothing may be added to the playlist between
    // these two calls.
    ReadFileTrackKeys(e, p, p.count() - 1);
}

} // namespace

// Values that are not set or equal the default are left out to keep long lists small. forState
// affects a single key, forceExternalDecoder, which is written only when it is true.
json WriteTrack(const PlaylistTrack& t, bool forState) {
    json o = json::object();
    const bool emby = t.stream && t.streamSource == "EMBY";
    // For this source the address is first passed through SetEmbyStartTimeTicks with 0 and then
    // redacted; other paths are stored unchanged.
    WritePathJson(o, "path", emby ? RedactStoredUrl(net::SetEmbyStartTimeTicks(t.path, 0.0)) : t.path);
    if (t.radio) {
        o["radio"] = true;
        o["title"] = t.title;
    }
    if (t.stream) {
        o["stream"] = true;
        // The title can itself be an address, as ReadTrack uses the path when no title is stored,
        // so it is redacted in that case.
        o["title"] = emby ? RedactIfUrl(t.title) : t.title;
        o["streamLive"] = t.streamLive;
        o["streamSource"] = t.streamSource;
        o["length"] = t.length;
        if (!t.streamItemId.empty()) o["streamItemId"] = t.streamItemId;
    }
    // Zero is a real offset and is written; a negative one counts as not set.
    if (t.startOffset >= 0.0) o["startOffset"] = t.startOffset;
    if (t.endOffset >= 0.0) o["endOffset"] = t.endOffset;
    if (t.played) o["played"] = true;
    if (t.audioTrack >= 0) o["audioTrack"] = t.audioTrack;
    if (forState && t.forceExternalDecoder) o["forceExternalDecoder"] = true;
    if (!t.subtitleSel.empty()) o["subtitleSel"] = t.subtitleSel;
    // A loop that is empty or reversed is not stored, and its enabled mark goes with it.
    if (t.loopStart >= 0.0 && t.loopStart < t.loopEnd) {
        o["loopStart"] = t.loopStart;
        o["loopEnd"] = t.loopEnd;
        o["loopEnabled"] = t.loopEnabled;
    }
    if (t.fadeInSec > 0.0) {
        o["fadeInSec"] = t.fadeInSec;
        o["fadeInShape"] = t.fadeInShape;
    }
    if (t.fadeOutSec > 0.0) {
        o["fadeOutSec"] = t.fadeOutSec;
        o["fadeOutShape"] = t.fadeOutShape;
    }
    if (t.videoFadeFollowsAudio) o["videoFadeFollowsAudio"] = true;
    // The image keys are written only for image files. The numbers 5.0, 1 and 500 and the full
    // mask must match what a new row starts with: a value left out here is not set on reading, so
    // a different default would change saved rows.
    if (platform::IsImagePath(t.path)) {
        if (t.imageSeconds != 5.0) o["imageSeconds"] = t.imageSeconds;
        if (t.imageTransition != 1) o["imageTransition"] = t.imageTransition;
        if (t.imageTransitionMs != 500) o["imageTransitionMs"] = t.imageTransitionMs;
        if (t.imageRandomMask != kImageMaskBits) o["imageRandomMask"] = t.imageRandomMask;
    }
    return o;
}

// Gives a playlist even for a value that is no object: the readers then return their defaults, so
// it is called "Playlist" and has no rows.
Playlist* ReadPlaylistJson(Player& player, const json& value, bool deferDefaultRoute,
                           const std::function<bool()>& stopRequested) {
    const auto started = std::chrono::steady_clock::now();
    Playlist* p = player.createPlaylist(JsonGetName(value, "name", "Playlist"), deferDefaultRoute);
    ReadRoute(player, value, *p);
    p->engine.setVolume(JsonGetFloat(value, "volume", 1.0f));
    ReadSettings(value, *p);
    if (const json* tracks = JsonMember(value, "tracks"); tracks && tracks->is_array()) {
        size_t read = 0;
        for (const json& e : *tracks) {
            // Asks once per 1024 elements, as the low ten bits of the counter are zero at 1024,
            // 2048 and so on; a list of 1000 is read without asking. After a stop the rows read so
            // far stay, and the steps below still run.
            if ((++read & 1023) == 0 && stopRequested && stopRequested()) break;
            ReadTrack(e, *p);
        }
    }
    ReadPluginListJson(value, p->engine.plugins());
    ReadBuiltinEffectsJson(value, p->engine.effects());
    // Has to follow the tracks, because the index is checked against the number of rows. An index
    // of -1, or one past rows that were skipped or not reached, leaves the current row as it was.
    const int current = JsonGetInt(value, "current", 0);
    if (current >= 0 && current < p->count()) p->current = current;
    // Measured from before the playlist was created, so the time covers the route, tracks,
    // plug-ins and effects; 300 is the limit in milliseconds handed to LogIfSlow.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    platform::LogIfSlow("nacteni playlistu", p->name, ms, 300.0);
    return p;
}

// Unlike the track writer, this writes the settings even at their defaults. Without withTracks the
// "tracks" member is still there, as an empty array.
json WritePlaylistJson(const Player& player, const Playlist& p, bool forState, bool withTracks) {
    json o = json::object();
    o["name"] = p.name;
    // Written as "device" and, for the default kind, again as the name inside "output"; ReadRoute
    // uses the first.
    const std::string device = PlaylistDeviceName(player, p);
    o["device"] = device;
    switch (p.output.kind) {
    case 2:
        o["output"] = json{{"kind", "asio"},
                           {"name", p.output.asioDriver},
                           {"startChannel", p.output.startChannel},
                           {"mono", p.output.mono}};
        break;
    case 3:
        // A null is no object, so ReadRoute passes over it and goes by "device".
        o["output"] = nullptr;
        break;
    default:
        o["output"] = json{{"kind", "wasapi"}, {"name", device}};
        break;
    }
    // Widening a float to double is exact, so reading the number back as a float gives the same
    // value.
    o["volume"] = static_cast<double>(p.engine.volume());
    o["loop"] = p.loop;
    o["loopOne"] = p.loopOne;
    o["shuffle"] = p.shuffle;
    o["shuffleNoRepeat"] = p.shuffleNoRepeat;
    o["parallel"] = p.parallel;
    o["tabColorIdx"] = p.tabColorIdx;
    o["endOfTrackAction"] = p.endOfTrackAction;
    o["crossfade"] = p.crossfade;
    o["crossfadeSeconds"] = static_cast<double>(p.crossfadeSeconds);
    o["crossfadeCurve"] = p.crossfadeCurve;
    o["crossfadeOnManualSwitch"] = p.crossfadeOnManualSwitch;
    o["crossfadeVideo"] = p.crossfadeVideo;
    o["seekCrossfade"] = p.seekCrossfade;
    o["seekCrossfadeVideo"] = p.seekCrossfadeVideo;
    o["seekCrossfadeSeconds"] = static_cast<double>(p.seekCrossfadeSeconds);
    o["seekCrossfadeCurve"] = p.seekCrossfadeCurve;
    o["skipLeadingSilence"] = p.skipLeadingSilence;
    o["skipSilenceDb"] = static_cast<double>(p.skipSilenceDb);
    o["skipTrailingSilence"] = p.skipTrailingSilence;
    o["tailSilenceWindowSec"] = static_cast<double>(p.tailSilenceWindowSec);
    o["endFadeout"] = p.endFadeout;
    o["endFadeoutSeconds"] = static_cast<double>(p.endFadeoutSeconds);
    o["stopFadeout"] = p.stopFadeout;
    o["stopFadeoutSeconds"] = static_cast<double>(p.stopFadeoutSeconds);
    o["stopFadeoutShape"] = p.stopFadeoutShape;
    o["stopFadeoutPerTrack"] = p.stopFadeoutPerTrack;
    o["stopHardOnSecondPress"] = p.stopHardOnSecondPress;
    o["stopSkipToNext"] = p.stopSkipToNext;
    o["playFadeIn"] = p.playFadeIn;
    o["playFadeInSeconds"] = static_cast<double>(p.playFadeInSeconds);
    o["seekLocked"] = p.seekLocked;
    // An index that points to no row is written as -1, which ReadPlaylistJson ignores.
    o["current"] = p.good(p.current) ? p.current : -1;
    json tracks = json::array();
    if (withTracks)
        for (const PlaylistTrack& t : p.tracks)
            tracks.push_back(WriteTrack(t, forState));
    // Moved rather than copied, since the array can hold a great many tracks.
    o["tracks"] = std::move(tracks);
    json plugins = WritePluginListJson(p.engine.plugins());
    if (!plugins.empty()) o["vstPlugins"] = std::move(plugins);
    // The cast is there to call effects() on a const playlist; WriteBuiltinEffectsJson takes the
    // chain as const.
    json effects = WriteBuiltinEffectsJson(const_cast<Playlist&>(p).engine.effects());
    if (!effects.empty()) o["builtinEffects"] = std::move(effects);
    return o;
}

// Hands the elements to the chain in stored order. The chain is not emptied first, so effects
// already in it are not removed here.
void ReadBuiltinEffectsJson(const json& value, audio::EffectChain& chain) {
    const json* list = JsonMember(value, "builtinEffects");
    if (!list || !list->is_array()) return;
    for (const json& e : *list)
        audio::ReadBuiltinEffect(e, chain);
}

json WriteBuiltinEffectsJson(const audio::EffectChain& chain) {
    json out = json::array();
    for (const auto& slot : chain.slots()) {
        // Slots without an effect, or with one on its way out, are left out, so a removed effect
        // does not come back with the next load.
        if (!slot->effect || slot->removing.load()) continue;
        const int pending = slot->pendingPhase.load();
        // A phase still waiting to be applied (0 or more) wins over the present one, so a save
        // made just after a change stores the new choice. With pending 2 and present 0, 2 is
        // written; with pending -1, 0 is.
        const int phase = pending >= 0 ? pending : slot->phase.load();
        out.push_back(audio::WriteBuiltinEffectState(*slot->effect, phase, slot->bypass.load()));
    }
    return out;
}
