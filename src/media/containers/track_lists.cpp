#include "media/containers/track_lists.h"

#include "audio/decode/ffmpeg_reader.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/system_source_reader.h"
#include "io/byte_source.h"
#include "media/containers/avi_reader.h"
#include "media/containers/ebml.h"
#include "media/containers/flv_reader.h"
#include "media/containers/mp4_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "platform/media/audio_decoder_transform.h"
#include "platform/network_path.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace audio {

namespace {

std::vector<AudioTrackInfo> ListFlvTracksBySniff(const std::string& path) {
    const char* sniffed = SniffFormat(path);
    if (sniffed != nullptr && std::string(sniffed) == ".flv") return ListFlvAudioTracks(path);
    return {};
}

bool FallbackApplies(const std::string& path) {
    return (FfmpegFallbackEnabled() || IsExternalDecoderForced(path)) && IsFfmpegCandidate(path);
}

void MarkDecodable(std::vector<AudioTrackInfo>& tracks) {
    for (AudioTrackInfo& t : tracks)
        t.decodable = true;
}

bool AnyDecodable(const std::vector<AudioTrackInfo>& tracks) {
    for (const AudioTrackInfo& t : tracks)
        if (t.decodable) return true;
    return false;
}

// A file on a network share or a server is not opened a second time for the system decoder's view of it (whose
// list reads local files only, so for an address the codec is the only answer).
bool SecondOpenAvoided(const std::string& path) {
    return io::IsHttpUrl(path) || platform::IsNetworkPath(path);
}

// A track our own reader does not decode (AAC, WMA, PCM or ADPCM in AVI, AAC in MP4, ...) still plays through the
// system decoder, which the back-ends try next: it takes the system decoder's answer for the same audio stream.
// AC-3, E-AC-3 and DTS keep the reader's answer. On a network path the codec alone decides: a named codec counts as
// one the system decoder handles.
void CompleteFromSystemDecoder(const std::string& path, std::vector<AudioTrackInfo>& tracks) {
    auto open = [](const AudioTrackInfo& t) { return !t.decodable && !IsAc3OrDtsCodec(t.codec); };
    bool any = false;
    for (const AudioTrackInfo& t : tracks)
        any = any || open(t);
    if (!any) return;
    if (SecondOpenAvoided(path)) {
        for (AudioTrackInfo& t : tracks)
            if (open(t) && !t.codec.empty()) t.decodable = true;
        return;
    }
    const std::vector<AudioTrackInfo> system = ListSystemAudioTracks(path);
    for (size_t i = 0; i < tracks.size() && i < system.size(); ++i)
        if (open(tracks[i])) tracks[i].decodable = system[i].decodable;
}

// E-AC-3 has no decoder of our own, but a chosen E-AC-3 track of a local Matroska or MPEG-TS/PS file plays through
// the system decoder: it counts as decodable when the system decoder has E-AC-3.
void CompleteEac3FromSystemDecoder(const std::string& path, std::vector<AudioTrackInfo>& tracks) {
    if (io::IsHttpUrl(path)) return;
    static const bool available = MfAudioDecoder::isAvailable(kMfEac3);
    for (AudioTrackInfo& t : tracks)
        if (!t.decodable && t.codec == "E-AC-3") t.decodable = available;
}

// The probe queue: the cache holds each path's list as its reader gave it; the fallback marking is applied when
// the list is handed out.
struct TrackProbeQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::vector<AudioTrackInfo>> cache;
    std::string pending;
    std::string probing;
    bool running = false;
};

TrackProbeQueue& Queue() {
    static TrackProbeQueue* queue = new TrackProbeQueue; // lives as long as its detached worker
    return *queue;
}

void RunTrackProbeWorker() {
    TrackProbeQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (!q.wake.wait_for(lock, std::chrono::seconds(20), [&] { return !q.pending.empty(); })) {
            q.running = false;
            return;
        }
        const std::string path = q.pending;
        q.pending.clear();
        q.probing = path;
        lock.unlock();
        std::vector<AudioTrackInfo> tracks;
        try {
            tracks = ListAudioTracks(path);
        } catch (...) {
            tracks.clear();
        }
        lock.lock();
        q.cache[path] = std::move(tracks);
        q.probing.clear();
    }
}

} // namespace

std::string MatroskaAudioCodecName(const std::string& id) {
    if (id == "A_AC3") return "AC-3";
    if (id == "A_EAC3") return "E-AC-3";
    if (id == "A_DTS") return "DTS";
    if (id.rfind("A_", 0) == 0) return id.substr(2);
    return id;
}

std::vector<AudioTrackInfo> ListAudioTracks(const std::string& path) {
    if (path.empty()) return {};
    if (IsMatroskaFile(path)) {
        std::vector<AudioTrackInfo> tracks;
        for (const MatroskaAudioTrackInfo& m : ListMatroskaAudioTracks(path)) {
            AudioTrackInfo t;
            t.id = static_cast<int>(tracks.size());
            t.codec = MatroskaAudioCodecName(m.codecId);
            t.language = m.language;
            t.title = m.name;
            t.channels = m.channels;
            t.sampleRate = m.sampleRate;
            t.decodable = m.decodable;
            tracks.push_back(t);
        }
        if (tracks.empty()) return ListFlvTracksBySniff(path);
        CompleteEac3FromSystemDecoder(path, tracks);
        return tracks;
    }
    if (IsAviFile(path)) {
        std::vector<AudioTrackInfo> tracks = ListAviAudioTracks(path);
        if (tracks.empty()) return ListSystemAudioTracks(path);
        CompleteFromSystemDecoder(path, tracks);
        return tracks;
    }
    if (IsMpegTsFile(path)) {
        std::vector<AudioTrackInfo> tracks = ListMpegTsAudioTracks(path);
        CompleteEac3FromSystemDecoder(path, tracks);
        return tracks;
    }
    if (IsFlvFile(path)) return ListFlvAudioTracks(path);
    if (IsMp4File(path) || IsSystemSourceFormat(path)) {
        if (IsMp4File(path)) {
            std::vector<AudioTrackInfo> tracks = ListMp4AudioTracks(path);
            // The system decoder's own list reads local files only: an address keeps our reader's list, completed
            // by the codec rule.
            if (AnyDecodable(tracks) || io::IsHttpUrl(path)) {
                CompleteFromSystemDecoder(path, tracks);
                return tracks;
            }
        }
        // Nothing our reader decodes (AAC only, or a movie it cannot parse) and the formats no reader of ours lists
        // (WMA/ASF, ADTS, …): as the system decoder sees them, else an FLV under another name.
        std::vector<AudioTrackInfo> system = ListSystemAudioTracks(path);
        return system.empty() ? ListFlvTracksBySniff(path) : system;
    }
    return {};
}

std::vector<AudioTrackInfo> ListAudioTracksWithFallback(const std::string& path) {
    std::vector<AudioTrackInfo> tracks = ListAudioTracks(path);
    if (FallbackApplies(path)) MarkDecodable(tracks);
    return tracks;
}

bool RequestAudioTracks(const std::string& path, std::vector<AudioTrackInfo>& out) {
    out.clear();
    if (path.empty()) return true;
    TrackProbeQueue& q = Queue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        const auto found = q.cache.find(path);
        if (found != q.cache.end()) {
            out = found->second;
        } else {
            if (path != q.probing) {
                q.pending = path;
                if (!q.running) {
                    q.running = true;
                    std::thread(RunTrackProbeWorker).detach();
                }
                q.wake.notify_one();
            }
            return false;
        }
    }
    if (FallbackApplies(path)) MarkDecodable(out);
    return true;
}

} // namespace audio
