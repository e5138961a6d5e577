/*
 * Answers three format questions from fixed tables: the byte size of a sample, its short name, and
 * the speaker order for a channel count.
 */
#include "audio/core/format.h"

namespace audio::core {

uint32_t BytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8:
        return 1;
    case SampleFormat::S16:
        return 2;
    case SampleFormat::S24:
        return 3;
    case SampleFormat::S32:
        return 4;
    case SampleFormat::F32:
        return 4;
    case SampleFormat::Unknown:
        break;
    }
    // Zero carries through BytesPerFrame, so a caller must rule out Unknown before dividing by
    // either size.
    return 0;
}

const char* SampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8:
        return "u8";
    case SampleFormat::S16:
        return "s16";
    case SampleFormat::S24:
        return "s24";
    case SampleFormat::S32:
        return "s32";
    case SampleFormat::F32:
        return "f32";
    case SampleFormat::Unknown:
        break;
    }
    return "unknown";
}

void StandardChannelMap(uint32_t channels, Channel* map, size_t capacity) {
    using C = Channel;
    static const C k1[] = {C::Mono};
    static const C k2[] = {C::FrontLeft, C::FrontRight};
    static const C k3[] = {C::FrontLeft, C::FrontRight, C::FrontCenter};
    static const C k4[] = {C::FrontLeft, C::FrontRight, C::BackLeft, C::BackRight};
    static const C k5[] = {C::FrontLeft, C::FrontRight, C::FrontCenter, C::BackLeft, C::BackRight};
    static const C k6[] = {C::FrontLeft, C::FrontRight, C::FrontCenter, C::Lfe, C::BackLeft, C::BackRight};
    // Not a prefix of k8: index 4 is BackCenter here but BackLeft there.
    static const C k7[] = {C::FrontLeft,  C::FrontRight, C::FrontCenter, C::Lfe,
                           C::BackCenter, C::SideLeft,   C::SideRight};
    static const C k8[] = {C::FrontLeft, C::FrontRight, C::FrontCenter, C::Lfe,
                           C::BackLeft,  C::BackRight,  C::SideLeft,    C::SideRight};
    // Indexed by channel count; the null entry for 0 is never read, since the loop below then runs
    // no pass.
    static const C* const kMaps[] = {nullptr, k1, k2, k3, k4, k5, k6, k7, k8};
    if (map == nullptr) return;
    // A small capacity cuts the layout short without choosing another: 4 channels with capacity 3
    // give FrontLeft, FrontRight, BackLeft.
    for (size_t i = 0; i < capacity && i < channels; ++i) {
        if (channels <= 8) {
            map[i] = kMaps[channels][i];
        } else {
            // With 10 channels, entries 8 and 9 become Aux0 and Aux0 + 1 (14 and 15); the latter
            // has no enumerator.
            map[i] = i < 8 ? k8[i] : static_cast<C>(static_cast<uint32_t>(C::Aux0) + (i - 8));
        }
    }
}

} // namespace audio::core
