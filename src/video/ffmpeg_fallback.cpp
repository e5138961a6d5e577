/*
 * Plays video through a separate FFmpeg process: one run describes the media, a second writes the
 * pictures as raw RGBA to a pipe. OpenFfmpegFallback does both, reads one picture to prove that
 * the track decodes, and keeps it for the first readPacket. A packet is therefore one whole
 * picture of width * height * 4 bytes, which the decoder here merely checks and copies. Raw video
 * carries no timestamps, so times are counted from the start position and the frame rate.
 * prepareInput has to precede startProcess, whose arguments take the address list's path.
 */
#include "video/ffmpeg_fallback.h"

#include "audio/decode/decoder_settings.h"
#include "audio/decode/ffmpeg_reader.h"
#include "platform/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace video {

namespace {

// Unlike std::isdigit, this is defined for negative char values too, which non-ASCII bytes in a
// report can give.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Wraps pictures that FFmpeg has already decoded. Each packet stands alone, so flush has nothing
// to forget.
class FfmpegVideoDecoder : public VideoDecoder {
public:
    FfmpegVideoDecoder(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    bool decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) override {
        // The size must match exactly: 1920x1080 needs 8294400 bytes.
        if (!data || size != static_cast<size_t>(width_) * height_ * 4) return false;
        // A discarded packet counts as handled: the result is true, but no frame is added.
        if (discardBefore_ >= 0 && pts >= 0 && pts < discardBefore_) return true;
        VideoFrame frame;
        frame.rgba.assign(data, data + size);
        frame.width = width_;
        frame.height = height_;
        frame.pts = pts;
        out.push_back(std::move(frame));
        return true;
    }
    void flush() override {}
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override { return static_cast<int>(width_); }
    int height() const override { return static_cast<int>(height_); }
    const char* servedBy() const override { return "ffmpeg"; }

private:
    uint32_t width_, height_;
    double discardBefore_ = -1.0;
};

} // namespace

// Reads size, frame rate and duration from FFmpeg's printed description, using the first "Video:"
// line. Size is required; an absent rate or duration becomes 0. On failure out is left untouched.
bool ParseFfmpegProbe(const std::string& report, FfmpegProbe& out) {
    if (report.size() <= 5) return false;
    const size_t at = report.find("Video:");
    if (at == std::string::npos) return false;
    const size_t end = report.find_first_of("\r\n", at);
    // Cut to one line, so that a size or rate from another stream's line is not picked up.
    const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
    bool found = false;
    // Looks for an x between two digits and widens to the full digit runs on both sides. A codec
    // tag such as 0x31637661 also fits that shape, but reads as width 0, fails the range check and
    // the search goes on to the real 1280x720.
    for (size_t x = line.find('x'); x != std::string::npos; x = line.find('x', x + 1)) {
        if (x == 0 || x + 1 >= line.size() || !IsDigit(line[x - 1]) || !IsDigit(line[x + 1])) continue;
        size_t b = x;
        while (b > 0 && IsDigit(line[b - 1]))
            --b;
        size_t e = x + 1;
        while (e < line.size() && IsDigit(line[e]))
            ++e;
        const long w = std::strtol(line.substr(b, x - b).c_str(), nullptr, 10);
        const long h = std::strtol(line.substr(x + 1, e - x - 1).c_str(), nullptr, 10);
        // The upper bound limits one RGBA picture to 1 GiB. Digit runs too long for strtol
        // saturate and fail here as well.
        if (w >= 2 && w <= 16384 && h >= 2 && h <= 16384) {
            out.width = static_cast<uint32_t>(w);
            out.height = static_cast<uint32_t>(h);
            found = true;
            break;
        }
        // Continues behind the digits just read; the loop's own step adds the 1 back.
        x = e - 1;
    }
    if (!found) return false;
    out.fps = 0;
    const size_t fps = line.find(" fps");
    if (fps != std::string::npos) {
        size_t b = fps;
        // Walks back from " fps" over digits and dots, so "23.98 fps" gives 23.98.
        while (b > 0 && (IsDigit(line[b - 1]) || line[b - 1] == '.'))
            --b;
        if (b < fps) out.fps = std::strtod(line.substr(b, fps - b).c_str(), nullptr);
    }
    out.duration = 0;
    const size_t d = report.find("Duration:");
    if (d != std::string::npos) {
        int h = 0, m = 0;
        double s = 0;
        // The 9 skips "Duration:" itself. "00:01:30.50" gives 90.5 seconds, while "N/A" does not
        // scan and leaves 0.
        if (std::sscanf(report.c_str() + d + 9, " %d:%d:%lf", &h, &m, &s) == 3)
            out.duration = h * 3600.0 + m * 60.0 + s;
    }
    return true;
}

// No output is named, so FFmpeg prints the stream description and stops with an error; the caller
// goes by the text, not the exit code.
std::vector<std::string> FfmpegProbeArguments(const std::string& media, const std::string& addressList) {
    std::vector<std::string> args = {"-nostdin", "-hide_banner"};
    const std::vector<std::string> input = audio::FfmpegInputArguments(media, addressList);
    args.insert(args.end(), input.begin(), input.end());
    return args;
}

std::vector<std::string> FfmpegVideoDecodeArguments(const std::string& media, double startSeconds,
                                                    const std::string& addressList) {
    std::vector<std::string> args = {"-nostdin", "-v", "error"};
    // Placed before the input arguments, -ss makes FFmpeg seek in the input instead of decoding
    // and dropping everything up to the start.
    if (startSeconds > 0) {
        char t[32];
        std::snprintf(t, sizeof t, "%.6f", startSeconds);
        args.insert(args.end(), {"-ss", t});
    }
    const std::vector<std::string> input = audio::FfmpegInputArguments(media, addressList);
    args.insert(args.end(), input.begin(), input.end());
    // Takes the first video stream only and writes it to standard output, as 4 bytes per pixel
    // without headers. readFrame relies on exactly this layout to find the picture borders.
    args.insert(args.end(), {"-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    return args;
}

// A rate of 0 would make the division in readPacket meaningless, so an unknown one becomes 25.
FfmpegVideoSource::FfmpegVideoSource(std::string exePath, std::string mediaPath, const FfmpegProbe& probe)
    : exePath_(std::move(exePath)), mediaPath_(std::move(mediaPath)), width_(probe.width), height_(probe.height),
      fps_(probe.fps > 0 ? probe.fps : 25.0), duration_(probe.duration),
      frameBytes_(static_cast<uint64_t>(probe.width) * probe.height * 4) {}

// Only an address needs the list written; a plain path succeeds at once. The list is a member
// because each seek starts FFmpeg with it again.
bool FfmpegVideoSource::prepareInput() {
    return !audio::IsFfmpegAddress(mediaPath_) || addressList_.write(mediaPath_);
}

FfmpegVideoSource::~FfmpegVideoSource() {
    stopProcess();
}

bool FfmpegVideoSource::startProcess(double t) {
    stopProcess();
    std::string why;
    if (!process_.start(exePath_, FfmpegVideoDecodeArguments(mediaPath_, t, addressList_.path()), false, &why)) {
        platform::Log("obraz: ffmpeg zaloha nejde spustit - %s", why.c_str());
        return false;
    }
    return true;
}

void FfmpegVideoSource::stopProcess() {
    process_.kill();
}

// Collects exactly one picture, which the pipe may deliver in many pieces. Cancelling, the end of
// the stream or the time limit gives false, and a partly read picture is never passed on.
bool FfmpegVideoSource::readFrame() {
    if (!process_.isRunning() || frameBytes_ == 0) return false;
    frameBuffer_.resize(frameBytes_);
    size_t have = 0;
    const auto begin = std::chrono::steady_clock::now();
    while (have < frameBytes_) {
        if (cancel_.load()) return false;
        const long got = process_.read(frameBuffer_.data() + have, frameBytes_ - have, 10);
        if (got == 0) return false; // FFmpeg ended
        if (got > 0) {
            have += static_cast<size_t>(got);
            continue;
        }
        // Reached only when a read brought nothing. The 10 seconds run from the start of the
        // picture and are not extended by data that trickles in.
        if (std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(10000)) {
            platform::Log("obraz: ffmpeg zaloha - cteni snimku prekrocilo strop, koncim");
            return false;
        }
    }
    return true;
}

// Call only after a successful readFrame, whose buffer it takes over; the next readFrame sizes the
// emptied buffer anew.
void FfmpegVideoSource::keepFirstFrame() {
    firstFrame_ = std::move(frameBuffer_);
    frameBuffer_.clear();
    firstFramePending_ = true;
}

bool FfmpegVideoSource::readPacket(std::vector<uint8_t>& packet) {
    if (firstFramePending_) {
        packet = std::move(firstFrame_);
        firstFrame_.clear();
        firstFramePending_ = false;
    } else {
        if (!readFrame()) return false;
        // Copied, not moved, so that frameBuffer_ keeps its memory for the next picture.
        packet.assign(frameBuffer_.begin(), frameBuffer_.end());
    }
    // Uses the count before it is raised: after a seek to 10 s at 25 fps, the third packet gets 10
    // + 2/25 = 10.08. The kept first picture is counted like the others.
    lastTime_ = startTime_ + static_cast<double>(framesSinceStart_) / fps_;
    ++framesSinceStart_;
    return true;
}

// Restarts FFmpeg at the target. The kept picture belongs to the old position and is dropped, and
// the target itself is reported as the landing point because packet times are counted from it.
bool FfmpegVideoSource::seek(double target, double* landedAt) {
    startTime_ = target;
    framesSinceStart_ = 0;
    firstFramePending_ = false;
    firstFrame_.clear();
    if (landedAt) *landedAt = target;
    // A cancel left set from before would make each readFrame of the new run fail at once.
    cancel_.store(false);
    return startProcess(target);
}

std::unique_ptr<VideoPacketSource> OpenFfmpegFallback(const std::string& mediaPath, VideoTrackInfo& info,
                                                      VideoOpenStatus& status) {
    // Stays in force for the early returns below, until the probe report has been read.
    status = VideoOpenStatus::DecoderMissing;
    const std::string exe = audio::FfmpegExecutable();
    struct stat st {};
    if (exe.empty() || stat(exe.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        platform::Log("obraz: ffmpeg zaloha - ffmpeg neni k dispozici");
        return nullptr;
    }
    // This list serves the probe run; the source writes its own in prepareInput.
    audio::FfmpegAddressList probeList;
    if (audio::IsFfmpegAddress(mediaPath) && !probeList.write(mediaPath)) return nullptr;
    platform::ChildProcess probeRun;
    if (!probeRun.start(exe, FfmpegProbeArguments(mediaPath, probeList.path()), true)) return nullptr;
    const std::string report = probeRun.readAll(0x10000, 15000, nullptr);
    if (!probeRun.waitExit(1000)) probeRun.kill();
    FfmpegProbe probe;
    if (!ParseFfmpegProbe(report, probe)) {
        status = VideoOpenStatus::NoVideo;
        return nullptr;
    }
    auto source = std::make_unique<FfmpegVideoSource>(exe, mediaPath, probe);
    if (!source->prepareInput() || !source->startProcess(0)) {
        status = VideoOpenStatus::OpenFailed;
        return nullptr;
    }
    // A track can be listed in the report and still yield no picture, so one is read before the
    // open counts as a success.
    if (!source->readFrame()) {
        platform::Log("obraz: ffmpeg zaloha - stopa nevydala ani snimek - %s", mediaPath.c_str());
        status = VideoOpenStatus::OpenFailed;
        return nullptr;
    }
    source->keepFirstFrame();
    info.codecKind = CodecKind::Ffmpeg;
    info.width = static_cast<int32_t>(probe.width);
    info.height = static_cast<int32_t>(probe.height);
    // An unknown rate is passed on as 0, not as the 25 the source counts with.
    info.frameDuration = probe.fps > 0 ? 1.0 / probe.fps : 0.0;
    info.codecPrivate.clear();
    info.codecName = "ffmpeg";
    info.hasPresentationTimes = true;
    status = VideoOpenStatus::Opening;
    platform::Log("obraz: ffmpeg zaloha otevrela %ux%u @ %.2f fps (%.1f s) - %s", probe.width, probe.height, probe.fps,
                  probe.duration, mediaPath.c_str());
    return source;
}

std::unique_ptr<VideoDecoder> CreateFfmpegVideoDecoder(uint32_t width, uint32_t height) {
    // With a zero side, the packet size the decoder expects would be 0.
    if (width == 0 || height == 0) return nullptr;
    return std::make_unique<FfmpegVideoDecoder>(width, height);
}

} // namespace video
