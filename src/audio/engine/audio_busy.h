#pragma once

namespace audio {

// The process-wide "audio is busy" flag: set while any playlist plays or a recording runs. The frame body writes it
// once per pass; the background workers (waveform cache, metadata loader) read it without a lock to stay off network
// files and pause between files then. A stale value only shifts their scheduling by one frame.
void SetAudioBusy(bool busy);
bool AudioBusy();

} // namespace audio
