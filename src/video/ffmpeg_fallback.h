#pragma once

#include "audio/decode/ffmpeg_reader.h"
#include "platform/child_process.h"
#include "video/picture/video_types.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The external FFmpeg program as the last resort for films the program cannot decode itself (or whose track the
// user forced to it). A probe run reads the stream report (size, frame rate, duration); a decode run writes the
// first video stream as raw RGBA frames to its standard output. The source hands out one whole frame per packet;
// the decoder turns such a packet into a picture. Seeking restarts FFmpeg at the new time. FFmpeg is always started
// with an argument array (no shell, no quoting), so a path or address can never add options or outputs of its own.
//
// The source is used by one thread at a time (the engine's reader thread or the prefetch thread); interrupt may come
// from any thread and makes a waiting read give up. Failures: null results with a status, false results.
namespace video {

// The stream report's picture: false when the report has no usable "Video:" line.
struct FfmpegProbe {
    uint32_t width = 0, height = 0;
    double fps = 0.0;      // 0 when the report gives none
    double duration = 0.0; // seconds; 0 when unknown
};
bool ParseFfmpegProbe(const std::string& report, FfmpegProbe& out);

// Arguments after the program of the probe run and of the decode run from startSeconds (> 0 adds -ss before -i).
// An address is given through `addressList` (see audio::FfmpegInputArguments), never on the command line.
std::vector<std::string> FfmpegProbeArguments(const std::string& media, const std::string& addressList = {});
std::vector<std::string> FfmpegVideoDecodeArguments(const std::string& media, double startSeconds,
                                                    const std::string& addressList = {});

class FfmpegVideoSource : public VideoPacketSource {
public:
    FfmpegVideoSource(std::string exePath, std::string mediaPath, const FfmpegProbe& probe);
    // Writes the private list that names an address to FFmpeg; false when it cannot be written.
    bool prepareInput();
    ~FfmpegVideoSource() override;

    bool readPacket(std::vector<uint8_t>& packet) override;
    double lastPacketTime() const override { return lastTime_; }
    bool lastPacketIsKeyframe() const override { return true; }
    bool seek(double target, double* landedAt) override;
    void interrupt() override { cancel_.store(true); }
    double duration() override { return duration_; }

    bool startProcess(double t);
    void stopProcess();
    // Fills the frame buffer with one whole frame; false when the pipe ends, FFmpeg ends, 10 s pass or the source
    // is interrupted.
    bool readFrame();
    // Hands the frame read while opening to the first readPacket.
    void keepFirstFrame();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    std::string exePath_, mediaPath_;
    uint32_t width_, height_;
    double fps_;
    double duration_;
    uint64_t frameBytes_;
    std::vector<uint8_t> frameBuffer_;
    std::vector<uint8_t> firstFrame_;
    bool firstFramePending_ = false;
    uint64_t framesSinceStart_ = 0;
    double startTime_ = 0.0;
    double lastTime_ = -1.0;
    platform::ChildProcess process_;
    audio::FfmpegAddressList addressList_;
    std::atomic<bool> cancel_{false};
};

// Probes the film and starts decoding at 0. info is filled (codecKind Ffmpeg, size, frame duration, codecName
// "ffmpeg"); status: DecoderMissing (no FFmpeg or it cannot start), NoVideo (no video in the report), OpenFailed
// (the decode run cannot start or gives no first frame), Opening on success.
std::unique_ptr<VideoPacketSource> OpenFfmpegFallback(const std::string& mediaPath, VideoTrackInfo& info,
                                                      VideoOpenStatus& status);

// The decoder of the fallback's packets: each packet is one RGBA frame of width × height.
std::unique_ptr<VideoDecoder> CreateFfmpegVideoDecoder(uint32_t width, uint32_t height);

} // namespace video
