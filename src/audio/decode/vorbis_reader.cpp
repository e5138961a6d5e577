#include "audio/decode/vorbis_reader.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/vfs.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/link_converter.h"
#include "audio/decode/ogg_tail.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/vorbis_channel_order.h"
#include "platform/log.h"
#include "platform/media/audio_decoder_transform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

namespace audio {

// A link of a seekable file that plays: where its pages lie, its serial number, the granule position of its first
// sample and its length in frames (as vorbisfile's scan found them), its format, and its header packets for the
// decoder. A link in another channel count or rate than the first is converted to the first's format; its frames on
// the stream's timeline (`streamLength`) then differ from its own.
struct VorbisLink {
    int64_t offset = 0;     // its first page
    int64_t dataOffset = 0; // its first audio page
    int64_t end = 0;        // the first byte after its pages
    long serial = 0;
    int64_t begin = 0;
    uint64_t length = 0;
    uint64_t firstFrame = 0; // of the whole stream
    uint64_t streamLength = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::vector<uint8_t> headers;
    long pagesLostAtStart = 0; // audio pages missing (damaged) between its headers and its first audio page found
    bool endsInDamage = false; // its last pages are damaged: the length past its last whole page is reckoned
};

struct VorbisReaderState {
    OggVorbis_File file{};
    std::unique_ptr<io::ByteStream> stream;
    bool seekable = false; // the source reads at any position without waiting for what lies before
    bool opened = false;   // file holds an open vorbisfile
    core::DamagedFrameGuard guard;

    // A seekable file is decoded packet by packet through the codec library (vorbisfile only scans it at the
    // open): the pages of the link that plays, the decoded frames not yet delivered and the granule position of
    // the first of them (known once a page has told one since the last reposition), and the position to deliver
    // next.
    bool direct = false;
    std::vector<VorbisLink> links;
    size_t link = 0;
    ogg_sync_state sync{};
    ogg_stream_state os{};
    bool oggReady = false;
    int64_t syncOffset = 0; // stream position of the sync state's first unread byte
    long lastPageNo = -1;   // sequence number of the last page taken since the page reader was placed
    uint64_t damagedStretches = 0; // stretches of bytes passed over between pages (damaged pages, junk)
    int64_t repeatedBytes = 0;     // bytes of pages passed over as met before
    bool inDamage = false;         // the page reader is passing over such a stretch
    bool skippingRepeats = false;
    MfAudioDecoder decoder;
    std::vector<float> pcm;
    size_t pcmPos = 0; // frames of pcm already delivered or dropped
    bool positionKnown = false;
    int64_t pcmGranule = 0; // granule position of pcm frame pcmPos
    int64_t want = 0;       // granule position of the next frame to deliver
    bool fromLinkStart = false;
    bool linkDone = false;
    bool pagesLost = false; // since the last reposition: the sound up to the next known place is silence
    bool silenceToEnd = false; // the link's pages ended in its damaged last pages: their time plays as silence

    // Links in another format than the first: their decoded frames, and the conversion to the stream's format.
    // vorbisfile's path tells the link of what it decoded last (-1 before the first read).
    LinkConverter convert;
    std::vector<float> linkFrames;
    int vorbisfileLink = -1;

    ~VorbisReaderState() {
        if (oggReady) {
            ogg_stream_clear(&os);
            ogg_sync_clear(&sync);
        }
    }
};

namespace {

using core::Result;

size_t StreamRead(void* ptr, size_t size, size_t count, void* source) {
    if (size == 0) return 0;
    return static_cast<io::ByteStream*>(source)->read(ptr, size * count) / size;
}
int StreamSeek(void* source, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<io::ByteStream*>(source);
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        base = stream->size();
        if (base < 0) return -1;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    return stream->seek(base + offset) ? 0 : -1;
}
long StreamTell(void* source) {
    return static_cast<long>(static_cast<io::ByteStream*>(source)->position);
}

// The stream stays the reader's; a source that cannot seek is read as vorbisfile reads a pipe.
const ov_callbacks kSeekableCallbacks = {StreamRead, StreamSeek, nullptr, StreamTell};
const ov_callbacks kForwardCallbacks = {StreamRead, nullptr, nullptr, StreamTell};

// Opens vorbisfile over the state's stream from its start.
bool OpenVorbisFile(VorbisReaderState& state) {
    if (!state.stream->seek(0)) return false;
    state.opened = ov_open_callbacks(state.stream.get(), &state.file, nullptr, 0,
                                     state.seekable ? kSeekableCallbacks : kForwardCallbacks) == 0;
    return state.opened;
}

void CloseVorbisFile(VorbisReaderState& state) {
    if (state.opened) ov_clear(&state.file);
    state.opened = false;
}

uint64_t ReadVorbisfile(VorbisReader& r, float* dst, uint64_t frames);

// vorbisfile's next read starts afresh at the place it was put (no link's frames wait).
void ForgetVorbisfileLink(VorbisReaderState& state) {
    state.convert.stop();
    state.vorbisfileLink = -1;
}

// A stream read from the start reaches a place by decoding up to it (from the start again when it lies behind).
bool DecodeForwardTo(VorbisReader& r, uint64_t frame) {
    VorbisReaderState& state = *r.state;
    if (frame < r.cursor || r.ended || !state.opened) {
        CloseVorbisFile(state);
        ForgetVorbisfileLink(state);
        if (!OpenVorbisFile(state)) return false;
        r.cursor = 0;
        r.ended = false;
    }
    std::vector<float> skipped(static_cast<size_t>(4096) * r.channels);
    while (r.cursor < frame) {
        const uint64_t got = ReadVorbisfile(r, skipped.data(), std::min<uint64_t>(4096, frame - r.cursor));
        if (got == 0) break; // a place beyond the end lands on the end
        r.cursor += got;
    }
    return true;
}

// The decoder's planes into interleaved frames; the common layouts in loops the compiler vectorises.
void Interleave(float* out, float* const* planes, long frames, uint32_t channels) {
    if (channels == 1) {
        std::copy(planes[0], planes[0] + frames, out);
    } else if (channels == 2) {
        const float* l = planes[0];
        const float* r = planes[1];
        for (long i = 0; i < frames; ++i) {
            out[2 * i] = l[i];
            out[2 * i + 1] = r[i];
        }
    } else {
        for (uint32_t c = 0; c < channels; ++c) {
            const float* p = planes[c];
            for (long i = 0; i < frames; ++i)
                out[i * channels + c] = p[i];
        }
    }
}

// Up to `frames` frames through vorbisfile, each link in the stream's format; fewer at the end.
uint64_t ReadVorbisfile(VorbisReader& r, float* dst, uint64_t frames) {
    VorbisReaderState& st = *r.state;
    const uint32_t ch = r.channels;
    uint64_t done = 0;
    while (done < frames) {
        if (st.convert.waiting() > 0) { // converted frames (and those queued behind them) first
            float* frame = dst + done * ch;
            const uint64_t n = st.convert.take(frame, frames - done);
            st.guard.process(frame, static_cast<size_t>(n), ch);
            done += n;
            continue;
        }
        if (r.ended) break;
        float** planes = nullptr;
        int link = 0;
        const int want = static_cast<int>(std::min<uint64_t>(4096, frames - done));
        const long got = ov_read_float(&st.file, &planes, want, &link);
        if (got == OV_HOLE) { // a damaged page: vorbisfile resumes after it
            st.guard.noteGap();
            continue;
        }
        if (got <= 0) {
            if (!st.convert.active()) break;
            st.convert.finish();
            continue;
        }
        const vorbis_info* info = ov_info(&st.file, link);
        if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
            r.ended = true;
            break;
        }
        const auto linkChannels = static_cast<uint32_t>(info->channels);
        const auto linkRate = static_cast<uint32_t>(info->rate);
        if (link != st.vorbisfileLink) { // a link begins: the one before hands over its tail
            st.convert.finish();
            st.vorbisfileLink = link;
            if ((linkChannels != ch || linkRate != r.sampleRate) &&
                !st.convert.start(linkChannels, linkRate, ch, r.sampleRate, 0)) {
                platform::Log("Ogg: cast retezeneho souboru (%d kanalu, %u Hz) nejde prevest - konec", info->channels,
                              linkRate);
                r.ended = true;
                continue;
            }
        }
        if (!st.convert.active() && st.convert.waiting() == 0) {
            float* frame = dst + done * ch;
            Interleave(frame, planes, got, ch);
            ReorderInterleaved(frame, static_cast<size_t>(got), static_cast<int>(ch), r.channelOrder);
            st.guard.process(frame, static_cast<size_t>(got), ch);
            done += static_cast<uint64_t>(got);
            continue;
        }
        st.linkFrames.resize(static_cast<size_t>(got) * linkChannels);
        Interleave(st.linkFrames.data(), planes, got, linkChannels);
        ReorderInterleaved(st.linkFrames.data(), static_cast<size_t>(got), static_cast<int>(linkChannels),
                           linkChannels == ch ? r.channelOrder : VorbisChannelOrderMap(static_cast<int>(linkChannels)));
        if (st.convert.active())
            st.convert.push(st.linkFrames.data(), static_cast<uint64_t>(got));
        else
            st.convert.append(st.linkFrames.data(), static_cast<uint64_t>(got), ch);
    }
    return done;
}

// The place of the stream's frame `frame` in vorbisfile's count (the links' own frames one after another).
ogg_int64_t VorbisfileFrame(VorbisReader& r, uint64_t frame) {
    OggVorbis_File& vf = r.state->file;
    ogg_int64_t own = 0;
    const long links = ov_streams(&vf);
    for (long i = 0; i < links; ++i) {
        const vorbis_info* info = ov_info(&vf, static_cast<int>(i));
        const ogg_int64_t length = ov_pcm_total(&vf, static_cast<int>(i));
        if (info == nullptr || info->rate <= 0 || length < 0) break;
        const uint64_t span = LinkFramesAtRate(static_cast<uint64_t>(length), static_cast<uint32_t>(info->rate),
                                               r.sampleRate);
        if (frame < span || i + 1 == links) {
            const uint64_t local = std::min(frame, span);
            return own + static_cast<ogg_int64_t>(std::min<uint64_t>(
                             static_cast<uint64_t>(length),
                             static_cast<uint64_t>(static_cast<unsigned __int128>(local) *
                                                   static_cast<uint32_t>(info->rate) / r.sampleRate)));
        }
        frame -= span;
        own += length;
    }
    return own + static_cast<ogg_int64_t>(frame);
}

// ---- The direct path: pages through libogg, packets through the codec library ----

constexpr size_t kReadBlock = 16384;
// Decoded frames held while no page has told their place yet (a long run of pages without a granule position
// is damage): beyond it they are taken to be where the next frame to deliver is.
constexpr size_t kMaxUnplacedFrames = 1 << 18;

// The page reader at `offset`, taking the pages of `serial`.
void ResetPages(VorbisReaderState& st, int64_t offset, long serial) {
    ogg_sync_reset(&st.sync);
    ogg_stream_reset_serialno(&st.os, static_cast<int>(serial));
    st.syncOffset = offset;
    st.lastPageNo = -1;
    st.skippingRepeats = false;
    st.stream->seek(offset);
}

// The next page of `serial` that starts before `end`; false when none does (or the data ends first). Damaged
// pages are skipped (their loss shows as a hole in the packets), and so are pages met again (a range of pages that
// damage repeated: their sequence number is not past the last page's), so that the stream goes on as if they were
// not there.
bool NextPage(VorbisReaderState& st, int64_t end, long serial, ogg_page* page) {
    for (;;) {
        const long n = ogg_sync_pageseek(&st.sync, page);
        if (n < 0) {
            st.syncOffset -= n;
            if (!st.inDamage) ++st.damagedStretches;
            st.inDamage = true;
            continue;
        }
        if (n == 0) {
            if (st.syncOffset >= end) return false;
            char* buffer = ogg_sync_buffer(&st.sync, static_cast<long>(kReadBlock));
            if (buffer == nullptr) return false;
            const size_t got = st.stream->read(buffer, kReadBlock);
            if (got == 0) return false;
            ogg_sync_wrote(&st.sync, static_cast<long>(got));
            continue;
        }
        const int64_t at = st.syncOffset;
        st.syncOffset += n;
        st.inDamage = false;
        if (at >= end) return false;
        if (ogg_page_serialno(page) != serial) continue;
        const long number = ogg_page_pageno(page);
        if (st.lastPageNo >= 0 && number <= st.lastPageNo) {
            if (!st.skippingRepeats)
                platform::Log("Ogg: stranky od %ld na pozici %lld uz byly (posledni %ld) - preskakuji se", number,
                              static_cast<long long>(at), st.lastPageNo);
            st.skippingRepeats = true;
            st.repeatedBytes += n;
            continue;
        }
        st.lastPageNo = number;
        st.skippingRepeats = false;
        return true;
    }
}

// Reads a link's three header packets (identification, comments, setup) into the decoder's configuration and
// notes where its audio pages start (the setup header ends its page).
bool ReadLinkHeaders(VorbisReaderState& st, VorbisLink& link) {
    ResetPages(st, link.offset, link.serial);
    std::vector<uint8_t> packets[3];
    size_t count = 0;
    ogg_page page;
    ogg_packet op;
    while (count < 3) {
        const int r = ogg_stream_packetout(&st.os, &op);
        if (r < 0) return false;
        if (r == 1) {
            if (op.bytes < 7 || op.packet[0] != 2 * count + 1 || std::memcmp(op.packet + 1, "vorbis", 6) != 0)
                return false;
            packets[count++].assign(op.packet, op.packet + op.bytes);
            continue;
        }
        if (!NextPage(st, link.end, link.serial, &page) || ogg_stream_pagein(&st.os, &page) != 0) return false;
    }
    if (ogg_stream_packetout(&st.os, &op) != 0) return false;
    link.dataOffset = st.syncOffset;
    // The first audio page found tells whether pages were lost before it (damaged pages are passed over unseen).
    const long headerPage = st.lastPageNo;
    if (NextPage(st, link.end, link.serial, &page))
        link.pagesLostAtStart = std::max<long>(0, ogg_page_pageno(&page) - headerPage - 1);
    std::vector<uint8_t>& h = link.headers;
    h.assign(1, 2);
    for (size_t k = 0; k < 2; ++k) {
        size_t n = packets[k].size();
        for (; n >= 255; n -= 255)
            h.push_back(255);
        h.push_back(static_cast<uint8_t>(n));
    }
    for (const auto& p : packets)
        h.insert(h.end(), p.begin(), p.end());
    return true;
}

// Where decoding starts for the place `granule` of a link: the start of its last page whose granule position lies
// at or before the place (by bisection; decoding from it tells the place at the end of that page), or the link's
// first audio page when none does.
int64_t PageBefore(VorbisReaderState& st, const VorbisLink& link, int64_t granule) {
    int64_t best = link.dataOffset;
    int64_t lo = link.dataOffset;
    int64_t hi = link.end;
    ogg_page page;
    while (hi - lo > 8192) {
        const int64_t mid = lo + (hi - lo) / 2;
        ResetPages(st, mid, link.serial);
        bool found = false;
        while (NextPage(st, hi, link.serial, &page)) {
            const int64_t g = ogg_page_granulepos(&page);
            if (g < 0) continue; // no packet ends on it
            if (g <= granule) {
                best = st.syncOffset - (page.header_len + page.body_len);
                lo = st.syncOffset;
            } else {
                hi = mid;
            }
            found = true;
            break;
        }
        if (!found) hi = mid;
    }
    return best;
}

// What the damaged bytes after a link's last whole page hold of its stream: the bytes of its time (those of pages
// met before, which damage repeated, left out), and the granule position that the headers still readable there carry
// on from the last whole page (page after page in sequence, each at most two seconds on: -1 when none does).
struct DamagedTail {
    int64_t streamBytes = 0;
    int64_t granule = -1;
};

DamagedTail ReadDamagedTail(VorbisReaderState& st, const VorbisLink& link, int64_t from, long lastPageNo,
                            int64_t lastGranule) {
    constexpr int64_t kMaxTail = 4 << 20; // a longer tail is counted whole
    DamagedTail tail;
    tail.streamBytes = link.end - from;
    if (tail.streamBytes > kMaxTail || !st.stream->seek(from)) return tail;
    std::vector<uint8_t> b(static_cast<size_t>(tail.streamBytes));
    if (st.stream->read(b.data(), b.size()) != b.size()) return tail;
    auto le = [&b](size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes - 1; k >= 0; --k)
            v = v << 8 | b[at + static_cast<size_t>(k)];
        return v;
    };
    bool repeat = false; // the stretch since the last header found is a page met before
    size_t stretch = 0;
    long next = lastPageNo + 1;
    for (size_t at = 0; at <= b.size(); ++at) {
        const bool header = at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0 && b[at + 4] == 0 &&
                            le(at + 14, 4) == static_cast<uint32_t>(link.serial);
        if (!header && at < b.size()) continue;
        if (repeat) tail.streamBytes -= static_cast<int64_t>(at - stretch);
        if (!header) break;
        stretch = at;
        const long number = static_cast<long>(le(at + 18, 4));
        const auto granule = static_cast<int64_t>(le(at + 6, 8));
        repeat = number <= lastPageNo;
        const int64_t before = tail.granule >= 0 ? tail.granule : lastGranule;
        if (number == next && granule > before && granule - before <= 2 * static_cast<int64_t>(link.rate)) {
            tail.granule = granule;
            ++next;
        }
    }
    return tail;
}

// The length of the file's last link. vorbisfile takes it from the last page of the file; when that page does not
// end the stream (a cut download, or pages that damage repeated at the end), the pages are walked to find where
// the stream really ends: the greatest granule position of a page not met before.
uint64_t LastLinkLength(VorbisReaderState& st, VorbisLink& link) {
    ogg_page page;
    ResetPages(st, std::max<int64_t>(link.dataOffset, link.end - 65536), link.serial);
    bool endsStream = false;
    for (;;) {
        st.lastPageNo = -1; // the file's last page as it stands, met before or not
        if (!NextPage(st, link.end, link.serial, &page)) break;
        endsStream = ogg_page_eos(&page) != 0;
    }
    if (endsStream) return link.length;
    ResetPages(st, link.dataOffset, link.serial);
    int64_t last = -1;
    int64_t lastEnd = link.dataOffset; // the end of the last page read whole
    uint64_t stretches = st.damagedStretches;
    st.repeatedBytes = 0;
    int64_t repeatedBefore = 0; // bytes of pages met again before lastEnd
    long lastPageNo = -1;
    while (NextPage(st, link.end, link.serial, &page)) {
        last = std::max<int64_t>(last, ogg_page_granulepos(&page));
        lastEnd = st.syncOffset;
        stretches = st.damagedStretches;
        repeatedBefore = st.repeatedBytes;
        lastPageNo = st.lastPageNo;
    }
    // Damaged pages after the last whole one (a cut leaves a page cut through, which is not passed over): the stream
    // runs on into them, and its length is reckoned from their bytes at the rate of the pages before, or taken from
    // the headers still readable in them where it is more. Pages met before (repeated by the damage) hold none of
    // the stream's time, so their bytes count on neither side.
    if (last > link.begin && lastEnd - repeatedBefore > link.dataOffset && st.damagedStretches != stretches) {
        const DamagedTail tail = ReadDamagedTail(st, link, lastEnd, lastPageNo, last);
        const double frames =
            std::max(static_cast<double>(last - link.begin) * static_cast<double>(lastEnd - link.dataOffset -
                                                                                  repeatedBefore + tail.streamBytes) /
                         static_cast<double>(lastEnd - link.dataOffset - repeatedBefore),
                     static_cast<double>(tail.granule - link.begin));
        platform::Log("Ogg: za posledni celou strankou (%lld) jsou uz jen poskozene stranky - delka odhadnuta na %.0f "
                      "snimku",
                      static_cast<long long>(lastEnd), frames);
        link.endsInDamage = true;
        return std::max<uint64_t>(link.length, static_cast<uint64_t>(frames));
    }
    const int64_t length = last - link.begin;
    if (length <= static_cast<int64_t>(link.length)) return link.length;
    platform::Log("Ogg: posledni stranka souboru stream nekonci - delka %lld misto %llu snimku",
                  static_cast<long long>(length), static_cast<unsigned long long>(link.length));
    return static_cast<uint64_t>(length);
}

// Makes link `index` the one that plays, its next frame the one at `granule`.
bool Reposition(VorbisReaderState& st, size_t index, int64_t granule) {
    VorbisLink& link = st.links[index];
    // A fresh decoder: nothing of the sound before the new place is left in it.
    if (!st.decoder.open(kMfVorbis, static_cast<int>(link.channels), static_cast<int>(link.rate), link.headers))
        return false;
    st.link = index;
    const int64_t page = granule > link.begin ? PageBefore(st, link, granule) : link.dataOffset;
    ResetPages(st, page, link.serial);
    st.fromLinkStart = page == link.dataOffset;
    st.pcm.clear();
    st.pcmPos = 0;
    st.positionKnown = false;
    st.want = granule;
    st.linkDone = false;
    st.silenceToEnd = false;
    st.pagesLost = st.fromLinkStart && link.pagesLostAtStart > 0;
    return true;
}

// Decodes the link's next packet; false when its pages are over (or it stops decoding in the stream's layout).
bool DecodeNextPacket(VorbisReaderState& st, uint32_t channels) {
    const VorbisLink& link = st.links[st.link];
    ogg_packet op;
    ogg_page page;
    for (;;) {
        const int r = ogg_stream_packetout(&st.os, &op);
        if (r == 1) break;
        if (r < 0) { // pages were lost: the decoder starts afresh after them and what follows fades in
            st.decoder.flushAfterLoss();
            st.pagesLost = true;
            continue;
        }
        const uint64_t stretches = st.damagedStretches;
        const bool more = NextPage(st, link.end, link.serial, &page);
        // Damaged pages passed over: named as damage (their time is played as silence where the pages after them
        // tell it, or the stream ends in them).
        if (st.damagedStretches != stretches) core::NoteLostDamagedFrames(0);
        if (!more) return false;
        ogg_stream_pagein(&st.os, &page);
    }
    if (op.bytes > 0 && (op.packet[0] & 1) == 0) { // a header packet met again carries no audio
        st.decoder.decode(op.packet, static_cast<size_t>(op.bytes), st.pcm);
        if (st.decoder.channels() != static_cast<int>(channels)) return false;
    }
    if (op.granulepos >= 0) {
        // The granule position is that of the frame after this packet's last one. On the last page it cuts the
        // end instead (the frames after it are never delivered), unless the link's only audio page is also its
        // last: then its first frame is the link's start.
        const int64_t pending = static_cast<int64_t>(st.pcm.size() / channels - st.pcmPos);
        // After lost pages the last page's granule is the only place known: what was decoded is put before it
        // (a block early at most) rather than straight after the sound before the loss.
        if (!op.e_o_s || st.pagesLost) {
            st.pcmGranule = op.granulepos - pending;
            st.positionKnown = true;
        } else if (!st.positionKnown) {
            st.pcmGranule = st.fromLinkStart ? link.begin : op.granulepos - pending;
            st.positionKnown = true;
        }
    }
    if (!st.positionKnown && st.pcm.size() / channels > kMaxUnplacedFrames) {
        st.pcmGranule = st.want;
        st.positionKnown = true;
    }
    return true;
}

// Up to `frames` frames of the link that plays, in its own format; fewer at its end (linkDone set).
uint64_t ReadLink(VorbisReaderState& st, float* dst, uint64_t frames) {
    const uint32_t ch = st.links[st.link].channels;
    uint64_t done = 0;
    while (done < frames && !st.linkDone) {
        const VorbisLink& link = st.links[st.link];
        const int64_t linkEnd = link.begin + static_cast<int64_t>(link.length);
        if (st.want >= linkEnd) {
            st.linkDone = true;
            continue;
        }
        if (st.silenceToEnd) {
            const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(linkEnd - st.want), frames - done);
            std::fill(dst + done * ch, dst + (done + n) * ch, 0.0f);
            core::NoteLostDamagedFrames(n);
            st.want += static_cast<int64_t>(n);
            done += n;
            continue;
        }
        size_t avail = st.pcm.size() / ch - st.pcmPos;
        if (st.positionKnown && avail > 0) {
            if (st.pcmGranule < st.want) { // before the place (a seek, the start's trimming): dropped
                const size_t drop =
                    static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(avail), st.want - st.pcmGranule));
                st.pcmPos += drop;
                st.pcmGranule += static_cast<int64_t>(drop);
                avail -= drop;
            } else if (st.pcmGranule > st.want) {
                // Lost pages: their time is played as silence, so that what follows keeps its place (and the
                // length holds). Without a loss seen (a place a seek reached a little early) it is passed.
                if (!st.pagesLost) {
                    st.want = st.pcmGranule;
                    continue;
                }
                const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(st.pcmGranule - st.want), frames - done,
                                                       static_cast<uint64_t>(std::max<int64_t>(0, linkEnd - st.want))});
                if (n == 0) {
                    st.want = st.pcmGranule;
                    continue;
                }
                std::fill(dst + done * ch, dst + (done + n) * ch, 0.0f);
                core::NoteLostDamagedFrames(n);
                st.want += static_cast<int64_t>(n);
                done += n;
                if (st.want >= st.pcmGranule) st.pagesLost = false;
                continue;
            }
        }
        if (!st.positionKnown || avail == 0) {
            if (st.positionKnown) {
                st.pcm.clear();
                st.pcmPos = 0;
            }
            if (DecodeNextPacket(st, ch)) continue;
            // The pages ended in the damaged last pages of the file: what they held (under a second, as a page
            // holds) plays as silence to the length reckoned for them, so the stream keeps its time. A longer loss
            // ends the stream where its sound ends.
            if (link.endsInDamage && st.link + 1 == st.links.size() && linkEnd - st.want < link.rate)
                st.silenceToEnd = true;
            else
                st.linkDone = true;
            continue;
        }
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>({avail, frames - done, static_cast<uint64_t>(linkEnd - st.want)}));
        std::memcpy(dst + done * ch, st.pcm.data() + st.pcmPos * ch, n * ch * sizeof(float));
        st.pcmPos += n;
        st.pcmGranule += static_cast<int64_t>(n);
        st.want += static_cast<int64_t>(n);
        done += n;
    }
    return done;
}

// Makes link `index` the one that plays from `local` frames of the stream into it; a link in another format than
// the stream's is converted from there.
bool EnterLink(VorbisReader& r, size_t index, uint64_t local) {
    VorbisReaderState& st = *r.state;
    const VorbisLink& link = st.links[index];
    local = std::min(local, link.streamLength);
    const bool converted = link.channels != r.channels || link.rate != r.sampleRate;
    // The link's own frame at that time (its rate's, rounded down).
    const uint64_t own = converted && link.rate != r.sampleRate
                             ? static_cast<uint64_t>(static_cast<unsigned __int128>(local) * link.rate / r.sampleRate)
                             : local;
    st.convert.stop();
    if (!Reposition(st, index, link.begin + static_cast<int64_t>(std::min(own, link.length)))) return false;
    if (converted && !st.convert.start(link.channels, link.rate, r.channels, r.sampleRate, link.streamLength - local))
        return false;
    return true;
}

// Up to `frames` frames of the links in order, each in the stream's format; fewer at the end.
uint64_t ReadDirect(VorbisReader& r, float* dst, uint64_t frames) {
    VorbisReaderState& st = *r.state;
    const uint32_t ch = r.channels;
    uint64_t done = 0;
    while (done < frames) {
        if (st.convert.waiting() > 0) {
            done += st.convert.take(dst + done * ch, frames - done);
            continue;
        }
        if (st.linkDone) {
            if (st.convert.active()) {
                st.convert.finish();
                continue;
            }
            if (st.link + 1 >= st.links.size()) break;
            if (!EnterLink(r, st.link + 1, 0)) {
                platform::Log("Ogg: dalsi cast retezeneho souboru (%zu) nejde dekodovat - konec", st.link + 1);
                st.links.resize(st.link + 1);
                break;
            }
            continue;
        }
        if (!st.convert.active()) {
            done += ReadLink(st, dst + done * ch, frames - done);
            continue;
        }
        const uint32_t linkChannels = st.links[st.link].channels;
        constexpr uint64_t kBlock = 4096;
        st.linkFrames.resize(static_cast<size_t>(kBlock * linkChannels));
        const uint64_t got = ReadLink(st, st.linkFrames.data(), kBlock);
        st.convert.push(st.linkFrames.data(), got);
    }
    return done;
}

bool SeekDirect(VorbisReader& r, uint64_t frame) {
    VorbisReaderState& st = *r.state;
    size_t index = 0;
    while (index + 1 < st.links.size() && st.links[index + 1].firstFrame <= frame)
        ++index;
    return EnterLink(r, index, frame - st.links[index].firstFrame);
}

// Sets up the direct path over vorbisfile's scan of a seekable file: the links that play, their headers, the
// start of the first. False leaves the reader on vorbisfile.
bool OpenDirect(VorbisReader& r, long playLinks) {
    VorbisReaderState& st = *r.state;
    OggVorbis_File& vf = st.file;
    if (!st.seekable || !ov_seekable(&vf) || playLinks <= 0 || vf.offsets == nullptr || vf.serialnos == nullptr ||
        vf.pcmlengths == nullptr)
        return false;
    ogg_sync_init(&st.sync);
    ogg_stream_init(&st.os, static_cast<int>(vf.serialnos[0]));
    st.oggReady = true;
    uint64_t first = 0;
    st.links.clear();
    for (long i = 0; i < playLinks; ++i) {
        VorbisLink link;
        link.offset = vf.offsets[i];
        // vorbisfile's offset after the last link is that of its last page: the link's pages run to the end.
        link.end = i + 1 < vf.links ? vf.offsets[i + 1] : st.stream->size();
        link.serial = vf.serialnos[i];
        link.begin = vf.pcmlengths[2 * i];
        if (vf.pcmlengths[2 * i + 1] < 0 || link.begin < 0) return false;
        link.length = static_cast<uint64_t>(vf.pcmlengths[2 * i + 1]);
        const vorbis_info* info = ov_info(&vf, static_cast<int>(i));
        if (info == nullptr || info->channels <= 0 || info->rate <= 0) return false;
        link.channels = static_cast<uint32_t>(info->channels);
        link.rate = static_cast<uint32_t>(info->rate);
        if (!ReadLinkHeaders(st, link)) return false;
        // vorbisfile places a link's start by its first audio page it can read: where the pages before it were
        // damaged, the first link is taken to start later than it does. Its sound starts at 0, as a stream's first
        // link does; what the lost pages held is played as silence (a page holds well under two seconds).
        if (i == 0 && link.pagesLostAtStart > 0 && link.begin > 0 &&
            link.begin <= (link.pagesLostAtStart + 1) * 2 * static_cast<int64_t>(r.sampleRate)) {
            platform::Log("Ogg: na zacatku chybi %ld poskozenych stranek (%lld snimku) - hraji se jako ticho",
                          link.pagesLostAtStart, static_cast<long long>(link.begin));
            link.length += static_cast<uint64_t>(link.begin);
            r.totalFrames += static_cast<uint64_t>(link.begin);
            link.begin = 0;
        }
        if (i + 1 == vf.links) {
            const uint64_t stated = LinkFramesAtRate(link.length, link.rate, r.sampleRate);
            link.length = LastLinkLength(st, link);
            r.totalFrames = r.totalFrames - stated + LinkFramesAtRate(link.length, link.rate, r.sampleRate);
        }
        link.firstFrame = first;
        link.streamLength = LinkFramesAtRate(link.length, link.rate, r.sampleRate);
        first += link.streamLength;
        st.links.push_back(std::move(link));
    }
    st.link = 0;
    st.decoder.close();
    return EnterLink(r, 0, 0);
}

Result VorbisRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    *read = 0;
    if (r->state == nullptr || (!r->state->opened && !r->state->direct) || r->channels == 0)
        return Result::InvalidOperation;
    auto* dst = static_cast<float*>(out);
    const uint64_t done = r->state->direct ? ReadDirect(*r, dst, frames) : ReadVorbisfile(*r, dst, frames);
    r->cursor += done;
    *read = done;
    if (done > 0) return Result::Success;
    // A source that gave up (a network failure) ends the data with an error, not as the end of the stream.
    if (r->state->stream->source->failed()) {
        core::NoteReadFailure(r->state->stream->source->lastError());
        return Result::IoError;
    }
    if (r->cutAtEnd && !r->cutNoted && !r->ended) {
        r->cutNoted = true;
        core::NoteCutShort("Ogg", r->cursor, r->totalFrames, r->sampleRate);
    }
    return Result::AtEnd;
}

Result VorbisSeek(core::DataSource* ds, uint64_t frame) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->state == nullptr) return Result::InvalidOperation;
    if (r->totalFrames > 0 && frame > r->totalFrames) frame = r->totalFrames;
    if (r->state->direct) {
        if (!SeekDirect(*r, frame)) return Result::Error;
        r->cursor = frame;
        return Result::Success;
    }
    if (!r->state->seekable) return DecodeForwardTo(*r, frame) ? Result::Success : Result::Error;
    if (ov_pcm_seek(&r->state->file, VorbisfileFrame(*r, frame)) != 0) return Result::Error;
    ForgetVorbisfileLink(*r->state);
    r->state->guard.reset();
    r->ended = false;
    r->cursor = frame;
    return Result::Success;
}

Result VorbisFormat(core::DataSource* ds, core::SampleFormat* f, uint32_t* c, uint32_t* rate, core::Channel* map,
                    size_t cap) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    *f = core::SampleFormat::F32;
    *c = r->channels;
    *rate = r->sampleRate;
    core::StandardChannelMap(r->channels, map, cap);
    return Result::Success;
}

Result VorbisCursor(core::DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<VorbisReader*>(ds)->cursor;
    return Result::Success;
}

Result VorbisLength(core::DataSource* ds, uint64_t* length) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    if (r->totalFrames == 0) return Result::NotImplemented;
    *length = r->totalFrames;
    return Result::Success;
}

const core::DataSourceVtable kVorbisVtable = {VorbisRead, VorbisSeek, VorbisFormat, VorbisCursor, VorbisLength,
                                              nullptr,    0};

} // namespace

bool IsOggVorbisFile(const std::string& path) {
    return MatchesFormat(path, {".ogg", ".oga"});
}

VorbisReader::~VorbisReader() {
    close();
}

bool VorbisReader::open(const std::string& path) {
    close();
    std::unique_ptr<io::ByteStream> stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    state = new (std::nothrow) VorbisReaderState();
    if (state == nullptr) return false;
    state->seekable = stream->source->isSeekable() && stream->size() >= 0;
    state->stream = std::move(stream);
    if (!OpenVorbisFile(*state)) {
        close();
        return false;
    }
    cutAtEnd = state->seekable && OggEndsInsideAPage(*state->stream);
    const vorbis_info* info = ov_info(&state->file, 0);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
        close();
        return false;
    }
    channels = static_cast<uint32_t>(info->channels);
    sampleRate = static_cast<uint32_t>(info->rate);
    channelOrder = VorbisChannelOrderMap(info->channels);
    // The length covers every link, those in another format at the first link's rate.
    const long links = ov_streams(&state->file);
    long playLinks = 0;
    for (long link = 0; link < links; ++link) {
        const vorbis_info* li = ov_info(&state->file, static_cast<int>(link));
        if (li == nullptr || li->channels <= 0 || li->rate <= 0) break;
        ++playLinks;
        const ogg_int64_t frames = ov_pcm_total(&state->file, static_cast<int>(link));
        if (frames < 0) {
            totalFrames = 0; // not seekable or damaged: unknown
            break;
        }
        totalFrames += LinkFramesAtRate(static_cast<uint64_t>(frames), static_cast<uint32_t>(li->rate), sampleRate);
    }
    // A file that seeks is decoded by the codec library from here on (faster than vorbisfile's own decoding).
    const bool directTried = totalFrames > 0 && state->seekable;
    if (directTried && OpenDirect(*this, playLinks)) {
        state->direct = true;
        CloseVorbisFile(*state);
    } else if (state->oggReady) {
        ogg_stream_clear(&state->os);
        ogg_sync_clear(&state->sync);
        state->oggReady = false;
        state->links.clear();
        state->decoder.close();
        state->convert.stop();
    }
    // vorbisfile leaves a chained file's link number pointing at the last link after the open (its length scan),
    // so the first reads would be taken for another link's audio; a seek to the start sets it right.
    // (After a failed start of the direct path the stream lies elsewhere too.)
    if (!state->direct && (links > 1 || directTried) && ov_seekable(&state->file) &&
        ov_pcm_seek(&state->file, 0) != 0) {
        close();
        return false;
    }
    cursor = 0;
    ended = false;
    if (core::DataSourceInit(&base, &kVorbisVtable) != Result::Success) {
        close();
        return false;
    }
    return true;
}

void VorbisReader::close() {
    core::DataSourceUninit(&base);
    if (state != nullptr) {
        CloseVorbisFile(*state);
        delete state;
        state = nullptr;
    }
    channels = sampleRate = 0;
    totalFrames = cursor = 0;
    ended = cutAtEnd = cutNoted = false;
    channelOrder.clear();
}

} // namespace audio
