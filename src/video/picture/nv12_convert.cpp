#include "video/picture/nv12_convert.h"

#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace video {

namespace {

std::atomic<bool> gGpuConvertsNv12{false};

struct Coefficients {
    int32_t yScale, yOffset, rv, gu, gv, bu;
    int set; // index into kCoefficientSets
};

// Limited range BT.601 and BT.709, then full range BT.601 and BT.709.
constexpr Coefficients kCoefficientSets[4] = {
    {76309, 16, 104597, -25675, -53279, 132201, 0},
    {76309, 16, 117489, -13975, -34925, 138438, 1},
    {65536, 0, 91881, -22554, -46802, 116131, 2},
    {65536, 0, 103206, -12276, -30679, 121609, 3},
};

Coefficients CoefficientsFor(ColourFlags c) {
    return kCoefficientSets[(c.fullRange ? 2 : 0) + (c.bt709 ? 1 : 0)];
}

// A negative sum gives 0 and a shifted value of 256 or more gives 255 (the arithmetic shift keeps the sign).
inline uint8_t Clamp(int32_t sum) {
    return static_cast<uint8_t>(std::clamp(sum >> 16, 0, 255));
}

inline void Pixel(int32_t f, int32_t r, int32_t g, int32_t b, uint8_t* out) {
    out[0] = Clamp(f + r);
    out[1] = Clamp(f + g);
    out[2] = Clamp(f + b);
    out[3] = 255;
}

// Half a step, added before the sums are cut to whole steps: every channel is rounded to nearest.
constexpr int32_t kRounding = 32768;

// Pixels xBegin (even) to the end of one row, one pixel at a time.
void ConvertRowTail(const uint8_t* yRow, const uint8_t* cRow, uint32_t xBegin, uint32_t width, const Coefficients& k,
                    ChromaLayout layout, uint8_t* out) {
    const int32_t rounding = kRounding;
    if (layout == ChromaLayout::PerPixel) {
        for (uint32_t x = xBegin; x < width; ++x) {
            const int32_t u = cRow[2 * x] - 128, v = cRow[2 * x + 1] - 128;
            Pixel((yRow[x] - k.yOffset) * k.yScale, v * k.rv + rounding, u * k.gu + v * k.gv + rounding,
                  u * k.bu + rounding, out + x * 4);
        }
        return;
    }
    // Two pixels share one U, V pair: its terms (with the rounding) are worked out once.
    for (uint32_t x = xBegin; x < width; x += 2) {
        const int32_t u = cRow[x] - 128, v = cRow[x + 1] - 128;
        const int32_t r = v * k.rv + rounding, g = u * k.gu + v * k.gv + rounding, b = u * k.bu + rounding;
        Pixel((yRow[x] - k.yOffset) * k.yScale, r, g, b, out + x * 4);
        if (x + 1 < width) Pixel((yRow[x + 1] - k.yOffset) * k.yScale, r, g, b, out + x * 4 + 4);
    }
}

const uint8_t* ChromaRow(const uint8_t* chroma, size_t pitch, uint32_t y, ChromaLayout layout) {
    switch (layout) {
    case ChromaLayout::PerPixel:
        return chroma + static_cast<size_t>(y) * 2 * pitch;
    case ChromaLayout::PerRow:
        return chroma + static_cast<size_t>(y) * pitch;
    case ChromaLayout::Nv12:
        break;
    }
    return chroma + static_cast<size_t>(y / 2) * pitch;
}

void ConvertRowsPlain(const uint8_t* luma, const uint8_t* chroma, size_t pitch, uint32_t width, uint32_t rowBegin,
                      uint32_t rowEnd, const Coefficients& k, ChromaLayout layout, uint8_t* dst) {
    for (uint32_t y = rowBegin; y < rowEnd; ++y)
        ConvertRowTail(luma + y * pitch, ChromaRow(chroma, pitch, y, layout), 0, width, k, layout,
                       dst + static_cast<size_t>(y) * width * 4);
}

#if defined(__x86_64__) || defined(__i386__)
#define ULVO_NV12_AVX2 1
// A coefficient as whole steps of 65536 and a rest that fits 16 bits: the rest is multiplied by the 16-bit chroma
// samples in pairs (vpmaddwd), the whole steps are added as the sample shifted into the upper half of its lane.
// Both together give exactly the plain code's 32-bit product.
constexpr int32_t WholeSteps(int32_t c) {
    return (c + (c >= 0 ? 32768 : -32768)) / 65536;
}
constexpr int32_t Rest(int32_t c) {
    return c - WholeSteps(c) * 65536;
}
constexpr bool Splits(const Coefficients& k) {
    for (int32_t c : {k.rv, k.gu, k.gv, k.bu})
        if (Rest(c) < -32768 || Rest(c) > 32767 || WholeSteps(c) < -1 || WholeSteps(c) > 2) return false;
    return true;
}
static_assert(Splits(kCoefficientSets[0]) && Splits(kCoefficientSets[1]) && Splits(kCoefficientSets[2]) &&
              Splits(kCoefficientSets[3]));

// sum + steps * x, for the few step counts the coefficients have.
template <int Steps> __attribute__((target("avx2"))) inline __m256i AddSteps(__m256i sum, __m256i x) {
    static_assert(Steps >= -1 && Steps <= 2);
    if constexpr (Steps == 1) return _mm256_add_epi32(sum, x);
    if constexpr (Steps == 2) return _mm256_add_epi32(sum, _mm256_add_epi32(x, x));
    if constexpr (Steps == -1) return _mm256_sub_epi32(sum, x);
    return sum;
}

__attribute__((target("avx2"))) inline __m256i PairOf(int32_t low, int32_t high) {
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF)));
}

// Eight pixels: uv holds each pixel's chroma as 16-bit u (low half) and v (high half) of its lane, luma its luma in
// 32-bit lanes. Gives red and green as the 16-bit halves of each lane (rg), blue and 255 (ba), unclamped: the sums
// shifted by 16, cut to their upper half, which the saturating pack clamps as the plain code does. The rounding
// term rides on the luma part, so it reaches all three sums.
template <int Set>
__attribute__((target("avx2"))) inline void EightPixels(__m256i uv, __m256i luma, __m256i& rg, __m256i& ba) {
    constexpr Coefficients k = kCoefficientSets[Set];
    const __m256i upper = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m256i uSteps = _mm256_slli_epi32(uv, 16), vSteps = _mm256_and_si256(uv, upper);
    const __m256i r = AddSteps<WholeSteps(k.rv)>(_mm256_madd_epi16(uv, PairOf(0, Rest(k.rv))), vSteps);
    const __m256i g = AddSteps<WholeSteps(k.gv)>(
        AddSteps<WholeSteps(k.gu)>(_mm256_madd_epi16(uv, PairOf(Rest(k.gu), Rest(k.gv))), uSteps), vSteps);
    const __m256i b = AddSteps<WholeSteps(k.bu)>(_mm256_madd_epi16(uv, PairOf(Rest(k.bu), 0)), uSteps);
    const __m256i f = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_sub_epi32(luma, _mm256_set1_epi32(k.yOffset)), _mm256_set1_epi32(k.yScale)),
        _mm256_set1_epi32(kRounding));
    rg =
        _mm256_or_si256(_mm256_srli_epi32(_mm256_add_epi32(f, r), 16), _mm256_and_si256(_mm256_add_epi32(f, g), upper));
    ba = _mm256_or_si256(_mm256_srli_epi32(_mm256_add_epi32(f, b), 16), _mm256_set1_epi32(0x00FF0000));
}

// Sixteen pixels a step of a row whose pixels share chroma pairs, as long as
// sixteen are left; returns where it stopped. The eight pairs are read once into both halves of a register and
// spread to their pixels with one shuffle per eight.
template <int Set, bool Planar>
__attribute__((target("avx2"))) uint32_t SixteenPixelsOf(const uint8_t* yRow, const uint8_t* cRow, const uint8_t* uRow,
                                                         const uint8_t* vRow, uint32_t width, uint8_t* out) {
    // Pixels 0-3 | 4-7 from pairs 0,0,1,1 | 2,2,3,3 as (u, 0, v, 0); pixels 8-15 from pairs 4-7 alike.
    const __m256i firstEight = _mm256_setr_epi8(0, -1, 1, -1, 0, -1, 1, -1, 2, -1, 3, -1, 2, -1, 3, -1, 4, -1, 5, -1, 4,
                                                -1, 5, -1, 6, -1, 7, -1, 6, -1, 7, -1);
    const __m256i lastEight = _mm256_setr_epi8(8, -1, 9, -1, 8, -1, 9, -1, 10, -1, 11, -1, 10, -1, 11, -1, 12, -1, 13,
                                               -1, 12, -1, 13, -1, 14, -1, 15, -1, 14, -1, 15, -1);
    const __m256i mid = _mm256_set1_epi16(128);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i pairs;
        if constexpr (Planar)
            pairs = _mm256_unpacklo_epi8(
                _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uRow + x / 2))),
                _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vRow + x / 2))));
        else
            pairs = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cRow + x)));
        const __m256i uvA = _mm256_sub_epi16(_mm256_shuffle_epi8(pairs, firstEight), mid);
        const __m256i uvB = _mm256_sub_epi16(_mm256_shuffle_epi8(pairs, lastEight), mid);
        __m256i rgA, baA, rgB, baB;
        EightPixels<Set>(uvA, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow + x))), rgA,
                         baA);
        EightPixels<Set>(uvB, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow + x + 8))),
                         rgB, baB);
        // Bytes R G of pixels 0-3, 8-11 | 4-7, 12-15, and B A alike; their 16-bit units interleaved give the
        // pixels 0-7 and 8-15 in order.
        const __m256i rgBytes = _mm256_packus_epi16(rgA, rgB), baBytes = _mm256_packus_epi16(baA, baB);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_unpacklo_epi16(rgBytes, baBytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4 + 32), _mm256_unpackhi_epi16(rgBytes, baBytes));
    }
    return x;
}

using SixteenPixels = uint32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint8_t*);

template <bool Planar> SixteenPixels SixteenPixelsFor(int set) {
    switch (set) {
    case 1:
        return SixteenPixelsOf<1, Planar>;
    case 2:
        return SixteenPixelsOf<2, Planar>;
    case 3:
        return SixteenPixelsOf<3, Planar>;
    default:
        return SixteenPixelsOf<0, Planar>;
    }
}

// Eight pixels a step in 32-bit lanes: the same products and sums as the plain code, the shift by 16 done the same
// way, and the clamp to 0..255 done by the saturating packs (the shifted sums lie far inside 16 bits), so every
// byte equals the plain code's. The last width % 8 pixels of a row go through the plain code.
// Planar: the U and V samples come from planes of their own (I420: planeU and planeV, a row of them for every two
// picture rows, chromaPitch bytes apart) and are interleaved into the pairs the NV12 rows read, sixteen bytes at a
// time, so both give the same bytes for the same samples.
template <bool Planar>
__attribute__((target("avx2"))) void ConvertRowsAvx2Of(const uint8_t* luma, const uint8_t* chroma, size_t pitch,
                                                       const uint8_t* planeU, const uint8_t* planeV, size_t chromaPitch,
                                                       uint32_t width, uint32_t rowBegin, uint32_t rowEnd,
                                                       const Coefficients& k, ChromaLayout layout, uint8_t* dst) {
    const __m256i yOffset = _mm256_set1_epi32(k.yOffset), yScale = _mm256_set1_epi32(k.yScale);
    const __m256i rv = _mm256_set1_epi32(k.rv), gu = _mm256_set1_epi32(k.gu), gv = _mm256_set1_epi32(k.gv),
                  bu = _mm256_set1_epi32(k.bu);
    const __m256i mid = _mm256_set1_epi32(128), rounding = _mm256_set1_epi32(kRounding);
    const __m256i alpha = _mm256_set1_epi32(255);
    // R0-3 G0-3 B0-3 A0-3 in each half to R0 G0 B0 A0 R1 ...
    const __m256i toPixels = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const bool perPixel = layout == ChromaLayout::PerPixel;
    // U (V) of each pixel from four shared pairs, or from eight pairs of their own.
    const __m128i pickU = perPixel ? _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1)
                                   : _mm_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickV = perPixel ? _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1)
                                   : _mm_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const SixteenPixels sixteen = SixteenPixelsFor<Planar>(k.set);
    for (uint32_t y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* yRow = luma + y * pitch;
        const uint8_t* cRow = Planar ? nullptr : ChromaRow(chroma, pitch, y, layout);
        const uint8_t* uRow = Planar ? planeU + static_cast<size_t>(y / 2) * chromaPitch : nullptr;
        const uint8_t* vRow = Planar ? planeV + static_cast<size_t>(y / 2) * chromaPitch : nullptr;
        uint8_t* out = dst + static_cast<size_t>(y) * width * 4;
        uint32_t x = 0;
        if (!perPixel) x = sixteen(yRow, cRow, uRow, vRow, width, out);
        for (; x + 8 <= width; x += 8) {
            const __m256i lumaValues =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow + x)));
            __m128i pairs;
            if constexpr (Planar) {
                int32_t u4, v4;
                std::memcpy(&u4, uRow + x / 2, 4);
                std::memcpy(&v4, vRow + x / 2, 4);
                pairs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), _mm_cvtsi32_si128(v4));
            } else {
                pairs = perPixel ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(cRow + 2 * x))
                                 : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cRow + x));
            }
            const __m256i u = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(pairs, pickU)), mid);
            const __m256i v = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(pairs, pickV)), mid);
            const __m256i f = _mm256_mullo_epi32(_mm256_sub_epi32(lumaValues, yOffset), yScale);
            const __m256i r = _mm256_add_epi32(_mm256_mullo_epi32(v, rv), rounding);
            const __m256i g =
                _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, gu), _mm256_mullo_epi32(v, gv)), rounding);
            const __m256i b = _mm256_add_epi32(_mm256_mullo_epi32(u, bu), rounding);
            const __m256i red = _mm256_srai_epi32(_mm256_add_epi32(f, r), 16);
            const __m256i green = _mm256_srai_epi32(_mm256_add_epi32(f, g), 16);
            const __m256i blue = _mm256_srai_epi32(_mm256_add_epi32(f, b), 16);
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(red, green), _mm256_packs_epi32(blue, alpha));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_shuffle_epi8(bytes, toPixels));
        }
        if constexpr (Planar) {
            // The last pixels (fewer than eight) from their pairs interleaved on the stack.
            uint8_t tail[8];
            const uint32_t pairsLeft = (width - x + 1) / 2;
            for (uint32_t i = 0; i < pairsLeft; ++i) {
                tail[2 * i] = uRow[x / 2 + i];
                tail[2 * i + 1] = vRow[x / 2 + i];
            }
            ConvertRowTail(yRow + x, tail, 0, width - x, k, layout, out + static_cast<size_t>(x) * 4);
        } else {
            ConvertRowTail(yRow, cRow, x, width, k, layout, out);
        }
    }
}

__attribute__((target("avx2"))) void ConvertRowsAvx2(const uint8_t* luma, const uint8_t* chroma, size_t pitch,
                                                     uint32_t width, uint32_t rowBegin, uint32_t rowEnd,
                                                     const Coefficients& k, ChromaLayout layout, uint8_t* dst) {
    ConvertRowsAvx2Of<false>(luma, chroma, pitch, nullptr, nullptr, 0, width, rowBegin, rowEnd, k, layout, dst);
}
#endif

bool VectorRowsAvailable() {
#if defined(ULVO_NV12_AVX2)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void ConvertRows(const uint8_t* luma, const uint8_t* chroma, size_t pitch, uint32_t width, uint32_t rowBegin,
                 uint32_t rowEnd, const Coefficients& k, ChromaLayout layout, uint8_t* dst) {
#if defined(ULVO_NV12_AVX2)
    if (VectorRowsAvailable()) {
        ConvertRowsAvx2(luma, chroma, pitch, width, rowBegin, rowEnd, k, layout, dst);
        return;
    }
#endif
    ConvertRowsPlain(luma, chroma, pitch, width, rowBegin, rowEnd, k, layout, dst);
}

// Rows of an I420 picture: vectorised where the processor has it, else each row's pairs interleaved into a small
// buffer for the plain code, a stretch at a time.
void ConvertPlanarRows(const uint8_t* luma, size_t pitch, const uint8_t* planeU, const uint8_t* planeV,
                       size_t chromaPitch, uint32_t width, uint32_t rowBegin, uint32_t rowEnd, const Coefficients& k,
                       uint8_t* dst) {
#if defined(ULVO_NV12_AVX2)
    if (VectorRowsAvailable()) {
        ConvertRowsAvx2Of<true>(luma, nullptr, pitch, planeU, planeV, chromaPitch, width, rowBegin, rowEnd, k,
                                ChromaLayout::Nv12, dst);
        return;
    }
#endif
    constexpr uint32_t kStretch = 256; // pixels (even)
    uint8_t pairs[kStretch];
    for (uint32_t y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* uRow = planeU + static_cast<size_t>(y / 2) * chromaPitch;
        const uint8_t* vRow = planeV + static_cast<size_t>(y / 2) * chromaPitch;
        for (uint32_t x = 0; x < width; x += kStretch) {
            const uint32_t n = std::min(kStretch, width - x);
            for (uint32_t i = 0; i < (n + 1) / 2; ++i) {
                pairs[2 * i] = uRow[x / 2 + i];
                pairs[2 * i + 1] = vRow[x / 2 + i];
            }
            ConvertRowTail(luma + y * pitch + x, pairs, 0, n, k, ChromaLayout::Nv12,
                           dst + (static_cast<size_t>(y) * width + x) * 4);
        }
    }
}

std::atomic<int> gThreadLimit{0};

// Threads a large picture is converted on: the processors the process may use (at most 8), or fewer when the
// program asked for fewer.
int AutomaticThreads() {
    int t = static_cast<int>(std::min(platform::AllowedProcessorCount(), 8u));
    const int limit = gThreadLimit.load(std::memory_order_relaxed);
    if (limit > 0) t = std::min(t, limit);
    return std::max(t, 1);
}

// The conversion's helper threads: started once on the first large picture, joined when the program ends. One
// conversion at a time uses them (others wait their turn); the calling thread does the first block itself.
class ConversionWorkers {
public:
    static ConversionWorkers& Get() {
        static ConversionWorkers workers;
        return workers;
    }

    int helpers() const { return static_cast<int>(threads_.size()); }

    // Runs job(0) .. job(blocks - 1), block 0 on the calling thread; blocks is at most helpers() + 1.
    template <typename Job> void run(int blocks, const Job& job) {
        std::lock_guard<std::mutex> turn(turn_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = [&job](int i) { job(i); };
            blocks_ = blocks;
            pending_ = blocks - 1;
            ++generation_;
        }
        wake_.notify_all();
        job(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

    ~ConversionWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

private:
    ConversionWorkers() {
        const int helpers = AutomaticThreads() - 1;
        threads_.reserve(helpers);
        for (int i = 0; i < helpers; ++i) {
            threads_.emplace_back([this, i] { loop(i + 1); });
            gThreadsStarted.fetch_add(1, std::memory_order_relaxed);
        }
    }

    void loop(int index) {
        uint64_t seen = 0;
        for (;;) {
            std::function<void(int)> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                if (index >= blocks_) continue;
                job = job_;
            }
            job(index);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        }
    }

public:
    static inline std::atomic<uint64_t> gThreadsStarted{0};

private:
    std::mutex turn_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void(int)> job_;
    std::vector<std::thread> threads_;
    uint64_t generation_ = 0;
    int blocks_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

} // namespace

uint64_t Nv12ConversionThreadsStarted() {
    return ConversionWorkers::gThreadsStarted.load(std::memory_order_relaxed);
}

bool CopyNv12Cropped(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
                     uint32_t width, uint32_t height, uint8_t* dst, size_t dstSize) {
    if (!src || !dst || allocWidth == 0 || allocHeight == 0 || width == 0 || height == 0) return false;
    if (allocWidth < width || allocHeight < height || (width & 1) || (height & 1)) return false;
    const size_t pitch = std::max<size_t>(stride, allocWidth);
    if (srcSize < pitch * (allocHeight + (allocHeight + 1) / 2)) return false;
    if (dstSize < static_cast<size_t>(width) * (height + height / 2)) return false;
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(src + y * pitch, width, dst + static_cast<size_t>(y) * width);
    const uint8_t* chroma = src + allocHeight * pitch;
    uint8_t* out = dst + static_cast<size_t>(width) * height;
    for (uint32_t y = 0; y < height / 2; ++y)
        std::copy_n(chroma + y * pitch, width, out + static_cast<size_t>(y) * width);
    return true;
}

void SetNv12ConversionThreadLimit(int threads) {
    gThreadLimit.store(threads < 0 ? 0 : threads, std::memory_order_relaxed);
}

int Nv12ConversionThreads(uint32_t width, uint32_t height, int threads) {
    int t = threads;
    if (t <= 0) {
        t = 1;
        if (static_cast<uint64_t>(width) * height >= 0x80000) t = AutomaticThreads();
    }
    return static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(t), height));
}

namespace {

using RowConverter = void (*)(const uint8_t*, const uint8_t*, size_t, uint32_t, uint32_t, uint32_t, const Coefficients&,
                              ChromaLayout, uint8_t*);

// rows(begin, end) over rows 0 .. height - 1: on the calling thread, or in blocks over the helpers as
// Nv12ConversionThreads says; all done on return.
template <typename Rows> void RunRows(uint32_t width, uint32_t height, int threads, const Rows& rows) {
    const int t = Nv12ConversionThreads(width, height, threads);
    if (t < 2) {
        rows(0, height);
        return;
    }
    ConversionWorkers& workers = ConversionWorkers::Get();
    const int blocks = std::min(t, workers.helpers() + 1);
    if (blocks < 2) {
        rows(0, height);
        return;
    }
    const uint32_t block = (height + blocks - 1) / blocks;
    workers.run(blocks, [&](int i) {
        const uint32_t begin = std::min(height, block * static_cast<uint32_t>(i));
        const uint32_t end = std::min(height, begin + block);
        if (begin < end) rows(begin, end);
    });
}

bool Convert(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
             uint32_t width, uint32_t height, ColourFlags colours, uint8_t* dst, size_t dstSize, int threads,
             ChromaLayout chromaLayout, RowConverter convertRows) {
    if (!src || !dst || allocWidth == 0 || allocHeight == 0 || width == 0 || height == 0) return false;
    if (allocWidth < width || allocHeight < height) return false;
    const size_t pitch = std::max<size_t>(stride, allocWidth);
    const size_t chromaRows = chromaLayout == ChromaLayout::Nv12     ? (allocHeight + 1) / 2
                              : chromaLayout == ChromaLayout::PerRow ? allocHeight
                                                                     : size_t{2} * allocHeight;
    if (srcSize < pitch * (allocHeight + chromaRows)) return false;
    if (dstSize < static_cast<size_t>(width) * height * 4) return false;
    // The U, V pair of the last column of an odd width lies one byte beyond the width: a row pitch without room
    // for it would make the last chroma row read past the buffer.
    if (pitch < ((static_cast<size_t>(width) + 1) & ~static_cast<size_t>(1))) return false;
    const Coefficients k = CoefficientsFor(colours);
    const uint8_t* chroma = src + allocHeight * pitch;
    RunRows(width, height, threads, [&](uint32_t begin, uint32_t end) {
        convertRows(src, chroma, pitch, width, begin, end, k, chromaLayout, dst);
    });
    return true;
}

} // namespace

bool Nv12ToRgba(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
                uint32_t width, uint32_t height, ColourFlags colours, uint8_t* dst, size_t dstSize, int threads,
                ChromaLayout chromaLayout) {
    return Convert(src, srcSize, allocWidth, allocHeight, stride, width, height, colours, dst, dstSize, threads,
                   chromaLayout, ConvertRows);
}

bool I420ToRgba(const uint8_t* luma, size_t lumaSize, size_t lumaPitch, const uint8_t* planeU, const uint8_t* planeV,
                size_t chromaSize, size_t chromaPitch, uint32_t width, uint32_t height, ColourFlags colours,
                uint8_t* dst, size_t dstSize, int threads) {
    if (!luma || !planeU || !planeV || !dst || width == 0 || height == 0) return false;
    if (lumaPitch < width || chromaPitch < (width + 1) / 2) return false;
    if (lumaSize < lumaPitch * (height - 1) + width) return false;
    if (chromaSize < chromaPitch * ((height + 1) / 2 - 1) + (width + 1) / 2) return false;
    if (dstSize < static_cast<size_t>(width) * height * 4) return false;
    const Coefficients k = CoefficientsFor(colours);
    RunRows(width, height, threads, [&](uint32_t begin, uint32_t end) {
        ConvertPlanarRows(luma, lumaPitch, planeU, planeV, chromaPitch, width, begin, end, k, dst);
    });
    return true;
}

bool Nv12ToRgbaPlain(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
                     uint32_t width, uint32_t height, ColourFlags colours, uint8_t* dst, size_t dstSize,
                     ChromaLayout chromaLayout) {
    return Convert(src, srcSize, allocWidth, allocHeight, stride, width, height, colours, dst, dstSize, 1, chromaLayout,
                   ConvertRowsPlain);
}

bool Nv12VectorRowsAvailable() {
    return VectorRowsAvailable();
}

void SetGpuConvertsNv12(bool enabled) {
    gGpuConvertsNv12.store(enabled, std::memory_order_relaxed);
}
bool GpuConvertsNv12() {
    return gGpuConvertsNv12.load(std::memory_order_relaxed);
}

} // namespace video
