// Damaged files of every container: cut short, wrong sizes, huge counts,
// flipped bytes. Each must fail clearly or play what it can, quickly, without
// a crash, a hang or a giant allocation.

#include "audio/core/damaged_frame_guard.h"
#include "container_media.h"
#include "platform/build_paths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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
         "-map 0:a -c:a ac3",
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
         "-map 0:a -c:a libmp3lame",
         {{"huge sample size", PatchAfter("stsz", 8, 0x7FFFFFFF, true)},
          {"40 million fixed-size samples",
           [](std::string& b) {
               PatchAfter("stsz", 8, 4, true)(b);
               PatchAfter("stsz", 12, 40000000, true)(b);
           }}}},
        {"a.avi",
         "-map 0:a -c:a ac3",
         {{"huge RIFF", PatchAfter("RIFF", 4, 0xFFFFFFF0, false)},
          {"huge movi list", PatchAfter("movi", -4, 0xFFFFFFF0, false)},
          {"huge idx1", PatchAfter("idx1", 4, 0xFFFFFFF0, false)},
          {"huge audio chunks", PatchAfter("01wb", 4, 0x7FFFFFF0, false)},
          {"huge strf", PatchAfter("strf", 4, 0xFFFFFFF0, false)}}},
        {"m.avi", "-map 0:a -c:a libmp3lame", {{"zero-sized chunks", PatchAfter("00wb", 4, 0, false)}}},
        {"a.flv", "-map 0:a -c:a aac", {{"huge data sizes", PatchAfter("\x08\x00", 0, 0x08FFFFFF, true)}}},
        {"m.flv", "-map 0:a -c:a libmp3lame", {}},
        {"a.caf",
         "-map 0:a -c:a pcm_s24le",
         {{"data size past the end", PatchAfter("data", 4, 0x7FFFFFFF, true)},
          {"zero channels", PatchAfter("desc", 32, 0, true)}}},
        {"a.ac3", "-map 0:a -c:a ac3", {}},
    };
    std::vector<std::pair<std::string, std::string>> coded;
    for (const Source& s : sources)
        coded.emplace_back(s.name, s.encode);
    ASSERT_TRUE(containertest::CodeEachOnce(tone, coded, dir / "made"));
    for (const Source& s : sources) {
        const std::string original = (dir / s.name).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", s.name, original)) << s.name;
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
    const std::string tone = "-f lavfi -i \"aevalsrc='0.9*sin(2*PI*440*t)|0.9*sin(2*PI*660*t)':s=44100:d=3\" ";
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
    std::vector<std::pair<std::string, std::string>> coded;
    for (const Source& s : sources)
        coded.emplace_back(s.name, "-map 0:a -ar 44100 " + s.encode);
    ASSERT_TRUE(containertest::CodeEachOnce(tone, coded, dir / "made"));
    for (const Source& s : sources) {
        const std::string original = (dir / s.name).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", s.name, original)) << s.name;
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

// Damage in a quiet programme (pink noise near -30 dBFS, as a film's sound between its loud moments): junk inserted
// into the sound of each container and of an MP3 file (where the library took junk for frames of another layout), a
// block of float samples at +24 dBFS, one flipped bit in a FLAC frame. What plays is never more than 1 dB above the
// undamaged file's peak, and a damaged FLAC frame costs that frame, not the rest of the song: the file plays to within
// one FLAC block of its length, and the tool says that sound was lost. The containers play on past the junk to their
// end.
TEST(DamagedFiles, DamageInAQuietProgrammeStaysAtItsLevel) {
    testsupport::TempDir dir("damaged_quiet");
    const std::string noise = "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=4:amplitude=0.05:seed=7 ";
    // 1010 bytes of junk inserted at a place in the file.
    auto junk = [](double where, uint32_t seed) -> Mutation {
        return [=](std::string& b) {
            std::string bytes(1010, '\0');
            uint32_t s = seed;
            for (char& c : bytes) {
                s = s * 1103515245u + 12345u;
                c = static_cast<char>(s >> 16);
            }
            b.insert(static_cast<size_t>(static_cast<double>(b.size()) * where), bytes);
        };
    };
    // A block of 1008 stereo frames (21 ms at 48 kHz) at +24 dBFS in the middle of a float WAV's data.
    const Mutation loudBlock = [](std::string& b) {
        const size_t data = b.find("data") + 8;
        const size_t at = data + (b.size() - data) / 2 / 8 * 8;
        for (size_t i = 0; i < 2 * 1008 && at + 4 * i + 4 <= b.size(); ++i) {
            const float v = i % 3 ? 16.0f : -16.0f;
            std::memcpy(&b[at + 4 * i], &v, 4);
        }
    };
    const Mutation middleBit = [](std::string& b) { b[b.size() / 2] ^= 0x10; };
    // Four tenths of the file in the middle overwritten: a long damaged stretch.
    const Mutation longStretch = [](std::string& b) {
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() * 3 / 10),
                  b.begin() + static_cast<std::ptrdiff_t>(b.size() * 7 / 10), '\x5A');
    };
    struct Case {
        const char* name;
        std::string encode;
        std::vector<Mutation> damage;
        bool lengthKept;
        bool tailIntact = false; // lossless: what follows the damage plays to the sample
    };
    const Case cases[] = {
        {"mp2.mpg", "-c:a mp2 -b:a 192k -f mpeg", {junk(0.3, 1), junk(0.5, 2), junk(0.7, 3)}, true},
        {"mp3.avi", "-c:a libmp3lame -b:a 128k", {junk(0.3, 4), junk(0.5, 5), junk(0.7, 6)}, false},
        {"vorbis.mkv", "-c:a libvorbis", {junk(0.3, 7), junk(0.5, 8), junk(0.7, 9)}, false},
        {"mp3.mkv", "-c:a libmp3lame -b:a 128k", {junk(0.3, 10), junk(0.5, 11), junk(0.7, 12)}, false},
        {"mp3.flv", "-c:a libmp3lame -b:a 128k -ar 44100", {junk(0.3, 13), junk(0.5, 14), junk(0.7, 15)}, false},
        {"mp3.mp3", "-c:a libmp3lame -b:a 128k", {junk(0.3, 14), junk(0.5, 16), junk(0.7, 17)}, false},
        {"f32.wav", "-c:a pcm_f32le", {loudBlock}, true, true},
        {"s16.flac", "-c:a flac", {middleBit, longStretch}, true, true},
    };
    auto peakOf = [](const containertest::Pcm& pcm) {
        float peak = 0.0f;
        for (float v : pcm.samples)
            peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
        return peak;
    };
    std::vector<std::pair<std::string, std::string>> coded;
    for (const Case& c : cases)
        coded.emplace_back(c.name, "-map 0:a -ac 2 " + c.encode);
    ASSERT_TRUE(containertest::CodeEachOnce(noise, coded, dir / "made"));
    for (const Case& c : cases) {
        const std::string original = (dir / c.name).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", c.name, original)) << c.name;
        const auto whole = DecodeWithProgram(original);
        ASSERT_GT(whole.frames(), 100000u) << c.name;
        const float wholePeak = peakOf(whole);
        ASSERT_LT(wholePeak, 0.1f) << c.name;
        const std::string bytes = testsupport::ReadFile(original);
        for (size_t k = 0; k < c.damage.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", damage " + std::to_string(k));
            std::string damaged = bytes;
            c.damage[k](damaged);
            ASSERT_NE(damaged, bytes);
            const std::string path = (dir / (std::string("damaged_") + c.name)).string();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
            const auto pcm = DecodeWithProgram(path, 0, whole.frames() * 2);
            EXPECT_LE(peakOf(pcm), wholePeak * std::pow(10.0f, 1.0f / 20.0f)) << "undamaged peak " << wholePeak;
            // Play goes on past the damage to the end; where time is kept, to the frame.
            EXPECT_GT(pcm.frames(), whole.frames() * 9 / 10);
            if (c.lengthKept) {
                EXPECT_NEAR(static_cast<double>(pcm.frames()), static_cast<double>(whole.frames()), 4096);
            }
            if (c.tailIntact) {
                // What follows the damage plays as it was (its last half second, to the sample).
                const size_t tail = whole.rate / 2 * whole.channels;
                ASSERT_EQ(pcm.samples.size(), whole.samples.size());
                EXPECT_TRUE(std::equal(pcm.samples.end() - static_cast<std::ptrdiff_t>(tail), pcm.samples.end(),
                                       whole.samples.end() - static_cast<std::ptrdiff_t>(tail)));
                // A seek into the middle, where the damage is, lands and plays on to the same end.
                const uint64_t middle = whole.frames() / 2;
                const auto sought = DecodeWithProgram(path, middle);
                ASSERT_EQ(sought.frames(), whole.frames() - middle);
                EXPECT_TRUE(std::equal(sought.samples.end() - static_cast<std::ptrdiff_t>(tail), sought.samples.end(),
                                       whole.samples.end() - static_cast<std::ptrdiff_t>(tail)));
            }
        }
    }
#ifdef ULVO_DECODE_PATH
    // The tool plays the damaged FLAC to its end, successfully, and names the damage.
    const std::string flac = (dir / "damaged_s16.flac").string();
    const std::string log = (dir / "tool.txt").string();
    ASSERT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + flac + "\" \"" +
                                      (dir / "out.wav").string() + "\" > /dev/null 2> \"" + log + "\""),
              0);
    EXPECT_NE(testsupport::ReadFile(log).find("damaged:"), std::string::npos) << testsupport::ReadFile(log);
#endif
}

// Seeded damage of the kinds a download or a transfer does: flipped bits, runs of 0xFF or of zeroes, junk inserted,
// three bytes of an MPEG audio frame header set to 0xFF (the library then finds a header inside the damaged one and
// decodes what follows it as a frame), in a quiet programme (pink noise at -29 dBFS, where a burst stands out most) and
// in a loud one (a tone at -6 dBFS, where the first frames after damage overshoot). Where the ffmpeg program plays the
// damaged file within 1 dB of the undamaged file's peak, what the program plays stays there too. Rows where ffmpeg
// itself bursts (its decoder takes the damage for sound, as ours does) say nothing and are passed over; most are not.
TEST(DamagedFiles, DamageStaysWithinADecibelOfTheProgrammeWhereFfmpegDoes) {
    testsupport::TempDir dir("damaged_level_table");
    // Both programmes are inputs of one ffmpeg run that codes every source: the quiet one is input 0, the loud one 1.
    const std::string inputs = "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=5:amplitude=0.062:seed=7 "
                               "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=5\" ";
    const std::string quiet = "-map 0:a -ac 2 ";
    const std::string loud = "-map 1:a ";
    struct Source {
        const char* name;
        std::string encode;
        float maxPeak; // of the undamaged file
    };
    const Source sources[] = {
        {"opus.webm", quiet + "-c:a libopus -b:a 96k", 0.05f},
        {"s.mp2", quiet + "-c:a mp2 -b:a 192k", 0.05f},
        {"vorbis.mkv", quiet + "-c:a libvorbis", 0.05f},
        {"mp2.ts", quiet + "-c:a mp2 -b:a 192k -f mpegts", 0.05f},
        {"mono.mp3", quiet + "-ac 1 -c:a libmp3lame -b:a 96k", 0.06f},
        {"mp3.avi", loud + "-c:a libmp3lame -b:a 128k", 0.6f},
        {"mp3.flv", loud + "-c:a libmp3lame -b:a 128k -ar 44100", 0.6f},
        {"aac.m4a", loud + "-c:a aac -b:a 128k", 0.6f},
    };
    // `count` bits flipped at seeded places within two hundredths of the file from `where` on.
    auto flips = [](double where, uint32_t seed, int count) -> Mutation {
        return [=](std::string& b) {
            uint32_t s = seed;
            const size_t from = static_cast<size_t>(static_cast<double>(b.size()) * where);
            for (int i = 0; i < count; ++i) {
                s = s * 1103515245u + 12345u;
                b[from + (s >> 4) % (b.size() / 50)] ^= static_cast<char>(1 << (s & 7));
            }
        };
    };
    auto run = [](double where, size_t length, char value) -> Mutation {
        return [=](std::string& b) {
            const size_t at = static_cast<size_t>(static_cast<double>(b.size()) * where);
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + length)), value);
        };
    };
    auto junk = [](double where, size_t length, uint32_t seed) -> Mutation {
        return [=](std::string& b) {
            std::string bytes(length, '\0');
            uint32_t s = seed;
            for (char& c : bytes) {
                s = s * 1103515245u + 12345u;
                c = static_cast<char>(s >> 16);
            }
            b.insert(static_cast<size_t>(static_cast<double>(b.size()) * where), bytes);
        };
    };
    // The three bytes after the sync byte of the first MPEG audio frame header from `where` on.
    auto headerSetToFF = [](double where) -> Mutation {
        return [=](std::string& b) {
            const auto header = [&b](size_t i) {
                const auto u = [&b](size_t k) { return static_cast<uint8_t>(b[k]); };
                return u(i) == 0xFF && (u(i + 1) & 0xE0) == 0xE0 && (u(i + 1) & 0x06) != 0 &&
                       (u(i + 2) & 0xF0) != 0xF0 && (u(i + 2) & 0x0C) != 0x0C;
            };
            size_t at = static_cast<size_t>(static_cast<double>(b.size()) * where);
            while (at + 4 < b.size() && !header(at))
                ++at;
            ASSERT_LT(at + 4, b.size());
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 1), b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      '\xFF');
        };
    };
    struct Row {
        int source;
        const char* what;
        Mutation damage;
    };
    const Row rows[] = {
        {0, "bits flipped", flips(0.4, 1, 2)},          {0, "bits flipped", flips(0.6, 2, 3)},
        {0, "junk inserted", junk(0.45, 500, 3)},       {0, "a run of zeroes", run(0.5, 64, '\0')},
        {1, "header set to 0xFF", headerSetToFF(0.3)},  {1, "header set to 0xFF", headerSetToFF(0.5)},
        {1, "header set to 0xFF", headerSetToFF(0.7)},  {1, "header set to 0xFF", headerSetToFF(0.81)},
        {1, "bits flipped", flips(0.55, 6, 2)},         {2, "bits flipped", flips(0.35, 7, 2)},
        {2, "a run of zeroes", run(0.5, 300, '\0')},    {2, "junk inserted", junk(0.6, 100, 8)},
        {3, "bits flipped", flips(0.5, 9, 3)},          {3, "junk inserted", junk(0.65, 500, 10)},
        {3, "header set to 0xFF", headerSetToFF(0.45)}, {3, "a run of 0xFF", run(0.55, 16, '\xFF')},
        {4, "header set to 0xFF", headerSetToFF(0.4)},  {4, "junk inserted", junk(0.35, 17, 11)},
        {4, "bits flipped", flips(0.7, 12, 2)},         {4, "header set to 0xFF", headerSetToFF(0.65)},
        {5, "junk inserted", junk(0.41, 500, 16)},      {5, "junk inserted", junk(0.404, 4000, 17)},
        {5, "junk inserted", junk(0.19, 1010, 18)},     {5, "bits flipped", flips(0.4, 19, 3)},
        {6, "junk inserted", junk(0.485, 100, 20)},     {6, "junk inserted", junk(0.565, 500, 21)},
        {6, "bits flipped", flips(0.3, 24, 2)},         {7, "a run of 0xFF", run(0.6, 64, '\xFF')},
        {7, "bits flipped", flips(0.3, 25, 1)},         {7, "bits flipped", flips(0.7, 26, 1)},
    };
    auto peakOf = [](const std::vector<float>& samples) {
        float peak = 0.0f;
        for (float v : samples)
            peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
        return peak;
    };
    const float oneDecibel = std::pow(10.0f, 1.0f / 20.0f);
    std::string encodeAll = inputs;
    for (const Source& s : sources)
        encodeAll += s.encode + " " + (dir / s.name).string() + " ";
    ASSERT_TRUE(Ffmpeg(encodeAll));
    std::vector<std::string> bytes(std::size(sources));
    std::vector<float> cleanPeak(std::size(sources));
    for (size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(sources[i].name);
        const std::string original = (dir / sources[i].name).string();
        bytes[i] = testsupport::ReadFile(original);
        const auto whole = DecodeWithProgram(original);
        ASSERT_GT(whole.frames(), 200000u);
        cleanPeak[i] = peakOf(whole.samples);
        ASSERT_LT(cleanPeak[i], sources[i].maxPeak);
    }
    // Every row's damaged file (a file of its own), then ffmpeg's decoding of them all in one run.
    std::vector<std::string> paths;
    for (const Row& row : rows) {
        const Source& s = sources[row.source];
        SCOPED_TRACE(std::string(s.name) + ", " + row.what + ", row " + std::to_string(&row - rows));
        std::string damaged = bytes[row.source];
        row.damage(damaged);
        ASSERT_NE(damaged, bytes[row.source]);
        paths.push_back((dir / ("damaged_" + std::to_string(&row - rows) + "_" + s.name)).string());
        std::ofstream(paths.back(), std::ios::binary | std::ios::trunc) << damaged;
    }
    const std::vector<std::vector<float>> references = containertest::DecodeAllWithFfmpeg(dir, paths);
    int compared = 0;
    for (const Row& row : rows) {
        const Source& s = sources[row.source];
        SCOPED_TRACE(std::string(s.name) + ", " + row.what + ", row " + std::to_string(&row - rows));
        const std::string& path = paths[static_cast<size_t>(&row - rows)];
        const float reference = peakOf(references[static_cast<size_t>(&row - rows)]);
        const auto pcm = DecodeWithProgram(path);
        const float peak = peakOf(pcm.samples);
        EXPECT_GT(pcm.frames(), 200000u);
        if (reference > cleanPeak[row.source] * oneDecibel) continue;
        ++compared;
        EXPECT_LE(peak, cleanPeak[row.source] * oneDecibel)
            << "ffmpeg's peak " << reference << ", the undamaged file's " << cleanPeak[row.source];
    }
    EXPECT_GE(compared * 4, static_cast<int>(std::size(rows)) * 3) << "ffmpeg burst in too many rows to tell";
}

// A damaged index or pages that damage repeated cost nothing: an AVI whose idx1 has stretches of zeroed entries is
// read by walking its data, and an Ogg Vorbis file with a range of pages repeated (in the middle, or after its last
// page, where the length is read from) passes over the repeats. Each plays as the undamaged file does, sample for
// sample and to its end, with nothing counted as lost; ffmpeg's length is the floor it must reach.
TEST(DamagedFiles, ADamagedIndexOrRepeatedPagesPlayToTheEnd) {
    testsupport::TempDir dir("damaged_index");
    const std::string noise = "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=7:amplitude=0.05:seed=7 ";
    // Zeroes the entries between two fractions of the idx1 chunk.
    auto zeroIndex = [](double from, double to) -> Mutation {
        return [=](std::string& b) {
            const size_t idx1 = b.rfind("idx1");
            ASSERT_NE(idx1, std::string::npos);
            uint32_t size = 0;
            std::memcpy(&size, &b[idx1 + 4], 4);
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(idx1 + 8 + size * from),
                      b.begin() + static_cast<std::ptrdiff_t>(idx1 + 8 + size * to), '\0');
        };
    };
    // Repeats pages [first, last) of the file, inserting the copy before page `at` (-1: after the last page).
    auto repeatPages = [](size_t first, size_t last, int at) -> Mutation {
        return [=](std::string& b) {
            std::vector<size_t> pages;
            for (size_t p = b.find("OggS"); p != std::string::npos; p = b.find("OggS", p + 4))
                pages.push_back(p);
            pages.push_back(b.size());
            ASSERT_LT(last, pages.size());
            const std::string copy = b.substr(pages[first], pages[last] - pages[first]);
            b.insert(at < 0 ? b.size() : pages[static_cast<size_t>(at)], copy);
        };
    };
    struct Case {
        const char* name;
        std::string encode;
        std::vector<std::pair<const char*, Mutation>> damage;
    };
    const Case cases[] = {
        {"mp3.avi",
         "-c:a libmp3lame -b:a 128k",
         {{"most entries zeroed", zeroIndex(0.05, 0.95)},
          {"a stretch zeroed", zeroIndex(0.3, 0.6)},
          {"a few entries zeroed", zeroIndex(0.5, 0.52)}}},
        {"vorbis.ogg",
         "-c:a libvorbis",
         {{"pages repeated after the last", repeatPages(3, 6, -1)},
          {"one page repeated after the last", repeatPages(6, 7, -1)},
          {"pages repeated in the middle", repeatPages(3, 6, 6)}}},
    };
    std::vector<std::pair<std::string, std::string>> coded;
    for (const Case& c : cases)
        coded.emplace_back(c.name, "-map 0:a -ac 2 " + c.encode);
    ASSERT_TRUE(containertest::CodeEachOnce(noise, coded, dir / "made"));
    // Every damaged file (a file of its own), then ffmpeg's decoding of them all in one run.
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const std::string original = (dir / c.name).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", c.name, original)) << c.name;
        const std::string bytes = testsupport::ReadFile(original);
        for (const auto& d : c.damage) {
            SCOPED_TRACE(std::string(c.name) + ", " + d.first);
            std::string damaged = bytes;
            d.second(damaged);
            ASSERT_NE(damaged, bytes);
            paths.push_back((dir / ("damaged_" + std::to_string(paths.size()) + "_" + c.name)).string());
            std::ofstream(paths.back(), std::ios::binary | std::ios::trunc) << damaged;
        }
    }
    const std::vector<std::vector<float>> references = containertest::DecodeAllWithFfmpeg(dir, paths, "-ac 2");
    size_t row = 0;
    for (const Case& c : cases) {
        const std::string original = (dir / c.name).string();
        const auto whole = DecodeWithProgram(original);
        ASSERT_GT(whole.frames(), 300000u) << c.name;
        for (const auto& d : c.damage) {
            SCOPED_TRACE(std::string(c.name) + ", " + d.first);
            const std::string& path = paths[row];
            const size_t reference = references[row++].size() / 2;
            const uint64_t lostBefore = audio::core::LostDamagedFrames();
            const auto pcm = DecodeWithProgram(path, 0, whole.frames() * 3);
            EXPECT_GE(pcm.frames(), std::min(reference, whole.frames()) * 9 / 10);
            EXPECT_EQ(pcm.frames(), whole.frames());
            EXPECT_TRUE(pcm.samples == whole.samples);
            EXPECT_EQ(audio::core::LostDamagedFrames(), lostBefore);
        }
    }
}

// Real transients in a quiet programme pass every decoder's guard untouched: a shot (full-scale noise falling away
// over 0.2 s) and a drum hit (a full-scale 70 Hz tone falling away) after pink-ish noise at -30 dBFS. Lossy codecs
// make up to about +3 dBFS of them; no frame is muted, so what plays is what the codec decoded.
TEST(DamagedFiles, RealTransientsInAQuietProgrammePassUntouched) {
    testsupport::TempDir dir("transients");
    const std::string channel = "0.03*(random(%d)*2-1)"
                                "+if(between(t\\,1\\,1.2)\\,exp(-20*(t-1))*(random(%d)*2-1)\\,0)"
                                "+if(between(t\\,2.5\\,2.9)\\,exp(-10*(t-2.5))*sin(2*PI*70*t)\\,0)";
    char left[256], right[256];
    std::snprintf(left, sizeof(left), channel.c_str(), 0, 1);
    std::snprintf(right, sizeof(right), channel.c_str(), 2, 3);
    const std::string input = std::string("-f lavfi -i \"aevalsrc='") + left + "|" + right + "':s=48000:d=4\" ";
    const char* const cases[][2] = {
        {"mp3.mp3", "-c:a libmp3lame -b:a 128k"}, {"mp2.mpg", "-c:a mp2 -b:a 192k -f mpeg"},
        {"ac3.mkv", "-c:a ac3 -b:a 192k"},        {"aac.m4a", "-c:a aac -b:a 128k"},
        {"vorbis.ogg", "-c:a libvorbis"},         {"opus.opus", "-c:a libopus"},
        {"mp3.avi", "-c:a libmp3lame -b:a 128k"}, {"mp3.flv", "-c:a libmp3lame -b:a 128k -ar 44100"},
    };
    std::vector<std::pair<std::string, std::string>> coded;
    for (const auto& c : cases)
        coded.emplace_back(c[0], std::string("-map 0:a ") + c[1]);
    ASSERT_TRUE(containertest::CodeEachOnce(input, coded, dir / "made"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        const std::string path = (dir / c[0]).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", c[0], path));
        const uint64_t mutedBefore = audio::core::MutedDamagedFrames();
        const auto pcm = DecodeWithProgram(path);
        ASSERT_GT(pcm.frames(), 100000u);
        float peak = 0.0f;
        for (float v : pcm.samples)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.9f);
        EXPECT_EQ(audio::core::MutedDamagedFrames(), mutedBefore) << "peak " << peak;
    }
}

// At low rates the Opus encoder changes a packet's mode (hybrid for speech, CELT for noise) and its bandwidth, for a
// run of packets or for one, with the material: a voice-like sound in syllables, loud noise, the voice again. Every
// packet of such a stream plays untouched, in WebM and in Ogg.
TEST(DamagedFiles, OpusChangingItsCodingWithTheMaterialPlaysUntouched) {
    testsupport::TempDir dir("opus_coding_changes");
    const std::string voice = "lt(mod(t\\,0.4)\\,0.25)*(0.3*sin(2*PI*(130+30*sin(2*PI*0.7*t))*t)"
                              "+0.15*sin(4*PI*(130+30*sin(2*PI*0.7*t))*t)+0.08*sin(6*PI*(130+30*sin(2*PI*0.7*t))*t))";
    const auto channel = [&](int seed) {
        return "if(between(t\\,1.5\\,3)\\,0.2*(random(" + std::to_string(seed) + ")*2-1)\\," + voice + ")";
    };
    const std::string input = "-f lavfi -i \"aevalsrc='" + channel(0) + "|" + channel(1) + "':s=48000:d=4.5\" ";
    const std::vector<std::pair<std::string, std::string>> coded = {
        {"24k.webm", "-map 0:a -c:a libopus -b:a 24k"},
        {"16k.opus", "-map 0:a -c:a libopus -b:a 16k"},
        {"32k.webm", "-map 0:a -c:a libopus -b:a 32k -application voip"},
    };
    ASSERT_TRUE(containertest::CodeEachOnce(input, coded, dir / "made"));
    for (const auto& c : coded) {
        SCOPED_TRACE(c.first);
        const std::string path = (dir / c.first).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", c.first, path));
        const uint64_t mutedBefore = audio::core::MutedDamagedFrames();
        const auto pcm = DecodeWithProgram(path);
        EXPECT_GT(pcm.frames(), 200000u);
        EXPECT_EQ(audio::core::MutedDamagedFrames(), mutedBefore);
    }
}

} // namespace

namespace {

// The damage a bad copy, a cut or a worn stick does, each made the same way in a small file of its own.
// `length` bytes from `from` copied in again at `to` (right after themselves when `to` is below 0).
Mutation RepeatedChunk(double from, size_t length, double to = -1) {
    return [=](std::string& b) {
        const size_t at = static_cast<size_t>(static_cast<double>(b.size()) * from);
        const std::string chunk = b.substr(at, length);
        b.insert(to < 0 ? at + length : static_cast<size_t>(static_cast<double>(b.size()) * to), chunk);
    };
}

Mutation ZeroedRun(double where, size_t length) {
    return [=](std::string& b) {
        const size_t at = static_cast<size_t>(static_cast<double>(b.size()) * where);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + length)), '\0');
    };
}

Mutation InsertedJunk(double where, size_t length, uint32_t seed) {
    return [=](std::string& b) {
        std::string junk(length, '\0');
        uint32_t s = seed;
        for (char& c : junk) {
            s = s * 1103515245u + 12345u;
            c = static_cast<char>(s >> 16);
        }
        b.insert(static_cast<size_t>(static_cast<double>(b.size()) * where), junk);
    };
}

// The file cut `fraction` of the way into the entries of its idx1 (written after the data).
Mutation CutInsideTheIndex(double fraction) {
    return [=](std::string& b) {
        const size_t idx1 = b.rfind("idx1");
        ASSERT_NE(idx1, std::string::npos);
        uint32_t size = 0;
        std::memcpy(&size, &b[idx1 + 4], 4);
        b.resize(idx1 + 8 + static_cast<size_t>(size * fraction));
    };
}

Mutation FlippedBits(double where, int count, uint32_t seed) {
    return [=](std::string& b) {
        uint32_t s = seed;
        const size_t from = static_cast<size_t>(static_cast<double>(b.size()) * where);
        for (int i = 0; i < count; ++i) {
            s = s * 1103515245u + 12345u;
            b[from + (s >> 4) % (b.size() / 50)] ^= static_cast<char>(1 << (s & 7));
        }
    };
}

// `count` bits flipped at seeded places between two fractions of the file: damage spread over many frames.
Mutation FlippedBitsAcross(double from, double to, int count, uint32_t seed) {
    return [=](std::string& b) {
        uint32_t s = seed;
        const size_t first = static_cast<size_t>(static_cast<double>(b.size()) * from);
        const size_t span = static_cast<size_t>(static_cast<double>(b.size()) * to) - first;
        for (int i = 0; i < count; ++i) {
            s = s * 1103515245u + 12345u;
            b[first + (s >> 4) % span] ^= static_cast<char>(1 << (s & 7));
        }
    };
}

Mutation RemovedChunk(double where, size_t length) {
    return [=](std::string& b) { b.erase(static_cast<size_t>(static_cast<double>(b.size()) * where), length); };
}

// One bit flipped in the body of each of the Ogg pages [first, last) (their checks then fail).
Mutation PagesFailingTheirCheck(size_t first, size_t last) {
    return [=](std::string& b) {
        std::vector<size_t> pages;
        for (size_t p = b.find("OggS"); p != std::string::npos; p = b.find("OggS", p + 4))
            pages.push_back(p);
        ASSERT_LE(last, pages.size());
        for (size_t k = first; k < last; ++k)
            b[pages[k] + 100] ^= 0x10;
    };
}

// A copy of the Ogg pages from the start of page `first` to the middle of the one after it, put inside the file's
// last page: the last page fails its check, the copy holds a page met before and one cut through, and the file no
// longer ends with the page that ends the stream.
Mutation PagesRepeatedIntoTheLastPage(size_t first) {
    return [=](std::string& b) {
        std::vector<size_t> pages;
        for (size_t p = b.find("OggS"); p != std::string::npos; p = b.find("OggS", p + 4))
            pages.push_back(p);
        ASSERT_LT(first + 2, pages.size());
        const std::string copy = b.substr(pages[first], (pages[first + 1] + pages[first + 2]) / 2 - pages[first]);
        b.insert((pages.back() + b.size()) / 2, copy);
    };
}

// The place of the flags of the first block past `where` of the file (a SimpleBlock of track 1 with a two-byte size
// and no lacing); the block's frame follows them.
size_t FirstBlockFlags(const std::string& b, double where) {
    for (size_t i = static_cast<size_t>(static_cast<double>(b.size()) * where); i + 8 < b.size(); ++i)
        if (b[i] == '\xA3' && (b[i + 1] & 0xC0) == 0x40 && b[i + 3] == '\x81' && b[i + 6] == '\x80') return i + 6;
    ADD_FAILURE() << "no block to damage";
    return 0;
}

// The flags of the first block past `where` say its frame is laced (1 Xiph, 2 fixed sizes, 3 EBML) though it is not:
// one damaged block read as hundreds of tiny frames.
Mutation LacingClaimed(double where, int lacing) {
    return [=](std::string& b) {
        if (const size_t flags = FirstBlockFlags(b, where)) b[flags] = static_cast<char>(0x80 | lacing << 1);
    };
}

// The frame of every block of a Matroska file zeroed (SimpleBlocks of track 1 without lacing): nothing of the track
// decodes, though the file reads whole.
Mutation EveryBlockZeroed() {
    return [](std::string& b) {
        size_t zeroed = 0;
        for (size_t i = b.find("\x1F\x43\xB6\x75"); i != std::string::npos && i + 8 < b.size(); ++i) {
            if (b[i] != '\xA3') continue;
            // The block's size: an EBML number of one to four bytes.
            const auto lead = static_cast<uint8_t>(b[i + 1]);
            size_t n = 1;
            while (n <= 4 && (lead & (0x80 >> (n - 1))) == 0)
                ++n;
            if (n > 4) continue;
            uint64_t size = lead & (0xFF >> n);
            for (size_t k = 1; k < n; ++k)
                size = size << 8 | static_cast<uint8_t>(b[i + 1 + k]);
            const size_t head = i + 1 + n; // track number, time, flags, then the frame
            if (b[head] != '\x81' || (b[head + 3] & 0x06) != 0 || size < 4 || head + size > b.size()) continue;
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(head + 4),
                      b.begin() + static_cast<std::ptrdiff_t>(head + size), '\0');
            ++zeroed;
            i = head + size - 1;
        }
        EXPECT_GT(zeroed, 20u);
    };
}

// One bit of the first byte (the table of contents) of the Opus packets of the first blocks past each of `places`:
// bit 3 halves its frames' length, 7 changes its mode (CELT read as hybrid).
Mutation OpusTocBitFlipped(std::vector<double> places, int bit) {
    return [=](std::string& b) {
        for (double where : places)
            if (const size_t flags = FirstBlockFlags(b, where)) b[flags + 1] ^= static_cast<char>(1 << bit);
    };
}

// The same in the second packet that starts on the first Ogg page past each of `places` and in the one that ends it
// (whose length the page's granule tells), the page's check made anew: damage done before the pages were made (in a
// transfer of the packets, a muxer's memory), which no check tells. The places must lie on distinct pages.
Mutation OggOpusTocBitFlipped(std::vector<double> places, int bit) {
    return [=](std::string& b) {
        for (double where : places) {
            const size_t page = b.find("OggS", static_cast<size_t>(static_cast<double>(b.size()) * where));
            ASSERT_NE(page, std::string::npos);
            const auto* header = reinterpret_cast<const uint8_t*>(b.data() + page);
            const size_t segments = header[26];
            const size_t body = page + 27 + segments;
            // The starts of the packets completed on the page that start on it (not one continued from the page
            // before).
            std::vector<size_t> starts;
            size_t offset = 0, start = 0;
            bool continued = (header[5] & 1) != 0;
            for (size_t i = 0; i < segments; ++i) {
                offset += header[27 + i];
                if (header[27 + i] == 255) continue;
                if (!continued) starts.push_back(start);
                continued = false;
                start = offset;
            }
            ASSERT_GE(starts.size(), 3u);
            b[body + starts[1]] ^= static_cast<char>(1 << bit);
            b[body + starts.back()] ^= static_cast<char>(1 << bit);
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(page + 22),
                      b.begin() + static_cast<std::ptrdiff_t>(page + 26), '\0');
            uint32_t crc = 0;
            for (size_t k = page; k < body + offset; ++k) {
                crc ^= static_cast<uint32_t>(static_cast<uint8_t>(b[k])) << 24;
                for (int j = 0; j < 8; ++j)
                    crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
            }
            for (int k = 0; k < 4; ++k)
                b[page + 22 + static_cast<size_t>(k)] = static_cast<char>(crc >> (8 * k));
        }
    };
}

} // namespace

// Each kind of damage in a file copied badly, cut short or worn: the file plays on to its full length (the time of
// what was lost or failed its check played as silence where the container keeps time, a repeated stretch passed over
// where it tells it was met before, junk inside a chunk costing only the frames it damaged), the damage is reported,
// reading ends as the track's end (the tool exits with 0 and names the damage), and nothing is louder than the
// programme around the damage (pink noise near -14 dBFS, a quiet one near -28 dBFS) by more than 1 dB. Where the damage
// took sound out (a chunk removed) the rest plays to ffmpeg's length and the end is still the track's end; a file whose
// last pages cannot be read ends where ffmpeg ends, named, as a failure.
TEST(DamagedFiles, DamagedFilesPlayTheirFullLengthAtTheProgrammesLevel) {
    testsupport::TempDir dir("damaged_whole");
    // Both programmes are inputs of the one ffmpeg run that codes the files: the loud one is input 0, the quiet one 1.
    const std::string inputs = "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=4:amplitude=0.35:seed=11 "
                               "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=4:amplitude=0.065:seed=11 ";
    const std::string loud = "-map 0:a -ac 2 ";
    const std::string quiet = "-map 1:a -ac 2 ";
    struct Case {
        const char* name;
        std::string encode;
        const char* what;
        Mutation damage;
        bool reported;     // sound was lost or muted (a cut index loses none)
        bool timed = true; // the container keeps time: what was repeated does not play twice
        // The damage took sound out of the file (a chunk removed, the last pages unreadable): the length to reach is
        // what ffmpeg decodes, not the undamaged file's.
        bool ffmpegLength = false;
        int exitStatus = 0; // 1: the file ends in its damage well before its length, a failure
        // Muted damage that changed the time a packet states: the time stays the undamaged file's, to the frame, but
        // for `shortBy` frames of such packets that the guard passed (below the programme's peak), which play as they
        // decode, as a real change of length does.
        bool exactLength = false;
        int shortBy = 0;
    };
    const Case cases[] = {
        {"vbr.mp3", loud + "-c:a libmp3lame -q:a 2", "a chunk repeated", RepeatedChunk(0.4, 5000), true, false},
        {"mp3.avi", loud + "-c:a libmp3lame -b:a 128k", "a run of zeroes", ZeroedRun(0.4, 3000), true},
        {"mp3.avi", loud + "-c:a libmp3lame -b:a 128k", "a long run of zeroes", ZeroedRun(0.3, 20000), true},
        {"mp3.avi", loud + "-c:a libmp3lame -b:a 128k", "cut inside its index", CutInsideTheIndex(0.5), false},
        {"vorbis.mkv", loud + "-c:a libvorbis", "a run of zeroes", ZeroedRun(0.4, 3000), true},
        {"mp3.mkv", loud + "-c:a libmp3lame -b:a 128k", "a run of zeroes", ZeroedRun(0.5, 5000), true},
        {"mp3.mkv", loud + "-c:a libmp3lame -b:a 128k", "a block said to be Xiph laced", LacingClaimed(0.5, 1), true},
        {"mp3.mkv", loud + "-c:a libmp3lame -b:a 128k", "a block said to be laced", LacingClaimed(0.5, 2), true},
        {"mp3.mkv", loud + "-c:a libmp3lame -b:a 128k", "a block said to be EBML laced", LacingClaimed(0.5, 3), true},
        {"vorbis.mkv", loud + "-c:a libvorbis", "a block said to be laced", LacingClaimed(0.5, 2), true},
        {"opus.webm", quiet + "-c:a libopus -b:a 96k", "a block said to be laced", LacingClaimed(0.5, 2), true},
        {"vorbis.ogg", loud + "-c:a libvorbis", "junk in the middle", InsertedJunk(0.5, 2000, 3), true},
        {"vorbis.ogg", loud + "-c:a libvorbis", "a chunk repeated", RepeatedChunk(0.3, 6000, 0.6), true},
        {"opus.webm", quiet + "-c:a libopus -b:a 96k", "flipped bits", FlippedBits(0.5, 3, 5), false},
        // No checksum tells of these: the decoder makes bursts of up to 30 dB over the programme of them.
        // The packet flipped at 0.3 decodes below the programme's peak: it plays, 10 ms short.
        {"opus.webm", quiet + "-c:a libopus -b:a 96k", "packets' frame length flipped",
         OpusTocBitFlipped({0.3, 0.5, 0.7}, 3), true, true, false, 0, true, 480},
        {"opus.webm", quiet + "-c:a libopus -b:a 96k", "packets' mode flipped", OpusTocBitFlipped({0.3, 0.5, 0.7}, 7),
         true, true, false, 0, true},
        {"opus.ogg", quiet + "-c:a libopus -b:a 96k", "packets' frame length flipped",
         OggOpusTocBitFlipped({0.1, 0.3, 0.6}, 3), true, true, false, 0, true},
        // A copy of later blocks placed earlier, cutting into a block: the blocks after the seam carry the times of
        // sound still to come, then the sound they cut into goes on; neither opens a gap nor plays twice.
        {"flac.mka", loud + "-c:a flac", "a chunk repeated before itself", RepeatedChunk(0.7, 30000, 0.3), true},
        // Nothing decodes: no sound at all is what ffmpeg gives too, and the tool fails, naming the damage.
        {"flac.mka", loud + "-c:a flac", "every block zeroed", EveryBlockZeroed(), true, true, true, 1},
        // A copy of pages placed before them, cutting into the first audio page: the stream's start is lost.
        {"vorbis.ogg", loud + "-c:a libvorbis", "a chunk repeated before itself", RepeatedChunk(0.45, 14700, 0.2),
         true},
        {"vorbis.ogg", loud + "-c:a libvorbis", "pages failing their check", PagesFailingTheirCheck(2, 5), true},
        // The pages repeated are passed over and hold none of its time; the last page's time plays as silence.
        {"vorbis.ogg", loud + "-c:a libvorbis", "pages repeated into its last page", PagesRepeatedIntoTheLastPage(2),
         true},
        {"vorbis.ogg", loud + "-c:a libvorbis", "its last pages failing their check", PagesFailingTheirCheck(3, 6),
         true, true, true, 1},
        {"s.ac3", loud + "-c:a ac3", "frames failing their CRC", FlippedBitsAcross(0.2, 0.9, 30, 5), true},
        {"ac3.mpg", loud + "-c:a ac3 -f vob", "frames failing their CRC", FlippedBitsAcross(0.2, 0.9, 30, 5), true},
        {"ac3.avi", loud + "-c:a ac3", "junk inside a chunk", InsertedJunk(0.5, 8192, 3), true},
        {"mp3.avi", loud + "-c:a libmp3lame -b:a 128k", "junk inside a chunk", InsertedJunk(0.5, 8192, 3), true},
        {"cbr.mp3", loud + "-c:a libmp3lame -b:a 128k", "a chunk removed", RemovedChunk(0.4, 20000), true, true, true},
        // One flipped bit that the MP2 decoder makes into a frame at +5.3 dBFS, 19.7 dB over the programme.
        {"mp2.mpg", loud + "-c:a mp2 -b:a 192k -f vob", "a frame bursting over full scale", FlippedBits(0.4, 1, 135),
         true},
    };
    auto peakOf = [](const containertest::Pcm& pcm) {
        float peak = 0.0f;
        for (float v : pcm.samples)
            peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
        return peak;
    };
    const float oneDecibel = std::pow(10.0f, 1.0f / 20.0f);
    std::vector<std::pair<std::string, std::string>> coded;
    for (const Case& c : cases)
        coded.emplace_back(c.name, c.encode);
    ASSERT_TRUE(containertest::CodeEachOnce(inputs, coded, dir / "made"));
    // Every damaged file (a file of its own), then ffmpeg's decoding of those whose length it gives, in one run.
    std::vector<std::string> paths, ffmpegPaths;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.what);
        std::string damaged = testsupport::ReadFile(dir / "made" / c.name);
        c.damage(damaged);
        paths.push_back((dir / ("damaged_" + std::to_string(paths.size()) + "_" + c.name)).string());
        std::ofstream(paths.back(), std::ios::binary | std::ios::trunc) << damaged;
        if (c.ffmpegLength) ffmpegPaths.push_back(paths.back());
    }
    const std::vector<std::vector<float>> references = containertest::DecodeAllWithFfmpeg(dir, ffmpegPaths, "-ac 2");
    size_t reference = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.what);
        const std::string original = (dir / c.name).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", c.name, original));
        const auto whole = DecodeWithProgram(original);
        ASSERT_GT(whole.frames(), 180000u);
        const float wholePeak = peakOf(whole);
        const std::string& path = paths[static_cast<size_t>(&c - cases)];
        // What the file holds: the undamaged file's length, or ffmpeg's where the damage took sound out.
        const size_t length = c.ffmpegLength ? references[reference++].size() / 2 : whole.frames();

        const uint64_t mutedBefore = audio::core::MutedDamagedFrames();
        const uint64_t lostBefore = audio::core::LostDamagedFrames();
        const auto pcm = DecodeWithProgram(path, 0, whole.frames() * 2);
        const bool reported =
            audio::core::MutedDamagedFrames() != mutedBefore || audio::core::LostDamagedFrames() != lostBefore;
        // Its full length: not ended early, not closed up, not stretched by what was repeated where the container
        // keeps time (a tenth of a second either way: a frame or two at the seams).
        EXPECT_GE(pcm.frames() + 4800, length);
        EXPECT_LE(pcm.frames(), c.timed ? length + 4800 : length * 6 / 5);
        if (c.exactLength) {
            EXPECT_EQ(pcm.frames() + static_cast<size_t>(c.shortBy), whole.frames());
        }
        EXPECT_LE(peakOf(pcm), wholePeak * oneDecibel) << "undamaged peak " << wholePeak;
        if (c.reported) {
            EXPECT_TRUE(reported);
        }
#ifdef ULVO_DECODE_PATH
        const std::string log = (dir / "tool.txt").string();
        EXPECT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + path + "\" \"" +
                                          (dir / "out.wav").string() + "\" > /dev/null 2> \"" + log + "\""),
                  c.exitStatus)
            << testsupport::ReadFile(log);
        if (c.reported) {
            EXPECT_NE(testsupport::ReadFile(log).find("damaged:"), std::string::npos);
        }
#endif
    }
}

// The LAME extension of an MP3's Xing header blanked: a Xing header alone, which states frames and bytes but no
// encoder delay (so the file is measured by reading it).
void DropLameTag(std::string& b) {
    const size_t xing = b.find("Xing");
    ASSERT_NE(xing, std::string::npos);
    size_t tag = b.find("Lavc", xing);
    if (tag == std::string::npos || tag > xing + 200) tag = b.find("LAME", xing);
    ASSERT_LT(tag, xing + 200);
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(tag), b.begin() + static_cast<std::ptrdiff_t>(tag + 36), '\0');
}

// The Xing header of an MP3 replaced by a VBRI header (as another encoder writes it) stating the same frames.
void XingToVbri(std::string& b) {
    const size_t xing = b.find("Xing");
    ASSERT_NE(xing, std::string::npos);
    const std::string frames = b.substr(xing + 8, 4);
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(xing), b.begin() + static_cast<std::ptrdiff_t>(xing + 156), '\0');
    const uint32_t bytes = static_cast<uint32_t>(b.size());
    const char head[] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 75};
    std::copy(head, head + sizeof(head), b.begin() + static_cast<std::ptrdiff_t>(xing));
    for (int i = 0; i < 4; ++i)
        b[xing + 10 + i] = static_cast<char>(bytes >> (24 - 8 * i));
    std::copy(frames.begin(), frames.end(), b.begin() + static_cast<std::ptrdiff_t>(xing + 14));
}

// A file cut short plays what it holds and ends there as the track's end, saying that it was cut: the tool names the
// damage and exits with 0. Where the file states its whole length (an MP3's Xing or LAME header, a WAV or CAF file's
// data chunk, a Matroska file's duration) the sound missing up to it is counted as lost; where the cut is seen only in
// the bytes (an AVI file shorter than its RIFF chunk, a tag, page or frame cut through) it is noted without a length.
// Whole files say nothing.
TEST(DamagedFiles, CutFilesEndAtTheCutAndSaySo) {
    testsupport::TempDir dir("damaged_cut");
    const std::string noise = "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=6:amplitude=0.35:seed=11 ";
    struct Case {
        const char* name;
        const char* encode;
        double kept;         // the part of the file's bytes left
        bool counted = true; // the file states its length: what is missing is counted
        size_t slack = 9600; // frames: the frame, page or block cut through, a tag, a bit rate that varies
        void (*header)(std::string&) = nullptr; // made before the cut
        bool zeroed = false; // the bytes after the cut are zeroes (a file set aside whole before it was written)
    };
    const Case cases[] = {
        {"vbr.mp3", "-c:a libmp3lame -q:a 2", 0.6},
        {"cbr.mp3", "-c:a libmp3lame -b:a 128k", 0.45},
        {"s16.wav", "-c:a pcm_s16le", 0.5},
        {"f32.wav", "-c:a pcm_f32le", 0.7},
        {"s24.caf", "-c:a pcm_s24le", 0.5},
        {"mp3.mkv", "-c:a libmp3lame -b:a 128k", 0.5},
        {"opus.webm", "-c:a libopus -b:a 96k", 0.6},
        {"mp3.avi", "-c:a libmp3lame -b:a 128k", 0.5, false},
        {"mp3.flv", "-c:a libmp3lame -b:a 128k", 0.5, false},
        {"vorbis.ogg", "-c:a libvorbis", 0.5, false, 48000},
        {"vorbis.ogg", "-c:a libvorbis", 0.6, false, 48000, nullptr, true},
        {"opus.ogg", "-c:a libopus -b:a 96k", 0.55, false, 48000},
        {"s.ac3", "-c:a ac3", 0.55, false},
        {"xing.mp3", "-c:a libmp3lame -q:a 2", 0.5, false, 9600, DropLameTag},
        {"vbri.mp3", "-c:a libmp3lame -q:a 2", 0.6, false, 9600, XingToVbri},
        {"bare.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 0.55, false},
        {"vbr.mp3", "-c:a libmp3lame -q:a 2", 1.0},
        {"s16.wav", "-c:a pcm_s16le", 1.0},
        {"s24.caf", "-c:a pcm_s24le", 1.0},
        {"mp3.mkv", "-c:a libmp3lame -b:a 128k", 1.0},
        {"mp3.avi", "-c:a libmp3lame -b:a 128k", 1.0},
        {"mp3.flv", "-c:a libmp3lame -b:a 128k", 1.0},
        {"vorbis.ogg", "-c:a libvorbis", 1.0},
        {"opus.ogg", "-c:a libopus -b:a 96k", 1.0},
        {"s.ac3", "-c:a ac3", 1.0},
        {"xing.mp3", "-c:a libmp3lame -q:a 2", 1.0, true, 9600, DropLameTag},
        {"vbri.mp3", "-c:a libmp3lame -q:a 2", 1.0, true, 9600, XingToVbri},
        {"bare.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 1.0},
    };
    std::vector<std::pair<std::string, std::string>> coded;
    for (const Case& c : cases)
        coded.emplace_back(c.name, std::string("-map 0:a -ac 2 ") + c.encode);
    ASSERT_TRUE(containertest::CodeEachOnce(noise, coded, dir / "made"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", kept " + std::to_string(c.kept));
        const std::string original = (dir / c.name).string();
        ASSERT_TRUE(containertest::TakeMade(dir / "made", c.name, original));
        if (c.header != nullptr) {
            std::string made = testsupport::ReadFile(original);
            c.header(made);
            std::ofstream(original, std::ios::binary | std::ios::trunc) << made;
        }
        const auto whole = DecodeWithProgram(original);
        ASSERT_GT(whole.frames(), 250000u);
        std::string bytes = testsupport::ReadFile(original);
        const size_t cutAt = static_cast<size_t>(static_cast<double>(bytes.size()) * c.kept);
        if (c.zeroed)
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(cutAt), bytes.end(), '\0');
        else
            bytes.resize(cutAt);
        const std::string path = (dir / (std::string("cut_") + c.name)).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        const uint64_t lostBefore = audio::core::LostDamagedFrames();
        const uint64_t notedBefore = audio::core::DamageNotedOnThisThread();
        const auto pcm = DecodeWithProgram(path, 0, whole.frames() * 2);
        const uint64_t lost = audio::core::LostDamagedFrames() - lostBefore;
        const bool noted = audio::core::DamageNotedOnThisThread() != notedBefore;
        // What the file holds, up to the cut.
        EXPECT_NEAR(static_cast<double>(pcm.frames()), static_cast<double>(whole.frames()) * c.kept,
                    static_cast<double>(c.slack));
        const bool cut = c.kept < 1.0;
        EXPECT_EQ(noted, cut);
        if (cut && c.counted) {
            EXPECT_NEAR(static_cast<double>(lost), static_cast<double>(whole.frames() - pcm.frames()), 2400.0);
        } else if (!cut) {
            EXPECT_EQ(lost, 0u);
        }
#ifdef ULVO_DECODE_PATH
        const std::string log = (dir / "tool.txt").string();
        EXPECT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + path + "\" \"" +
                                          (dir / "out.wav").string() + "\" > /dev/null 2> \"" + log + "\""),
                  0)
            << testsupport::ReadFile(log);
        EXPECT_EQ(testsupport::ReadFile(log).find("damaged:") != std::string::npos, cut) << testsupport::ReadFile(log);
#endif
    }
}
