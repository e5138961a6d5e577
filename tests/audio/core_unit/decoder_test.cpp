/*
 * Checks the decoder from end to end. Files encoded by sox and ffmpeg are decoded and compared
 * with ffmpeg's own decoding, then read again after seeks, with conversion and through file
 * callbacks. A second group plugs in fake back-ends that log their calls in the global gTrial and
 * answer as the test tells them, which shows the order in which the decoder tries them. The last
 * group feeds it damaged, refused and missing files. Tests that use the shared media folder first
 * assert that it was built, and tests that use gTrial reset it before each scenario.
 */
#include "audio/core/decoder.h"
#include "audio/core/media_fixture.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace audio::core;
using audiotest::Quote;
using audiotest::RunQuiet;

namespace {

// A stereo test signal: 440 Hz left, 660 Hz right, 2 s at 44100 Hz (48000 for the MP3 case).
struct FormatCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* file;
    const char* makeArgs; // sox output options, or "ffmpeg:" + encoder options
    const char* backend;
    double minSnrDb; // against ffmpeg's decoding of the same file
};

// Both sides of the SNR comparison decode the same encoded file, so what a lossy encoder threw
// away does not count against the limit; only differences between the two decoders do.
const FormatCase kFormats[] = {
    {"wav16", "s16.wav", "-b 16 -e signed-integer", "sndfile", 200},
    {"wav24", "s24.wav", "-b 24 -e signed-integer", "sndfile", 200},
    {"wav32", "s32.wav", "-b 32 -e signed-integer", "sndfile", 130},
    {"wavfloat", "f32.wav", "-b 32 -e floating-point", "sndfile", 200},
    {"aiff", "s16.aiff", "-b 16", "sndfile", 200},
    {"flac", "s24.flac", "-b 24", "sndfile", 200},
    {"mp3", "lame.mp3", "ffmpeg:-c:a libmp3lame -b:a 192k", "mpg123", 40},
    // Without the LAME Info header the length is measured by scanning the file.
    {"mp3noinfo", "noinfo.mp3", "ffmpeg:-c:a libmp3lame -b:a 192k -write_xing 0", "mpg123", 40},
};

// Holds one encoded file for each entry of kFormats, all made from a single float WAV. The first
// command that fails clears ok_, and the short-circuit && then skips the remaining ones, so a test
// needs to check ok() only once.
class MediaFolder {
public:
    MediaFolder() {
        source_ = dir_.str() + "/source.wav";
        // One sine per channel for 2 s, which is 88200 frames at 44100 Hz, 6 dB down.
        ok_ = RunQuiet("sox -n -r 44100 -c 2 -b 32 -e floating-point " + Quote(source_) +
                       " synth 2 sine 440 sine 660 gain -6");
        for (const FormatCase& c : kFormats) {
            const std::string out = path(c.file);
            const std::string args = c.makeArgs;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; substr(7) below then drops the seven characters of "ffmpeg:".
            if (args.rfind("ffmpeg:", 0) == 0)
                ok_ = ok_ &&
                      RunQuiet("ffmpeg -y -v error -i " + Quote(source_) + " " + args.substr(7) + " " + Quote(out));
            else
                ok_ = ok_ && RunQuiet("sox " + Quote(source_) + " " + args + " " + Quote(out));
        }
    }
    std::string path(const std::string& name) const { return dir_.str() + "/" + name; }
    bool ok() const { return ok_; }
    const std::string& source() const { return source_; }

private:
    testsupport::TempDir dir_{"ulvo-decoder"};
    std::string source_;
    bool ok_ = false;
};

// Built on the first call and shared by every later one, so the external encoders run once per
// process, and not at all if no test that needs them is selected.
MediaFolder& Media() {
    static MediaFolder media;
    return media;
}

// Reads to the first result that is not Success, so an error ends the loop just as the end of the
// stream does; callers compare the size to tell them apart. The decoder must be initialised,
// because its channel count sizes the buffer.
std::vector<float> ReadAll(Decoder& d, uint64_t chunk = 1000) {
    uint32_t ch = 0;
    d.getDataFormat(nullptr, &ch, nullptr);
    std::vector<float> all, buf(chunk * ch);
    for (;;) {
        uint64_t got = 0;
        const Result r = d.readFrames(buf.data(), chunk, &got);
        // Appended before the result is looked at, so frames delivered together with a final
        // result other than Success are kept.
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(got * ch));
        if (r != Result::Success) break;
    }
    return all;
}

class DecoderFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecoderFormats, DecodesLikeFfmpegAndSeeksExactly) {
    ASSERT_TRUE(Media().ok());
    const FormatCase& c = GetParam();
    const std::string path = Media().path(c.file);
    // Zero channels and zero rate keep those of the file, which are checked below as 2 and 44100.
    DecoderConfig cfg = DecoderConfigInit(SampleFormat::F32, 0, 0);
    Decoder d;
    ASSERT_EQ(d.initFile(path.c_str(), &cfg), Result::Success);
    EXPECT_STREQ(d.backendName(), c.backend);
    SampleFormat f;
    uint32_t ch = 0, rate = 0;
    ASSERT_EQ(d.getDataFormat(&f, &ch, &rate), Result::Success);
    EXPECT_EQ(f, SampleFormat::F32);
    EXPECT_EQ(ch, 2u);
    EXPECT_EQ(rate, 44100u);
    uint64_t length = 0;
    ASSERT_EQ(d.getLength(&length), Result::Success);

    // Reads of 777 frames do not line up with codec blocks such as MP3's 1152, so the decoder has
    // to carry the rest of a block over to the next read.
    const std::vector<float> all = ReadAll(d, 777);
    const std::vector<float> ref = audiotest::FfmpegDecode(path, 2);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(all.size() / 2, length);
    // The sizes count samples of both channels, so the tolerance is one MP3 frame of 1152 samples
    // per channel.
    EXPECT_NEAR(static_cast<double>(all.size()), static_cast<double>(ref.size()), 2.0 * 1152);
    EXPECT_GT(audiotest::SnrDb(ref, all), c.minSnrDb);
    uint64_t cursor = 0;
    d.getCursor(&cursor);
    EXPECT_EQ(cursor, length);
    uint64_t got = 99;
    float dummy[4];
    EXPECT_EQ(d.readFrames(dummy, 2, &got), Result::AtEnd);
    EXPECT_EQ(got, 0u);

    // Seeking anywhere then reading gives exactly what continuous reading gave there.
    for (const uint64_t target : {uint64_t(0), uint64_t(12345), length / 2, length - 100, uint64_t(1)}) {
        // The targets jump forwards and backwards, and the first one starts from the end of the
        // stream, so a seek must also clear the at-end state.
        ASSERT_EQ(d.seekToFrame(target), Result::Success) << target;
        std::vector<float> piece(2 * 500);
        ASSERT_EQ(d.readFrames(piece.data(), 500, &got), Result::Success);
        // At length - 100 only 100 frames are left: the read is short but still a Success.
        ASSERT_EQ(got, std::min<uint64_t>(500, length - target));
        d.getCursor(&cursor);
        EXPECT_EQ(cursor, target + got);
        // Compared bit for bit. A codec whose output depends on earlier frames, as MP3's does,
        // therefore has to rebuild that state before it delivers the target frame.
        for (uint64_t i = 0; i < got * 2; ++i)
            ASSERT_EQ(piece[i], all[target * 2 + i]) << c.name << " target " << target << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DecoderFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, ConvertsFormatChannelsAndRate) {
    ASSERT_TRUE(Media().ok());
    const std::string path = Media().path("s16.wav");
    struct Case {
        SampleFormat format;
        uint32_t channels, rate;
    } cases[] = {{SampleFormat::S16, 2, 44100},
                 {SampleFormat::F32, 1, 44100},
                 {SampleFormat::F32, 2, 48000},
                 {SampleFormat::S32, 6, 22050}};
    for (const Case& c : cases) {
        DecoderConfig cfg = DecoderConfigInit(c.format, c.channels, c.rate);
        Decoder d;
        ASSERT_EQ(d.initFile(path.c_str(), &cfg), Result::Success);
        SampleFormat f;
        uint32_t ch, rate;
        d.getDataFormat(&f, &ch, &rate);
        EXPECT_EQ(f, c.format);
        EXPECT_EQ(ch, c.channels);
        EXPECT_EQ(rate, c.rate);
        uint64_t length = 0;
        d.getLength(&length);
        // The length is counted in output frames, so the same 2 s give 88200 at 44100 Hz, 96000 at
        // 48000 Hz and 44100 at 22050 Hz.
        EXPECT_NEAR(static_cast<double>(length), 2.0 * c.rate, 2.0);
        const uint32_t bps = BytesPerSample(c.format);
        // Every read below asks for 1000 frames whatever is left, so the buffer needs room past
        // the reported length for the last requests.
        std::vector<unsigned char> buf(static_cast<size_t>(length + 4000) * ch * bps);
        uint64_t total = 0, got = 0;
        while (d.readFrames(buf.data() + total * ch * bps, 1000, &got) == Result::Success)
            total += got;
        EXPECT_NEAR(static_cast<double>(total), 2.0 * c.rate, 64.0);
        if (c.format == SampleFormat::F32) {
            const float* samples = reinterpret_cast<const float*>(buf.data());
            // Mono is the average of 440 and 660 Hz; check the stereo/resampled cases keep 440 Hz on the left.
            if (ch == 2) {
                // The frequency is worked out with the requested rate. Had the samples only been
                // relabelled from 44100 to 48000 Hz, the tone would measure 440 * 48000 / 44100,
                // about 479 Hz, and fail.
                EXPECT_NEAR(audiotest::ZeroCrossingFrequency(samples, total, ch, 0, c.rate), 440.0, 1.0);
            }
        }
    }
}

// ------------------------------------------------------------------ custom back-ends

// Frame i holds i / 16 (mono f32): exact, and within the range the decoder lets through.
struct FakeSource {
    // Must stay the first member: the callbacks get a pointer to this base and cast it back to
    // FakeSource.
    DataSource base;
    uint64_t cursor = 0;
    uint64_t length = 100;
};

// Delivers what is left and reports the end only when that is nothing. With the cursor at 90 of
// 100, a request for 20 gives 10 frames and Success, and the next one gives 0 and AtEnd.
Result FakeRead(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* s = reinterpret_cast<FakeSource*>(ds);
    // The subtraction is unsigned, so it relies on the cursor never being past the length.
    const uint64_t n = std::min(frames, s->length - s->cursor);
    for (uint64_t i = 0; i < n; ++i)
        static_cast<float*>(out)[i] = static_cast<float>(s->cursor + i) / 16.0f;
    s->cursor += n;
    *read = n;
    return n > 0 ? Result::Success : Result::AtEnd;
}
Result FakeSeek(DataSource* ds, uint64_t f) {
    reinterpret_cast<FakeSource*>(ds)->cursor = f;
    return Result::Success;
}
// Writes the format, channels and rate without checking the pointers, so the caller must pass all
// three.
Result FakeFormat(DataSource*, SampleFormat* f, uint32_t* c, uint32_t* r, Channel* map, size_t cap) {
    *f = SampleFormat::F32;
    *c = 1;
    *r = 8000;
    StandardChannelMap(1, map, cap);
    return Result::Success;
}
Result FakeCursor(DataSource* ds, uint64_t* c) {
    *c = reinterpret_cast<FakeSource*>(ds)->cursor;
    return Result::Success;
}
Result FakeLength(DataSource* ds, uint64_t* l) {
    *l = reinterpret_cast<FakeSource*>(ds)->length;
    return Result::Success;
}
const DataSourceVtable kFakeVtable = {FakeRead, FakeSeek, FakeFormat, FakeCursor, FakeLength, nullptr, 0};

// Each back-end records that it was asked and answers with its configured result.
struct Trial {
    // Numbers of the back-ends in the order they were asked to open a file.
    std::vector<int> calls;
    // Indexed by back-end number. A fresh Trial makes every back-end refuse, so a test sets only
    // the answers that differ.
    Result answers[4] = {Result::NoBackend, Result::NoBackend, Result::NoBackend, Result::NoBackend};
    int uninits = 0;
    std::string lastPath;
};
// Shared by all the fake back-ends and passed to them as user data. Assign a new Trial before each
// scenario, or calls from the one before stay in the log.
Trial gTrial;

// The template argument tells the back-ends apart, since they all receive the same user pointer. A
// refusal returns before anything is allocated and leaves *out untouched. On success the new
// source passes to the decoder, which hands it back through TrialUninit.
template <int N> Result TrialInitFile(void* user, const char* path, const DecodingBackendConfig*, DataSource** out) {
    EXPECT_EQ(user, &gTrial);
    gTrial.calls.push_back(N);
    gTrial.lastPath = path;
    if (gTrial.answers[N] != Result::Success) return gTrial.answers[N];
    auto* s = new FakeSource();
    DataSourceInit(&s->base, &kFakeVtable);
    *out = &s->base;
    return Result::Success;
}
// Refuses to open from a stream and records nothing, so only opens by path show up in
// gTrial.calls.
Result NoStreamInit(void*, DecoderReadProc, DecoderSeekProc, DecoderTellProc, void*, const DecodingBackendConfig*,
                    DataSource**) {
    return Result::NotImplemented;
}
// Frees what TrialInitFile allocated; the count shows that the decoder gives each source back
// exactly once.
void TrialUninit(void*, DataSource* ds) {
    ++gTrial.uninits;
    delete reinterpret_cast<FakeSource*>(ds);
}

const DecodingBackend kTrial0 = {NoStreamInit, TrialInitFile<0>, nullptr, TrialUninit};
const DecodingBackend kTrial1 = {NoStreamInit, TrialInitFile<1>, nullptr, TrialUninit};
const DecodingBackend kTrial2 = {NoStreamInit, TrialInitFile<2>, nullptr, TrialUninit};
// The position in this list is both the order of trial and the value customBackendIndex() reports.
const DecodingBackend* const kTrialList[] = {&kTrial0, &kTrial1, &kTrial2};

// The count must match the length of kTrialList.
DecoderConfig TrialConfig() {
    DecoderConfig cfg = DecoderConfigInit(SampleFormat::F32, 0, 0);
    cfg.customBackends = kTrialList;
    cfg.customBackendCount = 3;
    cfg.customBackendUserData = &gTrial;
    return cfg;
}

TEST(DecoderBackends, TriedInOrderAndEveryFailureMovesOn) {
    ASSERT_TRUE(Media().ok());
    const std::string wav = Media().path("s16.wav");
    // Results that sound final, such as OutOfMemory or InvalidArgs, are in the list on purpose:
    // none of them may stop the search.
    const Result failures[] = {Result::NoBackend,   Result::InvalidFile,    Result::InvalidArgs,
                               Result::OutOfMemory, Result::NotImplemented, Result::Error};
    for (const Result failure : failures) {
        gTrial = Trial{};
        gTrial.answers[0] = failure;
        gTrial.answers[1] = Result::Success;
        DecoderConfig cfg = TrialConfig();
        Decoder d;
        ASSERT_EQ(d.initFile(wav.c_str(), &cfg), Result::Success) << ResultDescription(failure);
        // Back-end 2 is missing from the log because the search ends at the first success.
        EXPECT_EQ(gTrial.calls, (std::vector<int>{0, 1}));
        EXPECT_EQ(d.customBackendIndex(), 1);
        EXPECT_EQ(gTrial.lastPath, wav);
        float buf[10];
        uint64_t got = 0;
        // The fake source has 100 frames, so from 90 exactly the 10 requested remain, and the
        // first holds 90 / 16 = 5.625.
        ASSERT_EQ(d.seekToFrame(90), Result::Success);
        ASSERT_EQ(d.readFrames(buf, 10, &got), Result::Success);
        EXPECT_EQ(got, 10u);
        EXPECT_EQ(buf[0], 90.0f / 16.0f);
        // Called by hand, ahead of the destructor, so that the count can be checked while the test
        // still runs.
        d.uninit();
        EXPECT_EQ(gTrial.uninits, 1);
    }

    // All refuse: a WAV file still reaches the built-in decoder.
    gTrial = Trial{};
    DecoderConfig cfg = TrialConfig();
    Decoder d;
    ASSERT_EQ(d.initFile(wav.c_str(), &cfg), Result::Success);
    EXPECT_EQ(gTrial.calls, (std::vector<int>{0, 1, 2}));
    EXPECT_STREQ(d.backendName(), "sndfile");
    // -1 stands for a decoder that is not one of the custom back-ends.
    EXPECT_EQ(d.customBackendIndex(), -1);
}

TEST(DecoderBackends, ForcedEncodingWithoutBuiltinNeverFallsBack) {
    ASSERT_TRUE(Media().ok());
    for (const char* file : {"s16.wav", "lame.mp3", "s24.flac"}) {
        gTrial = Trial{};
        DecoderConfig cfg = TrialConfig();
        // No built-in decoder handles this encoding. The custom ones are still asked, all three,
        // and after their refusal the result is NoBackend even for files a built-in could play.
        cfg.encodingFormat = EncodingFormat::Vorbis;
        Decoder d;
        EXPECT_EQ(d.initFile(Media().path(file).c_str(), &cfg), Result::NoBackend) << file;
        EXPECT_EQ(gTrial.calls, (std::vector<int>{0, 1, 2}));
        EXPECT_FALSE(d.isInitialised());
    }
    // Naming one built-in encoding keeps only that decoder.
    DecoderConfig mp3Only = DecoderConfigInit(SampleFormat::F32, 0, 0);
    mp3Only.encodingFormat = EncodingFormat::Mp3;
    Decoder d;
    EXPECT_NE(d.initFile(Media().path("s16.wav").c_str(), &mp3Only), Result::Success);
    // The same object is used again after its failed open, so a failure must leave it ready for
    // another try.
    EXPECT_EQ(d.initFile(Media().path("lame.mp3").c_str(), &mp3Only), Result::Success);
}

// ------------------------------------------------------------------ virtual file system

struct CountingVfs {
    // The callbacks receive no user pointer, so the counters have to be static; a test sets them
    // to zero before the open it wants to count.
    static inline int opens = 0, reads = 0, closes = 0;
    static Result open(const char* path, uint32_t mode, VfsFile* f) {
        ++opens;
        return DefaultVfs()->onOpen(path, mode, f);
    }
    static Result close(VfsFile f) {
        ++closes;
        return DefaultVfs()->onClose(f);
    }
    static Result read(VfsFile f, void* d, size_t n, size_t* got) {
        ++reads;
        return DefaultVfs()->onRead(f, d, n, got);
    }
};
// Only open, close and read are counted; the other entries are the default file system's own
// functions.
const VfsCallbacks kCountingVfs = {CountingVfs::open,     CountingVfs::close,   CountingVfs::read,
                                   DefaultVfs()->onWrite, DefaultVfs()->onSeek, DefaultVfs()->onTell,
                                   DefaultVfs()->onInfo};

TEST(DecoderVfs, DecodesEveryBuiltinFormatThroughTheCallbacks) {
    ASSERT_TRUE(Media().ok());
    for (const char* file : {"s16.wav", "s24.flac", "s16.aiff", "lame.mp3"}) {
        const std::string path = Media().path(file);
        Decoder viaFile, viaVfs;
        DecoderConfig cfg = DecoderConfigInit(SampleFormat::F32, 0, 0);
        ASSERT_EQ(viaFile.initFile(path.c_str(), &cfg), Result::Success);
        CountingVfs::opens = CountingVfs::reads = CountingVfs::closes = 0;
        ASSERT_EQ(viaVfs.initVfs(&kCountingVfs, path.c_str(), &cfg), Result::Success) << file;
        const std::vector<float> a = ReadAll(viaFile), b = ReadAll(viaVfs);
        EXPECT_GT(CountingVfs::reads, 0);
        EXPECT_EQ(CountingVfs::opens, 1);
        ASSERT_EQ(a.size(), b.size()) << file;
        // Both routes must give identical samples, not merely close ones.
        EXPECT_EQ(audiotest::MaxAbsDiff(a, b), 0.0f) << file;
        viaVfs.uninit();
        // The handle belongs to the decoder, and by the time uninit returns it must have been
        // closed, once.
        EXPECT_EQ(CountingVfs::closes, 1);
    }
    // The custom back-ends see the stream open (and refuse it); a missing file is reported as missing.
    gTrial = Trial{};
    DecoderConfig cfg = TrialConfig();
    Decoder d;
    EXPECT_EQ(d.initVfs(&kCountingVfs, Media().path("s16.wav").c_str(), &cfg), Result::Success);
    // The log is empty because the stream entry records nothing; a call by path, which would
    // bypass the callbacks, would have left a number here.
    EXPECT_TRUE(gTrial.calls.empty());
    EXPECT_EQ(d.initVfs(&kCountingVfs, Media().path("missing.wav").c_str(), &cfg), Result::DoesNotExist);
}

// ------------------------------------------------------------------ broken input

TEST(DecoderBrokenInput, TruncatedAndGarbageFilesFailCleanly) {
    ASSERT_TRUE(Media().ok());
    testsupport::TempDir dir("ulvo-broken");
    // The fixed seed gives the same garbage and the same corruption on every run, so a failure can
    // be repeated.
    std::mt19937 rng(7);
    std::string garbage(64 * 1024, '\0');
    for (char& c : garbage)
        c = static_cast<char>(rng());
    struct Case {
        std::string name;
        std::string bytes;
        bool mayOpen; // a truncated file may still open and play what is there
    };
    std::vector<Case> cases;
    cases.push_back({"garbage.wav", garbage, false});
    cases.push_back({"garbage.mp3", garbage, false});
    cases.push_back({"garbage.flac", garbage, false});
    cases.push_back({"empty.wav", "", false});
    // Thirty bytes end inside the WAV header, before any sample.
    cases.push_back({"header.wav", testsupport::ReadFile(Media().path("s16.wav")).substr(0, 30), false});
    for (const char* f : {"s16.wav", "s24.flac", "s16.aiff", "lame.mp3"}) {
        const std::string whole = testsupport::ReadFile(Media().path(f));
        cases.push_back({std::string("half-") + f, whole.substr(0, whole.size() / 2), true});
        std::string corrupt = whole;
        // The first 200 bytes stay whole, so the file can still be recognised; after that every
        // 97th byte is replaced.
        for (size_t i = 200; i < corrupt.size(); i += 97)
            corrupt[i] = static_cast<char>(rng());
        cases.push_back({std::string("corrupt-") + f, corrupt, true});
    }
    for (const Case& c : cases) {
        const std::string path = dir.str() + "/" + c.name;
        testsupport::WriteFile(path, c.bytes);
        Decoder d;
        // Fixing two channels keeps the 2 * 4096 float buffer large enough whatever channel count
        // a damaged header claims.
        DecoderConfig cfg = DecoderConfigInit(SampleFormat::F32, 2, 48000);
        const Result r = d.initFile(path.c_str(), &cfg);
        if (!c.mayOpen) {
            EXPECT_EQ(r, Result::NoBackend) << c.name;
            continue;
        }
        // Refusing a cut or corrupted file is as acceptable as playing it; only what follows a
        // successful open is judged.
        if (r != Result::Success) continue;
        // Whatever opened must read to a clean end, without hanging, within a sane number of frames.
        std::vector<float> buf(2 * 4096);
        uint64_t total = 0, got = 0;
        int calls = 0;
        // The count rises only on successful reads and stops the loop at 1000, so a decoder that
        // never reports an end fails the check below instead of hanging the test.
        while (d.readFrames(buf.data(), 4096, &got) == Result::Success && ++calls < 1000)
            total += got;
        EXPECT_LT(calls, 1000) << c.name;
        // The source lasts 2 s, or 96000 frames at 48000 Hz; the limit of 144000 leaves one second
        // of slack.
        EXPECT_LT(total, 48000u * 3) << c.name;
        // The results are ignored: a seek and a read after the end of damaged data may fail, but
        // must return.
        d.seekToFrame(1000);
        d.readFrames(buf.data(), 4096, &got);
    }
}

// Files the built-in decoders do not read (Ogg Vorbis and Opus, whole, cut short or damaged) are refused again and
// again, as a playlist that tries them does, without leaving memory behind each time: libsndfile, which would
// recognise Ogg and leak on its way out of a failed open, is never asked about them.
TEST(DecoderBrokenInput, RefusedOggFilesLeaveNothingBehind) {
    testsupport::TempDir dir("ulvo-refused-ogg");
    struct Source {
        const char* name;
        const char* encode;
    };
    const Source sources[] = {{"v.ogg", "-c:a libvorbis"}, {"o.opus", "-c:a libopus"}};
    std::vector<std::string> files;
    for (const Source& source : sources) {
        const std::string path = dir.str() + "/" + source.name;
        ASSERT_TRUE(
            RunQuiet("ffmpeg -y -v error -f lavfi -i sine=f=440:d=1 " + std::string(source.encode) + " " + Quote(path)))
            << source.name;
        const std::string whole = testsupport::ReadFile(path);
        files.push_back(path);
        for (const size_t keep : {size_t(200), whole.size() / 2}) {
            files.push_back(dir.str() + "/cut" + std::to_string(keep) + "-" + source.name);
            testsupport::WriteFile(files.back(), whole.substr(0, keep));
        }
        std::string damaged = whole;
        // Leaves the first 60 bytes alone, so the file still begins like Ogg. XOR with a non-zero
        // value is sure to change each byte it touches, which a random replacement is not.
        for (size_t i = 60; i < damaged.size(); i += 37)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        files.push_back(dir.str() + "/damaged-" + source.name);
        testsupport::WriteFile(files.back(), damaged);
    }
    const auto attempts = [&](int rounds) {
        for (int round = 0; round < rounds; ++round)
            for (const std::string& file : files) {
                // A new decoder for each file, so its destructor has run before the memory is
                // measured.
                Decoder d;
                DecoderConfig cfg = DecoderConfigInit(SampleFormat::F32, 2, 48000);
                EXPECT_NE(d.initFile(file.c_str(), &cfg), Result::Success) << file;
            }
    };
    attempts(3); // what the libraries keep once, for good
    // Bytes that malloc currently has handed out, as glibc counts them. The file list is complete
    // by now, so further growth comes from the attempts.
    const size_t before = mallinfo2().uordblks;
    attempts(100);
    // Signed, so that a heap that shrank gives a negative number and not a huge one.
    const long long grown = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(before);
    // Eight files tried 100 times make 800 refusals, so 64 KiB allows about 82 bytes for each; a
    // leak of even a small buffer per open goes over it.
    EXPECT_LT(grown, 64 * 1024) << grown / static_cast<long long>(100 * files.size()) << " bytes per refused file";
}

TEST(DecoderBrokenInput, BadArgumentsAndMissingFiles) {
    Decoder d;
    EXPECT_EQ(d.initFile(nullptr, nullptr), Result::InvalidArgs);
    EXPECT_EQ(d.initFile("", nullptr), Result::InvalidArgs);
    EXPECT_NE(d.initFile("/nonexistent/file.wav", nullptr), Result::Success);
    float buf[4];
    uint64_t got = 5;
    // The failed opens above leave the decoder uninitialised, so reading is refused and the preset
    // count of 5 is overwritten with 0.
    EXPECT_EQ(d.readFrames(buf, 2, &got), Result::InvalidOperation);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(d.seekToFrame(0), Result::InvalidOperation);
}

} // namespace
