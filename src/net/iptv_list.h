#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// IPTV channel lists: M3U files, local or on a web server, naming live
// channels (an #EXTINF line with attributes and a name, then the address).
// The parser keeps http(s) channels only, drops duplicates, caps the list at
// 5000 channels and refuses HLS playlists. Failures are Czech texts for the
// user in the list's error, never exceptions.
namespace net {

struct IptvChannel {
    std::string url;     // absolute http(s) address as resolved
    std::string name;    // at most 120 bytes of valid UTF-8
    std::string group;   // at most 60 bytes of valid UTF-8, may be empty
    double duration = 0; // seconds; 0 = live
};

struct IptvList {
    std::vector<IptvChannel> channels; // file order, at most 5000
    std::vector<std::string> groups;   // distinct non-empty groups in order of first appearance, at most 500
    uint64_t skipped = 0;              // entries whose address is unusable
    bool ok = false;                   // loaded, with at least one channel
    std::string error;                 // Czech text when not ok
};

// The parts of one #EXTINF line.
struct IptvExtinf {
    double duration = 0;    // 0 when absent or outside (0, 10000000)
    std::string attributes; // the text between the duration and the title
    std::string title;
};

constexpr size_t kIptvMaxChannels = 5000;
constexpr size_t kIptvMaxGroups = 500;
constexpr uint64_t kIptvMaxBytes = 16777216;

// Parses a list; base is the address it was downloaded from (after redirects),
// empty for a file (then only absolute http(s) entries count). Pure.
IptvList ParseIptvM3u(const std::string& text, const std::string& base);
// Splits one #EXTINF line (with its "#EXTINF:" prefix).
IptvExtinf ParseIptvExtinf(const std::string& line);
// The quoted value of a lower-case attribute name in an attributes text, or empty.
std::string IptvAttribute(const std::string& attributes, const std::string& name);
// Control bytes to spaces, trimmed, invalid UTF-8 repaired, cut to limit bytes on a character boundary.
std::string CleanIptvText(const std::string& text, size_t limit);
// Reads a whole list file (at most 16 MiB); false with a Czech error text.
bool ReadIptvListFile(const std::string& path, std::string& text, std::string& error);
// Loads a list from a path or an http(s) address (8 s limits, at most 16 MiB). Blocks; any thread.
IptvList LoadIptvList(const std::string& pathOrUrl);

// Loads a list on a network worker (net/net_workers.h) for a window that polls
// once per frame. The loader belongs to that window's thread; a new start
// abandons the load in progress (it finishes unobserved); the exit cancels and
// joins a load still running.
class IptvListLoader {
public:
    struct State {
        std::atomic<bool> done{false};
        IptvList list;
    };

    void start(const std::string& pathOrUrl);
    // True once the load finished: the list is moved into out and the loader is idle again.
    bool poll(IptvList& out);
    bool busy() const { return state_ != nullptr; }

    static void run(std::shared_ptr<State> state, std::string pathOrUrl);

private:
    std::shared_ptr<State> state_;
};

} // namespace net
