/*
 * Turns a plug-in path into a loaded shared library with a live factory. open() resolves the path
 * to a binary, loads it, runs the entry function when there is one and fetches the factory,
 * storing each result in the object as soon as it succeeds. The destructor reads that same state,
 * so a half-finished open() and a normal close both undo just what was done.
 */
#include "plugins/vst3_module.h"

#include <cstdio>
#include <dlfcn.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <sys/stat.h>

namespace vst {
namespace {

std::string Stem(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    const size_t dot = file.rfind('.');
    // A leading dot starts no extension: "/x/Foo.vst3/" gives "Foo", while ".vst3" stays whole.
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return file;
}

} // namespace

std::string Vst3BinaryPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return path;
    if (!S_ISDIR(st.st_mode)) return {};
    std::string inner = path;
    if (inner.back() != '/') inner += '/';
    inner += "Contents/x86_64-linux/" + Stem(path) + ".so";
    if (stat(inner.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return inner;
}

std::shared_ptr<Vst3Module> Vst3Module::open(const std::string& path, std::string& error) {
    const std::string binary = Vst3BinaryPath(path);
    if (binary.empty()) {
        error = "no module in the bundle";
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded later.
    void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "dlopen failed";
        return nullptr;
    }
    std::shared_ptr<Vst3Module> module(new Vst3Module());
    module->handle_ = handle;
    module->name_ = Stem(path);
    using EntryFn = bool (*)(void*);
    if (auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"))) {
        if (!entry(handle)) {
            error = "ModuleEntry failed";
            return nullptr; // the destructor closes the library without ModuleExit
        }
        module->entered_ = true;
    }
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
    if (getFactory == nullptr || (module->factory_ = getFactory()) == nullptr) {
        error = "no plug-in factory";
        return nullptr;
    }
    return module;
}

// The factory's code lives in the library, so it is released before ModuleExit, and dlclose comes
// last.
Vst3Module::~Vst3Module() {
    if (factory_ != nullptr) factory_->release();
    if (entered_) {
        using ExitFn = bool (*)();
        if (auto exitFn = reinterpret_cast<ExitFn>(dlsym(handle_, "ModuleExit"))) exitFn();
    }
    if (handle_ != nullptr) dlclose(handle_);
}

std::string Vst3UidText(const char (&id)[16]) {
    const auto* b = reinterpret_cast<const unsigned char*>(id);
    // 8 + 4 + 4 + 16 digits and the terminator make 33. Leading bytes 78 56 34 12 print as
    // 12345678.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24)),
                  static_cast<unsigned>(b[4] | (b[5] << 8)), static_cast<unsigned>(b[6] | (b[7] << 8)), b[8], b[9],
                  b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace vst
