/*
 * Splits a radio answer into audio and titles with a small state machine whose counters outlive a
 * single read. Audio bytes count audioLeft_ down, the next byte sets metaLeft_, and metadata then
 * gathers in metaBuffer_ until the block is whole and its title goes to the callback; after that
 * the audio count starts again. reset must run for each new connection, or its first bytes would
 * be read in the middle of the old framing.
 */
#include "net/radio/icy_metadata.h"

#include "platform/log.h"

namespace net {

int32_t ParseIcyMetaInterval(const std::string& headerValue) {
    size_t i = 0;
    while (i < headerValue.size() && (headerValue[i] == ' ' || headerValue[i] == '\t'))
        ++i;
    int64_t value = 0;
    bool digits = false;
    for (; i < headerValue.size() && headerValue[i] >= '0' && headerValue[i] <= '9'; ++i) {
        digits = true;
        // The limit is checked after each digit, so value cannot overflow however many digits the
        // header holds.
        value = value * 10 + (headerValue[i] - '0');
        if (value > kMaxIcyMetaInterval) return 0;
    }
    return digits && value >= 1 ? static_cast<int32_t>(value) : 0;
}

std::string ParseStreamTitle(const std::string& block) {
    static const std::string kKey = "StreamTitle='";
    const size_t at = block.find(kKey);
    if (at == std::string::npos) return {};
    const size_t start = at + kKey.size();
    // Searching for the quote together with its semicolon keeps apostrophes inside a title:
    // StreamTitle='Don't Stop'; gives Don't Stop.
    size_t end = block.find("';", start);
    if (end == std::string::npos) end = block.find('\'', start);
    if (end == std::string::npos) return {};
    return block.substr(start, end - start);
}

void IcyMetadataSplitter::reset(int32_t metaInterval) {
    metaInterval_ = metaInterval > 0 && metaInterval <= kMaxIcyMetaInterval ? metaInterval : 0;
    audioLeft_ = metaInterval_;
    expectLength_ = false;
    metaLeft_ = 0;
    metaBuffer_.clear();
    badMetaBlocks_ = 0;
}

void IcyMetadataSplitter::split(const uint8_t* bytes, size_t count, std::vector<uint8_t>& audio,
                                const std::function<void(const std::string&)>& onTitle) {
    if (metaInterval_ <= 0) {
        audio.insert(audio.end(), bytes, bytes + count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (expectLength_) {
            expectLength_ = false;
            // A length byte of 3 announces 48 bytes; 0 means no block this time, and audio
            // continues with the next byte.
            metaLeft_ = b * 16;
            if (metaLeft_ == 0)
                audioLeft_ = metaInterval_;
            else
                metaBuffer_.clear();
        } else if (metaLeft_ <= 0) {
            audio.push_back(b);
            if (--audioLeft_ <= 0) expectLength_ = true;
        } else {
            metaBuffer_.push_back(static_cast<char>(b));
            if (--metaLeft_ > 0) continue;
            size_t printable = 0;
            for (char c : metaBuffer_) {
                const unsigned char u = static_cast<unsigned char>(c);
                if (u == 0 || u == '\t' || (u >= 0x20 && u <= 0x7E)) ++printable;
            }
            // Below 80 percent readable the block is bad: of 16 bytes, 12 fail (60 < 64) and 13
            // pass. Zero bytes count as readable because they pad a block.
            if (!metaBuffer_.empty() && printable * 5 < metaBuffer_.size() * 4) {
                if (++badMetaBlocks_ >= 3) {
                    // The server does not keep to its own icy-metaint: the rest is audio.
                    metaInterval_ = 0;
                    audioLeft_ = 0;
                    metaLeft_ = 0;
                    expectLength_ = false;
                    metaBuffer_.clear();
                    platform::Log("radio: server nedodrzuje icy-metaint - metadata vypnuta, zbytek streamu se bere "
                                  "jako zvuk");
                    audio.insert(audio.end(), bytes + i + 1, bytes + count);
                    return;
                }
                audioLeft_ = metaInterval_;
                continue;
            }
            // Only bad blocks in a row add up; one readable block starts the count afresh.
            badMetaBlocks_ = 0;
            const std::string title = ParseStreamTitle(metaBuffer_);
            if (!title.empty() && onTitle) onTitle(title);
            audioLeft_ = metaInterval_;
        }
    }
}

} // namespace net
