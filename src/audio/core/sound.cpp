#include "audio/core/sound.h"

#include "audio/core/data_converter.h"
#include "audio/core/engine_internal.h"
#include "audio/core/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace audio::core {

struct SoundState {
    EngineState* engine = nullptr;
    Engine* engineObject = nullptr;
    DataSource* source = nullptr;
    ResourceDataSource* owned = nullptr;
    uint32_t slot = 0;

    // Source format and the conversion to the engine's format (set up at init, used by the mixing side only).
    DataFormat format;
    bool direct = false;
    DataConverter converter;
    // Rate conversion on the mixing side: the polyphase resampler where it serves the ratio (the converter then only
    // changes sample format and channels, when needed at all, into `converted`), else the converter does everything.
    Resampler resampler;
    bool useResampler = false;
    bool convertBeforeResampling = false;
    std::vector<float> converted;
    std::vector<unsigned char> inBuffer;
    uint64_t inCapacity = 0, inFrames = 0, inPos = 0;
    bool sourceEnded = false;
    std::vector<float> block; // EngineMaxBlockFrames * engine channels

    // Control, written by the UI thread, read by the mixing side.
    std::atomic<bool> playing{false};
    std::atomic<bool> atEnd{false};
    std::atomic<float> volume{1.0f};
    std::atomic<uint64_t> seekTarget{NoScheduledTime};
    std::atomic<uint64_t> stopTime{NoScheduledTime};
    std::atomic<uint64_t> stopFadeFrames{0};
    // Fade command under a sequence counter: odd while the UI thread writes it.
    std::atomic<uint32_t> fadeSeq{0};
    std::atomic<float> fadeFrom{-1.0f};
    std::atomic<float> fadeTo{1.0f};
    std::atomic<uint64_t> fadeFrames{0};
    std::atomic<bool> fadeStops{false};
    // Shaped gain under a sequence counter (odd while the UI thread writes it); the mixing side keeps a copy.
    std::atomic<uint32_t> curveSeq{0};
    std::atomic<Sound::GainCurve> curveFn{nullptr};
    std::atomic<int> curveShape{0};
    std::atomic<uint64_t> curveStart{0};
    std::atomic<uint64_t> curveFrames{0};
    std::atomic<bool> curveReverse{false};
    std::atomic<float> curveScale{1.0f};
    struct Curve {
        Sound::GainCurve fn = nullptr;
        int shape = 0;
        uint64_t start = 0, frames = 0;
        bool reverse = false;
        float scale = 1.0f;
    } curve; // mixing side
    uint32_t curveSeen = 0;
    // Envelope (fade-in after the range start, fade-out before the end, along the cursor) under its own sequence
    // counter.
    std::atomic<uint32_t> envSeq{0};
    std::atomic<Sound::GainCurve> envFn{nullptr};
    std::atomic<int> envInShape{0}, envOutShape{0};
    std::atomic<uint64_t> envInFrames{0}, envOutStart{0}, envOutFrames{0};
    struct Envelope {
        Sound::GainCurve fn = nullptr;
        int inShape = 0, outShape = 0;
        uint64_t inFrames = 0, outStart = 0, outFrames = 0;
        double pos = 0.0; // where the cursor stands within the range, in source frames
    } env; // mixing side
    uint32_t envSeen = 0;

    // The sound to start when this one reaches the end of its data (gapless hand-over); the mixing side takes it
    // with an exchange, the UI thread takes it back the same way, so exactly one of them has it.
    std::atomic<SoundState*> next{nullptr};
    SoundState* chained = nullptr; // UI thread: what setNextSound chained last

    // Mixing side only.
    uint64_t mixedUntil = 0;    // engine time after the last block this sound was mixed into
    float appliedVolume = 1.0f; // the gain the volume ramp has reached
    float volumeFrom = 1.0f;    // the ramp runs from here...
    float volumeAim = 1.0f;     // ...to here
    uint32_t volumeRampPos = VolumeRampFrames;
    uint32_t fadeSeen = 0;
    float fader = 1.0f;
    float fadeStep = 0.0f;
    float fadeTarget = 1.0f;
    uint64_t fadeRemaining = 0;
    bool stopWhenFaded = false;
    uint64_t stopFadeFor = NoScheduledTime; // the stop time whose fade has been started

    // Published by the mixing side for the UI thread.
    std::atomic<float> publishedFader{1.0f};
    std::atomic<uint64_t> publishedCursor{0};
    std::atomic<uint64_t> starvedBlocks{0}; // blocks played short of data (see Sound::starvedBlocks)

    void postFade(float from, float to, uint64_t frames, bool stops) {
        // Single writer (the UI thread); the mixing side skips a command it sees half-written.
        const uint32_t seq = fadeSeq.load(std::memory_order_relaxed);
        fadeSeq.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        fadeFrom.store(from, std::memory_order_relaxed);
        fadeTo.store(to, std::memory_order_relaxed);
        fadeFrames.store(frames, std::memory_order_relaxed);
        fadeStops.store(stops, std::memory_order_relaxed);
        fadeSeq.store(seq + 2, std::memory_order_release);
    }
};

namespace {

uint64_t MsToFrames(uint64_t ms, uint32_t rate) {
    return ms * rate / 1000;
}

float CurveGainAt(const SoundState::Curve& c, uint64_t time);

// Takes a shaped gain the UI thread published since the last block (a torn read is retried next block). A curve
// taken away hands its last gain to the volume ramp, so the gain moves on from there without a step.
void TakeCurve(SoundState* s, uint64_t engineTime) {
    const uint32_t seq = s->curveSeq.load(std::memory_order_acquire);
    if (seq == s->curveSeen || (seq & 1) != 0) return;
    SoundState::Curve c;
    c.fn = s->curveFn.load(std::memory_order_relaxed);
    c.shape = s->curveShape.load(std::memory_order_relaxed);
    c.start = s->curveStart.load(std::memory_order_relaxed);
    c.frames = s->curveFrames.load(std::memory_order_relaxed);
    c.reverse = s->curveReverse.load(std::memory_order_relaxed);
    c.scale = s->curveScale.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s->curveSeq.load(std::memory_order_relaxed) != seq) return;
    if (c.fn == nullptr && s->curve.fn != nullptr) {
        const float last = CurveGainAt(s->curve, engineTime);
        s->appliedVolume *= last;
        s->volumeFrom = s->appliedVolume;
        s->volumeRampPos = 0;
    }
    s->curve = c;
    s->curveSeen = seq;
}

float CurveGainAt(const SoundState::Curve& c, uint64_t time) {
    if (c.fn == nullptr) return 1.0f;
    float t = 1.0f;
    if (time < c.start)
        t = 0.0f;
    else if (c.frames > 0 && time - c.start < c.frames)
        t = static_cast<float>(static_cast<double>(time - c.start) / static_cast<double>(c.frames));
    return c.scale * c.fn(c.shape, c.reverse ? 1.0f - t : t);
}

float EnvelopeAt(const SoundState::Envelope& e) {
    if (e.fn == nullptr) return 1.0f;
    float g = 1.0f;
    const uint64_t pos = e.pos > 0.0 ? static_cast<uint64_t>(e.pos) : 0;
    if (e.inFrames > 0 && pos < e.inFrames)
        g *= e.fn(e.inShape, static_cast<float>(static_cast<double>(pos) / static_cast<double>(e.inFrames)));
    if (e.outFrames > 0 && pos >= e.outStart) {
        const uint64_t into = pos - e.outStart;
        g *= into >= e.outFrames
                 ? 0.0f
                 : e.fn(e.outShape, 1.0f - static_cast<float>(static_cast<double>(into) / static_cast<double>(e.outFrames)));
    }
    return g;
}

uint64_t HeardCursor(const SoundState* s);

// Takes an envelope the UI thread published since the last block; it starts where the cursor stands. One taken away
// hands its last gain to the volume ramp, like a curve.
void TakeEnvelope(SoundState* s) {
    const uint32_t seq = s->envSeq.load(std::memory_order_acquire);
    if (seq == s->envSeen || (seq & 1) != 0) return;
    SoundState::Envelope e;
    e.fn = s->envFn.load(std::memory_order_relaxed);
    e.inShape = s->envInShape.load(std::memory_order_relaxed);
    e.inFrames = s->envInFrames.load(std::memory_order_relaxed);
    e.outShape = s->envOutShape.load(std::memory_order_relaxed);
    e.outStart = s->envOutStart.load(std::memory_order_relaxed);
    e.outFrames = s->envOutFrames.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s->envSeq.load(std::memory_order_relaxed) != seq) return;
    if (e.fn == nullptr && s->env.fn != nullptr) {
        s->appliedVolume *= EnvelopeAt(s->env);
        s->volumeFrom = s->appliedVolume;
        s->volumeRampPos = 0;
    }
    e.pos = static_cast<double>(HeardCursor(s));
    s->env = e;
    s->envSeen = seq;
}

// The envelope's position for the next frame heard: one frame of the engine is rate-of-source / rate-of-engine
// frames of the source, and a loop the reads follow takes the position back to its start with them.
void AdvanceEnvelope(SoundState* s, double step, double loopBegin, double loopEnd) {
    s->env.pos += step;
    if (s->env.pos >= loopEnd && loopEnd > loopBegin) s->env.pos -= loopEnd - loopBegin;
}

// Takes a fade command the UI thread published since the last block.
void TakeFade(SoundState* s) {
    const uint32_t seq = s->fadeSeq.load(std::memory_order_acquire);
    if (seq == s->fadeSeen || (seq & 1) != 0) return;
    const float from = s->fadeFrom.load(std::memory_order_relaxed);
    const float to = s->fadeTo.load(std::memory_order_relaxed);
    const uint64_t frames = s->fadeFrames.load(std::memory_order_relaxed);
    const bool stops = s->fadeStops.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s->fadeSeq.load(std::memory_order_relaxed) != seq) return; // rewritten meanwhile: take it next block
    s->fadeSeen = seq;
    const float start = from < 0.0f ? s->fader : from;
    s->stopWhenFaded = stops;
    if (frames == 0) {
        s->fader = to;
        s->fadeRemaining = 0;
        if (stops) {
            s->playing.store(false);
            s->stopWhenFaded = false;
            s->fader = 1.0f;
        }
        return;
    }
    s->fader = start;
    s->fadeTarget = to;
    s->fadeRemaining = frames;
    s->fadeStep = (to - start) / static_cast<float>(frames);
}

// Pull through the polyphase resampler: the source's frames (brought to f32 in the engine's channels) go into the
// resampler as they are read.
uint64_t PullResampled(SoundState* s, uint64_t frames, uint32_t channels, bool* ended) {
    uint64_t produced = 0;
    for (int guard = 0; produced < frames && guard < 64; ++guard) {
        if (s->inPos >= s->inFrames && !s->sourceEnded) {
            const uint64_t want = std::min(
                s->inCapacity, std::max<uint64_t>(1, s->resampler.requiredInputFrameCount(frames - produced)));
            uint64_t got = 0;
            const Result r = DataSourceRead(s->source, s->inBuffer.data(), want, &got);
            if (got > 0 && s->convertBeforeResampling) {
                uint64_t in = got, out = got;
                s->converter.process(s->inBuffer.data(), &in, s->converted.data(), &out);
                got = out;
            }
            s->inFrames = got;
            s->inPos = 0;
            if (got == 0) {
                if (r == Result::Busy) break;
                s->sourceEnded = true;
            }
        }
        uint64_t outCount = frames - produced;
        float* dst = s->block.data() + produced * channels;
        if (s->sourceEnded && s->inPos >= s->inFrames) {
            s->resampler.drain(dst, &outCount);
            produced += outCount;
            if (outCount == 0) {
                *ended = true;
                break;
            }
            continue;
        }
        const float* in = (s->convertBeforeResampling ? s->converted.data()
                                                      : reinterpret_cast<const float*>(s->inBuffer.data())) +
                          s->inPos * channels;
        uint64_t inCount = s->inFrames - s->inPos;
        s->resampler.process(in, &inCount, dst, &outCount);
        s->inPos += inCount;
        produced += outCount;
    }
    return produced;
}

// Pulls up to `frames` frames in the engine's format into s->block. Sets *ended when the source reached its end.
uint64_t Pull(SoundState* s, uint64_t frames, uint32_t channels, bool* ended) {
    *ended = false;
    if (s->direct) {
        uint64_t got = 0;
        const Result r = DataSourceRead(s->source, s->block.data(), frames, &got);
        if (got == 0 && r != Result::Busy) *ended = true;
        if (got < frames && r == Result::Success) {
            // A short read with Success means the data ended inside this call; confirm with the next read.
            uint64_t more = 0;
            const Result again = DataSourceRead(s->source, s->block.data() + got * channels, frames - got, &more);
            got += more;
            *ended = more == 0 && again != Result::Busy;
        }
        return got;
    }
    if (s->useResampler) return PullResampled(s, frames, channels, ended);
    const uint32_t inBytes = BytesPerFrame(s->format.format, s->format.channels);
    uint64_t produced = 0;
    for (int guard = 0; produced < frames && guard < 64; ++guard) {
        if (s->inPos >= s->inFrames && !s->sourceEnded) {
            const uint64_t want =
                std::min(s->inCapacity, std::max<uint64_t>(1, s->converter.requiredInputFrameCount(frames - produced)));
            uint64_t got = 0;
            const Result r = DataSourceRead(s->source, s->inBuffer.data(), want, &got);
            s->inFrames = got;
            s->inPos = 0;
            if (got == 0) {
                if (r == Result::Busy) break;
                s->sourceEnded = true;
            }
        }
        uint64_t inCount = s->inFrames - s->inPos;
        uint64_t outCount = frames - produced;
        const bool drain = s->sourceEnded && inCount == 0;
        if (drain && !s->converter.resamples()) {
            *ended = true;
            break;
        }
        const void* in = drain ? nullptr : s->inBuffer.data() + s->inPos * inBytes;
        if (drain) inCount = 1;
        s->converter.process(in, &inCount, s->block.data() + produced * channels, &outCount);
        if (!drain) s->inPos += inCount;
        produced += outCount;
        if (drain && outCount == 0) {
            *ended = true;
            break;
        }
    }
    return produced;
}

// Where the volume ramp stands, computed from its ends (no error builds up over the ramp).
float RampPoint(const SoundState* s) {
    return s->volumeFrom + (s->volumeAim - s->volumeFrom) *
                               (static_cast<float>(s->volumeRampPos) / static_cast<float>(VolumeRampFrames));
}

// The cursor within the range of the frame heard next: the source's, less what waits in the input buffer.
uint64_t HeardCursor(const SoundState* s) {
    uint64_t cursor = 0;
    if (DataSourceGetCursor(s->source, &cursor) != Result::Success) return s->publishedCursor.load(std::memory_order_relaxed);
    const uint64_t pending = s->inFrames > s->inPos ? s->inFrames - s->inPos : 0;
    return cursor > pending ? cursor - pending : 0;
}

void PublishCursor(SoundState* s) {
    s->publishedCursor.store(HeardCursor(s), std::memory_order_relaxed);
}

// Ends the play at its scheduled stop time. A fade run for that stop leaves the fader at 0: it returns to 1, as after
// any fade-out stop, so that the next start is heard.
void StopAtScheduledTime(SoundState* s, uint64_t stopAt) {
    uint64_t expected = stopAt;
    s->playing.store(false);
    s->stopTime.compare_exchange_strong(expected, NoScheduledTime);
    if (s->stopFadeFor == stopAt) {
        s->fader = 1.0f;
        s->fadeRemaining = 0;
    }
}

// out[i] += in[i] * gain over `samples` samples.
void AddScaled(float* out, const float* in, uint64_t samples, float gain) {
    for (uint64_t i = 0; i < samples; ++i)
        out[i] += in[i] * gain;
}

// Frame f of out gets frame f of in times gains[f].
void AddScaledFrames(float* out, const float* in, const float* gains, uint64_t frames, uint32_t channels) {
    if (channels == 2) {
        for (uint64_t f = 0; f < frames; ++f) {
            out[2 * f] += in[2 * f] * gains[f];
            out[2 * f + 1] += in[2 * f + 1] * gains[f];
        }
        return;
    }
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            out[f * channels + c] += in[f * channels + c] * gains[f];
}

void ResetPipeline(SoundState* s) {
    s->inFrames = s->inPos = 0;
    s->sourceEnded = false;
    if (s->useResampler)
        s->resampler.reset();
    else if (!s->direct)
        s->converter.reset();
}

} // namespace

void MixSound(SoundState* s, float* out, uint64_t frameCount, uint64_t engineTime, uint32_t channels) {
    // Started by a hand-over inside this block: its part of the block is mixed already.
    if (engineTime < s->mixedUntil) return;
    // A plain load first: a deck that is neither sought nor playing costs the device thread no locked operation.
    const uint64_t target = s->seekTarget.load(std::memory_order_acquire) == NoScheduledTime
                                ? NoScheduledTime
                                : s->seekTarget.exchange(NoScheduledTime, std::memory_order_acq_rel);
    if (target != NoScheduledTime) {
        DataSourceSeek(s->source, target);
        ResetPipeline(s);
        PublishCursor(s);
        s->env.pos = static_cast<double>(HeardCursor(s));
    }
    TakeFade(s);
    TakeCurve(s, engineTime);
    TakeEnvelope(s);
    if (!s->playing.load(std::memory_order_acquire)) {
        s->publishedFader.store(s->fader, std::memory_order_relaxed);
        return;
    }
    uint64_t frames = frameCount;
    uint64_t fadeBegin = NoScheduledTime, fadeUntil = 0;
    const uint64_t stopAt = s->stopTime.load(std::memory_order_acquire);
    if (stopAt != NoScheduledTime) {
        if (stopAt <= engineTime) {
            StopAtScheduledTime(s, stopAt);
            s->publishedFader.store(s->fader, std::memory_order_relaxed);
            return;
        }
        const uint64_t fade = s->stopFadeFrames.load(std::memory_order_relaxed);
        if (fade > 0 && s->stopFadeFor != stopAt) {
            const uint64_t fadeStart = stopAt > fade ? stopAt - fade : 0;
            fadeBegin = fadeStart > engineTime ? fadeStart - engineTime : 0; // frame of this block where it starts
            fadeUntil = stopAt;
        }
        frames = std::min(frames, stopAt - engineTime);
    }
    bool ended = false;
    const uint64_t got = Pull(s, frames, channels, &ended);
    // Short of data without being at its end: the source had nothing more ready, silence fills the rest.
    if (got < frames && !ended) s->starvedBlocks.fetch_add(1, std::memory_order_relaxed);
    const float volume = s->volume.load(std::memory_order_relaxed);
    if (engineTime != s->mixedUntil || engineTime == 0) {
        // Not playing in the previous block: nothing to ramp from.
        s->appliedVolume = s->volumeAim = volume;
        s->volumeRampPos = VolumeRampFrames;
    } else if (volume != s->volumeAim) {
        s->volumeFrom = s->appliedVolume;
        s->volumeAim = volume;
        s->volumeRampPos = 0;
    }
    s->mixedUntil = engineTime + frameCount;
    // The envelope follows the cursor: it starts again with each pass through a loop.
    double envStep = 1.0, envLoopBegin = 0.0, envLoopEnd = 0.0;
    if (s->env.fn != nullptr) {
        envStep = static_cast<double>(s->format.sampleRate) / static_cast<double>(s->engine->sampleRate);
        bool looping = false;
        uint64_t lb = 0, le = 0;
        DataSourceGetLoopBounds(s->source, &looping, &lb, &le);
        const uint64_t rb = s->source->rangeBegin.load(std::memory_order_relaxed);
        if (looping && le != FrameRangeEnd && lb >= rb) {
            envLoopBegin = static_cast<double>(lb - rb);
            envLoopEnd = static_cast<double>(le - rb);
        }
    }
    uint64_t f = 0;
    const float* src = s->block.data();
    const bool moving = fadeBegin < got || s->curve.fn != nullptr || s->env.fn != nullptr ||
                        s->volumeRampPos < VolumeRampFrames || s->fadeRemaining > 0;
    if (!moving) {
        // The usual block: one gain for every frame.
        AddScaled(out, src, got * channels, s->appliedVolume * s->fader);
        f = got;
    } else {
        // Gains that move: worked out frame by frame first, then applied in one pass.
        float gains[EngineMaxBlockFrames];
        uint64_t mixed = got;
        for (; f < got; ++f) {
            if (f == fadeBegin) {
                // The fade before a scheduled stop starts on its exact frame.
                s->stopFadeFor = stopAt;
                const uint64_t left = fadeUntil - (engineTime + f);
                s->fadeTarget = 0.0f;
                s->fadeRemaining = left;
                s->fadeStep = (0.0f - s->fader) / static_cast<float>(left);
                s->stopWhenFaded = false;
            }
            float g = s->appliedVolume * s->fader;
            if (s->curve.fn != nullptr) g *= CurveGainAt(s->curve, engineTime + f);
            if (s->env.fn != nullptr) {
                g *= EnvelopeAt(s->env);
                AdvanceEnvelope(s, envStep, envLoopBegin, envLoopEnd);
            }
            gains[f] = g;
            if (s->volumeRampPos < VolumeRampFrames)
                s->appliedVolume = ++s->volumeRampPos == VolumeRampFrames ? s->volumeAim : RampPoint(s);
            if (s->fadeRemaining > 0) {
                s->fader += s->fadeStep;
                if (--s->fadeRemaining == 0) {
                    s->fader = s->fadeTarget;
                    if (s->stopWhenFaded) {
                        // This frame is the fade's last one heard.
                        s->stopWhenFaded = false;
                        s->playing.store(false);
                        s->fader = 1.0f;
                        mixed = f + 1;
                        break;
                    }
                }
            }
        }
        AddScaledFrames(out, src, gains, mixed, channels);
    }
    if (ended) {
        // Gapless hand-over: the chained sound takes over on the frame after this sound's last one. It is claimed
        // before the end is published, so that whoever sees the end also sees the claim.
        SoundState* n = s->next.load(std::memory_order_acquire);
        if (f == got && n != nullptr && s->engine->slots[n->slot].load(std::memory_order_seq_cst) == n &&
            s->next.compare_exchange_strong(n, nullptr, std::memory_order_acq_rel)) {
            n->atEnd.store(false, std::memory_order_release);
            n->playing.store(true, std::memory_order_release);
            MixSound(n, out + got * channels, frameCount - got, engineTime + got, channels);
        }
        s->atEnd.store(true, std::memory_order_release);
        s->playing.store(false, std::memory_order_release);
    }
    if (stopAt != NoScheduledTime && frames < frameCount && engineTime + frames >= stopAt)
        StopAtScheduledTime(s, stopAt);
    s->publishedFader.store(s->fader, std::memory_order_relaxed);
    PublishCursor(s);
}

Sound::~Sound() {
    uninit();
}

Result Sound::initFromDataSource(Engine* engine, DataSource* source, uint32_t flags) {
    uninit();
    if (engine == nullptr || source == nullptr) return Result::InvalidArgs;
    EngineState* es = engine->state();
    if (es == nullptr) return Result::InvalidOperation;
    auto* s = new (std::nothrow) SoundState();
    if (s == nullptr) return Result::OutOfMemory;
    s->engine = es;
    s->engineObject = engine;
    s->source = source;
    if (DataSourceGetDataFormat(source, &s->format.format, &s->format.channels, &s->format.sampleRate) !=
            Result::Success ||
        BytesPerSample(s->format.format) == 0 || s->format.channels == 0 || s->format.channels > MaxChannels ||
        s->format.sampleRate == 0) {
        delete s;
        return Result::InvalidOperation;
    }
    s->direct = s->format.format == SampleFormat::F32 && s->format.channels == es->channels &&
                s->format.sampleRate == es->sampleRate;
    try {
        s->block.assign(static_cast<size_t>(EngineMaxBlockFrames) * es->channels, 0.0f);
        if (!s->direct && s->format.sampleRate != es->sampleRate &&
            s->resampler.init(s->format.sampleRate, es->sampleRate, es->channels)) {
            s->useResampler = true;
            s->convertBeforeResampling = s->format.format != SampleFormat::F32 || s->format.channels != es->channels;
            s->inCapacity = s->resampler.requiredInputFrameCount(EngineMaxBlockFrames) + 64;
            s->inBuffer.resize(s->inCapacity * BytesPerFrame(s->format.format, s->format.channels));
            if (s->convertBeforeResampling) {
                DataConverterConfig cc;
                cc.formatIn = s->format.format;
                cc.formatOut = SampleFormat::F32;
                cc.channelsIn = s->format.channels;
                cc.channelsOut = es->channels;
                cc.sampleRateIn = cc.sampleRateOut = s->format.sampleRate;
                if (s->converter.init(cc) != Result::Success) {
                    delete s;
                    return Result::InvalidArgs;
                }
                s->converted.assign(s->inCapacity * es->channels, 0.0f);
            }
        } else if (!s->direct) {
            DataConverterConfig cc;
            cc.formatIn = s->format.format;
            cc.formatOut = SampleFormat::F32;
            cc.channelsIn = s->format.channels;
            cc.channelsOut = es->channels;
            cc.sampleRateIn = s->format.sampleRate;
            cc.sampleRateOut = es->sampleRate;
            cc.quality = ResampleQuality::Medium;
            if (s->converter.init(cc) != Result::Success) {
                delete s;
                return Result::InvalidArgs;
            }
            s->inCapacity = s->converter.requiredInputFrameCount(EngineMaxBlockFrames) + 64;
            s->inBuffer.resize(s->inCapacity * BytesPerFrame(s->format.format, s->format.channels));
        }
    } catch (const std::bad_alloc&) {
        delete s;
        return Result::OutOfMemory;
    }
    uint64_t cursor = 0;
    DataSourceGetCursor(source, &cursor);
    s->publishedCursor.store(cursor);
    if ((flags & SoundFlagLooping) != 0) DataSourceSetLooping(source, true);
    if (!es->attach(s, &s->slot)) {
        delete s;
        return Result::OutOfMemory;
    }
    state_ = s;
    return Result::Success;
}

Result Sound::initFromFile(Engine* engine, const char* path, uint32_t flags) {
    uninit();
    if (engine == nullptr || path == nullptr) return Result::InvalidArgs;
    if (engine->resourceManager() == nullptr) return Result::InvalidOperation;
    auto* rds = new (std::nothrow) ResourceDataSource();
    if (rds == nullptr) return Result::OutOfMemory;
    uint32_t rflags = flags & (ResourceFlagStream | ResourceFlagDecode | ResourceFlagAsync);
    if ((rflags & (ResourceFlagStream | ResourceFlagDecode)) == 0) rflags |= ResourceFlagDecode;
    Result r = rds->init(engine->resourceManager(), path, rflags);
    if (r != Result::Success) {
        delete rds;
        return r;
    }
    r = initFromDataSource(engine, &rds->base, flags);
    if (r != Result::Success) {
        delete rds;
        return r;
    }
    state_->owned = rds;
    return Result::Success;
}

void Sound::uninit() {
    SoundState* s = state_;
    if (s == nullptr) return;
    state_ = nullptr;
    const uint64_t pending = s->engine->detach(s->slot);
    // Freed only once no block of the mix can still be reading it.
    s->engine->retire(pending, [s] {
        delete s->owned;
        delete s;
    });
}

Result Sound::start() {
    if (state_ == nullptr) return Result::InvalidOperation;
    // A sound that played to its end starts again from the beginning.
    if (state_->atEnd.exchange(false)) {
        state_->seekTarget.store(0, std::memory_order_release);
        state_->publishedCursor.store(0);
    }
    state_->playing.store(true, std::memory_order_release);
    return Result::Success;
}

Result Sound::stop() {
    if (state_ == nullptr) return Result::InvalidOperation;
    state_->playing.store(false, std::memory_order_release);
    return Result::Success;
}

Result Sound::stopWithFadeInPcmFrames(uint64_t frames) {
    if (state_ == nullptr) return Result::InvalidOperation;
    if (frames == 0 || !state_->playing.load()) return stop();
    state_->postFade(-1.0f, 0.0f, frames, true);
    return Result::Success;
}

Result Sound::stopWithFadeInMilliseconds(uint64_t milliseconds) {
    if (state_ == nullptr) return Result::InvalidOperation;
    return stopWithFadeInPcmFrames(MsToFrames(milliseconds, state_->engine->sampleRate));
}

void Sound::setFadeInPcmFrames(float from, float to, uint64_t frames) {
    if (state_ != nullptr) state_->postFade(from, to, frames, false);
}

void Sound::setFadeInMilliseconds(float from, float to, uint64_t milliseconds) {
    if (state_ != nullptr) setFadeInPcmFrames(from, to, MsToFrames(milliseconds, state_->engine->sampleRate));
}

float Sound::currentFadeVolume() const {
    return state_ != nullptr ? state_->publishedFader.load(std::memory_order_relaxed) : 0.0f;
}

void Sound::setStopTimeInPcmFrames(uint64_t engineTime) {
    setStopTimeWithFadeInPcmFrames(engineTime, 0);
}

void Sound::setStopTimeWithFadeInPcmFrames(uint64_t engineTime, uint64_t fadeFrames) {
    if (state_ == nullptr) return;
    state_->stopFadeFrames.store(fadeFrames, std::memory_order_relaxed);
    state_->stopTime.store(engineTime, std::memory_order_release);
}

void Sound::setStopTimeInMilliseconds(uint64_t engineMilliseconds) {
    if (state_ == nullptr) return;
    setStopTimeInPcmFrames(engineMilliseconds == NoScheduledTime
                               ? NoScheduledTime
                               : MsToFrames(engineMilliseconds, state_->engine->sampleRate));
}

void Sound::setNextSound(Sound* next) {
    if (state_ == nullptr) return;
    SoundState* n = next != nullptr && next != this ? next->state_ : nullptr;
    if (n != nullptr && n->engine != state_->engine) n = nullptr;
    state_->chained = n;
    state_->next.store(n, std::memory_order_release);
}

void Sound::setCurveGain(GainCurve curve, int shape, uint64_t start, uint64_t frames, bool reverse, float scale) {
    if (state_ == nullptr) return;
    SoundState* s = state_;
    s->curveSeq.fetch_add(1, std::memory_order_acq_rel); // odd: being written
    s->curveFn.store(curve, std::memory_order_relaxed);
    s->curveShape.store(shape, std::memory_order_relaxed);
    s->curveStart.store(start, std::memory_order_relaxed);
    s->curveFrames.store(frames, std::memory_order_relaxed);
    s->curveReverse.store(reverse, std::memory_order_relaxed);
    s->curveScale.store(scale, std::memory_order_relaxed);
    s->curveSeq.fetch_add(1, std::memory_order_release);
}

void Sound::clearCurveGain() {
    setCurveGain(nullptr, 0, 0, 0, false, 1.0f);
}

void Sound::setEnvelope(GainCurve curve, int inShape, uint64_t inFrames, int outShape, uint64_t outStart,
                        uint64_t outFrames) {
    if (state_ == nullptr) return;
    SoundState* s = state_;
    s->envSeq.fetch_add(1, std::memory_order_acq_rel); // odd: being written
    s->envFn.store(curve, std::memory_order_relaxed);
    s->envInShape.store(inShape, std::memory_order_relaxed);
    s->envInFrames.store(inFrames, std::memory_order_relaxed);
    s->envOutShape.store(outShape, std::memory_order_relaxed);
    s->envOutStart.store(outStart, std::memory_order_relaxed);
    s->envOutFrames.store(outFrames, std::memory_order_relaxed);
    s->envSeq.fetch_add(1, std::memory_order_release);
}

void Sound::clearEnvelope() {
    setEnvelope(nullptr, 0, 0, 0, 0, 0);
}

void Sound::adoptDataSource(ResourceDataSource* source) {
    if (state_ == nullptr || source == nullptr || state_->owned != nullptr) return;
    state_->owned = source;
}

bool Sound::nextSoundStarted() const {
    return state_ != nullptr && state_->chained != nullptr && state_->next.load(std::memory_order_acquire) == nullptr;
}

bool Sound::unchainNextSound() {
    if (state_ == nullptr || state_->chained == nullptr) return false;
    state_->chained = nullptr;
    if (state_->next.exchange(nullptr, std::memory_order_acq_rel) != nullptr) return false;
    // The mixing side took the chain: the block that starts the chained sound may still be running.
    state_->engine->waitForRunningMix();
    return true;
}

bool Sound::isPlaying() const {
    return state_ != nullptr && state_->playing.load(std::memory_order_acquire);
}

uint64_t Sound::starvedBlocks() const {
    return state_ != nullptr ? state_->starvedBlocks.load(std::memory_order_relaxed) : 0;
}

bool Sound::atEnd() const {
    return state_ != nullptr && state_->atEnd.load(std::memory_order_acquire);
}

Result Sound::seekToPcmFrame(uint64_t frame) {
    if (state_ == nullptr) return Result::InvalidOperation;
    state_->atEnd.store(false);
    state_->publishedCursor.store(frame);
    state_->seekTarget.store(frame, std::memory_order_release);
    return Result::Success;
}

Result Sound::seekToSeconds(float seconds) {
    if (state_ == nullptr) return Result::InvalidOperation;
    if (!(seconds >= 0.0f)) seconds = 0.0f;
    return seekToPcmFrame(
        static_cast<uint64_t>(std::llround(static_cast<double>(seconds) * state_->format.sampleRate)));
}

void Sound::setVolume(float volume) {
    if (state_ != nullptr) state_->volume.store(volume, std::memory_order_relaxed);
}

float Sound::volume() const {
    return state_ != nullptr ? state_->volume.load(std::memory_order_relaxed) : 0.0f;
}

void Sound::setLooping(bool looping) {
    if (state_ != nullptr) DataSourceSetLooping(state_->source, looping);
}

bool Sound::isLooping() const {
    return state_ != nullptr && DataSourceIsLooping(state_->source);
}

Result Sound::getCursorInPcmFrames(uint64_t* cursor) const {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor = 0;
    if (state_ == nullptr) return Result::InvalidOperation;
    *cursor = state_->publishedCursor.load(std::memory_order_relaxed);
    return Result::Success;
}

Result Sound::getLengthInPcmFrames(uint64_t* length) const {
    if (length == nullptr) return Result::InvalidArgs;
    *length = 0;
    if (state_ == nullptr) return Result::InvalidOperation;
    return DataSourceGetLength(state_->source, length);
}

Result Sound::getCursorInSeconds(float* seconds) const {
    if (seconds == nullptr) return Result::InvalidArgs;
    uint64_t c = 0;
    const Result r = getCursorInPcmFrames(&c);
    *seconds = r == Result::Success ? static_cast<float>(static_cast<double>(c) / state_->format.sampleRate) : 0.0f;
    return r;
}

Result Sound::getLengthInSeconds(float* seconds) const {
    if (seconds == nullptr) return Result::InvalidArgs;
    uint64_t l = 0;
    const Result r = getLengthInPcmFrames(&l);
    *seconds = r == Result::Success ? static_cast<float>(static_cast<double>(l) / state_->format.sampleRate) : 0.0f;
    return r;
}

Result Sound::getDataFormat(SampleFormat* format, uint32_t* channels, uint32_t* sampleRate) const {
    if (state_ == nullptr) return Result::InvalidOperation;
    if (format != nullptr) *format = state_->format.format;
    if (channels != nullptr) *channels = state_->format.channels;
    if (sampleRate != nullptr) *sampleRate = state_->format.sampleRate;
    return Result::Success;
}

DataSource* Sound::dataSource() const {
    return state_ != nullptr ? state_->source : nullptr;
}
Engine* Sound::engine() const {
    return state_ != nullptr ? state_->engineObject : nullptr;
}

} // namespace audio::core
