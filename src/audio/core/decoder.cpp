#include "audio/core/decoder.h"

#include "audio/core/builtin_backends.h"
#include "audio/core/damaged_frame_guard.h"
#include "audio/core/data_converter.h"
#include "audio/core/vfs.h"
#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace audio::core {

namespace {

constexpr uint64_t kInputChunkFrames = 4096;

// Byte stream behind a stream-based back-end open: a VFS file or a block of memory.
struct ByteStream {
    const VfsCallbacks* vfs = nullptr;
    VfsFile file = nullptr;
    const unsigned char* memory = nullptr;
    size_t memorySize = 0;
    size_t memoryPos = 0;
    // The file's last read failed with an I/O error (a network source that gave up), not at its end.
    bool readFailed = false;
};

Result StreamRead(void* user, void* dst, size_t count, size_t* got) {
    auto* s = static_cast<ByteStream*>(user);
    if (got != nullptr) *got = 0;
    if (s->memory != nullptr) {
        const size_t n = s->memoryPos < s->memorySize ? std::min(count, s->memorySize - s->memoryPos) : 0;
        if (n > 0) std::memcpy(dst, s->memory + s->memoryPos, n);
        s->memoryPos += n;
        if (got != nullptr) *got = n;
        return n == 0 && count > 0 ? Result::AtEnd : Result::Success;
    }
    const Result r = s->vfs->onRead(s->file, dst, count, got);
    // The back-ends' libraries read a failed read as the end of the file; remembered here, it is reported as what it
    // is once the back-end runs dry.
    s->readFailed = r == Result::IoError;
    return r;
}

Result StreamSeek(void* user, int64_t offset, SeekOrigin origin) {
    auto* s = static_cast<ByteStream*>(user);
    if (s->memory != nullptr) {
        const int64_t base = origin == SeekOrigin::Start     ? 0
                             : origin == SeekOrigin::Current ? static_cast<int64_t>(s->memoryPos)
                                                             : static_cast<int64_t>(s->memorySize);
        if (base + offset < 0) return Result::InvalidArgs;
        s->memoryPos = static_cast<size_t>(base + offset);
        return Result::Success;
    }
    return s->vfs->onSeek(s->file, offset, origin);
}

Result StreamTell(void* user, int64_t* cursor) {
    auto* s = static_cast<ByteStream*>(user);
    if (s->memory != nullptr) {
        *cursor = static_cast<int64_t>(s->memoryPos);
        return Result::Success;
    }
    return s->vfs->onTell(s->file, cursor);
}

bool IsMpegExtension(const std::string& e) {
    return e == "mp3" || e == "mp2" || e == "mp1" || e == "mpga";
}

// A damaged float file decodes to NaN, infinities or huge values; passed on, they would poison every effect and the
// mix after them. The float readers mute such damage themselves (GuardFloatPcm); this is the last line for any source
// that does not: non-finite samples become silence, finite ones are held within +-kMaxDecodedSample (+24 dBFS, far
// above anything a sound file holds on purpose).
constexpr float kMaxDecodedSample = 16.0f;

std::atomic<uint64_t> g_damagedSamples{0};

void HoldDecodedSamples(void* frames, uint64_t sampleCount) {
    auto* f = static_cast<float*>(frames);
    // Nearly always every sample is fine: one pass without branches (NaN fails the compare) tells.
    int outside = 0;
    for (uint64_t i = 0; i < sampleCount; ++i)
        outside |= !(std::fabs(f[i]) <= kMaxDecodedSample);
    if (outside == 0) return;
    uint64_t damaged = 0;
    for (uint64_t i = 0; i < sampleCount; ++i) {
        const float v = f[i];
        if (!std::isfinite(v)) {
            f[i] = 0.0f;
            ++damaged;
        } else if (v > kMaxDecodedSample)
            f[i] = kMaxDecodedSample;
        else if (v < -kMaxDecodedSample)
            f[i] = -kMaxDecodedSample;
    }
    if (damaged > 0) g_damagedSamples.fetch_add(damaged, std::memory_order_relaxed);
}

} // namespace

uint64_t DamagedDecodedSamples() {
    return g_damagedSamples.load(std::memory_order_relaxed);
}

struct DecoderState {
    DataSource* inner = nullptr;
    const DecodingBackend* backend = nullptr;
    void* backendUser = nullptr;
    int customIndex = -1;
    const char* name = "";
    ByteStream stream;
    bool ownsFile = false;

    DataFormat in;
    DataFormat out;
    bool passthrough = true;
    DataConverter converter;
    std::vector<unsigned char> inBuffer; // kInputChunkFrames frames of the inner format
    uint64_t inFrames = 0;               // frames held in inBuffer
    uint64_t inPos = 0;                  // frames of inBuffer already consumed
    bool innerEnded = false;
    uint64_t cursor = 0;       // output frames
    uint64_t innerCursor = 0;  // frames of the inner source read (or sought to)
    bool damaged = false;      // the inner source met damage while it was read
    uint64_t damageCursor = 0; // innerCursor after the last read that met damage
    bool endedEarly = false;   // ...and then ended well before its length: a failure, not the end
    bool shortNoted = false;   // ...or played on past it to the end of its data, short of its length (said once)
    bool cutShort = false;     // cut short: ended short of its stated length, or its reader found the cut (said once)
    bool openedByPath = false; // the back-end opened the path itself (not through a stream)
};

// Reads the inner source; notes whether it met damage on the way (what its decoders noted on this thread meanwhile).
Result ReadInner(DecoderState* st, void* out, uint64_t frames, uint64_t* got) {
    const uint64_t damageBefore = DamageNotedOnThisThread();
    const uint64_t cutBefore = CutNotedOnThisThread();
    const Result r = DataSourceRead(st->inner, out, frames, got);
    if (CutNotedOnThisThread() != cutBefore) st->cutShort = true; // the source said it was cut, and counted the loss
    st->innerCursor += *got;
    if (DamageNotedOnThisThread() != damageBefore) {
        st->damaged = true;
        st->damageCursor = st->innerCursor;
    }
    return r;
}

// An inner source that ran dry after it met damage, well before the length it states. When it ran dry at its damage
// (no more than a quarter of a second decoded after the last read that met damage), nothing after the damage decoded:
// that is a failure of the source, which its player reports as such, not the end of the track. When it played on past
// its damage for longer, the damage took sound out (bytes lost, frames the reader could not place) and the rest
// played to the end of its data: that end is the track's end. Either way the sound missing up to the stated length is
// counted as lost. A length is often estimated (from a bit rate), so only a clear shortfall counts: a second and a
// twentieth of the length at least, unless nothing decoded at all.
bool EndedEarlyAfterDamage(DecoderState* st) {
    if (st->endedEarly) return true;
    if (st->cutShort || st->shortNoted) return false;
    uint64_t length = 0;
    if (!st->damaged || st->in.sampleRate == 0 || DataSourceGetLength(st->inner, &length) != Result::Success)
        return false;
    if (length <= st->innerCursor) return false;
    const uint64_t missing = length - st->innerCursor;
    if (st->innerCursor > 0 && (missing < st->in.sampleRate || missing < length / 20)) return false;
    NoteLostDamagedFrames(missing);
    const double rate = st->in.sampleRate;
    if (st->innerCursor >= st->damageCursor + st->in.sampleRate / 4) {
        st->shortNoted = true;
        platform::Log("dekoder: soubor je poskozeny: po poskozeni hral dal az do konce svych dat, konci v %.2f s misto "
                      "%.2f s (%llu snimku ztraceno) - konec stopy",
                      static_cast<double>(st->innerCursor) / rate, static_cast<double>(length) / rate,
                      static_cast<unsigned long long>(missing));
        return false;
    }
    st->endedEarly = true;
    char text[160];
    std::snprintf(text, sizeof(text), "soubor je poskozeny: od %.2f s uz nic nejde dekodovat (delka %.2f s)",
                  static_cast<double>(st->innerCursor) / rate, static_cast<double>(length) / rate);
    platform::Log("dekoder: %s, %llu snimku ztraceno - konci jako selhani, ne jako konec stopy", text,
                  static_cast<unsigned long long>(missing));
    NoteReadFailure(text);
    return true;
}

// An inner source that ended clear of damage short of the length its header states (a Xing or LAME header, a
// container's duration, a data chunk's size): the file was cut, most likely a copy that did not finish. What it holds
// plays and its end is the track's end; the sound missing up to the stated length is counted as lost and said once.
// Only a clear shortfall counts (a quarter of a second and a fiftieth of the length at least), as the last frame's
// padding or a length in milliseconds are never exact.
void NoteCutShort(DecoderState* st) {
    // The MP3 decoder's length of a file it opened itself is the one its LAME header states, or the frames it counted
    // in the whole file (through a stream it may be a guess from the size); other back-ends either say it themselves
    // (a WAV file's data chunk) or state the length of a whole film, whose sound may end before its pictures.
    if (st->backend != &detail::kMpg123Backend || !st->openedByPath) return;
    uint64_t length = 0;
    if (st->cutShort || st->damaged || st->in.sampleRate == 0 ||
        DataSourceGetLength(st->inner, &length) != Result::Success || length <= st->innerCursor)
        return;
    const uint64_t missing = length - st->innerCursor;
    if (missing < st->in.sampleRate / 4 || missing < length / 50) return;
    st->cutShort = true;
    st->damaged = true;
    NoteLostDamagedFrames(missing);
    const double rate = st->in.sampleRate;
    platform::Log("dekoder: soubor je useknuty: konci v %.2f s, jeho hlavicka slibuje %.2f s (%llu snimku chybi) - "
                  "hraje se, co v nem je",
                  static_cast<double>(st->innerCursor) / rate, static_cast<double>(length) / rate,
                  static_cast<unsigned long long>(missing));
}

namespace {

Result DecRead(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    return reinterpret_cast<Decoder*>(ds)->readFrames(out, frames, read);
}
Result DecSeek(DataSource* ds, uint64_t frame) {
    return reinterpret_cast<Decoder*>(ds)->seekToFrame(frame);
}
Result DecFormat(DataSource* ds, SampleFormat* f, uint32_t* c, uint32_t* r, Channel* map, size_t cap) {
    return reinterpret_cast<Decoder*>(ds)->getDataFormat(f, c, r, map, cap);
}
Result DecCursor(DataSource* ds, uint64_t* cursor) {
    return reinterpret_cast<Decoder*>(ds)->getCursor(cursor);
}
Result DecLength(DataSource* ds, uint64_t* length) {
    return reinterpret_cast<Decoder*>(ds)->getLength(length);
}

const DataSourceVtable kDecoderVtable = {DecRead, DecSeek, DecFormat, DecCursor, DecLength, nullptr, 0};

struct Candidate {
    const DecodingBackend* backend;
    int customIndex;
    const char* name;
};

// The trial order: custom back-ends in array order, then the built-ins the encoding format allows, those matching
// the extension first.
std::vector<Candidate> Candidates(const DecoderConfig& c, const char* path) {
    std::vector<Candidate> list;
    for (uint32_t i = 0; i < c.customBackendCount; ++i)
        if (c.customBackends != nullptr && c.customBackends[i] != nullptr)
            list.push_back({c.customBackends[i], static_cast<int>(i), "custom"});
    const Candidate sf{&detail::kSndfileBackend, -1, "sndfile"};
    const Candidate mp{&detail::kMpg123Backend, -1, "mpg123"};
    switch (c.encodingFormat) {
    case EncodingFormat::Wav:
    case EncodingFormat::Flac:
        list.push_back(sf);
        break;
    case EncodingFormat::Mp3:
        list.push_back(mp);
        break;
    case EncodingFormat::Vorbis:
        break; // no built-in decoder: custom back-ends only
    case EncodingFormat::Unknown:
        if (path != nullptr && IsMpegExtension(platform::LowerExtension(path))) {
            list.push_back(mp);
            list.push_back(sf);
        } else {
            list.push_back(sf);
            list.push_back(mp);
        }
        break;
    }
    return list;
}

} // namespace

DecoderConfig DecoderConfigInit(SampleFormat format, uint32_t channels, uint32_t sampleRate) {
    DecoderConfig c;
    c.format = format;
    c.channels = channels;
    c.sampleRate = sampleRate;
    return c;
}

namespace {
std::mutex gRegistryMutex;
const DecodingBackend* const* gRegistered = nullptr;
uint32_t gRegisteredCount = 0;
void* gRegisteredUser = nullptr;
DecoderRouteProc gRoute = nullptr;
} // namespace

void RegisterDecodingBackends(const DecodingBackend* const* backends, uint32_t count, void* userData) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRegistered = backends;
    gRegisteredCount = backends != nullptr ? count : 0;
    gRegisteredUser = userData;
}

void RegisterDecoderRouting(DecoderRouteProc route) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRoute = route;
}

namespace {
// The configuration an open really uses: the registered routing applies when the configuration carries the
// registered back-end list and leaves the encoding format open.
DecoderConfig RoutedConfig(const DecoderConfig& config, const char* path) {
    DecoderRouteProc route = nullptr;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        if (gRoute != nullptr && gRegistered != nullptr && config.customBackends == gRegistered &&
            config.encodingFormat == EncodingFormat::Unknown)
            route = gRoute;
    }
    DecoderConfig c = config;
    if (route != nullptr && path != nullptr) route(c, path);
    return c;
}
} // namespace

DecoderConfig DecoderConfigWithRegisteredBackends(SampleFormat format, uint32_t channels, uint32_t sampleRate) {
    DecoderConfig c = DecoderConfigInit(format, channels, sampleRate);
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    c.customBackends = gRegistered;
    c.customBackendCount = gRegisteredCount;
    c.customBackendUserData = gRegisteredUser;
    return c;
}

Decoder::~Decoder() {
    uninit();
}

namespace {

// Common part of the three opens. Tries every candidate; path is for file opens, stream for stream opens (either
// may be null). On success fills st's backend fields.
Result TryBackends(DecoderState* st, const DecoderConfig& config, const char* path, const VfsCallbacks* vfs,
                   const void* memory, size_t memorySize) {
    DecodingBackendConfig bc;
    bc.preferredFormat = config.format;
    Result last = Result::NoBackend;
    bool streamOpenFailed = false; // an input that cannot be opened (an address: a request) is not tried again
    detail::SetSndfileEncodingFilter(config.encodingFormat);
    for (const Candidate& cand : Candidates(config, path)) {
        void* user = cand.customIndex >= 0 ? config.customBackendUserData : nullptr;
        DataSource* ds = nullptr;
        Result r = Result::NotImplemented;
        if (memory != nullptr) {
            if (cand.backend->onInitMemory != nullptr) {
                r = cand.backend->onInitMemory(user, memory, memorySize, &bc, &ds);
            } else if (cand.backend->onInit != nullptr) {
                st->stream = ByteStream{};
                st->stream.memory = static_cast<const unsigned char*>(memory);
                st->stream.memorySize = memorySize;
                r = cand.backend->onInit(user, StreamRead, StreamSeek, StreamTell, &st->stream, &bc, &ds);
            }
        } else if (vfs == nullptr && cand.backend->onInitFile != nullptr) {
            r = cand.backend->onInitFile(user, path, &bc, &ds);
        } else if (cand.backend->onInit != nullptr) {
            // Through the VFS (given, or the plain file system for back-ends without a file open).
            const VfsCallbacks* v = vfs != nullptr ? vfs : DefaultVfs();
            if (streamOpenFailed) continue;
            if (st->stream.file == nullptr) {
                st->stream = ByteStream{};
                st->stream.vfs = v;
                const Result o = v->onOpen(path, OpenModeRead, &st->stream.file);
                if (o != Result::Success) {
                    last = o;
                    st->stream.file = nullptr;
                    streamOpenFailed = true;
                    continue;
                }
                st->ownsFile = true;
            } else {
                v->onSeek(st->stream.file, 0, SeekOrigin::Start);
            }
            r = cand.backend->onInit(user, StreamRead, StreamSeek, StreamTell, &st->stream, &bc, &ds);
        }
        if (r == Result::Success && ds != nullptr && ds->vtable != nullptr) {
            st->inner = ds;
            st->backend = cand.backend;
            st->backendUser = user;
            st->customIndex = cand.customIndex;
            st->name = cand.name;
            st->openedByPath = memory == nullptr && vfs == nullptr && cand.backend->onInitFile != nullptr;
            detail::SetSndfileEncodingFilter(EncodingFormat::Unknown);
            return Result::Success;
        }
        if (r == Result::Success && ds != nullptr && cand.backend->onUninit != nullptr)
            cand.backend->onUninit(user, ds); // a source without a table is unusable
    }
    detail::SetSndfileEncodingFilter(EncodingFormat::Unknown);
    // A file that cannot be opened is reported as such; everything else as "nobody took it".
    return last == Result::DoesNotExist ? last : Result::NoBackend;
}

void ReleaseStream(DecoderState* st) {
    if (st->ownsFile && st->stream.file != nullptr) st->stream.vfs->onClose(st->stream.file);
    st->stream.file = nullptr;
    st->ownsFile = false;
}

Result SetUpConversion(DecoderState* st, const DecoderConfig& config) {
    if (DataSourceGetDataFormat(st->inner, &st->in.format, &st->in.channels, &st->in.sampleRate) != Result::Success ||
        BytesPerSample(st->in.format) == 0 || st->in.channels == 0 || st->in.channels > MaxChannels ||
        st->in.sampleRate == 0)
        return Result::InvalidFile;
    st->out.format = config.format == SampleFormat::Unknown ? st->in.format : config.format;
    st->out.channels = config.channels == 0 ? st->in.channels : std::min(config.channels, MaxChannels);
    st->out.sampleRate = config.sampleRate == 0 ? st->in.sampleRate : config.sampleRate;
    st->passthrough = st->out.format == st->in.format && st->out.channels == st->in.channels &&
                      st->out.sampleRate == st->in.sampleRate;
    if (st->passthrough) return Result::Success;
    DataConverterConfig cc;
    cc.formatIn = st->in.format;
    cc.formatOut = st->out.format;
    cc.channelsIn = st->in.channels;
    cc.channelsOut = st->out.channels;
    cc.sampleRateIn = st->in.sampleRate;
    cc.sampleRateOut = st->out.sampleRate;
    cc.quality = config.resampleQuality;
    const Result r = st->converter.init(cc);
    if (r != Result::Success) return r;
    try {
        st->inBuffer.resize(kInputChunkFrames * BytesPerFrame(st->in.format, st->in.channels));
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory;
    }
    return Result::Success;
}

} // namespace

Result Decoder::initFile(const char* path, const DecoderConfig* config) {
    return initVfs(nullptr, path, config);
}

Result Decoder::initVfs(const VfsCallbacks* vfs, const char* path, const DecoderConfig* config) {
    uninit();
    if (path == nullptr || path[0] == '\0') return Result::InvalidArgs;
    const DecoderConfig c = RoutedConfig(config != nullptr ? *config : DecoderConfig{}, path);
    auto* st = new (std::nothrow) DecoderState();
    if (st == nullptr) return Result::OutOfMemory;
    Result r = TryBackends(st, c, path, vfs, nullptr, 0);
    if (r == Result::Success) r = SetUpConversion(st, c);
    if (r != Result::Success) {
        if (st->inner != nullptr && st->backend->onUninit != nullptr) st->backend->onUninit(st->backendUser, st->inner);
        ReleaseStream(st);
        delete st;
        return r;
    }
    // Back-ends that opened the path themselves need no stream of ours.
    if (st->backend->onInitFile != nullptr && vfs == nullptr) ReleaseStream(st);
    state = st;
    DataSourceInit(&base, &kDecoderVtable);
    return Result::Success;
}

Result Decoder::initMemory(const void* data, size_t size, const DecoderConfig* config) {
    uninit();
    if (data == nullptr || size == 0) return Result::InvalidArgs;
    const DecoderConfig c = config != nullptr ? *config : DecoderConfig{};
    auto* st = new (std::nothrow) DecoderState();
    if (st == nullptr) return Result::OutOfMemory;
    Result r = TryBackends(st, c, nullptr, nullptr, data, size);
    if (r == Result::Success) r = SetUpConversion(st, c);
    if (r != Result::Success) {
        if (st->inner != nullptr && st->backend->onUninit != nullptr) st->backend->onUninit(st->backendUser, st->inner);
        delete st;
        return r;
    }
    state = st;
    DataSourceInit(&base, &kDecoderVtable);
    return Result::Success;
}

void Decoder::uninit() {
    if (state == nullptr) return;
    DataSourceUninit(&base);
    if (state->inner != nullptr && state->backend != nullptr && state->backend->onUninit != nullptr)
        state->backend->onUninit(state->backendUser, state->inner);
    ReleaseStream(state);
    delete state;
    state = nullptr;
}

void Decoder::takeOver(Decoder& other) {
    if (&other == this) return;
    uninit();
    if (other.state == nullptr) return;
    // The state moves as one block, so the byte stream handed to the back-end keeps its address.
    state = other.state;
    other.state = nullptr;
    DataSourceUninit(&other.base);
    DataSourceInit(&base, &kDecoderVtable);
}

Result Decoder::readFrames(void* framesOut, uint64_t frameCount, uint64_t* framesRead) {
    if (framesRead != nullptr) *framesRead = 0;
    DecoderState* st = state;
    if (st == nullptr) return Result::InvalidOperation;
    if (frameCount == 0) return Result::Success;
    if (framesOut == nullptr) return Result::InvalidArgs;
    if (st->passthrough) {
        uint64_t got = 0;
        const Result r = ReadInner(st, framesOut, frameCount, &got);
        if (st->out.format == SampleFormat::F32) HoldDecodedSamples(framesOut, got * st->out.channels);
        st->cursor += got;
        if (framesRead != nullptr) *framesRead = got;
        if (got == 0 && r != Result::Success && r != Result::Busy && st->stream.readFailed) return Result::IoError;
        if (got == 0 && r == Result::AtEnd && EndedEarlyAfterDamage(st)) return Result::IoError;
        if (got == 0 && r == Result::AtEnd) NoteCutShort(st);
        return r;
    }
    const uint32_t inFrameBytes = BytesPerFrame(st->in.format, st->in.channels);
    const uint32_t outFrameBytes = BytesPerFrame(st->out.format, st->out.channels);
    auto* out = static_cast<unsigned char*>(framesOut);
    uint64_t total = 0;
    Result last = Result::Success;
    while (total < frameCount) {
        if (st->inPos >= st->inFrames && !st->innerEnded) {
            uint64_t got = 0;
            last = ReadInner(st, st->inBuffer.data(), kInputChunkFrames, &got);
            // Held before conversion too, so that a resampler does not spread a damaged sample over its neighbours.
            if (st->in.format == SampleFormat::F32) HoldDecodedSamples(st->inBuffer.data(), got * st->in.channels);
            st->inFrames = got;
            st->inPos = 0;
            if (got == 0) {
                if (last == Result::Busy) break;
                st->innerEnded = true;
            }
        }
        uint64_t inCount = st->inFrames - st->inPos;
        uint64_t outCount = frameCount - total;
        const void* in = st->innerEnded && inCount == 0 ? nullptr : st->inBuffer.data() + st->inPos * inFrameBytes;
        if (in == nullptr) {
            if (!st->converter.resamples()) break;
            inCount = 1; // non-zero with a null input: drain the resampler
        }
        st->converter.process(in, &inCount, out + total * outFrameBytes, &outCount);
        if (in != nullptr) st->inPos += inCount;
        total += outCount;
        if (in == nullptr && outCount == 0) break;
    }
    // Without a rate conversion every output sample is a copy or a mix with gains summing to at most 1 of input
    // samples already held (or of integers within full scale): only the resampler can overshoot them.
    if (st->out.format == SampleFormat::F32 && st->converter.resamples())
        HoldDecodedSamples(framesOut, total * st->out.channels);
    st->cursor += total;
    if (framesRead != nullptr) *framesRead = total;
    if (total > 0) return Result::Success;
    if (last == Result::Busy) return Result::Busy;
    if (st->stream.readFailed) return Result::IoError;
    if (last != Result::Success && last != Result::AtEnd) return last;
    if (st->innerEnded && EndedEarlyAfterDamage(st)) return Result::IoError;
    if (st->innerEnded) NoteCutShort(st);
    return Result::AtEnd;
}

Result Decoder::seekToFrame(uint64_t frameIndex) {
    DecoderState* st = state;
    if (st == nullptr) return Result::InvalidOperation;
    uint64_t innerFrame = frameIndex;
    if (st->in.sampleRate != st->out.sampleRate)
        innerFrame =
            static_cast<uint64_t>(static_cast<double>(frameIndex) * st->in.sampleRate / st->out.sampleRate + 0.5);
    const Result r = DataSourceSeek(st->inner, innerFrame);
    if (r != Result::Success) return r;
    st->inFrames = st->inPos = 0;
    st->innerEnded = false;
    st->innerCursor = innerFrame;
    st->damageCursor = std::min(st->damageCursor, innerFrame);
    st->endedEarly = false;
    st->shortNoted = false;
    if (!st->passthrough) st->converter.reset();
    st->cursor = frameIndex;
    return Result::Success;
}

Result Decoder::getDataFormat(SampleFormat* format, uint32_t* channels, uint32_t* sampleRate, Channel* channelMap,
                              size_t channelMapCapacity) {
    if (state == nullptr) return Result::InvalidOperation;
    if (format != nullptr) *format = state->out.format;
    if (channels != nullptr) *channels = state->out.channels;
    if (sampleRate != nullptr) *sampleRate = state->out.sampleRate;
    if (state->out.channels == state->in.channels && channelMap != nullptr) {
        // Keep the back-end's own map where the channel layout is untouched.
        DataSourceGetDataFormat(state->inner, nullptr, nullptr, nullptr, channelMap, channelMapCapacity);
    } else {
        StandardChannelMap(state->out.channels, channelMap, channelMapCapacity);
    }
    return Result::Success;
}

Result Decoder::getCursor(uint64_t* cursor) {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor = 0;
    if (state == nullptr) return Result::InvalidOperation;
    *cursor = state->cursor;
    return Result::Success;
}

Result Decoder::getLength(uint64_t* length) {
    if (length == nullptr) return Result::InvalidArgs;
    *length = 0;
    if (state == nullptr) return Result::InvalidOperation;
    uint64_t inner = 0;
    const Result r = DataSourceGetLength(state->inner, &inner);
    if (r != Result::Success) return r;
    if (state->in.sampleRate == state->out.sampleRate) {
        *length = inner;
    } else {
        *length = static_cast<uint64_t>(static_cast<double>(inner) * state->out.sampleRate / state->in.sampleRate);
    }
    return Result::Success;
}

const char* Decoder::backendName() const {
    return state != nullptr ? state->name : "";
}

const DecodingBackend* Decoder::openedBackend() const {
    return state != nullptr ? state->backend : nullptr;
}

int Decoder::customBackendIndex() const {
    return state != nullptr ? state->customIndex : -1;
}

bool Decoder::metDamage() const {
    return state != nullptr && state->damaged;
}

} // namespace audio::core
