#pragma once

#include "audio/core/data_source.h"
#include "audio/core/format.h"
#include "audio/core/result.h"
#include "audio/core/vfs.h"

#include <cstddef>
#include <cstdint>

namespace audio::core {

// Decoded float samples that were not numbers (NaN or infinite) and went on as 0, since the process started: damage
// in a file or a decoder. Any thread.
uint64_t DamagedDecodedSamples();

// Byte access handed to a back-end's stream-based open (onInit): the decoder reads the file through these, over the
// virtual file system it was given.
using DecoderReadProc = Result (*)(void* user, void* destination, size_t byteCount, size_t* bytesRead);
using DecoderSeekProc = Result (*)(void* user, int64_t offset, SeekOrigin origin);
using DecoderTellProc = Result (*)(void* user, int64_t* cursor);

// What the decoder tells a back-end about the wanted output. Back-ends may ignore it: the decoder converts whatever
// the back-end delivers.
struct DecodingBackendConfig {
    SampleFormat preferredFormat = SampleFormat::Unknown;
    uint32_t seekPointCount = 0;
};

// One custom decoding back-end. The decoder tries the records of its configuration in order; the first that answers
// Success provides the data source (a DataSource record of the back-end's own, created by it), and the decoder owns
// it until it calls onUninit. Any other result (NoBackend, InvalidFile, InvalidArgs, OutOfMemory, NotImplemented,
// ...) makes the decoder try the next record. A null callback counts as NotImplemented.
//  onInit:       stream-based open through read/seek/tell procs (used when the decoder is opened through a VFS).
//  onInitFile:   open a UTF-8 path.
//  onInitMemory: open bytes in memory.
//  onUninit:     close and free what onInit* created; a null source is ignored.
// The user pointer is the configuration's customBackendUserData. Called on whatever thread opens the decoder.
struct DecodingBackend {
    Result (*onInit)(void* user, DecoderReadProc onRead, DecoderSeekProc onSeek, DecoderTellProc onTell,
                     void* readSeekTellUser, const DecodingBackendConfig* config, DataSource** source);
    Result (*onInitFile)(void* user, const char* path, const DecodingBackendConfig* config, DataSource** source);
    Result (*onInitMemory)(void* user, const void* data, size_t size, const DecodingBackendConfig* config,
                           DataSource** source);
    void (*onUninit)(void* user, DataSource* source);
};

// How a decoder or converter changes the sample rate: soxr's quick, medium and very high recipes; High is the
// polyphase resampler's decoding filter (soxr's high recipe for ratios it does not serve).
enum class ResampleQuality : uint8_t { Quick = 0, Medium = 1, High = 2, VeryHigh = 3 };

// Decoder configuration. Output format/channels/rate of 0 (Unknown) keep the file's own. Custom back-ends are tried
// first, in array order; then, unless encodingFormat forbids it, the built-in decoders (WAV/AIFF/FLAC through
// libsndfile, MP3 through libmpg123): by the path's extension first, then by trial.
struct DecoderConfig {
    SampleFormat format = SampleFormat::Unknown;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    EncodingFormat encodingFormat = EncodingFormat::Unknown;
    const DecodingBackend* const* customBackends = nullptr;
    uint32_t customBackendCount = 0;
    void* customBackendUserData = nullptr;
    ResampleQuality resampleQuality = ResampleQuality::High;
};

DecoderConfig DecoderConfigInit(SampleFormat format, uint32_t channels, uint32_t sampleRate);

// Process-wide list of the program's custom decoding back-ends, for code that decodes "with whatever back-ends the
// program has" (developer tools, checks). The list itself must stay valid while registered. Thread-safe.
void RegisterDecodingBackends(const DecodingBackend* const* backends, uint32_t count, void* userData);
// A configuration (as DecoderConfigInit) whose custom back-ends are the registered list (none when nothing is).
DecoderConfig DecoderConfigWithRegisteredBackends(SampleFormat format, uint32_t channels, uint32_t sampleRate);

// The program's routing of one path: may replace the custom back-ends of a configuration and restrict its encoding
// format (so that files only the custom back-ends may read never reach the built-in decoders).
using DecoderRouteProc = void (*)(DecoderConfig& config, const char* path);
// Registers the routing applied by every open whose configuration uses the registered back-end list (those made by
// DecoderConfigWithRegisteredBackends, the resource managers and engines built on it); null removes it. Thread-safe.
void RegisterDecoderRouting(DecoderRouteProc route);

struct DecoderState;

// A decoder: opens a file (by path, through a VFS, or from memory) with the first back-end that accepts it and
// delivers its frames converted to the configured format, channel count and rate. The decoder is itself a data
// source (its first member), so it can feed a Sound directly.
//
// Threading: one thread at a time (open on any thread; reading then belongs to one thread). Init calls may block on
// I/O; reading a decoder opened from a file does I/O and must not run on an audio callback unless the caller accepts
// that (the resource manager's streams keep decoding off the audio thread).
// Failure convention: init calls return NoBackend when nothing accepted the input, InvalidArgs for bad arguments,
// DoesNotExist when the file cannot be opened; on failure the decoder stays uninitialised.
struct Decoder {
    DataSource base; // must stay first

    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    Result initFile(const char* path, const DecoderConfig* config);
    Result initVfs(const VfsCallbacks* vfs, const char* path, const DecoderConfig* config);
    Result initMemory(const void* data, size_t size, const DecoderConfig* config);
    void uninit();
    bool isInitialised() const { return state != nullptr; }
    // Takes over another decoder's open input and position (this one is closed first); `other` is left closed.
    // Lets a decoder opened on one thread be handed to the owner that reads it.
    void takeOver(Decoder& other);

    // Output frames; the same contract as DataSourceRead without range and loop handling. A source that met damage and
    // then ran dry at that damage well before its stated length (nothing after the damage decoded) ends with IoError
    // instead of AtEnd, its reason noted (NoteReadFailure) and the missing sound counted as lost: its player reports a
    // failed source, not the track's end. One that played on past its damage and ran dry short of its length (bytes
    // lost to the damage) ends as usual, the missing sound counted as lost. An MP3 file that ends clear of damage clearly short of the length its LAME header
    // states was cut: it ends as usual (AtEnd), the missing sound is counted as lost, logged once, and the
    // input counts as damaged (metDamage).
    Result readFrames(void* framesOut, uint64_t frameCount, uint64_t* framesRead);
    Result seekToFrame(uint64_t frameIndex);
    Result getDataFormat(SampleFormat* format, uint32_t* channels, uint32_t* sampleRate, Channel* channelMap = nullptr,
                         size_t channelMapCapacity = 0);
    Result getCursor(uint64_t* cursor);
    Result getLength(uint64_t* length); // NotImplemented when unknown
    // Short name of the back-end that opened the input: "custom", "sndfile", "mpg123"; "" when closed.
    const char* backendName() const;
    // Index of the custom back-end that opened the input, -1 for a built-in one or when closed.
    int customBackendIndex() const;
    // The back-end record that opened the input (a custom one or a built-in); null when closed.
    const DecodingBackend* openedBackend() const;
    // The input met damage while it was read (sound lost or muted as damaged, see DamageNotedOnThisThread), at any
    // read since it was opened; a seek does not forget it. False when closed.
    bool metDamage() const;

    DataSource* dataSource() { return &base; }

    DecoderState* state = nullptr;
};

} // namespace audio::core
