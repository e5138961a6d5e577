#include "audio/decode/ac3_decoder.h"

#include "audio/core/ac3_checksum.h"
#include "audio/core/coded_frame_length.h"

#include <cmath>
#include <cstring>

namespace audio {
namespace {

constexpr int kSampleRates[3] = {48000, 44100, 32000};

// Frame size in 16-bit words for a bit-rate index at 44.1 kHz (even codes).
constexpr int kWords441[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                               417, 487, 557, 696, 835, 975, 1114, 1253, 1393};

int FrameWords(int rateIndex, int fscod, int frmsizecod) {
    switch (fscod) {
    case 0:
        return core::kAc3BitRatesKbps[rateIndex] * 2;
    case 1:
        return kWords441[rateIndex] + (frmsizecod & 1);
    default:
        return core::kAc3BitRatesKbps[rateIndex] * 3;
    }
}

} // namespace

int64_t FindAc3Sync(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 2) return -1;
    for (size_t i = 0; i + 1 < size; ++i)
        if (bytes[i] == 0x0B && bytes[i + 1] == 0x77) return static_cast<int64_t>(i);
    return -1;
}

bool ParseAc3Header(io::BitReader& r, Ac3FrameHeader& h) {
    h = Ac3FrameHeader{};
    if (r.readBits(16) != 0x0B77) return false;
    r.skipBits(16); // crc1
    int fscod = static_cast<int>(r.readBits(2));
    int frmsizecod = static_cast<int>(r.readBits(6));
    if (fscod == 3 || frmsizecod > 37) return false;
    h.sampleRate = kSampleRates[fscod];
    h.bitRate = core::kAc3BitRatesKbps[frmsizecod / 2];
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
    }
    for (int k = 0; k < 64; ++k) {
        cos256[k] = static_cast<float>(-std::cos(2.0 * pi * (8 * k + 1) / 2048.0));
        sin256[k] = static_cast<float>(-std::sin(2.0 * pi * (8 * k + 1) / 2048.0));
    }
    auto reverse = [](int value, int bits) {
        int rev = 0;
        for (int b = 0; b < bits; ++b)
            if (value & (1 << b)) rev |= 1 << (bits - 1 - b);
        return static_cast<uint8_t>(rev);
    };
    for (int k = 0; k < 32; ++k)
        reverse32[k] = reverse(k, 5);
    for (int k = 0; k < 16; ++k)
        reverse16[k] = reverse(k, 4);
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
    // The first half rises with the window, the second falls with its
    // mirror; the signs follow from which half of the post-twiddled sequence
    // (real or imaginary, forward or reversed) feeds each sample.
    for (int i = 0; i < 512; ++i) {
        const bool even = i % 2 == 0;
        float sign;
        if (i < 256)
            sign = even ? -1.0f : 1.0f;
        else if (i < 384)
            sign = even ? -1.0f : 1.0f;
        else
            sign = even ? 1.0f : -1.0f;
        signedWindow512[i] = sign * (i < 256 ? window[i] : window[511 - i]);
    }
}

namespace {

// Four floats processed together; the compiler maps them onto the
// machine's vector registers.
typedef float V4 __attribute__((vector_size(16)));
typedef int V4i __attribute__((vector_size(16)));

#if defined(__clang__)
#define AC3_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define AC3_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, V4i{i0, i1, i2, i3})
#endif

inline V4 Load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store(float* p, V4 v) {
    std::memcpy(p, &v, sizeof(v));
}

inline V4 Reverse(V4 v) {
    return AC3_SHUFFLE(v, v, 3, 2, 1, 0);
}

// Inverse complex DFT (no scaling) of size 64 or 128 points from inputs in
// natural order. The first radix-4 stage reads four quarter-spaced inputs per
// butterfly, so the bit-reversed order the radix-2 stages need costs only a
// 4x4 transpose on the way out.
void InverseFft(const float* __restrict inRe, const float* __restrict inIm, float* __restrict re, float* __restrict im,
                int size, const uint8_t* reverseQuarter, const float* __restrict stageCos,
                const float* __restrict stageSin) {
    const int quarter = size / 4;
    for (int r = 0; r < quarter; r += 4) {
        const V4 r0 = Load(inRe + r), r1 = Load(inRe + r + 2 * quarter);
        const V4 r2 = Load(inRe + r + quarter), r3 = Load(inRe + r + 3 * quarter);
        const V4 i0 = Load(inIm + r), i1 = Load(inIm + r + 2 * quarter);
        const V4 i2 = Load(inIm + r + quarter), i3 = Load(inIm + r + 3 * quarter);
        const V4 sr0 = r0 + r1, si0 = i0 + i1, dr0 = r0 - r1, di0 = i0 - i1;
        const V4 sr1 = r2 + r3, si1 = i2 + i3, dr1 = r2 - r3, di1 = i2 - i3;
        // Outputs 0..3 of each butterfly; the odd ones turn by +j.
        const V4 or0 = sr0 + sr1, oi0 = si0 + si1;
        const V4 or2 = sr0 - sr1, oi2 = si0 - si1;
        const V4 or1 = dr0 - di1, oi1 = di0 + dr1;
        const V4 or3 = dr0 + di1, oi3 = di0 - dr1;
        // Transpose: lane L of the four outputs is the group of r + L.
        auto transposeStore = [&](V4 a, V4 b, V4 c, V4 d, float* out) {
            const V4 t0 = AC3_SHUFFLE(a, b, 0, 4, 1, 5), t1 = AC3_SHUFFLE(a, b, 2, 6, 3, 7);
            const V4 t2 = AC3_SHUFFLE(c, d, 0, 4, 1, 5), t3 = AC3_SHUFFLE(c, d, 2, 6, 3, 7);
            Store(out + 4 * reverseQuarter[r], AC3_SHUFFLE(t0, t2, 0, 1, 4, 5));
            Store(out + 4 * reverseQuarter[r + 1], AC3_SHUFFLE(t0, t2, 2, 3, 6, 7));
            Store(out + 4 * reverseQuarter[r + 2], AC3_SHUFFLE(t1, t3, 0, 1, 4, 5));
            Store(out + 4 * reverseQuarter[r + 3], AC3_SHUFFLE(t1, t3, 2, 3, 6, 7));
        };
        transposeStore(or0, or1, or2, or3, re);
        transposeStore(oi0, oi1, oi2, oi3, im);
    }
    for (int half = 4; half < size; half <<= 1) {
        const float* wc = stageCos + half - 1;
        const float* ws = stageSin + half - 1;
        for (int start = 0; start < size; start += 2 * half) {
            float* ar = re + start;
            float* ai = im + start;
            float* br = ar + half;
            float* bi = ai + half;
            for (int k = 0; k < half; k += 4) {
                const V4 c = Load(wc + k), s = Load(ws + k);
                const V4 xr = Load(br + k), xi = Load(bi + k);
                const V4 tr = xr * c - xi * s;
                const V4 ti = xr * s + xi * c;
                const V4 yr = Load(ar + k), yi = Load(ai + k);
                Store(br + k, yr - tr);
                Store(bi + k, yi - ti);
                Store(ar + k, yr + tr);
                Store(ai + k, yi + ti);
            }
        }
    }
}

// Multiplies z by the twiddles (cos + j sin) in place.
void Twiddle(float* __restrict re, float* __restrict im, const float* __restrict cosines, const float* __restrict sines,
             int size) {
    for (int n = 0; n < size; n += 4) {
        const V4 c = Load(cosines + n), s = Load(sines + n);
        const V4 zr = Load(re + n), zi = Load(im + n);
        Store(re + n, zr * c - zi * s);
        Store(im + n, zi * c + zr * s);
    }
}

} // namespace

void Ac3InverseTransform(const Ac3TransformTables& t, const float* X, bool blockSwitch, float* delay, float* output) {
    constexpr int N = 512;
    if (!blockSwitch) {
        // Pre-twiddle of the pairs (X[255 - 2k], X[2k]), four k at a time.
        alignas(16) float pr[128], pi[128];
        for (int k = 0; k < 128; k += 4) {
            const V4 b = AC3_SHUFFLE(Load(X + 2 * k), Load(X + 2 * k + 4), 0, 2, 4, 6);
            const V4 a = AC3_SHUFFLE(Load(X + 252 - 2 * k), Load(X + 248 - 2 * k), 3, 1, 7, 5);
            const V4 c = Load(t.cos512 + k), s = Load(t.sin512 + k);
            Store(pr + k, a * c - b * s);
            Store(pi + k, b * c + a * s);
        }
        alignas(16) float yr[128], yi[128];
        InverseFft(pr, pi, yr, yi, 128, t.reverse32, t.stageCos128, t.stageSin128);
        Twiddle(yr, yi, t.cos512, t.sin512, 128);
        // Sample i of the 512 is one of yr, yi (forward or reversed) times the
        // signed window; the first half completes the output with the delay
        // of the previous block, the second half becomes the new delay.
        const float* w = t.signedWindow512;
        auto emit = [&](const float* forward, const float* reversed, int n, int at) {
            const V4 f = Load(forward + n);
            const V4 r = Reverse(Load(reversed - n - 3));
            const V4 lo = AC3_SHUFFLE(f, r, 0, 4, 1, 5) * Load(w + at);
            const V4 hi = AC3_SHUFFLE(f, r, 2, 6, 3, 7) * Load(w + at + 4);
            if (at < N / 2) {
                Store(output + at, (lo + Load(delay + at)) * 2.0f);
                Store(output + at + 4, (hi + Load(delay + at + 4)) * 2.0f);
            } else {
                Store(delay + at - N / 2, lo);
                Store(delay + at - N / 2 + 4, hi);
            }
        };
        for (int n = 0; n < N / 8; n += 4) {
            emit(yi + 64, yr + 63, n, 2 * n);
            emit(yr, yi + 127, n, N / 4 + 2 * n);
        }
        for (int n = 0; n < N / 8; n += 4) {
            emit(yr + 64, yi + 63, n, N / 2 + 2 * n);
            emit(yi, yr + 127, n, 3 * N / 4 + 2 * n);
        }
        return;
    }
    float x[N];
    const float* w = t.window;
    {
        alignas(16) float p1r[64], p1i[64], p2r[64], p2i[64];
        for (int k = 0; k < 64; ++k) {
            // X1 = even coefficients, X2 = odd ones; each 128 long.
            float a1 = X[2 * (N / 4 - 2 * k - 1)], b1 = X[2 * (2 * k)];
            float a2 = X[2 * (N / 4 - 2 * k - 1) + 1], b2 = X[2 * (2 * k) + 1];
            p1r[k] = a1 * t.cos256[k] - b1 * t.sin256[k];
            p1i[k] = b1 * t.cos256[k] + a1 * t.sin256[k];
            p2r[k] = a2 * t.cos256[k] - b2 * t.sin256[k];
            p2i[k] = b2 * t.cos256[k] + a2 * t.sin256[k];
        }
        alignas(16) float y1r[64], y1i[64], y2r[64], y2i[64];
        InverseFft(p1r, p1i, y1r, y1i, 64, t.reverse16, t.stageCos64, t.stageSin64);
        InverseFft(p2r, p2i, y2r, y2i, 64, t.reverse16, t.stageCos64, t.stageSin64);
        Twiddle(y1r, y1i, t.cos256, t.sin256, 64);
        Twiddle(y2r, y2i, t.cos256, t.sin256, 64);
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

bool Ac3Decoder::isOfStreamPlaying(const Ac3FrameHeader& header) const {
    return primed_ && header.sampleRate == header_.sampleRate && header.acmod == header_.acmod &&
           header.lfeOn == header_.lfeOn && header.bitRate == header_.bitRate;
}

int Ac3Decoder::damagedFrame(const Ac3FrameHeader& header) {
    // The history (block state, overlap) stays as far as the frame got: the next good frame goes on from it.
    // A frame of the stream playing (its rate, layout and bit rate: its header is whole) holds 1536 frames of its
    // time, played as silence with a fade from the last frame that went out. Anything else (a sync word met inside
    // damaged data) is no frame of the stream and is dropped.
    fadeInNext_ = true;
    if (!isOfStreamPlaying(header)) {
        guard_.noteGap();
        return 0;
    }
    const int channels = map_.outputChannels;
    std::memset(output_, 0, sizeof(float) * kFrameSamples * static_cast<size_t>(channels));
    guard_.process(output_, kFrameSamples, static_cast<uint32_t>(channels), true);
    return kFrameSamples;
}

void Ac3Decoder::reset() {
    state_ = Ac3BlockState{};
    primed_ = false;
    fadeInNext_ = false;
    std::memset(delay_, 0, sizeof(delay_));
    std::memset(output_, 0, sizeof(output_));
    guard_.reset();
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

bool Ac3FrameCrcIsValid(const uint8_t* frame, size_t frameSize) {
    if (!frame || frameSize < 8) return false;
    // crc1 covers the first five eighths of the frame, crc2 the rest; with
    // the first residue zero, the second part starts from zero as well.
    const size_t fiveEighths = ((frameSize >> 2) + (frameSize >> 4)) << 1;
    if (fiveEighths < 4 || fiveEighths > frameSize) return false;
    return core::Ac3Crc(frame + 2, fiveEighths - 2) == 0 &&
           core::Ac3Crc(frame + fiveEighths, frameSize - fiveEighths) == 0;
}

namespace {

// Writes 256 sample frames of `Channels` planar buffers interleaved.
template <int Channels> void Interleave(const float (*planar)[256], float* out) {
    for (int n = 0; n < 256; ++n, out += Channels)
        for (int slot = 0; slot < Channels; ++slot)
            out[slot] = planar[slot][n];
}

} // namespace

int Ac3Decoder::decodeFrame(const uint8_t* frame, size_t size) {
    if (!frame || size < 8) return 0;
    io::BitReader reader(frame, size);
    Ac3FrameHeader header;
    if (!ParseAc3Header(reader, header)) return 0;
    if (static_cast<size_t>(header.frameSize) > size) {
        guard_.noteGap();
        fadeInNext_ = true;
        return 0;
    }
    // A frame that fails its CRC is not decoded: the history stays that of the frame before it.
    if (!Ac3FrameCrcIsValid(frame, static_cast<size_t>(header.frameSize))) return damagedFrame(header);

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
    io::BitReader blocks(frame, static_cast<size_t>(header.frameSize));
    blocks.position = reader.position;

    const int channels = map_.outputChannels;
    // Each block is transformed into one buffer per output slot and then
    // interleaved. Every slot has at most one source in the channel maps;
    // slots without one (the centre and surrounds of 2/0 with LFE, ...) stay
    // silent.
    alignas(16) float planar[6][256];
    bool sourced[6] = {};
    for (int ch = 0; ch < 6; ++ch)
        for (int e = 0; e < map_.entryCount[ch]; ++e)
            if (ch < header_.fullBandwidthChannels || (ch == 5 && header_.lfeOn))
                sourced[map_.entries[ch][e].slot] = true;
    for (int slot = 0; slot < channels; ++slot)
        if (!sourced[slot]) std::memset(planar[slot], 0, sizeof(planar[slot]));
    alignas(16) float samples[256];
    for (int block = 0; block < 6; ++block) {
        if (!Ac3DecodeBlock(blocks, header_, block, state_)) return damagedFrame(header);
        for (int ch = 0; ch < header_.fullBandwidthChannels; ++ch) {
            const int count = map_.entryCount[ch];
            if (count == 1 && map_.entries[ch][0].gain == 1.0f) {
                Ac3InverseTransform(tables_, state_.coefficients[ch], state_.blockSwitch[ch], delay_[ch],
                                    planar[map_.entries[ch][0].slot]);
                continue;
            }
            Ac3InverseTransform(tables_, state_.coefficients[ch], state_.blockSwitch[ch], delay_[ch], samples);
            for (int e = 0; e < count; ++e) {
                float* to = planar[map_.entries[ch][e].slot];
                const float gain = map_.entries[ch][e].gain;
                for (int n = 0; n < 256; ++n)
                    to[n] = samples[n] * gain;
            }
        }
        if (header_.lfeOn) {
            alignas(16) float lfe[256] = {};
            std::memcpy(lfe, state_.lfeCoefficients, sizeof(state_.lfeCoefficients));
            Ac3InverseTransform(tables_, lfe, false, delay_[5], planar[map_.entries[5][0].slot]);
        }
        float* out = output_ + static_cast<size_t>(block) * 256 * static_cast<size_t>(channels);
        switch (channels) {
        case 1:
            std::memcpy(out, planar[0], sizeof(planar[0]));
            break;
        case 2:
            Interleave<2>(planar, out);
            break;
        case 3:
            Interleave<3>(planar, out);
            break;
        default:
            Interleave<6>(planar, out);
            break;
        }
    }
    if (fadeInNext_) {
        // The first block after a damaged or refused frame overlaps with a tail that did not precede it: it fades
        // in, as the sound does after the gap anyway, instead of rising over the programme by the mismatch.
        fadeInNext_ = false;
        for (int n = 0; n < 256; ++n)
            for (int c = 0; c < channels; ++c)
                output_[static_cast<size_t>(n) * static_cast<size_t>(channels) + static_cast<size_t>(c)] *=
                    static_cast<float>(n + 1) / 256.0f;
    }
    guard_.process(output_, kFrameSamples, static_cast<uint32_t>(channels));
    return kFrameSamples;
}

} // namespace audio
