#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How the player asks the media server (Emby) to play an item: the request
// body with the device profile, and the process-wide switches that steer it
// (prefer HEVC, HEVC failed, the HEVC probe result, the maximum picture
// height, transcode too slow). The switches are single atomics: any thread
// may read or set them, no lock is taken; they start at their defaults each
// run and are not stored. The call itself is EmbyClient::getPlaybackInfo.
namespace net {

// The PlaybackInfo body: "{}" for direct play (maxKbps below 1) or once the
// server proved too slow to transcode; otherwise a compact JSON object with
// the device profile (bitrate maxKbps x 1000, the maximum height and its 16:9
// width, HLS in TS for video and audio, every subtitle format delivered as an
// external file), the audio stream (0..4096) and the version (a valid id).
std::string BuildEmbyDeviceProfile(int32_t maxKbps, const std::string& mediaSourceId, int32_t audioStreamIndex,
                                   bool hevcFirst);
// Why HEVC is not asked for now; none when it may be asked.
std::optional<std::string> EmbyHevcStatusText();
// The width that goes with a maximum height: (16 x h + 8) / 9.
int32_t EmbyMaxWidthFor(int32_t height);

void SetEmbyPreferHevc(bool on);
// Once per run: the decoder could not open HEVC; later requests ask for H.264 first.
void MarkEmbyHevcFailed();
// The probe's answer; logs when it changes.
void SetEmbyHevcSupported(bool yes);
// Stores h when above 0, else 0.
void SetEmbyMaxHeight(int32_t h);
int32_t EmbyMaxHeight();
// Once per run: later bodies are "{}" (the stored file is played instead).
void MarkEmbyTranscodeTooSlow(double speed);

// Puts every switch back to its start value (tests only).
void ResetEmbyPlaybackSwitchesForTesting();

} // namespace net
