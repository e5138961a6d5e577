#pragma once

// Fuzz target bodies that several targets share, each target passing its own choice (fuzz_entry.cpp): compiled once
// for all of them.

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// A video source over the input written to a file with EXTENSION (".mkv", ".avi", ...), which picks the container.
int FuzzVideoSource(const char* extension, const uint8_t* data, size_t size);

// One of the program's own video decoders (numbered as in fuzz_own_video_decoder.cpp) over the input's packets.
int FuzzOwnVideoDecoder(int which, const uint8_t* data, size_t size);

} // namespace fuzzsupport
