#include "ui/main/track_sort.h"

#include "audio/engine/playlist.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cstdlib>
#include <imgui.h>
#include <string>
#include <vector>

namespace ui {

namespace {

double NumberKey(const PlaylistTrack& t, int key) {
    switch (key) {
    case kSortByLength:
        return t.length;
    case kSortBySize:
        return (t.radio || t.receiver || t.stream) ? 0.0 : static_cast<double>(ReadFileFingerprint(t.path).size);
    default:
        return static_cast<double>(t.trackNumber);
    }
}

std::string TextKey(const PlaylistTrack& t, int key) {
    switch (key) {
    case kSortByTitle:
        return FoldForSearch(t.titleText());
    case kSortByFileName:
        return FoldForSearch(t.displayName());
    default:
        return FoldForSearch(TrackFormatText(t));
    }
}

// "a before b" for the key in ascending order.
bool KeyLess(const PlaylistTrack& a, const PlaylistTrack& b, int key) {
    if (key == kSortByTitle || key == kSortByFileName || key == kSortByExtension)
        return TextKey(a, key) < TextKey(b, key); // byte order; a prefix sorts first
    return NumberKey(a, key) < NumberKey(b, key);
}

} // namespace

void SortTracks(Playlist& playlist, int key, bool ascending) {
    const int n = playlist.count();
    if (n < 2 || key < 0 || key > kSortShuffle) return;
    std::vector<int> set;
    if (playlist.selection.size() >= 2) {
        for (int r : playlist.selection)
            if (playlist.good(r)) set.push_back(r);
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
    } else {
        for (int i = 0; i < n; ++i)
            set.push_back(i);
    }
    if (set.size() < 2) return;
    std::vector<int> order = set;
    if (key == kSortShuffle) {
        for (size_t i = order.size() - 1; i >= 1; --i)
            std::swap(order[i], order[static_cast<size_t>(std::rand()) % (i + 1)]);
    } else {
        const auto& tracks = playlist.tracks;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return ascending ? KeyLess(tracks[a], tracks[b], key) : KeyLess(tracks[b], tracks[a], key);
        });
    }
    std::vector<bool> inSet(n, false);
    for (int r : set)
        inSet[r] = true;
    const int first = set.front();
    std::vector<int> full;
    full.reserve(n);
    for (int i = 0; i < first; ++i)
        full.push_back(i);
    full.insert(full.end(), order.begin(), order.end());
    for (int i = first; i < n; ++i)
        if (!inSet[i]) full.push_back(i);
    playlist.reorder(full);
}

void DrawSortDialog(Playlist& playlist, AppUiState* ui) {
    if (!ImGui::BeginMenu(Translate("Seřadit skladby"), playlist.count() >= 2)) return;
    static const char* const kKeyNames[] = {"Podle názvu",     "Podle názvu souboru", "Podle délky",
                                            "Podle velikosti", "Podle přípony",       "Podle čísla tracku"};
    bool sorted = false;
    for (int key = 0; key < 6; ++key) {
        if (!ImGui::BeginMenu(Translate(kKeyNames[key]))) continue;
        if (ImGui::MenuItem(Translate("Vzestupně"))) {
            SortTracks(playlist, key, true);
            sorted = true;
        }
        if (ImGui::MenuItem(Translate("Sestupně"))) {
            SortTracks(playlist, key, false);
            sorted = true;
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem(Translate("Náhodně"))) {
        SortTracks(playlist, kSortShuffle, true);
        sorted = true;
    }
    ImGui::EndMenu();
    if (sorted && ui != nullptr) ui->popupCloseRequested = true;
}

} // namespace ui
