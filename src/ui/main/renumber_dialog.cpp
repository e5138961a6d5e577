/*
 * Pads the leading numbers of file names to a common width and renames the files through a popup.
 * Opening the dialog filters the chosen rows and builds a plan from their file names. Drawing
 * shows that plan as a table and changes just its ticks, and the rename button carries out the
 * ticked entries and builds the plan again from the resulting names. Plan and report message live
 * in one static state shared by these steps, so a plan must be built before it is drawn or run.
 */
#include "ui/main/renumber_dialog.h"

#include "audio/engine/player.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>

namespace ui {

namespace {

struct RenumberState {
    RenumberPlan plan;
    std::string message;
};

// Built on first use and kept for the rest of the run. References to it stay valid when a new plan
// is assigned, which is why the callers can hold one across a rebuild.
RenumberState& RenumberDialog() {
    static RenumberState state;
    return state;
}

// Counts divisions by ten: 120 goes to 12, then 1, giving 3. Zero gives 1.
int DecimalDigits(int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

RenumberPlan& CurrentRenumberPlan() {
    return RenumberDialog().plan;
}

std::string& RenumberMessage() {
    return RenumberDialog().message;
}

// Skips leading blanks and reads the digits after them; rest begins right behind the digits, so
// the blanks are lost. " 07 - a.mp3" gives 7 and " - a.mp3". On false, value and rest are left as
// they were.
bool SplitLeadingNumber(const std::string& name, int64_t& value, std::string& rest) {
    size_t i = 0;
    while (i < name.size() && (name[i] == ' ' || name[i] == '\t'))
        ++i;
    size_t j = i;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9')
        ++j;
    const size_t run = j - i;
    // At most 18 digits are accepted, since a number of 19 digits could overflow int64_t in the
    // loop below.
    if (run == 0 || run >= 19) return false;
    int64_t v = 0;
    for (size_t k = i; k < j; ++k)
        v = v * 10 + (name[k] - '0');
    value = v;
    rest = name.substr(j);
    return true;
}

// Pairs names with rows by position and ignores the surplus of the longer list. The width comes
// from the largest value, not from the longest run of digits, so existing zeros can also go: "001
// a" and "2 b" become "1 a" and "2 b", while "1 a" and "12 b" become "01 a" and "12 b". Entries
// without a number keep an empty newName, which the other functions read as nothing to change.
RenumberPlan BuildRenumberPlan(const std::vector<std::string>& names, const std::vector<int>& rows) {
    RenumberPlan plan;
    const size_t n = std::min(names.size(), rows.size());
    std::vector<std::string> rests(n);
    // Starts below zero so that a file numbered 0 still counts as the largest when there is no
    // higher number.
    int64_t largest = -1;
    for (size_t k = 0; k < n; ++k) {
        RenumberEntry e;
        e.row = rows[k];
        e.currentName = names[k];
        int64_t value = 0;
        if (SplitLeadingNumber(e.currentName, value, rests[k])) {
            e.leadingNumber = value;
            ++plan.numberedCount;
            largest = std::max(largest, value);
        }
        plan.entries.push_back(std::move(e));
    }
    if (plan.numberedCount == 0) return plan;
    plan.digits = DecimalDigits(largest);
    for (size_t k = 0; k < n; ++k) {
        RenumberEntry& e = plan.entries[k];
        if (e.leadingNumber < 0) continue;
        char number[32];
        std::snprintf(number, sizeof number, "%0*lld", plan.digits, static_cast<long long>(e.leadingNumber));
        e.newName = number + rests[k];
    }
    // Looks for clashes between the names as they would be after the renaming, ignoring ASCII
    // case. With a width of 2, "1 a" and "001 a" both become "01 a" and both are marked. An entry
    // that already has its final name is not marked; just the one that would take that name is.
    // This needs all new names, hence the separate pass.
    for (size_t k = 0; k < n; ++k) {
        RenumberEntry& e = plan.entries[k];
        if (e.newName.empty() || platform::EqualsAsciiNoCase(e.newName, e.currentName)) continue;
        for (size_t m = 0; m < n && !e.conflict; ++m) {
            if (m == k) continue;
            const RenumberEntry& other = plan.entries[m];
            const std::string& otherName = other.newName.empty() ? other.currentName : other.newName;
            if (platform::EqualsAsciiNoCase(e.newName, otherName)) e.conflict = true;
        }
    }
    // Ticks need the finished conflict marks, so they are set last; whatever can be renamed starts
    // ticked.
    for (RenumberEntry& e : plan.entries)
        e.ticked = !e.newName.empty() && !e.conflict && !platform::EqualsAsciiNoCase(e.newName, e.currentName);
    return plan;
}

bool IsRenumberChangeable(const RenumberEntry& e) {
    return !e.newName.empty() && !e.conflict && e.newName != e.currentName;
}

// The plan holds row indices of the playlist, taken at this moment. The popup callback keeps a
// pointer to ui, so ui must outlive the popup.
void OpenRenumberDialog(Player& player, Playlist& playlist, AppUiState& ui, const std::vector<int>& rows, ImVec2 min,
                        ImVec2 max) {
    std::vector<std::string> names;
    std::vector<int> kept;
    for (int r : rows) {
        // The range check comes first because it guards the access to tracks. Skipped rows go into
        // neither list, which keeps names and kept parallel.
        if (!playlist.good(r) || !playlist.tracks[r].isFileItem()) continue;
        kept.push_back(r);
        names.push_back(FileNameFromPath(playlist.tracks[r].path));
    }
    RenumberDialog().plan = BuildRenumberPlan(names, kept);
    // Drops the report of an earlier run, which would otherwise show under the new plan.
    RenumberDialog().message.clear();
    AppUiState* state = &ui;
    OpenPlaylistPopup(player, ui, playlist, min, max, [state](Playlist& p) { DrawRenumberDialog(p, *state); });
}

// Renames by the row index stored in the plan, so the playlist must still have the same order as
// when the plan was built. A failed rename doesn't stop the rest.
void RunRenumber(Playlist& playlist) {
    RenumberPlan& plan = RenumberDialog().plan;
    int renamed = 0;
    std::vector<std::string> failed;
    for (RenumberEntry& e : plan.entries) {
        if (!e.ticked || e.newName.empty()) continue;
        if (playlist.renameTrackFile(e.row, e.newName)) {
            ++renamed;
            // The rebuild below starts from currentName, so it has to follow each successful
            // rename.
            e.currentName = e.newName;
        } else {
            failed.push_back(e.currentName);
        }
        e.ticked = false;
    }
    std::vector<std::string> names;
    std::vector<int> rows;
    for (const RenumberEntry& e : plan.entries) {
        names.push_back(e.currentName);
        rows.push_back(e.row);
    }
    // Conflicts and ticks are worked out afresh, as a finished rename can free or take a name. A
    // renamed entry now has equal old and new names and is shown as already right.
    plan = BuildRenumberPlan(names, rows);
    // A long file name may be cut here in the middle of a character; the shorter cut below removes
    // such a tail. The report names just the first failure and counts the others.
    char buf[512];
    if (failed.empty())
        std::snprintf(buf, sizeof buf, Translate("Přejmenováno %d souborů."), renamed);
    else
        std::snprintf(buf, sizeof buf, Translate("Přejmenováno %d souborů, %d se nepovedlo (%s)."), renamed,
                      static_cast<int>(failed.size()), failed.front().c_str());
    // The message is kept to 255 bytes like the dialog's buffer, cut on a character boundary.
    RenumberDialog().message = TruncateUtf8(buf, 255);
}

void DrawRenumberDialog(Playlist& playlist, AppUiState& ui) {
    RenumberPlan& plan = RenumberDialog().plan;
    ImGui::TextUnformatted(Translate("Sjednotit číslování názvů souborů"));
    if (plan.numberedCount == 0) {
        ImGui::TextDisabled("%s", Translate("Žádný z vybraných souborů nezačíná číslem — není co sjednocovat."));
        ImGui::Spacing();
        if (ImGui::Button(Translate("Zavřít"))) ui.popupCloseRequested = true;
        return;
    }
    // Counted before the table is drawn, so a tick changed in this frame reaches the totals and
    // the rename button in the next one.
    int changeable = 0, ticked = 0;
    for (const RenumberEntry& e : plan.entries)
        if (IsRenumberChangeable(e)) {
            ++changeable;
            if (e.ticked) ++ticked;
        }
    // The translated texts here serve as format strings, so a translation must keep the same
    // placeholders in the same order.
    ImGui::TextDisabled(Translate("Čísla se doplní nulami na %d míst (podle nejvyššího čísla)."), plan.digits);
    ImGui::TextDisabled(Translate("vybráno %d z %d ke změně"), ticked, changeable);

    const float lineH = ImGui::GetTextLineHeightWithSpacing();
    // Two extra lines leave room for the header. With 20-pixel lines, 5 entries give 148 pixels,
    // while 30 would give 648 and are held to 360, where the table scrolls.
    const float height = std::clamp((static_cast<float>(plan.entries.size()) + 2.0f) * lineH + 8.0f, 90.0f, 360.0f);
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                  ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("renumberTbl", 3, flags, ImVec2(720, height))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("##sel", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                                ImGui::GetFrameHeight() + 4.0f);
        ImGui::TableSetupColumn(Translate("Nynější název"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(Translate("Nový název"), ImGuiTableColumnFlags_WidthStretch);

        // The header row is laid out by hand so that its first cell can hold the select-all
        // checkbox.
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
        ImGui::TableSetColumnIndex(0);
        // Without the first test, a plan with nothing to change would show a ticked box, because 0
        // equals 0.
        bool all = changeable >= 1 && changeable == ticked;
        ImGui::BeginDisabled(changeable == 0);
        if (ImGui::Checkbox("##selall", &all))
            for (RenumberEntry& e : plan.entries)
                if (IsRenumberChangeable(e)) e.ticked = all;
        if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Vybrat vše"));
        ImGui::EndDisabled();
        for (int c = 1; c < 3; ++c) {
            ImGui::TableSetColumnIndex(c);
            ImGui::TableHeader(ImGui::TableGetColumnName(c));
        }

        const ImU32 accentBright = GetThemeColors()->accentBright;
        for (size_t k = 0; k < plan.entries.size(); ++k) {
            RenumberEntry& e = plan.entries[k];
            const bool canChange = IsRenumberChangeable(e);
            // The row checkboxes share one label, so the index is what keeps their ImGui ids
            // apart.
            ImGui::PushID(static_cast<int>(k));
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            const float rowTop = ImGui::GetCursorScreenPos().y;
            bool tick = e.ticked;
            ImGui::BeginDisabled(!canChange);
            if (ImGui::Checkbox("##sel", &tick) && canChange) e.ticked = tick;
            ImGui::EndDisabled();
            ImGui::TableSetColumnIndex(1);
            if (canChange)
                ImGui::TextUnformatted(e.currentName.c_str());
            else
                ImGui::TextDisabled("%s", e.currentName.c_str());
            ImGui::TableSetColumnIndex(2);
            if (canChange) {
                ImGui::PushStyleColor(ImGuiCol_Text, accentBright);
                ImGui::TextUnformatted(e.newName.c_str());
                ImGui::PopStyleColor();
            } else if (e.conflict) {
                ImGui::TextColored(ImVec4(0.95f, 0.72f, 0.30f, 1.0f), Translate("%s — takový soubor už tu je"),
                                   e.newName.c_str());
            } else if (!e.newName.empty()) {
                ImGui::TextDisabled("%s", Translate("už je správně"));
            } else {
                ImGui::TextDisabled("%s", Translate("nezačíná číslem, nemění se"));
            }
            const float rowBottom = ImGui::GetItemRectMax().y;
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            // Compares only the height of the mouse, so the tooltip also appears between the
            // cells. ScrollY puts the rows in a child window, and the hover test refers to that
            // one.
            if (ImGui::IsWindowHovered() && mouse.y >= rowTop && mouse.y < rowBottom) {
                if (e.newName.empty())
                    Tooltip("%s", e.currentName.c_str());
                else
                    Tooltip("%s\n→ %s", e.currentName.c_str(), e.newName.c_str());
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }

    if (!RenumberDialog().message.empty())
        ImGui::TextWrapped("%s", RenumberDialog().message.c_str());
    else
        ImGui::TextDisabled("%s", Translate("Právě přehrávaný soubor přejmenovat nejde (je otevřený)."));
    ImGui::Spacing();
    ImGui::BeginDisabled(ticked == 0);
    // Runs after the table loop because it replaces the plan's entries, which the loop holds
    // references to.
    if (ImGui::Button(Translate("Přejmenovat vybrané"))) RunRenumber(playlist);
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zavřít"))) ui.popupCloseRequested = true;
}

} // namespace ui
