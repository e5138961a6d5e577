// The FFmpeg libraries are loaded when a file first needs them, not with the program: with their codecs' own
// libraries they are more than half of the shared libraries the player would otherwise map and relocate at every
// start (a few tenths of a second of processor time), while most starts play nothing they decode (the program's own
// readers take WAVE, FLAC, MP3, Ogg and Opus). The functions of this folder call the FFmpeg functions by their
// names as usual; the program links these stand-ins of the same names instead of the libraries, each of which
// loads the libraries on its first call (once, on whichever thread calls first: a reader's or decoder's, never the
// interface thread, which opens no media) and forwards to the library's function.
//
// Should a library be missing, every stand-in fails as FFmpeg fails: a null object or AVERROR(ENOSYS), so nothing
// opens or decodes, and the first failure is logged. The stand-ins are hidden from the libraries loaded later: an
// FFmpeg library calling another finds that library's function, never these.
#include "platform/log.h"

#include <cerrno>
#include <dlfcn.h>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

#define ULVO_FFMPEG_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

struct FfmpegLibraries {
    void* handles[4] = {};
    bool complete = false;
};

const FfmpegLibraries& LoadedFfmpegLibraries() {
    static const FfmpegLibraries libraries = [] {
        FfmpegLibraries loaded;
        // The libraries below each other first (the others need them), each with its own dependencies.
        const char* const names[] = {
            ULVO_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
            ULVO_FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
            ULVO_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
            ULVO_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
        };
        loaded.complete = true;
        for (int i = 0; i < 4; ++i) {
            loaded.handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
            if (loaded.handles[i] == nullptr) {
                const char* why = dlerror();
                platform::Log("FFmpeg: knihovnu %s nejde nacist (%s) - systemovy dekoder nic neotevre", names[i],
                              why != nullptr ? why : "?");
                loaded.complete = false;
            }
        }
        return loaded;
    }();
    return libraries;
}

// The library's function of that name, null when it is not there.
void* FindFfmpegFunction(const char* name) {
    const FfmpegLibraries& libraries = LoadedFfmpegLibraries();
    for (void* handle : libraries.handles)
        if (handle != nullptr)
            if (void* found = dlsym(handle, name)) return found;
    platform::Log("FFmpeg: funkce %s v knihovnach neni", name);
    return nullptr;
}

// What a call answers when its function is missing: what FFmpeg answers when it cannot do the work.
template <typename R> R MissingFfmpegResult() {
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_enum_v<R>)
        return static_cast<R>(-1);
    else
        return static_cast<R>(AVERROR(ENOSYS));
}

} // namespace

// Defines the stand-in of a function: its type as declared, its parameter list and its arguments.
#define ULVO_FFMPEG_CALL(result, name, parameters, arguments)                                                       \
    extern "C" __attribute__((visibility("hidden"))) result name parameters {                                      \
        using Function = result(*) parameters;                                                                     \
        static const Function function = reinterpret_cast<Function>(FindFfmpegFunction(#name));                                  \
        if (function == nullptr) return MissingFfmpegResult<result>();                                                         \
        return function arguments;                                                                                 \
    }

// libavutil
ULVO_FFMPEG_CALL(void, av_log_set_level, (int level), (level))
ULVO_FFMPEG_CALL(void*, av_malloc, (size_t size), (size))
ULVO_FFMPEG_CALL(void*, av_mallocz, (size_t size), (size))
ULVO_FFMPEG_CALL(void, av_free, (void* ptr), (ptr))
ULVO_FFMPEG_CALL(void, av_freep, (void* ptr), (ptr))
ULVO_FFMPEG_CALL(AVFrame*, av_frame_alloc, (void), ())
ULVO_FFMPEG_CALL(void, av_frame_free, (AVFrame * *frame), (frame))
ULVO_FFMPEG_CALL(void, av_frame_unref, (AVFrame * frame), (frame))
ULVO_FFMPEG_CALL(void, av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src))
ULVO_FFMPEG_CALL(int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
ULVO_FFMPEG_CALL(void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout))
ULVO_FFMPEG_CALL(void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
                 (ch_layout, nb_channels))
ULVO_FFMPEG_CALL(int, av_channel_layout_compare, (const AVChannelLayout* chl, const AVChannelLayout* chl1),
                 (chl, chl1))
ULVO_FFMPEG_CALL(AVDictionaryEntry*, av_dict_get,
                 (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags),
                 (m, key, prev, flags))
ULVO_FFMPEG_CALL(enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt), (sample_fmt))
ULVO_FFMPEG_CALL(int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt))
ULVO_FFMPEG_CALL(int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))
ULVO_FFMPEG_CALL(const AVPixFmtDescriptor*, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt), (pix_fmt))
ULVO_FFMPEG_CALL(int, av_opt_set_double, (void* obj, const char* name, double val, int search_flags),
                 (obj, name, val, search_flags))

// libavcodec
ULVO_FFMPEG_CALL(AVPacket*, av_packet_alloc, (void), ())
ULVO_FFMPEG_CALL(void, av_packet_free, (AVPacket * *pkt), (pkt))
ULVO_FFMPEG_CALL(void, av_packet_unref, (AVPacket * pkt), (pkt))
ULVO_FFMPEG_CALL(int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
ULVO_FFMPEG_CALL(uint8_t*, av_packet_get_side_data,
                 (const AVPacket* pkt, enum AVPacketSideDataType type, size_t* size), (pkt, type, size))
ULVO_FFMPEG_CALL(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
ULVO_FFMPEG_CALL(const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))
ULVO_FFMPEG_CALL(enum AVMediaType, avcodec_get_type, (enum AVCodecID codec_id), (codec_id))
ULVO_FFMPEG_CALL(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ULVO_FFMPEG_CALL(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
ULVO_FFMPEG_CALL(int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
                 (codec, par))
ULVO_FFMPEG_CALL(int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
                 (avctx, codec, options))
ULVO_FFMPEG_CALL(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
ULVO_FFMPEG_CALL(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))
ULVO_FFMPEG_CALL(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))

// libavformat
ULVO_FFMPEG_CALL(AVFormatContext*, avformat_alloc_context, (void), ())
ULVO_FFMPEG_CALL(int, avformat_open_input,
                 (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
                 (ps, url, fmt, options))
ULVO_FFMPEG_CALL(int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
ULVO_FFMPEG_CALL(void, avformat_close_input, (AVFormatContext * *s), (s))
ULVO_FFMPEG_CALL(int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
ULVO_FFMPEG_CALL(int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
                 (s, stream_index, timestamp, flags))
ULVO_FFMPEG_CALL(int, avformat_seek_file,
                 (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),
                 (s, stream_index, min_ts, ts, max_ts, flags))
ULVO_FFMPEG_CALL(AVIOContext*, avio_alloc_context,
                 (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                  int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                 (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
ULVO_FFMPEG_CALL(void, avio_context_free, (AVIOContext * *s), (s))
ULVO_FFMPEG_CALL(int64_t, avio_seek, (AVIOContext * s, int64_t offset, int whence), (s, offset, whence))
ULVO_FFMPEG_CALL(int64_t, avio_size, (AVIOContext * s), (s))

// libswresample
ULVO_FFMPEG_CALL(int, swr_alloc_set_opts2,
                 (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
                  int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                  int in_sample_rate, int log_offset, void* log_ctx),
                 (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,
                  log_offset, log_ctx))
ULVO_FFMPEG_CALL(int, swr_init, (struct SwrContext * s), (s))
ULVO_FFMPEG_CALL(int, swr_convert,
                 (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
                 (s, out, out_count, in, in_count))
ULVO_FFMPEG_CALL(void, swr_free, (struct SwrContext * *s), (s))

#undef ULVO_FFMPEG_CALL
#undef ULVO_FFMPEG_SONAME
