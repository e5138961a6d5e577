/*
 * Finds plug-in files, has each one described by a helper process, and keeps the result in memory
 * with a JSON cache behind it. startScan runs scanThread on worker_, which walks the folders,
 * takes over records whose time and size still match unless the scan is full, and sends the other
 * files through ProbePluginFileIsolated. That function turns the JSON printed by the helper back
 * into entries. Neither mutex is held during a probe. The cache path must be set before loadCache
 * and the folders before startScan, because both work from a copy taken when they begin.
 */
#include "plugins/plugin_catalog.h"

#include "platform/build_paths.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "platform/threads.h"
#include "plugins/plugin_loader.h"
#include "plugins/vst2_plugin.h"
#include "plugins/vst3_module.h"
#include "plugins/vst3_plugin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vst {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The limit applies to each file's helper separately, not to the scan as a whole.
constexpr int kProbeTimeoutMs = 30000;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochOffsetSeconds = 11644473600ull;

// Gives the stamp by which an incremental scan recognises an unchanged file. Both outputs are
// zeroed first, so a failing stat leaves 0 and 0, the values that stand for unknown.
void FileTimeAndSize(const std::string& path, uint64_t& mtime, uint64_t& size) {
    mtime = 0;
    size = 0;
    // A bundle changes when its shared object does.
    std::string file = IsVst3Path(path) ? Vst3BinaryPath(path) : path;
    // Without a binary path the stamp falls back to the given path itself, so that stat still has
    // something to look at.
    if (file.empty()) file = path;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return;
    // Seconds become 100 ns units and the nanoseconds are cut down to the same unit. For example,
    // 1 s and 500 ns after 1970 gives 11644473601 * 10000000 + 5 = 116444736010000005.
    mtime = (static_cast<uint64_t>(st.st_mtim.tv_sec) + kEpochOffsetSeconds) * 10000000ull +
            static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    size = static_cast<uint64_t>(st.st_size);
}

// Shared by the cache and the helper's reply, so a key renamed here must be renamed in both
// readers, loadCache and ProbePluginFileIsolated. The path is left out because each reader fills
// it in from the file the entries belong to.
json EntryToJson(const PluginInfo& e) {
    return json{{"category", e.category}, {"format", e.format}, {"instrument", e.instrument},
                {"name", e.name},         {"uid", e.uid},       {"vendor", e.vendor}};
}

// This and the two readers below turn a missing key or a value of the wrong type into an empty
// default instead of an exception, so a damaged cache or reply costs single fields and not the
// whole text.
std::string StringOf(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A negative or fractional number is not stored as unsigned by the parser, so it reads as 0 as
// well.
uint64_t UnsignedOf(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

bool BoolOf(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// The path with its links and "." / ".." resolved. A file that does not exist (yet) is placed in its resolved folder,
// so that a missing plug-in is still known to lie inside a plug-in folder; a name of "." or ".." below what exists
// is not resolved (empty).
std::string Canonical(const std::string& path) {
    std::string p = path;
    // Trailing slashes go first, otherwise the name cut off below would be empty; a lone "/" is
    // kept.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    char resolved[PATH_MAX];
    if (realpath(p.c_str(), resolved) != nullptr) return resolved;
    // Only a missing file is worked out from its parent. Other errors, such as a folder that may
    // not be searched or a loop of links, give an empty result, which the callers take as lying in
    // no folder.
    if (errno != ENOENT) return {};
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    const std::string name = p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    // Each call strips one name until an existing folder is reached, so several missing levels
    // also work. For "/gone" the slash is at 0 and the parent has to be "/", not an empty string.
    const std::string folder = Canonical(slash == 0 ? std::string("/") : p.substr(0, slash));
    if (folder.empty()) return {};
    // The root already ends in a slash; adding another would give "//gone", which no folder prefix
    // would match.
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// An unset or empty HOME gives an empty result, so that "/.vst3" in the root is not mistaken for
// the user's folder.
std::string HomeFolder(const char* sub) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + sub;
}

// Whether the canonical file lies below the folder (resolved here); false for a folder that does not exist.
bool InsideFolder(const std::string& file, const std::string& folder) {
    std::string base = Canonical(folder);
    struct stat st {};
    if (base.empty() || stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The closing slash makes the prefix end at a whole name: "/usr/lib/vst/" does not match
    // "/usr/lib/vst3/a.vst3", while "/usr/lib/vst" would.
    if (base.back() != '/') base += '/';
    // The file must be longer than the prefix, so the folder itself does not count as lying
    // inside.
    return file.size() > base.size() && file.compare(0, base.size(), base) == 0;
}

} // namespace

std::vector<std::string> DefaultPluginFolders() {
    std::vector<std::string> folders;
    for (const std::string& f : {HomeFolder("/.vst3"), std::string("/usr/lib/vst3"), std::string("/usr/local/lib/vst3"),
                                 HomeFolder("/.vst"), std::string("/usr/lib/vst"), std::string("/usr/local/lib/vst")})
        if (!f.empty()) folders.push_back(f);
    return folders;
}

// The file is resolved once and each folder on its own, so a link in a system folder that points
// elsewhere is judged by its target.
bool InSystemPluginFolder(const std::string& path) {
    const std::string file = Canonical(path);
    if (file.empty()) return false;
    for (const char* folder : {"/usr/lib/vst3", "/usr/lib/vst", "/usr/local/lib/vst3", "/usr/local/lib/vst"})
        if (InsideFolder(file, folder)) return true;
    return false;
}

namespace {

// The plug-in files below a folder: ".vst3" bundle folders (not entered) and ".so" / ".vst3" files; sub-folders
// are walked after all entries of their parent, in the order found. Links are followed. visited: folders entered so
// far (device, inode), so that no folder is entered twice and a link back up the tree cannot loop.
void CollectPluginFilesIn(const std::string& folder, std::vector<std::string>& out,
                          std::set<std::pair<dev_t, ino_t>>& visited) {
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    struct stat self {};
    // The folder is marked before it is read, so a link inside it that leads back here already
    // finds it in the set and returns.
    if (stat(base.c_str(), &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) return;
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> subfolders;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = base + name;
        struct stat st {};
        // stat follows links, so a dangling link fails here and is skipped, and a link to a file
        // or folder is treated as its target.
        if (stat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // This test comes before the walk into sub-folders: a bundle is one plug-in, and
            // entering it would list the shared object inside as a second one.
            if (IsVst3Path(name))
                out.push_back(full);
            else
                subfolders.push_back(full);
        } else if (S_ISREG(st.st_mode) && HasPluginExtension(name)) {
            out.push_back(full);
        }
    }
    // Closed before the recursion, so a deep tree does not keep one directory handle open for each
    // level.
    closedir(dir);
    for (const std::string& sub : subfolders)
        CollectPluginFilesIn(sub, out, visited);
}

} // namespace

// Found entries are added behind what the caller's list already holds. The path alone decides the
// format: what IsVst3Path does not accept is tried as VST2.
bool ProbePluginFile(const std::string& path, std::vector<PluginInfo>& entries) {
    if (IsVst3Path(path)) {
        std::vector<PluginInfo> found = ProbeVst3File(path);
        entries.insert(entries.end(), found.begin(), found.end());
        return !found.empty();
    }
    PluginInfo info;
    if (!ProbeVst2File(path, info)) return false;
    entries.push_back(std::move(info));
    return true;
}

// The plug-in's code runs in the calling process here. When nothing is found the reply is still a
// whole JSON object, with ok false and an empty list, which lets the reader tell "no plug-in" from
// a helper that died.
std::string ProbeReplyText(const std::string& path) {
    std::vector<PluginInfo> found;
    const bool ok = ProbePluginFile(path, found);
    json list = json::array();
    for (const PluginInfo& e : found)
        list.push_back(EntryToJson(e));
    return JsonDump(json{{"ok", ok}, {"entries", list}}, -1);
}

std::string PluginProbeProgram() {
    // Beside the running program, as installed; a build also knows where it put the helper.
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        // Keeps the folder with its slash: in "/opt/app/player" the last slash is at 8, so 9
        // characters remain, "/opt/app/".
        dir.resize(dir.rfind('/') + 1);
        if (platform::IsExecutableFile(dir + "ulvo-plugin-probe")) return dir + "ulvo-plugin-probe";
    }
#ifdef ULVO_PLUGIN_PROBE_BUILD_PATH
    if (platform::IsExecutableFile(ULVO_PLUGIN_PROBE_BUILD_PATH)) return ULVO_PLUGIN_PROBE_BUILD_PATH;
#endif
    return {};
}

// Starts the helper for one file, reads its output to the end or to a limit, and rebuilds the
// entries from it. A missing helper or a failed start returns false with crashed unset, so the
// file is not blamed for it.
bool ProbePluginFileIsolated(const std::string& path, std::vector<PluginInfo>& entries, bool& crashed,
                             const std::atomic<bool>* cancel, int timeoutMs) {
    crashed = false;
    // A fresh process, never a fork of this one: a forked copy of a program with threads may hold locks that no
    // thread of the copy will ever release (a plug-in's start-up code then waits for them for ever).
    const std::string program = PluginProbeProgram();
    if (program.empty()) {
        platform::Log("plugin: pomocny program ulvo-plugin-probe nenalezen - %s neprozkoumano", path.c_str());
        return false;
    }
    platform::ChildProcess child;
    std::string error;
    if (!child.start(program, {path}, false, &error)) {
        platform::Log("plugin: ulvo-plugin-probe nejde spustit (%s)", error.c_str());
        return false;
    }
    // The reply is capped at 16 << 20 = 16777216 bytes, so a plug-in that floods the output cannot
    // fill the memory.
    const std::string reply = child.readAll(16u << 20, timeoutMs, cancel);
    child.kill();
    // The helper always ends with one whole JSON text; anything else means it died, hung or was stopped.
    const json doc = json::parse(reply, nullptr, false);
    if (!doc.is_object()) {
        // A cancelled probe ends here too, since its reply is incomplete. The caller has to look
        // at its own cancel flag before it believes crashed.
        crashed = true;
        return false;
    }
    if (auto it = doc.find("entries"); it != doc.end() && it->is_array())
        for (const json& e : *it) {
            if (!e.is_object()) continue;
            PluginInfo info;
            info.name = StringOf(e, "name");
            info.format = StringOf(e, "format");
            // Taken from the caller and not from the reply, so the entry carries exactly the path
            // that was asked for.
            info.path = path;
            info.uid = StringOf(e, "uid");
            info.vendor = StringOf(e, "vendor");
            info.category = StringOf(e, "category");
            info.instrument = BoolOf(e, "instrument");
            entries.push_back(std::move(info));
        }
    return BoolOf(doc, "ok");
}

PluginCatalog& PluginCatalog::instance() {
    static PluginCatalog catalog;
    return catalog;
}

PluginCatalog::~PluginCatalog() {
    // The process is ending; a scan still running was abandoned by stopScan.
    if (worker_.joinable()) worker_.detach();
}

void PluginCatalog::setCachePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(catalogMutex_);
    cachePath_ = path;
}

// The folders are checked before the lock is taken, and the new list replaces the old one in a
// single step. A scan already under way keeps the copy it was started with.
void PluginCatalog::setScanFolders(const std::vector<std::string>& folders) {
    std::vector<std::string> accepted;
    for (const std::string& f : folders) {
        if (const char* reason = FolderRejectReason(f)) {
            platform::Log("VST slozka ODMITNUTA (%s): %s", reason, f.c_str());
            continue;
        }
        accepted.push_back(f);
    }
    std::lock_guard<std::mutex> lock(catalogMutex_);
    scanFolders_ = std::move(accepted);
}

std::vector<std::string> PluginCatalog::scanFolders() const {
    std::lock_guard<std::mutex> lock(catalogMutex_);
    return scanFolders_;
}

bool PluginCatalog::coversPath(const std::string& path) const {
    const std::string file = Canonical(path);
    if (file.empty()) return false;
    // scanFolders returns a copy, so the mutex is not held while links are resolved on disk.
    for (const std::string& folder : scanFolders())
        if (InsideFolder(file, folder)) return true;
    return false;
}

// Replaces the records with those of the cache file. Reading and parsing happen without the lock,
// and an absent, empty or malformed file returns before files_ is touched.
void PluginCatalog::loadCache() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(catalogMutex_);
        path = cachePath_;
    }
    if (path.empty()) return;
    std::string text;
    if (!platform::ReadWholeFile(path, text) || text.empty()) return;
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) return;
    auto filesIt = doc.find("files");
    if (filesIt == doc.end() || !filesIt->is_array()) return;
    std::vector<FileRecord> records;
    for (const json& f : *filesIt) {
        if (!f.is_object()) continue;
        FileRecord r;
        r.path = StringOf(f, "path");
        if (r.path.empty()) continue;
        // The cache is a plain file that may have been edited, so each path passes the folder
        // rules again. A refused record is dropped alone and the rest still load.
        const char* reason = nullptr;
        if (r.path.find("..") != std::string::npos)
            reason = "cesta obsahuje ..";
        else if (FolderRejectReason(r.path) != nullptr)
            reason = FolderRejectReason(r.path);
        else if (!HasPluginExtension(r.path))
            reason = "neni .so ani .vst3";
        if (reason != nullptr) {
            platform::Log("VST cache: zaznam ODMITNUT (%s): %s", reason, r.path.c_str());
            continue;
        }
        r.mtime = UnsignedOf(f, "mtime");
        r.size = UnsignedOf(f, "size");
        r.crashed = BoolOf(f, "crashed");
        if (auto it = f.find("entries"); it != f.end() && it->is_array())
            for (const json& e : *it) {
                if (!e.is_object()) continue;
                PluginInfo info;
                info.name = StringOf(e, "name");
                info.format = StringOf(e, "format");
                info.uid = StringOf(e, "uid");
                info.vendor = StringOf(e, "vendor");
                info.category = StringOf(e, "category");
                info.instrument = BoolOf(e, "instrument");
                info.path = r.path;
                r.entries.push_back(std::move(info));
            }
        records.push_back(std::move(r));
    }
    std::lock_guard<std::mutex> lock(catalogMutex_);
    files_ = std::move(records);
}

// Reads cachePath_ and files_ without locking, because std::mutex is not recursive and the caller
// already holds it. An empty path means there is no cache to write.
void PluginCatalog::saveCache() {
    if (cachePath_.empty()) return;
    json list = json::array();
    for (const FileRecord& r : files_) {
        json entries = json::array();
        for (const PluginInfo& e : r.entries)
            entries.push_back(EntryToJson(e));
        json f{{"entries", std::move(entries)}, {"mtime", r.mtime}, {"path", r.path}, {"size", r.size}};
        // Written only when true; BoolOf reads the missing key as false.
        if (r.crashed) f["crashed"] = true;
        list.push_back(std::move(f));
    }
    const json doc{{"files", std::move(list)}, {"version", 1}};
    platform::WriteFileAtomic(cachePath_, "katalog VST pluginu", false, JsonDump(doc, -1));
}

void PluginCatalog::startScan(bool full) {
    if (scanRunning.load()) return;
    // With no folder the scan finds no plug-in: the user took every folder away, so the catalogue and its cache
    // empty with it.
    std::vector<std::string> folders = scanFolders();
    // The earlier scan has ended but its thread may not have been joined, and assigning to a
    // joinable std::thread would call std::terminate.
    if (worker_.joinable()) worker_.join();
    cancelRequested_ = false;
    scanDone_ = false;
    // Set before the thread starts, so a second call made straight afterwards already returns at
    // the top.
    scanRunning = true;
    progress = 0.0f;
    worker_ = std::thread(&PluginCatalog::scanThread, this, std::move(folders), full);
}

void PluginCatalog::stopScan() {
    cancelRequested_ = true;
    if (!worker_.joinable()) return;
    const auto start = Clock::now();
    // std::thread has no join with a time limit, so the flag is polled every 20 ms and join is
    // called only once the thread is about to return.
    while (!scanDone_.load()) {
        if (Clock::now() - start >= std::chrono::seconds(3)) {
            const std::string file = currentScanFile();
            platform::Log("VST katalog: sken se do 3 s nezastavil - OPOUSTIM ho, aby se dalo zavrit%s%s",
                          file.empty() ? "" : " (visel na: ", file.empty() ? "" : (file + ")").c_str());
            // scanRunning stays true until the abandoned thread finishes, and startScan does
            // nothing until then, so two scans do not overlap.
            worker_.detach();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker_.join();
}

// Collects the paths, then builds a new record list beside the old one and swaps it in only at the
// end. Readers therefore see the previous catalogue during the whole scan.
void PluginCatalog::scanThread(std::vector<std::string> folders, bool full) {
    platform::LowerCurrentThreadPriority();
    std::vector<std::string> paths;
    std::set<std::pair<dev_t, ino_t>> visited; // shared, so overlapping folders are walked once
    for (const std::string& f : folders) {
        if (cancelRequested_) break;
        CollectPluginFilesIn(f, paths, visited);
    }
    // readdir gives no fixed order; sorting makes the scan order repeatable and puts equal paths
    // next to each other, as std::unique needs.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<FileRecord> old;
    {
        std::lock_guard<std::mutex> lock(catalogMutex_);
        // A private copy, so that comparing records and holding the reuse pointer need no lock
        // during the slow loop.
        old = files_;
    }
    std::vector<FileRecord> records;
    for (size_t i = 0; i < paths.size() && !cancelRequested_; ++i) {
        FileRecord r;
        r.path = paths[i];
        // The stamp is taken before the probe. If the file is replaced meanwhile, the stored stamp
        // is the older one and the next scan probes it again.
        FileTimeAndSize(r.path, r.mtime, r.size);
        if (const char* reason = PathRejectReason(r.path)) {
            platform::Log("VST sken: soubor ODMITNUT (%s): %s", reason, r.path.c_str());
            // Rejected files count as well, so progress still follows the position in the list.
            progress = static_cast<float>(i + 1) / static_cast<float>(paths.size());
            continue;
        }
        const FileRecord* reuse = nullptr;
        if (!full)
            for (const FileRecord& o : old)
                if (o.path == r.path) {
                    if (o.mtime == r.mtime && o.size == r.size) reuse = &o;
                    break;
                }
        if (reuse != nullptr) {
            r.entries = reuse->entries;
            // The crashed mark is carried over, so an incremental scan does not start a plug-in
            // again that crashed last time until its file changes.
            r.crashed = reuse->crashed;
        } else {
            {
                std::lock_guard<std::mutex> lock(scanFileMutex_);
                // Named before the probe starts, so stopScan can log which file a stuck scan was
                // working on.
                scanFile_ = r.path;
            }
            const auto started = Clock::now();
            bool crashed = false;
            ProbePluginFileIsolated(r.path, r.entries, crashed, &cancelRequested_, kProbeTimeoutMs);
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            if (seconds > 2.0) platform::Log("VST sken: POMALA introspekce %.1f s - %s", seconds, r.path.c_str());
            // Stopping a scan also cuts the reply short, so a crash is believed only when no
            // cancel was requested.
            if (crashed && !cancelRequested_) {
                r.crashed = true;
                platform::Log("VST sken: plugin SPADL nebo zamrzl pri introspekci, preskakuji ho: %s", r.path.c_str());
            }
            std::lock_guard<std::mutex> lock(scanFileMutex_);
            scanFile_.clear();
        }
        records.push_back(std::move(r));
        progress = static_cast<float>(i + 1) / static_cast<float>(paths.size());
    }
    // A cancelled scan has seen only part of the files; storing its records would lose the others,
    // so the old list and cache stay.
    if (!cancelRequested_) {
        std::lock_guard<std::mutex> lock(catalogMutex_);
        files_ = std::move(records);
        saveCache();
    }
    progress = 1.0f;
    {
        std::lock_guard<std::mutex> lock(scanFileMutex_);
        scanFile_.clear();
    }
    // The last two flags follow all other work: stopScan joins after the first, and startScan may
    // begin anew after the second.
    scanDone_ = true;
    scanRunning = false;
}

std::vector<PluginInfo> PluginCatalog::entries() const {
    std::vector<PluginInfo> list;
    {
        std::lock_guard<std::mutex> lock(catalogMutex_);
        for (const FileRecord& r : files_)
            list.insert(list.end(), r.entries.begin(), r.entries.end());
    }
    // Sorted on the copy after the lock is released. std::sort is not stable, so entries with
    // equal names may come in either order.
    std::sort(list.begin(), list.end(), [](const PluginInfo& a, const PluginInfo& b) {
        return platform::CompareAsciiNoCase(a.name, b.name) < 0;
    });
    return list;
}

// Counts plug-ins, not files: three files with 2, 0 and 1 entries give 3.
int PluginCatalog::entryCount() const {
    std::lock_guard<std::mutex> lock(catalogMutex_);
    int n = 0;
    for (const FileRecord& r : files_)
        n += static_cast<int>(r.entries.size());
    return n;
}

std::vector<PluginCatalog::FileRecord> PluginCatalog::files() const {
    std::lock_guard<std::mutex> lock(catalogMutex_);
    return files_;
}

// Has a mutex of its own, so asking for the name does not wait for a scan that is storing its
// result. Empty when no file is being probed.
std::string PluginCatalog::currentScanFile() const {
    std::lock_guard<std::mutex> lock(scanFileMutex_);
    return scanFile_;
}

void PluginCatalog::resetForTesting() {
    // Comes before the lock, because a scan that is finishing needs catalogMutex_ itself and could
    // not end while it is held here.
    stopScan();
    std::lock_guard<std::mutex> lock(catalogMutex_);
    files_.clear();
    scanFolders_.clear();
    cachePath_.clear();
    progress = 0.0f;
}

} // namespace vst
