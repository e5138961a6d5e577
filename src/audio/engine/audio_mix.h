#pragma once

#include "audio/effects/effect_chain.h"
#include "audio/engine/audio_readable.h"
#include "plugins/plugin_chain.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

struct AuxOutputRings;

// The dB law of the mix: 0 at or below -59.9 dB, else 10^(dB/20).
double DbToGain(float db);

// Display name of a bus: 0 "Master", 1 "A", 2 "B", anything else "".
const char* MixBusName(int bus);

// An insert point on a strip or a bus: processes one block of interleaved stereo in place on the audio thread.
class IAudioInsert {
public:
    virtual ~IAudioInsert() = default;
    virtual void process(float* samples, uint64_t frames) = 0;
};

// The insert rack of a strip or a bus: the built-in effects before the plug-ins, the plug-ins, the built-in effects
// after them. Configured on the UI thread before the audio thread can see it; process runs on the audio thread (the
// plug-in chain only try-locks); collectGarbage and every edit of the chains on the UI thread.
class MixFxRack : public IAudioInsert {
public:
    ~MixFxRack() override = default;
    void configure(double rate, int32_t maxBlock);
    void process(float* samples, uint64_t frames) override;
    void collectGarbage() { effects.collectGarbage(); }

    EffectChain effects;
    vst::PluginChain plugins;
    double sampleRate = 48000.0;
    int32_t maxBlock = 0;
    std::atomic<bool> configured{false};
};

// One channel strip. Parameters are single words written by the UI thread and read once per block by the audio
// thread; the *Current values, the fade and the delay state belong to the audio thread.
struct MixChannelStrip {
    std::atomic<IAudioReadable*> source{nullptr};
    std::atomic<IAudioReadable*> pendingSource{nullptr};
    double fadeGain = 1.0;
    int32_t fadeDirection = 0; // +1 fading in, -1 fading out
    std::atomic<float> gainDb{0.0f};
    std::atomic<int32_t> mute{0};
    std::atomic<int32_t> cue{0};
    std::atomic<float> level{1.0f};
    std::atomic<uint32_t> busMask{1}; // bit 0 Master, 1 A, 2 B
    std::atomic<int32_t> delayMs{0};
    std::atomic<IAudioInsert*> insert{nullptr};
    double gainCurrent = 1.0, muteCurrent = 1.0, cueCurrent = 0.0, levelCurrent = 1.0;
    // Empty until the strip is first given a source (UI thread), then kept at the configured capacity.
    std::vector<float> delayLine;
    int32_t delayWrite = 0;
    int32_t delayFrames = 0;
};

// The built-in mixing console: 80 strips (0..63 input strips, 64..79 the player strips of playlists routed to the
// mix), buses Master (0), A (1) and B (2), and a monitor (cue) mix. Every signal is interleaved stereo float.
//
// Threading: the control operations run on the UI thread. One audio thread renders: the main mix output's device
// thread (renderForOutput) or the multichannel driver's thread through MixBusSource / MixMonitorSource. Nothing is
// locked: parameters are atomic words ramped per block, sources pass through pendingSource and a 32-entry retire
// ring (one producer, the audio thread; one consumer, the UI thread). dropSource is the one exception that waits,
// only for a block being rendered, and only on the UI thread.
// Units: gains in dB (floats), delays in ms, blocks in frames. Bad strip or bus numbers are ignored (setters) or
// answered with -1 / null (lookups); nothing here reports errors.
class AudioMix {
public:
    static constexpr int kStrips = 80;
    static constexpr int kInputStrips = 64;
    static constexpr int kPlayerStrips = 16;
    static constexpr int kBuses = 3;
    static constexpr uint32_t kRetireSlots = 32;

    AudioMix();
    ~AudioMix();
    AudioMix(const AudioMix&) = delete;
    AudioMix& operator=(const AudioMix&) = delete;

    // Called once at start-up (48000 Hz, 2048 frames). Rate <= 0 or maxBlock < 1 leaves the mix silent.
    void configure(double rate, int32_t maxBlock);

    // Control (UI thread).
    void setStripSource(int strip, IAudioReadable* source);
    void setStripGain(int strip, float db);
    void setStripDelay(int strip, int32_t ms);
    void setStripMute(int strip, bool on);
    void setStripCue(int strip, bool on);
    void setStripBus(int strip, int32_t bus, bool on);
    void setStripLevel(int strip, float level);
    void setBusGain(int bus, float db);
    void setBusToMaster(int bus, bool on);
    void setMonitorSource(int32_t bus) { monitorSource.store(bus); }
    void setMonitorGain(float db) { monitorGainDb.store(db); }
    void setMasterFade(float amount) { masterFade.store(amount); }
    int acquirePlayerStrip(const void* owner);
    int findPlayerStrip(const void* owner) const;
    void releasePlayerStrip(const void* owner);
    bool hasActiveStrip() const;
    MixFxRack* stripRackOrCreate(int strip);
    MixFxRack* busRackOrCreate(int bus);
    MixFxRack* stripRack(int strip) const;
    MixFxRack* busRack(int bus) const;
    // The plug-in chains of the existing racks: the input strips in ascending order, then the buses. The player
    // strips' racks are left out: a playlist routed to the mix already has its plug-ins in its own engine.
    void appendRackChains(std::vector<vst::PluginChain*>& chains) const;
    void collectGarbage();
    // The oldest source the audio thread stopped using, or null.
    IAudioReadable* takeRetired();
    // Makes sure the audio thread never reads `source` again, whether or not it is rendering: waits for a block
    // being rendered to finish, then takes the source off every strip that holds it (without a fade). Used when an
    // owner gave up waiting for the source to come back through takeRetired (the output stalled or never ran).
    void dropSource(IAudioReadable* source);

    // Rendering (audio thread).
    void render(uint64_t frames);
    void renderBus(int32_t bus, float* out, uint64_t frames);
    void sumStrips(float* out, uint32_t bus, int32_t frames);
    void copyBus(int32_t bus, float* out, uint64_t frames) const;
    void renderMonitor(float* out, uint64_t frames);
    // The main device's callback: renders in pieces of at most 1024 frames, feeds the enabled auxiliary rings with
    // buses A and B, and fills out with source 0..2 (a bus) or 3 (the monitor).
    void renderForOutput(int32_t source, float* out, uint32_t frames, AuxOutputRings* rings);

    // Read access.
    bool isConfigured() const { return configured.load(std::memory_order_acquire); }
    double getSampleRate() const { return sampleRate; }
    int32_t getMaxBlock() const { return maxBlock; }
    uint64_t renders() const { return renderCount.load(std::memory_order_acquire); }
    MixChannelStrip& strip(int s) { return strips[s]; }
    bool stripWasActive(int s) const { return s >= 0 && s < kStrips && stripActive[s]; }
    uint64_t lastFrames() const { return lastBlockFrames; }

    // Pull protocol of the bus and monitor sources (consumer bits 1 Master, 2 A, 4 B, 8 monitor).
    void pull(uint32_t bit, uint64_t frames);

private:
    void renderStrip(int s, uint64_t n);
    void resetRenderState();
    float masterFadeGain() const;

    double sampleRate = 48000.0;
    int32_t maxBlock = 0;
    int32_t delayCapacity = 0;
    std::atomic<bool> configured{false};
    uint64_t lastBlockFrames = 0;
    std::array<MixChannelStrip, kStrips> strips;
    std::array<std::atomic<IAudioInsert*>, kBuses> busInserts{};
    std::array<std::unique_ptr<MixFxRack>, kStrips> stripRacks;
    std::array<std::unique_ptr<MixFxRack>, kBuses> busRacks;
    double rackSampleRate = 48000.0;
    int32_t rackMaxBlock = 0;
    std::atomic<uint64_t> renderCount{0};
    std::array<std::atomic<float>, kBuses> busGainDb{};
    std::array<double, kBuses> busGainCurrent{1.0, 1.0, 1.0};
    std::array<std::atomic<int32_t>, kBuses> busToMaster{};
    std::array<double, kBuses> busReturnCurrent{0.0, 0.0, 0.0};
    std::atomic<int32_t> monitorSource{0};
    std::atomic<float> monitorGainDb{0.0f};
    double monitorGainCurrent = 1.0;
    std::atomic<float> masterFade{0.0f};
    double masterFadeCurrent = 1.0;
    std::array<std::vector<float>, kStrips> stripBuffers;
    std::array<std::vector<float>, kBuses> busBuffers;
    std::vector<float> returnScratch, monitorScratch, cueBuffer;
    bool cueActive = false;
    std::array<bool, kStrips> stripActive{};
    std::array<const void*, kPlayerStrips> playerSlots{};
    uint32_t consumedMask = 0;
    std::array<std::atomic<IAudioReadable*>, kRetireSlots> retired{};
    std::atomic<uint32_t> retiredWrite{0}, retiredRead{0};
    int32_t rampFrames = 1;
    bool instantSwap = true;
    // 0 free, 1 the audio thread renders a block, 2 the UI thread edits sources (dropSource). The audio thread only
    // tries it: a block that finds the UI thread here renders silence.
    std::atomic<int> renderGate{0};
    std::atomic<bool> gateWanted{false};
};

// A bus of the mix as a readable stereo source (pulled by a multichannel driver). Silence without a mix.
class MixBusSource : public IAudioReadable {
public:
    void read(float* out, uint64_t frames) override;
    AudioMix* mix = nullptr;
    int32_t bus = 0;
};

// The monitor mix as a readable stereo source. Silence without a mix.
class MixMonitorSource : public IAudioReadable {
public:
    void read(float* out, uint64_t frames) override;
    AudioMix* mix = nullptr;
};

} // namespace audio
