// Decoding speed of the program's own video decoders against libavcodec's decoder of the same codec, both on one
// thread, over the same packets held in memory, side by side in one run.
//
//   bench-own-decoders [--runs N] [--seconds S] [--only TEXT]...  (TEXT picks the films whose name contains it)
//   default: 7 runs over 640x480 25 fps films of 10 s made with ffmpeg into a scratch folder (Microsoft Video 1 in
//   AVI, FLV1 in FLV, MS-MPEG4 v3 in AVI, WMV1 in ASF; TSCC2 by the tests' encoder, about half of it coded afresh
//   in each picture), and 640x480 10 s VC-1 films of the VC-1 test encoder held in memory (WMV3 Main profile with
//   intra, P and B pictures; WVC1 Advanced profile with intra and P pictures; ffmpeg cannot make VC-1).
//
// Each side decodes every packet of the film and hands out every picture: the own decoders as the engine gets them
// (FLV1, MS-MPEG4 v3 and WMV1 as NV12, Microsoft Video 1 and TSCC2 as RGBA), libavcodec through the system decoder's
// codec seam as NV12 (its Microsoft Video 1 pictures are RGB555 and are dropped after decoding). One warm-up round is
// not counted; the sides alternate which goes first. Prints frames per second of both and the ratio own time /
// libavcodec time (goal: at most 1.3) as median and spread (lowest..highest), and the same ratio of the decoding
// thread's processor time (which a busy machine's waiting does not enter). --only keeps the films whose name
// contains TEXT (it may be given more than once).
#include "bench_support.h"
#include "platform/media/system_video_decoder.h"
#include "video/container_sources.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/tscc2_test_encoder.h"
#include "video/decoders/vc1_inter_writer.h"
#include "video/picture/frame_buffers.h"
#include "video/picture/nv12_convert.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the calling thread, seconds: what one side cost, whatever else the machine runs meanwhile.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Packet {
    std::vector<uint8_t> bytes;
    double time = 0;
    bool keyframe = false;
};

struct Film {
    const char* name;
    const char* file;
    const char* codecArguments;
    platform::SystemVideoCodec systemCodec;
    bool nv12;
    std::vector<Packet> packets;
    video::VideoTrackInfo info;
    std::vector<uint8_t> codecPrivate;
};

// A VC-1 film of the test encoder: an intra picture every 25 pictures, P pictures (1-MV and 4-MV, skipped and
// intra macroblocks, variable transforms, loop filter) and, for WMV3, a B picture after every P picture.
void MakeVc1Film(Film& film, bool advanced, double seconds) {
    using vc1test::BitWriter;
    const uint32_t width = 640, height = 480;
    const int mbCols = 40, mbRows = 30, pquant = 8;
    video::Vc1SequenceHeader s;
    video::Vc1EntryPoint e;
    if (advanced) {
        s.PROFILE = 3;
        s.LEVEL = 2;
        s.COLORDIFF_FORMAT = 1;
        s.maxCodedWidth = width;
        s.maxCodedHeight = height;
        e.CLOSED_ENTRY = true;
        e.FASTUVMC = true;
        e.LOOPFILTER = true;
        e.VSTRANSFORM = true;
        e.QUANTIZER = 3;
        e.codedWidth = width;
        e.codedHeight = height;
        film.codecPrivate = vc1test::AdvancedCodecPrivate(s, e, true);
    } else {
        vc1test::StructC c;
        c.loopFilter = true;
        c.vstransform = true;
        c.quantizer = 3;
        c.maxBFrames = 1;
        film.codecPrivate = vc1test::StructCBytes(c);
        video::ParseWmv3SequenceHeader(film.codecPrivate.data(), film.codecPrivate.size(), s, e);
        e.codedWidth = width;
        e.codedHeight = height;
    }
    film.info.width = width;
    film.info.height = height;
    film.info.codecKind = advanced ? video::CodecKind::Vc1 : video::CodecKind::Wmv3;
    vc1test::Random rng;
    rng.state = 7;
    vc1test::POptions o;
    o.pqindex = o.pquant = pquant;
    o.ttmbf = false;
    o.mix.fourMvPercent = 20;
    o.mix.skipPercent = 20;
    o.mix.intraPercent = 3;
    o.mix.mix.maxCoefficients = 4;
    auto finish = [&](BitWriter& w, double time, bool key) {
        w.put(0, 8);
        Packet p;
        if (advanced)
            vc1test::AppendUnit(p.bytes, video::kVc1FrameStartCode, w.bytes());
        else
            p.bytes = w.bytes();
        p.time = time;
        p.keyframe = key;
        film.packets.push_back(std::move(p));
    };
    const int pictures = static_cast<int>(seconds * 25);
    for (int i = 0; i < pictures;) {
        BitWriter w;
        if (i % 25 == 0) {
            if (advanced) {
                w.put(0b110, 3);
                w.bit(0);
            } else {
                w.put(0, 2);
                w.put(0b01, 2);
                w.put(0, 7);
            }
            vc1test::PutQuantizer(w, s, e, pquant);
            if (advanced) w.put(0, 5); // ACPRED raw
            vc1test::PutTransAcFrm(w, 0);
            vc1test::PutTransAcFrm(w, 0);
            w.bit(0);
            vc1test::IntraOptions io;
            io.pqindex = io.pquant = pquant;
            vc1test::AfterCbpcy after;
            if (advanced)
                after = [](BitWriter& bw, vc1test::Random& r, int, int) {
                    bw.bit(r.chance(50));
                    return 8;
                };
            vc1test::PutIntraMacroblocks(w, rng, io, mbCols, mbRows, after);
            finish(w, i * 0.04, true);
            ++i;
            continue;
        }
        const bool withB = !advanced && i + 1 < pictures && (i + 1) % 25 != 0;
        if (advanced) {
            w.bit(0);
            w.bit(static_cast<uint32_t>(i & 1));
        } else {
            w.put(0, 2);
            w.bit(1);
        }
        vc1test::PutQuantizer(w, s, e, pquant);
        w.put(0b01, 2); // mixed-MV
        w.put(0, 5);    // MVTYPEMB raw
        w.put(0, 5);    // SKIPMB raw
        w.put(0, 4);    // MVTAB, CBPTAB
        w.bit(0);       // TTMBF
        w.bit(0);
        w.bit(0);
        vc1test::POptions po = o;
        po.mvMode = video::kVc1MvMixed;
        vc1test::PWriter(po, mbCols, mbRows, !advanced).write(w, rng);
        finish(w, (withB ? i + 1 : i) * 0.04, false);
        if (withB) {
            BitWriter b;
            b.put(0, 2);
            b.put(0b00, 2);
            vc1test::PutBFraction(b, 0);
            vc1test::PutQuantizer(b, s, e, pquant);
            b.bit(1);
            b.put(0, 5);
            b.put(0, 5);
            b.put(0, 4);
            b.bit(0);
            b.bit(0);
            b.bit(0);
            vc1test::POptions bo = o;
            bo.mvMode = video::kVc1Mv1;
            vc1test::BWriter(bo, vc1test::BMix{}, mbCols, mbRows).write(b, rng);
            finish(b, i * 0.04, false);
            i += 2;
        } else {
            ++i;
        }
    }
}

std::vector<Packet> ReadPackets(const std::string& path, video::VideoTrackInfo& info) {
    video::VideoOpenStatus status;
    auto source = video::OpenVideoPacketSource(path, info, status);
    if (!source) {
        std::fprintf(stderr, "bench-own-decoders: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<Packet> packets;
    Packet p;
    while (source->readPacket(p.bytes)) {
        p.time = source->lastPacketTime();
        p.keyframe = source->lastPacketIsKeyframe();
        packets.push_back(p);
    }
    return packets;
}

double RunOwn(const Film& film, long& pictures, double& cpu) {
    video::SetGpuConvertsNv12(film.nv12);
    const auto t0 = Clock::now();
    const double c0 = ThreadSeconds();
    std::unique_ptr<video::VideoDecoder> decoder;
    switch (film.info.codecKind) {
    case video::CodecKind::MsVideo1:
        decoder = video::CreateMsVideo1Decoder(film.info.width, film.info.height);
        break;
    case video::CodecKind::Wmv1:
        decoder = video::CreateWmv1Decoder(film.info.width, film.info.height);
        break;
    case video::CodecKind::Msmpeg4v3:
        decoder = video::CreateMsmpeg4v3Decoder(film.info.width, film.info.height);
        break;
    case video::CodecKind::Tscc2:
        decoder = video::CreateTscc2Decoder(film.info.width, film.info.height);
        break;
    case video::CodecKind::Wmv3:
        decoder = video::CreateWmv3Decoder(film.info.width, film.info.height, film.codecPrivate);
        break;
    case video::CodecKind::Vc1:
        decoder = video::CreateVc1Decoder(film.info.width, film.info.height, film.codecPrivate);
        break;
    default:
        decoder = video::CreateFlv1Decoder(film.info.width, film.info.height);
        break;
    }
    std::vector<video::VideoFrame> out;
    pictures = 0;
    for (const Packet& p : film.packets) {
        decoder->decode(p.bytes.data(), p.bytes.size(), p.time, p.keyframe, out);
        pictures += static_cast<long>(out.size());
        // Shown pictures' buffers go back to the decoders, as the engine hands them back.
        for (video::VideoFrame& f : out)
            video::RecycleFrameBuffers(f);
        out.clear();
    }
    decoder->drain(out);
    pictures += static_cast<long>(out.size());
    cpu = ThreadSeconds() - c0;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double RunLibavcodec(const Film& film, long& pictures, double& cpu) {
    const auto t0 = Clock::now();
    const double c0 = ThreadSeconds();
    platform::SystemVideoDecoder codec;
    std::string error;
    if (!codec.open(film.systemCodec, film.info.width, film.info.height, film.codecPrivate, 1, &error)) {
        std::fprintf(stderr, "bench-own-decoders: libavcodec refuses %s: %s\n", film.name, error.c_str());
        std::exit(1);
    }
    platform::Nv12Picture picture;
    pictures = 0;
    for (const Packet& p : film.packets) {
        codec.send(p.bytes.data(), p.bytes.size(), p.time, p.keyframe);
        while (codec.receive(picture))
            ++pictures;
    }
    codec.sendEnd();
    while (codec.receive(picture))
        ++pictures;
    pictures += static_cast<long>(codec.unsupportedPictures());
    cpu = ThreadSeconds() - c0;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    double seconds = 10;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only.emplace_back(argv[++i]);
    }
    std::vector<Film> films = {
        {"Microsoft Video 1",
         "msvideo1.avi",
         "-c:v msvideo1 -g 25",
         platform::SystemVideoCodec::MsVideo1,
         false,
         {},
         {},
         {}},
        {"FLV1 (Sorenson H.263)",
         "flv1.flv",
         "-c:v flv1 -g 25 -b:v 1500k",
         platform::SystemVideoCodec::Flv1,
         true,
         {},
         {},
         {}},
        {"MS-MPEG4 v3",
         "msmpeg4v3.avi",
         "-c:v msmpeg4 -g 250 -b:v 1500k",
         platform::SystemVideoCodec::Msmpeg4v3,
         true,
         {},
         {},
         {}},
        {"WMV1", "wmv1.wmv", "-c:v wmv1 -g 250 -b:v 1500k", platform::SystemVideoCodec::Wmv1, true, {}, {}, {}},
        {"TSCC2", nullptr, nullptr, platform::SystemVideoCodec::Tscc2, false, {}, {}, {}},
        {"VC-1 Simple/Main (WMV3), I/P/B", "", "", platform::SystemVideoCodec::Wmv3, true, {}, {}, {}},
        {"VC-1 Advanced (WVC1), I/P", "", "", platform::SystemVideoCodec::Vc1, true, {}, {}, {}},
    };
    if (!only.empty())
        std::erase_if(films, [&](const Film& film) {
            return std::none_of(only.begin(), only.end(), [&](const std::string& text) {
                return std::string(film.name).find(text) != std::string::npos;
            });
        });
    if (films.empty()) {
        std::fprintf(stderr, "bench-own-decoders: no film name contains what --only asked for\n");
        return 1;
    }
    const std::string folder = bench::MakeScratchFolder("bench-own-decoders");
    for (Film& film : films) {
        if (film.systemCodec == platform::SystemVideoCodec::Tscc2) {
            // No ffmpeg encoder: the tests' encoder writes a key frame and then pictures of every block kind.
            std::printf("making a %.0f s 640x480 %s film ...\n", seconds, film.name);
            videotest::Tscc2TestEncoder encoder(640, 480, 1);
            film.info.codecKind = video::CodecKind::Tscc2;
            film.info.width = 640;
            film.info.height = 480;
            const int pictures = static_cast<int>(seconds * 25);
            for (int i = 0; i < pictures; ++i) {
                std::vector<uint8_t> types(static_cast<size_t>(encoder.blocks()));
                for (auto& t : types)
                    t = static_cast<uint8_t>(i == 0 ? 1 : encoder.rng()() % 4);
                film.packets.push_back({encoder.frame(types, 2 + i % 13, 2 + (i + 6) % 13), 0.04 * i, i == 0});
            }
            continue;
        }
        if (film.systemCodec == platform::SystemVideoCodec::Wmv3 || film.systemCodec == platform::SystemVideoCodec::Vc1) {
            std::printf("making a %.0f s 640x480 %s film with the test encoder ...\n", seconds, film.name);
            MakeVc1Film(film, film.systemCodec == platform::SystemVideoCodec::Vc1, seconds);
            continue;
        }
        const std::string path = folder + "/" + film.file;
        std::printf("making a %.0f s 640x480 %s film ...\n", seconds, film.name);
        bench::MustRun("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=" +
                       std::to_string(seconds) + " " + film.codecArguments + " '" + path + "'");
        film.packets = ReadPackets(path, film.info);
    }

    for (const Film& film : films) {
        std::vector<double> ownFps, avFps, ratio, cpuRatio;
        long ownPictures = 0, avPictures = 0;
        for (int round = 0; round <= runs; ++round) {
            double own, av, ownCpu = 0, avCpu = 0;
            if (round % 2 == 0) {
                own = RunOwn(film, ownPictures, ownCpu);
                av = RunLibavcodec(film, avPictures, avCpu);
            } else {
                av = RunLibavcodec(film, avPictures, avCpu);
                own = RunOwn(film, ownPictures, ownCpu);
            }
            if (round == 0) continue; // warm-up
            ownFps.push_back(ownPictures / own);
            avFps.push_back(avPictures / av);
            ratio.push_back(own / av);
            if (avCpu > 0) cpuRatio.push_back(ownCpu / avCpu);
        }
        std::printf("%s: %zu packets, %d rounds (median, lowest-highest)\n", film.name, film.packets.size(), runs);
        std::printf("  libavcodec, 1 thread   %s frames/s (%ld pictures)\n",
                    bench::FormatSummary(bench::Summarise(avFps), "%.1f").c_str(), avPictures);
        std::printf("  own decoder (%s)     %s frames/s (%ld pictures), time ratio own/libavcodec %s\n",
                    film.nv12 ? "NV12" : "RGBA", bench::FormatSummary(bench::Summarise(ownFps), "%.1f").c_str(),
                    ownPictures, bench::FormatSummary(bench::Summarise(ratio)).c_str());
        if (!cpuRatio.empty())
            std::printf("  processor time of the decoding thread, ratio own/libavcodec %s\n",
                        bench::FormatSummary(bench::Summarise(cpuRatio)).c_str());
    }
    return 0;
}
