#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One hosted plug-in, whatever its format: the plug-in chain processes through it, the editor windows drive its
// editor through it and the state writer saves it through it.
//
// Threads: `process` runs on the audio thread, and only while the owning chain holds its lock; every other call runs
// on the UI thread. Sample buffers are 32-bit float, one buffer per channel, `frames` frames long.
// Failures: operations answer false / empty / 0; nothing throws and nothing here logs.
namespace vst {

// The native handle of a window an editor is embedded in (an X11 window id here).
using NativeWindow = unsigned long;

class PluginInstance {
public:
    virtual ~PluginInstance() = default;

    // A plug-in is loaded and usable.
    virtual bool isLoaded() const = 0;
    // (Re)configures processing with the chain's settings; maxBlock is the most frames `process` gets.
    virtual void prepare(double sampleRate, int channels, int maxBlock) = 0;
    // Processes one block in place: io holds `channels` input buffers and receives the result; scratch holds
    // `channels` buffers the plug-in may use as output. A plug-in that cannot run leaves io untouched.
    virtual void process(float** io, float** scratch, int channels, int frames) = 0;

    virtual bool hasEditor() const = 0;
    // Opens the editor inside parent and reports the client size it needs.
    virtual bool openEditor(NativeWindow parent, int& width, int& height) = 0;
    virtual void closeEditor() = 0;
    // Called every frame from the UI thread while the editor is open.
    virtual void idleEditor() = 0;
    virtual bool isEditorOpen() const = 0;
    // A client size the plug-in asked for since the last call (the call clears it).
    virtual bool takePendingResize(int& width, int& height) = 0;

    // The complete state as one blob, and its restore.
    virtual std::vector<uint8_t> getState() = 0;
    virtual void setState(const std::vector<uint8_t>& blob) = 0;

    virtual std::string name() const = 0;
    // The file the plug-in came from (UTF-8).
    virtual std::string path() const = 0;
    // Processing latency in frames, never negative.
    virtual int latencySamples() const = 0;
    // The VST3 class as 32 hex digits; empty for VST2.
    virtual std::string classId() const = 0;
    // "VST3" or "VST2".
    virtual const char* formatName() const = 0;
};

// A plug-in waiting to be loaded, for instance one restored from the saved state.
struct PluginLoadRequest {
    std::string path;           // plug-in file (UTF-8)
    std::string vst3Class;      // wanted VST3 class (32 hex digits); empty: VST2, or the file's first audio class
    bool bypass = false;        // bypass switch of the slot it will get
    std::vector<uint8_t> state; // saved state, restored after loading when not empty
};

} // namespace vst
