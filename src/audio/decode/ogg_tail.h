#pragma once

#include "io/byte_stream.h"

namespace audio {

// Whether an Ogg file was cut short, a copy or a download that did not finish: it ends inside a page (its last page's
// header or body runs past the end of the file), or zeroes follow a last page that does not end its stream (the rest
// of a file set aside for it). A file that ends on a page boundary answers false, whether or not its last page ends
// the stream. Reads the last 64 KiB of a seekable source whose size is known; leaves the stream's position where it
// was.
bool OggEndsInsideAPage(io::ByteStream& stream);

} // namespace audio
