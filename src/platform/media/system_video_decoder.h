#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The system video decoder: libavcodec decodes the compressed pictures of one video track and hands them out as
// NV12 in system memory (luma plane, then interleaved U, V), whatever layout the codec produced (4:2:0 8-bit
// directly; 4:2:2, 4:4:4 and 10-bit pictures are reduced to it). It only decodes: packets come from the program's
// own container readers, already framed as the codec expects (Annex B for H.264/HEVC).
//
// One thread at a time (a video engine's reader thread). Failures are false results; nothing is logged here.
namespace platform {

// Flv1 and MsVideo1 serve the tests and benchmarks of the program's own decoders (MsVideo1 pictures are RGB555,
// which receive drops as a layout it cannot reduce). Wmv3: VC-1 Simple and Main profile (STRUCT_C as extradata), the
// reference of the program's own VC-1 decoder. Msmpeg4v3 and Wmv1 take the streams the program's own decoders of
// these codecs refuse; Wmv2 (extradata: the codec's own header from the container) has no decoder of the program's
// own. Tscc2 serves the benchmark of the program's own decoder (its 4:4:4 pictures are reduced).
enum class SystemVideoCodec {
    H264,
    Hevc,
    Mpeg4,
    Mpeg2,
    Mpeg1,
    Vc1,
    Vp8,
    Vp9,
    Av1,
    Flv1,
    MsVideo1,
    Wmv3,
    Msmpeg4v3,
    Wmv1,
    Tscc2,
    Wmv2
};

// One decoded picture as NV12. bytes holds allocHeight rows of stride luma bytes, then (allocHeight + 1) / 2 rows
// of stride bytes of U, V. The visible area is the top-left width × height.
struct Nv12Picture {
    std::vector<uint8_t> bytes;
    uint32_t allocWidth = 0, allocHeight = 0, stride = 0;
    uint32_t width = 0, height = 0;
    bool bt709 = true;      // colour matrix (unknown matrices: true from 720 lines up)
    bool fullRange = false; // 0-255 samples
    double pts = -1.0;      // seconds as given with the packet the picture came from; -1 unknown
    // Chroma rows: false = NV12 ((allocHeight + 1) / 2 rows, each for two picture rows); true = one U, V row per
    // picture row (allocHeight rows, as NV16), used for every layout but 8-bit 4:2:0: the decoder's chroma resampled
    // linearly (rows of 4:2:0 between their neighbours, column pairs of 4:4:4 averaged), samples above 8 bits
    // rounded.
    bool chromaPerRow = false;
    // 4:4:4: a U, V pair for every pixel (allocHeight chroma rows of 2 x allocWidth bytes, as NV24); chromaPerRow is
    // then set too.
    bool chromaPerPixel = false;
    // 8-bit 4:2:0 in the decoder's own planes (I420), handed out without a copy when receive was asked for planes:
    // luma rows pitchY bytes apart, U and V rows ((height + 1) / 2 of them) pitchUV bytes apart. They stay valid until
    // the next call on the decoder; bytes is then left as it was and the other layout fields are not set.
    const uint8_t* planeY = nullptr;
    const uint8_t* planeU = nullptr;
    const uint8_t* planeV = nullptr;
    size_t pitchY = 0, pitchUV = 0;
};

class SystemVideoDecoder {
public:
    SystemVideoDecoder();
    ~SystemVideoDecoder();
    SystemVideoDecoder(const SystemVideoDecoder&) = delete;
    SystemVideoDecoder& operator=(const SystemVideoDecoder&) = delete;

    // Opens the codec. extradata is handed to it as it is (MPEG-4 configuration, VC-1 sequence header; empty for
    // in-band parameter sets). threads: 0 = as many as the machine has, 1 = decode on the calling thread only.
    // False with a reason in *error when the codec is missing or refuses the parameters. bitExact: the codec's exact
    // arithmetic in place of its faster approximations (a few of them round differently; the references of the
    // program's own decoders ask for it).
    bool open(SystemVideoCodec codec, uint32_t width, uint32_t height, const std::vector<uint8_t>& extradata,
              int threads, std::string* error = nullptr, bool bitExact = false);
    void close();
    bool isOpen() const;

    // Feeds one packet (pts in seconds, negative when unknown). False when the decoder rejected it.
    bool send(const uint8_t* data, size_t size, double pts, bool keyframe);
    // Switches to draining: the pictures still held come out through receive.
    void sendEnd();
    // The next finished picture into picture (its buffer reused); false when none is waiting. planes: an 8-bit 4:2:0
    // picture is handed out in the decoder's planes (Nv12Picture::planeY) instead of copied to NV12.
    bool receive(Nv12Picture& picture, bool planes = false);
    // Forgets every reference and pending picture (after a seek, and after a drain to start again).
    void flush();

    // Pictures of a layout the decoder could not reduce to NV12 (dropped), since open.
    uint64_t unsupportedPictures() const { return unsupported_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint64_t unsupported_ = 0;
};

} // namespace platform
