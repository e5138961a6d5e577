#pragma once

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/data_source.h"
#include "audio/decode/link_converter.h"
#include "audio/decode/opus_packet_form.h"
#include "io/byte_stream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct OpusDecoder;
struct OpusMSDecoder;

// Ogg Opus files (.opus) as a data source of 32-bit float at 48000 Hz, multichannel in WAVE order. Pages are read
// through the byte sources (a local file or an address) in 8 KiB blocks and decoded with libopus; a seek beyond the
// first 2 s narrows the place down by bisection over the file and primes the decoder with the pages before it. A
// source that cannot seek (a server without ranges) is read from the start only: its length is learnt from the
// last page when it comes, and a seek decodes from the start up to the place. Sizes and positions are 64-bit
// (files above 2 GiB seek correctly). Pages that fail their checksum are played as silence, so that what follows
// keeps its place. An Ogg address that holds no Opus is handed on open (io::ParkByteStream) to the next reader.
// A chained file (links one after another, each with its own header) plays every link in the first link's channel
// count: a link with another count is mixed to it by the standard channel maps (link_converter.h). Its links are found
// by reading the page headers at the open, done only when the file's last page belongs to another link than its first.
//
// Threads: read and seek take the reader's mutex (the sound library's decoding thread); open and close by the owner
// while nobody reads. open() returns false on any failure, with the reader closed; nothing is logged.
namespace audio {

// The identification header of an Ogg Opus stream.
struct OpusHead {
    int channels = 0;
    int preSkip = 0;
    int mappingFamily = 0;
    int streams = 0;
    int coupled = 0;
    uint8_t mapping[255] = {};
    float gain = 1.0f; // linear factor of the header's output gain
    bool valid = false;
};

OpusHead ParseOpusHead(const uint8_t* packet, size_t length);
// The largest granule position of a page in the last 64 KiB of the stream, -1 when none (or its size is unknown).
int64_t LastOggGranule(io::ByteStream& stream);
// Length of an Opus file or address in seconds without opening a reader; 0 when it is no Opus file or the length is
// unknown (an address without ranges is read to its end only when it is small).
double OpusFileDuration(const std::string& path);

struct OpusReader {
    core::DataSource base; // must stay first

    OpusReader();
    ~OpusReader();
    OpusReader(const OpusReader&) = delete;
    OpusReader& operator=(const OpusReader&) = delete;

    bool open(const std::string& path);
    void close();

    // Internals of reading and seeking (under the mutex).
    // `granule`: the packet's granule position, -1 unless it is the last one completed on its page.
    bool nextPacket(unsigned char** data, long* bytes, int64_t* granule = nullptr);
    uint32_t decodePacket(float* out);
    bool rewind(uint64_t frame);
    bool makeDecoder(const OpusHead& h);
    bool startLink(size_t index, uint64_t local);
    bool seekTo(uint64_t frame);
    void resetOgg();
    void notePage(const void* page);

    std::string path;
    std::unique_ptr<io::ByteStream> stream;
    bool seekable = false; // the source reads at any position without waiting for what lies before
    int64_t fileSize = 0;  // -1 when unknown
    struct OggState;
    OggState* ogg = nullptr; // the Ogg sync and stream states
    bool streamReady = false;
    long serial = 0;
    OpusDecoder* decoder = nullptr;
    OpusMSDecoder* multistream = nullptr;
    OpusHead head;
    std::vector<int32_t> channelOrder;
    std::vector<float> decoded;
    std::vector<float> scratch;
    uint64_t cursor = 0;
    uint64_t total = 0; // frames, 0 = unknown
    uint64_t toSkip = 0;
    // The file ends inside a page (cut short), and whether that was said.
    bool cutAtEnd = false;
    bool cutNoted = false;
    // Damaged pages: the granule (with the pre-skip) at the end of what was decoded, the number of the last page
    // taken in (-1 after a reposition), whether pages were lost and the samples of the packets completed on the
    // pages after the loss that came before a page told its granule, and the silence that stands for the lost pages
    // with the packet held back behind it.
    int64_t decodedGranule = 0;
    int64_t lastPageNo = -1;
    bool gapOpen = false;
    int64_t samplesSinceGap = 0;
    uint64_t pendingSilence = 0;
    std::vector<unsigned char> heldPacket;
    int64_t heldGranule = -1;
    bool holding = false;
    // The granule of the last page whose packets were all decoded in step (-1 when unknown: at the start, after a
    // reposition or a loss) and the samples decoded since, which tell a muted packet that ends its page its length.
    int64_t pageGranule = -1;
    int64_t samplesSincePage = 0;
    uint32_t prerollLeft = 0; // samples after a loss that only bring the decoder into step (played as silence)
    uint32_t decodedFrames = 0;
    uint32_t readPos = 0;
    core::DamagedFrameGuard guard;
    OpusPacketForm form;
    // The links of a chained file, found at the open (empty for a file of one link): where each one's pages lie, its
    // serial number, channels and pre-skip, its length and its first frame in the stream.
    struct Link {
        int64_t offset = 0;
        int64_t end = 0;
        long serial = 0;
        int channels = 0;
        int preSkip = 0;
        int64_t lastGranule = -1;
        uint64_t length = 0;
        uint64_t firstFrame = 0;
    };
    std::vector<Link> links;
    size_t link = 0;
    int streamChannels = 0; // the first link's: every link is delivered in it
    uint64_t linkPos = 0;   // frames of the link that plays delivered (or converted) since its start
    bool linkOver = false;  // its packets are over
    bool linkEnded = false; // its last page was taken
    LinkConverter convert;
    std::mutex mutex;
};

} // namespace audio
