/*
 * Hosts a VST3 plug-in from loading to unloading, and lists the audio classes of a module. load()
 * opens the module, creates component and controller, sizes the bus buffers and activates;
 * process() points the buses at the caller's channels, runs a block into scratch and copies the
 * result back. Impl holds the state and is also the object the plug-in calls for edits, window
 * resizes and run-loop handlers. Edits travel from performEdit() through paramTransfer to the next
 * processed block. Buses are rebuilt only while the plug-in is inactive, and its interfaces must
 * be released before the module closes.
 */
#include "plugins/vst3_plugin.h"

#include "platform/editor_host_window.h"
#include "platform/log.h"
#include "plugins/vst3_module.h"
#include "plugins/vst3_param_changes.h"

#include <algorithm>
#include <base/source/fstring.h>
#include <chrono>
#include <cstring>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <poll.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

namespace vst {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

namespace {

// The host context every factory, component and controller gets: the SDK's host application, named "Ulvo".
class VyxHostApplication : public Vst::HostApplication {
public:
    tresult PLUGIN_API getName(Vst::String128 name) override {
        String text("Ulvo");
        // 127 leaves the last of the 128 characters for the terminator.
        return text.copyTo16(name, 0, 127) > 0 ? kResultOk : kInternalError;
    }
};

FUnknown* HostContext() {
    static VyxHostApplication host;
    return static_cast<Vst::IHostApplication*>(&host);
}

// A factory can also list other classes, such as separate edit controllers; those are not loadable
// as a plug-in and are skipped.
bool IsAudioClass(const PClassInfo& info) {
    return std::strcmp(info.category, kVstAudioEffectClass) == 0;
}

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A completely filled SDK text field may have no terminator, so the length is bounded by the
// field's size.
std::string Text(const char* chars, size_t size) {
    return std::string(chars, strnlen(chars, size));
}

} // namespace

// The plug-in receives this object as a raw pointer: as component handler in load() and as view
// frame in openEditor(). unload() and closeEditor() withdraw both before the object goes away.
struct Vst3Plugin::Impl : public Vst::IComponentHandler, public IPlugFrame, public Linux::IRunLoop {
    // Declared first and so destroyed last: the interface pointers below run code that lives in
    // this library.
    std::shared_ptr<Vst3Module> module;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<IPlugView> view;
    // True when the controller is an object of its own, which has to be connected, given the
    // component's state and terminated separately. False when the component itself answers as
    // controller.
    bool separateController = false;
    bool active = false;
    std::string path, name, classUid;
    double sampleRate = 48000.0;
    int32 maxBlock = 4096;
    int32 channels = 2;
    int32 inBusCount = 0, outBusCount = 0;
    // Channel counts of bus 0 as read back from the plug-in; they can differ from channels, the
    // host's count.
    int32 inMainChannels = 0, outMainChannels = 0;
    std::vector<Vst::AudioBusBuffers> inputBuses, outputBuses;
    // A bus stores just a pointer to its channel array. These vectors own the arrays and must not
    // be resized while the buses point at them.
    std::vector<std::vector<float*>> inputChannelPtrs, outputChannelPtrs;
    // One block for each channel the host supplies no buffer for: extra inputs read silence from
    // it, extra outputs are written to it and ignored.
    std::vector<std::vector<float>> silentBuffers;
    std::vector<float> monoBuffer;
    Vst3ParamTransfer paramTransfer;
    Vst3ParamChanges inputChanges, outputChanges;
    // Nonzero from just before attached() until the editor closes; resizeView() refuses to work
    // without it.
    NativeWindow editorWindow = 0;
    bool editorOpen = false;
    // Time in samples reported to the plug-in; a successful setupProcessing() restarts it at 0.
    int64 samplePosition = 0;

    // The editor's run-loop registrations.
    struct FdHandler {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Linux::ITimerHandler* handler;
        Clock::duration interval;
        Clock::time_point due;
    };
    std::vector<FdHandler> fdHandlers;
    std::vector<Timer> timers;

    // FUnknown: the Impl lives exactly as long as its plug-in, so reference counting is fixed.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        // The three bases are separate subobjects, so each id needs the cast to its own base.
        // FUnknown maps to one fixed base, because COM-style identity expects the same pointer
        // every time.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IComponentHandler::iid)) {
            *obj = static_cast<IComponentHandler*>(this);
        } else if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
        } else if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1000; }
    uint32 PLUGIN_API release() override { return 1000; }

    // IComponentHandler
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override {
        // Edits are queued, not applied here: process() hands them to the processor with its next
        // block.
        paramTransfer.add(id, value);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    // IPlugFrame
    tresult PLUGIN_API resizeView(IPlugView* v, ViewRect* rect) override {
        // Just the current view may resize, and not before openEditor() has set the window.
        if (v == nullptr || rect == nullptr || v != view.get() || editorWindow == 0) return kInvalidArgument;
        platform::ResizeEditorHostWindow(editorWindow, rect->getWidth(), rect->getHeight());
        v->onSize(rect);
        return kResultOk;
    }

    // IRunLoop
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (handler == nullptr) return kInvalidArgument;
        // The list keeps this reference until unregisterEventHandler() or dropRunLoopHandlers()
        // gives it back.
        handler->addRef();
        fdHandlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        auto it = std::find_if(fdHandlers.begin(), fdHandlers.end(),
                               [&](const FdHandler& h) { return h.handler == handler; });
        if (it == fdHandlers.end()) return kInvalidArgument;
        // Erased before the release, which may destroy the handler.
        fdHandlers.erase(it);
        handler->release();
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
        if (handler == nullptr) return kInvalidArgument;
        handler->addRef();
        // An interval of 0 would be due on every pass, so it is raised to 1 ms.
        const auto interval = std::chrono::milliseconds(std::max<Linux::TimerInterval>(ms, 1));
        timers.push_back({handler, interval, Clock::now() + interval});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
        if (it == timers.end()) return kInvalidArgument;
        timers.erase(it);
        handler->release();
        return kResultOk;
    }

    // One pass of the plug-in's run loop, driven by idleEditor(). poll() gets timeout 0, so a pass
    // does not wait for input; ready descriptors are served first, then due timers.
    void runLoopOnce() {
        // Copies, because a handler may register or unregister while it runs.
        if (!fdHandlers.empty()) {
            std::vector<pollfd> fds;
            for (const FdHandler& h : fdHandlers)
                fds.push_back({h.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 0) > 0) {
                const std::vector<FdHandler> handlers = fdHandlers;
                // fds[i] and handlers[i] describe the same registration, as both were copied in
                // list order before a handler ran. A handler that an earlier one unregistered is
                // skipped, since the list no longer holds its reference and the pointer may
                // dangle.
                for (size_t i = 0; i < fds.size() && i < handlers.size(); ++i)
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && stillRegistered(handlers[i].handler))
                        handlers[i].handler->onFDIsSet(handlers[i].fd);
            }
        }
        const auto now = Clock::now();
        // Due timers are gathered before one runs, because onTimer() may change the vector being
        // looped over.
        std::vector<Linux::ITimerHandler*> due;
        for (Timer& t : timers)
            if (t.due <= now) {
                due.push_back(t.handler);
                // Counted from now, not from the missed time, so a late pass fires once: a 10 ms
                // timer served 35 ms late comes next 10 ms after this pass, without catching up.
                t.due = now + t.interval;
            }
        for (Linux::ITimerHandler* h : due)
            if (std::any_of(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == h; })) h->onTimer();
    }
    bool stillRegistered(Linux::IEventHandler* h) const {
        return std::any_of(fdHandlers.begin(), fdHandlers.end(), [&](const FdHandler& f) { return f.handler == h; });
    }
    // Gives back the references of handlers still registered when the editor closes or fails to
    // attach.
    void dropRunLoopHandlers() {
        for (FdHandler& h : fdHandlers)
            h.handler->release();
        for (Timer& t : timers)
            t.handler->release();
        fdHandlers.clear();
        timers.clear();
    }

    // Mirrors activate(): processing stops before the component goes inactive. The check lets
    // prepare() and setState() call this in either state.
    void deactivate() {
        if (!active) return;
        processor->setProcessing(false);
        component->setActive(false);
        active = false;
    }
    // Needs a successful setupProcessing() first, since the bus layout and block size are fixed
    // once the component is active.
    void activate() {
        component->setActive(true);
        processor->setProcessing(true);
        active = true;
    }

    bool setupProcessing();
    void closeEditor();
    void unload();
};

// Negotiates the bus layout, then allocates the buffers process() needs, so that process() itself
// need not allocate. Call it only while inactive: VST3 expects arrangements, sample rate and block
// size to be set before setActive(true). After false the plug-in must stay inactive.
bool Vst3Plugin::Impl::setupProcessing() {
    inBusCount = component->getBusCount(Vst::kAudio, Vst::kInput);
    outBusCount = component->getBusCount(Vst::kAudio, Vst::kOutput);
    if (outBusCount < 1) return false;
    if (processor->canProcessSampleSize(Vst::kSample32) != kResultOk) return false;
    std::vector<Vst::SpeakerArrangement> ins(static_cast<size_t>(inBusCount), 0),
        outs(static_cast<size_t>(outBusCount), 0);
    // The current arrangements are read first, so that the request below changes bus 0 alone and
    // the side buses ask for what they already have.
    for (int32 i = 0; i < inBusCount; ++i)
        processor->getBusArrangement(Vst::kInput, i, ins[i]);
    for (int32 i = 0; i < outBusCount; ++i)
        processor->getBusArrangement(Vst::kOutput, i, outs[i]);
    // Stereo is also what a host with more than two channels asks for.
    const Vst::SpeakerArrangement wanted = channels >= 2 ? Vst::SpeakerArr::kStereo : Vst::SpeakerArr::kMono;
    if (inBusCount > 0) ins[0] = wanted;
    outs[0] = wanted;
    // The plug-in may refuse; its own layout is read back and used.
    processor->setBusArrangements(ins.empty() ? nullptr : ins.data(), inBusCount, outs.data(), outBusCount);
    // Cleared before reading back, so a query that writes nothing leaves the bus with no channels
    // instead of the layout that was merely requested.
    for (int32 i = 0; i < inBusCount; ++i) {
        ins[i] = 0;
        processor->getBusArrangement(Vst::kInput, i, ins[i]);
    }
    for (int32 i = 0; i < outBusCount; ++i) {
        outs[i] = 0;
        processor->getBusArrangement(Vst::kOutput, i, outs[i]);
    }
    inMainChannels = inBusCount > 0 ? Vst::SpeakerArr::getChannelCount(ins[0]) : 0;
    outMainChannels = Vst::SpeakerArr::getChannelCount(outs[0]);
    if (outMainChannels < 1) return false;
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate};
    if (processor->setupProcessing(setup) != kResultOk) return false;
    // Bus 0 alone is switched on in each direction. The others still get buffers below, because
    // process() passes the full bus count.
    for (int32 i = 0; i < inBusCount; ++i)
        component->activateBus(Vst::kAudio, Vst::kInput, i, i == 0);
    for (int32 i = 0; i < outBusCount; ++i)
        component->activateBus(Vst::kAudio, Vst::kOutput, i, i == 0);

    silentBuffers.clear();
    auto build = [&](const std::vector<Vst::SpeakerArrangement>& arr, std::vector<Vst::AudioBusBuffers>& buses,
                     std::vector<std::vector<float*>>& ptrs, bool input) {
        buses.assign(arr.size(), Vst::AudioBusBuffers{});
        ptrs.assign(arr.size(), {});
        for (size_t b = 0; b < arr.size(); ++b) {
            const int32 n = Vst::SpeakerArr::getChannelCount(arr[b]);
            ptrs[b].assign(static_cast<size_t>(n), nullptr);
            // Slots of bus 0 below channels stay null here and are filled by process(); the others
            // get a block of their own. With 2 host channels, a stereo main input and a stereo
            // side-chain, the side-chain gets two blocks and the main input none.
            for (int32 c = 0; c < n; ++c)
                if (b != 0 || c >= channels) {
                    silentBuffers.emplace_back(static_cast<size_t>(maxBlock), 0.0f);
                    ptrs[b][c] = silentBuffers.back().data();
                }
            buses[b].numChannels = n;
            // One bit per silent channel: 2 channels give (1 << 2) - 1 = 3. From 64 channels on
            // the mask is written out, because shifting a 64-bit value by 64 is undefined.
            buses[b].silenceFlags = (input && b != 0) ? (n >= 64 ? ~0ull : ((1ull << n) - 1)) : 0;
        }
    };
    // silentBuffers must not move once pointers into it are taken.
    size_t spare = 0;
    // An upper bound that counts the host-supplied channels too: stereo main and side-chain inputs
    // with a stereo output reserve 6 blocks and use 2.
    for (size_t b = 0; b < ins.size(); ++b)
        spare += Vst::SpeakerArr::getChannelCount(ins[b]);
    for (size_t b = 0; b < outs.size(); ++b)
        spare += Vst::SpeakerArr::getChannelCount(outs[b]);
    silentBuffers.reserve(spare);
    build(ins, inputBuses, inputChannelPtrs, true);
    build(outs, outputBuses, outputChannelPtrs, false);
    // The pointer arrays have their final size now, so their addresses can be stored; process()
    // changes entries only.
    for (size_t b = 0; b < inputBuses.size(); ++b)
        inputBuses[b].channelBuffers32 = inputChannelPtrs[b].data();
    for (size_t b = 0; b < outputBuses.size(); ++b)
        outputBuses[b].channelBuffers32 = outputChannelPtrs[b].data();
    monoBuffer.assign(static_cast<size_t>(maxBlock), 0.0f);
    samplePosition = 0;
    return true;
}

// Also works with no editor open, where it just resets fields, so unload() can call it
// unconditionally.
void Vst3Plugin::Impl::closeEditor() {
    if (editorOpen && view) {
        // The plug-in lets go of the window first; only then may the caller destroy it.
        view->removed();
        view->setFrame(nullptr);
    }
    view = nullptr;
    editorWindow = 0;
    editorOpen = false;
    dropRunLoopHandlers();
}

// Takes down whatever load() completed: editor, processing, connection, controller, component,
// then library. The steps check their own pointers, so it also fits a load that stopped halfway
// and a second call.
void Vst3Plugin::Impl::unload() {
    closeEditor();
    if (component && processor && active) deactivate();
    active = false;
    if (separateController && component && controller) {
        // The braces end these two references before the objects behind them are terminated and
        // released.
        FUnknownPtr<Vst::IConnectionPoint> a(component), b(controller);
        if (a && b) {
            a->disconnect(b);
            b->disconnect(a);
        }
    }
    if (controller) {
        controller->setComponentHandler(nullptr);
        // A controller that is the component itself is terminated through the component below, and
        // so only once.
        if (separateController) controller->terminate();
    }
    controller = nullptr;
    processor = nullptr;
    if (component) {
        component->terminate();
        component = nullptr;
    }
    // Comes after the interface releases, which still run code inside the library.
    module.reset();
    separateController = false;
    name.clear();
    path.clear();
}

Vst3Plugin::Vst3Plugin() : impl_(std::make_unique<Impl>()) {}
Vst3Plugin::~Vst3Plugin() {
    unload();
}
std::unique_ptr<Vst3Plugin> Vst3Plugin::create() {
    return std::unique_ptr<Vst3Plugin>(new Vst3Plugin());
}

void Vst3Plugin::unload() {
    impl_->unload();
}
bool Vst3Plugin::isLoaded() const {
    return impl_->component != nullptr;
}
// Having a controller counts as having an editor; whether it really offers a usable view shows
// only in openEditor().
bool Vst3Plugin::hasEditor() const {
    return impl_->controller != nullptr;
}
bool Vst3Plugin::isEditorOpen() const {
    return impl_->editorOpen;
}
// Nothing is ever pending, because resizeView() resizes the host window at once.
bool Vst3Plugin::takePendingResize(int&, int&) {
    return false;
}
std::string Vst3Plugin::name() const {
    return impl_->name;
}
std::string Vst3Plugin::path() const {
    return impl_->path;
}
std::string Vst3Plugin::classId() const {
    return impl_->classUid;
}
int Vst3Plugin::latencySamples() const {
    // A latency too large for int turns negative in the cast and is reported as 0.
    return impl_->processor ? std::max<int>(0, static_cast<int>(impl_->processor->getLatencySamples())) : 0;
}

// Replaces whatever was loaded before. classUid selects a class by its Vst3UidText() form; an
// empty or unknown id falls back to the module's first audio class. Failures after the module has
// opened go through unload(), so the object is empty again when this returns false.
bool Vst3Plugin::load(const std::string& path, double sampleRate, int channels, int maxBlock,
                      const std::string& classUid) {
    Impl& m = *impl_;
    unload();
    m.sampleRate = sampleRate;
    m.channels = channels < 1 ? 2 : channels;
    m.maxBlock = maxBlock < 1 ? 4096 : maxBlock;
    const auto start = Clock::now();
    std::string error;
    m.module = Vst3Module::open(path, error);
    const double moduleMs = MsSince(start);
    if (!m.module) return false;
    IPluginFactory* factory = m.module->factory();
    // The factory gets the host context before it creates an instance; one without IPluginFactory3
    // goes without.
    if (FUnknownPtr<IPluginFactory3> f3(factory); f3) f3->setHostContext(HostContext());
    const int32 count = factory->countClasses();
    int chosen = -1, first = -1;
    PClassInfo info{};
    for (int32 i = 0; i < count; ++i) {
        PClassInfo ci{};
        if (factory->getClassInfo(i, &ci) != kResultOk || !IsAudioClass(ci)) continue;
        if (first < 0) first = i;
        if (!classUid.empty() && Vst3UidText(ci.cid) == classUid) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) chosen = first;
    if (chosen < 0) {
        unload();
        return false;
    }
    factory->getClassInfo(chosen, &info);
    m.classUid = Vst3UidText(info.cid);
    const auto instanceStart = Clock::now();
    Vst::IComponent* rawComponent = nullptr;
    if (factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&rawComponent)) != kResultOk ||
        rawComponent == nullptr) {
        unload();
        return false;
    }
    if (rawComponent->initialize(HostContext()) != kResultOk) {
        // m.component does not own the object yet, so unload() would miss it. It is released
        // without terminate(), as initialize() did not succeed.
        rawComponent->release();
        unload();
        return false;
    }
    // owned() takes over the reference createInstance() returned instead of adding a second one.
    m.component = owned(rawComponent);
    const double instanceMs = MsSince(instanceStart);
    const auto controllerStart = Clock::now();
    m.processor = FUnknownPtr<Vst::IAudioProcessor>(m.component);
    if (!m.processor) {
        unload();
        return false;
    }
    // One object may serve as both component and controller; a separate controller is created only
    // when it does not. If that fails too, loading goes on and the plug-in simply has no editor.
    m.controller = FUnknownPtr<Vst::IEditController>(m.component);
    if (!m.controller) {
        TUID controllerId{};
        if (m.component->getControllerClassId(controllerId) == kResultOk) {
            Vst::IEditController* raw = nullptr;
            if (factory->createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&raw)) ==
                    kResultOk &&
                raw != nullptr) {
                if (raw->initialize(HostContext()) == kResultOk) {
                    m.controller = owned(raw);
                    m.separateController = true;
                } else {
                    raw->release();
                }
            }
        }
    }
    if (m.controller) m.controller->setComponentHandler(&m);
    if (m.separateController) {
        // Lets the two halves exchange messages; each direction needs its own connect().
        FUnknownPtr<Vst::IConnectionPoint> a(m.component), b(m.controller);
        if (a && b) {
            a->connect(b);
            b->connect(a);
        }
        // A separate controller does not share the component's values, so it is given the
        // component's state. getState() leaves the stream at its end, and without the rewind the
        // controller would find nothing to read.
        IPtr<MemoryStream> stream = owned(new MemoryStream());
        if (m.component->getState(stream) == kResultOk) {
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            m.controller->setComponentState(stream);
        }
    }
    const double controllerMs = MsSince(controllerStart);
    const auto setupStart = Clock::now();
    if (!m.setupProcessing()) {
        unload();
        return false;
    }
    m.name = Text(info.name, sizeof info.name);
    // A class without a name is shown under the module's name.
    if (m.name.empty()) m.name = m.module->name();
    m.path = path;
    m.activate();
    const double setupMs = MsSince(setupStart);
    const double total = MsSince(start);
    if (total > 300.0)
        platform::Log("vst3: nahrani %.0f ms - modul (DLL) %.0f, instance+initialize %.0f, controller %.0f, "
                      "setupProcessing+activate %.0f - %s",
                      total, moduleMs, instanceMs, controllerMs, setupMs, path.c_str());
    return true;
}

// Stops the plug-in, applies the new format and starts it again. If the setup is refused, the
// plug-in stays loaded but inactive, and process() leaves the audio as it is. It rebuilds the
// vectors process() reads, so the two must not overlap.
void Vst3Plugin::prepare(double sampleRate, int channels, int maxBlock) {
    Impl& m = *impl_;
    if (!isLoaded()) return;
    m.deactivate();
    m.sampleRate = sampleRate;
    m.channels = channels < 1 ? 2 : channels;
    m.maxBlock = maxBlock < 1 ? 4096 : maxBlock;
    if (m.setupProcessing()) m.activate();
}

void Vst3Plugin::process(float** io, float** scratch, int channels, int frames) {
    Impl& m = *impl_;
    // monoBuffer and the silent blocks hold maxBlock frames, so a longer block is refused and io
    // stays unchanged.
    if (!m.active || frames <= 0 || frames > m.maxBlock) return;
    // Without this the points of the last block would be applied again.
    m.inputChanges.clear();
    m.outputChanges.clear();
    m.paramTransfer.transferTo(m.inputChanges);
    // A mono plug-in on several channels gets their average, and its output goes to all of them:
    // samples 0.6 and 0.2 go in as 0.4.
    const bool mono = m.inMainChannels == 1 && m.outMainChannels == 1 && channels > 1;
    if (m.inBusCount > 0) {
        if (mono) {
            const float scale = 1.0f / static_cast<float>(channels);
            for (int f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += io[c][f];
                m.monoBuffer[f] = sum * scale;
            }
            m.inputChannelPtrs[0][0] = m.monoBuffer.data();
        } else {
            const int n = std::min<int>(m.inMainChannels, channels);
            for (int c = 0; c < n; ++c)
                m.inputChannelPtrs[0][c] = io[c];
        }
    }
    // Output goes to scratch because the plug-in may be reading its input straight from io during
    // the same call.
    const int outs = std::min<int>(m.outMainChannels, channels);
    for (int c = 0; c < outs; ++c)
        m.outputChannelPtrs[0][c] = scratch[c];

    Vst::ProcessContext context{};
    // Playback is reported as always running at a fixed 120 BPM; projectTimeSamples is what moves
    // from block to block.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
    context.sampleRate = m.sampleRate;
    context.projectTimeSamples = m.samplePosition;
    context.tempo = 120.0;
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = m.inBusCount;
    data.numOutputs = m.outBusCount;
    data.inputs = m.inBusCount > 0 ? m.inputBuses.data() : nullptr;
    data.outputs = m.outputBuses.data();
    data.inputParameterChanges = &m.inputChanges;
    data.outputParameterChanges = &m.outputChanges;
    data.processContext = &context;
    const tresult result = m.processor->process(data);
    // Advances even when the plug-in reports an error, so its time keeps pace with the audio.
    m.samplePosition += frames;
    // io still holds the input here, so a failed block passes through unprocessed.
    if (result != kResultOk) return;
    if (mono) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(io[c], scratch[0], sizeof(float) * static_cast<size_t>(frames));
    } else {
        for (int c = 0; c < outs; ++c)
            std::memcpy(io[c], scratch[c], sizeof(float) * static_cast<size_t>(frames));
    }
}

// Creates the view and embeds it in the parent X11 window. width and height are written only on
// success; on a refusal the view is dropped again, so a later attempt starts fresh.
bool Vst3Plugin::openEditor(NativeWindow parent, int& width, int& height) {
    Impl& m = *impl_;
    if (m.editorOpen || !m.controller || parent == 0) return false;
    m.view = owned(m.controller->createView(Vst::ViewType::kEditor));
    if (!m.view) return false;
    if (m.view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultOk) {
        m.view = nullptr;
        return false;
    }
    // Window and frame are set before attached(), because the plug-in may call resizeView() or
    // query the frame for its run loop from inside that call.
    m.editorWindow = parent;
    m.view->setFrame(static_cast<IPlugFrame*>(&m));
    ViewRect rect;
    int w = 640, h = 400;
    if (m.view->getSize(&rect) == kResultOk && rect.getWidth() >= 1 && rect.getHeight() >= 1) {
        w = rect.getWidth();
        h = rect.getHeight();
    }
    if (m.view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultOk) {
        m.view->setFrame(nullptr);
        m.view = nullptr;
        m.editorWindow = 0;
        // The plug-in may have registered handlers before attached() failed.
        m.dropRunLoopHandlers();
        return false;
    }
    // Asked again because a view may settle its size only once attached; without a usable answer
    // the earlier size, or 640 x 400, stands.
    if (m.view->getSize(&rect) == kResultOk && rect.getWidth() > 0 && rect.getHeight() > 0) {
        w = rect.getWidth();
        h = rect.getHeight();
    }
    width = w;
    height = h;
    m.editorOpen = true;
    return true;
}

void Vst3Plugin::closeEditor() {
    impl_->closeEditor();
}

void Vst3Plugin::idleEditor() {
    if (impl_->editorOpen) impl_->runLoopOnce();
}

// Layout: "V3ST", the component state's length as 32-bit little-endian, the component state, then
// the controller state up to the end. A 300-byte component state gives length bytes 2C 01 00 00,
// and the controller part starts at offset 308. The result is empty when nothing is loaded or the
// component cannot save.
std::vector<uint8_t> Vst3Plugin::getState() {
    Impl& m = *impl_;
    std::vector<uint8_t> blob;
    if (!m.component) return blob;
    IPtr<MemoryStream> componentState = owned(new MemoryStream());
    if (m.component->getState(componentState) != kResultOk) return blob;
    IPtr<MemoryStream> controllerState = owned(new MemoryStream());
    // A controller that fails here is no error; its part is whatever it wrote, possibly nothing.
    if (m.controller) m.controller->getState(controllerState);
    const auto n = static_cast<uint32_t>(componentState->getSize());
    blob = {'V',
            '3',
            'S',
            'T',
            static_cast<uint8_t>(n),
            static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
    blob.insert(blob.end(), componentState->getData(), componentState->getData() + n);
    blob.insert(blob.end(), controllerState->getData(), controllerState->getData() + controllerState->getSize());
    return blob;
}

// Reads the layout getState() writes. A blob with another tag, or shorter than its stated length,
// is ignored before the plug-in is touched.
void Vst3Plugin::setState(const std::vector<uint8_t>& blob) {
    Impl& m = *impl_;
    if (!m.component || blob.size() < 8 || std::memcmp(blob.data(), "V3ST", 4) != 0) return;
    const uint64_t n = blob[4] | (blob[5] << 8) | (blob[6] << 16) | (static_cast<uint64_t>(blob[7]) << 24);
    if (blob.size() < n + 8) return;
    const bool wasActive = m.active;
    // The state is loaded with processing stopped, and processing resumes only if it was running
    // before.
    m.deactivate();
    auto* bytes = const_cast<uint8_t*>(blob.data());
    if (n > 0) {
        // This stream uses the blob's memory in place, so it must not outlive the blob.
        IPtr<MemoryStream> stream = owned(new MemoryStream(bytes + 8, static_cast<TSize>(n)));
        m.component->setState(stream);
        if (m.controller) {
            // The component has read to some point in the stream; the controller needs the same
            // bytes from the start.
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            m.controller->setComponentState(stream);
        }
    }
    if (blob.size() > n + 8 && m.controller) {
        IPtr<MemoryStream> stream = owned(new MemoryStream(bytes + 8 + n, static_cast<TSize>(blob.size() - n - 8)));
        m.controller->setState(stream);
    }
    if (wasActive) m.activate();
}

// Reads the class list without creating an instance. A module that does not open gives an empty
// list, and the texts are copied, so they outlast the module's unloading on return.
std::vector<Vst3ClassEntry> ListVst3Classes(const std::string& path) {
    std::vector<Vst3ClassEntry> list;
    std::string error;
    auto module = Vst3Module::open(path, error);
    if (!module) return list;
    IPluginFactory* factory = module->factory();
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo ci{};
        if (factory->getClassInfo(i, &ci) == kResultOk && IsAudioClass(ci))
            list.push_back({Text(ci.name, sizeof ci.name), Vst3UidText(ci.cid)});
    }
    return list;
}

std::vector<PluginInfo> ProbeVst3File(const std::string& path) {
    std::vector<PluginInfo> list;
    std::string error;
    auto module = Vst3Module::open(path, error);
    if (!module) return list;
    IPluginFactory* factory = module->factory();
    // Declared after module and so released before it, while the library is still loaded. Without
    // IPluginFactory2, vendor and category stay empty and instrument is false.
    FUnknownPtr<IPluginFactory2> factory2(factory);
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo ci{};
        if (factory->getClassInfo(i, &ci) != kResultOk || !IsAudioClass(ci)) continue;
        PluginInfo info;
        info.name = Text(ci.name, sizeof ci.name);
        info.format = "VST3";
        info.path = path;
        // The same text form load() compares with its classUid, so this entry can select its class
        // later.
        info.uid = Vst3UidText(ci.cid);
        PClassInfo2 ci2{};
        if (factory2 && factory2->getClassInfo2(i, &ci2) == kResultOk) {
            info.vendor = Text(ci2.vendor, sizeof ci2.vendor);
            info.category = Text(ci2.subCategories, sizeof ci2.subCategories);
        }
        // Searches the whole category text: "Instrument|Synth" counts as an instrument, "Fx|Delay"
        // does not.
        info.instrument =
            info.category.find("Instrument") != std::string::npos || info.category.find("Synth") != std::string::npos;
        list.push_back(std::move(info));
    }
    return list;
}

} // namespace vst
