#pragma once

// Pads load on their workers: tests that need a loaded pad run the interface's passes until every opening is taken.

#include "audio/sampler/sampler.h"
#include "support/wait.h"

namespace samplertest {

// Runs update() until no pad's opening is pending (false when one still is after `ms`).
inline bool SettlePads(audio::Sampler& sampler, int ms = 20000) {
    return testsupport::WaitFor(
        [&] {
            sampler.update();
            for (int i = 0; i < kSamplerPadCount; ++i)
                if (sampler.loadPending(i)) return false;
            return true;
        },
        ms);
}

// Loads a pad as the interface does (the call, then passes); true when it ended loaded.
inline bool LoadPadAndSettle(audio::Sampler& sampler, int pad, const std::string& path) {
    return sampler.loadPad(pad, path) && SettlePads(sampler) && sampler.loaded(pad);
}

} // namespace samplertest
