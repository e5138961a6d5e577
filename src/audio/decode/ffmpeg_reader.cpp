/*
 * Runs the installed ffmpeg program as a child process and offers its raw float output as a data
 * source. FfmpegReader::open probes the source, takes rate, channels and duration from the printed
 * report, then starts a decoding process. FfRead copies frames out of the reader's buffer and
 * calls refill, which reads the pipe, once the buffer holds no undelivered frame. A seek throws
 * the buffer away and starts a new process at the wanted time. Addresses reach FFmpeg through a
 * list file that has to exist until the reader closes, because each restart reads it again.
 * Availability is answered separately, from a cache shared under a mutex with a lookup thread.
 */
#include "audio/decode/ffmpeg_reader.h"

#include "audio/core/vfs.h"
#include "audio/decode/decoder_settings.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace audio {

namespace {

using core::Result;

// Extensions that never name media: FFmpeg is not asked to decode them.
constexpr const char* kNotMedia[] = {"txt",  "log",  "json", "xml", "ini", "cfg", "md",   "pdf", "doc",  "docx", "xls",
                                     "xlsx", "jpg",  "jpeg", "png", "gif", "bmp", "webp", "ico", "svg",  "tif",  "tiff",
                                     "zip",  "rar",  "7z",   "gz",  "tar", "iso", "exe",  "dll", "sys",  "lnk",  "url",
                                     "m3u",  "m3u8", "pls",  "cue", "srt", "sub", "ass",  "vtt", "html", "htm"};

} // namespace

std::string FfmpegExecutable() {
    // The path is checked on both branches, so a configured path that is not executable gives an
    // empty string and does not fall back to the search path.
    const std::string configured = FfmpegPath();
    const std::string path = configured.empty() ? platform::FindOnSearchPath("ffmpeg") : configured;
    return platform::IsExecutableFile(path) ? path : std::string();
}

std::optional<bool> FfmpegAvailability() {
    // Answer of the last lookup, shared by all callers and the lookup thread; the fields are read
    // and written under mutex. forPath ties the answer to the configured path it was computed for,
    // so a changed setting makes it unusable at once.
    struct Cache {
        std::mutex mutex;
        bool answer = false;
        std::chrono::steady_clock::time_point when;
        std::string forPath;
        bool computed = false;
        bool looking = false; // a lookup is out
    };
    // Never destroyed: background readers may still ask while the process runs its exit destructors, and a lookup
    // may still be out.
    static Cache& c = *new Cache;
    const std::string configured = FfmpegPath();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto now = std::chrono::steady_clock::now();
    // A changed path counts as stale however recent the answer is. With the same path, an answer
    // 1.5 s old is reused, while one 2.5 s old starts a new lookup.
    const bool fresh = c.computed && configured == c.forPath && now - c.when <= std::chrono::milliseconds(2000);
    if (!fresh && !c.looking) {
        // The lookup touches the file system (a folder on the search path may be a mount that stopped answering):
        // it runs on a thread of its own, one at a time, and the answer is taken by a later call.
        c.looking = true;
        try {
            // The configured path is captured by copy because the detached thread outlives this
            // call. The file system work is done before the mutex is taken, so callers are not
            // held up by a slow folder.
            std::thread([configured] {
                const std::string path = configured.empty() ? platform::FindOnSearchPath("ffmpeg") : configured;
                const bool found = platform::IsExecutableFile(path);
                std::lock_guard<std::mutex> done(c.mutex);
                c.looking = false;
                c.answer = found;
                c.when = std::chrono::steady_clock::now();
                c.forPath = configured;
                c.computed = true;
            }).detach();
        } catch (const std::system_error&) {
            // No thread was started, so nobody else would clear the flag; leaving it set would
            // block later lookups for good.
            c.looking = false;
        }
    }
    // An outdated answer for the same path is still returned while its refresh runs. After a path
    // change there is no answer until a lookup for the new path has finished.
    if (!c.computed || c.forPath != configured) return std::nullopt;
    return c.answer;
}

bool IsFfmpegAvailable() {
    return FfmpegAvailability().value_or(false);
}

std::string QueryFfmpegVersion(const std::string& path, int limitMs) {
    const std::string exe = path.empty() ? FfmpegExecutable() : path;
    if (!platform::IsExecutableFile(exe)) return {};
    platform::ChildProcess process;
    if (!process.start(exe, {"-version"}, true)) return {};
    const std::string text = process.readAll(4096, limitMs, nullptr);
    // The read can stop at its size or time limit with the program still running, so a process
    // that does not exit within the wait is ended here.
    if (!process.waitExit(1000)) process.kill();
    // Without a line break find_first_of gives npos and the whole text is kept; empty output stays
    // empty.
    return text.substr(0, text.find_first_of("\r\n"));
}

bool IsFfmpegCandidate(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (path.empty() || dot == std::string::npos) return false;
    // Lower-casing makes the match ignore case: "NOTES.TXT" gives "txt" and is refused. An
    // extension missing from the list is accepted, since FFmpeg can judge it from the content.
    const std::string extension = platform::ToLowerAscii(path.substr(dot + 1));
    for (const char* excluded : kNotMedia)
        if (extension == excluded) return false;
    return true;
}

bool ParseFfmpegAudioInfo(const std::string& report, int wanted, uint32_t* sampleRate, uint32_t* channels,
                          double* durationSeconds, int* used) {
    // The stream line of audio stream n is the n-th "Audio:" of the report.
    size_t at = std::string::npos;
    int index = 0;
    for (size_t pos = report.find("Audio:"), n = 0; pos != std::string::npos;
         pos = report.find("Audio:", pos + 6), ++n) {
        // The first audio stream is remembered as the fallback, with index still 0, in case the
        // wanted one does not exist.
        if (n == 0) at = pos;
        if (static_cast<int>(n) == std::max(wanted, 0)) {
            at = pos;
            index = static_cast<int>(n);
            break;
        }
    }
    if (at == std::string::npos) return false;
    // The layout is looked for on this stream's own line only: the next stream's layout must not be taken for a
    // layout of this one's that has no word of its own (2.1, say).
    const size_t lineEnd = std::min(report.find('\n', at), report.size());
    // The cut starts at 0 and not at the stream's position, so that offsets in line and report
    // agree and the search below can start from the same position. At most 120 characters from
    // "Audio:" on are looked at.
    const std::string line = report.substr(0, std::min(lineEnd, at + 120));
    uint32_t rate = 0;
    const size_t hz = report.find(" Hz", at);
    if (hz != std::string::npos) {
        // Walks back from " Hz" over digits and spaces, then reads the digits forward. In "Audio:
        // mp3, 44100 Hz, stereo" it stops after the comma and rate becomes 44100.
        size_t begin = hz;
        while (begin > at && (std::isdigit(static_cast<unsigned char>(report[begin - 1])) || report[begin - 1] == ' '))
            --begin;
        for (size_t i = begin; i < hz; ++i)
            if (std::isdigit(static_cast<unsigned char>(report[i]))) rate = rate * 10 + (report[i] - '0');
    }
    static const struct {
        const char* word;
        uint32_t channels;
    } kLayouts[] = {{"mono", 1}, {"stereo", 2}, {"5.1", 6}, {"7.1", 8}, {"quad", 4}};
    uint32_t count = 0;
    // The first word in table order wins, wherever it stands in the line. "5.1(side)" matches
    // "5.1" and gives 6; a layout without an entry leaves count at 0 and the report is refused
    // below.
    for (const auto& layout : kLayouts) {
        if (line.find(layout.word, at) != std::string::npos) {
            count = layout.channels;
            break;
        }
    }
    double duration = 0;
    const size_t d = report.find("Duration:");
    if (d != std::string::npos) {
        int h = 0, m = 0;
        double s = 0;
        // The 9 skips "Duration:" itself. "00:03:25.50" gives 0 * 3600 + 3 * 60 + 25.5 = 205.5 s;
        // text such as "N/A" does not yield three fields and leaves 0, meaning unknown.
        if (std::sscanf(report.c_str() + d + 9, " %d:%d:%lf", &h, &m, &s) == 3) duration = h * 3600.0 + m * 60.0 + s;
    }
    // The outputs are written after this check, so a refused report leaves the caller's variables
    // untouched.
    if (rate == 0 || count == 0) return false;
    *sampleRate = rate;
    *channels = count;
    *durationSeconds = duration;
    *used = index;
    return true;
}

bool IsFfmpegAddress(const std::string& source) {
    const size_t colon = source.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(source[i])) && source[i] != '+' && source[i] != '-' &&
            source[i] != '.')
            return false;
    return true;
}

FfmpegAddressList::~FfmpegAddressList() {
    remove();
}

void FfmpegAddressList::remove() {
    if (!path_.empty()) std::remove(path_.c_str());
    path_.clear();
}

bool FfmpegAddressList::write(const std::string& address) {
    remove();
    const std::string folder = platform::DataFolder();
    // The list is read line by line, so a line break in the address would end its "file" entry and
    // turn the rest into a line of its own.
    if (folder.empty() || address.find_first_of("\r\n") != std::string::npos) {
        platform::Log("ffmpeg: adresu nejde predat - %s", address.c_str());
        return false;
    }
    // A name of this process's own: a clock reading taken once, and a counter.
    static const uint64_t run = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    static std::atomic<uint64_t> counter{0};
    const std::string path =
        folder + "/ffmpeg-vstup-" + std::to_string(run) + "-" + std::to_string(counter.fetch_add(1)) + ".ffconcat";
    // The list's quoting: inside single quotes, a quote is closed, escaped and opened again.
    std::string quoted;
    // An address a'b is written as 'a'\''b', which the concat reader joins back to a'b.
    for (char c : address)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string text = "ffconcat version 1.0\nfile '" + quoted + "'\n";
    if (!platform::WriteFileAtomicPrivate(path, "ffmpeg vstup", true, text)) return false;
    // Set after a successful write, so path_ names a list that was really written and remove() has
    // nothing to delete after a failure.
    path_ = path;
    return true;
}

std::vector<std::string> FfmpegInputArguments(const std::string& source, const std::string& addressList) {
    // "-safe 0" is needed because the concat reader otherwise refuses entries that are addresses.
    // The whitelist has to name the network protocols, since a list opened as a local file does
    // not permit them by default.
    if (!IsFfmpegAddress(source)) return {"-i", source};
    // The protocols an address may use, and the list file itself.
    return {"-f",
            "concat",
            "-safe",
            "0",
            "-protocol_whitelist",
            "file,http,https,tcp,tls,crypto,rtmp,rtmps,rtsp,rtp,udp,srt,ftp",
            "-i",
            addressList};
}

std::vector<std::string> FfmpegDecodeArguments(const std::string& source, double startSeconds, int stream,
                                               uint32_t sampleRate, uint32_t channels, const std::string& addressList) {
    std::vector<std::string> args = {"-nostdin", "-v", "error"};
    // "-ss" stands before "-i", which makes it an input option: FFmpeg seeks in the source instead
    // of decoding and discarding everything up to that point.
    if (startSeconds > 0) {
        char t[32];
        std::snprintf(t, sizeof t, "%.6f", startSeconds);
        args.insert(args.end(), {"-ss", t});
    }
    const std::vector<std::string> input = FfmpegInputArguments(source, addressList);
    args.insert(args.end(), input.begin(), input.end());
    if (stream >= 0) args.insert(args.end(), {"-map", "0:a:" + std::to_string(stream)});
    // Rate and channel count are forced to the probed values, so the bytes on the pipe match what
    // FfFormat reports even if the stream changes its format midway.
    args.insert(args.end(), {"-f", "f32le", "-ar", std::to_string(sampleRate), "-ac", std::to_string(channels), "-"});
    return args;
}

namespace {

Result FfRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    // The cast relies on base being the first member of FfmpegReader; the other callbacks depend
    // on the same layout.
    auto* r = reinterpret_cast<FfmpegReader*>(ds);
    *read = 0;
    if (r->channels == 0) return Result::InvalidOperation;
    auto* dst = static_cast<float*>(out);
    uint64_t done = 0;
    while (done < frames) {
        // buffer counts single floats, while bufferPos and held count frames. With 2 channels and
        // 4097 floats, held is 2048 and the odd float waits for its partner from the next refill.
        const size_t held = r->buffer.size() / r->channels;
        if (r->bufferPos >= held) {
            if (!r->refill()) break;
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(frames - done, held - r->bufferPos));
        std::memcpy(dst + done * r->channels, r->buffer.data() + r->bufferPos * r->channels,
                    take * r->channels * sizeof(float));
        r->bufferPos += take;
        done += take;
    }
    r->cursor += done;
    *read = done;
    // Frames already copied are reported as a success even when the stream ended during this call;
    // the end or the station's failure comes with the next call, which finds nothing.
    if (done > 0) return Result::Success;
    if (r->station && r->ended) {
        core::NoteReadFailure(kStationStoppedReason);
        return Result::IoError;
    }
    return Result::AtEnd;
}

Result FfSeek(core::DataSource* ds, uint64_t frame) {
    auto* r = reinterpret_cast<FfmpegReader*>(ds);
    if (r->sampleRate == 0) return Result::InvalidOperation;
    // Frame 441000 at 44100 Hz restarts decoding at 10 s. The old process and buffer are gone even
    // when the start fails, and the cursor then keeps its former value.
    if (!r->startDecode(static_cast<double>(frame) / r->sampleRate)) return Result::Error;
    r->cursor = frame;
    return Result::Success;
}

Result FfFormat(core::DataSource* ds, core::SampleFormat* f, uint32_t* c, uint32_t* rate, core::Channel* map,
                size_t cap) {
    auto* r = reinterpret_cast<FfmpegReader*>(ds);
    *f = core::SampleFormat::F32;
    *c = r->channels;
    *rate = r->sampleRate;
    core::StandardChannelMap(r->channels, map, cap);
    return Result::Success;
}

Result FfCursor(core::DataSource* ds, uint64_t* cursor) {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor = reinterpret_cast<FfmpegReader*>(ds)->cursor;
    return Result::Success;
}

Result FfLength(core::DataSource* ds, uint64_t* length) {
    if (length == nullptr) return Result::InvalidArgs;
    *length = reinterpret_cast<FfmpegReader*>(ds)->lengthFrames;
    // An unknown length is also a Success, with 0 as the value, so callers have to tell 0 apart
    // from a real length.
    return Result::Success;
}

const core::DataSourceVtable kFfmpegVtable = {FfRead, FfSeek, FfFormat, FfCursor, FfLength, nullptr, 0};

} // namespace

FfmpegReader::~FfmpegReader() {
    close();
}

bool FfmpegReader::open(const std::string& path, int wanted) {
    close();
    // A cancel made before this point is forgotten. One made later stays in force for this reader,
    // across seeks too, until the next open.
    cancel_.store(false);
    error_.clear();
    executable = FfmpegExecutable();
    if (executable.empty()) {
        error_ = "ffmpeg nenalezen";
        return false;
    }
    source = path;
    stream = wanted;
    if (IsFfmpegAddress(source) && !addressList_.write(source)) {
        error_ = "adresu nejde predat";
        return false;
    }
    // FFmpeg prints its stream report on standard error and then stops, as no output is given.
    std::string why;
    std::vector<std::string> probe = {"-nostdin", "-hide_banner"};
    const std::vector<std::string> input = FfmpegInputArguments(source, addressList_.path());
    probe.insert(probe.end(), input.begin(), input.end());
    if (!process_.start(executable, probe, true, &why)) {
        error_ = "ffmpeg nejde spustit: " + why;
        return false;
    }
    const std::string report = process_.readAll(65536, 15000, &cancel_);
    if (!process_.waitExit(1000)) process_.kill();
    // Checked before parsing, since an interrupted report may lack its stream line and would be
    // blamed on the file.
    if (cancel_.load()) {
        error_ = "zruseno";
        return false;
    }
    double duration = 0;
    int used = 0;
    if (!ParseFfmpegAudioInfo(report, wanted, &sampleRate, &channels, &duration, &used)) {
        platform::Log("ffmpeg: soubor nema pouzitelnou zvukovou stopu - %s", source.c_str());
        error_ = "soubor nema pouzitelnou zvukovou stopu";
        // Zero marks the reader as unusable: FfRead, FfSeek and refill each refuse on it.
        channels = sampleRate = 0;
        return false;
    }
    // A missing stream is replaced by the one really found: asking for 3 in a file with two audio
    // streams gives 0, so "0:a:0" is mapped. With -1 the choice stays with FFmpeg, and its output
    // is converted to the probed format.
    if (wanted >= 0) stream = used;
    // Rounded to the nearest frame: 205.5 s at 44100 Hz gives 9062550. It comes from the printed
    // duration, so the decoded count may differ slightly.
    lengthFrames = duration > 0 ? static_cast<uint64_t>(sampleRate * duration + 0.5) : 0;
    if (!startDecode(0)) {
        error_ = "ffmpeg nejde spustit";
        close();
        return false;
    }
    // Waiting for a first frame shows that the track really decodes. The samples stay in buffer
    // and are the first ones FfRead delivers.
    if (!refill() || cancel_.load()) {
        if (!cancel_.load()) platform::Log("ffmpeg: stopa nevydala ani vzorek - %s", source.c_str());
        error_ = cancel_.load() ? "zruseno" : "stopa nevydala ani vzorek";
        close();
        return false;
    }
    if (core::DataSourceInit(&base, &kFfmpegVtable) != Result::Success) {
        close();
        return false;
    }
    platform::Log("ffmpeg: zaloha otevrela stopu %u Hz / %u kanalu (%.1f s) - %s", sampleRate, channels, duration,
                  source.c_str());
    return true;
}

bool FfmpegReader::startDecode(double startSeconds) {
    // The old process is stopped before the state is cleared, so no bytes from the former position
    // can mix with the new ones. A leftover partial_ would shift all following samples, and ended
    // left set would make refill refuse.
    stopProcess();
    buffer.clear();
    bufferPos = 0;
    partial_.clear();
    ended = false;
    return process_.start(
        executable, FfmpegDecodeArguments(source, startSeconds, stream, sampleRate, channels, addressList_.path()),
        false);
}

bool FfmpegReader::refill() {
    if (!process_.isRunning() || ended || channels == 0) return false;
    // Drops the delivered frames and moves the rest, possibly part of a frame, to the front;
    // bufferPos must return to 0 with it.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bufferPos * channels));
    bufferPos = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> bytes(262144);
    while (!cancel_.load()) {
        const long got = process_.read(bytes.data(), bytes.size(), 20);
        if (got == 0) break; // FFmpeg finished
        if (got > 0) {
            partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + got);
            // Pipe reads may end inside a sample: 10 bytes give 2 floats, and the other 2 bytes
            // wait in partial_ for the next read.
            const size_t whole = partial_.size() / sizeof(float);
            const size_t before = buffer.size();
            buffer.resize(before + whole);
            std::memcpy(buffer.data() + before, partial_.data(), whole * sizeof(float));
            partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
            // One whole frame is enough to return, so playback does not wait for a full block.
            if (buffer.size() >= channels) return true;
            continue;
        }
        // Reached when a read brought neither data nor the end. The 10 s run from the start of
        // this refill, so a source that stalls cannot hold the reading thread forever.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(10000)) {
            platform::Log("ffmpeg: cteni z roury prekrocilo strop, ukoncuji");
            break;
        }
    }
    // The end, the time limit and a cancel all lead here. Later refills refuse until startDecode
    // clears the flag, and FfRead uses it to report a stopped station as a failure.
    ended = true;
    return buffer.size() / channels > bufferPos;
}

void FfmpegReader::stopProcess() {
    process_.kill();
}

void FfmpegReader::close() {
    // The process goes first because it may still be reading the list file removed next. error_
    // and cancel_ are left alone, so the reason set by a failing open survives its own call to
    // close.
    stopProcess();
    addressList_.remove();
    core::DataSourceUninit(&base);
    buffer.clear();
    bufferPos = 0;
    partial_.clear();
    channels = sampleRate = 0;
    lengthFrames = cursor = 0;
    ended = false;
}

} // namespace audio
