/*
 * Turns the player's playlists and the program's settings into the text of state.json and back.
 * Saving has two steps: TakeStateSave gathers all that depends on the Player, then StateSaveText
 * builds the document from that alone and splices the tracks' text into it. LoadState reads in the
 * other direction: it parses the file under limits, passes the root to ReadRootSettings, and then
 * adds the playlists one by one. Settings go to the caller through optional pointers, and a null
 * pointer skips that setting. The write functions first check the text against the reader's
 * limits.
 */
#include "state/state_document.h"

#include "audio/decode/decoder_settings.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "audio/engine/playlist_track.h"
#include "net/emby/emby_urls.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "plugins/plugin_loader.h"
#include "state/display_style_records.h"
#include "state/dmx_record.h"
#include "state/json_readers.h"
#include "state/playlist_record.h"
#include "state/recorder_measurement_records.h"
#include "state/sampler_json.h"
#include "state/tracks_text.h"
#include "state/window_shortcut_settings.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

using nlohmann::json;

namespace {

// The palette's colours in stored order.
struct PaletteEntry {
    // The member pointer lets one table drive both WritePaletteJson and ReadPaletteJson. A colour
    // added to ui::Palette needs an entry here, or it is neither stored nor read.
    ui::PaletteColor ui::Palette::*member;
    const char* key;
};
constexpr PaletteEntry kPaletteKeys[] = {
    {&ui::Palette::windowBg, "windowBg"},
    {&ui::Palette::panelBg, "panelBg"},
    {&ui::Palette::border, "border"},
    {&ui::Palette::accent, "accent"},
    {&ui::Palette::accentBright, "accentBright"},
    {&ui::Palette::accentDim, "accentDim"},
    {&ui::Palette::button, "button"},
    {&ui::Palette::buttonHover, "buttonHover"},
    {&ui::Palette::buttonActive, "buttonActive"},
    {&ui::Palette::text, "text"},
    {&ui::Palette::textDim, "textDim"},
    {&ui::Palette::glyph, "glyph"},
    {&ui::Palette::danger, "danger"},
    {&ui::Palette::tableRowBg, "tableRowBg"},
    {&ui::Palette::tableRowBgAlt, "tableRowBgAlt"},
    {&ui::Palette::tableLines, "tableLines"},
    {&ui::Palette::titleBar, "titleBar"},
    {&ui::Palette::titleBarText, "titleBarText"},
    {&ui::Palette::trackUnplayed, "trackUnplayed"},
    {&ui::Palette::trackPlayed, "trackPlayed"},
    {&ui::Palette::trackCurrent, "trackCurrent"},
    {&ui::Palette::trackCursorFrame, "trackCursorFrame"},
    {&ui::Palette::tabSelectedBg, "tabSelectedBg"},
    {&ui::Palette::tabSelectedText, "tabSelectedText"},
    {&ui::Palette::tabDefaultBg, "tabDefaultBg"},
};

// Every float of this document's own settings goes through here; the step to double loses nothing,
// so a saved value is read back unchanged.
json Float(float value) {
    return static_cast<double>(value);
}

// A stored user name may hold only printable characters, 128 bytes at most,
// cut on a character boundary so that no half character reaches the file.
std::string FilterUserName(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, bytes from 0x80 up would be negative,
        // compare below 0x20 and be dropped, and with them each accented letter. Bytes of
        // multi-byte UTF-8 characters are all 0x80 or more, so this test never removes part of
        // one.
        if (u < 0x20 || u == 0x7F) continue;
        out.push_back(c);
    }
    // The cut comes last because repairing invalid bytes can change the length.
    return TruncateUtf8(SanitizeUtf8(out), 128);
}

// Returns the reason why the path cannot be used now, or an empty string. The path's own check
// comes first, and an empty path that passes it is returned as no problem without trying to open a
// file.
std::string FfmpegPathProblem(const std::string& path) {
    std::string reason = audio::CheckFfmpegPath(path);
    if (!reason.empty() || path.empty()) return reason;
    // Opening the file tests that it can be read, not just that the name exists; the handle is
    // closed at once.
    FILE* f = platform::OpenRegularFileForReading(platform::ToLongPath(path));
    if (!f) return "soubor neexistuje nebo nejde precist";
    std::fclose(f);
    return std::string();
}

json WriteDefaultOutput(const Player& player, const OutputSelection& out) {
    // The device is kept beside a driver choice too, as the user last picked it.
    const std::string device = out.kind == 1 ? player.deviceNameOf(out) : out.deviceName;
    // Only kind 2 is stored as "asio"; other kinds share "wasapi" and differ on reading by whether
    // a device name is present. The device id is not stored, so the reader has to find it again
    // from the name.
    return json{{"kind", out.kind == 2 ? "asio" : "wasapi"},
                {"wasapiDevice", device},
                {"asioDriver", out.asioDriver},
                {"asioChannel", out.startChannel},
                {"asioMono", out.mono}};
}

// Read with fixed defaults, not the current values.
void ReadDefaultOutput(const Player& player, const json& v, OutputSelection& out) {
    if (!v.is_object()) return;
    // Built apart and assigned as a whole at the end, so fields the document lacks do not survive
    // from the earlier selection.
    OutputSelection sel;
    sel.deviceName = JsonGetString(v, "wasapiDevice", std::string());
    // A missing or unknown kind takes the other branch. Both branches read the driver, channel and
    // mono flag, so the driver choice is kept while a device is in use.
    if (JsonGetString(v, "kind", "wasapi") == "asio") {
        sel.kind = 2;
        sel.asioDriver = JsonGetString(v, "asioDriver", std::string());
        sel.startChannel = std::max(0, JsonGetInt(v, "asioChannel", 0));
        sel.mono = JsonGetBool(v, "asioMono", false);
    } else {
        sel.asioDriver = JsonGetString(v, "asioDriver", std::string());
        sel.startChannel = std::max(0, JsonGetInt(v, "asioChannel", 0));
        sel.mono = JsonGetBool(v, "asioMono", false);
        // A device that is not listed now stays chosen by its name.
        const std::string device = JsonGetString(v, "wasapiDevice", std::string());
        if (!device.empty()) {
            // The player turns the stored name into an id and name. With an empty name this is
            // skipped, and kind stays as a new OutputSelection has it.
            const OutputSelection named = player.deviceRoute(device);
            sel.kind = 1;
            sel.deviceId = named.deviceId;
            sel.deviceName = named.deviceName;
        }
    }
    out = sel;
}

json WriteVideoPicture(const std::map<std::string, VideoPictureSettings>& map) {
    // The keys are paths, so the entries are collected first and WritePathKeyedJson forms the
    // object; PathKeyOf undoes this on reading. Empty keys are left out here and skipped there.
    std::vector<std::pair<std::string, json>> entries;
    for (const auto& [key, p] : map)
        if (!key.empty())
            entries.emplace_back(key, json{{"fit", p.fit},
                                           {"zoomX", Float(p.zoomX)},
                                           {"zoomY", Float(p.zoomY)},
                                           {"keepAspect", p.keepAspect}});
    return WritePathKeyedJson(entries);
}

// Merges into the map: entries the document does not name stay, and of two that yield the same key
// the later one wins.
void ReadVideoPicture(const json& v, std::map<std::string, VideoPictureSettings>& map) {
    if (!v.is_object()) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().empty() || !it.value().is_object()) continue;
        const json& o = it.value();
        VideoPictureSettings p;
        p.keepAspect = JsonGetBool(o, "keepAspect", true);
        p.fit = ChoiceOr(JsonGetInt(o, "fit", 0), 3, 0);
        p.zoomX = static_cast<float>(SaneNumber(JsonGetFloat(o, "zoomX", 1.0f), 0.1, 4.0, 1.0, "zoomX"));
        p.zoomY = static_cast<float>(SaneNumber(JsonGetFloat(o, "zoomY", 1.0f), 0.1, 4.0, 1.0, "zoomY"));
        // The key comes from PathKeyOf, which gets the entry's object as well as the member's
        // name, so the name alone must not be used as the path.
        map[PathKeyOf(it.key(), o)] = p;
    }
}

// Works in order: plain values first, then their ranges, then the values passed to the decoders,
// then lists and groups. A key that is missing leaves the caller's value as the default. The
// ranges run after the reading and look at the targets, so they also bound a value that came from
// the caller.
void ReadRootSettings(Player& player, const json& root, const StateLoadTargets& t) {
// Each list is expanded with the reader for its type, and #name makes the field's name the key in
// the file. For a float field waveH the line becomes: if (t.waveH) *t.waveH = JsonGetFloat(root,
// "waveH", *t.waveH). Renaming a field therefore changes the stored key, and the old value is no
// longer found.
#define ULVO_X(name, value)                                                                                            \
    if (t.name) *t.name = JsonGetBool(root, #name, *t.name);
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value)                                                                                            \
    if (t.name) *t.name = JsonGetInt(root, #name, *t.name);
    ULVO_STATE_INT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value)                                                                                            \
    if (t.name) *t.name = JsonGetFloat(root, #name, *t.name);
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value)                                                                                            \
    if (t.name) *t.name = JsonGetString(root, #name, *t.name);
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name)                                                                                                   \
    if (t.name) *t.name = ReadPathJson(root, #name, *t.name);
    ULVO_STATE_PATH_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, r, g, b)                                                                                          \
    if (t.name) ReadColorArray(root, #name, t.name);
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X

    // The range rule of each value that has one.
    auto rangeOr = [](float* v, float lo, float hi, float fallback, const char* key) {
        // Has a fallback to give SaneNumber, unlike clampF below, which moves a value to the
        // nearer bound: a tabFontSize of 60 becomes 48.
        if (v) *v = static_cast<float>(SaneNumber(*v, lo, hi, fallback, key));
    };
    auto clampF = [](float* v, float lo, float hi) {
        if (v) *v = ClampFloat(*v, lo, hi);
    };
    auto choice = [](int* v, int n, int fallback) {
        if (v) *v = ChoiceOr(*v, n, fallback);
    };
    choice(t.trackStartMode, 1, 0);
    choice(t.playerSkin, 2, 0);
    choice(t.embyMaxHeight, 4320, 0);
    choice(t.videoFit, 3, 0);
    choice(t.videoCropMode, 2, 0);
    choice(t.djStemThreads, 256, 0);
    choice(t.djSkin, 1, 0);
    choice(t.djXfCurve, 1, 0);
    if (t.uiLanguage && *t.uiLanguage < 0) *t.uiLanguage = 0;
    // 0 is left alone; clamped like the rest it would turn into 200. Other values go into
    // 200..200000, so 100 becomes 200.
    if (t.embyMaxBitrateKbps && *t.embyMaxBitrateKbps != 0)
        *t.embyMaxBitrateKbps = ClampInt(*t.embyMaxBitrateKbps, 200, 200000);
    // Only 8, 16 and 50 are accepted; 20 becomes 8, not the nearest of the three.
    if (t.djTempoRangePct && *t.djTempoRangePct != 8 && *t.djTempoRangePct != 16 && *t.djTempoRangePct != 50)
        *t.djTempoRangePct = 8;
    rangeOr(t.controlScale, 1, 2, 1, "controlScale");
    rangeOr(t.samplerPadScale, 1, 2.5f, 1, "samplerPadScale");
    rangeOr(t.topTimeFontSize, 12, 72, 26, "topTimeFontSize");
    rangeOr(t.topTitleFontSize, 12, 72, 26, "topTitleFontSize");
    rangeOr(t.settingsFontSize, 14, 32, 19, "settingsFontSize");
    rangeOr(t.menuFontSize, 14, 32, 19, "menuFontSize");
    rangeOr(t.dialogFontSize, 14, 32, 19, "dialogFontSize");
    rangeOr(t.waveH, 24, 240, 56, "waveH");
    // The settings sliders set these two up to 48: a size set there comes back as set.
    clampF(t.tabFontSize, 8, 48);
    clampF(t.trackFontSize, 8, 48);
    clampF(t.samplerPadFontSize, 8, 40);
    clampF(t.trackMarkScale, 0.3f, 1.5f);
    rangeOr(t.topClockFontSize, 10, 48, 18, "topClockFontSize");
    rangeOr(t.parallelNamesFontSize, 10, 36, 17, "parallelNamesFontSize");
    rangeOr(t.tipAlpha, 0.35f, 1, 1, "tipAlpha");
    rangeOr(t.tipMaxWidth, 200, 1200, 420, "tipMaxWidth");
    clampF(t.displayLatencyOffsetMs, -200, 500);
    clampF(t.subtitleOffsetSec, -60, 60);
    rangeOr(t.videoZoomX, 0.1f, 4, 1, "videoZoomX");
    rangeOr(t.videoZoomY, 0.1f, 4, 1, "videoZoomY");
    rangeOr(t.djMasterGainDb, -12, 12, 0, "djMasterGainDb");
    rangeOr(t.djCueMix, 0, 1, 0, "djCueMix");
    rangeOr(t.djCueGainDb, -12, 12, 0, "djCueGainDb");
    // Read apart from the lists above, with negative numbers raised to 0. StateSettingsJson always
    // stores 0 under this key.
    if (t.themeId) *t.themeId = std::max(0, JsonGetInt(root, "themeId", *t.themeId));

    // Values handed on to the decoders, and the four that are validated.
    if (t.ffmpegFallback) audio::SetFfmpegFallbackEnabled(*t.ffmpegFallback);
    // The decoders get the value only when the caller asked for this setting; with a null target
    // they keep what they have.
    if (t.preferredAudioLangs) audio::SetPreferredAudioLangs(*t.preferredAudioLangs);
    if (t.ffmpegPath) {
        // Two checks with different results. A path that CheckFfmpegPath refuses is cleared in the
        // settings, so the next save drops it. One that merely cannot be opened now stays in the
        // settings, and only the decoders get an empty path. After a clearing the second check
        // sees an empty path, and the decoders get an empty one as well.
        std::string reason = audio::CheckFfmpegPath(*t.ffmpegPath);
        if (!reason.empty()) {
            platform::Log("ffmpeg ODMITNUT (%s): %s", reason.c_str(), t.ffmpegPath->c_str());
            t.ffmpegPath->clear();
        }
        reason = FfmpegPathProblem(*t.ffmpegPath);
        if (!reason.empty()) {
            // Kept for a later start when the file is there again.
            platform::Log("ffmpeg se nepouzije (%s): %s", reason.c_str(), t.ffmpegPath->c_str());
            audio::SetFfmpegPath(std::string());
        } else {
            audio::SetFfmpegPath(*t.ffmpegPath);
        }
    }
    // NormalizeEmbyServerUrl answers an address it cannot accept with an empty string. The test
    // for a non-empty value before it keeps a setting that was never filled in from being logged
    // as refused.
    if (t.embyServerUrl && !t.embyServerUrl->empty()) {
        *t.embyServerUrl = net::NormalizeEmbyServerUrl(*t.embyServerUrl);
        if (t.embyServerUrl->empty()) platform::Log("emby: adresa serveru ve state.json ODMITNUTA (neplatny tvar)");
    }
    if (t.embyUserName) *t.embyUserName = FilterUserName(*t.embyUserName);
    if (t.embyUserId && !t.embyUserId->empty() && !net::IsValidEmbyId(*t.embyUserId)) {
        platform::Log("emby: id uzivatele ve state.json ODMITNUTO (neplatny tvar)");
        t.embyUserId->clear();
    }
    if (t.vstScanFolders)
        if (const json* list = JsonMember(root, "vstScanFolders"); list && list->is_array()) {
            // Cleared only once an array is found, so a missing or mistyped key keeps the caller's
            // folders; an empty array empties the list.
            t.vstScanFolders->clear();
            for (size_t i = 0; i < list->size(); ++i) {
                // The index i counts stored elements, skipped ones included, because
                // ReadPathListElement looks up the same position again from the root.
                if (!(*list)[i].is_string()) continue;
                const std::string folder = ReadPathListElement(root, "vstScanFolders", i, std::string());
                // The scan's own check first; a relative folder would be scanned wherever the program was started.
                const char* reason = vst::FolderRejectReason(folder);
                // Indexing an empty std::string at 0 yields the null character, so an empty folder
                // that got this far is refused here too.
                if (reason == nullptr && folder[0] != '/') reason = "neni absolutni cesta";
                if (reason != nullptr) {
                    platform::Log("VST slozka ze stavu ODMITNUTA (%s): %s", reason, folder.c_str());
                    continue;
                }
                t.vstScanFolders->push_back(folder);
            }
        }
    if (t.playlistTabOrder)
        ReadListJson(root, "playlistTabOrder", *t.playlistTabOrder, [](const json& e, std::vector<int>& list) {
            // Takes only numbers stored as integers: 2.0 and true are left out.
            if (e.is_number_integer()) list.push_back(static_cast<int>(e.get<int64_t>()));
        });
    if (t.palette)
        if (const json* v = JsonMember(root, "palette")) ReadPaletteJson(*v, *t.palette);
    if (t.savedPalettes)
        ReadListJson(root, "savedPalettes", *t.savedPalettes, [](const json& e, std::vector<ui::SavedPalette>& list) {
            if (!e.is_object()) return;
            ui::SavedPalette saved;
            // Colours missing from the entry keep the values of a new SavedPalette, not those of
            // the palette in use.
            saved.name = JsonGetName(e, "name", std::string());
            if (const json* colors = JsonMember(e, "colors")) ReadPaletteJson(*colors, saved.palette);
            list.push_back(std::move(saved));
        });
    if (t.tabColorPresets)
        ReadListJson(root, "tabColorPresets", *t.tabColorPresets,
                     [](const json& e, std::vector<ui::TabColorPreset>& list) {
                         if (!e.is_object()) return;
                         ui::TabColorPreset preset;
                         preset.name = JsonGetName(e, "name", std::string());
                         // Set before the read, so a preset without a stored colour comes out mid
                         // grey.
                         preset.color[0] = preset.color[1] = preset.color[2] = 0.5f;
                         ReadColorArray(e, "color", preset.color);
                         list.push_back(std::move(preset));
                     });
    if (t.defaultOutput)
        if (const json* v = JsonMember(root, "defaultOutput")) ReadDefaultOutput(player, *v, *t.defaultOutput);

    if (t.videoPicture)
        if (const json* v = JsonMember(root, "videoPicture")) ReadVideoPicture(*v, *t.videoPicture);
    if (t.videoCropPct)
        if (const json* v = JsonMember(root, "videoCropPct"); v && v->is_array())
            for (size_t i = 0; i < 4 && i < v->size(); ++i)
                if ((*v)[i].is_number()) {
                    const float pct = static_cast<float>((*v)[i].get<double>());
                    // Written so that a NaN fails the comparison and becomes 0. Otherwise the
                    // value is held to 0..45: -5 gives 0 and 60 gives 45. Elements that are not
                    // numbers keep the current value for their side.
                    t.videoCropPct[i] = pct > 0.0f ? std::min(pct, 45.0f) : 0.0f;
                }

    if (t.windowGeom)
        if (const json* v = JsonMember(root, "windowGeom")) ReadWindowGeometryJson(*v, *t.windowGeom);
    if (t.shortcuts)
        if (const json* v = JsonMember(root, "shortcuts")) ReadShortcutsJson(*v, *t.shortcuts);
    if (t.midi)
        if (const json* v = JsonMember(root, "midi")) ReadMidiSettingsJson(*v, *t.midi);
    if (t.djStemModels) ReadDjStemModelsJson(root, t.djStemModels);
    if (t.djTracks)
        if (const json* v = JsonMember(root, "djTracks")) ReadDjTracksJson(*v, *t.djTracks);
    // Called even when the key is missing: JsonMember then gives null, and the sampler still gets
    // its first bank.
    if (t.sampler) ReadSamplerSettingsJson(JsonMember(root, "sampler"), *t.sampler);
    // For this and the groups below that test is_object, a value of another type leaves the target
    // as it was.
    if (t.recording)
        if (const json* v = JsonMember(root, "recording"); v && v->is_object()) ReadRecordingJson(*v, *t.recording);
    if (t.measurement)
        if (const json* v = JsonMember(root, "measurement"); v && v->is_object())
            ReadMeasurementJson(*v, *t.measurement);
    if (t.lighting)
        if (const json* v = JsonMember(root, "lighting"); v && v->is_object()) ReadLightingJson(*v, *t.lighting);
    if (t.waveform)
        if (const json* v = JsonMember(root, "waveform"); v && v->is_object()) ReadWaveformJson(*v, *t.waveform);
    if (t.subtitleStyle)
        if (const json* v = JsonMember(root, "subtitleStyle"); v && v->is_object())
            ReadSubtitleStyleJson(*v, *t.subtitleStyle);
    if (t.dmx)
        if (const json* v = JsonMember(root, "dmx")) ReadDmxJson(*v, *t.dmx);
}

} // namespace

json WritePaletteJson(const ui::Palette& palette) {
    json out = json::object();
    for (const PaletteEntry& e : kPaletteKeys) {
        const ui::PaletteColor& c = palette.*(e.member);
        out[e.key] = json::array({Float(c.r), Float(c.g), Float(c.b)});
    }
    return out;
}

void ReadPaletteJson(const json& value, ui::Palette& palette) {
    if (!value.is_object()) return;
    for (const PaletteEntry& e : kPaletteKeys) {
        ui::PaletteColor& c = palette.*(e.member);
        // Starts from the current colour and is copied back only when ReadColorArray reports
        // success, so a malformed entry leaves just that colour as it was.
        float rgb[3] = {c.r, c.g, c.b};
        if (ReadColorArray(value, e.key, rgb)) c = ui::PaletteColor{rgb[0], rgb[1], rgb[2]};
    }
}

// Sets what a snapshot needs beyond its members' own initial values. The sizes 26 and 18 are also
// the fallbacks in ReadRootSettings, and both places should change together.
StateSnapshot::StateSnapshot() {
    for (int i = 0; i < kShortcutActionCount; ++i)
        ShortcutActionAt(shortcuts, i) = ShortcutAction{};
    topTimeFontSize = topTitleFontSize = 26.0f;
    topClockFontSize = 18.0f;
    showTopClockSeconds = false;
    experimentalBorders = false;
}

// Does the gathering and the writing in one call on the calling thread. It returns false both when
// the text exceeds the reader's limits and when the write fails.
bool SaveState(const Player& player, const std::string& path, const StateSnapshot& snapshot) {
    return WriteStateText(path, StateDocumentText(player, snapshot));
}

namespace {

// The root's members that come from the snapshot alone: every member but "defaultOutput" and "playlists".
json StateSettingsJson(const StateSnapshot& s) {
    json root = json::object();
    root["version"] = 1;
    root["selected"] = s.selected;
// The same lists as in ReadRootSettings, so a setting added to a list is written and read under
// one key. Floats, colours and paths have their own expansions, as each needs a conversion.
#define ULVO_X(name, value) root[#name] = s.name;
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
    ULVO_STATE_INT_SETTINGS(ULVO_X)
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) root[#name] = Float(s.name);
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, r, g, b) root[#name] = WriteColorArray(s.name);
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name) WritePathJson(root, #name, s.name);
    ULVO_STATE_PATH_SETTINGS(ULVO_X)
#undef ULVO_X
    root["themeId"] = 0;
    // An empty order writes no key, and the reader then leaves the caller's order alone.
    if (!s.playlistTabOrder.empty()) root["playlistTabOrder"] = s.playlistTabOrder;
    WritePathListJson(root, "vstScanFolders", s.vstScanFolders);
    root["palette"] = WritePaletteJson(s.palette);
    json saved = json::array();
    for (const ui::SavedPalette& p : s.savedPalettes)
        saved.push_back(json{{"name", p.name}, {"colors", WritePaletteJson(p.palette)}});
    root["savedPalettes"] = std::move(saved);
    json presets = json::array();
    for (const ui::TabColorPreset& p : s.tabColorPresets)
        presets.push_back(json{{"name", p.name}, {"color", WriteColorArray(p.color)}});
    root["tabColorPresets"] = std::move(presets);

    json pictures = WriteVideoPicture(s.videoPicture);
    // Left out when no picture settings exist, as is "djTracks" below when its writer returns
    // null.
    if (!pictures.empty()) root["videoPicture"] = std::move(pictures);
    root["videoCropPct"] = json::array(
        {Float(s.videoCropPct[0]), Float(s.videoCropPct[1]), Float(s.videoCropPct[2]), Float(s.videoCropPct[3])});

    root["windowGeom"] = WriteWindowGeometryJson(s.windowGeom);
    root["shortcuts"] = WriteShortcutsJson(s.shortcuts);
    root["midi"] = WriteMidiSettingsJson(s.midi);
    // The position in the list is the model's slot, so all four are passed.
    WritePathListJson(root, "djStemModels",
                      {s.djStemModels[0], s.djStemModels[1], s.djStemModels[2], s.djStemModels[3]});
    json tracks = WriteDjTracksJson(s.djTracks);
    if (!tracks.is_null()) root["djTracks"] = std::move(tracks);
    root["sampler"] = WriteSamplerSettingsJson(s.sampler);
    root["recording"] = WriteRecordingJson(s.recording);
    root["measurement"] = WriteMeasurementJson(s.measurement);
    root["lighting"] = WriteLightingJson(s.lighting);
    root["waveform"] = WriteWaveformJson(s.waveform);
    root["subtitleStyle"] = WriteSubtitleStyleJson(s.subtitleStyle);
    root["dmx"] = WriteDmxJson(s.dmx);
    return root;
}

} // namespace

// The step that needs the Player. The result holds what StateSaveText uses, so the text can be
// made later without touching the player. The snapshot is taken by value and moved into the
// result.
StateSave TakeStateSave(const Player& player, StateSnapshot snapshot, TrackCopies* copies) {
    StateSave save;
    // Must come before the move on the next line, which leaves snapshot.defaultOutput with no
    // dependable content.
    save.defaultOutput = WriteDefaultOutput(player, snapshot.defaultOutput);
    save.snapshot = std::move(snapshot);
    TrackCopies fresh;
    // A caller's TrackCopies lives on to the next save; without one a local object serves this
    // call only.
    TrackCopies& taking = copies != nullptr ? *copies : fresh;
    save.playlists.reserve(player.playlists.size());
    for (const auto& playlist : player.playlists)
        save.playlists.push_back({WritePlaylistJson(player, *playlist, true, false), taking.take(playlist->tracks)});
    // Stands after the loop because only then has every playlist taken its copies; earlier, those
    // still to be taken would count as unused.
    taking.dropUnused();
    return save;
}

// Dumps the document with a short mark in place of each playlist's tracks, then copies the text
// out piece by piece and puts the tracks' text where the marks were. With tracksText the caller
// keeps the TracksText object from one save to the next.
std::string StateSaveText(const StateSave& save, TracksText* tracksText) {
    json root = StateSettingsJson(save.snapshot);
    root["defaultOutput"] = save.defaultOutput;

    // Each playlist's "tracks" holds a mark in the document, replaced by the tracks' text after the dump. The marks
    // hold a control character and a random number: no stored text dumps to the same.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string nonce = std::to_string(random());
    std::vector<std::string> marks;
    json playlists = json::array();
    for (size_t i = 0; i < save.playlists.size(); ++i) {
        marks.push_back("\x01tracks " + nonce + " " + std::to_string(i));
        playlists.push_back(save.playlists[i].object);
        playlists.back()["tracks"] = marks[i];
    }
    root["playlists"] = std::move(playlists);

    // Invalid UTF-8 anywhere becomes U+FFFD instead of failing the save. Addresses other than the media server's
    // keep their query (a station's own key, say): the file is its owner's only.
    std::string text = JsonDump(root, 2);
    TracksText once;
    TracksText& texts = tracksText != nullptr ? *tracksText : once;
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        // Dumped in the same way as the document, so quotes and escape match exactly. The closing
        // quote also keeps mark 1 from matching the start of mark 10.
        const std::string mark = JsonDump(json(marks[i]), 2);
        // Searching from the end of the last mark is enough, as the playlists are dumped in array
        // order.
        const size_t at = text.find(mark, from);
        // Drops the text assembled so far and dumps the whole document again with the tracks as
        // ordinary JSON values.
        if (at == std::string::npos) {
            // Not to be expected; the tracks then go into the document itself.
            for (size_t p = 0; p < save.playlists.size(); ++p) {
                json tracks = json::array();
                for (const auto& part : save.playlists[p].tracks)
                    for (const PlaylistTrack& t : part->tracks)
                        tracks.push_back(WriteTrack(t, true));
                root["playlists"][p]["tracks"] = std::move(tracks);
            }
            return JsonDump(root, 2);
        }
        // Finds the indentation of the line with the mark, so that the tracks' lines continue it.
        // With two spaces a level, the root's members stand at 2, the playlist objects at 4 and
        // their "tracks" key at 6, so indent is 6.
        const size_t line = text.rfind('\n', at);
        const size_t lineStart = line == std::string::npos ? 0 : line + 1;
        size_t indent = 0;
        while (lineStart + indent < at && text[lineStart + indent] == ' ')
            ++indent;
        // Copies the text between the previous mark and this one; the mark itself is skipped below
        // by moving from past it.
        out.append(text, from, at - from);
        texts.append(save.playlists[i].tracks, true, static_cast<int>(indent), out);
        from = at + mark.size();
    }
    // The rest after the last mark, or the whole text when there are no playlists.
    out.append(text, from, std::string::npos);
    // Only after all playlists are appended is it known which kept texts this save did not use.
    texts.dropUnused();
    return out;
}

// Both steps in one call, with nothing kept for a later save.
std::string StateDocumentText(const Player& player, const StateSnapshot& snapshot) {
    return StateSaveText(TakeStateSave(player, snapshot));
}

namespace {

// A document beyond the limits of the reader is not written: the file stays as it was, and the log says why. The
// program never writes a file it would refuse at its next start.
bool ReadableWhenWritten(const std::string& path, const std::string& text) {
    const std::string problem = JsonLimitProblem(text);
    if (problem.empty()) return true;
    platform::Log("stav: %s NEULOZEN, cteni by ho odmitlo (%s) - soubor zustava, jak byl", path.c_str(),
                  problem.c_str());
    return false;
}

} // namespace

// The limit check stands first in the condition, so a text that fails it never reaches the write
// and the existing file is not touched.
bool WriteStateText(const std::string& path, const std::string& text) {
    return ReadableWhenWritten(path, text) &&
           platform::WriteFileAtomicPrivate(path, "stav", false, platform::ByteView(text));
}

// Returns how many playlist elements were handed on and reports the outcome through status.
// Nothing is added to the player until the document has been parsed and found to have a
// "playlists" array. A stop request is checked between the stages and passed into the long ones.
unsigned LoadState(Player& player, const std::string& path, const StateLoadTargets& targets, StateFileStatus* status,
                   const std::function<bool()>& stopRequested) {
    // An empty stopRequested means there is never a stop; calling an empty std::function would
    // throw.
    const auto stop = [&stopRequested] { return stopRequested && stopRequested(); };
    int scratchSelected = -1;
    // Bound to the caller's variable or to a scratch one, so the code below needs no null test. It
    // is -1 from the start, which is what a caller sees after an early return.
    int& selected = targets.selected ? *targets.selected : scratchSelected;
    selected = -1;
    // The pessimistic start value: a return that sets nothing else reports Damaged. That covers a
    // refused, empty or unparsable file and one without a "playlists" array.
    StateFileStatus found = StateFileStatus::Damaged;
    // Hands the status over at every return. Both guards refer to found, so it has to be declared
    // before them to outlive them.
    struct Report {
        StateFileStatus& found;
        StateFileStatus* out;
        ~Report() {
            if (out) *out = found;
        }
    } report{found, status};
    // Without a document (or one read only in part) the sampler gets its first bank. A damaged document changes no
    // target: the last good copy read after it must find the sampler as a start finds it.
    struct SamplerBankGuard {
        // After a full read the sampler already has a bank, and the call in the destructor changes
        // nothing; it matters when the file is missing, the load was stopped or the settings broke
        // off.
        SamplerSettings* settings;
        const StateFileStatus& found;
        ~SamplerBankGuard() {
            if (settings && found != StateFileStatus::Damaged) ReadSamplerSettingsJson(nullptr, *settings);
        }
    } samplerBank{targets.sampler, found};

    std::string text;
    std::error_code error;
    // Missing is reported only when the check itself succeeded. If it fails, for instance for lack
    // of rights on the folder, the read below is still tried and decides the result.
    if (!std::filesystem::exists(path, error) && !error) {
        found = StateFileStatus::Missing;
        return 0;
    }
    std::string problem;
    // Tens of megabytes take seconds to read on a busy machine: the reading asks for a stop as it goes.
    if (!ReadLimitedDocument(path, text, &problem, JsonLimits{}, stopRequested)) {
        // A stop also makes the read return false, so it is tested first; otherwise an interrupted
        // load would be logged as a refused file.
        if (stop()) {
            found = StateFileStatus::Stopped;
            return 0;
        }
        if (!problem.empty()) platform::Log("stav: %s ODMITNUT (%s)", path.c_str(), problem.c_str());
        return 0;
    }
    if (text.empty()) return 0;
    if (stop()) {
        found = StateFileStatus::Stopped;
        return 0;
    }
    // A hand-edited byte that is not UTF-8 costs only its own character, not the whole document.
    text = SanitizeUtf8(text);
    if (stop()) {
        found = StateFileStatus::Stopped;
        return 0;
    }
    json root = ParseLimitedJson(text, &problem, JsonLimits{}, stopRequested);
    // Assigning a new string gives the buffer back, where clear() would usually keep it; the text
    // may be tens of megabytes and is not needed beside the parsed document.
    text = std::string();
    // An interrupted parse gives a discarded value just as a syntax error does, so the stop must
    // be ruled out before the error is logged.
    if (root.is_discarded() && stop()) {
        found = StateFileStatus::Stopped;
        return 0;
    }
    if (root.is_discarded()) {
        platform::Log("stav: %s ODMITNUT (%s)", path.c_str(), problem.c_str());
        return 0;
    }
    if (!root.is_object()) return 0;
    const json* playlists = JsonMember(root, "playlists");
    // Valid JSON without a playlist array, such as {"selected": 2}, still counts as Damaged, and
    // none of its settings are applied.
    if (!playlists || !playlists->is_array()) return 0;
    // Set before the settings are read, so the document counts as read even if that step ends in
    // an exception.
    found = StateFileStatus::Read;

    selected = JsonGetInt(root, "selected", -1);
    try {
        ReadRootSettings(player, root, targets);
    } catch (const std::exception& e) {
        // The readers do not throw; should one ever do, the playlists still load.
        platform::Log("stav: nastaveni ze state.json nactena jen zcasti (%s)", e.what());
    }
    unsigned count = 0;
    for (const json& element : *playlists) {
        // Playlists added before the stop remain in the player and are included in the returned
        // count, although the status becomes Stopped.
        if (stop()) break;
        ReadPlaylistJson(player, element, true, stopRequested);
        // Counts elements handed to ReadPlaylistJson, whatever it made of them.
        ++count;
    }
    // Asked once more after the loop, so a stop that arrives during the last playlist is reported
    // as well.
    if (stop()) {
        found = StateFileStatus::Stopped;
        // The program ends: the document is left to the end of the process instead of being freed value by value.
        static_cast<void>(new json(std::move(root)));
    }
    return count;
}

// Applies the same limit check as WriteStateText but writes through WriteFileAtomic, not the
// private variant; text meant for state.json belongs in the other function.
bool WriteFileUtf8(const std::string& path, const std::string& text) {
    return ReadableWhenWritten(path, text) && platform::WriteFileAtomic(path, "stav", false, platform::ByteView(text));
}

std::string StateFilePath() {
    return platform::AppDataFolder("ulvo", "Vyx Player") + "/state.json";
}
// Lies in the same folder as state.json under a different name, so writing it leaves the saved
// state untouched.
std::string SettingsImportTempPath() {
    return platform::AppDataFolder("ulvo", "Vyx Player") + "/settings_import_tmp.json";
}
std::string VstIndexPath() {
    return platform::AppDataFolder("ulvo", "Vyx Player") + "/vst_index.json";
}
