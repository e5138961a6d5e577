/*
 * Reads AAC AudioSpecificConfig headers bit by bit and supplies a writer for such bit fields.
 * ReadAacRateAndChannels handles headers that name a channel configuration by number.
 * ParseAudioSpecificConfig handles number 0, where a program config element lists the channels,
 * and looks for a standard configuration with the same elements.
 */
#include "media/containers/aac_config.h"

#include "io/bit_reader.h"

namespace audio {
namespace {

// Indices 13 and 14 have no rate, and 15 announces an explicit 24-bit rate instead.
constexpr int32_t kFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Only the first count entries are meaningful; the rest are zero, which is also the id of a single
// channel.
struct StandardLayout {
    int32_t configuration;
    int count;
    int32_t ids[5];
    int32_t positions[5];
};

// Each row follows the order in which the parser appends elements. Configuration 6 is a front
// single, a front pair, a back pair and an LFE: 1 + 2 + 2 + 1 = 6 channels.
constexpr StandardLayout kStandardLayouts[] = {
    {1, 1, {0}, {1}},
    {2, 1, {1}, {1}},
    {3, 2, {0, 1}, {1, 1}},
    {4, 3, {0, 1, 0}, {1, 1, 3}},
    {5, 3, {0, 1, 1}, {1, 1, 3}},
    {6, 4, {0, 1, 1, 3}, {1, 1, 3, 4}},
    {7, 5, {0, 1, 1, 1, 3}, {1, 1, 1, 3, 4}},
    {11, 5, {0, 1, 1, 0, 3}, {1, 1, 3, 3, 4}},
    {12, 5, {0, 1, 1, 1, 3}, {1, 1, 3, 3, 4}},
};

} // namespace

bool ReadAacRateAndChannels(const uint8_t* bytes, size_t size, int32_t* rate, int32_t* channels) {
    if (!bytes || size < 2) return false;
    // Bytes 0x12 0x10 split into 00010, 0100 and 0010: object type 2, index 4 for 44100 Hz, and
    // configuration 2.
    io::BitReader b(bytes, size);
    if (b.readBits(5) == 31) b.readBits(6);
    uint32_t index = b.readBits(4);
    int32_t r = index == 15 ? static_cast<int32_t>(b.readBits(24)) : kFrequencies[index];
    int32_t config = static_cast<int32_t>(b.readBits(4));
    if (r == 0 || config < 1 || config > 8) return false;
    if (rate) *rate = r;
    if (channels) *channels = config;
    return true;
}

bool ParseAudioSpecificConfig(const uint8_t* bytes, size_t size, AacChannelLayout* layout) {
    AacChannelLayout out;
    // Resets the caller's layout first, so every failure leaves it invalid and empty.
    if (layout) *layout = out;
    if (!bytes || size < 2) return false;
    io::BitReader b(bytes, size);
    int32_t objectType = static_cast<int32_t>(b.readBits(5));
    if (objectType == 31) objectType = 32 + static_cast<int32_t>(b.readBits(6));
    int32_t frequencyIndex = static_cast<int32_t>(b.readBits(4));
    if (frequencyIndex == 15) b.readBits(24);
    if (b.readBits(4) != 0) return false;
    if (objectType != 1 && objectType != 2 && objectType != 3 && objectType != 4 && objectType != 17 &&
        objectType != 23)
        return false;
    int32_t frameLengthFlag = static_cast<int32_t>(b.readBits(1));
    // The core coder delay is present only when its flag is set.
    if (b.readBits(1)) b.readBits(14);
    b.readBits(1);
    // Skips the element's own tag, object type and frequency index; the values from the outer
    // header are used.
    b.readBits(4 + 2 + 4);
    const int front = static_cast<int>(b.readBits(4));
    const int side = static_cast<int>(b.readBits(4));
    const int back = static_cast<int>(b.readBits(4));
    const int lfe = static_cast<int>(b.readBits(2));
    const int assoc = static_cast<int>(b.readBits(3));
    const int cc = static_cast<int>(b.readBits(4));
    // Three optional mixdown fields, each behind a presence bit.
    if (b.readBits(1)) b.readBits(4);
    if (b.readBits(1)) b.readBits(4);
    if (b.readBits(1)) b.readBits(3);
    const int counts[3] = {front, side, back};
    for (int group = 0; group < 3; ++group)
        for (int i = 0; i < counts[group] && !b.overrun; ++i) {
            int32_t isCpe = static_cast<int32_t>(b.readBits(1));
            int32_t tag = static_cast<int32_t>(b.readBits(4));
            // A read past the end returns zeros, which would look like a real element, so it is
            // dropped.
            if (b.overrun) break;
            out.elements.push_back({isCpe, group + 1, tag});
            out.channelCount += isCpe ? 2 : 1;
        }
    for (int i = 0; i < lfe && !b.overrun; ++i) {
        int32_t tag = static_cast<int32_t>(b.readBits(4));
        if (b.overrun) break;
        out.elements.push_back({3, 4, tag});
        out.channelCount += 1;
    }
    b.skipBits(4 * assoc);
    b.skipBits(5 * cc);
    if (b.overrun || out.channelCount == 0 || out.channelCount > 64) return false;
    out.valid = true;
    out.objectType = objectType;
    out.frequencyIndex = frequencyIndex;
    out.frameLengthFlag = frameLengthFlag;
    // Tags are not compared. Without a match the configuration stays -1, and the call still
    // succeeds.
    for (const StandardLayout& standard : kStandardLayouts) {
        if (static_cast<size_t>(standard.count) != out.elements.size()) continue;
        bool same = true;
        for (int i = 0; i < standard.count && same; ++i)
            same = out.elements[static_cast<size_t>(i)].elementId == standard.ids[i] &&
                   out.elements[static_cast<size_t>(i)].position == standard.positions[i];
        if (same) {
            out.configuration = standard.configuration;
            break;
        }
    }
    if (layout) *layout = out;
    return true;
}

// Starting empty, putBits(5, 3) leaves 101 pending, and putBits(31, 5) completes the byte 0xBF. n
// may be 32 at most.
void BitWriter::putBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        accumulator = accumulator * 2 + ((value >> i) & 1u);
        if (++count == 8) {
            out.push_back(static_cast<uint8_t>(accumulator & 0xFF));
            accumulator = 0;
            count = 0;
        }
    }
}

} // namespace audio
