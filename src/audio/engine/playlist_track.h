#pragma once

#include "platform/text_convert.h"

#include <cstdint>
#include <string>

// Size and last-write time of a file, read from its attributes without opening it; {0, 0} when unreadable.
struct FileFingerprint {
    uint64_t size = 0;
    int64_t writeTime = 0; // nanoseconds since the epoch
    bool operator==(const FileFingerprint& o) const { return size == o.size && writeTime == o.writeTime; }
    bool operator!=(const FileFingerprint& o) const { return !(*this == o); }
    bool empty() const { return size == 0 && writeTime == 0; }
};
FileFingerprint ReadFileFingerprint(const std::string& path);

// What follows the last "/" or "\" of a path.
std::string FileNameFromPath(const std::string& path);

// One playlist item. Plain copyable record; times are seconds, negative meaning "not set" for cue points, loop
// points and cached analysis values.
struct PlaylistTrack {
    std::string path;
    std::string title;
    std::string artist;
    double length = 0.0;
    // The length is the one the decoder measured while playing the item (not stored): a length read later from the
    // file's header, an estimate for some formats, does not replace it while the file stays as it was.
    bool lengthDecoded = false;
    bool radio = false;
    bool receiver = false;
    bool stream = false;
    bool streamLive = false;
    std::string streamSource;
    std::string streamItemId;
    double sessionOffset = 0.0;
    bool needsFreshUrl = false;
    uint32_t trackNumber = 0;
    int32_t audioTrack = -1;
    bool forceExternalDecoder = false;
    std::string subtitleSel;
    uint32_t bitrateKbps = 0;
    uint32_t sampleRate = 0;
    double imageSeconds = 5.0;
    int32_t imageTransition = 1;
    int32_t imageTransitionMs = 500;
    uint64_t imageRandomMask = 0x1FFFE7FDFFFFull;
    double startOffset = -1.0;
    double endOffset = -1.0;
    bool loopEnabled = false;
    double loopStart = -1.0;
    double loopEnd = -1.0;
    double fadeInSec = 0.0;
    double fadeOutSec = 0.0;
    int32_t fadeInShape = 3;
    int32_t fadeOutShape = 3;
    bool videoFadeFollowsAudio = false;
    double leadingSilenceEnd = -1.0;
    float leadingSilenceDb = 0.0f;
    double trailingSilence = -1.0;
    float trailingSilenceDb = 0.0f;
    float trailingWindowSec = 0.0f;
    FileFingerprint fingerprint;
    int32_t availability = 0; // 0 unknown, 1 found, 2 missing or unopenable
    std::string failure;      // why the item last failed to open or to play (not stored); empty when it did not
    // The file met damage when it was played (sound lost or muted as damaged, played on past it); not stored, and
    // forgotten when the file changes on disk.
    bool damaged = false;
    bool played = false;

    bool isPicture() const;
    bool isFileItem() const { return !radio && !receiver && !stream; }
    // Neither radio, nor receiver, nor a live stream: only these count in totals.
    bool isLocal() const { return !radio && !receiver && !(stream && streamLive); }
    bool isHlsMaster() const;
    std::string titleText() const;
    std::string displayName() const;
};

// The UTF-8 repair and cutter live with the other text conversions.
using platform::SanitizeUtf8;
using platform::TruncateUtf8;
