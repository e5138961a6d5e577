/*
 * Decodes Ogg Opus sound, chained files included, into interleaved float at 48000 Hz and serves it
 * to the engine through a table of data-source callbacks. open() reads the header packet, builds
 * the decoder and, where the source can seek, works out the length from page granules. A read
 * turns pages into packets, decodes one packet at a time into a buffer and copies out what lies
 * between the pre-skip and the true end. Lost pages become silence of the same length, so later
 * sound keeps its place. Reads and seeks share the reader's mutex.
 */
#include "audio/decode/opus_reader.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/ogg_tail.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/vorbis_channel_order.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>

namespace audio {

namespace {

using core::Result;

// The decoder is asked for this rate whatever the recording had, and Ogg Opus granules count in
// the same unit, so granules and frames are subtracted from each other without conversion.
constexpr int kRate = 48000;
// Sizes the decode buffers per channel and caps one piece of silence, so a decoded packet and the
// padding of a muted one both fit: stereo takes 2 * 5760 = 11520 floats.
constexpr int kMaxPacketFrames = 5760; // 120 ms, the longest Opus packet
constexpr size_t kBlock = 8192;
// Muted after lost pages while the decoder settles. seekTo() does not use it: it decodes earlier
// pages into scratch instead.
constexpr uint32_t kPreroll = 3840; // 80 ms

// Granules are stored little-endian, so the loop starts at the highest byte. The bytes 80 BB
// followed by six zeroes give 0xBB80 = 48000, one second. Eight FF bytes come out as -1, the mark
// of a page on which no packet ends.
int64_t ReadGranule(const uint8_t* p) {
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i)
        g = (g << 8) | p[i];
    return static_cast<int64_t>(g);
}

// Each turn of the loop makes one small step (deliver, change link, decode, skip or copy) and then
// tests again from the top, so the order of the tests decides what goes first. It runs until the
// request is filled or no link is left.
Result OpusRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    // The engine hands back the pointer given to DataSourceInit, so this cast holds only while
    // `base` sits at the very start of OpusReader.
    auto* r = reinterpret_cast<OpusReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    *read = 0;
    if (!r->stream) return Result::InvalidOperation;
    const auto out_channels = static_cast<uint32_t>(r->streamChannels);
    auto* dst = static_cast<float*>(out);
    uint64_t done = 0;
    while (done < frames) {
        if (r->convert.waiting() > 0) {
            done += r->convert.take(dst + done * out_channels, frames - done);
            continue;
        }
        if (r->linkOver) { // the next link of a chained file, or the end
            // The converter belongs to the link that just ended. It is finished first and the loop
            // goes round again, so what it still has waiting is delivered before the next link
            // starts.
            if (r->convert.active()) {
                r->convert.finish();
                continue;
            }
            if (r->link + 1 >= r->links.size()) break;
            if (!r->startLink(r->link + 1, 0)) {
                platform::Log("Opus: dalsi cast retezeneho souboru (%zu) nejde dekodovat - konec", r->link + 1);
                // Cutting the list here makes this link the last one, so later reads end at the
                // test above instead of trying the broken link again.
                r->links.resize(r->link + 1);
                break;
            }
            continue;
        }
        // The last page's granule marks the true end; the samples of the last packet beyond it are padding. (A
        // source read from the start learns it only when that page arrives.)
        const uint64_t linkLength = r->links.empty() ? r->total : r->links[r->link].length;
        // A length of 0 means unknown; the link then ends when decodePacket() finds no more
        // packets.
        if (linkLength > 0 && r->linkPos >= linkLength) {
            r->linkOver = true;
            continue;
        }
        if (r->readPos >= r->decodedFrames) {
            r->decodedFrames = r->decodePacket(r->decoded.data());
            r->readPos = 0;
            // Damaged packets are passed over inside decodePacket(), so zero frames here mean that
            // the input or the link has run out.
            if (r->decodedFrames == 0) r->linkOver = true;
            continue;
        }
        const uint32_t available = r->decodedFrames - r->readPos;
        // Holds the pre-skip plus any distance to a seek target. It can span many packets: 4000
        // frames to skip with packets of 960 drop four whole packets and the first 160 frames of
        // the fifth.
        if (r->toSkip > 0) {
            const uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(available, r->toSkip));
            r->readPos += skip;
            r->toSkip -= skip;
            continue;
        }
        const auto ch = static_cast<uint32_t>(r->head.channels);
        const float* from = r->decoded.data() + static_cast<size_t>(r->readPos) * ch;
        uint64_t take = available;
        // Cuts the padding off the last packet. With 501 packets of 960 frames and a pre-skip of
        // 312, 480648 frames remain; if the length is 480000, the final 648 are never copied.
        if (linkLength > 0) take = std::min<uint64_t>(take, linkLength - r->linkPos);
        if (r->convert.active()) {
            // The whole rest of the packet goes in whatever the caller asked for, as the output
            // waits in the converter and is taken at the top of the loop.
            r->convert.push(from, take);
        } else {
            take = std::min<uint64_t>(take, frames - done);
            std::memcpy(dst + done * ch, from, static_cast<size_t>(take) * ch * sizeof(float));
            done += take;
        }
        r->readPos += static_cast<uint32_t>(take);
        // Counts frames taken from the link, while the cursor counts frames delivered. With a
        // converter active the two can differ until its output has been taken.
        r->linkPos += take;
    }
    r->cursor += done;
    *read = done;
    // Told once per opening, when the end is really reached with nothing delivered. A failed
    // source is left out, since the stop then comes from the source and not from a file cut short.
    if (done == 0 && r->cutAtEnd && !r->cutNoted && !r->stream->source->failed()) {
        r->cutNoted = true;
        core::NoteCutShort("Ogg", r->cursor, r->total, kRate);
    }
    // A short read is still a success; the end is reported by the next call, which delivers
    // nothing.
    return done > 0 ? Result::Success : Result::AtEnd;
}

Result OpusSeek(core::DataSource* ds, uint64_t frame) {
    auto* r = reinterpret_cast<OpusReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (!r->stream) return Result::InvalidOperation;
    if (r->links.size() > 1) { // a chained file: the link of the place, from its start
        // Picks the last link that starts at or before the frame. With links starting at 0 and
        // 480000, frame 500000 falls in the second one at local frame 20000.
        size_t index = 0;
        while (index + 1 < r->links.size() && r->links[index + 1].firstFrame <= frame)
            ++index;
        const OpusReader::Link& link = r->links[index];
        const uint64_t local = std::min(frame - link.firstFrame, link.length);
        // Any move into or out of a later link decodes from that link's start, so its cost grows
        // with the distance into the link. A seek inside the first link while it plays goes on to
        // seekTo() below, which can search by pages.
        if (index > 0 || r->link != 0) return r->startLink(index, local) ? Result::Success : Result::Error;
    }
    if (!r->seekTo(frame)) return Result::Error;
    // seekTo() may have clamped the frame, so the place is taken from the cursor. In the first
    // link, or a file of one link, both count from the same zero.
    r->linkPos = r->cursor;
    r->linkOver = false;
    return Result::Success;
}

// Reports the channel count fixed at opening, not that of the current link: the engine sees one
// format while links with other counts are converted to it.
Result OpusFormat(core::DataSource* ds, core::SampleFormat* f, uint32_t* c, uint32_t* rate, core::Channel* map,
                  size_t cap) {
    auto* r = reinterpret_cast<OpusReader*>(ds);
    *f = core::SampleFormat::F32;
    *c = static_cast<uint32_t>(r->streamChannels);
    *rate = kRate;
    core::StandardChannelMap(*c, map, cap);
    return Result::Success;
}

Result OpusCursor(core::DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<OpusReader*>(ds)->cursor;
    return Result::Success;
}

Result OpusLength(core::DataSource* ds, uint64_t* length) {
    auto* r = reinterpret_cast<OpusReader*>(ds);
    // Zero stands for unknown. For a source read from the start it can become known later, when
    // nextPacket() meets the stream's last page.
    if (r->total == 0) return Result::NotImplemented;
    *length = r->total;
    return Result::Success;
}

const core::DataSourceVtable kOpusVtable = {OpusRead, OpusSeek, OpusFormat, OpusCursor, OpusLength, nullptr, 0};

} // namespace

// Reads the identification header. `valid` is set as the last step, so a header refused on the way
// comes back with it unset, though some of its fields may already be filled.
OpusHead ParseOpusHead(const uint8_t* p, size_t length) {
    OpusHead h;
    if (p == nullptr || length < 19 || std::memcmp(p, "OpusHead", 8) != 0) return h;
    h.channels = p[9];
    if (h.channels == 0) return h;
    h.preSkip = p[10] | (p[11] << 8);
    // The gain is a signed number of 1/256 dB: -1536 is -6 dB, a factor of about 0.501. A gain of
    // 0 gives exactly 1, which lets decodePacket() leave out the multiplication.
    const int16_t gain = static_cast<int16_t>(p[16] | (p[17] << 8));
    h.gain = std::pow(10.0f, static_cast<float>(gain) / 256.0f / 20.0f);
    h.mappingFamily = p[18];
    if (h.mappingFamily != 0) {
        // The other families append a stream count, a coupled count and one mapping byte per
        // channel: six channels need 27 bytes.
        if (length < static_cast<size_t>(h.channels) + 21) return h;
        h.streams = p[19];
        h.coupled = p[20];
        if (h.streams == 0 || h.streams < h.coupled) return h;
        std::memcpy(h.mapping, p + 21, static_cast<size_t>(h.channels));
    } else {
        // Family 0 has no mapping table and covers mono and stereo, so the single stream and its
        // mapping are filled in here.
        if (h.channels > 2) return h;
        h.streams = 1;
        h.coupled = h.channels == 2 ? 1 : 0;
        h.mapping[0] = 0;
        h.mapping[1] = 1;
    }
    h.valid = true;
    return h;
}

namespace {

// The last 64 KiB of the stream (all of a smaller one); empty when its size is unknown or it cannot be read there.
std::vector<uint8_t> ReadTail(io::ByteStream& stream) {
    // Leaves the stream where the read stopped; a caller that goes on reading must put the
    // position back itself, as open() does.
    const int64_t size = stream.size();
    if (size <= 0) return {};
    const int64_t start = std::max<int64_t>(0, size - 65536);
    if (!stream.seek(start)) return {};
    std::vector<uint8_t> tail(static_cast<size_t>(size - start));
    tail.resize(stream.read(tail.data(), tail.size()));
    return tail;
}

} // namespace

int64_t LastOggGranule(io::ByteStream& stream) {
    const std::vector<uint8_t> tail = ReadTail(stream);
    const size_t got = tail.size();
    int64_t best = -1;
    if (got < 14) return -1;
    // Takes the highest granule rather than the last, so a page marked -1 does not hide the one
    // before it. The 14 bytes reach from the capture pattern to the end of the granule field.
    for (size_t i = 0; i + 14 <= got; ++i)
        if (std::memcmp(tail.data() + i, "OggS", 4) == 0) best = std::max(best, ReadGranule(tail.data() + i + 6));
    return best;
}

namespace {

// The serial number of the last page in the last 64 KiB of the stream, -1 when none.
int64_t LastOggSerial(io::ByteStream& stream) {
    const std::vector<uint8_t> tail = ReadTail(stream);
    const size_t got = tail.size();
    int64_t serial = -1;
    // Later matches overwrite earlier ones, so the last page wins. The unsigned value is kept in
    // 64 bits, which leaves -1 free to mean that none was found.
    for (size_t i = 0; i + 27 <= got; ++i)
        if (std::memcmp(tail.data() + i, "OggS", 4) == 0)
            serial = static_cast<uint32_t>(tail[i + 14] | tail[i + 15] << 8 | tail[i + 16] << 16 |
                                           static_cast<uint32_t>(tail[i + 17]) << 24);
    return serial;
}

// Whether the stream's last page belongs to another logical stream than `serial` (a chained file).
bool EndsInAnotherLink(io::ByteStream& stream, long serial) {
    const int64_t last = LastOggSerial(stream);
    // libogg returns the serial as a signed int, so both sides are brought to the unsigned form: a
    // stored FFFFFFFF arrives as -1 and compares as 4294967295.
    return last >= 0 && last != static_cast<int64_t>(static_cast<uint32_t>(serial));
}

// The links of a chained file by its page headers: each begins with a first page of a new serial number after a
// page that was not one; the chain ends before a link that holds no Opus.
void FindLinks(io::ByteStream& stream, int64_t size, std::vector<OpusReader::Link>& links) {
    links.clear();
    if (!stream.seek(0)) return;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t position = 0;
    bool inHeaders = false;
    ogg_page page;
    for (;;) {
        // Unlike ogg_sync_pageout, this call tells sizes: below zero the bytes skipped, above zero
        // the length of the page, zero when more data is needed. Adding them up gives the file
        // offset at which startLink() later seeks.
        const long n = ogg_sync_pageseek(&sync, &page);
        if (n < 0) {
            position -= n;
            continue;
        }
        if (n == 0) {
            char* buffer = ogg_sync_buffer(&sync, static_cast<long>(kBlock));
            const size_t got = buffer != nullptr ? stream.read(buffer, kBlock) : 0;
            if (got == 0) break;
            ogg_sync_wrote(&sync, static_cast<long>(got));
            continue;
        }
        const int64_t at = position;
        position += n;
        const long serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page)) {
            if (inHeaders) continue; // another stream beside the link's own
            const OpusHead h = ParseOpusHead(page.body, static_cast<size_t>(page.body_len));
            if (!h.valid) break;
            if (!links.empty()) links.back().end = at;
            OpusReader::Link link;
            link.offset = at;
            link.serial = serial;
            link.channels = h.channels;
            link.preSkip = h.preSkip;
            links.push_back(link);
            inHeaders = true;
            continue;
        }
        // The first page that does not begin a stream closes the run of beginning pages, so the
        // next beginning page opens a new link.
        inHeaders = false;
        if (!links.empty() && serial == links.back().serial)
            links.back().lastGranule = std::max<int64_t>(links.back().lastGranule, ogg_page_granulepos(&page));
    }
    ogg_sync_clear(&sync);
    if (links.empty()) return;
    links.back().end = size;
    uint64_t first = 0;
    for (OpusReader::Link& l : links) {
        // Granules include the pre-skip: a last granule of 480312 with a pre-skip of 312 gives
        // 480000 frames. The running sum then places the links end to end, so their order in the
        // file must be kept.
        l.length = l.lastGranule > l.preSkip ? static_cast<uint64_t>(l.lastGranule - l.preSkip) : 0;
        l.firstFrame = first;
        first += l.length;
    }
}

} // namespace

// Works out the length without building a decoder. It returns 0 when the source does not open, no
// header lies in the first 8 KiB, or the end cannot be looked at cheaply.
double OpusFileDuration(const std::string& path) {
    std::unique_ptr<io::ByteStream> f = io::OpenByteStream(path, nullptr);
    if (!f) return 0;
    uint8_t head[kBlock];
    const size_t got = f->read(head, sizeof head);
    int channels = 0, preSkip = 0;
    for (size_t i = 0; i + 12 <= got; ++i)
        if (std::memcmp(head + i, "OpusHead", 8) == 0) {
            channels = head[i + 9];
            preSkip = head[i + 10] | (head[i + 11] << 8);
            break;
        }
    if (channels == 0) return 0;
    // A source read from the start only reaches its last page by reading everything before it: that is done for a
    // small one only, a larger one gets its length when it plays.
    constexpr int64_t kReadThroughLimit = int64_t(1) << 20;
    const int64_t size = f->size();
    if (!f->source->isSeekable() && (size < 0 || size > kReadThroughLimit)) return 0;
    const auto firstSerial = static_cast<long>(
        got >= 27 ? static_cast<uint32_t>(head[14] | head[15] << 8 | head[16] << 16 | static_cast<uint32_t>(head[17]) << 24)
                  : 0u);
    // The granules of each link are counted on their own, so the highest one in the tail would not
    // cover the whole chain; the lengths of the links are added instead.
    if (got >= 27 && EndsInAnotherLink(*f, firstSerial)) { // a chained file: its links one after another
        std::vector<OpusReader::Link> links;
        FindLinks(*f, size, links);
        uint64_t frames = 0;
        for (const OpusReader::Link& l : links)
            frames += l.length;
        if (links.size() > 1) return static_cast<double>(frames) / kRate;
    }
    const int64_t granule = LastOggGranule(*f);
    if (granule <= preSkip) return 0;
    return static_cast<double>(granule - preSkip) / kRate;
}

// Keeps the libogg types out of the header. `stream` is initialised only while `streamReady` is
// set, which is why other code tests that flag before clearing it.
struct OpusReader::OggState {
    ogg_sync_state sync;
    ogg_stream_state stream;
};

OpusReader::OpusReader() = default;

OpusReader::~OpusReader() {
    close();
}

// Must follow a jump in the file: it drops bytes buffered from the old place and forgets the last
// page number, so the first page after the jump does not count as a loss. It leaves the decoder,
// the cursor and `toSkip` to the caller.
void OpusReader::resetOgg() {
    lastPageNo = -1;
    linkEnded = false;
    gapOpen = false;
    samplesSinceGap = 0;
    pendingSilence = 0;
    holding = false;
    prerollLeft = 0;
    pageGranule = -1;
    samplesSincePage = 0;
    if (ogg == nullptr) return;
    ogg_sync_reset(&ogg->sync);
    if (streamReady) ogg_stream_reset_serialno(&ogg->stream, static_cast<int>(serial));
}

// Hands out the next packet of the chosen logical stream, reading pages as needed. The data stays
// in libogg's memory and must be used or copied before the next call. The first page met while
// `streamReady` is unset decides which serial is followed.
bool OpusReader::nextPacket(unsigned char** data, long* bytes, int64_t* granule) {
    ogg_packet packet;
    for (;;) {
        if (streamReady) {
            const int r = ogg_stream_packetout(&ogg->stream, &packet);
            if (r == 1) {
                *data = packet.packet;
                *bytes = packet.bytes;
                if (granule != nullptr) *granule = packet.granulepos;
                return true;
            }
            if (r < 0) continue; // a gap: go on with the next packet
        }
        ogg_page page;
        for (;;) {
            const int out = ogg_sync_pageout(&ogg->sync, &page);
            if (out == 1) break;
            if (out < 0) continue; // bytes skipped to the next page that checks: what is buffered is looked at first
            char* buffer = ogg_sync_buffer(&ogg->sync, kBlock);
            const size_t got = buffer != nullptr ? stream->read(buffer, kBlock) : 0;
            if (got == 0) return false;
            ogg_sync_wrote(&ogg->sync, static_cast<long>(got));
        }
        if (!streamReady) {
            serial = ogg_page_serialno(&page);
            ogg_stream_init(&ogg->stream, static_cast<int>(serial));
            streamReady = true;
        }
        if (ogg_page_serialno(&page) != serial) {
            // Another logical stream; in a chained file the next link, once this one's last page was taken.
            if (links.size() > 1 && linkEnded && ogg_page_bos(&page)) return false;
            continue;
        }
        if (ogg_page_eos(&page)) linkEnded = true;
        // A source read from the start has not seen the end: the stream's last page tells the length.
        if (total == 0 && ogg_page_eos(&page) && ogg_page_granulepos(&page) > head.preSkip)
            total = static_cast<uint64_t>(ogg_page_granulepos(&page) - head.preSkip);
        // Runs before the page is queued, so any silence is known before its packets come out.
        // Earlier packets have been handed out by then, so `decodedGranule` stands at the end of
        // the sound before the loss. While the very first header is read there is no timing to
        // follow yet.
        if (head.valid) notePage(&page);
        ogg_stream_pagein(&ogg->stream, &page);
    }
}

// Pages that failed their checksum are gone: the page after them tells by its granule where its packets start, and
// the time between the end of what was decoded and that start is played as silence, so that what follows keeps its
// place (and the length holds).
void OpusReader::notePage(const void* p) {
    const auto* page = static_cast<const ogg_page*>(p);
    const int64_t number = ogg_page_pageno(page);
    const bool lost = lastPageNo >= 0 && number != lastPageNo + 1;
    lastPageNo = number;
    if (lost) {
        gapOpen = true;
        samplesSinceGap = 0;
        pageGranule = -1;
    }
    if (!gapOpen) return;
    // The packets completed on this page (one continued from a lost page is dropped by the stream state).
    const int segments = page->header[26];
    const unsigned char* lacing = page->header + 27;
    const unsigned char* body = page->body;
    long offset = 0, packetStart = 0;
    bool skipFirst = lost && ogg_page_continued(page);
    for (int i = 0; i < segments; ++i) {
        offset += lacing[i];
        // A packet ends at the first lacing value below 255: 600 bytes are laced as 255, 255, 90.
        if (lacing[i] == 255) continue;
        if (skipFirst) {
            skipFirst = false;
        } else if (offset > packetStart) {
            const int n = opus_packet_get_nb_samples(body + packetStart, static_cast<opus_int32>(offset - packetStart),
                                                     kRate);
            if (n > 0) samplesSinceGap += n;
        }
        packetStart = offset;
    }
    const int64_t granule = ogg_page_granulepos(page);
    // No packet ends on this page, so it has no time to offer. The gap stays open and the count
    // goes on with the next page.
    if (granule < 0) return;
    gapOpen = false;
    // With a granule of 100000 and five packets of 960 on the page, its sound starts at 95200. If
    // decoding had stopped at 91360, 3840 frames of silence fill the gap. A hole of more than ten
    // minutes is not filled.
    const int64_t start = granule - samplesSinceGap;
    constexpr int64_t kMostSilence = int64_t(kRate) * 600;
    if (start > decodedGranule && start - decodedGranule <= kMostSilence) {
        pendingSilence += static_cast<uint64_t>(start - decodedGranule);
        decodedGranule = start;
    }
    // The decoder's memory belongs to the audio before the loss: it starts afresh, and its first 80 ms are only good
    // for bringing it into step again.
    prerollLeft = kPreroll;
    if (multistream != nullptr) opus_multistream_decoder_ctl(multistream, OPUS_RESET_STATE);
    if (decoder != nullptr) opus_decoder_ctl(decoder, OPUS_RESET_STATE);
    guard.noteGap();
}

// Fills `out`, which must hold 5760 frames of the link's channels, with one packet or one piece of
// silence and returns its frames. It returns 0 only when no packet is left.
uint32_t OpusReader::decodePacket(float* out) {
    for (;;) {
        // Silence goes out in pieces of at most 5760 frames while the packet after it is held.
        // `decodedGranule` is not moved here, as notePage() already advanced it past the gap.
        if (pendingSilence > 0 && holding) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(pendingSilence, kMaxPacketFrames));
            std::fill(out, out + static_cast<size_t>(n) * static_cast<size_t>(head.channels), 0.0f);
            pendingSilence -= n;
            return n;
        }
        unsigned char* data = nullptr;
        long bytes = 0;
        int64_t granule = -1;
        if (holding) {
            data = heldPacket.data();
            bytes = static_cast<long>(heldPacket.size());
            granule = heldGranule;
            holding = false;
        } else {
            if (!nextPacket(&data, &bytes, &granule)) return 0;
            if (pendingSilence > 0) { // the silence goes before this packet
                // Copied because the packet lies in libogg's memory and is decoded only after the
                // silence, in a later call.
                heldPacket.assign(data, data + bytes);
                heldGranule = granule;
                holding = true;
                continue;
            }
        }
        // Asked for each packet in stream order and before decoding, since the answer depends on
        // the form of the packets before it.
        const bool suspect = form.suspect(data, static_cast<size_t>(bytes));
        int n = multistream != nullptr
                    ? opus_multistream_decode_float(multistream, data, static_cast<opus_int32>(bytes), out,
                                                    kMaxPacketFrames, 0)
                    : opus_decode_float(decoder, data, static_cast<opus_int32>(bytes), out, kMaxPacketFrames, 0);
        if (n <= 0) { // a damaged packet is skipped
            guard.noteGap();
            pageGranule = -1; // the page's time no longer adds up
            continue;
        }
        if (prerollLeft > 0) {
            // The muted frames still count as decoded, so only their sound is lost and not their
            // time.
            const uint32_t quiet = std::min<uint32_t>(prerollLeft, static_cast<uint32_t>(n));
            std::fill(out, out + static_cast<size_t>(quiet) * static_cast<size_t>(head.channels), 0.0f);
            prerollLeft -= quiet;
        }
        if (guard.process(out, static_cast<size_t>(n), static_cast<uint32_t>(head.channels), false, suspect)) {
            // Muted: the time it stands for. A packet that ends its page has it from the granules.
            const int64_t truth = granule >= 0 && pageGranule >= 0 ? granule - pageGranule - samplesSincePage : 0;
            // If the last page ended at 48000, 2880 frames were decoded since and this packet's
            // granule is 51840, it stands for 51840 - 48000 - 2880 = 960 frames. Packets that do
            // not end a page carry no granule and pass 0.
            const int length =
                form.mutedLength(n, truth > 0 && truth <= kMaxPacketFrames ? static_cast<int>(truth) : 0);
            if (length > n)
                std::fill(out + static_cast<size_t>(n) * static_cast<size_t>(head.channels),
                          out + static_cast<size_t>(length) * static_cast<size_t>(head.channels), 0.0f);
            n = length;
        }
        // Moves by the length as corrected above, so a later gap is measured from the right place.
        decodedGranule += n;
        if (granule >= 0) {
            pageGranule = granule;
            samplesSincePage = 0;
        } else {
            samplesSincePage += n;
        }
        const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(head.channels);
        if (head.gain != 1.0f)
            for (size_t i = 0; i < samples; ++i)
                out[i] *= head.gain;
        ReorderInterleaved(out, static_cast<size_t>(n), head.channels, channelOrder);
        return static_cast<uint32_t>(n);
    }
}

bool OpusReader::open(const std::string& p) {
    close();
    path = p;
    stream = io::OpenByteStream(p, nullptr);
    if (!stream) return false;
    seekable = stream->source->isSeekable();
    fileSize = stream->size();
    // Only an empty source is refused; a negative size means unknown and is let through, and
    // seekTo() then works from the start.
    if (fileSize == 0) {
        close();
        return false;
    }
    cutAtEnd = seekable && OggEndsInsideAPage(*stream);
    ogg = new OggState;
    ogg_sync_init(&ogg->sync);
    unsigned char* data = nullptr;
    long bytes = 0;
    if (!nextPacket(&data, &bytes)) {
        close();
        return false;
    }
    head = ParseOpusHead(data, static_cast<size_t>(bytes));
    if (!head.valid) {
        // An address tried by content (an ".ogg" holding Vorbis) stays open for the next reader.
        if (bytes >= 8 && std::memcmp(data, "OpusHead", 8) != 0) io::ParkByteStream(p, std::move(stream));
        close();
        return false;
    }
    if (!makeDecoder(head)) {
        close();
        return false;
    }
    // Fixed for as long as the source is open; startLink() converts links with another channel
    // count to this one.
    streamChannels = head.channels;
    if (!nextPacket(&data, &bytes)) { // the comment header
        close();
        return false;
    }
    // The end is looked at only where that costs no wait for everything before it.
    total = 0;
    if (seekable) {
        // The libogg buffer already holds the bytes up to this position. The looks at the end move
        // the stream, so it has to come back exactly here or the next page would not join on.
        const int64_t here = stream->position;
        if (EndsInAnotherLink(*stream, serial)) FindLinks(*stream, fileSize, links);
        const int64_t granule = LastOggGranule(*stream);
        stream->seek(here);
        total = granule > head.preSkip ? static_cast<uint64_t>(granule - head.preSkip) : 0;
        // A list with fewer than two links is emptied, so that the other methods treat the file as
        // a plain one and take its length from `total`.
        if (links.size() > 1) {
            total = 0;
            for (const Link& l : links)
                total += l.length;
        } else {
            links.clear();
        }
    }
    toSkip = static_cast<uint64_t>(head.preSkip);
    cursor = 0;
    if (core::DataSourceInit(&base, &kOpusVtable) != Result::Success) {
        close();
        return false;
    }
    return true;
}

// The decoder for a header (of the first link, or of a later one of a chained file), with its buffers.
bool OpusReader::makeDecoder(const OpusHead& h) {
    if (decoder != nullptr) opus_decoder_destroy(decoder);
    if (multistream != nullptr) opus_multistream_decoder_destroy(multistream);
    decoder = nullptr;
    multistream = nullptr;
    head = h;
    int error = 0;
    if (head.mappingFamily != 0 || head.channels > 2)
        multistream =
            opus_multistream_decoder_create(kRate, head.channels, head.streams, head.coupled, head.mapping, &error);
    else
        decoder = opus_decoder_create(kRate, head.channels, &error);
    if (error != OPUS_OK || (multistream == nullptr && decoder == nullptr)) return false;
    // The new decoder has no past, so the form of the old link's packets must not make the first
    // packet of this one suspect.
    form.reset();
    // Family 1 carries the Vorbis channel order; the engine wants WAVE order.
    channelOrder.clear();
    if (head.mappingFamily == 1) channelOrder = VorbisChannelOrderMap(head.channels);
    // Sized for the longest packet at this link's channel count, so it has to be done again
    // whenever the header changes.
    decoded.assign(static_cast<size_t>(head.channels) * kMaxPacketFrames, 0.0f);
    scratch.assign(decoded.size(), 0.0f);
    return true;
}

// Makes link `index` of a chained file the one that plays, `local` frames into it (decoded from its start).
bool OpusReader::startLink(size_t index, uint64_t local) {
    const Link& l = links[index];
    if (!stream->seek(l.offset)) return false;
    // With the old stream state gone, nextPacket() takes the serial of the first page it meets,
    // which is the new link's header page.
    if (streamReady) ogg_stream_clear(&ogg->stream);
    streamReady = false;
    resetOgg();
    unsigned char* data = nullptr;
    long bytes = 0;
    if (!nextPacket(&data, &bytes)) return false;
    const OpusHead h = ParseOpusHead(data, static_cast<size_t>(bytes));
    if (!h.valid || !makeDecoder(h) || !nextPacket(&data, &bytes)) return false;
    local = std::min(local, l.length);
    convert.stop();
    if (head.channels != streamChannels &&
        !convert.start(static_cast<uint32_t>(head.channels), kRate, static_cast<uint32_t>(streamChannels), kRate,
                       l.length - local))
        return false;
    link = index;
    decodedGranule = 0;
    decodedFrames = readPos = 0;
    // Decoding starts at the link's first packet and drops everything before the place wanted:
    // local frame 20000 with a pre-skip of 312 discards 20312 frames.
    toSkip = local + static_cast<uint64_t>(head.preSkip);
    linkPos = local;
    linkOver = false;
    cursor = l.firstFrame + local;
    return true;
}

bool OpusReader::rewind(uint64_t frame) {
    if (!stream->seek(0)) return false;
    resetOgg();
    unsigned char* data = nullptr;
    long bytes = 0;
    // Passes over the identification and comment headers, which must not reach the decoder.
    if (!nextPacket(&data, &bytes) || !nextPacket(&data, &bytes)) return false;
    form.reset();
    decodedGranule = 0;
    decodedFrames = readPos = 0;
    cursor = frame;
    toSkip = frame + static_cast<uint64_t>(head.preSkip);
    return true;
}

// Searches by pages for a place shortly before the target, decodes from there into scratch and
// leaves the rest of the distance in `toSkip`. It falls back to rewind() when the length is
// unknown, the source cannot seek, the target lies within the first two seconds or the search
// fails.
bool OpusReader::seekTo(uint64_t frame) {
    uint64_t granuleTarget = 0;
    if (total > 0) {
        if (frame > total) frame = total;
        granuleTarget = frame + static_cast<uint64_t>(head.preSkip);
    }
    if (granuleTarget <= 96000 || !seekable || fileSize < 0) return rewind(frame);
    form.reset();

    // The next page with a granule from `offset` on: its offset and granule; false at the end of the file.
    auto pageAfter = [&](int64_t offset, int64_t* at, int64_t* granule) {
        // Moves the stream and drops what libogg had buffered, so reading can go on only after the
        // resetOgg() further down or in rewind().
        if (!stream->seek(offset)) return false;
        ogg_sync_reset(&ogg->sync);
        int64_t position = offset;
        ogg_page page;
        for (;;) {
            const long n = ogg_sync_pageseek(&ogg->sync, &page);
            if (n < 0) {
                position += -n;
                continue;
            }
            if (n > 0) {
                const int64_t g = ogg_page_granulepos(&page);
                if (g != -1 && ogg_page_serialno(&page) == serial) {
                    *at = position;
                    *granule = g;
                    return true;
                }
                position += n;
                continue;
            }
            char* buffer = ogg_sync_buffer(&ogg->sync, kBlock);
            const size_t got = stream->read(buffer, kBlock);
            if (got == 0) return false;
            ogg_sync_wrote(&ogg->sync, static_cast<long>(got));
        }
    };
    int64_t low = 0, high = fileSize, best = 0;
    // Halves the span until 64 KiB are left; `best` is the start of a page that ends at or before
    // the target. The limit on rounds is needed because the page found after the middle can lie at
    // `high` already, and then the span stops shrinking.
    for (int round = 0; round < 64 && high - low > 65536; ++round) {
        const int64_t middle = low + (high - low) / 2;
        int64_t at = 0, granule = 0;
        if (!pageAfter(middle, &at, &granule)) {
            high = middle;
            continue;
        }
        if (static_cast<int64_t>(granuleTarget) >= granule) {
            best = at;
            low = at + 1;
        } else {
            high = at;
        }
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Each further attempt starts 64 KiB earlier, for the case that the place found has no
        // usable page before the target.
        const int64_t start = std::max<int64_t>(0, best - attempt * int64_t(65536));
        if (!stream->seek(start)) break;
        resetOgg();
        int64_t lastGood = -1;
        bool first = true, failed = false, reached = false;
        ogg_page page;
        while (!reached && !failed) {
            if (ogg_sync_pageout(&ogg->sync, &page) != 1) {
                char* buffer = ogg_sync_buffer(&ogg->sync, kBlock);
                const size_t got = stream->read(buffer, kBlock);
                if (got == 0) {
                    failed = true;
                    break;
                }
                ogg_sync_wrote(&ogg->sync, static_cast<long>(got));
                continue;
            }
            if (ogg_page_serialno(&page) != serial) continue;
            const int64_t granule = ogg_page_granulepos(&page);
            // Starting on a page that already ends past the target leaves no earlier granule to
            // count from. At the start of the file there is nothing earlier to try.
            if (first && granule > static_cast<int64_t>(granuleTarget) && start > 0) {
                failed = true;
                break;
            }
            first = false;
            // This loop takes pages without nextPacket(), so the number is noted here; otherwise
            // the next page would be compared with nothing and a loss right after the seek would
            // go unseen.
            lastPageNo = ogg_page_pageno(&page);
            ogg_stream_pagein(&ogg->stream, &page);
            if (granule > static_cast<int64_t>(granuleTarget)) {
                reached = true; // its packets stay queued for reading
                break;
            }
            // Pages before the target are decoded and thrown away: that brings the decoder into step.
            ogg_packet packet;
            while (ogg_stream_packetout(&ogg->stream, &packet) != 0) {
                if (packet.bytes <= 0) continue;
                (void)form.suspect(packet.packet, static_cast<size_t>(packet.bytes));
                const int primed =
                    multistream != nullptr
                        ? opus_multistream_decode_float(multistream, packet.packet,
                                                        static_cast<opus_int32>(packet.bytes), scratch.data(),
                                                        kMaxPacketFrames, 0)
                        : opus_decode_float(decoder, packet.packet, static_cast<opus_int32>(packet.bytes),
                                            scratch.data(), kMaxPacketFrames, 0);
                (void)primed; // the samples only bring the decoder into step
            }
            if (granule != -1) lastGood = granule;
        }
        // Without the granule of a page before the target, the distance still to skip cannot be
        // worked out, so an earlier start is tried.
        if (!reached || failed || lastGood < 0) continue;
        decodedFrames = readPos = 0;
        decodedGranule = pageGranule = lastGood;
        samplesSincePage = 0;
        // For frame 480000 with a pre-skip of 312 the target is 480312. If the last page decoded
        // ended at 460800, 19512 frames of the queued packets are dropped.
        toSkip = granuleTarget - static_cast<uint64_t>(lastGood);
        cursor = frame;
        return true;
    }
    return rewind(frame);
}

// Brings the object back to its unopened state. It also runs before an opening, after a failed one
// and from the destructor, so it must cope with members that were never set up.
void OpusReader::close() {
    core::DataSourceUninit(&base);
    if (decoder != nullptr) opus_decoder_destroy(decoder);
    if (multistream != nullptr) opus_multistream_decoder_destroy(multistream);
    decoder = nullptr;
    multistream = nullptr;
    if (ogg != nullptr) {
        // The stream state is cleared only if a page has set it up; the sync state exists as soon
        // as `ogg` does.
        if (streamReady) ogg_stream_clear(&ogg->stream);
        ogg_sync_clear(&ogg->sync);
        delete ogg;
    }
    ogg = nullptr;
    streamReady = false;
    stream.reset();
    seekable = false;
    fileSize = 0;
    head = OpusHead{};
    channelOrder.clear();
    decoded.clear();
    scratch.clear();
    cursor = total = toSkip = 0;
    cutAtEnd = cutNoted = false;
    decodedFrames = readPos = 0;
    decodedGranule = 0;
    lastPageNo = -1;
    gapOpen = false;
    samplesSinceGap = pendingSilence = 0;
    heldPacket.clear();
    holding = false;
    prerollLeft = 0;
    pageGranule = -1;
    samplesSincePage = 0;
    links.clear();
    link = 0;
    streamChannels = 0;
    linkPos = 0;
    linkOver = linkEnded = false;
    convert.stop();
}

} // namespace audio
