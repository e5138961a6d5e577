/*
 * Checks the Matroska reader layer by layer, from EBML numbers through track lists to decoded
 * sound, video packets, subtitles and packets fed in from outside. Input comes either from ffmpeg,
 * whose own decoding then serves as the reference, or from bytes assembled with the EBML writer
 * helpers, where the expected result follows from the bytes themselves. Most tests write a file to
 * a temporary directory and open it by path, since seeking opens the file again. The lacing and
 * timing tests instead put a memory stream into the reader and call readHeader and readBlock
 * directly, which shows raw frames before any decoder touches them.
 */
#include "container_media.h"
#include "ebml_writer.h"
#include "media/containers/ebml.h"
#include "media/containers/matroska_reader.h"
#include "platform/media/audio_decoder_transform.h"
#include "support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace {

using audio::MatroskaReader;
using audio::core::Result;
using testmedia::Bytes;
using testsupport::TempDir;

// Gives the parsing functions a stream over bytes in memory, so that primitives and single blocks
// can be tested without a file on disk.
std::unique_ptr<io::ByteStream> MemoryStream(const Bytes& bytes) {
    auto stream = std::make_unique<io::ByteStream>();
    stream->source = std::make_unique<testmedia::MemorySource>(bytes);
    return stream;
}

// ------------------------------------------------------------ element primitives

TEST(EbmlPrimitives, SizesAndIdsAsTheFormatDefinesThem) {
    // The position of the first set bit in the first byte gives the length of the number, and that
    // marker bit is not part of a size. 0x40 0x02 has its marker in the second place, so it is two
    // bytes long and holds 0x4002 - 0x4000 = 2. When all value bits are set the size is unknown,
    // which is reported as -1.
    struct Case {
        Bytes bytes;
        bool ok;
        int64_t size;
    } sizes[] = {
        {Bytes("\xFF", 1), true, -1},     // one byte, all value bits set: unknown
        {Bytes("\x81", 1), true, 1},      //
        {Bytes("\x40\x02", 2), true, 2},  //
        {Bytes("\x00\x81", 2), false, 0}, // no marker bit in the first byte
        {Bytes("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), true, -1},
        {Bytes("\x01\x00\x00\x00\x00\x00\x01\x00", 8), true, 256},
        {Bytes("\x41", 1), false, 0}, // second byte missing
    };
    for (const Case& c : sizes) {
        auto s = MemoryStream(c.bytes);
        int64_t size = 0;
        EXPECT_EQ(audio::ReadEbmlSize(s.get(), &size), c.ok) << testing::PrintToString(c.bytes);
        // The value is compared after success alone, so what a failed read leaves in the output is
        // not part of the contract.
        if (c.ok) {
            EXPECT_EQ(size, c.size);
        }
    }
    // Ids use the same length marker but keep it in the value, and they are at most four bytes
    // long. 0x1A has its first set bit in the fourth place, so three more bytes follow; 0x0F has
    // it in the fifth, which would make a five-byte id and is refused even though the bytes are
    // there.
    struct IdCase {
        Bytes bytes;
        bool ok;
        uint32_t id;
    } ids[] = {
        {Bytes("\x0F\x00\x00\x00\x00", 5), false, 0},
        {Bytes("\x1A\x45\xDF\xA3", 4), true, 0x1A45DFA3},
        {Bytes("\xA3", 1), true, 0xA3},
        {Bytes("\x1A\x45", 2), false, 0},
    };
    for (const IdCase& c : ids) {
        auto s = MemoryStream(c.bytes);
        uint32_t id = 0;
        EXPECT_EQ(audio::ReadEbmlId(s.get(), &id), c.ok);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
        }
    }
    // A float of 5 bytes is skipped and reads as 0; a string loses its trailing NULs.
    auto s = MemoryStream(Bytes("\x40\x49\x0f\xdb\x00"
                                "abc\0\0",
                                10));
    // The first four of these bytes are pi as a big-endian 32-bit float, so a result of 0.0 shows
    // that the odd length was rejected and not read as a shorter float.
    EXPECT_EQ(audio::ReadEbmlFloat(s.get(), 5), 0.0);
    // All five bytes must be consumed although no value came of them; otherwise the string read
    // that follows would not start at "abc".
    EXPECT_EQ(s->position, 5);
    EXPECT_EQ(audio::ReadEbmlString(s.get(), 5), "abc");
}

// ------------------------------------------------------------ track lists

// A file of the given top-level elements after the EBML header.
Bytes Segment(const Bytes& children, bool unknownSize = false) {
    // An element of unknown size runs until something ends it, here the end of the file, as in a
    // live recording whose writer could not go back to fill in the length.
    return testmedia::EbmlHeader() + (unknownSize ? testmedia::UnknownSizeElement(0x18538067, children)
                                                  : testmedia::Element(0x18538067, children));
}

// One file holds a track entry for each rule of the listing, and the three list functions then
// sort them by kind. The ids are Matroska's: 0xAE is a track entry, 0xD7 its number, 0x83 its type
// (1 video, 2 audio, 17 subtitles), 0x86 the codec id, 0xE1 the Audio element with 0x9F channels,
// 0xB5 sampling rate and 0x78B5 output sampling rate.
TEST(MatroskaTracks, EntriesRatesAndDecodability) {
    using namespace testmedia;
    // Compression algorithm 3 is header stripping: the bytes "abcd" were cut from the front of the
    // frames and have to be put back before decoding. The reader can do that itself, so such a
    // track stays decodable.
    const Bytes headerStrip =
        Element(0x6D80, Element(0x6240, Element(0x5034, UInt(0x4254, 3) + Element(0x4255, "abcd"))));
    // Algorithm 0 is zlib, which makes the track that carries it undecodable whatever its codec.
    const Bytes zlib = Element(0x6D80, Element(0x6240, Element(0x5034, UInt(0x4254, 0))));
    Bytes tracks;
    tracks += AudioTrack(1, "A_PCM/INT/LIT", 2, 44100, 20);                        // 20 bits: not decodable
    tracks += AudioTrack(2, "A_PCM/INT/LIT", 2, 44100);                            // 16 assumed
    tracks += AudioTrack(3, "A_PCM/FLOAT/IEEE", 1, 22049.6);                       // rate rounds to 22050
    tracks += AudioTrack(4, "A_EAC3", 6, 48000);                                   // listed, not decodable
    tracks += AudioTrack(5, "A_VORBIS", 2, 48000, 0, zlib);                        // compressed: not decodable
    tracks += AudioTrack(6, "A_OPUS", 2, 48000, 0, headerStrip);                   // header stripping is fine
    // AC-3 frames state their own channels and rate, so this track counts as decodable while both
    // are listed as 0.
    tracks += Element(0xAE, UInt(0xD7, 7) + UInt(0x83, 2) + Text(0x86, "A_AC3"));  // no Audio element
    tracks += Element(0xAE, UInt(0xD7, 8) + UInt(0x83, 2) + Text(0x86, "A_FLAC")); // no Audio: needs one
    tracks += Element(0xAE, UInt(0xD7, 0) + UInt(0x83, 2) + Text(0x86, "A_AC3"));  // number 0: dropped
    tracks += Element(0xAE, UInt(0xD7, 9) + UInt(0x83, 3) + Text(0x86, "A_AC3"));  // complex: dropped
    // The output rate wins over the sampling rate, so 88200 is expected and not 44100. No channel
    // count is given, and the format's default of 1 applies.
    tracks += Element(0xAE, UInt(0xD7, 10) + UInt(0x83, 2) + Text(0x86, "A_AAC") +
                                Element(0xE1, Float64(0x78B5, 88200) + Float64(0xB5, 44100)));
    tracks += Element(0xAE, UInt(0xD7, 11) + UInt(0x83, 17) + Text(0x86, "S_TEXT/UTF8") + UInt(0x55AA, 1));
    tracks += Element(0xAE, UInt(0xD7, 12) + UInt(0x83, 17) + Text(0x86, "S_HDMV/PGS"));
    // The default duration is in nanoseconds: 40000000 is 0.04 s, or 25 pictures a second.
    tracks += Element(0xAE, UInt(0xD7, 13) + UInt(0x83, 1) + Text(0x86, "V_MPEG4/ISO/AVC") +
                                Element(0xE0, UInt(0xB0, 640) + UInt(0xBA, 360)) + UInt(0x23E383, 40000000));
    // A ContentEncoding claiming one byte more than its parent is still read: zlib, not decodable.
    const Bytes zlibInside = Element(0x5034, UInt(0x4254, 0));
    // The inner encoding is written by hand from id and size because Element would compute a
    // correct size. Its size field says one byte more than the enclosing 0x6D80 element has left.
    tracks += Element(0xAE, UInt(0xD7, 14) + UInt(0x83, 2) + Text(0x86, "A_OPUS") +
                                Element(0x6D80, IdBytes(0x6240) + SizeBytes(zlibInside.size() + 1) + zlibInside) +
                                Element(0xE1, UInt(0x9F, 2) + Float64(0xB5, 48000)));
    // The sampling rate occurs twice in one Audio element; the first value, 44100, is the one
    // expected.
    tracks += Element(0xAE, UInt(0xD7, 15) + UInt(0x83, 2) + Text(0x86, "A_PCM/INT/LIT") +
                                Element(0xE1, UInt(0x9F, 2) + Float64(0xB5, 44100) + Float64(0xB5, 48000)));
    // An output rate of 3e9 is above the largest 32-bit signed integer, 2147483647, so the
    // sampling rate of 1.5e9, which still fits, is expected in its place.
    tracks += Element(0xAE, UInt(0xD7, 16) + UInt(0x83, 2) + Text(0x86, "A_PCM/INT/LIT") +
                                Element(0xE1, UInt(0x9F, 1) + Float64(0xB5, 1.5e9) + Float64(0x78B5, 3e9)));
    TempDir dir;
    const std::string file = (dir / "tracks.mka").string();
    testsupport::WriteFile(file, Segment(Element(0x1654AE6B, tracks) + Element(0x1F43B675, UInt(0xE7, 0))));

    const auto audioTracks = audio::ListMatroskaAudioTracks(file);
    // Sixteen numbers were written besides the dropped entry with number 0: 9 is dropped for its
    // type, 11 and 12 are subtitles and 13 is video, which leaves 12 audio tracks.
    ASSERT_EQ(audioTracks.size(), 12u);
    struct Expect {
        int number;
        int channels;
        int rate;
        bool decodable;
    } expected[] = {{1, 2, 44100, false}, {2, 2, 44100, true},  {3, 1, 22050, true},
                    {4, 6, 48000, false}, {5, 2, 48000, false}, {6, 2, 48000, true},
                    {7, 0, 0, true},      {8, 0, 0, false},     {10, 1, 88200, true},
                    {14, 2, 48000, false}, {15, 2, 44100, true}, {16, 1, 1500000000, true}};
    for (size_t i = 0; i < audioTracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audioTracks[i].number, expected[i].number);
        EXPECT_EQ(audioTracks[i].channels, expected[i].channels);
        EXPECT_EQ(audioTracks[i].sampleRate, expected[i].rate);
        EXPECT_EQ(audioTracks[i].decodable, expected[i].decodable);
    }
    const auto all = audio::ListMatroskaTracks(file);
    // This list holds the tracks of all kinds in file order. The first six entries are all kept,
    // so index 5 is track number 6, the one with header stripping.
    EXPECT_EQ(all[5].strippedHeader, std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
    const auto subtitles = audio::ListMatroskaSubtitleTracks(file);
    ASSERT_EQ(subtitles.size(), 2u);
    // The text track is supported and carries the forced flag (0x55AA); PGS subtitles are
    // pictures, and the track is listed but marked unsupported.
    EXPECT_TRUE(subtitles[0].supported);
    EXPECT_TRUE(subtitles[0].forced);
    EXPECT_FALSE(subtitles[1].supported);
    const auto video = audio::ListMatroskaVideoTracks(file);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].pixelWidth, 640);
    EXPECT_DOUBLE_EQ(video[0].defaultDuration, 0.04);
}

// A codec id matches when it is the whole name or is followed by a slash and a profile:
// "A_AAC/MPEG4/LC/SBR" is AAC, but "A_AACX" is not. E-AC-3 has a decoder kind here although the
// track list reports it as not decodable, so the two answers must not be taken for one another.
TEST(MatroskaTracks, SystemDecoderKindsOfCodecIds) {
    struct {
        const char* id;
        bool ok;
        int32_t codec;
    } cases[] = {{"A_AAC", true, audio::kMfAacRaw},
                 {"A_AAC/MPEG4/LC/SBR", true, audio::kMfAacRaw},
                 {"A_AACX", false, 0},
                 {"A_AC3", true, audio::kMfAc3},
                 {"A_EAC3", true, audio::kMfEac3},
                 {"A_MPEG/L3", true, audio::kMfMp3},
                 {"A_FLAC", true, audio::kMfFlac},
                 {"A_DTS", false, 0},
                 {"", false, 0}};
    for (const auto& c : cases) {
        int32_t codec = -1;
        EXPECT_EQ(audio::MfCodecFromMatroskaId(c.id, &codec), c.ok) << c.id;
        if (c.ok) {
            EXPECT_EQ(codec, c.codec) << c.id;
        }
    }
}

// The listing stops at the first cluster unless a SeekHead points beyond it. Both files hold the
// same cluster and the same Tracks element after it and differ just in the SeekHead, so the
// different results come from that alone.
TEST(MatroskaTracks, TracksAfterTheFirstClusterAreFoundOnlyThroughTheSeekHead) {
    using namespace testmedia;
    const Bytes cluster = Element(0x1F43B675, UInt(0xE7, 0));
    const Bytes tracks = Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 1, 8000));
    // SeekHead (fixed size) naming Tracks at its offset within the segment.
    auto seekHead = [&](uint64_t tracksOffset) {
        // Offsets in a SeekHead count from the first byte of the segment's content, not from the
        // start of the file, so the EBML header does not enter into them.
        return Element(0x114D9B74, Element(0x4DBB, Element(0x53AB, IdBytes(0x1654AE6B)) + UInt(0x53AC, tracksOffset)));
    };
    // The SeekHead contains an offset that depends on its own length, so it is measured first with
    // a placeholder of 0. This works as long as the length does not change with the value;
    // otherwise the offset would miss the Tracks element.
    const size_t headLength = seekHead(0).size();
    const Bytes withSeekHead = seekHead(headLength + cluster.size()) + cluster + tracks;
    TempDir dir;
    testsupport::WriteFile(dir / "a.mka", Segment(withSeekHead));
    testsupport::WriteFile(dir / "b.mka", Segment(cluster + tracks));
    EXPECT_EQ(audio::ListMatroskaAudioTracks((dir / "a.mka").string()).size(), 1u);
    EXPECT_TRUE(audio::ListMatroskaAudioTracks((dir / "b.mka").string()).empty());
}

// ------------------------------------------------------------ codecs against ffmpeg

struct CodecCase {
    // Serves both as the file name and as the name of the test case, so it must be unique in the
    // table and consist of letters, digits and underscores, as GoogleTest demands.
    const char* name;
    const char* encoder; // ffmpeg arguments for the audio
    const char* layout;
    int channels;
    int rate;
    const char* extension;
    bool sameTiming;  // first frames line up exactly with ffmpeg's
    // Compares two decodings of the same file, ours and ffmpeg's, so the loss of the codec itself
    // does not count.
    double tolerance; // relative rms difference allowed
};

// Rows with sameTiming are compared frame for frame, without any shift. AAC, AC-3, MP3 and MP2 go
// through decoders that may start at another frame than ffmpeg's, so for them the best shift is
// searched.
const CodecCase kCodecs[] = {
    {"pcm16", "-c:a pcm_s16le", "stereo", 2, 44100, "mka", true, 1e-4},
    {"pcm24", "-c:a pcm_s24le", "mono", 1, 48000, "mkv", true, 1e-5},
    {"pcmfloat", "-c:a pcm_f32le", "stereo", 2, 48000, "mka", true, 1e-6},
    {"flac51", "-c:a flac", "5.1", 6, 48000, "mka", true, 1e-5},
    {"opus", "-c:a libopus -b:a 128k", "stereo", 2, 48000, "webm", true, 0.02},
    {"opus51", "-c:a libopus -b:a 256k", "5.1", 6, 48000, "mka", true, 0.02},
    {"vorbis51", "-c:a libvorbis -q:a 6", "5.1", 6, 48000, "mka", true, 0.01},
    {"vorbis", "-c:a libvorbis -q:a 4", "stereo", 2, 44100, "webm", true, 0.01},
    {"aac", "-c:a aac -b:a 192k", "stereo", 2, 48000, "mkv", false, 0.01},
    {"ac3", "-c:a ac3 -b:a 448k", "5.1(side)", 6, 48000, "mka", false, 0.05},
    {"mp3", "-c:a libmp3lame -b:a 192k", "stereo", 2, 44100, "mka", false, 0.05},
    {"mp2", "-c:a mp2 -b:a 128k", "mono", 1, 48000, "mka", false, 0.05},
};

// This is the key of a file in the shared media table. Making the files and looking them up both
// go through it, so the two cannot drift apart.
std::string CodecFileName(const CodecCase& c) {
    return std::string(c.name) + "." + c.extension;
}

// Every codec's file and ffmpeg's decoding of it, made once for the process.
const testmedia::TableMedia& MatroskaCodecMedia() {
    // A local static is built at the first call and kept, so the parameterized cases share one set
    // of encoded files and do not each run ffmpeg again.
    static const testmedia::TableMedia media("matroska-codecs", [] {
        std::vector<testmedia::TableFile> files;
        // The cluster limit of 400 ms makes ffmpeg cut the sound into many short clusters, so the
        // seek in the test has to find the right one and cannot simply start at the first.
        for (const CodecCase& c : kCodecs)
            files.push_back({CodecFileName(c), c.layout, c.channels, c.rate, 3.0,
                             std::string(c.encoder) + " -cluster_time_limit 400"});
        return files;
    }());
    return media;
}

class MatroskaCodec : public ::testing::TestWithParam<CodecCase> {};

// Reads the whole file once and compares it with ffmpeg, then seeks with the same reader and
// compares with its own first reading. The second half therefore tests the seek alone and does not
// depend on ffmpeg.
TEST_P(MatroskaCodec, DecodesLikeFfmpegAndSeeksLikeContinuousReading) {
    const CodecCase& c = GetParam();
    ASSERT_TRUE(MatroskaCodecMedia().ok()) << "ffmpeg could not make or decode the table's files";
    const std::string file = MatroskaCodecMedia().path(CodecFileName(c));
    const std::vector<float> reference = MatroskaCodecMedia().reference(CodecFileName(c));
    ASSERT_FALSE(reference.empty());

    auto reader = std::make_unique<MatroskaReader>();
    ASSERT_TRUE(reader->openAudio(file, -1));
    ASSERT_EQ(reader->audio.channels, static_cast<uint32_t>(c.channels));
    ASSERT_EQ(reader->audio.sampleRate, static_cast<uint32_t>(c.rate));
    const std::vector<float> ours = testmedia::ReadAllFrames(&reader->base, c.channels);
    // The shift may be up to 2400 frames, 50 ms at 48 kHz, for the codecs whose start is not
    // aligned, and none for the others.
    const testmedia::Comparison cmp = testmedia::CompareSignals(ours, reference, c.channels, c.sameTiming ? 0 : 2400);
    EXPECT_LT(cmp.relativeRms, c.tolerance) << "lag " << cmp.lag << ", length off by " << cmp.lengthDifference;
    if (c.sameTiming) {
        // ffmpeg also drops the padding an Opus or Vorbis stream declares at its end; we play it out.
        EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(reference.size()), 1024.0 * c.channels);
    }

    // Seek into the middle; what follows equals continuous reading from there.
    const uint64_t target = static_cast<uint64_t>(c.rate * 1.7);
    // The reader stands at the end of the sound here, so this seek goes backwards and must also
    // clear the end state.
    ASSERT_EQ(audio::core::DataSourceSeek(&reader->base, target), Result::Success);
    uint64_t cursor = 0;
    audio::core::DataSourceGetCursor(&reader->base, &cursor);
    // The cursor must name the requested frame itself, even though blocks start at coarser times
    // than that.
    EXPECT_EQ(cursor, target);
    std::vector<float> after(static_cast<size_t>(c.rate / 2) * c.channels);
    uint64_t got = 0;
    ASSERT_EQ(audio::core::DataSourceRead(&reader->base, after.data(), c.rate / 2, &got), Result::Success);
    ASSERT_EQ(got, static_cast<uint64_t>(c.rate / 2));
    // Block times have millisecond resolution, so the landing may differ by that much (a few
    // milliseconds for Vorbis, whose packets overlap); past the decoders' run-in it is the same sound.
    const std::vector<float> continuous(ours.begin() + static_cast<std::ptrdiff_t>(target * c.channels), ours.end());
    double best = 1e9;
    // At 48 kHz this allows a shift of 48 frames (1 ms), or 192 frames (4 ms) for Vorbis and for
    // the codecs without aligned timing.
    const int resolution =
        c.rate / 1000 * (c.sameTiming && std::string(c.name).find("vorbis") == std::string::npos ? 1 : 4);
    for (int lag = -resolution; lag <= resolution; ++lag) {
        double diff = 0, energy = 0;
        // Starting 50 ms in skips the decoder's run-in and also keeps f + lag from going below
        // zero, since rate / 20 (2400 at 48 kHz) is larger than the largest shift (192). The upper
        // bound leaves the same margin at the other end.
        for (size_t f = c.rate / 20; f + resolution < got; ++f) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const double r = continuous[(f + lag) * c.channels + ch];
                const double d = after[f * c.channels + ch] - r;
                diff += d * d;
                energy += r * r;
            }
        }
        // Dividing by the energy of the reference makes the error relative, so the limit does not
        // depend on how loud the signal is.
        best = std::min(best, std::sqrt(diff / energy));
    }
    // The floor of 1e-4 matters for the strictest rows, such as pcmfloat with its 1e-6. Codecs
    // without aligned timing get a fixed limit of 0.1 instead of the one in their row.
    EXPECT_LT(best, c.sameTiming ? std::max(c.tolerance, 1e-4) : 0.1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MatroskaCodec, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

// Asking for a track that cannot be decoded falls back to one that can, and the reader's
// audioIndex and codecId tell which was taken. Callers must look there and not assume they got the
// index they asked for.
TEST(MatroskaReaderOpen, UndecodableTracksAreSkippedAndNonMatroskaRefused) {
    TempDir dir;
    const std::string file = (dir / "two.mkv").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) +
                                  "-map 0:a -map 0:a -c:a:0 ac3 "
                                  "-c:a:1 eac3 \"" +
                                  file + "\""));
    const auto tracks = audio::ListMatroskaAudioTracks(file);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[0].decodable);
    EXPECT_FALSE(tracks[1].decodable);
    auto reader = std::make_unique<MatroskaReader>();
    ASSERT_TRUE(reader->openAudio(file, 1)); // the E-AC-3 track: the AC-3 one is taken instead
    EXPECT_EQ(reader->audioIndex, 0);
    EXPECT_EQ(reader->codecId, "A_AC3");

    const std::string wav = (dir / "x.wav").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 8000, 0.2) + "\"" + wav + "\""));
    // The reader still has two.mkv open from above. A failed open does not keep the earlier file:
    // after the two refusals isOpen is false.
    EXPECT_FALSE(reader->openAudio(wav, -1));
    EXPECT_FALSE(reader->openAudio((dir / "missing.mkv").string(), -1));
    EXPECT_FALSE(reader->isOpen());
}

// ------------------------------------------------------------ hand-built files

// 16-bit mono PCM at 8000 Hz whose sample n is (n % 20000) - 10000, so every
// frame tells its own position.
int16_t RampSample(uint64_t n) {
    // Frame 0 is -10000, frame 10000 is 0 and frame 19999 is 9999; then the ramp starts over.
    // Positions exactly 20000 frames apart, 2.5 s at 8000 Hz, therefore look the same. The cast to
    // a signed type comes before the subtraction, which would otherwise wrap around.
    return static_cast<int16_t>(static_cast<int64_t>(n % 20000) - 10000);
}
// Writes the samples low byte first, as the codec id A_PCM/INT/LIT requires.
Bytes RampBytes(uint64_t from, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        const int16_t v = RampSample(from + i);
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return out;
}

// Describes a file for BuildRampFile. The layout table fills it by position, so a new field
// belongs at the end, or the values in the table would move to the wrong fields.
struct HandFile {
    bool unknownSizes = false; // Segment and Clusters without sizes
    bool withCues = false;
    // Should be a multiple of 50, so that blocks of 20 ms hold a whole number of frames: 160 at
    // 8000 Hz, 960 at 48000 Hz.
    int rate = 8000;
    double seconds = 6.0;
    // Block times are stored as signed 16-bit milliseconds relative to their cluster, so a cluster
    // must stay shorter than about 32 s.
    double clusterSeconds = 0.5;
    int firstBlockMs = 0;     // time of the first block
    int64_t missingBytes = 0; // the Segment claims this much more than the file holds
};

Bytes BuildRampFile(const HandFile& f) {
    using namespace testmedia;
    // A timestamp scale of 1000000 ns makes one tick a millisecond. The duration is given in ticks
    // as well, hence the factor of 1000.
    const Bytes info = Element(0x1549A966, UInt(0x2AD7B1, 1000000) + Float64(0x4489, f.seconds * 1000.0));
    const Bytes tracks = Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 1, f.rate, 16));
    const uint64_t total = static_cast<uint64_t>(f.seconds * f.rate);
    const uint64_t perCluster = static_cast<uint64_t>(f.clusterSeconds * f.rate);
    const uint64_t perBlock = static_cast<uint64_t>(f.rate / 50); // 20 ms blocks
    Bytes clusters;
    std::vector<std::pair<uint64_t, uint64_t>> cuePoints; // ms, offset in the segment
    // The clusters start right after these two elements, so this is the offset of the first
    // cluster within the segment's content, and the cue offsets build on it.
    const size_t headLength = info.size() + tracks.size();
    for (uint64_t start = 0; start < total; start += perCluster) {
        // The lead time moves whole clusters. With firstBlockMs at 500, the second cluster (start
        // 4000 at 8000 Hz) gets 500 + 500 = 1000 ms.
        const uint64_t startMs = start * 1000 / f.rate + f.firstBlockMs;
        Bytes body = UInt(0xE7, startMs);
        for (uint64_t b = start; b < std::min(total, start + perCluster); b += perBlock) {
            const size_t n = static_cast<size_t>(std::min(perBlock, total - b));
            // Relative to the cluster's own time: the second block of a cluster at 8000 Hz starts
            // 160 frames in, which is 20 ms.
            const int16_t rel = static_cast<int16_t>((b - start) * 1000 / f.rate);
            body += Element(0xA3, BlockBody(1, rel, 0x80, RampBytes(b, n)));
        }
        // Must be recorded before the cluster is appended, while the length of the clusters so far
        // is still the offset of this one.
        cuePoints.push_back({startMs, headLength + clusters.size()});
        clusters += f.unknownSizes ? UnknownSizeElement(0x1F43B675, body) : Element(0x1F43B675, body);
    }
    Bytes cues;
    if (f.withCues) {
        Bytes points;
        // A cue point pairs a time (0xB3) with a track (0xF7) and the offset of the cluster within
        // the segment (0xF1).
        for (const auto& [ms, offset] : cuePoints)
            points += Element(0xBB, UInt(0xB3, ms) + Element(0xB7, UInt(0xF7, 1) + UInt(0xF1, offset)));
        cues = Element(0x1C53BB6B, points);
    }
    // The cues come last so that their own length does not shift the clusters they point to.
    const Bytes children = info + tracks + clusters + cues;
    // The segment's size field promises more bytes than follow. This branch writes a size even
    // when unknownSizes is set; that flag then affects just the clusters.
    if (f.missingBytes > 0)
        return EbmlHeader() + IdBytes(0x18538067) + SizeBytes(static_cast<int64_t>(children.size()) + f.missingBytes) +
               children;
    return Segment(children, f.unknownSizes);
}

struct LayoutCase {
    const char* name;
    HandFile file;
};

class MatroskaLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Runs the same checks on files that differ in how a position has to be found: through cues, by
// walking the clusters or by bisection. The samples are uncompressed, so the comparison is exact,
// without a tolerance.
TEST_P(MatroskaLayouts, ReadsEveryFrameAndSeeksExactly) {
    const HandFile& f = GetParam().file;
    TempDir dir;
    const std::string file = (dir / "ramp.mka").string();
    testsupport::WriteFile(file, BuildRampFile(f));
    auto reader = std::make_unique<MatroskaReader>();
    ASSERT_TRUE(reader->openAudio(file, -1));
    // A first block at 500 ms and 8000 Hz means 4000 frames of silence, which the reader has to
    // produce itself so that frame numbers agree with the file's times.
    const uint64_t lead = static_cast<uint64_t>(f.firstBlockMs) * f.rate / 1000;
    const uint64_t total = static_cast<uint64_t>(f.seconds * f.rate);

    const std::vector<float> all = testmedia::ReadAllFrames(&reader->base, 1);
    ASSERT_EQ(all.size(), total + lead);
    for (uint64_t i = 0; i < lead; ++i)
        ASSERT_EQ(all[i], 0.0f);
    // The step of 97 has no common factor with the 160 or 960 frames of a block, so the checked
    // frames fall on changing places within the blocks.
    for (uint64_t i = 0; i < total; i += 97)
        ASSERT_EQ(all[lead + i], RampSample(i) / 32768.0f) << i;

    // The order mixes jumps forwards and backwards, including one to the very start. At 8000 Hz,
    // 5.01 s is frame 40080, in the middle of the block that starts at 40000, so the reader has to
    // drop the block's first 80 frames.
    for (double seconds : {0.3, 2.75, 5.01, 0.0, 4.0}) {
        if (seconds >= f.seconds) continue;
        const uint64_t target = static_cast<uint64_t>(seconds * f.rate);
        ASSERT_EQ(audio::core::DataSourceSeek(&reader->base, target), Result::Success);
        float sample[4] = {};
        uint64_t got = 0;
        ASSERT_EQ(audio::core::DataSourceRead(&reader->base, sample, 4, &got), Result::Success);
        ASSERT_EQ(got, 4u);
        for (int k = 0; k < 4; ++k) {
            // The test against lead comes first because the numbers are unsigned: target + k -
            // lead would wrap for a position inside the leading silence, such as frame 2400 with a
            // lead of 4000.
            const float expected = target + k < lead ? 0.0f : RampSample(target + k - lead) / 32768.0f;
            EXPECT_EQ(sample[k], expected) << seconds;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, MatroskaLayouts,
                         ::testing::Values(LayoutCase{"cues", {false, true}}, LayoutCase{"noCuesWalk", {false, false}},
                                           LayoutCase{"unknownSizeClusters", {true, false}},
                                           // Big enough (about 3.8 MB) for the bisection search.
                                           LayoutCase{"noCuesBisection", {false, false, 48000, 40.0, 1.0}},
                                           LayoutCase{"lateStart", {false, true, 8000, 3.0, 0.5, 500}},
                                           // A cut file (the Segment claims 1 MB more) plays what is there.
                                           LayoutCase{"truncated", {false, false, 8000, 6.0, 0.5, 0, 1 << 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two bits of the block's flags choose the lacing: 0x02 Xiph, 0x04 fixed, 0x06 EBML. The first
// lacing byte is the number of frames less one, and the last frame takes what remains.
TEST(MatroskaBlocks, LacedBlocksSplitIntoTheirFrames) {
    using namespace testmedia;
    // In "xiph", 0xFF 0x00 adds up to 255 and 0x0A is 10, leaving 300 - 265 = 35. In "ebml", 0xE4
    // is a size of 100; 0xDF holds 95, and less the bias of 63 that is a difference of +32, so the
    // second frame has 132 bytes and the last 68. In "fixed", 100 bytes make three frames of 33
    // and one byte is left over. Sizes that do not fit the block yield no frame at all.
    struct Case {
        const char* name;
        uint8_t flags;
        Bytes lacing;             // lace count and sizes
        size_t dataBytes;         // bytes of frame data after them
        std::vector<size_t> want; // frame sizes
    } cases[] = {
        {"xiph", 0x02, Bytes("\x02\xFF\x00\x0A", 4), 300, {255, 10, 35}},
        {"xiphTwoFrames", 0x02, Bytes("\x01\xFF\x00", 3), 300, {255, 45}},
        {"ebml", 0x06, Bytes("\x02\xE4\xDF", 3), 300, {100, 132, 68}},
        {"fixed", 0x04, Bytes("\x02", 1), 100, {33, 33, 33}},
        {"none", 0x00, Bytes(), 50, {50}},
        {"ebmlFirstDoesNotFit", 0x06, Bytes("\x02\x40", 2), 0, {}},
        {"frameBeyondBlock", 0x02, Bytes("\x01\xC8", 2), 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        // The bytes count upwards, so a frame cut at the wrong place shows in its content as well
        // as in its length.
        for (size_t i = 0; i < c.dataBytes; ++i)
            data.push_back(static_cast<char>(i & 0xFF));
        const Bytes block = Element(0xA3, BlockBody(1, 0, static_cast<uint8_t>(0x80 | c.flags), c.lacing + data));
        const Bytes file =
            Segment(Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 1, 8000, 8)) +
                    Element(0x1F43B675, UInt(0xE7, 0) + block + Element(0xA3, BlockBody(1, 5, 0x80, "end"))));
        MatroskaReader reader;
        // Setting the stream by hand and calling readHeader bypasses openAudio, so readBlock
        // returns the stored frames and no decoder is involved.
        reader.stream = MemoryStream(file);
        ASSERT_TRUE(reader.readHeader(0, false));
        std::vector<size_t> sizes;
        std::vector<uint8_t> frame;
        size_t offset = 0;
        while (reader.readBlock(frame)) {
            // The second block marks the end of the laced one. Its three letters are not
            // consecutive byte values, so it cannot be mistaken for a frame of the counting data.
            if (frame == std::vector<uint8_t>({'e', 'n', 'd'})) break;
            sizes.push_back(frame.size());
            for (size_t i = 0; i < frame.size(); ++i)
                ASSERT_EQ(frame[i], static_cast<uint8_t>((offset + i) & 0xFF));
            // The offset runs on across frames, which requires them to follow each other without a
            // gap or an overlap.
            offset += frame.size();
        }
        EXPECT_EQ(sizes, c.want);
    }
}

// The file has no Info element, so the default scale applies and one tick is a millisecond.
TEST(MatroskaBlocks, TimesDurationsAndOtherTracks) {
    using namespace testmedia;
    // Cluster at 10 s; a SimpleBlock at -1 ms; a BlockGroup with a duration; a
    // block of another track in between that the walk must skip.
    const Bytes cluster =
        Element(0x1F43B675, UInt(0xE7, 10000) + Element(0xA3, BlockBody(1, -1, 0x80, "a")) +
                                Element(0xA3, BlockBody(2, 0, 0x80, Bytes(5000, 'x'))) +
                                Element(0xA0, Element(0xA1, BlockBody(1, 2500, 0, "b")) + UInt(0x9B, 2000)));
    const Bytes file = Segment(
        Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 1, 8000, 8) + AudioTrack(2, "A_PCM/INT/LIT", 1, 8000, 8)) +
        cluster);
    MatroskaReader reader;
    reader.stream = MemoryStream(file);
    ASSERT_TRUE(reader.readHeader(0, false));
    std::vector<uint8_t> frame;
    ASSERT_TRUE(reader.readBlock(frame));
    // A block's time is relative to its cluster and may be negative: 10000 - 1 ms is 9.999 s.
    EXPECT_NEAR(reader.blockTime, 9.999, 1e-9);
    EXPECT_TRUE(reader.blockKeyframe);
    // A SimpleBlock cannot carry a duration; -1 stands for "not given", so that 0 is not taken for
    // one.
    EXPECT_EQ(reader.blockDuration, -1.0);
    ASSERT_TRUE(reader.readBlock(frame));
    EXPECT_EQ(frame, std::vector<uint8_t>({'b'}));
    // The cluster's 10000 ms plus the block's 2500 ms. The duration of 2000 comes from the
    // BlockGroup around the block (0x9B).
    EXPECT_NEAR(reader.blockTime, 12.5, 1e-9);
    EXPECT_NEAR(reader.blockDuration, 2.0, 1e-9);
    EXPECT_FALSE(reader.blockKeyframe);
    EXPECT_FALSE(reader.readBlock(frame));
    // Tells a regular end of the file apart from a read that failed for another reason.
    EXPECT_TRUE(reader.atEnd);
}

// Feeds damaged or absurd files through listing, opening, reading and seeking. Whether a file
// opens depends on its track: where a usable audio track can still be read the open succeeds, even
// if the blocks after it are broken.
TEST(MatroskaMalformed, FailsCleanlyWithoutCrashHangOrHugeAllocation) {
    using namespace testmedia;
    const Bytes track = Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 1, 8000, 16));
    // The first byte marks an eight-byte size, and the seven bytes after it hold 0xFFFFFFFFFFF0,
    // far more than any of these files contains. Memory must therefore not be reserved by the
    // declared size alone.
    const Bytes huge = Bytes("\x01\x00\xFF\xFF\xFF\xFF\xFF\xF0", 8); // about 2^56 bytes
    // ContentEncoding inside ContentEncoding, 400,000 levels deep: far more than a thread's stack holds as calls.
    Bytes nested;
    {
        constexpr int64_t kLevels = 400000;
        const Bytes id = IdBytes(0x6240);
        nested.reserve(static_cast<size_t>(kLevels) * 10);
        // Written from the outermost level inwards, without recursion. A level takes 10 bytes, a
        // 2-byte id and an 8-byte size, so level * 10 is exactly the length of all the levels
        // inside it, and the innermost has size 0.
        for (int64_t level = kLevels - 1; level >= 0; --level)
            nested += id + SizeBytes(level * 10);
        nested = Element(0x6D80, nested);
    }
    struct Case {
        const char* name;
        Bytes file;
        // Whether openAudio must succeed. Cases that open are also read to the end, sought in and
        // read again.
        bool opens;
    } cases[] = {
        {"empty", Bytes(), false},
        {"idOverrun", Bytes("\x08\x45\xDF\xA3\x81\x00", 6), false},
        {"notEbml", Bytes("RIFF\x10\x00\x00\x00WAVEfmt ", 16), false},
        {"truncatedHeader", EbmlHeader().substr(0, 5), false},
        {"hugeSegmentNoTracks", EbmlHeader() + IdBytes(0x18538067) + huge + Bytes(40, '\x42'), false},
        {"hugeTracks", Segment(IdBytes(0x1654AE6B) + huge + Bytes(30, '\0')), false},
        {"hugeCodecPrivate",
         Segment(Element(0x1654AE6B, Element(0xAE, UInt(0xD7, 1) + UInt(0x83, 2) + IdBytes(0x63A2) + huge)) +
                 Element(0x1F43B675, UInt(0xE7, 0))),
         false},
        {"childLargerThanParent",
         Segment(Element(0x1654AE6B, IdBytes(0xAE) + SizeBytes(1 << 20) + UInt(0xD7, 1)) +
                 Element(0x1F43B675, UInt(0xE7, 0))),
         false},
        {"hugeBlock",
         Segment(track + Element(0x1F43B675, UInt(0xE7, 0) + IdBytes(0xA3) + SizeBytes(60 << 20) + Bytes(16, '\x81'))),
         true},
        {"blockWithoutHeader", Segment(track + Element(0x1F43B675, UInt(0xE7, 0) + Element(0xA3, Bytes("\x81", 1)))),
         true},
        {"laceCountMissing",
         Segment(track + Element(0x1F43B675, UInt(0xE7, 0) + Element(0xA3, BlockBody(1, 0, 0x82, Bytes())))), true},
        {"unknownSizeInsideCluster",
         Segment(track + Element(0x1F43B675, UInt(0xE7, 0) + UnknownSizeElement(0xEC, Bytes(10, '\0')))), true},
        {"absurdDurationAndTimes",
         Segment(Element(0x1549A966, Float64(0x4489, 1e300)) + track +
                 Element(0x1F43B675, UInt(0xE7, ~uint64_t{0}) + Element(0xA3, BlockBody(1, 0, 0x80, "ab")))),
         true},
        {"thousandsOfChannels",
         Segment(Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 3000, 8000, 16)) +
                 Element(0x1F43B675, UInt(0xE7, 0) + Element(0xA3, BlockBody(1, 0, 0x80, "ab")))),
         true},
        {"deeplyNestedContentEncodings",
         Segment(Element(0x1654AE6B, AudioTrack(1, "A_PCM/INT/LIT", 1, 8000, 16, nested)) +
                 Element(0x1F43B675, UInt(0xE7, 0) + Element(0xA3, BlockBody(1, 0, 0x80, "ab")))),
         true},
        {"zeroSizedTimecode",
         Segment(track +
                 UnknownSizeElement(0x1F43B675, Element(0xE7, Bytes()) + Element(0xA3, BlockBody(1, 0, 0x80, "ab")))),
         true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / (std::string(c.name) + ".mka")).string();
        testsupport::WriteFile(file, c.file);
        // The clock covers listing, opening, both readings and the seek together, so a slow path
        // in any of them counts towards the limit.
        const auto started = std::chrono::steady_clock::now();
        audio::ListMatroskaTracks(file);
        auto reader = std::make_unique<MatroskaReader>();
        EXPECT_EQ(reader->openAudio(file, -1), c.opens);
        if (c.opens) {
            testmedia::ReadAllFrames(&reader->base, 1);
            // Frame 8000 is one second in, well past the sound of cases that hold a single
            // two-byte block. Seeking beyond the end is still a success; the read after it simply
            // finds nothing more.
            EXPECT_EQ(audio::core::DataSourceSeek(&reader->base, 8000), Result::Success);
            testmedia::ReadAllFrames(&reader->base, 1);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
}

// A stream of undecodable packets must not make one read call work through the whole file. The
// reader counts its failures, stops at 32 and reports the end of the sound, and a seek gives it a
// new start.
TEST(MatroskaReaderOpen, GivesUpAfterThirtyTwoUndecodablePacketsUntilTheNextSeek) {
    using namespace testmedia;
    Bytes blocks;
    // The blocks are 32 ms apart, the length of an AC-3 frame (1536 samples at 48 kHz). With 200
    // of them there are far more than the limit, and the last time, 6368 ms, still fits the signed
    // 16-bit field.
    for (int i = 0; i < 200; ++i)
        blocks += Element(0xA3, BlockBody(1, static_cast<int16_t>(i * 32), 0x80, Bytes(64, '\x11')));
    TempDir dir;
    const std::string file = (dir / "garbage.mka").string();
    testsupport::WriteFile(file, Segment(Element(0x1654AE6B, AudioTrack(1, "A_AC3", 2, 48000)) +
                                         Element(0x1F43B675, UInt(0xE7, 0) + blocks)));
    auto reader = std::make_unique<MatroskaReader>();
    ASSERT_TRUE(reader->openAudio(file, -1)); // channels and rate come from the track
    float out[64];
    // Starts at 1 so that the check for 0 below proves that the call wrote the count.
    uint64_t got = 1;
    EXPECT_EQ(audio::core::DataSourceRead(&reader->base, out, 16, &got), Result::AtEnd);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(reader->gaveUp);
    EXPECT_EQ(reader->failedPackets, 32u);
    EXPECT_EQ(audio::core::DataSourceSeek(&reader->base, 0), Result::Success);
    EXPECT_FALSE(reader->gaveUp);

    // A seek re-opens the file: once it is gone the seek fails and the reader keeps its stream.
    std::filesystem::remove(file);
    EXPECT_EQ(audio::core::DataSourceSeek(&reader->base, 4800), Result::Error);
    // Unlike a failed openAudio, which leaves the reader closed, a failed seek must not take away
    // the stream that is already there.
    EXPECT_TRUE(reader->isOpen());
}

// ------------------------------------------------------------ video, subtitles

TEST(MatroskaVideo, PacketsKeyframesSeekAndSubtitleCues) {
    // Covers the video side on one film: packets with subtitles gathered along the way, a seek to
    // a keyframe, and the separate function that reads subtitles alone.
    TempDir dir;
    const std::string srt = (dir / "s.srt").string();
    testsupport::WriteFile(srt,
                           "1\n00:00:00,500 --> 00:00:01,250\nHello\n\n2\n00:00:02,000 --> 00:00:02,500\nWorld\n\n");
    const std::string file = (dir / "film.mkv").string();
    ASSERT_TRUE(testmedia::Ffmpeg(
        "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 " + testmedia::ToneInput("stereo", 2, 48000, 3.0) + "-i \"" +
        srt + "\" -map 0:v -map 1:a -map 2:s -c:v mpeg4 -g 25 -c:a pcm_s16le -c:s srt \"" + file + "\""));
    const auto videoTracks = audio::ListMatroskaVideoTracks(file);
    ASSERT_EQ(videoTracks.size(), 1u);
    const auto subtitleTracks = audio::ListMatroskaSubtitleTracks(file);
    ASSERT_EQ(subtitleTracks.size(), 1u);

    auto reader = std::make_unique<MatroskaReader>();
    ASSERT_TRUE(reader->openVideo(file, videoTracks[0].number));
    EXPECT_EQ(reader->audioTrackList().size(), 1u);
    // Has to come before the packets are read, because the cues are collected while readPacket
    // walks through the file.
    EXPECT_TRUE(reader->selectSubtitleTrack(subtitleTracks[0].number));
    std::vector<uint8_t> packet;
    int packets = 0, keyframes = 0;
    double lastTime = -1;
    while (reader->readPacket(packet)) {
        ++packets;
        keyframes += reader->blockKeyframe;
        // Packets come in the order of the file, and their times may step back a little; up to 0.2
        // s is accepted.
        EXPECT_GE(reader->blockTime + 1e-9, lastTime - 0.2);
        lastTime = reader->blockTime;
    }
    // Three seconds at 25 pictures a second. With a keyframe at least every 25 pictures, pictures
    // 0, 25 and 50 give the minimum of three.
    EXPECT_EQ(packets, 75);
    EXPECT_GE(keyframes, 3);
    std::vector<audio::SubtitleCue> cues;
    // The cues are taken after the last packet, when the walk has passed both subtitle blocks.
    ASSERT_TRUE(reader->takeSubtitleCues(cues));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NEAR(cues[0].start, 0.5, 1e-6);
    EXPECT_NEAR(cues[0].end, 1.25, 1e-6);
    EXPECT_EQ(cues[1].text, "World");

    EXPECT_FALSE(reader->keyframeTimes().empty());
    double landed = -1;
    // Decoding can start just at a keyframe, so the seek reports where it landed, at or before the
    // requested time. The caller has to decode from there up to 2.1 s.
    ASSERT_TRUE(reader->seekVideo(2.1, &landed));
    EXPECT_LE(landed, 2.1);
    ASSERT_TRUE(reader->readPacket(packet));
    // The first packet after the seek must lie between the landing point and the target; an
    // earlier one would mean the reader was left at a wrong place.
    EXPECT_GE(reader->blockTime, landed - 1e-9);
    EXPECT_LE(reader->blockTime, 2.1);
    EXPECT_FALSE(reader->selectSubtitleTrack(0));

    // The subtitle reader: all cues, or stopped by its callback after the first.
    const auto all = audio::ReadMatroskaSubtitles(file, subtitleTracks[0].number, nullptr, 0.0, nullptr);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "Hello");
    int calls = 0;
    // Starts as true so that the check below shows the function wrote false: reading from 0.0
    // needs no seek.
    bool seeked = true;
    audio::ReadMatroskaSubtitles(
        file, subtitleTracks[0].number, [&](const audio::SubtitleCue&) { return ++calls < 1; }, 0.0, &seeked);
    // The callback returns ++calls < 1, which is false on its first call, and false means stop. A
    // second call would show that the request was ignored.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(seeked);
    EXPECT_TRUE(audio::ReadMatroskaSubtitles(file, 99, nullptr, 0.0, nullptr).empty());
}

} // namespace

namespace {

// In feed mode the reader has no file: the caller names the codec, channels and rate and hands
// over packets one by one.
TEST(MatroskaFeed, CompressedPacketsInFloatFramesOut) {
    struct Refusal {
        const char* codec;
        int channels;
        int rate;
    } refusals[] = {{"A_AC3", 9, 48000}, {"A_AC3", 2, 800}, {"", 2, 48000}, {"A_TRUEHD", 2, 48000}};
    for (const Refusal& r : refusals) {
        auto reader = std::make_unique<MatroskaReader>();
        EXPECT_FALSE(reader->openFeed(r.codec, r.channels, r.rate, {}, 0)) << r.codec << " " << r.channels;
        // A refused openFeed must leave the reader outside feed mode, so that no packets are
        // accepted for a decoder that was not set up.
        EXPECT_FALSE(reader->feedMode);
    }

    TempDir dir;
    const std::string mp2 = (dir / "a.mp2").string();
    const std::string ac3 = (dir / "a.ac3").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-c:a mp2 -b:a 128k \"" + mp2 + "\""));
    ASSERT_TRUE(
        testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-c:a ac3 -b:a 192k \"" + ac3 + "\""));

    // MPEG audio cut into packets that split frames: every frame decodes once its rest arrives.
    const std::string bytes = testsupport::ReadFile(mp2);
    auto reader = std::make_unique<MatroskaReader>();
    ASSERT_TRUE(reader->openFeed("A_MPEG/L2", 2, 48000, {}, 0));
    size_t frames = 0;
    std::vector<float> out;
    // An MPEG layer II frame at 128 kbit/s and 48 kHz is 144 * 128000 / 48000 = 384 bytes. The
    // first piece of 500 bytes thus holds one frame and 116 bytes of the next, which have to be
    // kept until the following call.
    for (size_t at = 0; at < bytes.size(); at += 500) {
        const std::string piece = bytes.substr(at, 500);
        // A false result is no error here: a piece may complete no frame. The output is
        // interleaved stereo, so half its size is the number of frames.
        if (reader->decodeFedPacket(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), out))
            frames += out.size() / 2;
    }
    // The sound library's MPEG-audio decoder gives each frame out when the next one arrives, so the
    // last frame stays inside it.
    EXPECT_GE(frames, (bytes.size() / 384 - 1) * 1152);
    // A frame holds 1152 samples per channel, and no more can come out than went in; more would
    // mean that leftover bytes were decoded twice.
    EXPECT_LE(frames, bytes.size() / 384 * 1152);

    // AC-3 frames one per packet.
    const std::string ac3Bytes = testsupport::ReadFile(ac3);
    // The same reader is opened again for another codec, so nothing of the MPEG feed, such as a
    // partly filled frame, may carry over.
    ASSERT_TRUE(reader->openFeed("A_AC3", 2, 48000, {}, 0));
    frames = 0;
    for (size_t at = 0; at + 768 <= ac3Bytes.size(); at += 768) { // 192 kbit/s at 48 kHz: 768-byte frames
        // Every packet is a whole frame here, so each one has to give sound at once, the first
        // included.
        ASSERT_TRUE(reader->decodeFedPacket(reinterpret_cast<const uint8_t*>(ac3Bytes.data()) + at, 768, out));
        frames += out.size() / 2;
    }
    // An AC-3 frame holds 1536 samples per channel. The count is exact because, unlike with the
    // MPEG feed above, no frame stays behind in the decoder.
    EXPECT_EQ(frames, ac3Bytes.size() / 768 * 1536);
    EXPECT_EQ(reader->audio.channels, 2u);
}

} // namespace
