#include "ui/main/track_drag_drop.h"

#include "audio/engine/player.h"
#include "platform/folder_scan.h"
#include "platform/gui_window.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <imgui.h>
#include <imgui_internal.h>
#include <iterator>
#include <memory>
#include <thread>

namespace ui {

namespace {

constexpr float kZoneHeight = 30.0f;
constexpr float kMaxScrollSpeed = 600.0f; // pixels per second
const ImU32 kZoneBand = IM_COL32(102, 199, 255, 55);
const ImU32 kDropLine = IM_COL32(102, 199, 255, 235);
const ImU32 kZoneText = IM_COL32(235, 244, 255, 255);
const ImU32 kZoneShadow = IM_COL32(0, 0, 0, 190);

bool DraggingTrackRow() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    return payload != nullptr && payload->IsDataType(kTrackDragPayloadType);
}

// The drawn-row position below y mapped to a track index, without the bands.
int RowInsertion(const TrackDropGeometry& g, float y) {
    if (g.rowCentres.empty() || g.rowIndices.size() != g.rowCentres.size()) return 0;
    for (size_t k = 0; k < g.rowCentres.size(); ++k)
        if (g.rowCentres[k] > y) return g.rowIndices[k];
    return g.rowIndices.back() + 1;
}

// The playlist a row drag started in, when it still belongs to the player.
Playlist* LiveDragSource(Player& player, AppUiState& ui) {
    if (ui.dragSourcePlaylist == nullptr) return nullptr;
    if (player.indexOfPlaylist(ui.dragSourcePlaylist) < 0) {
        ui.dragSourcePlaylist = nullptr;
        return nullptr;
    }
    return ui.dragSourcePlaylist;
}

int AcceptRowPayload(ImGuiDragDropFlags flags) {
    const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kTrackDragPayloadType, flags);
    if (payload == nullptr || payload->Data == nullptr || payload->DataSize < static_cast<int>(sizeof(int32_t)))
        return -1;
    int32_t row = -1;
    std::memcpy(&row, payload->Data, sizeof row);
    return row;
}

void DrawZone(ImDrawList* dl, const TrackDropGeometry& g, bool top) {
    const float y0 = top ? g.tableTop : g.tableBottom - kZoneHeight;
    const float y1 = y0 + kZoneHeight;
    dl->AddRectFilled(ImVec2(g.tableLeft, y0), ImVec2(g.tableRight, y1), kZoneBand);
    const float lineY = top ? y0 + 1.5f : y1 - 1.5f;
    dl->AddLine(ImVec2(g.tableLeft, lineY), ImVec2(g.tableRight, lineY), kDropLine, 2.5f);
    const char* text = top ? Translate("Přidat na začátek") : Translate("Přidat na konec");
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 pos((g.tableLeft + g.tableRight - size.x) * 0.5f, (y0 + y1 - size.y) * 0.5f);
    dl->AddText(ImVec2(pos.x + 1, pos.y + 1), kZoneShadow, text);
    dl->AddText(pos, kZoneText, text);
}

} // namespace

TrackDragPayload MakeTrackDragPayload(int row, const std::string& path) {
    TrackDragPayload payload;
    payload.row = row;
    const std::string cut = TruncateUtf8(path, sizeof payload.path - 1);
    std::memcpy(payload.path, cut.data(), cut.size());
    return payload;
}

TrackDropGeometry& GetTrackDropGeometry() {
    static TrackDropGeometry geometry;
    return geometry;
}

int DropInsertionRow(const TrackDropGeometry& g, float y, int trackCount) {
    if (g.tableBottom > g.tableTop) {
        if (g.canScrollUp && y < g.tableTop + kZoneHeight) return 0;
        if (g.canScrollDown && y > g.tableBottom - kZoneHeight) return trackCount;
    }
    return std::min(RowInsertion(g, y), trackCount);
}

namespace {

// One addition being looked at: the thread owns `paths` and `files` until it sets `done`; the interface thread reads
// them only after that.
struct DropScan {
    uint64_t playlistSerial = 0;
    int at = -1; // negative: at the end
    bool scrollToEnd = false;
    std::vector<std::string> paths;
    std::vector<std::string> files;
    std::atomic<bool> done{false};
};

std::vector<std::shared_ptr<DropScan>>& DropScans() {
    static std::vector<std::shared_ptr<DropScan>> scans;
    return scans;
}

} // namespace

void TakePendingFileDrop(Playlist& playlist, platform::PendingFileDrop& drop) {
    if (!drop.pending) return;
    const int at = DropInsertionRow(GetTrackDropGeometry(), static_cast<float>(drop.dropY), playlist.count());
    std::vector<std::string> paths = std::move(drop.paths);
    drop.paths.clear();
    drop.pending = false;
    AddPathsLater(playlist, std::move(paths), at, false);
}

void AddPathsLater(Playlist& playlist, std::vector<std::string> paths, int at, bool scrollToEnd) {
    if (paths.empty()) return;
    auto scan = std::make_shared<DropScan>();
    scan->playlistSerial = playlist.serial;
    scan->at = at;
    scan->scrollToEnd = scrollToEnd;
    scan->paths = std::move(paths);
    DropScans().push_back(scan);
    // Detached on purpose: a lookup stuck in a dead mount ends on its own time and is never waited for.
    std::thread([scan] {
        for (const std::string& path : scan->paths) {
            if (platform::IsDirectory(path)) {
                std::vector<std::string> found = platform::CollectMediaFiles(path);
                scan->files.insert(scan->files.end(), std::make_move_iterator(found.begin()),
                                   std::make_move_iterator(found.end()));
            } else {
                scan->files.push_back(path);
            }
        }
        scan->done.store(true, std::memory_order_release);
    }).detach();
}

void FinishFileDrops(Player& player, AppUiState& ui) {
    auto& scans = DropScans();
    for (size_t k = 0; k < scans.size();) {
        const std::shared_ptr<DropScan> scan = scans[k];
        if (!scan->done.load(std::memory_order_acquire)) {
            ++k;
            continue;
        }
        scans.erase(scans.begin() + static_cast<std::ptrdiff_t>(k));
        for (int index = 0; index < player.playlistCount(); ++index) {
            Playlist* playlist = player.playlist(index);
            if (playlist == nullptr || playlist->serial != scan->playlistSerial) continue;
            int at = scan->at < 0 ? playlist->count() : std::min(scan->at, playlist->count());
            for (const std::string& file : scan->files)
                playlist->insertFile(at++, file);
            if (scan->scrollToEnd && !scan->files.empty() && index == ui.selected) ui.scrollTracksToEnd = true;
            break;
        }
    }
}

bool FileDropsPending() {
    return !DropScans().empty();
}

void UpdateTrackDragScrollAndZones(const platform::PendingFileDrop* drop) {
    TrackDropGeometry& g = GetTrackDropGeometry();
    g.activeZone = 0;
    g.droppedRow = -1;
    g.rowTops.clear();
    const ImGuiIO& io = ImGui::GetIO();
    if (DraggingTrackRow() && io.MousePos.x >= g.tableLeft && io.MousePos.x <= g.tableRight) {
        const float y = io.MousePos.y;
        const float scrollY = ImGui::GetScrollY();
        if (y < g.tableTop + kZoneHeight && scrollY > 0.0f) {
            const float speed = std::min(1.0f, (g.tableTop + kZoneHeight - y) / kZoneHeight) * kMaxScrollSpeed;
            ImGui::SetScrollY(std::max(0.0f, scrollY - speed * io.DeltaTime));
        } else if (y > g.tableBottom - kZoneHeight && scrollY < ImGui::GetScrollMaxY()) {
            const float speed = std::min(1.0f, (y - (g.tableBottom - kZoneHeight)) / kZoneHeight) * kMaxScrollSpeed;
            ImGui::SetScrollY(std::min(ImGui::GetScrollMaxY(), scrollY + speed * io.DeltaTime));
        }
    }
    if (drop != nullptr && drop->dragOver) {
        const float x = static_cast<float>(drop->x), y = static_cast<float>(drop->y);
        if (x >= g.tableLeft && x <= g.tableRight) {
            if (g.canScrollUp && y >= g.tableTop && y < g.tableTop + kZoneHeight)
                g.activeZone = 1;
            else if (g.canScrollDown && y > g.tableBottom - kZoneHeight && y <= g.tableBottom)
                g.activeZone = 2;
        }
        if (g.activeZone != 0) DrawZone(ImGui::GetForegroundDrawList(), g, g.activeZone == 1);
    }
}

void TrackRowDragAndDrop(Playlist& playlist, AppUiState& ui, int row) {
    TrackDropGeometry& g = GetTrackDropGeometry();
    if (playlist.good(row) && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoHoldToOpenOthers)) {
        const PlaylistTrack& track = playlist.tracks[row];
        const TrackDragPayload payload = MakeTrackDragPayload(row, track.path);
        ImGui::SetDragDropPayload(kTrackDragPayloadType, &payload, sizeof payload);
        ImGui::TextUnformatted(TrackDisplayName(track, ui).c_str());
        ImGui::EndDragDropSource();
        ui.dragSourcePlaylist = &playlist;
    }
    if (ImGui::BeginDragDropTarget()) {
        const int dropped = AcceptRowPayload(ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
        if (dropped >= 0) g.droppedRow = dropped;
        ImGui::EndDragDropTarget();
    }
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    g.rowCentres.push_back((min.y + max.y) * 0.5f);
    g.rowIndices.push_back(row);
    g.rowTops.push_back(min.y);
    g.lastRowLeft = min.x;
    g.lastRowRight = max.x;
    g.lastRowBottom = max.y;
}

void TrackTableAreaDrop(Player& player, Playlist& playlist, AppUiState& ui) {
    TrackDropGeometry& g = GetTrackDropGeometry();
    const ImRect area(ImVec2(g.tableLeft, g.tableTop), ImVec2(g.tableRight, g.tableBottom));
    // Only while no row took the drop this frame: asking again would clear the delivery
    // mark of the payload, which then stays and is delivered a second time next frame.
    if (g.droppedRow < 0 && area.GetWidth() > 0 && area.GetHeight() > 0 &&
        ImGui::BeginDragDropTargetCustom(area, ImGui::GetID("tracks_area_drop"))) {
        const int dropped = AcceptRowPayload(0);
        if (dropped >= 0) g.droppedRow = dropped;
        ImGui::EndDragDropTarget();
    }

    const ImGuiIO& io = ImGui::GetIO();
    if (!io.MouseDown[0]) ui.dragOutStarted = false;
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    if (payload == nullptr || !payload->IsDataType(kTrackDragPayloadType) || payload->DataSize < 4) return;
    const ImVec2 m = io.MousePos;
    const bool outside = m.x < 0 || m.y < 0 || m.x > io.DisplaySize.x || m.y > io.DisplaySize.y;
    if (!outside || !io.MouseDown[0] || ui.dragOutStarted) return;
    int32_t row = -1;
    std::memcpy(&row, payload->Data, sizeof row);
    Playlist* source = LiveDragSource(player, ui);
    std::vector<std::string> paths = TargetFilePaths(source != nullptr ? *source : playlist, row);
    if (paths.empty()) return;
    ui.dragOutStarted = true;
    ui.dragOutPaths = std::move(paths);
    ImGui::ClearDragDrop();
}

void FinishTrackDrop(Player& player, Playlist& playlist, AppUiState& ui, const platform::PendingFileDrop* drop) {
    TrackDropGeometry& g = GetTrackDropGeometry();
    const bool externalHover = drop != nullptr && drop->dragOver;
    const bool rowDrag = DraggingTrackRow();
    const float y = externalHover ? static_cast<float>(drop->y) : ImGui::GetIO().MousePos.y;
    int insertAt = g.activeZone == 1 ? 0 : g.activeZone == 2 ? playlist.count() : RowInsertion(g, y);
    insertAt = std::clamp(insertAt, 0, playlist.count());

    if ((rowDrag || externalHover) && g.activeZone == 0) {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        if (!g.rowTops.empty()) {
            // The line sits on top of the drawn row that the insertion index names, or below the last one.
            float lineY = g.lastRowBottom;
            for (size_t k = 0; k < g.rowIndices.size() && k < g.rowTops.size(); ++k)
                if (g.rowIndices[k] >= insertAt) {
                    lineY = g.rowTops[k];
                    break;
                }
            dl->AddLine(ImVec2(g.lastRowLeft, lineY), ImVec2(g.lastRowRight, lineY), kDropLine, 2.5f);
            dl->AddCircleFilled(ImVec2(g.lastRowLeft + 2.0f, lineY), 3.5f, kDropLine);
        } else {
            const ImVec2 m = ImGui::GetIO().MousePos;
            const bool overTable =
                m.x >= g.tableLeft && m.x <= g.tableRight && m.y >= g.tableTop && m.y <= g.tableBottom;
            const bool fromOther = rowDrag && ui.dragSourcePlaylist != nullptr && ui.dragSourcePlaylist != &playlist;
            if (externalHover || (fromOther && overTable)) {
                const float lineY = g.tableTop + 3.0f;
                dl->AddLine(ImVec2(g.tableLeft + 4.0f, lineY), ImVec2(g.tableRight - 4.0f, lineY), kDropLine, 2.5f);
                dl->AddCircleFilled(ImVec2(g.tableLeft + 6.0f, lineY), 3.5f, kDropLine);
            }
        }
    }

    if (g.droppedRow >= 0) {
        Playlist* source = LiveDragSource(player, ui);
        if (source != nullptr && source != &playlist) {
            CopyTracksToPlaylist(source, &playlist, g.droppedRow, insertAt);
        } else {
            const int to = g.droppedRow < insertAt ? insertAt - 1 : insertAt;
            playlist.moveTrack(g.droppedRow, to);
        }
    } else if (!rowDrag && !externalHover) {
        ui.dragSourcePlaylist = nullptr;
    }
    g.droppedRow = -1;
}

void AcceptTrackDropOnTab(Player& player, AppUiState& ui, int targetPlaylist) {
    if (!ImGui::BeginDragDropTarget()) return;
    const int row = AcceptRowPayload(ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
    ImGui::EndDragDropTarget();
    if (row < 0) return;
    Playlist* target = player.playlist(targetPlaylist);
    Playlist* source = LiveDragSource(player, ui);
    if (target != nullptr && source != nullptr && source != target) CopyTracksToPlaylist(source, target, row, -1);
}

} // namespace ui
