#pragma once

#include "audio/core/decoder.h"

#include <cstdint>
#include <mutex>
#include <string>

// The program's decoding back-ends: each accepts a file by its extension or
// its first bytes and hands the sound library one of the program's own
// readers as a data source of 32-bit float at the file's own rate and
// channel count. They are tried in a fixed order (Opus, Vorbis, CAF,
// Matroska, AVI, MPEG-TS/PS, FLV, raw AC-3/E-AC-3/DTS, MP4, system decoder,
// FFmpeg; the ones this build has). A back-end that refuses answers NoBackend
// and the next one is tried. Constant data; thread-safe.
namespace audio {

// The back-ends of the Matroska/WebM and MPEG-TS/PS readers.
extern const core::DecodingBackend kMatroskaBackend;
extern const core::DecodingBackend kMpegTsBackend;
// The back-end of the external FFmpeg program (the last of the list).
const core::DecodingBackend* FfmpegDecoderBackend();

// Which decoder serves an open decoder, for tools and checks: "own:NAME" for
// the program's readers (NAME: opus, vorbis, caf, matroska, avi, mpeg, flv,
// raw, mp4; their AAC, MP3 in MP4 and E-AC-3 frames go through libavcodec),
// "libavcodec" for the system decoder, "ffmpeg" for the external program,
// "libmpg123" and "libsndfile" for the sound library's built-ins; "" when
// closed.
const char* DecoderServingName(const core::Decoder& decoder);

// The file is Ogg Opus: by its name, or by its content for an Ogg file (".ogg", ".oga") and for a name without a
// media extension; an Ogg address by its name alone. May read the file's first bytes.
bool IsOpusFile(const std::string& path);

// The list in trial order and its length.
const core::DecodingBackend* const* DecoderBackendList(uint32_t* count);

// Fills the configuration's custom back-ends with the list (a path forced to
// the external decoder gets the FFmpeg back-end alone). For Matroska and
// AVI files and MPEG-TS/PS and raw AC-3/DTS paths only the custom back-ends
// are tried (the sound library's own WAV/FLAC/MP3 decoders never see them).
void ConfigureDecoderBackends(core::DecoderConfig& config, const char* path);

// Opens `decoder` on a path or an address with the configuration (routed
// by the path as above when it carries the registered list). An http(s)
// address goes through the back-ends like a file (they read it through the
// byte sources; their content sniffs share one request); when none takes it
// and the routing leaves the built-in decoders in, it is opened once more
// through the byte sources for them. Blocks on I/O; the decoder's result.
core::Result OpenDecoderForPath(core::Decoder& decoder, const char* path, const core::DecoderConfig& config);

// Why no back-end takes a local file whose sound only the external FFmpeg decodes (DTS in Matroska, in MPEG-TS/PS
// or as a bare .dts stream; in AVI and MP4 the system decoder plays it) while the FFmpeg fallback is off: the text
// for the log and the playlist row (Czech, without diacritics). Empty for every other file, for addresses and while
// the fallback is on. Call after the open failed; reads the file's track lists (blocks on I/O).
std::string FfmpegOnlyRefusal(const std::string& path);

struct FfmpegReader;

// Lets another thread give up a station's FFmpeg open (OpenStationThroughFfmpeg) that is still probing: cancel()
// never waits for the open. Shared by the opening thread and the one that may cancel.
class StationOpenCancel {
public:
    void cancel();
    bool cancelled() const;
    // The opening thread: the reader being opened (false when cancelled already), and its end.
    bool begin(FfmpegReader* reader);
    void end();

private:
    mutable std::mutex mutex_;
    FfmpegReader* opening_ = nullptr;
    bool cancelled_ = false;
};

// Opens `decoder` on a radio station's address through the external FFmpeg alone, whatever the fallback setting and
// whatever the address's name (an HLS playlist's .m3u8 too): for a station the program's own connection could not
// play. FFmpeg's default audio stream; output as `config` asks (its back-ends are replaced). Blocks while FFmpeg
// probes the address (up to about 15 s; `cancel`, optional, ends that early). Sample rate and channel count of the
// station as FFmpeg reports them go to *rate and *channels when it opened. The decoder's result.
core::Result OpenStationThroughFfmpeg(core::Decoder& decoder, const std::string& url, core::DecoderConfig config,
                                      StationOpenCancel* cancel, uint32_t* rate, uint32_t* channels);

// Registers the list process-wide, so that every decoder made with
// DecoderConfigWithRegisteredBackends (playlists, track probe, developer
// tools) uses it, routed per path as ConfigureDecoderBackends does. Call once
// at start-up.
void RegisterProgramDecoderBackends();

} // namespace audio
