/*
 * Converts window rectangles, window flags and key bindings between their records in memory and
 * JSON. Tables pair a pointer to member with a JSON key, and the reader and the writer walk the
 * same rows, so the two cannot disagree on a name. Readers overwrite a record that already holds
 * values, which serve as the fallback for whatever the JSON lacks. Reading the shortcuts also
 * depends on order, because the migration compares bindings across the whole table.
 */
#include "state/window_shortcut_settings.h"

#include "platform/key_codes.h"
#include "platform/log.h"
#include "state/json_readers.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A row whose key is null keeps its index but is neither read nor written.
struct ActionEntry {
    ShortcutAction ShortcutTable::*member;
    const char* key;
};

// A row's position is the action's index, so a row inserted in the middle shifts every later
// action and the constants below. With fewer rows than kShortcutActionCount the rest would hold
// null member pointers, which ShortcutActionAt would then follow.
constexpr ActionEntry kActions[kShortcutActionCount] = {
    {&ShortcutTable::loadTrack, "loadTrack"},
    {&ShortcutTable::deleteTrack, "deleteTrack"},
    {&ShortcutTable::prev, "prev"},
    {&ShortcutTable::playPause, "playPause"},
    {&ShortcutTable::stop, "stop"},
    {&ShortcutTable::next, "next"},
    {&ShortcutTable::loop, "loop"},
    {&ShortcutTable::shuffle, "shuffle"},
    {&ShortcutTable::volumeUp, "volumeUp"},
    {&ShortcutTable::volumeDown, "volumeDown"},
    {&ShortcutTable::selectAllTracks, "selectAllTracks"},
    {&ShortcutTable::toggleSelectTrack, "toggleSelectTrack"},
    {&ShortcutTable::nextPlaylist, "nextPlaylist"},
    {&ShortcutTable::prevPlaylist, "prevPlaylist"},
    {&ShortcutTable::jumpToPlaying, "jumpToPlaying"},
    {&ShortcutTable::togglePlaylistDetach, "togglePlaylistDetach"},
    {&ShortcutTable::renamePlaylist, "renamePlaylist"},
    {&ShortcutTable::renameTrackFile, "renameTrackFile"},
    {&ShortcutTable::refreshFileList, "refreshFileList"},
    {&ShortcutTable::searchPlaylist, "searchPlaylist"},
    {&ShortcutTable::samplerStopAll, "samplerStopAll"},
    {&ShortcutTable::stopSoloPlaylist, "stopSoloPlaylist"},
    {&ShortcutTable::toggleSampler, "toggleSampler"},
    {&ShortcutTable::lightingWindow, "lightingWindow"},
    {&ShortcutTable::videoWindow, "videoWindow"},
    {&ShortcutTable::togglePlaylist, "togglePlaylist"},
    {&ShortcutTable::outputWindows, nullptr},
    {&ShortcutTable::toggleSubtitles, "toggleSubtitles"},
    {&ShortcutTable::measureWindow, "measureWindow"},
    {&ShortcutTable::djWindow, "djWindow"},
    {&ShortcutTable::spareAction, nullptr},
};
// Positions in kActions, kept in step with it by hand: videoWindow is row 24 counted from 0.
// kInUseActions is a bound, not an index of interest: IsShortcutTaken looks at rows 0 to 29 and
// leaves out spareAction at 30.
constexpr int kVideoWindow = 24, kOutputWindows = 26, kMeasureWindow = 28, kDjWindow = 29, kInUseActions = 30;

struct RectEntry {
    WindowPlacement WindowGeometry::*member;
    const char* key;
};
// Every stored rectangle; `unused` is kept in memory only.
constexpr RectEntry kRects[] = {
    {&WindowGeometry::main, "main"},
    {&WindowGeometry::settings, "settings"},
    {&WindowGeometry::recorder, "recorder"},
    {&WindowGeometry::vstBrowser, "vstBrowser"},
    {&WindowGeometry::playlist, "playlist"},
    {&WindowGeometry::effectRack, "effectRack"},
    {&WindowGeometry::eqEditor, "eqEditor"},
    {&WindowGeometry::normEditor, "normEditor"},
    {&WindowGeometry::lighting, "lighting"},
    {&WindowGeometry::video, "video"},
    {&WindowGeometry::videoControl, "videoControl"},
    {&WindowGeometry::measure, "measure"},
    {&WindowGeometry::subArray, "subArray"},
    {&WindowGeometry::measureSettings, "measureSettings"},
    {&WindowGeometry::dj, "dj"},
    {&WindowGeometry::dmx, "dmx"},
    {&WindowGeometry::emby, "emby"},
};

struct FlagEntry {
    bool WindowGeometry::*member;
    const char* key;
};
// The flags are stored in the same JSON object as the rectangles, so a key must be unique across
// kRects and kFlags together.
constexpr FlagEntry kFlags[] = {
    {&WindowGeometry::videoAlwaysOnTop, "videoAlwaysOnTop"},
    {&WindowGeometry::mainAlwaysOnTop, "mainAlwaysOnTop"},
    {&WindowGeometry::playlistDetached, "playlistDetached"},
    {&WindowGeometry::playlistVisible, "playlistVisible"},
    {&WindowGeometry::trayIcon, "trayIcon"},
    {&WindowGeometry::trayMinimize, "trayMinimize"},
};

// Compares the fields alone, so two unbound slots can be equal as well; IsShortcutTaken therefore
// checks the key before calling it.
bool SameBinding(const KeyShortcut& a, const KeyShortcut& b) {
    return a.key == b.key && a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt;
}

} // namespace

// The index is not checked and must lie in 0 to kShortcutActionCount - 1.
ShortcutAction& ShortcutActionAt(ShortcutTable& table, int index) {
    return table.*(kActions[index].member);
}
const ShortcutAction& ShortcutActionAt(const ShortcutTable& table, int index) {
    return table.*(kActions[index].member);
}

// Each member falls back on its present value: {"x": 10} moves the rectangle to x = 10 and keeps
// y, w and h.
void ReadWindowRectJson(const json& value, WindowPlacement& rect) {
    if (!value.is_object()) return;
    rect.x = JsonGetInt(value, "x", rect.x);
    rect.y = JsonGetInt(value, "y", rect.y);
    rect.w = JsonGetInt(value, "w", rect.w);
    rect.h = JsonGetInt(value, "h", rect.h);
}

json WriteWindowRectJson(const WindowPlacement& rect) {
    return json{{"x", rect.x}, {"y", rect.y}, {"w", rect.w}, {"h", rect.h}};
}

void ReadWindowGeometryJson(const json& value, WindowGeometry& geometry) {
    if (!value.is_object()) return;
    for (const RectEntry& r : kRects)
        if (const json* member = JsonMember(value, r.key)) ReadWindowRectJson(*member, geometry.*(r.member));
    for (const FlagEntry& f : kFlags)
        geometry.*(f.member) = JsonGetBool(value, f.key, geometry.*(f.member));
}

json WriteWindowGeometryJson(const WindowGeometry& geometry) {
    json out = json::object();
    for (const RectEntry& r : kRects)
        out[r.key] = WriteWindowRectJson(geometry.*(r.member));
    for (const FlagEntry& f : kFlags)
        out[f.key] = geometry.*(f.member);
    return out;
}

void ReadKeyShortcutJson(const json& value, KeyShortcut& slot) {
    if (!value.is_object()) return;
    slot.key = JsonGetInt(value, "key", slot.key);
    slot.ctrl = JsonGetBool(value, "ctrl", slot.ctrl);
    slot.shift = JsonGetBool(value, "shift", slot.shift);
    slot.alt = JsonGetBool(value, "alt", slot.alt);
    // Tests the slot after merging, so a key kept from before is checked too. Resetting the whole
    // slot drops the modifiers along with the key.
    if (slot.key != -1 && !platform::key::IsNamedKey(slot.key)) slot = KeyShortcut{};
}

json WriteKeyShortcutJson(const KeyShortcut& slot) {
    return json{{"key", slot.key}, {"ctrl", slot.ctrl}, {"shift", slot.shift}, {"alt", slot.alt}};
}

// Each slot is checked by itself, so a bad second binding does not cost the first. An array of one
// element changes nothing, elements after the second are ignored, and an object leaves the
// secondary slot as it was.
void ReadShortcutSlotsJson(const json& value, ShortcutAction& action) {
    if (value.is_array() && value.size() >= 2) {
        ReadKeyShortcutJson(value[0], action.primary);
        ReadKeyShortcutJson(value[1], action.secondary);
    } else if (value.is_object()) {
        ReadKeyShortcutJson(value, action.primary);
    }
}

// Writes both slots even when one is unbound, because the reader accepts an array from two
// elements up.
json WriteShortcutSlotsJson(const ShortcutAction& action) {
    return json::array({WriteKeyShortcutJson(action.primary), WriteKeyShortcutJson(action.secondary)});
}

// Excluding an action skips both its slots, so its primary and secondary never clash with each
// other. A binding with a negative key is never taken, since only slots with key >= 0 are
// compared.
bool IsShortcutTaken(const ShortcutTable& table, const KeyShortcut& binding, int exclude) {
    for (int i = 0; i < kInUseActions; ++i) {
        if (i == exclude) continue;
        const ShortcutAction& a = ShortcutActionAt(table, i);
        for (const KeyShortcut* slot : {&a.primary, &a.secondary})
            if (slot->key >= 0 && SameBinding(*slot, binding)) return true;
    }
    return false;
}

// The three steps build on each other: the video window has to give up Ctrl+Shift+V before the
// output windows can take it, and the measurement window is compared with the result of both. With
// the video window on Ctrl+Shift+V, the outputs on Ctrl+Shift+M and V free, the first becomes V,
// the second Ctrl+Shift+V, and a measurement binding of Ctrl+Shift+M survives unless another
// action holds it.
void MigrateOldShortcutDefaults(ShortcutTable& table) {
    namespace k = platform::key;
    const KeyShortcut ctrlShiftV{k::V, true, true, false};
    const KeyShortcut ctrlShiftM{k::M, true, true, false};
    const KeyShortcut plainV{k::V, false, false, false};
    int moved[3] = {0, 0, 0};

    ShortcutAction& video = ShortcutActionAt(table, kVideoWindow);
    // Nothing is excluded, so the action's own slots count: if both hold Ctrl+Shift+V, the first
    // moves to V and the second stays, as V is now taken.
    for (KeyShortcut* slot : {&video.primary, &video.secondary})
        if (SameBinding(*slot, ctrlShiftV) && !IsShortcutTaken(table, plainV, -1)) {
            *slot = plainV;
            ++moved[0];
        }
    ShortcutAction& outputs = ShortcutActionAt(table, kOutputWindows);
    // When V was in use and the video window kept Ctrl+Shift+V, that binding is still taken here
    // and the outputs stay on Ctrl+Shift+M.
    for (KeyShortcut* slot : {&outputs.primary, &outputs.secondary})
        if (SameBinding(*slot, ctrlShiftM) && !IsShortcutTaken(table, ctrlShiftV, -1)) {
            *slot = ctrlShiftV;
            ++moved[1];
        }
    ShortcutAction& measure = ShortcutActionAt(table, kMeasureWindow);
    // The action must exclude itself, or each bound slot would find itself in the table and be
    // cleared.
    for (KeyShortcut* slot : {&measure.primary, &measure.secondary})
        if (slot->key >= 0 && IsShortcutTaken(table, *slot, kMeasureWindow)) {
            *slot = KeyShortcut{};
            ++moved[2];
        }
    if (moved[0] + moved[1] + moved[2] > 0)
        platform::Log("zkratky: migrace starych vychozich hodnot (%d/%d/%d)", moved[0], moved[1], moved[2]);
}

void ReadShortcutsJson(const json& value, ShortcutTable& table) {
    if (!value.is_object()) return;
    for (int i = 0; i < kShortcutActionCount; ++i) {
        // These two rows are read after the loop, once the other stored bindings are in place for
        // the migration to compare. Rows without a key keep what the table holds.
        if (i == kMeasureWindow || i == kDjWindow || !kActions[i].key) continue;
        if (const json* member = JsonMember(value, kActions[i].key))
            ReadShortcutSlotsJson(*member, ShortcutActionAt(table, i));
    }
    // A table saved before the measurement window existed holds the old
    // defaults, which clash with today's.
    if (const json* measure = JsonMember(value, "measureWindow"))
        ReadShortcutSlotsJson(*measure, ShortcutActionAt(table, kMeasureWindow));
    else
        MigrateOldShortcutDefaults(table);
    // Read after the migration, which therefore compares against the DJ binding the table held
    // before this call.
    if (const json* dj = JsonMember(value, "djWindow")) ReadShortcutSlotsJson(*dj, ShortcutActionAt(table, kDjWindow));
    table.arrowsNavigatePlaylist = JsonGetBool(value, "arrowsNavigatePlaylist", table.arrowsNavigatePlaylist);
}

// "measureWindow" is written whether or not it is bound, so reading this output back does not
// start the migration again.
json WriteShortcutsJson(const ShortcutTable& table) {
    json out = json::object();
    for (int i = 0; i < kShortcutActionCount; ++i)
        if (kActions[i].key) out[kActions[i].key] = WriteShortcutSlotsJson(ShortcutActionAt(table, i));
    out["arrowsNavigatePlaylist"] = table.arrowsNavigatePlaylist;
    return out;
}
