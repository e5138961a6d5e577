#pragma once

#include "plugins/plugin_catalog_entry.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The process-wide list of installed plug-ins that the plug-in browser shows. A scan of the user's plug-in folders
// runs on a thread of its own and introspects each plug-in file in a forked child process, so a plug-in that
// crashes or hangs while being described cannot take the player with it. The result is cached in vst_index.json;
// later incremental scans reuse the records of files whose modification time and size did not change. Files in
// which nothing was found are recorded too, so they are not opened again until they change.
//
// Threads: the UI thread calls the setters, loadCache, startScan, stopScan, entries and entryCount, and reads
// `scanRunning` / `progress`; one scan thread at a time. The catalogue mutex guards the records, the folders and
// the cache path; introspection runs without it. Failures are logged ("VST katalog: ", "VST sken: ",
// "VST cache: ") and leave the catalogue as it was.
namespace vst {

class PluginCatalog {
public:
    struct FileRecord {
        std::string path;
        uint64_t mtime = 0; // last write, 100 ns units since 1601-01-01 UTC; 0 when unknown
        uint64_t size = 0;  // bytes; 0 when unknown
        std::vector<PluginInfo> entries;
        bool crashed = false; // the plug-in crashed or hung while being introspected

        bool operator==(const FileRecord&) const = default;
    };

    static PluginCatalog& instance();

    void setCachePath(const std::string& path);
    // Accepts the folders that pass FolderRejectReason (the others are logged and dropped). Starts no scan.
    void setScanFolders(const std::vector<std::string>& folders);
    std::vector<std::string> scanFolders() const;
    void loadCache();
    // Incremental (reuse unchanged files) or full (introspect every file, also those whose record says they
    // crashed or hung). Does nothing while a scan runs. A scan of an empty folder list finds nothing: it empties the
    // catalogue and its cache.
    void startScan(bool full);
    // Asks the scan to stop and waits at most 3 s; a scan that does not react is abandoned.
    void stopScan();

    // Every entry of every file, sorted by name without regard to ASCII case.
    std::vector<PluginInfo> entries() const;
    int entryCount() const;
    std::vector<FileRecord> files() const;
    std::string currentScanFile() const;
    // Whether path (a plug-in file or bundle) lies inside one of the accepted scan folders, compared after links
    // and "." parts are resolved. A saved chain loads plug-ins only from there.
    bool coversPath(const std::string& path) const;

    std::atomic<bool> scanRunning{false};
    std::atomic<float> progress{0.0f};

    // Tests: forget everything (no scan may run).
    void resetForTesting();

private:
    PluginCatalog() = default;
    ~PluginCatalog();
    void scanThread(std::vector<std::string> folders, bool full);
    void saveCache(); // caller holds catalogMutex_

    mutable std::mutex catalogMutex_;
    std::vector<FileRecord> files_;
    std::vector<std::string> scanFolders_;
    std::string cachePath_;
    std::atomic<bool> cancelRequested_{false};
    std::thread worker_;
    std::atomic<bool> scanDone_{true};
    mutable std::mutex scanFileMutex_;
    std::string scanFile_;
};

// Introspects one plug-in file in this process: the audio classes of a VST3 module, or the one VST2 plug-in.
bool ProbePluginFile(const std::string& path, std::vector<PluginInfo>& entries);

// Introspects one file in a helper process of its own (ulvo-plugin-probe, beside the program), so that a plug-in
// that crashes or hangs takes only the helper down. False with crashed set when the helper died, did not answer
// within timeoutMs, or was stopped because cancel became true; false without crashed when nothing was found (or the
// helper is missing, which is logged).

bool ProbePluginFileIsolated(const std::string& path, std::vector<PluginInfo>& entries, bool& crashed,
                             const std::atomic<bool>* cancel, int timeoutMs);

// What the helper prints for one file: {"ok": bool, "entries": [...]} as one JSON text.
std::string ProbeReplyText(const std::string& path);

// The default plug-in folders: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, ~/.vst, /usr/lib/vst, /usr/local/lib/vst.
std::vector<std::string> DefaultPluginFolders();
// Whether path (a plug-in file or bundle) lies inside one of the system's plug-in folders (/usr/lib/vst3,
// /usr/lib/vst, /usr/local/lib/vst3, /usr/local/lib/vst), compared after links and "." parts are resolved. Only the
// administrator installs there, so a saved chain loads those plug-ins whatever folders the user keeps.
bool InSystemPluginFolder(const std::string& path);

} // namespace vst
