/*
 * Checks detection, scanning, decoding and seeking of MPEG transport and program streams, mostly
 * against ffmpeg's decoding of the same audio. Streams come from two sources: small builders that
 * lay down PAT, PMT and PES bytes and cut them into packets, and ffmpeg runs that mux a test tone.
 * The bytes go to a temporary file, a memory stream or a local HTTP server, and the reader under
 * test then opens them and delivers float samples. The hand-built streams place PAT and PMT before
 * the audio they announce. The ffmpeg muxes for the parameterised test are made once per process
 * and shared by its cases.
 */
#include "audio/decode/open_byte_source.h"
#include "container_media.h"
#include "ebml_writer.h"
#include "media/containers/ebml.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using audio::MpegTsReader;
using audio::core::Result;
using testmedia::Bytes;
using testsupport::TempDir;

// ------------------------------------------------------------ hand-built transport streams

// Transport packets of one PID from a payload unit (PES or PSI section),
// with continuity counters and adaptation-field stuffing in the last packet.
struct TsWriter {
    Bytes out;
    // The counter of a PID runs on from one unit to the next, so a stream must come from a single
    // writer or its continuity breaks. There is one entry for each value of the 13-bit PID.
    int counters[8192] = {};

    // Cuts one unit into 188-byte packets, a 4-byte header and 184 bytes of payload or stuffing
    // each. Each unit starts in a new packet, so the last packet of the previous one is filled up
    // rather than shared. Empty data with psi false writes nothing.
    void unit(int pid, const Bytes& data, bool psi) {
        Bytes rest = psi ? Bytes(1, '\0') + data : data; // pointer field before a section
        bool first = true;
        while (!rest.empty()) {
            Bytes packet;
            packet.push_back('\x47');
            // 0x40 marks the packet in which a unit starts. The PID must stay below 0x2000, or its
            // high bits would run into the flags above them.
            packet.push_back(static_cast<char>((first ? 0x40 : 0) | (pid >> 8)));
            packet.push_back(static_cast<char>(pid & 0xFF));
            const size_t room = 184;
            const int cc = counters[pid]++ & 0x0F;
            // A remainder of exactly 184 bytes takes this branch and needs no adaptation field, so
            // the stuffing below is at least 1.
            if (rest.size() >= room) {
                packet.push_back(static_cast<char>(0x10 | cc));
                packet += rest.substr(0, room);
                rest.erase(0, room);
            } else {
                // The stuffing count includes the length byte itself. With 100 bytes left it is
                // 84: a length byte of 83, one flags byte and 82 bytes of 0xFF, and 4 + 84 + 100
                // gives 188. With 183 bytes left it is 1: a length byte of 0 and no flags byte,
                // which is why the next step is conditional.
                const size_t stuffing = room - rest.size(); // adaptation field of this many bytes
                packet.push_back(static_cast<char>(0x30 | cc));
                packet.push_back(static_cast<char>(stuffing - 1));
                if (stuffing > 1) packet += Bytes(1, '\0') + Bytes(stuffing - 2, '\xFF');
                packet += rest;
                rest.clear();
            }
            out += packet;
            first = false;
        }
    }
};

// Spreads a 33-bit stamp over five bytes as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 ending
// the first, third and fifth byte. With prefix 2, 90000 becomes 21 00 05 BF 21. The prefix goes in
// the top four bits: 2 for a PTS alone, 3 for a PTS that a DTS follows, 1 for that DTS.
Bytes PtsBytes(int64_t pts, int prefix) {
    Bytes b(5, '\0');
    b[0] = static_cast<char>((prefix << 4) | (((pts >> 30) & 7) << 1) | 1);
    b[1] = static_cast<char>((pts >> 22) & 0xFF);
    b[2] = static_cast<char>((((pts >> 15) & 0x7F) << 1) | 1);
    b[3] = static_cast<char>((pts >> 7) & 0xFF);
    b[4] = static_cast<char>(((pts & 0x7F) << 1) | 1);
    return b;
}

// Builds an MPEG-2 style PES packet; a negative pts leaves the stamp out and sets the header data
// length to 0. Literals that hold zero bytes are passed with their length, as the string would
// otherwise end at the first zero.
Bytes Pes(int streamId, int64_t pts, const Bytes& payload) {
    Bytes header = Bytes("\x80", 1) + (pts >= 0 ? Bytes("\x80\x05", 2) + PtsBytes(pts, 2) : Bytes("\x00\x00", 2));
    // The length counts what follows the length field: three MP2 frames with a stamp give 8 + 1152
    // = 1160. A packet too long for 16 bits gets 0, which means that its length is not given.
    const size_t length = header.size() + payload.size();
    Bytes out("\x00\x00\x01", 3);
    out.push_back(static_cast<char>(streamId));
    out.push_back(static_cast<char>(length > 0xFFFF ? 0 : (length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length > 0xFFFF ? 0 : length & 0xFF));
    return out + header + payload;
}

// Wraps a table body in the long section form. The length field counts the 5 header bytes after
// it, the body and the 4 CRC bytes, so an empty body gives length 9 and a section of 12 bytes.
// Only 12 bits of length are written, so a body has to stay well under 4096 bytes.
Bytes Section(int tableId, int idExtension, int version, const Bytes& body) {
    const size_t length = 5 + body.size() + 4;
    Bytes s;
    s.push_back(static_cast<char>(tableId));
    s.push_back(static_cast<char>(0xB0 | ((length >> 8) & 0x0F)));
    s.push_back(static_cast<char>(length & 0xFF));
    s.push_back(static_cast<char>(idExtension >> 8));
    s.push_back(static_cast<char>(idExtension & 0xFF));
    // The version sits in bits 1 to 5, and the lowest bit says that the table applies now. Version
    // 1 gives 0xC3. The two zero bytes after it are the section number and the last section
    // number, so each table fits in one section.
    s.push_back(static_cast<char>(0xC1 | (version << 1)));
    s += Bytes("\x00\x00", 2);
    return s + body + Bytes(4, '\x55'); // the CRC is not checked by the reader
}

// Each program takes four bytes: its number and the PID of its PMT, with the three reserved bits
// above the PID set by 0xE0.
Bytes Pat(int version, const std::vector<std::pair<int, int>>& programs) {
    Bytes body;
    for (auto [program, pid] : programs) {
        body.push_back(static_cast<char>(program >> 8));
        body.push_back(static_cast<char>(program & 0xFF));
        body.push_back(static_cast<char>(0xE0 | (pid >> 8)));
        body.push_back(static_cast<char>(pid & 0xFF));
    }
    return Section(0, 1, version, body);
}

// One elementary stream of a PMT. The descriptors are raw bytes, tag and length included, and Pmt
// writes only their total size in front of them.
struct EsEntry {
    int type;
    int pid;
    Bytes descriptors;
};

Bytes Pmt(int program, int version, const std::vector<EsEntry>& entries) {
    Bytes body("\xE1\x00\xF0\x00", 4); // PCR PID 0x100, no program info
    for (const EsEntry& e : entries) {
        body.push_back(static_cast<char>(e.type));
        body.push_back(static_cast<char>(0xE0 | (e.pid >> 8)));
        body.push_back(static_cast<char>(e.pid & 0xFF));
        body.push_back(static_cast<char>(0xF0 | (e.descriptors.size() >> 8)));
        body.push_back(static_cast<char>(e.descriptors.size() & 0xFF));
        body += e.descriptors;
    }
    return Section(2, program, version, body);
}

// MP2 frames of 384 bytes each (48 kHz, 128 kbit/s, 1152 samples, no padding).
std::vector<Bytes> Mp2Frames(const TempDir& dir, double seconds, Bytes* whole) {
    // The frames are cut by a fixed size, 144 * 128000 / 48000 = 384 bytes, so bit rate and sample
    // rate here must change together with the 384 below. Bytes after the last whole frame are
    // dropped from the list but stay in whole.
    const std::string file = (dir / "tone.mp2").string();
    EXPECT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, seconds) + "-c:a mp2 -b:a 128k -f mp2 \"" +
                                  file + "\""));
    *whole = testsupport::ReadFile(file);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 384 <= whole->size(); at += 384)
        frames.push_back(whole->substr(at, 384));
    return frames;
}

// A transport stream of MP2 audio on PID 0x101, three frames per PES (each PES
// spans several packets), tables repeated every 20 PES: the second time with
// a new version, a second program and a PMT long enough to span packets.
Bytes BuildMp2Transport(const std::vector<Bytes>& frames) {
    TsWriter w;
    const Bytes czech = Bytes("\x0A\x04", 2) + "cze" + Bytes(1, '\0');
    const Bytes teletext = Bytes("\x56\x05", 2) + "cze" + Bytes("\x09\x00", 2);
    Bytes padding;
    for (int i = 0; i < 40; ++i)
        padding += Bytes("\x0A\x04", 2) + "eng" + Bytes(1, '\0');
    // f counts frames and unit counts PES packets. Three frames make a PES of 6 + 8 + 1152 = 1166
    // bytes, which takes seven transport packets, the last one holding 62 bytes of it.
    for (size_t f = 0, unit = 0; f < frames.size(); f += 3, ++unit) {
        if (unit % 20 == 0) {
            // Version 1 stays in force from the second set of tables on: the third set, at unit
            // 40, repeats it unchanged.
            const int version = unit == 0 ? 0 : 1;
            if (version == 0) {
                w.unit(0, Pat(0, {{1, 0x100}}), true);
                w.unit(0x100, Pmt(1, 0, {{0x03, 0x101, czech}, {0x06, 0x102, teletext}}), true);
            } else {
                w.unit(0, Pat(1, {{1, 0x100}, {2, 0x200}}), true);
                w.unit(0x100, Pmt(1, 1, {{0x03, 0x101, czech}, {0x06, 0x102, teletext}}), true);
                // The forty descriptors of 6 bytes bring this section to 261 bytes. With the
                // pointer byte that is 262, so 184 go in the first packet and 78 in the second.
                // PID 0x201 is announced here but gets no packets.
                w.unit(0x200, Pmt(2, 0, {{0x03, 0x201, padding}}), true);
            }
        }
        Bytes payload;
        // The last PES may hold one or two frames when the frame count is not a multiple of three.
        for (size_t k = f; k < std::min(frames.size(), f + 3); ++k)
            payload += frames[k];
        // A frame of 1152 samples lasts 24 ms, or 2160 ticks of the 90 kHz clock, so the stamp
        // follows from the index of the first frame in the PES. Stamps start at one second and
        // step by 6480.
        w.unit(0x101, Pes(0xC0, 90000 + static_cast<int64_t>(f) * 2160, payload), false);
    }
    return w.out;
}

std::unique_ptr<io::ByteStream> TsMemoryStream(const Bytes& bytes) {
    auto stream = std::make_unique<io::ByteStream>();
    stream->source = std::make_unique<testmedia::MemorySource>(bytes);
    return stream;
}

// ------------------------------------------------------------ detection and headers

TEST(MpegDetection, PathsTheReaderTakes) {
    // The two answers differ for .mpg and .mpeg, which the extension check alone does not claim.
    // Case does not matter, and in a URL the query and fragment are ignored. A playlist counts
    // only as a URL: the same .m3u8 name on a local path is refused.
    struct Case {
        const char* path;
        bool byExtension; // HasMpegTsExtension
        bool isMpeg;      // IsMpegTsFile
    } cases[] = {
        {"/m/a.TS", true, true},
        {"/m/a.m2ts", true, true},
        {"/m/a.vob", true, true},
        {"/m/a.mpg", false, true},
        {"/m/a.MPEG", false, true},
        {"/m/a.mp4", false, false},
        {"http://127.0.0.1:1/live/list.m3u8?token=1", true, true},
        {"/m/list.m3u8", false, false},
        {"https://127.0.0.1:1/seg.ts#x", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio::HasMpegTsExtension(c.path), c.byExtension) << c.path;
        EXPECT_EQ(audio::IsMpegTsFile(c.path), c.isMpeg) << c.path;
    }
    EXPECT_TRUE(audio::IsMatroskaFile("/m/a.MKA"));
    EXPECT_TRUE(audio::IsMatroskaFile("/m/a.webm"));
}

TEST(MpegDetection, PacketisationFromTheFirstBytes) {
    // Puts offset bytes of filler before count packets that hold a sync byte and zeros. The filler
    // is 0x11, so it cannot be taken for a sync byte.
    auto packets = [](size_t count, size_t stride, size_t offset) {
        Bytes b(offset, '\x11');
        for (size_t i = 0; i < count; ++i)
            b += Bytes(1, '\x47') + Bytes(stride - 1, '\x00');
        return b;
    };
    // Six packets of 188 bytes put syncs at 0 to 940, and those six within 1024 bytes are not
    // enough, while nine packets are. With a stride of 192 the start is 4, the first sync byte,
    // not the beginning of the 4-byte prefix. A first sync at 1030 is too late to be found.
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        bool transport;
        int64_t start;
        int size;
    } cases[] = {
        {"tooSmall", packets(6, 188, 0).substr(0, 1023), false, false, 0, 0},
        {"sixSyncsIn1024", packets(6, 188, 0).substr(0, 1024), false, false, 0, 0},
        {"nineSyncs", packets(9, 188, 0), true, true, 0, 188},
        {"bluRayStride", packets(12, 192, 4), true, true, 4, 192},
        {"syncBeyond1023", packets(12, 188, 1030), false, false, 0, 0},
        {"programAfterGarbage", Bytes(7, '\x33') + Bytes("\x00\x00\x01\xBA", 4) + Bytes(2000, '\x44'), true, false, 7,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = TsMemoryStream(c.bytes);
        audio::MpegPacketisation p;
        ASSERT_EQ(audio::DetectMpegPacketisation(stream.get(), &p), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p.isTransportStream, c.transport);
        EXPECT_EQ(p.startOffset, c.start);
        // A program stream has no fixed packet size, so packetSize is compared only for transport
        // streams.
        if (c.transport) {
            EXPECT_EQ(p.packetSize, c.size);
        }
    }
}

TEST(MpegDetection, PesHeadersOfBothForms) {
    // headerLength counts from the start code to the first payload byte, and pts is -1 without a
    // stamp. The MPEG-2 form gives 9 + 5 = 14. The MPEG-1 form with two stuffing bytes and a
    // two-byte buffer size gives 6 + 2 + 2 + 5 = 15, and with PTS and DTS 6 + 5 + 5 = 16. A
    // declared header of 9 + 9 = 18 bytes with only 14 present is refused, not cut short.
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        uint64_t headerLength;
        int64_t pts;
    } cases[] = {
        {"mpeg2WithPts", Bytes("\x00\x00\x01\xC0\x00\x10\x80\x80\x05", 9) + PtsBytes(123456789, 2), true, 14,
         123456789},
        {"mpeg2NoPts", Bytes("\x00\x00\x01\xC0\x00\x10\x80\x00\x00", 9), true, 9, -1},
        {"mpeg2HeaderBeyondBytes", Bytes("\x00\x00\x01\xC0\x00\x10\x80\x80\x09", 9) + PtsBytes(1, 2), false, 0, -1},
        {"mpeg1StuffingStdPts", Bytes("\x00\x00\x01\xC0\x00\x10\xFF\xFF\x40\x20", 10) + PtsBytes(90000, 2), true, 15,
         90000},
        {"mpeg1PtsDts", Bytes("\x00\x00\x01\xE0\x00\x10", 6) + PtsBytes(500, 3) + PtsBytes(400, 1), true, 16, 500},
        {"mpeg1None", Bytes("\x00\x00\x01\xC0\x00\x10\x0F", 7), true, 7, -1},
        {"mpeg1Garbage", Bytes("\x00\x00\x01\xC0\x00\x10\x01", 7), false, 0, -1},
        {"padding", Bytes("\x00\x00\x01\xBE\x00\x10", 6), true, 6, -1},
        {"noPrefix", Bytes("\x00\x01\x01\xC0\x00\x10\x80\x00\x00", 9), false, 0, -1},
        {"truncatedPts", Bytes("\x00\x00\x01\xC0\x00\x10\x21\x00", 8), false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::PesHeader h;
        ASSERT_EQ(audio::ParsePesHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &h), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h.headerLength, c.headerLength);
        EXPECT_EQ(h.pts, c.pts);
    }
    // Both distances cross the wrap of the 33-bit clock: 4096 ticks up to it and 4096 after it.
    // The argument order differs: PtsSpan takes the earlier stamp first, PtsDifference the later
    // one.
    EXPECT_EQ(audio::PtsSpan((int64_t{1} << 33) - 4096, 4096), 8192);
    EXPECT_EQ(audio::PtsDifference(4096, (int64_t{1} << 33) - 4096), 8192);
}

// ------------------------------------------------------------ hand-built streams against ffmpeg

TEST(MpegTransport, TablesPesAcrossPacketsAndTheirChanges) {
    TempDir dir;
    Bytes mp2;
    const std::vector<Bytes> frames = Mp2Frames(dir, 4.0, &mp2);
    const std::string file = (dir / "hand.ts").string();
    testsupport::WriteFile(file, BuildMp2Transport(frames));

    const auto streams = audio::ScanMpegTsAudioStreams(file);
    // PID 0x201, which the later tables announce without any packets, must not be listed either.
    ASSERT_EQ(streams.size(), 1u); // the teletext stream is not audio
    EXPECT_EQ(streams[0].id, 0x101);
    EXPECT_EQ(streams[0].codec, "MPEG audio");
    EXPECT_EQ(streams[0].language, "cze");
    EXPECT_EQ(streams[0].channels, 2);

    auto reader = std::make_unique<MpegTsReader>();
    ASSERT_TRUE(reader->openAudio(file, -1));
    EXPECT_EQ(reader->sampleRate, 48000u);
    const std::vector<float> ours = testmedia::ReadAllFrames(&reader->base, 2);
    const std::vector<float> reference = testmedia::FfmpegDecode((dir / "tone.mp2").string(), (dir / "r.raw").string());
    const auto cmp = testmedia::CompareSignals(ours, reference, 2, 1200);
    EXPECT_LT(cmp.relativeRms, 0.01) << cmp.lag;
    uint64_t length = 0;
    ASSERT_EQ(audio::core::DataSourceGetLength(&reader->base, &length), Result::Success);
    // The length is in sample frames, and it may be off by one PES, which holds 3 * 1152 of them.
    EXPECT_NEAR(static_cast<double>(length), frames.size() * 1152.0, 3 * 1152.0);
}

TEST(MpegTransport, MalformedAndTruncatedInputFailsCleanly) {
    TempDir dir;
    Bytes mp2;
    const std::vector<Bytes> frames = Mp2Frames(dir, 1.0, &mp2);
    const Bytes good = BuildMp2Transport(frames);
    // Twenty PES packets of 200000 bytes each, too long for the 16-bit length field, which is
    // therefore 0. The tables announce MPEG audio, but the payload of 0xFF bytes holds no valid
    // frame header, so the file must not open.
    TsWriter hugePes;
    hugePes.unit(0, Pat(0, {{1, 0x100}}), true);
    hugePes.unit(0x100, Pmt(1, 0, {{0x03, 0x101, {}}}), true);
    for (int i = 0; i < 20; ++i)
        hugePes.unit(0x101, Pes(0xC0, 90000, Bytes(200000, '\xFF')), false);
    // Each packet gets an adaptation field of 255 bytes, while only 183 follow the length byte, so
    // no packet has any payload left, the tables included.
    Bytes badAdaptation = good;
    for (size_t at = 0; at + 188 <= badAdaptation.size(); at += 188) {
        badAdaptation[at + 3] = static_cast<char>(badAdaptation[at + 3] | 0x20);
        badAdaptation[at + 4] = static_cast<char>(0xFF);
    }
    // The first 30 packets stay whole, which keeps the first tables and several PES packets
    // readable. After that the sync byte of one packet in thirteen is overwritten, so the reader
    // has to find its place again many times.
    Bytes lostSync = good;
    for (size_t at = 188 * 30; at < lostSync.size(); at += 188 * 13)
        lostSync[at] = 'X';
    // The size is a multiple of 188, and half of it plus 100 is not, so the file ends inside a
    // packet.
    Bytes cutPes = good.substr(0, good.size() / 2 + 100);
    // MP2 audio on PID 0x101 behind the given PMT section.
    auto behindPmt = [&](const Bytes& pmt) {
        TsWriter w;
        w.unit(0, Pat(0, {{1, 0x100}}), true);
        w.unit(0x100, pmt, true);
        // Only whole groups of three frames are written, since the body indexes f + 2.
        for (size_t f = 0; f + 3 <= frames.size(); f += 3)
            w.unit(0x101, Pes(0xC0, 90000 + static_cast<int64_t>(f) * 2160, frames[f] + frames[f + 1] + frames[f + 2]),
                   false);
        return w.out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool opens;
    } cases[] = {
        {"truncatedPes", cutPes, true},
        // A PMT whose section length is 0 (found by fuzzing: it was read far past its end) is no PMT: the stream
        // is found by its PES headers.
        {"pmtOfLengthZero", behindPmt(Bytes("\x02\xB0\x00", 3) + Bytes(170, '\x47')), true},
        // A whole 12-byte PMT listing nothing is a PMT: the file has no stream to play.
        {"pmtListingNothing", behindPmt(Section(2, 1, 0, Bytes())), false},
        {"lostSync", lostSync, true},
        {"noPayloadAnywhere", badAdaptation, false},
        {"pesOfGarbage", hugePes.out, false},
        {"pesHeaderOnly", Bytes(1200, '\0') + Bytes("\x00\x00\x01\xBA", 4) + Bytes(3000, '\x00'), false},
        {"packLengthsBeyondEnd",
         Bytes("\x00\x00\x01\xBA\x44", 5) + Bytes(9, '\x04') + Bytes("\x00\x00\x01\xC0\xFF\xFF\x80\x80\x05", 9) +
             Bytes(2000, '\x21'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / (std::string(c.name) + ".ts")).string();
        testsupport::WriteFile(file, c.bytes);
        // The time covers opening, reading to the end, seeking and reading again, so a file that
        // makes the reader search without end, or far too long, fails here.
        const auto started = std::chrono::steady_clock::now();
        auto reader = std::make_unique<MpegTsReader>();
        EXPECT_EQ(reader->openAudio(file, -1), c.opens);
        if (c.opens) {
            const std::vector<float> all = testmedia::ReadAllFrames(&reader->base, 2);
            EXPECT_GT(all.size(), 0u);
            // The result of the seek is not checked, because frame 24000 lies close to the end of
            // the file cut in half. What counts is that the seek and the read after it return.
            audio::core::DataSourceSeek(&reader->base, 24000);
            testmedia::ReadAllFrames(&reader->base, 2);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
}

// Stamps across the wrap of the 33-bit clock keep increasing, and a reader that jumps back and forth over the wrap
// (a bisection, a look at the end of the file) sees each stamp at one value.
TEST(MpegTimeStamps, StampsAcrossTheWrapStayOnOneAxis) {
    constexpr int64_t kWrap = int64_t{1} << 33;
    struct Step {
        int64_t raw;
        int64_t continuous;
    };
    // A raw value of -1, no stamp, passes through and leaves the axis as it was. In the second
    // walk 2^33 - 3000 is only 6000 ticks before 3000 around the wrap, which would give -3000; it
    // keeps its raw value instead, and the 6000 after it moves up by 2^33. In the third walk the
    // distance is 2^32 - 2000, just under half the clock's range, so no wrap is assumed.
    const std::vector<std::vector<Step>> walks = {
        // From before the wrap over it, back before it, and to the end again.
        {{kWrap - 90000, kWrap - 90000},
         {kWrap - 1, kWrap - 1},
         {5, kWrap + 5},
         {kWrap - 45000, kWrap - 45000},
         {900000, kWrap + 900000},
         {-1, -1},
         {kWrap - 90000, kWrap - 90000}},
        // A file starting just after a wrap, with a picture stamped just before it: no value below zero.
        {{3000, 3000}, {kWrap - 3000, kWrap - 3000}, {6000, kWrap + 6000}},
        // Stamps up to 13 hours apart without a wrap (a long recording) stay as they are.
        {{1000, 1000}, {(int64_t{1} << 32) - 1000, (int64_t{1} << 32) - 1000}, {1000, 1000}},
    };
    for (size_t w = 0; w < walks.size(); ++w) {
        // Each walk needs its own unwrapper, as a result depends on the stamps seen before: 3000
        // stays as it is at the start of the second walk, but 6000 later in it does not.
        audio::PtsUnwrapper axis;
        for (size_t i = 0; i < walks[w].size(); ++i)
            EXPECT_EQ(axis.unwrap(walks[w][i].raw), walks[w][i].continuous) << "walk " << w << ", stamp " << i;
    }
}

// ------------------------------------------------------------ ffmpeg-made streams

struct MuxCase {
    // Serves both as file name stem and as test name, so it must be unique and consist of
    // characters GoogleTest accepts in parameter names: letters, digits and underscores.
    const char* name;
    const char* arguments; // audio codec and container options
    const char* layout;
    int channels;
    const char* extension;
    const char* codec; // as the scan names it
    // True for the PCM muxes: their samples are compared with a lag argument of 0, and after a
    // seek they must match continuous reading almost exactly. The lossy codecs may be shifted by
    // their delay.
    bool sameTiming;
    // Upper limit for the relative RMS difference from ffmpeg's decoding. It is wide for lossy
    // codecs and near the sample resolution for PCM, tighter for 24 bits than for 16.
    double tolerance;
};

const MuxCase kMuxes[] = {
    {"tsMp2", "-c:a mp2 -b:a 192k", "stereo", 2, "ts", "MPEG audio", false, 0.02},
    {"tsMp3", "-c:a libmp3lame -b:a 192k", "stereo", 2, "ts", "MPEG audio", false, 0.05},
    {"tsAacAdts", "-c:a aac -b:a 192k", "stereo", 2, "ts", "AAC", false, 0.01},
    {"tsAacLatm", "-c:a aac -b:a 192k -mpegts_flags latm", "stereo", 2, "ts", "AAC (LATM)", false, 0.01},
    // Its bytes hold a chance MPEG audio header, which must not name the stream.
    {"tsAacLatm128", "-c:a aac -b:a 128k -mpegts_flags latm", "stereo", 2, "ts", "AAC (LATM)", false, 0.01},
    {"tsAc3", "-c:a ac3 -b:a 448k", "5.1(side)", 6, "ts", "AC-3", false, 0.05},
    {"m2tsAc3", "-c:a ac3 -b:a 192k", "stereo", 2, "m2ts", "AC-3", false, 0.05}, // 192-byte packets
    {"psMp2", "-c:a mp2 -b:a 192k -f mpeg", "stereo", 2, "mpg", "MPEG audio", false, 0.02},
    {"vobAc3", "-c:a ac3 -b:a 384k -f vob", "stereo", 2, "vob", "AC-3", false, 0.05},
    {"vobLpcm16", "-c:a pcm_dvd -f dvd", "stereo", 2, "vob", "PCM", true, 1e-4},
    {"vobLpcm24", "-c:a pcm_dvd -sample_fmt s32 -f dvd", "stereo", 2, "vob", "PCM", true, 1e-5},
};

std::string MuxFileName(const MuxCase& c) {
    return std::string(c.name) + "." + c.extension;
}

// Every mux's file and ffmpeg's decoding of it, made once for the process.
const testmedia::TableMedia& MpegMuxMedia() {
    // The static local runs ffmpeg at the first call, and later calls get the same files. The
    // length of 4.0 seconds and the rate of 48000 are assumed again by the length check and the
    // seek target of the test below.
    static const testmedia::TableMedia media("mpeg-muxes", [] {
        std::vector<testmedia::TableFile> files;
        for (const MuxCase& c : kMuxes)
            files.push_back({MuxFileName(c), c.layout, c.channels, 48000, 4.0, c.arguments});
        return files;
    }());
    return media;
}

class MpegMux : public ::testing::TestWithParam<MuxCase> {};

TEST_P(MpegMux, DecodesLikeFfmpegAndSeeksLikeContinuousReading) {
    const MuxCase& c = GetParam();
    // Stops here when ffmpeg failed, so that a missing file is not reported as an error of the
    // reader.
    ASSERT_TRUE(MpegMuxMedia().ok()) << "ffmpeg could not make or decode the table's files";
    const std::string file = MpegMuxMedia().path(MuxFileName(c));
    const auto streams = audio::ScanMpegTsAudioStreams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, c.codec);
    EXPECT_TRUE(streams[0].decodable);

    auto reader = std::make_unique<MpegTsReader>();
    ASSERT_TRUE(reader->openAudio(file, -1));
    ASSERT_EQ(reader->channels, c.channels);
    ASSERT_EQ(reader->sampleRate, 48000u);
    const std::vector<float> ours = testmedia::ReadAllFrames(&reader->base, c.channels);
    const std::vector<float> reference = MpegMuxMedia().reference(MuxFileName(c));
    const auto cmp = testmedia::CompareSignals(ours, reference, c.channels, c.sameTiming ? 0 : 2400);
    EXPECT_LT(cmp.relativeRms, c.tolerance) << "lag " << cmp.lag;
    uint64_t length = 0;
    ASSERT_EQ(audio::core::DataSourceGetLength(&reader->base, &length), Result::Success);
    EXPECT_NEAR(static_cast<double>(length), 4.0 * 48000, 0.1 * 48000);

    // A seek lands where continuous reading is at that frame (to a few frames;
    // decoders restart with a short run-in).
    const uint64_t target = 48000 * 5 / 2;
    // The target is frame 120000, 2.5 s into the 4 s, which leaves room for the 24000 frames read
    // after it. The cursor must report exactly the requested frame, even where the decoded samples
    // may be off by up to 48.
    ASSERT_EQ(audio::core::DataSourceSeek(&reader->base, target), Result::Success);
    uint64_t cursor = 0;
    audio::core::DataSourceGetCursor(&reader->base, &cursor);
    EXPECT_EQ(cursor, target);
    std::vector<float> after(24000 * c.channels);
    uint64_t got = 0;
    ASSERT_EQ(audio::core::DataSourceRead(&reader->base, after.data(), 24000, &got), Result::Success);
    ASSERT_EQ(got, 24000u);
    // DVD LPCM is sought by its bytes (ffmpeg's time stamps on it drift from them), so it lands on the frame.
    const int maxLag = std::string(c.codec) == "PCM" ? 0 : 48;
    // Searches for the shift at which the samples after the seek fit continuous reading best. Up
    // to 48 frames, 1 ms, are tolerated except for PCM.
    double best = 1e9;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double diff = 0, energy = 0;
        // The first 4800 frames, 100 ms, are left out because a restarted decoder needs them to
        // settle. Stopping at 23000 keeps the comparison inside the 24000 frames read.
        for (size_t f = 4800; f < 23000; ++f)
            for (int ch = 0; ch < c.channels; ++ch) {
                // A negative lag is converted to unsigned and wraps, but the sum wraps back:
                // 120000 + 4800 - 48 gives 124752.
                const double r = ours[(target + f + lag) * c.channels + ch];
                diff += (after[f * c.channels + ch] - r) * (after[f * c.channels + ch] - r);
                energy += r * r;
            }
        // If continuous reading were silent here, energy would be 0 and the quotient NaN or
        // infinite. min then keeps the 1e9, so silence fails the test.
        best = std::min(best, std::sqrt(diff / energy));
    }
    EXPECT_LT(best, c.sameTiming ? 1e-6 : 0.05);
}

INSTANTIATE_TEST_SUITE_P(Containers, MpegMux, ::testing::ValuesIn(kMuxes),
                         [](const auto& info) { return std::string(info.param.name); });

// A program stream wrapped in CD sectors reads like the plain one.
TEST(MpegProgram, VideoCdSectorsReadLikeThePlainStream) {
    TempDir dir;
    const std::string plain = (dir / "plain.mpg").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 44100, 3.0) + "-c:a mp2 -b:a 224k -f mpeg \"" +
                                  plain + "\""));
    const Bytes ps = testsupport::ReadFile(plain);
    Bytes sectors;
    // A sector is 12 sync bytes, 4 header bytes, 8 subheader bytes, 2324 payload bytes and 4
    // closing bytes, 2352 in all. The last payload is filled with zeros so that each sector has
    // full size.
    for (size_t at = 0; at < ps.size(); at += 2324) {
        Bytes payload = ps.substr(at, 2324);
        payload.resize(2324, '\0');
        sectors += Bytes("\x00", 1) + Bytes(10, '\xFF') + Bytes("\x00", 1) + Bytes("\x00\x02\x00\x02", 4) +
                   Bytes("\x01\x01\x64\x00\x01\x01\x64\x00", 8) + payload + Bytes(4, '\0');
    }
    auto le32 = [](uint32_t v) {
        Bytes b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    const Bytes fmt = Bytes(16, '\0');
    // The RIFF size leaves out its own first 8 bytes: 4 for CDXA, 8 + 16 for the fmt chunk, and 8
    // plus the sectors for the data chunk. The sectors therefore begin at byte 44.
    const Bytes riff = "RIFF" + le32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + sectors.size())) + "CDXA" + "fmt " +
                       le32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                       le32(static_cast<uint32_t>(sectors.size())) + sectors;
    const std::string vcd = (dir / "avseq01.dat").string();
    testsupport::WriteFile(vcd, riff);

    auto stream = io::OpenByteStream(vcd, nullptr);
    audio::MpegPacketisation p;
    ASSERT_TRUE(audio::DetectMpegPacketisation(stream.get(), &p));
    EXPECT_TRUE(p.sectors.present);
    uint8_t byte = 0;
    // Offset 2324 counts payload bytes only, so it names the first payload byte of the second
    // sector, at 44 + 2352 + 24 = 2420 in the file. A read that ignored the sector frame would
    // return some other byte.
    ASSERT_EQ(audio::ReadMpegBytes(stream.get(), p.sectors, 2324, &byte, 1), 1u);
    EXPECT_EQ(byte, static_cast<uint8_t>(ps[2324]));

    auto a = std::make_unique<MpegTsReader>();
    auto b = std::make_unique<MpegTsReader>();
    ASSERT_TRUE(a->openAudio(plain, -1));
    // The Video CD file has no MPEG extension; the reader is asked directly.
    ASSERT_TRUE(b->openAudio(vcd, -1));
    const auto fromPlain = testmedia::ReadAllFrames(&a->base, 2);
    const auto fromSectors = testmedia::ReadAllFrames(&b->base, 2);
    // Rules out that two empty or very short results pass as equal. The samples are then compared
    // exactly, since both readers decode the same stream bytes.
    ASSERT_GT(fromPlain.size(), 44100u);
    EXPECT_EQ(fromPlain, fromSectors);
}

// ------------------------------------------------------------ live stream over HTTP

TEST(MpegLive, SequentialStreamWithoutPlaylistReadsOnAndRefusesSeeks) {
    TempDir dir;
    const std::string file = (dir / "live.ts").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 12.0) + "-c:a mp2 -b:a 128k \"" + file + "\""));
    auto local = std::make_unique<MpegTsReader>();
    ASSERT_TRUE(local->openAudio(file, -1));
    // Decoded from the local file, this is the reference for the live reader: the bytes are the
    // same, so the samples are compared for equality, not closeness.
    const std::vector<float> continuous = testmedia::ReadAllFrames(&local->base, 2);

    // A live server that closes after the programme and starts it again from the beginning when the player
    // reconnects: the second answer brings the first second again (time stamps from the start), later answers
    // hold the connection without sending.
    testsupport::HttpScript script;
    script.body = testsupport::ReadFile(file);
    script.contentLength = false; // no length, no ranges: a live stream
    script.chunkBytes = 188 * 100;
    script.chunkDelayMs = 2;
    const std::string again = script.body.substr(0, 188 * 100);
    std::atomic<int> answers{0};
    testsupport::HttpTestServer server; // after what its handler reads, so it stops first
    server.setHandler([&](const testsupport::HttpTestServer::Request&) -> std::optional<testsupport::HttpScript> {
        testsupport::HttpScript answer = script;
        // The count is raised with each request, so the first answer is the whole programme, the
        // second its first 100 packets, and from the third on nothing is sent.
        const int n = ++answers;
        if (n == 2) answer.body = again;
        if (n >= 3) answer.stallAfter = 0;
        return answer;
    });

    auto reader = std::make_unique<MpegTsReader>();
    ASSERT_TRUE(reader->openAudio(server.url("/live.ts"), -1));
    // A stream of unknown length is treated as endless: dataSize holds the largest value, and
    // asking for the length gives NotImplemented rather than a guess.
    EXPECT_EQ(reader->dataSize, std::numeric_limits<int64_t>::max());
    uint64_t length = 1;
    EXPECT_EQ(audio::core::DataSourceGetLength(&reader->base, &length), Result::NotImplemented);

    std::vector<float> head(48000 * 2);
    uint64_t got = 0;
    ASSERT_EQ(audio::core::DataSourceRead(&reader->base, head.data(), 48000, &got), Result::Success);
    ASSERT_EQ(got, 48000u);
    for (size_t i = 0; i < head.size(); ++i)
        ASSERT_EQ(head[i], continuous[i]) << i;

    // Wait until the whole programme and the start of its repetition are downloaded. A stream without a playlist
    // moves only by a jump in its source, which a live stream refuses, forward as well as back: the reader stays
    // where it was and reads on from there.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return reader->stream->source->availableAt(static_cast<uint64_t>(reader->readPosition)) >=
                   static_cast<int64_t>(script.body.size() + again.size()) - reader->readPosition;
        },
        10000));
    // The first target, 6 s into a programme of 12 s, has been downloaded by now, so the refusal
    // cannot come from missing data.
    EXPECT_EQ(audio::core::DataSourceSeek(&reader->base, 48000 * 6), Result::InvalidOperation);
    EXPECT_EQ(audio::core::DataSourceSeek(&reader->base, 24000), Result::InvalidOperation);
    std::vector<float> after(4800 * 2);
    ASSERT_EQ(audio::core::DataSourceRead(&reader->base, after.data(), 4800, &got), Result::Success);
    ASSERT_EQ(got, 4800u);
    // The read must continue at frame 48000, right after the first second, which shows that the
    // two refused seeks neither dropped nor repeated a sample.
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], continuous[48000 * 2 + i]) << i;
    // Reading goes on across the reconnect (the live source never ends by itself).
    EXPECT_GE(testmedia::ReadAllFrames(&reader->base, 2, 48000).size(), 48000u * 2);
    EXPECT_FALSE(reader->dataTemporarilyUnavailable());
}

// ------------------------------------------------------------ video role

TEST(MpegVideo, VideoPayloadsDurationAndBufferSeek) {
    TempDir dir;
    const std::string file = (dir / "film.ts").string();
    // 25 pictures a second for 4 s make the 100 payloads counted below, one per picture. A group
    // of 12 pictures puts a point where decoding can start about every 0.48 s.
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=4 " +
                                  testmedia::ToneInput("stereo", 2, 48000, 4.0) + "-c:v mpeg2video -g 12 -c:a mp2 \"" +
                                  file + "\""));
    const auto video = audio::ListMpegVideoStreams(file);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].streamType, 0x02);
    auto reader = std::make_unique<MpegTsReader>();
    ASSERT_TRUE(reader->openVideo(file, video[0].id));
    EXPECT_NEAR(reader->duration(), 4.0, 0.2);
    std::vector<uint8_t> payload;
    int64_t pts = -1;
    int count = 0;
    while (reader->readVideoPayload(payload, &pts)) {
        // Guards the indexing of the first bytes, since a shorter payload would be read past its
        // end.
        ASSERT_GE(payload.size(), 4u);
        EXPECT_EQ(payload[0], 0);
        EXPECT_EQ(payload[2], 1); // every payload starts with a start code
        ++count;
    }
    EXPECT_EQ(count, 100);
    double landed = -1;
    // The seek follows the loop that read to the end, so it goes back through data already passed.
    // landed must be at most 1.05 although 3.0 was asked for, so a caller has to go by landed, not
    // by the requested time.
    ASSERT_TRUE(reader->seekInBuffer(3.0, &landed));
    EXPECT_LE(landed, 1.05);
    ASSERT_TRUE(reader->readVideoPayload(payload, &pts));
    // This is false after a seek that succeeded and a payload that was read, so it must not be
    // taken as a sign of success.
    EXPECT_FALSE(reader->seekLeftReaderIntact());
}

} // namespace
