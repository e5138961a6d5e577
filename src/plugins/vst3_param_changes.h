#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <pluginterfaces/vst/ivstparameterchanges.h>

// The per-block parameter-change lists handed to a VST3 processor, and the hand-over of edits from the editor's
// thread to the audio thread. Both have fixed room and never allocate, so the audio thread can use them.
namespace vst {

// One parameter's points within a block. Room for kMaxPoints; a further point replaces the last one's value.
class Vst3ParamQueue : public Steinberg::Vst::IParamValueQueue {
public:
    static constexpr int kMaxPoints = 16;
    void reset(Steinberg::Vst::ParamID id) {
        id_ = id;
        count_ = 0;
    }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count_; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    // Owned by its list: reference counting is fixed.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }

private:
    Steinberg::Vst::ParamID id_ = 0;
    Steinberg::int32 count_ = 0;
    std::array<Steinberg::int32, kMaxPoints> offsets_{};
    std::array<Steinberg::Vst::ParamValue, kMaxPoints> values_{};
};

// The changes of one block: at most kMaxParams parameters (further new parameters are refused).
class Vst3ParamChanges : public Steinberg::Vst::IParameterChanges {
public:
    static constexpr int kMaxParams = 256;
    void clear() { count_ = 0; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return count_; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }

private:
    Steinberg::int32 count_ = 0;
    std::array<Vst3ParamQueue, kMaxParams> queues_{};
};

// Edits from the editor (any thread but the audio thread; writers take a lock among themselves) to the audio thread
// (reader, lock-free). Room for 256 waiting changes; an edit that finds it full is dropped.
class Vst3ParamTransfer {
public:
    static constexpr int kCapacity = 256;
    void add(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    // Audio thread: moves the waiting changes into changes at sample offset 0.
    void transferTo(Vst3ParamChanges& changes);

private:
    struct Change {
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;
    };
    std::mutex writerMutex_;
    std::array<Change, kCapacity> ring_{};
    std::atomic<unsigned> head_{0}, tail_{0};
};

} // namespace vst
