#pragma once

#include "audio/core/data_source.h"
#include "platform/child_process.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The last-resort decoder: the user's installed `ffmpeg` program decodes a file (or an address) to raw 32-bit float
// on a pipe, and FfmpegReader offers those samples to the sound library as a data source. FFmpeg is always started
// with an argument array (no shell, no quoting), so a path or an address can never add options of its own.
namespace audio {

// Why a station that the external FFmpeg played by its address stopped sounding (Czech, for the log and its row).
inline constexpr char kStationStoppedReason[] =
    "stanice prestala vysilat (externi FFmpeg skoncil - server neodpovida nebo spojeni spadlo)";

// The executable in use: the configured path (decoder settings) or else `ffmpeg` on the search path; empty when
// neither names an executable file.
std::string FfmpegExecutable();
// Whether an ffmpeg executable is there, never waiting: the answer of the last lookup, which runs on a thread of its
// own when the answer is older than 2 s; false until the first lookup for the configured path has answered. Any
// thread (the interface asks it every frame the track menu is open).
bool IsFfmpegAvailable();
// The same answer, with none until the first lookup for the configured path has answered.
std::optional<bool> FfmpegAvailability();
// The first line of `ffmpeg -version` (path empty: the one in use), empty when it does not run within limitMs.
std::string QueryFfmpegVersion(const std::string& path, int limitMs);
// False for paths whose extension names no media (text, pictures, archives, playlists, subtitles, web pages) and for
// paths without a dot; everything after the last dot counts as the extension.
bool IsFfmpegCandidate(const std::string& path);
// Reads FFmpeg's stream report: the rate, channel count and duration (s, 0 when unknown) of the audio stream
// `wanted` (counting audio streams from 0; -1 or a missing one: the first). *used is the stream taken. False when the
// report has no audio stream with a known rate and channel count.
bool ParseFfmpegAudioInfo(const std::string& report, int wanted, uint32_t* sampleRate, uint32_t* channels,
                          double* durationSeconds, int* used);
// Whether FFmpeg would read `source` as an address (scheme://...) rather than a file: such a source may carry a
// sign-in or a token and is never put on a command line.
bool IsFfmpegAddress(const std::string& source);

// A private file that names one address to FFmpeg (its concat reader's list), so that the address never appears
// on a command line, where every local user can read it. Written with mode 0600 in the program's data folder;
// removed when the object goes. One owner thread.
class FfmpegAddressList {
public:
    FfmpegAddressList() = default;
    ~FfmpegAddressList();
    FfmpegAddressList(const FfmpegAddressList&) = delete;
    FfmpegAddressList& operator=(const FfmpegAddressList&) = delete;

    // Writes the list for the address (a list written before is removed first). False, logged, when it cannot be.
    bool write(const std::string& address);
    void remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The input arguments for `source`: "-i source" for a file; for an address, FFmpeg's concat reader over
// `addressList` (the path of an FfmpegAddressList), never the address itself (without a list: an empty input, which
// fails).
std::vector<std::string> FfmpegInputArguments(const std::string& source, const std::string& addressList);
// The command-line arguments (after the program) that decode `source` from `startSeconds` (> 0 adds a seek), audio
// stream `stream` (-1: FFmpeg's default) to f32le at the given rate and channel count on standard output. An
// address is given through `addressList` (see FfmpegInputArguments).
std::vector<std::string> FfmpegDecodeArguments(const std::string& source, double startSeconds, int stream,
                                               uint32_t sampleRate, uint32_t channels,
                                               const std::string& addressList = std::string());

// A data source of FFmpeg's output. Open, read and seek on one thread (a decoder's); cancel() from any thread makes
// a running open or refill give up at once. Every seek starts a new FFmpeg process.
struct FfmpegReader {
    core::DataSource base; // must stay first

    FfmpegReader() = default;
    ~FfmpegReader();
    FfmpegReader(const FfmpegReader&) = delete;
    FfmpegReader& operator=(const FfmpegReader&) = delete;

    // Probes the file or address and starts decoding at 0; stream = audio stream index or -1. False with a reason
    // in error() (also when no ffmpeg is installed).
    bool open(const std::string& source, int stream);
    void close();
    void cancel() { cancel_.store(true); }
    const std::string& error() const { return error_; }

    bool startDecode(double startSeconds);
    // Tops up the sample buffer; false when nothing is left to read.
    bool refill();
    void stopProcess();

    std::string source;
    std::string executable;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t lengthFrames = 0; // 0 = unknown
    uint64_t cursor = 0;
    int stream = -1;
    std::vector<float> buffer;
    size_t bufferPos = 0; // frames of buffer already delivered
    bool ended = false;
    // An internet-radio station by its address: it has no end of its own, so FFmpeg ending (the server went away,
    // the stream broke off) is a failure of the source (IoError with its reason), not the end of the data.
    bool station = false;

private:
    platform::ChildProcess process_;
    FfmpegAddressList addressList_;
    std::vector<char> partial_; // bytes of an incomplete sample at the end of the last read
    std::atomic<bool> cancel_{false};
    std::string error_;
};

} // namespace audio
