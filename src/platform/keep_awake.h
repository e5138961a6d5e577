#pragma once

// Keeps the machine awake while sound plays or a recording runs: a logind
// "sleep" inhibitor on the system bus holds off suspend (audio-only playback
// included), and with a picture window the screen saver is held off too.
// Call only when the wanted state changes. UI thread. Where there is no
// logind (or no system bus) only the screen-saver part works; that is logged
// once and never an error.
namespace platform {

void SetKeepAwake(bool busy, bool display);

// Whether a sleep inhibitor is held now.
bool HoldingSleepInhibitor();

} // namespace platform
