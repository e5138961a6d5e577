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
    ResourceFlagStream = 1u << 0,   // decode while playing, a little ahead, on a job thread
    ResourceFlagDecode = 1u << 1,   // decode the whole file into memory (at load, or on a job thread with Async)
    ResourceFlagAsync = 1u << 2,    // return before the whole file is decoded; reads answer Busy until data is there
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
};

ResourceManagerConfig ResourceManagerConfigInit();

struct ResourceManagerState;

// Loads sound files for playback: either decoded whole into memory, or streamed (decoded a little ahead of the
// reader). Decoding runs on the manager's job threads so that the audio thread only copies samples.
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

    ResourceManagerState* state() const { return state_; }

private:
    ResourceManagerState* state_ = nullptr;
};

struct ResourceDataSourceState;

// A data source over one file loaded by a resource manager. Reading never blocks and never allocates: data that is
// not decoded yet answers Busy (not the end). Seeking a stream hands the seek to the job thread; reads answer Busy
// until data from the new position arrives. One reading thread at a time (the audio thread through a Sound).
struct ResourceDataSource {
    DataSource base; // must stay first

    ResourceDataSource() = default;
    ~ResourceDataSource();
    ResourceDataSource(const ResourceDataSource&) = delete;
    ResourceDataSource& operator=(const ResourceDataSource&) = delete;

    // Opens the file (on this thread) and starts loading. DoesNotExist / NoBackend / InvalidArgs as the decoder
    // reports them; InvalidOperation when the manager is not initialised.
    Result init(ResourceManager* manager, const char* path, uint32_t flags);
    // Streams an already opened decoder (taken over: `opened` is left closed) on the manager's job thread, so that
    // its reading and seeking never run on the reader's thread. InvalidArgs for a closed decoder, InvalidOperation
    // when the manager is not initialised; on failure `opened` is left as it was.
    Result initStream(ResourceManager* manager, Decoder& opened);
    void uninit();
    bool isInitialised() const { return state != nullptr; }
    // Waits until a decode-into-memory load is complete (streams: until the first data is there). Timeout after
    // timeoutMs (negative = no limit). Returns the load's result.
    Result waitUntilLoaded(int timeoutMs = -1);
    // Success once loaded, Busy while loading, or the failure that ended the load.
    Result loadResult() const;
    bool isStreamed() const;

    ResourceDataSourceState* state = nullptr;

private:
    // Reads the opened decoder's format and length and makes the buffers; the state is not shared yet.
    static Result prepare(ResourceDataSourceState* s, uint32_t flags);
    // Publishes the prepared state and starts loading or streaming.
    Result begin(ResourceDataSourceState* s, uint32_t flags);
};

} // namespace audio::core
