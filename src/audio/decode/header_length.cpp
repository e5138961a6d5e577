#include "audio/decode/header_length.h"

#include "audio/core/format.h"
#include "audio/core/mpeg_audio_header.h"
#include "platform/files.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace audio {

namespace {

uint16_t HeaderLe16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t HeaderLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Rates a header may state and still be taken at its word.
constexpr uint32_t kHighestRate = 1000000;

// Chunks looked at before the data chunk, at most.
constexpr int kMostChunks = 64;

// The file read without a buffer of its own: each read is the few bytes asked for.
class HeaderFile {
public:
    explicit HeaderFile(const std::string& path) : file_(platform::OpenFile(path.c_str(), "rb")) {
        if (file_ == nullptr) return;
        std::setvbuf(file_, nullptr, _IONBF, 0);
        if (fseeko(file_, 0, SEEK_END) == 0) size_ = static_cast<int64_t>(ftello(file_));
    }
    ~HeaderFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    int64_t size() const { return size_; }
    bool read(int64_t at, unsigned char* buffer, size_t n) {
        if (file_ == nullptr || at < 0 || at + static_cast<int64_t>(n) > size_) return false;
        if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) return false;
        return std::fread(buffer, 1, n, file_) == n;
    }

private:
    FILE* file_ = nullptr;
    int64_t size_ = -1;
};

bool Printable(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e) return false;
    return true;
}

// The tail of the KSDATAFORMAT_SUBTYPE GUIDs after their first two bytes (1 = PCM, 3 = IEEE float).
constexpr unsigned char kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

bool WavLength(HeaderFile& f, uint64_t* frames, uint32_t* sampleRate) {
    unsigned char head[12];
    if (!f.read(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    uint32_t blockBytes = 0, rate = 0;
    int64_t at = 12;
    for (int chunk = 0; chunk < kMostChunks; ++chunk) {
        unsigned char h[8];
        if (!f.read(at, h, sizeof h) || !Printable(h)) return false;
        const uint32_t size = HeaderLe32(h + 4);
        if (std::memcmp(h, "data", 4) == 0) {
            // Open-ended (0, or the largest size a streaming writer leaves) or cut short: the decoder's own count.
            if (blockBytes == 0 || size == 0 || size == 0xffffffffu || at + 8 + static_cast<int64_t>(size) > f.size())
                return false;
            *frames = size / blockBytes;
            *sampleRate = rate;
            return true;
        }
        // Chunks of an odd size are padded, and some writers leave the pad out: the decoder's own reading decides.
        if (size % 2 != 0) return false;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (blockBytes != 0 || size < 16) return false;
            unsigned char fmt[40] = {};
            if (!f.read(at + 8, fmt, size >= 40 ? 40 : 16)) return false;
            uint16_t tag = HeaderLe16(fmt);
            if (tag == 0xfffe) {
                if (size < 40 || HeaderLe16(fmt + 16) < 22 || std::memcmp(fmt + 26, kSubtypeTail, sizeof kSubtypeTail) != 0)
                    return false;
                tag = HeaderLe16(fmt + 24);
            }
            const uint32_t channels = HeaderLe16(fmt + 2);
            rate = HeaderLe32(fmt + 4);
            const uint32_t align = HeaderLe16(fmt + 12);
            const uint32_t bits = HeaderLe16(fmt + 14);
            const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool floating = tag == 3 && (bits == 32 || bits == 64);
            if ((!pcm && !floating) || channels == 0 || channels > core::MaxChannels || rate == 0 ||
                rate > kHighestRate || align != channels * (bits / 8))
                return false;
            blockBytes = align;
        }
        at += 8 + static_cast<int64_t>(size);
    }
    return false;
}

bool FlacLength(HeaderFile& f, uint64_t* frames, uint32_t* sampleRate) {
    // "fLaC", then the first metadata block, which is STREAMINFO (type 0, 34 bytes).
    unsigned char b[42];
    if (!f.read(0, b, sizeof b) || std::memcmp(b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0 || b[5] != 0 || b[6] != 0 ||
        b[7] != 34)
        return false;
    const unsigned char* info = b + 8;
    const uint32_t rate = (static_cast<uint32_t>(info[10]) << 12) | (static_cast<uint32_t>(info[11]) << 4) |
                          (static_cast<uint32_t>(info[12]) >> 4);
    const uint32_t bits = (((static_cast<uint32_t>(info[12]) & 0x01) << 4) | (static_cast<uint32_t>(info[13]) >> 4)) + 1;
    const uint64_t total = ((static_cast<uint64_t>(info[13]) & 0x0f) << 32) | (static_cast<uint64_t>(info[14]) << 24) |
                           (static_cast<uint64_t>(info[15]) << 16) | (static_cast<uint64_t>(info[16]) << 8) |
                           static_cast<uint64_t>(info[17]);
    // An unknown count (0) is counted by the decoder; sample sizes it does not take are refused by it.
    if (total == 0 || rate == 0 || rate > kHighestRate || (bits != 8 && bits != 16 && bits != 24)) return false;
    *frames = total;
    *sampleRate = rate;
    return true;
}


uint32_t HeaderBe32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// MPEG audio: the frame count of a Xing/Info header (less the encoder delay and padding of a LAME tag behind it) or
// of a VBRI header in the first frame. Without either the decoder counts the frames: a bit rate seen at the start
// (or at the start and in the middle) says nothing of the rest. What is read is what the decoder takes as MPEG audio
// (the same look at the first bytes), the first frame right after any ID3v2 tags.
bool MpegAudioLength(HeaderFile& f, uint64_t* frames, uint32_t* sampleRate) {
    std::vector<unsigned char> head(core::kMpegAudioSniffBytes);
    const size_t first = static_cast<size_t>(std::min<int64_t>(f.size(), static_cast<int64_t>(head.size())));
    if (!f.read(0, head.data(), first)) return false;
    const uint64_t tags = core::Id3v2TagsSize(head.data(), first);
    const int64_t begin = static_cast<int64_t>(tags);
    if (begin >= f.size()) return false;
    const size_t got = static_cast<size_t>(std::min<int64_t>(f.size() - begin, static_cast<int64_t>(head.size())));
    if (tags > 0 && !f.read(begin, head.data(), got)) return false;
    core::MpegAudioHeader h;
    if (!core::LooksLikeMpegAudio(head.data(), got, got < head.size()) ||
        !core::ParseMpegAudioHeader(head.data(), &h) || h.frameBytes < 4 || h.frameBytes > got ||
        h.sampleRate == 0 || h.sampleRate > kHighestRate)
        return false;
    const unsigned char* frame = head.data();
    const uint64_t perFrame = core::MpegAudioFrameSamples(h);

    // The Xing/Info header stands where the side information of a Layer III frame ends.
    const size_t side = h.version == 3 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const size_t xing = 4 + side;
    if (h.layer == 3 && xing + 8 <= h.frameBytes &&
        (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        const uint32_t flags = HeaderBe32(frame + xing + 4);
        size_t at = xing + 8;
        if ((flags & 1) == 0 || at + 4 > h.frameBytes) return false; // no count: the decoder counts
        const uint64_t count = HeaderBe32(frame + at);
        at += 4;
        if ((flags & 2) != 0) at += 4;
        if ((flags & 4) != 0) at += 100;
        if ((flags & 8) != 0) at += 4;
        if (count == 0) return false;
        uint64_t total = count * perFrame;
        // The LAME tag: nine bytes of encoder name, then twelve of settings, then the delay and padding (12 bits each).
        if (at + 24 <= h.frameBytes) {
            const unsigned char* lame = frame + at;
            const uint64_t delay = (static_cast<uint32_t>(lame[21]) << 4) | (lame[22] >> 4);
            const uint64_t padding = ((static_cast<uint32_t>(lame[22]) & 0x0f) << 8) | lame[23];
            if (delay + padding >= total) return false;
            total -= delay + padding;
        }
        *frames = total;
        *sampleRate = h.sampleRate;
        return true;
    }
    if (36 + 18 <= h.frameBytes && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        // The count is of the frames after this one; the decoder plays this frame too (as silence).
        const uint64_t count = HeaderBe32(frame + 36 + 14);
        if (count == 0) return false;
        *frames = (count + 1) * perFrame;
        *sampleRate = h.sampleRate;
        return true;
    }

    return false;
}

} // namespace

bool ReadLengthFromHeader(const std::string& path, uint64_t* frames, uint32_t* sampleRate) {
    if (frames == nullptr || sampleRate == nullptr) return false;
    const bool wav = platform::HasExtension(path, ".wav");
    const bool flac = platform::HasExtension(path, ".flac");
    const bool mpeg = platform::HasExtension(path, ".mp3");
    if (!wav && !flac && !mpeg) return false;
    HeaderFile f(path);
    if (f.size() <= 0) return false;
    uint64_t n = 0;
    uint32_t rate = 0;
    const bool read = wav ? WavLength(f, &n, &rate) : flac ? FlacLength(f, &n, &rate) : MpegAudioLength(f, &n, &rate);
    if (!read) return false;
    *frames = n;
    *sampleRate = rate;
    return true;
}

} // namespace audio
