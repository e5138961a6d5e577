#pragma once

#include <string>

// The device identity and the saved sign-in of the media-server (Emby)
// client.
//
// Device id: one stable id per user in emby-device.txt beside the saved
// sign-in in the data folder (the bytes of the id, nothing else), made on
// first use from the host name and 8 random bytes ("<name>-<16 hex digits>",
// at most 32 characters) and served from a cache afterwards. A damaged file is
// replaced; a missing one takes the id an earlier version kept in the
// settings folder. Without a data folder no file is used (the id lives for
// one run, the sign-in is neither saved nor loaded).
//
// Saved sign-in: the server, token and user id in emby-token.bin in the data
// folder, encrypted with AES-256-GCM under a random per-user key kept in
// emby-token.key (mode 0600) beside it; the file is bound to the server it
// was issued for. A file that cannot be read or decrypted, or belongs to
// another server, means "not signed in", never a failure of the caller.
//
// Threads: GetEmbyDeviceId may be called from any thread (one storage mutex
// serialises it); saving, loading and deleting run on the UI thread. Secrets
// are wiped from memory after use and never logged.
namespace net {

// The device id of this user, created and saved on first use.
std::string GetEmbyDeviceId();
// A fresh id: host name (letters and digits, others as '-', at most 15, else
// "Ulvo"), '-', 16 lower-case hex digits.
std::string GenerateEmbyDeviceId();

// Stores a sign-in; false (nothing written) for an empty token or user id, a
// control byte in either, or a server address that is not acceptable.
bool SaveEmbyLogin(const std::string& token, const std::string& userId, const std::string& server);
// Reads the sign-in saved for this server; false (outputs empty) otherwise.
bool LoadSavedEmbyLogin(std::string& token, std::string& userId, const std::string& server);
// Removes the saved sign-in (no log when there was none).
void DeleteSavedEmbyLogin();

// Files and the plain sign-in text, for the functions above and tests.
std::string EmbyDataFolder();
std::string EmbyTokenFilePath();
std::string EmbyTokenKeyFilePath();
std::string EmbyDeviceFilePath();
// "ULVO-EMBY-2\n<normalised server>\n<token>\n<user id>", or empty when refused.
std::string FormatEmbyLoginText(const std::string& token, const std::string& userId, const std::string& server);
// True when text is a sign-in for this server (after normalising it).
bool ParseEmbyLoginText(const std::string& text, const std::string& server, std::string& token, std::string& userId);
// Forgets the cached device id (tests only).
void ResetEmbyDeviceIdCacheForTesting();

} // namespace net
