// The MP4/QuickTime video source: the whole movie box is read once, the first
// usable video track becomes a flat sample table, and packets are positional
// reads of that table's samples.

#include "video/mp4_source.h"

#include "audio/engine/clip_audio.h"
#include "media/containers/aac_config.h"
#include "platform/log.h"
#include "video/clip_audio_feed.h"
#include "video/container_file.h"
#include "video/container_sources.h"

#include <algorithm>
#include <cstring>

namespace video {

namespace {

using audio::FindMp4Box;
using audio::Mp4Be16;
using audio::Mp4Be32;
using audio::Mp4Be64;
using audio::Mp4Span;

// Turns the movie box of an MP4 into sample lists and serves video packets and clip audio from
// them by index. OpenMp4VideoSource scans the top-level boxes, then offers each track to the audio
// parser and, until one video track has succeeded, to the video parser. The movie bytes are
// dropped when it returns, so audio tracks keep only the file position of their tables, and
// attachClipAudio reads and builds these on demand. Mp4Source moves one index for video and one
// for clip audio: each packet read pulls sound up to shortly ahead of the picture, and a seek
// repositions both.
constexpr uint32_t kMaxSamples = 4000000;
// 256 MiB. Bounds the movie box and an audio track's table alike, so that a damaged size field
// cannot ask for an arbitrary allocation.
constexpr uint64_t kMaxMovieBytes = 268435456;

Mp4Span Box(Mp4Span parent, const char* type) {
    return FindMp4Box(parent, type);
}

// What is kept of an audio track once the movie box is gone. An empty codecId means the track is
// listed but cannot be played.
struct Mp4AudioTrackRecord {
    uint32_t trackId = 0;
    std::string type;
    std::string codecId;
    uint32_t channels = 0, sampleRate = 0;
    uint32_t timescale = 0;
    std::string language;
    std::vector<uint8_t> codecPrivate;
    uint64_t stblPosition = 0, stblSize = 0; // in the file
    // In seconds: BuildMp4SampleTable subtracts the first from every sample time and adds the
    // second.
    double editStart = 0.0, emptyTime = 0.0;
};

// Filled by ParseVideoTrack, which sets found last, so a record from a failed parse is not taken
// for a usable track.
struct Mp4VideoTrack {
    bool found = false;
    uint32_t trackId = 0;
    uint32_t width = 0, height = 0;
    // Pixel aspect ratio from the pasp box; both stay zero when the file gives none.
    uint32_t hSpacing = 0, vSpacing = 0;
    uint32_t timescale = 0;
    std::string type;
    std::vector<uint8_t> codecPrivate;
    std::vector<Mp4Sample> samples;
    double frameDuration = 0.0;
};

// The DecoderSpecificInfo of an esds payload, and its object type indication.
Mp4Span ParseEsds(Mp4Span esds, int* objectType) {
    if (esds.size < 4) return {};
    // Skips the version and flags. The loop then goes down through nested descriptors by narrowing
    // end to the current body.
    const uint8_t* p = esds.data + 4;
    const uint8_t* end = esds.data + esds.size;
    while (p < end) {
        const uint8_t tag = *p++;
        uint32_t size = 0;
        // The length takes up to four bytes of seven bits each, and a set top bit means another
        // follows: 81 05 gives 1 * 128 + 5 = 133.
        for (int i = 0; i < 4 && p < end; ++i) {
            const uint8_t b = *p++;
            size = (size << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        if (size > static_cast<size_t>(end - p)) return {};
        const uint8_t* body = p;
        if (tag == 3) {
            if (size < 3) return {};
            const uint8_t flags = body[2];
            // An ES descriptor has a 2-byte id and a flags byte, then optional fields: two bytes,
            // a counted string, two bytes. With no flag set the nested descriptors start at offset
            // 3.
            size_t skip = 3;
            if (flags & 0x80) skip += 2;
            if ((flags & 0x40) && skip < size) skip += 1 + body[skip];
            if (flags & 0x20) skip += 2;
            if (skip > size) return {};
            end = body + size;
            p = body + skip;
        } else if (tag == 4) {
            // The decoder configuration has 13 fixed bytes, the object type first; the specific
            // info is nested after them.
            if (size < 13) return {};
            if (objectType) *objectType = body[0];
            end = body + size;
            p = body + 13;
        } else if (tag == 5) {
            return {body, size};
        } else {
            p = body + size;
        }
    }
    return {};
}

// The first sample entry of an stsd payload and its type.
bool FirstSampleEntry(Mp4Span stsd, Mp4Span& entry, std::string& type) {
    // The entry follows four bytes of version and flags and a 4-byte count. The returned span
    // includes the entry's own 8-byte box header, so offsets into it elsewhere count from there.
    if (stsd.size <= 15) return false;
    const uint32_t size = Mp4Be32(stsd.data + 8);
    if (size < 16 || size > stsd.size - 8) return false;
    entry = {stsd.data + 8, size};
    type.assign(reinterpret_cast<const char*>(entry.data + 4), 4);
    return true;
}

bool HandlerIs(Mp4Span mdia, const char* handler) {
    const Mp4Span hdlr = Box(mdia, "hdlr");
    // The handler type comes after the version, the flags and one 4-byte field.
    return hdlr.size > 11 && std::equal(handler, handler + 4, hdlr.data + 8);
}

// Zero stands for a missing or short mdhd as well as a stored zero; the track parsers reject the
// track then, since times are divided by this value.
uint32_t MediaTimescale(Mp4Span mdia) {
    const Mp4Span mdhd = Box(mdia, "mdhd");
    if (mdhd.size < 24) return 0;
    // Version 1 stores the two preceding dates in 64 bits: 4 + 8 + 8 = 20, against 4 + 4 + 4 = 12.
    const size_t at = mdhd.data[0] == 1 ? 20 : 12;
    return mdhd.size >= at + 4 ? Mp4Be32(mdhd.data + at) : 0;
}

// False when the trak has no tkhd.
bool ReadTrackId(Mp4Span trak, uint32_t& id) {
    const Mp4Span tkhd = Box(trak, "tkhd");
    if (tkhd.data == nullptr) return false;
    const size_t at = (tkhd.size > 0 && tkhd.data[0] == 1) ? 20 : 12;
    // A tkhd too short for the field still counts as present and gives the id 0.
    id = tkhd.size >= at + 4 ? Mp4Be32(tkhd.data + at) : 0;
    return true;
}

void EditValues(Mp4Span trak, uint32_t movieTimescale, uint32_t mediaTimescale, double& start, double& empty) {
    start = empty = 0;
    const Mp4Span edts = Box(trak, "edts");
    if (edts.empty()) return;
    ReadMp4EditList(Box(edts, "elst"), movieTimescale, mediaTimescale, start, empty);
}

// An AAC configuration whose channel layout comes in a program config
// element: one that matches a standard configuration is rewritten as that
// configuration; one without a standard counterpart leaves the track unusable.
void RebuildAacPceConfig(Mp4AudioTrackRecord& out) {
    // Sampling rates in the order of the MPEG-4 frequency index.
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    audio::AacChannelLayout layout;
    const bool parsed = audio::ParseAudioSpecificConfig(out.codecPrivate, &layout);
    // Parsed but without a valid layout: the configuration is kept as it stands.
    if (parsed && !layout.valid) return;
    if (parsed && layout.configuration > 0) {
        std::vector<uint8_t> rebuilt;
        uint64_t accumulator = 0;
        int32_t count = 0;
        audio::BitWriter writer{accumulator, count, rebuilt};
        // The fields add up to 16 bits. Object type 2, frequency index 4, configuration 6 and a
        // zero frame length flag give 00010 0100 0110 0 00, the bytes 12 30.
        writer.putBits(static_cast<uint32_t>(layout.objectType & 0x1F), 5);
        writer.putBits(static_cast<uint32_t>(layout.frequencyIndex), 4);
        writer.putBits(static_cast<uint32_t>(layout.configuration), 4);
        writer.putBits(static_cast<uint32_t>(layout.frameLengthFlag), 1);
        writer.putBits(0, 2);
        // Bits not yet written out are shifted to the top of one last byte.
        if (count > 0) rebuilt.push_back(static_cast<uint8_t>(accumulator << (8 - count)));
        out.codecPrivate = std::move(rebuilt);
        out.channels = static_cast<uint32_t>(layout.channelCount);
        if (layout.frequencyIndex >= 0 && layout.frequencyIndex < 13) out.sampleRate = kRates[layout.frequencyIndex];
        platform::Log(
            "mp4: AAC klipu ma rozlozeni v PCE, ale odpovida konfiguraci %d (%u kanalu) - prestavuji hlavicku",
            layout.configuration, out.channels);
        return;
    }
    platform::Log("mp4: AAC klipu ma rozlozeni kanalu v PCE bez tabulkoveho protejsku (%u kanalu, %zu prvku) - stopa "
                  "se oznaci jako nepouzitelna",
                  static_cast<unsigned>(layout.channelCount), layout.elements.size());
    // The empty id makes audioTracks report the track as unsupported and attachClipAudio refuse
    // it.
    out.codecId.clear();
}

// True means a well-formed sound track, not a playable one: an unknown codec still returns true,
// with an empty codecId, so that the track can be listed.
bool ParseAudioTrack(Mp4Span trak, uint32_t movieTimescale, const uint8_t* movieStart, uint64_t moviePosition,
                     Mp4AudioTrackRecord& out) {
    const Mp4Span mdia = Box(trak, "mdia");
    if (mdia.empty() || !HandlerIs(mdia, "soun")) return false;
    out.timescale = MediaTimescale(mdia);
    if (out.timescale == 0) return false;
    const Mp4Span mdhd = Box(mdia, "mdhd");
    // The language follows the duration, at 4 + 8 + 8 + 4 + 8 = 32 in version 1 and 20 in version
    // 0. A non-zero time scale already implies an mdhd of at least 24 bytes, so the version byte
    // can be read.
    const size_t langAt = mdhd.data[0] == 1 ? 32 : 20;
    if (mdhd.size >= langAt + 2) out.language = audio::DecodeMp4Language(Mp4Be16(mdhd.data + langAt));
    if (!ReadTrackId(trak, out.trackId)) return false;
    const Mp4Span stbl = Box(Box(mdia, "minf"), "stbl");
    if (stbl.empty()) return false;
    // Converts a place in the movie buffer to one in the file: a table 500 bytes into a movie
    // payload at 1000 lies at 1500.
    out.stblPosition = moviePosition + static_cast<uint64_t>(stbl.data - movieStart);
    out.stblSize = stbl.size;
    Mp4Span entry;
    if (!FirstSampleEntry(Box(stbl, "stsd"), entry, out.type)) return false;
    const uint32_t version = entry.size >= 18 ? Mp4Be16(entry.data + 16) : 0;
    // QuickTime sound entries of version 1 carry 16 more bytes than the 36 of version 0, and later
    // ones begin their child boxes at 72.
    const size_t children = version == 0 ? 36 : version == 1 ? 52 : 72;
    if (entry.size >= 26) out.channels = Mp4Be16(entry.data + 24);
    // The rate is 16.16 fixed point; only its whole part is read.
    if (entry.size >= 34) out.sampleRate = Mp4Be16(entry.data + 32);
    int objectType = 0;
    if (children < entry.size) {
        const Mp4Span info = ParseEsds(Box({entry.data + children, entry.size - children}, "esds"), &objectType);
        out.codecPrivate.assign(info.data, info.data + info.size);
    }
    out.codecId = Mp4AudioCodecId(out.type, objectType);
    if (out.codecId == "A_AAC" && !out.codecPrivate.empty()) {
        int32_t rate = 0, channels = 0;
        if (audio::ReadAacRateAndChannels(out.codecPrivate, &rate, &channels)) {
            // AAC channel configuration 7 means eight channels. The values from the AAC header
            // replace those of the sample entry.
            out.channels = channels == 7 ? 8 : static_cast<uint32_t>(channels);
            if (rate) out.sampleRate = static_cast<uint32_t>(rate);
        } else {
            RebuildAacPceConfig(out);
        }
    }
    EditValues(trak, movieTimescale, out.timescale, out.editStart, out.emptyTime);
    return true;
}

// False also when the track is video but unusable; `type` then names its sample entry.
bool ParseVideoTrack(Mp4Span trak, uint32_t movieTimescale, uint64_t fileSize, Mp4VideoTrack& out, std::string& type) {
    const Mp4Span mdia = Box(trak, "mdia");
    if (mdia.empty() || !HandlerIs(mdia, "vide")) return false;
    out.timescale = MediaTimescale(mdia);
    if (out.timescale == 0) return false;
    const Mp4Span tkhd = Box(trak, "tkhd");
    if (!ReadTrackId(trak, out.trackId)) return false;
    // The size ends the tkhd box, 12 bytes later in version 1 because of its wider dates and
    // duration. It is 16.16 fixed point: 0x07800000 >> 16 is 1920.
    const size_t sizeAt = (tkhd.size > 0 && tkhd.data[0] == 1) ? 88 : 76;
    if (tkhd.size >= sizeAt + 8) {
        out.width = Mp4Be32(tkhd.data + sizeAt) >> 16;
        out.height = Mp4Be32(tkhd.data + sizeAt + 4) >> 16;
    }
    const Mp4Span stbl = Box(Box(mdia, "minf"), "stbl");
    if (stbl.empty()) return false;
    Mp4Span entry;
    if (!FirstSampleEntry(Box(stbl, "stsd"), entry, out.type)) return false;
    type = out.type;
    if (entry.size > 35) {
        const uint32_t w = Mp4Be16(entry.data + 32), h = Mp4Be16(entry.data + 34);
        // The size in the sample entry wins over the one from tkhd, but only when both of its
        // sides are non-zero.
        if (w && h) out.width = w, out.height = h;
    }
    if (entry.size > 86) {
        // In the entry's order: the first codec configuration box that gives bytes is the one used.
        audio::ForEachMp4Box({entry.data + 86, entry.size - 86}, [&](const uint8_t* type, Mp4Span payload) {
            const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
            Mp4Span config;
            if (is("avcC") || is("hvcC")) config = payload;
            if (is("esds")) config = ParseEsds(payload, nullptr);
            if (!config.empty() && out.codecPrivate.empty())
                out.codecPrivate.assign(config.data, config.data + config.size);
            if (is("pasp") && payload.size >= 8 && Mp4Be32(payload.data) && Mp4Be32(payload.data + 4)) {
                out.hSpacing = Mp4Be32(payload.data);
                out.vSpacing = Mp4Be32(payload.data + 4);
            }
        });
    }
    double editStart = 0, emptyTime = 0;
    EditValues(trak, movieTimescale, out.timescale, editStart, emptyTime);
    // A track without samples is refused here, which lets OpenMp4VideoSource use the last sample
    // of a found track without a check.
    if (!BuildMp4SampleTable(stbl, out.timescale, editStart, emptyTime, fileSize, out.samples, out.frameDuration) ||
        out.samples.empty())
        return false;
    out.found = true;
    return true;
}

class Mp4Source : public VideoPacketSource {
public:
    ContainerFile file;
    std::vector<Mp4Sample> samples;
    // Index of the next sample to hand out; the samples are in decoding order.
    uint64_t next = 0;
    // Time of the last packet read or sought to; pumpClipAudio measures its lead against it.
    double lastTime = 0.0;
    bool lastKeyframe = false;
    double length = 0.0;
    std::vector<Mp4AudioTrackRecord> audio;
    // Sample table of the attached audio track, empty while none is attached.
    std::vector<Mp4Sample> clipSamples;
    uint64_t clipNext = 0;
    ClipAudioFeed feed;
    bool snapped = false;

    bool readPacket(std::vector<uint8_t>& packet) override {
        // Samples of zero size would give empty packets, so they are passed over.
        while (next < samples.size() && samples[next].size == 0)
            ++next;
        if (next >= samples.size()) {
            pumpClipAudio();
            feed.setEnded(true);
            return false;
        }
        // The index moves on before the read, so after a failed read the next call tries the
        // following sample; lastTime and lastKeyframe keep their old values.
        const Mp4Sample& s = samples[next++];
        packet.resize(s.size);
        if (!file.readAt(static_cast<uint64_t>(s.offset), packet.data(), s.size)) {
            feed.setEnded(true);
            return false;
        }
        lastTime = s.time;
        lastKeyframe = s.keyframe;
        // Must follow the update of lastTime, which sets how far ahead the pump may read.
        pumpClipAudio();
        return true;
    }

    // Finds the first sample that does not start before t, allowing a microsecond of rounding.
    // With samples of 1024 at 48000 Hz and t = 1.0 this is index 47, at about 1.0027 s. Past the
    // last sample the index equals the table size and nothing more is pumped.
    void seekClipAudioIndex(double t) {
        clipNext = 0;
        while (clipNext < clipSamples.size() && clipSamples[clipNext].time < t - 0.000001)
            ++clipNext;
    }

    // Reads the clip audio in contiguous runs, never more than 2 s ahead of the picture.
    void pumpClipAudio() {
        std::vector<uint8_t> run;
        while (feed.isAttached() && feed.needsMore() && clipNext < clipSamples.size() &&
               clipSamples[clipNext].time <= lastTime + 2.0) {
            const uint64_t first = clipNext;
            int64_t end = clipSamples[first].offset + clipSamples[first].size;
            uint64_t last = first + 1;
            // The run grows while the next sample begins exactly where the last one ended. The
            // 65536 limit is tested before a sample is added, so the final one may take the run
            // beyond it.
            while (last < clipSamples.size() && clipSamples[last].offset == end &&
                   clipSamples[last].time <= lastTime + 2.0 && end - clipSamples[first].offset < 65536) {
                end += clipSamples[last].size;
                ++last;
            }
            run.resize(static_cast<size_t>(end - clipSamples[first].offset));
            // clipNext has not moved yet, so the next pump tries the same run again.
            if (!file.readAt(static_cast<uint64_t>(clipSamples[first].offset), run.data(), run.size())) break;
            size_t at = 0;
            for (uint64_t k = first; k < last; ++k) {
                const uint32_t size = clipSamples[k].size;
                if (size)
                    feed.push(std::vector<uint8_t>(run.begin() + static_cast<std::ptrdiff_t>(at),
                                                   run.begin() + static_cast<std::ptrdiff_t>(at + size)));
                at += size;
            }
            clipNext = last;
        }
        feed.service();
    }

    // Moves the read index together with the feed; otherwise the feed would expect sound from the
    // new time but get samples from the old place.
    void resyncClipAudio(double clock) override {
        if (!feed.isAttached()) return;
        seekClipAudioIndex(clock);
        feed.reposition(clock);
    }
    // Everything belonging to the previous track is dropped first, so a failure leaves no clip
    // audio. A null clip or a track below 1 just switches the sound off and succeeds.
    bool attachClipAudio(audio::ClipAudio* clip, int track) override {
        feed.detach();
        clipSamples.clear();
        clipNext = 0;
        if (!clip || track < 1) return true;
        const Mp4AudioTrackRecord* chosen = nullptr;
        for (const Mp4AudioTrackRecord& r : audio)
            if (r.trackId == static_cast<uint32_t>(track)) chosen = &r;
        if (!chosen || chosen->codecId.empty() || chosen->stblSize == 0 || chosen->stblSize > kMaxMovieBytes)
            return false;
        // The movie box is no longer in memory, so the track's stbl payload is read from the file
        // again.
        std::vector<uint8_t> stbl(chosen->stblSize);
        if (!file.readAt(chosen->stblPosition, stbl.data(), stbl.size())) return false;
        double ignored = 0;
        if (!BuildMp4SampleTable({stbl.data(), stbl.size()}, chosen->timescale, chosen->editStart, chosen->emptyTime,
                                 static_cast<uint64_t>(file.size), clipSamples, ignored) ||
            clipSamples.empty()) {
            clipSamples.clear();
            return false;
        }
        if (!feed.attach(clip, chosen->codecId, static_cast<int>(chosen->channels),
                         static_cast<int>(chosen->sampleRate), chosen->codecPrivate, 0)) {
            clipSamples.clear();
            return false;
        }
        // Starts at the current picture, not at the beginning, since the clip may be attached in
        // the middle of playback.
        seekClipAudioIndex(lastTime);
        return true;
    }
    bool hasClipAudio() const override { return feed.isAttached(); }
    bool clipAudioWantsData() override { return feed.wantsData(); }
    double lastPacketTime() const override { return lastTime; }
    bool lastPacketIsKeyframe() const override { return lastKeyframe; }
    // Picks the last keyframe at or before the target, walking in decoding order: with keyframes
    // at 0, 2 and 4 and a target of 3.5 it lands on 2. The search ends at the first later keyframe
    // once it has a candidate.
    bool seek(double target, double* landedAt) override {
        size_t candidate = SIZE_MAX;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (!samples[i].keyframe) continue;
            if (samples[i].time <= target + 0.000001)
                candidate = i;
            else if (candidate != SIZE_MAX)
                break;
        }
        // No keyframe lies at or before the target, so reading restarts at the first sample,
        // whatever its keyframe flag.
        if (candidate == SIZE_MAX) candidate = 0;
        next = candidate;
        lastTime = samples.empty() ? 0.0 : samples[candidate].time;
        lastKeyframe = !samples.empty() && samples[candidate].keyframe;
        if (landedAt) *landedAt = lastTime;
        if (feed.isAttached()) {
            // An unsnapped seek puts the sound at the target although the video packets restart at
            // the earlier keyframe.
            const double clipTime = snapped ? lastTime : target;
            seekClipAudioIndex(clipTime);
            feed.reposition(clipTime);
        }
        return true;
    }
    void setSeekSnappedToKeyframe(bool s) override { snapped = s; }
    std::vector<double> keyframeTimes() override {
        std::vector<double> times;
        for (const Mp4Sample& s : samples)
            if (s.keyframe) times.push_back(s.time);
        // The table is in decoding order and composition offsets shift the times, so order in time
        // is not a given.
        std::sort(times.begin(), times.end());
        return times;
    }
    double duration() override { return length; }
    std::vector<AudioTrack> audioTracks() override {
        std::vector<AudioTrack> tracks;
        for (const Mp4AudioTrackRecord& r : audio) {
            AudioTrack t;
            t.id = static_cast<int32_t>(r.trackId);
            // Without a usable codec id the raw sample entry type is shown instead.
            t.codec = r.codecId.empty() ? r.type : r.codecId;
            t.language = r.language;
            t.value1 = static_cast<int32_t>(r.channels);
            t.value2 = static_cast<int32_t>(r.sampleRate);
            t.supported = !r.codecId.empty();
            tracks.push_back(std::move(t));
        }
        return tracks;
    }
};

} // namespace

// Adds up the leading empty edits as a delay and takes the start from the first edit with real
// media; later edits are ignored. Segment lengths use the movie time scale, media times the
// track's own: 500 at 1000 gives a delay of 0.5 s, and 1024 at 48000 a start of about 0.021 s.
void ReadMp4EditList(Mp4Span elst, uint32_t movieTimescale, uint32_t mediaTimescale, double& editStart,
                     double& emptyTime) {
    editStart = emptyTime = 0;
    if (elst.size <= 7 || mediaTimescale == 0) return;
    const bool v1 = elst.data[0] == 1;
    const size_t entrySize = v1 ? 20 : 12;
    const uint32_t count = Mp4Be32(elst.data + 4);
    // At most eight entries are examined, whatever count the box claims.
    for (uint32_t i = 0; i < count && i < 8; ++i) {
        const size_t at = 8 + size_t{i} * entrySize;
        if (at + entrySize > elst.size) return;
        const uint64_t segment = v1 ? Mp4Be64(elst.data + at) : Mp4Be32(elst.data + at);
        // The 32-bit field has to go through int32_t, or the -1 that marks an empty edit would
        // become 4294967295.
        const int64_t mediaTime =
            v1 ? static_cast<int64_t>(Mp4Be64(elst.data + at + 8)) : static_cast<int32_t>(Mp4Be32(elst.data + at + 4));
        if (mediaTime < 0) {
            if (movieTimescale) emptyTime += static_cast<double>(segment) / movieTimescale;
        } else {
            editStart = static_cast<double>(mediaTime) / mediaTimescale;
            return;
        }
    }
}

// Joins the separate tables of an stbl into one row per sample: places and sizes, then decoding
// times, composition offsets, keyframes and final times. The rows are built in a local table and
// handed to out only on success, so after a failure out is empty.
bool BuildMp4SampleTable(Mp4Span stbl, uint32_t mediaTimescale, double editStart, double emptyTime, uint64_t fileSize,
                         std::vector<Mp4Sample>& out, double& frameDuration) {
    out.clear();
    frameDuration = 0;
    if (mediaTimescale == 0) return false;
    const Mp4Span stts = Box(stbl, "stts"), stsz = Box(stbl, "stsz"), stz2 = Box(stbl, "stz2"),
                  stsc = Box(stbl, "stsc"), stco = Box(stbl, "stco"), co64 = Box(stbl, "co64"),
                  stss = Box(stbl, "stss"), ctts = Box(stbl, "ctts");
    if (stts.empty() || stsc.empty() || (stco.empty() && co64.empty()) || (stsz.empty() && stz2.empty())) return false;
    std::vector<uint32_t> sizes;
    if (!audio::ReadMp4SampleSizes(stsz, stz2, kMaxSamples, sizes)) return false;
    std::vector<int64_t> chunks;
    if (!audio::ReadMp4ChunkOffsets(stco, co64, kMaxSamples, chunks)) return false;
    const size_t n = sizes.size();
    std::vector<Mp4Sample> table(n);
    if (stsc.size < 8) return false;
    const uint32_t entries = Mp4Be32(stsc.data + 4);
    // Each row has 12 bytes. Dividing the available size keeps a huge count from overflowing a
    // product.
    if (entries == 0 || (stsc.size - 8) / 12 < entries) return false;
    size_t placed = 0, firstOutside = SIZE_MAX;
    for (uint32_t e = 0; e < entries && placed < n; ++e) {
        const uint8_t* row = stsc.data + 8 + size_t{e} * 12;
        const uint32_t first = Mp4Be32(row), perChunk = Mp4Be32(row + 4);
        // A row holds until the chunk before the next row's first, and the last row until the
        // final chunk. First chunk 1 with 10 samples, followed by a row starting at 5, places 40
        // samples in chunks 1 to 4.
        uint64_t last = chunks.size();
        if (e + 1 < entries) {
            const uint32_t nextFirst = Mp4Be32(row + 12);
            if (nextFirst <= first) return false;
            last = nextFirst - 1;
        }
        if (first == 0 || perChunk == 0) return false;
        for (uint64_t chunk = first; chunk <= last && placed < n; ++chunk) {
            if (chunk > chunks.size()) return false;
            int64_t offset = chunks[chunk - 1];
            for (uint32_t s = 0; s < perChunk && placed < n; ++s, ++placed) {
                table[placed].offset = offset;
                const uint32_t size = sizes[placed];
                // The subtraction form cannot overflow the way offset + size could. With a file
                // size of zero every sample counts as outside, and the table is rejected below.
                if (fileSize != 0 && offset >= 0 && static_cast<uint64_t>(offset) <= fileSize &&
                    fileSize - static_cast<uint64_t>(offset) >= size) {
                    table[placed].size = size;
                } else if (firstOutside == SIZE_MAX) {
                    firstOutside = placed;
                }
                offset += size;
            }
        }
    }
    // The chunks hold fewer samples than the size table lists, so some would have no place in the
    // file.
    if (placed < n) return false;

    std::vector<int64_t> times;
    std::vector<uint32_t> durations;
    const uint32_t covered = audio::ReadMp4SampleTimes(stts, static_cast<uint32_t>(n), times, durations);
    times.resize(n);
    durations.resize(n);
    // When stts covers too few samples, the rest go on with the last known duration: after time
    // 300 with duration 100 come 400 and 500.
    for (size_t i = covered; i < n; ++i) {
        times[i] = i ? times[i - 1] + durations[i - 1] : 0;
        durations[i] = i ? durations[i - 1] : 0;
    }
    std::vector<int32_t> composition(n, 0);
    if (ctts.size >= 8) {
        const uint32_t count = Mp4Be32(ctts.data + 4);
        // A ctts too short for its own count is ignored as a whole, leaving all offsets at zero.
        if (count && (ctts.size - 8) / 8 >= count) {
            size_t at = 0;
            for (uint32_t e = 0; e < count && at < n; ++e) {
                const uint32_t run = Mp4Be32(ctts.data + 8 + size_t{e} * 8);
                // Read as signed, since an offset may move a picture to before its decoding time.
                const int32_t offset = static_cast<int32_t>(Mp4Be32(ctts.data + 12 + size_t{e} * 8));
                for (uint32_t k = 0; k < run && at < n; ++k)
                    composition[at++] = offset;
            }
        }
    }
    if (!stss.empty()) {
        if (stss.size < 8) return false;
        const uint32_t count = Mp4Be32(stss.data + 4);
        if ((stss.size - 8) / 4 < count) return false;
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t number = Mp4Be32(stss.data + 8 + size_t{e} * 4);
            // Sample numbers count from 1; those outside the table are skipped.
            if (number >= 1 && number <= n) table[number - 1].keyframe = true;
        }
    } else {
        // Without an stss box every sample is a keyframe, as the format defines it.
        for (Mp4Sample& s : table)
            s.keyframe = true;
    }
    for (size_t i = 0; i < n; ++i) {
        // At a time scale of 12800, decoding time 1024 plus offset 512 is 0.12 s; an edit start of
        // 0.08 s brings it to 0.04 s. Results below zero are raised to zero.
        const double t = static_cast<double>(times[i] + composition[i]) / mediaTimescale - editStart + emptyTime;
        table[i].time = t > 0 ? t : 0;
    }
    if (stts.size >= 8) {
        const uint32_t count = Mp4Be32(stts.data + 4);
        uint32_t bestCount = 0, bestDelta = 0;
        for (uint32_t e = 0; e < count && 8 + (size_t{e} + 1) * 8 <= stts.size; ++e) {
            const uint32_t c = Mp4Be32(stts.data + 8 + size_t{e} * 8), d = Mp4Be32(stts.data + 12 + size_t{e} * 8);
            // Takes the step of the longest single run, without adding up runs of equal step: 1
            // sample of 900 and 500 of 1000 at time scale 25000 give 0.04 s. If every step is
            // zero, the duration stays 0.
            if (d != 0 && c > bestCount) bestCount = c, bestDelta = d;
        }
        frameDuration = static_cast<double>(bestDelta) / mediaTimescale;
    }
    if (firstOutside == 0) return false;
    if (firstOutside != SIZE_MAX) {
        platform::Log("MP4 obraz: tabulka vzorku sahá za konec souboru, useknuto na %u z %u (uriznuty soubor nebo "
                      "rozbita stsz)",
                      static_cast<unsigned>(firstOutside), static_cast<unsigned>(n));
        // Everything from the first sample outside the file is cut, even later ones that would
        // fit, so the remaining decoding order has no gap.
        table.resize(firstOutside);
    }
    out = std::move(table);
    return true;
}

// OpenMp4VideoSource casts the number straight to CodecKind, so these values must stay in step
// with that enumeration; -1 means an unknown type.
int Mp4VideoCodecKind(const std::string& type) {
    if (type == "avc1" || type == "avc3" || type == "dva1" || type == "dvav") return 0;
    if (type == "hvc1" || type == "hev1" || type == "dvh1" || type == "dvhe") return 1;
    if (type == "mp4v") return 2;
    if (type == "mp2v" || type == "m2v1") return 3;
    return -1;
}

std::string Mp4AudioCodecId(const std::string& type, int objectType) {
    if (type == "ac-3" || type == "sac3") return "A_AC3";
    if (type == "ec-3" || type == "eac3") return "A_EAC3";
    if (type == "dtsc" || type == "dtsh" || type == "dtsl" || type == "dtse") return "A_DTS";
    if (type == ".mp3" || type == "mp3 ") return "A_MPEG/L3";
    // Object types 0x69 and 0x6B are MPEG audio inside an mp4a entry. Any other value is taken as
    // AAC, including the 0 left when no esds was found.
    if (type == "mp4a") return (objectType == 0x69 || objectType == 0x6B) ? "A_MPEG/L3" : "A_AAC";
    if (type == "sowt") return "A_PCM/INT/LIT";
    if (type == "fl32") return "A_PCM/FLOAT/IEEE";
    return {};
}

std::unique_ptr<VideoPacketSource> OpenMp4VideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status) {
    // The default for the early returns below; later exits with a different meaning overwrite it.
    status = VideoOpenStatus::OpenFailed;
    ContainerFile scan;
    if (!scan.open(path)) return nullptr;
    const uint64_t fileSize = static_cast<uint64_t>(scan.size);
    uint64_t at = 0, moovAt = 0, moovSize = 0;
    bool haveMoov = false, fragmented = false;
    // Walks the top-level boxes by their headers alone, so the movie box is found before or after
    // the media data. Each accepted size is at most what remains, so at cannot pass fileSize and
    // the unsigned subtraction cannot wrap.
    while (fileSize - at >= 8 && !(haveMoov && fragmented)) {
        uint8_t header[16];
        if (!scan.readAt(at, header, 8)) break;
        uint64_t size = Mp4Be32(header), headerSize = 8;
        const uint64_t remaining = fileSize - at;
        // Size 1 means the real size follows as a 64-bit number, which makes the header 16 bytes
        // long.
        if (size == 1) {
            if (remaining < 16 || !scan.readAt(at, header, 16)) break;
            size = Mp4Be64(header + 8);
            headerSize = 16;
            if (size < 16 || size > remaining) break;
        } else if (size == 0) {
            size = remaining;
        } else if (size < 8 || size > remaining) {
            break;
        }
        if (std::equal(header + 4, header + 8, "moov")) {
            haveMoov = true;
            moovAt = at + headerSize;
            moovSize = size - headerSize;
        } else if (std::equal(header + 4, header + 8, "moof")) {
            fragmented = true;
        }
        at += size;
    }
    if (!haveMoov || moovSize == 0 || moovSize > kMaxMovieBytes) return nullptr;
    std::vector<uint8_t> movie(moovSize);
    if (!scan.readAt(moovAt, movie.data(), moovSize)) return nullptr;
    scan.close();
    const Mp4Span moov{movie.data(), movie.size()};

    uint32_t movieTimescale = 0;
    double movieDuration = 0;
    const Mp4Span mvhd = Box(moov, "mvhd");
    if (mvhd.size >= 20) {
        const bool v1 = mvhd.data[0] == 1;
        if (!v1 || mvhd.size >= 32) {
            movieTimescale = Mp4Be32(mvhd.data + (v1 ? 20 : 12));
            const uint64_t d = v1 ? Mp4Be64(mvhd.data + 24) : Mp4Be32(mvhd.data + 16);
            // All bits set stands for an unknown duration and is treated like a missing one.
            const bool allOnes = v1 ? d == UINT64_MAX : d == UINT32_MAX;
            if (movieTimescale && d && !allOnes) movieDuration = static_cast<double>(d) / movieTimescale;
        }
    }

    Mp4VideoTrack video;
    std::string failedType;
    std::vector<Mp4AudioTrackRecord> audioTracks;
    audio::ForEachMp4Trak(moov, [&](Mp4Span trak) {
        Mp4AudioTrackRecord record;
        // Audio is tried first for every track, so sound tracks are still collected after the
        // video has been found.
        if (ParseAudioTrack(trak, movieTimescale, movie.data(), moovAt, record)) {
            audioTracks.push_back(std::move(record));
            return;
        }
        if (video.found) return;
        Mp4VideoTrack candidate;
        std::string type;
        if (ParseVideoTrack(trak, movieTimescale, fileSize, candidate, type))
            video = std::move(candidate);
        else if (!type.empty() && failedType.empty())
            failedType = type;
    });
    if (!video.found) {
        info.codecName = failedType;
        // A known sample entry type means there was video that could not be used; with no such
        // entry, fragments mean an unsupported kind of file, and otherwise there is no video.
        status = !failedType.empty() ? VideoOpenStatus::OpenFailed
                 : fragmented        ? VideoOpenStatus::UnsupportedType
                                     : VideoOpenStatus::NoVideo;
        return nullptr;
    }
    info = VideoTrackInfo{};
    info.codecName = video.type;
    const int kind = Mp4VideoCodecKind(video.type);
    // Runs after the track was chosen, so an unknown codec here ends the open without trying
    // another video track.
    if (kind < 0) {
        status = VideoOpenStatus::UnknownCodec;
        return nullptr;
    }
    info.codecKind = static_cast<CodecKind>(kind);
    info.width = static_cast<int32_t>(video.width);
    info.height = static_cast<int32_t>(video.height);
    // Only pixels that are not square need a display size. 720 x 576 with a spacing of 64:45 gives
    // (46080 + 22) / 45 = 1024, shown as 1024 x 576; adding half the divisor rounds to nearest.
    if (video.hSpacing && video.vSpacing && video.width && video.height && video.hSpacing != video.vSpacing) {
        info.displayAspectX =
            static_cast<int32_t>((uint64_t{video.width} * video.hSpacing + video.vSpacing / 2) / video.vSpacing);
        info.displayAspectY = static_cast<int32_t>(video.height);
    }
    info.frameDuration = video.frameDuration;
    info.codecPrivate = video.codecPrivate;
    info.hasPresentationTimes = true;

    auto source = std::make_unique<Mp4Source>();
    if (!source->file.open(path)) return nullptr;
    // Must come before the samples are moved out below. Without a movie duration, the last
    // sample's time plus one frame is used.
    source->length = movieDuration > 0 ? movieDuration : video.frameDuration + video.samples.back().time;
    source->samples = std::move(video.samples);
    source->audio = std::move(audioTracks);
    status = VideoOpenStatus::Opening;
    return source;
}

} // namespace video
