/*
 * Gives tests a private place on disk and ways to use it: temporary folders, XDG variables pointed
 * into one, a FIFO whose waiting readers are released after a while, whole-file reads and writes,
 * and shell commands. ScopedAppFolders saves the old variables, makes its folders, then sets the
 * variables; its destructor puts them back before its TempDir member removes the tree. RunCommand
 * hands a line that splits into plain words to RunThroughMediaCache along with the function that
 * runs it, and runs any other line directly.
 */
#include "support/temp_dir.h"

#include "support/media_cache.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the name it chose over the six X's, so pattern must be a writable string and
    // holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into ec because an exception leaving a destructor would end the test process.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// Reports being set apart from the value, so that a variable that was set but empty is restored as
// empty instead of being unset.
static bool SaveEnv(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

ScopedAppFolders::ScopedAppFolders() : dir_("ulvo-folders") {
    hadData_ = SaveEnv("XDG_DATA_HOME", oldData_);
    hadConfig_ = SaveEnv("XDG_CONFIG_HOME", oldConfig_);
    hadRuntime_ = SaveEnv("XDG_RUNTIME_DIR", oldRuntime_);
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
}

ScopedAppFolders::~ScopedAppFolders() {
    if (hadData_)
        setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (hadConfig_)
        setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (hadRuntime_)
        setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

std::filesystem::path ScopedAppFolders::dataFolder() const {
    return dir_ / "data" / "ulvo";
}
std::filesystem::path ScopedAppFolders::configFolder() const {
    return dir_ / "config" / "ulvo";
}

std::filesystem::path ScopedAppFolders::emptyPluginFolder() const {
    const std::filesystem::path none = dir_ / "no-plug-ins";
    std::filesystem::create_directories(none);
    return none;
}

std::string ScopedAppFolders::noPluginFoldersMember() const {
    std::string quoted = "\"";
    for (char c : emptyPluginFolder().string()) {
        // The path becomes a JSON string, so a folder named a"b has to appear as a\"b.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "\"vstScanFolders\": [" + quoted + "\"]";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

ScopedFifo::ScopedFifo(std::filesystem::path path, int rescueAfterMs) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    rescue_ = std::thread([this, rescueAfterMs] {
        std::unique_lock<std::mutex> lock(mutex_);
        auto wait = std::chrono::milliseconds(rescueAfterMs);
        // A false result means the time ran out before the destructor asked for the end. With the
        // default of 3000 the first rescue comes after 3 s, later ones every 20 ms.
        while (!ended_.wait_for(lock, wait, [this] { return ending_; })) {
            // Only succeeds while a reader waits in its open; that open then
            // returns. Repeated, so every later open that waits is freed too.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            wait = std::chrono::milliseconds(20);
        }
    });
}

ScopedFifo::~ScopedFifo() {
    {
        // Set under the mutex so the change cannot fall between the thread's check of ending_ and
        // its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    ended_.notify_all();
    // The thread uses path_, mutex_ and ended_, so it has to finish before they go.
    rescue_.join();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

int RunCommand(const std::string& commandLine) {
    auto run = [&commandLine] {
        const int status = std::system(commandLine.c_str());
        if (status == -1) return -1;
        // A shell that exits with 3 gives 3; one ended by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (const auto words = PlainCommandWords(commandLine)) return RunThroughMediaCache(*words, run);
    return run();
}

} // namespace testsupport
