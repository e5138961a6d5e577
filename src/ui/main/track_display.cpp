#include "ui/main/track_display.h"

#include "audio/engine/player.h"
#include "platform/key_codes.h"
#include "platform/text_convert.h"
#include "ui/main/player_pane.h"
#include "ui/main/text_format.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

// Base letters of U+00C0..U+00FF and U+0100..U+017F, one ASCII character each.
constexpr char kFoldLatin1[] = "aaaaaaaceeeeiiiidnooooo*ouuuuypsaaaaaaaceeeeiiiidnooooo/ouuuuypy";
constexpr char kFoldExtendedA[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuu"
    "uuwwyyyzzzzzzs";
static_assert(sizeof kFoldLatin1 == 64 + 1 && sizeof kFoldExtendedA == 128 + 1);

} // namespace

std::string FoldForSearch(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        uint32_t cp = lead;
        if (lead >= 0xF0) {
            len = 4;
            cp = lead & 0x07;
        } else if (lead >= 0xE0) {
            len = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xC0) {
            len = 2;
            cp = lead & 0x1F;
        }
        if (i + len > n) break;
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (cp <= 127 && len == 1) {
            out.push_back(platform::LowerAscii(static_cast<char>(cp)));
        } else if (cp == 0xDF) {
            out += "ss";
        } else if (cp == 0xC6 || cp == 0xE6) {
            out += "ae";
        } else if (cp == 0x152 || cp == 0x153) {
            out += "oe";
        } else if (cp == 0x132 || cp == 0x133) {
            out += "ij";
        } else if (cp >= 0xC0 && cp <= 0xFF) {
            out.push_back(kFoldLatin1[cp - 0xC0]);
        } else if (cp >= 0x100 && cp <= 0x17F) {
            out.push_back(kFoldExtendedA[cp - 0x100]);
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::string OneLineText(const std::string& text) {
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    if (std::none_of(text.begin(), text.end(), control)) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (!control(static_cast<unsigned char>(c)))
            out.push_back(c);
        else
            out += c == '\n' || c == '\r' ? "\u21B5" : "\u25A1";
    }
    return out;
}

std::string TrackDisplayName(const PlaylistTrack& track, const AppUiState& ui) {
    return OneLineText(ui.showFileNamesInPlaylist ? track.displayName() : track.titleText());
}

bool TrackMatchesSearch(const Playlist& playlist, const AppUiState& ui, int row, const std::string& foldedQuery) {
    if (foldedQuery.empty()) return true;
    if (!playlist.good(row)) return false;
    return FoldForSearch(TrackDisplayName(playlist.tracks[row], ui)).find(foldedQuery) != std::string::npos;
}

int FindNextMatch(const Playlist& playlist, const AppUiState& ui, const std::string& foldedQuery, int start, int step) {
    if (step == 0) return -1;
    for (int row = start; row >= 0 && row < playlist.count(); row += step)
        if (TrackMatchesSearch(playlist, ui, row, foldedQuery)) return row;
    return -1;
}

std::string FormatTimeHms(double seconds) {
    const long long s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 - 60 * (s / 3600), s % 60);
    return buf;
}

std::string FormatDuration(double seconds, bool withHours) {
    return withHours ? FormatTimeHms(seconds) : FormatTimeMinSec(seconds);
}

std::string TrackFormatText(const PlaylistTrack& track) {
    if (track.radio) return "RADIO";
    if (track.stream) return track.streamSource.empty() ? std::string("STREAM") : track.streamSource;
    const size_t dot = track.path.rfind('.');
    const size_t slash = track.path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= track.path.size())
        return "?";
    std::string ext = track.path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

std::string TrackBitrateText(const PlaylistTrack& track, bool& isSampleRate) {
    isSampleRate = false;
    char buf[32];
    if (track.radio || TrackFormatText(track) != "WAV") {
        if (track.bitrateKbps < 1) return {};
        std::snprintf(buf, sizeof buf, "%u", track.bitrateKbps);
        return buf;
    }
    if (track.sampleRate == 0) return {};
    std::snprintf(buf, sizeof buf, "%.2f", track.sampleRate / 1000.0);
    std::string text = buf;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    isSampleRate = true;
    return text + "k";
}

std::string UrlQueryValue(const PlaylistTrack& track, const char* name) {
    if (name == nullptr || *name == '\0') return {};
    const std::string& path = track.path;
    const size_t q = path.find('?');
    if (q == std::string::npos) return {};
    const size_t hash = path.find('#', q);
    const size_t end = hash == std::string::npos ? path.size() : hash;
    const std::string key = std::string(name) + "=";
    size_t pos = q + 1;
    while (pos <= end) {
        size_t amp = path.find('&', pos);
        if (amp == std::string::npos || amp > end) amp = end;
        if (amp - pos >= key.size() && path.compare(pos, key.size(), key) == 0)
            return path.substr(pos + key.size(), amp - pos - key.size());
        if (amp >= end) break;
        pos = amp + 1;
    }
    return {};
}

int UrlAudioStreamIndex(const PlaylistTrack& track) {
    const std::string value = UrlQueryValue(track, "AudioStreamIndex");
    if (value.empty() || value.size() > 5) return -1;
    int v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v <= 4096 ? v : -1;
}

std::vector<int> TargetRows(const Playlist& playlist, int row) {
    if (playlist.selection.size() >= 2) return std::vector<int>(playlist.selection.begin(), playlist.selection.end());
    return {row};
}

std::vector<std::string> TargetFilePaths(const Playlist& playlist, int row) {
    std::vector<std::string> paths;
    for (int r : TargetRows(playlist, row)) {
        if (!playlist.good(r)) continue;
        const PlaylistTrack& t = playlist.tracks[r];
        if (t.radio || t.receiver || (t.stream && t.streamLive)) continue;
        paths.push_back(t.path);
    }
    return paths;
}

void CopyTracksToPlaylist(const Playlist* source, Playlist* target, int row, int insertAt) {
    if (source == nullptr || target == nullptr || source == target) return;
    std::vector<int> rows;
    const auto& sel = source->selection;
    if (sel.size() >= 2 && std::find(sel.begin(), sel.end(), row) != sel.end()) {
        rows.assign(sel.begin(), sel.end());
        std::sort(rows.begin(), rows.end());
    } else {
        rows.push_back(row);
    }
    // Copies first: the source and its records stay untouched while the target grows.
    std::vector<PlaylistTrack> copies;
    for (int r : rows)
        if (source->good(r)) copies.push_back(source->tracks[r]);
    for (const PlaylistTrack& t : copies) {
        if (insertAt < 0) {
            target->appendTrack(t);
        } else {
            target->insertTrack(insertAt, t);
            ++insertAt;
        }
    }
}

void RemoveTargetTracks(Playlist& playlist, int row) {
    if (playlist.selection.size() < 2) {
        playlist.removeTrack(row);
        return;
    }
    std::vector<int> rows(playlist.selection.begin(), playlist.selection.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // removeTrack clears the selection, so the rows are taken first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        playlist.removeTrack(*it);
}

void RequestLoadTrack(Playlist& playlist, AppUiState& ui, int row) {
    if (!playlist.good(row)) return;
    if (!playlist.active)
        playlist.loadTrack(row);
    else
        ui.loadConfirmTrack = row;
}

bool ShortcutPressed(const ImGuiIO& io, const KeyShortcut& binding) {
    if (binding.key < 0 || ShortcutsBlocked() || IsModalPopupOpen()) return false;
    if (io.KeyCtrl != binding.ctrl || io.KeyShift != binding.shift || io.KeyAlt != binding.alt) return false;
    const int index = platform::key::ToSdlScancode(binding.key);
    if (index < 0 || index >= IM_ARRAYSIZE(io.KeysDown)) return false;
    return ImGui::IsKeyPressed(index, false);
}

void OpenPlaylistPopup(Player& player, AppUiState& ui, Playlist& playlist, ImVec2 min, ImVec2 max,
                       std::function<void(Playlist&)> content) {
    Player* owner = &player;
    AppUiState* state = &ui;
    Playlist* target = &playlist;
    OpenAnchoredPopup(
        ui, min, max,
        [owner, state, target, content = std::move(content)] {
            if (owner->indexOfPlaylist(target) < 0) {
                state->popupCloseRequested = true;
                return;
            }
            content(*target);
        },
        true);
}

} // namespace ui
