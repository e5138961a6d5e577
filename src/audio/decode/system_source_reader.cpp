/*
 * Presents a SystemAudioFile to the sound library as a data source, through a table of callbacks
 * that share the reader's file, lead and cursor. Positions seen by the library are output frames;
 * lead is added or subtracted wherever they meet the file's own frames. Opening is split between a
 * detached worker and a caller that waits for a limited time, and a small shared job decides which
 * of them ends up owning the reader. Leading frames have to be dropped after open and before
 * playback moves the cursor.
 */
#include "audio/decode/system_source_reader.h"

#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace audio {
namespace {

using core::Result;

// The library hands back a pointer to base, the reader's first member, so the cast recovers the
// whole reader. A short read still counts as success; only a call that yields no frames reports
// AtEnd.
Result ReaderRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* r = reinterpret_cast<SystemSourceReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (read) *read = 0;
    if (r->file.channels() == 0) return Result::InvalidOperation;
    const size_t done = r->file.read(static_cast<float*>(out), static_cast<size_t>(frames));
    r->cursor += done;
    if (read) *read = done;
    return done > 0 ? Result::Success : Result::AtEnd;
}

Result ReaderSeek(core::DataSource* ds, uint64_t frame) {
    auto* r = reinterpret_cast<SystemSourceReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (!r->file.isOpen() || r->file.sampleRate() == 0) return Result::InvalidOperation;
    // With a lead of 1024, output frame 0 is file frame 1024. The cursor stays in output frames
    // and changes only after the file has moved.
    if (!r->file.seek(frame + r->lead)) return Result::Error;
    r->cursor = frame;
    return Result::Success;
}

Result ReaderFormat(core::DataSource* ds, core::SampleFormat* f, uint32_t* c, uint32_t* rate, core::Channel* map,
                    size_t cap) {
    auto* r = reinterpret_cast<SystemSourceReader*>(ds);
    *f = core::SampleFormat::F32;
    *c = r->file.channels();
    *rate = r->file.sampleRate();
    core::StandardChannelMap(*c, map, cap);
    return Result::Success;
}

Result ReaderCursor(core::DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<SystemSourceReader*>(ds)->cursor;
    return Result::Success;
}

Result ReaderLength(core::DataSource* ds, uint64_t* length) {
    auto* r = reinterpret_cast<SystemSourceReader*>(ds);
    // This also covers a reported length of 0, and it keeps the unsigned subtraction from
    // wrapping. A length of 45124 with a lead of 1024 gives 44100.
    if (r->file.lengthFrames() <= r->lead) return Result::NotImplemented;
    *length = r->file.lengthFrames() - r->lead;
    return Result::Success;
}

const core::DataSourceVtable kSystemSourceVtable = {ReaderRead, ReaderSeek, ReaderFormat, ReaderCursor, ReaderLength,
                                                    nullptr,    0};

// Shared by the waiting back-end and the open worker; freed when both have let go.
struct OpenJob {
    std::mutex mutex;
    std::condition_variable wake;
    // The mutex guards done and abandoned, and only one of them is ever set: done leaves the
    // reader with the waiting caller, abandoned leaves it with the worker.
    bool done = false;
    bool ok = false;
    bool abandoned = false;
    SystemSourceReader* reader = nullptr;
};

// The job and path are held by value, so they outlive a caller that has given up. The open itself
// runs without the lock; otherwise the caller could not wake at its deadline and mark the job
// abandoned.
void RunOpenJob(std::shared_ptr<OpenJob> job, std::string path, int track) {
    SystemSourceReader* reader = job->reader;
    const bool ok = reader->open(path, track);
    std::unique_lock<std::mutex> lock(job->mutex);
    if (job->abandoned) {
        job->reader = nullptr;
        lock.unlock();
        delete reader;
        return;
    }
    job->ok = ok;
    job->done = true;
    lock.unlock();
    job->wake.notify_all();
}

} // namespace

bool IsSystemSourceFormat(const std::string& path) {
    static const char* const kExtensions[] = {".m4a", ".m4b", ".aac", ".adts", ".wma", ".asf", ".mp4",
                                              ".m4v", ".mov", ".avi", ".wmv",  ".3gp", ".3g2"};
    for (const char* e : kExtensions)
        if (platform::HasExtension(path, e)) return true;
    return MatchesFormat(path, {".mp4", ".avi"});
}

std::vector<AudioTrackInfo> ListSystemAudioTracks(const std::string& path) {
    std::vector<AudioTrackInfo> tracks;
    for (const SystemAudioStream& s : ListSystemAudioStreams(path)) {
        AudioTrackInfo t;
        // The id is the list size before the push, so ids follow the order of the system's stream
        // list.
        t.id = static_cast<int>(tracks.size());
        t.codec = s.codec;
        t.language = s.language;
        t.channels = s.channels;
        t.sampleRate = s.sampleRate;
        // A track the system decoder decodes plays through it (AC-3, E-AC-3 and DTS too): the list says so.
        t.decodable = s.hasDecoder;
        tracks.push_back(std::move(t));
    }
    return tracks;
}

bool SystemSourceReader::open(const std::string& path, int track) {
    close();
    // An address is read through the program's byte sources (ranges, or from the start when the server has none).
    SystemAudioFile::SourceOpener opener;
    // The lambda copies the path, so it does not depend on the caller's string. For a local path
    // the opener stays empty.
    if (io::IsHttpUrl(path)) opener = [path] { return io::OpenByteSourceUtf8(path, nullptr); };
    if (!file.open(path, track, std::move(opener))) {
        if (file.gaveNoSample())
            platform::Log("MF: stopa se otevrela, ale nevydala ani jeden vzorek - beru to jako neprehratelnou (%s)",
                          path.c_str());
        return false;
    }
    if (file.fellBack())
        platform::Log("MF: prvni zvukova stopa nejde otevrit, beru dalsi (stream %u)",
                      static_cast<unsigned>(file.streamIndex()));
    if (core::DataSourceInit(&base, &kSystemSourceVtable) != Result::Success) {
        close();
        return false;
    }
    return true;
}

void SystemSourceReader::close() {
    // This runs at the start of open, after a failed init and from the destructor, so it has to
    // cope with a base that has no vtable. The library's side is taken down before the file its
    // callbacks read.
    if (base.vtable) core::DataSourceUninit(&base);
    file.close();
    lead = 0;
    cursor = 0;
}

bool SystemSourceReader::dropLeadingFrames(uint64_t frames) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!file.isOpen() || file.channels() == 0 || cursor != 0) return false;
    std::vector<float> scratch(static_cast<size_t>(std::min<uint64_t>(frames, 4096)) * file.channels());
    // Frames are decoded into scratch and discarded in blocks: 10000 goes as 4096, 4096 and 1808.
    // The cursor stays 0 throughout, and lead is set only after the last block, so a file that
    // ends early returns false with lead unchanged.
    for (uint64_t left = frames; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, 4096));
        const size_t got = file.read(scratch.data(), want);
        if (got == 0) return false;
        left -= got;
    }
    lead = frames;
    return true;
}

Result OpenSystemSourceReader(const std::string& path, int track, int deadlineMs, SystemSourceReader** out) {
    if (out == nullptr) return Result::InvalidArgs;
    *out = nullptr;
    auto* reader = new (std::nothrow) SystemSourceReader();
    if (reader == nullptr) return Result::OutOfMemory;
    auto job = std::make_shared<OpenJob>();
    job->reader = reader;
    try {
        // The worker is detached because joining it would bring back the unlimited wait that the
        // deadline is there to prevent.
        std::thread(RunOpenJob, job, path, track).detach();
    } catch (const std::system_error&) {
        // No worker started, so the reader still belongs to this function. The failure leaves as
        // an exception, not as a Result.
        delete reader;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    // The predicate handles a worker that finished before the wait began, as well as spurious
    // wake-ups.
    if (!job->wake.wait_for(lock, std::chrono::milliseconds(deadlineMs), [&] { return job->done; })) {
        // From here the worker owns the reader and deletes it when its open returns, so this
        // function must not touch it again.
        job->abandoned = true;
        lock.unlock();
        platform::Log("MF: otevirani trva pres %d ms - vzdavam to a nechavam vlakno viset (%s)", deadlineMs,
                      path.c_str());
        return Result::NoBackend;
    }
    // Once done is set the worker no longer uses the reader, so it can be deleted or handed over
    // here.
    if (!job->ok) {
        delete reader;
        return Result::NoBackend;
    }
    *out = reader;
    return Result::Success;
}

} // namespace audio
