#include "support/media_cache.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

bool PlainCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_./:=,+@-^", c) != nullptr;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// Skips a redirection at `at` (the start of a word) when it sends output to /dev/null or standard error to standard
// output. Returns false when there is none there; sets `unsafe` when there is a redirection of any other kind.
bool SkipRedirection(const std::string& line, size_t& at, bool& unsafe) {
    size_t i = at;
    char fd = '1';
    if (i < line.size() && (line[i] == '1' || line[i] == '2') && i + 1 < line.size() && line[i + 1] == '>')
        fd = line[i++];
    if (i >= line.size() || line[i] != '>') return false;
    ++i;
    auto wordEnds = [&](size_t end) { return end == line.size() || Blank(line[end]); };
    if (i < line.size() && line[i] == '&') {
        if (fd == '2' && i + 1 < line.size() && line[i + 1] == '1' && wordEnds(i + 2)) {
            at = i + 2;
            return true;
        }
        unsafe = true;
        return true;
    }
    while (i < line.size() && Blank(line[i]))
        ++i;
    static const std::string null = "/dev/null";
    if (line.compare(i, null.size(), null) == 0 && wordEnds(i + null.size())) {
        at = i + null.size();
        return true;
    }
    unsafe = true;
    return true;
}

// SHA-256 over what is fed to it, as 64 hexadecimal digits.
class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void add(const void* bytes, size_t size) { EVP_DigestUpdate(context_.get(), bytes, size); }
    // A field that cannot run into the next one.
    void field(const std::string& text) {
        const std::string size = std::to_string(text.size()) + ":";
        add(size.data(), size.size());
        add(text.data(), text.size());
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &size);
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

std::optional<std::string> ContentHash(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Digest digest;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        digest.add(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return digest.hex();
}

// The program PATH gives for name, as its path, size and time, so that another build of the tool is another key.
std::optional<std::string> ToolIdentity(const std::string& name) {
    const char* search = std::getenv("PATH");
    if (!search) return std::nullopt;
    std::string list = search;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(start, end - start);
        start = end + 1;
        // An empty entry or a relative one means the working folder, whose tools the key cannot tell apart.
        if (folder.empty() || folder[0] != '/') return std::nullopt;
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(candidate.c_str(), X_OK) != 0)
            continue;
        std::error_code ec;
        const fs::path real = fs::canonical(candidate, ec);
        if (ec) return std::nullopt;
        return real.string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }
    return std::nullopt;
}

struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    bool operator==(const FileState&) const = default;
};

// name -> state of everything directly in the folder; nullopt when it cannot be read.
using Listing = std::map<std::string, FileState>;

std::optional<Listing> List(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    Listing listing;
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed while being listed: something else is at work in the folder.
            ok = false;
            break;
        }
        listing[e->d_name] = {st.st_dev,
                              st.st_ino,
                              st.st_mode,
                              st.st_size,
                              st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                              st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    ::closedir(dir);
    if (!ok) return std::nullopt;
    return listing;
}

// A file of a kind that points the tool at further files.
bool NamesOtherFiles(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* list : {".m3u", ".m3u8", ".txt", ".ffconcat", ".concat", ".cue", ".pls", ".xspf", ".sdp"})
        if (extension == list) return true;
    return false;
}

struct PathWord {
    size_t index = 0;
    fs::path path;
};

struct Plan {
    fs::path cache;
    std::string key;
    std::vector<PathWord> paths;   // each path once, at its first word
    std::vector<fs::path> folders; // the paths' folders, then the working folder
};

std::optional<Plan> PlanFor(const std::vector<std::string>& words, const fs::path& cache) {
    if (words.empty() || (words[0] != "ffmpeg" && words[0] != "sox")) return std::nullopt;
    const std::optional<std::string> tool = ToolIdentity(words[0]);
    if (!tool) return std::nullopt;
    std::error_code ec;
    const fs::path workingFolder = fs::current_path(ec);
    if (ec) return std::nullopt;

    Plan plan;
    plan.cache = cache;
    Digest key;
    key.field("test media 1");
    key.field(words[0] + " " + *tool);
    const char* soxOptions = std::getenv("SOX_OPTS");
    key.field(soxOptions ? std::string("SOX_OPTS=") + soxOptions : "");
    std::map<std::string, size_t> folderNumbers;
    std::map<std::string, bool> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Sequence patterns (segments, numbered pictures) name files the words do not.
        if (word.find('%') != std::string::npos) return std::nullopt;
        // Lists of other files (a concat list, a playlist) make the tool read files no word names.
        if (word == "concat" || word == "hls") return std::nullopt;
        if (word.find('/') == std::string::npos) {
            // A file of the working folder named by a bare word would be read without being part of the key.
            struct stat st {};
            if (!word.empty() && ::lstat((workingFolder / word).c_str(), &st) == 0) return std::nullopt;
            key.field("word " + word);
            continue;
        }
        const fs::path path(word);
        if (word[0] != '/' || word.back() == '/' || path.lexically_normal() != path) return std::nullopt;
        const std::string name = path.filename().string();
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        const fs::path folder = path.parent_path();
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        auto number = folderNumbers.emplace(folder.string(), folderNumbers.size()).first->second;
        if (number == plan.folders.size()) plan.folders.push_back(folder);
        std::string field = "path " + std::to_string(number) + "/" + name;
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || NamesOtherFiles(path)) return std::nullopt;
            const std::optional<std::string> content = ContentHash(path);
            if (!content) return std::nullopt;
            field += " holding " + *content;
        } else if (errno == ENOENT) {
            field += " absent";
        } else {
            return std::nullopt;
        }
        key.field(field);
        if (seen.emplace(word, true).second) plan.paths.push_back({i, path});
    }
    if (plan.paths.empty()) return std::nullopt;
    if (!folderNumbers.count(workingFolder.string())) plan.folders.push_back(workingFolder);
    plan.key = key.hex();
    return plan;
}

// A fresh, hidden file beside `beside`; empty when it cannot be made.
fs::path FileBeside(const fs::path& beside) {
    std::string pattern = (beside.parent_path() / ("." + beside.filename().string() + ".cached-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

// Puts copies of the entry's files in place; false (with nothing put in place) when the cache has no entry or one
// that cannot be copied.
bool Reuse(const Plan& plan) {
    const fs::path entry = plan.cache / plan.key;
    std::ifstream manifest(entry / "files");
    if (!manifest) return false;
    std::vector<std::pair<fs::path, fs::path>> copies; // cached file, place
    size_t index = 0;
    while (manifest >> index) {
        const PathWord* word = nullptr;
        for (const PathWord& p : plan.paths)
            if (p.index == index) word = &p;
        if (!word) return false;
        copies.emplace_back(entry / std::to_string(index), word->path);
    }
    if (copies.empty()) return false;

    std::vector<std::pair<fs::path, fs::path>> staged; // copy beside its place, place
    bool ok = true;
    for (const auto& [cached, place] : copies) {
        const fs::path aside = FileBeside(place);
        if (aside.empty()) {
            ok = false;
            break;
        }
        staged.emplace_back(aside, place);
        std::error_code ec;
        if (!fs::copy_file(cached, aside, fs::copy_options::overwrite_existing, ec) || ec) {
            ok = false;
            break;
        }
    }
    if (ok) {
        for (const auto& [aside, place] : staged)
            if (::rename(aside.c_str(), place.c_str()) != 0) ok = false;
    }
    for (const auto& [aside, place] : staged) {
        std::error_code ec;
        fs::remove(aside, ec);
    }
    return ok;
}

// The files the run made or changed, as words' indices; nullopt when the run changed anything else in the folders.
std::optional<std::vector<size_t>> Outputs(const Plan& plan, const std::vector<Listing>& before) {
    std::vector<size_t> outputs;
    for (size_t f = 0; f < plan.folders.size(); ++f) {
        const std::optional<Listing> after = List(plan.folders[f]);
        if (!after) return std::nullopt;
        Listing names = before[f];
        names.insert(after->begin(), after->end());
        for (const auto& [name, state] : names) {
            const auto was = before[f].find(name);
            const auto is = after->find(name);
            if (was != before[f].end() && is != after->end() && was->second == is->second) continue;
            const fs::path path = plan.folders[f] / name;
            if (path == plan.cache) continue;
            const PathWord* word = nullptr;
            for (const PathWord& p : plan.paths)
                if (p.path == path) word = &p;
            if (!word || is == after->end() || !S_ISREG(is->second.mode)) return std::nullopt;
            outputs.push_back(word->index);
        }
    }
    return outputs;
}

void Store(const Plan& plan, const std::vector<size_t>& outputs) {
    std::error_code ec;
    std::string pattern = (plan.cache / (".writing-" + plan.key + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    const fs::path aside = pattern;
    bool ok = true;
    std::string manifest;
    for (size_t index : outputs) {
        const PathWord* word = nullptr;
        for (const PathWord& p : plan.paths)
            if (p.index == index) word = &p;
        if (!word || !fs::copy_file(word->path, aside / std::to_string(index), ec) || ec) {
            ok = false;
            break;
        }
        manifest += std::to_string(index) + "\n";
    }
    if (ok) {
        std::ofstream out(aside / "files", std::ios::binary | std::ios::trunc);
        out << manifest;
        out.close();
        ok = static_cast<bool>(out);
    }
    // Whole or not at all; when another process stored the same run first, its entry stays.
    if (ok) ok = ::rename(aside.c_str(), (plan.cache / plan.key).c_str()) == 0;
    if (!ok) fs::remove_all(aside, ec);
}

// An exclusive lock on the key's lock file in the cache, held for the life of the object, which then removes the file
// (a process that opened it before still waits on it, then finds the entry).
class KeyLock {
public:
    explicit KeyLock(const Plan& plan) : path_(plan.cache / (".lock-" + plan.key)) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        int locked;
        do {
            locked = ::flock(fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~KeyLock() {
        if (fd_ < 0) return;
        // Only while the name is still this file: the holder before may have removed it and a later process made
        // another, which its holder removes.
        struct stat mine {
        }, named{};
        if (::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
            ::unlink(path_.c_str());
        ::close(fd_);
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    fs::path path_;
    int fd_ = -1;
};

} // namespace

std::optional<std::vector<std::string>> PlainCommandWords(const std::string& commandLine) {
    const std::string& line = commandLine;
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && Blank(line[i]))
            ++i;
        if (i >= line.size()) break;
        bool unsafe = false;
        if (SkipRedirection(line, i, unsafe)) {
            if (unsafe) return std::nullopt;
            continue;
        }
        std::string word;
        while (i < line.size() && !Blank(line[i])) {
            const char c = line[i];
            if (c == '\'') {
                const size_t end = line.find('\'', i + 1);
                if (end == std::string::npos) return std::nullopt;
                word.append(line, i + 1, end - i - 1);
                i = end + 1;
            } else if (c == '"') {
                const size_t end = line.find('"', i + 1);
                if (end == std::string::npos) return std::nullopt;
                const std::string inside = line.substr(i + 1, end - i - 1);
                if (inside.find_first_of("$`\\") != std::string::npos) return std::nullopt;
                word += inside;
                i = end + 1;
            } else if (PlainCharacter(c)) {
                word += c;
                ++i;
            } else {
                return std::nullopt;
            }
        }
        words.push_back(std::move(word));
    }
    if (words.empty()) return std::nullopt;
    return words;
}

int RunThroughMediaCache(const std::vector<std::string>& words, const std::function<int()>& run) {
    const char* cache = std::getenv(kMediaCacheVariable);
    if (!cache || cache[0] != '/') return run();
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (!fs::is_directory(cache, ec)) return run();
    const std::optional<Plan> plan = PlanFor(words, fs::path(cache).lexically_normal());
    if (!plan) return run();
    if (Reuse(*plan)) return 0;

    // Test processes side by side often want the same file at the same moment: the first to miss makes it while the
    // others wait for it and then take a copy, instead of each running the tool. The lock file goes once the entry is
    // stored; one that a new run's emptying took away only costs a second run of the tool.
    const KeyLock lock(*plan);
    if (lock.held() && Reuse(*plan)) return 0;

    std::vector<Listing> before;
    for (const fs::path& folder : plan->folders) {
        std::optional<Listing> listing = List(folder);
        if (!listing) return run();
        before.push_back(std::move(*listing));
    }
    const int status = run();
    if (status != 0) return status;
    const std::optional<std::vector<size_t>> outputs = Outputs(*plan, before);
    if (outputs && !outputs->empty()) Store(*plan, *outputs);
    return status;
}

} // namespace testsupport
