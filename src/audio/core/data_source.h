#pragma once

#include "audio/core/format.h"
#include "audio/core/result.h"

#include <atomic>
#include <cstdint>

namespace audio::core {

struct DataSource;

// Callback table of a data source: a pull source of interleaved PCM frames. Every reader keeps one table in static
// data and registers it with DataSourceInit. The callbacks work in the source's own frames (positions from the start
// of the underlying stream); range and loop points are applied by the DataSource* functions below, not by the
// callbacks.
//  onRead: fill up to frameCount frames, store the count delivered. Success when at least one frame came; AtEnd
//          when none could come because the end was reached; Busy when none came yet but more is expected;
//          any other failure as it is. A short read with Success is normal near the end.
//  onSeek: reposition so that the next read starts at the frame index.
//  onGetDataFormat: format, channels, rate; fills channelMap (capacity entries) when non-null.
//  onGetCursor / onGetLength: frames; onGetLength answers NotImplemented when the length is unknown.
//  onSetLooping: optional (null) notification for sources that loop by themselves.
struct DataSourceVtable {
    Result (*onRead)(DataSource* source, void* framesOut, uint64_t frameCount, uint64_t* framesRead);
    Result (*onSeek)(DataSource* source, uint64_t frameIndex);
    Result (*onGetDataFormat)(DataSource* source, SampleFormat* format, uint32_t* channels, uint32_t* sampleRate,
                              Channel* channelMap, size_t channelMapCapacity);
    Result (*onGetCursor)(DataSource* source, uint64_t* cursor);
    Result (*onGetLength)(DataSource* source, uint64_t* length);
    Result (*onSetLooping)(DataSource* source, bool looping);
    uint32_t flags;
};

constexpr uint64_t FrameRangeEnd = ~uint64_t(0); // "up to the end of the source" for ranges and loop points

// The base record of every data source. A reader record's first member is a DataSource, so the reader's address is
// the data-source handle handed around. The range restricts what is played to [rangeBegin, rangeEnd) of the source;
// loop points are relative to the range start; with looping on, a read that reaches the loop end continues at the
// loop start.
//
// Threading: reads, seeks and the query calls run on one thread at a time (the thread that owns the source, usually
// the audio thread through a Sound). Range, loop points and the looping switch are atomics and may be set from any
// thread; they take effect at the next read. Seeking a source that another thread reads is the caller's fault: use
// Sound::seekToFrame, which hands the seek to the audio side.
struct DataSource {
    const DataSourceVtable* vtable = nullptr;
    std::atomic<uint64_t> rangeBegin{0};
    std::atomic<uint64_t> rangeEnd{FrameRangeEnd};
    std::atomic<uint64_t> loopBegin{0};
    std::atomic<uint64_t> loopEnd{FrameRangeEnd};
    std::atomic<bool> looping{false};

    DataSource() = default;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;
};

// Registers the table (resets range, loop points and looping). InvalidArgs for null arguments.
Result DataSourceInit(DataSource* source, const DataSourceVtable* vtable);
// Clears the registration; later calls on the source answer InvalidOperation.
void DataSourceUninit(DataSource* source);

// Reads up to frameCount frames within the range, following the loop points when looping. framesRead (may be null)
// receives the count. Success when frames came, AtEnd when the range end was reached before any frame, Busy passed
// through. A null framesOut skips frames (reads and discards).
Result DataSourceRead(DataSource* source, void* framesOut, uint64_t frameCount, uint64_t* framesRead);
// Seeks to a frame relative to the range start. OutOfRange beyond the range end.
Result DataSourceSeek(DataSource* source, uint64_t frameIndex);
Result DataSourceGetDataFormat(DataSource* source, SampleFormat* format, uint32_t* channels, uint32_t* sampleRate,
                               Channel* channelMap = nullptr, size_t channelMapCapacity = 0);
// Cursor and length in frames relative to the range; NotImplemented when the length is unknown.
Result DataSourceGetCursor(DataSource* source, uint64_t* cursor);
Result DataSourceGetLength(DataSource* source, uint64_t* length);
Result DataSourceGetCursorSeconds(DataSource* source, float* seconds);
Result DataSourceGetLengthSeconds(DataSource* source, float* seconds);

// Range in source frames; end FrameRangeEnd = to the end. InvalidArgs when begin > end. Moves the cursor into the
// range when it lies outside (only when called from the reading thread; otherwise the next read clamps).
Result DataSourceSetRange(DataSource* source, uint64_t begin, uint64_t end);
void DataSourceGetRange(const DataSource* source, uint64_t* begin, uint64_t* end);
// Loop points relative to the range start; end FrameRangeEnd = the range end. InvalidArgs when begin >= end.
Result DataSourceSetLoopPoints(DataSource* source, uint64_t begin, uint64_t end);
void DataSourceGetLoopPoints(const DataSource* source, uint64_t* begin, uint64_t* end);
Result DataSourceSetLooping(DataSource* source, bool looping);
// The loop DataSourceRead follows, in source frames: [*begin, *end) (*end FrameRangeEnd = up to the source's end) and
// whether looping is on. Loop points that do not fit inside the range give the whole range. Any thread.
void DataSourceGetLoopBounds(const DataSource* source, bool* looping, uint64_t* begin, uint64_t* end);
bool DataSourceIsLooping(const DataSource* source);

} // namespace audio::core
