#pragma once

#include "audio/core/decoder.h"

#include <cstdint>
#include <memory>
#include <string>

// A track opened for a deck of the playlist engine: either a streaming decoder that the deck reads from, or a file
// that the deck loads itself through the engine's resource manager. Produced on the UI thread or on a playlist's
// background opener and moved into a deck by AudioEngine::loadOpened. Move-only; its destructor closes the decoder.
struct OpenedTrack {
    bool ok = false;                               // the track can be attached to a deck
    std::unique_ptr<audio::core::Decoder> decoder; // streamed through this decoder, or null
    bool viaResourceManager = false;               // the deck loads `path` itself
    std::string path;                              // the file, for viaResourceManager

    OpenedTrack() = default;
    OpenedTrack(OpenedTrack&&) noexcept = default;
    OpenedTrack& operator=(OpenedTrack&&) noexcept = default;
    OpenedTrack(const OpenedTrack&) = delete;
    OpenedTrack& operator=(const OpenedTrack&) = delete;
};

// Files larger than this are streamed through a decoder instead of being decoded whole into memory.
constexpr uint64_t kStreamedFileBytes = 134217728;

// Opens a path for a deck with the given channel count (0 = 2). Touches no engine state: safe on any thread.
// Failure is a result with ok false; an unplayable file logs "neprehravam: <path> - <verdict>".
OpenedTrack OpenTrackFile(const std::string& path, uint32_t channels);
