/*
 * Converts between the sampler's live state and the records that are saved. The pad methods turn
 * seconds into frame ranges, and the loop window builds on the play region so that both share one
 * origin. The settings are filled from a live sampler, give back its output as a selection, and
 * swap banks through the sampler itself.
 */
#include "audio/sampler/sampler_records.h"

#include "audio/engine/player.h"
#include "audio/sampler/sampler.h"

#include <cmath>
#include <cstring>

void SamplerPad::playRegionFrames(uint32_t rate, uint64_t lengthFrames, uint64_t* begin, uint64_t* end) const {
    uint64_t b = startSec > 0.0 ? static_cast<uint64_t>(std::floor(rate * startSec)) : 0;
    uint64_t e = endSec > 0.0 ? static_cast<uint64_t>(std::floor(rate * endSec)) : lengthFrames;
    // A tiny positive end can floor to frame 0, so it counts as the file end too.
    if (e == 0 || e > lengthFrames) e = lengthFrames;
    // An empty or reversed region plays the whole file.
    if (b >= e || b > lengthFrames) {
        // At 48000 Hz with 480000 frames, a start of 12 s gives 576000, past the end, so the range
        // becomes 0 to 480000.
        b = 0;
        e = lengthFrames;
    }
    *begin = b;
    *end = e;
}

bool SamplerPad::loopWindow(uint32_t rate, uint64_t lengthFrames, double* start, double* end) const {
    if (!loopRegion || !(loopEndSec > loopStartSec + 0.001) || rate == 0 || lengthFrames == 0) return false;
    uint64_t b = 0, e = 0;
    playRegionFrames(rate, lengthFrames, &b, &e);
    const double offset = static_cast<double>(b) / rate;
    double s = loopStartSec - offset;
    double en = loopEndSec - offset;
    if (s < 0.0) s = 0.0;
    // The region never has its end before its begin, so this unsigned difference cannot wrap.
    const double regionLength = static_cast<double>(e - b) / rate;
    if (en > regionLength) en = regionLength;
    *start = s;
    *end = en;
    // With a play region of 2 to 5 s, a loop of 1.5 to 4 s becomes 0 to 2 s; one wholly outside
    // the region yields false, though the outputs are written.
    return en > s;
}

SamplerSettings::SamplerSettings(const audio::Sampler& sampler, const Player& player, bool visibleNow,
                                 bool buttonVisibleNow) {
    masterGain = sampler.masterGain();
    visible = visibleNow;
    buttonVisible = buttonVisibleNow;
    const OutputSelection& out = sampler.output();
    if (out.kind == 2) {
        outputKind = "asio";
        outputName = out.asioDriver;
        outputStartChannel = out.startChannel;
        outputMono = out.mono;
    } else {
        outputKind = "wasapi";
        // An absent device keeps the name it was chosen under.
        if (out.kind == 1) outputName = player.deviceNameOf(out);
    }
    sampler.storePads(pads, groups);
}

OutputSelection SamplerSettings::outputSelection(const Player& player) const {
    OutputSelection sel;
    if (outputKind == "asio" && !outputName.empty()) {
        sel.kind = 2;
        sel.asioDriver = outputName;
        sel.startChannel = outputStartChannel < 0 ? 0 : outputStartChannel;
        sel.mono = outputMono;
    } else if (!outputName.empty()) {
        sel = player.deviceRoute(outputName);
    }
    return sel;
}

void SamplerSettings::selectBank(int index, audio::Sampler& sampler) {
    const int count = static_cast<int>(banks.size());
    if (index < 0 || index >= count || index == activeBank) return;
    // Must come before applyBank, which replaces the live pads; otherwise edits made since the
    // last switch would be lost.
    if (activeBank >= 0 && activeBank < count) sampler.storeToBank(banks[static_cast<size_t>(activeBank)]);
    sampler.stopAll();
    sampler.applyBank(banks[static_cast<size_t>(index)]);
    activeBank = index;
}
