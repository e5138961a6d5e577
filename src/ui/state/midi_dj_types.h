#pragma once

#include <cstddef>
#include <string>
#include <vector>

// MIDI controller profiles and the DJ window's per-track data, as the interface keeps them.

// One controller binding of an action.
struct MidiBinding {
    std::string action; // 1..64 bytes
    int ch = -1;        // MIDI channel 0..15, -1 for none given
    int kind = 0;       // 0 or 1
    int num = -1;       // note or controller 0..127
    int mode = 0;       // 0..5
    bool inv = false;
};

struct MidiProfile {
    std::string input, output;
    bool enabled = true;
    std::string preset;
    std::vector<MidiBinding> map; // at most kMaxMidiBindings from a document
};

struct MidiSettings {
    MidiProfile dj, dmx;
};

constexpr size_t kMaxMidiBindings = 512;

// Beat grid, key, cues, loop and gain of one track in the DJ window. Times in
// seconds; -1 for an unset cue or loop point; bpm 0 for no grid.
struct DjTrackInfo {
    double bpm = 0.0;
    double firstBeat = 0.0;
    double gridOffset = 0.0;
    int keyPc = -1;
    bool keyMinor = false;
    int keyKnown = 0;
    double hotCues[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    double loopIn = -1.0;
    double loopOut = -1.0;
    float gainDb = 0.0f;
};
