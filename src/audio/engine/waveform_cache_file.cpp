/*
 * Stores waveform envelopes in an append-only binary log and reads them back, with each record
 * tied to its source file by size and write time. Readers check the header, then walk the records
 * from byte 8 and stop at the first one that is not whole, so the log is only as good as its
 * unbroken front part. Appending adds a newer record without touching older ones; compaction later
 * drops the superseded and stale ones. A scan yields places (offset and identity), which are later
 * used to read or copy single records. No state is kept between calls, as each one opens the file
 * by path again, so callers must not let two writers overlap.
 */
#include "audio/engine/waveform_cache_file.h"

#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Four bare characters without a terminating zero, so each use has to give the length 4
// explicitly.
constexpr char kMagic[4] = {'A', 'W', 'F', 'C'};
// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

// Little-endian encoding, independent of the host's byte order.
void PutU32(std::string& out, uint32_t v) {
    // Lowest byte first: 5 becomes 05 00 00 00, and 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Writes exactly 4 * count bytes whatever the vector's length: a shorter series is padded with
// zeros and a longer one is cut. The record's size is computed from one point count for all four
// series, so a series of another length would shift everything after it. With count 5 and 3
// values, 12 bytes are copied and 8 zero bytes follow, which read back as 0.0f.
void PutFloats(std::string& out, const std::vector<float>& values, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        const size_t present = std::min(count, values.size());
        out.append(reinterpret_cast<const char*>(values.data()), 4 * present);
        out.append(4 * (count - present), '\0');
        return;
    }
    // Reached only on a host that is not little-endian: each float's bits go through PutU32, which
    // fixes the byte order.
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
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
    return true;
}
bool ReadU64(FILE* f, uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    // The low half comes first, matching the byte order PutU64 writes.
    if (!ReadU32(f, lo) || !ReadU32(f, hi)) return false;
    v = static_cast<uint64_t>(hi) << 32 | lo;
    return true;
}
// Sizes the vector before reading, so the count must already be bounded: ReadRecordHead refuses
// more than kWaveformCacheMaxPoints, which keeps one series within 4,000,000 bytes. On false the
// vector may hold partly read values.
bool ReadFloats(FILE* f, std::vector<float>& values, uint32_t count) {
    values.resize(count);
    values.shrink_to_fit();
    if (count == 0) return true;
    if (std::fread(values.data(), 4, count, f) != count) return false;
    if constexpr (std::endian::native == std::endian::big) {
        for (float& v : values) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            bits = __builtin_bswap32(bits);
            std::memcpy(&v, &bits, 4);
        }
    }
    return true;
}

// On success the file is left at byte 8, where the first record starts. Another version counts as
// no header at all: readers then find nothing and the next append starts the file afresh.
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
    // The peak length sets the count for all four series; PutFloats fits the other three to it.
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

// Gives 0 when the size cannot be read. ScanWaveformCacheFile then accepts no record, since each
// would end past the file, and cutTail stays false, so compaction leaves such a file alone.
uint64_t FileSizeOf(FILE* f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Reads one record's head (key, fingerprint, point count) at the file's position; false at the end of the readable
// records (the stopping rules of the format).
bool ReadRecordHead(FILE* f, WaveformRecordPlace& place, uint32_t& points) {
    uint32_t keyLength = 0;
    // The length is checked before the resize, so a damaged field cannot ask for a huge key.
    if (!ReadU32(f, keyLength) || keyLength == 0 || keyLength > kWaveformCacheMaxKey) return false;
    place.key.resize(keyLength);
    if (std::fread(place.key.data(), 1, keyLength, f) != keyLength) return false;
    if (!ReadU64(f, place.size) || !ReadU64(f, place.lastWriteTime) || !ReadU32(f, points) ||
        points > kWaveformCacheMaxPoints)
        return false;
    // The 24 fixed bytes are key length (4), size (8), write time (8) and point count (4); the
    // four series take 16 bytes a point. A 20-byte key with 1,000 points gives 24 + 20 + 16,000 =
    // 16,044. The offset is not set here: the caller keeps it.
    place.bytes = 24ull + keyLength + 16ull * points;
    return true;
}

// The series must be read in the order EncodeRecord writes them. pointCount is set only once all
// four are there.
bool ReadSeries(FILE* f, audio::WaveformEnvelope& env, uint32_t points) {
    if (!ReadFloats(f, env.peak, points) || !ReadFloats(f, env.low, points) || !ReadFloats(f, env.mid, points) ||
        !ReadFloats(f, env.high, points))
        return false;
    env.pointCount = points;
    return true;
}

// Copies `bytes` bytes from `from` at `offset` to the end of `to`.
bool CopyBytes(FILE* from, uint64_t offset, uint64_t bytes, FILE* to, std::vector<char>& buffer) {
    if (::fseeko(from, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    while (bytes > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, buffer.size()));
        if (std::fread(buffer.data(), 1, n, from) != n || std::fwrite(buffer.data(), 1, n, to) != n) return false;
        bytes -= n;
    }
    return true;
}

} // namespace

uint64_t FingerprintFileTime(const FileFingerprint& fingerprint) {
    // Zero stays zero instead of becoming the tick count of 1970, so it remains distinguishable
    // from a real time.
    if (fingerprint.writeTime == 0) return 0;
    // Nanoseconds since 1970 become 100-ns ticks, then move to the 1601 base: 1,000,000,000 ns
    // (one second) gives 10,000,000 + 116444736000000000 = 116444736010000000. Anything below 100
    // ns is dropped.
    return static_cast<uint64_t>(fingerprint.writeTime / 100 + static_cast<int64_t>(kUnixEpochTicks));
}

void ForEachWaveformRecord(const std::string& path,
                           const std::function<void(WaveformRecord&&, const WaveformRecordPlace&)>& visit,
                           WaveformCacheScan* scan) {
    WaveformCacheScan found;
    FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (f) {
        found.fileBytes = FileSizeOf(f);
        found.headerValid = ReadHeader(f);
        if (found.headerValid) {
            found.wholeBytes = 8;
            WaveformRecordPlace place;
            place.offset = 8;
            uint32_t points = 0;
            while (ReadRecordHead(f, place, points)) {
                WaveformRecord r;
                if (!ReadSeries(f, r.envelope, points)) break;
                // Copied rather than moved, because the visitor also receives the place with its
                // key.
                r.key = place.key;
                r.size = place.size;
                r.lastWriteTime = place.lastWriteTime;
                found.wholeBytes += place.bytes;
                visit(std::move(r), place);
                place.offset += place.bytes;
            }
        }
        std::fclose(f);
    }
    // Filled in only after the last visit, so a visitor cannot rely on it while records are still
    // coming.
    if (scan) *scan = found;
}

std::vector<WaveformRecordPlace> ScanWaveformCacheFile(const std::string& path, WaveformCacheScan* scan) {
    std::vector<WaveformRecordPlace> places;
    WaveformCacheScan found;
    FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (f) {
        found.fileBytes = FileSizeOf(f);
        found.headerValid = ReadHeader(f);
        if (found.headerValid) {
            found.wholeBytes = 8;
            WaveformRecordPlace place;
            uint32_t points = 0;
            place.offset = 8;
            // Seeking past the end of a file succeeds, so the comparison with fileBytes is what
            // detects a record whose series are cut short.
            while (ReadRecordHead(f, place, points)) {
                // The series are skipped, but must be there whole.
                if (place.offset + place.bytes > found.fileBytes ||
                    ::fseeko(f, static_cast<off_t>(16ull * points), SEEK_CUR) != 0)
                    break;
                found.wholeBytes += place.bytes;
                places.push_back(place);
                place.offset += place.bytes;
            }
        }
        std::fclose(f);
    }
    if (scan) *scan = found;
    return places;
}

bool ReadWaveformRecordAt(const std::string& path, const WaveformRecordPlace& place, WaveformRecord* record) {
    FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (!f) return false;
    WaveformRecordPlace head;
    uint32_t points = 0;
    WaveformRecord r;
    // A place may be outdated once the file was compacted or replaced, so the head found there
    // must match in key, size and write time before the series are read. The output record is
    // untouched on failure.
    const bool ok = ReadHeader(f) && ::fseeko(f, static_cast<off_t>(place.offset), SEEK_SET) == 0 &&
                    ReadRecordHead(f, head, points) && head.key == place.key && head.size == place.size &&
                    head.lastWriteTime == place.lastWriteTime && ReadSeries(f, r.envelope, points);
    std::fclose(f);
    if (!ok) return false;
    r.key = std::move(head.key);
    r.size = head.size;
    r.lastWriteTime = head.lastWriteTime;
    *record = std::move(r);
    return true;
}

std::vector<WaveformRecord> ReadWaveformCacheFile(const std::string& path, WaveformCacheScan* scan) {
    std::vector<WaveformRecord> records;
    ForEachWaveformRecord(
        path, [&](WaveformRecord&& r, const WaveformRecordPlace&) { records.push_back(std::move(r)); }, scan);
    return records;
}

bool WaveformRecordIsCurrent(uint64_t size, uint64_t lastWriteTime, const FileFingerprint& now) {
    // Equality, not order: a file replaced by an older copy makes the record stale too.
    return size == now.size && lastWriteTime == FingerprintFileTime(now);
}

std::vector<WaveformRecord> LoadValidWaveformRecords(const std::string& path) {
    std::vector<WaveformRecord> valid;
    ForEachWaveformRecord(path, [&](WaveformRecord&& r, const WaveformRecordPlace&) {
        if (WaveformRecordIsCurrent(r.size, r.lastWriteTime, ReadFileFingerprint(r.key))) valid.push_back(std::move(r));
    });
    return valid;
}

void AppendWaveformRecord(const std::string& path, const std::string& key, const FileFingerprint& fingerprint,
                          const audio::WaveformEnvelope& envelope, WaveformRecordPlace* place) {
    // Cleared first, so every early return leaves offset 0, which no real record can have as the
    // header fills the first 8 bytes.
    if (place) *place = WaveformRecordPlace{};
    if (envelope.peak.empty() || envelope.pointCount < envelope.peak.size()) return;
    // These are the limits at which readers stop; a record beyond them would hide all the records
    // after it.
    if (key.empty() || key.size() > kWaveformCacheMaxKey || envelope.peak.size() > kWaveformCacheMaxPoints) return;
    bool headerValid = false;
    if (FILE* check = platform::OpenFile(path.c_str(), "rb")) {
        headerValid = ReadHeader(check);
        std::fclose(check);
    }
    FILE* f = platform::OpenFile(path.c_str(), headerValid ? "ab" : "wb");
    if (!f) return;
    std::string bytes = headerValid ? std::string() : Header();
    const size_t headerBytes = bytes.size();
    bytes += EncodeRecord(key, fingerprint.size, FingerprintFileTime(fingerprint), envelope);
    // In append mode the position before the first write need not be the end, so it is moved there
    // for ftell to give the record's start.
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
    if (written && before >= 0 && place) {
        place->key = key;
        place->size = fingerprint.size;
        place->lastWriteTime = FingerprintFileTime(fingerprint);
        // In a fresh file this is 0 + 8, as the header went out in the same write; in an existing
        // one headerBytes is 0.
        place->offset = static_cast<uint64_t>(before) + headerBytes;
        place->bytes = bytes.size() - headerBytes;
    }
}

bool CompactWaveformCacheFile(const std::string& path) {
    WaveformCacheScan scan;
    const std::vector<WaveformRecordPlace> all = ScanWaveformCacheFile(path, &scan);
    if (all.empty() && !scan.cutTail()) return false;
    // The last current record of each key, in file order.
    std::unordered_map<std::string, size_t> lastAt;
    size_t validCount = 0;
    // Only valid records enter the map, so a stale later record does not displace a valid earlier
    // one. With valid records A, B, A at 0, 1, 2 the map ends as A=2, B=1, and records 1 and 2 are
    // kept.
    for (size_t i = 0; i < all.size(); ++i) {
        const bool valid = WaveformRecordIsCurrent(all[i].size, all[i].lastWriteTime, ReadFileFingerprint(all[i].key));
        if (!valid) continue;
        ++validCount;
        lastAt[all[i].key] = i;
    }
    std::vector<size_t> kept;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto it = lastAt.find(all[i].key);
        if (it == lastAt.end() || it->second != i) continue;
        kept.push_back(i);
    }
    const bool clean = validCount == all.size() && kept.size() == all.size();
    if (clean && !scan.cutTail()) return false;
    if (clean) {
        // Only the tail is broken: cutting it off is the whole repair, and records appended later are read again.
        if (::truncate(platform::ToLongPath(path).c_str(), static_cast<off_t>(scan.wholeBytes)) != 0) {
            // Left as it is: the reader still stops at the same place, and the next compaction tries again.
        }
        return true;
    }
    // Streamed into a temporary file beside it, then renamed over it: the old file stays whole until the rename.
    const char* const label = "keš průběhů (kompakce)";
    const std::string temporary = path + ".tmp";
    FILE* from = platform::OpenFile(path.c_str(), "rb");
    if (!from) return false; // deleted meanwhile (cleared): nothing to keep
    FILE* to = platform::OpenFile(temporary.c_str(), "wb");
    if (!to) {
        const int error = errno;
        platform::Log("zapis souboru (%s): nepodarilo se otevrit '%s' pro zapis (errno %d: %s, GetLastError %lu)",
                      label, temporary.c_str(), error, std::strerror(error), static_cast<unsigned long>(error));
        std::fclose(from);
        return false;
    }
    const std::string header = Header();
    std::vector<char> buffer(1 << 16);
    bool written = std::fwrite(header.data(), 1, header.size(), to) == header.size();
    for (size_t k = 0; written && k < kept.size(); ++k)
        written = CopyBytes(from, all[kept[k]].offset, all[kept[k]].bytes, to, buffer);
    // The data is forced to disk before the rename, so the new name does not come to stand for
    // contents not yet written.
    written = written && std::fflush(to) == 0 && ::fsync(::fileno(to)) == 0;
    // Saved before the fclose calls, which may overwrite errno.
    int error = written ? 0 : errno;
    const bool closed = std::fclose(to) == 0;
    if (!closed && error == 0) error = errno;
    std::fclose(from);
    if (!written || !closed) {
        platform::Log("zapis souboru (%s): '%s' - zapis %s, zavreni %s (errno %d: %s)", label, temporary.c_str(),
                      written ? "OK" : "SELHAL", closed ? "OK" : "SELHALO", error, std::strerror(error));
        std::remove(temporary.c_str());
        return false;
    }
    // A reader elsewhere may hold the file a moment: a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (platform::RenameReplacing(temporary, path)) return true;
        error = errno;
        // Only errors that may pass are retried; with 20 ms after each failed try, five tries
        // sleep about 100 ms in all.
        if (error != EBUSY && error != EACCES && error != ETXTBSY) break;
        ::usleep(20000);
    }
    platform::Log("zapis souboru (%s): vymena '%s' selhala (GetLastError %lu) - stary obsah zustava", label,
                  path.c_str(), static_cast<unsigned long>(error));
    std::remove(temporary.c_str());
    return false;
}
