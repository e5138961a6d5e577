#include "audio/engine/track_probe.h"

#include "audio/core/decoder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace audio {

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// True when the first bytes are an HTML document (a web server's error page saved under a media name).
bool LooksLikeWebPage(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[256];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string head(buf, n);
    size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
        ++i;
    head.erase(0, i);
    return StartsWithNoCase(head, "<!doctype html") || StartsWithNoCase(head, "<html");
}

} // namespace

bool IsHttpUrl(const std::string& text) {
    return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://");
}

int ProbeAudioVerdict(const std::string& path) {
    if (path.empty()) return ProbeUnreadable;
    if (LooksLikeWebPage(path)) return ProbeWebPage;
    core::Decoder decoder;
    core::DecoderConfig config = core::DecoderConfigWithRegisteredBackends(core::SampleFormat::F32, 0, 0);
    if (decoder.initFile(path.c_str(), &config) != core::Result::Success) return ProbeUnreadable;
    decoder.uninit();
    return ProbePlayable;
}

const char* ProbeVerdictText(int verdict) {
    switch (verdict) {
    case ProbePlayable:
        return "prehratelny zvuk";
    case ProbeNoAudioTrack:
        return "soubor nema zvukovou stopu";
    case ProbeNoDecoder:
        return "zvukova stopa bez dekoderu";
    case ProbeWebPage:
        return "soubor je webova stranka";
    default:
        return "soubor nejde precist";
    }
}

bool HasPlayableAudio(const std::string& path) {
    return ProbeAudioVerdict(path) == ProbePlayable;
}

bool HasOwnReaderFormat(const std::string&) {
    return false;
}

} // namespace audio
