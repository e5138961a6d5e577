/*
 * Fills, shows and applies a popup form that sets start, end and fades on several playlist tracks
 * at once. Opening the popup copies one row's values into a single shared form state, each drawn
 * frame edits that state, and the apply button writes the ticked groups to the target rows. The
 * clear buttons change the tracks directly and then untick their group. Times are edited as
 * minutes, seconds and hundredths but stored in seconds, where a negative offset means not set.
 */
#include "ui/main/track_bulk_settings.h"

#include "audio/engine/player.h"
#include "ui/lang/translate.h"
#include "ui/main/text_format.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <imgui.h>

namespace ui {

namespace {

// The position in this array is the shape number stored in a track, so the order must stay as it
// is. FadeShapeCombo relies on there being six entries.
const char* const kShapeNames[] = {"Linearni",   "Pomaly nabeh", "Rychly nabeh",
                                   "Hladka (S)", "Strma (S)",    "Konstantni hlasitost"};

double StartSeconds(const BulkEditState& s) {
    return FieldsToSeconds(s.startMin, s.startSec, s.startCs);
}

double EndSeconds(const BulkEditState& s) {
    return FieldsToSeconds(s.endMin, s.endSec, s.endCs);
}

} // namespace

// One state serves all playlists and lives until the program ends. OpenTrackBulkEdit refills it on
// each opening but leaves endFromEnd alone, so the last chosen way of measuring the end is kept.
BulkEditState& GetBulkEditState() {
    static BulkEditState state;
    return state;
}

// Each negative part counts as zero on its own instead of reducing the others: 1, 30, 50 gives
// 90.5, and 1, -5, 0 gives 60.
double FieldsToSeconds(int minutes, int seconds, int hundredths) {
    return std::max(0, minutes) * 60.0 + std::max(0, seconds) + std::max(0, hundredths) / 100.0;
}

// Rounds to whole hundredths before splitting, so a carry reaches every field: 59.996 becomes 6000
// hundredths and shows as 1:00,00, not as 60 seconds. Negative times give zeros.
void SecondsToFields(double t, int& minutes, int& seconds, int& hundredths) {
    const long long c = static_cast<long long>(std::max(t, 0.0) * 100.0 + 0.5);
    minutes = static_cast<int>(c / 6000);
    seconds = static_cast<int>((c / 100) % 60);
    hundredths = static_cast<int>(c % 100);
}

// Zero means the length is unknown, which callers must test before counting back from the end. The
// current row prefers the length reported by the playlist and falls back to the stored one while
// that is not positive.
double TrackLengthSeconds(const Playlist& playlist, int row) {
    if (!playlist.good(row) || playlist.tracks[row].radio) return 0.0;
    if (row == playlist.current) {
        const double live = playlist.length();
        if (live > 0.0) return live;
    }
    return std::max(0.0, playlist.tracks[row].length);
}

// Only ticked groups are written; rows that are no longer valid are passed over. A start of zero
// is stored as 0, whereas an end of zero removes the end.
void ApplyBulkEdit(Playlist& playlist, const std::vector<int>& targets, const BulkEditState& s) {
    const double start = StartSeconds(s), end = EndSeconds(s);
    for (int r : targets) {
        if (!playlist.good(r)) continue;
        PlaylistTrack& t = playlist.tracks[r];
        if (s.setStart) t.startOffset = start;
        if (s.setEnd) {
            double f = end;
            bool skip = false;
            // Turns a time before the end into an offset from the start, separately for each
            // track: length 200 with 30 entered gives 170. If 250 is entered the result is 0,
            // which clears the end below. A track of unknown length keeps its old end but still
            // gets the other groups.
            if (s.endFromEnd && f > 0.0) {
                const double length = TrackLengthSeconds(playlist, r);
                if (length <= 0.0)
                    skip = true;
                else
                    f = std::max(length - f, 0.0);
            }
            if (!skip) t.endOffset = f > 0.0 ? f : -1.0;
        }
        if (s.setFadeIn) {
            t.fadeInSec = std::max(0.0f, s.fadeInSec);
            t.fadeInShape = s.fadeInShape;
        }
        if (s.setFadeOut) {
            t.fadeOutSec = std::max(0.0f, s.fadeOutSec);
            t.fadeOutShape = s.fadeOutShape;
        }
        // The picture setting has no tick of its own; it is written along with either fade.
        if (s.setFadeIn || s.setFadeOut) t.videoFadeFollowsAudio = s.pictureFade;
    }
}

void ClearBulkStart(Playlist& playlist, const std::vector<int>& targets) {
    for (int r : targets)
        if (playlist.good(r)) playlist.tracks[r].startOffset = -1.0;
}

void ClearBulkEnd(Playlist& playlist, const std::vector<int>& targets) {
    for (int r : targets)
        if (playlist.good(r)) playlist.tracks[r].endOffset = -1.0;
}

// The shapes stay as they were; zero seconds is what turns a fade off.
void ClearBulkFades(Playlist& playlist, const std::vector<int>& targets) {
    for (int r : targets) {
        if (!playlist.good(r)) continue;
        PlaylistTrack& t = playlist.tracks[r];
        t.fadeInSec = 0.0;
        t.fadeOutSec = 0.0;
        t.videoFadeFollowsAudio = false;
    }
}

// The id scope lets the start and end inputs share the same field labels in one window. Limits are
// applied after drawing and without carry, so 75 typed as seconds becomes 59 and the minutes stay
// unchanged.
void TimeInput(const char* id, int& minutes, int& seconds, int& hundredths) {
    ImGui::PushID(id);
    auto field = [](const char* label, int& value) {
        ImGui::SetNextItemWidth(52);
        ImGui::InputInt(label, &value, 0, 0);
    };
    field("##m", minutes);
    ImGui::SameLine(0, 3);
    ImGui::TextUnformatted(":");
    ImGui::SameLine(0, 3);
    field("##s", seconds);
    ImGui::SameLine(0, 3);
    ImGui::TextUnformatted(",");
    ImGui::SameLine(0, 3);
    field("##cs", hundredths);
    ImGui::SameLine(0, 6);
    ImGui::TextDisabled("%s", Translate("min : s , setiny"));
    ImGui::PopID();
    minutes = std::clamp(minutes, 0, 999);
    seconds = std::clamp(seconds, 0, 59);
    hundredths = std::clamp(hundredths, 0, 99);
}

bool FadeShapeCombo(const char* id, int& shape) {
    // An unknown shape number is replaced in the caller's variable as well, yet the function still
    // returns false, since true is kept for a different shape picked by the user.
    if (shape < 0 || shape > 5) shape = 3;
    bool changed = false;
    ImGui::PushID(id);
    ImGui::SetNextItemWidth(180);
    if (ImGui::BeginCombo(Translate("Tvar"), Translate(kShapeNames[shape]))) {
        for (int i = 0; i < 6; ++i) {
            const bool current = i == shape;
            if (ImGui::Selectable(Translate(kShapeNames[i]), current) && !current) {
                shape = i;
                changed = true;
            }
            if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    return changed;
}

// Must be called right after the item the popup belongs to, because the popup is placed by the
// last item's rectangle.
void OpenTrackBulkEdit(Player& player, Playlist& playlist, int row, AppUiState& ui) {
    BulkEditState& s = GetBulkEditState();
    const bool valid = playlist.good(row);
    const double start = valid ? playlist.tracks[row].startOffset : -1.0;
    const double end = valid ? playlist.tracks[row].endOffset : -1.0;
    SecondsToFields(std::max(start, 0.0), s.startMin, s.startSec, s.startCs);
    double endField = std::max(end, 0.0);
    // The reverse of the sum in ApplyBulkEdit: length 200 and a stored end of 170 show as 30.
    // Without a known length, or with an end outside the track, the field shows zero.
    if (s.endFromEnd) {
        const double length = TrackLengthSeconds(playlist, row);
        endField = (length > 0.0 && end >= 0.0 && end <= length) ? length - end : 0.0;
    }
    SecondsToFields(endField, s.endMin, s.endSec, s.endCs);
    const PlaylistTrack none;
    const PlaylistTrack& t = valid ? playlist.tracks[row] : none;
    // A track without a fade is offered one second, while its tick further down stays off until
    // the user sets it.
    s.fadeInSec = t.fadeInSec > 0.0 ? static_cast<float>(t.fadeInSec) : 1.0f;
    s.fadeOutSec = t.fadeOutSec > 0.0 ? static_cast<float>(t.fadeOutSec) : 1.0f;
    s.fadeInShape = valid ? t.fadeInShape : 0;
    s.fadeOutShape = valid ? t.fadeOutShape : 0;
    s.pictureFade = valid && t.videoFadeFollowsAudio;
    // Zero counts as a set start here, so the test is not "greater than zero" as it is for the
    // fades.
    s.setStart = start >= 0.0;
    s.setEnd = end >= 0.0;
    s.setFadeIn = t.fadeInSec > 0.0;
    s.setFadeOut = t.fadeOutSec > 0.0;
    // The callback holds a pointer and a copy of the row, no references to locals, so it can run
    // after this function returns; ui must outlive the popup.
    AppUiState* state = &ui;
    OpenPlaylistPopup(player, ui, playlist, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                      [state, row](Playlist& p) { DrawTrackBulkEdit(p, *state, row); });
}

void DrawTrackBulkEdit(Playlist& playlist, AppUiState& ui, int row) {
    // The row is checked on every draw because the playlist can change while the popup is open.
    if (!playlist.good(row)) {
        ui.popupCloseRequested = true;
        return;
    }
    BulkEditState& s = GetBulkEditState();
    const std::vector<int> targets = TargetRows(playlist, row);
    if (targets.size() > 1)
        ImGui::Text(Translate("Hromadné nastavení: %d vybraných skladeb"), static_cast<int>(targets.size()));
    else
        ImGui::TextUnformatted(TrackDisplayName(playlist.tracks[row], ui).c_str());
    ImGui::TextDisabled("%s", Translate("Nastaví se jen zaškrtnuté položky."));
    ImGui::Separator();

    // Start.
    ImGui::Checkbox(Translate("Start skladby"), &s.setStart);
    ImGui::BeginDisabled(!s.setStart);
    TimeInput("start", s.startMin, s.startSec, s.startCs);
    // Two buttons in this popup have the same label, so each needs its own id scope to be told
    // apart.
    ImGui::PushID("bstart");
    if (ImGui::Button(Translate("Na aktuální pozici")))
        SecondsToFields(std::max(0.0, playlist.position()), s.startMin, s.startSec, s.startCs);
    ImGui::PopID();
    ImGui::EndDisabled();
    ImGui::Spacing();

    // End.
    ImGui::Checkbox(Translate("Konec skladby"), &s.setEnd);
    ImGui::BeginDisabled(!s.setEnd);
    ImGui::PushID("bend");
    // Switching the mode keeps the typed time and only reads it differently: 30 s from the start
    // becomes 30 s before the end.
    if (ImGui::RadioButton(Translate("od začátku"), !s.endFromEnd)) s.endFromEnd = false;
    ImGui::SameLine(0, 14);
    if (ImGui::RadioButton(Translate("od konce skladby"), s.endFromEnd)) s.endFromEnd = true;
    TimeInput("end", s.endMin, s.endSec, s.endCs);
    if (ImGui::Button(Translate("Na aktuální pozici"))) {
        const double p = playlist.position();
        double v = p;
        // At position 150 of 200 this gives 50. An unknown length, or a position at or past the
        // end, gives zero.
        if (s.endFromEnd) v = playlist.length() > p ? playlist.length() - p : 0.0;
        SecondsToFields(std::max(0.0, v), s.endMin, s.endSec, s.endCs);
    }
    ImGui::PopID();
    // Read after the inputs and the button, so the hint below matches this frame's values.
    const double e = EndSeconds(s);
    if (e <= 0.0) {
        ImGui::TextDisabled("%s", Translate("Nula = vlastní konec se zruší (skladba dohraje celá)."));
    } else if (s.endFromEnd && targets.size() == 1) {
        const double length = TrackLengthSeconds(playlist, targets.front());
        if (length <= 0.0)
            ImGui::TextDisabled("%s", Translate("Délka skladby není známá — konec od konce nelze spočítat."));
        else if (e >= length)
            ImGui::TextDisabled("%s", Translate("Čas je delší než skladba — konec se neuplatní."));
        else
            ImGui::TextDisabled("%s%s", Translate("Konec bude na "), FormatTimeMs(length - e).c_str());
    } else if (s.endFromEnd) {
        ImGui::TextDisabled("%s", Translate("U každé skladby vlastní: její délka - zadaný čas."));
        int unknown = 0;
        // Counts the rows whose end ApplyBulkEdit will leave untouched.
        for (int r : targets)
            if (TrackLengthSeconds(playlist, r) <= 0.0) ++unknown;
        if (unknown > 0) ImGui::TextDisabled(Translate("%d skladeb bez známé délky se vynechá."), unknown);
    }
    ImGui::EndDisabled();
    ImGui::Spacing();
    ImGui::Separator();

    // Fades.
    auto fadeGroup = [](const char* label, bool& on, const char* secId, float& seconds, const char* shapeId,
                        int& shape) {
        ImGui::Checkbox(label, &on);
        ImGui::BeginDisabled(!on);
        ImGui::SetNextItemWidth(std::max(110.0f, StepFieldWidth("00.00 s")));
        if (ImGui::InputFloat(secId, &seconds, 0.1f, 0.5f, "%.2f s") && seconds < 0.0f) seconds = 0.0f;
        if (seconds < 0.0f) seconds = 0.0f;
        ImGui::SameLine();
        FadeShapeCombo(shapeId, shape);
        ImGui::EndDisabled();
        ImGui::Spacing();
    };
    fadeGroup(Translate("Fade-in (nabíhání)"), s.setFadeIn, "##fisec", s.fadeInSec, "fishape", s.fadeInShape);
    fadeGroup(Translate("Fade-out (dojezd)"), s.setFadeOut, "##fosec", s.fadeOutSec, "foshape", s.fadeOutShape);
    const bool anyFade = s.setFadeIn || s.setFadeOut;
    ImGui::BeginDisabled(!anyFade);
    ImGui::Checkbox(Translate("I obrazový fade (stejná délka jako zvukový)"), &s.pictureFade);
    if (anyFade && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", Translate("Když má položka zvukový náběh/doběh, obraz na začátku najede z černé a na "
                                          "konci sjede do černé po stejnou dobu. Platí pro video."));
    ImGui::EndDisabled();
    if (!anyFade) ImGui::TextDisabled("%s", Translate("Projeví se jen se zaškrtnutým zvukovým fadem výše."));
    ImGui::Spacing();
    ImGui::Separator();

    // With nothing ticked, applying would change no track.
    ImGui::BeginDisabled(!(s.setStart || s.setEnd || s.setFadeIn || s.setFadeOut));
    if (ImGui::Button(Translate("Použít"))) {
        ApplyBulkEdit(playlist, targets, s);
        ui.popupCloseRequested = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    // The clear buttons act at once, whatever is ticked, and leave the popup open. Unticking the
    // group keeps a later apply from writing the old values back.
    if (ImGui::Button(Translate("Zrušit start"))) {
        ClearBulkStart(playlist, targets);
        s.setStart = false;
    }
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zrušit konec"))) {
        ClearBulkEnd(playlist, targets);
        s.setEnd = false;
    }
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zrušit fady"))) {
        ClearBulkFades(playlist, targets);
        s.setFadeIn = s.setFadeOut = s.pictureFade = false;
    }
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zavřít"))) ui.popupCloseRequested = true;
}

} // namespace ui
