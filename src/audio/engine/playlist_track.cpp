/*
 * Builds the fingerprint of a file from its attributes, and the label texts of a playlist item.
 * displayName passes radio, receiver and live stream items on to titleText; other items are
 * labelled with the bare file name.
 */
#include "audio/engine/playlist_track.h"

#include "platform/files.h"

#include <sys/stat.h>

FileFingerprint ReadFileFingerprint(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    FileFingerprint f;
    f.size = static_cast<uint64_t>(st.st_size);
    // Seconds are widened to 64 bits and scaled before the nanoseconds are added: 2 s and 5 ns
    // give 2000000005.
    f.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

std::string FileNameFromPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PlaylistTrack::isPicture() const {
    return platform::IsImagePath(path);
}

bool PlaylistTrack::isHlsMaster() const {
    return stream && !streamLive && path.size() > 10 && path.find("master.m3u8") != std::string::npos;
}

std::string PlaylistTrack::titleText() const {
    if (radio) return "[RADIO] " + (title.empty() ? path : title);
    if (stream)
        return "[" + (streamSource.empty() ? std::string("STREAM") : streamSource) + "] " +
               (title.empty() ? path : title);
    if (!artist.empty()) return artist + " - " + title;
    return title;
}

std::string PlaylistTrack::displayName() const {
    if (radio || receiver || (stream && streamLive)) return titleText();
    return FileNameFromPath(path);
}
