/*
 * Works out a media format from the leading bytes of a local file or an http address, for callers
 * that cannot go by the file name. One byte matcher decides; the sniffing functions fetch bytes
 * for it and compare its answer with the extensions asked for. Address results pass through a
 * timed one-entry cache, and the last path asked through a second one. The second cache's lock is
 * held while the first one's is taken, so code holding the address lock must not call
 * SniffLastPath.
 */
#include "audio/decode/format_sniff.h"

#include "audio/decode/open_byte_source.h"
#include "audio/decode/stream_probe.h"
#include "io/byte_source.h"
#include "io/file_byte_source.h"
#include "platform/files.h"
#include "platform/text_convert.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace audio {
namespace {

constexpr const char* kVideoContainers[] = {".mkv", ".webm", ".mka", ".mp4", ".m4v", ".mov",  ".avi", ".divx", ".flv",
                                            ".asf", ".wmv",  ".ogm", ".ts",  ".m2ts", ".vob", ".mpg", ".mpeg"};

constexpr const char* kMp3 = ".mp3";
constexpr const char* kFlac = ".flac";
constexpr const char* kWav = ".wav";
constexpr const char* kAvi = ".avi";
constexpr const char* kAiff = ".aiff";
constexpr const char* kCaf = ".caf";
constexpr const char* kOpus = ".opus";
constexpr const char* kOgg = ".ogg";
constexpr const char* kMkv = ".mkv";
constexpr const char* kMp4 = ".mp4";
constexpr const char* kFlv = ".flv";
constexpr const char* kTs = ".ts";
constexpr const char* kAc3 = ".ac3";
constexpr const char* kDts = ".dts";

bool Starts(const uint8_t* b, size_t n, const char* text) {
    size_t len = std::strlen(text);
    return n >= len && std::memcmp(b, text, len) == 0;
}

// Reads up to max bytes from the start of a local file; -1 when it cannot.
long ReadHead(const std::string& path, uint8_t* buffer, size_t max) {
    FILE* f = platform::OpenRegularFileForReading(path);
    if (!f) return -1;
    size_t got = std::fread(buffer, 1, max, f);
    // A short count alone is just a short file; the error flag tells a failed read apart and has
    // to be asked before the file is closed.
    bool error = std::ferror(f) != 0;
    std::fclose(f);
    return error ? -1 : static_cast<long>(got);
}

struct AddressCache {
    std::mutex mutex;
    std::string address;
    const char* result = nullptr;
    std::chrono::steady_clock::time_point when;
    bool filled = false;
};

// Made once and never destroyed: an opening worker that the exit does not wait for may still be sniffing an
// address while the exit handlers run.
AddressCache& GetAddressCache() {
    static AddressCache* cache = new AddressCache;
    return *cache;
}

} // namespace

// The same rules as the platform's own file-name helpers: one list of media
// extensions for the whole program.
std::string LowerExtension(const std::string& path) {
    return platform::LowerExtension(path);
}

bool HasKnownMediaExtension(const std::string& path) {
    return platform::IsMediaExtension(path);
}

const char* SniffFormatFromBytes(const uint8_t* b, size_t n) {
    if (!b || n <= 3) return nullptr;
    // An MPEG frame header starts with eleven set bits, then a version that is not the reserved 01
    // and a layer that is not the reserved 00. FF FB passes; FF F1, an AAC ADTS header, has layer
    // bits 00 and goes on to the later tests.
    if (Starts(b, n, "ID3") || (b[0] == 0xFF && b[1] >= 0xE0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0))
        return kMp3;
    if (Starts(b, n, "fLaC")) return kFlac;
    if (Starts(b, n, "RIFF")) {
        if (n > 11 && std::memcmp(b + 8, "WAVE", 4) == 0) return kWav;
        if (n > 11 && std::memcmp(b + 8, "AVI ", 4) == 0) return kAvi;
        return nullptr;
    }
    if (Starts(b, n, "FORM") && n > 11 && (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0))
        return kAiff;
    if (Starts(b, n, "caff")) return kCaf;
    if (Starts(b, n, "OggS")) {
        // The fixed part of an Ogg page header is 27 bytes and a segment table of varying length
        // follows, so the codec name is searched for: with one segment OpusHead lies at 28, and
        // vorbis at 29 behind its packet type byte.
        for (size_t off = 27; off + 8 <= n; ++off) {
            if (std::memcmp(b + off, "OpusHead", 8) == 0) return kOpus;
            if (std::memcmp(b + off, "vorbis", 6) == 0) return kOgg;
        }
        return nullptr;
    }
    if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return kMkv;
    if (n > 7 && std::memcmp(b + 4, "ftyp", 4) == 0) return kMp4;
    // Only bits 0 and 2 of the flags byte may be set: 5 passes, 2 does not.
    if (n > 8 && Starts(b, n, "FLV") && b[3] == 1 && (b[4] & 0xFA) == 0) return kFlv;
    if (n > 7) {
        static constexpr size_t kStrides[3] = {188, 192, 204};
        // Eight more sync bytes must follow the one at s at an equal stride, so at 188 n has to
        // exceed s + 1504. From the last start, 207, at stride 204 the eighth lies at 207 + 1632 =
        // 1839, inside the 2048 bytes SniffFormat reads.
        for (size_t s = 0; s < 208 && s + 8 <= n; ++s) {
            if (b[s] != 0x47) continue;
            for (size_t stride : kStrides) {
                int run = 0;
                for (size_t p = s + stride; p < n && run < 8; p += stride) {
                    if (b[p] != 0x47) break;
                    ++run;
                }
                if (run >= 8) return kTs;
            }
        }
    }
    CodecProbeInfo info;
    if (ProbeElementaryStream(b, n, &info)) {
        if (info.codec == "AC-3" || info.codec == "E-AC-3") return kAc3;
        if (info.codec == "DTS") return kDts;
    }
    return nullptr;
}

const char* SniffFormat(const std::string& path) {
    if (path.empty()) return nullptr;
    uint8_t buffer[2048] = {};
    if (!io::IsHttpUrl(path)) {
        long got = ReadHead(path, buffer, sizeof(buffer));
        if (got < 0) return nullptr;
        return SniffFormatFromBytes(buffer, static_cast<size_t>(got));
    }
    AddressCache& cache = GetAddressCache();
    {
        // The lock covers the lookup but is not held during the request below. Two threads may
        // therefore ask for the same address at once, and the later answer stays.
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.filled && cache.address == path &&
            std::chrono::steady_clock::now() - cache.when < std::chrono::seconds(30))
            return cache.result;
    }
    const char* result = nullptr;
    if (std::unique_ptr<io::ByteSource> source = io::OpenByteSourceUtf8(path, nullptr)) {
        uint64_t got = source->read(0, buffer, sizeof(buffer));
        if (got > 0) result = SniffFormatFromBytes(buffer, static_cast<size_t>(got));
    }
    // A failed open or read is stored as null too, so the address is not asked again for 30 s
    // unless another one takes the entry.
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.address = path;
    cache.result = result;
    cache.when = std::chrono::steady_clock::now();
    cache.filled = true;
    return result;
}

bool MatchesFormat(const std::string& path, std::initializer_list<const char*> extensions) {
    for (const char* ext : extensions)
        if (platform::HasExtension(path, ext)) return true;
    // A known extension outside the list settles the answer without reading anything.
    if (HasKnownMediaExtension(path)) return false;
    const char* sniffed = SniffFormat(path);
    if (!sniffed) return false;
    for (const char* ext : extensions)
        if (std::strcmp(sniffed, ext) == 0) return true;
    return false;
}

std::string SniffLastPath(const std::string& path) {
    struct Cache {
        std::mutex mutex;
        std::string lastPath;
        std::string lastResult;
        bool filled = false;
    };
    // Never destroyed: background readers (metadata, length probes) call this
    // and may still be running while the process runs its exit destructors.
    static Cache& cache = *new Cache;
    // Held across the sniff, so that threads asking for the same path together wait for one read
    // instead of each doing their own. The entry has no time limit: it stays until a different
    // path is asked.
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.filled || path != cache.lastPath) {
        const char* result = SniffFormat(path);
        cache.lastPath = path;
        cache.lastResult = result ? result : "";
        cache.filled = true;
    }
    return cache.lastResult;
}

bool SniffedContainerIs(const std::string& path, const char* wantedExtension) {
    bool video = false;
    for (const char* ext : kVideoContainers)
        if (platform::HasExtension(path, ext)) {
            video = true;
            break;
        }
    // An address is sniffed too (one request, kept in the address cache for the other back-ends of the same open).
    if (!video || !wantedExtension) return false;
    // Matroska and WebM share one signature, so both compare equal to ".mkv" here.
    return SniffLastPath(path) == wantedExtension;
}

bool LooksLikeWebPage(const std::string& path) {
    if (path.empty()) return false;
    uint8_t buffer[1024];
    long got = ReadHead(path, buffer, sizeof(buffer));
    if (got < 6) return false;
    size_t n = static_cast<size_t>(got);
    size_t i = 0;
    if (n >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) i = 3;
    while (i < n && (buffer[i] == ' ' || buffer[i] == '\t' || buffer[i] == '\r' || buffer[i] == '\n'))
        ++i;
    // The first character that is not blank must be '<', but the tag itself may come later, so an
    // XML declaration or a comment in front of it is accepted.
    if (i >= n || buffer[i] != '<') return false;
    const std::string text = platform::ToLowerAscii(std::string_view(reinterpret_cast<const char*>(buffer + i), n - i));
    for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<title"})
        if (text.find(tag) != std::string::npos) return true;
    return false;
}

bool IsAc3OrDtsCodec(const std::string& codec) {
    return codec == "AC-3" || codec == "E-AC-3" || codec == "DTS";
}

bool NeedsSystemDecoder(const std::string& codec) {
    // Not the plain opposite of IsAc3OrDtsCodec: an empty name gives false from both.
    return !codec.empty() && !IsAc3OrDtsCodec(codec);
}

} // namespace audio
