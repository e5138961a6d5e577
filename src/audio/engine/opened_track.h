#pragma once

#include "audio/core/decoder.h"

#include <cstdint>
#include <memory>
#include <string>

// A track opened for a deck of the playlist engine: an opened decoder that the deck either streams from, or that the
// engine's resource manager decodes whole into memory (viaResourceManager). Attaching it touches no file. Produced on
// the UI thread or on a playlist's background opener and moved into a deck by AudioEngine::loadOpened. Move-only; its
// destructor closes the decoder.
struct OpenedTrack {
    bool ok = false;                               // the track can be attached to a deck
    std::unique_ptr<audio::core::Decoder> decoder; // the opened decoder (streamed, or decoded whole), or null
    bool viaResourceManager = false;               // decoded whole into memory by the engine's resource manager
    std::string path;                              // the file, for viaResourceManager
    // For viaResourceManager: the file's audio::core::ResourceFileIdentity, taken where it was opened, so that
    // attaching it does not look at the file (identityKnown false: attaching looks itself).
    std::string fileIdentity;
    bool identityKnown = false;
    uint32_t decoderChannels = 0; // the channel count the decoder was opened for
    int verdict = 4;              // the probe's verdict (audio::ProbeVerdict) found while opening
    std::string failure;          // why it cannot play (for the log and the track row), when !ok

    OpenedTrack() = default;
    OpenedTrack(OpenedTrack&&) noexcept = default;
    OpenedTrack& operator=(OpenedTrack&&) noexcept = default;
    OpenedTrack(const OpenedTrack&) = delete;
    OpenedTrack& operator=(const OpenedTrack&) = delete;
};

// Tracks whose decoded data (frames x channels x 4 bytes) would exceed this, and files larger than the second limit,
// are streamed through a decoder instead of being decoded whole into memory.
constexpr uint64_t kStreamedDecodedBytes = 134217728;
constexpr uint64_t kStreamedFileBytes = 134217728;

// The failure of a local file that is not found (deleted, moved or renamed away).
constexpr const char* kMissingFileText = "soubor chybi (smazany, presunuty nebo prejmenovany)";

// Decoded size of a track in bytes, 32-bit float samples; saturates instead of overflowing.
uint64_t DecodedBytes(uint64_t frames, uint32_t channels);

// Opens a path for a deck with the given channel count (0 = 2): the file is checked and opened with one decoder,
// whose length and file size decide between streaming it (that decoder travels with the result) and letting the deck
// decode it whole. A track of unknown length is streamed, and so is a file of a format HasOwnReaderFormat names.
// Touches no engine state: safe on any thread. Failure is a result with ok false; an unplayable file logs "neprehravam:
// <path> - <failure>". For an address the failure names the network's fault when there is one (the server's answer, a
// refused connection, TLS) rather than blaming the format; for a file that is not there any more, kMissingFileText.
OpenedTrack OpenTrackFile(const std::string& path, uint32_t channels);
