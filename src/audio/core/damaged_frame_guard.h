#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::core {

// Mutes decoded frames of a lossy codec that cannot come from a valid stream, so that damage in a file or a
// transfer is heard as a short gap rather than a burst at full scale. A frame is damaged when its decoder says so
// (a failed CRC, a decode error), when it holds a sample that is not a number, when its peak exceeds kMaxLossyPeak,
// when its peak is both above kMaxTransientPeak and more than kMaxRiseOverProgramme above the programme's recent
// level, or when it comes within kSuspectFrames after damage (a decode error, a frame or span lost, junk passed over
// to resynchronise, a frame muted as damaged) and its peak is more than kMaxRiseAfterDamage above the programme's
// recent peak (more than kMaxRiseRightAfterDamage within kRecoveryFrames after the damage), full scale no excuse.
// A lossy codec's reconstruction of a valid stream overshoots full scale by a few dB at most (inter-sample
// overs of loud masters; a full-scale shot in a film's sound or a drum hit comes out up to about +3 dBFS, far above a
// quiet passage before it), while junk decoded as a frame bursts out at several dB over full scale whatever the
// programme's level. Right after damage the decoder's state (its synthesis history, a bit reservoir, a resynchronised
// parse) is suspect, and what it makes of it is often a burst far above the programme but below full scale: there a
// frame that rises far over the peak the programme just had is taken for damage too. A clean stream never meets that
// bound, so its transients pass whatever their height. Frames within those bounds pass untouched. The recent level
// follows the peaks of the frames that passed, up to full scale: it rises over about kLevelRiseFrames (so that a
// burst's first frame does not make room for the next) and falls by kLevelFallDbPerSecond. At the start and after
// silence (below kSilence) there is no level to compare with until kLevelRiseFrames of programme have passed; till then
// only the absolute bound applies. A muted frame starts with a short fade from the last sample that went out to
// silence; the first good frame after it fades in.
//
// One guard per decoded stream; one thread at a time; no allocation, so it may run anywhere a decoder runs.
class DamagedFrameGuard {
public:
    // +6 dBFS.
    static constexpr float kMaxLossyPeak = 2.0f;
    // +4 dBFS: above what a real transient decodes to.
    static constexpr float kMaxTransientPeak = 1.585f;
    // 13 dB, as a ratio of peaks. A damaged frame decoded as junk came out at +5.5 dBFS 15.8 dB over its programme;
    // a loud master's overs reach +5 dBFS 11 dB over its level, and a real transient that rises further (a shot, a
    // drum hit after a quiet passage) stays below kMaxTransientPeak.
    static constexpr float kMaxRiseOverProgramme = 4.467f;
    // How fast the recent level forgets a loud passage (at 48000 frames a second; other rates a little off).
    static constexpr float kLevelFallDbPerSecond = 2.0f;
    // Frames over which the recent level rises to a louder programme (half a second at 48000 Hz).
    static constexpr float kLevelRiseFrames = 24000.0f;
    // 6 dB, as a ratio of peaks: how far a frame soon after damage may rise over the programme's recent peak.
    static constexpr float kMaxRiseAfterDamage = 2.0f;
    // 1 dB, as a ratio of peaks: how far a frame right after damage (within kRecoveryFrames) may rise over it. The
    // first frames a decoder makes of its damaged state (an MP3 frame whose bit reservoir was lost, an overlap added
    // to junk) overshoot the programme by a dB or two, where a valid stream has no reason to.
    static constexpr float kMaxRiseRightAfterDamage = 1.122f;
    // Four frames of MPEG audio, in frames per channel.
    static constexpr float kRecoveryFrames = 4608.0f;
    // How long after damage that bound holds (a quarter of a second at 48000 Hz), in frames per channel: a decoder's
    // state recovers within a few frames, and a real rise of the programme soon after damage loses no more than this.
    static constexpr float kSuspectFrames = 12000.0f;
    // How fast the recent peak falls (at 48000 frames a second), once damage is no longer recent.
    static constexpr float kPeakFallDbPerSecond = 2.0f;
    // A recent level below this (-60 dBFS) is silence.
    static constexpr float kSilence = 0.001f;
    // Length of the fades on both sides of a muted frame, in frames per channel.
    static constexpr size_t kFadeFrames = 256;
    static constexpr uint32_t kMaxChannels = 64;

    // Checks one decoded frame (interleaved 32-bit float, `frames` per channel) in place. Returns true when it
    // was muted. A channel count other than the previous call's starts afresh (no fades across a layout change).
    // A `suspect` frame (its coded form changed in a way that may be damage or may be meant, such as an MPEG frame
    // whose channel mode differs from the frame before it) is taken for damage when it rises more than
    // kMaxRiseRightAfterDamage over the programme's recent peak; otherwise it passes untouched.
    bool process(float* samples, size_t frames, uint32_t channels, bool reportedDamaged = false, bool suspect = false);
    // The decoder lost a frame without delivering it (a packet it refused, a span passed over to resynchronise):
    // the next frame fades in, and the frames soon after it are held to the programme's recent peak.
    void noteGap();
    // After a seek: no fade-in pending, nothing held, no recent level.
    void reset();

private:
    float last_[kMaxChannels] = {};
    float level_ = 0.0f;   // recent peak of the frames that passed
    float heard_ = 0.0f;   // frames of programme (not silence) since the start or the last silence, up to the rise
    float held_ = 0.0f;    // recent peak of the frames that passed
    float suspect_ = 0.0f; // frames still to come within kSuspectFrames after damage
    uint32_t channels_ = 0;
    bool fadeIn_ = false;
    bool pcm_ = false; // guards float PCM (GuardFloatPcm), where samples beyond full scale may be meant

    friend size_t GuardFloatPcm(DamagedFrameGuard& guard, float* samples, size_t frames, uint32_t channels);
};

// Frames muted as damaged by every guard since the process started. Any thread.
uint64_t MutedDamagedFrames();

// Runs a guard over float PCM in blocks of kPcmBlockFrames (a block stands for a lossy codec's frame; short, as
// damage in PCM is one sample wide), so that damaged samples in a float file are muted with fades like a damaged
// frame. Returns the blocks muted.
constexpr size_t kPcmBlockFrames = 64;
size_t GuardFloatPcm(DamagedFrameGuard& guard, float* samples, size_t frames, uint32_t channels);

// Sound a reader lost to damage and passed over to resynchronise (in frames per channel at the stream's rate, filled
// with silence or skipped), every reader since the process started. A reader notes it on the thread that reads it,
// within the read; 0 frames notes damage whose length the reader cannot tell. Any thread.
void NoteLostDamagedFrames(uint64_t frames);
uint64_t LostDamagedFrames();

// A file that ends inside what its own structure says follows (an element, a chunk, a page or a frame cut through, a
// container whose stated size runs past the end) was cut short, a copy or a download that did not finish: what it
// holds plays and its end is the track's end. Notes the sound missing from `playedFrames` up to the length the file
// states as lost (nothing when it states none or no more: the damage is still noted) and logs it under the reader's
// `area` ("matroska", "flv", ...). The reader calls it once, on the thread that reads it.
void NoteCutShort(const char* area, uint64_t playedFrames, uint64_t statedFrames, uint32_t sampleRate);

// Damage noted on the calling thread since it started: each frame muted and each note of lost sound. The decoder tells
// by the difference around a read of its source whether that source met damage (see Decoder::readFrames). No
// allocation.
uint64_t DamageNotedOnThisThread();
// Files noted cut short (NoteCutShort) on the calling thread since it started: their end is the track's end, not a
// failure after damage.
uint64_t CutNotedOnThisThread();

} // namespace audio::core
