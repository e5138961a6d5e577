#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The ICY framing of an internet-radio answer: after every icy-metaint audio bytes comes one length byte (times 16)
// and that many bytes of metadata ("StreamTitle='...';..."). IcyMetadataSplitter separates the two byte by byte,
// across reads of any size, and hands the titles over. A server that announces icy-metaint but sends no readable
// metadata (three unreadable blocks in a row) gets its metadata switched off for the rest of the connection, and its
// bytes are then taken as audio.
//
// Threads: one splitter per connection, used by the radio stream's network thread only.
namespace net {

// The largest icy-metaint taken seriously; 0 or anything above means no metadata.
constexpr int32_t kMaxIcyMetaInterval = 1048576;

// The icy-metaint header's leading decimal value when it lies in 1..kMaxIcyMetaInterval, else 0.
int32_t ParseIcyMetaInterval(const std::string& headerValue);
// The title of one metadata block: the text after "StreamTitle='" up to "';" (or the next "'"); "" when none.
std::string ParseStreamTitle(const std::string& block);

class IcyMetadataSplitter {
public:
    // Starts a connection's framing; interval 0 passes every byte as audio.
    void reset(int32_t metaInterval);
    // Appends the audio bytes of a received piece to `audio` and calls onTitle for every non-empty StreamTitle.
    void split(const uint8_t* bytes, size_t count, std::vector<uint8_t>& audio,
               const std::function<void(const std::string&)>& onTitle);

    int32_t metaInterval() const { return metaInterval_; }

private:
    int32_t metaInterval_ = 0;
    int32_t audioLeft_ = 0;
    bool expectLength_ = false;
    int32_t metaLeft_ = 0;
    std::string metaBuffer_;
    int32_t badMetaBlocks_ = 0;
};

} // namespace net
