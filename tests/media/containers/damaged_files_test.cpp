// Damaged files of every container: cut short, wrong sizes, huge counts,
// flipped bytes. Each must fail clearly or play what it can, quickly, without
// a crash, a hang or a giant allocation.

#include "container_media.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithProgram;
using containertest::Ffmpeg;

using Mutation = std::function<void(std::string&)>;

// Overwrites the big-endian or little-endian 32-bit word `offset` bytes after
// every occurrence of a four-character code.
Mutation PatchAfter(const char* fourcc, size_t offset, uint32_t value, bool bigEndian) {
    return [=](std::string& b) {
        for (size_t at = b.find(fourcc); at != std::string::npos; at = b.find(fourcc, at + 4)) {
            if (at + offset + 4 > b.size()) continue;
            for (int i = 0; i < 4; ++i)
                b[at + offset + i] = static_cast<char>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
        }
    };
}

Mutation Truncate(double fraction) {
    return [=](std::string& b) { b.resize(static_cast<size_t>(b.size() * fraction)); };
}

Mutation Flip(uint32_t seed, int count) {
    return [=](std::string& b) {
        uint32_t s = seed;
        for (int i = 0; i < count && !b.empty(); ++i) {
            s = s * 1103515245u + 12345u;
            b[(s >> 4) % b.size()] ^= static_cast<char>(1 << (s & 7));
        }
    };
}

TEST(DamagedFiles, FailClearlyOrPlayWhatIsThere) {
    testsupport::TempDir dir("damaged");
    const std::string tone = containertest::ToneInput(2, 48000, 1.0);
    struct Source {
        const char* name;
        std::string encode;
        std::vector<std::pair<const char*, Mutation>> specific;
    };
    const std::vector<Source> sources = {
        {"a.mp4",
         tone + "-c:a ac3",
         {{"huge stsz count", PatchAfter("stsz", 12, 0xFFFFFFFF, true)},
          {"huge stco count", PatchAfter("stco", 8, 0x7FFFFFFF, true)},
          {"huge stsc count", PatchAfter("stsc", 8, 0xFFFFFFF0, true)},
          {"stts count past the box", PatchAfter("stts", 8, 0x10000000, true)},
          {"moov larger than the file", PatchAfter("moov", -4, 0x7FFFFFF0, true)},
          {"trak of size 8 (empty)", PatchAfter("trak", -4, 8, true)},
          {"mdia of size 1 with no largesize", PatchAfter("mdia", -4, 1, true)},
          {"mdhd timescale 0", PatchAfter("mdhd", 16, 0, true)},
          {"chunk offsets past the end", PatchAfter("stco", 12, 0x7FFFFFF0, true)}}},
        {"m.mov",
         tone + "-c:a libmp3lame",
         {{"huge sample size", PatchAfter("stsz", 8, 0x7FFFFFFF, true)},
          {"40 million fixed-size samples",
           [](std::string& b) {
               PatchAfter("stsz", 8, 4, true)(b);
               PatchAfter("stsz", 12, 40000000, true)(b);
           }}}},
        {"a.avi",
         tone + "-c:a ac3",
         {{"huge RIFF", PatchAfter("RIFF", 4, 0xFFFFFFF0, false)},
          {"huge movi list", PatchAfter("movi", -4, 0xFFFFFFF0, false)},
          {"huge idx1", PatchAfter("idx1", 4, 0xFFFFFFF0, false)},
          {"huge audio chunks", PatchAfter("01wb", 4, 0x7FFFFFF0, false)},
          {"huge strf", PatchAfter("strf", 4, 0xFFFFFFF0, false)}}},
        {"m.avi", tone + "-c:a libmp3lame", {{"zero-sized chunks", PatchAfter("00wb", 4, 0, false)}}},
        {"a.flv", tone + "-c:a aac", {{"huge data sizes", PatchAfter("\x08\x00", 0, 0x08FFFFFF, true)}}},
        {"m.flv", tone + "-c:a libmp3lame", {}},
        {"a.caf",
         tone + "-c:a pcm_s24le",
         {{"data size past the end", PatchAfter("data", 4, 0x7FFFFFFF, true)},
          {"zero channels", PatchAfter("desc", 32, 0, true)}}},
        {"a.ac3", tone + "-c:a ac3", {}},
    };
    for (const Source& s : sources) {
        const std::string original = (dir / s.name).string();
        ASSERT_TRUE(Ffmpeg(s.encode + " " + original)) << s.name;
        const std::string bytes = testsupport::ReadFile(original);
        const size_t framesWhole = DecodeWithProgram(original).frames();
        ASSERT_GT(framesWhole, 40000u) << s.name;
        std::vector<std::pair<std::string, Mutation>> mutations;
        for (double f : {0.05, 0.3, 0.5, 0.9, 0.999})
            mutations.emplace_back("cut to " + std::to_string(f), Truncate(f));
        for (uint32_t seed : {1u, 2u, 3u, 4u})
            mutations.emplace_back("flipped bits " + std::to_string(seed), Flip(seed, 30));
        for (const auto& m : s.specific)
            mutations.emplace_back(m.first, m.second);
        for (const auto& m : mutations) {
            std::string damaged = bytes;
            m.second(damaged);
            const std::string path = (dir / (std::string("damaged_") + s.name)).string();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
            const auto start = std::chrono::steady_clock::now();
            const auto pcm = DecodeWithProgram(path, 0, framesWhole * 4);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 5.0) << s.name << ": " << m.first;
            EXPECT_LT(pcm.frames(), framesWhole * 3) << s.name << ": " << m.first;
            if (pcm.ok) {
                // Seeking a damaged file works or fails, never hangs.
                const auto sought = DecodeWithProgram(path, framesWhole / 2, 4096);
                EXPECT_LE(sought.frames(), 4096u);
            }
        }
    }
}

} // namespace
