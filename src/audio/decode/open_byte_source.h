#pragma once

#include "io/byte_source.h"
#include "io/byte_stream.h"

#include <memory>
#include <string>

namespace io {

// The one place that chooses the byte source for a path or an address: it
// sits above the bottom byte-source library and the network library, which
// do not know each other. http(s) addresses go to the network openers (HLS
// playlists to the HLS reader), anything else is a local file. Blocks until
// the source is open (for addresses: until the answer's headers are in).
// Null on failure with the reason in error when given.
std::unique_ptr<ByteSource> OpenByteSource(const std::string& pathOrUrl, std::string* error);
// Same as OpenByteSource; paths are UTF-8 throughout this program.
std::unique_ptr<ByteSource> OpenByteSourceUtf8(const std::string& pathOrUrl, std::string* error);

// Opens a path or address as a stream at position 0; null when the source
// cannot be opened (error text as OpenByteSource gives it).
std::unique_ptr<ByteStream> OpenByteStream(const std::string& pathOrUrl, std::string* error);

// Hands an opened address back for the next reader tried on this thread: a reader that found the content is not
// its format parks the stream, and the next OpenByteStream of the same address takes it (from position 0) instead
// of asking the server again. Any other open drops it. Local paths and failed sources are not kept.
void ParkByteStream(const std::string& address, std::unique_ptr<ByteStream> stream);

// Whether opening this address failed within the last two seconds: a back-end tried after another one that found
// the address unreachable does not ask the server again.
bool AddressFailedJustNow(const std::string& address);

// Why an address that no reader could play failed, when the network is to blame: the address is opened again and
// its first bytes read. The network's fault in the user's words (net::DescribeSourceFailure: the server's answer, a
// refused connection, TLS, a stall), or empty when the bytes arrive (the format is then at fault) or for a local
// path. Blocks for as long as the source's open and first read take.
std::string NetworkFailureOf(const std::string& address);

} // namespace io
