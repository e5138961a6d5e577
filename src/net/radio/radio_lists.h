#pragma once

#include <string>
#include <vector>

// The text side of finding an internet-radio stream: PLS and M3U playlists turned into stream candidates, web pages
// scanned for links that lead to a stream, and the rules that keep a candidate list tidy (at most 50 entries, each an
// absolute http or https address, no address twice, titles cleaned for display).
//
// All text is UTF-8 in byte strings; searches run on ASCII lower-cased copies, values are cut from the unchanged text.
// Pure functions without state or I/O: any thread. Nothing here fails; unusable input yields fewer candidates.
namespace net {

struct RadioStreamCandidate {
    std::string url;   // absolute http(s) address, unique within its list
    std::string title; // display title (CleanRadioTitle), may be empty
    std::string info;  // short text beside the title (bit rate or content type of a probe); empty from lists
};

constexpr size_t kMaxRadioCandidates = 50;

// Copy without leading and trailing spaces, tabs, CR and LF (other control bytes stay).
std::string TrimLine(const std::string& text);
// Display title: control bytes dropped, invalid UTF-8 replaced, at most 120 bytes without splitting a character.
std::string CleanRadioTitle(const std::string& text);
// True when the address (lower-cased by the caller), without query and fragment, ends in an audio or playlist
// extension (.mp3 .aac .ogg .opus .flac .wav .m3u .m3u8 .pls).
bool HasRadioMediaExtension(const std::string& text);
// Absolute address of a reference seen from base, or "" when it cannot become a valid http(s) address.
// No "." or ".." segments are collapsed.
std::string ResolveRelativeUrl(const std::string& base, const std::string& reference);
// Appends a candidate for the reference resolved against base, unless the list is full, the reference does not
// resolve, or the address is already listed (the earlier entry stays).
void AddStreamCandidate(std::vector<RadioStreamCandidate>& list, const std::string& base, const std::string& reference,
                        const std::string& title, const std::string& info);
// Candidates of an M3U/M3U8 text (#EXTINF titles), relative entries resolved against base.
std::vector<RadioStreamCandidate> ParseM3uCandidates(const std::string& text, const std::string& base);
// Candidates of a PLS text, ordered by entry number.
std::vector<RadioStreamCandidate> ParsePlsCandidates(const std::string& text, const std::string& base);
// Quoted values of the page's src= attributes in page order, at most 200.
std::vector<std::string> ExtractSrcAttributes(const std::string& page);
// Absolute links of the page with a media extension.
std::vector<RadioStreamCandidate> FindMediaLinksInPage(const std::string& page, const std::string& base);
// Links of the page that look like streams (a stream hint, no web-asset or media extension): to be probed.
std::vector<RadioStreamCandidate> FindStreamLinksInPage(const std::string& page, const std::string& base);

} // namespace net
