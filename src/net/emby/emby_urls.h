#pragma once

#include <cstdint>
#include <string>

// Checks, builders and rewriters of media-server (Emby) addresses, and the
// small shared rules of the Emby client: the id rule, list-valued query
// values, ASCII lowering, text subtitles, the Czech texts of HTTP statuses.
//
// Pure text work without shared state: any thread, never throws. A builder
// that refuses its input (no server, an id breaking the id rule, an index out
// of range, a path with blanks or control bytes) answers the empty text, which
// callers treat as nothing to play or no poster. Ids are never encoded (the id
// rule keeps them safe); tokens always pass through net::PercentEncode as the
// value of api_key.
namespace net {

struct EmbyClient;
struct EmbyMediaStream;

// 1 to 64 characters, each of A-Z, a-z, 0-9, '-' or '_'.
bool IsValidEmbyId(const std::string& text);
// At most 256 bytes of A-Z a-z 0-9 ',' '_' (the empty text passes): type
// filters and sort keys put into a query as they are.
bool IsValidEmbyListParam(const std::string& text);
// The server address as stored: blanks trimmed, http:// or https://, a host,
// no byte 0-32 or 127, well-formed UTF-8, at most 2000 bytes, trailing slashes
// and one trailing "/emby" removed, no '?' or '#'. Scheme and host keep the
// case typed. The empty text when the address is not acceptable.
std::string NormalizeEmbyServerUrl(const std::string& text);

// An address or server path given by the server made absolute against the
// client's server: "http(s)://..." unchanged, "/emby/..." appended to the
// server, "/x" as server + "/emby/x", "x" as server + "/emby/x". Empty for an
// empty address, one over 4096 bytes or one holding a byte 0-32 or 127.
std::string EmbyAbsoluteUrl(const EmbyClient& client, const std::string& address);
// EmbyAbsoluteUrl signed with "api_key=" + the encoded token (left as it is
// when it already carries "api_key=" or the token is empty).
std::string EmbyUrlWithApiKey(const EmbyClient& client, const std::string& address, const std::string& token);
// The static stream of an item's stored file:
// <server>/emby/{Audio|Videos}/<id>/stream[.ext]?static=true[&MediaSourceId=..][&api_key=..]
// The extension is the container's first name lowered (a-z 0-9, at most 8).
std::string EmbyStreamUrl(const EmbyClient& client, const std::string& itemId, const std::string& token,
                          const std::string& container, const std::string& mediaSourceId, bool isAudio);
// <server>/emby/Videos/<item>/<source>/Subtitles/<index>/Stream.<format>[?api_key=..];
// index 0..4096; a format that is not 1-8 of a-z 0-9 (after lowering) is "srt".
std::string EmbySubtitleUrl(const EmbyClient& client, const std::string& itemId, const std::string& mediaSourceId,
                            int32_t index, const std::string& token, const std::string& format);
// <server>/emby/Items/<id>/Images/Primary?maxWidth=<16..4096>[&api_key=..].
std::string EmbyImageUrl(const EmbyClient& client, const std::string& itemId, const std::string& token,
                         int32_t maxWidth);

// Every query parameter called exactly `name` (following '?' or '&') removed.
std::string RemoveUrlQueryParam(const std::string& address, const std::string& name);
// AudioStreamIndex replaced by index (0..4096), or only removed when outside.
std::string SetEmbyAudioStreamIndex(const std::string& address, int32_t index);
// MinSegments replaced by count (1..100), or only removed when outside.
std::string SetEmbyMinSegments(const std::string& address, int32_t count);
// The address with every StartTimeTicks query parameter removed and, for a
// position above 0, StartTimeTicks set to the position in 100 ns units. A
// fragment stays at the end, after the query.
std::string SetEmbyStartTimeTicks(const std::string& address, double positionSeconds);
// A transcoding address that asks for no burnt-in subtitles:
// SubtitleStreamIndex=-1, no SubtitleMethod, no SubtitleCodecNotSupported
// among the TranscodeReasons. Unchanged when it has no subtitle parameter.
std::string DisableEmbySubtitleBurnIn(const std::string& address);

// A subtitle stream the player can draw as text (by its flag or its codec).
bool IsEmbyTextSubtitle(const EmbyMediaStream& stream);
// The Czech text for a failed request's status; signIn for the sign-in call.
std::string EmbyHttpStatusText(int32_t status, bool signIn);

} // namespace net
