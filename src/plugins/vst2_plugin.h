#pragma once

#include "plugins/plugin_catalog_entry.h"
#include "plugins/plugin_instance.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct _fstEffect;

// Hosting of VST 2.x plug-ins: a shared object whose entry point ("VSTPluginMain", else "main") returns the
// plug-in's effect record. The host answers the plug-in's questions through one process-wide callback.
//
// Threads: as PluginInstance. The host callback may be called from any thread the plug-in uses; it locks only the
// registry of loaded effects.
// State blob: the plug-in's own chunk when it keeps its programs as chunks, else "PRMS" followed by every parameter
// as a 32-bit little-endian float.
namespace vst {

class Vst2Plugin : public PluginInstance {
public:
    static std::unique_ptr<Vst2Plugin> create();
    ~Vst2Plugin() override;

    // Loads, opens and starts the plug-in. False (everything freed again) when the file cannot be loaded, has no
    // entry point or returns an effect this host cannot run.
    bool load(const std::string& path, double sampleRate, int blockSize);
    void unload();

    bool isLoaded() const override { return effect_ != nullptr; }
    void prepare(double sampleRate, int channels, int maxBlock) override;
    void process(float** io, float** scratch, int channels, int frames) override;
    bool hasEditor() const override;
    bool openEditor(NativeWindow parent, int& width, int& height) override;
    void closeEditor() override;
    void idleEditor() override;
    bool isEditorOpen() const override { return editorOpen_; }
    bool takePendingResize(int& width, int& height) override;
    std::vector<uint8_t> getState() override;
    void setState(const std::vector<uint8_t>& blob) override;
    std::string name() const override { return name_; }
    std::string path() const override { return path_; }
    int latencySamples() const override;
    std::string classId() const override { return {}; }
    const char* formatName() const override { return "VST2"; }

    // Called by the host callback when the plug-in asks for a new editor size.
    void requestEditorSize(int width, int height);

private:
    Vst2Plugin() = default;
    intptr_t dispatch(int opcode, int index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void sizeBuffers(int frames);

    void* module_ = nullptr;
    _fstEffect* effect_ = nullptr;
    std::string path_, name_;
    double sampleRate_ = 48000.0;
    int blockSize_ = 4096;
    bool mainsOn_ = false;
    bool editorOpen_ = false;
    std::atomic<int> pendingWidth_{0}, pendingHeight_{0};
    // Mono input, silent input and discarded output, built on the UI thread so processing never allocates.
    std::vector<float> monoBuffer_, silentInput_, discardOutput_;
    // The pin arrays handed to the plug-in: at least 16 entries, and one for every input and output it reports.
    std::vector<float*> inPins_, outPins_;
};

// The audioMaster callback handed to every plug-in's entry point.
intptr_t Vst2HostCallback(_fstEffect* effect, int opcode, int index, intptr_t value, void* ptr, float opt);

// Describes one VST2 file for the catalogue: loads it, opens the effect, reads its name, vendor and category,
// closes and unloads it. False when it is no VST2 plug-in.
bool ProbeVst2File(const std::string& path, PluginInfo& info);

} // namespace vst
