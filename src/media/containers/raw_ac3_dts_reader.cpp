/*
 * Presents an elementary AC-3, E-AC-3 or DTS file as a float data source. Opening scans for a run
 * of matching frames, decodes until the first samples appear to learn the channel count, then
 * rewinds to dataStart and registers the callbacks. Reads drain pcm and call decodeNext when it
 * runs dry; seeks compute a byte position, resynchronise there and leave the remaining distance in
 * pendingSkipFrames. All of these share buffer, whose last byte lies just before file offset
 * readPos, so buffer[0] sits at readPos minus buffer.size().
 */
#include "media/containers/raw_ac3_dts_reader.h"

#include "audio/core/coded_frame_length.h"
#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/stream_probe.h"
#include "media/containers/reader_frame.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace audio {
namespace {

// Size of one file read, and also how many consumed bytes readMore tolerates at the front of
// buffer before erasing them.
constexpr size_t kBlock = 65536;

constexpr const core::DataSourceVtable& kRawTable =
    PlainReaderCallbacks<RawAc3DtsReader, &RawAc3DtsReader::lengthFrames, true>::kTable;

// Earliest AC-3 or DTS sync word (by the wanted family) at or after from.
int64_t FindCandidate(const std::vector<uint8_t>& b, size_t from, RawStreamKind family) {
    // An empty buffer or a step past a rejected sync can put from at or beyond the end; without
    // this test b.size() - from could wrap around.
    if (from >= b.size()) return -1;
    const uint8_t* p = b.data() + from;
    const size_t n = b.size() - from;
    int64_t best = -1;
    if (family != RawStreamKind::Dts) best = FindAc3Sync(p, n);
    if (family == RawStreamKind::None || family == RawStreamKind::Dts) {
        int form = 0;
        const int64_t dts = FindDtsSync(p, n, &form);
        // With family None both searches run and the earlier hit wins: AC-3 at 900 and DTS at 300
        // gives 300.
        if (dts >= 0 && (best < 0 || dts < best)) best = dts;
    }
    return best < 0 ? -1 : best + static_cast<int64_t>(from);
}

} // namespace

bool HasRawAc3DtsExtension(const std::string& path) {
    return platform::HasExtension(path, ".ac3") || platform::HasExtension(path, ".eac3") ||
           platform::HasExtension(path, ".ec3") || platform::HasExtension(path, ".dts");
}

bool IsRawAc3DtsFile(const std::string& path) {
    return MatchesFormat(path, {".ac3", ".eac3", ".ec3", ".dts"});
}

bool HasRawAc3DtsFrames(const std::string& path) {
    auto reader = std::make_unique<RawAc3DtsReader>();
    RawAc3DtsReader::Run run;
    int64_t candidate = -1;
    const bool found = reader->openAndFindRun(path, &run, &candidate);
    reader->close();
    return found;
}

RawAc3DtsReader::~RawAc3DtsReader() {
    close();
}

void RawAc3DtsReader::resetDecoder() {
    switch (kind) {
    case RawStreamKind::Ac3:
        ac3.reset();
        break;
    case RawStreamKind::Eac3:
        eac3State.reset();
        break;
    case RawStreamKind::Dts:
        dtsState.reset();
        break;
    default:
        break;
    }
}

void RawAc3DtsReader::close() {
    // A failed open gets here before DataSourceInit has run; a null vtable then means there is
    // nothing to uninitialise.
    if (base.vtable) core::DataSourceUninit(&base);
    // Has to come before kind is cleared, because kind selects which decoder is reset.
    resetDecoder();
    if (file) std::fclose(file);
    file = nullptr;
    fileSize = readPos = 0;
    filePos = -1;
    kind = RawStreamKind::None;
    channels = sampleRate = frameBytes = samplesPerFrame = 0;
    exactFrames = false;
    bytesPerSecond = 0.0;
    dataStart = 0;
    lengthFrames = cursor = 0;
    buffer.clear();
    bufferPos = 0;
    pcm.clear();
    pcmPos = pendingSkipFrames = 0;
    atEnd = cutFound = cutNoted = false;
}

// Appends up to one block to buffer; true means at least one byte arrived. With a file open, every
// failure leaves atEnd set, and further calls return false until a seek or a new open clears it.
bool RawAc3DtsReader::readMore() {
    if (!file || atEnd) return false;
    if (readPos >= fileSize) {
        atEnd = true;
        return false;
    }
    // Erasing the consumed front shifts every index into buffer. validateRun keeps its own index
    // across calls, which works because both of its callers hold bufferPos at 0 while it runs.
    if (bufferPos > kBlock) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bufferPos));
        bufferPos = 0;
    }
    // filePos is where the C stream stands, readPos where the next block must come from. They
    // differ after a rewind or seek, so only then is fseeko called.
    if (filePos != readPos) {
        if (fseeko(file, static_cast<off_t>(readPos), SEEK_SET) != 0) {
            atEnd = true;
            return false;
        }
        filePos = readPos;
    }
    const size_t old = buffer.size();
    buffer.resize(old + kBlock);
    const size_t got = std::fread(buffer.data() + old, 1, kBlock, file);
    // Trims the room made for a whole block to what was read: 100 bytes held and 40 read go from
    // 100 to 65636 to 140.
    buffer.resize(old + got);
    if (got == 0) {
        atEnd = true;
        return false;
    }
    readPos += static_cast<int64_t>(got);
    filePos += static_cast<int64_t>(got);
    return true;
}

// Hops from header to header by each frame's declared size, loading more of the file as needed,
// and hands back the first frame's values. With 1792-byte frames and p = 10 it probes 10, 1802 and
// 3594. A wanted of None accepts any kind.
bool RawAc3DtsReader::validateRun(size_t p, RawStreamKind wanted, Run* run) {
    int good = 0;
    Run first;
    for (;;) {
        while (buffer.size() < p + 64 && readMore()) {
        }
        // One or two good frames before the end of the file still count as a run, so a seek can
        // land on the last frames. The emptied run has kind None, with which decodeNext never
        // yields samples.
        if (buffer.size() < p + 24) {
            if (good == 0) return false;
            *run = Run{}; // cut short by the end: no parameters
            return true;
        }
        const uint8_t* at = buffer.data() + p;
        const size_t n = buffer.size() - p;
        bool isEac3 = false;
        CodecProbeInfo info;
        int32_t size = 0;
        Run frame;
        if (ProbeAc3Frame(at, n, &isEac3, &info, &size)) {
            frame.kind = isEac3 ? RawStreamKind::Eac3 : RawStreamKind::Ac3;
            frame.samplesPerFrame = 1536;
            if (isEac3) {
                io::BitReader reader(at, n);
                Eac3FrameHeader h;
                // An E-AC-3 frame may hold fewer than the six blocks of 256 samples that make up
                // 1536; two blocks give 512.
                if (ParseEac3Header(reader, h) && h.blocks >= 1) frame.samplesPerFrame = 256 * h.blocks;
            }
        } else if (ProbeDtsFrame(at, n, &info, &size)) {
            frame.kind = RawStreamKind::Dts;
            // 0 means not known from the header; open then derives it from the first decoded pcm.
            frame.samplesPerFrame = 0;
        } else {
            return false;
        }
        frame.frameBytes = size;
        frame.sampleRate = info.sampleRate;
        // A size of 0 would probe the same header three times and pass as a run.
        if (size < 8) return false;
        if (wanted != RawStreamKind::None && frame.kind != wanted) return false;
        if (good == 0) {
            first = frame;
        } else {
            // Only DTS against non-DTS and the sample rate are compared, so with wanted None a run
            // may mix AC-3 and E-AC-3, and frame sizes may differ.
            const bool firstDts = first.kind == RawStreamKind::Dts, thisDts = frame.kind == RawStreamKind::Dts;
            if (firstDts != thisDts || frame.sampleRate != first.sampleRate) return false;
        }
        if (++good == 3) {
            *run = first;
            return true;
        }
        p += static_cast<size_t>(size);
    }
}

bool RawAc3DtsReader::openAndFindRun(const std::string& openPath, Run* run, int64_t* candidate) {
    close();
    path = openPath;
    file = platform::OpenFile(openPath.c_str(), "rb");
    if (!file) return false;
    auto fail = [this] {
        close();
        return false;
    };
    if (fseeko(file, 0, SEEK_END) != 0) return fail();
    fileSize = ftello(file);
    if (fileSize <= 0) return fail();
    readPos = 0;
    // The stream stands at the end after measuring the size; recording that makes the first
    // readMore seek back to 0.
    filePos = fileSize;

    // Scan for the first run of three consistent frames.
    buffer.clear();
    bufferPos = 0;
    uint64_t discarded = 0;
    size_t from = 0;
    for (;;) {
        *candidate = FindCandidate(buffer, from, RawStreamKind::None);
        if (*candidate >= 0) {
            if (validateRun(static_cast<size_t>(*candidate), RawStreamKind::None, run)) return true;
            // Moves beyond the rejected sync, which would otherwise be found again forever.
            from = static_cast<size_t>(*candidate) + 2;
            continue;
        }
        // The last 3 bytes stay because a sync word may begin there and finish in the next block.
        // They move to the front, so the search restarts at 0.
        if (buffer.size() > 3) {
            const size_t drop = buffer.size() - 3;
            discarded += drop;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        from = 0;
        if (discarded >= 8u * 1024 * 1024 || !readMore()) return fail();
    }
}

bool RawAc3DtsReader::open(const std::string& openPath) {
    Run run;
    int64_t candidate = -1;
    if (!openAndFindRun(openPath, &run, &candidate)) return false;
    auto fail = [this] {
        close();
        return false;
    };
    kind = run.kind;
    frameBytes = run.frameBytes;
    samplesPerFrame = run.samplesPerFrame;
    sampleRate = run.sampleRate;
    // The file offset of buffer[0] plus the candidate's index: readPos 131072, 65539 bytes held
    // and candidate 100 give 65533 + 100 = 65633.
    dataStart = readPos - static_cast<int64_t>(buffer.size()) + candidate;
    bufferPos = static_cast<uint64_t>(candidate);
    channels = 0;

    bool decoded = false;
    // Only a decoded frame tells the channel count, so this runs until one gives samples or the
    // data ends.
    while (!decoded) {
        if (!decodeNext()) return fail();
        decoded = !pcm.empty();
    }
    if (ac3.sampleRate() != 0 && kind == RawStreamKind::Ac3) sampleRate = ac3.sampleRate();
    if (samplesPerFrame == 0 && channels > 0) samplesPerFrame = static_cast<int32_t>(pcm.size() / channels);
    if (channels == 0 || sampleRate == 0 || samplesPerFrame == 0) return fail();

    // Drops everything the trial decode left behind, so that playback begins again with the first
    // frame at dataStart.
    resetDecoder();
    buffer.clear();
    bufferPos = 0;
    readPos = dataStart;
    atEnd = false;
    pcm.clear();
    pcmPos = 0;

    const int64_t data = fileSize - dataStart;
    bytesPerSecond = static_cast<double>(sampleRate) * frameBytes / samplesPerFrame;
    // Data that divides evenly by the first frame's size is counted as equal frames: 179200 bytes
    // of 1792-byte frames with 1536 samples give 100 * 1536 = 153600. With 180000 bytes there is a
    // remainder, so the length is estimated from 56000 bytes per second at 48 kHz as 154285.
    if (frameBytes > 0 && data >= frameBytes && data % frameBytes == 0) {
        exactFrames = true;
        lengthFrames = static_cast<uint64_t>(data / frameBytes) * static_cast<uint64_t>(samplesPerFrame);
    } else if (bytesPerSecond > 0) {
        lengthFrames = static_cast<uint64_t>(static_cast<double>(data) / bytesPerSecond * sampleRate);
    }
    if (core::DataSourceInit(&base, &kRawTable) != core::Result::Success) return fail();
    return true;
}

// Puts the next frame that yields samples into pcm. Frames that fail to probe, are of another kind
// or have another channel count are passed over without an error; false means no more samples can
// be had.
bool RawAc3DtsReader::decodeNext() {
    const bool dts = kind == RawStreamKind::Dts;
    for (;;) {
        while (buffered() < 64 && readMore()) {
        }
        if (buffered() < 24) return false;
        const uint8_t* at = buffer.data() + bufferPos;
        int form = 0;
        const int64_t sync = dts ? FindDtsSync(at, buffered(), &form) : FindAc3Sync(at, buffered());
        if (sync < 0) {
            // At least 24 bytes are buffered here, so the subtraction cannot wrap.
            bufferPos = buffer.size() - 3;
            if (!readMore()) return false;
            continue;
        }
        bufferPos += static_cast<uint64_t>(sync);
        while (buffered() < 64 && readMore()) {
        }
        // readMore may reallocate buffer or move bufferPos, so this pointer is taken again after
        // every loop that can read.
        at = buffer.data() + bufferPos;
        CodecProbeInfo info;
        int32_t size = 0;
        bool found = false;
        if (dts) {
            found = ProbeDtsFrame(at, buffered(), &info, &size);
        } else {
            bool isEac3 = false;
            found = ProbeAc3Frame(at, buffered(), &isEac3, &info, &size) && isEac3 == (kind == RawStreamKind::Eac3);
        }
        if (!found || size < 8) {
            // The limit keeps bufferPos from passing the end of buffer, since buffered() is an
            // unsigned subtraction.
            bufferPos += std::min<uint64_t>(2, buffered());
            continue;
        }
        while (buffered() < static_cast<size_t>(size)) {
            if (readMore()) continue;
            cutFound = true; // the file ends inside this frame
            return false;
        }
        at = buffer.data() + bufferPos;
        int samples = 0;
        if (kind == RawStreamKind::Ac3) {
            samples = ac3.decodeFrame(at, static_cast<size_t>(size));
        } else if (kind == RawStreamKind::Eac3) {
            eac3State.decodeFrame(at, static_cast<size_t>(size));
        } else if (kind == RawStreamKind::Dts) {
            dtsState.decodeFrame(at, static_cast<size_t>(size));
        } else {
            return false;
        }
        // Advances before the result is checked, so a frame without samples is not tried again.
        bufferPos += static_cast<uint64_t>(size);
        if (samples <= 0 || ac3.outputChannels() < 1) continue;
        // The first decoded frame fixes the channel count until close; pcm's interleaving and the
        // reported format both depend on it.
        if (channels == 0) channels = ac3.outputChannels();
        if (ac3.outputChannels() != channels) continue;
        pcm.assign(ac3.output(), ac3.output() + static_cast<size_t>(samples) * static_cast<size_t>(channels));
        pcmPos = 0;
        return true;
    }
}

core::Result RawAc3DtsReader::readFrames(float* out, uint64_t wanted, uint64_t* framesRead) {
    std::lock_guard<std::mutex> guard(mutex);
    if (framesRead) *framesRead = 0;
    if (!file || channels == 0) return core::Result::InvalidOperation;
    const size_t ch = static_cast<size_t>(channels);
    // decodeNext runs here with the mutex already held, so it must not lock it itself. The
    // position, skip and cursor are updated by reference.
    const core::Result result = FillFromDecoded(pcm, pcmPos, pendingSkipFrames, cursor, ch, out, wanted, framesRead,
                                                [this] { return decodeNext(); });
    // Seeking leaves both flags alone, so the notice comes at most once per open.
    if (cutFound && !cutNoted) {
        cutNoted = true;
        // Its length is estimated from the file's size: it does not tell how much is missing.
        core::NoteCutShort("AC-3/DTS", cursor, 0, sampleRate);
    }
    return result;
}

// The average length of a frame in bytes: for AC-3 from the nominal bit rate of the first frame's header (its own
// length may carry a padding word); otherwise from the first frame's length.
double RawAc3DtsReader::AverageFrameBytes() {
    // Inverts the bytesPerSecond formula from open and so gives frameBytes again.
    const double fallback = bytesPerSecond * samplesPerFrame / sampleRate;
    if (kind != RawStreamKind::Ac3) return fallback;
    filePos = -1; // the next read seeks again
    if (fseeko(file, static_cast<off_t>(dataStart), SEEK_SET) != 0) return fallback;
    uint8_t h[6] = {};
    // The top five bits of byte 5 are the bitstream id; above 10 the header is not laid out as
    // plain AC-3.
    if (std::fread(h, 1, sizeof(h), file) != sizeof(h) || h[0] != 0x0B || h[1] != 0x77 || (h[5] >> 3) > 10)
        return fallback;
    static const int kRates[3] = {48000, 44100, 32000};
    const int fscod = h[4] >> 6, frmsizecod = h[4] & 0x3F;
    if (fscod > 2 || frmsizecod / 2 >= static_cast<int>(std::size(core::kAc3BitRatesKbps))) return fallback;
    // Two size codes share each bit rate, hence the halving. 128 kbit/s at 44.1 kHz gives 16000 *
    // 1536 / 44100 = 557.28 bytes, between the real sizes of 556 and 558.
    return core::kAc3BitRatesKbps[frmsizecod / 2] * 1000.0 / 8.0 * samplesPerFrame / kRates[fscod];
}

core::Result RawAc3DtsReader::seekFrames(uint64_t f) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!file || channels == 0 || samplesPerFrame == 0) return core::Result::InvalidOperation;
    resetDecoder();
    buffer.clear();
    bufferPos = 0;
    pcm.clear();
    pcmPos = pendingSkipFrames = 0;
    atEnd = false;
    int64_t start = dataStart;
    uint64_t skip = 0;
    double averageFrame = 0.0; // > 0: the landing frame is counted from it after the resync
    const uint64_t spf = static_cast<uint64_t>(samplesPerFrame);
    if (exactFrames && frameBytes != 0) {
        // Starts one frame early, because AC-3 overlaps neighbouring blocks and the freshly reset
        // decoder needs a run-up. For f = 5000 and 1536 samples, q = 3 and r = 392: start at frame
        // 2 and skip 1536 + 392 = 1928.
        const uint64_t q = f / spf, r = f % spf;
        if (q > 0) {
            // Computed in double so that a huge f is clamped to fileSize instead of overflowing.
            const double byte = static_cast<double>(dataStart) + static_cast<double>(q - 1) * frameBytes;
            start = byte >= static_cast<double>(fileSize) ? fileSize : static_cast<int64_t>(byte);
            skip = spf + r;
        } else {
            skip = r;
        }
    } else if (bytesPerSecond > 0) {
        // Frames of different sizes (AC-3 at 44.1 kHz pads every other frame or so): aim half a frame before the
        // frame ahead of the target, then count the frame found there from the average frame size. Each frame is
        // within a word of the average and the padding keeps the sum within one, so the count is exact.
        averageFrame = AverageFrameBytes();
        const uint64_t q = f / spf;
        const uint64_t runUp = q > 0 ? q - 1 : 0;
        // For f = 5000 and an average of 557.28, this aims 1.5 frames or 835 bytes in, and the
        // search then finds frame 2 at about 1114.
        const double byte = static_cast<double>(dataStart) + (static_cast<double>(runUp) - 0.5) * averageFrame;
        start = byte <= static_cast<double>(dataStart)  ? dataStart
                : byte >= static_cast<double>(fileSize) ? fileSize
                                                        : static_cast<int64_t>(byte);
    }
    readPos = std::min(start, fileSize);
    cursor = f;
    pendingSkipFrames = skip;

    // Resynchronise on a valid run of the stream's kind.
    const RawStreamKind family = kind == RawStreamKind::Dts ? RawStreamKind::Dts : RawStreamKind::Ac3;
    uint64_t discarded = 0;
    size_t from = 0;
    for (;;) {
        const int64_t candidate = FindCandidate(buffer, from, family);
        if (candidate >= 0) {
            Run run;
            // The candidate search treats AC-3 and E-AC-3 alike; passing kind turns away the other
            // one.
            if (validateRun(static_cast<size_t>(candidate), kind, &run)) {
                bufferPos = static_cast<uint64_t>(candidate);
                // Validation may have read to the end of the file, yet the buffered frames are
                // still to be decoded.
                atEnd = false;
                if (averageFrame > 0.0) {
                    const int64_t at = readPos - static_cast<int64_t>(buffer.size()) + candidate;
                    // Continuing the example, 1114 / 557.28 rounds to 2, so landed is 3072 and
                    // 1928 frames are skipped.
                    const uint64_t index =
                        static_cast<uint64_t>(std::llround(static_cast<double>(at - dataStart) / averageFrame));
                    const uint64_t landed = index * spf;
                    pendingSkipFrames = f > landed ? f - landed : 0;
                }
                return core::Result::Success;
            }
            from = static_cast<size_t>(candidate) + 2;
            continue;
        }
        if (buffer.size() > 3) {
            const size_t drop = buffer.size() - 3;
            discarded += drop;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        from = 0;
        if (discarded >= 1024u * 1024 || !readMore()) break;
    }
    // No run was found, as after a seek past the end. The seek still succeeds, and the next read
    // finds nothing to decode and answers AtEnd.
    atEnd = true;
    pcm.clear();
    buffer.clear();
    bufferPos = 0;
    return core::Result::Success;
}

} // namespace audio
