#pragma once

#include "audio/engine/playlist_track.h"
#include "audio/engine/waveform_envelope.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// waveform_cache.bin: computed waveform envelopes kept across runs, a plain append log of records. Layout
// (little-endian, no padding): "AWFC", version 5 (u32), then records of keyLength (u32, 1..32768), the key (UTF-8
// path), the source file's size (u64) and last-write time (u64, 100-ns ticks since 1601-01-01 UTC), pointCount (u32,
// 0..1,000,000) and the peak, low, mid and high series (pointCount floats each).
//
// Only the waveform cache's worker reads, appends and compacts the file; nothing here locks it. Failures are never
// reported to the caller (a missing or broken file loads nothing); only compaction logs a failed rewrite.

inline constexpr uint32_t kWaveformCacheVersion = 5;
inline constexpr uint32_t kWaveformCacheMaxKey = 32768;
inline constexpr uint32_t kWaveformCacheMaxPoints = 1000000;

// One record in memory. `lastWriteTime` is in the file's 100-ns tick form.
struct WaveformRecord {
    std::string key;
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;
    audio::WaveformEnvelope envelope;
};

// The fingerprint's last-write time as 100-ns ticks since 1601-01-01 UTC (0 for an unreadable file), and back.
uint64_t FingerprintFileTime(const FileFingerprint& fingerprint);

// What a read of the file found besides its records.
struct WaveformCacheScan {
    bool headerValid = false; // magic and version matched
    uint64_t wholeBytes = 0;  // bytes up to the end of the last complete record (0 without a valid header)
    uint64_t fileBytes = 0;   // bytes the file holds
    bool cutTail() const { return headerValid && wholeBytes < fileBytes; }
};

// Where a record lies in the file and what it describes, without its series.
struct WaveformRecordPlace {
    std::string key;
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;
    uint64_t offset = 0; // of its key length field
    uint64_t bytes = 0;  // 24 + key length + 16 * points
};

// Calls `visit` with every complete record in file order, one at a time (the file is never held whole in memory).
// Reading stops at a cut-off record, a key length of 0 or above 32768 or a point count above 1,000,000; what came
// before is kept. Nothing for a missing file or a wrong magic or version.
// `visit` gets each record with its place.
void ForEachWaveformRecord(const std::string& path,
                           const std::function<void(WaveformRecord&&, const WaveformRecordPlace&)>& visit,
                           WaveformCacheScan* scan = nullptr);
// The places of the complete records in file order, reading only their heads (same stopping rules).
std::vector<WaveformRecordPlace> ScanWaveformCacheFile(const std::string& path, WaveformCacheScan* scan = nullptr);
// The record at a place found by a scan; false when it cannot be read there whole or is not that key's record.
bool ReadWaveformRecordAt(const std::string& path, const WaveformRecordPlace& place, WaveformRecord* record);

// Every complete record in file order (as ForEachWaveformRecord visits them).
std::vector<WaveformRecord> ReadWaveformCacheFile(const std::string& path, WaveformCacheScan* scan = nullptr);

// Whether a record's stored size and last-write time equal its file's present fingerprint.
bool WaveformRecordIsCurrent(uint64_t size, uint64_t lastWriteTime, const FileFingerprint& now);

// The records whose stored size and last-write time equal their file's present fingerprint, in file order
// (duplicates of a key remain).
std::vector<WaveformRecord> LoadValidWaveformRecords(const std::string& path);

// Appends one record (best effort, nothing reported). A file with a missing or wrong header is started afresh. A
// write that fails part-way is cut back off, so a full disk never leaves a partial record in front of later ones.
// With `place`, where the record went (offset 0 when nothing was written).
void AppendWaveformRecord(const std::string& path, const std::string& key, const FileFingerprint& fingerprint,
                          const audio::WaveformEnvelope& envelope, WaveformRecordPlace* place = nullptr);

// Rewrites the file (through a temporary file beside it, streamed record by record) keeping only the last valid
// record of each key, when it holds stale or duplicate records. A file whose only fault is a cut-off or unreadable
// tail is cut back to its last complete record. A missing file, a wrong header or a file without records stays as it is.
// True when the file was rewritten or cut.
bool CompactWaveformCacheFile(const std::string& path);
