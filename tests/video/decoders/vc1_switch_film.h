#pragma once

// The small WMV3 film of the tests of the VC-1 decoder's diagnostic switches, written by the test encoder: an intra
// picture, then P pictures (1-MV and 4-MV macroblocks, skipped and intra ones, every transform type, loop filter)
// each followed by a B picture. The switch tests decode it in a child process whose environment carries the switch
// (some switches are read once per process); film and pictures travel through files.
#include "video/decoders/vc1_inter.h"
#include "video/decoders/vc1_inter_writer.h"
#include "video/decoders/vc1_intra.h"
#include "video/decoders/vc1_macroblock.h"
#include "video/decoders/vc1_transform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vc1test {

struct SwitchFilm {
    uint32_t width = 64, height = 48;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets; // decoding order: I P B P B
};

// pqindex 10: the loop filter changes samples; with OVERLAP, intra samples sit around 128 (DC predictor 0). Without
// fourMv the P pictures are 1-MV pictures. The size is in whole macroblocks. Vectors are
// predicted by the decoder's own prediction, so a film made while a prediction switch is set carries the HYBRIDPRED
// bits that the switch asks for.
inline SwitchFilm MakeSwitchFilm(uint32_t seed = 2024, bool fourMv = true, uint32_t width = 64, uint32_t height = 48) {
    SwitchFilm f;
    f.width = width;
    f.height = height;
    StructC sc;
    sc.profile = 1;
    sc.loopFilter = true;
    sc.vstransform = true;
    sc.overlap = true;
    sc.quantizer = 3;
    sc.maxBFrames = 1;
    f.codecPrivate = StructCBytes(sc);
    video::Vc1SequenceHeader s;
    video::Vc1EntryPoint e;
    video::ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), s, e);
    const int mbCols = static_cast<int>(f.width / 16), mbRows = static_cast<int>(f.height / 16);
    const int pqindex = 10;
    Random rng;
    rng.state = seed;
    {
        BitWriter w;
        w.put(0, 2);
        w.put(0b01, 2); // PTYPE: I
        w.put(0, 7);    // BF
        PutQuantizer(w, s, e, pqindex);
        PutTransAcFrm(w, 0);
        PutTransAcFrm(w, 0);
        w.bit(0); // TRANSDCTAB
        IntraOptions io;
        io.pqindex = io.pquant = pqindex;
        PutIntraMacroblocks(w, rng, io, mbCols, mbRows);
        w.put(0, 8);
        f.packets.push_back(w.bytes());
    }
    POptions o;
    o.pqindex = o.pquant = pqindex;
    o.ttmbf = false;
    o.mix.mix.maxCoefficients = 4;
    o.mix.skipPercent = 30;
    o.mix.intraPercent = 10;
    o.mix.fourMvPercent = fourMv ? 40 : 0;
    o.mix.maxDiff = 40; // neighbours far apart: HYBRIDPRED bits
    auto pictureEnd = [](BitWriter& w) {
        w.bit(0); // TTMBF: per macroblock
        w.bit(0); // TRANSACFRM
        w.bit(0); // TRANSDCTAB
    };
    for (int g = 0; g < 2; ++g) {
        {
            BitWriter w;
            w.put(0, 2);
            w.bit(1); // PTYPE: P
            PutQuantizer(w, s, e, pqindex);
            if (fourMv) {
                w.put(0b01, 2); // MVMODE: mixed-MV
                w.put(0, 5);    // MVTYPEMB raw
            } else {
                w.bit(1); // MVMODE: 1-MV
            }
            w.put(0, 5); // SKIPMB raw
            w.put(0, 2); // MVTAB
            w.put(0, 2); // CBPTAB
            pictureEnd(w);
            POptions po = o;
            po.mvMode = fourMv ? video::kVc1MvMixed : video::kVc1Mv1;
            PWriter writer(po, mbCols, mbRows, true);
            writer.write(w, rng);
            w.put(0, 8);
            f.packets.push_back(w.bytes());
        }
        {
            BitWriter w;
            w.put(0, 2);
            w.put(0b00, 2);     // PTYPE: B
            PutBFraction(w, 0); // 1/2
            PutQuantizer(w, s, e, pqindex);
            w.bit(1);    // MVMODE: quarter sample
            w.put(0, 5); // DIRECTMB raw
            w.put(0, 5); // SKIPMB raw
            w.put(0, 2);
            w.put(0, 2);
            pictureEnd(w);
            POptions bo = o;
            bo.mvMode = video::kVc1Mv1;
            BWriter writer(bo, BMix{}, mbCols, mbRows);
            writer.write(w, rng);
            w.put(0, 8);
            f.packets.push_back(w.bytes());
        }
    }
    return f;
}

// A picture cropped to width x height as planar luma, Cb, Cr.
inline std::vector<uint8_t> CroppedPlanes(const video::Vc1Picture& p, uint32_t width, uint32_t height) {
    std::vector<uint8_t> planar;
    for (uint32_t y = 0; y < height; ++y)
        planar.insert(planar.end(), p.y.begin() + y * p.width, p.y.begin() + y * p.width + width);
    for (const std::vector<uint8_t>* plane : {&p.u, &p.v})
        for (uint32_t y = 0; y < height / 2; ++y)
            planar.insert(planar.end(), plane->begin() + y * (p.width / 2),
                          plane->begin() + y * (p.width / 2) + width / 2);
    return planar;
}

// How the pictures of P pictures are loop-filtered: as the decoder does, not at all, or every edge.
enum class PFilter { AsDecoded, None, EveryEdge };

// Our pictures in decoding order (luma, Cb, Cr cropped); an empty one for a picture that failed.
inline std::vector<std::vector<uint8_t>> DecodeSwitchFilm(const SwitchFilm& f, PFilter filter = PFilter::AsDecoded) {
    using namespace video;
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), s, e);
    e.codedWidth = f.width;
    e.codedHeight = f.height;
    Vc1EntryPoint unfiltered = e;
    unfiltered.LOOPFILTER = false;
    std::vector<std::vector<uint8_t>> pictures;
    Vc1Picture older, newer;
    bool rounding = false;
    Vc1IntensityState intensity;
    ResetVc1Intensity(intensity);
    for (const std::vector<uint8_t>& p : f.packets) {
        Vc1PictureHeader h;
        Vc1Picture picture;
        bool ok = ParseWmv3PictureHeader(p.data(), p.size(), s, e, rounding, h);
        rounding = h.RNDCTRL;
        if (ok && h.type != kVc1PictureB) AdvanceVc1Intensity(intensity);
        if (ok && h.type == kVc1PictureP) {
            ok = DecodeWmv3PPicture(p.data(), p.size(), s, filter == PFilter::AsDecoded ? e : unfiltered, h, newer,
                                    intensity, picture);
            if (ok && filter == PFilter::EveryEdge) Vc1LoopFilterPicture(picture, h.PQUANT);
        } else if (ok && h.type == kVc1PictureB) {
            ok = DecodeWmv3BPicture(p.data(), p.size(), s, e, h, older, newer, intensity, picture);
        } else if (ok) {
            ok = DecodeWmv3IntraPicture(p.data(), p.size(), s, e, h, picture);
        }
        pictures.push_back(ok ? CroppedPlanes(picture, f.width, f.height) : std::vector<uint8_t>{});
        if (ok && h.type != kVc1PictureB) {
            older = std::move(newer);
            newer = std::move(picture);
        }
    }
    return pictures;
}

// Film and pictures as files: each byte string with its 32-bit length before it.
inline void WriteStrings(std::FILE* file, const std::vector<std::vector<uint8_t>>& strings) {
    for (const std::vector<uint8_t>& b : strings) {
        const uint32_t n = static_cast<uint32_t>(b.size());
        std::fwrite(&n, sizeof n, 1, file);
        if (n) std::fwrite(b.data(), 1, n, file);
    }
}

inline std::vector<std::vector<uint8_t>> ReadStrings(std::FILE* file) {
    std::vector<std::vector<uint8_t>> strings;
    uint32_t n = 0;
    while (std::fread(&n, sizeof n, 1, file) == 1) {
        std::vector<uint8_t> b(n);
        if (n && std::fread(b.data(), 1, n, file) != n) break;
        strings.push_back(std::move(b));
    }
    return strings;
}

// The film as a file: its size (width and height, 32 bits each), the sequence header, then the packets.
inline bool SaveSwitchFilm(const SwitchFilm& f, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<uint8_t> size(8);
    std::memcpy(size.data(), &f.width, 4);
    std::memcpy(size.data() + 4, &f.height, 4);
    std::vector<std::vector<uint8_t>> strings{size, f.codecPrivate};
    strings.insert(strings.end(), f.packets.begin(), f.packets.end());
    WriteStrings(file, strings);
    return std::fclose(file) == 0;
}

inline bool LoadSwitchFilm(const std::string& path, SwitchFilm& f) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::vector<std::vector<uint8_t>> strings = ReadStrings(file);
    std::fclose(file);
    if (strings.size() < 2 || strings[0].size() != 8) return false;
    std::memcpy(&f.width, strings[0].data(), 4);
    std::memcpy(&f.height, strings[0].data() + 4, 4);
    f.codecPrivate = strings[1];
    f.packets.assign(strings.begin() + 2, strings.end());
    return true;
}

} // namespace vc1test
