#pragma once

#include <string>

// Checks and edits of media-server (Emby) addresses and identifiers that the
// stored state needs. Pure text work; never fails; any thread.
namespace net {

// 1 to 64 characters, each of A-Z, a-z, 0-9, '-' or '_'.
bool IsValidEmbyId(const std::string& text);

// The server address as stored: blanks trimmed, http:// or https:// required,
// valid UTF-8, no '?' or '#', at most 2000 characters, a trailing "/emby" and
// trailing slashes dropped. The empty text when the address is not usable.
std::string NormalizeEmbyServerUrl(const std::string& text);

// The address with every StartTimeTicks query parameter removed and, for a
// position above 0, StartTimeTicks set to the position in 100 ns units.
std::string SetEmbyStartTimeTicks(const std::string& address, double positionSeconds);

} // namespace net
