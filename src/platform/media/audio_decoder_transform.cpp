/*
 * Turns packets of compressed audio into interleaved 32-bit float through libavcodec. Opening
 * builds a complete private decoder state and installs it only when every step succeeded, so
 * decoding and flushing do nothing useful before that. Streams with their own sync marks are first
 * collected in a byte buffer and cut into whole frames; other kinds go to the codec one packet per
 * call. Each decoded frame is converted, appended to the caller's vector and, for lossy codecs,
 * passed through a guard that also hears of refused packets and gaps. The state is unsynchronised,
 * so one thread at a time may use a decoder.
 */
#include "platform/media/audio_decoder_transform.h"

#include "audio/core/coded_frame_length.h"
#include "audio/core/damaged_frame_guard.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace audio {

// Owns the libavcodec objects, which keeps that library's types out of the header. It may exist
// half built while opening is in progress, so any of the three pointers can still be null.
struct MfAudioDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int32_t codec = 0;
    std::vector<uint8_t> pending; // bytes of a framed stream not yet sent as whole frames
    core::DamagedFrameGuard guard;
    bool lossy = false; // the guard judges the frames of lossy codecs only

    // The three free functions accept a pointer to null, so this also cleans up an open that
    // failed partway. Freeing the context releases its extradata too.
    ~Impl() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

namespace {

// The raw and ADTS kinds share one decoder, while LATM has its own. Unknown values fall through to
// 16-bit PCM instead of failing.
AVCodecID CodecIdFor(int32_t codec) {
    switch (codec) {
    case kMfAacRaw:
    case kMfAacAdts:
        return AV_CODEC_ID_AAC;
    case kMfAacLatm:
        return AV_CODEC_ID_AAC_LATM;
    case kMfAc3:
        return AV_CODEC_ID_AC3;
    case kMfEac3:
        return AV_CODEC_ID_EAC3;
    case kMfMp3:
        return AV_CODEC_ID_MP3;
    case kMfFlac:
        return AV_CODEC_ID_FLAC;
    case kMfVorbis:
        return AV_CODEC_ID_VORBIS;
    default:
        return AV_CODEC_ID_PCM_S16LE;
    }
}

// Framed streams are cut into whole frames here, so a packet may carry several
// frames or a part of one and every complete frame is decoded at once.
bool IsFramed(int32_t codec) {
    return codec == kMfAacLatm || codec == kMfAacAdts || codec == kMfAc3 || codec == kMfEac3 || codec == kMfMp3;
}

// Upper bound in bytes (65536) for what may wait in the pending buffer before its front is given
// up byte by byte.
constexpr size_t kMaxPending = 1 << 16;

// Either sign is enough: error flags set by the decoder while decoding, or the frame being marked
// corrupt as a whole.
bool FrameReportedDamaged(const AVFrame* frame) {
    return frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

// Length of the frame starting at p: > 0 its length, 0 = more bytes needed to
// tell, -1 = no frame starts here.
int FrameLength(int32_t codec, const uint8_t* p, size_t n) {
    // The default branch serves MP3, so callers must ask IsFramed first; an unframed kind would be
    // searched for MPEG audio headers.
    switch (codec) {
    case kMfAacAdts:
        return core::AdtsFrameLengthAt(p, n);
    case kMfAacLatm:
        return core::LatmFrameLengthAt(p, n);
    case kMfAc3:
    case kMfEac3:
        return core::Ac3FrameLengthAt(p, n);
    default:
        return core::MpegAudioFrameLengthAt(p, n);
    }
}

// The caller must have made room at dst for nb_samples * channels floats. Planar input has one
// array per channel, packed input a single array already in output order. With 3 channels, sample
// 2 of channel 1 lands at index 2 * 3 + 1 = 7. Planes are read through extended_data because the
// frame's plain data array has a fixed number of pointers and cannot hold every plane of a stream
// with many channels.
template <typename T, typename Convert>
void Interleave(const AVFrame* frame, int channels, bool planar, float* dst, Convert convert) {
    const int n = frame->nb_samples;
    if (planar && channels == 2) { // the common case in one pass the compiler vectorises
        const T* l = reinterpret_cast<const T*>(frame->extended_data[0]);
        const T* r = reinterpret_cast<const T*>(frame->extended_data[1]);
        for (int i = 0; i < n; ++i) {
            dst[2 * i] = convert(l[i]);
            dst[2 * i + 1] = convert(r[i]);
        }
    } else if (planar) {
        for (int ch = 0; ch < channels; ++ch) {
            const T* src = reinterpret_cast<const T*>(frame->extended_data[ch]);
            for (int i = 0; i < n; ++i)
                dst[static_cast<size_t>(i) * static_cast<size_t>(channels) + ch] = convert(src[i]);
        }
    } else {
        const T* src = reinterpret_cast<const T*>(frame->extended_data[0]);
        const size_t total = static_cast<size_t>(n) * static_cast<size_t>(channels);
        for (size_t i = 0; i < total; ++i)
            dst[i] = convert(src[i]);
    }
}

// Appends one decoded frame as interleaved float: float as it is, 16-bit scaled by 1/32768, 32-bit integers (the
// codec library's 24-bit FLAC) by 1/2^31. Any other format appends nothing.
void AppendFrame(const AVFrame* frame, int channels, std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const auto packed = av_get_packed_sample_fmt(format);
    if (packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_S16 && packed != AV_SAMPLE_FMT_S32) return;
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t base = out.size();
    // The pointer is taken after the resize, which may move the vector's storage.
    out.resize(base + static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(channels), 0.0f);
    float* dst = out.data() + base;
    if (packed == AV_SAMPLE_FMT_FLT)
        Interleave<float>(frame, channels, planar, dst, [](float v) { return v; });
    else if (packed == AV_SAMPLE_FMT_S16)
        Interleave<int16_t>(frame, channels, planar, dst,
                            [](int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
    else
        Interleave<int32_t>(frame, channels, planar, dst, [](int32_t v) {
            // For example 1073741824 becomes 0.5 and the lowest value, -2147483648, becomes -1.0.
            return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
        });
}

} // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete Impl to
// destroy it, and the header only declares that type.
MfAudioDecoder::MfAudioDecoder() = default;
MfAudioDecoder::~MfAudioDecoder() {
    close();
}

bool MfAudioDecoder::isOpen() const {
    return impl_ != nullptr;
}

void MfAudioDecoder::close() {
    // Dropping the state also discards pending bytes and the guard's history; the reported format
    // returns to its defaults.
    impl_.reset();
    channels_ = 0;
    sampleRate_ = 0;
    floatOutput_ = true;
    bitsPerSample_ = 32;
}

bool MfAudioDecoder::open(int32_t codec, int channels, int sampleRate, const std::vector<uint8_t>& configuration) {
    close();
    if (channels <= 0 || sampleRate <= 0) return false;
    const AVCodec* decoder = avcodec_find_decoder(CodecIdFor(codec));
    if (!decoder) return false;
    // Held locally until the end, so each early return frees everything and leaves the decoder
    // closed.
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(decoder);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->context || !impl->packet || !impl->frame) return false;
    AVCodecContext* ctx = impl->context;
    ctx->sample_rate = sampleRate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    if (codec == kMfAc3 || codec == kMfEac3) {
        // Full dynamic range: the player applies its own processing.
        av_opt_set_double(ctx->priv_data, "drc_scale", 0.0, 0);
    }

    std::vector<uint8_t> extra;
    // STREAMINFO is 34 bytes long. Behind the "fLaC" marker (4 bytes) and a block header (4 bytes)
    // it starts at offset 8, hence the 42 bytes required; otherwise the first 34 bytes are taken.
    // Anything after it is left out.
    if (codec == kMfFlac && configuration.size() > 33) {
        size_t from = configuration.size() >= 42 && std::memcmp(configuration.data(), "fLaC", 4) == 0 ? 8 : 0;
        extra.assign(configuration.begin() + static_cast<std::ptrdiff_t>(from),
                     configuration.begin() + static_cast<std::ptrdiff_t>(from + 34));
    } else if (codec != kMfAacAdts && codec != kMfAacLatm) {
        // ADTS and LATM streams carry their configuration in the stream, so one passed in for them
        // is ignored.
        extra = configuration;
    }
    if (!extra.empty()) {
        // Must come from the library's allocator, since the context frees it, and needs zeroed
        // padding because the library's bit readers may read past the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) return false;
        std::memcpy(ctx->extradata, extra.data(), extra.size());
        ctx->extradata_size = static_cast<int>(extra.size());
    }
    // Frames whose checksums fail are reported (and muted by the guard) rather than decoded as they come.
    ctx->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (avcodec_open2(ctx, decoder, nullptr) < 0) return false;
    impl->codec = codec;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(CodecIdFor(codec));
    // Lossless kinds such as FLAC and PCM thus bypass the guard and come out unaltered.
    impl->lossy = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0;

    channels_ = ctx->ch_layout.nb_channels > 0 ? ctx->ch_layout.nb_channels : channels;
    sampleRate_ = ctx->sample_rate > 0 ? ctx->sample_rate : sampleRate;
    const AVSampleFormat format = av_get_packed_sample_fmt(ctx->sample_fmt);
    // A decoder that has not settled its sample format yet is reported as 32-bit float; the first
    // decoded frame replaces that guess.
    floatOutput_ = format == AV_SAMPLE_FMT_FLT || ctx->sample_fmt == AV_SAMPLE_FMT_NONE;
    bitsPerSample_ = ctx->sample_fmt == AV_SAMPLE_FMT_NONE ? 32 : av_get_bytes_per_sample(ctx->sample_fmt) * 8;
    impl_ = std::move(impl);
    return true;
}

void MfAudioDecoder::flushAfterLoss() {
    if (!impl_) return;
    avcodec_flush_buffers(impl_->context);
    // The rest of a half-received frame is lost, and joining its start to the next packet would
    // form a false frame.
    impl_->pending.clear();
    impl_->guard.noteGap();
}

bool MfAudioDecoder::decode(const uint8_t* data, size_t length, std::vector<float>& output) {
    // The codec library takes packet sizes as int, hence the upper limit.
    if (!impl_ || !data || length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    Impl& im = *impl_;
    bool produced = false;

    auto drain = [&]() {
        // Takes frames until the decoder has none left or reports an error, as one packet may
        // yield none, one or several.
        while (avcodec_receive_frame(im.context, im.frame) == 0) {
            const int ch = im.frame->ch_layout.nb_channels;
            if (ch > 0 && im.frame->nb_samples > 0) {
                // The stream may change its layout or rate mid-way.
                channels_ = ch;
                if (im.frame->sample_rate > 0) sampleRate_ = im.frame->sample_rate;
                const auto format = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(im.frame->format));
                floatOutput_ = format == AV_SAMPLE_FMT_FLT;
                bitsPerSample_ = av_get_bytes_per_sample(static_cast<AVSampleFormat>(im.frame->format)) * 8;
                const size_t before = output.size();
                AppendFrame(im.frame, ch, output);
                // The guard gets only the floats this frame added, with the length per channel:
                // 2048 new floats in stereo are 1024 samples.
                if (output.size() > before && im.lossy)
                    im.guard.process(output.data() + before, (output.size() - before) / static_cast<size_t>(ch),
                                     static_cast<uint32_t>(ch), FrameReportedDamaged(im.frame));
                produced = produced || output.size() > before;
            }
            av_frame_unref(im.frame);
        }
    };
    auto send = [&](const uint8_t* bytes, int size) {
        // The packet gets its own padded copy, so the source bytes may change or go away
        // afterwards.
        if (av_new_packet(im.packet, size) < 0) return;
        std::memcpy(im.packet->data, bytes, static_cast<size_t>(size));
        int rc = avcodec_send_packet(im.context, im.packet);
        if (rc == AVERROR(EAGAIN)) {
            // The decoder wants its output taken first; then the packet goes in
            // rather than being lost.
            drain();
            rc = avcodec_send_packet(im.context, im.packet);
        }
        if (rc < 0 && rc != AVERROR(EAGAIN) && im.lossy)
            im.guard.noteGap(); // refused as damaged: what follows fades in
        av_packet_unref(im.packet);
        drain();
    };

    if (!IsFramed(im.codec)) {
        send(data, static_cast<int>(length));
        return produced;
    }
    std::vector<uint8_t>& pending = im.pending;
    pending.insert(pending.end(), data, data + length);
    size_t pos = 0;
    // With 10 stray bytes, two 300-byte frames and 90 bytes of a third, pos goes 10, 310, 610; the
    // third frame is incomplete, so the loop stops and 90 bytes stay for the next call.
    while (pos < pending.size()) {
        const int frame = FrameLength(im.codec, pending.data() + pos, pending.size() - pos);
        if (frame < 0) {
            ++pos; // not a frame start: look for the next sync
            continue;
        }
        // A length of 0 must end the loop as well, since pos would not advance.
        if (frame == 0 || static_cast<size_t>(frame) > pending.size() - pos) break;
        send(pending.data() + pos, frame);
        pos += static_cast<size_t>(frame);
    }
    // Removed once after the loop, so the remaining bytes are moved a single time however many
    // frames were sent.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
    // A false sync with a long length must not hold the stream up for ever.
    if (pending.size() > kMaxPending) pending.erase(pending.begin(), pending.begin() + 1);
    return produced;
}

bool MfAudioDecoder::isAvailable(int32_t codec) {
    // The framed AAC kinds are answered by probing raw AAC, which is given a configuration because
    // its packets do not describe themselves.
    if (codec == kMfAacLatm || codec == kMfAacAdts) codec = kMfAacRaw;
    MfAudioDecoder probe;
    std::vector<uint8_t> config;
    if (codec == kMfAacRaw) config = {0x11, 0x90};
    bool ok = probe.open(codec, 2, 48000, config);
    probe.close();
    return ok;
}

bool IsSystemAacDecoderAvailable() {
    static std::once_flag once;
    static bool available = false;
    // Concurrent first callers wait here until the single probe has finished and then all read its
    // result.
    std::call_once(once, [] { available = MfAudioDecoder::isAvailable(kMfAacRaw); });
    return available;
}

} // namespace audio
