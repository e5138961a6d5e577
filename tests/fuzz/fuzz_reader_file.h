#pragma once

// Fuzz input handed to a container reader as a file: the readers open paths,
// so each input is written to one per-process file first.

#include "audio/core/data_source.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

// The files written for one process, removed when it ends so that runs leave nothing behind.
struct InputFiles {
    std::set<std::string> paths;
    ~InputFiles() {
        for (const std::string& p : paths)
            unlink(p.c_str());
    }
};

inline std::string WriteInput(const uint8_t* data, size_t size, const char* extension) {
    static InputFiles files;
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path =
        std::string(folder) + "/ulvo-fuzz-" + std::to_string(static_cast<long>(getpid())) + extension;
    files.paths.insert(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Reads a registered source to its end (bounded), seeks to a few places and
// reads a little after each; aborts on a result no reader may give.
inline void Exercise(audio::core::DataSource* source) {
    using audio::core::Result;
    const audio::core::DataSourceVtable* t = source->vtable;
    if (t == nullptr) std::abort();
    audio::core::SampleFormat format;
    uint32_t channels = 0, rate = 0;
    t->onGetDataFormat(source, &format, &channels, &rate, nullptr, 0);
    if (channels == 0 || channels > 64) std::abort();
    static float buffer[4096 * 64];
    uint64_t total = 0;
    for (int i = 0; i < 2000; ++i) {
        uint64_t got = 0;
        const Result r = t->onRead(source, buffer, 4096, &got);
        if (got > 4096) std::abort();
        total += got;
        if (r != Result::Success) break;
    }
    uint64_t length = 0;
    t->onGetLength(source, &length);
    for (uint64_t target : {length / 2, uint64_t(1), total + 100000, uint64_t(0)}) {
        if (t->onSeek(source, target) != Result::Success) continue;
        uint64_t got = 0;
        t->onRead(source, buffer, 4096, &got);
        if (got > 4096) std::abort();
    }
}

} // namespace fuzzsupport
