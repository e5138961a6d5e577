#pragma once

#include <memory>
#include <string>

namespace Steinberg {
class IPluginFactory;
}

// Loading of a VST3 module: a bundle folder (Contents/x86_64-linux/<name>.so) or a bare shared object. The module
// is entered with ModuleEntry when it exports it, gives its factory through GetPluginFactory and is left with
// ModuleExit before it is unloaded.
//
// Threads: UI thread (or the scanning child). Failures: Vst3Module::open answers null and fills the error text.
namespace vst {

class Vst3Module {
public:
    static std::shared_ptr<Vst3Module> open(const std::string& path, std::string& error);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    // The bundle's name without ".vst3" (or the file's without its extension).
    const std::string& name() const { return name_; }

private:
    Vst3Module() = default;
    void* handle_ = nullptr;
    Steinberg::IPluginFactory* factory_ = nullptr;
    bool entered_ = false;
    std::string name_;
};

// The shared object inside a bundle, or the path itself when it is a file. Empty when none exists.
std::string Vst3BinaryPath(const std::string& path);

// The 16 bytes of a class id as 32 upper-case hex digits: bytes 0-3 as a little-endian 32-bit value, 4-5 and 6-7
// as little-endian 16-bit values, then bytes 8-15 one by one.
std::string Vst3UidText(const char (&id)[16]);

} // namespace vst
