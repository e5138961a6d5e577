#include "audio/decode/ogg_title_watch.h"

#include "audio/decode/vorbis_stream_decoder.h"

#include <cstring>
#include <ogg/ogg.h>
#include <vector>

namespace audio {

struct OggTitleWatchState {
    ogg_sync_state sync;
    ogg_stream_state stream;
    bool streamReady = false;
    int packetsInLink = 0; // packets taken from the current link so far
    bool linkIsFlac = false;
    bool done = false; // the current link's comments were read (or it has none to read)
};

namespace {

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A comment list as Vorbis, Opus and FLAC write it: vendor, count, then "KEY=value" entries, lengths little-endian.
std::string TitleOfCommentList(const uint8_t* p, size_t size) {
    size_t at = 0;
    if (size < 4) return {};
    const uint32_t vendor = Le32(p);
    if (vendor > size - 4) return {};
    at = 4 + vendor;
    if (size - at < 4) return {};
    uint32_t count = Le32(p + at);
    at += 4;
    std::vector<std::string> comments;
    while (count-- > 0 && size - at >= 4) {
        const uint32_t length = Le32(p + at);
        at += 4;
        if (length > size - at) break;
        comments.emplace_back(reinterpret_cast<const char*>(p + at), length);
        at += length;
    }
    return VorbisStreamDecoder::TitleFromComments(comments);
}

// The title in one packet of a link (an empty text when it holds none); `done` is set once the link's comments
// were seen or cannot come any more.
std::string TitleOfPacket(OggTitleWatchState& s, const uint8_t* p, size_t size) {
    const int index = s.packetsInLink++;
    if (index == 0) {
        s.linkIsFlac = size >= 5 && std::memcmp(p,
                                                "\x7f"
                                                "FLAC",
                                                5) == 0;
        return {};
    }
    if (!s.linkIsFlac) {
        s.done = true;
        if (size >= 8 && std::memcmp(p, "OpusTags", 8) == 0) return TitleOfCommentList(p + 8, size - 8);
        if (size >= 7 && std::memcmp(p, "\x03vorbis", 7) == 0) return TitleOfCommentList(p + 7, size - 7);
        return {};
    }
    // FLAC: metadata blocks, one a packet; the last carries the top bit in its type.
    if (size < 4) {
        s.done = true;
        return {};
    }
    if ((p[0] & 0x80) != 0) s.done = true;
    if ((p[0] & 0x7f) == 4) {
        s.done = true;
        return TitleOfCommentList(p + 4, size - 4);
    }
    return {};
}

} // namespace

OggTitleWatch::OggTitleWatch() : state_(std::make_unique<OggTitleWatchState>()) {
    ogg_sync_init(&state_->sync);
}

OggTitleWatch::~OggTitleWatch() {
    if (state_->streamReady) ogg_stream_clear(&state_->stream);
    ogg_sync_clear(&state_->sync);
}

std::string OggTitleWatch::feed(const uint8_t* data, size_t size) {
    OggTitleWatchState& s = *state_;
    std::string found;
    while (size > 0) {
        // Fed in slices so that the sync buffer stays small whatever the caller hands over.
        const size_t slice = size < 65536 ? size : 65536;
        char* buffer = ogg_sync_buffer(&s.sync, static_cast<long>(slice));
        if (buffer == nullptr) return found;
        std::memcpy(buffer, data, slice);
        ogg_sync_wrote(&s.sync, static_cast<long>(slice));
        data += slice;
        size -= slice;
        ogg_page page;
        for (;;) {
            const int r = ogg_sync_pageout(&s.sync, &page);
            if (r == 0) break;
            if (r < 0) continue; // skipped bytes that were no page
            if (ogg_page_bos(&page)) {
                // A new link: its own headers follow. (Of links multiplexed side by side, the last one begun is read.)
                if (s.streamReady) ogg_stream_clear(&s.stream);
                ogg_stream_init(&s.stream, ogg_page_serialno(&page));
                s.streamReady = true;
                s.packetsInLink = 0;
                s.linkIsFlac = false;
                s.done = false;
            }
            if (!s.streamReady || s.done || ogg_page_serialno(&page) != s.stream.serialno) continue;
            if (ogg_stream_pagein(&s.stream, &page) != 0) continue;
            ogg_packet packet;
            while (!s.done && ogg_stream_packetout(&s.stream, &packet) == 1) {
                std::string title = TitleOfPacket(s, packet.packet, static_cast<size_t>(packet.bytes));
                if (!title.empty()) found = std::move(title);
            }
        }
    }
    return found;
}

} // namespace audio
