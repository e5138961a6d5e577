/*
 * Compressed video packets go through libavcodec and come out as 8-bit pictures with a luma plane
 * and interleaved U, V chroma. send puts in one packet and receive takes out one picture, so a
 * caller repeats receive until it returns false. If the decoder wants its output taken first, send
 * parks pictures in a queue that receive empties before it asks the decoder again, which keeps
 * their order. sendEnd starts the drain at the stream's end; flush drops what is pending and lets
 * packets in again. The row helpers convert higher bit depths and other chroma layouts for
 * receive.
 */
#include "platform/media/system_video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

AVCodecID CodecId(SystemVideoCodec codec) {
    switch (codec) {
    case SystemVideoCodec::H264:
        return AV_CODEC_ID_H264;
    case SystemVideoCodec::Hevc:
        return AV_CODEC_ID_HEVC;
    case SystemVideoCodec::Mpeg4:
        return AV_CODEC_ID_MPEG4;
    case SystemVideoCodec::Mpeg2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case SystemVideoCodec::Mpeg1:
        return AV_CODEC_ID_MPEG1VIDEO;
    case SystemVideoCodec::Vc1:
        return AV_CODEC_ID_VC1;
    case SystemVideoCodec::Vp8:
        return AV_CODEC_ID_VP8;
    case SystemVideoCodec::Vp9:
        return AV_CODEC_ID_VP9;
    case SystemVideoCodec::Av1:
        return AV_CODEC_ID_AV1;
    case SystemVideoCodec::Flv1:
        return AV_CODEC_ID_FLV1;
    case SystemVideoCodec::MsVideo1:
        return AV_CODEC_ID_MSVIDEO1;
    case SystemVideoCodec::Wmv3:
        return AV_CODEC_ID_WMV3;
    case SystemVideoCodec::Msmpeg4v3:
        return AV_CODEC_ID_MSMPEG4V3;
    case SystemVideoCodec::Wmv1:
        return AV_CODEC_ID_WMV1;
    case SystemVideoCodec::Tscc2:
        return AV_CODEC_ID_TSCC2;
    case SystemVideoCodec::Wmv2:
        return AV_CODEC_ID_WMV2;
    }
    // A value outside the switch ends here; no decoder is registered under this id, so open then
    // fails at the decoder lookup.
    return AV_CODEC_ID_NONE;
}

// Packet and picture times are whole microseconds inside the decoder: send multiplies seconds by
// 1e6 and receive divides by 1e6, so the two must change together with this.
constexpr AVRational kMicros{1, 1000000};
constexpr int kMaxSide = 16384;
// 67,108,864 pixels: 16384 x 4096 just fits, 16384 x 4097 does not. The 64-bit type matches the
// product receive compares with it.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

// How a picture layout maps onto NV12: chroma subsampling shifts and the bit depth of the samples.
struct Layout {
    // Stays false for a layout the conversion cannot read; receive then counts the frame in
    // unsupported_ and goes on to the next.
    bool ok = false;
    bool semiPlanar = false; // already NV12
    bool gray = false;
    // Powers of two: 0 is full resolution, 1 half, 2 a quarter. 4:2:0 is 1 and 1, 4:2:2 is 1 and
    // 0, 4:1:1 is 2 and 0.
    int chromaShiftX = 1, chromaShiftY = 1;
    int depth = 8;
};

// Decides from libavutil's pixel format description, not from a list of formats, so planar YUV of
// 8 to 16 bits passes with whatever subsampling it has. An early return hands back ok = false.
Layout LayoutOf(int format) {
    Layout l;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // Big-endian samples are turned away because the helpers below copy two bytes straight into a
    // uint16_t and do not swap them.
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)))
        return l;
    // Must come before the plane test further down: NV12 keeps U and V together in plane 1, so
    // that test would refuse it.
    if (format == AV_PIX_FMT_NV12) {
        l.ok = l.semiPlanar = true;
        return l;
    }
    // Packed YUV is refused. Gray formats do not carry the planar flag, hence the exception for a
    // single component.
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components != 1) return l;
    l.depth = d->comp[0].depth;
    // The lower bound keeps the shifts by depth - 8 and depth - 9 in the sample helpers valid, as
    // 8 bits takes its own branch there; the upper one matches their 16-bit reads.
    if (l.depth < 8 || l.depth > 16) return l;
    if (d->nb_components == 1) {
        l.ok = l.gray = true;
        return l;
    }
    // U and V must have planes 1 and 2 to themselves. A fourth component, alpha, is let through
    // and its plane is not read.
    if (d->nb_components < 3 || d->comp[1].plane != 1 || d->comp[2].plane != 2) return l;
    l.chromaShiftX = d->log2_chroma_w;
    l.chromaShiftY = d->log2_chroma_h;
    l.ok = true;
    return l;
}

// Rounds to the nearest 8-bit value. For 10 bits, 512 gives (512 + 2) >> 2 = 128, while 1023 gives
// 1025 >> 2 = 256, which is why the result is cut at 255. memcpy makes the 16-bit read valid at
// any alignment.
inline uint8_t Sample(const uint8_t* row, int x, int depth) {
    if (depth == 8) return row[x];
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return static_cast<uint8_t>(std::min(255, (v + (1 << (depth - 9))) >> (depth - 8)));
}

inline int Raw16(const uint8_t* row, uint32_t x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
}

// A sample in 1/4 steps of 8 bits (10 bits of room), for interpolating before rounding.
inline int Quarter(const uint8_t* row, int x, int depth) {
    if (depth == 8) return row[x] * 4;
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    // A 9-bit sample is doubled and a 10-bit one passes unchanged; neither needs rounding.
    if (depth <= 10) return v << (10 - depth);
    // 12 bits: (4095 + 2) >> 2 = 1024, one step over the 10-bit top. The caller's final clamp
    // takes care of that.
    return (v + (1 << (depth - 11))) >> (depth - 10);
}

// n samples of more than 8 bits as Sample gives them. Eight at a time: the rounding added with saturation and the
// shift leave a value that the saturating pack cuts at 255 where Sample's sum, taken without saturation, would also
// exceed 255 after the shift.
void NarrowRow(const uint8_t* row, uint8_t* out, uint32_t n, int depth) {
    uint32_t x = 0;
#if defined(__SSE2__)
    // Needs a depth of at least 9; receive copies 8-bit rows with memcpy instead.
    const __m128i rounding = _mm_set1_epi16(static_cast<short>(1 << (depth - 9)));
    const __m128i shift = _mm_cvtsi32_si128(depth - 8);
    for (; x + 8 <= n; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
        const __m128i narrowed = _mm_srl_epi16(_mm_adds_epu16(v, rounding), shift);
        // The pack reads its words as signed. The shift is by at least 1, so no word exceeds 32767
        // and a large one becomes 255, not 0.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(narrowed, narrowed));
    }
#endif
    // Finishes the last 0 to 7 samples after the SSE2 loop, or does the whole row without SSE2.
    for (; x < n; ++x)
        out[x] = Sample(row, static_cast<int>(x), depth);
}

// n U bytes and n V bytes as n pairs U, V.
void InterleaveRow(const uint8_t* u, const uint8_t* v, uint8_t* out, uint32_t n) {
    uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= n; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        // The low halves give pairs 0 to 7 and the high halves pairs 8 to 15, so 16 columns fill
        // 32 output bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; x < n; ++x) {
        out[2 * x] = u[x];
        out[2 * x + 1] = v[x];
    }
}

// Weights (in 1/4096) of the chroma rows around a picture row: the one row itself, or bicubic (ffmpeg's default
// filter, B = 0, C = 0.6) for a picture row a quarter of a chroma row above (kQuarterAbove: chroma rows k - 2 .. k + 1
// for picture row 2k) or below (kQuarterBelow: rows k - 1 .. k + 2 for picture row 2k + 1) the middle chroma row.
constexpr int kWholeRow[4] = {4096, 0, 0, 0};
// The weights sum to 4096 (-115 + 985 + 3572 - 346), so flat chroma keeps its value. The two sets
// mirror each other, with 3572 on the nearest chroma row; a change to one needs the same change to
// the other.
constexpr int kQuarterAbove[4] = {-115, 985, 3572, -346};
constexpr int kQuarterBelow[4] = {-346, 3572, 985, -115};

// The chroma of one picture row from four chroma rows of samples of more than 8 bits (4:2:0): for each of n columns,
// the rows' samples weighted, rounded once and cut to 0..255, U and V interleaved. Eight columns at a time while the
// samples fit in 16 signed bits (up to 14 bits): the weighted pairs summed in 32 bits, which then shift and pack with
// saturation to the same bytes as the scalar sum below.
void FilterChromaRow(const uint8_t* const* u, const uint8_t* const* v, const int* weights, int depth, uint8_t* out,
                     uint32_t n) {
    // The shift removes the 12 bits of the weights and the depth - 8 bits above 8 in one go. For
    // 10 bits it is 14: a flat 512 sums to 2,097,152, and adding 8192 and shifting gives 128.
    const int shift = depth + 4, half = 1 << (depth + 3);
    uint32_t x = 0;
#if defined(__SSE2__)
    if (depth <= 14) {
        // Puts two weights in one 32-bit lane in the order the unpacked samples have, so that the
        // multiply-add yields a * low + b * high. Going through uint16_t keeps a negative low
        // weight from spreading its sign bits over the high one.
        auto pair = [](int low, int high) {
            return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                                                   static_cast<uint16_t>(low)));
        };
        const __m128i w01 = pair(weights[0], weights[1]), w23 = pair(weights[2], weights[3]);
        const __m128i rounding = _mm_set1_epi32(half);
        const __m128i count = _mm_cvtsi32_si128(shift);
        auto filter8 = [&](const uint8_t* const* r) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[0] + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[1] + 2 * x));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[2] + 2 * x));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[3] + 2 * x));
            __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                                        _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23));
            __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(c, d), w23));
            // An arithmetic shift, so a sum made negative by the outer weights stays negative and
            // the unsigned pack cuts it to 0.
            low = _mm_sra_epi32(_mm_add_epi32(low, rounding), count);
            high = _mm_sra_epi32(_mm_add_epi32(high, rounding), count);
            // The low and high halves hold columns 0 to 3 and 4 to 7; packing them in this order
            // restores the column order.
            const __m128i words = _mm_packs_epi32(low, high);
            return _mm_packus_epi16(words, words);
        };
        for (; x + 8 <= n; x += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(filter8(u), filter8(v)));
    }
#endif
    // The scalar form, for the leftover columns and for 15 and 16 bits. The positive weights total
    // 4557, so the largest sum is 65535 * 4557, about 299 million, and fits an int.
    auto filtered = [&](const uint8_t* const* r, uint32_t at) {
        const int sum = weights[0] * Raw16(r[0], at) + weights[1] * Raw16(r[1], at) + weights[2] * Raw16(r[2], at) +
                        weights[3] * Raw16(r[3], at);
        return static_cast<uint8_t>(std::clamp((sum + half) >> shift, 0, 255));
    };
    for (; x < n; ++x) {
        out[2 * x] = filtered(u, x);
        out[2 * x + 1] = filtered(v, x);
    }
}

} // namespace

// Owns the libavcodec objects and the parked pictures. The outer class keeps one Impl for its
// whole life and empties it with release, so its methods use impl_ without a null check.
struct SystemVideoDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::deque<AVFrame*> held; // pictures taken out while a packet waited to go in
    // Set by sendEnd. While it is set send refuses packets; flush or release clears it.
    bool draining = false;

    ~Impl() { release(); }
    // Works on a half-built state and may run repeatedly, since the free functions set the
    // context, packet and frame pointers to null. The loop frees through a copy of each queued
    // pointer, so the queue has to be cleared right after.
    void release() {
        for (AVFrame* f : held)
            av_frame_free(&f);
        held.clear();
        if (context) avcodec_free_context(&context);
        if (packet) av_packet_free(&packet);
        if (frame) av_frame_free(&frame);
        draining = false;
    }
};

SystemVideoDecoder::SystemVideoDecoder() : impl_(std::make_unique<Impl>()) {}
SystemVideoDecoder::~SystemVideoDecoder() = default;

// Drops a stream already open, then builds the new one. A failure on the way writes its reason to
// error, if given, and releases everything, so isOpen is false afterwards.
bool SystemVideoDecoder::open(SystemVideoCodec codec, uint32_t width, uint32_t height,
                              const std::vector<uint8_t>& extradata, int threads, std::string* error, bool bitExact) {
    close();
    auto fail = [&](const char* why) {
        if (error) *error = why;
        impl_->release();
        return false;
    };
    const AVCodec* decoder = avcodec_find_decoder(CodecId(codec));
    if (!decoder) return fail("dekoder v knihovne chybi");
    impl_->context = avcodec_alloc_context3(decoder);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
    if (!impl_->context || !impl_->packet || !impl_->frame) return fail("malo pameti");
    AVCodecContext* c = impl_->context;
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    c->pkt_timebase = kMicros;
    // The program's picture limit (16384 pixels a side, 8192 x 8192 in all): libavcodec refuses a larger picture
    // before it sizes buffers for it.
    c->max_pixels = kMaxPixels;
    // 0 lets libavcodec choose the number of threads; a negative value means one.
    c->thread_count = threads < 0 ? 1 : threads;
    if (bitExact) c->flags |= AV_CODEC_FLAG_BITEXACT;
    // Must be set before avcodec_open2. Frame threading holds pictures back for some packets, so
    // the last ones come out only after sendEnd.
    c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (!extradata.empty()) {
        // Decoders may read a little past the end of the data, so the copy gets zeroed padding. It
        // must come from av_mallocz because the context takes ownership and frees it with itself.
        c->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return fail("malo pameti");
        std::memcpy(c->extradata, extradata.data(), extradata.size());
        c->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(c, decoder, nullptr) < 0) return fail("dekoder odmitl parametry");
    unsupported_ = 0;
    return true;
}

void SystemVideoDecoder::close() {
    impl_->release();
}

bool SystemVideoDecoder::isOpen() const {
    return impl_->context != nullptr;
}

// Returns true when the decoder took the packet. It refuses empty data, a closed decoder and input
// after sendEnd.
bool SystemVideoDecoder::send(const uint8_t* data, size_t size, double pts, bool keyframe) {
    Impl& d = *impl_;
    if (!d.context || !data || size == 0 || d.draining) return false;
    // Gives the packet its own padded buffer, so the caller's data is no longer needed after the
    // return.
    if (av_new_packet(d.packet, static_cast<int>(size)) < 0) return false;
    std::memcpy(d.packet->data, data, size);
    // 0.04 s becomes 40000. A negative time, or NaN, which fails the comparison, is sent as
    // unknown.
    d.packet->pts = pts >= 0 ? static_cast<int64_t>(std::llround(pts * 1e6)) : AV_NOPTS_VALUE;
    d.packet->dts = AV_NOPTS_VALUE;
    if (keyframe) d.packet->flags |= AV_PKT_FLAG_KEY;
    int r = avcodec_send_packet(d.context, d.packet);
    // A packet answered with EAGAIN was not consumed, so the same one is offered again after each
    // picture taken out. If no picture comes or memory runs out, the loop ends with r still EAGAIN
    // and send returns false; pictures already parked stay for receive.
    while (r == AVERROR(EAGAIN)) {
        // The decoder wants its output taken first: keep the pictures for receive.
        AVFrame* f = av_frame_alloc();
        if (!f) break;
        if (avcodec_receive_frame(d.context, f) < 0) {
            av_frame_free(&f);
            break;
        }
        d.held.push_back(f);
        r = avcodec_send_packet(d.context, d.packet);
    }
    av_packet_unref(d.packet);
    return r >= 0;
}

void SystemVideoDecoder::sendEnd() {
    Impl& d = *impl_;
    if (!d.context || d.draining) return;
    // A null packet tells libavcodec that the input has ended, so it lets out the pictures it was
    // holding back for reordering or threading.
    avcodec_send_packet(d.context, nullptr);
    d.draining = true;
}

// Forgets parked and buffered pictures but keeps the decoder open with its parameters. Plane
// pointers handed out by the last receive lose their frame here.
void SystemVideoDecoder::flush() {
    Impl& d = *impl_;
    if (!d.context) return;
    for (AVFrame* f : d.held)
        av_frame_free(&f);
    d.held.clear();
    av_frame_unref(d.frame);
    // Also ends libavcodec's drain state, which would otherwise refuse new packets; draining is
    // cleared to match.
    avcodec_flush_buffers(d.context);
    d.draining = false;
}

// Fills picture with the next usable frame. With planes set, 8-bit 4:2:0 may be returned as
// pointers into the decoder's frame instead of a copy.
bool SystemVideoDecoder::receive(Nv12Picture& picture, bool planes) {
    Impl& d = *impl_;
    if (!d.context) return false;
    for (;;) {
        AVFrame* f = d.frame;
        // Parked pictures left the decoder before anything it still holds, so they go first. The
        // old frame is released beforehand because av_frame_move_ref overwrites its target without
        // freeing it, and the emptied shell is then freed.
        if (!d.held.empty()) {
            av_frame_unref(d.frame);
            av_frame_move_ref(d.frame, d.held.front());
            av_frame_free(&d.held.front());
            d.held.pop_front();
        } else if (avcodec_receive_frame(d.context, d.frame) < 0) {
            // Covers a decoder that needs more packets, the end of the drain and a decoding error
            // alike.
            return false;
        }
        // Worked out anew per frame, as a stream can change its format or size midway.
        const Layout layout = LayoutOf(f->format);
        if (!layout.ok || f->width <= 0 || f->height <= 0 || f->width > kMaxSide || f->height > kMaxSide ||
            static_cast<int64_t>(f->width) * f->height > kMaxPixels) {
            ++unsupported_;
            av_frame_unref(f);
            continue;
        }
        const uint32_t w = static_cast<uint32_t>(f->width), h = static_cast<uint32_t>(f->height);
        // Rounded up to even: 1919 becomes 1920, 1920 stays.
        const uint32_t aw = (w + 1) & ~1u, ah = (h + 1) & ~1u;
        const bool i420 = !layout.semiPlanar && !layout.gray && layout.depth == 8 && layout.chromaShiftX == 1 &&
                          layout.chromaShiftY == 1;
        // Cleared first, so a picture object used again does not keep pointers into a frame
        // already released.
        picture.planeY = picture.planeU = picture.planeV = nullptr;
        picture.pitchY = picture.pitchUV = 0;
        picture.width = w;
        picture.height = h;
        picture.fullRange = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                            f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
        // Untagged video, and matrices not named here, are judged by height: 1280x720 counts as
        // BT.709, 720x576 does not.
        if (f->colorspace == AVCOL_SPC_BT709)
            picture.bt709 = true;
        else if (f->colorspace == AVCOL_SPC_BT470BG || f->colorspace == AVCOL_SPC_SMPTE170M ||
                 f->colorspace == AVCOL_SPC_FCC)
            picture.bt709 = false;
        else
            picture.bt709 = h >= 720;
        const int64_t t = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
        // -1 marks an unknown time, the counterpart of a negative pts given to send.
        picture.pts = t != AV_NOPTS_VALUE ? static_cast<double>(t) / 1e6 : -1.0;
        // One pitchUV serves both chroma planes, so their line sizes must agree. Negative
        // (bottom-up) line sizes fail the tests as well. This branch leaves bytes, stride and the
        // allocated size as they were, so a non-null planeY tells which form was returned.
        if (planes && i420 && f->linesize[0] >= f->width && f->linesize[1] >= (f->width + 1) / 2 &&
            f->linesize[2] == f->linesize[1]) {
            // Kept referenced in d.frame until the next call.
            picture.planeY = f->data[0];
            picture.planeU = f->data[1];
            picture.planeV = f->data[2];
            picture.pitchY = static_cast<size_t>(f->linesize[0]);
            picture.pitchUV = static_cast<size_t>(f->linesize[1]);
            return true;
        }
        // 8-bit 4:2:0 stays NV12; other layouts keep a chroma row per picture row.
        const bool perRow = !layout.semiPlanar && !layout.gray &&
                            !(layout.depth == 8 && layout.chromaShiftX == 1 && layout.chromaShiftY == 1);
        // Implies perRow. It covers 4:4:4 at the accepted depths, where chroma rows are twice as
        // wide as luma rows.
        const bool perPixel = perRow && layout.chromaShiftX == 0 && layout.chromaShiftY == 0;
        picture.chromaPerRow = perRow;
        picture.chromaPerPixel = perPixel;
        picture.allocWidth = aw;
        picture.allocHeight = ah;
        picture.stride = aw;
        // For 1920x1080 luma takes 2,073,600 bytes; chroma adds 1,036,800 as NV12, 2,073,600 with
        // a row per picture row and 4,147,200 with a pair per pixel.
        picture.bytes.resize(static_cast<size_t>(aw) * ah + static_cast<size_t>(aw) * (perPixel ? 2 * ah
                                                                                       : perRow ? ah
                                                                                                : ah / 2));
        uint8_t* luma = picture.bytes.data();
        uint8_t* chroma = luma + static_cast<size_t>(aw) * ah;
        // Rounded up, so cw pairs fill exactly aw bytes and ch equals ah / 2: chroma at half width
        // needs no extra column for an odd picture.
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (layout.semiPlanar) {
            // Row by row, because the decoder's line size usually includes alignment padding that
            // the output stride does not.
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(luma + y * aw, f->data[0] + y * f->linesize[0], w);
            for (uint32_t y = 0; y < ch; ++y)
                std::memcpy(chroma + y * aw, f->data[1] + y * f->linesize[1], cw * 2);
        } else {
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = f->data[0] + y * f->linesize[0];
                uint8_t* out = luma + y * aw;
                if (layout.depth == 8)
                    std::memcpy(out, row, w);
                else
                    NarrowRow(row, out, w, layout.depth);
            }
            if (layout.gray) {
                // 128 is the neutral chroma value, which leaves the picture gray.
                std::memset(chroma, 128, static_cast<size_t>(aw) * ch);
            } else if (!perRow) {
                for (uint32_t y = 0; y < ch; ++y) {
                    uint8_t* out = chroma + y * aw;
                    const uint8_t* u = f->data[1] + y * f->linesize[1];
                    const uint8_t* v = f->data[2] + y * f->linesize[2];
                    InterleaveRow(u, v, out, cw);
                }
            } else if (perPixel) {
                for (uint32_t y = 0; y < h; ++y) {
                    const uint8_t* u = f->data[1] + y * f->linesize[1];
                    const uint8_t* v = f->data[2] + y * f->linesize[2];
                    uint8_t* out = chroma + y * 2 * aw;
                    for (uint32_t x = 0; x < w; ++x) {
                        out[2 * x] = Sample(u, static_cast<int>(x), layout.depth);
                        out[2 * x + 1] = Sample(v, static_cast<int>(x), layout.depth);
                    }
                    // Repeats the last pair. With w = 5, bytes 8 and 9 are copied to 10 and 11.
                    if (aw != w) {
                        out[2 * w] = out[2 * w - 2];
                        out[2 * w + 1] = out[2 * w - 1];
                    }
                }
                if (ah != h) std::memcpy(chroma + h * 2 * aw, chroma + (h - 1) * 2 * aw, 2 * aw);
            } else {
                const int sy = layout.chromaShiftY, sx = layout.chromaShiftX, depth = layout.depth;
                // Rounded up as the decoder's planes are: 1079 rows at shift 1 give 540. The last
                // row and column bound the clamps below.
                const int chromaRows = static_cast<int>((h + (1u << sy) - 1) >> sy);
                const int chromaCols = static_cast<int>((w + (1u << sx) - 1) >> sx);
                for (uint32_t y = 0; y < h; ++y) {
                    // Vertically subsampled chroma lies midway between its two picture rows, so a picture row sits
                    // a quarter of a chroma row from the nearer one. It is interpolated with ffmpeg's default
                    // (bicubic) filter over four chroma rows, edges repeated: the interpolation that matches
                    // ffmpeg's conversion of these pictures (a linear one differs from it by about 44 dB).
                    int rows[4] = {static_cast<int>(y), 0, 0, 0};
                    const int* weights = kWholeRow;
                    int taps = 1;
                    if (sy == 1) {
                        // Picture row 4 reads chroma rows 0 to 3 and row 5 reads 1 to 4; both lean
                        // on row 2. At the top, row 0 would start at -2 and clamps to rows 0, 0,
                        // 0, 1.
                        const int k = static_cast<int>(y / 2);
                        const int first = (y & 1) ? k - 1 : k - 2;
                        for (int j = 0; j < 4; ++j)
                            rows[j] = std::clamp(first + j, 0, chromaRows - 1);
                        weights = (y & 1) ? kQuarterBelow : kQuarterAbove;
                        taps = 4;
                    } else if (sy > 1) {
                        // Coarser vertical subsampling takes the covering row without
                        // interpolation: with shift 2, picture row 7 uses chroma row 1.
                        rows[0] = std::min(chromaRows - 1, static_cast<int>(y >> sy));
                    }
                    const uint8_t* uRows[4];
                    const uint8_t* vRows[4];
                    // With one tap the other entries stay unset, so at must not look beyond taps.
                    for (int j = 0; j < taps; ++j) {
                        uRows[j] = f->data[1] + rows[j] * f->linesize[1];
                        vRows[j] = f->data[2] + rows[j] * f->linesize[2];
                    }
                    auto at = [&](const uint8_t* const* r, int x) {
                        // The scale is 4096 from the weights times 4 from Quarter.
                        int sum = 0; // 1/16384 steps
                        for (int j = 0; j < taps; ++j)
                            sum += weights[j] * Quarter(r[j], x, depth);
                        return sum;
                    };
                    uint8_t* out = chroma + y * aw;
                    if (taps == 4 && sx == 1 && depth > 8) {
                        // The common case (10-bit 4:2:0) in one pass over the raw samples, rounded once.
                        FilterChromaRow(uRows, vRows, weights, depth, out, cw);
                        continue;
                    }
                    for (uint32_t x = 0; x < cw; ++x) {
                        int uSum, vSum; // 1/32768 steps
                        if (sx == 0) {
                            // Full-width chroma is halved by averaging two neighbours. With 5
                            // columns the last pair is 4 and 4, as c1 stops at the edge.
                            const int c0 = static_cast<int>(2 * x), c1 = std::min(c0 + 1, chromaCols - 1);
                            uSum = at(uRows, c0) + at(uRows, c1);
                            vSum = at(vRows, c0) + at(vRows, c1);
                        } else {
                            // At shift 1 this is column x itself; at shift 2 two output pairs
                            // share a column (x = 2 and 3 both read 1). Doubling brings the sum to
                            // the same scale as the average above.
                            const int c = std::min(chromaCols - 1, static_cast<int>((2 * x) >> sx));
                            uSum = 2 * at(uRows, c);
                            vSum = 2 * at(vRows, c);
                        }
                        // Adds half a step, then divides by 32768: a flat 8-bit 128 sums to
                        // 4,194,304 and comes back as 128. The clamp is needed because the
                        // negative weights can overshoot at sharp edges.
                        out[2 * x] = static_cast<uint8_t>(std::clamp((uSum + 16384) >> 15, 0, 255));
                        out[2 * x + 1] = static_cast<uint8_t>(std::clamp((vSum + 16384) >> 15, 0, 255));
                    }
                }
                if (ah != h) std::memcpy(chroma + h * aw, chroma + (h - 1) * aw, aw);
            }
        }
        // Pad the odd column and row so the area outside the picture is defined.
        if (aw != w)
            for (uint32_t y = 0; y < h; ++y)
                luma[y * aw + w] = luma[y * aw + w - 1];
        // Done after the column padding, so the copied row already includes its padded last byte.
        if (ah != h) std::memcpy(luma + h * aw, luma + (h - 1) * aw, aw);
        // The pixels are copied by now, so the buffer can go back to the decoder, unlike in the
        // planes branch.
        av_frame_unref(f);
        return true;
    }
}

} // namespace platform
