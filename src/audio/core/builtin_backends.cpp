#include "audio/core/builtin_backends.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/mpeg_audio_header.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mpg123.h>
#include <new>
#include <sndfile.h>
#include <string>
#include <vector>

namespace audio::core::detail {

namespace {

thread_local EncodingFormat tSndfileFilter = EncodingFormat::Unknown;

// Byte access of a stream-based open.
struct StreamIo {
    DecoderReadProc read = nullptr;
    DecoderSeekProc seek = nullptr;
    DecoderTellProc tell = nullptr;
    void* user = nullptr;
    bool failed = false; // the byte source gave an error (a network that went away), not its end
};

// ---------------------------------------------------------------- libsndfile

struct SndfileSource {
    DataSource base;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    uint64_t cursor = 0;
    StreamIo io;
    bool floatSamples = false; // float or double PCM: values beyond full scale are possible, and damage shows as such
    DamagedFrameGuard guard;
    uint64_t silence = 0; // frames of a damaged span still to deliver as silence
    std::string path;     // of a file opened by path (empty when opened through the stream)
    // Frames a WAV file's data chunk says it holds (0 when unknown): more than the file holds when it was cut short,
    // which the library reads as the length of what is there.
    uint64_t statedFrames = 0;
    bool cutNoted = false;
};

const SF_VIRTUAL_IO* SndfileVirtualIo();

// A WAV file that ends clear of damage short of what its data chunk says it holds was cut (a copy or a recording that
// did not finish): what it holds plays and its end is the track's end; the sound missing up to the stated length is
// counted as lost and said once. Only a clear shortfall counts (a quarter of a second and a fiftieth of the length).
void SfNoteCutShort(SndfileSource* s, uint64_t at) {
    if (s->cutNoted || s->statedFrames <= at || s->info.samplerate <= 0) return;
    const uint64_t missing = s->statedFrames - at;
    if (missing < static_cast<uint64_t>(s->info.samplerate) / 4 || missing < s->statedFrames / 50) return;
    s->cutNoted = true;
    NoteLostDamagedFrames(missing);
    const double rate = s->info.samplerate;
    platform::Log("libsndfile: soubor je useknuty: konci v %.2f s, jeho datovy blok slibuje %.2f s (%llu snimku chybi) "
                  "- hraje se, co v nem je",
                  static_cast<double>(at) / rate, static_cast<double>(s->statedFrames) / rate,
                  static_cast<unsigned long long>(missing));
}

// Frames the data chunk of a RIFF WAVE file says it holds, from its header: the chunk's size over the format's block
// size. 0 when the bytes are no such file or the size is a placeholder (0, or all ones from a writer that could not
// go back to fill it in). `read(at, buffer, n)` gives the bytes from `at` on and returns how many it gave.
template <typename ReadAt> uint64_t WavStatedFrames(ReadAt read) {
    unsigned char head[12] = {};
    if (read(0, head, 12) < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return 0;
    uint64_t at = 12;
    uint32_t blockAlign = 0;
    // The chunks before the data are a few small ones; a header that reaches further is no header to go by.
    for (int chunk = 0; chunk < 64 && at < (uint64_t{1} << 20); ++chunk) {
        unsigned char c[8] = {};
        if (read(at, c, 8) < 8) return 0;
        const uint32_t size = c[4] | (c[5] << 8) | (c[6] << 16) | (static_cast<uint32_t>(c[7]) << 24);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            unsigned char f[14] = {};
            if (size < 14 || read(at + 8, f, 14) < 14) return 0;
            blockAlign = f[12] | (f[13] << 8);
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return 0;
            return size / blockAlign;
        }
        at += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
    return 0;
}

// Opens the file again from its start, for a decoder that damage left unable to go on (libFLAC refuses to seek or
// read after some errors). False when it no longer opens as the same stream.
bool SfReopen(SndfileSource* s) {
    if (s->file != nullptr) sf_close(s->file);
    SF_INFO info{};
    if (!s->path.empty()) {
        s->file = sf_open(s->path.c_str(), SFM_READ, &info);
    } else {
        s->io.seek(s->io.user, 0, SeekOrigin::Start);
        s->file = sf_open_virtual(const_cast<SF_VIRTUAL_IO*>(SndfileVirtualIo()), SFM_READ, &info, &s->io);
    }
    if (s->file == nullptr) return false;
    if (info.channels != s->info.channels || info.samplerate != s->info.samplerate || info.frames != s->info.frames) {
        sf_close(s->file);
        s->file = nullptr;
        return false;
    }
    return true;
}

// FLAC blocks are 4096 frames in nearly every encoder's output, and never above 65535.
constexpr sf_count_t kResyncStep = 4096;
constexpr sf_count_t kMaxResyncSpan = kResyncStep * 2;

// A read that ended before the stated length met damage: finds the next place past it that decodes (a seek makes
// libFLAC look for the frame sync before the target and decode from there), and returns how many frames from `at`
// are lost (delivered as silence), or -1 when nothing after `at` decodes. The file is opened afresh for each try, as
// the decoder that met the damage may refuse to go on.
int64_t SfResync(SndfileSource* s, uint64_t at) {
    const sf_count_t length = s->info.frames;
    float probe[64 * MaxChannels];
    // A quarter block's step over the first two blocks; past them (a long damaged stretch) in steps that grow by half
    // each time, so that a file damaged to its end costs a few dozen tries (each a seek through damage), not
    // thousands.
    sf_count_t step = kResyncStep / 4;
    for (sf_count_t target = static_cast<sf_count_t>(at) + step; target < length; target += step) {
        if (target - static_cast<sf_count_t>(at) > kMaxResyncSpan) step += step / 2;
        if (!SfReopen(s)) return -1;
        if (sf_seek(s->file, target, SEEK_SET) != target) continue;
        const sf_count_t want = std::min<sf_count_t>(64, length - target);
        if (sf_readf_float(s->file, probe, want) != want) continue;
        if (sf_seek(s->file, target, SEEK_SET) == target) return target - static_cast<sf_count_t>(at);
    }
    return -1;
}

sf_count_t VioLength(void* user) {
    auto* io = static_cast<StreamIo*>(user);
    int64_t here = 0, end = 0;
    if (io->tell(io->user, &here) != Result::Success) return -1;
    if (io->seek(io->user, 0, SeekOrigin::End) != Result::Success) return -1;
    if (io->tell(io->user, &end) != Result::Success) end = -1;
    io->seek(io->user, here, SeekOrigin::Start);
    return end;
}

// Seeks with a C `whence` and returns the new byte position, -1 on failure (what both libraries expect).
int64_t SeekAndTell(StreamIo* io, int64_t offset, int whence) {
    const SeekOrigin o = whence == SEEK_SET   ? SeekOrigin::Start
                         : whence == SEEK_CUR ? SeekOrigin::Current
                                              : SeekOrigin::End;
    if (io->seek(io->user, offset, o) != Result::Success) return -1;
    int64_t pos = 0;
    return io->tell(io->user, &pos) == Result::Success ? pos : -1;
}

sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
    return SeekAndTell(static_cast<StreamIo*>(user), offset, whence);
}

sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<StreamIo*>(user);
    size_t got = 0;
    const Result r = io->read(io->user, ptr, static_cast<size_t>(count), &got);
    if (r != Result::Success && r != Result::AtEnd && r != Result::Busy) io->failed = true;
    return static_cast<sf_count_t>(got);
}

sf_count_t VioWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t VioTell(void* user) {
    auto* io = static_cast<StreamIo*>(user);
    int64_t pos = 0;
    return io->tell(io->user, &pos) == Result::Success ? pos : -1;
}

const SF_VIRTUAL_IO* SndfileVirtualIo() {
    static const SF_VIRTUAL_IO vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};
    return &vio;
}

Result SfRead(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* s = reinterpret_cast<SndfileSource*>(ds);
    *read = 0;
    if (s->file == nullptr && s->silence == 0) return Result::AtEnd; // lost to damage up to the end
    const uint32_t channels = static_cast<uint32_t>(s->info.channels);
    const uint64_t length = static_cast<uint64_t>(s->info.frames);
    auto* dst = static_cast<float*>(out);
    uint64_t total = 0;
    while (total < frames) {
        if (s->silence > 0) {
            const uint64_t n = std::min(s->silence, frames - total);
            std::fill(dst + total * channels, dst + (total + n) * channels, 0.0f);
            s->silence -= n;
            total += n;
            continue;
        }
        if (s->file == nullptr) break; // lost to damage: only its silence was left
        const sf_count_t n = sf_readf_float(s->file, dst + total * channels, static_cast<sf_count_t>(frames - total));
        if (n > 0) {
            if (s->floatSamples) GuardFloatPcm(s->guard, dst + total * channels, static_cast<size_t>(n), channels);
            total += static_cast<uint64_t>(n);
            continue;
        }
        // A read that fails before the stated length is damage, not the end: what follows the damaged part plays,
        // the span lost goes out as silence so that the track keeps its length and timing.
        const uint64_t at = s->cursor + total;
        if (at >= length) {
            SfNoteCutShort(s, at);
            break;
        }
        // A source that failed (the network went away) is an error the caller has to hear, not damage to play over.
        if (s->io.failed) break;
        const std::string why = sf_strerror(s->file);
        const int64_t lost = SfResync(s, at);
        const uint64_t gap = lost > 0 ? static_cast<uint64_t>(lost) : length - at;
        platform::Log("libsndfile: poskozena data od snimku %llu z %llu (%s), vynechano %llu snimku%s",
                      static_cast<unsigned long long>(at), static_cast<unsigned long long>(length), why.c_str(),
                      static_cast<unsigned long long>(gap), lost > 0 ? "" : " (do konce)");
        NoteLostDamagedFrames(gap);
        s->guard.noteGap();
        s->silence = gap;
        // Nothing after the damage decodes: the decoder the last try left behind stands at no known place, and
        // reading it on would play past the stated length. A seek opens the file again.
        if (lost < 0 && s->file != nullptr) {
            sf_close(s->file);
            s->file = nullptr;
        }
    }
    s->cursor += total;
    *read = total;
    return total > 0 ? Result::Success : Result::AtEnd;
}

Result SfSeek(DataSource* ds, uint64_t frame) {
    auto* s = reinterpret_cast<SndfileSource*>(ds);
    if (s->file == nullptr && !SfReopen(s)) return Result::InvalidOperation;
    if (frame > static_cast<uint64_t>(s->info.frames)) return Result::OutOfRange;
    s->silence = 0;
    s->guard.reset();
    if (sf_seek(s->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
        // Damage met earlier may have left the decoder unable to seek, or the target lies in damage: from a fresh
        // open, or else from where the file decodes again after the target (silence up to there, as when reading).
        if (!SfReopen(s)) return Result::Error;
        if (sf_seek(s->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
            const int64_t lost = SfResync(s, frame);
            if (lost < 0) return Result::Error;
            NoteLostDamagedFrames(static_cast<uint64_t>(lost));
            s->guard.noteGap();
            s->silence = static_cast<uint64_t>(lost);
        }
    }
    s->cursor = frame;
    return Result::Success;
}

Result SfFormat(DataSource* ds, SampleFormat* f, uint32_t* c, uint32_t* r, Channel* map, size_t cap) {
    auto* s = reinterpret_cast<SndfileSource*>(ds);
    *f = SampleFormat::F32;
    *c = static_cast<uint32_t>(s->info.channels);
    *r = static_cast<uint32_t>(s->info.samplerate);
    StandardChannelMap(*c, map, cap);
    return Result::Success;
}

Result SfCursor(DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<SndfileSource*>(ds)->cursor;
    return Result::Success;
}

Result SfLength(DataSource* ds, uint64_t* length) {
    *length = static_cast<uint64_t>(reinterpret_cast<SndfileSource*>(ds)->info.frames);
    return Result::Success;
}

const DataSourceVtable kSndfileVtable = {SfRead, SfSeek, SfFormat, SfCursor, SfLength, nullptr, 0};

bool SndfileTypeAccepted(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const bool wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
                     major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF;
    const bool flac = major == SF_FORMAT_FLAC;
    switch (tSndfileFilter) {
    case EncodingFormat::Wav:
        return wav;
    case EncodingFormat::Flac:
        return flac;
    case EncodingFormat::Unknown:
        return wav || flac;
    default:
        return false;
    }
}

Result SfFinishOpen(SndfileSource* s, DataSource** out) {
    if (s->file == nullptr) {
        delete s;
        return Result::NoBackend;
    }
    if (!SndfileTypeAccepted(s->info.format) || s->info.channels <= 0 ||
        s->info.channels > static_cast<int>(MaxChannels) || s->info.samplerate <= 0 || s->info.frames < 0) {
        sf_close(s->file);
        delete s;
        return Result::NoBackend;
    }
    const int subtype = s->info.format & SF_FORMAT_SUBMASK;
    s->floatSamples = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    DataSourceInit(&s->base, &kSndfileVtable);
    *out = &s->base;
    return Result::Success;
}

// libsndfile recognises many more formats than those taken from it, and a failed open of some of them leaks (an Ogg
// stream that turns out not to be Vorbis leaves its Vorbis decoder's state behind, several kilobytes each time). It
// is handed only what it may be kept for: WAV and its relatives (RIFF, RIFX, RF64, Wave64), AIFF and FLAC, told by
// their first bytes, after an ID3v2 tag when one leads (FLAC files may carry one). `read(at, buffer, n)` gives the
// bytes from `at` on and returns how many it gave.
template <typename ReadAt> bool SndfileMayKnow(ReadAt read) {
    unsigned char head[10] = {};
    if (read(0, head, 10) < 4) return false;
    uint64_t at = 0;
    if (std::memcmp(head, "ID3", 3) == 0) {
        // The tag's size, seven bits a byte, without its own header, and its footer when the flags say there is one.
        uint64_t size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (head[i] & 0x7f);
        at = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
        if (read(at, head, 4) < 4) return false;
    }
    for (const char* magic : {"RIFF", "RIFX", "RF64", "riff", "FORM", "fLaC"})
        if (std::memcmp(head, magic, 4) == 0) return true;
    return false;
}

Result SfInitFile(void*, const char* path, const DecodingBackendConfig*, DataSource** out) {
    if (path == nullptr || out == nullptr) return Result::InvalidArgs;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return Result::NoBackend;
    const auto readAt = [file](uint64_t at, unsigned char* buffer, size_t n) -> size_t {
        if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0) return 0;
        return std::fread(buffer, 1, n, file);
    };
    const bool known = SndfileMayKnow(readAt);
    const uint64_t stated = known ? WavStatedFrames(readAt) : 0;
    std::fclose(file);
    if (!known) return Result::NoBackend;
    auto* s = new (std::nothrow) SndfileSource();
    if (s == nullptr) return Result::OutOfMemory;
    s->file = sf_open(path, SFM_READ, &s->info);
    s->path = path;
    s->statedFrames = stated;
    return SfFinishOpen(s, out);
}

Result SfInit(void*, DecoderReadProc r, DecoderSeekProc sk, DecoderTellProc t, void* user, const DecodingBackendConfig*,
              DataSource** out) {
    if (r == nullptr || sk == nullptr || t == nullptr || out == nullptr) return Result::InvalidArgs;
    // The stream is looked at from where it stands, and left there for the library.
    int64_t start = 0;
    if (t(user, &start) != Result::Success) return Result::NoBackend;
    const auto readAt = [&](uint64_t at, unsigned char* buffer, size_t n) -> size_t {
        if (sk(user, start + static_cast<int64_t>(at), SeekOrigin::Start) != Result::Success) return 0;
        size_t total = 0;
        while (total < n) {
            size_t got = 0;
            const Result result = r(user, buffer + total, n - total, &got);
            total += got;
            if (got == 0 || (result != Result::Success && result != Result::AtEnd)) break;
        }
        return total;
    };
    const bool known = SndfileMayKnow(readAt);
    const uint64_t stated = known ? WavStatedFrames(readAt) : 0;
    if (sk(user, start, SeekOrigin::Start) != Result::Success || !known) return Result::NoBackend;
    auto* s = new (std::nothrow) SndfileSource();
    if (s == nullptr) return Result::OutOfMemory;
    s->statedFrames = stated;
    s->io = StreamIo{r, sk, t, user};
    s->file = sf_open_virtual(const_cast<SF_VIRTUAL_IO*>(SndfileVirtualIo()), SFM_READ, &s->info, &s->io);
    return SfFinishOpen(s, out);
}

void SfUninit(void*, DataSource* ds) {
    if (ds == nullptr) return;
    auto* s = reinterpret_cast<SndfileSource*>(ds);
    if (s->file != nullptr) sf_close(s->file);
    DataSourceUninit(&s->base);
    delete s;
}

// ---------------------------------------------------------------- libmpg123

struct Mpg123Source {
    DataSource base;
    mpg123_handle* mh = nullptr;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint64_t cursor = 0;
    int64_t length = -1;
    StreamIo io;
    // A local file is read through a buffer of our own (the library's own file reader makes a system call for every
    // frame header and every frame); null for a stream. Closed after the handle that reads it.
    FILE* file = nullptr;
    // A decoded frame waits here until the guard has judged it: a damaged frame is judged before any of it goes out.
    std::vector<float> block;
    size_t blockFrames = 0;
    size_t blockPos = 0;
    bool blockEnded = false;
    bool foreign = false; // the library decodes frames of another layout than the stream's: they are passed over
    bool layer3 = false;  // the stream is Layer III (whose side information is checked frame by frame)
    // Where the last frame whose side information was checked ends (-1 = none), and the bytes of main data it left in
    // the bit reservoir for the frame right after it (-1 = unknown).
    off_t checkedEnd = -1;
    int32_t reservoirLeft = -1;
    int lastMode = -1;     // the channel mode of the frame that ends at checkedEnd
    int foreignFrames = 0; // frames since the layout changed
    bool cutNoted = false; // the stream was found to end inside a frame (said once)
    // The last frame of the stream's layout decoded (byte offset, size), to see what a resynchronisation passed over;
    // -1 = none.
    off_t lastFramePos = -1;
    int lastFrameSize = 0;
    // A damaged stretch being passed over: it began where the last frame before it (at damageFrame) ended (-1 =
    // none), and the stream resumed at the frame at resumePos, which counts as the stream's own once the next frame
    // follows it seamlessly (junk holds stray frame headers that the library decodes as frames).
    off_t damageFrom = -1;
    off_t damageFrame = -1;
    off_t resumePos = -1;
    // The pace of the frames that followed one another seamlessly, by which a damaged stretch is measured in frames.
    MpegStreamPace pace;
    // The bytes before the frame where the stream resumed, read back to find the frames the resynchronisation passed
    // over (allocated at the open: the read happens while decoding).
    std::vector<uint8_t> lookBack;
    DamagedFrameGuard guard;

    Mpg123Source() = default;
    Mpg123Source(const Mpg123Source&) = delete;
    Mpg123Source& operator=(const Mpg123Source&) = delete;
    ~Mpg123Source() {
        if (file != nullptr) std::fclose(file);
    }
};

// The largest frame: 1152 samples (Layer II and III).
constexpr size_t kMpgBlockFrames = 1152;
// Frames of another layout passed over before the stream counts as changed for good.
constexpr int kMaxForeignFrames = 200;
// Frames in a row that fail to decode before the rest of the stream counts as undecodable.
constexpr int kMaxFrameErrors = 100;

ssize_t MpgRead(void* user, void* buf, size_t count) {
    auto* io = static_cast<StreamIo*>(user);
    size_t got = 0;
    const Result r = io->read(io->user, buf, count, &got);
    if (r != Result::Success && r != Result::AtEnd) return got > 0 ? static_cast<ssize_t>(got) : -1;
    return static_cast<ssize_t>(got);
}

off_t MpgSeek(void* user, off_t offset, int whence) {
    return static_cast<off_t>(SeekAndTell(static_cast<StreamIo*>(user), offset, whence));
}

ssize_t MpgFileRead(void* user, void* buf, size_t count) {
    auto* file = static_cast<FILE*>(user);
    const size_t got = std::fread(buf, 1, count, file);
    if (got < count && std::ferror(file) != 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
    return static_cast<ssize_t>(got);
}

off_t MpgFileSeek(void* user, off_t offset, int whence) {
    auto* file = static_cast<FILE*>(user);
    if (fseeko(file, offset, whence) != 0) return -1;
    return ftello(file);
}

// Bytes a resynchronisation looks back over for frames it passed over (a few of the largest frames).
constexpr size_t kMpgLookBackBytes = 8192;

// Reads the `size` bytes before byte `end` into the look-back buffer and puts the file or stream back where the
// library left it; false when they cannot be read (a stream that keeps no bytes behind it).
bool MpReadBack(Mpg123Source* s, off_t end, size_t size) {
    if (static_cast<off_t>(size) > end || size > s->lookBack.size()) return false;
    if (s->file != nullptr) {
        const off_t here = ftello(s->file);
        if (here < 0 || fseeko(s->file, end - static_cast<off_t>(size), SEEK_SET) != 0) return false;
        const size_t got = std::fread(s->lookBack.data(), 1, size, s->file);
        std::clearerr(s->file);
        const bool back = fseeko(s->file, here, SEEK_SET) == 0;
        return back && got == size;
    }
    StreamIo& io = s->io;
    if (io.read == nullptr || io.seek == nullptr || io.tell == nullptr) return false;
    // A stream keeps a window of the bytes behind it (a few MiB over the network): a reach further back could cost
    // the stream itself.
    constexpr int64_t kStreamLookBackBytes = int64_t{1} << 20;
    int64_t here = 0;
    if (io.tell(io.user, &here) != Result::Success ||
        here - (static_cast<int64_t>(end) - static_cast<int64_t>(size)) > kStreamLookBackBytes ||
        io.seek(io.user, static_cast<int64_t>(end) - static_cast<int64_t>(size), SeekOrigin::Start) != Result::Success)
        return false;
    size_t total = 0;
    while (total < size) {
        size_t got = 0;
        const Result r = io.read(io.user, s->lookBack.data() + total, size - total, &got);
        total += got;
        if (got == 0 || (r != Result::Success && r != Result::AtEnd)) break;
    }
    const bool back = io.seek(io.user, here, SeekOrigin::Start) == Result::Success;
    return back && total == size;
}

// Frames of the stream that lie just before the frame at `at`, back to `from` at most: each a header that agrees
// with `stream` whose frame ends exactly where the next begins. The library's resynchronisation passes over such
// frames when a header it found in junk before them claims their bytes. Returns how many, and where the first begins.
int MpFramesPassedOver(Mpg123Source* s, off_t from, off_t at, const MpegAudioHeader& stream, off_t* chainStart) {
    *chainStart = at;
    const size_t span = static_cast<size_t>(std::min<off_t>(at - from, static_cast<off_t>(s->lookBack.size())));
    if (span < 4 || !MpReadBack(s, at, span)) return 0;
    const uint8_t* bytes = s->lookBack.data();
    int frames = 0;
    size_t end = span; // the frame found last begins here (in the buffer)
    while (end >= 4) {
        // The nearest header before `end` whose frame ends there.
        size_t found = 0;
        bool any = false;
        for (size_t candidate = end - 4 + 1; candidate-- > 0 && end - candidate <= 2881;) {
            MpegAudioHeader h;
            if (bytes[candidate] != 0xFF || !ParseMpegAudioHeader(bytes + candidate, &h)) continue;
            if (h.frameBytes == end - candidate && MpegAudioHeadersAgree(h, stream)) {
                found = candidate;
                any = true;
                break;
            }
        }
        if (!any) break;
        ++frames;
        end = found;
    }
    *chainStart = at - static_cast<off_t>(span - end);
    return frames;
}

// Reads the first bytes of the frame at `pos` (header and side information) into `head`; how many, 0 when none.
size_t MpReadFrameHead(Mpg123Source* s, off_t pos, uint8_t (&head)[kMpegFrameHeadBytes]) {
    if (pos < 0 || !MpReadBack(s, pos + static_cast<off_t>(kMpegFrameHeadBytes), kMpegFrameHeadBytes)) return 0;
    std::memcpy(head, s->lookBack.data(), kMpegFrameHeadBytes);
    return kMpegFrameHeadBytes;
}

// Counts a damaged stretch once the stream has surely resumed: the bytes from the end of the last frame before it to
// the frame where the stream resumed. Sound was lost for the frames those bytes held, not for the bytes: frames the
// resynchronisation passed over are found in them and counted one by one; what lies before them is measured by
// MpegFramesLostInGap (junk put in between frames costs no sound, junk that took the place of frames costs them).
void MpCountDamagedStretch(Mpg123Source* s, off_t resumed) {
    const off_t from = s->damageFrom;
    const off_t lastBefore = s->damageFrame;
    s->damageFrom = s->damageFrame = -1;
    s->resumePos = -1;
    if (from < 0 || resumed <= from) return;
    const int spf = mpg123_spf(s->mh) > 0 ? mpg123_spf(s->mh) : 1152;
    uint8_t before[kMpegFrameHeadBytes];
    uint8_t after[kMpegFrameHeadBytes];
    MpegAudioHeader stream;
    off_t chainStart = resumed;
    int passedOver = 0;
    if (MpReadFrameHead(s, resumed, after) > 0 && ParseMpegAudioHeader(after, &stream))
        passedOver = MpFramesPassedOver(s, from, resumed, stream, &chainStart);
    const off_t rest = chainStart - from;
    uint64_t restFrames = 0;
    if (rest > 0) {
        const size_t beforeBytes = MpReadFrameHead(s, lastBefore, before);
        const size_t afterBytes = chainStart == resumed ? kMpegFrameHeadBytes : MpReadFrameHead(s, chainStart, after);
        if (afterBytes > 0)
            restFrames = MpegFramesLostInGap(s->pace, nullptr, static_cast<uint64_t>(rest),
                                             beforeBytes > 0 ? before : nullptr, beforeBytes, after, afterBytes);
    }
    const uint64_t frames = static_cast<uint64_t>(passedOver) + restFrames;
    const uint64_t lost = frames * static_cast<uint64_t>(spf);
    NoteLostDamagedFrames(lost);
    platform::Log("libmpg123: poskozena data na %.2f s, preskoceno %lld bajtu (%llu snimku, %llu ztracenych ramcu)",
                  s->rate > 0 ? static_cast<double>(s->cursor) / s->rate : 0.0, static_cast<long long>(resumed - from),
                  static_cast<unsigned long long>(lost), static_cast<unsigned long long>(frames));
}

// A frame of the stream's own layout was just decoded: bytes passed over between the last one and this one are
// damage. What the library made of the damaged stretch (a frame header found inside it, junk decoded as a frame) is
// judged as a frame after damage, however short the stretch. The stretch is counted when the frame after this one
// follows it seamlessly; until then a frame after a gap may be junk that looked like a frame.
void MpCountSkipped(Mpg123Source* s) {
    const off_t pos = mpg123_framepos(s->mh);
    mpg123_frameinfo info{};
    if (mpg123_info(s->mh, &info) != MPG123_OK || info.framesize <= 0) {
        s->lastFramePos = -1;
        s->damageFrom = -1;
        return;
    }
    if (s->lastFramePos >= 0) {
        const off_t lastEnd = s->lastFramePos + s->lastFrameSize;
        if (pos != lastEnd) {
            s->guard.noteGap();
            if (s->damageFrom < 0) {
                s->damageFrom = lastEnd;
                s->damageFrame = s->lastFramePos;
            }
            s->resumePos = pos;
        } else {
            if (s->damageFrom >= 0 && s->resumePos >= 0) MpCountDamagedStretch(s, s->resumePos);
            s->pace.note(static_cast<uint32_t>(info.bitrate), static_cast<uint32_t>(info.framesize));
        }
    }
    s->lastFramePos = pos;
    s->lastFrameSize = info.framesize;
}

// At the end of the stream: a damaged stretch before the last frame is counted as it stands, and bytes after the last
// frame that held no frame (beyond the room of a tag) are damage that reached the end, lost sound as far as it goes
// beyond the stated length (the decoder counts what falls short of it).
void MpCountSkippedAtEnd(Mpg123Source* s) {
    if (s->damageFrom >= 0 && s->resumePos >= 0) MpCountDamagedStretch(s, s->resumePos);
    if (s->lastFramePos < 0 || s->lastFrameSize <= 0) return;
    const off_t end = mpg123_tell_stream(s->mh);
    const off_t lastEnd = s->lastFramePos + s->lastFrameSize;
    const off_t skipped = end - lastEnd;
    // The bytes after the last frame begin a frame of the stream that runs past the end: the file was cut through it
    // (a copy or a download that did not finish). A tag there begins with text, not with a frame header.
    if (skipped >= 4 && !s->cutNoted && MpReadBack(s, lastEnd + 4, 4)) {
        MpegAudioHeader next, last;
        uint8_t head[kMpegFrameHeadBytes];
        if (ParseMpegAudioHeader(s->lookBack.data(), &next) && next.frameBytes > static_cast<uint32_t>(skipped) &&
            MpReadFrameHead(s, s->lastFramePos, head) > 0 && ParseMpegAudioHeader(head, &last) &&
            MpegAudioHeadersAgree(next, last)) {
            s->cutNoted = true;
            NoteCutShort("libmpg123", s->cursor, s->length > 0 ? static_cast<uint64_t>(s->length) : 0, s->rate);
            s->lastFramePos = -1;
            return;
        }
    }
    // An ID3v1 tag (128 bytes) and an APE or Lyrics tag of text fit in this room.
    constexpr off_t kTagRoom = 8192;
    if (skipped <= kTagRoom || skipped < 2 * s->lastFrameSize) return;
    const int spf = mpg123_spf(s->mh);
    const uint64_t lost =
        static_cast<uint64_t>(skipped) * static_cast<uint64_t>(spf > 0 ? spf : 1152) / s->lastFrameSize;
    const uint64_t shortOfLength =
        s->length > static_cast<int64_t>(s->cursor) ? static_cast<uint64_t>(s->length) - s->cursor : 0;
    NoteLostDamagedFrames(lost > shortOfLength ? lost - shortOfLength : 0);
    platform::Log("libmpg123: poskozena data od %.2f s do konce, %lld bajtu bez ramce (%llu snimku)",
                  static_cast<double>(s->cursor) / s->rate, static_cast<long long>(skipped),
                  static_cast<unsigned long long>(lost));
    s->lastFramePos = -1;
}

// Refills the block with the next decoded frame and lets the guard judge it. Damage does not end the stream, as the
// ffmpeg program plays on over it too: the library looks for the next frame header however far the damage reaches,
// a frame it cannot decode is passed over, and what was passed over is counted as lost. The end of the data or a
// source that failed ends it.
void MpFillBlock(Mpg123Source* s) {
    const size_t frameBytes = sizeof(float) * s->channels;
    s->blockPos = 0;
    s->blockFrames = 0;
    int errors = 0;
    while (s->blockFrames == 0) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int err = mpg123_decode_frame(s->mh, &num, &audio, &bytes);
        if (err == MPG123_NEW_FORMAT) {
            long rate = 0;
            int ch = 0, enc = 0;
            mpg123_getformat(s->mh, &rate, &ch, &enc);
            // A layout other than the stream's cannot be delivered in its format. Mostly it is junk the library took
            // for frames: they are passed over as damage, and the stream's own frames play on after them.
            const bool foreign = static_cast<uint32_t>(ch) != s->channels || static_cast<uint32_t>(rate) != s->rate;
            if (foreign && !s->foreign) {
                s->guard.noteGap();
                NoteLostDamagedFrames(0);
                platform::Log("libmpg123: ramce jineho formatu (%d kanalu, %ld Hz) preskoceny jako poskozeni", ch,
                              rate);
            }
            s->foreign = foreign;
            s->foreignFrames = 0;
            continue;
        }
        if (err == MPG123_DONE) {
            MpCountSkippedAtEnd(s);
            s->blockEnded = true;
            break;
        }
        if (err != MPG123_OK) {
            // A source that failed is no damage: the stream ends and the decoder reports the failure.
            if (mpg123_errcode(s->mh) == MPG123_ERR_READER || ++errors > kMaxFrameErrors) {
                s->blockEnded = true;
                break;
            }
            s->guard.noteGap();
            NoteLostDamagedFrames(0);
            continue;
        }
        // Frames in another layout are passed over (they do not count as the stream's: most are junk); a few
        // seconds of them are no damage but a stream that changed its layout, which plays no further.
        if (!s->foreign) MpCountSkipped(s);
        if (s->foreign) {
            if (++s->foreignFrames > kMaxForeignFrames) {
                s->blockEnded = true;
                break;
            }
            continue;
        }
        const size_t frames = std::min(bytes / frameBytes, kMpgBlockFrames);
        if (frames > 0) std::memcpy(s->block.data(), audio, frames * frameBytes);
        s->blockFrames = frames;
    }
    // A Layer III frame damaged inside (there is no checksum to tell) is decoded by the library as it stands, into
    // noise often far louder than the programme: one whose side information no encoder writes, or whose main data
    // begins further back than the frame right before it left in the reservoir (into that frame's own main data), is
    // muted.
    bool sideInfoDamaged = false;
    // Encoders keep one channel mode through a stream; a frame whose mode differs from the one right before it (a
    // flipped bit turns joint stereo into plain stereo, and the mid channel plays 3 dB too loud on one side) is held
    // to the programme's level.
    bool modeChanged = false;
    if (s->blockFrames > 0 && s->layer3) {
        uint8_t head[kMpegFrameHeadBytes];
        const off_t pos = mpg123_framepos(s->mh);
        const size_t got = MpReadFrameHead(s, pos, head);
        MpegAudioHeader h;
        if (got > 0 && ParseMpegAudioHeader(head, &h)) {
            const bool takesTooMuch = pos == s->checkedEnd && s->reservoirLeft >= 0 &&
                                      MpegLayer3ReservoirBytes(head, got) > static_cast<uint32_t>(s->reservoirLeft);
            sideInfoDamaged = takesTooMuch || !MpegLayer3SideInfoHolds(head, got);
            const int mode = head[3] >> 6;
            modeChanged = pos == s->checkedEnd && s->lastMode >= 0 && mode != s->lastMode;
            s->lastMode = mode;
            s->checkedEnd = pos + static_cast<off_t>(h.frameBytes);
            s->reservoirLeft = MpegLayer3ReservoirLeft(head, got);
        } else {
            s->checkedEnd = -1;
        }
    }
    if (s->blockFrames > 0)
        s->guard.process(s->block.data(), s->blockFrames, s->channels, sideInfoDamaged, modeChanged);
}

Result MpRead(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* s = reinterpret_cast<Mpg123Source*>(ds);
    *read = 0;
    if (s->mh == nullptr) return Result::InvalidOperation;
    auto* dst = static_cast<float*>(out);
    uint64_t total = 0;
    while (total < frames) {
        if (s->blockPos >= s->blockFrames) {
            if (s->blockEnded) break;
            MpFillBlock(s);
            if (s->blockFrames == 0) break;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(frames - total, s->blockFrames - s->blockPos));
        std::memcpy(dst + total * s->channels, s->block.data() + s->blockPos * s->channels,
                    take * s->channels * sizeof(float));
        s->blockPos += take;
        s->cursor += take;
        total += take;
    }
    *read = total;
    return total > 0 ? Result::Success : Result::AtEnd;
}

Result MpSeek(DataSource* ds, uint64_t frame) {
    auto* s = reinterpret_cast<Mpg123Source*>(ds);
    if (s->mh == nullptr) return Result::InvalidOperation;
    const off_t r = mpg123_seek(s->mh, static_cast<off_t>(frame), SEEK_SET);
    if (r < 0) return Result::Error;
    s->blockFrames = s->blockPos = 0;
    s->blockEnded = false;
    s->foreign = false;
    s->foreignFrames = 0;
    s->lastFramePos = -1;
    s->damageFrom = s->damageFrame = s->resumePos = -1;
    s->checkedEnd = -1;
    s->reservoirLeft = -1;
    s->lastMode = -1;
    s->guard.reset();
    s->cursor = static_cast<uint64_t>(r);
    return Result::Success;
}

Result MpFormat(DataSource* ds, SampleFormat* f, uint32_t* c, uint32_t* r, Channel* map, size_t cap) {
    auto* s = reinterpret_cast<Mpg123Source*>(ds);
    *f = SampleFormat::F32;
    *c = s->channels;
    *r = s->rate;
    StandardChannelMap(*c, map, cap);
    return Result::Success;
}

Result MpCursor(DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<Mpg123Source*>(ds)->cursor;
    return Result::Success;
}

Result MpLength(DataSource* ds, uint64_t* length) {
    auto* s = reinterpret_cast<Mpg123Source*>(ds);
    if (s->length < 0) return Result::NotImplemented;
    *length = static_cast<uint64_t>(s->length);
    return Result::Success;
}

const DataSourceVtable kMpg123Vtable = {MpRead, MpSeek, MpFormat, MpCursor, MpLength, nullptr, 0};

mpg123_handle* NewMpgHandle() {
    static const int kInit = mpg123_init(); // a no-op since 1.27, kept for older libraries
    (void)kInit;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
    // Limit how far the decoder hunts for a frame: a file of garbage must fail, not be "found" somewhere.
    mpg123_param(mh, MPG123_RESYNC_LIMIT, 4096, 0.0);
    // After a seek, Layer III frames may take their data from up to 511 bytes back: in a variable bit-rate file at a
    // low rate that is a dozen small frames or more. The library's default lead-in leaves the first frames silent.
    mpg123_param(mh, MPG123_PREFRAMES, 32, 0.0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return mh;
}

// After mpg123_open*: find the format; with scan, measure the exact length (local files only).
Result MpFinishOpen(Mpg123Source* s, bool scan, DataSource** out) {
    long rate = 0;
    int ch = 0, enc = 0;
    if (mpg123_getformat(s->mh, &rate, &ch, &enc) != MPG123_OK || rate <= 0 || ch <= 0 || enc != MPG123_ENC_FLOAT_32) {
        mpg123_delete(s->mh);
        delete s;
        return Result::NoBackend;
    }
    // Decoding the first frame proves the stream is real MPEG audio; a stray sync word in garbage rarely survives.
    s->channels = static_cast<uint32_t>(ch);
    s->rate = static_cast<uint32_t>(rate);
    mpg123_frameinfo info{};
    s->layer3 = mpg123_info(s->mh, &info) == MPG123_OK && info.layer == 3;
    try {
        s->block.resize(kMpgBlockFrames * s->channels);
        s->lookBack.resize(kMpgLookBackBytes);
    } catch (const std::bad_alloc&) {
        mpg123_delete(s->mh);
        delete s;
        return Result::OutOfMemory;
    }
    // A file with a LAME Info header (it carries the encoder delay) tells its exact length already; scanning (reading
    // the whole file) is left for files without one, so that opening a long file costs no time proportional to it.
    // From here on damage is looked past however far it reaches (a file of garbage was refused above): the scan
    // counts, and playback reaches, what decodes after it.
    mpg123_param(s->mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    long encoderDelay = -1;
    if (scan && (mpg123_getstate(s->mh, MPG123_ENC_DELAY, &encoderDelay, nullptr) != MPG123_OK || encoderDelay < 0))
        mpg123_scan(s->mh);
    const off_t len = mpg123_length(s->mh);
    s->length = len >= 0 ? static_cast<int64_t>(len) : -1;
    DataSourceInit(&s->base, &kMpg123Vtable);
    *out = &s->base;
    return Result::Success;
}

// A real MPEG stream decodes at least a few frames after the one that set the format. Garbage that happens to
// contain one sync word fails here.
bool MpProbeFrames(mpg123_handle* mh) {
    int good = 0;
    for (int i = 0; i < 4; ++i) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int err = mpg123_decode_frame(mh, &num, &audio, &bytes);
        if (err == MPG123_OK || err == MPG123_NEW_FORMAT) {
            ++good;
            continue;
        }
        if (err == MPG123_DONE) break;
        return false;
    }
    return good > 0 && mpg123_seek(mh, 0, SEEK_SET) >= 0;
}

// libmpg123 hunts for sync words and will "decode" almost any bytes as a few frames of loud noise (a damaged WAV, a
// DTS file, a web page). A file is handed to it only when its start holds a run of frames that agree with one
// another (see LooksLikeMpegAudio). readAt(offset, buffer, size) returns the bytes read.
template <class ReadAt> bool StartsWithMpegAudio(ReadAt readAt) {
    std::vector<uint8_t> head(kMpegAudioSniffBytes);
    size_t got = readAt(0, head.data(), head.size());
    const uint64_t tags = Id3v2TagsSize(head.data(), got);
    if (tags > 0) {
        // Skip the tags (cover pictures may make them large) and look at what follows.
        got = readAt(tags, head.data(), head.size());
    }
    return LooksLikeMpegAudio(head.data(), got, got < head.size());
}

bool FileStartsWithMpegAudio(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    const bool yes = StartsWithMpegAudio([f](uint64_t offset, uint8_t* buffer, size_t size) -> size_t {
        if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
        return std::fread(buffer, 1, size, f);
    });
    std::fclose(f);
    return yes;
}

bool StreamStartsWithMpegAudio(StreamIo* io) {
    const bool yes = StartsWithMpegAudio([io](uint64_t offset, uint8_t* buffer, size_t size) -> size_t {
        if (io->seek(io->user, static_cast<int64_t>(offset), SeekOrigin::Start) != Result::Success) return 0;
        size_t total = 0;
        while (total < size) {
            size_t got = 0;
            const Result r = io->read(io->user, buffer + total, size - total, &got);
            total += got;
            if (r != Result::Success || got == 0) break;
        }
        return total;
    });
    io->seek(io->user, 0, SeekOrigin::Start);
    return yes;
}

Result MpInitFile(void*, const char* path, const DecodingBackendConfig*, DataSource** out) {
    if (path == nullptr || out == nullptr) return Result::InvalidArgs;
    if (!FileStartsWithMpegAudio(path)) return Result::NoBackend;
    auto* s = new (std::nothrow) Mpg123Source();
    if (s == nullptr) return Result::OutOfMemory;
    s->mh = NewMpgHandle();
    s->file = std::fopen(path, "rb");
    // Large reads: a frame is a few hundred bytes.
    if (s->file != nullptr) std::setvbuf(s->file, nullptr, _IOFBF, 1 << 16);
    if (s->mh == nullptr || s->file == nullptr ||
        mpg123_replace_reader_handle(s->mh, MpgFileRead, MpgFileSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(s->mh, s->file) != MPG123_OK || !MpProbeFrames(s->mh)) {
        if (s->mh != nullptr) mpg123_delete(s->mh);
        delete s;
        return Result::NoBackend;
    }
    return MpFinishOpen(s, true, out);
}

Result MpInit(void*, DecoderReadProc r, DecoderSeekProc sk, DecoderTellProc t, void* user, const DecodingBackendConfig*,
              DataSource** out) {
    if (r == nullptr || sk == nullptr || t == nullptr || out == nullptr) return Result::InvalidArgs;
    auto* s = new (std::nothrow) Mpg123Source();
    if (s == nullptr) return Result::OutOfMemory;
    s->io = StreamIo{r, sk, t, user};
    if (!StreamStartsWithMpegAudio(&s->io)) {
        delete s;
        return Result::NoBackend;
    }
    s->mh = NewMpgHandle();
    // libmpg123 looks at the end of a stream it can seek in (the ID3v1 tag, the length) before the first frame. A
    // stream from a server without ranges would have to arrive whole first, so it is told not to: the length comes
    // from the size the stream knows without reading, a tag at the end is met (and skipped) as the stream gets there,
    // and seeks still go through the stream.
    if (s->mh != nullptr) mpg123_param(s->mh, MPG123_ADD_FLAGS, MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE, 0.0);
    const int64_t size = SeekAndTell(&s->io, 0, SEEK_END);
    if (s->io.seek(s->io.user, 0, SeekOrigin::Start) != Result::Success) {
        if (s->mh != nullptr) mpg123_delete(s->mh);
        delete s;
        return Result::NoBackend;
    }
    if (s->mh == nullptr || mpg123_replace_reader_handle(s->mh, MpgRead, MpgSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(s->mh, &s->io) != MPG123_OK ||
        (size > 0 && mpg123_set_filesize(s->mh, static_cast<off_t>(size)) != MPG123_OK) || !MpProbeFrames(s->mh)) {
        if (s->mh != nullptr) mpg123_delete(s->mh);
        delete s;
        return Result::NoBackend;
    }
    return MpFinishOpen(s, false, out);
}

void MpUninit(void*, DataSource* ds) {
    if (ds == nullptr) return;
    auto* s = reinterpret_cast<Mpg123Source*>(ds);
    if (s->mh != nullptr) {
        mpg123_close(s->mh);
        mpg123_delete(s->mh);
    }
    DataSourceUninit(&s->base);
    delete s;
}

} // namespace

const DecodingBackend kSndfileBackend = {SfInit, SfInitFile, nullptr, SfUninit};
const DecodingBackend kMpg123Backend = {MpInit, MpInitFile, nullptr, MpUninit};

void SetSndfileEncodingFilter(EncodingFormat format) {
    tSndfileFilter = format;
}

} // namespace audio::core::detail
