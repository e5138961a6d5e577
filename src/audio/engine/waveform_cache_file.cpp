#include "audio/engine/waveform_cache_file.h"

#include "platform/files.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr char kMagic[4] = {'A', 'W', 'F', 'C'};
// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

// Little-endian encoding, independent of the host's byte order.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutFloats(std::string& out, const std::vector<float>& values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        const float v = i < values.size() ? values[i] : 0.0f;
        std::memcpy(&bits, &v, 4);
        PutU32(out, bits);
    }
}

bool ReadU32(FILE* f, uint32_t& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
    return true;
}
bool ReadU64(FILE* f, uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (!ReadU32(f, lo) || !ReadU32(f, hi)) return false;
    v = static_cast<uint64_t>(hi) << 32 | lo;
    return true;
}
bool ReadFloats(FILE* f, std::vector<float>& values, uint32_t count) {
    values.resize(count);
    if (count == 0) return true;
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * 4);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* b = &bytes[static_cast<size_t>(i) * 4];
        const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        std::memcpy(&values[i], &bits, 4);
    }
    return true;
}

bool ReadHeader(FILE* f) {
    char magic[4];
    uint32_t version = 0;
    return std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, kMagic, 4) == 0 && ReadU32(f, version) &&
           version == kWaveformCacheVersion;
}

std::string Header() {
    std::string out(kMagic, 4);
    PutU32(out, kWaveformCacheVersion);
    return out;
}

// One record as the file holds it; the point count is the peak series' length.
std::string EncodeRecord(const std::string& key, uint64_t size, uint64_t lastWriteTime,
                         const audio::WaveformEnvelope& env) {
    const size_t n = env.peak.size();
    std::string out;
    out.reserve(24 + key.size() + 16 * n);
    PutU32(out, static_cast<uint32_t>(key.size()));
    out += key;
    PutU64(out, size);
    PutU64(out, lastWriteTime);
    PutU32(out, static_cast<uint32_t>(n));
    if (n != 0) {
        PutFloats(out, env.peak, n);
        PutFloats(out, env.low, n);
        PutFloats(out, env.mid, n);
        PutFloats(out, env.high, n);
    }
    return out;
}

uint64_t FileSizeOf(FILE* f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool Matches(const WaveformRecord& r, const FileFingerprint& now) {
    return r.size == now.size && r.lastWriteTime == FingerprintFileTime(now);
}

} // namespace

uint64_t FingerprintFileTime(const FileFingerprint& fingerprint) {
    if (fingerprint.writeTime == 0) return 0;
    return static_cast<uint64_t>(fingerprint.writeTime / 100 + static_cast<int64_t>(kUnixEpochTicks));
}

std::vector<WaveformRecord> ReadWaveformCacheFile(const std::string& path, WaveformCacheScan* scan) {
    std::vector<WaveformRecord> records;
    WaveformCacheScan found;
    FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (f) {
        found.fileBytes = FileSizeOf(f);
        found.headerValid = ReadHeader(f);
        if (found.headerValid) {
            found.wholeBytes = 8;
            for (;;) {
                uint32_t keyLength = 0;
                if (!ReadU32(f, keyLength) || keyLength == 0 || keyLength > kWaveformCacheMaxKey) break;
                WaveformRecord r;
                r.key.resize(keyLength);
                if (std::fread(r.key.data(), 1, keyLength, f) != keyLength) break;
                uint32_t points = 0;
                if (!ReadU64(f, r.size) || !ReadU64(f, r.lastWriteTime) || !ReadU32(f, points) ||
                    points > kWaveformCacheMaxPoints)
                    break;
                if (!ReadFloats(f, r.envelope.peak, points) || !ReadFloats(f, r.envelope.low, points) ||
                    !ReadFloats(f, r.envelope.mid, points) || !ReadFloats(f, r.envelope.high, points))
                    break;
                r.envelope.pointCount = points;
                found.wholeBytes += 24ull + keyLength + 16ull * points;
                records.push_back(std::move(r));
            }
        }
        std::fclose(f);
    }
    if (scan) *scan = found;
    return records;
}

std::vector<WaveformRecord> LoadValidWaveformRecords(const std::string& path) {
    std::vector<WaveformRecord> valid;
    for (WaveformRecord& r : ReadWaveformCacheFile(path))
        if (Matches(r, ReadFileFingerprint(r.key))) valid.push_back(std::move(r));
    return valid;
}

void AppendWaveformRecord(const std::string& path, const std::string& key, const FileFingerprint& fingerprint,
                          const audio::WaveformEnvelope& envelope) {
    if (envelope.peak.empty() || envelope.pointCount < envelope.peak.size()) return;
    if (key.empty() || key.size() > kWaveformCacheMaxKey || envelope.peak.size() > kWaveformCacheMaxPoints) return;
    bool headerValid = false;
    if (FILE* check = platform::OpenFile(path.c_str(), "rb")) {
        headerValid = ReadHeader(check);
        std::fclose(check);
    }
    FILE* f = platform::OpenFile(path.c_str(), headerValid ? "ab" : "wb");
    if (!f) return;
    std::string bytes = headerValid ? std::string() : Header();
    bytes += EncodeRecord(key, fingerprint.size, FingerprintFileTime(fingerprint), envelope);
    std::fseek(f, 0, SEEK_END);
    const long before = std::ftell(f);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    // A partial record would hide every later one from the reader: cut it back off.
    if (!written && before >= 0) {
        if (::ftruncate(::fileno(f), before) != 0) {
            // Nothing more to do: the next compaction cuts the tail.
        }
    }
    std::fclose(f);
}

void CompactWaveformCacheFile(const std::string& path) {
    WaveformCacheScan scan;
    const std::vector<WaveformRecord> all = ReadWaveformCacheFile(path, &scan);
    if (all.empty() && !scan.cutTail()) return;
    const std::vector<WaveformRecord> valid = LoadValidWaveformRecords(path);
    std::unordered_map<std::string, size_t> lastAt;
    for (size_t i = 0; i < valid.size(); ++i)
        lastAt[valid[i].key] = i;
    const bool clean = valid.size() == all.size() && valid.size() == lastAt.size();
    if (clean && !scan.cutTail()) return;
    if (clean) {
        // Only the tail is broken: cutting it off is the whole repair, and records appended later are read again.
        if (::truncate(platform::ToLongPath(path).c_str(), static_cast<off_t>(scan.wholeBytes)) != 0) {
            // Left as it is: the reader still stops at the same place, and the next compaction tries again.
        }
        return;
    }
    std::string bytes = Header();
    for (size_t i = 0; i < valid.size(); ++i) {
        if (lastAt[valid[i].key] != i) continue;
        bytes += EncodeRecord(valid[i].key, valid[i].size, valid[i].lastWriteTime, valid[i].envelope);
    }
    platform::WriteFileAtomic(path, "keš průběhů (kompakce)", false, platform::ByteView(bytes));
}
