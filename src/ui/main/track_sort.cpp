#include "ui/main/track_sort.h"

#include "audio/engine/playlist.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <imgui.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ui {

namespace {

// What a sort compares, read from the tracks on the interface thread: the
// rows to sort, and per row its text (folded later) or number, or the path
// whose size is read on the sorting thread.
struct SortInput {
    int key = 0;
    bool ascending = true;
    int count = 0;           // rows in the playlist when the keys were read
    std::vector<int> set;    // the rows to sort, ascending
    std::vector<std::string> texts;
    std::vector<double> numbers;
    std::vector<std::string> sizePaths; // empty for rows without a file
};

bool TextSortKey(int key) {
    return key == kSortByTitle || key == kSortByFileName || key == kSortByExtension;
}

// Reads what the sort needs; false when there is nothing to sort.
bool ReadSortInput(const Playlist& playlist, int key, bool ascending, SortInput& in) {
    const int n = playlist.count();
    if (n < 2 || key < 0 || key > kSortShuffle) return false;
    in.key = key;
    in.ascending = ascending;
    in.count = n;
    in.set.clear();
    if (playlist.selection.size() >= 2) {
        for (int r : playlist.selection)
            if (playlist.good(r)) in.set.push_back(r);
        std::sort(in.set.begin(), in.set.end());
        in.set.erase(std::unique(in.set.begin(), in.set.end()), in.set.end());
    } else {
        in.set.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            in.set[static_cast<size_t>(i)] = i;
    }
    if (in.set.size() < 2) return false;
    if (key == kSortShuffle) return true;
    const TrackList& tracks = playlist.tracks;
    for (int r : in.set) {
        const PlaylistTrack& t = tracks[static_cast<size_t>(r)];
        switch (key) {
        case kSortByTitle:
            in.texts.push_back(t.titleText());
            break;
        case kSortByFileName:
            in.texts.push_back(t.displayName());
            break;
        case kSortByExtension:
            in.texts.push_back(TrackFormatText(t));
            break;
        case kSortBySize:
            in.sizePaths.push_back((t.radio || t.receiver || t.stream) ? std::string() : t.path);
            break;
        case kSortByLength:
            in.numbers.push_back(t.length);
            break;
        default:
            in.numbers.push_back(static_cast<double>(t.trackNumber));
            break;
        }
    }
    return true;
}

// The sorted rows of the set; any thread (reads file sizes for the size key).
std::vector<int> SortedRows(SortInput& in) {
    std::vector<int> order = in.set;
    if (in.key == kSortShuffle) {
        for (size_t i = order.size() - 1; i >= 1; --i)
            std::swap(order[i], order[static_cast<size_t>(std::rand()) % (i + 1)]);
        return order;
    }
    if (in.key == kSortBySize) {
        in.numbers.resize(in.sizePaths.size());
        for (size_t k = 0; k < in.sizePaths.size(); ++k)
            in.numbers[k] = in.sizePaths[k].empty() ? 0.0 : static_cast<double>(ReadFileFingerprint(in.sizePaths[k]).size);
    }
    if (TextSortKey(in.key))
        for (std::string& text : in.texts)
            text = FoldForSearch(text);
    // Positions within the set, so keys are looked up by position.
    std::vector<int> pos(in.set.size());
    for (size_t k = 0; k < pos.size(); ++k)
        pos[k] = static_cast<int>(k);
    const bool text = TextSortKey(in.key);
    auto less = [&](int a, int b) {
        // Byte order; a prefix sorts first.
        return text ? in.texts[static_cast<size_t>(a)] < in.texts[static_cast<size_t>(b)]
                    : in.numbers[static_cast<size_t>(a)] < in.numbers[static_cast<size_t>(b)];
    };
    std::stable_sort(pos.begin(), pos.end(), [&](int a, int b) { return in.ascending ? less(a, b) : less(b, a); });
    for (size_t k = 0; k < pos.size(); ++k)
        order[k] = in.set[static_cast<size_t>(pos[k])];
    return order;
}

// The sorted block lands where its first row was; every other row keeps its place and order.
void ApplySortedRows(Playlist& playlist, const std::vector<int>& set, const std::vector<int>& order) {
    const int n = playlist.count();
    std::vector<bool> inSet(static_cast<size_t>(n), false);
    for (int r : set)
        inSet[static_cast<size_t>(r)] = true;
    const int first = set.front();
    std::vector<int> full;
    full.reserve(static_cast<size_t>(n));
    for (int i = 0; i < first; ++i)
        full.push_back(i);
    full.insert(full.end(), order.begin(), order.end());
    for (int i = first; i < n; ++i)
        if (!inSet[static_cast<size_t>(i)]) full.push_back(i);
    playlist.reorder(full);
}

// A sort running on its own thread: the thread owns the input and writes the
// order, then sets done; the interface thread reads the order only after done.
struct SortJob {
    uint64_t serial = 0;
    uint64_t structure = 0; // the items' structure revision the keys were read at
    SortInput input;
    std::vector<int> order;
    std::atomic<bool> done{false};
};

std::vector<std::shared_ptr<SortJob>>& Jobs() {
    static std::vector<std::shared_ptr<SortJob>> jobs;
    return jobs;
}

} // namespace

void SortTracks(Playlist& playlist, int key, bool ascending) {
    SortInput in;
    if (!ReadSortInput(playlist, key, ascending, in)) return;
    const std::vector<int> order = SortedRows(in);
    ApplySortedRows(playlist, in.set, order);
}

void RequestTrackSort(Playlist& playlist, int key, bool ascending) {
    if (key == kSortShuffle) { // costs what reordering costs; std::rand stays on this thread
        SortTracks(playlist, key, ascending);
        return;
    }
    auto job = std::make_shared<SortJob>();
    if (!ReadSortInput(playlist, key, ascending, job->input)) return;
    job->serial = playlist.serial;
    job->structure = playlist.tracks.structureRevision();
    auto& jobs = Jobs();
    // A newer request replaces one still running (its thread finishes on its own).
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j->serial == playlist.serial; }),
               jobs.end());
    jobs.push_back(job);
    std::thread([job] {
        job->order = SortedRows(job->input);
        job->done.store(true, std::memory_order_release);
    }).detach();
}

bool TrackSortRunning(const Playlist& playlist) {
    for (const auto& j : Jobs())
        if (j->serial == playlist.serial) return true;
    return false;
}

void FinishTrackSorts(const std::vector<Playlist*>& playlists) {
    auto& jobs = Jobs();
    for (size_t k = 0; k < jobs.size();) {
        const std::shared_ptr<SortJob> job = jobs[k];
        Playlist* target = nullptr;
        for (Playlist* p : playlists)
            if (p != nullptr && p->serial == job->serial) target = p;
        if (target == nullptr) { // the playlist was closed
            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(k));
            continue;
        }
        if (!job->done.load(std::memory_order_acquire)) {
            ++k;
            continue;
        }
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(k));
        if (target->tracks.structureRevision() == job->structure && target->count() == job->input.count)
            ApplySortedRows(*target, job->input.set, job->order);
        else // rows came, went or moved meanwhile: sort what is there now
            RequestTrackSort(*target, job->input.key, job->input.ascending);
    }
}

void DrawSortDialog(Playlist& playlist, AppUiState* ui) {
    if (!ImGui::BeginMenu(Translate("Seřadit skladby"), playlist.count() >= 2)) return;
    static const char* const kKeyNames[] = {"Podle názvu",     "Podle názvu souboru", "Podle délky",
                                            "Podle velikosti", "Podle přípony",       "Podle čísla tracku"};
    bool sorted = false;
    for (int key = 0; key < 6; ++key) {
        if (!ImGui::BeginMenu(Translate(kKeyNames[key]))) continue;
        if (ImGui::MenuItem(Translate("Vzestupně"))) {
            RequestTrackSort(playlist, key, true);
            sorted = true;
        }
        if (ImGui::MenuItem(Translate("Sestupně"))) {
            RequestTrackSort(playlist, key, false);
            sorted = true;
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem(Translate("Náhodně"))) {
        RequestTrackSort(playlist, kSortShuffle, true);
        sorted = true;
    }
    ImGui::EndMenu();
    if (sorted && ui != nullptr) ui->popupCloseRequested = true;
}

} // namespace ui
