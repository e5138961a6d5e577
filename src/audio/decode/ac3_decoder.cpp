#include "audio/decode/ac3_decoder.h"

#include <cmath>
#include <cstring>

namespace audio {
namespace {

constexpr int kSampleRates[3] = {48000, 44100, 32000};
constexpr int kBitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// Frame size in 16-bit words for a bit-rate index at 44.1 kHz (even codes).
constexpr int kWords441[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                               417, 487, 557, 696, 835, 975, 1114, 1253, 1393};

int FrameWords(int rateIndex, int fscod, int frmsizecod) {
    switch (fscod) {
    case 0:
        return kBitRates[rateIndex] * 2;
    case 1:
        return kWords441[rateIndex] + (frmsizecod & 1);
    default:
        return kBitRates[rateIndex] * 3;
    }
}

} // namespace

int64_t FindAc3Sync(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 2) return -1;
    for (size_t i = 0; i + 1 < size; ++i)
        if (bytes[i] == 0x0B && bytes[i + 1] == 0x77) return static_cast<int64_t>(i);
    return -1;
}

bool ParseAc3Header(BitReader& r, Ac3FrameHeader& h) {
    h = Ac3FrameHeader{};
    if (r.readBits(16) != 0x0B77) return false;
    r.skipBits(16); // crc1
    int fscod = static_cast<int>(r.readBits(2));
    int frmsizecod = static_cast<int>(r.readBits(6));
    if (fscod == 3 || frmsizecod > 37) return false;
    h.sampleRate = kSampleRates[fscod];
    h.bitRate = kBitRates[frmsizecod / 2];
    h.frameSize = FrameWords(frmsizecod / 2, fscod, frmsizecod) * 2;
    h.bsid = static_cast<int>(r.readBits(5));
    if (h.bsid > 8) return false;
    r.skipBits(3); // bsmod
    h.acmod = static_cast<int>(r.readBits(3));
    h.fullBandwidthChannels = kAc3FullBandChannels[h.acmod];
    if ((h.acmod & 1) && h.acmod != 1) r.skipBits(2); // cmixlev
    if (h.acmod & 4) r.skipBits(2);                   // surmixlev
    if (h.acmod == 2) r.skipBits(2);                  // dsurmod
    h.lfeOn = r.readBits(1) != 0;
    for (int i = 0; i < (h.acmod == 0 ? 2 : 1); ++i) {
        r.skipBits(5);                    // dialnorm
        if (r.readBits(1)) r.skipBits(8); // compr
        if (r.readBits(1)) r.skipBits(8); // langcod
        if (r.readBits(1)) r.skipBits(7); // mixlevel, roomtyp
    }
    r.skipBits(2);                     // copyrightb, origbs
    if (r.readBits(1)) r.skipBits(14); // timecod1
    if (r.readBits(1)) r.skipBits(14); // timecod2
    if (r.readBits(1)) {               // addbsi
        int length = static_cast<int>(r.readBits(6));
        r.skipBits((length + 1) * 8);
    }
    h.valid = !r.overrun;
    return h.valid;
}

Ac3TransformTables::Ac3TransformTables() {
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 128; ++k) {
        cos512[k] = static_cast<float>(-std::cos(2.0 * pi * (8 * k + 1) / 4096.0));
        sin512[k] = static_cast<float>(-std::sin(2.0 * pi * (8 * k + 1) / 4096.0));
        int rev = 0;
        for (int b = 0; b < 7; ++b)
            if (k & (1 << b)) rev |= 1 << (6 - b);
        reverse128[k] = static_cast<uint8_t>(rev);
    }
    for (int k = 0; k < 64; ++k) {
        cos256[k] = static_cast<float>(-std::cos(2.0 * pi * (8 * k + 1) / 2048.0));
        sin256[k] = static_cast<float>(-std::sin(2.0 * pi * (8 * k + 1) / 2048.0));
        int rev = 0;
        for (int b = 0; b < 6; ++b)
            if (k & (1 << b)) rev |= 1 << (5 - b);
        reverse64[k] = static_cast<uint8_t>(rev);
    }
    for (int h = 1; h < 128; h <<= 1) {
        for (int k = 0; k < h; ++k) {
            const double angle = pi * k / h;
            stageCos128[h - 1 + k] = static_cast<float>(std::cos(angle));
            stageSin128[h - 1 + k] = static_cast<float>(std::sin(angle));
            if (h < 64) {
                stageCos64[h - 1 + k] = static_cast<float>(std::cos(angle));
                stageSin64[h - 1 + k] = static_cast<float>(std::sin(angle));
            }
        }
    }
    // Kaiser-Bessel-derived window, alpha 5, for a 512-sample block.
    auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
            if (term < sum * 1e-17) break;
        }
        return sum;
    };
    double kernel[257];
    double total = 0.0;
    for (int j = 0; j <= 256; ++j) {
        double t = 2.0 * j / 256.0 - 1.0;
        kernel[j] = besselI0(pi * 5.0 * std::sqrt(std::fmax(0.0, 1.0 - t * t)));
        total += kernel[j];
    }
    double running = 0.0;
    for (int n = 0; n < 256; ++n) {
        running += kernel[n];
        window[n] = static_cast<float>(std::sqrt(running / total));
    }
}

namespace {

// In-place inverse complex DFT (no scaling) of a power-of-two size; the input
// is already in bit-reversed order.
void InverseFft(float* __restrict re, float* __restrict im, int size, const float* __restrict stageCos,
                const float* __restrict stageSin) {
    // The first two stages need no multiplications (twiddles 1 and j).
    for (int i = 0; i < size; i += 4) {
        float r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
        float r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
        float r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
        float r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
        re[i] = r0 + r2;
        im[i] = i0 + i2;
        re[i + 2] = r0 - r2;
        im[i + 2] = i0 - i2;
        // (r3 + j i3) * j = -i3 + j r3
        re[i + 1] = r1 - i3;
        im[i + 1] = i1 + r3;
        re[i + 3] = r1 + i3;
        im[i + 3] = i1 - r3;
    }
    for (int half = 4; half < size; half <<= 1) {
        const float* wc = stageCos + half - 1;
        const float* ws = stageSin + half - 1;
        for (int start = 0; start < size; start += 2 * half) {
            float* ar = re + start;
            float* ai = im + start;
            float* br = ar + half;
            float* bi = ai + half;
            for (int k = 0; k < half; ++k) {
                const float tr = br[k] * wc[k] - bi[k] * ws[k];
                const float ti = br[k] * ws[k] + bi[k] * wc[k];
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }
}

} // namespace

void Ac3InverseTransform(const Ac3TransformTables& t, const float* X, bool blockSwitch, float* delay, float* output) {
    constexpr int N = 512;
    float x[N];
    const float* w = t.window;
    if (!blockSwitch) {
        float zr[128], zi[128];
        for (int k = 0; k < 128; ++k) {
            float a = X[N / 2 - 2 * k - 1], b = X[2 * k];
            const int at = t.reverse128[k];
            zr[at] = a * t.cos512[k] - b * t.sin512[k];
            zi[at] = b * t.cos512[k] + a * t.sin512[k];
        }
        InverseFft(zr, zi, 128, t.stageCos128, t.stageSin128);
        float yr[128], yi[128];
        for (int n = 0; n < 128; ++n) {
            yr[n] = zr[n] * t.cos512[n] - zi[n] * t.sin512[n];
            yi[n] = zi[n] * t.cos512[n] + zr[n] * t.sin512[n];
        }
        for (int n = 0; n < N / 8; ++n) {
            x[2 * n] = -yi[N / 8 + n] * w[2 * n];
            x[2 * n + 1] = yr[N / 8 - n - 1] * w[2 * n + 1];
            x[N / 4 + 2 * n] = -yr[n] * w[N / 4 + 2 * n];
            x[N / 4 + 2 * n + 1] = yi[N / 4 - n - 1] * w[N / 4 + 2 * n + 1];
            x[N / 2 + 2 * n] = -yr[N / 8 + n] * w[N / 2 - 2 * n - 1];
            x[N / 2 + 2 * n + 1] = yi[N / 8 - n - 1] * w[N / 2 - 2 * n - 2];
            x[3 * N / 4 + 2 * n] = yi[n] * w[N / 4 - 2 * n - 1];
            x[3 * N / 4 + 2 * n + 1] = -yr[N / 4 - n - 1] * w[N / 4 - 2 * n - 2];
        }
    } else {
        float z1r[64], z1i[64], z2r[64], z2i[64];
        for (int k = 0; k < 64; ++k) {
            // X1 = even coefficients, X2 = odd ones; each 128 long.
            float a1 = X[2 * (N / 4 - 2 * k - 1)], b1 = X[2 * (2 * k)];
            float a2 = X[2 * (N / 4 - 2 * k - 1) + 1], b2 = X[2 * (2 * k) + 1];
            const int at = t.reverse64[k];
            z1r[at] = a1 * t.cos256[k] - b1 * t.sin256[k];
            z1i[at] = b1 * t.cos256[k] + a1 * t.sin256[k];
            z2r[at] = a2 * t.cos256[k] - b2 * t.sin256[k];
            z2i[at] = b2 * t.cos256[k] + a2 * t.sin256[k];
        }
        InverseFft(z1r, z1i, 64, t.stageCos64, t.stageSin64);
        InverseFft(z2r, z2i, 64, t.stageCos64, t.stageSin64);
        float y1r[64], y1i[64], y2r[64], y2i[64];
        for (int n = 0; n < 64; ++n) {
            y1r[n] = z1r[n] * t.cos256[n] - z1i[n] * t.sin256[n];
            y1i[n] = z1i[n] * t.cos256[n] + z1r[n] * t.sin256[n];
            y2r[n] = z2r[n] * t.cos256[n] - z2i[n] * t.sin256[n];
            y2i[n] = z2i[n] * t.cos256[n] + z2r[n] * t.sin256[n];
        }
        for (int n = 0; n < N / 8; ++n) {
            x[2 * n] = -y1i[n] * w[2 * n];
            x[2 * n + 1] = y1r[N / 8 - n - 1] * w[2 * n + 1];
            x[N / 4 + 2 * n] = -y1r[n] * w[N / 4 + 2 * n];
            x[N / 4 + 2 * n + 1] = y1i[N / 8 - n - 1] * w[N / 4 + 2 * n + 1];
            x[N / 2 + 2 * n] = -y2r[n] * w[N / 2 - 2 * n - 1];
            x[N / 2 + 2 * n + 1] = y2i[N / 8 - n - 1] * w[N / 2 - 2 * n - 2];
            x[3 * N / 4 + 2 * n] = y2i[n] * w[N / 4 - 2 * n - 1];
            x[3 * N / 4 + 2 * n + 1] = -y2r[N / 8 - n - 1] * w[N / 4 - 2 * n - 2];
        }
    }
    for (int n = 0; n < N / 2; ++n) {
        output[n] = 2.0f * (x[n] + delay[n]);
        delay[n] = x[N / 2 + n];
    }
}

Ac3Decoder::Ac3Decoder() {
    reset();
}

void Ac3Decoder::forgetHistory() {
    state_ = Ac3BlockState{};
    std::memset(delay_, 0, sizeof(delay_));
}

void Ac3Decoder::reset() {
    state_ = Ac3BlockState{};
    primed_ = false;
    std::memset(delay_, 0, sizeof(delay_));
    std::memset(output_, 0, sizeof(output_));
}

namespace {

void BuildChannelMap(int acmod, bool lfeOn, Ac3ChannelMap& map) {
    map = Ac3ChannelMap{};
    auto add = [&](int source, int slot, float gain) {
        int& n = map.entryCount[source];
        map.entries[source][n].slot = slot;
        map.entries[source][n].gain = gain;
        ++n;
    };
    constexpr float kHalfPower = 0.70710677f;
    switch (acmod) {
    case 0:
    case 2:
        add(0, 0, 1.0f);
        add(1, 1, 1.0f);
        map.outputChannels = 2;
        break;
    case 1:
        add(0, 0, 1.0f);
        map.outputChannels = 1;
        break;
    case 3:
        add(0, 0, 1.0f);
        add(1, 2, 1.0f);
        add(2, 1, 1.0f);
        map.outputChannels = 3;
        break;
    case 4:
        add(0, 0, 1.0f);
        add(1, 1, 1.0f);
        add(2, 4, kHalfPower);
        add(2, 5, kHalfPower);
        map.outputChannels = 6;
        break;
    case 5:
        add(0, 0, 1.0f);
        add(1, 2, 1.0f);
        add(2, 1, 1.0f);
        add(3, 4, kHalfPower);
        add(3, 5, kHalfPower);
        map.outputChannels = 6;
        break;
    case 6:
        add(0, 0, 1.0f);
        add(1, 1, 1.0f);
        add(2, 4, 1.0f);
        add(3, 5, 1.0f);
        map.outputChannels = 6;
        break;
    default:
        add(0, 0, 1.0f);
        add(1, 2, 1.0f);
        add(2, 1, 1.0f);
        add(3, 4, 1.0f);
        add(4, 5, 1.0f);
        map.outputChannels = 6;
        break;
    }
    if (lfeOn) {
        // A stream with an LFE always uses the six-slot layout; mono or
        // stereo plus LFE keep their channels in their usual slots.
        if (map.outputChannels < 6 && acmod == 1) {
            map.entries[0][0].slot = 2; // the centre of 1/0 belongs in C when there is an LFE
        }
        map.outputChannels = 6;
        add(5, 3, 1.0f);
    }
}

} // namespace

namespace {

// CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, most significant bit
// first, starting from 0: over the words after the sync word of an intact
// syncframe (crc1 and crc2 included) it comes out as 0. Four bytes per step:
// table k advances the CRC by one byte followed by k zero bytes, and the CRC
// is linear, so the four contributions combine by exclusive or.
struct Ac3CrcTables {
    uint16_t byteThen[4][256];
    Ac3CrcTables() {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
            byteThen[0][i] = c;
        }
        for (int k = 1; k < 4; ++k)
            for (int i = 0; i < 256; ++i) {
                const uint16_t c = byteThen[k - 1][i];
                byteThen[k][i] = static_cast<uint16_t>((c << 8) ^ byteThen[0][c >> 8]);
            }
    }
};

uint16_t Ac3Crc(const uint8_t* bytes, size_t count) {
    static const Ac3CrcTables tables;
    const auto& t = tables.byteThen;
    uint16_t crc = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        crc = static_cast<uint16_t>(t[3][(crc >> 8) ^ bytes[i]] ^ t[2][(crc & 0xFF) ^ bytes[i + 1]] ^
                                    t[1][bytes[i + 2]] ^ t[0][bytes[i + 3]]);
    for (; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ bytes[i]]);
    return crc;
}

} // namespace

bool Ac3FrameCrcIsValid(const uint8_t* frame, size_t frameSize) {
    if (!frame || frameSize < 8) return false;
    // crc1 covers the first five eighths of the frame, crc2 the rest; with
    // the first residue zero, the second part starts from zero as well.
    const size_t fiveEighths = ((frameSize >> 2) + (frameSize >> 4)) << 1;
    if (fiveEighths < 4 || fiveEighths > frameSize) return false;
    return Ac3Crc(frame + 2, fiveEighths - 2) == 0 && Ac3Crc(frame + fiveEighths, frameSize - fiveEighths) == 0;
}

int Ac3Decoder::decodeFrame(const uint8_t* frame, size_t size) {
    if (!frame || size < 8) return 0;
    BitReader reader(frame, size);
    Ac3FrameHeader header;
    if (!ParseAc3Header(reader, header)) return 0;
    // A damaged frame is dropped whole, and the overlap it would have left is
    // forgotten: the next good frame then starts from silence instead of
    // adding a half-decoded frame's tail to its first block.
    if (static_cast<size_t>(header.frameSize) > size ||
        !Ac3FrameCrcIsValid(frame, static_cast<size_t>(header.frameSize))) {
        forgetHistory();
        return 0;
    }

    if (primed_ && header.acmod == header_.acmod && header.lfeOn == header_.lfeOn &&
        header.sampleRate == header_.sampleRate) {
        header_ = header;
    } else {
        bool wasPrimed = primed_;
        header_ = header;
        primed_ = true;
        BuildChannelMap(header.acmod, header.lfeOn, map_);
        if (wasPrimed) {
            state_ = Ac3BlockState{};
            std::memset(delay_, 0, sizeof(delay_));
        }
    }

    // Blocks must not read past the frame itself.
    BitReader blocks(frame, static_cast<size_t>(header.frameSize));
    blocks.position = reader.position;

    const int channels = map_.outputChannels;
    // Every output slot has at most one source in the channel maps, so the
    // sources are stored, not added; only slots without a source (the centre
    // and surrounds of 2/0 with LFE, ...) need clearing.
    int sourcedSlots = header_.lfeOn ? 1 : 0;
    for (int ch = 0; ch < header_.fullBandwidthChannels; ++ch)
        sourcedSlots += map_.entryCount[ch];
    if (sourcedSlots < channels) std::memset(output_, 0, sizeof(float) * static_cast<size_t>(channels) * kFrameSamples);
    float samples[256];
    for (int block = 0; block < 6; ++block) {
        if (!Ac3DecodeBlock(blocks, header_, block, state_)) {
            forgetHistory();
            return 0;
        }
        float* out = output_ + static_cast<size_t>(block) * 256 * static_cast<size_t>(channels);
        for (int ch = 0; ch < header_.fullBandwidthChannels; ++ch) {
            Ac3InverseTransform(tables_, state_.coefficients[ch], state_.blockSwitch[ch], delay_[ch], samples);
            for (int e = 0; e < map_.entryCount[ch]; ++e) {
                const int slot = map_.entries[ch][e].slot;
                const float gain = map_.entries[ch][e].gain;
                if (gain == 1.0f) {
                    for (int n = 0; n < 256; ++n)
                        out[n * channels + slot] = samples[n];
                } else {
                    for (int n = 0; n < 256; ++n)
                        out[n * channels + slot] = samples[n] * gain;
                }
            }
        }
        if (header_.lfeOn) {
            float lfe[256] = {};
            std::memcpy(lfe, state_.lfeCoefficients, sizeof(state_.lfeCoefficients));
            Ac3InverseTransform(tables_, lfe, false, delay_[5], samples);
            const int slot = map_.entries[5][0].slot;
            for (int n = 0; n < 256; ++n)
                out[n * channels + slot] = samples[n];
        }
    }
    return kFrameSamples;
}

} // namespace audio
