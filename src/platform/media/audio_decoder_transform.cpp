#include "platform/media/audio_decoder_transform.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace audio {

struct MfAudioDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~Impl() {
        if (parser) av_parser_close(parser);
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

namespace {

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
    default:
        return AV_CODEC_ID_PCM_S16LE;
    }
}

// Framed streams go through the codec's parser so a packet may carry several
// frames or a part of one.
bool UsesParser(int32_t codec) {
    return codec == kMfAacLatm || codec == kMfAacAdts || codec == kMfAc3 || codec == kMfEac3 || codec == kMfMp3;
}

// Appends one decoded frame as interleaved float.
void AppendFrame(const AVFrame* frame, int channels, std::vector<float>& out) {
    const int n = frame->nb_samples;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t base = out.size();
    out.resize(base + static_cast<size_t>(n) * static_cast<size_t>(channels));
    float* dst = out.data() + base;
    for (int ch = 0; ch < channels; ++ch) {
        const uint8_t* plane = planar ? frame->extended_data[ch] : frame->extended_data[0];
        const int stride = planar ? 1 : channels;
        const int offset = planar ? 0 : ch;
        for (int i = 0; i < n; ++i) {
            const int index = i * stride + offset;
            float v = 0.0f;
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_FLT:
                v = reinterpret_cast<const float*>(plane)[index];
                break;
            case AV_SAMPLE_FMT_DBL:
                v = static_cast<float>(reinterpret_cast<const double*>(plane)[index]);
                break;
            case AV_SAMPLE_FMT_S16:
                v = static_cast<float>(reinterpret_cast<const int16_t*>(plane)[index]) * (1.0f / 32768.0f);
                break;
            case AV_SAMPLE_FMT_S32:
                v = static_cast<float>(static_cast<double>(reinterpret_cast<const int32_t*>(plane)[index]) *
                                       (1.0 / 2147483648.0));
                break;
            case AV_SAMPLE_FMT_U8:
                v = (static_cast<float>(plane[index]) - 128.0f) * (1.0f / 128.0f);
                break;
            default:
                break;
            }
            dst[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(ch)] = v;
        }
    }
}

} // namespace

MfAudioDecoder::MfAudioDecoder() = default;
MfAudioDecoder::~MfAudioDecoder() { close(); }

bool MfAudioDecoder::isOpen() const { return impl_ != nullptr; }

void MfAudioDecoder::close() {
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
    if (codec == kMfFlac && configuration.size() > 33) {
        size_t from = configuration.size() >= 42 && std::memcmp(configuration.data(), "fLaC", 4) == 0 ? 8 : 0;
        extra.assign(configuration.begin() + static_cast<std::ptrdiff_t>(from),
                     configuration.begin() + static_cast<std::ptrdiff_t>(from + 34));
    } else if (codec != kMfAacAdts && codec != kMfAacLatm) {
        extra = configuration;
    }
    if (!extra.empty()) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) return false;
        std::memcpy(ctx->extradata, extra.data(), extra.size());
        ctx->extradata_size = static_cast<int>(extra.size());
    }
    if (avcodec_open2(ctx, decoder, nullptr) < 0) return false;
    if (UsesParser(codec)) {
        impl->parser = av_parser_init(decoder->id);
        if (!impl->parser) return false;
    }

    channels_ = ctx->ch_layout.nb_channels > 0 ? ctx->ch_layout.nb_channels : channels;
    sampleRate_ = ctx->sample_rate > 0 ? ctx->sample_rate : sampleRate;
    const AVSampleFormat format = av_get_packed_sample_fmt(ctx->sample_fmt);
    floatOutput_ = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_DBL || ctx->sample_fmt == AV_SAMPLE_FMT_NONE;
    bitsPerSample_ = ctx->sample_fmt == AV_SAMPLE_FMT_NONE ? 32 : av_get_bytes_per_sample(ctx->sample_fmt) * 8;
    impl_ = std::move(impl);
    return true;
}

bool MfAudioDecoder::decode(const uint8_t* data, size_t length, std::vector<float>& output) {
    if (!impl_ || !data || length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    Impl& im = *impl_;
    bool produced = false;

    auto drain = [&]() {
        while (avcodec_receive_frame(im.context, im.frame) == 0) {
            const int ch = im.frame->ch_layout.nb_channels;
            if (ch > 0 && im.frame->nb_samples > 0) {
                // The stream may change its layout or rate mid-way.
                channels_ = ch;
                if (im.frame->sample_rate > 0) sampleRate_ = im.frame->sample_rate;
                const auto format = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(im.frame->format));
                floatOutput_ = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_DBL;
                bitsPerSample_ = av_get_bytes_per_sample(static_cast<AVSampleFormat>(im.frame->format)) * 8;
                AppendFrame(im.frame, ch, output);
                produced = true;
            }
            av_frame_unref(im.frame);
        }
    };
    auto send = [&](const uint8_t* bytes, int size) {
        if (av_new_packet(im.packet, size) < 0) return;
        std::memcpy(im.packet->data, bytes, static_cast<size_t>(size));
        int rc = avcodec_send_packet(im.context, im.packet);
        av_packet_unref(im.packet);
        if (rc == AVERROR(EAGAIN)) {
            drain();
            return;
        }
        drain();
    };

    if (!im.parser) {
        send(data, static_cast<int>(length));
        return produced;
    }
    const uint8_t* p = data;
    int left = static_cast<int>(length);
    while (left > 0) {
        uint8_t* frameData = nullptr;
        int frameSize = 0;
        int used = av_parser_parse2(im.parser, im.context, &frameData, &frameSize, p, left, AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        p += used;
        left -= used;
        if (frameSize > 0) send(frameData, frameSize);
        if (used == 0 && frameSize == 0) break;
    }
    return produced;
}

bool MfAudioDecoder::isAvailable(int32_t codec) {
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
    std::call_once(once, [] { available = MfAudioDecoder::isAvailable(kMfAacRaw); });
    return available;
}

bool MfCodecFromMatroskaId(const std::string& id, int32_t* codec) {
    int32_t value;
    if (id == "A_AAC" || id.rfind("A_AAC/", 0) == 0) value = kMfAacRaw;
    else if (id == "A_AC3") value = kMfAc3;
    else if (id == "A_EAC3") value = kMfEac3;
    else if (id == "A_MPEG/L3") value = kMfMp3;
    else if (id == "A_FLAC") value = kMfFlac;
    else return false;
    if (codec) *codec = value;
    return true;
}

} // namespace audio
