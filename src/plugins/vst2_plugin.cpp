/*
 * Hosts a VST2 effect behind the PluginInstance interface and answers the calls the effect makes
 * back to its host. Loading opens the library, runs its entry point, registers the effect and then
 * switches it on; unloading undoes this and lets the library go last, because the effect's code
 * lives in it. The callback finds an instance through the registry, while rate and block size come
 * from values shared by the whole process. Audio runs through pointer tables and side buffers
 * sized outside the audio call. The probe at the end reads an effect's description without
 * creating an instance.
 */
#include "plugins/vst2_plugin.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fst.h>
#include <mutex>
#include <unordered_map>

namespace vst {
namespace {

// Dispatcher and callback codes of the VST 2.4 interface, by their published numbers.
enum : int {
    kEffOpen = 0,
    kEffClose = 1,
    kEffSetSampleRate = 10,
    kEffSetBlockSize = 11,
    kEffMainsChanged = 12,
    kEffEditGetRect = 13,
    kEffEditOpen = 14,
    kEffEditClose = 15,
    kEffEditIdle = 19,
    kEffGetChunk = 23,
    kEffSetChunk = 24,
    kEffGetPlugCategory = 35,
    kEffGetEffectName = 45,
    kEffGetVendorString = 47,
};
enum : int {
    kMasterVersion = 1,
    kMasterCurrentId = 2,
    kMasterSizeWindow = 15,
    kMasterGetSampleRate = 16,
    kMasterGetBlockSize = 17,
    kMasterGetVendorString = 32,
    kMasterGetProductString = 33,
    kMasterGetVendorVersion = 34,
    kMasterGetLanguage = 38,
    kMasterUpdateDisplay = 42,
};
constexpr intptr_t kFlagHasEditor = 1, kFlagCanReplacing = 0x10, kFlagProgramChunks = 0x20, kFlagIsSynth = 0x100;
constexpr int32_t kEffectMagic = 0x56737450; // 'VstP'
// The smallest size of the pin tables, not a limit: an effect with 40 outputs gets 40 output
// pointers, one with 2 gets 16.
constexpr int kMaxPins = 16;

using EntryPoint = AEffect* (*)(AEffectDispatcherProc);

// Effects loaded by this process, so the callback can find the instance an effect belongs to.
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
// Read and changed only under RegistryMutex. Probed effects are never entered.
std::unordered_map<AEffect*, Vst2Plugin*>& Registry() {
    static std::unordered_map<AEffect*, Vst2Plugin*> r;
    return r;
}
// The settings last given to any VST2 plug-in (UI thread writes, the callback reads).
std::atomic<double> gLastSampleRate{48000.0};
// With several effects loaded, each one that asks is told the most recent values, whichever effect
// they were set for.
std::atomic<int> gLastBlockSize{4096};

intptr_t CallbackThunk(AEffect* effect, int opcode, int index, t_fstPtrInt value, void* const ptr, float opt) {
    return Vst2HostCallback(effect, opcode, index, value, ptr, opt);
}

std::string FileNamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Opens the library and runs its entry point. On success *module holds the library.
AEffect* OpenEffect(const std::string& path, void** module) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call; RTLD_LOCAL keeps
    // the plug-in's symbols, whose names repeat from one plug-in to the next, out of other
    // libraries' lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "VSTPluginMain"));
    if (entry == nullptr) entry = reinterpret_cast<EntryPoint>(dlsym(handle, "main"));
    // The effect may call the host back while its entry point runs. It is not registered yet, so a
    // size request made then is acknowledged but has no instance to go to.
    AEffect* effect = entry != nullptr ? entry(&CallbackThunk) : nullptr;
    // The library is released on each failure, so a caller owns the handle only when it gets an
    // effect.
    if (effect == nullptr || effect->magic != kEffectMagic || effect->dispatcher == nullptr) {
        dlclose(handle);
        return nullptr;
    }
    *module = handle;
    return effect;
}

// The zeroed buffer makes an effect that writes nothing yield an empty string, which callers use
// to fall back to the file name.
std::string TextFrom(AEffect* effect, int opcode) {
    char buffer[128] = {};
    effect->dispatcher(effect, opcode, 0, 0, buffer, 0.0f);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

} // namespace

intptr_t Vst2HostCallback(AEffect* effect, int opcode, int index, intptr_t value, void* ptr, float) {
    switch (opcode) {
    case kMasterVersion:
        return 2400;
    case kMasterCurrentId:
        return effect != nullptr ? effect->uniqueID : 0;
    case kMasterSizeWindow: {
        // Held across the call into the instance, so unload cannot remove the entry in the
        // meantime. Here index carries the width and value the height.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = Registry().find(effect);
        if (it != Registry().end()) it->second->requestEditorSize(index, static_cast<int>(value));
        return 1;
    }
    case kMasterGetSampleRate:
        return static_cast<intptr_t>(gLastSampleRate.load());
    case kMasterGetBlockSize:
        return gLastBlockSize.load();
    case kMasterGetVendorString:
    case kMasterGetProductString:
        if (ptr != nullptr) {
            const char* text = opcode == kMasterGetVendorString ? "Vyx" : "Ulvo";
            // Always writes 64 bytes, because strncpy fills the rest of its 63 with zeros; the
            // plug-in's buffer must have that room.
            std::strncpy(static_cast<char*>(ptr), text, 63);
            static_cast<char*>(ptr)[63] = '\0';
        }
        return 1;
    case kMasterGetVendorVersion:
        return 1000;
    case kMasterGetLanguage:
        return 1;
    case kMasterUpdateDisplay:
        return 1;
    default:
        return 0;
    }
}

std::unique_ptr<Vst2Plugin> Vst2Plugin::create() {
    return std::unique_ptr<Vst2Plugin>(new Vst2Plugin());
}

Vst2Plugin::~Vst2Plugin() {
    unload();
}

// Needs a loaded effect: effect_ is not checked here, so callers do it first.
intptr_t Vst2Plugin::dispatch(int opcode, int index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void Vst2Plugin::sizeBuffers(int frames) {
    // A block size below one holds no frame (every block then passes dry).
    frames = std::max(0, frames);
    // Allocating here spares process any allocation. effect_ must already be set, since the pin
    // tables below follow its pin counts.
    monoBuffer_.assign(static_cast<size_t>(frames), 0.0f);
    silentInput_.assign(static_cast<size_t>(frames), 0.0f);
    discardOutput_.assign(static_cast<size_t>(frames), 0.0f);
    // A plug-in reads and writes one pointer for every pin it reports, beyond 16 too.
    inPins_.assign(static_cast<size_t>(std::max(kMaxPins, effect_ != nullptr ? effect_->numInputs : 0)), nullptr);
    outPins_.assign(static_cast<size_t>(std::max(kMaxPins, effect_ != nullptr ? effect_->numOutputs : 0)), nullptr);
}

bool Vst2Plugin::load(const std::string& path, double sampleRate, int blockSize) {
    unload();
    // Set before the entry point runs, because the effect may already ask the callback for them
    // there.
    gLastSampleRate = sampleRate;
    gLastBlockSize = blockSize;
    void* handle = nullptr;
    AEffect* effect = OpenEffect(path, &handle);
    if (effect == nullptr) return false;
    // processReplacing is the only audio call made here, so an effect without it is refused.
    if ((effect->flags & kFlagCanReplacing) == 0 || effect->processReplacing == nullptr) {
        // Never opened, so never closed: the module simply goes.
        dlclose(handle);
        return false;
    }
    module_ = handle;
    effect_ = effect;
    path_ = path;
    {
        // Registered before it is opened, so requests made during opening find this instance. The
        // lock ends with this block: the mutex is not recursive, and a size request from inside a
        // dispatch takes it again.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry()[effect] = this;
    }
    dispatch(kEffOpen);
    dispatch(kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(kEffSetBlockSize, 0, blockSize);
    // Processing is switched on only after the effect knows its rate and block size.
    dispatch(kEffMainsChanged, 0, 1);
    sampleRate_ = sampleRate;
    blockSize_ = blockSize;
    mainsOn_ = true;
    const std::string effectName = TextFrom(effect_, kEffGetEffectName);
    name_ = effectName.empty() ? FileNamePart(path) : effectName;
    sizeBuffers(blockSize_);
    return true;
}

// Does nothing when nothing is loaded, so load and the destructor can both call it
// unconditionally.
void Vst2Plugin::unload() {
    if (effect_ != nullptr) {
        closeEditor();
        if (mainsOn_) {
            dispatch(kEffMainsChanged, 0, 0);
            mainsOn_ = false;
        }
        dispatch(kEffClose);
        // Taken only after the close call has returned, since the effect may still send a size
        // request from within it and would wait for this lock forever.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().erase(effect_);
        effect_ = nullptr;
    }
    if (module_ != nullptr) {
        dlclose(module_);
        module_ = nullptr;
    }
}

void Vst2Plugin::prepare(double sampleRate, int, int maxBlock) {
    if (effect_ == nullptr) return;
    // The effect is switched off while its settings change and on again afterwards. The side
    // buffers are reallocated too, so process must not run at the same time.
    if (mainsOn_) dispatch(kEffMainsChanged, 0, 0);
    sampleRate_ = sampleRate;
    blockSize_ = maxBlock;
    gLastSampleRate = sampleRate;
    gLastBlockSize = maxBlock;
    dispatch(kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(kEffSetBlockSize, 0, maxBlock);
    dispatch(kEffMainsChanged, 0, 1);
    mainsOn_ = true;
    sizeBuffers(blockSize_);
}

void Vst2Plugin::process(float** io, float** scratch, int channels, int frames) {
    // Returning early leaves io as it was, so the block passes dry. This also covers effects
    // without inputs, such as many instruments.
    if (effect_ == nullptr || frames <= 0 || effect_->numInputs < 1 || effect_->numOutputs < 1) return;
    // The chain never hands more than the prepared block; anything longer would overrun the side buffers.
    if (frames > blockSize_) return;
    // A mono effect in a wider chain gets the average of the channels, and its result goes to all
    // of them. With two channels, samples 0.5 and 0.25 sum to 0.75, and the scale of 0.5 gives
    // 0.375.
    if (effect_->numInputs == 1 && effect_->numOutputs == 1 && channels > 1) {
        float* mono = monoBuffer_.data();
        const float scale = 1.0f / static_cast<float>(channels);
        for (int f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += io[c][f];
            mono[f] = sum * scale;
        }
        float* in[1] = {mono};
        float* out[1] = {scratch[0]};
        effect_->processReplacing(effect_, in, out, frames);
        for (int c = 0; c < channels; ++c)
            std::memcpy(io[c], scratch[0], sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    // Pin counts grown since the last prepare have no pointers yet: the block passes through.
    if (static_cast<size_t>(effect_->numInputs) > inPins_.size() ||
        static_cast<size_t>(effect_->numOutputs) > outPins_.size())
        return;
    // Pins past the chain's channels (and past what the plug-in reports) still point somewhere valid.
    for (size_t i = 0; i < inPins_.size(); ++i)
        inPins_[i] = static_cast<int>(i) < channels ? io[i] : silentInput_.data();
    // In a stereo chain, an effect with 4 outputs writes pins 0 and 1 to scratch, while pins 2 and
    // 3 share the buffer nobody reads.
    for (size_t i = 0; i < outPins_.size(); ++i)
        outPins_[i] = static_cast<int>(i) < channels ? scratch[i] : discardOutput_.data();
    effect_->processReplacing(effect_, inPins_.data(), outPins_.data(), frames);
    // Channels beyond the effect's outputs keep their input: with 2 channels and 1 output only
    // channel 0 is replaced.
    const int copy = std::min(channels, effect_->numOutputs);
    for (int c = 0; c < copy; ++c)
        std::memcpy(io[c], scratch[c], sizeof(float) * static_cast<size_t>(frames));
}

bool Vst2Plugin::hasEditor() const {
    return effect_ != nullptr && (effect_->flags & kFlagHasEditor) != 0;
}

bool Vst2Plugin::openEditor(NativeWindow parent, int& width, int& height) {
    if (!hasEditor() || editorOpen_) return false;
    ERect* rect = nullptr;
    // The answer to this first query is not used; the size is taken from the query made after
    // opening.
    dispatch(kEffEditGetRect, 0, 0, &rect);
    // A zero result alone does not count as failure: the editor is accepted if the effect still
    // reports a rectangle.
    if (dispatch(kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)) == 0) {
        rect = nullptr;
        dispatch(kEffEditGetRect, 0, 0, &rect);
        if (rect == nullptr) return false;
    }
    rect = nullptr;
    dispatch(kEffEditGetRect, 0, 0, &rect);
    if (rect != nullptr) {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    } else {
        // Used when the effect opened but reports no rectangle; it matches the size the host
        // window is created with.
        width = 640;
        height = 400;
    }
    editorOpen_ = true;
    return true;
}

void Vst2Plugin::closeEditor() {
    // Lets both the editor window and unload call this, with the effect told only once.
    if (!editorOpen_) return;
    dispatch(kEffEditClose);
    editorOpen_ = false;
}

void Vst2Plugin::idleEditor() {
    if (editorOpen_) dispatch(kEffEditIdle);
}

// Only records the size; the window follows when the UI thread calls takePendingResize. A second
// request before that replaces the first.
void Vst2Plugin::requestEditorSize(int width, int height) {
    pendingHeight_ = height;
    pendingWidth_ = width;
}

bool Vst2Plugin::takePendingResize(int& width, int& height) {
    const int w = pendingWidth_.load(), h = pendingHeight_.load();
    // Zero is the cleared state, so a request with a side below 1 counts as none.
    if (w < 1 || h < 1) return false;
    width = w;
    height = h;
    pendingWidth_ = 0;
    pendingHeight_ = 0;
    return true;
}

std::vector<uint8_t> Vst2Plugin::getState() {
    std::vector<uint8_t> blob;
    if (effect_ == nullptr) return blob;
    if ((effect_->flags & kFlagProgramChunks) != 0) {
        void* data = nullptr;
        // The effect's own chunk is preferred. An effect that supports chunks but returns none
        // falls through to the parameter list below.
        const intptr_t size = dispatch(kEffGetChunk, 0, 0, &data);
        if (size > 0 && data != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            return std::vector<uint8_t>(bytes, bytes + size);
        }
    }
    // The tag tells setState that parameters follow, 4 bytes each with the lowest byte first.
    // Three parameters give 4 + 12 = 16 bytes, and a value of 1.0 (0x3F800000) is stored as 00 00
    // 80 3F.
    blob = {'P', 'R', 'M', 'S'};
    for (int i = 0; i < effect_->numParams; ++i) {
        const float v = effect_->getParameter(effect_, i);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b)
            blob.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
    return blob;
}

void Vst2Plugin::setState(const std::vector<uint8_t>& blob) {
    if (effect_ == nullptr || blob.empty()) return;
    if (blob.size() >= 4 && std::memcmp(blob.data(), "PRMS", 4) == 0) {
        // Stops at the last complete value or the last parameter, whichever comes first. A blob of
        // 13 bytes holds two values (8 and 12 fit, 16 does not); its odd byte is ignored and later
        // parameters keep their values.
        for (int i = 0; 4 + 4 * static_cast<size_t>(i + 1) <= blob.size() && i < effect_->numParams; ++i) {
            const uint8_t* p = blob.data() + 4 + 4 * i;
            // The top byte is made unsigned before the shift, because a byte of 0x80 or more moved
            // up by 24 would not fit a signed int.
            const uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
            float v;
            std::memcpy(&v, &bits, 4);
            effect_->setParameter(effect_, i, v);
        }
        return;
    }
    // Without chunk support an untagged blob is ignored and the effect keeps its current state.
    if ((effect_->flags & kFlagProgramChunks) != 0)
        dispatch(kEffSetChunk, 0, static_cast<intptr_t>(blob.size()), const_cast<uint8_t*>(blob.data()));
}

int Vst2Plugin::latencySamples() const {
    if (effect_ == nullptr) return 0;
    // A negative delay reported by the effect counts as none.
    return std::max(0, static_cast<int>(effect_->initialDelay));
}

// Opens the effect just long enough to read its description and never switches processing on. On
// failure info stays as the caller passed it.
bool ProbeVst2File(const std::string& path, PluginInfo& info) {
    void* handle = nullptr;
    AEffect* effect = OpenEffect(path, &handle);
    if (effect == nullptr) return false;
    effect->dispatcher(effect, kEffOpen, 0, 0, nullptr, 0.0f);
    const std::string effectName = TextFrom(effect, kEffGetEffectName);
    const std::string vendor = TextFrom(effect, kEffGetVendorString);
    const intptr_t category = effect->dispatcher(effect, kEffGetPlugCategory, 0, 0, nullptr, 0.0f);
    info = PluginInfo{};
    info.name = effectName.empty() ? FileNamePart(path) : effectName;
    info.format = "VST2";
    info.path = path;
    info.vendor = vendor;
    // Either sign is enough: the reported category or the synth flag.
    info.instrument = category == 2 || (effect->flags & kFlagIsSynth) != 0;
    info.category = info.instrument ? "Instrument" : "";
    effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.0f);
    dlclose(handle);
    return true;
}

} // namespace vst
