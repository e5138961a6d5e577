/*
 * Turns a pulled byte stream of ADTS frames into float samples behind the data-source callbacks.
 * open() buffers the start of the stream, finds frames, sets up the decoder from the first header
 * and decodes what it has, since the output format is known only after decoding. From then on
 * StreamRead calls readFrames, which drains decoded_ and calls fill() for more bytes when it is
 * empty. Incomplete frames wait in pending_ between calls. The callbacks need a successful open()
 * first.
 */
#include "audio/decode/aac_stream_decoder.h"

#include "audio/decode/stream_probe.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace audio {
namespace {

using core::Result;

constexpr size_t kReadStep = 4096;
// open() gathers up to this many bytes before it judges the stream.
constexpr size_t kStartBytes = 16384;
constexpr size_t kGarbageLimit = 32768;
// Counted in samples, not frames: with two channels the delivered part is dropped once position_
// reaches 32768 frames.
constexpr size_t kCompactAfterSamples = 65535;

// The cast works because base is the first member of the decoder.
AacStreamDecoder* Self(core::DataSource* ds) {
    return reinterpret_cast<AacStreamDecoder*>(ds);
}

Result StreamRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    AacStreamDecoder* d = Self(ds);
    if (read) *read = 0;
    // Zero channels means that open() has not succeeded; readFrames divides by the count, so it
    // must not be reached then.
    if (d->channels() == 0) return Result::InvalidOperation;
    const uint64_t done = d->readFrames(static_cast<float*>(out), frames);
    if (read) *read = done;
    return done > 0 ? Result::Success : Result::AtEnd;
}

Result StreamSeek(core::DataSource* ds, uint64_t frame) {
    // A live stream only "seeks" to where it is.
    return frame == Self(ds)->cursor ? Result::Success : Result::NotImplemented;
}

Result StreamFormat(core::DataSource* ds, core::SampleFormat* f, uint32_t* c, uint32_t* rate, core::Channel* map,
                    size_t cap) {
    AacStreamDecoder* d = Self(ds);
    *f = core::SampleFormat::F32;
    *c = d->channels();
    *rate = d->sampleRate();
    core::StandardChannelMap(*c, map, cap);
    return Result::Success;
}

Result StreamCursor(core::DataSource* ds, uint64_t* cursor) {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor = Self(ds)->cursor;
    return Result::Success;
}

Result StreamLength(core::DataSource*, uint64_t* length) {
    *length = 0; // endless
    return Result::Success;
}

const core::DataSourceVtable kVtable = {StreamRead, StreamSeek, StreamFormat, StreamCursor, StreamLength, nullptr, 0};

bool HasAdtsHeaderAnywhere(const std::vector<uint8_t>& bytes) {
    AdtsHeader header;
    // Seven bytes are the shortest ADTS header, so later offsets cannot hold one.
    for (size_t i = 0; i + 7 <= bytes.size(); ++i)
        if (ParseAdtsHeader(bytes.data() + i, bytes.size() - i, &header)) return true;
    return false;
}

} // namespace

// The pointer given to the callback points into `pending` and holds only during the call, and the
// callback must not change the vector. With 10 bytes of garbage and then 150 bytes of a 200-byte
// frame, nothing is handed over, the 10 bytes go and the 150 stay for the next call.
size_t SplitAdtsFrames(std::vector<uint8_t>& pending, const std::function<void(const uint8_t*, size_t)>& frame) {
    size_t offset = 0, frames = 0;
    while (pending.size() - offset >= 7) {
        AdtsHeader header;
        if (ParseAdtsHeader(pending.data() + offset, pending.size() - offset, &header) && header.frameLength > 0) {
            const size_t length = static_cast<size_t>(header.frameLength);
            if (length > pending.size() - offset) break; // the rest of this frame is still on its way
            frame(pending.data() + offset, length);
            offset += length;
            ++frames;
        } else {
            ++offset;
        }
    }
    // Erasing once at the end moves the remaining bytes a single time and keeps the offsets valid
    // during the loop.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    return frames;
}

AacStreamDecoder::~AacStreamDecoder() {
    reset();
}

void AacStreamDecoder::reset() {
    // The base is released only if DataSourceInit succeeded, as reset() also runs from failed
    // opens and before the first one.
    if (initialised_) core::DataSourceUninit(&base);
    initialised_ = false;
    decoder_.close();
    reader_ = nullptr;
    channels_ = sampleRate_ = coreChannels_ = coreRate_ = 0;
    pending_.clear();
    decoded_.clear();
    position_ = 0;
    cursor = 0;
    endOfInput_ = false;
}

bool AacStreamDecoder::open(Reader reader) {
    reset();
    if (!reader) return false;
    reader_ = std::move(reader);

    std::vector<uint8_t> start;
    while (start.size() < kStartBytes) {
        const size_t old = start.size();
        start.resize(old + kReadStep);
        // The clamp keeps a reader that reports more than it was asked for from growing the buffer
        // past the bytes it was given.
        const uint64_t got = std::min<uint64_t>(reader_(start.data() + old, kReadStep), kReadStep);
        start.resize(old + static_cast<size_t>(got));
        if (got == 0) break;
    }
    if (start.size() < 16) {
        platform::Log("radio/aac: ze streamu neprisla ani hlavicka (%zu B)", start.size());
        reset();
        return false;
    }
    // Places are taken in the copy before the split compacts it (it does so only at its end).
    std::vector<uint8_t> rest = start;
    std::vector<std::pair<size_t, size_t>> frames; // place in `start`, length
    const uint8_t* origin = rest.data();
    SplitAdtsFrames(rest, [&](const uint8_t* f, size_t n) { frames.emplace_back(static_cast<size_t>(f - origin), n); });
    if (frames.empty()) {
        platform::Log("radio/aac: v prvnich %zu B neni ani jeden ramec ADTS", start.size());
        reset();
        return false;
    }
    AdtsHeader header;
    ParseAdtsHeader(start.data() + frames[0].first, frames[0].second, &header);
    coreRate_ = static_cast<uint32_t>(std::max(0, header.sampleRate));
    // Channel configuration 7 stands for eight channels. Configuration 0 names no layout and ends
    // in the failure below.
    coreChannels_ = static_cast<uint32_t>(header.channelConfig == 7 ? 8 : std::max(0, header.channelConfig));
    if (coreRate_ == 0 || coreChannels_ == 0) {
        platform::Log("radio/aac: hlavicka ADTS nedava kmitocet/kanaly (%u Hz, %u ch)", coreRate_, coreChannels_);
        reset();
        return false;
    }
    if (!decoder_.open(kMfAacAdts, static_cast<int>(coreChannels_), static_cast<int>(coreRate_), {})) {
        platform::Log("radio/aac: systemovy dekoder AAC nejde postavit (jadro %u Hz, %u ch) - zkusi se externi FFmpeg",
                      coreRate_, coreChannels_);
        reset();
        return false;
    }
    std::vector<float> samples;
    for (const auto& [place, length] : frames)
        decoder_.decode(start.data() + place, length, samples);
    if (samples.empty()) {
        platform::Log("radio/aac: systemovy dekoder nevydal z %zu ramcu ani vzorek (jadro %u Hz, %u ch) - zkusi se "
                      "externi FFmpeg",
                      frames.size(), coreRate_, coreChannels_);
        reset();
        return false;
    }
    // Read after decoding, because the output can differ from the header: a 24000 Hz core with SBR
    // comes out at 48000 Hz.
    channels_ = static_cast<uint32_t>(std::max(0, decoder_.channels()));
    sampleRate_ = static_cast<uint32_t>(std::max(0, decoder_.sampleRate()));
    platform::Log("radio/aac: %zu ramcu dalo %zu vzorku - vystup %u Hz, %u kanalu (jadro %u Hz, %u kanalu)",
                  frames.size(), samples.size(), sampleRate_, channels_, coreRate_, coreChannels_);
    if (channels_ == 0 || sampleRate_ == 0) {
        reset();
        return false;
    }
    // The samples decoded for the check are the first ones delivered, so the start of the stream
    // is not lost.
    decoded_ = std::move(samples);
    position_ = 0;
    // What the split left over is the beginning of a frame whose remainder fill() will append.
    pending_ = std::move(rest);
    if (core::DataSourceInit(&base, &kVtable) != Result::Success) {
        reset();
        return false;
    }
    initialised_ = true;
    return true;
}

// True means that bytes came, not that samples did; readFrames therefore checks again and may call
// it several times. Once the reader has returned 0 it is not asked again.
bool AacStreamDecoder::fill() {
    if (endOfInput_ || !reader_) return false;
    uint8_t chunk[kReadStep];
    const uint64_t got = std::min<uint64_t>(reader_(chunk, kReadStep), kReadStep);
    if (got == 0) {
        endOfInput_ = true;
        return false;
    }
    pending_.insert(pending_.end(), chunk, chunk + got);
    if (pending_.size() > kGarbageLimit && !HasAdtsHeaderAnywhere(pending_)) pending_.clear();
    SplitAdtsFrames(pending_, [&](const uint8_t* f, size_t n) { decoder_.decode(f, n, decoded_); });
    return true;
}

// Returns fewer frames than asked only when fill() reports the end; until then it blocks in the
// reader.
uint64_t AacStreamDecoder::readFrames(float* out, uint64_t frames) {
    uint64_t done = 0;
    while (done < frames) {
        const size_t available = decoded_.size() / channels_ - position_;
        if (available == 0) {
            // Everything here was delivered, so the buffer and the position start over together;
            // clearing one alone would break the count of available frames.
            if (!decoded_.empty()) {
                decoded_.clear();
                position_ = 0;
            }
            if (!fill()) break;
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(available, frames - done));
        std::memcpy(out + done * channels_, decoded_.data() + position_ * channels_, take * channels_ * sizeof(float));
        position_ += take;
        done += take;
        // Dropping the delivered part only past a threshold saves moving the remainder on each
        // small read, yet keeps the buffer from growing without end.
        if (position_ * channels_ > kCompactAfterSamples) {
            decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(position_ * channels_));
            position_ = 0;
        }
    }
    cursor += done;
    return done;
}

} // namespace audio
