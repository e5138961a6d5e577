/*
 * Plays a window of a callback-driven PCM source, optionally looping part of it. Callers work in
 * frames relative to the range start, the callbacks in absolute source frames, and the functions
 * here translate between the two and clip to the range. A source must first be registered with a
 * callback table. After that each read turns the atomic range, loop and looping fields into
 * absolute bounds, asks the source for its cursor, seeks where needed and pulls frames in pieces
 * until the request is filled or nothing more comes. The playing position is kept by the source
 * itself, not here.
 */
#include "audio/core/data_source.h"

#include <algorithm>
#include <cstring>

namespace audio::core {

namespace {

// One snapshot of the atomics in absolute source frames, with both intervals half-open. An end of
// FrameRangeEnd means that no end is known here and the source has to report it.
struct Bounds {
    uint64_t begin, end, loopBegin, loopEnd;
    bool looping;
};

// The absolute bounds a read works within. A loop whose points do not fit inside the range plays the range.
Bounds CurrentBounds(const DataSource* s) {
    Bounds b{};
    b.begin = s->rangeBegin.load(std::memory_order_relaxed);
    b.end = s->rangeEnd.load(std::memory_order_relaxed);
    // Begin and end are separate atomics, so a new begin may be seen beside an old end. An
    // inverted pair is read as an empty range.
    if (b.end < b.begin) b.end = b.begin;
    const uint64_t lb = s->loopBegin.load(std::memory_order_relaxed);
    const uint64_t le = s->loopEnd.load(std::memory_order_relaxed);
    b.loopBegin = b.begin + lb;
    // With range [1000, 5000) and loop points 500 to 10000, the loop becomes [1500, 5000): the end
    // is cut to the range.
    b.loopEnd = le == FrameRangeEnd ? b.end : std::min(b.end, b.begin + le);
    // The second test catches a loop begin so large that the addition wrapped past zero.
    if (b.loopBegin >= b.loopEnd || b.loopBegin < b.begin) {
        b.loopBegin = b.begin;
        b.loopEnd = b.end;
    }
    b.looping = s->looping.load(std::memory_order_relaxed);
    return b;
}

} // namespace

Result DataSourceInit(DataSource* source, const DataSourceVtable* vtable) {
    if (source == nullptr || vtable == nullptr) return Result::InvalidArgs;
    // Only the pointer is kept, so the table must outlive the registration.
    source->vtable = vtable;
    source->rangeBegin.store(0);
    source->rangeEnd.store(FrameRangeEnd);
    source->loopBegin.store(0);
    source->loopEnd.store(FrameRangeEnd);
    source->looping.store(false);
    return Result::Success;
}

void DataSourceUninit(DataSource* source) {
    if (source != nullptr) source->vtable = nullptr;
}

Result DataSourceRead(DataSource* source, void* framesOut, uint64_t frameCount, uint64_t* framesRead) {
    if (framesRead != nullptr) *framesRead = 0;
    if (source == nullptr) return Result::InvalidArgs;
    if (source->vtable == nullptr || source->vtable->onRead == nullptr) return Result::InvalidOperation;
    if (frameCount == 0) return Result::Success;

    SampleFormat format = SampleFormat::Unknown;
    uint32_t channels = 0, rate = 0;
    Result r = DataSourceGetDataFormat(source, &format, &channels, &rate);
    if (r != Result::Success) return r;
    const uint64_t frameBytes = BytesPerFrame(format, channels);
    // The frame size is the divisor below and the step through framesOut, so a zero size has to
    // stop here.
    if (frameBytes == 0) return Result::InvalidOperation;

    // Skipping without a destination reads into a scratch block on the stack.
    alignas(16) unsigned char scratch[8192];
    // A frame of 8 bytes gives 1024 frames per block; longer skips take several passes of the
    // loop.
    const uint64_t scratchFrames = std::max<uint64_t>(1, sizeof(scratch) / frameBytes);
    if (framesOut == nullptr && frameBytes > sizeof(scratch)) return Result::InvalidArgs;

    uint64_t total = 0;
    Result last = Result::Success;
    bool wrappedWithoutProgress = false;
    while (total < frameCount) {
        // Taken afresh on each pass, so a range or loop changed from another thread applies from
        // the next pass on.
        const Bounds b = CurrentBounds(source);
        uint64_t cursor = 0;
        if (source->vtable->onGetCursor == nullptr || source->vtable->onGetCursor(source, &cursor) != Result::Success)
            cursor = b.begin; // a source that cannot tell its cursor is read as it comes
        // The range may have been moved ahead of the cursor; the frames before it must not be
        // heard.
        if (cursor < b.begin) {
            if (source->vtable->onSeek == nullptr || source->vtable->onSeek(source, b.begin) != Result::Success) break;
            cursor = b.begin;
        }
        const uint64_t end = b.looping ? b.loopEnd : b.end;
        // At or past the loop end: go back to the loop start and recompute everything. A second
        // wrap with no frame delivered in between ends the read, otherwise an empty loop would
        // spin forever.
        if (b.looping && cursor >= end && end != FrameRangeEnd) {
            if (wrappedWithoutProgress || source->vtable->onSeek == nullptr ||
                source->vtable->onSeek(source, b.loopBegin) != Result::Success)
                break;
            wrappedWithoutProgress = true;
            continue;
        }
        uint64_t want = frameCount - total;
        // A cursor at or past the end leaves nothing to want. The read then stops with last still
        // Success, which becomes AtEnd below if no frames came.
        if (end != FrameRangeEnd) want = std::min(want, cursor < end ? end - cursor : 0);
        if (want == 0) break;
        void* dst = framesOut != nullptr ? static_cast<unsigned char*>(framesOut) + total * frameBytes : scratch;
        if (framesOut == nullptr) want = std::min(want, scratchFrames);
        uint64_t got = 0;
        last = source->vtable->onRead(source, dst, want, &got);
        // Keeps total within frameCount even if a callback reports more than it was asked for.
        got = std::min(got, want);
        total += got;
        if (got > 0) wrappedWithoutProgress = false;
        if (last == Result::Busy) break;
        // A short count is treated as the end of the source even when it comes with Success.
        if (got < want || last != Result::Success) {
            // The source itself ended (or failed): wrap when looping to its end, else stop here.
            if (last != Result::Success && last != Result::AtEnd) break;
            if (!b.looping || wrappedWithoutProgress) break;
            if (source->vtable->onSeek == nullptr || source->vtable->onSeek(source, b.loopBegin) != Result::Success)
                break;
            // After an empty read the wrap counts as one without progress, so a second empty read
            // in a row stops the loop.
            wrappedWithoutProgress = got == 0;
            last = Result::Success;
        }
    }
    if (framesRead != nullptr) *framesRead = total;
    // Frames already delivered outrank a later Busy or failure; those are returned only when the
    // whole call produced nothing.
    if (total > 0) return Result::Success;
    if (last == Result::Busy) return Result::Busy;
    if (last != Result::Success && last != Result::AtEnd) return last;
    return Result::AtEnd;
}

Result DataSourceSeek(DataSource* source, uint64_t frameIndex) {
    if (source == nullptr) return Result::InvalidArgs;
    if (source->vtable == nullptr || source->vtable->onSeek == nullptr) return Result::InvalidOperation;
    const uint64_t begin = source->rangeBegin.load(std::memory_order_relaxed);
    const uint64_t end = source->rangeEnd.load(std::memory_order_relaxed);
    // Rejects an index whose sum with begin would overflow.
    if (frameIndex > FrameRangeEnd - begin) return Result::OutOfRange;
    const uint64_t absolute = begin + frameIndex;
    // The end itself is a valid target: in range [1000, 5000) frame 4000 is accepted and 4001 is
    // not.
    if (end != FrameRangeEnd && absolute > end) return Result::OutOfRange;
    return source->vtable->onSeek(source, absolute);
}

Result DataSourceGetDataFormat(DataSource* source, SampleFormat* format, uint32_t* channels, uint32_t* sampleRate,
                               Channel* channelMap, size_t channelMapCapacity) {
    SampleFormat f = SampleFormat::Unknown;
    uint32_t c = 0, r = 0;
    Result result = Result::InvalidArgs;
    if (source != nullptr) {
        result = Result::InvalidOperation;
        if (source->vtable != nullptr && source->vtable->onGetDataFormat != nullptr)
            result = source->vtable->onGetDataFormat(source, &f, &c, &r, channelMap, channelMapCapacity);
    }
    // The outputs are written on failure too, as Unknown and zeros unless the callback filled them
    // in.
    if (format != nullptr) *format = f;
    if (channels != nullptr) *channels = c;
    if (sampleRate != nullptr) *sampleRate = r;
    return result;
}

Result DataSourceGetCursor(DataSource* source, uint64_t* cursor) {
    if (cursor == nullptr || source == nullptr) return Result::InvalidArgs;
    *cursor = 0;
    if (source->vtable == nullptr || source->vtable->onGetCursor == nullptr) return Result::NotImplemented;
    uint64_t absolute = 0;
    const Result r = source->vtable->onGetCursor(source, &absolute);
    if (r != Result::Success) return r;
    const uint64_t begin = source->rangeBegin.load(std::memory_order_relaxed);
    *cursor = absolute > begin ? absolute - begin : 0;
    return Result::Success;
}

Result DataSourceGetLength(DataSource* source, uint64_t* length) {
    if (length == nullptr || source == nullptr) return Result::InvalidArgs;
    *length = 0;
    if (source->vtable == nullptr) return Result::InvalidOperation;
    const uint64_t begin = source->rangeBegin.load(std::memory_order_relaxed);
    const uint64_t end = source->rangeEnd.load(std::memory_order_relaxed);
    uint64_t full = 0;
    const bool known =
        source->vtable->onGetLength != nullptr && source->vtable->onGetLength(source, &full) == Result::Success;
    if (end != FrameRangeEnd) {
        // With range [1000, 5000) a source of 3000 frames gives 2000; if its length is unknown,
        // the range alone gives 4000.
        const uint64_t stop = known ? std::min(end, full) : end;
        *length = stop > begin ? stop - begin : 0;
        return Result::Success;
    }
    if (!known) return Result::NotImplemented;
    *length = full > begin ? full - begin : 0;
    return Result::Success;
}

Result DataSourceGetCursorSeconds(DataSource* source, float* seconds) {
    if (seconds == nullptr) return Result::InvalidArgs;
    *seconds = 0;
    uint32_t rate = 0;
    uint64_t cursor = 0;
    Result r = DataSourceGetDataFormat(source, nullptr, nullptr, &rate);
    if (r != Result::Success) return r;
    if (rate == 0) return Result::InvalidOperation;
    r = DataSourceGetCursor(source, &cursor);
    // Divided as double because a float cannot hold every frame count above 2^24 exactly.
    if (r == Result::Success) *seconds = static_cast<float>(static_cast<double>(cursor) / rate);
    return r;
}

Result DataSourceGetLengthSeconds(DataSource* source, float* seconds) {
    if (seconds == nullptr) return Result::InvalidArgs;
    *seconds = 0;
    uint32_t rate = 0;
    uint64_t length = 0;
    Result r = DataSourceGetDataFormat(source, nullptr, nullptr, &rate);
    if (r != Result::Success) return r;
    if (rate == 0) return Result::InvalidOperation;
    r = DataSourceGetLength(source, &length);
    if (r == Result::Success) *seconds = static_cast<float>(static_cast<double>(length) / rate);
    return r;
}

Result DataSourceSetRange(DataSource* source, uint64_t begin, uint64_t end) {
    if (source == nullptr || begin > end) return Result::InvalidArgs;
    // The source's cursor is not moved here; the next DataSourceRead seeks forward if it lies
    // before begin.
    source->rangeBegin.store(begin, std::memory_order_relaxed);
    source->rangeEnd.store(end, std::memory_order_relaxed);
    // Loop points are relative to the range and are reset with it.
    source->loopBegin.store(0, std::memory_order_relaxed);
    source->loopEnd.store(FrameRangeEnd, std::memory_order_relaxed);
    return Result::Success;
}

void DataSourceGetRange(const DataSource* source, uint64_t* begin, uint64_t* end) {
    if (begin != nullptr) *begin = source != nullptr ? source->rangeBegin.load() : 0;
    if (end != nullptr) *end = source != nullptr ? source->rangeEnd.load() : FrameRangeEnd;
}

Result DataSourceSetLoopPoints(DataSource* source, uint64_t begin, uint64_t end) {
    if (source == nullptr || begin >= end) return Result::InvalidArgs;
    // The points are stored without comparing them to the range; CurrentBounds does that at each
    // use.
    source->loopBegin.store(begin, std::memory_order_relaxed);
    source->loopEnd.store(end, std::memory_order_relaxed);
    return Result::Success;
}

void DataSourceGetLoopPoints(const DataSource* source, uint64_t* begin, uint64_t* end) {
    // Returns the points as stored, relative to the range, whereas DataSourceGetLoopBounds gives
    // the absolute loop in effect.
    if (begin != nullptr) *begin = source != nullptr ? source->loopBegin.load() : 0;
    if (end != nullptr) *end = source != nullptr ? source->loopEnd.load() : FrameRangeEnd;
}

Result DataSourceSetLooping(DataSource* source, bool looping) {
    if (source == nullptr) return Result::InvalidArgs;
    // Stored before the notification, so the switch stays changed even if the callback returns a
    // failure.
    source->looping.store(looping, std::memory_order_relaxed);
    if (source->vtable != nullptr && source->vtable->onSetLooping != nullptr)
        return source->vtable->onSetLooping(source, looping);
    return Result::Success;
}

void DataSourceGetLoopBounds(const DataSource* source, bool* looping, uint64_t* begin, uint64_t* end) {
    // Needs a non-null source and three non-null outputs, unlike the getters above.
    const Bounds b = CurrentBounds(source);
    *looping = b.looping;
    *begin = b.loopBegin;
    *end = b.loopEnd;
}

bool DataSourceIsLooping(const DataSource* source) {
    return source != nullptr && source->looping.load(std::memory_order_relaxed);
}

} // namespace audio::core
