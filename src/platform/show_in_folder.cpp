/*
 * Shows a file in the desktop's file manager, or its properties there, and falls back to opening
 * its folder. ShowInExplorer and ShowFileProperties follow the same path: ShowablePath vets and
 * resolves the path, FileUri encodes it, AskFileManager makes the blocking bus call, and
 * OpenFolderOf runs when that call fails. The two Later functions only queue a request in one
 * shared DesktopRequests object, whose worker thread then calls the blocking functions one at a
 * time.
 */
#include "platform/show_in_folder.h"

#include "platform/dbus_connect.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "platform/threads.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dbus/dbus.h>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Calls a FileManager1 method with its two arguments, an array holding the one URI and a startup
// id, on a connection opened for this call and closed after it. An error reply gives a null reply
// just as a timeout does, so true means that the method itself succeeded.
bool AskFileManager(const char* method, const std::string& uri) {
    DBusConnection* bus = OpenSessionBus();
    if (!bus) return false;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", method);
    DBusMessageIter it, array;
    dbus_message_iter_init_append(call, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &array);
    const char* text = uri.c_str();
    // For strings libdbus takes the address of the char pointer and copies the text into the
    // message.
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&it, &array);
    const char* startup = "";
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &startup);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 1000, nullptr);
    dbus_message_unref(call);
    if (reply) dbus_message_unref(reply);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return reply != nullptr;
}

// The program's path found on PATH; empty when it is not there.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The bound is <= so that the last folder is handled like the others: its end is set to
    // size(), and start = size() + 1 then ends the loop. With "/a::/b" the pieces are "/a", an
    // empty one and "/b"; the empty one is skipped by end > start, so "/xdg-open" is never tried
    // for it.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace

std::string FileUri(const std::string& absolutePath) {
    static const char* kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

namespace {

// The absolute path of a file that may be handed to a file manager; empty when it may not.
std::string ShowablePath(const std::string& path) {
    if (path.empty() || path.find_first_of("\"<>|\r\n\t") != std::string::npos) return {};
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    // Symbolic links are resolved too, so for a link the folder shown is that of its target. The
    // result begins with a slash, which OpenFolderOf relies on. realpath allocates the buffer
    // here, hence the free below.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    const std::string absolute = resolved;
    free(resolved);
    return absolute;
}

} // namespace

namespace {

// The file's folder opened with xdg-open, for a desktop without a file manager on the session bus; what is
// logged says for which request.
bool OpenFolderOf(const std::string& absolute, const char* request) {
    const size_t slash = absolute.find_last_of('/');
    // For a file directly in the root, such as "/a.txt", the slash is at 0 and substr would give
    // an empty folder name.
    const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
    // Stays the logged reason when FindOnPath finds no opener and no process start is tried.
    std::string error = "xdg-open nenalezen";
    const std::string opener = FindOnPath("xdg-open");
    if (!opener.empty() && StartDetachedProcess(opener, {folder}, std::string(), &error)) return true;
    Log("%s: spravce souboru ani xdg-open nejdou spustit (%s: %s)", request, folder.c_str(), error.c_str());
    return false;
}

} // namespace

bool ShowFileProperties(const std::string& path) {
    const std::string absolute = ShowablePath(path);
    if (absolute.empty()) return false;
    if (AskFileManager("ShowItemProperties", FileUri(absolute))) return true;
    Log("vlastnosti souboru: zadny spravce souboru neodpovida, otevira se slozka (%s)", absolute.c_str());
    return OpenFolderOf(absolute, "vlastnosti souboru");
}

bool ShowInExplorer(const std::string& path) {
    const std::string absolute = ShowablePath(path);
    if (absolute.empty()) return false;
    if (AskFileManager("ShowItems", FileUri(absolute))) return true;
    return OpenFolderOf(absolute, "zobrazit ve slozce");
}

namespace {

// One worker for the desktop requests, started at the first one.
class DesktopRequests {
public:
    // Requests still queued are dropped; one already running is waited for within the time limit.
    // The lock is released before the join because the worker needs the mutex to see ending_ and
    // leave.
    ~DesktopRequests() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        if (worker_.joinable()) JoinWithTimeout(worker_, 2000);
    }
    void add(bool properties, const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_) return;
            queue_.emplace_back(properties, path);
            // Started under the lock, so two callers adding at once cannot start two workers. The
            // new thread blocks in run() until this lock is released.
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
            // Tested before the queue is read: on ending, the queue may be empty and front() would
            // not be valid.
            if (ending_) return;
            // The request is moved into locals before pop_front destroys its element. The lock is
            // then dropped for the slow call, so add() never waits for the file manager.
            const auto [properties, path] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (properties)
                ShowFileProperties(path);
            else
                ShowInExplorer(path);
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<bool, std::string>> queue_;
    bool ending_ = false;
    std::thread worker_;
};

// Built at the first request and destroyed at exit, when its destructor stops the worker.
DesktopRequests& Requests() {
    static DesktopRequests requests;
    return requests;
}

} // namespace

void ShowInExplorerLater(const std::string& path) {
    Requests().add(false, path);
}

void ShowFilePropertiesLater(const std::string& path) {
    Requests().add(true, path);
}

} // namespace platform
