// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput without libFuzzer, so that every target builds with
// any compiler and runs in the test suite over its seed corpus:
//
//   fuzz_replay_NAME [--variants N] FILE_OR_FOLDER...
//
// Every file (folders are read in name order, not recursively) is fed as it is and then as N damaged variants made
// from it by a fixed rule (truncations, bit flips, byte runs, a deleted span, a doubled span), so a run is the same
// every time. Each input lies in a buffer of exactly its size, so reads past its end are caught under the address
// sanitizer. A target that finds a broken rule aborts; the input being run is named on the error output first.
// Exits 1 when no input was found (a missing corpus must not pass as a clean run).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

char g_current[1024] = "";

void OnFatalSignal(int signal) {
    const char prefix[] = "\nfuzz replay: fatal signal while running ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    ignored = write(STDERR_FILENO, g_current, std::strlen(g_current));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void Run(const std::vector<uint8_t>& bytes, const std::string& name) {
    std::snprintf(g_current, sizeof(g_current), "%s", name.c_str());
    // An exact-size heap copy: the sanitizer's redzone starts right after the last byte.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

// A small fixed-seed generator (xorshift), so the variants of a file never change between runs.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

std::vector<uint8_t> Variant(const std::vector<uint8_t>& in, int index, Random& random) {
    std::vector<uint8_t> out = in;
    if (in.empty()) return std::vector<uint8_t>(static_cast<size_t>(index) + 1, 0xFF);
    switch (index % 6) {
    case 0: // truncated at a random point (the first variant: at half)
        out.resize(index == 0 ? in.size() / 2 : random.below(in.size()));
        break;
    case 1: // a few bits flipped
        for (int i = 0; i < 1 + index / 6; ++i)
            out[random.below(out.size())] ^= static_cast<uint8_t>(1u << random.below(8));
        break;
    case 2: { // a run of one byte value (0x00 or 0xFF)
        const size_t at = random.below(out.size());
        const size_t length = std::min<size_t>(out.size() - at, 1 + random.below(64));
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), length, (index / 6) % 2 ? 0x00 : 0xFF);
        break;
    }
    case 3: { // a span deleted
        const size_t at = random.below(out.size());
        const size_t length = std::min<size_t>(out.size() - at, 1 + random.below(std::max<size_t>(1, out.size() / 8)));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                  out.begin() + static_cast<std::ptrdiff_t>(at + length));
        break;
    }
    case 4: // bytes overwritten with random values
        for (int i = 0; i < 4; ++i)
            out[random.below(out.size())] = static_cast<uint8_t>(random.next());
        break;
    default: { // a span doubled (lengths and counts that no longer match the bytes)
        const size_t at = random.below(out.size());
        const size_t length = std::min<size_t>(out.size() - at, 1 + random.below(256));
        const std::vector<uint8_t> span(out.begin() + static_cast<std::ptrdiff_t>(at),
                                        out.begin() + static_cast<std::ptrdiff_t>(at + length));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), span.begin(), span.end());
        break;
    }
    }
    return out;
}

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
    int variants = 8;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--variants" && i + 1 < argc) {
            variants = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> inFolder;
            for (const auto& entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file()) inFolder.push_back(entry.path());
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else if (std::filesystem::is_regular_file(arg, error)) {
            files.emplace_back(arg);
        } else {
            std::fprintf(stderr, "fuzz replay: no such file or folder: %s\n", arg.c_str());
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--variants N] FILE_OR_FOLDER... (no input found)\n", argv[0]);
        return 1;
    }
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(s, OnFatalSignal);

    const auto start = std::chrono::steady_clock::now();
    size_t runs = 0;
    for (const std::filesystem::path& file : files) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(file, bytes)) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
            return 1;
        }
        Run(bytes, file.string());
        ++runs;
        Random random{0x9E3779B97F4A7C15ull ^ bytes.size()};
        for (int v = 0; v < variants; ++v) {
            Run(Variant(bytes, v, random), file.string() + " (variant " + std::to_string(v) + ")");
            ++runs;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz replay: %zu inputs from %zu files in %.2f s\n", runs, files.size(), seconds);
    return 0;
}
