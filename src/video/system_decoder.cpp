/*
 * Feeds compressed video packets to the platform's codec and hands back pictures ready for
 * display. After init has opened the codec, decode passes each packet through prepareInput, which
 * brings H.264 and HEVC into start-code form with the parameter sets in front where needed, sends
 * it, and lets drainOutput convert what the codec has finished. init, flush and drain all set
 * prependParameterSets_, so the first packet after them carries the sets again. The input buffer
 * and the picture are members reused from call to call, so one decoder must not be used by two
 * threads at once.
 */
#include "video/system_decoder.h"

#include "net/emby/emby_playback_info.h"
#include "platform/log.h"
#include "video/decoder_selection.h"
#include "video/decoders/own_decoders.h"
#include "video/picture/frame_buffers.h"
#include "video/picture/nv12_convert.h"

#include <atomic>

namespace video {

namespace {

std::atomic<int> gDecoderThreads{0};

const uint8_t kStartCode[4] = {0, 0, 0, 1};

platform::SystemVideoCodec SystemCodec(CodecKind kind) {
    switch (kind) {
    case CodecKind::Hevc:
        return platform::SystemVideoCodec::Hevc;
    case CodecKind::Mpeg4Visual:
        return platform::SystemVideoCodec::Mpeg4;
    case CodecKind::Mpeg2:
        return platform::SystemVideoCodec::Mpeg2;
    case CodecKind::Mpeg1:
        return platform::SystemVideoCodec::Mpeg1;
    case CodecKind::Vc1:
        return platform::SystemVideoCodec::Vc1;
    case CodecKind::Vp9:
        return platform::SystemVideoCodec::Vp9;
    case CodecKind::Vp8:
        return platform::SystemVideoCodec::Vp8;
    case CodecKind::Av1:
        return platform::SystemVideoCodec::Av1;
    case CodecKind::Msmpeg4v3:
        return platform::SystemVideoCodec::Msmpeg4v3;
    case CodecKind::Wmv1:
        return platform::SystemVideoCodec::Wmv1;
    case CodecKind::Wmv3:
        return platform::SystemVideoCodec::Wmv3;
    case CodecKind::Wmv2:
        return platform::SystemVideoCodec::Wmv2;
    default:
        // Reached for H.264 and for kinds without a case of their own; init turns unsuitable kinds
        // away before it asks.
        return platform::SystemVideoCodec::H264;
    }
}

// Copies one unit with a 16-bit big-endian length in front and replaces that length with a start
// code: 00 02 67 42 becomes 00 00 00 01 67 42 and pos moves by 4. A zero length or one beyond the
// record returns false with out unchanged, though pos may already have moved.
bool AppendUnit(const std::vector<uint8_t>& record, size_t& pos, std::vector<uint8_t>& out) {
    if (pos + 2 > record.size()) return false;
    const size_t length = (record[pos] << 8) | record[pos + 1];
    pos += 2;
    if (length == 0 || pos + length > record.size()) return false;
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), record.begin() + pos, record.begin() + pos + length);
    pos += length;
    return true;
}

bool StartsWithStartCode(const uint8_t* p, size_t n) {
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

// Whether the length-prefixed units fill the packet exactly.
bool WalksExactly(const uint8_t* p, size_t n, int lengthSize) {
    size_t pos = 0;
    while (pos < n) {
        if (pos + lengthSize > n) return false;
        size_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = (length << 8) | p[pos + i];
        pos += lengthSize;
        // Compared with what is left, since pos + length could wrap for a large length where
        // size_t has 32 bits.
        if (length > n - pos) return false;
        pos += length;
    }
    return pos == n;
}

} // namespace

// The count is read when a decoder is opened, so one already open keeps the count it started with.
void SetSystemDecoderThreads(int threads) {
    gDecoderThreads.store(threads < 0 ? 0 : threads);
    SetNv12ConversionThreadLimit(threads);
}

// Reads the avcC or hvcC record of the container. The result is all or nothing: on failure both
// outputs are cleared, and prepareInput takes a length size of 0 to mean packets already in
// start-code form.
bool ParameterSetsFromRecord(CodecKind kind, const std::vector<uint8_t>& record, std::vector<uint8_t>& annexB,
                             int& nalLengthSize) {
    annexB.clear();
    nalLengthSize = 0;
    bool ok = false;
    int units = 0;
    if (kind == CodecKind::H264 && record.size() > 6) {
        // The low two bits hold the size minus one, so 0xFF means prefixes of 4 bytes.
        const int lengthSize = (record[4] & 3) + 1;
        size_t pos = 6;
        ok = true;
        for (int i = 0, n = record[5] & 0x1F; ok && i < n; ++i, ++units)
            ok = AppendUnit(record, pos, annexB);
        // The picture parameter sets follow with a count of their own. A record that ends before
        // that count is still accepted, and bytes behind the last set are ignored.
        if (ok && pos < record.size()) {
            const int n = record[pos++];
            for (int i = 0; ok && i < n; ++i, ++units)
                ok = AppendUnit(record, pos, annexB);
        }
        nalLengthSize = lengthSize;
    } else if (kind == CodecKind::Hevc && record.size() > 22) {
        const int lengthSize = (record[21] & 3) + 1;
        const int arrays = record[22];
        size_t pos = 23;
        ok = true;
        for (int a = 0; ok && a < arrays; ++a) {
            if (pos + 3 > record.size()) {
                ok = false;
                break;
            }
            // Each array starts with a type byte, which is passed over, and a 16-bit count. The
            // units are copied in the order in which the record stores them.
            const int count = (record[pos + 1] << 8) | record[pos + 2];
            pos += 3;
            for (int i = 0; ok && i < count; ++i, ++units)
                ok = AppendUnit(record, pos, annexB);
        }
        nalLengthSize = lengthSize;
    }
    // A record without a single unit counts as a failure, even if its layout was readable.
    if (!ok || units == 0 || nalLengthSize < 1 || nalLengthSize > 4) {
        annexB.clear();
        nalLengthSize = 0;
        return false;
    }
    return true;
}

// Takes one of three routes: separate planes to RGBA, an NV12 copy for the graphics card, or NV12
// bytes to RGBA. When it returns false, the frame keeps its size and time but has no pixels, and
// the buffer has gone back for reuse.
bool FrameFromNv12(const platform::Nv12Picture& p, VideoFrame& frame) {
    frame = VideoFrame{};
    frame.width = p.width;
    frame.height = p.height;
    frame.bt709 = p.bt709;
    frame.fullRange = p.fullRange;
    frame.pts = p.pts;
    if (p.planeY != nullptr) {
        // Straight from the decoder's planes.
        frame.rgba = TakeFrameBuffer(static_cast<size_t>(p.width) * p.height * 4);
        // Rounded up, so an odd height keeps its last chroma row: 1081 rows need 541. The sizes
        // passed below count only the visible width of the last row, because the full pitch need
        // not be present there.
        const size_t chromaRows = (p.height + 1) / 2;
        if (p.width > 0 && p.height > 0 &&
            I420ToRgba(p.planeY, p.pitchY * (p.height - 1) + p.width, p.pitchY, p.planeU, p.planeV,
                       p.pitchUV * (chromaRows - 1) + (p.width + 1) / 2, p.pitchUV, p.width, p.height,
                       ColourFlags{p.bt709, p.fullRange}, frame.rgba.data(), frame.rgba.size(), 0))
            return true;
        RecycleFrameBuffer(std::move(frame.rgba));
        frame.rgba = {};
        return false;
    }
    // The NV12 copy holds one chroma row for two picture rows, so the layouts with finer chroma go
    // to the RGBA conversion instead.
    if (GpuConvertsNv12() && !p.chromaPerRow && !p.chromaPerPixel) {
        frame.nv12 = TakeFrameBuffer(static_cast<size_t>(p.width) * (p.height + p.height / 2));
        if (CopyNv12Cropped(p.bytes.data(), p.bytes.size(), p.allocWidth, p.allocHeight, p.stride, p.width, p.height,
                            frame.nv12.data(), frame.nv12.size()))
            return true;
        RecycleFrameBuffer(std::move(frame.nv12));
        // A failed copy is not final; the RGBA conversion below still gets its try.
        frame.nv12 = {};
    }
    frame.rgba = TakeFrameBuffer(static_cast<size_t>(p.width) * p.height * 4);
    if (Nv12ToRgba(p.bytes.data(), p.bytes.size(), p.allocWidth, p.allocHeight, p.stride, p.width, p.height,
                   ColourFlags{p.bt709, p.fullRange}, frame.rgba.data(), frame.rgba.size(), 0,
                   p.chromaPerPixel ? ChromaLayout::PerPixel
                   : p.chromaPerRow ? ChromaLayout::PerRow
                                    : ChromaLayout::Nv12))
        return true;
    RecycleFrameBuffer(std::move(frame.rgba));
    frame.rgba = {};
    return false;
}

VideoDecoderSystem::VideoDecoderSystem() = default;
VideoDecoderSystem::~VideoDecoderSystem() = default;

bool VideoDecoderSystem::init(CodecKind kind, uint32_t width, uint32_t height,
                              const std::vector<uint8_t>& codecPrivate) {
    // Closed before any check, so after a failed init decode returns false instead of going on
    // with the previous stream.
    codec_.close();
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
    // The system decoder serves the standard codecs and WMV2, and MS-MPEG4 v3, WMV1 and WMV3 streams the own
    // decoders refuse.
    if ((static_cast<int32_t>(kind) < 0 || static_cast<int32_t>(kind) > static_cast<int32_t>(CodecKind::Av1)) &&
        kind != CodecKind::Msmpeg4v3 && kind != CodecKind::Wmv1 && kind != CodecKind::Wmv3 && kind != CodecKind::Wmv2)
        return false;
    platform::Log("obraz: VideoDecoderMf::init start (kodek %s, %ux%u)", CodecDisplayName(kind), width, height);
    // A wish for hardware decoding does not make init fail: it is logged, cleared, and opening
    // goes on.
    if (gpuRequested_) {
        if (FirstGpuUnavailableReport())
            platform::Log("obraz: hardwarove dekodovani NEJDE (aware=0, zarizeni=0)");
        gpuRequested_ = false;
    }
    kind_ = kind;
    visibleWidth_ = width;
    visibleHeight_ = height;
    parameterSets_.clear();
    framingChecked_ = false;
    nalLengthSize_ = 0;
    std::vector<uint8_t> extradata;
    if (kind == CodecKind::H264 || kind == CodecKind::Hevc) {
        // The result may be ignored: without a usable record the sets are empty and the length
        // size is 0, so packets pass through unchanged.
        if (!codecPrivate.empty()) ParameterSetsFromRecord(kind, codecPrivate, parameterSets_, nalLengthSize_);
    } else {
        // Only the other codecs get the private data at opening; for H.264 and HEVC the sets
        // travel in front of the packets.
        extradata = codecPrivate;
    }
    std::string why;
    if (!codec_.open(SystemCodec(kind), width, height, extradata, gDecoderThreads.load(), &why)) {
        platform::Log("obraz: systemovy dekoder %s NEJDE - %s", CodecDisplayName(kind), why.c_str());
        // The media server is then asked for H.264 instead of HEVC.
        if (kind == CodecKind::Hevc) net::MarkEmbyHevcFailed();
        return false;
    }
    prependParameterSets_ = true;
    platform::Log("obraz: VideoDecoderMf::init konec - OK");
    return true;
}

// Returns a reference to inputBuffer_, which the next call overwrites. An empty result tells
// decode that there is nothing to send.
const std::vector<uint8_t>& VideoDecoderSystem::prepareInput(const uint8_t* data, size_t size, bool keyframe) {
    inputBuffer_.clear();
    if (!data || size == 0) return inputBuffer_;
    const bool avc = kind_ == CodecKind::H264 || kind_ == CodecKind::Hevc;
    // Decided once after each init, on the first packet, and kept for the rest of the stream.
    if (avc && !framingChecked_ && nalLengthSize_ > 0) {
        framingChecked_ = true;
        // Both tests are needed. A 4-byte length of 300 is 00 00 01 2C, which looks like a start
        // code, but such a packet is filled exactly by its units and keeps its prefixes.
        if (!WalksExactly(data, size, nalLengthSize_) && StartsWithStartCode(data, size)) {
            platform::Log("obraz: kontejner tvrdi delkove predpony (%d B), ale pakety jsou Annex B - ramcovani se "
                          "prepina podle dat (#397)",
                          nalLengthSize_);
            nalLengthSize_ = 0;
        }
    }
    if (!avc || nalLengthSize_ == 0) {
        // In start-code form the sets are added only to the first packet after init, flush or
        // drain, not at each keyframe.
        if (avc && prependParameterSets_) inputBuffer_ = parameterSets_;
        prependParameterSets_ = false;
        inputBuffer_.insert(inputBuffer_.end(), data, data + size);
        return inputBuffer_;
    }
    bool prepend = prependParameterSets_ || keyframe;
    if (!prepend) {
        // A random-access picture inside an ordinary packet also needs the sets.
        size_t pos = 0;
        while (pos + nalLengthSize_ < size && !prepend) {
            size_t length = 0;
            for (int i = 0; i < nalLengthSize_; ++i)
                length = (length << 8) | data[pos + i];
            pos += nalLengthSize_;
            if (length == 0 || length > size - pos) break;
            // H.264 keeps the type in the low five bits: 0x65 gives 5, an IDR picture. HEVC keeps
            // it in the six bits above the lowest: 0x26 gives 19, within the random-access range
            // 16 to 21.
            const int type = kind_ == CodecKind::H264 ? (data[pos] & 0x1F) : ((data[pos] >> 1) & 0x3F);
            prepend = kind_ == CodecKind::H264 ? type == 5 : (type >= 16 && type <= 21);
            pos += length;
        }
    }
    if (prepend) {
        // Assigned rather than appended, so the sets stand before the first unit, where the codec
        // needs them.
        inputBuffer_ = parameterSets_;
        prependParameterSets_ = false;
    }
    size_t pos = 0;
    while (pos + nalLengthSize_ <= size) {
        size_t length = 0;
        for (int i = 0; i < nalLengthSize_; ++i)
            length = (length << 8) | data[pos + i];
        pos += nalLengthSize_;
        // A damaged length ends the copy, but the units before it are kept and sent.
        if (length == 0 || length > size - pos) break;
        inputBuffer_.insert(inputBuffer_.end(), kStartCode, kStartCode + 4);
        inputBuffer_.insert(inputBuffer_.end(), data + pos, data + pos + length);
        pos += length;
    }
    return inputBuffer_;
}

// The result tells whether the codec took the packet, not whether a picture came out. Output is
// collected either way, so out can grow on false, and the pictures may belong to earlier packets.
bool VideoDecoderSystem::decode(const uint8_t* data, size_t size, double pts, bool keyframe,
                                std::vector<VideoFrame>& out) {
    if (!codec_.isOpen() || !data || size == 0) return false;
    const std::vector<uint8_t>& input = prepareInput(data, size, keyframe);
    if (input.empty()) return false;
    const bool ok = codec_.send(input.data(), input.size(), pts, keyframe);
    drainOutput(out);
    return ok;
}

// For a jump within the same stream: the framing decision and the parameter sets stay, as only
// init resets them.
void VideoDecoderSystem::flush() {
    codec_.flush();
    prependParameterSets_ = true;
}

void VideoDecoderSystem::drain(std::vector<VideoFrame>& out) {
    // The end mark makes the codec release the pictures it still holds, so it has to come before
    // the output is collected.
    codec_.sendEnd();
    drainOutput(out);
    // Ready for a seek afterwards: the codec forgets the finished stream.
    codec_.flush();
    prependParameterSets_ = true;
}

void VideoDecoderSystem::drainOutput(std::vector<VideoFrame>& out) {
    // Pictures for the processor are converted from the decoder's planes as they are; a window that converts NV12
    // on the graphics card gets the NV12 copy.
    while (codec_.receive(picture_, !GpuConvertsNv12())) {
        // The decoded size holds over the container's (which may count padding rows).
        visibleWidth_ = picture_.width;
        visibleHeight_ = picture_.height;
        // A negative discardBefore_ switches skipping off, and a picture with a negative time is
        // never skipped. The tolerance absorbs rounding: with a limit of 10, a picture at 9.9995
        // is kept and one at 9.95 is dropped.
        if (discardBefore_ >= 0 && picture_.pts >= 0 && picture_.pts < discardBefore_ - 0.001) continue;
        VideoFrame frame;
        // A picture that cannot be converted is left out and the loop goes on with the next.
        if (FrameFromNv12(picture_, frame)) out.push_back(std::move(frame));
    }
    // Logged once for the life of the object, since init does not reset the flag.
    if (codec_.unsupportedPictures() > 0 && !unsupportedLogged_) {
        unsupportedLogged_ = true;
        platform::Log("obraz: systemovy dekoder vydal snimek v rozlozeni, ktere neumim prevest - zahazuji");
    }
}

} // namespace video
