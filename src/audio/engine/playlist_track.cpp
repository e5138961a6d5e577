#include "audio/engine/playlist_track.h"

#include "platform/files.h"

#include <sys/stat.h>

FileFingerprint ReadFileFingerprint(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    FileFingerprint f;
    f.size = static_cast<uint64_t>(st.st_size);
    f.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

std::string FileNameFromPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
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

std::string SanitizeUtf8(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        bool valid = len > 0 && i + len <= n;
        if (valid) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            valid = second >= lo && second <= hi;
            for (size_t k = 2; valid && k < len; ++k) {
                const unsigned char c = static_cast<unsigned char>(text[i + k]);
                valid = c >= 0x80 && c <= 0xBF;
            }
        }
        if (valid) {
            out.append(text, i, len);
            i += len;
        } else {
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

std::string TruncateUtf8(const std::string& text, size_t n) {
    if (n >= text.size()) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}
