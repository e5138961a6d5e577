/*
 * Builds the texts of the browser from item and channel records, without touching any shared
 * state. The row text is put together from the smaller ones: label, then duration, versions and
 * watched share, each left out with its gap when there is nothing to show. An empty string
 * therefore means "no such part" throughout, and callers test for it. The two classifiers at the
 * end compare Emby type names exactly, including case.
 */
#include "ui/emby/emby_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

const char* const kEnDash = " \xE2\x80\x93 ";
const char* const kEmDash = " \xE2\x80\x94 ";

std::string NameOrId(const std::string& name, const std::string& id) {
    return name.empty() ? id : name;
}

} // namespace

std::string PopisPolozky(const net::EmbyItem& item) {
    const std::string name = NameOrId(item.name, item.id);
    char buf[32];
    if (item.type == "Episode") {
        // Season 0 or an unset season falls through to the short form: season 1, episode 2 gives
        // "S01E02", season 0, episode 3 gives "E03".
        if (item.parentIndexNumber > 0 && item.indexNumber > 0) {
            std::snprintf(buf, sizeof buf, "S%02dE%02d", item.parentIndexNumber, item.indexNumber);
            return buf + std::string(kEnDash) + name;
        }
        if (item.indexNumber > 0) {
            std::snprintf(buf, sizeof buf, "E%02d", item.indexNumber);
            return buf + std::string(kEnDash) + name;
        }
        return name;
    }
    if (item.type == "Season") return name;
    if (item.productionYear > 0) return name + " (" + std::to_string(item.productionYear) + ")";
    return name;
}

std::string TitulekPolozky(const net::EmbyItem& item) {
    if (item.type == "Episode" && !item.seriesName.empty()) return item.seriesName + kEnDash + PopisPolozky(item);
    return PopisPolozky(item);
}

std::string FormatujCas(double seconds) {
    // Written as a negation because every comparison with NaN is false, so NaN also lands here.
    if (!(seconds > 0)) return std::string();
    // The cap comes before the cast, as converting an infinite or huge double to an integer is
    // undefined. Adding 0.5 rounds: 59.6 becomes 60 and reads "1:00".
    const long long s = static_cast<long long>(std::min(seconds, 1e9) + 0.5);
    char buf[48];
    if (s < 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

std::string PopisVerzi(const net::EmbyItem& item) {
    if (item.mediaSources.empty()) return std::string();
    // The first version stands in when the chosen id matches none of them.
    const net::EmbyMediaSource* source = &item.mediaSources.front();
    for (const net::EmbyMediaSource& m : item.mediaSources)
        if (m.id == item.mediaSourceId) {
            source = &m;
            break;
        }
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty()) text += ", ";
        text += part;
    };
    if (source->height > 0) add(std::to_string(source->height) + "p");
    if (source->size > 0) {
        char buf[32];
        // Units are powers of 1024: 524288000 bytes are below 1.0 here and read "500 MB".
        const double gib = static_cast<double>(source->size) / 1073741824.0;
        if (gib >= 1.0)
            std::snprintf(buf, sizeof buf, "%.1f GB", gib);
        else
            std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(source->size) / 1048576.0);
        add(buf);
    }
    if (item.mediaSources.size() > 1) add(std::to_string(item.mediaSources.size()) + "\xC3\x97");
    return text;
}

std::string RadekSeznamu(const net::EmbyItem& item) {
    std::string text = PopisPolozky(item);
    const std::string duration = FormatujCas(item.runTimeSeconds);
    if (!duration.empty()) text += "   " + duration;
    const std::string versions = PopisVerzi(item);
    if (!versions.empty()) text += "   " + versions;
    if (item.playbackPositionSeconds > 0 && item.runTimeSeconds > 0) {
        const double p = item.playbackPositionSeconds * 100.0 / item.runTimeSeconds;
        if (p > 0) {
            // The bound of 100 is tested before the cast, so a position past the end shows "100
            // %". 45 s of 5400 s is 0.83 and shows "1 %"; a share that rounds to 0 adds nothing.
            const int n = p >= 100.0 ? 100 : static_cast<int>(p + 0.5);
            if (n > 0) text += "   " + std::to_string(n) + " %";
        }
    }
    return text;
}

std::string PopisKanalu(const net::EmbyChannel& channel, const std::string& programme) {
    std::string text;
    if (!channel.channelNumber.empty()) text = channel.channelNumber + "  ";
    text += NameOrId(channel.name, channel.id);
    if (!programme.empty()) text += kEmDash + programme;
    return text;
}

bool JePrehratelna(const net::EmbyItem& item) {
    static const char* const kPlayable[] = {"Movie", "Episode", "Video", "MusicVideo", "Audio", "Trailer"};
    // Types not listed here, including unknown ones, count as folders.
    for (const char* t : kPlayable)
        if (item.type == t) return true;
    return false;
}

std::string TypyProKolekci(const std::string& collectionType) {
    if (collectionType == "movies") return "Movie";
    if (collectionType == "tvshows") return "Series";
    if (collectionType == "boxsets") return "BoxSet";
    if (collectionType == "musicvideos") return "MusicVideo";
    if (collectionType == "playlists") return "Playlist";
    return std::string();
}

} // namespace ui
