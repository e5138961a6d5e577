#include "ui/main/track_table.h"

#include "audio/engine/player.h"
#include "platform/files.h"
#include "platform/gui_window.h"
#include "platform/key_codes.h"
#include "ui/lang/translate.h"
#include "ui/main/network_dialogs.h"
#include "ui/main/palette_probe.h"
#include "ui/main/player_pane.h"
#include "ui/main/text_format.h"
#include "ui/main/track_confirmations.h"
#include "ui/main/track_display.h"
#include "ui/main/track_drag_drop.h"
#include "ui/main/track_menu.h"
#include "ui/main/track_sort.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <imgui_internal.h>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ui {

namespace {

constexpr float kBaseFontSize = 17.0f;
const ImVec4 kUnreadableText(0.62f, 0.42f, 0.42f, 1.0f);
const ImVec4 kUnreadableMark(0.85f, 0.35f, 0.35f, 1.0f);
const ImVec4 kPlayingMark(0.3f, 0.9f, 0.3f, 1.0f);
const ImVec4 kDamagedMark(0.95f, 0.7f, 0.25f, 1.0f);
const ImVec4 kOffsetNumber(0.4f, 0.78f, 1.0f, 1.0f);
const ImVec4 kSelectionSummary(0.55f, 0.75f, 0.95f, 1.0f);

const char kUnreadableTip[] = "Soubor teď nejde přečíst (smazaný, nebo je\nnedostupné úložiště). Přehrávání ho "
                              "přeskočí;\novládat a upravovat ho můžeš dál. Až bude\nznovu dostupný, označení samo "
                              "zmizí.";

const char kDamagedTip[] = "Soubor je poškozený (useknutý nebo s vadnými daty):\nco z něj nešlo přečíst, se nepřehrálo "
                           "nebo\nzaznělo jako ticho. Přehrávání šlo dál.";

TrackTableFrameWork g_frameWork;

// Selection membership of one playlist: a flag per row, kept from frame to
// frame and set again only when the selection changed (a whole selection of a
// long show is not walked every frame); each test is a lookup.
class SelectionFlags {
public:
    // Brings the flags up to the playlist's selection; false when it had not changed.
    bool mark(const Playlist& p) {
        if (p.selection == shown_) return false;
        for (int32_t r : shown_)
            if (r >= 0 && static_cast<size_t>(r) < flags_.size()) flags_[static_cast<size_t>(r)] = 0;
        shown_ = p.selection;
        if (flags_.size() < static_cast<size_t>(p.count())) flags_.resize(static_cast<size_t>(p.count()), 0);
        for (int32_t r : shown_)
            if (r >= 0 && r < p.count()) flags_[static_cast<size_t>(r)] = 1;
        g_frameWork.selectionRowsLooked += static_cast<int>(shown_.size());
        return true;
    }
    bool has(int row) const { return row >= 0 && static_cast<size_t>(row) < flags_.size() && flags_[row] != 0; }

private:
    std::vector<uint8_t> flags_;
    std::vector<int32_t> shown_; // the selection the flags stand for
};

bool KeyPressed(int storedKey, bool repeat) {
    const int index = platform::key::ToSdlScancode(storedKey);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool ActionPressed(const ImGuiIO& io, const ShortcutAction& action) {
    return ShortcutPressed(io, action.primary) || ShortcutPressed(io, action.secondary);
}

// The search box and its keys; changes the cursor when Up or Down finds a match.
void DrawSearchBox(Playlist& pl, AppUiState& ui, float fontScale) {
    if (!ui.searchOpen) return;
    ImGui::SetWindowFontScale(fontScale);
    if (ui.searchFocusRequest) {
        FocusTextFieldHere();
        ui.searchFocusRequest = false;
    }
    char buffer[256] = {};
    const std::string current = TruncateUtf8(ui.searchText, sizeof buffer - 1);
    std::memcpy(buffer, current.data(), current.size());
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##playlistSearch", Translate("Hledat v playlistu... (Esc zruší)"), buffer,
                                 sizeof buffer))
        ui.searchText = buffer;
    const bool boxActive = ImGui::IsItemActive();
    ImGui::SetWindowFontScale(1.0f);
    if (IsModalPopupOpen() || FrameKeysTaken()) return;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ui.searchOpen = false;
        ui.searchText.clear();
        return;
    }
    // Up and Down step through the matches while the box is shown, whether or not it has the keyboard (the global
    // row navigation rests meanwhile). When it has not, another text field keeps its arrows, and Ctrl with an arrow
    // stays the global move of the selected rows.
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyAlt || pl.count() == 0) return;
    if (!boxActive && (io.KeyCtrl || ShortcutsBlocked())) return;
    int step = 0;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
        step = 1;
    else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
        step = -1;
    if (step == 0) return;
    const int start = pl.cursor >= 0 ? pl.cursor + step : (step > 0 ? 0 : pl.count() - 1);
    const int found = FindNextMatch(pl, ui, FoldForSearch(ui.searchText), start, step);
    if (found < 0) return;
    pl.clearSelection();
    pl.setCursor(found);
    pl.setSelectionAnchor(found);
    ui.scrollToCursorRequest = true;
}

// At most this many distinct format and sample-rate texts are measured for their columns.
constexpr size_t kMeasuredFormats = 16, kMeasuredRates = 8;

struct ColumnWidths {
    float format = 1, bitrate = 1, length = 1;
};

// What the format and bitrate texts of a row depend on, kept to notice a row
// that changed without formatting it again. The path is summarised by its
// length and its last bytes (where the extension is).
struct RowKey {
    uint64_t pathTail = 0;
    size_t pathSize = 0;
    uint32_t bitrate = 0, sampleRate = 0;
    bool radio = false, stream = false;
    std::string streamSource;

    static RowKey Of(const PlaylistTrack& t) {
        RowKey k;
        k.pathSize = t.path.size();
        const size_t n = std::min<size_t>(t.path.size(), 16);
        uint64_t h = 1469598103934665603ull;
        for (size_t i = t.path.size() - n; i < t.path.size(); ++i)
            h = (h ^ static_cast<unsigned char>(t.path[i])) * 1099511628211ull;
        k.pathTail = h;
        k.bitrate = t.bitrateKbps;
        k.sampleRate = t.sampleRate;
        k.radio = t.radio;
        k.stream = t.stream;
        if (t.stream) k.streamSource = t.streamSource;
        return k;
    }
    bool operator==(const RowKey& o) const {
        return pathTail == o.pathTail && pathSize == o.pathSize && bitrate == o.bitrate && sampleRate == o.sampleRate &&
               radio == o.radio && stream == o.stream && streamSource == o.streamSource;
    }
};

// The measured column widths of one playlist and its search matches, brought
// up to date from the items that changed since the last frame (TrackList keeps
// count), so that a frame without changes looks at no row at all. Each row's
// format and sample-rate texts are kept until the row changes; the widths
// follow counts of the distinct texts and values, and are measured again only
// when one appears or goes, or the font or the length format changed.
struct TableCache {
    uint64_t revision = 0; // of the playlist's items when last brought up to date
    std::vector<RowKey> keys;
    std::vector<std::string> formatTexts, rateTexts; // rate text empty when the row shows no sample rate
    std::vector<uint32_t> bitrates;
    std::vector<double> lengths;
    std::map<std::string, int> formatCounts, rateCounts;
    // The rows whose texts chose the measured ones (0: every distinct text was measured); a changed text among them
    // measures again.
    size_t formatsDecideTo = 0, ratesDecideTo = 0;
    std::map<uint32_t, int> bitrateCounts;
    std::map<double, int> lengthCounts;
    bool dirty = true;
    const ImFont* font = nullptr;
    float fontSize = 0.0f;
    bool withHours = false;
    ColumnWidths widths;
    std::vector<int32_t> changedRows;
    // The rows laid out in the last frame, and in this one (both in increasing order): the background work of rows
    // that came into view goes ahead of the rest.
    std::vector<int> inView, nowInView, cameIntoView;

    // The selection's flags, and its summed length as the summary shows it: summed again only when the selection
    // changed or a selected row did (the playing row changes every frame).
    SelectionFlags selected;
    uint64_t selectedSumRevision = 0;
    bool selectedSumValid = false;
    std::vector<int32_t> summedSelection;
    double selectedSeconds = 0.0;
    std::vector<int32_t> changedSinceSum;

    // The search: the rows whose folded display name holds the query, in order.
    uint64_t searchRevision = 0;
    std::string searchQuery;
    bool searchFileNames = false;
    std::vector<int> matches;
};

TableCache& CacheFor(const Playlist& pl) {
    // By serial, not address: a new playlist may take the address of a closed one.
    static std::vector<std::pair<uint64_t, TableCache>> caches;
    for (auto& c : caches)
        if (c.first == pl.serial) return c.second;
    if (caches.size() >= 64) caches.erase(caches.begin());
    caches.emplace_back(pl.serial, TableCache());
    return caches.back().second;
}

void DrawSummary(TableCache& c, const Playlist& pl, const AppUiState& ui) {
    const bool h = ui.lengthsWithHours;
    ImGui::TextDisabled(Translate("(%d skladeb)   Celkem %s   odehráno %s   zbývá %s"), pl.count(),
                        FormatDuration(pl.totalDuration(), h).c_str(), FormatDuration(pl.elapsedSeconds(), h).c_str(),
                        FormatDuration(pl.remainingSeconds(), h).c_str());
    if (pl.selection.empty()) return;
    // The sum keeps its own record of the selection it stands for: the flags are brought up to date elsewhere too
    // (a click marks them at once), and such a change must still be summed.
    c.selected.mark(pl);
    bool sum = !c.selectedSumValid || pl.selection != c.summedSelection;
    if (!sum && c.selectedSumRevision != pl.tracks.revision()) {
        c.changedSinceSum.clear();
        if (!pl.tracks.changedRowsSince(c.selectedSumRevision, c.changedSinceSum)) sum = true;
        for (int32_t r : c.changedSinceSum)
            if (c.selected.has(r)) sum = true;
    }
    if (sum) {
        c.summedSelection = pl.selection;
        c.selectedSeconds = pl.selectedDuration();
        g_frameWork.selectionRowsLooked += static_cast<int>(pl.selection.size());
        c.selectedSumValid = true;
    }
    c.selectedSumRevision = pl.tracks.revision();
    g_frameWork.summarySelected = static_cast<int>(pl.selection.size());
    g_frameWork.summarySelectedSeconds = c.selectedSeconds;
    ImGui::SameLine(0, 0);
    ImGui::TextColored(kSelectionSummary, Translate("   vybráno %d: %s"), static_cast<int>(pl.selection.size()),
                       FormatDuration(c.selectedSeconds, h).c_str());
}

template <typename K> void Count(std::map<K, int>& counts, const K& key, int delta, bool& dirty) {
    int& n = counts[key];
    n += delta;
    if (n <= 0) {
        counts.erase(key);
        dirty = true;
    } else if (n == 1 && delta > 0) {
        dirty = true;
    }
}

void CountRow(TableCache& c, size_t i, int delta) {
    Count(c.formatCounts, c.formatTexts[i], delta, c.dirty);
    if (!c.rateTexts[i].empty()) Count(c.rateCounts, c.rateTexts[i], delta, c.dirty);
    Count(c.bitrateCounts, c.bitrates[i], delta, c.dirty);
    Count(c.lengthCounts, c.lengths[i], delta, c.dirty);
}

void SetRow(TableCache& c, const PlaylistTrack& t, size_t i) {
    c.bitrates[i] = t.bitrateKbps;
    c.lengths[i] = t.length;
    RowKey key = RowKey::Of(t);
    if (key == c.keys[i] && !c.formatTexts[i].empty()) return;
    c.keys[i] = std::move(key);
    std::string format = TrackFormatText(t), rate;
    if (t.sampleRate != 0) {
        bool isRate = false;
        std::string text = TrackBitrateText(t, isRate);
        if (isRate) rate = std::move(text);
    }
    if ((i < c.formatsDecideTo && format != c.formatTexts[i]) || (i < c.ratesDecideTo && rate != c.rateTexts[i]))
        c.dirty = true;
    c.formatTexts[i] = std::move(format);
    c.rateTexts[i] = std::move(rate);
    g_frameWork.textsFormatted += 2;
}

bool RowMatches(const PlaylistTrack& t, bool fileNames, const std::string& foldedQuery) {
    return FoldForSearch(fileNames ? t.displayName() : t.titleText()).find(foldedQuery) != std::string::npos;
}

// Brings the cache up to the playlist's items: every row after a change of the
// whole list, else the rows that changed.
void RefreshCache(TableCache& c, const Playlist& pl) {
    const TrackList& tracks = pl.tracks;
    if (c.revision == tracks.revision()) return;
    const size_t count = tracks.size();
    c.changedRows.clear();
    const bool some = c.keys.size() == count && tracks.changedRowsSince(c.revision, c.changedRows);
    if (some) {
        for (int32_t r : c.changedRows) {
            const size_t i = static_cast<size_t>(r);
            ++g_frameWork.rowsChecked;
            CountRow(c, i, -1);
            SetRow(c, tracks[i], i);
            CountRow(c, i, +1);
        }
    } else {
        c.formatCounts.clear();
        c.rateCounts.clear();
        c.bitrateCounts.clear();
        c.lengthCounts.clear();
        c.keys.assign(count, RowKey());
        c.formatTexts.assign(count, std::string());
        c.rateTexts.assign(count, std::string());
        c.bitrates.assign(count, 0);
        c.lengths.assign(count, 0.0);
        for (size_t i = 0; i < count; ++i) {
            ++g_frameWork.rowsChecked;
            SetRow(c, tracks[i], i);
            CountRow(c, i, +1);
        }
        c.dirty = true;
        c.changedRows.clear();
    }
    // The search follows the same rows (all of them after a change of the whole list).
    if (some && c.searchRevision == c.revision && !c.searchQuery.empty()) {
        for (int32_t r : c.changedRows) {
            const bool match = RowMatches(tracks[static_cast<size_t>(r)], c.searchFileNames, c.searchQuery);
            const auto it = std::lower_bound(c.matches.begin(), c.matches.end(), r);
            const bool listed = it != c.matches.end() && *it == r;
            if (match && !listed)
                c.matches.insert(it, r);
            else if (!match && listed)
                c.matches.erase(it);
        }
        c.searchRevision = tracks.revision();
    }
    c.revision = tracks.revision();
}

// The rows matching the folded query, found again over every row only when the
// query, the shown name or the whole list changed.
const std::vector<int>& SearchMatches(TableCache& c, const Playlist& pl, const AppUiState& ui,
                                      const std::string& foldedQuery) {
    if (c.searchRevision == pl.tracks.revision() && c.searchQuery == foldedQuery &&
        c.searchFileNames == ui.showFileNamesInPlaylist)
        return c.matches;
    c.matches.clear();
    for (int i = 0; i < pl.count(); ++i) {
        ++g_frameWork.rowsChecked;
        if (RowMatches(pl.tracks[static_cast<size_t>(i)], ui.showFileNamesInPlaylist, foldedQuery))
            c.matches.push_back(i);
    }
    c.searchQuery = foldedQuery;
    c.searchFileNames = ui.showFileNamesInPlaylist;
    c.searchRevision = pl.tracks.revision();
    return c.matches;
}

// The widest of the first `limit` distinct texts in row order (all of them when there are no more than that);
// decideTo becomes the row after the last one that chose a text, 0 when the row order did not matter.
float WidestOfFirstTexts(const std::vector<std::string>& texts, const std::map<std::string, int>& counts,
                         size_t limit, bool skipEmpty, size_t& decideTo) {
    float widest = 0.0f;
    decideTo = 0;
    if (counts.size() <= limit) {
        for (const auto& t : counts)
            widest = std::max(widest, ImGui::CalcTextSize(t.first.c_str()).x);
        return widest;
    }
    std::vector<const std::string*> seen;
    for (size_t i = 0; i < texts.size() && seen.size() < limit; ++i) {
        if (skipEmpty && texts[i].empty()) continue;
        if (std::any_of(seen.begin(), seen.end(), [&](const std::string* s) { return *s == texts[i]; })) continue;
        seen.push_back(&texts[i]);
        widest = std::max(widest, ImGui::CalcTextSize(texts[i].c_str()).x);
        decideTo = i + 1;
    }
    return widest;
}

ColumnWidths MeasureColumns(TableCache& c, const AppUiState& ui) {
    const uint32_t maxBitrate = c.bitrateCounts.empty() ? 0u : c.bitrateCounts.rbegin()->first;
    const double maxLength = std::max(599.0, c.lengthCounts.empty() ? 0.0 : c.lengthCounts.rbegin()->first);
    if (c.font != ImGui::GetFont() || c.fontSize != ImGui::GetFontSize() || c.withHours != ui.lengthsWithHours)
        c.dirty = true;
    if (!c.dirty) return c.widths;

    const float pad = 2.0f * ImGui::GetStyle().CellPadding.x + 2.0f;
    ColumnWidths w;
    // A playlist of streams may hold many sources: the first few distinct texts decide.
    w.format = std::max(ImGui::CalcTextSize("WAV").x,
                        WidestOfFirstTexts(c.formatTexts, c.formatCounts, kMeasuredFormats, false, c.formatsDecideTo));
    w.bitrate = std::max(ImGui::CalcTextSize(std::to_string(maxBitrate > 0 ? maxBitrate : 320u).c_str()).x,
                         WidestOfFirstTexts(c.rateTexts, c.rateCounts, kMeasuredRates, true, c.ratesDecideTo));
    w.length = ImGui::CalcTextSize(FormatDuration(maxLength, ui.lengthsWithHours).c_str()).x;
    w.format = std::max(1.0f, w.format + pad);
    w.bitrate = std::max(1.0f, w.bitrate + pad);
    w.length = std::max(1.0f, w.length + pad);
    c.widths = w;
    c.dirty = false;
    c.font = ImGui::GetFont();
    c.fontSize = ImGui::GetFontSize();
    c.withHours = ui.lengthsWithHours;
    return w;
}

ImU32 RowColour(const Playlist& pl, int i) {
    const ThemeColors* c = GetThemeColors();
    if (i == pl.current) return c->trackCurrent;
    return pl.tracks[i].played ? c->trackPlayed : c->trackUnplayed;
}

// The palette key of the colour RowColour gives (for the palette inspector).
const char* RowColourKey(const Playlist& pl, int i) {
    if (i == pl.current) return "trackCurrent";
    return pl.tracks[i].played ? "trackPlayed" : "trackUnplayed";
}

// The name, then one glyph per mark, drawn without adding items so the row's
// selectable stays the last item for the drag and drop steps.
void DrawNameAndMarks(const PlaylistTrack& t, const std::string& name, ImVec2 pos, ImU32 colour, float markScale,
                      bool bold) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (bold && atlas->Fonts.Size >= 3) font = atlas->Fonts[2];
    const float size = ImGui::GetFontSize();
    dl->AddText(font, size, pos, colour, name.c_str());
    const bool marks[] = {t.fadeInSec > 0, t.startOffset >= 0, t.endOffset >= 0, t.loopEnabled, t.fadeOutSec > 0};
    // Most rows have no marks: their names are not measured again every frame.
    if (std::find(std::begin(marks), std::end(marks), true) == std::end(marks)) return;
    const float textW = font->CalcTextSizeA(size, FLT_MAX, 0.0f, name.c_str()).x;
    const float s = std::min(1.5f, std::max(0.3f, markScale)) * size;
    float x = pos.x + textW + 10.0f;
    const float y = pos.y + (size - s) * 0.5f;
    const int glyphs[] = {3, 0, 1, 2, 4};
    for (int k = 0; k < 5; ++k) {
        if (!marks[k]) continue;
        DrawGlyph(dl, glyphs[k], ImVec2(x, y), s, colour);
        x += s + 5.0f;
    }
}

bool HasMarks(const PlaylistTrack& t) {
    return t.fadeInSec > 0 || t.startOffset >= 0 || t.endOffset >= 0 || t.loopEnabled || t.fadeOutSec > 0;
}

void MarksTooltip(const PlaylistTrack& t) {
    std::string text;
    auto line = [&text](const std::string& l) {
        if (!text.empty()) text += "\n";
        text += l;
    };
    if (t.startOffset >= 0) line(std::string(Translate("Start od: ")) + FormatTimeMs(t.startOffset));
    if (t.endOffset >= 0) line(std::string(Translate("Konec: ")) + FormatTimeMs(t.endOffset));
    if (t.loopEnabled) line(Translate("opakování úseku (loop)"));
    char buf[64];
    if (t.fadeInSec > 0) {
        std::snprintf(buf, sizeof buf, "%s: %.1f s", "fade-in", t.fadeInSec);
        line(buf);
    }
    if (t.fadeOutSec > 0) {
        std::snprintf(buf, sizeof buf, "%s: %.1f s", "fade-out", t.fadeOutSec);
        line(buf);
    }
    Tooltip("%s", text.c_str());
}

// Whether the wheel is scrolling the list under a pointer that stays where it is: it turned less than a moment
// ago and the pointer has not moved since. The row under the pointer then changes with every step of the wheel,
// and its highlight waits until the wheel rests or the pointer moves, as a web browser's does: a scrolled frame
// then draws only the rows that came into view, not two more for a highlight that would not stay.
bool WheelScrollsUnderStillPointer(const ImGuiIO& io) {
    constexpr double kWheelRest = 0.2; // seconds
    // When the wheel last turned, per ImGui context: a detached playlist's window keeps its own time and input.
    static std::vector<std::pair<const ImGuiContext*, double>> lastWheels;
    const ImGuiContext* context = ImGui::GetCurrentContext();
    auto it = std::find_if(lastWheels.begin(), lastWheels.end(), [&](const auto& e) { return e.first == context; });
    if (it == lastWheels.end()) {
        if (lastWheels.size() >= 8) lastWheels.erase(lastWheels.begin()); // the oldest, most likely a closed window
        it = lastWheels.insert(lastWheels.end(), {context, -1.0});
    }
    double& lastWheel = it->second;
    const double now = ImGui::GetTime();
    if (io.MouseWheel != 0.0f)
        lastWheel = now;
    else if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f || now < lastWheel)
        lastWheel = -1.0;
    return lastWheel >= 0.0 && now - lastWheel < kWheelRest && !ImGui::IsAnyMouseDown();
}

} // namespace

void ApplyRowClick(Playlist& pl, int r, bool shift, bool ctrl) {
    const int count = pl.count();
    if (!pl.good(r)) return;
    if (shift) {
        int anchor = pl.anchor >= 0 ? pl.anchor : (pl.cursor >= 0 ? pl.cursor : r);
        pl.setSelectionAnchor(anchor);
        anchor = std::clamp(anchor, 0, count - 1);
        pl.clearSelection();
        for (int i = std::min(r, anchor); i <= std::min(std::max(r, anchor), count - 1); ++i)
            pl.selection.push_back(i);
        pl.setCursor(r);
    } else if (ctrl) {
        if (pl.selection.empty() && pl.cursor >= 0 && pl.cursor != r) pl.selection.push_back(pl.cursor);
        pl.toggleSelected(r);
        pl.setCursor(r);
        pl.setSelectionAnchor(r);
    } else {
        pl.clearSelection();
        pl.setCursor(r);
        pl.setSelectionAnchor(r);
    }
}

const TrackTableFrameWork& LastTrackTableFrameWork() {
    return g_frameWork;
}

void DrawTracksPane(Playlist& pl, platform::PendingFileDrop* drop, AppUiState& ui, Player& player) {
    g_frameWork = TrackTableFrameWork();
    ImGuiIO& io = ImGui::GetIO();
    const float fontScale = ui.trackFontSize / kBaseFontSize;

    // Sorts that finished on their thread land first.
    {
        static std::vector<Playlist*> all;
        all.clear();
        for (const auto& p : player.playlists)
            all.push_back(p.get());
        FinishTrackSorts(all);
    }
    // Files dropped or chosen earlier whose lookup has finished.
    FinishFileDrops(player, ui);

    // 1. Follow the playlist's own playback.
    if (pl.takePlayStateFlag()) ui.scrollToCursorRequest = true;
    // 2. and 3.
    DrawSearchBox(pl, ui, fontScale);
    TableCache& cache = CacheFor(pl);
    DrawSummary(cache, pl, ui);
    // 4. Files dropped since the last frame land where the last frame's rows were.
    if (drop != nullptr && drop->pending) TakePendingFileDrop(pl, *drop);

    // 5. Columns.
    ImGui::SetWindowFontScale(fontScale);
    RefreshCache(cache, pl);
    const ColumnWidths widths = MeasureColumns(cache, ui);
    const int columns = 3 + (ui.showFormatColumn ? 1 : 0) + (ui.showBitrateColumn ? 1 : 0);

    // 6. Table.
    const ThemeColors* theme = GetThemeColors();
    if (InspectorIsOn()) {
        const ImVec2 areaMin = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
        InspectorAddRegion(areaMin, ImVec2(areaMin.x + avail.x, areaMin.y + avail.y), "tableRowBg");
    }
    ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, ImGui::GetStyleColorVec4(ImGuiCol_TableRowBg));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme->rowHover);
    const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                  ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_BordersOuterV;
    int hoveredRow = -1, doubleClicked = -1;
    TrackDropGeometry& geometry = GetTrackDropGeometry();
    // Rows of different playlists never share an id, so a row drag that goes on while the
    // table switches to another playlist (hovering its tab) keeps its own source.
    ImGui::PushID(&pl);
    const bool tableVisible = ImGui::BeginTable("tracks", columns, flags, ImVec2(0, -1));
    if (tableVisible) {
        ImGui::TableSetupColumn("#", ImGuiTableColumnFlags_WidthFixed, 30.0f * fontScale);
        ImGui::TableSetupColumn(Translate("Skladba"), ImGuiTableColumnFlags_WidthStretch);
        if (ui.showFormatColumn)
            ImGui::TableSetupColumn(Translate("Formát"), ImGuiTableColumnFlags_WidthFixed, widths.format);
        if (ui.showBitrateColumn)
            ImGui::TableSetupColumn(Translate("Bitrate"), ImGuiTableColumnFlags_WidthFixed, widths.bitrate);
        ImGui::TableSetupColumn(Translate("Délka"), ImGuiTableColumnFlags_WidthFixed, widths.length);

        const ImVec2 winPos = ImGui::GetWindowPos(), winSize = ImGui::GetWindowSize();
        geometry.tableTop = winPos.y;
        geometry.tableBottom = winPos.y + winSize.y;
        geometry.tableLeft = winPos.x;
        geometry.tableRight = winPos.x + winSize.x;
        geometry.canScrollUp = ImGui::GetScrollY() > 1.0f;
        geometry.canScrollDown = ImGui::GetScrollY() < ImGui::GetScrollMaxY() - 1.0f;
        geometry.rowCentres.clear();
        geometry.rowIndices.clear();

        // 7.
        UpdateTrackDragScrollAndZones(drop);

        // 8. Rows.
        const bool filtering = ui.searchOpen && !ui.searchText.empty();
        const std::string query = filtering ? FoldForSearch(ui.searchText) : std::string();
        const bool playing = pl.isPlaying();
        const int frameRow = pl.cursor >= 0 ? pl.cursor : pl.current;
        // The rows shown, as track indices: every track, or the matches of the search.
        static const std::vector<int> kNoMatches;
        const std::vector<int>& matches = filtering ? SearchMatches(cache, pl, ui, query) : kNoMatches;
        const int shown = filtering ? static_cast<int>(matches.size()) : pl.count();
        auto trackAt = [&](int k) { return filtering ? matches[static_cast<size_t>(k)] : k; };
        auto shownIndexOf = [&](int track) {
            if (!filtering) return pl.good(track) ? track : -1;
            const auto it = std::lower_bound(matches.begin(), matches.end(), track);
            return it != matches.end() && *it == track ? static_cast<int>(it - matches.begin()) : -1;
        };
        SelectionFlags& selected = cache.selected;
        selected.mark(pl);
        const bool holdHover = WheelScrollsUnderStillPointer(io);

        // Only the rows in view are laid out; rows a scroll request goes to are laid
        // out too so that they can scroll themselves into view.
        ImGuiListClipper clipper;
        clipper.Begin(shown);
        cache.nowInView.clear();
        if (ui.scrollToCursorRequest && (pl.cursor == frameRow || selected.has(pl.cursor))) {
            const int k = shownIndexOf(pl.cursor);
            if (k >= 0) clipper.ForceDisplayRangeByIndices(k, k + 1);
        }
        if (ui.scrollTracksToEnd && shown > 0 && trackAt(shown - 1) == pl.count() - 1)
            clipper.ForceDisplayRangeByIndices(shown - 1, shown);
        while (clipper.Step()) {
            for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
                const int i = trackAt(k);
                const PlaylistTrack& t = std::as_const(pl).tracks[static_cast<size_t>(i)];
                ++g_frameWork.rowsDrawn;
                cache.nowInView.push_back(i);
                ImGui::TableNextRow();
                ImGui::PushID(i);
                ImU32 colour = RowColour(pl, i);

                ImGui::TableSetColumnIndex(0);
                if (t.availability == 2 || (!t.failure.empty() && !(i == pl.current && playing))) {
                    colour = ImGui::GetColorU32(kUnreadableText);
                    ImGui::TextColored(kUnreadableMark, "×");
                    // The reason names what failed: the file, the server, the connection.
                    if (ImGui::IsItemHovered()) {
                        if (t.failure.empty()) {
                            Tooltip("%s", Translate(kUnreadableTip));
                        } else {
                            Tooltip("%s\n\n%s %s", Translate(kUnreadableTip), Translate("Příčina:"), t.failure.c_str());
                        }
                    }
                } else if (i == pl.current && playing) {
                    ImGui::TextColored(kPlayingMark, ">");
                } else if (t.damaged) {
                    ImGui::TextColored(kDamagedMark, "!");
                    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(kDamagedTip));
                } else if (t.startOffset >= 0 || t.endOffset >= 0) {
                    ImGui::TextColored(kOffsetNumber, "%d", i + 1);
                } else {
                    ImGui::PushStyleColor(ImGuiCol_Text, colour);
                    ImGui::Text("%d", i + 1);
                    ImGui::PopStyleColor();
                }

                const bool highlighted = i == frameRow || selected.has(i);
                if (ui.scrollToCursorRequest && highlighted && i == pl.cursor) {
                    ImGui::SetScrollHereY(0.5f);
                    ui.scrollToCursorRequest = false;
                }

                ImGui::TableSetColumnIndex(1);
                const ImVec2 namePos = ImGui::GetCursorScreenPos();
                // A highlighted row keeps its own colour under the pointer.
                if (holdHover)
                    ImGui::PushStyleColor(ImGuiCol_HeaderHovered,
                                          highlighted ? ImGui::GetStyleColorVec4(ImGuiCol_Header) : ImVec4(0, 0, 0, 0));
                const bool clicked = ImGui::Selectable(
                    "##row", highlighted, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick);
                if (holdHover) ImGui::PopStyleColor();
                const bool rowHovered = ImGui::IsItemHovered();
                if (rowHovered) hoveredRow = i;
                const ImVec2 rowMin = ImGui::GetItemRectMin(), rowMax = ImGui::GetItemRectMax();
                if (clicked) {
                    ApplyRowClick(pl, i, io.KeyShift, io.KeyCtrl && !io.KeyShift);
                    selected.mark(pl);
                    if (!io.KeyShift && !io.KeyCtrl && ImGui::IsMouseDoubleClicked(0)) doubleClicked = i;
                }
                if (rowHovered && ImGui::IsMouseReleased(1)) OpenTrackMenu(player, pl, ui, i);
                TrackRowDragAndDrop(pl, ui, i);
                if (rowHovered && HasMarks(t)) MarksTooltip(t);

                if (i == frameRow) {
                    ImDrawList* dl = ImGui::GetWindowDrawList();
                    dl->PushClipRect(ImVec2(geometry.tableLeft, geometry.tableTop),
                                     ImVec2(geometry.tableRight, geometry.tableBottom), false);
                    dl->AddRect(ImVec2(geometry.tableLeft + 1.0f, rowMin.y + 1.0f),
                                ImVec2(geometry.tableRight - 1.0f, rowMax.y - 1.0f), theme->trackCursorFrame, 3.0f, 0,
                                1.5f);
                    dl->PopClipRect();
                }
                const std::string name = TrackDisplayName(t, ui);
                DrawNameAndMarks(t, name, namePos, colour, ui.trackMarkScale, i == pl.current);
                if (InspectorIsOn()) {
                    InspectorAddRegion(ImVec2(geometry.tableLeft, rowMin.y), ImVec2(geometry.tableRight, rowMax.y),
                                       highlighted ? "trackCursorFrame" : "tableRowBg");
                    InspectorAddRegion(
                        namePos,
                        ImVec2(namePos.x + ImGui::CalcTextSize(name.c_str()).x, namePos.y + ImGui::GetFontSize()),
                        t.availability == 2 ? nullptr : RowColourKey(pl, i),
                        t.availability == 2 ? "nečitelný soubor: pevná šedá" : nullptr);
                }

                int column = 2;
                if (ui.showFormatColumn) {
                    ImGui::TableSetColumnIndex(column++);
                    ImGui::TextDisabled("%s", TrackFormatText(t).c_str());
                }
                if (ui.showBitrateColumn) {
                    ImGui::TableSetColumnIndex(column++);
                    bool isRate = false;
                    const std::string text = TrackBitrateText(t, isRate);
                    ImGui::TextDisabled("%s", text.empty() ? "--" : text.c_str());
                    if (!text.empty() && ImGui::IsItemHovered()) {
                        if (isRate)
                            Tooltip(Translate("Vzorkovací frekvence %u Hz"), t.sampleRate);
                        else
                            Tooltip(Translate("Datový tok %d kb/s"), static_cast<int>(t.bitrateKbps));
                    }
                }
                ImGui::TableSetColumnIndex(column);
                ImGui::PushStyleColor(ImGuiCol_Text, colour);
                if (platform::IsImagePath(t.path)) {
                    const double shown =
                        (i == pl.current && pl.active) ? std::max(0.0, pl.length() - pl.position()) : t.imageSeconds;
                    ImGui::Text("%.1f s", shown);
                } else if (t.length > 0) {
                    ImGui::TextUnformatted(FormatDuration(t.length, ui.lengthsWithHours).c_str());
                } else {
                    ImGui::PopStyleColor();
                    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                    ImGui::TextUnformatted("--:--");
                }
                ImGui::PopStyleColor();

                if (ui.scrollTracksToEnd && i == pl.count() - 1) {
                    ImGui::SetScrollHereY(1.0f);
                    ui.scrollTracksToEnd = false;
                }
                ImGui::PopID();
            }
        }
        clipper.End();
        ImGui::EndTable();
        if (cache.nowInView != cache.inView) {
            std::sort(cache.nowInView.begin(), cache.nowInView.end());
            cache.cameIntoView.clear();
            std::set_difference(cache.nowInView.begin(), cache.nowInView.end(), cache.inView.begin(),
                                cache.inView.end(), std::back_inserter(cache.cameIntoView));
            cache.inView.swap(cache.nowInView);
            g_frameWork.rowsPreferred = static_cast<int>(cache.cameIntoView.size());
            if (!cache.cameIntoView.empty()) pl.preferInView(cache.cameIntoView);
        }

        // 9.
        TrackTableAreaDrop(player, pl, ui);
    }
    ImGui::PopID();
    // A scroll request without a cursor row to scroll to has nothing left to do.
    if (!pl.good(pl.cursor)) ui.scrollToCursorRequest = false;
    if (pl.count() == 0) ui.scrollTracksToEnd = false;

    if (tableVisible) {
        // 10. Keys.
        const int keyRow = pl.cursor >= 0 ? pl.cursor : hoveredRow;
        const ShortcutTable& keys = ui.shortcuts;
        int loadRow = -1, playRow = -1;
        if (keyRow >= 0) {
            if (ActionPressed(io, keys.loadTrack)) loadRow = keyRow;
            if (ActionPressed(io, keys.deleteTrack)) ui.deleteTrackConfirm = keyRow;
            if (ActionPressed(io, keys.renameTrackFile))
                OpenTrackRenameFile(player, pl, ui, keyRow, io.MousePos, io.MousePos);
            if (ActionPressed(io, keys.toggleSelectTrack)) {
                pl.toggleSelected(keyRow);
                const int next = std::min(keyRow + 1, pl.count() - 1);
                pl.setCursor(next);
                pl.setSelectionAnchor(next);
                ui.scrollToCursorRequest = true;
            }
        }
        if (ActionPressed(io, keys.selectAllTracks)) pl.selectAll();
        const bool freeKeys = !ShortcutsBlocked() && !IsModalPopupOpen();
        if (keyRow >= 0 && freeKeys && io.KeyCtrl && !io.KeyShift && !io.KeyAlt &&
            KeyPressed(platform::key::C, false)) {
            std::vector<std::string> paths = TargetFilePaths(pl, keyRow);
            if (!paths.empty()) ui.clipboardCopyPaths = std::move(paths);
        }
        if (freeKeys && pl.cursor >= 0 &&
            (PlainKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
             PlainKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)))
            playRow = pl.cursor;

        // 11. Play, then load.
        if (playRow < 0) playRow = doubleClicked;
        if (playRow >= 0) pl.playTrack(playRow, true, false);
        if (loadRow >= 0) RequestLoadTrack(pl, ui, loadRow);

        // 12.
        FinishTrackDrop(player, pl, ui, drop);
    }

    // 13.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor(2);
    DrawNetworkDialogs(ui, player);
    DrawTrackTableConfirmations(pl, ui);
}

} // namespace ui
