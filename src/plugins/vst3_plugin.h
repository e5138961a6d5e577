#pragma once

#include "plugins/plugin_catalog_entry.h"
#include "plugins/plugin_instance.h"

#include <memory>
#include <string>
#include <vector>

// Hosting of VST3 plug-ins: one audio processor class ("Audio Module Class") out of a .vst3 module, with its
// component and edit controller connected, run on 32-bit float buffers, its editor embedded in a window given by
// the caller, and its state saved as one blob.
//
// The host seen by the plug-in: the host context "Ulvo", a component handler that turns editor edits into
// parameter changes for the audio thread, and a plug frame that resizes the editor's window and answers the run-loop
// interface (file-descriptor and timer handlers), which `idleEditor` drives from the UI thread's frame loop.
//
// Threads: as PluginInstance. State blob: "V3ST", the component state's length N (unsigned 32-bit little-endian),
// the component state, then the controller state to the end.
namespace vst {

class Vst3Plugin : public PluginInstance {
public:
    static std::unique_ptr<Vst3Plugin> create();
    ~Vst3Plugin() override;

    // Loads the class classUid (empty, or no match: the first audio class) of the module at path. False when the
    // module, the class, its processor or its processing setup is missing or refused; the instance is then unloaded.
    bool load(const std::string& path, double sampleRate, int channels, int maxBlock, const std::string& classUid);
    void unload();

    bool isLoaded() const override;
    void prepare(double sampleRate, int channels, int maxBlock) override;
    void process(float** io, float** scratch, int channels, int frames) override;
    bool hasEditor() const override;
    bool openEditor(NativeWindow parent, int& width, int& height) override;
    void closeEditor() override;
    // Runs the handlers the editor registered with the host's run loop (ready descriptors, due timers).
    void idleEditor() override;
    bool isEditorOpen() const override;
    bool takePendingResize(int& width, int& height) override;
    std::vector<uint8_t> getState() override;
    void setState(const std::vector<uint8_t>& blob) override;
    std::string name() const override;
    std::string path() const override;
    int latencySamples() const override;
    std::string classId() const override;
    const char* formatName() const override { return "VST3"; }

    struct Impl;

private:
    Vst3Plugin();
    std::unique_ptr<Impl> impl_;
};

struct Vst3ClassEntry {
    std::string name;
    std::string uid; // 32 hex digits
};

// The audio classes of a module in factory order (nothing is instantiated). Empty when it cannot be opened.
std::vector<Vst3ClassEntry> ListVst3Classes(const std::string& path);
// Catalogue entries for the audio classes of a module.
std::vector<PluginInfo> ProbeVst3File(const std::string& path);

} // namespace vst
