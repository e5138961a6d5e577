/*
 * Carries parameter edits from the writing threads into the change lists of one block. add() puts
 * an edit into a ring, and transferTo() drains the ring into one queue per parameter, which is
 * then read through the SDK interfaces. The ring's head is moved by the reader alone and its tail
 * by the writers alone.
 */
#include "plugins/vst3_param_changes.h"

namespace vst {

using namespace Steinberg;

tresult PLUGIN_API Vst3ParamQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    sampleOffset = offsets_[index];
    value = values_[index];
    return kResultOk;
}

tresult PLUGIN_API Vst3ParamQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) {
    // A full queue keeps the last point's offset and takes the new value, so of 20 edits to one
    // parameter the 20th still wins, at index 15.
    if (count_ == kMaxPoints) {
        values_[kMaxPoints - 1] = value;
        index = kMaxPoints - 1;
        return kResultOk;
    }
    offsets_[count_] = sampleOffset;
    values_[count_] = value;
    index = count_++;
    return kResultOk;
}

tresult PLUGIN_API Vst3ParamQueue::queryInterface(const TUID iid, void** obj) {
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Vst::IParamValueQueue::iid)) {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Vst::IParamValueQueue* PLUGIN_API Vst3ParamChanges::getParameterData(int32 index) {
    return index >= 0 && index < count_ ? &queues_[index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API Vst3ParamChanges::addParameterData(const Vst::ParamID& id, int32& index) {
    for (int32 i = 0; i < count_; ++i)
        if (queues_[i].getParameterId() == id) {
            index = i;
            return &queues_[i];
        }
    if (count_ == kMaxParams) return nullptr;
    queues_[count_].reset(id);
    index = count_;
    return &queues_[count_++];
}

tresult PLUGIN_API Vst3ParamChanges::queryInterface(const TUID iid, void** obj) {
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Vst::IParameterChanges::iid)) {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

void Vst3ParamTransfer::add(Vst::ParamID id, Vst::ParamValue value) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    const unsigned tail = tail_.load(std::memory_order_relaxed);
    // The counters run freely and only their unsigned difference counts: head 10 and tail 266 mean
    // a full ring.
    if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return;
    ring_[tail % kCapacity] = {id, value};
    // The release store makes the slot's contents visible before the reader can see the new tail.
    tail_.store(tail + 1, std::memory_order_release);
}

void Vst3ParamTransfer::transferTo(Vst3ParamChanges& changes) {
    unsigned head = head_.load(std::memory_order_relaxed);
    const unsigned tail = tail_.load(std::memory_order_acquire);
    for (; head != tail; ++head) {
        const Change& c = ring_[head % kCapacity];
        int32 index = 0;
        if (Vst::IParamValueQueue* q = changes.addParameterData(c.id, index)) q->addPoint(0, c.value, index);
    }
    // Published after the loop: until then writers count these slots as taken and cannot overwrite
    // them.
    head_.store(head, std::memory_order_release);
}

} // namespace vst
