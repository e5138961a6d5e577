/*
 * Turns a subtitle source into a list of cues. LoadSubtitleSource chooses between a download, an
 * MP4 text track, a Matroska track and a plain file. Downloads and files share the conversion to
 * UTF-8 and the choice of parser, while container tracks have missing end times filled in by
 * FixCueEndTimes. Downloads that yielded cues stay in a small process-wide list, so asking for the
 * same address again needs no network. Failures come back as an empty list, and the retry flag
 * tells whether another download attempt makes sense.
 */
#include "video/subtitle_loading.h"

#include "media/containers/matroska_reader.h"
#include "media/containers/mp4_reader.h"
#include "net/async_http.h"
#include "net/http_request.h"
#include "platform/log.h"
#include "video/subtitle_cues.h"
#include "video/subtitle_sources.h"
#include "video/subtitle_text.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

namespace video {

namespace {

struct DownloadEntry {
    std::string address;
    std::vector<SubtitleCue> cues;
};
// Guards gDownloads. It is held only to look up or store an entry, not during the HTTP request, so
// a slow download does not block other callers.
std::mutex gDownloadMutex;
std::deque<DownloadEntry> gDownloads;
// The entry stored first leaves first, and a lookup does not renew it: storing a fifth address
// drops the oldest of four.
constexpr size_t kDownloadEntries = 4;
constexpr size_t kMaxTrackCues = 200000;

// The extension only decides which parser goes first. If that one finds no cues the other is
// tried, so SRT text in a file named .ass still loads; unknown or missing extensions start with
// SRT.
std::vector<SubtitleCue> ParseByExtension(const std::string& text, const std::string& extension) {
    const bool ass = extension == ".ass" || extension == ".ssa";
    std::vector<SubtitleCue> cues = ass ? ParseAssSubtitles(text) : ParseSrtSubtitles(text);
    if (cues.empty()) cues = ass ? ParseSrtSubtitles(text) : ParseAssSubtitles(text);
    return cues;
}

std::string CleanTrackText(const std::string& codec, const std::string& text) {
    if (codec == "S_TEXT/ASS" || codec == "S_TEXT/SSA") return AssEventText(text);
    return CleanHtmlSubtitleText(text);
}

// Reads in up to two passes so that cues near the playback position come first. With from = 600
// the first pass asks the reader to begin there; if it reports a jump, a second pass reads from 0
// and stops at the first cue starting at 600 or later. Without a jump, one pass has covered
// everything.
std::vector<SubtitleCue> LoadMatroskaTrack(const SubtitleSource& source, const SubtitleProgress& progress,
                                           double from) {
    using Clock = std::chrono::steady_clock;
    std::vector<SubtitleCue> forward, backward;
    double coveredEnd = 0, coveredStart = 0;
    bool stop = false;
    // Set 500 ms into the past, so the first cue is reported immediately instead of after the
    // first interval.
    Clock::time_point lastProgress = Clock::now() - std::chrono::milliseconds(500);
    auto snapshot = [&] {
        // Cues from the second pass start before `from`, so placing them first keeps start order.
        // End times are repaired on this copy only: a last cue at 10 without an end shows until
        // 13, but once a cue at 15 arrives the next snapshot extends it to 15.
        std::vector<SubtitleCue> all = backward;
        all.insert(all.end(), forward.begin(), forward.end());
        FixCueEndTimes(all, 6, 3);
        return all;
    };
    auto perCue = [&](bool backwardMode) {
        return [&, backwardMode](const audio::SubtitleCue& cue) {
            // The first pass already holds the cues from here on; going further would add them
            // twice.
            if (backwardMode && cue.start >= from) return false;
            std::string text = CleanTrackText(source.codec, cue.text);
            if (!text.empty()) {
                double& covered = backwardMode ? coveredStart : coveredEnd;
                // Keeps the largest time seen, so coverage never moves back. The start counts too,
                // because a cue's end may be missing.
                covered = std::max({covered, cue.start, cue.end});
                (backwardMode ? backward : forward).push_back({cue.start, cue.end, std::move(text)});
            }
            if (forward.size() + backward.size() >= kMaxTrackCues) return false;
            if (progress && Clock::now() - lastProgress >= std::chrono::milliseconds(500)) {
                lastProgress = Clock::now();
                if (!progress(snapshot(), coveredEnd, coveredStart)) {
                    // Unlike the other early ends, a refusal by the receiver must also prevent the
                    // second pass.
                    stop = true;
                    return false;
                }
            }
            return true;
        };
    };
    bool jumped = false;
    audio::ReadMatroskaSubtitles(source.path, source.trackId, perCue(false), from, &jumped);
    if (jumped && !stop) audio::ReadMatroskaSubtitles(source.path, source.trackId, perCue(true), 0.0, nullptr);
    return snapshot();
}

} // namespace

std::vector<SubtitleCue> LoadSubtitleFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        platform::Log("titulky: soubor nejde otevrit - %s", path.c_str());
        return {};
    }
    // Stays -1 when seeking fails, so the size check below rejects that case together with empty
    // and oversized files, before memory is allocated.
    long long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 1 || size > static_cast<long long>(kMaxSubtitleFileBytes)) {
        std::fclose(file);
        platform::Log("titulky: nesmyslna velikost (%lld B) - %s", size, path.c_str());
        return {};
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    std::fseek(file, 0, SEEK_SET);
    // Trims the buffer to what was really read, so a short read leaves no trailing zero bytes for
    // the parser.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    if (bytes.empty()) return {};
    return ParseByExtension(SubtitleBytesToUtf8(bytes), FileExtensionLower(path));
}

std::vector<SubtitleCue> DownloadServerSubtitles(const std::string& address, bool* retry,
                                                 std::shared_ptr<net::HttpCancel> cancel) {
    if (retry) *retry = false;
    if (address.empty() || !StartsWithHttpScheme(address)) return {};
    {
        std::lock_guard<std::mutex> lock(gDownloadMutex);
        for (const DownloadEntry& entry : gDownloads)
            if (entry.address == address) return entry.cues;
    }
    net::HttpRequest request;
    request.method = "GET";
    request.url = address;
    // Ten minutes when the caller holds a token to end the request early, 30 seconds when only the
    // timeout can end it.
    request.timeoutMs = cancel ? 600000 : 30000;
    request.maxResponseBytes = kMaxSubtitleFileBytes;
    request.cancel = cancel;
    net::HttpResponse response;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = net::SendHttpRequest(request, response);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Checked before the response is judged, so a cancelled request leaves retry false instead of
    // looking like a network failure.
    if (cancel && cancel->isCancelled()) {
        platform::Log("titulky: stahovani ze serveru zruseno");
        return {};
    }
    if (ok && response.status == 200 && !response.body.empty()) {
        // The query is cut off so that a path ending in .ass?x=1 still yields .ass; without a
        // question mark the whole address is used.
        const std::string beforeQuery = address.substr(0, address.find('?'));
        std::vector<SubtitleCue> cues =
            ParseByExtension(SubtitleBytesToUtf8(response.body), FileExtensionLower(beforeQuery));
        platform::Log("titulky: ze serveru stazeno %zu B, titulku %zu", response.body.size(), cues.size());
        // An answer that parsed to nothing is not stored, so the next request for that address
        // goes to the server again.
        if (!cues.empty()) {
            std::lock_guard<std::mutex> lock(gDownloadMutex);
            // The mutex was free during the request, so another thread may have stored this
            // address meanwhile; its entry is overwritten rather than duplicated.
            bool replaced = false;
            for (DownloadEntry& entry : gDownloads)
                if (entry.address == address) {
                    entry.cues = cues;
                    replaced = true;
                }
            if (!replaced) gDownloads.push_back({address, cues});
            while (gDownloads.size() > kDownloadEntries)
                gDownloads.pop_front();
        }
        return cues;
    }
    const int status = response.status;
    // No answer, 429, 503 or an empty 200 may improve later, while 404 is final. A 200 whose body
    // held no cues has already returned above with retry false.
    const bool worthRetry =
        !ok || status == 0 || status == 429 || status >= 500 || (status == 200 && response.body.empty());
    if (retry) *retry = worthRetry;
    platform::Log("titulky: ze serveru nic po %lld s (HTTP %d, %zu B%s%s) - %s", static_cast<long long>(elapsed),
                  status, response.body.size(), response.error.empty() ? "" : ", ", response.error.c_str(),
                  worthRetry ? "server je nejspis teprve pripravuje, zkusim znovu" : "server je nema, dal se nezkousi");
    if (!ok && elapsed >= 55.0 && elapsed <= 70.001)
        platform::Log("titulky: POZOR - spojeni skoncilo po minute, aniz server cokoli poslal. Titulky uvnitr "
                      "kontejneru vytahuje server delsi nez minutu, takze je nejspis utina reverzni proxy (nginx "
                      "proxy_read_timeout). Bud zvysit lhutu proxy na 180 s, nebo se k serveru pripojit primo "
                      "(lokalni adresa) - jinak tahle stopa nedojde nikdy.");
    return {};
}

// Lists handed out earlier are copies and stay valid.
void ClearDownloadedSubtitles() {
    std::lock_guard<std::mutex> lock(gDownloadMutex);
    gDownloads.clear();
}

// The order of the checks matters: an address wins over the container flag. Only the Matroska
// branch uses `from`, and only a download can set retry to true.
std::vector<SubtitleCue> LoadSubtitleSource(const SubtitleSource& source, const SubtitleProgress& progress, double from,
                                            bool* retry, std::shared_ptr<net::HttpCancel> cancel) {
    if (retry) *retry = false;
    if (!source.supported) return {};
    if (!source.url.empty()) return DownloadServerSubtitles(source.url, retry, std::move(cancel));
    if (source.inContainer && source.codec == "tx3g") {
        std::vector<SubtitleCue> cues;
        for (const audio::SubtitleCue& cue :
             audio::ReadMp4TextTrack(source.path, static_cast<uint32_t>(source.trackId)))
            if (!cue.text.empty()) cues.push_back({cue.start, cue.end, cue.text});
        FixCueEndTimes(cues, 6, 3);
        // The MP4 track is read whole before this single report, so the receiver's answer has
        // nothing left to stop and is ignored.
        if (progress) progress(cues, cues.empty() ? 0.0 : cues.back().end, 0.0);
        return cues;
    }
    if (source.inContainer) return LoadMatroskaTrack(source, progress, from);
    return LoadSubtitleFile(source.path);
}

} // namespace video
