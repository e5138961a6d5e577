#pragma once

#include "audio/core/data_source.h"
#include "audio/core/decoder.h"
#include "audio/core/vfs.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace audio::core {

// How a resource is loaded.
enum ResourceFlags : uint32_t {
    ResourceFlagStream = 1u << 0, // decode while playing, a little ahead, on a job thread
    ResourceFlagDecode = 1u << 1, // decode the whole file into memory on a job thread (shared, see ResourceDataSource)
    ResourceFlagAsync = 1u << 2,  // return before the whole file is decoded; reads answer Busy until data is there
    ResourceFlagWaitInit = 1u << 3, // return only once the file is open and its format known (always the case here)
};

struct ResourceManagerConfig {
    SampleFormat decodedFormat = SampleFormat::F32;
    uint32_t decodedChannels = 0;   // 0 = each file's own
    uint32_t decodedSampleRate = 0; // 0 = each file's own
    uint32_t jobThreadCount = 1;    // with 2 or more, the first thread serves only the streams
    const DecodingBackend* const* customBackends = nullptr;
    uint32_t customBackendCount = 0;
    void* customBackendUserData = nullptr;
    const VfsCallbacks* vfs = nullptr; // null = plain files
    // Describes the per-file decoder choices that change what a path decodes to (a chosen audio track, a forced
    // decoder, ...). Loads of one path share a decoded copy only while this text stays the same. Null = no such
    // choices. Called on the loading thread; must be thread-safe.
    std::string (*decoderSettingsKey)(const char* path) = nullptr;
};

ResourceManagerConfig ResourceManagerConfigInit();

struct ResourceManagerState;

// What tells one version of a file from another for the shared decoded copies: its size and change time ("" when it
// cannot be looked at). Looks at the file (a hung mount blocks here): run it where the file is opened, off the
// interface thread, and hand the answer to ResourceDataSource::initDecodedFrom.
std::string ResourceFileIdentity(const char* path);

// Loads sound files for playback: either decoded whole into memory, or streamed (decoded a little ahead of the
// reader). Decoding runs on the manager's job threads so that the audio thread only copies samples.
// A file decoded into memory is held once per manager, file and decoder settings: every ResourceDataSource of the
// same file shares the copy (reference-counted; the job thread frees it once the last of them is gone).
// init/uninit on the UI thread; uninit stops the job threads, so every ResourceDataSource must be gone first.
class ResourceManager {
public:
    ResourceManager() = default;
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    Result init(const ResourceManagerConfig& config);
    void uninit();
    bool isInitialised() const { return state_ != nullptr; }
    const ResourceManagerConfig& config() const;
    // Decoder configuration used for every resource (format, channels, rate, back-ends).
    DecoderConfig decoderConfig() const;

    // Bytes of decoded audio the manager holds in memory now (every shared copy, streams' buffers excluded). Grows
    // page by page while files decode; any thread.
    uint64_t decodedBytes() const;

    // Rounds the job threads have made so far (each look at the work there is). A manager whose streams are full
    // and whose copies are done makes about one a second; for diagnostics and tests, any thread.
    uint64_t jobRounds() const;

    ResourceManagerState* state() const { return state_; }

private:
    ResourceManagerState* state_ = nullptr;
};

struct ResourceDataSourceState;

// A data source over one file loaded by a resource manager. Reading never blocks and never allocates: data that is
// not decoded yet answers Busy (not the end). Seeking a stream hands the seek to the job thread; reads answer Busy
// until data from the new position arrives. One reading thread at a time (the audio thread through a Sound).
//
// Decoded into memory (ResourceFlagDecode): init opens the file (or finds the copy another source of the same file
// and settings already holds) and returns; the job thread decodes into pages allocated as it goes. What is decoded
// can be read at once. A read or seek at a frame not decoded yet asks the job thread to decode from there (it seeks
// its decoder to the start of that page instead of decoding everything before it) and answers Busy meanwhile; the
// rest of the file is decoded afterwards.
struct ResourceDataSource {
    DataSource base; // must stay first

    ResourceDataSource() = default;
    ~ResourceDataSource();
    ResourceDataSource(const ResourceDataSource&) = delete;
    ResourceDataSource& operator=(const ResourceDataSource&) = delete;

    // Opens the file (on this thread; not again when its decoded copy is shared) and starts loading. Without
    // ResourceFlagAsync a decode into memory returns once the whole file is decoded; a stream returns once opened and
    // is filled on the job thread (as with initStream). DoesNotExist / NoBackend /
    // InvalidArgs as the decoder reports them, the load's failure (OutOfMemory) without Async; InvalidOperation when
    // the manager is not initialised.
    Result init(ResourceManager* manager, const char* path, uint32_t flags);
    // Streams an already opened decoder (taken over: `opened` is left closed) on the manager's job thread, so that
    // its reading and seeking never run on the reader's thread, nor on the caller's: the call reads nothing, the
    // job thread fills the stream from its first frame on (reads answer Busy until then; waitUntilLoaded waits for
    // the first data). InvalidArgs for a closed decoder, InvalidOperation
    // when the manager is not initialised; on failure `opened` is left as it was.
    Result initStream(ResourceManager* manager, Decoder& opened);
    // Decodes into memory (ResourceFlagDecode) from a decoder already opened elsewhere with `openedWith` (taken over
    // when no shared copy of the file exists; then `opened` is left closed), so that this thread touches no file:
    // reopening, when a seek needs it, happens on the job thread with the same settings. `identity` is the file's
    // ResourceFileIdentity taken where it was opened; without it the file is looked at here to find a shared copy.
    // Results as init.
    Result initDecodedFrom(ResourceManager* manager, const char* path, Decoder& opened, const DecoderConfig& openedWith,
                           uint32_t flags, const std::string* identity = nullptr);
    // Never waits for a read of the source: a stream the job thread is filling just then is handed to it, and it
    // closes the decoder once that read returns.
    void uninit();
    bool isInitialised() const { return state != nullptr; }
    // Waits until a decode-into-memory load is complete (streams: until the first data is there). Timeout after
    // timeoutMs (negative = no limit). Returns the load's result.
    Result waitUntilLoaded(int timeoutMs = -1);
    // Success once loaded, Busy while loading, or the failure that ended the load.
    Result loadResult() const;
    // IoError with the source's text when the file's source failed while it was read (a network failure after the
    // source's reconnects), so its data ended early; else Success. Any thread.
    Result readFailure(std::string* text) const;
    // The file's decoder met damage in what it decoded so far (sound lost or muted as damaged); it plays on. Any
    // thread.
    bool metDamage() const;
    bool isStreamed() const;
    // Frames of the file decoded into memory so far, in any part of it (streams: 0). Any thread.
    uint64_t decodedFrames() const;

    ResourceDataSourceState* state = nullptr;

private:
    // Reads the opened decoder's format and length (the job thread makes the ring); the state is not shared yet.
    static Result prepareStream(ResourceDataSourceState* s);
    // Publishes the prepared stream and hands it to the job thread, which fills it; reads nothing itself.
    Result beginStream(ResourceDataSourceState* s);
    // Opens or joins the shared decoded copy of the file.
    Result initDecoded(ResourceManager* manager, const char* path, uint32_t flags, Decoder* opened = nullptr,
                       const DecoderConfig* openedWith = nullptr, const std::string* identity = nullptr);
};

} // namespace audio::core
