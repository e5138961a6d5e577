#include "platform/media/system_decoder.h"

#include "audio/core/ac3_checksum.h"
#include "audio/core/damaged_frame_guard.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace audio {

namespace {

// Leaves the elements a vector grows by uninitialised: the decoded frame buffer grows by a frame at a time, and every
// new sample is written by the conversion straight after, so zeroing it first would be a pass over every sample.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace

// FFmpeg's view of a byte source: reads at a position kept here, seeks by moving it.
struct SourceIo {
    std::unique_ptr<io::ByteSource> source;
    uint64_t position = 0;
};

int ReadFromSource(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<SourceIo*>(opaque);
    const uint64_t n = io->source->read(io->position, buffer, static_cast<uint64_t>(size));
    if (n == 0) return io->source->failed() ? AVERROR(EIO) : AVERROR_EOF;
    io->position += n;
    return static_cast<int>(n);
}

int64_t SeekInSource(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<SourceIo*>(opaque);
    const uint64_t size = io->source->size();
    const bool sizeKnown = size != ~uint64_t{0};
    if (whence & AVSEEK_SIZE) return sizeKnown ? static_cast<int64_t>(size) : -1;
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<int64_t>(io->position);
    } else if (whence == SEEK_END) {
        if (!sizeKnown) return -1;
        base = static_cast<int64_t>(size);
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (base + offset < 0) return -1;
    // A sequential source serves what it still holds or downloads forward; a position it let go fails the read.
    io->position = static_cast<uint64_t>(base + offset);
    return static_cast<int64_t>(io->position);
}

struct SystemAudioFile::Impl {
    AVFormatContext* format = nullptr;
    AVIOContext* avio = nullptr; // custom input over a byte source, or null for a local file
    std::unique_ptr<SourceIo> sourceIo;
    SystemAudioFile::SourceOpener opener; // for a reopen at the start
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVChannelLayout outLayout{};
    AVChannelLayout swrInLayout{};
    int swrInFormat = -1;
    int swrInRate = 0;
    std::string path; // for a seek back to the start, which opens the file afresh
    std::vector<float, UninitialisedAllocator<float>> buffer; // decoded frames not yet delivered
    size_t bufferPos = 0;                                     // in frames
    uint64_t cursor = 0;                                      // frames delivered (or skipped over) since the start
    uint64_t dropUntil = 0;                                   // after a seek: frames before this position are dropped
    bool seeking = false;                                     // the next decoded frame tells where the seek landed
    int64_t seekPacketPts = AV_NOPTS_VALUE;                   // time of the first packet sent after a seek
    int64_t seekPacketSkip = 0; // samples the decoder drops from that packet (priming at the start)
    bool lossy = false;         // the guard judges the frames of lossy codecs only
    bool ac3Family = false;     // AC-3 or E-AC-3: each packet's syncframes are checked here before decoding
    core::DamagedFrameGuard guard;
    uint64_t lastFrameSamples = 0;    // output frames of the last decoded frame: a refused packet's guessed length
    int64_t lastPacketDuration = 0;   // of the last packet sent, in the stream's time base (0 = unknown)
    int foreignFrames = 0;            // decoded frames in a row of another layout than the stream's
    int readErrors = 0;               // failed packet reads in a row
    bool inDamage = false;            // the last thing met was damage (a damaged stretch is logged once)
    uint64_t pendingSilence = 0;      // frames lost to damage, to go out before the next decoded frame
    int64_t nextPts = AV_NOPTS_VALUE; // where the packet after the last one should begin (stream time base)
    bool drained = false;
    bool ended = false;
    bool lengthStated = false; // the length comes from the container's own duration, so it cuts the padding
    uint64_t headerLength = 0; // the length an ASF header states, also where libavformat does not take it (0 = none)

    ~Impl() { release(); }
    void release() {
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        sourceIo.reset();
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&swrInLayout);
    }
};

namespace {

// Bytes of an ASF file's start that its header's File Properties are looked for in.
constexpr size_t kAsfHeaderBytes = 65536;
// Frames of another layout in a row (about five seconds of AAC) before the stream counts as changed for good.
constexpr int kMaxForeignFrames = 250;
// Packets in a row the demuxer fails to read before the rest of the file counts as unreadable.
constexpr int kMaxReadErrors = 1000;
// The longest run of packets missing between two read ones that is taken for damage (and bridged with silence).
constexpr double kMaxMissingSeconds = 5.0;

bool IsAddress(const std::string& path) {
    return path.find("://") != std::string::npos;
}

uint64_t LittleEndian64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The length an ASF file's header states (its File Properties: play duration less preroll), in seconds; 0 when it
// cannot be read. libavformat leaves it aside when the file's size is not the one the header states, which is just
// what bytes put into the file do. `head` holds the file's first bytes.
double AsfStatedSeconds(const std::vector<unsigned char>& head) {
    static constexpr unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static constexpr unsigned char kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const size_t got = head.size();
    if (got < 30 || std::memcmp(head.data(), kHeaderGuid, 16) != 0) return 0;
    // The header's objects follow its own 30 bytes, each a GUID and its size.
    for (size_t at = 30; at + 24 <= got;) {
        const uint64_t size = LittleEndian64(&head[at + 16]);
        if (size < 24) return 0;
        if (std::memcmp(&head[at], kFilePropertiesGuid, 16) == 0) {
            if (at + 96 > got) return 0;
            const double play = static_cast<double>(LittleEndian64(&head[at + 64])) / 1e7;
            const double preroll = static_cast<double>(LittleEndian64(&head[at + 80])) / 1e3;
            return play > preroll ? play - preroll : 0;
        }
        if (size > got - at) return 0;
        at += static_cast<size_t>(size);
    }
    return 0;
}

} // namespace

SystemAudioFile::SystemAudioFile() = default;
SystemAudioFile::~SystemAudioFile() {
    close();
}

bool SystemAudioFile::isOpen() const {
    return impl_ && impl_->codec;
}

void SystemAudioFile::close() {
    impl_.reset();
    channels_ = sampleRate_ = 0;
    length_ = 0;
    track_ = -1;
    streamIndex_ = -1;
    fellBack_ = false;
}

bool SystemAudioFile::open(const std::string& path, int track, SourceOpener opener) {
    close();
    noSample_ = false;
    // The libraries' own console chatter about damaged input is of no use to the user.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (path.empty() || (!opener && IsAddress(path))) return false;
    auto impl = std::make_unique<Impl>();
    if (opener) {
        std::unique_ptr<io::ByteSource> source = opener();
        if (!source) return false;
        source->setReadHint(-1);
        impl->opener = std::move(opener);
        impl->sourceIo = std::make_unique<SourceIo>();
        const bool seekable = source->isSeekable();
        impl->sourceIo->source = std::move(source);
        constexpr int kIoBytes = 65536;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
        if (!buffer) return false;
        impl->avio =
            avio_alloc_context(buffer, kIoBytes, 0, impl->sourceIo.get(), ReadFromSource, nullptr, SeekInSource);
        if (!impl->avio) {
            av_free(buffer);
            return false;
        }
        impl->avio->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
        impl->format = avformat_alloc_context();
        if (!impl->format) return false;
        impl->format->pb = impl->avio;
        impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(impl->format, nullptr) < 0) return false;

    std::vector<int> audio;
    for (unsigned i = 0; i < impl->format->nb_streams; ++i)
        if (impl->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio.push_back(static_cast<int>(i));
    if (audio.empty()) return false;
    std::vector<int> order;
    if (track >= 0 && track < static_cast<int>(audio.size())) order.push_back(track);
    for (int i = 0; i < static_cast<int>(audio.size()); ++i)
        if (i != track) order.push_back(i);

    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->packet || !impl->frame) return false;
    impl_ = std::move(impl);
    for (int candidate : order) {
        Impl& m = *impl_;
        avcodec_free_context(&m.codec);
        swr_free(&m.resampler);
        m.buffer.clear();
        m.bufferPos = 0;
        m.drained = m.ended = false;
        AVStream* stream = m.format->streams[audio[candidate]];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) continue;
        m.codec = avcodec_alloc_context3(decoder);
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
        m.lossy = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0;
        m.guard.reset();
        // AC-3 and E-AC-3 packets have their checksums checked before they go to the decoder, with a quicker CRC
        // than libavcodec's; any other codec's failed checksums are reported by libavcodec. Either way a packet that
        // fails is refused whole, and the guard mutes what follows it.
        m.ac3Family = stream->codecpar->codec_id == AV_CODEC_ID_AC3 || stream->codecpar->codec_id == AV_CODEC_ID_EAC3;
        if (m.codec) m.codec->err_recognition |= (m.ac3Family ? 0 : AV_EF_CRCCHECK) | AV_EF_EXPLODE;
        if (!m.codec || avcodec_parameters_to_context(m.codec, stream->codecpar) < 0 ||
            avcodec_open2(m.codec, decoder, nullptr) < 0) {
            avcodec_free_context(&m.codec);
            continue;
        }
        for (unsigned i = 0; i < m.format->nb_streams; ++i)
            m.format->streams[i]->discard = static_cast<int>(i) == audio[candidate] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        m.streamIndex = audio[candidate];
        channels_ = 0;
        sampleRate_ = 0;
        // The output format comes from the first decoded frame, whatever the header said. A stream whose decoder
        // opened but that gives no sample makes the file unplayable here; the next stream is not tried.
        if (!fill() || channels_ == 0 || sampleRate_ == 0) {
            avcodec_free_context(&m.codec);
            noSample_ = true;
            break;
        }
        m.path = path;
        track_ = candidate;
        streamIndex_ = m.streamIndex;
        fellBack_ = candidate != order.front();
        double seconds = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            seconds = stream->duration * av_q2d(stream->time_base);
        else if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0)
            seconds = static_cast<double>(m.format->duration) / AV_TIME_BASE;
        length_ = seconds > 0 ? static_cast<uint64_t>(seconds * sampleRate_ + 0.5) : 0;
        // A duration guessed from the packets' times (MPEG-TS/PS: the last packet's start) or from the bit rate is
        // no end to cut at; it would drop the last frame.
        m.lengthStated = m.format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
        if (std::strcmp(m.format->iformat->name, "asf") == 0) {
            // The header from the file, or from the source an address is read through (which still holds the bytes
            // the demuxer read first).
            std::vector<unsigned char> head(kAsfHeaderBytes);
            if (m.sourceIo) {
                head.resize(static_cast<size_t>(m.sourceIo->source->read(0, head.data(), head.size())));
            } else if (FILE* file = std::fopen(path.c_str(), "rb")) {
                head.resize(std::fread(head.data(), 1, head.size(), file));
                std::fclose(file);
            } else {
                head.clear();
            }
            m.headerLength = static_cast<uint64_t>(AsfStatedSeconds(head) * sampleRate_ + 0.5);
        }
        return true;
    }
    const bool noSample = noSample_;
    close();
    noSample_ = noSample;
    return false;
}

// Appends the decoded frame to the buffer as float in WAVE order. The first frame sets the output format; a later
// frame with another channel count or rate is refused (the stream ends there).
bool SystemAudioFile::convert() {
    Impl& m = *impl_;
    AVFrame* f = m.frame;
    const int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->sample_rate <= 0) return false;
    if (channels_ == 0) {
        channels_ = static_cast<uint32_t>(channels);
        sampleRate_ = static_cast<uint32_t>(f->sample_rate);
        av_channel_layout_uninit(&m.outLayout);
        // A layout in the native order already is WAVE order; anything else gets the usual layout of its count.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&m.outLayout, &f->ch_layout);
        else
            av_channel_layout_default(&m.outLayout, channels);
    } else if (static_cast<uint32_t>(channels) != channels_ || static_cast<uint32_t>(f->sample_rate) != sampleRate_) {
        return false;
    }
    if (!m.resampler || m.swrInFormat != f->format || m.swrInRate != f->sample_rate ||
        av_channel_layout_compare(&m.swrInLayout, &f->ch_layout) != 0) {
        swr_free(&m.resampler);
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, channels);
        else
            av_channel_layout_copy(&in, &f->ch_layout);
        // Same count in and out: channels map one to one, never mixed.
        const AVChannelLayout* out = &m.outLayout;
        AVChannelLayout same{};
        if (av_channel_layout_compare(&in, &m.outLayout) != 0 && in.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_copy(&same, &in);
            out = &same;
        }
        const int rc =
            swr_alloc_set_opts2(&m.resampler, const_cast<AVChannelLayout*>(out), AV_SAMPLE_FMT_FLT, f->sample_rate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&same);
        av_channel_layout_uninit(&m.swrInLayout);
        av_channel_layout_copy(&m.swrInLayout, &f->ch_layout);
        av_channel_layout_uninit(&in);
        if (rc < 0 || swr_init(m.resampler) < 0) {
            swr_free(&m.resampler);
            return false;
        }
        m.swrInFormat = f->format;
        m.swrInRate = f->sample_rate;
    }
    const size_t old = m.buffer.size();
    m.buffer.resize(old + static_cast<size_t>(f->nb_samples) * channels_);
    uint8_t* outData = reinterpret_cast<uint8_t*>(m.buffer.data() + old);
    const int got =
        swr_convert(m.resampler, &outData, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) {
        m.buffer.resize(old);
        return false;
    }
    m.buffer.resize(old + static_cast<size_t>(got) * channels_);
    if (m.lossy && got > 0)
        m.guard.process(m.buffer.data() + old, static_cast<size_t>(got), channels_,
                        f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0);
    return true;
}

// Frames of sound in `duration` units of the stream's time base (a packet's length); when the packet does not say,
// the length of the last decoded frame. At most a second: a damaged packet's stated length is no measure.
uint64_t SystemAudioFile::packetFrames(int64_t duration) const {
    const Impl& m = *impl_;
    uint64_t frames = m.lastFrameSamples;
    if (duration > 0 && sampleRate_ > 0)
        frames = static_cast<uint64_t>(std::llround(static_cast<double>(duration) *
                                                    av_q2d(m.format->streams[m.streamIndex]->time_base) * sampleRate_));
    return std::min<uint64_t>(frames, sampleRate_);
}

// Drops what lies before a seek target from the buffer (which held nothing undelivered before the last frame).
void SystemAudioFile::dropBeforeTarget() {
    Impl& m = *impl_;
    if (m.cursor >= m.dropUntil || channels_ == 0) return;
    const uint64_t drop = std::min<uint64_t>(m.buffer.size() / channels_, m.dropUntil - m.cursor);
    m.buffer.erase(m.buffer.begin(), m.buffer.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
    m.cursor += drop;
}

// Sound lost to damage, counted: when sound decodes after the damage, silence of the lost length goes out before it,
// so that it keeps its place (a film's picture stays with its sound); when nothing does, the stream ends where the
// damage began. Before the first frame, or while a seek has not landed, there is no place to put it.
void SystemAudioFile::passOver(uint64_t frames, const char* what) {
    Impl& m = *impl_;
    if (m.lossy) m.guard.noteGap();
    if (!m.inDamage && sampleRate_ > 0)
        platform::Log("libavcodec: poskozena data na %.2f s (%s), pokracuji dalsim paketem",
                      static_cast<double>(m.cursor) / sampleRate_, what);
    m.inDamage = true;
    if (channels_ != 0 && !m.seeking) {
        core::NoteLostDamagedFrames(0); // counted when it goes out, or at the end
        m.pendingSilence += frames;
    } else {
        core::NoteLostDamagedFrames(frames);
    }
}

// Packets the demuxer passed over (a damaged stretch it resynchronised past without an error): the packet just read
// begins later than the one before it ended. A gap of more than a few seconds is a jump in the times, not damage.
void SystemAudioFile::skipMissingPackets() {
    Impl& m = *impl_;
    const AVPacket* p = m.packet;
    const int64_t expected = m.nextPts;
    m.nextPts = p->pts != AV_NOPTS_VALUE && p->duration > 0 ? p->pts + p->duration : AV_NOPTS_VALUE;
    if (expected == AV_NOPTS_VALUE || p->pts == AV_NOPTS_VALUE || p->pts <= expected || sampleRate_ == 0) return;
    const double seconds = static_cast<double>(p->pts - expected) * av_q2d(m.format->streams[m.streamIndex]->time_base);
    const uint64_t frames = static_cast<uint64_t>(std::llround(seconds * sampleRate_));
    // Times rounded to milliseconds (ASF) leave small steps between whole packets.
    const uint64_t tolerance = std::max<uint64_t>(m.lastFrameSamples / 2, sampleRate_ / 100);
    if (frames <= tolerance || seconds > kMaxMissingSeconds) return;
    passOver(frames, "chybi pakety");
}

// The stream ends. Damage that reached the end is lost sound as far as it goes beyond the stated length (the decoder
// counts what falls short of that length).
bool SystemAudioFile::end() {
    Impl& m = *impl_;
    m.ended = true;
    // An ASF file is read only as far as its header says its packets reach: bytes put into it push its last packets
    // beyond that, unread, while the junk itself is passed over without a word from the demuxer. Where the stream
    // ends clear of damage with bytes of the file unread, short of the header's length, that sound is lost (the
    // header's length runs up to a frame past the last frame's end). Damage that reached the end (the file read to
    // its end with nothing decoded after it) is not this: the decoder tells it as a failure.
    const int64_t readTo = m.format->pb != nullptr ? avio_tell(m.format->pb) : -1;
    if (m.headerLength > 0 && !m.inDamage && m.lastFrameSamples > 0 && readTo >= 0 &&
        avio_size(m.format->pb) > readTo && m.headerLength > m.cursor + 2 * m.lastFrameSamples) {
        const uint64_t lost = m.headerLength - m.cursor - m.lastFrameSamples;
        core::NoteLostDamagedFrames(lost);
        platform::Log("libavcodec: soubor konci %.2f s pred delkou v hlavicce (%llu snimku ztraceno)",
                      static_cast<double>(lost) / sampleRate_, static_cast<unsigned long long>(lost));
        length_ = m.cursor;
    }
    // A length estimated from the bit rate is no measure of a damaged file (junk makes it longer): where the stream
    // ends clear of damage, it ends there.
    if (!m.lengthStated && !m.inDamage && m.cursor < length_) length_ = m.cursor;
    if (m.pendingSilence > 0) {
        const uint64_t shortOfLength = length_ > m.cursor ? length_ - m.cursor : 0;
        if (m.pendingSilence > shortOfLength) core::NoteLostDamagedFrames(m.pendingSilence - shortOfLength);
        m.pendingSilence = 0;
    }
    return false;
}

// Decodes until the buffer holds undelivered frames; false at the end of the stream or on an error of the source.
// Damage does not end the stream (the ffmpeg program plays on over it too): a packet the decoder refuses, a packet
// the demuxer cannot read, a frame decoded in another layout than the stream's (junk taken for a frame) are passed
// over, and decoding goes on with the next packet.
bool SystemAudioFile::fill() {
    Impl& m = *impl_;
    if (m.bufferPos > 0) {
        m.buffer.erase(m.buffer.begin(), m.buffer.begin() + static_cast<std::ptrdiff_t>(m.bufferPos * channels_));
        m.bufferPos = 0;
    }
    for (int attempts = 0; !m.ended && attempts < 100000; ++attempts) {
        if (channels_ && m.buffer.size() / channels_ > 0) return true;
        const int rc = avcodec_receive_frame(m.codec, m.frame);
        if (rc == 0) {
            const AVStream* stream = m.format->streams[m.streamIndex];
            // A frame of another layout is junk the decoder took for a frame, or a stream that changed its layout
            // for good: a few seconds of such frames in a row end the stream, fewer are passed over.
            AVFrame* f = m.frame;
            if (channels_ != 0 && (static_cast<uint32_t>(f->ch_layout.nb_channels) != channels_ ||
                                   static_cast<uint32_t>(f->sample_rate) != sampleRate_)) {
                const uint64_t frames = f->sample_rate > 0 ? static_cast<uint64_t>(f->nb_samples) * sampleRate_ /
                                                                 static_cast<uint64_t>(f->sample_rate)
                                                           : 0;
                av_frame_unref(f);
                if (++m.foreignFrames > kMaxForeignFrames) return end();
                passOver(std::min<uint64_t>(frames, sampleRate_), "ramec jineho formatu");
                continue;
            }
            m.foreignFrames = 0;
            int64_t landed = 0; // after a seek: the frame position of this decoded frame (may be negative)
            const bool justSought = m.seeking;
            if (m.seeking) {
                // Where the seek landed: frames before the wanted one are dropped.
                m.seeking = false;
                // The first packet's time: the decoders' own frame times after a flush can lag by a frame or two.
                int64_t pts = m.seekPacketPts != AV_NOPTS_VALUE ? m.seekPacketPts : m.frame->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE && sampleRate_ > 0) {
                    if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
                    landed = static_cast<int64_t>(std::llround(pts * av_q2d(stream->time_base) * sampleRate_));
                    // A seek to the first packet gets the start's priming dropped by the decoder again.
                    if (m.seekPacketPts != AV_NOPTS_VALUE) landed += m.seekPacketSkip;
                    // Times coarser than a sample (ASF counts milliseconds) are rounded: frames of a fixed size
                    // begin at multiples of it, so the nearest multiple is where this one begins.
                    const int64_t size = m.frame->nb_samples;
                    if (av_q2d(stream->time_base) * sampleRate_ > 1.0 && size > 0)
                        landed = (landed + (landed >= 0 ? size / 2 : -size / 2)) / size * size;
                } else {
                    landed = static_cast<int64_t>(m.dropUntil);
                }
            }
            if (m.pendingSilence > 0) {
                core::NoteLostDamagedFrames(m.pendingSilence);
                m.buffer.assign(m.pendingSilence * channels_, 0.0f);
                m.pendingSilence = 0;
            }
            const uint64_t silent = channels_ ? m.buffer.size() / channels_ : 0;
            const bool ok = convert();
            av_frame_unref(m.frame);
            if (!ok) {
                m.buffer.clear();
                return end();
            }
            m.inDamage = false;
            // Drop what lies before a seek target.
            uint64_t have = m.buffer.size() / channels_;
            m.lastFrameSamples = have - silent;
            if (justSought) {
                if (landed < 0) {
                    const uint64_t drop = std::min<uint64_t>(have, static_cast<uint64_t>(-landed));
                    m.buffer.erase(m.buffer.begin(), m.buffer.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
                    have -= drop;
                    m.cursor = 0;
                    if (drop < static_cast<uint64_t>(-landed)) m.seeking = true; // still before the start
                } else {
                    m.cursor = static_cast<uint64_t>(landed);
                }
            }
            dropBeforeTarget();
            continue;
        }
        if (rc == AVERROR_EOF) return end();
        if (rc != AVERROR(EAGAIN)) {
            // A packet in the decoder's pipeline did not decode.
            passOver(packetFrames(m.lastPacketDuration), "paket nejde dekodovat");
            continue;
        }
        if (m.drained) return end();
        const int r = av_read_frame(m.format, m.packet);
        if (r < 0) {
            // A packet the demuxer could not read is damage while bytes remain; the file's end, or a source that
            // failed, ends the stream.
            const AVIOContext* pb = m.format->pb;
            const bool sourceFailed = m.sourceIo && m.sourceIo->source->failed();
            if (r != AVERROR_EOF && !sourceFailed && pb != nullptr && !pb->eof_reached && pb->error == 0 &&
                ++m.readErrors <= kMaxReadErrors) {
                passOver(0, "paket nejde precist");
                continue;
            }
            m.drained = true;
            avcodec_send_packet(m.codec, nullptr);
            continue;
        }
        m.readErrors = 0;
        if (m.packet->stream_index == m.streamIndex) {
            if (m.seeking && m.seekPacketPts == AV_NOPTS_VALUE) {
                m.seekPacketPts = m.packet->pts != AV_NOPTS_VALUE ? m.packet->pts : m.packet->dts;
                size_t size = 0;
                const uint8_t* skip = av_packet_get_side_data(m.packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
                m.seekPacketSkip = skip && size >= 4 ? static_cast<int64_t>(skip[0] | skip[1] << 8 | skip[2] << 16 |
                                                                            static_cast<uint32_t>(skip[3]) << 24)
                                                     : 0;
            }
            m.lastPacketDuration = m.packet->duration;
            skipMissingPackets();
            const bool intact =
                !m.ac3Family || core::Ac3PacketChecksumsHold(m.packet->data, static_cast<size_t>(m.packet->size));
            const int s = intact ? avcodec_send_packet(m.codec, m.packet) : AVERROR_INVALIDDATA;
            // A refused packet is lost; the decoder takes the next one.
            if (s < 0 && s != AVERROR(EAGAIN)) passOver(packetFrames(m.packet->duration), "paket nejde dekodovat");
        }
        av_packet_unref(m.packet);
    }
    return channels_ && m.buffer.size() / channels_ > 0;
}

void SystemAudioFile::cutAt(uint64_t frames) {
    if (!isOpen() || frames == 0) return;
    length_ = frames;
    impl_->lengthStated = true;
}

size_t SystemAudioFile::read(float* out, size_t frames) {
    if (!isOpen() || channels_ == 0) return 0;
    Impl& m = *impl_;
    size_t done = 0;
    while (done < frames) {
        if (m.lengthStated && length_ > 0 && m.cursor >= length_) break; // the padding after the stream's duration
        size_t have = m.buffer.size() / channels_ - m.bufferPos;
        if (have == 0) {
            if (!fill()) break;
            have = m.buffer.size() / channels_ - m.bufferPos;
        }
        size_t take = std::min(have, frames - done);
        if (m.lengthStated && length_ > 0) take = static_cast<size_t>(std::min<uint64_t>(take, length_ - m.cursor));
        std::memcpy(out + done * channels_, m.buffer.data() + m.bufferPos * channels_,
                    take * channels_ * sizeof(float));
        m.bufferPos += take;
        m.cursor += take;
        done += take;
    }
    return done;
}

bool SystemAudioFile::seek(uint64_t frame) {
    if (!isOpen() || sampleRate_ == 0) return false;
    Impl& m = *impl_;
    if (static_cast<double>(frame) / sampleRate_ < 1.0) {
        // Near the start: open afresh, so the priming is dropped as on the first open and the decoder starts from
        // the same state, then drop the frames before the target.
        const std::string path = m.path;
        const int track = track_;
        const uint32_t channels = channels_, rate = sampleRate_;
        const uint64_t length = length_;
        const bool lengthStated = m.lengthStated;
        SourceOpener opener = m.opener;
        if (!open(path, track, std::move(opener))) return false;
        if (channels_ != channels || sampleRate_ != rate) {
            close();
            return false;
        }
        Impl& n = *impl_;
        length_ = length; // as the caller may have cut it
        n.lengthStated = lengthStated;
        n.dropUntil = frame;
        const uint64_t drop = std::min<uint64_t>(frame, n.buffer.size() / channels_);
        n.buffer.erase(n.buffer.begin(), n.buffer.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
        n.cursor = drop;
        return true;
    }
    AVStream* stream = m.format->streams[m.streamIndex];
    // Start a second early, so the decoder's overlap is filled again before the wanted frame.
    const double seconds = std::max(0.0, static_cast<double>(frame) / sampleRate_ - 1.0);
    int64_t ts = static_cast<int64_t>(seconds / av_q2d(stream->time_base));
    if (stream->start_time != AV_NOPTS_VALUE) ts += stream->start_time;
    if (seconds <= 0) ts = stream->start_time != AV_NOPTS_VALUE ? std::min<int64_t>(stream->start_time, 0) : 0;
    if (av_seek_frame(m.format, m.streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(m.format, m.streamIndex, INT64_MIN, ts, ts, 0) < 0)
        return false;
    avcodec_flush_buffers(m.codec);
    m.guard.reset();
    m.buffer.clear();
    m.bufferPos = 0;
    m.drained = m.ended = false;
    m.pendingSilence = 0;
    m.inDamage = false;
    m.nextPts = AV_NOPTS_VALUE;
    m.dropUntil = frame;
    m.seeking = true;
    m.seekPacketPts = AV_NOPTS_VALUE;
    m.seekPacketSkip = 0;
    m.cursor = 0;
    return true;
}

std::vector<SystemAudioStream> ListSystemAudioStreams(const std::string& path) {
    std::vector<SystemAudioStream> streams;
    if (path.empty() || IsAddress(path)) return streams;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return streams;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            const AVCodecParameters* p = stream->codecpar;
            if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            SystemAudioStream s;
            switch (p->codec_id) {
            case AV_CODEC_ID_AAC:
                s.codec = "AAC";
                break;
            case AV_CODEC_ID_MP3:
                s.codec = "MP3";
                break;
            case AV_CODEC_ID_WMAV1:
            case AV_CODEC_ID_WMAV2:
            case AV_CODEC_ID_WMAPRO:
                s.codec = "WMA";
                break;
            case AV_CODEC_ID_PCM_F32LE:
            case AV_CODEC_ID_PCM_F32BE:
            case AV_CODEC_ID_PCM_F64LE:
            case AV_CODEC_ID_PCM_F64BE:
                s.codec = "PCM float";
                break;
            case AV_CODEC_ID_AC3:
                s.codec = "AC-3";
                break;
            case AV_CODEC_ID_EAC3:
                s.codec = "E-AC-3";
                break;
            case AV_CODEC_ID_DTS:
                s.codec = "DTS";
                break;
            default:
                if (avcodec_get_type(p->codec_id) == AVMEDIA_TYPE_AUDIO && p->codec_id >= AV_CODEC_ID_PCM_S16LE &&
                    p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
                    s.codec = "PCM";
                break;
            }
            if (const AVDictionaryEntry* lang = av_dict_get(stream->metadata, "language", nullptr, 0))
                s.language = lang->value;
            s.channels = p->ch_layout.nb_channels;
            s.sampleRate = p->sample_rate;
            s.hasDecoder = avcodec_find_decoder(p->codec_id) != nullptr;
            streams.push_back(std::move(s));
        }
    }
    avformat_close_input(&format);
    return streams;
}

} // namespace audio
