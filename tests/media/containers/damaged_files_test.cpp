// Damaged files of every container: cut short, wrong sizes, huge counts,
// flipped bytes. Each must fail clearly or play what it can, quickly, without
// a crash, a hang or a giant allocation.

#include "container_media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

// The kinds of damage a download or a transfer does to a coded stream, each placed in the body of the file (past
// its first tenth, so that the stream still opens and the damage is played).
Mutation FlipBits(uint32_t seed) {
    return [=](std::string& b) {
        uint32_t s = seed;
        const size_t from = b.size() / 10;
        for (size_t i = 0; i < b.size() / 200; ++i) {
            s = s * 1103515245u + 12345u;
            b[from + (s >> 4) % (b.size() - from)] ^= static_cast<char>(1 << (s & 7));
        }
    };
}

Mutation ByteRuns(uint32_t seed) {
    return [=](std::string& b) {
        uint32_t s = seed;
        for (int run = 0; run < 6; ++run) {
            s = s * 1103515245u + 12345u;
            const size_t at = b.size() / 10 + (s >> 4) % (b.size() * 8 / 10);
            const size_t length = 20 + (s >> 12) % 280;
            const char value = run % 3 == 0 ? '\0' : run % 3 == 1 ? '\xFF' : static_cast<char>(s >> 20);
            for (size_t i = at; i < std::min(b.size(), at + length); ++i)
                b[i] = value;
        }
    };
}

Mutation Deletions(uint32_t seed) {
    return [=](std::string& b) {
        uint32_t s = seed;
        for (int cut = 0; cut < 6; ++cut) {
            s = s * 1103515245u + 12345u;
            const size_t at = b.size() / 10 + (s >> 4) % (b.size() * 8 / 10);
            b.erase(at, 1 + (s >> 12) % 400);
        }
    };
}

// Words that read as huge sizes and counts, anywhere in the file.
Mutation SizeBombs(uint32_t seed) {
    return [=](std::string& b) {
        uint32_t s = seed;
        for (int word = 0; word < 8; ++word) {
            s = s * 1103515245u + 12345u;
            const size_t at = (s >> 4) % (b.size() - 4);
            const char* bomb = word % 2 == 0 ? "\x7F\xFF\xFF\xFF" : "\xFF\xFF\xFF\x7F";
            std::copy(bomb, bomb + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
        }
    };
}

// Damaged lossy streams played through the program's decoders: never louder than the undamaged file by more than
// 1 dB where the stream lets damage be found (checksums over every frame: AC-3 and E-AC-3, Ogg pages), never above
// the +6 dBFS that no valid lossy stream reaches where nothing in the stream tells a damaged frame from a good one
// (MPEG audio without CRC, AAC); every sample a number, and the end comes without a stall. Where lost pages are
// played as silence (Ogg Opus), what follows a run of damaged or missing bytes keeps its place: the length holds.
TEST(DamagedFiles, LossyStreamsStayAtASaneLevel) {
    testsupport::TempDir dir("damaged_lossy");
    // Close to full scale, as mastered music is: a damaged frame has little room before it shows.
    const std::string tone =
        "-f lavfi -i \"aevalsrc='0.9*sin(2*PI*440*t)|0.9*sin(2*PI*660*t)':s=44100:d=3\" -ar 44100 ";
    struct Source {
        const char* name;
        std::string encode;
        bool framesChecked;
        bool lengthKept = false;
    };
    const Source sources[] = {
        {"s.mp3", "-c:a libmp3lame -b:a 128k", false},
        {"s.mp2", "-c:a mp2 -b:a 192k", false},
        {"s.aac", "-c:a aac -b:a 128k", false},
        {"s.m4a", "-c:a aac -b:a 128k", false},
        {"s.ogg", "-c:a libvorbis", true},
        {"s.opus", "-c:a libopus -ar 48000", true, true},
        {"s.ac3", "-c:a ac3", true},
        {"s.eac3", "-c:a eac3", true},
        {"mp3.mkv", "-c:a libmp3lame -b:a 128k", false},
        {"mp3.avi", "-c:a libmp3lame -b:a 128k", false},
        {"mp3.flv", "-c:a libmp3lame -b:a 128k", false},
        {"mp2.ts", "-c:a mp2 -b:a 192k", false},
        {"mp2.mpg", "-c:a mp2 -b:a 192k -f vob", false},
    };
    const std::pair<const char*, Mutation (*)(uint32_t)> kinds[] = {
        {"flipped bits", FlipBits}, {"byte runs", ByteRuns}, {"deletions", Deletions}, {"size bombs", SizeBombs}};
    auto peakOf = [](const containertest::Pcm& pcm, bool* finite) {
        float peak = 0.0f;
        *finite = true;
        for (float v : pcm.samples) {
            if (!std::isfinite(v))
                *finite = false;
            else
                peak = std::max(peak, std::fabs(v));
        }
        return peak;
    };
    for (const Source& s : sources) {
        const std::string original = (dir / s.name).string();
        ASSERT_TRUE(Ffmpeg(tone + s.encode + " " + original)) << s.name;
        const std::string bytes = testsupport::ReadFile(original);
        const auto whole = DecodeWithProgram(original);
        ASSERT_GT(whole.frames(), 100000u) << s.name;
        bool finite = true;
        const float wholePeak = peakOf(whole, &finite);
        ASSERT_GT(wholePeak, 0.8f) << s.name;
        const float bound = s.framesChecked ? wholePeak * std::pow(10.0f, 1.0f / 20.0f) : 2.0f;
        for (const auto& kind : kinds) {
            for (uint32_t seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(s.name) + ", " + kind.first + " " + std::to_string(seed));
                std::string damaged = bytes;
                kind.second(seed)(damaged);
                const std::string path = (dir / (std::string("damaged_") + s.name)).string();
                std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
                const auto start = std::chrono::steady_clock::now();
                const auto pcm = DecodeWithProgram(path, 0, whole.frames() * 4);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                EXPECT_LT(seconds, 5.0);
                EXPECT_LT(pcm.frames(), whole.frames() * 2);
                if (s.lengthKept && (kind.second == ByteRuns || kind.second == Deletions)) {
                    EXPECT_GT(pcm.frames(), whole.frames() * 95 / 100);
                    EXPECT_LT(pcm.frames(), whole.frames() * 101 / 100);
                }
                const float peak = peakOf(pcm, &finite);
                EXPECT_TRUE(finite);
                EXPECT_LE(peak, bound) << "undamaged peak " << wholePeak;
            }
        }
    }
}

} // namespace
